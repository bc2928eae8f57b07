// What the instrument still holds after an outage is read once the link is back, and what it no
// longer holds is one interval without data: a test that ended while the link was down, replies
// garbled or oversized for a while, and a restart after the records before the run's start aged
// out. The stored rows are compared with the simulator's own, none lost beyond the intervals and
// none twice.

#include <gtest/gtest.h>

#include "chain_fixture.h"
#include "monitoring/measurement_follower.h"
#include "monitoring/mrs_parsing.h"
#include "platform/async.h"
#include "recording_oracle.h"
#include "results/no_data_intervals.h"
#include "results/odbc.h"
#include "results/results_database.h"
#include "results/run_digest.h"
#include "results/vell_database.h"
#include "session/fleet_timers.h"
#include "tests/support/sync.h"
#include "tests/support/wait_until.h"

namespace {

using recording_test::Rows;
using testing_support::Sync;
using testing_support::WaitUntil;

// Bursts and an alarm all through the run (scenario seconds), so that every stretch of records
// has rows to lose; %1 is how long the instrument keeps its records.
constexpr char kScenario[] = R"({
  "instruments": [
    {"select": "1", "names": ["Out 1"], "testRunning": true, "testStartedMinutesAgo": 1,
     "background": 0, "retentionHours": %1}
  ],
  "events": [
    {"at": 0, "every": 7, "do": "burst", "item": "B1", "rate": 20, "for": 2},
    {"at": 3, "every": 11, "do": "burst", "item": "B2", "rate": 5, "for": 3},
    {"at": 5, "every": 13, "do": "alarm", "item": "LOS", "state": 1, "for": 4}
  ]
})";

class OutageCatchUp : public testing_support::ChainFixture {
protected:
    OutageCatchUp() : ChainFixture(testing_support::kChainEngine) {}

    void SetUp() override {
        CreateDatabase();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        WriteSettings();
    }

    // The simulator at scale times real time.
    void StartAt(int scale, double retentionHours = 6) {
        const QByteArray scenario = QString::fromLatin1(kScenario).arg(retentionHours).toLatin1();
        ASSERT_NO_FATAL_FAILURE(StartSimulator(
            scenario.constData(), 1, {QStringLiteral("--time-scale"), QString::number(scale)}));
    }

