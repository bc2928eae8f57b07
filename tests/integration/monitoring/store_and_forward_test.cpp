// Results and mail outlive the faults the program can outlive: the database server stopped and
// started again, its disk full, the program killed while it holds results, the mail server away,
// putting mails off or refusing them. In every case the stored rows are the simulator's values,
// none twice, every mail arrives once (a refused one never), and the local journals end empty.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <mutex>

#include "app/application_core.h"
#include "app/monitoring_wiring.h"
#include "measurement_polling.h"
#include "monitoring/email_thread.h"
#include "monitoring/mail_queue.h"
#include "platform/clock.h"
#include "platform/local_journal.h"
#include "platform/smtp_transport.h"
#include "recording_oracle.h"
#include "results/held_batches.h"
#include "results/no_data_intervals.h"
#include "results/odbc.h"
#include "results/results_manager.h"
#include "results/run_digest.h"
#include "results/vell_database.h"
#include "session/instrument.h"
#include "smtp_sink.h"
#include "tests/integration/results/engine_fixture.h"
#include "tests/integration/simulator/sim_fixture.h"
#include "tests/support/sync.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"

using app::CApplicationCore;
using app::CMonitoringWiring;
using app::MonitoringOptions;
using monitoring::CMailQueue;

using session::CInstrument;

namespace {

using recording_test::Rows;
using testing_support::Sync;
using testing_support::TestEngine;

// The entries left in a journal file; -1 when it cannot be opened.
qint64 JournalCount(const QString& path) {
    // With -1 for a journal that cannot be opened, a check for zero entries fails instead of
    // taking the unreadable file for an empty one.
    platform::LocalJournal journal;
    return journal.Open(path) ? journal.Count() : -1;
}

// A B1 burst early in the run; the other events come from the test itself, while the fault
// holds.
constexpr char kScenario[] = R"({
  "instruments": [{"select": "1", "names": ["Rec 1"], "testRunning": true,
                   "testStartedMinutesAgo": 1, "background": 0}],
  "events": [
    {"at": 15, "do": "burst", "item": "B1", "rate": 30, "for": 4}
  ]
})";

// A small file system of the test's own for the database file, which the test can fill to the
// last byte; where none can be mounted, the database refuses every insert as a full disk does.
class SmallDisk {
public:
    // The destructor body runs before the members are destroyed, so the unmount comes before
    // QTemporaryDir removes the directory, which could not be removed while it is a mount point.
    ~SmallDisk() {
        if (mounted_) {
            // Lazily: the file system goes once nothing uses it any more.
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), dir_.path()});
        }
    }
    // Mounting usually needs rights the test may not have. Any exit code but 0, or a command that
    // cannot be run, leaves mounted_ false, and Break and Repair then use the insert triggers
    // instead.
    bool Mount() {
        mounted_ = QProcess::execute(
                       QStringLiteral("mount"),
                       {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                        QStringLiteral("size=4m"), QStringLiteral("tmpfs"), dir_.path()}) == 0;
        return mounted_;
    }
    bool Mounted() const { return mounted_; }
    QString Path() const { return dir_.path(); }

    // Writes ever smaller chunks, each size until a write falls short, so that no usable gap
    // remains. With 70000 bytes free and no partial writes, one chunk of 65536 leaves 4464, eight
    // of 512 leave 368, and single bytes take the rest. The file is unbuffered so that a failed
    // write shows at once, not at a later flush.
    bool Fill() {
        QFile filler(FillerPath());
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            return false;
        }
        for (const int size : {65536, 512, 1}) {
            const QByteArray chunk(size, '\0');
            while (filler.write(chunk) == chunk.size()) {
            }
        }
        // False when not one byte could be written.
        return filler.size() > 0;
    }
    // Fill's QFile is closed when it returns, so removing the file gives its space back at once.
    bool Free() { return QFile::remove(FillerPath()); }

private:
    QString FillerPath() const { return dir_.filePath(QStringLiteral("filler")); }

    QTemporaryDir dir_;
    bool mounted_ = false;
};

// Each value also picks the engine: ServerStopped runs on a private PostgreSQL server, DiskFull on
// a SQLite file.
enum class Fault { ServerStopped, DiskFull };

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The suite
// instantiations also use the text as the test name's suffix, so it must stay distinct for each
// value and hold only letters and digits.
void PrintTo(Fault fault, std::ostream* os) {
    *os << (fault == Fault::ServerStopped ? "ServerStopped" : "DiskFull");
}

