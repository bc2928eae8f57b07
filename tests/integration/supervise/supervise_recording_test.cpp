// linescope-cli supervise recording into a results database that it cannot open, after a crash
// of an earlier supervisor, and beside a second supervisor of the same instrument.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <csignal>

#include "recording_oracle.h"
#include "results/odbc.h"
#include "tests/integration/results/engine_fixture.h"
#include "tests/integration/simulator/sim_fixture.h"
#include "tests/support/temp_settings.h"

namespace {

using recording_test::Rows;

// The alarm falls in the first program's run, the B2 burst between a kill and the restart, and
// nothing near the end of a run, where the newest record may still be counting when it is read.
constexpr char kScenario[] = R"({
  "instruments": [{"select": "1", "names": ["Kept 1"], "testRunning": true,
                   "testStartedMinutesAgo": 1, "background": 0}],
  "events": [
    {"at": 20, "do": "burst", "item": "B1", "rate": 30, "for": 4},
    {"at": 90, "do": "alarm", "item": "LOS", "state": 1, "for": 6},
    {"at": 300, "do": "burst", "item": "B2", "rate": 20, "for": 5}
  ]
})";

class SuperviseRecording : public testing::Test {
protected:
    void SetUp() override {
        installDir_ = settings_.Dir() + QStringLiteral("/install");
        QDir().mkpath(installDir_);
        auto& store = settings_.Store();
        store.WriteNumber(QStringLiteral("SocketTimeout"), 2);
        store.WriteText(QStringLiteral("MRSFreq"), QStringLiteral("1"));
    }

    bool StartSimulator(QString* reason, const char* scenario = kScenario, int instruments = 1) {
        scenario_ = std::make_unique<simtest::ScenarioFile>(QByteArray(scenario));
        sim_ = std::make_unique<simtest::SimProcess>(
            instruments, QStringList{QStringLiteral("--scenario"), scenario_->Path(),
                                     QStringLiteral("--time-scale"), QStringLiteral("10"),
                                     QStringLiteral("--quiet"), QStringLiteral("--list-file"),
                                     installDir_ + QStringLiteral("/M318V_QVM_history.txt")});
        return sim_->Start(reason);
    }

