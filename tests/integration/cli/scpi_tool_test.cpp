// Runs the console tool as the operator does, against a scripted instrument on loopback.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/support/scripted_peer.h"
#include "tests/support/temp_settings.h"

using testing_support::PeerReply;
using testing_support::ScriptedPeer;

namespace {

// One run's result. The exit code stays -1 until the process result is copied in, and lines holds
// standard output only, so nothing a test expects here can come from standard error.
struct ToolRun {
    int exitCode = -1;
    QList<QByteArray> lines;
};

// Puts "scpi" in front of the arguments, so tests pass only what follows it. The tool gets the
// caller's environment with LINESCOPE_SETTINGS replaced, which keeps the machine's own settings
// out of the run.
ToolRun RunTool(const QStringList& arguments, const QString& settingsFile) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LINESCOPE_SETTINGS"), settingsFile);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(LINESCOPE_CLI), QStringList{QStringLiteral("scpi")} + arguments);
    // EXPECT rather than ASSERT, because an ASSERT can stand only in a function that returns void.
    EXPECT_TRUE(process.waitForFinished(20000));
    ToolRun run;
    run.exitCode = process.exitCode();
    run.lines = process.readAllStandardOutput().split('\n');
    // Output that ends in a line end splits into one empty entry too many: "a\nb\n" gives "a", "b"
    // and "". Empty output gives a single empty entry, so dropping it is also what makes lines
    // empty for a run that printed nothing.
    if (!run.lines.isEmpty() && run.lines.last().isEmpty()) {
        run.lines.removeLast();
    }
    return run;
}

class ScpiToolTest : public ::testing::Test {
protected:
    // The options every connected test starts with. The limit of one second keeps tests that wait
    // for a reply that never comes short; LateReplyStaysWithItsOwnStep has its delay chosen
    // against it.
    QStringList Host(const ScriptedPeer& peer) const {
        return {QStringLiteral("--host"),     QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                QString::number(peer.Port()), QStringLiteral("--timeout"), QStringLiteral("1")};
    }
    // GoogleTest builds a new fixture object for each test, so no stored setting passes from one
    // test to the next.
    testing_support::TempSettings settings;
};

// Covers a checked query, a raw step, a change of the check mode, an unchecked query and a command
// without a reply, all over one connection.
TEST_F(ScpiToolTest, PrintsOneLinePerStep) {
    // The identity reply tests the field splitting: the comma inside the quotes stays part of
    // Product and the quotes go, while the blanks around 123 are trimmed. The maker's name is read
    // past and not reported.
    ScriptedPeer peer(ScriptedPeer::Table({
        {"*IDN?\n", PeerReply{"Maker,\"M1, rev B\", 123 ,A.01.00\n"}},
        {"*OPT?\n", PeerReply{"001,002\n"}},
        {":SENSE:DATA:TEL:TEST:GATE?\n", PeerReply{"1\n"}},
    }));
    const ToolRun run = RunTool(Host(peer) + QStringList{"exec", "101", "raw", "*OPT?", "check",
                                                         "off", "exec", "119", "exec", "2"},
                                settings.Path());
    EXPECT_EQ(run.exitCode, 0);
    // A step that only changes the tool's own state, such as "check off", still prints its line.
    EXPECT_EQ(
        run.lines,
        (QList<QByteArray>{
            R"({"step":"exec","id":101,"ok":true,"fields":{"Product":"M1, rev B","Serial":"123","Version":"A.01.00"}})",
            R"({"step":"raw","ok":true,"reply":"001,002"})",
            R"({"step":"check","ok":true,"value":"off"})",
            R"({"step":"exec","id":119,"ok":true,"fields":{"TestRunning":true}})",
            R"({"step":"exec","id":2,"ok":true,"fields":{}})",
        }));
    // The last command has no reply: the peer may still be reading it when the tool has ended.
    ASSERT_TRUE(peer.WaitForLines(5, 2000));
    // The exact bytes and their order show when the error queue is read: once, after exec 101. The
    // raw step is not checked, "check off" sends nothing itself, and both exec steps after it go
    // out without a check.
    EXPECT_EQ(peer.ReceivedLines(),
              (QList<QByteArray>{"*IDN?\n", ":syst:err?\n", "*OPT?\n",
                                 ":SENSE:DATA:TEL:TEST:GATE?\n", ":SENS:DATA:TEL:TEST:GATE 1\n"}));
}

