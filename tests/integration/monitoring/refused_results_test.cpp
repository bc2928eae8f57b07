// What the results database refuses for its content (a measurement name longer than its column,
// an instrument name longer than the runs' column) is no outage: the rest of the fleet is
// recorded, value for value, the refused part is kept aside with the reason and told once, and
// nothing waits in the journal behind it, also after a restart. And results held locally whose
// run the database never stored (the run began while it was away and the program stopped before
// it came back, or the database was made anew) are stored under a run of their own, and the
// announcement counts the batches written.

#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <memory>

#include "chain_fixture.h"
#include "database_locker.h"
#include "platform/async.h"
#include "platform/local_journal.h"
#include "recording_oracle.h"
#include "results/held_batches.h"
#include "results/no_data_intervals.h"
#include "results/odbc.h"
#include "results/results_manager.h"
#include "tests/support/sync.h"
#include "tests/support/wait_until.h"

namespace {

using recording_test::Rows;
using testing_support::Sync;
using testing_support::TestEngine;

// The measurement table's "[Measurement]" column is char(32).
const QString kLongMeasurement = QStringLiteral("Regenerator Section Background Block Er");
// TestRuns' "[Instrument]" column holds 255 characters.
const QString kLongInstrument = QStringLiteral("Long ") + QString(300, QLatin1Char('n'));

// Instrument 3 alone has its own item list. B1 and BBE share the group "Regenerator Section", so
// accepted and refused rows go to the same table: "B1" fits char(32), the BBE measurement has 39
// characters. That text must stay equal to kLongMeasurement, by which the test filters the
// expected rows.
constexpr char kFleetScenario[] = R"({
  "instruments": [
    {"select": "1-3", "names": ["Healthy 1", "Long name 2", "Long item 3"],
     "testRunning": true, "testStartedMinutesAgo": 1, "background": 0},
    {"select": "3", "items": [
      {"id": "LOS", "measurement": "LOS", "group": "Physical", "result": "Status",
       "type": "bit", "bit": 2},
      {"id": "B1", "measurement": "B1", "group": "Regenerator Section", "result": "Count",
       "type": "int", "bit": 16384},
      {"id": "BBE", "measurement": "Regenerator Section Background Block Er",
       "group": "Regenerator Section", "result": "Count", "type": "int", "bit": 16384}]}
  ]
})";

// Reads the journal file through an object of its own, so it also works when no program is
// running. A file that cannot be opened gives -1, which no check for 0 can mistake for an empty
// journal.
qint64 JournalCount(const QString& path) {
    platform::LocalJournal journal;
    return journal.Open(path) ? journal.Count() : -1;
}

// The stored runs of one instrument.
std::vector<recording_test::StoredRun> RunsOf(const QString& connect, const QString& instrument) {
    // The list stays empty both when the instrument has no run and when the read fails, so callers
    // that go on to use runs[0] must check the size first.
    std::vector<recording_test::StoredRun> runs;
    std::vector<recording_test::StoredRun> all;
    QString error;
    if (recording_test::StoredRuns(connect, &all, &error)) {
        for (const recording_test::StoredRun& run : all) {
            if (run.instrument == instrument) {
                runs.push_back(run);
            }
        }
    }
    return runs;
}

// Works on a connection of its own, apart from the program's. False covers a failed open as well
// as a refused statement, so a caller can simply repeat it until it succeeds.
bool Execute(const QString& connect, const QString& sql) {
    results::odbc::Connection connection;
    if (!connection.Open(connect, 5)) {
        return false;
    }
    results::odbc::Statement statement(connection, 5);
    return statement.ExecDirect(sql);
}

// Runs three simulated instruments side by side: the first is stored whole, the second has a name
// too long for its run to be stored, the third has one item whose measurement is too long. Tests
// count simulators from 1 and fleet_ from 0, so simulator k is fleet_[k - 1].
class RefusedContent : public testing_support::ChainFixture {
protected:
    RefusedContent() : ChainFixture(testing_support::kChainEngine) {}

