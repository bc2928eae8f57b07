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

struct ToolRun {
    int exitCode = -1;
    QList<QByteArray> lines;
};

ToolRun RunTool(const QStringList& arguments, const QString& settingsFile) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LINESCOPE_SETTINGS"), settingsFile);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(LINESCOPE_CLI), QStringList{QStringLiteral("scpi")} + arguments);
    EXPECT_TRUE(process.waitForFinished(20000));
    ToolRun run;
    run.exitCode = process.exitCode();
    run.lines = process.readAllStandardOutput().split('\n');
    if (!run.lines.isEmpty() && run.lines.last().isEmpty()) {
        run.lines.removeLast();
    }
    return run;
}

class ScpiToolTest : public ::testing::Test {
protected:
    QStringList Host(const ScriptedPeer& peer) const {
        return {QStringLiteral("--host"),     QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                QString::number(peer.Port()), QStringLiteral("--timeout"), QStringLiteral("1")};
    }
    testing_support::TempSettings settings;
};

TEST_F(ScpiToolTest, PrintsOneLinePerStep) {
    ScriptedPeer peer(ScriptedPeer::Table({
        {"*IDN?\n", PeerReply{"Maker,\"M1, rev B\", 123 ,A.01.00\n"}},
        {"*OPT?\n", PeerReply{"001,002\n"}},
        {":SENSE:DATA:TEL:TEST:GATE?\n", PeerReply{"1\n"}},
    }));
    const ToolRun run = RunTool(Host(peer) + QStringList{"exec", "101", "raw", "*OPT?", "check",
                                                         "off", "exec", "119", "exec", "2"},
                                settings.Path());
    EXPECT_EQ(run.exitCode, 0);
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
    EXPECT_EQ(peer.ReceivedLines(),
              (QList<QByteArray>{"*IDN?\n", ":syst:err?\n", "*OPT?\n",
                                 ":SENSE:DATA:TEL:TEST:GATE?\n", ":SENS:DATA:TEL:TEST:GATE 1\n"}));
}

TEST_F(ScpiToolTest, FailedStepGivesExitOne) {
    ScriptedPeer peer(
        ScriptedPeer::Table({{":syst:err?\n", PeerReply{"-113,\"Undefined header\"\n"}}}));
    const ToolRun run =
        RunTool(Host(peer) + QStringList{"exec", "16", "exec", "121"}, settings.Path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.lines, (QList<QByteArray>{R"({"step":"exec","id":16,"ok":false,"fields":{}})",
                                            R"({"step":"exec","id":121,"ok":false,"fields":{}})"}));
}

TEST_F(ScpiToolTest, RefusedConnectionGivesExitTwo) {
    const ToolRun run = RunTool({"--host", "127.0.0.1", "--port",
                                 QString::number(ScriptedPeer::ClosedPort()), "exec", "101"},
                                settings.Path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(
        run.lines,
        (QList<QByteArray>{
            R"({"step":"connect","ok":false,"error":10061,"text":"WSAECONNREFUSED - The attempt to connect was rejected. "})"}));
}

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
    }));
    const ToolRun run =
        RunTool(Host(peer) + QStringList{"--logging-file", logging, "header", "on", "exec", "116",
                                         "\"run1.log\"", "exec", "110"},
                settings.Path());
    EXPECT_EQ(run.exitCode, 1);  // no --settings-file for the settings reply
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