// A failed step does not end the run: exec 121 is still tried and reported after exec 16 has
// failed, and the exit code is 1 for the whole run.
TEST_F(ScpiToolTest, FailedStepGivesExitOne) {
    ScriptedPeer peer(
        ScriptedPeer::Table({{":syst:err?\n", PeerReply{"-113,\"Undefined header\"\n"}}}));
    const ToolRun run =
        RunTool(Host(peer) + QStringList{"exec", "16", "exec", "121"}, settings.Path());
    EXPECT_EQ(run.exitCode, 1);
    // The first failure comes from the instrument's error queue, with the quotes of its text
    // escaped for JSON. The second comes from the tool, which refuses the command itself.
    EXPECT_EQ(
        run.lines,
        (QList<QByteArray>{
            R"({"step":"exec","id":16,"ok":false,"fields":{},"error":"error queue: -113,\"Undefined header\""})",
            R"({"step":"exec","id":121,"ok":false,"fields":{},"error":"command 121 cannot be sent"})"}));
}

// A reply that comes after its step timed out is never handed to the next step, and an error
// check that times out says so rather than blaming the command.
TEST_F(ScpiToolTest, LateReplyStaysWithItsOwnStep) {
    // The first step gives up after about 1000 ms and the next one may wait until about 2000 ms.
    // The late reply at 1700 ms falls inside that second wait, so a tool that took whatever
    // arrived first would report OPT-A,OPT-B as the answer to *IDN?.
    ScriptedPeer peer(ScriptedPeer::Table({
        {"*OPT?\n", PeerReply{"OPT-A,OPT-B\n", 0, 1700}},
        {"*IDN?\n", PeerReply{"Maker,M1,123,A.01.00\n"}},
    }));
    // The check is off so that no error query comes between the late reply and the next step. The
    // table has no answer for exec 118, and exec 101 after it shows that the connection still
    // serves steps after two time-outs.
    const ToolRun run = RunTool(Host(peer) + QStringList{"check", "off", "raw", "*OPT?", "raw",
                                                         "*IDN?", "exec", "118", "exec", "101"},
                                settings.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(
        run.lines,
        (QList<QByteArray>{
            R"({"step":"check","ok":true,"value":"off"})",
            R"({"step":"raw","ok":false,"reply":"","timedOut":true})",
            R"({"step":"raw","ok":true,"reply":"Maker,M1,123,A.01.00"})",
            R"({"step":"exec","id":118,"ok":false,"fields":{},"timedOut":true})",
            R"({"step":"exec","id":101,"ok":true,"fields":{"Product":"M1","Serial":"123","Version":"A.01.00"}})",
        }));
}

TEST_F(ScpiToolTest, ErrorCheckTimeOutIsNamedAsSuch) {
    // The command itself is answered at once; only the error query is held back, far beyond the
    // one-second limit.
    ScriptedPeer peer(ScriptedPeer::Table({
        {"*IDN?\n", PeerReply{"Maker,M1,123,A.01.00\n"}},
        {":syst:err?\n", PeerReply{"", 0, 5000}},
    }));
    const ToolRun run = RunTool(Host(peer) + QStringList{"exec", "101"}, settings.Path());
    EXPECT_EQ(run.exitCode, 1);
    // The fields already read are still printed although the step fails, and there is no
    // "timedOut" key, since the command's own reply did arrive.
    EXPECT_EQ(
        run.lines,
        (QList<QByteArray>{
            R"({"step":"exec","id":101,"ok":false,"fields":{"Product":"M1","Serial":"123","Version":"A.01.00"},"error":"error queue check timed out"})"}));
}

// Without a connection no step runs: the connect line is the only output, and exec 101 gets no
// line of its own.
TEST_F(ScpiToolTest, RefusedConnectionGivesExitTwo) {
    const ToolRun run = RunTool({"--host", "127.0.0.1", "--port",
                                 QString::number(ScriptedPeer::ClosedPort()), "exec", "101"},
                                settings.Path());
    EXPECT_EQ(run.exitCode, 2);
    // The number and text are those of Winsock on every platform, not the system's own errno (111
    // on Linux). The blank at the end of the text belongs to it.
    EXPECT_EQ(
        run.lines,
        (QList<QByteArray>{
            R"({"step":"connect","ok":false,"error":10061,"text":"WSAECONNREFUSED - The attempt to connect was rejected. "})"}));
}

// The exec has no command number after it. The check for no lines rests on RunTool dropping the
// empty entry that splitting empty output leaves.
TEST_F(ScpiToolTest, UsageErrorGivesExitTwoAndNoOutput) {
    const ToolRun run = RunTool({"--host", "127.0.0.1", "exec"}, settings.Path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.lines.isEmpty());
}

TEST_F(ScpiToolTest, TransferRepliesGoToTheNamedFiles) {
    QTemporaryDir dir;
    const QString logging = dir.filePath(QStringLiteral("run1.log"));
    ScriptedPeer peer(ScriptedPeer::Table({
        {":SYST:LOGG:SEND? \"run1.log\"\n", PeerReply{"#214line 1\nline 2\n", 4}},
        {":SYST:CONF?\n", PeerReply{"#14abcd\n"}},
    }));
    // The inner quotes are part of the argument, since the instrument expects the file name as a
    // quoted string in the command.
    const ToolRun run =
        RunTool(Host(peer) + QStringList{"--logging-file", logging, "header", "on", "exec", "116",
                                         "\"run1.log\"", "exec", "110"},
                settings.Path());
    EXPECT_EQ(run.exitCode, 1);  // no --settings-file for the settings reply
    // Entry 0 is the "header" step, so the two transfers are entries 1 and 2.
    ASSERT_EQ(run.lines.size(), 3);
    EXPECT_TRUE(run.lines[1].contains(R"("ok":true)")) << run.lines[1].constData();
    EXPECT_TRUE(run.lines[1].contains(R"("bytes":14)")) << run.lines[1].constData();
    EXPECT_TRUE(run.lines[2].contains(R"("error":"no --settings-file given")"))
        << run.lines[2].constData();
    QFile file(logging);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("line 1\nline 2\n"));
}

}  // namespace