    // Runs until it is stopped.
    void Start(QProcess& tool, const QString& database) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LINESCOPE_SETTINGS"), settings_.Path());
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(LINESCOPE_CLI),
                   {QStringLiteral("supervise"), QStringLiteral("--install-dir"), installDir_,
                    QStringLiteral("--database"), database});
        ASSERT_TRUE(tool.waitForStarted(5000));
    }

    // Reads the tool's output until it holds text, or the time is up.
    static bool WaitForOutput(QProcess& tool, QByteArray* output, const QByteArray& text,
                              int timeoutMs) {
        return testing_support::WaitUntil(
            [&] {
                tool.waitForReadyRead(50);
                *output += tool.readAllStandardOutput();
                return output->contains(text);
            },
            timeoutMs);
    }

    // Stops the tool as an operator would, once the test has seen what it waited for.
    static bool Stop(QProcess& tool, QByteArray* output) {
        tool.terminate();
        const bool ended = tool.waitForFinished(testing_support::Deadline(30000));
        *output += tool.readAllStandardOutput();
        return ended;
    }

    // Until the database holds the run, ended.
    static bool WaitForRunEnd(const QString& connect, int timeoutMs) {
        return testing_support::WaitUntil(
            [&] {
                std::vector<recording_test::StoredRun> runs;
                QString error;
                return recording_test::StoredRuns(connect, &runs, &error) && !runs.empty() &&
                       runs[0].end != 0;
            },
            timeoutMs);
    }

    static QStringList Notifications(const QByteArray& output) {
        QStringList texts;
        for (const QByteArray& line : output.split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QStringLiteral("event")).toString() == QLatin1String("notification")) {
                texts << object.value(QStringLiteral("text")).toString();
            }
        }
        return texts;
    }

    // Until the database holds a row of the run, or the time is up.
    bool WaitForRows(const QString& connect, int timeoutMs) {
        return testing_support::WaitUntil(
            [&] {
                std::vector<recording_test::StoredRun> runs;
                QString error;
                Rows rows;
                return recording_test::StoredRuns(connect, &runs, &error) && !runs.empty() &&
                       recording_test::StoredRows(connect, runs[0].testRun, &rows, &error) &&
                       !rows.empty();
            },
            timeoutMs);
    }

    // Seconds since the newest heartbeat of a recording lease (whole seconds since 1970); -1
    // while there is none.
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

    // Whether another connection can write to the data file at once: nobody holds it locked.
    static bool Writable(const QString& connect) {
        results::odbc::Connection connection;
        if (!connection.Open(connect + QStringLiteral(";Timeout=200"), 5)) {
            return false;
        }
        results::odbc::Transaction transaction(connection);
        results::odbc::Statement statement(connection, 1);
        // Rolled back when the transaction ends.
        return transaction.Began() &&
               statement.ExecDirect(QStringLiteral(
                   "UPDATE \"Recording Leases\" SET \"Heartbeat\" = \"Heartbeat\" WHERE 1 = 0"));
    }

    // How many live leases each recording process holds, fewest first.
    static QList<qint64> LeasesHeld(const QString& connect) {
        results::odbc::Connection connection;
        QList<qint64> held;
        if (!connection.Open(connect, 5)) {
            return held;
        }
        results::odbc::Statement statement(connection, 5);
        if (!statement.ExecDirect(
                QStringLiteral("SELECT COUNT(*) FROM \"Recording Leases\" WHERE \"Heartbeat\" "
                               ">= %1 GROUP BY \"Host\", \"Process\" ORDER BY 1")
                    .arg(QDateTime::currentSecsSinceEpoch() - 30))) {
            return held;
        }
        bool hasRow = false;
        results::SqlValue count;
        while (statement.Fetch(&hasRow) && hasRow &&
               statement.GetValue(1, results::SqlType::Integer, &count)) {
            held << count.ToInt();
        }
        return held;
    }

    // The runs that hold a row of the measurement.
    static int RunsWithRowOf(const QString& connect, const QString& measurement) {
        std::vector<recording_test::StoredRun> runs;
        QString error;
        if (!recording_test::StoredRuns(connect, &runs, &error)) {
            return 0;
        }
        int with = 0;
        for (const recording_test::StoredRun& run : runs) {
            Rows rows;
            if (recording_test::StoredRows(connect, run.testRun, &rows, &error) &&
                std::any_of(rows.begin(), rows.end(), [&](const recording_test::Row& row) {
                    return row.measurement == measurement;
                })) {
                ++with;
            }
        }
        return with;
    }

    // One run here: whether it holds a row of the measurement.
    static bool HasRowOf(const QString& connect, const QString& measurement) {
        return RunsWithRowOf(connect, measurement) > 0;
    }

    bool Control(const QByteArray& command) { return sim_->Control(1, command); }

    // One run, ended, whose rows are the simulator's changes over its records, each once.
    void ExpectOneCompleteRun(const QString& connect, std::size_t leastRows) {
        QString error;
        std::vector<recording_test::StoredRun> runs;
        ASSERT_TRUE(recording_test::StoredRuns(connect, &runs, &error)) << error.toStdString();
        ASSERT_EQ(runs.size(), 1U);
        EXPECT_NE(runs[0].end, 0) << "the run was left open";
        ExpectWholeRun(connect, runs[0], 1, leastRows);
    }

    // The run's rows are the simulator's changes of instrument k over the run's records, each
    // once.
    void ExpectWholeRun(const QString& connect, const recording_test::StoredRun& run, int k,
                        std::size_t leastRows = 0) {
        QString error;
        Rows stored;
        ASSERT_TRUE(recording_test::StoredRows(connect, run.testRun, &stored, &error));
        Rows expected;
        ASSERT_TRUE(
            recording_test::ExpectedRows(sim_->Address(k), run.start, run.end, &expected, &error))
            << error.toStdString();
        EXPECT_GE(expected.size(), leastRows);  // the scenario's bursts and alarm in the run
        EXPECT_EQ(recording_test::Duplicates(stored).toStdString(), std::string());
        EXPECT_TRUE(stored == expected)
            << recording_test::Difference(expected, stored).toStdString();
    }

    // The first supervisor records; a second of the same database and instrument is refused.
    void StartHolderAndRefused(const QString& connect, QProcess& first, QProcess& second,
                               QByteArray* output) {
        Start(first, connect);
        ASSERT_TRUE(WaitForRows(connect, 20000));
        Start(second, connect);
        // Its status poll sees the test and its measurement poll is refused.
        ASSERT_TRUE(WaitForOutput(second, output, "Results of Kept 1 are not recorded: ", 30000))
            << output->toStdString();
    }

    testing_support::TempSettings settings_;
    QString installDir_;
    std::unique_ptr<simtest::ScenarioFile> scenario_;
    std::unique_ptr<simtest::SimProcess> sim_;
};