// Runs the program's core and recording wiring inside the test process, against a simulator
// process and a database the fixture can make fail. Break and Repair hide which fault is in use,
// so one test body serves both parameters.
class ResultsHeldLocally : public testing::TestWithParam<Fault> {
protected:
    // Builds from the outside in: server, database, simulator, core, wiring, then the instrument.
    // Each step uses what the one before it made, such as the connect string or the simulator's
    // address.
    void SetUp() override {
        QString reason;
        if (GetParam() == Fault::ServerStopped) {
            if (!server_.Create(&reason)) {
                // A machine without PostgreSQL skips the test, unless the environment declares the
                // server required; then the missing server is a failure and cannot pass unnoticed.
                if (!testing_support::EngineDatabase::ServerRequired()) {
                    GTEST_SKIP() << reason.toStdString();
                }
                FAIL() << reason.toStdString();
            }
            qputenv("LINESCOPE_PG_HOST", "127.0.0.1");
            qputenv("LINESCOPE_PG_PORT", server_.Port().toLatin1());
            qputenv("LINESCOPE_PG_USER", "postgres");
        }
        engine_ = std::make_unique<testing_support::EngineDatabase>(
            GetParam() == Fault::ServerStopped ? TestEngine::PostgreSql : TestEngine::Sqlite);
        const bool made = engine_->Create(&reason);
        // Cleared before the assertion, because ASSERT_TRUE returns from SetUp on failure and the
        // variables would then reach later tests in this process.
        qunsetenv("LINESCOPE_PG_HOST");
        qunsetenv("LINESCOPE_PG_PORT");
        qunsetenv("LINESCOPE_PG_USER");
        ASSERT_TRUE(made) << reason.toStdString();
        connect_ = engine_->ConnectString();
        // Where the mount fails, the database stays in the engine's own folder and the connect
        // string is left as it was.
        if (GetParam() == Fault::DiskFull && disk_.Mount()) {
            // The database file moves onto the small disk.
            const QString from = engine_->Folder() + QStringLiteral("/Database/VellDatabase.mdb");
            const QString to = disk_.Path() + QStringLiteral("/VellDatabase.mdb");
            ASSERT_TRUE(QFile::copy(from, to));
            // Without this the program would go on writing to the original file, and filling the
            // small disk would disturb nothing.
            connect_.replace(from, to);
        }
        scenario_ = std::make_unique<simtest::ScenarioFile>(QByteArray(kScenario));
        sim_ = std::make_unique<simtest::SimProcess>(
            1, QStringList{QStringLiteral("--scenario"), scenario_->Path(),
                           QStringLiteral("--time-scale"), QStringLiteral("10"),
                           QStringLiteral("--quiet")});
        ASSERT_TRUE(sim_->Start(&reason)) << reason.toStdString();

        settings_.Store().WriteNumber(QStringLiteral("SocketTimeout"), 2);
        installDir_ = settings_.Dir() + QStringLiteral("/install");
        QDir().mkpath(installDir_);
        core_ = std::make_unique<CApplicationCore>();
        core_->Start(installDir_);
        core_->Context().socketTimeoutSeconds = 2;
        MonitoringOptions options;
        options.firstConnect = connect_;
        options.workerPeriodMs = 100;
        wiring_ = std::make_unique<CMonitoringWiring>(*core_, options);
        // The texts gather here for the whole test and are never cleared; Popup searches them.
        wiring_->SetEventTextConsumer([this](const QString& text) { popups_ << text; });
        wiring_->Start();
        // The first connect must have ended before an instrument is attached, so that each test
        // starts from a settled database connection and not from one still being made.
        ASSERT_TRUE(testing_support::Sync(wiring_->DatabaseConnectEnded()));
        CInstrument& instrument = core_->Instruments().AddNew();
        instrument.SetName(QStringLiteral("Rec 1"));
        instrument.SetIpAddress(sim_->Address(1));
        instrument.SetUseIpAddress(1);
        wiring_->AttachInstruments();
        instrument_ = &instrument;
    }
    void TearDown() override {
        // The wiring was built on *core_, and its consumer writes to popups_, which is declared
        // after it and would be destroyed before it. Resetting the wiring first ends it while both
        // still exist.
        wiring_.reset();
        core_.reset();
    }

    // The database refuses every insert as a full disk would, where no small disk could be had.
    bool RefuseInserts(bool refuse) {
        // Uses a connection of its own, so the program's connections stay as they are. It reads
        // sqlite_master and therefore works on SQLite only.
        results::odbc::Connection connection;
        if (!connection.Open(connect_, 5)) {
            return false;
        }
        QStringList tables;
        {
            // The names are gathered first and the statement ends with this block, so no SELECT on
            // sqlite_master is still open when the loop below changes the schema.
            results::odbc::Statement list(connection, 5);
            if (!list.ExecDirect(QStringLiteral(
                    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                    "'sqlite%'"))) {
                return false;
            }
            bool hasRow = false;
            results::SqlValue name;
            while (list.Fetch(&hasRow) && hasRow &&
                   list.GetValue(1, results::SqlType::Text, &name)) {
                tables << name.ToText();
            }
        }
        for (int i = 0; i < tables.size(); ++i) {
            results::odbc::Statement statement(connection, 5);
            // Triggers are named by position, so three tables get "disk full 0" to "disk full 2".
            // Dropping them needs only the same number of tables, not the same order, since the
            // trigger's name alone identifies it.
            const QString trigger = QStringLiteral("\"disk full %1\"").arg(i);
            QString table = tables[i];
            // Doubling the quotes is SQL's escape inside a quoted name: a table called a"b is
            // written as "a""b".
            table.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            // RAISE(ABORT) makes the INSERT fail with this message and undoes what that statement
            // had done. UPDATE and DELETE still work, which the lease test relies on.
            if (!statement.ExecDirect(
                    refuse ? QStringLiteral("CREATE TRIGGER %1 BEFORE INSERT ON \"%2\" BEGIN "
                                            "SELECT RAISE(ABORT, 'database or disk is full'); END")
                                 .arg(trigger, table)
                           : QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(trigger))) {
                return false;
            }
        }
        return true;
    }

    // Whether the small disk is mounted does not change after SetUp, so Repair takes the same
    // branch as Break and undoes exactly the fault that was made.
    bool Break() {
        if (GetParam() == Fault::ServerStopped) {
            return server_.Stop();
        }
        return disk_.Mounted() ? disk_.Fill() : RefuseInserts(true);
    }
    bool Repair() {
        if (GetParam() == Fault::ServerStopped) {
            return server_.Start();
        }
        return disk_.Mounted() ? disk_.Free() : RefuseInserts(false);
    }

