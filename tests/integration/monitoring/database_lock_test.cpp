// Another connection holds the results database locked while the program records: the alarms of
// a healthy instrument still arrive within a status period, every read goes on, the batches read
// meanwhile wait in the local journal past the bounded wait and are stored once, each value
// once, after the lock ends; and the event loop's thread never calls the database. Also the
// alarms of a program that runs without any results database.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <memory>

#include "chain_fixture.h"
#include "database_locker.h"
#include "platform/settings_store.h"
#include "recording_oracle.h"
#include "results/odbc.h"
#include "results/results_manager.h"
#include "tests/support/sync.h"
#include "tests/support/wait_until.h"

namespace {

using testing_support::TestEngine;

constexpr char kScenario[] = R"({
  "instruments": [
    {"select": "1", "names": ["Locked 1"], "locations": ["Lab 7"],
     "testRunning": true, "testStartedMinutesAgo": 1, "background": 0}
  ]
})";

constexpr int kLockWaitSeconds = 1;

// The status period the program's timers use ("LEDFreq", in seconds).
int StatusPeriodMs() {
    return static_cast<int>(
               platform::SettingsStore().Text(platform::setting::kLedFreq).trimmed().toInt()) *
           1000;
}

class DatabaseLocked : public testing_support::ChainFixture {
protected:
    DatabaseLocked() : ChainFixture(testing_support::kChainEngine) {}

    void SetUp() override {
        CreateDatabase();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(
            StartSimulator(kScenario, 1, {QStringLiteral("--time-scale"), QStringLiteral("10")}));
        WriteSettings();
        settings_.Store().WriteText(QStringLiteral("LEDFreq"), QStringLiteral("5"));
        settings_.Store().WriteNumber(QStringLiteral("DatabaseWaitSeconds"), kLockWaitSeconds);
        ASSERT_NO_FATAL_FAILURE(StartProgram(ChainOptions()));
        session::CInstrument& instrument =
            AddInstrument(QStringLiteral("Locked 1"), QStringLiteral("Lab 7"));
        instrument.SetNotifyMode(1);  // any alarm, in the window
        instrument.SetNotifyTypes(1);
        wiring_->AttachInstruments();
    }

    bool Lock() { return locker_.Lock(engine_.ConnectString(), engine_.Engine()); }
    bool Unlock() { return locker_.Unlock(); }

    qint64 Held() const { return wiring_->Manager()->HeldBatchCount(); }
    bool Popup(const QString& part) const { return popups_.join(QLatin1Char('\n')).contains(part); }

    testing_support::DatabaseLocker locker_;
};