namespace {

// An instrument that says nothing, or a query it does not know, is never a success: the
// catalogued step fails and says it timed out, as a raw step does.
TEST_F(ScpiToolTest, SilenceIsAFailureForEveryStep) {
    // With an empty table none of these queries is answered, and each step waits out its own
    // limit.
    ScriptedPeer peer(ScriptedPeer::Table({}));
    const ToolRun run = RunTool(
        Host(peer) + QStringList{"exec", "119", "exec", "120", "raw", "*OPT?"}, settings.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.lines, (QList<QByteArray>{
                             R"({"step":"exec","id":119,"ok":false,"fields":{},"timedOut":true})",
                             R"({"step":"exec","id":120,"ok":false,"fields":{},"timedOut":true})",
                             R"({"step":"raw","ok":false,"reply":"","timedOut":true})",
                         }));
}

// The answers of a general-purpose SCPI server: CR LF line ends and an unsigned zero for "no
// error"; a block in header mode reaches the file without the line end that ends its message.
TEST_F(ScpiToolTest, CrLfServerWithUnsignedZeroPassesTheErrorCheck) {
    QTemporaryDir dir;
    const QString settingsFile = dir.filePath(QStringLiteral("slot.bin"));
    // "#13abc" is a block of three bytes. The CR LF after it ends the message and must not be
    // counted or written to the file.
    ScriptedPeer peer(ScriptedPeer::Table({
        {"*IDN?\n", PeerReply{"Maker,M1,123,A.01.00\r\n"}},
        {":SYST:CONF?\n", PeerReply{"#13abc\r\n"}},
        {":syst:err?\n", PeerReply{"0,\"No error\"\r\n"}},
    }));
    const ToolRun run =
        RunTool(Host(peer) + QStringList{"--settings-file", settingsFile, "exec", "101", "header",
                                         "on", "exec", "110", "raw", ":SYST:CONF?"},
                settings.Path());
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 4);
    EXPECT_TRUE(run.lines[0].contains(R"("ok":true)")) << run.lines[0].constData();
    EXPECT_TRUE(run.lines[2].contains(R"("ok":true)")) << run.lines[2].constData();
    EXPECT_TRUE(run.lines[2].contains(R"("bytes":3)")) << run.lines[2].constData();
    // A raw reply keeps its block header; only the line end is taken off.
    EXPECT_EQ(run.lines[3], QByteArray(R"({"step":"raw","ok":true,"reply":"#13abc"})"));
    QFile file(settingsFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("abc"));
}

TEST_F(ScpiToolTest, HelpPrintsBothUsagesAndSucceeds) {
    QProcess process;
    // Started directly, as RunTool would put "scpi" in front and ask for that command's help
    // alone.
    process.start(QStringLiteral(LINESCOPE_CLI), {QStringLiteral("--help")});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_TRUE(out.contains("linescope-cli scpi --host")) << out.constData();
    EXPECT_TRUE(out.contains("linescope-cli supervise")) << out.constData();
    EXPECT_TRUE(out.contains("raw steps are sent as they stand and never checked"));
}

}  // namespace