    // Keeps reading the instrument while it waits. It suits conditions that need new measurements,
    // such as a growing count of held batches; WaitUntil is given no instrument.
    bool PollUntil(const std::function<bool()>& done, int milliseconds) {
        return testing_support::PollMeasurementsUntil(*instrument_, done, milliseconds, 200);
    }
    void Poll(int milliseconds) {
        testing_support::PollMeasurementsFor(*instrument_, milliseconds, 200);
    }
    // Matches anywhere in the texts so far, including those from before the current step, so a hit
    // proves that a message came but not when.
    bool Popup(const QString& part) const { return popups_.join(QLatin1Char('\n')).contains(part); }
    qint64 Held() const { return wiring_->Manager()->HeldBatchCount(); }

    bool Control(const QByteArray& command) { return sim_->Control(1, command); }

    recording_test::PrivatePostgres server_;
    std::unique_ptr<testing_support::EngineDatabase> engine_;
    SmallDisk disk_;
    QString connect_;
    testing_support::TempSettings settings_;
    std::unique_ptr<simtest::ScenarioFile> scenario_;
    std::unique_ptr<simtest::SimProcess> sim_;
    QString installDir_;
    std::unique_ptr<CApplicationCore> core_;
    std::unique_ptr<CMonitoringWiring> wiring_;
    // Set at the end of SetUp and not owned here; the instrument was added to the core's
    // collection.
    CInstrument* instrument_ = nullptr;
    QStringList popups_;
};

// Records normally, makes three changes during the fault, repairs it and ends the run. The stored
// rows are then compared with the simulator's own values, so a batch lost, written twice or
// altered on its way through the journal shows as a difference.
TEST_P(ResultsHeldLocally, HeldBatchesReachTheDatabaseInOrderOnceItAnswers) {
    ASSERT_TRUE(Sync(instrument_->Connect()));
    Sync(instrument_->PollGating());
    ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5000));
    Poll(1000);
    // Nothing may be held before the fault; otherwise the counts below could be reached by batches
    // that have nothing to do with it.
    ASSERT_EQ(Held(), 0);

    ASSERT_TRUE(Break());
    // Bursts and an alarm during the fault are read meanwhile and kept in the journal.
    // Each change waits for its own read, so each makes its own batch.
    int held = 0;
    for (const char* event : {"SIM:ALARM LOS,1,0", "SIM:BURST B2,20,5", "SIM:ALARM LOS,0"}) {
        ASSERT_TRUE(Control(event)) << event;
        ++held;
        // The limit rises with each event: at least 1 after the alarm is raised, 2 after the
        // burst, 3 after the alarm is cleared. Without the wait, the alarm could come and go
        // between two reads and leave no change to record.
        ASSERT_TRUE(PollUntil([&] { return Held() >= held; }, 15000))
            << event << popups_.join(QString()).toStdString();
    }
    ASSERT_TRUE(PollUntil([&] { return Held() >= 3; }, 15000))
        << popups_.join(QString()).toStdString();
    EXPECT_TRUE(Popup(QStringLiteral("results are held locally")))
        << popups_.join(QString()).toStdString();
    EXPECT_TRUE(wiring_->RecordingTroubled());
    // Looks at the journal file itself and not only at the manager's count, since only what is in
    // the file would outlive the program.
    EXPECT_GE(JournalCount(results::HeldBatches::PathIn(installDir_)), 3);
    ASSERT_TRUE(Repair());
    // Polling goes on during the replay, so new reads arrive while older batches are still being
    // written, and the final comparison covers both.
    ASSERT_TRUE(PollUntil([&] { return Held() == 0; }, 40000))
        << popups_.join(QString()).toStdString();
    // The announcement follows the replay's last batch through the event loop.
    EXPECT_TRUE(PollUntil(
        [&] {
            return Popup(
                QStringLiteral("Results held locally are recorded in the results database"));
        },
        5000))
        << popups_.join(QString()).toStdString();
    EXPECT_FALSE(wiring_->RecordingTroubled());
    Poll(2000);

    // Ending the run gives it a stored end time, which the comparison needs as its upper bound.
    ASSERT_TRUE(Control("SIM:STOP"));
    Sync(instrument_->PollGating());
    ASSERT_FALSE(instrument_->MrsRunOpen());
    // The run's end reaches the database through the results worker.
    ASSERT_TRUE(
        testing_support::WaitUntil([&] { return wiring_->Manager()->PendingJobs() == 0; }, 20000));
    QString error;
    std::vector<recording_test::StoredRun> runs;
    ASSERT_TRUE(recording_test::StoredRuns(connect_, &runs, &error)) << error.toStdString();
    ASSERT_EQ(runs.size(), 1U);
    // An end of 0 marks a run that is still open.
    EXPECT_NE(runs[0].end, 0) << "the run was left open";
    Rows stored;
    ASSERT_TRUE(recording_test::StoredRows(connect_, runs[0].testRun, &stored, &error))
        << error.toStdString();
    Rows expected;
    // The expected rows are taken for the stored run's own span, so changes outside it do not
    // count as missing.
    ASSERT_TRUE(recording_test::ExpectedRows(sim_->Address(1), runs[0].start, runs[0].end,
                                             &expected, &error))
        << error.toStdString();
    // Guards the equality check below, which would also hold if both lists were empty.
    EXPECT_GE(expected.size(), 6U);
    // Compared as text so that a failure prints the repeated rows instead of a bare false.
    EXPECT_EQ(recording_test::Duplicates(stored).toStdString(), std::string());
    EXPECT_TRUE(stored == expected) << recording_test::Difference(expected, stored).toStdString();
    EXPECT_EQ(Held(), 0);
}

