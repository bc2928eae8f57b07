// The console tool's time limit from the settings: a value that would make every connect fail
// at once is said on standard error, naming the key, and the default is used.

#include <gtest/gtest.h>

#include <QProcess>

#include "tests/support/scripted_peer.h"
#include "tests/support/temp_settings.h"

using testing_support::PeerReply;
using testing_support::ScriptedPeer;

namespace {

// Each case stores one text for SocketTimeout and runs a single raw step, which has to succeed
// whatever was stored.
TEST(ScpiToolSettings, OutOfRangeTimeoutIsSaidAndTheDefaultUsed) {
    const struct {
        const char* stored;
        const char* said;  // nullptr: nothing said
    } cases[] = {
        {"0", R"({"event":"setting","text":"SocketTimeout=0 is out of range 1..3600; using 20"})"},
        {"abc",
         R"({"event":"setting","text":"SocketTimeout=abc is not a decimal number; using 20"})"},
        {"5", nullptr},
    };
    for (const auto& c : cases) {
        // New for each case, so a value stored by one case cannot reach the next.
        testing_support::TempSettings settings;
        settings.Store().WriteText(QStringLiteral("SocketTimeout"), QString::fromLatin1(c.stored));
        ScriptedPeer peer(ScriptedPeer::Table({{"*OPT?\n", PeerReply{"001\n"}}}));
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LINESCOPE_SETTINGS"), settings.Path());
        process.setProcessEnvironment(environment);
        // No --timeout is given, because the limit has to come from the stored setting.
        process.start(
            QStringLiteral(LINESCOPE_CLI),
            {QStringLiteral("scpi"), QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
             QStringLiteral("--port"), QString::number(peer.Port()), QStringLiteral("raw"),
             QStringLiteral("*OPT?")});
        ASSERT_TRUE(process.waitForFinished(20000)) << c.stored;
        EXPECT_EQ(process.exitCode(), 0) << c.stored;
        // Standard output holds the step's line and nothing else, so a program that reads it line
        // by line is not disturbed by the warning.
        EXPECT_EQ(process.readAllStandardOutput(),
                  QByteArray(R"({"step":"raw","ok":true,"reply":"001"})"
                             "\n"))
            << c.stored;
        const QByteArray said = process.readAllStandardError();
        // The whole of standard error is compared: 0 and abc each give exactly one line, and 5,
        // which lies within 1..3600, must give none.
        EXPECT_EQ(said, c.said ? QByteArray(c.said) + '\n' : QByteArray()) << c.stored;
    }
}

}  // namespace
