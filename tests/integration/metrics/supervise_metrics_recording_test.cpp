// "linescope-cli supervise --metrics" recording into a results database: the rows the page
// counts are the rows that reached the database.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <optional>

#include "recording_oracle.h"
#include "tests/integration/metrics/http_client.h"
#include "tests/integration/results/engine_fixture.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/temp_settings.h"

namespace {

// The instrument's test is already running when the tool connects, so nothing has to start one,
// and the long burst keeps new records coming while the page is read.
constexpr char kScenario[] = R"({
  "instruments": [{"select": "1", "testRunning": true, "testStartedMinutesAgo": 1}],
  "events": [{"at": 5, "do": "burst", "item": "B1", "rate": 30, "for": 600}]
})";

// The value of a sample of the page as the text format gives it, for one instrument.
std::optional<qint64> Sample(const QByteArray& page, const QByteArray& series) {
    for (const QByteArray& line : page.split('\n')) {
        // The space after the series name makes the match exact, so a longer name with the same
        // beginning is passed over. For "linescope_test_running{instrument=\"Sim 1\"} 1" the value
        // is 1.
        if (line.startsWith(series + ' ')) {
            bool ok = false;
            const qint64 value = line.mid(series.size() + 1).toLongLong(&ok);
            // Text that is not a whole number counts as no sample.
            return ok ? std::optional<qint64>(value) : std::nullopt;
        }
    }
    return std::nullopt;
}

// The rows stored for the only run; -1 while there is none.
qint64 StoredRows(const QString& connect) {
    std::vector<recording_test::StoredRun> runs;
    recording_test::Rows rows;
    QString error;
    // A failed query also gives -1, so a caller can poll while the tool is still setting up the
    // database.
    if (!recording_test::StoredRuns(connect, &runs, &error) || runs.size() != 1 ||
        !recording_test::StoredRows(connect, runs[0].testRun, &rows, &error)) {
        return -1;
    }
    return static_cast<qint64>(rows.size());
}

// Runs the real command-line tool against a simulated instrument and an SQLite database, then
// compares the page's row counter with the rows found in the database.
TEST(SuperviseMetricsRecording, RowsWrittenAreTheRowsStored) {
    testing_support::EngineDatabase engine(testing_support::TestEngine::Sqlite);
    QString reason;
    ASSERT_TRUE(engine.Create(&reason)) << qPrintable(reason);
    session_test::SimFleet sim(1, kScenario,
                               {QStringLiteral("--time-scale"), QStringLiteral("10")});
    ASSERT_TRUE(sim.Start(&reason)) << qPrintable(reason);

    testing_support::TempSettings settings;
    settings.Store().WriteNumber(QStringLiteral("SocketTimeout"), 2);
    settings.Store().WriteText(QStringLiteral("MRSFreq"), QStringLiteral("1"));
    // The settings directory doubles as the install directory, where this list tells the tool
    // which instrument to supervise. The name "Sim 1" given here is the instrument label on the
    // page.
    QFile list(settings.Dir() + QStringLiteral("/M318V_QVM_history.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(QStringLiteral("IP=%1,Addr=1,Name=Sim 1,Last=Never\n").arg(sim.Address(1)).toUtf8());
    list.close();

    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the child process at the temporary settings, so it does not use those of the machine.
    environment.insert(QStringLiteral("LINESCOPE_SETTINGS"), settings.Path());
    tool.setProcessEnvironment(environment);
    // Port ":0" lets the system choose, so the real port has to be read from the tool's output.
    tool.start(QStringLiteral(LINESCOPE_CLI),
               {QStringLiteral("supervise"), QStringLiteral("--install-dir"), settings.Dir(),
                QStringLiteral("--database"), engine.ConnectString(), QStringLiteral("--metrics"),
                QStringLiteral(":0")});
    ASSERT_TRUE(tool.waitForStarted(5000));
    quint16 port = 0;
    ASSERT_TRUE(session_test::WaitUntil(
        [&] {
            tool.waitForReadyRead(50);
            while (tool.canReadLine()) {
                // Each output line is parsed as one JSON object. A line that is not JSON gives an
                // empty object and is passed over.
                const QJsonObject line = QJsonDocument::fromJson(tool.readLine()).object();
                if (line.value(QStringLiteral("event")) == QStringLiteral("metrics")) {
                    port = static_cast<quint16>(line.value(QStringLiteral("port")).toInt());
                }
            }
            return port != 0;
        },
        15000));

    const QByteArray rows = "linescope_rows_written_total{instrument=\"Sim 1\"}";
    const QByteArray running = "linescope_test_running{instrument=\"Sim 1\"}";
    const QByteArray behind = "linescope_records_behind{instrument=\"Sim 1\"}";
    QByteArray page;
    qint64 before = -1;
    qint64 after = -1;
    // Recording goes on meanwhile: the count lies between the rows stored before the scrape and
    // those stored after it.
    ASSERT_TRUE(session_test::WaitUntil(
        [&] {
            // Discards the tool's output so that it does not pile up in this process during the
            // polling.
            tool.readAllStandardOutput();
            before = StoredRows(engine.ConnectString());
            page = metrics_test::Request(port, QStringLiteral("/metrics")).body;
            after = StoredRows(engine.ConnectString());
            // Both counts must be above zero, or the comparison below could pass before anything
            // was recorded.
            return before > 0 && Sample(page, rows).value_or(0) > 0;
        },
        60000))
        << page.constData();
    // A missing sample becomes -1 and fails here, since before is at least 1. With 40 rows before
    // and 43 after, the page may show 40 to 43.
    EXPECT_LE(before, Sample(page, rows).value_or(-1));
    EXPECT_LE(Sample(page, rows).value_or(-1), after);
    EXPECT_EQ(Sample(page, running), 1);
    EXPECT_GE(Sample(page, behind).value_or(-1), 0);
    // The only supervisor of the database records the instrument: its lease is held here.
    EXPECT_EQ(Sample(page, "linescope_lease_held{instrument=\"Sim 1\"}"), 1) << page.constData();

    // On Unix this sends SIGTERM, which the tool must answer by finishing within 20 seconds with
    // exit code 0.
    tool.terminate();
    ASSERT_TRUE(tool.waitForFinished(20000));
    EXPECT_EQ(tool.exitCode(), 0);
}

}  // namespace