// A whole run passes while the database is away: once it answers, the run is stored with its
// start, its end and its rows, though no read of it comes any more.
TEST_P(ResultsHeldLocally, RunThatPassedWhileTheDatabaseWasAwayIsStoredWhole) {
    ASSERT_TRUE(Sync(instrument_->Connect()));
    Sync(instrument_->PollGating());
    ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5000));
    Poll(1000);
    // The first run is closed while the database still answers. The second one then has both its
    // start and its end inside the fault, and nothing of it can have been stored beforehand.
    ASSERT_TRUE(Control("SIM:STOP"));
    Sync(instrument_->PollGating());
    ASSERT_FALSE(instrument_->MrsRunOpen());

    ASSERT_TRUE(Break());
    // The run opens on the instrument's side although the database cannot take it, so its start
    // has to be kept along with its rows.
    ASSERT_TRUE(Control("SIM:START"));
    Sync(instrument_->PollGating());
    ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5000));
    int held = 0;
    for (const char* event : {"SIM:ALARM LOS,1,0", "SIM:BURST B2,20,5", "SIM:ALARM LOS,0"}) {
        ASSERT_TRUE(Control(event)) << event;
        ++held;
        ASSERT_TRUE(PollUntil([&] { return Held() >= held; }, 15000))
            << event << popups_.join(QString()).toStdString();
    }
    Poll(1000);
    ASSERT_TRUE(Control("SIM:STOP"));
    Sync(instrument_->PollGating());
    ASSERT_FALSE(instrument_->MrsRunOpen());
    ASSERT_TRUE(Repair());
    // The run is over and this wait is given no instrument to poll, so the replay has to finish
    // without a new measurement to set it going. The trouble flag must clear as well as the count.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return Held() == 0 && !wiring_->RecordingTroubled(); }, 40000))
        << popups_.join(QString()).toStdString();

    QString error;
    std::vector<recording_test::StoredRun> runs;
    ASSERT_TRUE(recording_test::StoredRuns(connect_, &runs, &error)) << error.toStdString();
    ASSERT_EQ(runs.size(), 2U);
    // The later start marks the second run, so the check does not depend on the order in which
    // StoredRuns returns them. With starts of 100 and 160, the run at 160 is taken whichever comes
    // first.
    const recording_test::StoredRun& late = runs[1].start > runs[0].start ? runs[1] : runs[0];
    EXPECT_NE(late.end, 0) << "the run was left open";
    Rows stored;
    ASSERT_TRUE(recording_test::StoredRows(connect_, late.testRun, &stored, &error))
        << error.toStdString();
    // The simulator's second session cannot be read back as the first can: its changes are
    // checked one by one, each once, within the run.
    EXPECT_EQ(recording_test::Duplicates(stored).toStdString(), std::string());
    QStringList seen;
    for (const recording_test::Row& row : stored) {
        // Held rows must carry the time at which they were read. Rows stamped with the time of the
        // replay would fall after the run's end.
        EXPECT_GE(row.time, late.start);
        EXPECT_LE(row.time, late.end);
        seen << row.measurement + QLatin1Char('=') + row.value;
    }
    // B2=0 is the return to zero after the burst; it shows that the end of the burst was kept as
    // well as its beginning.
    for (const char* change : {"LOS=1", "LOS=0", "B2=0"}) {
        EXPECT_TRUE(seen.contains(QString::fromLatin1(change)))
            << change << ": " << recording_test::Listing(stored).toStdString();
    }
    // The error count of a burst depends on when the reads fall, so any value other than zero will
    // do.
    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [](const recording_test::Row& row) {
        return row.measurement == QLatin1String("B2") && row.value != QLatin1String("0");
    })) << recording_test::Listing(stored).toStdString();
}

// An interval without data seen while the database is away is written once it answers.
TEST_P(ResultsHeldLocally, IntervalWithoutDataSeenWhileAwayIsWrittenLater) {
    ASSERT_TRUE(Sync(instrument_->Connect()));
    Sync(instrument_->PollGating());
    ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5000));
    Poll(1000);
    ASSERT_TRUE(Break());
    // A read during the fault makes the database's trouble known.
    ASSERT_TRUE(Control("SIM:BURST B2,20,2"));
    ASSERT_TRUE(PollUntil([&] { return Held() >= 1; }, 15000))
        << popups_.join(QString()).toStdString();
    // The interval lies wholly in the past: it begins 100 seconds ago and ends 60 seconds ago.
    const qint64 from = platform::NowSeconds() - 100;
    // Reported directly to the manager instead of cutting the connection, so its bounds and reason
    // are known exactly and can be compared below.
    wiring_->Manager()->NoDataSeen(instrument_->Name(), from, from + 40,
                                   QStringLiteral("connection lost"));
    ASSERT_TRUE(Repair());
    ASSERT_TRUE(PollUntil([&] { return Held() == 0; }, 40000))
        << popups_.join(QString()).toStdString();

    results::CVellDatabase& database = *wiring_->Database().Second();
    std::vector<results::NoDataInterval> gaps;
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            // Each try starts afresh: the list is cleared, and a failed query, a run number of 0
            // or an empty list means not yet. The loop therefore covers the time between the last
            // held batch and the write of the interval.
            results::RunSpan run;
            gaps.clear();
            return results::RunDigest::LatestRun(database, instrument_->Name(), &run) &&
                   run.testRun != 0 &&
                   results::NoDataIntervals::ReadRun(database, run.testRun, 0, &gaps) &&
                   !gaps.empty();
        },
        5000));
    // Exactly one, so an interval written both during the fault and again after it would fail
    // here.
    ASSERT_EQ(gaps.size(), 1U);
    EXPECT_EQ(gaps[0].from, from);
    EXPECT_EQ(gaps[0].to, from + 40);
    EXPECT_EQ(gaps[0].reason, QStringLiteral("connection lost"));
}