    void SetUp() override {
        CreateDatabase();
        // A skip or fatal failure inside CreateDatabase only leaves that function, so it has to be
        // checked here before anything is started on the database.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(StartSimulator(
            kFleetScenario, 3, {QStringLiteral("--time-scale"), QStringLiteral("10")}));
        WriteSettings();
        // The trigger needs the TestRuns table, so it follows CreateDatabase, and it precedes
        // StartProgram so that no run can slip in before the limit holds. kLongInstrument has 5 +
        // 300 = 305 characters and is refused.
        if (engine_.Engine() == TestEngine::Sqlite) {
            // SQLite keeps any length in a char column: the limits are its constraints here.
            ASSERT_TRUE(Execute(engine_.ConnectString(),
                                QStringLiteral("CREATE TRIGGER \"runs 255\" BEFORE INSERT ON "
                                               "\"TestRuns\" WHEN length(NEW.\"Instrument\") > 255 "
                                               "BEGIN SELECT RAISE(ABORT, 'CHECK constraint "
                                               "failed: Instrument'); END")));
        }
        ASSERT_NO_FATAL_FAILURE(StartProgram(ChainOptions()));
        AttachFleet();
    }

    // The overlong name is given here, on the program's side; the simulator still calls that
    // instrument "Long name 2". The third argument k ties each entry to its simulator.
    void AttachFleet() {
        fleet_.clear();
        const QString names[] = {QStringLiteral("Healthy 1"), kLongInstrument,
                                 QStringLiteral("Long item 3")};
        for (int k = 1; k <= 3; ++k) {
            fleet_.push_back(&AddInstrument(names[k - 1], QStringLiteral("Lab"), k));
        }
        wiring_->AttachInstruments();
    }

    // Counts only the pauses, not the time the polls take: 1500 gives 15 rounds and lasts at least
    // 1.5 seconds.
    void PollFleet(int milliseconds) {
        for (int waited = 0; waited < milliseconds; waited += 100) {
            PollFleetOnce();
        }
    }
    // Ticks counted, not timed, as the single instrument's polling does.
    bool PollFleetUntil(const std::function<bool()>& done, int milliseconds) {
        for (int waited = 0; waited < testing_support::Deadline(milliseconds); waited += 100) {
            if (done()) {
                return true;
            }
            PollFleetOnce();
        }
        // The condition is tested before each round, so this last test is what lets the final
        // round's result count.
        return done();
    }
    void PollFleetOnce() {
        for (session::CInstrument* instrument : fleet_) {
            Sync(instrument->PollMeasurements());
        }
        // One pause for each round over the whole fleet, not one for each instrument; both loops
        // above count on 100 ms a round.
        Sync(platform::Delay(100));
    }

    // Points at the instruments AddInstrument returned and does not own them. The order is fixed
    // by AttachFleet, and the tests pick instruments by index.
    std::vector<session::CInstrument*> fleet_;
};

