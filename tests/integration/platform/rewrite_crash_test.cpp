// Every file the program rewrites, written by a child process that is killed with SIGKILL at
// many points of its writes, or that runs out of room: afterwards the file holds exactly the
// old or the new content, never a mix, a cut-off part or nothing.

#include <gtest/gtest.h>
#include <signal.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <random>
#include <thread>

namespace {

struct Writer {
    const char* writer;
    const char* fileName;
};

const Writer kWriters[] = {
    {"instrument-list", "M318V_QVM_history.txt"},
    {"notify", "M318V_QVM_notify.txt"},
    {"report-settings", "M318V_QVM_autoreport.txt"},
    {"settings-file", "slot.per"},
    {"logging-file", "Lab_run1.log"},
    {"app-settings", "linescope.ini"},
};

QByteArray Slurp(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class RewriteCrash : public ::testing::TestWithParam<Writer> {
protected:
    // A child's temporary files go to the test's own folder: a child killed mid-write leaves
    // them behind, and they go with the folder.
    void KeepTemporaryFilesHere(QProcess& child) {
        const QString folder = dir_.filePath(QStringLiteral("tmp"));
        QDir().mkpath(folder);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), folder);
        child.setProcessEnvironment(environment);
    }

    // Runs the child to its end; its exit code.
    int RunChild(const QString& path, const char* mode) {
        QProcess child;
        KeepTemporaryFilesHere(child);
        child.start(QStringLiteral(LINESCOPE_REWRITE_CHILD),
                    {QString::fromLatin1(GetParam().writer), path, QString::fromLatin1(mode)});
        if (!child.waitForFinished(60000)) {
            child.kill();
            child.waitForFinished();
            return -1;
        }
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    }

    // The content the writer gives for A and B, each written alone into a folder of its own.
    QByteArray Reference(const char* mode) {
        const QString folder = dir_.filePath(QString::fromLatin1(mode));
        EXPECT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QLatin1Char('/') + QString::fromLatin1(GetParam().fileName);
        EXPECT_EQ(RunChild(path, mode), 0) << mode;
        return Slurp(path);
    }

    QString Target() {
        const QString folder = dir_.filePath(QStringLiteral("target"));
        QDir().mkpath(folder);
        return folder + QLatin1Char('/') + QString::fromLatin1(GetParam().fileName);
    }

    QTemporaryDir dir_;
};

TEST_P(RewriteCrash, KilledAnywhereLeavesTheOldOrTheNewContent) {
    const QByteArray contentA = Reference("once-a");
    const QByteArray contentB = Reference("once-b");
    ASSERT_FALSE(contentA.isEmpty());
    ASSERT_NE(contentB, contentA);
    const QString path = Target();
    ASSERT_EQ(RunChild(path, "once-a"), 0);

    // How long a rewrite of B and one of A take together, measured on a child of its own.
    qint64 cycleMicroseconds = 0;
    {
        QProcess child;
        KeepTemporaryFilesHere(child);
        child.start(QStringLiteral(LINESCOPE_REWRITE_CHILD),
                    {QString::fromLatin1(GetParam().writer), path, QStringLiteral("loop")});
        ASSERT_TRUE(child.waitForStarted(10000));
        QElapsedTimer clock;
        int lines = 0;
        while (lines < 3) {
            while (!child.canReadLine()) {
                ASSERT_TRUE(child.waitForReadyRead(30000)) << "the child wrote nothing";
            }
            child.readLine();
            if (++lines == 1) {
                clock.start();
            }
        }
        cycleMicroseconds = clock.nsecsElapsed() / 1000;
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));
    }

    // The kill lands at a random moment of the child's endless rewrites (the delays spread the
    // kills over opening, writing, syncing and renaming); it is not a wait for anything.
    std::mt19937 random(20261218);
    std::uniform_int_distribution<qint64> delayMicroseconds(0, 2 * cycleMicroseconds + 1000);
    int sawA = 0;
    int sawB = 0;
    for (int round = 0; round < 40; ++round) {
        QProcess child;
        KeepTemporaryFilesHere(child);
        child.start(QStringLiteral(LINESCOPE_REWRITE_CHILD),
                    {QString::fromLatin1(GetParam().writer), path, QStringLiteral("loop")});
        ASSERT_TRUE(child.waitForStarted(10000));
        // Wait for the first complete rewrite, so later kills fall inside writes. A kill while
        // the settings file's lock was being made leaves an empty lock, which only counts as
        // stale after 30 seconds: the wait allows for that.
        while (!child.canReadLine()) {
            ASSERT_TRUE(child.waitForReadyRead(45000)) << "the child wrote nothing";
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(10000));
        const QByteArray content = Slurp(path);
        if (content == contentA) {
            ++sawA;
        } else if (content == contentB) {
            ++sawB;
        } else {
            FAIL() << GetParam().writer << ": round " << round << " left " << content.size()
                   << " bytes that are neither the old nor the new content";
        }
    }
    // Both contents were seen, so the kills really fell into writes of both.
    EXPECT_GT(sawA, 0);
    EXPECT_GT(sawB, 0);
}

// A file size limit makes write() fail as a full disk does: in the middle of a large write
// (B), or only at the final flush of a content that fits the write buffer (medium).
TEST_P(RewriteCrash, AFullDiskKeepsTheOldContentAndIsReported) {
    const QByteArray contentA = Reference("once-a");
    const QString path = Target();
    for (const char* mode : {"full-b", "full-m"}) {
        ASSERT_EQ(RunChild(path, "once-a"), 0);
        EXPECT_EQ(RunChild(path, mode), 0) << mode << ": the failed write was reported as done";
        EXPECT_EQ(Slurp(path), contentA) << mode;
    }
    // A later write with room goes through.
    EXPECT_EQ(RunChild(path, "once-b"), 0);
    EXPECT_NE(Slurp(path), contentA);
}

INSTANTIATE_TEST_SUITE_P(Writers, RewriteCrash, ::testing::ValuesIn(kWriters), [](const auto& row) {
    std::string name = row.param.writer;
    for (char& c : name) {
        if (c == '-') {
            c = '_';
        }
    }
    return name;
});

}  // namespace
