/*
 * Opens a settings key as a QSettings object, names the section and files it is read from, and
 * takes stamps by which a changed file can be told. A given override file replaces the user and
 * system-wide files both for opening and for listing. Section names come from SectionFor in both
 * places, so they agree.
 */
#include "platform/settings_backend.h"

#include <sys/stat.h>

#include <QFile>

#include "platform/settings_store.h"

namespace platform::detail {

namespace {

const QString kOrganisation = QStringLiteral("Halvorn Technologies");
const QString kApplication = QStringLiteral("M318V Linescope");

// A section per foreign key, named after its path; the application key is the file's top level.
QString SectionFor(const QString& keyPath) {
    // "A\B\C" becomes "A.B.C".
    QString section = keyPath;
    section.replace(QLatin1Char('\\'), QLatin1Char('.'));
    return section;
}
}  // namespace

std::unique_ptr<QSettings> OpenSettingsKey(const QString& keyPath, bool isApplicationKey,
                                           const QString& overrideFile) {
    std::unique_ptr<QSettings> settings;
    if (!overrideFile.isEmpty()) {
        settings = std::make_unique<QSettings>(overrideFile, SettingsFileFormat());
    } else {
        // User values under ~/.config, falling back to the system-wide file under /etc/xdg.
        settings = std::make_unique<QSettings>(SettingsFileFormat(), QSettings::UserScope,
                                               kOrganisation, kApplication);
    }
    if (!isApplicationKey) {
        // The group is left open, so the caller's key names are relative to the section.
        settings->beginGroup(SectionFor(keyPath));
    }
    return settings;
}

QString SettingsKeySection(const QString& keyPath, bool isApplicationKey) {
    return isApplicationKey ? QString() : SectionFor(keyPath);
}

QStringList SettingsKeyFiles(const QString& overrideFile) {
    if (!overrideFile.isEmpty()) {
        return {overrideFile};
    }
    // The user's files and the system-wide ones the user scope falls back to.
    const auto fileOf = [](QSettings::Scope scope, const QString& application) {
        // The temporary object is built only to ask Qt for the path.
        return QSettings(SettingsFileFormat(), scope, kOrganisation, application).fileName();
    };
    // Listed in the order QSettings searches them: the application's file before the
    // organisation's, the user's before the system's. An empty application name gives the
    // organisation's file.
    return {fileOf(QSettings::UserScope, kApplication), fileOf(QSettings::UserScope, QString()),
            fileOf(QSettings::SystemScope, kApplication),
            fileOf(QSettings::SystemScope, QString())};
}

FileStamp StampOf(const QString& path) {
    struct stat info {};
    // A file that cannot be examined, such as a missing one, gives a default stamp.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return {};
    }
    FileStamp stamp;
    stamp.device = static_cast<qint64>(info.st_dev);
    // A file replaced by renaming another over it shows up here even if size and times agree.
    stamp.inode = static_cast<qint64>(info.st_ino);
    stamp.size = static_cast<qint64>(info.st_size);
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005.
    stamp.modifiedNs = static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    // The change time moves even when a program sets the modification time back after writing.
    stamp.changedNs = static_cast<qint64>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return stamp;
}

}  // namespace platform::detail
