// Records of a run that can never be read, end to end against the simulator and a real results
// database: a link loss longer than the catch-up reaches, a reboot after a fatal error, records
// aged out on the instrument and a restart of the program after it stopped during a run each
// leave one interval without data, with its reason and its bounds.

#include "results/no_data_intervals.h"

#include <gtest/gtest.h>

#include "chain_fixture.h"
#include "monitoring/measurement_follower.h"
#include "platform/async.h"
#include "results/odbc.h"
#include "results/results_database.h"
#include "results/run_digest.h"
#include "results/vell_database.h"
#include "tests/support/sync.h"
#include "tests/support/wait_until.h"

namespace {

using testing_support::Sync;
using testing_support::TestEngine;

// A thousand records a second: the catch-up limit (3720 records) is a few seconds of outage.
// The second instrument keeps its records for half an hour (1800 of them) only.
constexpr char kScenario[] = R"({
  "instruments": [
    {"select": "1", "names": ["Gap 1"], "testRunning": true, "testStartedMinutesAgo": 1,
     "background": 0},
    {"select": "2", "names": ["Gap 2"], "testRunning": true, "testStartedMinutesAgo": 1,
     "background": 0, "retentionHours": 0.5}
  ]
})";

constexpr TestEngine kEngine = testing_support::kChainEngine;

class NoDataChain : public testing_support::ChainFixture {
protected:
    NoDataChain() : ChainFixture(kEngine) {}

    void SetUp() override {
        CreateDatabase();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(
            StartSimulator(kScenario, 2, {QStringLiteral("--time-scale"), QStringLiteral("1000")}));
        WriteSettings();
    }

    void StartProgram(int simulated) {
        ASSERT_NO_FATAL_FAILURE(ChainFixture::StartProgram(ChainOptions()));
        name_ = QStringLiteral("Gap %1").arg(simulated);
        AddInstrument(name_, QStringLiteral("Lab 9"), simulated);
        wiring_->AttachInstruments();
    }

    // Connected, the run open and a few ticks recorded.
    void StartRecording() {
        ASSERT_TRUE(Sync(instrument_->Connect()));
        Sync(instrument_->PollGating());
        ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5000));
        Poll(600);
    }

    // The first and last record the instrument holds of the session the follower reads.
    std::pair<qint64, qint64> Range(int simulated, const QString& session) {
        simtest::ScpiClient client;
        if (!client.Connect(sim_->Address(simulated), sim_->Port())) {
            return {0, 0};
        }
        const QList<QByteArray> pieces =
            client.QueryOr(":SENS:DATA:TEL:MRS:RANG? \"" + session.toLatin1() + '"').split(',');
        return pieces.size() == 2 ? std::pair<qint64, qint64>{pieces[0].trimmed().toLongLong(),
                                                              pieces[1].trimmed().toLongLong()}
                                  : std::pair<qint64, qint64>{0, 0};
    }

    qint64 LastStored() const { return instrument_->MrsLastRecord().toLongLong(); }

    results::CVellDatabase& Reader() {
        EXPECT_TRUE(RecordingSettled());
        return *wiring_->Database().Second();
    }

    bool Intervals(std::vector<results::NoDataInterval>* gaps, results::RunSpan* run) {
        return results::RunDigest::LatestRun(Reader(), name_, run) && run->testRun != 0 &&
               results::NoDataIntervals::ReadRun(Reader(), run->testRun, 0, gaps);
    }

    void EndRun(int simulated = 1) {
        ASSERT_TRUE(Control("SIM:STOP", simulated));
        Sync(instrument_->PollGating());
        Sync(instrument_->PollMeasurements());
        ASSERT_FALSE(instrument_->MrsRunOpen());
    }

    QString name_;
};

TEST_F(NoDataChain, LinkLossPastTheCatchUpLimitIsOneInterval) {
    StartProgram(1);
    StartRecording();
    const qint64 before = LastStored();

    // Five seconds away: five thousand records, more than the catch-up reaches.
    Control("SIM:DROP 5000");  // closes the control connection too
    Sync(instrument_->PollStatus());
    ASSERT_FALSE(instrument_->Connected());
    ASSERT_TRUE(ReconnectWithin(20000));
    ASSERT_TRUE(instrument_->MrsRunOpen()) << "the run goes on";
    Poll(600);
    EndRun();

    std::vector<results::NoDataInterval> gaps;
    results::RunSpan run;
    ASSERT_TRUE(Intervals(&gaps, &run));
    ASSERT_EQ(gaps.size(), 1U);
    EXPECT_EQ(gaps[0].reason, QStringLiteral("connection lost"));
    EXPECT_EQ(gaps[0].from, before);
    EXPECT_GT(gaps[0].to - gaps[0].from, 500) << "the records past the limit";
    EXPECT_LT(gaps[0].to, run.end);
}

