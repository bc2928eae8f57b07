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

// Runs linescope-cli as a child against simulated instruments and checks its JSON lines, exit
// status and rewritten list. A test starts the simulator, writes the list and starts the child,
// then waits for lines while it makes the simulator drop, delay or stall. What WaitForLine reads
// is kept in the shared `lines`, so later checks can look back over it. Tests that judge the end
// of a run must first let the process finish and then take the output still buffered.
class SuperviseTest : public ::testing::Test {
protected:
    // Writes records for Sim 1 up to Sim `count`, in place of what the file held. The simulator
    // must have been started for its addresses, and the list must be written before Start. A
    // failed ASSERT returns from this helper only.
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

    // The time-out is stored before the process starts, so the run begins with it. Stall tests
    // pass a longer one than the default 2 s, so that the time-out does not end the wait they
    // study. The return type is void because ASSERT_TRUE returns without a value.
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
        // Ends at the first accepted line; lines behind it stay in the process buffer for the next
        // call. A later wait thus sees only newer lines, and the older ones are reached through
        // `lines`.
        return testing_support::WaitUntil(
            [&] {
                process.waitForReadyRead(50);
                while (process.canReadLine()) {
                    const QJsonObject line = QJsonDocument::fromJson(process.readLine()).object();
                    // Appended before pred is asked, so a predicate that searches `lines`, as with
                    // SeenInstrument, finds the current line too.
                    lines.append(line);
                    if (pred(line)) {
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
    }

    // Looks back over the lines read so far, in any order. A missing key reads as an empty string,
    // so it does not match the texts looked for here.
    bool Seen(const char* event, const char* key, const QString& value) const {
        for (const QJsonObject& line : lines) {
            if (line.value(QStringLiteral("event")).toString() == QLatin1String(event) &&
                line.value(QLatin1String(key)).toString() == value) {
                return true;
            }
        }
        return false;
    }

    // Name and state must stand in the same line, which Seen with its single key cannot ask.
    bool SeenInstrument(const QString& name, const QString& state) const {
        for (const QJsonObject& line : lines) {
            if (line.value(QStringLiteral("event")) == QStringLiteral("instrument") &&
                line.value(QStringLiteral("name")).toString() == name &&
                line.value(QStringLiteral("state")).toString() == state) {
                return true;
            }
        }
        return false;
    }

    // Static and with the signature of a predicate, so it can be passed to WaitForLine as it is.
    static bool NotAnswering(const QJsonObject& line) {
        return line.value(QStringLiteral("event")) == QStringLiteral("instrument") &&
               line.value(QStringLiteral("state")) == QStringLiteral("not answering");
    }

    // The rest of the output once the process has ended.
    void ReadToEnd() {
        // Does not wait for output, so call it only after waitForFinished; before that, lines
        // still to come would be missed.
        while (process.canReadLine()) {
            lines.append(QJsonDocument::fromJson(process.readLine()).object());
        }
    }

    // Declared before the process and so destroyed after it: the temporary folder is still there
    // while a child left running by a failed test is ended.
    testing_support::TempSettings settings;
    QProcess process;
    QList<QJsonObject> lines;
};

TEST_F(SuperviseTest, MixedFleetShowsWhatTheOperatorWouldSee) {
    // One instrument for each outcome: Sim 1 keeps the defaults and connects, Sim 2 has old
    // firmware, and Sim 3 has a version with which the connection fails.
    session_test::SimFleet sim(
        3, R"({"instruments":[{"select":"2","firmware":"old","version":"A.03.11"},
                              {"select":"3","version":"X.00.04"}]})");
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    WriteList(sim, 3);
    // The answer is given up front, since nobody is there to reply to the "Upgrade required"
    // message.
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
    // Takes the lines written during the shut-down, which the checks below need for "Disconnected
    // from Sim 1".
    while (process.canReadLine()) {
        lines.append(QJsonDocument::fromJson(process.readLine()).object());
    }
    // These checks do not depend on order, as the three instruments may finish connecting in any
    // sequence.
    EXPECT_TRUE(Seen("status", "text", QStringLiteral("Connected to Sim 1")));
    EXPECT_TRUE(Seen("message", "caption", QStringLiteral("Upgrade required")));
    EXPECT_TRUE(Seen("message", "text", QStringLiteral("Failed to connect to instrument Sim 3")));
    EXPECT_TRUE(Seen("status", "text", QStringLiteral("Disconnected from Sim 1")))
        << "shut down in order";
    // Every instrument line says the state the window's lamp shows.
    for (const QJsonObject& line : lines) {
        if (line.value(QStringLiteral("event")) == QStringLiteral("instrument")) {
            EXPECT_TRUE(line.contains(QStringLiteral("state")))
                << QJsonDocument(line).toJson().constData();
        }
    }
    EXPECT_TRUE(SeenInstrument(QStringLiteral("Sim 1"), QStringLiteral("connected")));
    EXPECT_TRUE(SeenInstrument(QStringLiteral("Sim 2"), QStringLiteral("old firmware")));

    // The list was rewritten at exit with the disconnect times.
    QFile list(settings.Dir() + QStringLiteral("/M318V_QVM_history.txt"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QList<QByteArray> records = list.readAll().split('\n');
    // Guards the use of records[0]. Three records that each end in a newline split into four
    // parts, the last one empty.
    ASSERT_GE(records.size(), 3);
    EXPECT_FALSE(records[0].contains("Last=Never,")) << records[0].constData();
    // WriteList puts no Version field in a record, so finding one shows that the program wrote
    // this line.
    EXPECT_TRUE(records[0].contains("Version=A.05.02")) << records[0].constData();
}

TEST_F(SuperviseTest, SignalShutsDownAndLossIsAnnounced) {
    session_test::SimFleet sim(1);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    WriteList(sim, 1);
    // Asks for "sim 1" while the list says "Sim 1": the name is matched without regard to case.
    Start({QStringLiteral("--instrument"), QStringLiteral("sim 1")});
    // The connection must stand before it is dropped, or there would be no loss to announce.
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
    // A process ended by an unhandled SIGTERM would count as crashed, so a normal exit shows that
    // the signal was handled.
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
    // With a time-out of 60 s, a stop within a few seconds cannot be the time-out ending the wait.
    Start({QStringLiteral("--instrument"), QStringLiteral("sim 1")}, 60);
    ASSERT_TRUE(WaitForLine(
        [](const QJsonObject& l) {
            return l.value(QStringLiteral("event")) == QStringLiteral("instrument") &&
                   l.value(QStringLiteral("connected")).toBool();
        },
        10000));
    ASSERT_TRUE(sim.Control(1, "SIM:STALL 120"));
    // Not answering: a status poll is waiting on the stalled instrument.
    ASSERT_TRUE(WaitForLine(NotAnswering, 30000));
    // Started just before the signal, so it measures the shut-down alone and not the wait for the
    // stall to show.
    QElapsedTimer elapsed;
    elapsed.start();
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(20000));
    // 5 s is far below the time-out of 60 s, yet leaves room for an orderly shut-down on a slow
    // machine.
    EXPECT_LT(elapsed.elapsed(), 5000);
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    // The wait that the stop ended is no lost connection.
    const QByteArray rest = process.readAllStandardOutput();
    // Looks at the raw output left behind the "not answering" line, which is the part written from
    // the stall to the end.
    EXPECT_FALSE(rest.contains("connection lost")) << rest.constData();
}

// --health prints each chosen instrument's link figures at its interval; a delay of the
// instrument shows in the round trips.
TEST_F(SuperviseTest, HealthLinesCarryTheLinksFigures) {
    session_test::SimFleet sim(1);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    // Set before the start, so that the first exchanges are delayed as well. 30 ms is 30000 µs,
    // and the mean checked below must reach 29000.
    ASSERT_TRUE(sim.Control(1, "SIM:DELAY 30"));
    WriteList(sim, 1);
    Start({QStringLiteral("--instrument"), QStringLiteral("sim 1"), QStringLiteral("--health"),
           QStringLiteral("1")});
    QJsonObject health;
    ASSERT_TRUE(WaitForLine(
        [&](const QJsonObject& l) {
            // A health line can come before any round trip is counted; its mean would say nothing
            // about the delay, so it is passed over.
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
    // One connect and no time-outs: the delay slows the link but must neither break it nor cause a
    // new connection.
    EXPECT_EQ(health.value(QStringLiteral("connects")).toInt(), 1);
    // The simulator's timer may fire a fraction of a millisecond early.
    EXPECT_GE(health.value(QStringLiteral("rttMeanUs")).toDouble(), 29000);
    EXPECT_EQ(health.value(QStringLiteral("timeouts")).toInt(), 0);
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
}

// A stalled instrument shows as "not answering" while its status reply is awaited, within a
// status period or two and long before the time-out; it is still connected, and it is
// "connected" again once it answers.
TEST_F(SuperviseTest, AStalledInstrumentIsNotAnsweringUntilItAnswersAgain) {
    session_test::SimFleet sim(1);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    WriteList(sim, 1);
    // Without --instrument the whole list is supervised, here one instrument. The time-out of 60 s
    // outlasts the stall, so the connection survives it.
    Start({}, 60);
    ASSERT_TRUE(WaitForLine(
        [](const QJsonObject& l) {
            return l.value(QStringLiteral("event")) == QStringLiteral("instrument") &&
                   l.value(QStringLiteral("state")) == QStringLiteral("connected");
        },
        10000));
    // This stall ends by itself; no second command is sent to lift it.
    ASSERT_TRUE(sim.Control(1, "SIM:STALL 15"));
    QElapsedTimer stalled;
    stalled.start();
    QJsonObject shown;
    ASSERT_TRUE(WaitForLine(
        [&](const QJsonObject& l) {
            // Kept for the check of "connected" below; when the wait succeeds, it holds the
            // accepted line.
            shown = l;
            return NotAnswering(l);
        },
        40000));
    EXPECT_LT(stalled.elapsed(), 60000) << "shown before the time-out ended the wait";
    // "Not answering" is a state of a connection that still stands, so both must be told in the
    // same line.
    EXPECT_TRUE(shown.value(QStringLiteral("connected")).toBool());
    // Starts behind the "not answering" line, so the "connected" seen before the stall cannot
    // satisfy it.
    EXPECT_TRUE(WaitForLine(
        [](const QJsonObject& l) {
            return l.value(QStringLiteral("event")) == QStringLiteral("instrument") &&
                   l.value(QStringLiteral("state")) == QStringLiteral("connected");
        },
        40000))
        << "answering again after the stall";
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0);
}

// A stalled instrument's lines follow one sequence (connected, not answering, lost, connected
// again once restored), and the lost line's last disconnect is the time the loss event says.
TEST_F(SuperviseTest, AStalledInstrumentsLossHasOneTimeInItsLinesAndItsEvent) {
    session_test::SimFleet sim(1);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    WriteList(sim, 1);
    // Longer than the status period, so that the late reply shows before the time-out.
    Start({}, 8);
    // Shared by the waits before the stall and after the restore, so both mean the same by
    // "connected".
    const auto instrumentIn = [](const QJsonObject& l, const char* state) {
        return l.value(QStringLiteral("event")) == QStringLiteral("instrument") &&
               l.value(QStringLiteral("state")) == QLatin1String(state);
    };
    // Green as well as connected means that a first status reply has come, so the sequence below
    // starts from a settled state.
    ASSERT_TRUE(WaitForLine(
        [&](const QJsonObject& l) {
            return instrumentIn(l, "connected") &&
                   l.value(QStringLiteral("status")) == QStringLiteral("Green");
        },
        20000));
    // The accepted line is already in `lines`, so this index points just behind it and leaves the
    // states of the first connection out of the sequence.
    const qsizetype start = lines.size();
    session_test::SimControl control(sim, 1);
    // Too long to end within the test: the loss has to come from the time-out of 8 s, and the
    // stall is lifted by a command.
    ASSERT_TRUE(control.Send("SIM:STALL 600"));
    QString event;
    ASSERT_TRUE(WaitForLine(
        [&](const QJsonObject& l) {
            const QString text = l.value(QStringLiteral("text")).toString();
            if (l.value(QStringLiteral("event")) == QStringLiteral("notification") &&
                text.startsWith(QStringLiteral("Sim 1: connection lost at "))) {
                event = text;
            }
            return !event.isEmpty() &&
                   SeenInstrument(QStringLiteral("Sim 1"), QStringLiteral("lost"));
        },
        40000));
    // Lifts the stall, so that the instrument can be connected again while the supervisor still
    // runs.
    ASSERT_TRUE(control.Send("SIM:STALL 0"));
    ASSERT_TRUE(
        WaitForLine([&](const QJsonObject& l) { return instrumentIn(l, "connected"); }, 40000));
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(20000));

    // Nothing is read after the "connected" line, so lines of the shut-down do not enter the
    // sequence.
    QStringList states;
    QStringList lostDisconnects;
    for (qsizetype k = start; k < lines.size(); ++k) {
        const QJsonObject& line = lines.at(k);
        if (line.value(QStringLiteral("event")) != QStringLiteral("instrument")) {
            continue;
        }
        const QString state = line.value(QStringLiteral("state")).toString();
        // Repeats in a row count once: "not answering", "not answering", "lost" becomes two
        // entries. A state that comes back later is added again, so a wrong order still shows.
        if (states.isEmpty() || states.back() != state) {
            states.append(state);
        }
        // Taken from each "lost" line, repeated ones too, since they all must give the same time.
        if (state == QStringLiteral("lost")) {
            lostDisconnects.append(line.value(QStringLiteral("lastDisconnect")).toString());
        }
    }
    EXPECT_EQ(states, (QStringList{QStringLiteral("not answering"), QStringLiteral("lost"),
                                   QStringLiteral("connected")}));
    // "HH:MM:SS date" in the line, "HH:MM:SS on date" in the event.
    ASSERT_FALSE(lostDisconnects.isEmpty());
    for (const QString& lastDisconnect : lostDisconnects) {
        // Cuts at the first space only: "10:20:30 5 May" gives the time "10:20:30" and the date "5
        // May", with the spaces inside the date kept.
        const QString time = lastDisconnect.section(QLatin1Char(' '), 0, 0);
        const QString date = lastDisconnect.section(QLatin1Char(' '), 1);
        EXPECT_EQ(event, QStringLiteral("Sim 1: connection lost at ") + time +
                             QStringLiteral(" on ") + date)
            << lastDisconnect.toStdString();
    }
}

// Health lines stop before the instruments go: none names an instrument that is gone, and none
// comes once the shut-down has begun disconnecting, whatever the moment of the stop.
TEST_F(SuperviseTest, HealthLinesEndBeforeTheInstrumentsGo) {
    session_test::SimFleet sim(2);
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << qPrintable(error);
    WriteList(sim, 2);
    // Different lengths put the stop at different moments of the run; 6 s also reaches past the
    // first status tick at five seconds.
    for (const char* duration : {"2", "3", "6"}) {
        SCOPED_TRACE(duration);
        // The fixture keeps its lines over the three runs; a "Disconnected" left from one run
        // would make the health lines of the next look late.
        lines.clear();
        Start({QStringLiteral("--health"), QStringLiteral("1"), QStringLiteral("--duration"),
               QString::fromLatin1(duration)});
        // No signal is sent: the run ends by its --duration, and the same process object is then
        // started again for the next one.
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
        ReadToEnd();
        // Set at the first "Disconnected" line and not cleared within a run, so a health line
        // anywhere behind it fails.
        bool disconnecting = false;
        int health = 0;
        for (const QJsonObject& line : lines) {
            const QString event = line.value(QStringLiteral("event")).toString();
            if (event == QLatin1String("status") &&
                line.value(QStringLiteral("text"))
                    .toString()
                    .startsWith(QLatin1String("Disconnected"))) {
                disconnecting = true;
            }
            if (event == QLatin1String("health")) {
                ++health;
                const QString name = line.value(QStringLiteral("name")).toString();
                EXPECT_TRUE(name == QLatin1String("Sim 1") || name == QLatin1String("Sim 2"))
                    << QJsonDocument(line).toJson().constData();
                EXPECT_FALSE(disconnecting) << "a health line during the shut-down";
                EXPECT_TRUE(line.contains(QStringLiteral("outOfStep")));
            }
        }
        // Without a disconnect line or a health line the loop would pass with nothing compared, so
        // both are asked for.
        EXPECT_TRUE(disconnecting) << "shut down in order";
        EXPECT_GT(health, 0);
    }
}

// No list is written, so the name cannot be found. The duration bounds a run that would wrongly go
// on, and that run would then fail on its exit status.
TEST_F(SuperviseTest, UnknownInstrumentIsAUsageError) {
    Start({QStringLiteral("--instrument"), QStringLiteral("nobody"), QStringLiteral("--duration"),
           QStringLiteral("1")});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
}

}  // namespace
