// The results database fails under a running test (the server stops, the file goes away, a lock
// holds writes off) and comes back: the program says so, keeps the values on the instrument
// meanwhile and records them once it can, each once. A database that cannot be opened at start
// is told to the operator, and runs still open at exit are ended.

#include "app/monitoring_wiring.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/application_core.h"
#include "database_locker.h"
#include "measurement_polling.h"
#include "monitoring/measurement_batch.h"
#include "recording_oracle.h"
#include "results/results_manager.h"
#include "session/instrument.h"
#include "tests/integration/results/engine_fixture.h"
#include "tests/integration/simulator/sim_fixture.h"
#include "tests/support/sync.h"
#include "tests/support/temp_settings.h"

using app::CApplicationCore;
using app::CMonitoringWiring;
using app::MonitoringOptions;

namespace {

using recording_test::Rows;
using testing_support::Sync;
using testing_support::TestEngine;

enum class Fault { FileMovedAway, FileLocked, ServerStopped };

void PrintTo(Fault fault, std::ostream* os) {
    switch (fault) {
        case Fault::FileMovedAway:
            *os << "FileMovedAway";
            break;
        case Fault::FileLocked:
            *os << "FileLocked";
            break;
        case Fault::ServerStopped:
            *os << "ServerStopped";
            break;
    }
}

// Bursts and an alarm before and during the outage (scenario seconds, ten to a second); none
// near the end of the run, where the newest record may still be counting when it is read.
constexpr char kScenario[] = R"({
  "instruments": [{"select": "1", "names": ["Rec 1"], "testRunning": true,
                   "testStartedMinutesAgo": 1, "background": 0}],
  "events": [
    {"at": 15, "do": "burst", "item": "B1", "rate": 30, "for": 4},
    {"at": 45, "do": "burst", "item": "B2", "rate": 20, "for": 5},
    {"at": 60, "do": "alarm", "item": "LOS", "state": 1, "for": 6},
    {"at": 75, "do": "burst", "item": "B1", "rate": 10, "for": 3}
  ]
})";

class RecordingFixture {
protected:
    // False (with the reason) when the engine cannot be had here.
    bool MakeDatabase(TestEngine engine, QString* reason) {
        if (engine == TestEngine::PostgreSql) {
            if (!server_.Create(reason)) {
                return false;
            }
            qputenv("LINESCOPE_PG_HOST", "127.0.0.1");
            qputenv("LINESCOPE_PG_PORT", server_.Port().toLatin1());
            qputenv("LINESCOPE_PG_USER", "postgres");
        }
        engine_ = std::make_unique<testing_support::EngineDatabase>(engine);
        const bool made = engine_->Create(reason);
        if (engine == TestEngine::PostgreSql) {
            qunsetenv("LINESCOPE_PG_HOST");
            qunsetenv("LINESCOPE_PG_PORT");
            qunsetenv("LINESCOPE_PG_USER");
        }
        connect_ = engine_->ConnectString();
        return made;
    }

    bool StartSimulator(QString* reason) {
        scenario_ = std::make_unique<simtest::ScenarioFile>(QByteArray(kScenario));
        sim_ = std::make_unique<simtest::SimProcess>(
            1, QStringList{QStringLiteral("--scenario"), scenario_->Path(),
                           QStringLiteral("--time-scale"), QStringLiteral("10"),
                           QStringLiteral("--quiet")});
        return sim_->Start(reason);
    }

    void StartProgram() {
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
        wiring_->SetEventTextConsumer([this](const QString& text) { popups_ << text; });
        wiring_->Start();
        // The database connects in the background; the tests look at its outcome.
        testing_support::Sync(wiring_->DatabaseConnectEnded());
    }

    void AddInstrument() {
        session::CInstrument& instrument = core_->Instruments().AddNew();
        instrument.SetName(QStringLiteral("Rec 1"));
        instrument.SetLocation(QStringLiteral("Lab 2"));
        instrument.SetIpAddress(sim_->Address(1));
        instrument.SetUseIpAddress(1);
        wiring_->AttachInstruments();
        instrument_ = &instrument;
    }

