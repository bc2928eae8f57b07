// Scenario files: events at their (scaled) times, reproducible randomness, old and screened
// firmware, fatal errors and reboots; and the process itself: list file, log, signals.

#include "tests/integration/simulator/sim_fixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <signal.h>

namespace simtest {
namespace {

// Runs the simulator as a separate process on small scenario files and checks it from outside:
// SCPI replies, the log on stderr, the list file and the exit code. A test writes its JSON through
// ScenarioFile, hands the path to SimProcess, and connects ScpiClient objects to single
// instruments once Start has succeeded. Fast pins and speeds up the clock, so that an event's
// offset names a known record; Values and RunStart then find that record in the data. The log is
// read after Stop, when it can no longer grow.
constexpr const char* kNoError = "+0,\"No error\"";
// Scenario second 0 for runs that use Fast. Records are numbered in epoch seconds, so an event
// with "at": 200 is looked for at record 1767607400.
constexpr qint64 kStart = 1767607200;  // 2026-01-05 10:00:00 UTC

// Arguments for a run on a fast, fixed clock. At scale 100 an event at 600 is due about 6 real
// seconds after the start. Callers append further options to the returned list.
QStringList Fast(double scale, const QString& scenario) {
    return {QStringLiteral("--scenario"),   scenario,
            QStringLiteral("--time-scale"), QString::number(scale),
            QStringLiteral("--start-time"), QString::number(kStart)};
}

// Values of one item over records from..to of the latest session.
QList<QByteArray> Values(ScpiClient& c, const char* item, qint64 from, qint64 to) {
    QList<QByteArray> f =
        c.QueryOr(QStringLiteral(R"(:SENS:DATA:TEL:MRS:DATA? "LATEST","%1",%2,%3,1,1)")
                      .arg(QLatin1String(item))
                      .arg(from)
                      .arg(to)
                      .toLatin1())
            .split(',');
    // The reply's leading field is not a value and is dropped, so index 0 of the result is record
    // from; RunStart depends on that. split gives at least one element even for an empty reply, so
    // removeFirst has something to remove.
    f.removeFirst();
    return f;
}

// The first record of a run of n equal values v, or -1.
qint64 RunStart(const QList<QByteArray>& values, qint64 from, const QByteArray& v, int n) {
    // Looks just at the first occurrence of v. With from 100, values 0,0,3,3,3,0, v 3 and n 3, i
    // is 2 and the result 102; with n 2 the run is too long and the result is -1. Past the end
    // value() gives an empty array, so a run that reaches the last record is accepted.
    const qsizetype i = values.indexOf(v);
    if (i < 0 || values.mid(i, n).count(v) != n || values.value(i + n) == v) {
        return -1;
    }
    return from + i;
}

TEST(SimScenario, EventsHappenAtTheirScenarioTimes) {
    ScenarioFile scenario(R"({
      "description": "one of each, a hundred scenario seconds apart",
      "defaults": {"background": 0},
      "events": [
        {"at": 100, "do": "start"},
        {"at": 200, "do": "burst", "item": "B2", "rate": 3, "for": 10},
        {"at": 300, "do": "alarm", "item": "LOF", "state": 1, "for": 20},
        {"at": 400, "do": "user", "name": "erin", "pc": "pc5", "control": true},
        {"at": 500, "do": "fatal", "log": "DSP 2 watchdog"},
        {"at": 600, "do": "stop"}
      ]})");
    SimProcess sim(1, Fast(100, scenario.Path()) << QStringLiteral("--quiet"));
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << error.toStdString();
    ScpiClient c;
    ASSERT_TRUE(c.Connect(sim.Address(1), sim.Port()));

    // Waits for the gate to open before waiting for it to close: a lone wait for 0 could end
    // before the start event has happened. After the second wait the session is complete, so its
    // range no longer moves.
    ASSERT_TRUE(WaitUntil([&] { return c.QueryOr(":SENSE:DATA:TEL:TEST:GATE?") == "1"; }, 10000));
    ASSERT_TRUE(WaitUntil([&] { return c.QueryOr(":SENSE:DATA:TEL:TEST:GATE?") == "0"; }, 10000));
    const QList<QByteArray> range = c.QueryOr(":SENS:DATA:TEL:MRS:RANG? \"LATEST\"").split(',');
    ASSERT_EQ(range.size(), 2);
    const qint64 first = range[0].toLongLong();
    const qint64 last = range[1].toLongLong();
    // an event may run a little late (timer resolution, a busy machine), never early
    const qint64 late = 10;
    // Ten scenario seconds of slack are a tenth of a real second at this scale.
    EXPECT_GE(first, kStart + 100);
    EXPECT_LE(first, kStart + 100 + late);
    EXPECT_GE(last, kStart + 600);
    EXPECT_LE(last, kStart + 600 + late);

