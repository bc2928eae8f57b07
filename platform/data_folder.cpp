#include "platform/data_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

// The data folder relative to the bin/ folder, from the install layout the build was configured
// with.
#ifndef LINESCOPE_DATA_FROM_PROGRAM
#define LINESCOPE_DATA_FROM_PROGRAM "../share/linescope"
#endif

namespace platform {

namespace {

// Guards the program folder override below.
QMutex& FolderMutex() {
    static QMutex mutex;
    return mutex;
}

QString& ProgramFolderOverride() {
    static QString folder;
    return folder;
}

// Joins a relative path to a folder without letting it climb out of the folder.
QString JoinInside(const QString& folder, const QString& relative) {
    const QString clean = QDir::cleanPath(relative);
    if (clean.isEmpty() || clean == QLatin1String(".") || QDir::isAbsolutePath(clean) ||
        clean == QLatin1String("..") || clean.startsWith(QLatin1String("../"))) {
        return QString();
    }
    return QDir(folder).filePath(clean);
}

}  // namespace

QStringList DataFolderCandidates(const QString& programFolder) {
    if (programFolder.isEmpty()) {
        return {};
    }
    const QDir program(programFolder);
    return {QDir::cleanPath(program.absoluteFilePath(QStringLiteral(LINESCOPE_DATA_FROM_PROGRAM))),
            QDir::cleanPath(program.absolutePath())};
}

QString ProgramFolder() {
    {
        QMutexLocker lock(&FolderMutex());
        if (!ProgramFolderOverride().isEmpty()) {
            return ProgramFolderOverride();
        }
    }
    // Before the application object exists there is no program folder to go by.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

void SetProgramFolder(const QString& folder) {
    QMutexLocker lock(&FolderMutex());
    ProgramFolderOverride() = folder;
}

QString FindDataFile(const QString& relative, const QString& programFolder) {
    for (const QString& folder : DataFolderCandidates(programFolder)) {
        const QString path = JoinInside(folder, relative);
        if (!path.isEmpty() && QFileInfo::exists(path)) {
            return path;
        }
    }
    return QString();
}

QString FindDataFile(const QString& relative) {
    return FindDataFile(relative, ProgramFolder());
}

QString InstalledDataPath(const QString& relative) {
    const QStringList folders = DataFolderCandidates(ProgramFolder());
    if (folders.isEmpty()) {
        return QString();
    }
    const QString path = JoinInside(folders.first(), relative);
    return path.isEmpty() ? folders.first() : path;
}

}  // namespace platform