    void StartRecording() {
        ASSERT_NO_FATAL_FAILURE(StartProgram(ChainOptions()));
        AddInstrument(QStringLiteral("Out 1"), QStringLiteral("Lab 4"));
        wiring_->AttachInstruments();
        ASSERT_TRUE(Sync(instrument_->Connect()));
        Sync(instrument_->PollGating());
        ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5000));
        Poll(500);
    }

    std::pair<qint64, qint64> Range() {
        simtest::ScpiClient client;
        if (!client.ConnectWithin(sim_->Address(1), sim_->Port(), 5000)) {
            return {0, 0};
        }
        const QList<QByteArray> pieces =
            client.QueryOr(":SENS:DATA:TEL:MRS:RANG? \"" + session_.toLatin1() + '"').split(',');
        return pieces.size() == 2 ? std::pair<qint64, qint64>{pieces[0].trimmed().toLongLong(),
                                                              pieces[1].trimmed().toLongLong()}
                                  : std::pair<qint64, qint64>{0, 0};
    }

    // Lets the instrument make records without reading them until it holds more than count
    // after the last one stored.
    void LetRecordsPile(qint64 count) {
        session_ = wiring_->FollowerOf(instrument_)->MrsSession();
        const qint64 stored = instrument_->MrsLastRecord().toLongLong();
        ASSERT_TRUE(WaitUntil(
            [&] {
                Sync(platform::Delay(50));
                return Range().second > stored + count;
            },
            30000));
    }

    // The latest run of the instrument and its intervals without data, once written.
    void ReadRun(results::RunSpan* run, std::vector<results::NoDataInterval>* gaps) {
        ASSERT_TRUE(RecordingSettled());
        results::CVellDatabase& reader = *wiring_->Database().Second();
        ASSERT_TRUE(results::RunDigest::LatestRun(reader, QStringLiteral("Out 1"), run));
        ASSERT_NE(run->testRun, 0);
        ASSERT_TRUE(results::NoDataIntervals::ReadRun(reader, run->testRun, 0, gaps));
    }

    // The run's rows against the simulator's from oracleFrom to the run's end, leaving out the
    // records of the intervals (and the first one after each, whose change the interval hides);
    // earlier: what the simulator made up to record earlierTo, taken while it still held it.
    void ExpectRowsOutsideTheIntervals(const results::RunSpan& run,
                                       const std::vector<results::NoDataInterval>& gaps,
                                       qint64 oracleFrom = 0, const Rows& earlier = {},
                                       qint64 earlierTo = 0) {
        oracleFrom = oracleFrom == 0 ? run.start : oracleFrom;
        QString error;
        Rows stored;
        ASSERT_TRUE(
            recording_test::StoredRows(engine_.ConnectString(), run.testRun, &stored, &error))
            << error.toStdString();
        Rows later;
        ASSERT_TRUE(
            recording_test::ExpectedRows(sim_->Address(1), oracleFrom, run.end, &later, &error))
            << error.toStdString();
        // A row carries its record's number plus 2; the oracle's first record counts as a run's
        // first read only at the run's start.
        const qint64 laterFrom = oracleFrom == run.start ? oracleFrom + 2 : oracleFrom + 3;
        const auto checked = [&](const recording_test::Row& row, bool fromEarlier) {
            for (const results::NoDataInterval& gap : gaps) {
                if (row.time > gap.from + 2 && row.time <= gap.to + 2) {
                    return false;
                }
            }
            return fromEarlier ? row.time <= earlierTo + 2 : row.time >= laterFrom;
        };
        Rows expected;
        for (const recording_test::Row& row : earlier) {
            if (checked(row, true)) {
                expected.insert(row);
            }
        }
        for (const recording_test::Row& row : later) {
            if (checked(row, false)) {
                expected.insert(row);
            }
        }
        Rows kept;
        for (const recording_test::Row& row : stored) {
            if (checked(row, false) || checked(row, true)) {
                kept.insert(row);
            }
        }
        EXPECT_GE(expected.size(), 4U) << "the scenario's bursts and alarms";
        EXPECT_EQ(recording_test::Duplicates(stored).toStdString(), std::string());
        EXPECT_TRUE(kept == expected) << recording_test::Difference(expected, kept).toStdString();
    }

    // Recording begins, the run is read back as first and the program stops in order; stored
    // receives the last record it read.
    void RecordThenStop(results::RunSpan* first, qint64* stored) {
        ASSERT_NO_FATAL_FAILURE(StartRecording());
        session_ = wiring_->FollowerOf(instrument_)->MrsSession();
        *stored = instrument_->MrsLastRecord().toLongLong();
        std::vector<results::NoDataInterval> none;
        ASSERT_NO_FATAL_FAILURE(ReadRun(first, &none));
        StopProgram();
    }

    // Recording again until the test stops, then the run and its intervals as stored.
    void RecordToTheEnd(results::RunSpan* run, std::vector<results::NoDataInterval>* gaps) {
        ASSERT_NO_FATAL_FAILURE(StartRecording());
        ASSERT_TRUE(Control("SIM:STOP"));
        Sync(instrument_->PollGating());
        ASSERT_FALSE(instrument_->MrsRunOpen());
        ASSERT_NO_FATAL_FAILURE(ReadRun(run, gaps));
    }

    QString session_;
};