// Instrument 2 loses everything, because its run row is refused; instrument 3 loses only its BBE
// rows. Both kinds of refusal happen while instrument 1 records beside them.
TEST_F(RefusedContent, TheRestOfTheFleetIsRecordedAndTheRefusedPartIsSetAsideOnce) {
    for (session::CInstrument* instrument : fleet_) {
        ASSERT_TRUE(Sync(instrument->Connect()));
        Sync(instrument->PollGating());
    }
    // An open run here is the program's own state, so the instrument with the refused name must
    // reach it too. Bursts sent earlier could fall outside a run.
    ASSERT_TRUE(PollFleetUntil(
        [&] {
            return std::all_of(fleet_.begin(), fleet_.end(),
                               [](session::CInstrument* i) { return i->MrsRunOpen(); });
        },
        10000));
    ASSERT_TRUE(RecordingSettled());
    if (engine_.Engine() == TestEngine::Sqlite) {
        // SQLite refuses a trigger on a table that does not exist yet, so the statement is
        // repeated until it succeeds, and IF NOT EXISTS makes a repeat harmless. It must be in
        // place before the BBE bursts, or their rows would be accepted.
        ASSERT_TRUE(testing_support::WaitUntil(
            [&] {
                return Execute(engine_.ConnectString(),
                               QStringLiteral("CREATE TRIGGER IF NOT EXISTS \"measurement 32\" "
                                              "BEFORE INSERT ON \"Regenerator Section\" WHEN "
                                              "length(NEW.\"Measurement\") > 32 BEGIN SELECT "
                                              "RAISE(ABORT, 'CHECK constraint failed: "
                                              "Measurement'); END"));
            },
            10000));
    }
    for (int k = 1; k <= 3; ++k) {
        ASSERT_TRUE(Control("SIM:BURST B1,20,4", k));
    }
    // Only simulator 3 is sent BBE, the item its scenario list adds.
    ASSERT_TRUE(Control("SIM:BURST BBE,30,3", 3));
    PollFleet(1500);
    ASSERT_TRUE(Control("SIM:ALARM LOS,1,0", 1));
    // A second refused change after the first has been polled: the popup count of 1 below then
    // shows that a repeated refusal is not told again.
    ASSERT_TRUE(Control("SIM:BURST BBE,10,2", 3));
    PollFleet(1500);
    for (int k = 1; k <= 3; ++k) {
        ASSERT_TRUE(Control("SIM:STOP", k));
        // The stop is noticed only by polling, and the run must be closed in the program before
        // its stored end can be checked.
        Sync(fleet_[static_cast<std::size_t>(k - 1)]->PollGating());
    }
    ASSERT_TRUE(RecordingSettled());

    const QString all = popups_.join(QLatin1Char('\n'));
    EXPECT_FALSE(all.contains(QStringLiteral("Results database unavailable"))) << all.toStdString();
    // Counted exactly: 0 would mean the refusal went untold, 2 that it was told for each batch.
    EXPECT_EQ(PopupsStartingWith(QStringLiteral("Results of ") + kLongInstrument +
                                 QStringLiteral(" refused by the results database")),
              1)
        << all.toStdString();
    EXPECT_EQ(PopupsStartingWith(
                  QStringLiteral("Results of Long item 3 refused by the results database")),
              1)
        << all.toStdString();
    EXPECT_EQ(wiring_->Manager()->HeldBatchCount(), 0);
    // Checks the file as well as the manager's count, since the file is what a restart would read.
    EXPECT_EQ(JournalCount(results::HeldBatches::PathIn(installDir_)), 0);
    // Two instruments had something refused, hence at least two entries. The number is kept to
    // compare with the count after the restart.
    const qint64 setAside = JournalCount(results::HeldBatches::SetAsidePathIn(installDir_));
    EXPECT_GE(setAside, 2);
    EXPECT_TRUE(RunsOf(engine_.ConnectString(), kLongInstrument).empty());

    // The healthy instrument and the healthy items of the other lose nothing.
    for (const auto& [k, name] :
         {std::pair{1, QStringLiteral("Healthy 1")}, std::pair{3, QStringLiteral("Long item 3")}}) {
        const std::vector<recording_test::StoredRun> runs = RunsOf(engine_.ConnectString(), name);
        ASSERT_EQ(runs.size(), 1U) << name.toStdString();
        // An end of 0 marks a run still open, and the end is also needed as the upper bound for
        // the expected rows.
        EXPECT_NE(runs[0].end, 0) << name.toStdString();
        QString error;
        Rows stored;
        ASSERT_TRUE(
            recording_test::StoredRows(engine_.ConnectString(), runs[0].testRun, &stored, &error))
            << error.toStdString();
        Rows expected;
        // The expected rows are asked from the simulator itself over the stored run's span, so
        // they do not depend on what the program polled.
        ASSERT_TRUE(recording_test::ExpectedRows(sim_->Address(k), runs[0].start, runs[0].end,
                                                 &expected, &error))
            << error.toStdString();
        const std::size_t before = expected.size();
        std::erase_if(expected, [](const recording_test::Row& row) {
            return row.measurement == kLongMeasurement;
        });
        // Proves that the filter removed something. Without it the test would pass even if no
        // overlong value had ever arisen.
        if (k == 3) {
            EXPECT_GT(before, expected.size()) << "the long item never changed";
        }
        // Keeps the comparison below from succeeding on two empty lists.
        EXPECT_GE(expected.size(), 2U) << name.toStdString();
        EXPECT_TRUE(stored == expected)
            << name.toStdString() << recording_test::Difference(expected, stored).toStdString();
    }

    // A restart finds nothing waiting and keeps what was set aside.
    StopProgram();
    popups_.clear();
    // The fleet is not attached again, so whatever the restarted program writes can come only from
    // what the earlier one left behind.
    ASSERT_NO_FATAL_FAILURE(StartProgram(ChainOptions()));
    ASSERT_TRUE(RecordingSettled());
    EXPECT_FALSE(wiring_->RecordingTroubled()) << popups_.join(QLatin1Char('\n')).toStdString();
    // The same number as before: the entries are neither dropped nor set aside a second time.
    EXPECT_EQ(JournalCount(results::HeldBatches::SetAsidePathIn(installDir_)), setAside);
}