// Results held while the database refused them are written only while this program still
// holds the instrument's lease: another PC that took it meanwhile records the run, so the held
// batches are kept aside, not written beside its rows, and the run is left open for it.
class LeaseLostWhileHolding : public ResultsHeldLocally {};

// Another host is written into the lease while a batch is held. When inserts work again the
// program must notice this before it replays, so the count of held batches falls to zero without
// their rows reaching the table.
TEST_P(LeaseLostWhileHolding, HeldBatchesAreKeptAsideAndTheRunLeftOpen) {
    ASSERT_TRUE(Sync(instrument_->Connect()));
    Sync(instrument_->PollGating());
    ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5000));
    Poll(1000);
    // Calls RefuseInserts and not Break, because the UPDATE below has to succeed while the
    // program's inserts fail; on a full disk the UPDATE could fail too.
    ASSERT_TRUE(RefuseInserts(true));
    ASSERT_TRUE(Control("SIM:BURST B2,20,5"));
    ASSERT_TRUE(PollUntil([&] { return Held() >= 1; }, 15000))
        << popups_.join(QString()).toStdString();
    {
        results::odbc::Connection connection;
        ASSERT_TRUE(connection.Open(connect_, 5));
        results::odbc::Statement take(connection, 5);
        // The heartbeat is set 600 seconds ahead, so the other PC's lease cannot run out during
        // the test, which would let this program take it back.
        ASSERT_TRUE(
            take.ExecDirect(QStringLiteral("UPDATE \"Recording Leases\" SET \"Host\" = 'LAB-PC-2', "
                                           "\"Process\" = 4321, \"Heartbeat\" = %1")
                                .arg(QDateTime::currentSecsSinceEpoch() + 600)));
        // The UPDATE has no WHERE clause; one changed row shows that the instrument's lease
        // existed and was the only one.
        ASSERT_EQ(take.RowCount(), 1);
    }
    ASSERT_TRUE(RefuseInserts(false));
    // Zero here means that the batches left the queue, not that they were stored; the checks on
    // the run and its rows below tell the two apart.
    ASSERT_TRUE(PollUntil([&] { return Held() == 0; }, 40000))
        << popups_.join(QString()).toStdString();
    EXPECT_TRUE(PollUntil(
        [&] { return Popup(QStringLiteral("LAB-PC-2 records this instrument since")); }, 5000))
        << popups_.join(QString()).toStdString();
    ASSERT_TRUE(
        testing_support::WaitUntil([&] { return wiring_->Manager()->PendingJobs() == 0; }, 20000));
    QString error;
    std::vector<recording_test::StoredRun> runs;
    ASSERT_TRUE(recording_test::StoredRuns(connect_, &runs, &error)) << error.toStdString();
    ASSERT_EQ(runs.size(), 1U);
    // The other PC is taken to be still recording this run, so an end written from here would cut
    // its recording short.
    EXPECT_EQ(runs[0].end, 0) << "the run was ended beside the PC that records it";
    Rows stored;
    ASSERT_TRUE(recording_test::StoredRows(connect_, runs[0].testRun, &stored, &error))
        << error.toStdString();
    // The B2 burst was made only after inserts were refused, so any B2 row must have come from a
    // held batch.
    for (const recording_test::Row& row : stored) {
        EXPECT_NE(row.measurement, QStringLiteral("B2")) << "a held row was written";
    }
}

// Only DiskFull, since the test calls RefuseInserts, which needs SQLite.
INSTANTIATE_TEST_SUITE_P(Faults, LeaseLostWhileHolding, testing::Values(Fault::DiskFull),
                         [](const testing::TestParamInfo<Fault>& param) {
                             // Replaces the default index, so the test's name ends in DiskFull and
                             // not in 0.
                             std::ostringstream name;
                             PrintTo(param.param, &name);
                             return name.str();
                         });

INSTANTIATE_TEST_SUITE_P(Faults, ResultsHeldLocally,
                         testing::Values(Fault::ServerStopped, Fault::DiskFull),
                         [](const testing::TestParamInfo<Fault>& param) {
                             std::ostringstream name;
                             PrintTo(param.param, &name);
                             return name.str();
                         });

// The console tool killed while the database is locked and results wait in its journal: the
// next start writes them first, then continues the run; each value once. The test makes the
// events: a B1 burst before the lock, an alarm and a B2 burst while it holds, a B3 burst after
// the restart.
constexpr char kKillScenario[] = R"({
  "instruments": [{"select": "1", "names": ["Kept 1"], "testRunning": true,
                   "testStartedMinutesAgo": 1, "background": 0}],
  "events": []
})";

