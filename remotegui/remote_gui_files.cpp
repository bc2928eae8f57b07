/*
 * Looks up, maps and installs the jar files kept in one folder per version under a base folder.
 * ChooseVersion ties the lookups together: it takes the version itself when its folder holds
 * enough jar files, else the one MappedVersion reads from the versions file. AddCompatibility adds
 * such a mapping and InstallJarFiles fills a folder. Nothing is cached in memory: the lookups read
 * the disk again, so a change serves from the next call on.
 */
#include "remotegui/remote_gui_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include "platform/safe_file.h"

namespace remotegui {

namespace {

// A file that cannot be opened reads as no lines, so callers treat a missing table like an empty
// one.
QStringList ReadLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    QStringList lines;
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        lines.append(stream.readLine());
    }
    return lines;
}

bool IsJavaClassName(const QString& name) {
    // Each part between dots must start with a letter, underscore or dollar sign, so -version and
    // a..b fail.
    static const QRegularExpression kPattern(
        QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*(\\.[A-Za-z_$][A-Za-z0-9_$]*)*$"));
    return kPattern.match(name).hasMatch();
}

}  // namespace

bool IsSafeVersionName(const QString& version) {
    return !version.isEmpty() && version != QStringLiteral(".") &&
           version != QStringLiteral("..") && !version.contains(QLatin1Char('/')) &&
           !version.contains(QLatin1Char('\\')) && !version.contains(QChar(0));
}

QStringList JarFiles(const QString& baseDir, const QString& version) {
    // Checked before the path is built, because a name of two dots would lead out of the base
    // folder.
    if (!IsSafeVersionName(version)) {
        return {};
    }
    const QDir dir(QDir(baseDir).filePath(version));
    if (!dir.exists()) {
        return {};
    }
    return dir.entryList({QStringLiteral("*.jar")}, QDir::Files, QDir::Name);
}

bool IsVersionInstalled(const QString& baseDir, const QString& version) {
    return JarFiles(baseDir, version).size() >= kMinimumJarFiles;
}

QStringList SplitFields(const QString& line, bool keepEmpty) {
    QStringList fields;
    for (const QString& field : line.split(QLatin1Char(','))) {
        const QString trimmed = field.trimmed();
        // With keepEmpty the fields keep their positions: "a,,b" gives three fields, without it
        // two, a and b.
        if (keepEmpty || !trimmed.isEmpty()) {
            fields.append(trimmed);
        }
    }
    return fields;
}

QString MainClassFor(const QString& baseDir, const QString& version) {
    for (const QString& line : ReadLines(QDir(baseDir).filePath(QLatin1String(kWorkspaceFile)))) {
        const QStringList fields = SplitFields(line, true);
        if (fields.size() >= 2 && fields[0] == version) {
            // The first matching line decides: a bad class name there gives the default without a
            // look at later lines.
            return IsJavaClassName(fields[1]) ? fields[1] : QString::fromLatin1(kDefaultMainClass);
        }
    }
    return QString::fromLatin1(kDefaultMainClass);
}

bool HasWorkspaceEntry(const QString& baseDir, const QString& version) {
    for (const QString& line : ReadLines(QDir(baseDir).filePath(QLatin1String(kWorkspaceFile)))) {
        const QStringList fields = SplitFields(line, true);
        if (fields.size() >= 2 && fields[0] == version) {
            return true;
        }
    }
    return false;
}

QString MappedVersion(const QString& baseDir, const QString& version) {
    QString mapped;
    for (const QString& line : ReadLines(QDir(baseDir).filePath(QLatin1String(kVersionsFile)))) {
        const QStringList fields = SplitFields(line, false);
        if (fields.size() >= 2 && fields[0].compare(version, Qt::CaseInsensitive) == 0) {
            // No early exit: a later line overrides an earlier one, so a mapping appended by
            // AddCompatibility wins. Whether that version is installed is left to ChooseVersion.
            mapped = fields[1];
        }
    }
    return mapped;
}

