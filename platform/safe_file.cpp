#include "platform/safe_file.h"

#include <QDir>
#include <QSaveFile>

namespace platform {

QString CleanFileName(const QString& name) {
    QString text = name;
    const auto isEdge = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
    };
    while (!text.isEmpty() && isEdge(text.front())) {
        text.remove(0, 1);
    }
    while (!text.isEmpty() && isEdge(text.back())) {
        text.chop(1);
    }
    static const QString kRemoved = QStringLiteral("\\/:*?\"<>|");
    QString cleaned;
    cleaned.reserve(text.size());
    for (const QChar c : text) {
        // A NUL would end the name early in the system's calls.
        if (!kRemoved.contains(c) && c != QChar(0)) {
            cleaned.append(c);
        }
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
