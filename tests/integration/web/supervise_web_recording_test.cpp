// "linescope-cli supervise --web" recording into a results database: the instrument's page
// shows its newest run, the run's control history and a plot of its counters, read from the
// database without holding the supervisor.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QXmlStreamReader>

#include "tests/integration/results/engine_fixture.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/integration/web/web_client.h"
#include "tests/support/temp_settings.h"

namespace {

// The test is already running here, so the tool finds a run to record without anyone starting one.
// The burst on B1 is there to put something in the counters that the plot is drawn from.
constexpr char kScenario[] = R"({
  "instruments": [{"select": "1", "testRunning": true, "testStartedMinutesAgo": 1}],
  "events": [{"at": 2, "do": "burst", "item": "B1", "rate": 30, "for": 600}]
})";

// The number of lines an SVG document draws; -1 when it is not well-formed.
int Polylines(const QByteArray& svg) {
    // The count is by local name, wherever the element stands in the tree.
    QXmlStreamReader xml(svg);
    int lines = 0;
    while (!xml.atEnd()) {
        // On malformed input readNext() returns Invalid and atEnd() turns true, so the loop ends
        // there too.
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            xml.name() == QLatin1String("polyline")) {
            ++lines;
        }
    }
    // A count reached before an error is thrown away, so a cut-off plot with lines in it still
    // gives -1 and fails the caller's "at least 1".
    return xml.hasError() ? -1 : lines;
}

TEST(SuperviseWebRecording, TheInstrumentsPageShowsItsNewestRun) {
    // Declared before the tool's process, and so destroyed after it: QProcess ends the child
    // first, even when an assertion leaves the test early.
    testing_support::EngineDatabase engine(testing_support::TestEngine::Sqlite);
    QString reason;
    ASSERT_TRUE(engine.Create(&reason)) << qPrintable(reason);
    session_test::SimFleet sim(1, kScenario);
    ASSERT_TRUE(sim.Start(&reason)) << qPrintable(reason);

    testing_support::TempSettings settings;
    settings.Store().WriteNumber(QStringLiteral("SocketTimeout"), 2);
    settings.Store().WriteText(QStringLiteral("MRSFreq"), QStringLiteral("1"));
    QFile list(settings.Dir() + QStringLiteral("/M318V_QVM_history.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(QStringLiteral("IP=%1,Addr=1,Name=Sim 1,Last=Never\n").arg(sim.Address(1)).toUtf8());
    // Closing flushes the list to disk, which has to happen before the tool starts and reads it.
    list.close();

    QProcess tool;
    // setProcessEnvironment() replaces the whole environment, so the system's is copied first and
    // the child keeps its paths.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LINESCOPE_SETTINGS"), settings.Path());
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(LINESCOPE_CLI),
               {QStringLiteral("supervise"), QStringLiteral("--install-dir"), settings.Dir(),
                QStringLiteral("--database"), engine.ConnectString(), QStringLiteral("--web"),
                QStringLiteral("0")});
    ASSERT_TRUE(tool.waitForStarted(5000));
    web_test::Target target;
    // The port is asked for as 0, so the real one is known only from the tool's "web" event.
    // canReadLine() leaves a half-written line in the buffer for the next round, and a line that
    // is not JSON becomes an empty object and is passed over.
    ASSERT_TRUE(session_test::WaitUntil(
        [&] {
            tool.waitForReadyRead(50);
            while (tool.canReadLine()) {
                const QJsonObject line = QJsonDocument::fromJson(tool.readLine()).object();
                if (line.value(QStringLiteral("event")) == QStringLiteral("web")) {
                    target.port = static_cast<quint16>(line.value(QStringLiteral("port")).toInt());
                }
            }
            return target.port != 0;
        },
        15000));

    // Another user takes control during the run; the run's history says so once it is stored.
    QJsonObject run;
    ASSERT_TRUE(session_test::WaitUntil(
        [&] {
            // The output is no longer needed; dropping it keeps the buffer from growing during the
            // wait.
            tool.readAllStandardOutput();
            const web_test::Reply reply = web_test::Get(target, "/api/instrument?name=Sim%201");
            run = QJsonDocument::fromJson(reply.body)
                      .object()
                      .value(QStringLiteral("run"))
                      .toObject();
            // A failed request or a missing key ends in an empty object, which fails this test and
            // is simply polled again.
            return run.value(QStringLiteral("status")) == QStringLiteral("read") &&
                   !run.value(QStringLiteral("counters")).toArray().isEmpty();
        },
        60000))
        << QJsonDocument(run).toJson().constData();
    // The name carries angle brackets so that the page's escaping can be checked below; the JSON
    // must give it back unescaped.
    ASSERT_TRUE(sim.Control(1, "SIM:USER \"Ann <ops>\",\"pc-9\",1"));
    ASSERT_TRUE(session_test::WaitUntil(
        [&] {
            tool.readAllStandardOutput();
            const web_test::Reply reply = web_test::Get(target, "/api/instrument?name=Sim%201");
            run = QJsonDocument::fromJson(reply.body)
                      .object()
                      .value(QStringLiteral("run"))
                      .toObject();
            for (const QJsonValue event : run.value(QStringLiteral("control")).toArray()) {
                if (event.toObject().value(QStringLiteral("user")) == QStringLiteral("Ann <ops>")) {
                    return true;
                }
            }
            return false;
        },
        60000))
        << QJsonDocument(run).toJson().constData();
    EXPECT_GT(run.value(QStringLiteral("testRun")).toInt(), 0);
    // A missing key would be undefined, not null, so this also requires "end" to be present.
    EXPECT_TRUE(run.value(QStringLiteral("end")).isNull()) << "the run is still open";

    // The page is fetched after the JSON has shown the control event, so its row is already
    // stored.
    const web_test::Reply page = web_test::Get(target, "/instrument?name=Sim%201");
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("<h2>Newest run</h2>")) << page.body.constData();
    EXPECT_TRUE(
        page.body.contains("<img class=\"plot\" src=\"/instrument/plot.svg?name=Sim%201\""));
    EXPECT_TRUE(page.body.contains("<td>Ann &lt;ops&gt;</td>"));
    const web_test::Reply plot = web_test::Get(target, "/instrument/plot.svg?name=Sim%201");
    ASSERT_EQ(plot.status, 200);
    EXPECT_EQ(plot.Header("content-type"), "image/svg+xml");
    EXPECT_GE(Polylines(plot.body), 1) << plot.body.constData();

    tool.terminate();
    ASSERT_TRUE(tool.waitForFinished(20000));
    EXPECT_EQ(tool.exitCode(), 0);
}

}  // namespace