struct EndCase {
    const char* name;
    qint64 unread;  // records made after the last read, before the test stops
    bool interval;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class TestEndingInAnOutage : public OutageCatchUp, public testing::WithParamInterface<EndCase> {};

// The test stops while the link is down: the records made until then are read after the
// reconnect, and those past the catch-up limit are one interval.
TEST_P(TestEndingInAnOutage, IsReadToItsEnd) {
    const EndCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartAt(1000));
    ASSERT_NO_FATAL_FAILURE(StartRecording());
    const qint64 before = instrument_->MrsLastRecord().toLongLong();
    ASSERT_NO_FATAL_FAILURE(LetRecordsPile(c.unread));
    ASSERT_TRUE(Control("SIM:STOP"));
    Control("SIM:DROP 300");  // closes the control connection too
    Sync(instrument_->PollStatus());
    ASSERT_FALSE(instrument_->Connected());
    ASSERT_TRUE(ReconnectWithin(20000));
    EXPECT_FALSE(instrument_->MrsRunOpen()) << "the test is over";
    const qint64 end = Range().second;

    results::RunSpan run;
    std::vector<results::NoDataInterval> gaps;
    ASSERT_NO_FATAL_FAILURE(ReadRun(&run, &gaps));
    EXPECT_EQ(run.end, end) << "the run ends where the test did";
    if (c.interval) {
        ASSERT_EQ(gaps.size(), 1U);
        EXPECT_EQ(gaps[0].reason, QStringLiteral("connection lost"));
        EXPECT_EQ(gaps[0].from, before);
        EXPECT_GE(gaps[0].to, end - monitoring::CMeasurementFollower::kCatchUpLimit);
    } else {
        EXPECT_TRUE(gaps.empty());
    }
    ExpectRowsOutsideTheIntervals(run, gaps);
}

INSTANTIATE_TEST_SUITE_P(
    Unread, TestEndingInAnOutage,
    testing::Values(EndCase{"WithinTheCatchUpLimit", 200, false},
                    EndCase{"PastTheCatchUpLimit",
                            2 * monitoring::CMeasurementFollower::kCatchUpLimit, true}),
    [](const testing::TestParamInfo<EndCase>& param) { return std::string(param.param.name); });

class FaultyReplies : public OutageCatchUp, public testing::WithParamInterface<const char*> {};

// Replies garbled or padded past the line limit, one after another: the fleet's own timers
// bring the link back as soon as they stop, and every record is stored once.
TEST_P(FaultyReplies, CostNoRecords) {
    // Each restore attempt meets one faulty reply at least: one attempt a second.
    settings_.Store().WriteNumber(QStringLiteral("ReconnectRetrySeconds"), 1);
    ASSERT_NO_FATAL_FAILURE(StartAt(10));
    ASSERT_NO_FATAL_FAILURE(StartRecording());
    session::CFleetTimers* timers = core_->Timers();
    ASSERT_NE(timers, nullptr);
    ASSERT_TRUE(Control(GetParam()));
    int losses = 0;
    int healthyTicks = 0;
    // Status, reconnection and measurement ticks as the timers run them, until the faults are
    // used up and the link has stayed healthy for a while.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const bool wasConnected = instrument_->Connected();
            Sync(timers->StatusTick());
            losses += wasConnected && !instrument_->Connected() ? 1 : 0;
            Sync(timers->ReconnectTick());
            Sync(timers->MeasurementTick());
            Sync(platform::Delay(200));
            healthyTicks =
                instrument_->Connected() && instrument_->Status() != 0 ? healthyTicks + 1 : 0;
            return healthyTicks >= 10;
        },
        60000))
        << "losses " << losses;
    EXPECT_TRUE(instrument_->MrsRunOpen()) << "the run goes on";
    ASSERT_TRUE(Control("SIM:STOP"));
    Sync(instrument_->PollGating());
    ASSERT_FALSE(instrument_->MrsRunOpen());

    results::RunSpan run;
    std::vector<results::NoDataInterval> gaps;
    ASSERT_NO_FATAL_FAILURE(ReadRun(&run, &gaps));
    EXPECT_TRUE(gaps.empty()) << "everything was still on the instrument";
    ExpectRowsOutsideTheIntervals(run, gaps);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultyReplies,
                         testing::Values("SIM:GARBLE 15", "SIM:OVERSIZE 15,200000"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param[4] == 'G' ? "Garbled" : "Oversize");
                         });

