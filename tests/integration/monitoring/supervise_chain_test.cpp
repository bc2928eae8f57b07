// linescope-cli supervise with a results database: a simulated test run is recorded, notified
// and reported, and the console says so.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>

#include "results/results_database.h"
#include "results/vell_mfc_project_set.h"
#include "tests/integration/results/engine_fixture.h"
#include "tests/integration/simulator/sim_fixture.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"

namespace {

// Runs the command-line tool as a separate process against a simulated instrument and a newly
// created SQLite database, then checks its JSON output, its report files and the stored run.
// Settings, install folder, simulator and autoreport file are all in place before the tool starts,
// as it is pointed at them by its environment and arguments. A polling lambda rebuilds the lists
// of reports, notifications and control changes from the output gathered so far, until two control
// changes and a report of the start were seen. The test opens the database itself only after the
// tool has ended.
TEST(SuperviseChain, RunIsReportedOnTheConsole) {
    testing_support::TempSettings settings;
    testing_support::EngineDatabase engine(testing_support::TestEngine::Sqlite);
    QString reason;
    ASSERT_TRUE(engine.Create(&reason)) << reason.toStdString();
    const QString installDir = settings.Dir() + QStringLiteral("/install");
    // The simulator's history file and the autoreport file both go here, and opening a file for
    // writing does not create missing folders.
    QDir().mkpath(installDir);

    // The events are not listed in time order: control is taken at 30, the alarm comes at 60 and
    // the user leaves at 80.
    simtest::ScenarioFile scenario(R"({
      "instruments": [{"select": "1", "names": ["Console 1"], "testRunning": true,
                       "testStartedMinutesAgo": 1, "background": 0}],
      "events": [{"at": 60, "do": "alarm", "item": "LOS", "state": 1, "for": 5},
                 {"at": 30, "do": "user", "name": "asmith", "pc": "NOC-PC-02", "control": 1},
                 {"at": 80, "do": "leave", "name": "asmith"}]
    })");
    simtest::SimProcess sim(
        1, {QStringLiteral("--scenario"), scenario.Path(), QStringLiteral("--time-scale"),
            QStringLiteral("10"), QStringLiteral("--quiet"), QStringLiteral("--list-file"),
            installDir + QStringLiteral("/M318V_QVM_history.txt")});
    ASSERT_TRUE(sim.Start(&reason)) << reason.toStdString();

    auto& store = settings.Store();
    store.WriteNumber(QStringLiteral("SocketTimeout"), 2);
    store.WriteText(QStringLiteral("MRSFreq"), QStringLiteral("1"));
    store.WriteFlag(QStringLiteral("ReportPersist"));
    QFile autoreport(installDir + QStringLiteral("/M318V_QVM_autoreport.txt"));
    ASSERT_TRUE(autoreport.open(QIODevice::WriteOnly));
    // The instrument name has to stay the same as in the scenario above and in the report text and
    // database row checked below.
    autoreport.write("Instruments=Console 1\r\nGeneration=Periodic\r\nPeriod=30\r\nDisplay=WF");
    autoreport.close();

    // Declared after the simulator and the database, so it is destroyed before them: if an
    // assertion returns early, the QProcess destructor kills the tool while both still exist.
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Added to a copy of the system environment, because setProcessEnvironment replaces the whole
    // environment of the child.
    environment.insert(QStringLiteral("LINESCOPE_SETTINGS"), settings.Path());
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(LINESCOPE_CLI),
               {QStringLiteral("supervise"), QStringLiteral("--install-dir"), installDir,
                QStringLiteral("--database"), engine.ConnectString()});

    QStringList reports;
    QStringList notifications;
    QStringList controls;
    QByteArray output;
    // Seen when the report was read: a later report may be written to the same file.
    bool startReported = false;
    const auto readOutput = [&] {
        output += tool.readAllStandardOutput();
        // The lists are rebuilt from the whole output on each call, so they are emptied first;
        // otherwise each poll would add the earlier events again.
        reports.clear();
        notifications.clear();
        controls.clear();
        for (const QByteArray& line : output.split('\n')) {
            // A line that has only partly arrived does not parse and gives an empty object, which
            // matches no event; it is counted by a later call, once the rest is in.
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QStringLiteral("event")).toString() == QLatin1String("report")) {
                reports << object.value(QStringLiteral("file")).toString();
            } else if (object.value(QStringLiteral("event")).toString() ==
                       QLatin1String("notification")) {
                notifications << object.value(QStringLiteral("text")).toString();
            } else if (object.value(QStringLiteral("event")).toString() ==
                       QLatin1String("control")) {
                controls << object.value(QStringLiteral("kind")).toString() + QLatin1Char(' ') +
                                object.value(QStringLiteral("user")).toString() + QLatin1Char('@') +
                                object.value(QStringLiteral("pc")).toString();
            }
        }
        startReported =
            startReported || std::any_of(reports.begin(), reports.end(), [](const QString& path) {
                QFile report(path);
                return report.open(QIODevice::ReadOnly) &&
                       report.readAll().contains("Test Run Started on instrument Console 1");
            });
        return controls.size() >= 2 && startReported;
    };
    // The test has seen what it needs once the user has gone and the start is reported; then the
    // tool is stopped as an operator would.
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] {
            // Lets QProcess take in new output, as no event loop runs here. A timeout is no
            // failure, since the condition is simply checked again.
            tool.waitForReadyRead(50);
            return readOutput();
        },
        40000))
        << output.toStdString();
    tool.terminate();
    ASSERT_TRUE(tool.waitForFinished(testing_support::Deadline(20000)));
    // Picks up what the tool wrote between the last poll and its end, so the checks below see the
    // complete output.
    readOutput();
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();

    results::ResultsDatabase database;
    results::ConnectOptions connect;
    connect.firstConnect = connect.secondConnect = engine.ConnectString();
    connect.dataFile = engine.Folder() + QStringLiteral("/no such file");
    ASSERT_TRUE(database.Connect(connect));
    std::vector<results::TestRunRow> runs;
    ASSERT_TRUE(database.SecondTestRuns()->ReadAll(&runs));
    ASSERT_EQ(runs.size(), 1U) << output.toStdString();
    EXPECT_EQ(runs[0].instrument.trimmed(), QStringLiteral("Console 1"));
    ASSERT_FALSE(reports.isEmpty()) << output.toStdString();
    // Which report comes first depends on the machine's pace; one of them told of the start.
    for (const QString& path : reports) {
        EXPECT_TRUE(path.startsWith(installDir + QStringLiteral("/Results/")))
            << path.toStdString();
    }
    EXPECT_TRUE(startReported) << output.toStdString();
    // Another user came, took control and went during the run: the console says so.
    EXPECT_EQ(controls, (QStringList{QStringLiteral("Take asmith@NOC-PC-02"),
                                     QStringLiteral("Release asmith@NOC-PC-02")}))
        << output.toStdString();
    // The default criteria of a new instrument notify nothing; the run is in the database.
    EXPECT_TRUE(QFile::exists(installDir + QStringLiteral("/M318V_QVM_notify.txt")));
}

}  // namespace
