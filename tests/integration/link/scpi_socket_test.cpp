/*
 * Runs a CScpiSocket over loopback against a ScriptedPeer that answers query lines from a table,
 * then checks the bytes stored, the error state and the log file. Connect, Send and Read are
 * coroutines, and Sync runs each one to its end, so a test reads as plain sequential code. The
 * reply format tests and the log tests go through Ask, which opens a new connection for each call.
 * Tests of waiting, errors and reconnecting hold their own socket, because they look at its state
 * between calls.
 */
#include "link/scpi_socket.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include "link/socket_error.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/sync.h"
#include "tests/support/temp_settings.h"

using scpi::CScpiSocket;

using testing_support::PeerReply;
using testing_support::ScriptedPeer;
using testing_support::Sync;

namespace {

// The time-out is written before a test body creates its socket, so the setting is in place
// whenever the socket reads it.
class ScpiSocketTest : public ::testing::Test {
protected:
    // The value counts in seconds: the silent-peer test expects its read to end after about 1000
    // ms.
    void SetUp() override { settings.Store().WriteNumber(QStringLiteral("SocketTimeout"), 1); }

    // Connects, sends one query and reads its reply.
    QByteArray Ask(ScriptedPeer& peer, int headerMode = 0) {
        // The socket lives only for this call, so its destruction ends the session. The log test
        // relies on that when it expects one session block per Ask.
        CScpiSocket socket;
        socket.SetHeaderMode(headerMode);
        EXPECT_TRUE(Sync(socket.Connect(QStringLiteral("127.0.0.1"), peer.Port())));
        EXPECT_TRUE(Sync(socket.Send("Q?\n")));
        QByteArray sink;
        // The count is not checked here: callers compare the sink, which also keeps the bytes of a
        // reply that broke off.
        Sync(socket.Read(sink));
        return sink;
    }

    testing_support::TempSettings settings;
};

struct LineCase {
    const char* name;
    QByteArray reply;
    int chunkSize;
    QByteArray stored;
};

// Test names and failure messages show the case by its name.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

// Deriving from ScpiSocketTest gives the parameterised tests Ask and the short time-out.
class LineReplies : public ScpiSocketTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineReplies, AreStoredWithoutTheirTerminator) {
    const LineCase& c = GetParam();
    ScriptedPeer peer(ScriptedPeer::Table({{"Q?\n", PeerReply{c.reply, c.chunkSize, 0, 20}}}));
    EXPECT_EQ(Ask(peer), c.stored);
}