// An interval without data that the database refuses for its content is left out with a log
// line; the intervals after it are written.
TEST_F(RefusedContent, ARefusedIntervalHoldsBackNoLaterOne) {
    // The instrument with the overlong name stays unconnected here, since its refused run would
    // add a second kind of refusal.
    session::CInstrument* healthy = fleet_[0];
    session::CInstrument* other = fleet_[2];
    for (session::CInstrument* instrument : {healthy, other}) {
        ASSERT_TRUE(Sync(instrument->Connect()));
        Sync(instrument->PollGating());
    }
    ASSERT_TRUE(
        PollFleetUntil([&] { return healthy->MrsRunOpen() && other->MrsRunOpen(); }, 10000));
    results::ResultsManager& manager = *wiring_->Manager();
    const QString reason = QStringLiteral("connection lost");
    manager.NoDataSeen(other->Name(), 1000, 1010, reason);  // the table is made
    ASSERT_TRUE(RecordingSettled());
    // Both forms refuse rows by instrument name alone. The interval already stored belongs to
    // "Long item 3", so it does not violate the constraint when that is added to the filled table.
    const QString refuse =
        engine_.Engine() == TestEngine::Sqlite
            ? QStringLiteral(
                  "CREATE TRIGGER \"refused\" BEFORE INSERT ON \"NoDataIntervals\" "
                  "WHEN NEW.\"Instrument\" = 'Healthy 1' BEGIN SELECT RAISE(ABORT, "
                  "'CHECK constraint failed: Instrument'); END")
            : QStringLiteral(
                  "ALTER TABLE \"NoDataIntervals\" ADD CONSTRAINT \"refused\" CHECK "
                  "(\"Instrument\" <> 'Healthy 1')");
    ASSERT_TRUE(Execute(engine_.ConnectString(), refuse));
    // The order matters: the refused interval goes first, so the one after it would be stuck if a
    // refusal stopped the writing.
    manager.NoDataSeen(healthy->Name(), 1000, 1010, reason);
    manager.NoDataSeen(other->Name(), 1020, 1030, reason);
    ASSERT_TRUE(RecordingSettled());

    const std::vector<recording_test::StoredRun> runs =
        RunsOf(engine_.ConnectString(), other->Name());
    ASSERT_EQ(runs.size(), 1U);
    std::vector<results::NoDataInterval> gaps;
    ASSERT_TRUE(results::NoDataIntervals::ReadRun(*wiring_->Database().Second(), runs[0].testRun, 0,
                                                  &gaps));
    // The two are 1000 to 1010, which made the table, and 1020 to 1030, reported after the refused
    // one.
    ASSERT_EQ(gaps.size(), 2U);
    EXPECT_EQ(gaps[1].from, 1020);
    EXPECT_FALSE(wiring_->RecordingTroubled());
}