// Asked to record into a database it cannot use, the tool says so and exits with status 3.
TEST_F(SuperviseRecording, DatabaseThatCannotBeUsedFailsTheRun) {
    QString reason;
    ASSERT_TRUE(StartSimulator(&reason)) << reason.toStdString();
    QFile garbage(settings_.Dir() + QStringLiteral("/garbage.mdb"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096, 'g'));
    garbage.close();
    QProcess tool;
    Start(tool, QStringLiteral("Driver=SQLite3;Database=%1;NoCreat=1").arg(garbage.fileName()));
    QByteArray output;
    // The database is tried on a thread of its own while the instruments connect.
    EXPECT_TRUE(WaitForOutput(tool, &output, "Results database not available (", 20000))
        << output.toStdString();
    ASSERT_TRUE(Stop(tool, &output));
    EXPECT_EQ(tool.exitCode(), 3);
    EXPECT_TRUE(tool.readAllStandardError().contains("results were not recorded"));
    EXPECT_TRUE(Notifications(output)
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("Results database not available (")))
        << output.toStdString();
    EXPECT_TRUE(output.contains("\"event\":\"status\"")) << output.toStdString();
}

// Killed while it records and started again, the tool continues the open run from its last
// stored record: nothing the instrument still held is lost. Its dead predecessor on the same PC
// holds no lease; started after the lease ran out, it is the same.
class KilledMidRun : public SuperviseRecording, public testing::WithParamInterface<bool> {};

TEST_P(KilledMidRun, IsContinuedByTheNextStart) {
    const bool waitForTheLease = GetParam();
    testing_support::EngineDatabase engine(testing_support::TestEngine::Sqlite);
    QString reason;
    ASSERT_TRUE(engine.Create(&reason)) << reason.toStdString();
    ASSERT_TRUE(StartSimulator(&reason)) << reason.toStdString();
    {
        QProcess first;
        Start(first, engine.ConnectString());
        ASSERT_TRUE(WaitForRows(engine.ConnectString(), 20000));
        first.kill();
        ASSERT_TRUE(first.waitForFinished(5000));
    }
    if (waitForTheLease) {
        // The killed program's claim on the instrument runs out (a lease lasts 30 seconds).
        ASSERT_TRUE(testing_support::WaitUntil(
            [&] { return LeaseAge(engine.ConnectString()) > 30; }, 45000));
    }
    QProcess second;
    Start(second, engine.ConnectString());
    QByteArray output;
    // The burst (at 30 s) reaches the database: after the lease ran out it lies in the gap the
    // restarted program caught up; restarted at once, the program records it as it comes.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            second.waitForReadyRead(50);
            output += second.readAllStandardOutput();
            return HasRowOf(engine.ConnectString(), "B2");
        },
        45000))
        << output.toStdString();
    EXPECT_FALSE(output.contains("are not recorded")) << output.toStdString();
    ASSERT_TRUE(Control("SIM:STOP"));
    EXPECT_TRUE(WaitForRunEnd(engine.ConnectString(), 30000));
    ASSERT_TRUE(Stop(second, &output));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    // At least the burst's start and end; after the long wait the earlier events too.
    ExpectOneCompleteRun(engine.ConnectString(), waitForTheLease ? 4 : 2);
}

INSTANTIATE_TEST_SUITE_P(Restart, KilledMidRun, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) {
                             return p.param ? std::string("AfterTheLeaseRanOut")
                                            : std::string("AtOnce");
                         });