TEST_F(NoDataChain, ShortLinkLossIsCaughtUpWithoutAnInterval) {
    StartProgram(1);
    StartRecording();
    Control("SIM:DROP 500");  // closes the control connection too
    Sync(instrument_->PollStatus());
    ASSERT_FALSE(instrument_->Connected());
    ASSERT_TRUE(ReconnectWithin(20000));
    Poll(600);
    EndRun();
    std::vector<results::NoDataInterval> gaps;
    results::RunSpan run;
    ASSERT_TRUE(Intervals(&gaps, &run));
    EXPECT_TRUE(gaps.empty());
}

TEST_F(NoDataChain, RebootAfterAFatalErrorIsOneInterval) {
    StartProgram(1);
    StartRecording();
    const qint64 before = LastStored();
    ASSERT_TRUE(Control("SIM:FATAL"));
    ASSERT_TRUE(Sync(instrument_->CheckFatalErrorAndReboot()));
    ASSERT_FALSE(instrument_->Connected());
    // Back after the reboot, the test no longer runs: the run ends where its records did.
    ASSERT_TRUE(ReconnectWithin(20000));
    Sync(instrument_->PollMeasurements());
    ASSERT_FALSE(instrument_->MrsRunOpen());

    std::vector<results::NoDataInterval> gaps;
    results::RunSpan run;
    ASSERT_TRUE(Intervals(&gaps, &run));
    ASSERT_EQ(gaps.size(), 1U);
    EXPECT_EQ(gaps[0].reason, QStringLiteral("instrument rebooted"));
    EXPECT_EQ(gaps[0].from, before);
    EXPECT_GE(gaps[0].to, gaps[0].from);
    EXPECT_EQ(run.end, before);
}

TEST_F(NoDataChain, RecordsAgedOutOnTheInstrumentAreOneInterval) {
    StartProgram(2);
    StartRecording();
    const qint64 before = LastStored();
    const QString session = wiring_->FollowerOf(instrument_)->MrsSession();
    // Not read while the instrument forgets the records after the last one stored.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            Sync(platform::Delay(100));
            return Range(2, session).first > before + 1;
        },
        20000));
    const qint64 oldest = Range(2, session).first;
    std::vector<results::NoDataInterval> gaps;
    results::RunSpan run;
    // The oldest records keep ageing while they are read, so a slow read may need another turn.
    ASSERT_TRUE(PollUntil([&] { return Intervals(&gaps, &run) && !gaps.empty(); }, 10000));
    EndRun(2);

    ASSERT_TRUE(Intervals(&gaps, &run));
    ASSERT_EQ(gaps.size(), 1U);
    EXPECT_EQ(gaps[0].reason, QStringLiteral("records aged out"));
    EXPECT_EQ(gaps[0].from, before);
    EXPECT_GE(gaps[0].to, oldest);
}

// The program stops during a run and starts again after more records than the catch-up reaches:
// the run goes on, with an interval from its last stored record to where it continues, whether
// the stop ended the run in order or left it open as a killed program does.
class RestartDuringARun : public NoDataChain, public testing::WithParamInterface<bool> {};

TEST_P(RestartDuringARun, IsOneInterval) {
    const bool leftOpen = GetParam();
    StartProgram(1);
    StartRecording();
    const qint64 before = LastStored();
    const QString session = wiring_->FollowerOf(instrument_)->MrsSession();
    results::RunSpan first;
    ASSERT_TRUE(results::RunDigest::LatestRun(Reader(), name_, &first));
    StopProgram();
    if (leftOpen) {
        results::odbc::Connection connection;
        ASSERT_TRUE(connection.Open(engine_.ConnectString(), 5));
        results::odbc::Statement reopen(connection, 5);
        ASSERT_TRUE(reopen.ExecDirect(
            QStringLiteral("UPDATE \"TestRuns\" SET \"End Time\" = NULL WHERE \"Test Run\" = ?"),
            {results::SqlValue::Int(first.testRun)}));
    }
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            Sync(platform::Delay(100));
            return Range(1, session).second >
                   before + 2 * monitoring::CMeasurementFollower::kCatchUpLimit;
        },
        20000));

    StartProgram(1);
    StartRecording();
    EndRun();
    std::vector<results::NoDataInterval> gaps;
    results::RunSpan run;
    ASSERT_TRUE(Intervals(&gaps, &run));
    EXPECT_EQ(run.testRun, first.testRun) << "the run goes on";
    ASSERT_EQ(gaps.size(), 1U);
    EXPECT_EQ(gaps[0].reason, QStringLiteral("program stopped"));
    EXPECT_LE(gaps[0].from, before) << "the last record the database holds";
    EXPECT_GT(gaps[0].to, before + monitoring::CMeasurementFollower::kCatchUpLimit);
}

INSTANTIATE_TEST_SUITE_P(Stop, RestartDuringARun, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "RunLeftOpen" : "RunEnded");
                         });

}  // namespace