    // With background errors at 0, the first 3 in B2 comes from the burst, which is what RunStart
    // needs. A result of -1 lies below kStart and fails the lower bound.
    const QList<QByteArray> b2 = Values(c, "B2", first, last);
    const qint64 burst = RunStart(b2, first, "3", 10);
    EXPECT_GE(burst, kStart + 200);
    EXPECT_LE(burst, kStart + 200 + late);
    const QList<QByteArray> lof = Values(c, "LOF", first, last);
    const qint64 alarm = RunStart(lof, first, "1", 20);
    EXPECT_GE(alarm, kStart + 300);
    EXPECT_LE(alarm, kStart + 300 + late);
    // The count comes first, then user, PC, control and lock for each connection. The scenario's
    // erin is counted beside this client, which has given no name.
    EXPECT_EQ(c.QueryOr(":SYST:CONNECTIONS?"), "2,,,0,0,erin,pc5,1,0");
    EXPECT_EQ(c.QueryOr(":RTEST:FERR?"), "1");
    EXPECT_EQ(c.QueryOr(":RTEST:FERR:LOG?"), "DSP 2 watchdog");
    EXPECT_EQ(c.Error(), kNoError);
}

// The scenario's random choices, as the log lists them, and the seeded background values.
struct RunResult {
    // A set, so the order of log lines does not matter. Equal texts from one instrument would
    // collapse into one, so counting repeats needs texts that differ between occurrences.
    QSet<QString> events;
    QByteArray values;
};

// Runs eight instruments once and collects what the seed decides. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value, so the run goes on after a failure.
// --quiet is left out since the events are taken from the log.
RunResult RunRandomScenario(const QString& path, const QString& seed) {
    RunResult result;
    SimProcess sim(8, Fast(1000, path) << QStringLiteral("--seed") << seed);
    QString error;
    EXPECT_TRUE(sim.Start(&error)) << error.toStdString();
    ScpiClient c;
    EXPECT_TRUE(c.Connect(sim.Address(3), sim.Port()));
    // Repeats end at 500, and jitter and duration add a few seconds, so by 560 the events are
    // over; at scale 1000 that is about half a real second.
    EXPECT_TRUE(WaitUntil([&] { return c.QueryOr("SIM:TIME?").toDouble() > kStart + 560; }, 10000));
    // A fixed range, from 500 seconds before kStart to 300 after it, makes two runs comparable.
    // The test began 600 seconds before kStart and the clock is past 560, so both ends lie inside
    // the session. Neither event touches B1, which leaves the background errors alone.
    result.values =
        c.QueryOr(R"(:SENS:DATA:TEL:MRS:DATA? "LATEST","B1",1767606700,1767607500,1,1)");
    EXPECT_EQ(sim.Stop(), 0);
    // Keeps the instrument number and the event text but not the address between them: "#2 ADDRESS
    // event start" becomes "#2 start".
    static const QRegularExpression event(QStringLiteral(R"((#\d+) \S+ event (.*)$)"));
    for (const QString& line : QString::fromLocal8Bit(sim.Stderr()).split(QLatin1Char('\n'))) {
        const auto m = event.match(line);
        if (m.hasMatch()) {
            result.events.insert(m.captured(1) + QLatin1Char(' ') + m.captured(2));
        }
    }
    return result;
}

TEST(SimScenario, RandomChoicesAreReproducibleWithTheSeed) {
    ScenarioFile scenario(R"({
      "defaults": {"testRunning": true, "testStartedMinutesAgo": 10, "background": 0.05},
      "events": [
        {"select": "random 0.5", "at": 5, "every": 10, "until": 500, "jitter": 5,
         "probability": 0.5, "do": "burst", "item": "B3", "rate": 2, "for": 3},
        {"select": "every 3 from 2", "at": 50, "every": 100, "count": 3, "do": "alarm",
         "item": "LOS", "state": 1, "for": 5}
      ]})");
    const RunResult a = RunRandomScenario(scenario.Path(), QStringLiteral("7"));
    const RunResult b = RunRandomScenario(scenario.Path(), QStringLiteral("7"));
    const RunResult c = RunRandomScenario(scenario.Path(), QStringLiteral("8"));
    // Guards the comparisons below: two empty sets would be equal too. Half of eight instruments
    // with 50 repeats at probability 0.5 give about 100 bursts.
    EXPECT_GT(a.events.size(), 20);
    EXPECT_EQ(a.events, b.events);
    EXPECT_NE(a.events, c.events);
    EXPECT_EQ(a.values, b.values) << "background errors are a function of seed and record";
    EXPECT_NE(a.values, c.values);
    // Each value follows a comma, so commas minus ",0" counts the values that are not zero:
    // "x,0,2,0" has three commas and two ",0", which leaves one.
    EXPECT_GT(a.values.count(',') - a.values.count(",0"), 5) << a.values.toStdString();

