// Instruments whose operations are pending when they go: a removal waits for the end of the
// operation, the shut-down ends it and awaits it before the instruments go, and Connect All keeps
// its connects side by side. The instrument's peer is a loopback socket that never answers the
// status query.

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <chrono>

#include "app/application_core.h"
#include "app/connect_many.h"
#include "app/instrument_collection.h"
#include "platform/async.h"
#include "session/instrument.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/sync.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"

using session::CInstrument;
using testing_support::PeerReply;
using testing_support::ScriptedPeer;
using testing_support::Sync;
using testing_support::WaitUntil;

namespace {

const QByteArray kStatusQuery = ":STAT:ISUM:COND?\n";

testing_support::PeerResponder SilentOnStatus() {
    return ScriptedPeer::Table({
        {":RTEST:FERR?\n", PeerReply{"0\n"}},
        {"*IDN?\n", PeerReply{"Halvorn,M318V,123,A.05.02\n"}},
        {":SYST:CONNECTIONS?\n", PeerReply{"0\n"}},
    });
}

class PendingOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.Store().WriteText(QStringLiteral("SCPI Port"), QString::number(peer.Port()));
        // Long enough that only a cancel ends the silent wait.
        settings.Store().WriteText(QStringLiteral("SocketTimeout"), QStringLiteral("60"));
    }

    void Prepare(CInstrument& instrument, const QString& name) {
        instrument.SetName(name);
        instrument.SetIpAddress(QStringLiteral("127.0.0.1"));
    }

    // Until the peer has the status query: the poll now waits for its reply.
    bool PollWaiting(int polls) const {
        return WaitUntil([&] { return peer.ReceivedLines().count(kStatusQuery) >= polls; });
    }

    ScriptedPeer peer{SilentOnStatus()};
    testing_support::TempSettings settings;
};

TEST_F(PendingOperationsTest, ABusyInstrumentRemovedGoesOnceItsOperationEnds) {
    session::CSessionContext context;
    context.installDir = settings.Dir();
    context.socketTimeoutSeconds = 60;
    app::CInstrumentCollection instruments(context);
    CInstrument& instrument = instruments.AddNew();
    Prepare(instrument, QStringLiteral("Busy"));
    ASSERT_TRUE(Sync(instrument.Connect()));

    QCoro::Task<bool> poll = instrument.PollStatus();
    ASSERT_TRUE(PollWaiting(1));
    ASSERT_TRUE(instrument.IsBusy());
    EXPECT_TRUE(instruments.Remove(&instrument));
    EXPECT_EQ(instruments.InstrumentCount(), 0);
    EXPECT_EQ(instruments.PendingRemovals(), 1);
    EXPECT_TRUE(instrument.Removed());

    // The removal ended the wait: the poll ends, and is no loss of the connection.
    EXPECT_FALSE(Sync(std::move(poll)));
    EXPECT_EQ(instrument.Background(), 0);
    Sync(instruments.WhenRemovalsDone());
    EXPECT_EQ(instruments.PendingRemovals(), 0);
}

TEST_F(PendingOperationsTest, ShutdownEndsPendingOperationsBeforeTheInstrumentsGo) {
    app::CApplicationCore core;
    core.Start(settings.Dir());
    CInstrument& ticked = core.Instruments().AddNew();
    Prepare(ticked, QStringLiteral("Ticked"));
    CInstrument& connecting = core.Instruments().AddNew();
    Prepare(connecting, QStringLiteral("Connecting"));
    connecting.SetQuietConnect(1);
    ASSERT_TRUE(Sync(ticked.Connect()));

    // One waits within a tick of the fleet's timers; the other in a connect started elsewhere,
    // which the peer, busy with the first, never answers.
    QCoro::Task<> tick = core.Timers()->StatusTick();
    ASSERT_TRUE(PollWaiting(1));
    EXPECT_EQ(core.Timers()->InstrumentsInTicks(), 1);
    QCoro::Task<bool> connect = connecting.Connect();
    EXPECT_TRUE(connecting.IsBusy());

    Sync(core.Shutdown());
    EXPECT_TRUE(core.ShutDown());
    EXPECT_EQ(core.Instruments().InstrumentCount(), 0);
    EXPECT_EQ(core.Instruments().PendingRemovals(), 0);
    EXPECT_EQ(core.Timers()->InstrumentsInTicks(), 0);
    Sync(std::move(tick));
    EXPECT_FALSE(Sync(std::move(connect)));
}

// Each connect waits on the event loop; every one starts before the first ends, up to the limit
// in flight, and a stop request leaves the rest alone.
TEST(ConnectMany, ConnectsSideBySideAndStopsOnRequest) {
    testing_support::TempSettings settings;
    session::CSessionContext context;
    std::vector<std::unique_ptr<CInstrument>> owned;
    QList<CInstrument*> instruments;
    for (int k = 0; k < 5; ++k) {
        owned.push_back(std::make_unique<CInstrument>(context));
        instruments.append(owned.back().get());
    }
    int running = 0;
    int mostAtOnce = 0;
    QList<CInstrument*> ended;
    app::ConnectManyHooks hooks;
    hooks.connect = [&](CInstrument&) -> QCoro::Task<bool> {
        ++running;
        mostAtOnce = std::max(mostAtOnce, running);
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        --running;
        co_return true;
    };
    hooks.ended = [&](CInstrument& instrument, bool connected) {
        EXPECT_TRUE(connected);
        ended.append(&instrument);
    };
    Sync(app::ConnectMany(instruments, hooks));
    EXPECT_EQ(mostAtOnce, 5);
    EXPECT_EQ(ended.size(), 5);

    ended.clear();
    hooks.stop = [&] { return ended.size() + running >= 2; };
    Sync(app::ConnectMany(instruments, hooks));
    EXPECT_EQ(ended.size(), 2);
}

}  // namespace