    void Stop() {
        wiring_.reset();
        core_.reset();
    }

    // Measurement ticks five times a second (two records each).
    void Poll(int milliseconds) {
        testing_support::PollMeasurementsFor(*instrument_, milliseconds, 200);
    }
    bool PollUntil(const std::function<bool()>& done, int milliseconds) {
        return testing_support::PollMeasurementsUntil(*instrument_, done, milliseconds, 200);
    }

    bool Control(const QByteArray& command) { return sim_->Control(1, command); }

    bool Popup(const QString& part) const {
        for (const QString& text : popups_) {
            if (text.contains(part)) {
                return true;
            }
        }
        return false;
    }

    // The one stored run, its rows and what the simulator produced over its records.
    void ExpectRunMatchesSimulator() {
        // What the results worker was given is written first.
        ASSERT_TRUE(testing_support::WaitUntil(
            [&] { return wiring_->Manager() == nullptr || wiring_->Manager()->PendingJobs() == 0; },
            20000));
        QString error;
        std::vector<recording_test::StoredRun> runs;
        ASSERT_TRUE(recording_test::StoredRuns(connect_, &runs, &error)) << error.toStdString();
        ASSERT_EQ(runs.size(), 1U);
        EXPECT_NE(runs[0].end, 0) << "the run was left open";
        Rows stored;
        ASSERT_TRUE(recording_test::StoredRows(connect_, runs[0].testRun, &stored, &error))
            << error.toStdString();
        Rows expected;
        ASSERT_TRUE(recording_test::ExpectedRows(sim_->Address(1), runs[0].start, runs[0].end,
                                                 &expected, &error))
            << error.toStdString();
        EXPECT_GE(expected.size(), 6U);  // the bursts and the alarm of the scenario
        EXPECT_EQ(recording_test::Duplicates(stored).toStdString(), std::string());
        EXPECT_TRUE(stored == expected)
            << recording_test::Difference(expected, stored).toStdString() << "\nstored "
            << recording_test::Listing(stored).toStdString() << "\nexpected "
            << recording_test::Listing(expected).toStdString();
    }

    recording_test::PrivatePostgres server_;
    std::unique_ptr<testing_support::EngineDatabase> engine_;
    QString connect_;
    testing_support::TempSettings settings_;
    std::unique_ptr<simtest::ScenarioFile> scenario_;
    std::unique_ptr<simtest::SimProcess> sim_;
    QString installDir_;
    std::unique_ptr<CApplicationCore> core_;
    std::unique_ptr<CMonitoringWiring> wiring_;
    session::CInstrument* instrument_ = nullptr;
    QStringList popups_;
};

class RecordingOutage : public RecordingFixture, public testing::TestWithParam<Fault> {
protected:
    void SetUp() override {
        QString reason;
        const TestEngine engine =
            GetParam() == Fault::ServerStopped ? TestEngine::PostgreSql : TestEngine::Sqlite;
        if (!MakeDatabase(engine, &reason)) {
            if (engine == TestEngine::PostgreSql &&
                !testing_support::EngineDatabase::ServerRequired()) {
                GTEST_SKIP() << reason.toStdString();
            }
            FAIL() << reason.toStdString();
        }
        if (GetParam() == Fault::FileLocked) {
            // A write that waits half a second for the lock gives up, as a statement time-out.
            connect_.replace(QStringLiteral("Timeout=60000"), QStringLiteral("Timeout=500"));
        }
        ASSERT_TRUE(StartSimulator(&reason)) << reason.toStdString();
        StartProgram();
        ASSERT_TRUE(wiring_->DatabaseConnected());
        AddInstrument();
    }
    void TearDown() override { Stop(); }

    QString DataFile() const {
        return engine_->Folder() + QStringLiteral("/Database/VellDatabase.mdb");
    }

