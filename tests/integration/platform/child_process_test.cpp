/*
 * Starts short shell scripts as real child processes and checks how they are started, observed and
 * stopped. Most tests go through a child object: start it, poll its output or state until the
 * script has reached a known point, then stop it and look at the result. The last test covers
 * detached programs, which are followed by their process id alone. The scripts that must stay
 * alive sleep or loop, so that only a stop request ends them within the test.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "platform/process_signal.h"
#include "tests/integration/platform/x11_display.h"

namespace {

using platform::CChildProcess;
using testing_support::WaitUntil;

const QString kShell = QStringLiteral("/bin/sh");

QStringList Script(const char* script) {
    return {QStringLiteral("-c"), QString::fromLatin1(script)};
}

TEST(ChildProcess, KeepsOutputAndErrorsInTheFolderItRunsIn) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    CChildProcess child;
    // With exec, sleep takes the place of the shell under the same process id, so stopping that
    // process leaves no separate sleep behind.
    ASSERT_TRUE(
        child.Start(kShell, Script("echo out; echo err >&2; pwd; exec sleep 30"), folder.path()));
    EXPECT_GT(child.Pid(), 0);
    // The folder is printed last, so once it shows up both echo lines must have been written. The
    // canonical path is compared because pwd may print a temporary folder with its symbolic links
    // resolved.
    ASSERT_TRUE(WaitUntil(
        [&] { return child.Output().contains(QDir(folder.path()).canonicalPath().toUtf8()); },
        5000))
        << child.Output().constData();
    const QByteArray output = child.Output();
    EXPECT_TRUE(output.contains("out\n"));
    EXPECT_TRUE(output.contains("err\n"));
    EXPECT_TRUE(child.Running());
    EXPECT_TRUE(child.Stop());
    EXPECT_FALSE(child.Running());
    // What it wrote stays readable after it ended.
    EXPECT_TRUE(child.Output().contains("out\n"));
}

TEST(ChildProcess, ProgramThatEndsByItselfIsNoLongerRunning) {
    CChildProcess child;
    ASSERT_TRUE(child.Start(kShell, Script("echo bye"), QDir::tempPath()));
    EXPECT_TRUE(WaitUntil([&] { return !child.Running(); }, 5000));
    EXPECT_TRUE(child.Output().contains("bye"));
    // Stopping a program that has already ended counts as success.
    EXPECT_TRUE(child.Stop());
}

TEST(ChildProcess, StopEndsAProgramThatIgnoresTheRequestAfterTheGrace) {
    CChildProcess child;
    // An empty trap makes the shell ignore SIGTERM, and the sleep commands it starts inherit that,
    // so the loop outlives a polite request.
    ASSERT_TRUE(child.Start(kShell,
                            Script("trap '' TERM; echo ready; while :; do sleep 0.05; done"),
                            QDir::tempPath()));
    // Asked before the trap is set, it would simply end.
    ASSERT_TRUE(WaitUntil([&] { return child.Output().contains("ready"); }, 5000));
    constexpr int kGraceMs = 400;
    QElapsedTimer stopping;
    stopping.start();
    EXPECT_TRUE(child.Stop(kGraceMs));
    // Ending sooner than 400 ms would mean the program was not given its full grace.
    EXPECT_GE(stopping.elapsed(), kGraceMs);
    EXPECT_FALSE(child.Running());
}

TEST(ChildProcess, StopOfAPoliteProgramDoesNotWaitForTheGrace) {
    CChildProcess child;
    ASSERT_TRUE(child.Start(kShell, Script("exec sleep 30"), QDir::tempPath()));
    QElapsedTimer stopping;
    stopping.start();
    EXPECT_TRUE(child.Stop(10000));
    // Half of the 10000 ms grace: a stop that sat out the whole grace would fail here, while a
    // slow machine still has room.
    EXPECT_LT(stopping.elapsed(), 5000);
    EXPECT_FALSE(child.Running());
}

TEST(ChildProcess, ProgramThatCannotStart) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const struct {
        const char* name;
        QString program;
        QString folder;
    } cases[] = {
        {"no such program", folder.filePath(QStringLiteral("missing-program")), folder.path()},
        {"not executable", folder.path(), folder.path()},
        {"no such folder", kShell, folder.filePath(QStringLiteral("missing-folder"))},
    };
    // Each failed start must leave the object as if nothing had been started: process id 0, no
    // output, and a Stop that still succeeds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CChildProcess child;
        EXPECT_FALSE(child.Start(c.program, Script("echo started"), c.folder));
        EXPECT_EQ(child.Pid(), 0);
        EXPECT_FALSE(child.Running());
        EXPECT_TRUE(child.Output().isEmpty());
        EXPECT_TRUE(child.Stop());
    }
}

TEST(ChildProcess, StartWhileRunningIsRefused) {
    CChildProcess child;
    ASSERT_TRUE(child.Start(kShell, Script("exec sleep 30"), QDir::tempPath()));
    const qint64 pid = child.Pid();
    EXPECT_FALSE(child.Start(kShell, Script("echo second"), QDir::tempPath()));
    // The refused second start must not replace the process being tracked, or the first one could
    // no longer be stopped.
    EXPECT_EQ(child.Pid(), pid);
    EXPECT_TRUE(child.Stop());
}

TEST(DetachedProgram, StartsAndIsAskedToEnd) {
    const qint64 pid = platform::StartDetached(kShell, Script("exec sleep 30"), QDir::tempPath());
    // Ends the test on a failed start, which is reported as 0, before that value is used as a
    // process id.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(platform::ProcessAlive(pid));
    EXPECT_TRUE(platform::AskToEnd(pid));
    EXPECT_TRUE(WaitUntil([&] { return !platform::ProcessAlive(pid); }, 5000));
    EXPECT_FALSE(platform::AskToEnd(0));
    EXPECT_EQ(platform::StartDetached(QStringLiteral("/nonexistent/program"), {}, QDir::tempPath()),
              0);
}

}  // namespace
