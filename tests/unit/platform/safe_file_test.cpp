#include "platform/safe_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

namespace {

// A name is cleaned to one that stays in its folder and has no blank at either end, also where
// a removed character stood next to the blank.
TEST(CleanFileName, RemovesWhatANameCannotHoldThenTheBlanksAtItsEnds) {
    const struct {
        const char* typed;
        const char* cleaned;
    } cases[] = {
        {"Lab A_run1.log", "Lab A_run1.log"},
        {"  \tlead and trail \n", "lead and trail"},
        {"a\\b/c:d*e?f\"g<h>i|j", "abcdefghij"},
        {"name /", "name"},
        {"/ name", "name"},
        {"..\\../x", "....x"},
        {" / ", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::CleanFileName(QString::fromLatin1(c.typed)),
                  QString::fromLatin1(c.cleaned))
            << c.typed;
    }
    EXPECT_EQ(platform::CleanFileName(QStringLiteral("a") + QChar(0) + QStringLiteral("b")),
              QStringLiteral("ab"));
}

QByteArray Slurp(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The notify file of the fault that made this test: 111 bytes that must outlive a failed rewrite.
const QByteArray kOldContent = QByteArray(110, 'o') + '\n';

QStringList FolderEntries(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// A write, sync, close or rename that fails keeps the old file whole, leaves no copy behind and
// says which step failed.
TEST(WriteFileSafely, AFailedStepKeepsTheOldFileAndSaysWhy) {
    const struct {
        platform::SafeWriteStep step;
        int error;
        const char* said;
    } cases[] = {
        {platform::SafeWriteStep::Write, ENOSPC, "Writing"},
        {platform::SafeWriteStep::Sync, EIO, "Saving to disk"},
        {platform::SafeWriteStep::Close, EDQUOT, "Closing"},
        {platform::SafeWriteStep::Rename, EXDEV, "Replacing"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("M318V_QVM_notify.txt"));
        ASSERT_TRUE(platform::WriteFileSafely(path, kOldContent));
        platform::detail::FailSafeWritesAt(c.step, c.error);
        QString error;
        const bool written = platform::WriteFileSafely(path, QByteArray(5000, 'n'),
                                                       platform::FileMode::Text, &error);
        platform::detail::StopFailingSafeWrites();
        EXPECT_FALSE(written) << c.said;
        EXPECT_EQ(Slurp(path), kOldContent) << c.said;
        EXPECT_EQ(FolderEntries(dir.path()), QStringList{QStringLiteral("M318V_QVM_notify.txt")})
            << c.said;
        EXPECT_TRUE(error.startsWith(QLatin1String(c.said))) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(c.error))))
            << error.toStdString();
    }
}

// The replacement keeps the old file's permissions and, for a link, replaces the file it names.
TEST(WriteFileSafely, KeepsPermissionsAndLinks) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.txt"));
    ASSERT_TRUE(platform::WriteFileSafely(path, "old\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(path, link));
    ASSERT_TRUE(platform::WriteFileSafely(link, "new\n"));
    EXPECT_EQ(Slurp(path), QByteArray("new\n"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640U);
}

// A real write failure: in a child whose file size limit is below the new content, write()
// fails with EFBIG, as on a full disk; the old file is kept and the failure returned. The content
// fits a file's write buffer, so a writer that only writes at its final flush meets it there.
TEST(WriteFileSafely, FileSizeLimitMidWriteKeepsTheOldFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("M318V_QVM_notify.txt"));
    ASSERT_TRUE(platform::WriteFileSafely(path, kOldContent));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { 4096, 4096 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool written = platform::WriteFileSafely(path, QByteArray(10000, 'n'));
        ::_exit(written ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write was reported as done";
    EXPECT_EQ(Slurp(path), kOldContent);
    EXPECT_EQ(FolderEntries(dir.path()).size(), 1);
}

// A really full file system: a tiny one of our own (needs the right to mount, else skipped).
TEST(WriteFileSafely, FullFileSystemKeepsTheOldFile) {
    QTemporaryDir dir;
    const QByteArray mountPoint = QFile::encodeName(dir.path());
    if (::geteuid() != 0 || ::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "a small file system cannot be mounted here";
    }
    struct Unmount {
        QByteArray point;
        ~Unmount() { ::umount2(point.constData(), MNT_DETACH); }
    } unmount{mountPoint};
    const QString path = dir.filePath(QStringLiteral("M318V_QVM_notify.txt"));
    ASSERT_TRUE(platform::WriteFileSafely(path, kOldContent));
    {
        // Fill what is left.
        QFile filler(dir.filePath(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
    }
    QString error;
    EXPECT_FALSE(
        platform::WriteFileSafely(path, QByteArray(10000, 'n'), platform::FileMode::Text, &error));
    EXPECT_EQ(Slurp(path), kOldContent);
    EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << error.toStdString();
    // Once there is room again the rewrite goes through.
    QFile::remove(dir.filePath(QStringLiteral("filler")));
    EXPECT_TRUE(platform::WriteFileSafely(path, QByteArray(20000, 'n')));
    EXPECT_EQ(Slurp(path).size(), 20000);
}

}  // namespace