// Chunk sizes place the cuts. Size 4 turns "ab\ncd\n" into "ab\nc" and "d\n": the first chunk ends
// in 'c', so reading goes on and the inner line feed is kept. It turns "abc\r\n" into "abc\r" and
// "\n", so the carriage return must still go although it came a chunk earlier.
INSTANTIATE_TEST_SUITE_P(
    Replies, LineReplies,
    ::testing::Values(LineCase{"SingleDigit", "1\n", 0, "1"},
                      LineCase{"CrLf", "+8194\r\n", 0, "+8194"},
                      LineCase{"SplitMidLine", "Maker,M1,123,A.01.00\n", 7, "Maker,M1,123,A.01.00"},
                      // Only a chunk whose last byte is a line feed ends the reply.
                      LineCase{"LineFeedInsideAChunk", "ab\ncd\n", 4, "ab\ncd"},
                      LineCase{"CrLfSplitBetweenChunks", "abc\r\n", 4, "abc"},
                      LineCase{"EmptyLine", "\n", 0, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// Builds a definite-length block: '#', the number of length digits, the length, then the payload.
// The digit count is fixed at 3, so payloadSize must stay within 0 to 999.
QByteArray Block(int payloadSize) {
    QByteArray payload;
    for (int i = 0; i < payloadSize; ++i) {
        // Every even offset holds a line feed, so many chunks end in one. A reader that looked for
        // a line end would stop inside the payload.
        payload.append(static_cast<char>(i % 2 == 0 ? '\n' : 'a' + i % 26));
    }
    // Zero padding keeps the length at three digits: 128 gives "#3128", and 7 would give "#3007".
    return "#3" + QByteArray::number(payloadSize).rightJustified(3, '0') + payload;
}

class BlockReplies : public ScpiSocketTest, public ::testing::WithParamInterface<int> {};

// A block completes after exactly its payload, whatever the chunking, and keeps its header.
TEST_P(BlockReplies, CompleteAfterTheirPayload) {
    const QByteArray block = Block(128);
    ScriptedPeer peer(ScriptedPeer::Table({{"Q?\n", PeerReply{block, GetParam(), 0, 2}}}));
    EXPECT_EQ(Ask(peer, 1), block);
}

// The whole block is 5 + 128 = 133 bytes. Sizes 1, 2 and 3 cut through the header, 5 ends exactly
// behind it, and 130 leaves a last chunk of 3 bytes.
INSTANTIATE_TEST_SUITE_P(ChunkSizes, BlockReplies, ::testing::Values(0, 1, 2, 3, 5, 64, 127, 130));

TEST_F(ScpiSocketTest, BlockLargerThanTheBufferStreamsThroughIt) {
    QByteArray payload(5000, 'x');
    // A line feed in the middle of the payload must not end the block.
    payload[999] = '\n';
    // "#4" announces four length digits, 4999, so the payload is cut to that many bytes. With the
    // header the reply is 5005 bytes, sent as three chunks of 1500 and one of 505.
    const QByteArray block = "#44999" + payload.left(4999);
    ScriptedPeer peer(ScriptedPeer::Table({{"Q?\n", PeerReply{block, 1500, 0, 5}}}));
    EXPECT_EQ(Ask(peer, 1), block);
}

// Without a leading '#' the reply falls back to the line rules, so its terminator is removed even
// in header mode.
TEST_F(ScpiSocketTest, HeaderModeReadsAPlainReplyAsALine) {
    ScriptedPeer peer(ScriptedPeer::Table({{"Q?\n", PeerReply{"plain\n"}}}));
    EXPECT_EQ(Ask(peer, 1), QByteArray("plain"));
}

TEST_F(ScpiSocketTest, SilentPeerEndsTheReadAfterTheTimeOut) {
    ScriptedPeer peer(ScriptedPeer::Table({{"Q?\n", PeerReply{"partial", 0, 0, 0}}}));
    CScpiSocket socket;
    ASSERT_TRUE(Sync(socket.Connect(QStringLiteral("127.0.0.1"), peer.Port())));
    ASSERT_TRUE(Sync(socket.Send("Q?\n")));
    QElapsedTimer elapsed;
    elapsed.start();
    QByteArray sink;
    // The reply has no line feed, so only the time-out can end the read. The 7 bytes that did
    // arrive are still stored and counted.
    EXPECT_EQ(Sync(socket.Read(sink)), 7U);
    EXPECT_EQ(sink, QByteArray("partial"));
    // The bounds leave slack on both sides of the one second set by the fixture.
    EXPECT_GE(elapsed.elapsed(), 900);
    EXPECT_LT(elapsed.elapsed(), 5000);
    EXPECT_TRUE(socket.TimedOut());
    // Errors are kept as Winsock numbers: 10060 for a time-out here, 10061 for a refused
    // connection below.
    EXPECT_EQ(socket.LastError(), 10060);
    EXPECT_EQ(socket.LastErrorText(), scpi::SocketErrorText(10060));
}

TEST_F(ScpiSocketTest, RefusedConnectionKeepsTheError) {
    CScpiSocket socket;
    // Every attempt meets the same closed port, so the last error is still the refusal once they
    // are used up.
    socket.SetConnectAttempts(3);
    EXPECT_FALSE(Sync(socket.Connect(QStringLiteral("127.0.0.1"), ScriptedPeer::ClosedPort())));
    EXPECT_EQ(socket.LastError(), 10061);
    EXPECT_EQ(socket.ErrorText(),
              QLatin1String("WSAECONNREFUSED - The attempt to connect was rejected. "));
    // With no connection, Send and Disconnect both report failure.
    EXPECT_FALSE(Sync(socket.Send("X\n")));
    EXPECT_FALSE(socket.Disconnect());
}

TEST_F(ScpiSocketTest, PortZeroKeepsTheCurrentPort) {
    ScriptedPeer peer(ScriptedPeer::Table({}));
    CScpiSocket socket;
    // This is the default port, before any Connect has named another.
    EXPECT_EQ(socket.Port(), 24789);
    ASSERT_TRUE(Sync(socket.Connect(QStringLiteral("127.0.0.1"), peer.Port())));
    ASSERT_TRUE(socket.Disconnect());
    ASSERT_TRUE(Sync(socket.Connect(QStringLiteral("127.0.0.1"), 0)));
    EXPECT_EQ(socket.Port(), peer.Port());
    // Two connections seen by the peer show that the Connect with port 0 really opened a new one.
    EXPECT_TRUE(peer.WaitForConnections(2, 2000));
}

// Timers keep firing while a call waits, and another call on the same socket is refused at once
// without breaking the connection for the waiting call.
TEST_F(ScpiSocketTest, NestedCallsDuringAWaitAreRefused) {
    // The reply is held back for 600 ms: long enough for the nested calls at 50 ms to meet a
    // waiting read, and short of the one second time-out.
    ScriptedPeer peer(ScriptedPeer::Table({{"Q?\n", PeerReply{"late\n", 0, 600}}}));
    CScpiSocket socket;
    ASSERT_TRUE(Sync(socket.Connect(QStringLiteral("127.0.0.1"), peer.Port())));
    ASSERT_TRUE(Sync(socket.Send("Q?\n")));

    int ticks = 0;
    // Both results start with values that a refused call does not return, so the test also fails
    // if the callback never runs.
    bool nestedSend = true;
    quint32 nestedRead = 99;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    QTimer::singleShot(50, [&] {
        EXPECT_TRUE(socket.IsBusy());
        // Both end at once: a refused call never waits.
        QCoro::Task<bool> send = socket.Send("N\n");
        // Readiness is checked before Sync, which would otherwise hide a wait by sitting it out.
        EXPECT_TRUE(send.isReady());
        nestedSend = Sync(std::move(send));
        QByteArray inner;
        QCoro::Task<quint32> read = socket.Read(inner);
        EXPECT_TRUE(read.isReady());
        nestedRead = Sync(std::move(read));
    });

    QByteArray sink;
    Sync(socket.Read(sink));
    EXPECT_EQ(sink, QByteArray("late"));
    EXPECT_FALSE(nestedSend);
    EXPECT_EQ(nestedRead, 0U);
    EXPECT_GE(ticks, 5);
    // The refused send wrote nothing, and the connection still works.
    EXPECT_EQ(peer.ReceivedLines(), (QList<QByteArray>{"Q?\n"}));
    EXPECT_TRUE(Sync(socket.Send("Q?\n")));
    // Emptied so that the second "late" can only come from the second reply.
    sink.clear();
    Sync(socket.Read(sink));
    EXPECT_EQ(sink, QByteArray("late"));
}

// The event loop runs during a long run of quick replies, or the program would freeze while it
// polls a large fleet.
TEST_F(ScpiSocketTest, TimersKeepFiringDuringARunOfQuickReplies) {
    ScriptedPeer peer(ScriptedPeer::Table({{"Q?\n", PeerReply{"1\n"}}}));
    CScpiSocket socket;
    ASSERT_TRUE(Sync(socket.Connect(QStringLiteral("127.0.0.1"), peer.Port())));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(1);
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 300) {
        ASSERT_TRUE(Sync(socket.Send("Q?\n")));
        QByteArray sink;
        // The count is of stored bytes, so "1\n" gives 1.
        ASSERT_EQ(Sync(socket.Read(sink)), 1U);
    }
    EXPECT_GE(ticks, 3);
}

// A handler that disconnects while a read waits ends that read instead of crashing it.
TEST_F(ScpiSocketTest, DisconnectDuringAWaitEndsTheRead) {
    // An empty table leaves the query unanswered, so the read is still waiting when the timer
    // disconnects at 50 ms, well before the time-out.
    ScriptedPeer peer(ScriptedPeer::Table({}));
    CScpiSocket socket;
    ASSERT_TRUE(Sync(socket.Connect(QStringLiteral("127.0.0.1"), peer.Port())));
    ASSERT_TRUE(Sync(socket.Send("Q?\n")));
    QTimer::singleShot(50, [&] { EXPECT_TRUE(socket.Disconnect()); });
    QByteArray sink;
    EXPECT_EQ(Sync(socket.Read(sink)), 0U);
    EXPECT_FALSE(socket.IsConnected());
}

// The log file goes to the current directory, so these tests move into the temporary one. That
// directory is shared by the whole process and must be put back.
class SocketLogTest : public ScpiSocketTest {
protected:
    void SetUp() override {
        ScpiSocketTest::SetUp();
        // Saved before the change, because TearDown runs even when the assertion below fails.
        previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(settings.Dir()));
    }
    void TearDown() override { QDir::setCurrent(previous); }

    QByteArray LogFor(quint16 /*port*/) {
        QFile file(QDir(settings.Dir()).filePath(QStringLiteral("VellSocketLog127_0_0_1.dat")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString previous;
};

TEST_F(SocketLogTest, AbsentSettingWritesNoFile) {
    ScriptedPeer peer(ScriptedPeer::Table({{"Q?\n", PeerReply{"1\n"}}}));
    Ask(peer);
    EXPECT_TRUE(QDir(settings.Dir()).entryList({QStringLiteral("VellSocketLog*")}).isEmpty());
}

TEST_F(SocketLogTest, EachConnectionAppendsASessionBlock) {
    settings.Store().WriteFlag(QStringLiteral("SocketLog"));
    ScriptedPeer peer(ScriptedPeer::Table({{"Q?\n", PeerReply{"1\n"}}}));
    Ask(peer);
    Ask(peer);
    const QByteArray log = LogFor(peer.Port());
    EXPECT_EQ(log.count("Vell Socket Log\n"), 2);
    EXPECT_EQ(log.count("Session begins : "), 2);
    EXPECT_EQ(log.count("Session Terminates : "), 2);
    // Each session block contributes four rules of 85 equals signs, so two sessions give 8.
    EXPECT_EQ(log.count(QByteArray(85, '=') + "\n"), 8);
    EXPECT_TRUE(log.contains(" : Attempting Socket Connection to 127.0.0.1::" +
                             QByteArray::number(peer.Port()) + " \n"));
    EXPECT_TRUE(log.contains(" : Sending: Q?\n \n"));
    EXPECT_TRUE(log.contains(" : Read: 1 \n"));
}

TEST_F(SocketLogTest, ClosingPeerRunsOutOfRetries) {
    settings.Store().WriteFlag(QStringLiteral("SocketLog"));
    // The peer sends "half" without a line feed and then closes, so the read must give up and
    // still hand over what came.
    ScriptedPeer peer(ScriptedPeer::Table({{"Q?\n", PeerReply{"half", 0, 0, 0, true}}}));
    EXPECT_EQ(Ask(peer), QByteArray("half"));
    EXPECT_TRUE(LogFor(peer.Port()).contains(" : Out of retries \n"));
}

}  // namespace