// A second supervisor of the same instrument and database is refused and says so; the first
// records the run alone, each value once.
TEST_F(SuperviseRecording, SecondSupervisorOfAnInstrumentIsRefused) {
    testing_support::EngineDatabase engine(testing_support::TestEngine::Sqlite);
    QString reason;
    ASSERT_TRUE(engine.Create(&reason)) << reason.toStdString();
    ASSERT_TRUE(StartSimulator(&reason)) << reason.toStdString();
    QProcess first;
    QProcess second;
    QByteArray output;
    ASSERT_NO_FATAL_FAILURE(StartHolderAndRefused(engine.ConnectString(), first, second, &output));
    ASSERT_TRUE(Stop(second, &output));
    EXPECT_EQ(second.exitCode(), 3) << output.toStdString();
    EXPECT_TRUE(Notifications(output)
                    .join(QLatin1Char('\n'))
                    .contains(QStringLiteral("Results of Kept 1 are not recorded: ")))
        << output.toStdString();
    ASSERT_TRUE(Control("SIM:STOP"));
    EXPECT_TRUE(WaitForRunEnd(engine.ConnectString(), 30000));
    QByteArray firstOutput;
    ASSERT_TRUE(Stop(first, &firstOutput));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    ExpectOneCompleteRun(engine.ConnectString(), 2);
}

// A second supervisor that was refused the instrument takes it over when its holder dies, and
// continues the holder's run: what the holder read and never stored, and what came while
// nobody recorded, is caught up from the instrument, so the run is one and whole.
class TakeOver : public SuperviseRecording,
                 public testing::WithParamInterface<testing_support::TestEngine> {};

TEST_P(TakeOver, SecondSupervisorContinuesTheRunOfAHolderThatDied) {
    testing_support::EngineDatabase engine(GetParam());
    QString reason;
    if (!engine.Create(&reason)) {
        if (GetParam() == testing_support::TestEngine::PostgreSql &&
            !testing_support::EngineDatabase::ServerRequired()) {
            GTEST_SKIP() << reason.toStdString();
        }
        FAIL() << reason.toStdString();
    }
    ASSERT_TRUE(StartSimulator(&reason)) << reason.toStdString();
    QProcess first;
    QProcess second;
    QByteArray output;
    ASSERT_NO_FATAL_FAILURE(StartHolderAndRefused(engine.ConnectString(), first, second, &output));
    first.kill();
    ASSERT_TRUE(first.waitForFinished(5000));
    // The refused supervisor tries the lease again once a lease's time has passed.
    EXPECT_TRUE(WaitForOutput(second, &output, "Results of Kept 1 are recorded here now: ", 60000))
        << output.toStdString();
    // The burst at 300 s falls while nobody records: the take-over catches it up.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            second.waitForReadyRead(50);
            output += second.readAllStandardOutput();
            return HasRowOf(engine.ConnectString(), "B2");
        },
        60000))
        << output.toStdString();
    ASSERT_TRUE(Control("SIM:STOP"));
    EXPECT_TRUE(WaitForRunEnd(engine.ConnectString(), 30000));
    ASSERT_TRUE(Stop(second, &output));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    ExpectOneCompleteRun(engine.ConnectString(), 4);
}

INSTANTIATE_TEST_SUITE_P(Engines, TakeOver,
                         testing::Values(testing_support::TestEngine::Sqlite,
                                         testing_support::TestEngine::PostgreSql),
                         [](const testing::TestParamInfo<testing_support::TestEngine>& p) {
                             return p.param == testing_support::TestEngine::Sqlite
                                        ? std::string("Sqlite")
                                        : std::string("PostgreSql");
                         });

// Four instruments, each with a burst of its own, the last of them after the fleet is shared.
constexpr char kFleetScenario[] = R"({
  "instruments": [{"select": "1-4", "names": ["Kept 1", "Kept 2", "Kept 3", "Kept 4"],
                   "testRunning": true, "testStartedMinutesAgo": 1, "background": 0}],
  "events": [
    {"at": 20, "do": "burst", "item": "B1", "rate": 30, "for": 4},
    {"at": 90, "do": "alarm", "item": "LOS", "state": 1, "for": 6},
    {"at": 900, "do": "burst", "item": "B2", "rate": 20, "for": 5}
  ]
})";