    // "every 3 from 2" means instruments 2, 5 and 8, three alarms each
    int alarms = 0;
    for (const QString& e : a.events) {
        if (e.contains(QLatin1String("alarm"))) {
            ++alarms;
            EXPECT_TRUE(e.startsWith(QLatin1String("#2 ")) || e.startsWith(QLatin1String("#5 ")) ||
                        e.startsWith(QLatin1String("#8 ")))
                << e.toStdString();
        }
    }
    EXPECT_EQ(alarms, 9);
}

TEST(SimScenario, OldFirmwareAnswersOnTheLegacyPortOnlyWithThreeFieldLists) {
    ScenarioFile scenario(R"({
      "instruments": [
        {"select": "2", "firmware": "old"},
        {"select": "3", "version": "A.04.04"}
      ]})");
    SimProcess sim(3, {QStringLiteral("--quiet"), QStringLiteral("--scenario"), scenario.Path(),
                       QStringLiteral("--legacy-port"), QStringLiteral("5001")});
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << error.toStdString();
    ScpiClient c;

    ASSERT_TRUE(c.Connect(sim.Address(1), 24789));
    EXPECT_FALSE(ScpiClient().Connect(sim.Address(1), 5001)) << "current firmware: no legacy port";

    EXPECT_FALSE(c.Connect(sim.Address(2), 24789, &error));
    EXPECT_EQ(error.toStdString(), "Connection refused");
    ASSERT_TRUE(c.Connect(sim.Address(2), 5001));
    ASSERT_TRUE(c.Command(R"(:SYST:UNAME "alice","pc1")"));
    ASSERT_TRUE(c.Command(":SYST:REM"));
    EXPECT_EQ(c.QueryOr(":SYST:CONNECTIONS?"), "1,alice,1,0") << "user, control, lock";
    EXPECT_EQ(c.Error(), kNoError);

    // an upgrade at run time moves the instrument to the standard port
    ASSERT_TRUE(c.Command("SIM:FIRMWARE current"));
    // The error query is answered on the old connection, which thus survives the move; its reply
    // also shows that the command was carried out before the new port is tried.
    EXPECT_EQ(c.Error(), kNoError);
    ScpiClient upgraded;
    ASSERT_TRUE(upgraded.Connect(sim.Address(2), 24789));
    EXPECT_FALSE(ScpiClient().Connect(sim.Address(2), 5001));
    EXPECT_EQ(upgraded.QueryOr(":SYST:CONNECTIONS?"), "1,,,0,0") << "the SIM: client is hidden";

    ASSERT_TRUE(c.Connect(sim.Address(3), 24789));
    EXPECT_EQ(c.QueryOr("*IDN?"), "Halvorn Technologies,M318V,HT400003,A.04.04");
    ASSERT_TRUE(c.Command("SIM:VERSION A.05.10"));
    EXPECT_EQ(c.QueryOr("*IDN?"), "Halvorn Technologies,M318V,HT400003,A.05.10");
}

