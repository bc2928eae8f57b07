// "linescope-cli supervise --web" against the simulator: the fleet's states as the page and its
// JSON show them, names that try to be markup, and the token with the metrics on the same port.

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>
#include <functional>

#include "tests/integration/session/session_fixture.h"
#include "tests/integration/web/web_client.h"
#include "tests/support/temp_settings.h"

namespace {

using web_test::Get;
using web_test::Reply;

// Holds all five characters that HTML escapes, with a complete tag, and is used as list entry,
// JSON value and query parameter.
const QString kHostile = QStringLiteral("<b>\"Rack\" & 'B'</b>");

// Runs the tool as a child process and watches it over HTTP. A test writes the list, calls
// Start(), then WaitForWebLine(), which sets the target that FleetUntil() polls, and ends with
// Stop(). The latest fleet stays in a member, so checks after a wait see the same snapshot that
// ended it.
class SuperviseWebTest : public ::testing::Test {
protected:
    void WriteList(const session_test::SimFleet& sim, const QStringList& names) {
        QFile list(settings.Dir() + QStringLiteral("/M318V_QVM_history.txt"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        // The simulator counts instruments from 1, so names[0] belongs to Address(1) and to
        // Control(1, ...). The file is flushed when it goes out of scope, before Start() is
        // called.
        for (qsizetype k = 0; k < names.size(); ++k) {
            list.write(QStringLiteral("IP=%1,Addr=1,Name=%2,Last=Never,Location=Lab <1>\n")
                           .arg(sim.Address(static_cast<int>(k + 1)), names[k])
                           .toUtf8());
        }
    }

    // The default timeout of 60 seconds is longer than the 40 seconds a test waits for a stalled
    // instrument, which is expected to show as not answering and not as lost.
    void Start(const QStringList& extra, int socketTimeoutSeconds = 60) {
        settings.Store().WriteNumber(QStringLiteral("SocketTimeout"),
                                     static_cast<quint16>(socketTimeoutSeconds));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LINESCOPE_SETTINGS"), settings.Path());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(LINESCOPE_CLI),
                      QStringList{QStringLiteral("supervise"), QStringLiteral("--install-dir"),
                                  settings.Dir()} +
                          extra);
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    // The supervisor's line that says where the web view is; empty when it ended first.
    QJsonObject WaitForWebLine() {
        QJsonObject found;
        // The wait's result is not used: a timeout and an early exit both leave the object empty.
        // This method returns a value, so it cannot use ASSERT macros, and callers check the port
        // instead.
        session_test::WaitUntil(
            [&] {
                process.waitForReadyRead(50);
                // All complete lines are read before the process state is looked at, so a line
                // printed just before the exit is still found.
                while (process.canReadLine()) {
                    const QJsonObject line = QJsonDocument::fromJson(process.readLine()).object();
                    if (line.value(QStringLiteral("event")) == QStringLiteral("web")) {
                        found = line;
                    }
                }
                return !found.isEmpty() || process.state() == QProcess::NotRunning;
            },
            15000);
        // Without a web line the missing port converts to 0, which is what the callers test for.
        target.port = static_cast<quint16>(found.value(QStringLiteral("port")).toInt());
        return found;
    }

    // The instrument's row of the fleet's JSON; empty when it is not there.
    static QJsonObject RowOf(const QJsonObject& fleet, const QString& name) {
        // Names are compared as plain text, since parsing the JSON has already undone its escapes.
        for (const QJsonValue row : fleet.value(QStringLiteral("instruments")).toArray()) {
            if (row.toObject().value(QStringLiteral("name")).toString() == name) {
                return row.toObject();
            }
        }
        return {};
    }

    // Polls the fleet until the predicate holds. Headers are complete lines, each with its CRLF,
    // such as the bearer token.
    bool FleetUntil(const std::function<bool(const QJsonObject&)>& pred, int timeoutMs,
                    const QByteArray& headers = {}) {
        return session_test::WaitUntil(
            [&] {
                process.readAllStandardOutput();
                const Reply reply = Get(target, "/api/fleet", headers);
                // Any status but 200 empties the snapshot, so the predicate never sees a stale or
                // missing fleet, and a failure message prints what the last poll gave.
                last = reply.status == 200 ? QJsonDocument::fromJson(reply.body).object()
                                           : QJsonObject();
                return !last.isEmpty() && pred(last);
            },
            timeoutMs);
    }

    // A missing row gives an empty string, which equals none of the lamps a test waits for.
    static QString Lamp(const QJsonObject& fleet, const QString& name) {
        return RowOf(fleet, name).value(QStringLiteral("lamp")).toString();
    }

    void Stop() {
        process.terminate();
        ASSERT_TRUE(process.waitForFinished(20000));
        // Checked before the exit code, which means something only after a normal exit.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }

    // Declared before the process so that it is destroyed after it; the child is gone before its
    // settings are.
    testing_support::TempSettings settings;
    QProcess process;
    web_test::Target target;
    QJsonObject last;
};

TEST_F(SuperviseWebTest, ThePageFollowsAlarmStallAndDrop) {
    session_test::SimFleet sim(3);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    // The order decides the fault each one gets below: 1 the alarm, 2 the stall, 3 the drop.
    const QStringList names{QStringLiteral("Alarmed"), QStringLiteral("Stalled"), kHostile};
    WriteList(sim, names);
    Start({QStringLiteral("--web"), QStringLiteral("0")});
    const QJsonObject line = WaitForWebLine();
    ASSERT_NE(target.port, 0);
    EXPECT_EQ(line.value(QStringLiteral("address")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(line.value(QStringLiteral("token")).toBool(), false);
    EXPECT_EQ(line.value(QStringLiteral("tls")).toBool(), false);

    // Connected, and the first status tick made every lamp green.
    ASSERT_TRUE(FleetUntil(
        [&](const QJsonObject& f) {
            return std::all_of(names.begin(), names.end(), [&](const QString& name) {
                return Lamp(f, name) == QLatin1String("green");
            });
        },
        30000))
        << QJsonDocument(last).toJson().constData();
    EXPECT_EQ(last.value(QStringLiteral("summaryText")).toString(),
              QStringLiteral("connected 3/3 \u00b7 red 0 \u00b7 lost 0"));
    const QJsonObject hostile = RowOf(last, kHostile);
    EXPECT_EQ(hostile.value(QStringLiteral("location")).toString(), QStringLiteral("Lab <1>"));
    EXPECT_EQ(hostile.value(QStringLiteral("version")).toString(), QStringLiteral("A.05.02"));
    // The round trips are refreshed for the whole fleet every ten seconds.
    EXPECT_TRUE(FleetUntil(
        [&](const QJsonObject& f) {
            return RowOf(f, kHostile).value(QStringLiteral("roundTripUs")).toInteger() > 0;
        },
        30000))
        << QJsonDocument(last).toJson().constData();

    // The name is encoded twice over, differently: "<b>" becomes "%3Cb%3E" in the link's query and
    // "&lt;b&gt;" in its text.
    const Reply page = Get(target, "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains(
        "<td data-key=\"name\"><a href=\"/instrument?name=" + QUrl::toPercentEncoding(kHostile) +
        "\">&lt;b&gt;&quot;Rack&quot; &amp; &#39;B&#39;&lt;/b&gt;</a></td>"))
        << page.body.constData();
    // Holds for the whole page, so the page's own markup cannot use a bare <b> either.
    EXPECT_FALSE(page.body.contains("<b>"));
    EXPECT_TRUE(page.body.contains("<td data-key=\"location\">Lab &lt;1&gt;</td>"));

    ASSERT_TRUE(sim.Control(1, "SIM:ALARM LOS"));
    ASSERT_TRUE(sim.Control(2, "SIM:STALL 120"));
    ASSERT_TRUE(sim.Control(3, "SIM:DROP 120"));
    // Red at the next status tick; not answering when the stalled reply is a period late; lost,
    // with the minutes left before reconnection gives up.
    ASSERT_TRUE(FleetUntil(
        [&](const QJsonObject& f) {
            return Lamp(f, names[0]) == QLatin1String("red") &&
                   Lamp(f, names[1]) == QLatin1String("not-answering") &&
                   Lamp(f, names[2]) == QLatin1String("lost");
        },
        40000))
        << QJsonDocument(last).toJson().constData();
    EXPECT_EQ(RowOf(last, names[1]).value(QStringLiteral("state")).toString(),
              QStringLiteral("not answering"));
    // A missing value reads as 0 and fails here.
    EXPECT_GE(RowOf(last, kHostile).value(QStringLiteral("minutesLeft")).toInt(), 1);
    EXPECT_FALSE(RowOf(last, kHostile).value(QStringLiteral("connected")).toBool());
    // The stalled instrument still counts as connected, hence 2 of 3. Its part of the text appears
    // only now; with none stalled, the summary above ends at "lost 0".
    EXPECT_EQ(last.value(QStringLiteral("summaryText")).toString(),
              QStringLiteral("connected 2/3 \u00b7 red 1 \u00b7 lost 1 \u00b7 not answering 1"));
    Stop();
}

TEST_F(SuperviseWebTest, AnyAddressNeedsTheTokenAndSharesItsPortWithTheMetrics) {
    Start({QStringLiteral("--web"), QStringLiteral("0.0.0.0:0"), QStringLiteral("--duration"),
           QStringLiteral("30")});
    // Without a token file the tool must refuse an address open to the network, and name the
    // missing setting. The wait also frees the QProcess, which cannot be started again while it
    // runs.
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 8);
    EXPECT_TRUE(process.readAllStandardError().contains("WebTokenFile"));

    session_test::SimFleet sim(1);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    WriteList(sim, {QStringLiteral("Sim 1")});
    const QByteArray token = "a-token-of-the-lab-0123456789";
    const QString tokenPath = settings.Dir() + QStringLiteral("/web-token");
    QFile tokenFile(tokenPath);
    ASSERT_TRUE(tokenFile.open(QIODevice::WriteOnly));
    // The file ends in a newline but the header below sends the token without it, so the line end
    // must not count as part of the token.
    tokenFile.write(token + "\n");
    tokenFile.close();
    settings.Store().WriteText(QStringLiteral("WebTokenFile"), tokenPath);
    // Both options name the same address, and one port is then used for the fleet and for the
    // metrics.
    Start({QStringLiteral("--web"), QStringLiteral("0.0.0.0:0"), QStringLiteral("--metrics"),
           QStringLiteral("0.0.0.0:0")});
    const QJsonObject line = WaitForWebLine();
    ASSERT_NE(target.port, 0) << process.readAllStandardError().constData();
    EXPECT_EQ(line.value(QStringLiteral("token")).toBool(), true);
    EXPECT_EQ(line.value(QStringLiteral("metrics")).toBool(), true);

    const QByteArray bearer = "Authorization: Bearer " + token + "\r\n";
    // The token guards both paths, not just the fleet's.
    EXPECT_EQ(Get(target, "/api/fleet").status, 401);
    EXPECT_EQ(Get(target, "/metrics").status, 401);
    // The metrics are read only after the lamp is green, so that the connected gauge can be
    // expected to be 1.
    ASSERT_TRUE(
        FleetUntil([](const QJsonObject& f) { return Lamp(f, QStringLiteral("Sim 1")) == "green"; },
                   30000, bearer))
        << QJsonDocument(last).toJson().constData();
    const Reply metrics = Get(target, "/metrics", bearer);
    EXPECT_EQ(metrics.status, 200);
    EXPECT_TRUE(metrics.body.contains("linescope_instrument_connected{instrument=\"Sim 1\"} 1"))
        << metrics.body.constData();
    Stop();
}

}  // namespace
