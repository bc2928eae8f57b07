// Re-entry while an operation waits on the instrument, against a scripted peer that answers
// slowly: a status poll that meets a busy link, and a disconnect while a reply is awaited.

#include "session/instrument.h"

#include <gtest/gtest.h>

#include "link/instrument_link.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_settings.h"

using session::CInstrument;

using testing_support::PeerReply;
using testing_support::ScriptedPeer;
using testing_support::Sync;
using testing_support::WaitUntil;

namespace {

const QByteArray kStatusQuery = ":STAT:ISUM:COND?\n";
const QByteArray kLoggingQuery = ":SYST:LOGG:SEND? \"F\"\n";
const QByteArray kGateQuery = ":SENSE:DATA:TEL:TEST:GATE?\n";

std::map<QByteArray, PeerReply> Instrument(int slowMs) {
    return {
        {":RTEST:FERR?\n", PeerReply{"0\n"}},
        {"*IDN?\n", PeerReply{"Halvorn,M318V,123,A.05.02\n"}},
        {":SYST:CONNECTIONS?\n", PeerReply{"0\n"}},
        {kStatusQuery, PeerReply{"+0\n", 0, slowMs}},
        {kLoggingQuery, PeerReply{"#15hello\n", 0, slowMs}},
    };
}

class BusyLinkTest : public ::testing::Test {
protected:
    void Connect(ScriptedPeer& peer) {
        settings.Store().WriteText(QStringLiteral("SCPI Port"), QString::number(peer.Port()));
        context.installDir = settings.Dir();
        context.socketTimeoutSeconds = 2;
        instrument = std::make_unique<CInstrument>(context);
        instrument->SetName(QStringLiteral("Peer"));
        instrument->SetIpAddress(QStringLiteral("127.0.0.1"));
        ASSERT_TRUE(Sync(instrument->Connect()));
    }

    // Lets the event loop run until the peer has received this line: the operation that sent it
    // now waits for its reply.
    static bool Awaiting(const ScriptedPeer& peer, const QByteArray& line) {
        return WaitUntil([&] { return peer.ReceivedLines().contains(line); });
    }

    testing_support::TempSettings settings;
    session_test::RecordingUi ui;
    session::CSessionContext context;
    std::unique_ptr<CInstrument> instrument;
};

TEST_F(BusyLinkTest, StatusPollDuringATransferSkipsInsteadOfLosing) {
    ScriptedPeer peer(ScriptedPeer::Table(Instrument(600)));
    Connect(peer);
    QCoro::Task<bool> upload =
        instrument->UploadLoggingFile(QStringLiteral("F"), QStringLiteral("f.txt"), nullptr);
    ASSERT_TRUE(Awaiting(peer, kLoggingQuery));
    EXPECT_TRUE(instrument->IsBusy());
    EXPECT_FALSE(Sync(instrument->PollStatus()));
    EXPECT_TRUE(Sync(std::move(upload)));
    EXPECT_TRUE(instrument->Connected());
    EXPECT_EQ(instrument->Background(), 0);
    EXPECT_FALSE(peer.Received().contains(":STAT:ISUM:COND?")) << "nothing was sent";
}

TEST_F(BusyLinkTest, DisconnectDuringAWaitIsNotALoss) {
    ScriptedPeer peer(ScriptedPeer::Table(Instrument(600)));
    Connect(peer);
    QCoro::Task<bool> poll = instrument->PollStatus();
    ASSERT_TRUE(Awaiting(peer, kStatusQuery));
    Sync(instrument->Disconnect(false));
    Sync(std::move(poll));
    EXPECT_FALSE(instrument->Connected());
    EXPECT_EQ(instrument->Background(), 0) << "the operator's disconnect is not a loss";
    EXPECT_EQ(instrument->Link(), nullptr);

    // The same during a transfer: the waiting operation ends as a failure.
    ASSERT_TRUE(Sync(instrument->Connect()));
    QCoro::Task<bool> upload =
        instrument->UploadLoggingFile(QStringLiteral("F"), QStringLiteral("g.txt"), nullptr);
    ASSERT_TRUE(Awaiting(peer, kLoggingQuery));
    Sync(instrument->Disconnect(true));
    EXPECT_FALSE(Sync(std::move(upload)));
    EXPECT_FALSE(instrument->IsBusy());
    EXPECT_EQ(instrument->Link(), nullptr);
}

// The operator disconnects while the error check after a good gating reply waits: the reply
// belonged to the session that ended, so the instrument does not read as testing.
TEST_F(BusyLinkTest, ReplyOfALinkDroppedDuringItsErrorCheckIsNotKept) {
    const testing_support::PeerResponder table = ScriptedPeer::Table(Instrument(0));
    bool afterGate = false;  // used on the peer's thread only
    ScriptedPeer peer([&table, &afterGate](const QByteArray& line) {
        const bool slow = afterGate && line.startsWith(":syst:err?");
        afterGate = line == kGateQuery;
        if (afterGate) {
            return std::optional<PeerReply>(PeerReply{"1\n"});
        }
        std::optional<PeerReply> reply = table(line);
        if (reply && slow) {
            reply->delayMs = 600;
        }
        return reply;
    });
    Connect(peer);
    ASSERT_FALSE(instrument->TestRunning());
    QCoro::Task<bool> gating = instrument->StartGating();
    ASSERT_TRUE(WaitUntil([&] {
        const QList<QByteArray> lines = peer.ReceivedLines();
        const qsizetype gate = lines.lastIndexOf(kGateQuery);
        return gate >= 0 && gate + 1 < lines.size() && lines[gate + 1].startsWith(":syst:err?");
    }));
    Sync(instrument->Disconnect(false));
    EXPECT_FALSE(Sync(std::move(gating)));
    EXPECT_FALSE(instrument->Connected());
    EXPECT_FALSE(instrument->TestRunning());
}

TEST_F(BusyLinkTest, SecondConnectWhileTheFirstWaitsIsRefused) {
    ScriptedPeer peer(ScriptedPeer::Table(Instrument(0)));
    settings.Store().WriteText(QStringLiteral("SCPI Port"), QString::number(peer.Port()));
    context.socketTimeoutSeconds = 2;
    CInstrument slow(context);
    slow.SetName(QStringLiteral("Peer"));
    slow.SetIpAddress(QStringLiteral("127.0.0.1"));
    QCoro::Task<bool> first = slow.Connect();
    ASSERT_FALSE(first.isReady()) << "the first connect waits on the peer";
    EXPECT_FALSE(Sync(slow.Connect()));
    EXPECT_TRUE(Sync(std::move(first)));
    EXPECT_TRUE(slow.Connected());
}

}  // namespace