TEST_F(DatabaseLocked, AlarmsArriveAndBatchesAreStoredOnceAfterTheLock) {
    ASSERT_TRUE(testing_support::Sync(instrument_->Connect()));
    testing_support::Sync(instrument_->PollGating());
    ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5000));
    // The run is stored before the lock, so the rows read under it have their run.
    ASSERT_TRUE(PollUntil(
        [&] { return wiring_->Manager()->PendingJobs() == 0 && !wiring_->RecordingTroubled(); },
        5000));
    ASSERT_TRUE(Lock());
    // The test's own calls above are the last on this thread.
    quint64 mainThreadCalls = results::odbc::MainThreadCalls();
    const int period = StatusPeriodMs();
    const char* const kAlarm = "Instrument Locked 1 : LOS Status triggered at ";
    ASSERT_TRUE(Control("SIM:ALARM LOS,1,0"));
    QElapsedTimer sinceAlarm;
    sinceAlarm.start();
    // Within a status period, though every write waits for the lock.
    EXPECT_TRUE(PollUntil([&] { return Popup(QString::fromLatin1(kAlarm)); }, period))
        << popups_.join(QString()).toStdString();
    // Past the bounded wait the batch goes to the journal; reads and alarms go on meanwhile.
    ASSERT_TRUE(PollUntil([&] { return Held() >= 1; }, kLockWaitSeconds * 1000 + 2 * period))
        << popups_.join(QString()).toStdString();
    ASSERT_TRUE(Control("SIM:ALARM LOS,0"));
    ASSERT_TRUE(Control("SIM:BURST B2,20,3"));
    const qint64 heldBefore = Held();
    ASSERT_TRUE(PollUntil([&] { return Held() > heldBefore; }, 2 * period))
        << popups_.join(QString()).toStdString();
    EXPECT_TRUE(Popup(QStringLiteral("results are held locally")))
        << popups_.join(QString()).toStdString();
    EXPECT_EQ(results::odbc::MainThreadCalls(), mainThreadCalls)
        << "the event loop's thread called the database";

    ASSERT_TRUE(Unlock());
    mainThreadCalls = results::odbc::MainThreadCalls();
    // The retries back off to at most 15 seconds, each past the bounded wait.
    ASSERT_TRUE(PollUntil([&] { return Held() == 0 && !wiring_->RecordingTroubled(); }, 40000))
        << popups_.join(QString()).toStdString();
    // The announcement follows the replay's last batch through the event loop.
    EXPECT_TRUE(PollUntil(
        [&] {
            return Popup(
                QStringLiteral("Results held locally are recorded in the results database"));
        },
        2 * period))
        << popups_.join(QString()).toStdString();
    EXPECT_EQ(results::odbc::MainThreadCalls(), mainThreadCalls)
        << "the event loop's thread called the database";
    ASSERT_TRUE(Control("SIM:STOP"));
    testing_support::Sync(instrument_->PollGating());
    ASSERT_FALSE(instrument_->MrsRunOpen());
    ASSERT_TRUE(
        testing_support::WaitUntil([&] { return wiring_->Manager()->PendingJobs() == 0; }, 10000));

    QString error;
    std::vector<recording_test::StoredRun> runs;
    ASSERT_TRUE(recording_test::StoredRuns(engine_.ConnectString(), &runs, &error))
        << error.toStdString();
    ASSERT_EQ(runs.size(), 1U);
    ASSERT_NE(runs[0].end, 0) << "the run was left open";
    recording_test::Rows stored;
    ASSERT_TRUE(
        recording_test::StoredRows(engine_.ConnectString(), runs[0].testRun, &stored, &error))
        << error.toStdString();
    recording_test::Rows expected;
    ASSERT_TRUE(recording_test::ExpectedRows(sim_->Address(1), runs[0].start, runs[0].end,
                                             &expected, &error))
        << error.toStdString();
    EXPECT_EQ(recording_test::Duplicates(stored).toStdString(), std::string());
    EXPECT_TRUE(stored == expected) << recording_test::Difference(expected, stored).toStdString();
}

// No results database is configured at all: the alarms of the run are raised all the same.
class NoResultsDatabase : public testing_support::ChainFixture {
protected:
    NoResultsDatabase() : ChainFixture(TestEngine::Sqlite) {}
};

TEST_F(NoResultsDatabase, AlarmsAreRaised) {
    ASSERT_NO_FATAL_FAILURE(
        StartSimulator(kScenario, 1, {QStringLiteral("--time-scale"), QStringLiteral("10")}));
    WriteSettings();
    core_ = std::make_unique<app::CApplicationCore>();
    core_->Start(installDir_);
    core_->Context().socketTimeoutSeconds = 2;
    app::MonitoringOptions options;
    options.firstConnect = QStringLiteral("DSN=No Such Linescope Source");
    options.workerPeriodMs = 100;
    wiring_ = std::make_unique<app::CMonitoringWiring>(*core_, options);
    wiring_->SetEventTextConsumer([this](const QString& text) { popups_ << text; });
    wiring_->Start();
    ASSERT_FALSE(testing_support::Sync(wiring_->DatabaseConnectEnded()));
    session::CInstrument& instrument =
        AddInstrument(QStringLiteral("Locked 1"), QStringLiteral("Lab 7"));
    instrument.SetNotifyMode(1);
    instrument.SetNotifyTypes(1);
    wiring_->AttachInstruments();
    ASSERT_TRUE(testing_support::Sync(instrument.Connect()));
    testing_support::Sync(instrument.PollGating());
    ASSERT_TRUE(PollUntil([&] { return instrument.MrsRunOpen(); }, 5000));
    ASSERT_TRUE(Control("SIM:ALARM LOS,1,0"));
    EXPECT_TRUE(PollUntil(
        [&] {
            return PopupsStartingWith(
                       QStringLiteral("Instrument Locked 1 : LOS Status triggered at ")) == 1;
        },
        StatusPeriodMs()))
        << popups_.join(QString()).toStdString();
}

}  // namespace
