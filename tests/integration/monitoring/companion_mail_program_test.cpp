// The companion mail program: started from the installation folder with the thread identifier,
// asked to quit at exit; a missing program is no error.

#include "monitoring/companion_mail_program.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "tests/integration/simulator/sim_fixture.h"

using monitoring::CCompanionMailProgram;

namespace {

TEST(CompanionMailProgram, StartedWithTheThreadIdentifierAndStoppedAtExit) {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("started"));
    QFile script(dir.filePath(CCompanionMailProgram::ExecutableName()));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The trap is set before the marker is written, so a stop right after the start is heard.
    script.write(
        "#!/bin/sh\ntrap 'echo quit > quit; exit 0' TERM\n"
        "echo \"$1 $(pwd)\" > started.tmp && mv started.tmp started\n"
        "while :; do sleep 0.05; done\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    CCompanionMailProgram program;
    ASSERT_TRUE(program.Start(dir.path(), 4242));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return QFile::exists(marker); }, 5000));
    QFile started(marker);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    EXPECT_EQ(started.readAll().trimmed(), "4242 " + dir.path().toUtf8());
    program.Stop();
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] { return QFile::exists(dir.filePath(QStringLiteral("quit"))); }, 5000));
}

TEST(CompanionMailProgram, MissingProgramIsNotStarted) {
    QTemporaryDir dir;
    CCompanionMailProgram program;
    EXPECT_FALSE(program.Start(dir.path(), 1));
    EXPECT_FALSE(program.Running());
}

}  // namespace