// Held results whose run the database does not have, and how they came to be held.
enum class Lacking { RunBeganWhileAway, DatabaseMadeAnew };

// GoogleTest finds this function by its name and signature when it prints a parameter. The suite
// below also builds test names from it, so the texts may hold only letters, digits and
// underscores.
void PrintTo(Lacking lacking, std::ostream* os) {
    *os << (lacking == Lacking::RunBeganWhileAway ? "RunBeganWhileAway" : "DatabaseMadeAnew");
}

constexpr char kHeldScenario[] = R"({
  "instruments": [{"select": "1", "names": ["Held 1"], "testRunning": true,
                   "testStartedMinutesAgo": 1, "background": 0}]
})";

// Holds two databases: engine_, which the program starts on and the locker blocks, and anew_,
// which is created only in the DatabaseMadeAnew case to take the place of the first.
class HeldWithoutStoredRun : public testing_support::ChainFixture,
                             public testing::WithParamInterface<Lacking> {
protected:
    HeldWithoutStoredRun()
        : ChainFixture(testing_support::kChainEngine), anew_(testing_support::kChainEngine) {}

    void SetUp() override {
        CreateDatabase();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(StartSimulator(
            kHeldScenario, 1, {QStringLiteral("--time-scale"), QStringLiteral("10")}));
        WriteSettings();
        // Written before StartProgram, so the program finds the short wait from its start and the
        // locked database does not slow each attempt.
        settings_.Store().WriteNumber(QStringLiteral("DatabaseWaitSeconds"), 1);
        ASSERT_NO_FATAL_FAILURE(StartProgram(ChainOptions()));
        AddInstrument(QStringLiteral("Held 1"), QStringLiteral("Lab 4"));
        wiring_->AttachInstruments();
    }

    bool Lock() { return locker_.Lock(engine_.ConnectString(), engine_.Engine()); }
    bool Unlock() { return locker_.Unlock(); }

    // Needs a running program; once it is stopped, the test counts the journal file instead.
    qint64 Held() const { return wiring_->Manager()->HeldBatchCount(); }

    testing_support::EngineDatabase anew_;
    testing_support::DatabaseLocker locker_;
};