TEST(SimScenario, AFatalErrorRebootDropsEveryClientAndRefusesForTheRebootTime) {
    ScenarioFile scenario(R"({"defaults": {"fatal": "Watchdog: DSP 2 stopped", "rebootSeconds": 20,
                              "testRunning": true}})");
    // 20 scenario seconds at scale 10 keep the port shut for about 2 real seconds, long enough to
    // try a connection in between.
    SimProcess sim(1, {QStringLiteral("--quiet"), QStringLiteral("--scenario"), scenario.Path(),
                       QStringLiteral("--time-scale"), QStringLiteral("10")});
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << error.toStdString();
    ScpiClient program;
    ScpiClient other;
    ASSERT_TRUE(program.Connect(sim.Address(1), sim.Port()));
    ASSERT_TRUE(other.Connect(sim.Address(1), sim.Port()));
    EXPECT_EQ(program.QueryOr(":RTEST:FERR?"), "1");
    EXPECT_EQ(program.QueryOr(":RTEST:FERR:LOG?"), "Watchdog: DSP 2 stopped");

    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(program.Command("RTEST:FERR:REB"));  // as the program writes it: no colon
    EXPECT_TRUE(program.WaitClosed(3000));
    EXPECT_TRUE(other.WaitClosed(3000));
    // Must come right after the clients have dropped: ConnectWithin below waits until the port
    // opens again, and from then on a refusal cannot be seen.
    EXPECT_FALSE(ScpiClient().Connect(sim.Address(1), sim.Port(), &error));
    EXPECT_EQ(error.toStdString(), "Connection refused");
    ASSERT_TRUE(program.ConnectWithin(sim.Address(1), sim.Port(), 10000));
    EXPECT_GE(t.elapsed(), 1500) << "20 scenario seconds at time scale 10";
    EXPECT_EQ(program.QueryOr(":RTEST:FERR?"), "0");
    EXPECT_EQ(program.QueryOr(":SENSE:DATA:TEL:TEST:GATE?"), "0") << "a reboot ends the test";
    EXPECT_EQ(program.QueryOr(":SYST:CONNECTIONS?"), "1,,,0,0");

    // a factory restart also forgets the labels
    ASSERT_TRUE(program.Command(":SYST:REM"));
    ASSERT_TRUE(program.Command(R"(:SYST:SSET:LAB 1, "mine")"));
    ASSERT_TRUE(program.Command("SIM:REBOOTTIME 0"));
    ASSERT_TRUE(program.Command("FACT:CSTART"));
    EXPECT_TRUE(program.WaitClosed(3000));
    ASSERT_TRUE(program.ConnectWithin(sim.Address(1), sim.Port(), 5000));
    EXPECT_EQ(program.QueryOr(":SYST:SSET:LAB? 1"), "\"User 1\"");
}

TEST(SimScenario, TheListFileNamesTheFleetInTheProgramsFormat) {
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("M318V_QVM_history.txt"));
    ScenarioFile scenario(R"({
      "defaults": {"location": "Bench {k}"},
      "instruments": [{"select": "1-3", "names": ["Lab 1 East", "Core, A"]}]})");
    // Two names for three selected instruments: the third falls back to its default, M318V-003.
    // {k} in the location stands for the instrument's number.
    SimProcess sim(3, {QStringLiteral("--quiet"), QStringLiteral("--scenario"), scenario.Path(),
                       QStringLiteral("--list-file"), list});
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << error.toStdString();
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Three records that each end in a line feed split into four parts, the last empty. ASSERT,
    // since the indexes below rely on it.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "IP=" + sim.Address(1).toLatin1() +
                            ",Addr=1,Name=Lab 1 East,Last=Never,Location=Bench 1,Version=,Serial=,"
                            "Product=,Options=,LogPeriod=60");
    EXPECT_EQ(lines[1], "IP=" + sim.Address(2).toLatin1() +
                            ",Addr=1,Name=Core A,Last=Never,Location=Bench 2,Version=,Serial=,"
                            "Product=,Options=,LogPeriod=60")
        << "a comma would split the program's record";
    EXPECT_EQ(lines[2], "IP=" + sim.Address(3).toLatin1() +
                            ",Addr=1,Name=M318V-003,Last=Never,Location=Bench 3,Version=,Serial=,"
                            "Product=,Options=,LogPeriod=60");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "no temporary file left";
}

