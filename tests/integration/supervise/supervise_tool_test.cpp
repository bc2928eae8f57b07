// Runs "linescope-cli supervise" as an operator would, against a simulated fleet.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "tests/integration/session/session_fixture.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"

namespace {

class SuperviseTest : public ::testing::Test {
protected:
    void WriteList(const session_test::SimFleet& sim, int count) {
        QFile list(settings.Dir() + QStringLiteral("/M318V_QVM_history.txt"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        for (int k = 1; k <= count; ++k) {
            list.write(QStringLiteral("IP=%1,Addr=1,Name=Sim %2,Last=Never\n")
                           .arg(sim.Address(k))
                           .arg(k)
                           .toLatin1());
        }
    }

    void Start(const QStringList& extra, int socketTimeoutSeconds = 2) {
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

    // Reads output lines until pred accepts one (true) or the time is up.
    bool WaitForLine(const std::function<bool(const QJsonObject&)>& pred, int timeoutMs) {
        return testing_support::WaitUntil(
            [&] {
                process.waitForReadyRead(50);
                while (process.canReadLine()) {
                    const QJsonObject line = QJsonDocument::fromJson(process.readLine()).object();
                    lines.append(line);
                    if (pred(line)) {
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
    }

    bool Seen(const char* event, const char* key, const QString& value) const {
        for (const QJsonObject& line : lines) {
            if (line.value(QStringLiteral("event")).toString() == QLatin1String(event) &&
                line.value(QLatin1String(key)).toString() == value) {
                return true;
            }
        }
        return false;
    }

    testing_support::TempSettings settings;
    QProcess process;
    QList<QJsonObject> lines;
};

TEST_F(SuperviseTest, MixedFleetShowsWhatTheOperatorWouldSee) {
    session_test::SimFleet sim(
        3, R"({"instruments":[{"select":"2","firmware":"old","version":"A.03.11"},
                              {"select":"3","version":"X.00.04"}]})");
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    WriteList(sim, 3);
    Start({QStringLiteral("--answer"), QStringLiteral("yes")});
    // The first status tick comes after five seconds and colours the lamp.
    EXPECT_TRUE(WaitForLine(
        [](const QJsonObject& l) {
            return l.value(QStringLiteral("event")) == QStringLiteral("instrument") &&
                   l.value(QStringLiteral("status")) == QStringLiteral("Green");
        },
        15000));
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(testing_support::Deadline(20000)));
    EXPECT_EQ(process.exitCode(), 0);
    while (process.canReadLine()) {
        lines.append(QJsonDocument::fromJson(process.readLine()).object());
    }
    EXPECT_TRUE(Seen("status", "text", QStringLiteral("Connected to Sim 1")));
    EXPECT_TRUE(Seen("message", "caption", QStringLiteral("Upgrade required")));
    EXPECT_TRUE(Seen("message", "text", QStringLiteral("Failed to connect to instrument Sim 3")));
    EXPECT_TRUE(Seen("status", "text", QStringLiteral("Disconnected from Sim 1")))
        << "shut down in order";

    // The list was rewritten at exit with the disconnect times.
    QFile list(settings.Dir() + QStringLiteral("/M318V_QVM_history.txt"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QList<QByteArray> records = list.readAll().split('\n');
    ASSERT_GE(records.size(), 3);
    EXPECT_FALSE(records[0].contains("Last=Never,")) << records[0].constData();
    EXPECT_TRUE(records[0].contains("Version=A.05.02")) << records[0].constData();
}

TEST_F(SuperviseTest, SignalShutsDownAndLossIsAnnounced) {
    session_test::SimFleet sim(1);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    WriteList(sim, 1);
    Start({QStringLiteral("--instrument"), QStringLiteral("sim 1")});
    ASSERT_TRUE(WaitForLine(
        [](const QJsonObject& l) {
            return l.value(QStringLiteral("event")) == QStringLiteral("instrument") &&
                   l.value(QStringLiteral("connected")).toBool();
        },
        10000));
    ASSERT_TRUE(sim.Control(1, "SIM:DROP 30"));
    EXPECT_TRUE(WaitForLine(
        [](const QJsonObject& l) {
            return l.value(QStringLiteral("event")) == QStringLiteral("notification") &&
                   l.value(QStringLiteral("text"))
                       .toString()
                       .startsWith(QStringLiteral("Sim 1: connection lost at "));
        },
        15000));
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

// A stop request while a status poll waits on a silent instrument ends that wait at once: the
// shutdown does not sit out a long time-out.
TEST_F(SuperviseTest, SignalDuringAWaitOnASilentInstrumentStopsAtOnce) {
    session_test::SimFleet sim(1);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    WriteList(sim, 1);
    Start({QStringLiteral("--instrument"), QStringLiteral("sim 1")}, 60);
    ASSERT_TRUE(WaitForLine(
        [](const QJsonObject& l) {
            return l.value(QStringLiteral("event")) == QStringLiteral("instrument") &&
                   l.value(QStringLiteral("connected")).toBool();
        },
        10000));
    ASSERT_TRUE(sim.Control(1, "SIM:STALL 120"));
    // Long enough for a status poll (one each 5 s) to be waiting on the stalled instrument.
    testing_support::WaitUntil([] { return false; }, 6000);
    QElapsedTimer elapsed;
    elapsed.start();
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_LT(elapsed.elapsed(), 5000);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    // The wait that the stop ended is no lost connection.
    const QByteArray rest = process.readAllStandardOutput();
    EXPECT_FALSE(rest.contains("connection lost")) << rest.constData();
}

// --health prints each chosen instrument's link figures at its interval; a delay of the
// instrument shows in the round trips.
TEST_F(SuperviseTest, HealthLinesCarryTheLinksFigures) {
    session_test::SimFleet sim(1);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    ASSERT_TRUE(sim.Control(1, "SIM:DELAY 30"));
    WriteList(sim, 1);
    Start({QStringLiteral("--instrument"), QStringLiteral("sim 1"), QStringLiteral("--health"),
           QStringLiteral("1")});
    QJsonObject health;
    ASSERT_TRUE(WaitForLine(
        [&](const QJsonObject& l) {
            if (l.value(QStringLiteral("event")) != QStringLiteral("health") ||
                l.value(QStringLiteral("roundTrips")).toInt() == 0) {
                return false;
            }
            health = l;
            return true;
        },
        15000));
    EXPECT_EQ(health.value(QStringLiteral("name")).toString(), QStringLiteral("Sim 1"));
    EXPECT_TRUE(health.value(QStringLiteral("connected")).toBool());
    EXPECT_EQ(health.value(QStringLiteral("connects")).toInt(), 1);
    // The simulator's timer may fire a fraction of a millisecond early.
    EXPECT_GE(health.value(QStringLiteral("rttMeanUs")).toDouble(), 29000);
    EXPECT_EQ(health.value(QStringLiteral("timeouts")).toInt(), 0);
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(SuperviseTest, UnknownInstrumentIsAUsageError) {
    Start({QStringLiteral("--instrument"), QStringLiteral("nobody"), QStringLiteral("--duration"),
           QStringLiteral("1")});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
}

}  // namespace
