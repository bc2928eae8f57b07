#include "platform/safe_file.h"

#include <QDir>
#include <QSaveFile>

namespace platform {

bool IsRemovedFromFileName(QChar c) {
    static const QString kRemoved = QStringLiteral("\\/:*?\"<>|");
    // A NUL would end the name early in the system's calls.
    return kRemoved.contains(c) || c == QChar(0);
}

bool IsFileNameEdge(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
}

QString CleanFileName(const QString& name) {
    QString cleaned;
    cleaned.reserve(name.size());
    for (const QChar c : name) {
        if (!IsRemovedFromFileName(c)) {
            cleaned.append(c);
        }
    }
    // Trimmed after the removal, so a removed character never leaves a blank at an end.
    while (!cleaned.isEmpty() && IsFileNameEdge(cleaned.front())) {
        cleaned.remove(0, 1);
    }
    while (!cleaned.isEmpty() && IsFileNameEdge(cleaned.back())) {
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