TEST_P(HeldWithoutStoredRun, TheNextStartStoresTheRunAndCountsTheBatches) {
    // Locking before the connection means the database cannot take even the start of the run. The
    // other case locks only after the run has been recorded, and loses it by changing databases.
    if (GetParam() == Lacking::RunBeganWhileAway) {
        ASSERT_TRUE(Lock());
    }
    ASSERT_TRUE(Sync(instrument_->Connect()));
    Sync(instrument_->PollGating());
    ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5000));
    if (GetParam() == Lacking::DatabaseMadeAnew) {
        // Waits until recording is settled and untroubled, so that the run's beginning is in the
        // old database and only later values are held.
        ASSERT_TRUE(PollUntil(
            [&] { return RecordingSettled(100) && !wiring_->RecordingTroubled(); }, 10000));
        ASSERT_TRUE(Lock());
    }
    int held = 0;
    for (const char* event : {"SIM:ALARM LOS,1,0", "SIM:BURST B2,20,5", "SIM:ALARM LOS,0"}) {
        ASSERT_TRUE(Control(event)) << event;
        ++held;
        // Each event must be held before the next is sent: at least 1 batch after the first, 2
        // after the second, 3 after the third. Otherwise LOS could go on and off between two polls
        // and never be seen.
        ASSERT_TRUE(PollUntil([&] { return Held() >= held; }, 20000))
            << event << popups_.join(QString()).toStdString();
    }
    // Further polls pick up what follows the last event, such as a burst count falling back to 0.
    Poll(1000);
    StopProgram();
    const QString journal = results::HeldBatches::PathIn(installDir_);
    // Counted after the stop, when the number can no longer change, and before the unlock. Were
    // the database freed while the program ran, the batches could be written without a restart.
    const qint64 batches = JournalCount(journal);
    ASSERT_GE(batches, 3);
    ASSERT_TRUE(Unlock());
    QString connect = engine_.ConnectString();
    if (GetParam() == Lacking::DatabaseMadeAnew) {
        QString reason;
        ASSERT_TRUE(anew_.Create(&reason)) << reason.toStdString();
        // Only the database changes; the journal in installDir_ stays, so its batches meet a
        // database that has never seen their run.
        connect = anew_.ConnectString();
    }

    popups_.clear();
    app::MonitoringOptions options = ChainOptions();
    options.firstConnect = connect;
    ASSERT_NO_FATAL_FAILURE(StartProgram(options));
    // No instrument is added after this start, so the journal is the only source of the rows
    // checked below. A count of -1 simply keeps the wait going.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return JournalCount(journal) == 0; }, 20000));
    ASSERT_TRUE(RecordingSettled());
    // The count taken from the file goes into the expected text: 3 entries must be announced as
    // "(3 batches)".
    const QString recorded =
        QStringLiteral("Results held locally are recorded in the results database (%1 batches)")
            .arg(batches);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return PopupsStartingWith(recorded) > 0; }, 5000))
        << popups_.join(QLatin1Char('\n')).toStdString();
    // The wait above ends at the first announcement; this catches a second one.
    EXPECT_EQ(PopupsStartingWith(recorded), 1) << popups_.join(QLatin1Char('\n')).toStdString();
    StopProgram();

    const std::vector<recording_test::StoredRun> runs = RunsOf(connect, QStringLiteral("Held 1"));
    // All the batches belong to one run, so storing them must make a single run row, not one for
    // each batch.
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_NE(runs[0].end, 0) << "the run was left open";
    QString error;
    Rows stored;
    ASSERT_TRUE(recording_test::StoredRows(connect, runs[0].testRun, &stored, &error))
        << error.toStdString();
    // A batch written twice would show up here as repeated rows.
    EXPECT_EQ(recording_test::Duplicates(stored).toStdString(), std::string());
    if (GetParam() == Lacking::RunBeganWhileAway) {
        // Every value of the run was held: the run holds them all.
        Rows expected;
        ASSERT_TRUE(recording_test::ExpectedRows(sim_->Address(1), runs[0].start, runs[0].end,
                                                 &expected, &error))
            << error.toStdString();
        EXPECT_TRUE(stored == expected)
            << recording_test::Difference(expected, stored).toStdString();
        return;
    }
    // The values stored before the lock stayed in the old database; those held are all here.
    QStringList seen;
    for (const recording_test::Row& row : stored) {
        // The run row was made from held results, so its span has to enclose every row stored
        // under it.
        EXPECT_GE(row.time, runs[0].start);
        EXPECT_LE(row.time, runs[0].end);
        seen << row.measurement + QLatin1Char('=') + row.value;
    }
    // Looks for single changes instead of comparing everything, because the simulator's full list
    // would include values that stayed in the old database.
    for (const char* change : {"LOS=1", "LOS=0", "B2=0"}) {
        EXPECT_TRUE(seen.contains(QString::fromLatin1(change)))
            << change << ": " << recording_test::Listing(stored).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldWithoutStoredRun,
                         testing::Values(Lacking::RunBeganWhileAway, Lacking::DatabaseMadeAnew),
                         [](const testing::TestParamInfo<Lacking>& param) {
                             // Uses the same text as PrintTo, so a test's name and its printed
                             // parameter agree.
                             std::ostringstream name;
                             PrintTo(param.param, &name);
                             return name.str();
                         });

}  // namespace
