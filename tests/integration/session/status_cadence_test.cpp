// The status poll keeps its period while measurement polls hold the instruments: a status tick
// that finds an instrument busy polls it right after, so the simulator sees every instrument's
// status query once a status period.

#include "session/fleet_timers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "link/command_catalogue.h"
#include "monitoring/run_follower_port.h"
#include "session/instrument.h"
#include "tests/integration/session/instrument_test_base.h"
#include "tests/integration/session/session_fixture.h"

using session::CInstrument;
using testing_support::Sync;

namespace {

constexpr int kCadenceInstruments = 6;
constexpr int kCadenceTicks = 5;
// Slow enough replies that a measurement poll (each read with its error check) holds its
// instrument for a second and a half, longer than the measurement period.
constexpr int kCadenceDelayMs = 250;
constexpr int kReadsPerPoll = 3;

class CadenceFleet : public session::AInstrumentTable {
public:
    int InstrumentCount() const override { return static_cast<int>(instruments.size()); }
    CInstrument* InstrumentAt(int index) const override { return instruments.at(index).get(); }
    std::vector<std::unique_ptr<CInstrument>> instruments;
};

// The measurement poll's traffic without the results behind it: it reads the instrument's record
// session catalogue a few times, each a real transaction of the instrument.
class CatalogueReader : public monitoring::ARunFollower {
public:
    explicit CatalogueReader(CInstrument& instrument) : instrument_(instrument) {}
    QCoro::Task<bool> LoadMeasurementDefinitions() override { co_return true; }
    QCoro::Task<> PollMeasurements() override {
        for (int i = 0; i < kReadsPerPoll && instrument_.Connected(); ++i) {
            co_await instrument_.Transact(scpi::command_id::kMrsCatalog);
        }
    }
    void DeactivateUserEvents() override {}
    QStringList EventMeasurements() const override { return {}; }

private:
    CInstrument& instrument_;
};

class StatusCadenceTest : public session_test::InstrumentTestBase {
protected:
    // The status queries instrument k received, from the simulator's log of every message.
    int StatusQueries(const QByteArray& log, int k) const {
        const QByteArray tag = sim->Address(k).toLatin1() + ' ';
        int asked = 0;
        for (const QByteArray& line : log.split('\n')) {
            if (line.contains(tag) && line.contains("<- :STAT:ISUM:COND?")) {
                ++asked;
            }
        }
        return asked;
    }
};

// Every instrument's status is asked once per status tick, with measurements polled at the
// shortest period; one may be missing at the edges (the last tick's poll cut off by the stop).
TEST_F(StatusCadenceTest, EveryInstrumentIsAskedOncePerStatusPeriodWhileMeasuring) {
    settings.Store().WriteText(QStringLiteral("LEDFreq"), QStringLiteral("1"));
    settings.Store().WriteText(QStringLiteral("MRSFreq"), QStringLiteral("0"));
    sim = std::make_unique<session_test::SimFleet>(kCadenceInstruments,
                                                   R"({"defaults":{"testRunning":true}})",
                                                   QStringList{QStringLiteral("--verbose")});
    QString error;
    ASSERT_TRUE(sim->Start(&error)) << qPrintable(error);
    CadenceFleet fleet;
    for (int k = 1; k <= kCadenceInstruments; ++k) {
        auto instrument = std::make_unique<CInstrument>(context);
        instrument->SetName(QStringLiteral("Sim %1").arg(k));
        instrument->SetIpAddress(sim->Address(k));
        ASSERT_TRUE(Sync(instrument->Connect())) << k;
        Sync(instrument->PollGating());
        ASSERT_TRUE(instrument->TestRunning()) << k;
        instrument->SetRunFollower(std::make_unique<CatalogueReader>(*instrument));
        fleet.instruments.push_back(std::move(instrument));
    }
    ASSERT_TRUE(sim->Control(1, "SIM:ALL:DELAY " + QByteArray::number(kCadenceDelayMs)));

    session::CFleetTimers timers(fleet);
    ASSERT_EQ(timers.StatusPeriodSeconds(), session::CFleetTimers::kMinimumStatusSeconds);
    ASSERT_EQ(timers.MeasurementPeriodSeconds(), session::CFleetTimers::kMinimumMeasurementSeconds);
    timers.Start();
    const bool ticked =
        testing_support::WaitUntil([&] { return timers.StatusTicks() >= kCadenceTicks; },
                                   (kCadenceTicks + 2) * timers.StatusPeriodSeconds() * 1000);
    Sync(timers.Stop());
    ASSERT_TRUE(ticked) << timers.StatusTicks() << " status ticks";
    const int ticks = timers.StatusTicks();
    const QByteArray log = sim->StopAndTakeLog();

    for (int k = 1; k <= kCadenceInstruments; ++k) {
        const int asked = StatusQueries(log, k);
        EXPECT_GE(asked, ticks - 1) << "instrument " << k << " over " << ticks << " status ticks";
        EXPECT_LE(asked, ticks) << "instrument " << k << " over " << ticks << " status ticks";
    }
}

// Status ticks that find an instrument held by a call of its own queue one status poll, which
// reaches the instrument once that call has ended.
TEST_F(StatusCadenceTest, TicksWhileACallHoldsTheInstrumentQueueOnePoll) {
    sim = std::make_unique<session_test::SimFleet>(1, QByteArray(),
                                                   QStringList{QStringLiteral("--verbose")});
    QString error;
    ASSERT_TRUE(sim->Start(&error)) << qPrintable(error);
    context.socketTimeoutSeconds = 10;
    CadenceFleet fleet;
    fleet.instruments.push_back(Make());
    CInstrument* instrument = fleet.instruments.front().get();
    ASSERT_TRUE(Sync(instrument->Connect()));
    session::CFleetTimers timers(fleet);

    ASSERT_TRUE(sim->Control(1, "SIM:STALL 2"));
    QCoro::Task<scpi::RawReply> raw = instrument->SendRawQuery(QStringLiteral("*IDN?\n"));
    ASSERT_TRUE(instrument->IsBusy());
    Sync(timers.StatusTick());
    Sync(timers.StatusTick());
    EXPECT_EQ(timers.StatusPollsQueued(), 1);
    EXPECT_TRUE(instrument->IsBusy()) << "a tick waited for the call in flight";
    EXPECT_TRUE(Sync(std::move(raw)).ok);
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            return timers.StatusPollsQueued() == 0 && timers.InstrumentsInTicks() == 0 &&
                   !instrument->IsBusy();
        },
        10000));
    EXPECT_EQ(instrument->Status(), 1);
    EXPECT_EQ(StatusQueries(sim->StopAndTakeLog(), 1), 1);
}

}  // namespace