    bool Break() {
        switch (GetParam()) {
            case Fault::FileMovedAway:
                return QFile::rename(DataFile(), DataFile() + QStringLiteral(".away"));
            case Fault::FileLocked:
                return locker_.Lock(connect_, TestEngine::Sqlite);
            case Fault::ServerStopped:
                return server_.Stop();
        }
        return false;
    }
    bool Repair() {
        switch (GetParam()) {
            case Fault::FileMovedAway:
                return QFile::rename(DataFile() + QStringLiteral(".away"), DataFile());
            case Fault::FileLocked:
                return locker_.Unlock();
            case Fault::ServerStopped:
                return server_.Start();
        }
        return false;
    }

    testing_support::DatabaseLocker locker_;
};

TEST_P(RecordingOutage, ValuesHeldOnTheInstrumentAreRecordedOnceTheDatabaseAnswers) {
    ASSERT_TRUE(Sync(instrument_->Connect()));
    Sync(instrument_->PollGating());
    ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5000));
    Poll(2500);

    ASSERT_TRUE(Break());
    // The bursts and the alarm of the outage happen meanwhile.
    ASSERT_TRUE(
        PollUntil([&] { return Popup(QStringLiteral("Results database unavailable (")); }, 5000))
        << popups_.join(QString()).toStdString();
    Poll(5000);
    EXPECT_TRUE(wiring_->RecordingTroubled());
    ASSERT_TRUE(Repair());
    ASSERT_TRUE(PollUntil(
        [&] {
            return Popup(QStringLiteral("Results database available again: recording resumed"));
        },
        30000))
        << popups_.join(QString()).toStdString();
    EXPECT_FALSE(wiring_->RecordingTroubled());
    Poll(3000);

    ASSERT_TRUE(Control("SIM:STOP"));
    Sync(instrument_->PollGating());
    ASSERT_FALSE(instrument_->MrsRunOpen());
    ExpectRunMatchesSimulator();
}

INSTANTIATE_TEST_SUITE_P(Faults, RecordingOutage,
                         testing::Values(Fault::FileMovedAway, Fault::FileLocked,
                                         Fault::ServerStopped),
                         [](const testing::TestParamInfo<Fault>& param) {
                             std::ostringstream name;
                             PrintTo(param.param, &name);
                             return name.str();
                         });

struct LinkFault {
    const char* name;
    const char* command;  // to the simulator's control connection
    const char* clear;    // ends it, when it does not end by itself
};

void PrintTo(const LinkFault& fault, std::ostream* os) {
    *os << fault.name;
}

class RecordingLinkFault : public RecordingFixture, public testing::TestWithParam<LinkFault> {
protected:
    void SetUp() override {
        QString reason;
        ASSERT_TRUE(MakeDatabase(TestEngine::Sqlite, &reason)) << reason.toStdString();
        ASSERT_TRUE(StartSimulator(&reason)) << reason.toStdString();
        StartProgram();
        ASSERT_TRUE(wiring_->DatabaseConnected());
        AddInstrument();
    }
    void TearDown() override { Stop(); }
};

// A link fault in the middle of a run loses no value the instrument still holds and stores
// none twice, however the transactions of the measurement path fail.
TEST_P(RecordingLinkFault, LosesNoValueTheInstrumentStillHolds) {
    ASSERT_TRUE(Sync(instrument_->Connect()));
    Sync(instrument_->PollGating());
    ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5000));
    Poll(1500);

    // A drop closes the control connection too, before its error query is answered.
    Control(GetParam().command);
    Poll(3000);
    if (GetParam().clear != nullptr) {
        ASSERT_TRUE(Control(GetParam().clear));
    }
    // The status poll finds a link the fault cost; the restoration brings it back.
    Sync(instrument_->PollStatus());
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            if (!instrument_->Connected()) {
                Sync(instrument_->TryRestore());
            }
            return instrument_->Connected();
        },
        20000));
    EXPECT_TRUE(instrument_->MrsRunOpen()) << "the run goes on";
    Poll(3000);

    ASSERT_TRUE(Control("SIM:STOP"));
    Sync(instrument_->PollGating());
    ASSERT_FALSE(instrument_->MrsRunOpen());
    ExpectRunMatchesSimulator();
}

