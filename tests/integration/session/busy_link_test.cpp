// Re-entry while a call waits on the instrument, against a scripted peer that answers slowly:
// a status poll that meets a busy link, and a disconnect from inside a wait.

#include "session/instrument.h"

#include <gtest/gtest.h>

#include <QTimer>

#include "link/instrument_link.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/temp_settings.h"

using session::CInstrument;

using testing_support::PeerReply;
using testing_support::ScriptedPeer;

namespace {

std::map<QByteArray, PeerReply> Instrument(int slowMs) {
    return {
        {":RTEST:FERR?\n", PeerReply{"0\n"}},
        {"*IDN?\n", PeerReply{"Halvorn,M318V,123,A.05.02\n"}},
        {":SYST:CONNECTIONS?\n", PeerReply{"0\n"}},
        {":STAT:ISUM:COND?\n", PeerReply{"+0\n", 0, slowMs}},
        {":SYST:LOGG:SEND? \"F\"\n", PeerReply{"#15hello\n", 0, slowMs}},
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
        ASSERT_TRUE(instrument->Connect());
    }

    testing_support::TempSettings settings;
    session_test::RecordingUi ui;
    session::CSessionContext context;
    std::unique_ptr<CInstrument> instrument;
};

TEST_F(BusyLinkTest, StatusPollDuringATransferSkipsInsteadOfLosing) {
    ScriptedPeer peer(ScriptedPeer::Table(Instrument(600)));
    Connect(peer);
    bool pollChanged = true;
    bool polledWhileBusy = false;
    QTimer::singleShot(100, [&] {
        polledWhileBusy = instrument->IsBusy();
        pollChanged = instrument->PollStatus();
    });
    EXPECT_TRUE(
        instrument->UploadLoggingFile(QStringLiteral("F"), QStringLiteral("f.txt"), nullptr));
    EXPECT_TRUE(polledWhileBusy);
    EXPECT_FALSE(pollChanged);
    EXPECT_TRUE(instrument->Connected());
    EXPECT_EQ(instrument->Background(), 0);
    EXPECT_FALSE(peer.Received().contains(":STAT:ISUM:COND?")) << "nothing was sent";
}

TEST_F(BusyLinkTest, DisconnectFromInsideAWaitIsNotALoss) {
    ScriptedPeer peer(ScriptedPeer::Table(Instrument(600)));
    Connect(peer);
    QTimer::singleShot(100, [&] { instrument->Disconnect(false); });
    instrument->PollStatus();
    EXPECT_FALSE(instrument->Connected());
    EXPECT_EQ(instrument->Background(), 0) << "the operator's disconnect is not a loss";
    EXPECT_EQ(instrument->Link(), nullptr);

    // The same during a transfer: the waiting call returns on a link kept alive for it.
    ASSERT_TRUE(instrument->Connect());
    QTimer::singleShot(100, [&] { instrument->Disconnect(true); });
    EXPECT_FALSE(
        instrument->UploadLoggingFile(QStringLiteral("F"), QStringLiteral("g.txt"), nullptr));
    EXPECT_FALSE(instrument->IsBusy());
}

// The operator disconnects while the error check after a good gating reply waits: the reply
// belonged to the session that ended, so the instrument does not read as testing.
TEST_F(BusyLinkTest, ReplyOfALinkDroppedDuringItsErrorCheckIsNotKept) {
    const testing_support::PeerResponder table = ScriptedPeer::Table(Instrument(0));
    bool afterGate = false;  // used on the peer's thread only
    ScriptedPeer peer([&table, &afterGate](const QByteArray& line) {
        const bool slow = afterGate && line.startsWith(":syst:err?");
        afterGate = line == ":SENSE:DATA:TEL:TEST:GATE?\n";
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
    QTimer::singleShot(100, [&] { instrument->Disconnect(false); });
    EXPECT_FALSE(instrument->StartGating());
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
    bool nested = true;
    QTimer::singleShot(0, [&] { nested = slow.Connect(); });
    EXPECT_TRUE(slow.Connect());
    EXPECT_FALSE(nested);
    EXPECT_TRUE(slow.Connected());
}

}  // namespace
