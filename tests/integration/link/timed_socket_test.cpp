#include "link/timed_socket.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "link/socket_error.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/sync.h"
#include "tests/support/wait_until.h"

namespace {

using scpi::CTimedSocket;
using testing_support::PeerReply;
using testing_support::ScriptedPeer;
using testing_support::Sync;

QCoro::Task<int> Receive(CTimedSocket* socket, char* buffer, int capacity, qint64 limitMs) {
    const int n = co_await socket->Receive(buffer, capacity, limitMs);
    co_return n;
}

struct Step {
    const char* line;  // "Q?\n" is answered at once, "S?\n" never
    qint64 limitMs;
};

// A wait that ended early leaves its timer running for the next one: every receive still waits
// exactly its own limit, whether the timer left behind would fire later (a long wait before a
// short one) or sooner (a wait of the same length just before).
TEST(TimedSocket, EveryReceiveWaitsItsOwnLimit) {
    ScriptedPeer peer(ScriptedPeer::Table({{"Q?\n", PeerReply{"1\n"}}}));
    CTimedSocket socket(30);
    ASSERT_TRUE(Sync(socket.Connect(QStringLiteral("127.0.0.1"), peer.Port())));
    const Step steps[] = {
        {"Q?\n", -1},  {"S?\n", 150},  // after a wait of the whole time-out
        {"Q?\n", 300}, {"S?\n", 300},  // after a wait of the same length
        {"S?\n", 100}, {"Q?\n", -1},   // after one that timed out, and again after a short one
        {"S?\n", 200},
    };
    char buffer[64];
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.line << " within " << step.limitMs << " ms");
        ASSERT_TRUE(socket.Write(step.line));
        QElapsedTimer elapsed;
        elapsed.start();
        const int n = Sync(Receive(&socket, buffer, sizeof buffer, step.limitMs));
        if (QByteArray(step.line) == "Q?\n") {
            EXPECT_EQ(n, 2);
            EXPECT_EQ(QByteArray(buffer, 2), QByteArray("1\n"));
            continue;
        }
        EXPECT_EQ(n, -1);
        EXPECT_TRUE(socket.TimedOut());
        EXPECT_EQ(socket.LastError(), scpi::socket_error::kTimedOut);
        EXPECT_GE(elapsed.elapsed(), step.limitMs) << "a time-out never ends before its time";
        EXPECT_LT(elapsed.elapsed(), 20000) << "nor waits for a timer set for another wait";
    }
}

// What the system does not take at once waits in the framework's buffer, and Drain waits until
// it has gone out.
TEST(TimedSocket, DrainWaitsUntilALargeWriteHasGone) {
    ScriptedPeer peer(ScriptedPeer::Table({}));
    CTimedSocket socket(30);
    ASSERT_TRUE(Sync(socket.Connect(QStringLiteral("127.0.0.1"), peer.Port())));
    const QByteArray block(16 * 1024 * 1024, 'x');
    ASSERT_TRUE(socket.Write(block));
    EXPECT_TRUE(socket.WritePending()) << "the block is larger than the system's buffers";
    EXPECT_TRUE(Sync(socket.Drain()));
    EXPECT_FALSE(socket.WritePending());
    EXPECT_TRUE(testing_support::WaitUntil([&] { return peer.Received().size() == block.size(); }));
}

}  // namespace