// A second supervisor of the same database gets its share of the fleet: the first leaves it
// instruments until each records two, and every run stays one and whole across the hand-over.
TEST_F(SuperviseRecording, TwoSupervisorsShareTheFleetAndLoseNothing) {
    testing_support::EngineDatabase engine(testing_support::TestEngine::Sqlite);
    QString reason;
    ASSERT_TRUE(engine.Create(&reason)) << reason.toStdString();
    ASSERT_TRUE(StartSimulator(&reason, kFleetScenario, 4)) << reason.toStdString();
    QProcess first;
    Start(first, engine.ConnectString());
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return LeasesHeld(engine.ConnectString()) == QList<qint64>{4}; }, 30000));
    QProcess second;
    Start(second, engine.ConnectString());
    QByteArray output;
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            second.waitForReadyRead(50);
            output += second.readAllStandardOutput();
            return LeasesHeld(engine.ConnectString()) == QList<qint64>{2, 2};
        },
        120000))
        << output.toStdString();
    for (int k = 1; k <= 4; ++k) {
        ASSERT_TRUE(sim_->Control(k, "SIM:BURST B2,20,5"));
    }
    // Each burst is stored before the tests stop.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return RunsWithRowOf(engine.ConnectString(), "B2") == 4; }, 60000));
    for (int k = 1; k <= 4; ++k) {
        ASSERT_TRUE(sim_->Control(k, "SIM:STOP"));
    }
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            std::vector<recording_test::StoredRun> runs;
            QString error;
            return recording_test::StoredRuns(engine.ConnectString(), &runs, &error) &&
                   runs.size() == 4 &&
                   std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r.end != 0; });
        },
        60000));
    QByteArray firstOutput;
    ASSERT_TRUE(Stop(first, &firstOutput));
    ASSERT_TRUE(Stop(second, &output));
    std::vector<recording_test::StoredRun> runs;
    ASSERT_TRUE(recording_test::StoredRuns(engine.ConnectString(), &runs, &reason));
    ASSERT_EQ(runs.size(), 4U) << "a run was split at the hand-over";
    for (const recording_test::StoredRun& run : runs) {
        SCOPED_TRACE(run.instrument.toStdString());
        ExpectWholeRun(engine.ConnectString(), run, run.instrument.right(1).toInt());
    }
}

// A supervisor that hangs for longer than its lease loses the instrument to the one that was
// refused; woken, it finds its lease taken, stops writing and leaves the run open for its
// successor, which continues it to the test's end.
TEST_F(SuperviseRecording, HolderThatHungLeavesTheRunToItsSuccessor) {
    testing_support::EngineDatabase engine(testing_support::TestEngine::Sqlite);
    QString reason;
    ASSERT_TRUE(engine.Create(&reason)) << reason.toStdString();
    ASSERT_TRUE(StartSimulator(&reason)) << reason.toStdString();
    QProcess first;
    QProcess second;
    QByteArray output;
    ASSERT_NO_FATAL_FAILURE(StartHolderAndRefused(engine.ConnectString(), first, second, &output));
    // Stopped between its writes: stopped inside one, it would hold the data file locked.
    const auto pid = static_cast<pid_t>(first.processId());
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            ::kill(pid, SIGSTOP);
            if (Writable(engine.ConnectString())) {
                return true;
            }
            ::kill(pid, SIGCONT);
            return false;
        },
        20000));
    EXPECT_TRUE(WaitForOutput(second, &output, "Results of Kept 1 are recorded here now: ", 60000))
        << output.toStdString();
    ::kill(pid, SIGCONT);
    QByteArray firstOutput;
    EXPECT_TRUE(WaitForOutput(first, &firstOutput, "Results of Kept 1 are not recorded: ", 30000))
        << firstOutput.toStdString();
    std::vector<recording_test::StoredRun> runs;
    ASSERT_TRUE(recording_test::StoredRuns(engine.ConnectString(), &runs, &reason))
        << reason.toStdString();
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_EQ(runs[0].end, 0) << "the hung supervisor ended the run its successor records";
    ASSERT_TRUE(Control("SIM:STOP"));
    EXPECT_TRUE(WaitForRunEnd(engine.ConnectString(), 30000));
    ASSERT_TRUE(Stop(first, &firstOutput));
    ASSERT_TRUE(Stop(second, &output));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    ExpectOneCompleteRun(engine.ConnectString(), 4);
}

}  // namespace