// Runs the console tool as a separate process, because only a process can be killed without its
// destructors running. The test follows it through its standard output and through the database.
class KilledWhileHolding : public testing::Test {
protected:
    // The settings path goes into the child's environment only, so the tool reads the test's
    // temporary settings while the test process's own environment stays unchanged.
    void Start(QProcess& tool, int seconds) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LINESCOPE_SETTINGS"), settings_.Path());
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(LINESCOPE_CLI),
                   {QStringLiteral("supervise"), QStringLiteral("--install-dir"), installDir_,
                    QStringLiteral("--database"), connect_, QStringLiteral("--duration"),
                    QString::number(seconds)});
        ASSERT_TRUE(tool.waitForStarted(5000));
    }

    // The largest count of the "held" lines printed so far.
    static qint64 HeldShown(const QByteArray& output) {
        // Lines that are not JSON, such as one only partly received, parse to an empty object and
        // are passed over. The count is the fourth word of the text: "one two three 4 five" gives
        // 4, and a word that is no number gives 0. Taking the largest keeps a count once reached
        // even if later lines show fewer.
        qint64 most = 0;
        for (const QByteArray& line : output.split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QStringLiteral("event")).toString() == QLatin1String("held")) {
                const QString text = object.value(QStringLiteral("text")).toString();
                most = std::max(most, text.section(QLatin1Char(' '), 3, 3).toLongLong());
            }
        }
        return most;
    }

    // A failed query yields no rows, just as an empty run does. In a wait loop this reads as not
    // yet, so a database that is briefly busy only leads to another try.
    Rows StoredRowsOfTheRun() {
        std::vector<recording_test::StoredRun> runs;
        QString error;
        Rows rows;
        if (recording_test::StoredRuns(connect_, &runs, &error) && !runs.empty()) {
            recording_test::StoredRows(connect_, runs[0].testRun, &rows, &error);
        }
        return rows;
    }
    bool HasRowOf(const char* measurement) {
        for (const recording_test::Row& row : StoredRowsOfTheRun()) {
            if (row.measurement == QLatin1String(measurement)) {
                return true;
            }
        }
        return false;
    }
    // Seconds since the newest heartbeat: one of 1000 read at 1031 gives 31, the first age that
    // passes the test's limit of more than 30. MAX over an empty table returns a row holding NULL,
    // hence the extra check. The -1 for a failure never passes that limit, so the wait simply goes
    // on.
    static qint64 LeaseAge(const QString& connect) {
        results::odbc::Connection connection;
        if (!connection.Open(connect, 5)) {
            return -1;
        }
        results::odbc::Statement statement(connection, 5);
        bool hasRow = false;
        results::SqlValue heartbeat;
        if (!statement.ExecDirect(
                QStringLiteral("SELECT MAX(\"Heartbeat\") FROM \"Recording Leases\"")) ||
            !statement.Fetch(&hasRow) ||
            !statement.GetValue(1, results::SqlType::Integer, &heartbeat) || heartbeat.IsNull()) {
            return -1;
        }
        return QDateTime::currentSecsSinceEpoch() - heartbeat.ToInt();
    }
    bool Control(const QByteArray& command) { return sim_->Control(1, command); }

    testing_support::TempSettings settings_;
    QString installDir_;
    QString connect_;
    std::unique_ptr<simtest::ScenarioFile> scenario_;
    std::unique_ptr<simtest::SimProcess> sim_;
};

// Follows one run across two processes: the first stores a burst, holds three changes and is
// killed; the second writes those, then records the rest. One stored run that equals the
// simulator's values shows that the second start continued the run and did not open a new one.
TEST_F(KilledWhileHolding, NextStartWritesTheHeldResultsFirst) {
    installDir_ = settings_.Dir() + QStringLiteral("/install");
    QDir().mkpath(installDir_);
    settings_.Store().WriteNumber(QStringLiteral("SocketTimeout"), 2);
    settings_.Store().WriteText(QStringLiteral("MRSFreq"), QStringLiteral("1"));
    testing_support::EngineDatabase engine(TestEngine::Sqlite);
    QString reason;
    ASSERT_TRUE(engine.Create(&reason)) << reason.toStdString();
    // A write that waits half a second for the lock gives up, as a statement time-out.
    connect_ = engine.ConnectString().replace(QStringLiteral("Timeout=60000"),
                                              QStringLiteral("Timeout=500"));
    scenario_ = std::make_unique<simtest::ScenarioFile>(QByteArray(kKillScenario));
    sim_ = std::make_unique<simtest::SimProcess>(
        1,
        QStringList{QStringLiteral("--scenario"), scenario_->Path(), QStringLiteral("--time-scale"),
                    QStringLiteral("10"), QStringLiteral("--quiet"), QStringLiteral("--list-file"),
                    installDir_ + QStringLiteral("/M318V_QVM_history.txt")});
    ASSERT_TRUE(sim_->Start(&reason)) << reason.toStdString();

    const QString journal = results::HeldBatches::PathIn(installDir_);
    {
        QProcess first;
        Start(first, 60);
        QByteArray output;
        ASSERT_TRUE(testing_support::WaitUntil(
            [&] {
                // The wait of up to 100 ms both paces the loop and takes in output. The text is
                // accumulated because the marker may arrive split over two reads.
                first.waitForReadyRead(100);
                output += first.readAllStandardOutput();
                return output.contains("\"testRunning\":true");
            },
            30000))
            << output.toStdString();
        // This burst has to be in the database before the lock, so the run is already stored when
        // the trouble begins and the restart has something to continue.
        ASSERT_TRUE(Control("SIM:BURST B1,30,4"));
        ASSERT_TRUE(testing_support::WaitUntil(
            [&] {
                first.waitForReadyRead(100);
                output += first.readAllStandardOutput();
                return HasRowOf("B1");
            },
            30000))
            << output.toStdString() << first.readAllStandardError().toStdString();
        // Declared outside the inner block because the lock lasts as long as this connection's
        // transaction, which must stay open until the tool is dead.
        results::odbc::Connection locker;
        ASSERT_TRUE(locker.Open(connect_, 5));
        {
            results::odbc::Statement begin(locker, 5);
            // SQLite then lets no other connection write until the COMMIT, so the tool's writes
            // run into the shortened time-out.
            ASSERT_TRUE(begin.ExecDirect(QStringLiteral("BEGIN EXCLUSIVE")));
        }
        // The alarm and the B2 burst are read while the database is locked.
        // Each change waits for its own read, so each makes its own batch.
        int held = 0;
        for (const char* event : {"SIM:ALARM LOS,1,0", "SIM:BURST B2,20,5", "SIM:ALARM LOS,0"}) {
            ASSERT_TRUE(Control(event)) << event;
            ++held;
            // Progress is read from the tool's output and not from the database, which the test
            // itself has locked.
            ASSERT_TRUE(testing_support::WaitUntil(
                [&] {
                    first.waitForReadyRead(100);
                    output += first.readAllStandardOutput();
                    return HeldShown(output) >= held;
                },
                30000))
                << event << output.toStdString() << first.readAllStandardError().toStdString();
        }
        // Killed before the lock is released; in the other order the tool could write its held
        // batches in between and leave nothing for the second start to do. The kill allows no
        // clean-up, so whatever is in the journal was put there earlier.
        first.kill();
        ASSERT_TRUE(first.waitForFinished(5000));
        results::odbc::Statement commit(locker, 5);
        ASSERT_TRUE(commit.ExecDirect(QStringLiteral("COMMIT")));
    }
    EXPECT_GE(JournalCount(journal), 3);
    // Shows that the B2 values exist only in the journal, so finding them after the restart proves
    // the replay.
    EXPECT_FALSE(HasRowOf("B2"));
    // The killed program's claim on the instrument runs out (a lease lasts 30 seconds).
    ASSERT_TRUE(testing_support::WaitUntil([&] { return LeaseAge(connect_) > 30; }, 60000));

    QProcess second;
    // Uses the same install folder, settings and connect string as the first start, and so finds
    // the same journal and the same run.
    Start(second, 90);
    // The held rows go first; the run then goes on from them, so a later burst arrives too.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return HasRowOf("B2"); }, 15000));
    QByteArray output;
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            second.waitForReadyRead(100);
            output += second.readAllStandardOutput();
            return output.contains("\"testRunning\":true");
        },
        30000))
        << output.toStdString();
    // Made only once the second process reports the running test, so it is recorded from a live
    // read and not from the journal.
    ASSERT_TRUE(Control("SIM:BURST B3,10,3"));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return HasRowOf("B3"); }, 30000));
    ASSERT_TRUE(Control("SIM:STOP"));
    // The tool ends the run it follows, then stops itself.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            std::vector<recording_test::StoredRun> runs;
            QString error;
            return recording_test::StoredRuns(connect_, &runs, &error) && !runs.empty() &&
                   runs[0].end != 0;
        },
        20000));
    // Sent only after the run's end is stored. Unlike kill, this asks the process to end and lets
    // it leave with an exit code of its own, checked below.
    second.terminate();
    ASSERT_TRUE(second.waitForFinished(20000));
    // Collects what was printed after the last read, since the announcement checked below may be
    // part of it.
    output += second.readAllStandardOutput();
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(output.contains("Results held locally are recorded")) << output.toStdString();
    EXPECT_EQ(JournalCount(journal), 0);

    QString error;
    std::vector<recording_test::StoredRun> runs;
    ASSERT_TRUE(recording_test::StoredRuns(connect_, &runs, &error)) << error.toStdString();
    // A second run here would mean that the restart had opened a new one beside the run it should
    // continue.
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_NE(runs[0].end, 0) << "the run was left open";
    const Rows stored = StoredRowsOfTheRun();
    Rows expected;
    // The span covers both processes and the gap between them, so values from before the lock,
    // from the journal and from after the restart are checked together.
    ASSERT_TRUE(recording_test::ExpectedRows(sim_->Address(1), runs[0].start, runs[0].end,
                                             &expected, &error))
        << error.toStdString();
    EXPECT_GE(expected.size(), 6U);
    EXPECT_EQ(recording_test::Duplicates(stored).toStdString(), std::string());
    EXPECT_TRUE(stored == expected) << recording_test::Difference(expected, stored).toStdString();
}

