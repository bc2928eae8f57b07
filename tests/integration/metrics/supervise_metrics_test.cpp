// "linescope-cli supervise --metrics" against the simulator: the page scraped over HTTP and read
// by the Prometheus client's own parser while a link drops and comes back.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <optional>

#include "tests/integration/metrics/http_client.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/temp_settings.h"

namespace {

const QString kSecondName = QStringLiteral("Rack \"B\" \\ east");

class SuperviseMetricsTest : public ::testing::Test {
protected:
    void WriteList(const session_test::SimFleet& sim) {
        QFile list(settings.Dir() + QStringLiteral("/M318V_QVM_history.txt"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(QStringLiteral("IP=%1,Addr=1,Name=Sim 1,Last=Never\n"
                                  "IP=%2,Addr=1,Name=%3,Last=Never\n")
                       .arg(sim.Address(1), sim.Address(2), kSecondName)
                       .toUtf8());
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

    // The port the supervisor says it serves on.
    quint16 WaitForMetricsPort() {
        quint16 found = 0;
        session_test::WaitUntil(
            [&] {
                process.waitForReadyRead(50);
                while (process.canReadLine()) {
                    const QJsonObject line = QJsonDocument::fromJson(process.readLine()).object();
                    if (line.value(QStringLiteral("event")) == QStringLiteral("metrics")) {
                        EXPECT_EQ(line.value(QStringLiteral("address")).toString(),
                                  QStringLiteral("127.0.0.1"));
                        found = static_cast<quint16>(line.value(QStringLiteral("port")).toInt());
                    }
                }
                return found != 0 || process.state() == QProcess::NotRunning;
            },
            15000);
        return found;
    }

    // One scrape, as the parser read it; empty when the page did not come or did not parse.
    QJsonObject Scrape() {
        process.readAllStandardOutput();  // the event lines are not looked at here
        const metrics_test::HttpReply reply = metrics_test::Request(port, "/metrics");
        if (!reply.answered || reply.status != 200) {
            return {};
        }
        QProcess parser;
        parser.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(METRICS_PARSER)});
        if (!parser.waitForStarted(5000)) {
            return {};
        }
        parser.write(reply.body);
        parser.closeWriteChannel();
        if (!parser.waitForFinished(20000) || parser.exitCode() != 0) {
            ADD_FAILURE() << "the parser refused the page: "
                          << parser.readAllStandardError().constData() << "\n"
                          << reply.body.constData();
            return {};
        }
        return QJsonDocument::fromJson(parser.readAllStandardOutput()).object();
    }

    // The value of the family's sample for an instrument (name with "_total" for counters).
    static std::optional<double> Value(const QJsonObject& page, const QString& family,
                                       const QString& instrument) {
        const QJsonObject entry = page.value(family).toObject();
        for (const QJsonValue sample : entry.value(QStringLiteral("samples")).toArray()) {
            const QJsonArray fields = sample.toArray();
            if (fields.at(1).toObject().value(QStringLiteral("instrument")).toString() ==
                instrument) {
                return fields.at(2).toDouble();
            }
        }
        return std::nullopt;
    }

    // The state family's sample of an instrument for one state: 1 when it is in that state.
    static std::optional<double> StateValue(const QJsonObject& page, const QString& instrument,
                                            const QString& state) {
        const QJsonObject entry =
            page.value(QStringLiteral("linescope_instrument_state")).toObject();
        for (const QJsonValue sample : entry.value(QStringLiteral("samples")).toArray()) {
            const QJsonObject labels = sample.toArray().at(1).toObject();
            if (labels.value(QStringLiteral("instrument")).toString() == instrument &&
                labels.value(QStringLiteral("state")).toString() == state) {
                return sample.toArray().at(2).toDouble();
            }
        }
        return std::nullopt;
    }

    // Scrapes until pred accepts the page or the time is up; the page last seen stays in last.
    bool ScrapeUntil(const std::function<bool(const QJsonObject&)>& pred, int timeoutMs) {
        return session_test::WaitUntil(
            [&] {
                last = Scrape();
                return !last.isEmpty() && pred(last);
            },
            timeoutMs);
    }

    testing_support::TempSettings settings;
    QProcess process;
    quint16 port = 0;
    QJsonObject last;
};

TEST_F(SuperviseMetricsTest, ScrapedFiguresFollowALinkThatDropsAndComesBack) {
    session_test::SimFleet sim(2);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    WriteList(sim);
    Start({QStringLiteral("--metrics"), QStringLiteral("0")});
    port = WaitForMetricsPort();
    ASSERT_NE(port, 0);

    const QString first = QStringLiteral("Sim 1");
    const auto up = [](const QJsonObject& page, const QString& name) {
        return Value(page, QStringLiteral("linescope_instrument_connected"), name) == 1.0 &&
               Value(page, QStringLiteral("linescope_status_lamp"), name) == 1.0;
    };
    const auto measured = [](const QJsonObject& page, const QString& name) {
        return Value(page, QStringLiteral("linescope_link_round_trip_window"), name).value_or(0) >
               0;
    };
    // Connected, the first status tick (after five seconds) made the lamps green, and round
    // trips were measured.
    ASSERT_TRUE(ScrapeUntil(
        [&](const QJsonObject& p) {
            return up(p, first) && up(p, kSecondName) && measured(p, first) &&
                   measured(p, kSecondName);
        },
        20000))
        << QJsonDocument(last).toJson().constData();

    // Every family is announced with its type and help; counters are named as counters.
    for (auto it = last.begin(); it != last.end(); ++it) {
        const QJsonObject family = it.value().toObject();
        EXPECT_TRUE(it.key().startsWith(QLatin1String("linescope_"))) << qPrintable(it.key());
        EXPECT_FALSE(family.value(QStringLiteral("help")).toString().isEmpty())
            << qPrintable(it.key());
        const QString type = family.value(QStringLiteral("type")).toString();
        EXPECT_TRUE(type == QLatin1String("counter") || type == QLatin1String("gauge"))
            << qPrintable(it.key()) << " " << qPrintable(type);
    }
    const QString losses = QStringLiteral("linescope_link_losses");
    const QString reconnections = QStringLiteral("linescope_link_reconnections");
    EXPECT_EQ(last.value(losses).toObject().value(QStringLiteral("type")).toString(),
              QStringLiteral("counter"));
    const auto counter = [](const QJsonObject& page, const QString& family, const QString& name) {
        return Value(page, family, name).value_or(-1);
    };
    // The parser names a counter's family without "_total".
    for (const QString& name : {first, kSecondName}) {
        EXPECT_EQ(counter(last, QStringLiteral("linescope_link_connects"), name), 1)
            << qPrintable(name);
        EXPECT_GT(counter(last, QStringLiteral("linescope_link_transactions"), name), 0)
            << qPrintable(name);
        EXPECT_GT(counter(last, QStringLiteral("linescope_link_sent_bytes"), name), 0);
        EXPECT_GT(counter(last, QStringLiteral("linescope_link_received_bytes"), name), 0);
        EXPECT_GT(counter(last, QStringLiteral("linescope_link_round_trip_mean_seconds"), name), 0)
            << qPrintable(name);
        EXPECT_GT(counter(last, QStringLiteral("linescope_link_connected_seconds"), name), 0);
        EXPECT_EQ(counter(last, losses, name), 0);
        EXPECT_EQ(counter(last, QStringLiteral("linescope_link_out_of_step"), name), 0);
        EXPECT_EQ(StateValue(last, name, QStringLiteral("connected")), 1.0) << qPrintable(name);
        EXPECT_EQ(StateValue(last, name, QStringLiteral("not answering")), 0.0);
    }

    // The simulator closes the first link and refuses it for longer than a slow status tick
    // takes to find it gone (but less than the minute before a reconnection); the loss is
    // counted and announced.
    ASSERT_TRUE(sim.Control(1, "SIM:DROP 30"));
    ASSERT_TRUE(ScrapeUntil(
        [&](const QJsonObject& p) {
            return counter(p, losses, first) == 1 &&
                   Value(p, QStringLiteral("linescope_instrument_connected"), first) == 0.0 &&
                   counter(p, QStringLiteral("linescope_notifications_sent"), QString()) >= 1;
        },
        20000))
        << QJsonDocument(last).toJson().constData();
    EXPECT_EQ(counter(last, QStringLiteral("linescope_link_connected_seconds"), first), 0);
    EXPECT_EQ(counter(last, reconnections, first), 0);
    EXPECT_GE(counter(last, QStringLiteral("linescope_notifications_sent"), QString()), 1)
        << "the loss was announced";
    EXPECT_EQ(counter(last, losses, kSecondName), 0) << "the other link stayed";

    // Restored at a minute tick once a minute has passed since the loss.
    ASSERT_TRUE(ScrapeUntil(
        [&](const QJsonObject& p) { return counter(p, reconnections, first) == 1 && up(p, first); },
        200000))
        << QJsonDocument(last).toJson().constData();
    EXPECT_EQ(counter(last, losses, first), 1);
    EXPECT_GE(counter(last, QStringLiteral("linescope_link_connects"), first), 2);
    EXPECT_EQ(counter(last, reconnections, kSecondName), 0);

    process.terminate();
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

// A stalled instrument is "not answering" on the page within a status period or two, while its
// connection still stands and long before its time-out ends the wait; the other one stays
// "connected".
TEST_F(SuperviseMetricsTest, AStalledInstrumentIsNotAnsweringWithinAStatusPeriodOrTwo) {
    session_test::SimFleet sim(2);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    WriteList(sim);
    Start({QStringLiteral("--metrics"), QStringLiteral("0")}, 60);
    port = WaitForMetricsPort();
    ASSERT_NE(port, 0);
    const QString first = QStringLiteral("Sim 1");
    ASSERT_TRUE(ScrapeUntil(
        [&](const QJsonObject& p) {
            return StateValue(p, first, QStringLiteral("connected")) == 1.0 &&
                   StateValue(p, kSecondName, QStringLiteral("connected")) == 1.0;
        },
        20000))
        << QJsonDocument(last).toJson().constData();

    ASSERT_TRUE(sim.Control(1, "SIM:STALL 120"));
    QElapsedTimer stalled;
    stalled.start();
    // The next status tick (within 5 s) asks, and the reply is late 5 s after that.
    ASSERT_TRUE(ScrapeUntil(
        [&](const QJsonObject& p) {
            return StateValue(p, first, QStringLiteral("not answering")) == 1.0;
        },
        40000))
        << QJsonDocument(last).toJson().constData();
    EXPECT_LT(stalled.elapsed(), 60000) << "shown before the time-out ended the wait";
    EXPECT_EQ(StateValue(last, first, QStringLiteral("connected")), 0.0);
    EXPECT_EQ(Value(last, QStringLiteral("linescope_instrument_connected"), first), 1.0);
    EXPECT_EQ(StateValue(last, kSecondName, QStringLiteral("connected")), 1.0)
        << "the other instrument is served on";

    process.terminate();
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(SuperviseMetricsTest, APortThatCannotBeBoundEndsWithItsOwnExitStatus) {
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost));
    Start({QStringLiteral("--metrics"), QString::number(taken.serverPort()),
           QStringLiteral("--duration"), QStringLiteral("30")});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 7);
    const QByteArray errors = process.readAllStandardError();
    EXPECT_TRUE(errors.contains("metrics: cannot listen on 127.0.0.1 port " +
                                QByteArray::number(taken.serverPort())))
        << errors.constData();
}

TEST_F(SuperviseMetricsTest, AnAddressThatIsNoAddressIsAUsageError) {
    Start({QStringLiteral("--metrics"), QStringLiteral("localhost:9464")});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains("numeric address"));
}

}  // namespace