// The program stops in order during a run (as the service manager stops it) and starts again a
// little later: the run goes on, and what the instrument made meanwhile is read, every row once.
TEST_F(OutageCatchUp, RestartAfterAnOrderlyStopContinuesTheRunAndLosesNothing) {
    ASSERT_NO_FATAL_FAILURE(StartAt(10));
    results::RunSpan first;
    qint64 stored = 0;
    ASSERT_NO_FATAL_FAILURE(RecordThenStop(&first, &stored));
    ASSERT_TRUE(WaitUntil(
        [&] {
            Sync(platform::Delay(100));
            return Range().second > stored + 30;
        },
        30000));

    results::RunSpan run;
    std::vector<results::NoDataInterval> gaps;
    ASSERT_NO_FATAL_FAILURE(RecordToTheEnd(&run, &gaps));
    EXPECT_EQ(run.testRun, first.testRun) << "the run goes on";
    EXPECT_TRUE(gaps.empty()) << "everything was still on the instrument";
    ExpectRowsOutsideTheIntervals(run, gaps);
}

// The program stops during a run (leaving it open, as a kill does) and starts again once the
// records from the run's start to past its last stored one have aged out: the run goes on, with
// an interval for what the instrument no longer holds.
TEST_F(OutageCatchUp, RestartAfterTheRunsStartAgedOutContinuesTheRun) {
    // 72 scenario seconds of records, 7 seconds at ten times real time.
    ASSERT_NO_FATAL_FAILURE(StartAt(10, 0.02));
    results::RunSpan first;
    qint64 stored = 0;
    ASSERT_NO_FATAL_FAILURE(RecordThenStop(&first, &stored));
    Rows earlier;
    QString error;
    {
        // The stop ended the run with its newest stored row, which a slow machine may have read
        // after the record seen above: the restart continues from there.
        std::vector<recording_test::StoredRun> runs;
        ASSERT_TRUE(recording_test::StoredRuns(engine_.ConnectString(), &runs, &error))
            << error.toStdString();
        for (const recording_test::StoredRun& run : runs) {
            if (run.testRun == first.testRun && run.end != 0) {
                stored = std::max(stored, run.end - monitoring::mrs::RecordTime(0, 1));
            }
        }
    }
    ASSERT_TRUE(
        recording_test::ExpectedRows(sim_->Address(1), first.start, stored, &earlier, &error))
        << error.toStdString();
    {
        results::odbc::Connection connection;
        ASSERT_TRUE(connection.Open(engine_.ConnectString(), 5));
        results::odbc::Statement reopen(connection, 5);
        ASSERT_TRUE(reopen.ExecDirect(
            QStringLiteral("UPDATE \"TestRuns\" SET \"End Time\" = NULL WHERE \"Test Run\" = ?"),
            {results::SqlValue::Int(first.testRun)}));
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            Sync(platform::Delay(100));
            return Range().first > stored + 20;
        },
        30000));

    results::RunSpan run;
    std::vector<results::NoDataInterval> gaps;
    ASSERT_NO_FATAL_FAILURE(RecordToTheEnd(&run, &gaps));
    EXPECT_EQ(run.testRun, first.testRun) << "the run goes on";
    ASSERT_EQ(gaps.size(), 1U);
    EXPECT_EQ(gaps[0].reason, QStringLiteral("program stopped"));
    EXPECT_LE(gaps[0].from, stored) << "the last record the database holds";
    // The records after the interval age out too: those the instrument will still hold while
    // they are read (two scenario seconds of margin) are compared.
    ExpectRowsOutsideTheIntervals(run, gaps, std::max(gaps[0].to, Range().first + 20), earlier,
                                  stored);
}

}  // namespace