// The e-mail worker with its journal against a real SMTP server that goes away, puts mails off
// and refuses some for good.
class MailHeldLocally : public testing::Test {
protected:
    // The sink is started even for the tests that stop it first: its port is chosen at Start, and
    // the address stored in the settings needs it. Stop keeps the port, so that address stays
    // right.
    void SetUp() override {
        QString reason;
        ASSERT_TRUE(sink_.Start(&reason)) << reason.toStdString();
        auto& store = settings_.Store();
        store.WriteText(QStringLiteral("SmtpServer"), sink_.Url());
        store.WriteText(QStringLiteral("SmtpSender"), QStringLiteral("linescope@example.test"));
        store.WriteText(QStringLiteral("EmailTested"), QStringLiteral("Y"));
        store.WriteNumber(QStringLiteral("MailRetryCapSeconds"), 2);
        journal_ = settings_.Dir() + QStringLiteral("/install/Journal/mail.journal");
    }

    static monitoring::MailJob Mail(const char* to, const char* subject) {
        return monitoring::MailJob{QString::fromLatin1(to), QString::fromLatin1(subject),
                                   QStringLiteral("body of ") + QString::fromLatin1(subject), false,
                                   nullptr};
    }

    // The worker is built on the caller's queue, so it has to end before the queue does; the tests
    // declare the queue first or reset the thread. The refusal consumer is set before Start, so no
    // refusal can come too early for it.
    std::unique_ptr<monitoring::CEmailThread> StartThread(CMailQueue& queue) {
        auto thread = std::make_unique<monitoring::CEmailThread>(queue, &transport_, nullptr, 50);
        thread->SetRefusalConsumer([this](const QString& text) {
            // The worker reports refusals while the test may be reading them, so both sides take
            // the mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            refusals_ << text;
        });
        thread->Start();
        return thread;
    }
    // The failed attempts of the oldest queued mail.
    static int FailedAttempts(CMailQueue& queue) {
        // Asks as if it were an hour later, so a mail still waiting for its next attempt counts as
        // due and is returned. An empty queue gives 0.
        const std::optional<CMailQueue::Queued> oldest =
            queue.NextDue(CMailQueue::Clock::now() + std::chrono::hours(1));
        return oldest ? oldest->attempts : 0;
    }
    QStringList Refusals() {
        // Returns a copy made under the lock, so the caller can read the list without holding it.
        std::lock_guard<std::mutex> lock(mutex_);
        return refusals_;
    }