INSTANTIATE_TEST_SUITE_P(Faults, RecordingLinkFault,
                         testing::Values(LinkFault{"Drop", "SIM:DROP 2", nullptr},
                                         LinkFault{"DropWithReset", "SIM:DROP 2,1", nullptr},
                                         LinkFault{"StallPastTheTimeOut", "SIM:STALL 4", nullptr},
                                         LinkFault{"Drip", "SIM:DELAY 0,300000", "SIM:DELAY 0,0"},
                                         LinkFault{"Garbled", "SIM:GARBLE 3", nullptr},
                                         LinkFault{"Oversize", "SIM:OVERSIZE 2,200000", nullptr}),
                         [](const testing::TestParamInfo<LinkFault>& param) {
                             return std::string(param.param.name);
                         });

class RecordingLifecycle : public RecordingFixture, public testing::Test {
protected:
    void TearDown() override { Stop(); }
};

// A run the sessions never ended (an instrument whose reconnection failed, a test still
// running) ends at exit with its last recorded time instead of staying open.
TEST_F(RecordingLifecycle, RunLeftOpenEndsAtExitWithItsLastRecordedTime) {
    QString reason;
    ASSERT_TRUE(MakeDatabase(TestEngine::Sqlite, &reason)) << reason.toStdString();
    StartProgram();
    results::ResultsManager* manager = wiring_->Manager();
    ASSERT_NE(manager, nullptr);
    monitoring::MeasurementTableDefinition definition(QStringLiteral("Regenerator Section"));
    definition.AddColumn(QStringLiteral("[Count]"), QStringLiteral("int"));
    ASSERT_TRUE(manager->RegisterDefinitions(QStringLiteral("Lost 1"), {definition}));
    const qint64 start = 1797600000;
    manager->TestRunStarted(QStringLiteral("Lost 1"), QStringLiteral("Lab"), start);
    monitoring::MeasurementBatch batch;
    for (const qint64 time : {start + 5, start + 9}) {
        monitoring::MeasurementRecord record(QStringLiteral("Lost 1"),
                                             QStringLiteral("Regenerator Section"),
                                             QStringLiteral("B1"), time);
        record.AddValue(QStringLiteral("Count"), std::make_unique<monitoring::CVellLongType>(3));
        batch.Add(std::move(record));
    }
    ASSERT_TRUE(manager->RecordMeasurements(batch));
    Sync(wiring_->Shutdown());

    std::vector<recording_test::StoredRun> runs;
    ASSERT_TRUE(recording_test::StoredRuns(connect_, &runs, &reason)) << reason.toStdString();
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0].end, start + 9);
}

struct BadDatabase {
    const char* name;
    // What the connect string names, made in the folder.
    std::function<QString(const QString& folder)> make;
};

// A database that cannot be used at start is told plainly, and recording counts as failed.
TEST_F(RecordingLifecycle, DatabaseThatCannotBeOpenedIsToldToTheOperator) {
    const std::vector<BadDatabase> cases = {
        {"garbage file",
         [](const QString& folder) {
             QFile file(folder + QStringLiteral("/garbage.mdb"));
             file.open(QIODevice::WriteOnly);
             file.write(QByteArray(4096, 'x'));
             return QStringLiteral("Driver=SQLite3;Database=%1/garbage.mdb;NoCreat=1").arg(folder);
         }},
        {"missing file",
         [](const QString& folder) {
             return QStringLiteral("Driver=SQLite3;Database=%1/gone/VellDatabase.mdb;NoCreat=1")
                 .arg(folder);
         }},
        {"empty file without tables",
         [](const QString& folder) {
             return QStringLiteral("Driver=SQLite3;Database=%1/new.mdb").arg(folder);
         }},
        {"unknown driver",
         [](const QString&) { return QStringLiteral("Driver=No Such Driver;Database=x"); }},
    };
    for (const BadDatabase& bad : cases) {
        SCOPED_TRACE(bad.name);
        QTemporaryDir folder;
        connect_ = bad.make(folder.path());
        popups_.clear();
        StartProgram();
        EXPECT_FALSE(wiring_->DatabaseConnected());
        EXPECT_TRUE(wiring_->RecordingTroubled());
        EXPECT_FALSE(wiring_->DatabaseFailure().isEmpty());
        EXPECT_TRUE(testing_support::WaitUntil([&] {
            return Popup(QStringLiteral("Results database not available ("));
        })) << popups_.join(QString()).toStdString();
        Stop();
    }
}

