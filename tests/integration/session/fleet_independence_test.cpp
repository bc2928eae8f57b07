// One silent instrument, or one whose question to the operator is still open, must not hold up
// the status of the others: the fleet's timers keep serving every instrument that is not waiting.

#include "session/fleet_timers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async.h"
#include "session/instrument.h"
#include "tests/integration/session/instrument_test_base.h"
#include "tests/integration/session/session_fixture.h"

using session::CInstrument;
using testing_support::Sync;

namespace {

class Fleet : public session::AInstrumentTable {
public:
    int InstrumentCount() const override { return static_cast<int>(instruments.size()); }
    CInstrument* InstrumentAt(int index) const override { return instruments.at(index).get(); }
    std::vector<std::unique_ptr<CInstrument>> instruments;
};

// The operator's screen, where a question stays open until the test answers it.
class HeldAnswerUi : public session_test::RecordingUi {
public:
    QCoro::Task<platform::MessageAnswer> Ask(QString text, QString caption,
                                             platform::MessageIcon icon,
                                             platform::MessageButtons buttons) override {
        ++open;
        while (!given) {
            co_await platform::Delay(5);
        }
        --open;
        answers.push_front(*given);
        given.reset();
        co_return MessageBox(text, caption, icon, buttons);
    }
    void Answer(platform::MessageAnswer answer) { given = answer; }

    int open = 0;
    std::optional<platform::MessageAnswer> given;
};

class FleetIndependenceTest : public session_test::InstrumentTestBase {
protected:
    // Three simulated instruments, connected with this time-out.
    void ConnectThree(int timeoutSeconds, Fleet* fleet) {
        sim = std::make_unique<session_test::SimFleet>(3);
        QString error;
        ASSERT_TRUE(sim->Start(&error)) << qPrintable(error);
        context.socketTimeoutSeconds = timeoutSeconds;
        for (int k = 1; k <= 3; ++k) {
            auto instrument = std::make_unique<CInstrument>(context);
            instrument->SetName(QStringLiteral("Sim %1").arg(k));
            instrument->SetIpAddress(sim->Address(k));
            ASSERT_TRUE(Sync(instrument->Connect())) << k;
            fleet->instruments.push_back(std::move(instrument));
        }
    }
};

// The first instrument stops answering for longer than the time-out; an alarm raised on the third
// right after shows within two status periods, while the first one's poll still waits.
TEST_F(FleetIndependenceTest, AStalledInstrumentDoesNotDelayTheOthersStatus) {
    Fleet fleet;
    ConnectThree(12, &fleet);
    if (HasFatalFailure()) {
        return;
    }
    session::CFleetTimers timers(fleet);
    ASSERT_EQ(timers.StatusPeriodSeconds(), 5);

    QElapsedTimer sinceStall;
    qint64 redAfterMs = -1;
    CInstrument* third = fleet.instruments[2].get();
    timers.SetChangeObserver([&](CInstrument& instrument) {
        if (&instrument == third && instrument.Status() == 3 && redAfterMs < 0) {
            redAfterMs = sinceStall.elapsed();
        }
    });
    ASSERT_TRUE(sim->Control(1, "SIM:STALL 15"));
    ASSERT_TRUE(sim->Control(3, "SIM:ALARM LOS"));
    sinceStall.start();
    timers.Start();
    // Past the stalled poll's time-out, so that its wait has ended too.
    testing_support::WaitUntil([&] { return redAfterMs >= 0 && sinceStall.elapsed() > 12000; },
                               60000);
    Sync(timers.Stop());
    EXPECT_EQ(timers.InstrumentsInTicks(), 0);
    ASSERT_GE(redAfterMs, 0) << "the third instrument's alarm was never seen";
    EXPECT_LE(redAfterMs, 2 * 5000 + 1500);
    EXPECT_GE(timers.StatusTicks(), 2) << "ticks kept coming while the first one waited";
}

// Within one tick the instruments are served side by side: the others' polls have ended while
// the stalled one still waits, and the tick itself returns once that one has timed out.
TEST_F(FleetIndependenceTest, OneTickServesTheOthersWhileTheFirstWaits) {
    Fleet fleet;
    ConnectThree(3, &fleet);
    if (HasFatalFailure()) {
        return;
    }
    session::CFleetTimers timers(fleet);
    CInstrument* stalled = fleet.instruments[0].get();
    CInstrument* third = fleet.instruments[2].get();
    bool stalledBusyWhenThirdChanged = false;
    bool thirdChanged = false;
    timers.SetChangeObserver([&](CInstrument& instrument) {
        if (&instrument == third) {
            thirdChanged = true;
            stalledBusyWhenThirdChanged = stalled->IsBusy();
        }
    });
    ASSERT_TRUE(sim->Control(1, "SIM:STALL 6"));
    ASSERT_TRUE(sim->Control(3, "SIM:ALARM LOS"));
    Sync(timers.StatusTick());
    EXPECT_TRUE(thirdChanged);
    EXPECT_TRUE(stalledBusyWhenThirdChanged) << "the third waited for the first";
    EXPECT_FALSE(stalled->IsBusy()) << "the tick returned before its last instrument";
    EXPECT_EQ(timers.InstrumentsInTicks(), 0);
    EXPECT_EQ(third->Status(), 3);
}

// A tick that comes while an instrument's part of the one before still waits leaves that
// instrument out, and ends without waiting for it.
TEST_F(FleetIndependenceTest, ATickSkipsAnInstrumentStillInTheTickBefore) {
    Fleet fleet;
    ConnectThree(3, &fleet);
    if (HasFatalFailure()) {
        return;
    }
    session::CFleetTimers timers(fleet);
    CInstrument* stalled = fleet.instruments[0].get();
    ASSERT_TRUE(sim->Control(1, "SIM:STALL 6"));
    QCoro::Task<> first = timers.StatusTick();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return timers.InstrumentsInTicks() == 1; }));
    ASSERT_TRUE(stalled->IsBusy());
    Sync(timers.StatusTick());
    EXPECT_EQ(timers.StatusTicks(), 2);
    EXPECT_TRUE(stalled->IsBusy()) << "the second tick waited for the stalled instrument";
    EXPECT_FALSE(first.isReady());
    Sync(std::move(first));
    EXPECT_FALSE(stalled->IsBusy());
    EXPECT_EQ(timers.InstrumentsInTicks(), 0);
}