bool AddCompatibility(const QString& baseDir, const QString& version, const QString& compatible) {
    const QString path = QDir(baseDir).filePath(QLatin1String(kVersionsFile));
    QFileInfo info(path);
    if (!info.isFile()) {
        return false;
    }
    // A record must stay one line of two fields, or it would read back as something else.
    auto plain = [](const QString& v) {
        return !v.trimmed().isEmpty() && !v.contains(QLatin1Char(',')) &&
               !v.contains(QLatin1Char('\n')) && !v.contains(QLatin1Char('\r'));
    };
    if (!plain(version) || !plain(compatible)) {
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QByteArray bytes;
    // The lines are rebuilt with bare newlines and without empty ones, each closed, so the new
    // record cannot run on from a last line that had no line end.
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    for (QByteArray line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (!line.isEmpty()) {
            bytes += line + '\n';
        }
    }
    bytes += (version + QLatin1Char(',') + compatible).toUtf8();
    // A read-only file is made writable for its owner before the write.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner);
    return platform::WriteFileSafely(path, bytes, platform::FileMode::Text);
}

QStringList InstalledVersions(const QString& baseDir) {
    QStringList versions;
    for (const QString& name :
         QDir(baseDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        // Two dots mean three parts, such as 1.2.3; whether the folder holds jar files is not
        // looked at.
        if (name.count(QLatin1Char('.')) == 2) {
            versions.append(name);
        }
    }
    return versions;
}

QString ChooseVersion(const QString& baseDir, const QString& version) {
    if (version.isEmpty()) {
        return {};
    }
    if (IsVersionInstalled(baseDir, version)) {
        return version;
    }
    const QString mapped = MappedVersion(baseDir, version);
    if (!mapped.isEmpty() && IsVersionInstalled(baseDir, mapped)) {
        return mapped;
    }
    return {};
}

// Copies in the given order and stops at the first failure; files renamed before that stay in the
// folder.
InstallResult InstallJarFiles(const QString& baseDir, const QString& version,
                              const QStringList& sourcePaths, const InstallProgress& progress,
                              int timeLimitMs) {
    if (sourcePaths.size() < kMinimumJarFiles) {
        return InstallResult::TooFewFiles;
    }
    if (!IsSafeVersionName(version)) {
        return InstallResult::BadVersion;
    }
    const QString target = QDir(baseDir).filePath(version);
    if (!platform::EnsureFolder(target)) {
        return InstallResult::CopyFailed;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    constexpr qint64 kChunk = 1 << 20;
    int copied = 0;
    for (const QString& source : sourcePaths) {
        const QString name = QFileInfo(source).fileName();
        if (name.isEmpty()) {
            return InstallResult::CopyFailed;
        }
        const QString finalPath = QDir(target).filePath(name);
        const QString partPath = finalPath + QStringLiteral(".part");
        QFile in(source);
        QFile out(partPath);
        if (!in.open(QIODevice::ReadOnly) ||
            !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return InstallResult::CopyFailed;
        }
        bool ok = true;
        bool late = false;
        while (ok && !in.atEnd()) {
            // Checked before each chunk of 1,048,576 bytes, so a large file cannot run past the
            // limit by more than about one chunk.
            if (elapsed.elapsed() >= timeLimitMs) {
                late = true;
                break;
            }
            const QByteArray chunk = in.read(kChunk);
            // An empty read before the end of the file counts as a failure, and so does a write
            // that takes only part of the chunk.
            ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
        }
        ok = ok && !late && out.flush();
        out.close();
        if (!ok) {
            QFile::remove(partPath);
            return late ? InstallResult::TimedOut : InstallResult::CopyFailed;
        }
        // QFile::rename does not overwrite, so an older file of that name has to go first.
        QFile::remove(finalPath);
        if (!QFile::rename(partPath, finalPath)) {
            QFile::remove(partPath);
            return InstallResult::CopyFailed;
        }
        ++copied;
        if (progress && !progress(copied, static_cast<int>(sourcePaths.size()))) {
            return InstallResult::CopyFailed;
        }
        // Running late after the last file does not count: the set is complete and reported as
        // installed.
        if (elapsed.elapsed() >= timeLimitMs && copied < sourcePaths.size()) {
            return InstallResult::TimedOut;
        }
    }
    return InstallResult::Installed;
}

}  // namespace remotegui
