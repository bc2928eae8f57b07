#include "platform/safe_file.h"

#include <QDir>
#include <QSaveFile>

namespace platform {

QString CleanFileName(const QString& name) {
    static const QString kRemoved = QStringLiteral("\\/:*?\"<>|");
    QString cleaned;
    cleaned.reserve(name.size());
    for (const QChar c : name) {
        // A NUL would end the name early in the system's calls.
        if (!kRemoved.contains(c) && c != QChar(0)) {
            cleaned.append(c);
        }
    }
    // Trimmed after the removal, so a removed character never leaves a blank at an end.
    const auto isEdge = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
    };
    while (!cleaned.isEmpty() && isEdge(cleaned.front())) {
        cleaned.remove(0, 1);
    }
    while (!cleaned.isEmpty() && isEdge(cleaned.back())) {
        cleaned.chop(1);
    }
    return cleaned;
}

bool WriteFileSafely(const QString& path, const QByteArray& bytes, FileMode mode) {
    QSaveFile file(path);
    QIODevice::OpenMode openMode = QIODevice::WriteOnly;
    if (mode == FileMode::Text) {
        openMode |= QIODevice::Text;
    }
    if (!file.open(openMode)) {
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool EnsureFolder(const QString& path) {
    return QDir().mkpath(path);
}

}  // namespace platform