    testing_support::TempSettings settings_;
    testing_support::SmtpSink sink_;
    platform::CSmtpTransport transport_;
    QString journal_;
    std::mutex mutex_;
    QStringList refusals_;
};

// Three mails are queued with the server down and must be delivered in that order after it
// returns. Comparing the whole list of subjects catches a mail that is lost, sent twice or
// overtaken.
TEST_F(MailHeldLocally, MailsQueuedWhileTheServerIsAwayArriveOnceInOrder) {
    sink_.Stop();
    CMailQueue queue;
    // Opened before the first mail is queued, so that each of the three goes into the journal; the
    // count of 3 below confirms it.
    ASSERT_TRUE(queue.OpenJournal(journal_));
    auto thread = StartThread(queue);
    for (const char* subject : {"first", "second", "third"}) {
        ASSERT_TRUE(queue.Queue(Mail("ops@example.test", subject)));
    }
    EXPECT_EQ(queue.Journaled(), 3);
    // Attempts fail while the server is away; the mails wait.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return FailedAttempts(queue) >= 2; }, 20000));
    // Two failed attempts on the oldest mail must not drop it or the ones behind it.
    EXPECT_EQ(queue.Size(), 3);
    QString reason;
    ASSERT_TRUE(sink_.Start(&reason)) << reason.toStdString();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return queue.Size() == 0; }, 20000));
    // Ends the worker before the sink's output is read, so no further delivery can follow the
    // comparison.
    thread.reset();
    EXPECT_EQ(sink_.Subjects(), (QStringList{QStringLiteral("first"), QStringLiteral("second"),
                                             QStringLiteral("third")}));
    EXPECT_EQ(JournalCount(journal_), 0);
    EXPECT_TRUE(Refusals().isEmpty());
}

// The inner block plays the first life of the program: on leaving it the thread is destroyed
// before the queue, with both mails unsent. The second queue knows of them only through the
// journal file.
TEST_F(MailHeldLocally, QueuedMailSurvivesARestart) {
    sink_.Stop();
    {
        CMailQueue queue;
        ASSERT_TRUE(queue.OpenJournal(journal_));
        auto thread = StartThread(queue);
        ASSERT_TRUE(queue.Queue(Mail("ops@example.test", "before the restart")));
        ASSERT_TRUE(queue.Queue(Mail("ops@example.test", "also before")));
        // At least one attempt has failed by then, so the restart also covers a mail that was
        // already tried and not just one freshly queued.
        ASSERT_TRUE(testing_support::WaitUntil([&] { return FailedAttempts(queue) >= 1; }, 20000));
    }
    EXPECT_EQ(JournalCount(journal_), 2);
    QString reason;
    ASSERT_TRUE(sink_.Start(&reason)) << reason.toStdString();
    CMailQueue queue;
    ASSERT_TRUE(queue.OpenJournal(journal_));
    // Queued after the journal was opened but before the worker starts, so the mails from the
    // earlier life must already stand ahead of it for the order below to hold.
    ASSERT_TRUE(queue.Queue(Mail("ops@example.test", "after the restart")));
    auto thread = StartThread(queue);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return queue.Size() == 0; }, 20000));
    thread.reset();
    EXPECT_EQ(sink_.Subjects(),
              (QStringList{QStringLiteral("before the restart"), QStringLiteral("also before"),
                           QStringLiteral("after the restart")}));
    EXPECT_EQ(JournalCount(journal_), 0);
}

// Covers the three answers a server can give: put off, refused for good, and accepted. Two 451
// replies must lead to a third, successful attempt, while a single 550 must end the mail and
// produce one notice.
TEST_F(MailHeldLocally, PutOffMailIsSentLaterAndRefusedMailIsToldOnceAndDropped) {
    // The sink started in SetUp accepts everything, and the refusing handler is chosen only when
    // the process is launched, so it has to be stopped and started again.
    sink_.Stop();
    sink_.SetRefusing(true);
    QString reason;
    ASSERT_TRUE(sink_.Start(&reason)) << reason.toStdString();
    CMailQueue queue;
    ASSERT_TRUE(queue.OpenJournal(journal_));
    auto thread = StartThread(queue);
    ASSERT_TRUE(queue.Queue(Mail("busy@example.test", "put off twice")));
    ASSERT_TRUE(queue.Queue(Mail("refused@example.test", "refused for good")));
    ASSERT_TRUE(queue.Queue(Mail("ops@example.test", "taken at once")));
    // An empty queue means that two mails were delivered and the refused one was dropped; had it
    // stayed for another attempt, this wait would run out.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return queue.Size() == 0; }, 30000))
        << sink_.Output().toStdString();
    thread.reset();
    // The mail behind the one put off does not wait for it.
    EXPECT_EQ(sink_.Subjects(),
              (QStringList{QStringLiteral("taken at once"), QStringLiteral("put off twice")}));
    const QStringList refusals = Refusals();
    // One notice in all: the two temporary replies to the other mail must not be reported as
    // refusals.
    ASSERT_EQ(refusals.size(), 1) << refusals.join(QLatin1Char('\n')).toStdString();
    // The notice has to name the mail by its subject and, as checked next, carry the server's
    // reply code, so that a reader can tell which mail was lost and why.
    EXPECT_TRUE(refusals[0].contains(QStringLiteral("\"refused for good\"")));
    EXPECT_TRUE(refusals[0].contains(QStringLiteral("550"))) << refusals[0].toStdString();
    EXPECT_EQ(JournalCount(journal_), 0);
}

}  // namespace