// While one instrument's question to the operator is open, a status tick serves the others and
// ends without waiting for the answer.
TEST_F(FleetIndependenceTest, AnOpenQuestionHoldsUpNoOtherInstrument) {
    HeldAnswerUi held;  // the operator's screen from here on
    Fleet fleet;
    ConnectThree(5, &fleet);
    if (HasFatalFailure()) {
        return;
    }
    CInstrument* asking = fleet.instruments[0].get();
    CInstrument* third = fleet.instruments[2].get();
    ASSERT_TRUE(sim->Control(1, "SIM:USER bob,PC-2,1,0"));
    Sync(asking->PollUsers());
    ASSERT_EQ(asking->ControlHolder(), QStringLiteral("bob"));
    ASSERT_TRUE(sim->Control(3, "SIM:ALARM LOS"));
    session::CFleetTimers timers(fleet);

    QCoro::Task<bool> ensure = asking->EnsureControl();
    EXPECT_TRUE(testing_support::WaitUntil([&] { return held.open == 1; }));
    Sync(timers.StatusTick());
    EXPECT_EQ(third->Status(), 3);
    EXPECT_EQ(held.open, 1) << "the tick waited for the answer";
    held.Answer(platform::MessageAnswer::No);
    EXPECT_FALSE(Sync(std::move(ensure)));
    EXPECT_FALSE(asking->ControlledByMe());
    EXPECT_TRUE(held.HasCaption(QStringLiteral("Warning")));
}

}  // namespace
