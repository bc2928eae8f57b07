#include "platform/safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <QSaveFile>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

namespace {

std::atomic<int> g_failStep{-1};
std::atomic<int> g_failError{0};

// The error a test asked this step to fail with, else 0.
int InjectedError(SafeWriteStep step) {
    return g_failStep.load() == static_cast<int>(step) ? g_failError.load() : 0;
}

QString StepFailure(const QString& what, const QString& path, int error) {
    return QStringLiteral("%1 %2 failed: %3")
        .arg(what, QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(error)));
}

void SetError(QString* out, const QString& text) {
    if (out != nullptr) {
        *out = text;
    }
}

#ifndef Q_OS_WIN
// The whole buffer, across partial writes and interruptions; the errno of the failure otherwise.
int WriteAll(int fd, const char* data, qsizetype size) {
    qsizetype done = 0;
    while (done < size) {
        if (const int injected = InjectedError(SafeWriteStep::Write); injected != 0) {
            return injected;
        }
        const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        done += n;
    }
    return 0;
}

int SyncFile(int fd) {
    if (const int injected = InjectedError(SafeWriteStep::Sync); injected != 0) {
        return injected;
    }
    while (::fsync(fd) != 0) {
        if (errno == EINTR) {
            continue;
        }
        // A file system that cannot sync at all (some special ones) still wrote the data.
        return errno == EINVAL ? 0 : errno;
    }
    return 0;
}
#endif

}  // namespace

namespace detail {

void FailSafeWritesAt(SafeWriteStep step, int error) {
    g_failError.store(error);
    g_failStep.store(static_cast<int>(step));
}

void StopFailingSafeWrites() {
    g_failStep.store(-1);
    g_failError.store(0);
}

}  // namespace detail

bool WriteFileSafely(const QString& path, const QByteArray& bytes, FileMode mode) {
    return WriteFileSafely(path, bytes, mode, nullptr);
}

bool WriteFileSafely(const QString& path, const QByteArray& bytes, FileMode mode, QString* error) {
    QByteArray content = bytes;
#ifdef Q_OS_WIN
    if (mode == FileMode::Text) {
        content.replace("\n", "\r\n");
    }
#else
    Q_UNUSED(mode);
#endif
    // A link is followed, so the file it names is replaced and the link stays.
    QString target = path;
    const QFileInfo info(path);
    if (info.isSymLink() && info.exists()) {
        target = info.canonicalFilePath();
    }
#ifdef Q_OS_WIN
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        SetError(error, file.errorString());
        return false;
    }
    if (file.write(content) != content.size() || !file.flush() ||
        file.error() != QFileDevice::NoError) {
        SetError(error, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        SetError(error, file.errorString());
        return false;
    }
    return true;
#else
    const QByteArray finalName = QFile::encodeName(target);
    QByteArray tempName;
    int fd = -1;
    // The new content goes to a file of its own beside the old one; only a complete, synced copy
    // replaces the old file, in one rename.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tempName =
            finalName + ".new" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST && errno != EINTR) {
            break;
        }
    }
    if (fd < 0) {
        SetError(error, StepFailure(QStringLiteral("Creating a new copy of"), target, errno));
        return false;
    }
    // The copy takes the old file's permissions, so a rewrite never widens or narrows access.
    struct stat old {};
    if (::stat(finalName.constData(), &old) == 0) {
        [[maybe_unused]] const int ignored = ::fchmod(fd, old.st_mode & 07777);
    }
    const auto fail = [&](const QString& what, int code) {
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(tempName.constData());
        SetError(error, StepFailure(what, target, code));
        return false;
    };
    if (const int code = WriteAll(fd, content.constData(), content.size()); code != 0) {
        return fail(QStringLiteral("Writing"), code);
    }
    if (const int code = SyncFile(fd); code != 0) {
        return fail(QStringLiteral("Saving to disk"), code);
    }
    const int closeError = InjectedError(SafeWriteStep::Close);
    const int closed = closeError != 0 ? -1 : ::close(fd);
    const int closeCode = closeError != 0 ? closeError : errno;
    if (closed != 0 && closeCode != EINTR) {
        if (closeError != 0) {
            ::close(fd);
        }
        fd = -1;
        return fail(QStringLiteral("Closing"), closeCode);
    }
    fd = -1;
    const int renameError = InjectedError(SafeWriteStep::Rename);
    if (renameError != 0 || ::rename(tempName.constData(), finalName.constData()) != 0) {
        return fail(QStringLiteral("Replacing"), renameError != 0 ? renameError : errno);
    }
    // The rename itself reaches the disk with the folder; a folder that cannot be synced still
    // holds the new file.
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
#endif
}

bool EnsureFolder(const QString& path) {
    return QDir().mkpath(path);
}

}  // namespace platform