TEST(SimScenario, LogsOneLinePerConnectionAndEventUnlessQuiet) {
    ScenarioFile scenario(R"({"events": [{"at": 0.5, "do": "start"}]})");
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "logging");
        QStringList args = {QStringLiteral("--scenario"), scenario.Path()};
        if (quiet) {
            args << QStringLiteral("--quiet");
        }
        SimProcess sim(2, args);
        QString error;
        ASSERT_TRUE(sim.Start(&error)) << error.toStdString();
        {
            // The inner block closes the client while the simulator still runs, so the connection
            // has ended before Stop is called.
            ScpiClient c;
            ASSERT_TRUE(c.Connect(sim.Address(2), sim.Port()));
            // The log is checked for the start event, so the run may not end before it. The event
            // has no selection and therefore reaches both instruments.
            ASSERT_TRUE(
                WaitUntil([&] { return c.QueryOr(":SENSE:DATA:TEL:TEST:GATE?") == "1"; }, 5000));
        }
        EXPECT_EQ(sim.Stop(), 0);
        const QString log = QString::fromLocal8Bit(sim.Stderr());
        if (quiet) {
            EXPECT_EQ(log, QString());
            continue;
        }
        const QString two = QStringLiteral("#2 ") + sim.Address(2);
        EXPECT_TRUE(log.contains(two + QStringLiteral(" connection 1 from 127.0.0.1:")))
            << log.toStdString();
        EXPECT_TRUE(log.contains(two + QStringLiteral(" connection 1 from 127.0.0.1:")) &&
                    log.contains(QStringLiteral(" closed")));
        EXPECT_TRUE(log.contains(two + QStringLiteral(" event start")));
        EXPECT_TRUE(
            log.contains(QStringLiteral("#1 ") + sim.Address(1) + QStringLiteral(" event start")));
    }
}

TEST(SimScenario, StopsCleanlyOnSigintAndSigterm) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        SimProcess sim(4, {QStringLiteral("--quiet")});
        QString error;
        ASSERT_TRUE(sim.Start(&error)) << error.toStdString();
        ScpiClient c;
        ASSERT_TRUE(c.Connect(sim.Address(4), sim.Port()));
        // The signal is sent directly, not through Stop, with a client connected: the simulator
        // has to close that connection and still exit with 0.
        ASSERT_EQ(::kill(static_cast<pid_t>(sim.Pid()), sig), 0);
        EXPECT_TRUE(c.WaitClosed(5000));
        EXPECT_EQ(sim.WaitExit(5000), 0);
        EXPECT_FALSE(ScpiClient().Connect(sim.Address(4), sim.Port()));
    }
}

TEST(SimScenario, EveryShippedScenarioLoadsAndServes) {
    const QStringList files =
        QDir(SimProcess::ScenarioDir()).entryList({QStringLiteral("*.json")}, QDir::Files);
    // An empty or wrong directory would let the loop pass without testing anything.
    ASSERT_GE(files.size(), 3);
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        SimProcess sim(12, {QStringLiteral("--quiet"), QStringLiteral("--scenario"),
                            QDir(SimProcess::ScenarioDir()).filePath(name)});
        QString error;
        ASSERT_TRUE(sim.Start(&error)) << error.toStdString();
        ScpiClient c;
        ASSERT_TRUE(c.Connect(sim.Address(1), sim.Port()));
        EXPECT_EQ(c.QueryOr("*IDN?").count(','), 3);
        EXPECT_EQ(c.Error(), kNoError);
    }
}

TEST(SimScenario, ABadScenarioIsRefusedWithItsReason) {
    struct Case {
        const char* json;
        const char* reason;
    };
    const Case cases[] = {
        {R"({"events": [{"at": 1, "do": "explode"}]})", "unknown action \"explode\""},
        {R"({"events": [{"at": 1, "do": "burst", "rate": 5}]})", "burst: missing parameter item"},
        {R"({"events": [{"at": 1, "do": "start", "colour": "red"}]})", "unknown key \"colour\""},
        {R"({"instruments": [{"select": "3-1", "version": "x"}]})", "bad selection"},
        {R"({"defaults": {"testRunning": "yes"}})", "\"testRunning\" must be true or false"},
        {R"({"defaults": {"firmware": "ancient"}})", "\"firmware\" is \"old\" or \"current\""},
        {R"({"defualts": {}})", "unknown key \"defualts\""},
        {R"(not json)", "not a JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        ScenarioFile scenario(c.json);
        SimProcess sim(1, {QStringLiteral("--scenario"), scenario.Path()});
        QString error;
        EXPECT_FALSE(sim.Start(&error));
        // The process has given up on its own by now; Stop yields its exit code, 2 for a refused
        // scenario.
        EXPECT_EQ(sim.Stop(), 2);
        EXPECT_TRUE(sim.Stderr().contains(c.reason)) << sim.Stderr().toStdString();
    }
}

}  // namespace
}  // namespace simtest