// A database that answers but refuses every write (here a server session that is read-only)
// cannot record: the operator hears it at start instead of finding no runs later.
TEST_F(RecordingLifecycle, DatabaseThatRefusesWritesIsToldAtStart) {
    QString reason;
    engine_ = std::make_unique<testing_support::EngineDatabase>(TestEngine::PostgreSql);
    if (!engine_->Create(&reason)) {
        if (!testing_support::EngineDatabase::ServerRequired()) {
            GTEST_SKIP() << reason.toStdString();
        }
        FAIL() << reason.toStdString();
    }
    connect_ = engine_->ConnectString() +
               QStringLiteral(";ConnSettings=SET default_transaction_read_only=on");
    StartProgram();
    EXPECT_FALSE(wiring_->DatabaseConnected());
    EXPECT_TRUE(wiring_->DatabaseFailure().contains(QStringLiteral("does not accept writes")))
        << wiring_->DatabaseFailure().toStdString();
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        return Popup(QStringLiteral("Results database not available ("));
    })) << popups_.join(QString()).toStdString();
}

// The database file is missing when the program starts (a disk not yet mounted, a file being
// restored): the operator hears it, and recording begins once the file is back.
TEST_F(RecordingLifecycle, DatabaseMissingAtStartIsUsedOnceItIsBack) {
    QString reason;
    ASSERT_TRUE(MakeDatabase(TestEngine::Sqlite, &reason)) << reason.toStdString();
    connect_ += QStringLiteral(";NoCreat=1");
    const QString file = engine_->Folder() + QStringLiteral("/Database/VellDatabase.mdb");
    ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".away")));
    ASSERT_TRUE(StartSimulator(&reason)) << reason.toStdString();
    StartProgram();
    ASSERT_FALSE(wiring_->DatabaseConnected());
    AddInstrument();
    ASSERT_TRUE(Sync(instrument_->Connect()));
    Sync(instrument_->PollGating());
    // The connect fails on its own thread; its notice comes back through the event loop.
    EXPECT_TRUE(
        PollUntil([&] { return Popup(QStringLiteral("Results database not available (")); }, 10000))
        << popups_.join(QString()).toStdString();
    // Followed for its alarms meanwhile, recorded once the database is there.
    EXPECT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 10000));

    ASSERT_TRUE(QFile::rename(file + QStringLiteral(".away"), file));
    // The program tries again after pauses that double up to a minute; on a slow machine the
    // file may come back just after an attempt.
    ASSERT_TRUE(
        PollUntil([&] { return wiring_->DatabaseConnected() && instrument_->MrsRunOpen(); }, 70000))
        << popups_.join(QString()).toStdString();
    EXPECT_TRUE(Popup(QStringLiteral("Results database available again: recording resumed")));
    EXPECT_FALSE(wiring_->RecordingTroubled());
    Poll(5000);
    ASSERT_TRUE(Control("SIM:STOP"));
    Sync(instrument_->PollGating());
    ASSERT_FALSE(instrument_->MrsRunOpen());
    ExpectRunMatchesSimulator();
}

}  // namespace
