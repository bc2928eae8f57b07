// A fleet of simulated instruments, each with 40 counters that change about every second: the
// share of the user-interface thread's time that one measurement tick (fetch, parse, record,
// evaluate) costs, against the measurement period. The baseline is the same tick over the same
// simulated fleet with the results database left out (a second set of connections whose values
// are discarded); its ticks alternate with the database ticks in the same run. Each tick goes
// through the fleet timers' measurement tick, every instrument's part a task of its own as in the
// program; for the database side also the time until the results worker has written the tick,
// which the target takes. A tick that runs past the start of the next scheduled tick is reported
// as an overrun; the late tick after it (which reads more than one period of records) stays in
// the figures, as the program pays for it too, and is counted. PostgreSQL follows, with its own
// baseline and the same target, when a server is configured. Last, on SQLite, the
// time from an alarm on one instrument to its notification while another connection holds the
// database locked, as a ratio to the same time with the database free, measured in turn.
//
//   monitoring_bench [--instruments N] [--ticks T] [--base-address IP] [--time-scale F] [--pin CPU]
//   monitoring_bench [INSTRUMENTS]

#include <sched.h>
#include "bench/bench_pin.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "app/application_core.h"
#include "app/monitored_instrument_adapter.h"
#include "app/monitoring_wiring.h"
#include "platform/async.h"
#include "platform/settings_store.h"
#include "results/odbc.h"
#include "results/results_manager.h"
#include "session/fleet_timers.h"
#include "session/instrument.h"
#include "session/instrument_table.h"
#include "tests/integration/results/engine_fixture.h"
#include "tests/support/sync.h"

using app::CApplicationCore;
using app::CMonitoredInstrumentAdapter;
using app::CMonitoringWiring;
using app::MonitoringOptions;

using session::CInstrument;
using testing_support::Sync;

namespace {

struct Options {
    int instruments = 100;
    int ticks = 3;  // measured ticks of each side, after the one that opens the runs
    // Scenario and record time run this many times faster than the wall clock; ticks start one
    // period of records apart, so the two sides' ticks must fit in a period divided by it.
    int timeScale = 1;
    QString baseAddress = QStringLiteral("127.0.91.1");
    int pinCpu = -1;  // with the simulator, which inherits it
};
Options gOptions;
bool gAboveTarget = false;
constexpr int kItems = 40;
constexpr int kPeriodSeconds = 10;  // "MRSFreq" default: records read per tick at real time

QByteArray Scenario() {
    QByteArray items = "[";
    for (int i = 0; i < kItems; ++i) {
        items += QStringLiteral(
                     "%1{\"id\":\"C%2\",\"measurement\":\"C%2\",\"group\":\"Group %3\","
                     "\"result\":\"Count\",\"type\":\"int\"}")
                     .arg(i == 0 ? "" : ",")
                     .arg(i)
                     .arg(i / 10)
                     .toLatin1();
    }
    items += "]";
    return "{\"defaults\":{\"testRunning\":true,\"testStartedMinutesAgo\":1,\"background\":1.0,"
           "\"items\":" +
           items + "}}";
}

// Takes every value and keeps nothing: the baseline's results side.
class DiscardingResults final : public monitoring::AMeasurementResultsPort {
public:
    bool DatabaseConnected() const override { return true; }
    bool RegisterDefinitions(const QString&,
                             const std::vector<monitoring::MeasurementTableDefinition>&) override {
        return true;
    }
    void TestRunStarted(const QString&, const QString&, qint64) override {}
    void MeasurementsRecorded(const monitoring::MeasurementBatch& batch) override {
        values += batch.Size();
    }
    void TestRunEnded(const QString&, qint64) override {}
    bool AddUserEvent(monitoring::AUserEventPort*) override { return true; }
    bool RemoveUserEvent(monitoring::AUserEventPort*) override { return true; }
    void UpdateClockOffset(const QString&, qint64) override {}
    std::size_t values = 0;
};

// One side's instruments as the fleet timers walk them.
class SideTable final : public session::AInstrumentTable {
public:
    explicit SideTable(std::vector<CInstrument*> instruments)
        : instruments_(std::move(instruments)) {}
    int InstrumentCount() const override { return static_cast<int>(instruments_.size()); }
    CInstrument* InstrumentAt(int index) const override {
        return instruments_[static_cast<std::size_t>(index)];
    }

private:
    std::vector<CInstrument*> instruments_;
};

// Milliseconds of one measurement tick of the side's fleet timers.
double Tick(session::CFleetTimers& timers) {
    QElapsedTimer timer;
    timer.start();
    Sync(timers.MeasurementTick());
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

struct SideFigures {
    std::vector<double> ms;  // every tick, the late ones too
    // From the tick's start until the results worker had written it (the database side).
    std::vector<double> recordedMs;
    int overruns = 0;  // ticks that ran past the next scheduled start
    int late = 0;      // ticks that started late, after an overrun
    double Median() const { return MedianOf(ms); }
    static double MedianOf(std::vector<double> sorted) {
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? -1 : sorted[sorted.size() / 2];
    }
};

// The sides tick in turn: in each period side k's tick is due k / sides of a period after the
// period's start, so every side's ticks are one period apart and read one period's records.
// pending: the jobs the side's results worker has not finished, or empty.
std::vector<SideFigures> MeasureTicks(const std::vector<std::vector<CInstrument*>>& instruments,
                                      const std::vector<std::function<std::size_t()>>& pending) {
    std::vector<std::unique_ptr<SideTable>> tables;
    std::vector<std::unique_ptr<session::CFleetTimers>> sides;
    for (const auto& side : instruments) {
        tables.push_back(std::make_unique<SideTable>(side));
        sides.push_back(std::make_unique<session::CFleetTimers>(*tables.back()));
    }
    std::vector<SideFigures> figures(sides.size());
    const qint64 periodMs = 1000 * kPeriodSeconds / gOptions.timeScale;
    const qint64 slotMs = periodMs / static_cast<qint64>(sides.size());
    QElapsedTimer clock;
    clock.start();
    for (const auto& side : sides) {
        Tick(*side);  // opens the runs and reads their first records
    }
    clock.restart();
    for (int t = 1; t <= gOptions.ticks; ++t) {
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const qint64 due = t * periodMs + static_cast<qint64>(k) * slotMs;
            const qint64 wait = due - clock.elapsed();
            if (wait > 0) {
                Sync(platform::Delay(static_cast<int>(wait)));
            }
            QElapsedTimer started;
            started.start();
            const double ms = Tick(*sides[k]);
            if (pending[k]) {
                while (pending[k]() != 0 && started.elapsed() < slotMs) {
                    Sync(platform::Delay(1));
                }
                figures[k].recordedMs.push_back(static_cast<double>(started.nsecsElapsed()) / 1e6);
            }
            if (ms > static_cast<double>(slotMs)) {
                ++figures[k].overruns;
            }
            if (wait < 0) {
                ++figures[k].late;
            }
            figures[k].ms.push_back(ms);
        }
    }
    return figures;
}

void PrintSide(const char* name, const SideFigures& side, double baselineMs) {
    const double periodMs = kPeriodSeconds * 1000.0;
    const double ms = side.Median();
    if (ms < 0) {
        std::printf("  %-32s no tick measured\n", name);
        return;
    }
    std::printf("  %-32s %8.1f ms  share of period %.3f", name, ms, ms / periodMs);
    if (baselineMs > 0) {
        std::printf("  %.2f x baseline", ms / baselineMs);
    }
    if (!side.recordedMs.empty()) {
        const double recorded = SideFigures::MedianOf(side.recordedMs);
        std::printf("  recorded after %.1f ms, share %.3f", recorded, recorded / periodMs);
    }
    std::printf("  (%zu ticks", side.ms.size());
    if (side.overruns > 0 || side.late > 0) {
        std::printf("; OVERRAN their slot: %d; started late, counted: %d", side.overruns,
                    side.late);
    }
    std::printf(")\n");
}

bool StartSimulator(QProcess& sim, const QString& scenario, const QString& base) {
    sim.start(QStringLiteral(M318V_SIM_PATH),
              {QStringLiteral("--instruments"), QString::number(gOptions.instruments),
               QStringLiteral("--address-base"), base, QStringLiteral("--scenario"), scenario,
               QStringLiteral("--time-scale"), QString::number(gOptions.timeScale),
               QStringLiteral("--quiet")});
    QByteArray ready;
    if (!sim.waitForStarted(10000)) {
        return false;
    }
    while (!ready.contains('\n') && sim.waitForReadyRead(30000)) {
        ready += sim.readAllStandardOutput();
    }
    return ready.startsWith("ready");
}

// The database side (the core's instruments, recorded through the wiring) and the baseline side
// (instruments of their own on the same simulated instruments, values discarded), ticked in turn.
// Prints the figures; false when the run could not be made.
bool RunFleet(const char* engine, const QString& connect, const QString& base, bool target) {
    QTemporaryDir dir;
    platform::SettingsStore::UseFile(dir.filePath(QStringLiteral("settings.ini")));
    platform::SettingsStore store;
    store.WriteNumber(QStringLiteral("SocketTimeout"), 5);
    const QString scenario = dir.filePath(QStringLiteral("fleet.json"));
    QFile file(scenario);
    if (!file.open(QIODevice::WriteOnly) || file.write(Scenario()) <= 0 || !file.flush()) {
        std::fprintf(stderr, "monitoring_bench: cannot write the scenario\n");
        return false;
    }
    file.close();

    QProcess sim;
    if (!StartSimulator(sim, scenario, base)) {
        std::fprintf(stderr, "monitoring_bench: the simulator does not start\n");
        return false;
    }
    bool ok = false;
    {
        CApplicationCore core;
        core.Start(dir.path());
        core.Context().socketTimeoutSeconds = 5;
        MonitoringOptions options;
        options.firstConnect = connect;
        CMonitoringWiring wiring(core, options);
        wiring.Start();
        Sync(wiring.DatabaseConnectEnded());
        DiscardingResults discard;
        monitoring::CMonitoringContext baseline;
        baseline.results = &discard;
        std::vector<std::unique_ptr<CInstrument>> baselineInstruments;
        if (!wiring.DatabaseConnected()) {
            std::fprintf(stderr, "monitoring_bench: no results database\n");
        } else {
            const quint32 first = QHostAddress(base).toIPv4Address();
            std::vector<CInstrument*> recorded, discarded;
            for (int i = 0; i < gOptions.instruments; ++i) {
                const QString address = QHostAddress(first + static_cast<quint32>(i)).toString();
                CInstrument& instrument = core.Instruments().AddNew();
                instrument.SetName(QStringLiteral("Fleet %1").arg(i + 1));
                instrument.SetIpAddress(address);
                instrument.SetNotifyMode(0);
                instrument.SetNotifyTypes(1);
                recorded.push_back(&instrument);
                auto plain = std::make_unique<CInstrument>(core.Context());
                plain->SetName(QStringLiteral("Baseline %1").arg(i + 1));
                plain->SetIpAddress(address);
                plain->SetNotifyMode(0);
                plain->SetNotifyTypes(1);
                plain->SetRunFollower(std::make_unique<monitoring::CMeasurementFollower>(
                    std::make_unique<CMonitoredInstrumentAdapter>(*plain), &baseline));
                discarded.push_back(plain.get());
                baselineInstruments.push_back(std::move(plain));
            }
            wiring.AttachInstruments();
            int connected = 0;
            for (const auto* side : {&recorded, &discarded}) {
                for (CInstrument* instrument : *side) {
                    if (Sync(instrument->Connect())) {
                        ++connected;
                        Sync(instrument->PollGating());
                    }
                }
            }
            if (connected == 2 * gOptions.instruments) {
                results::ResultsManager* manager = wiring.Manager();
                const std::vector<SideFigures> figures = MeasureTicks(
                    {discarded, recorded},
                    {{}, [manager] { return manager != nullptr ? manager->PendingJobs() : 0; }});
                const double baselineMs = figures[0].Median();
                std::printf(
                    "%s: %d instruments, %d items, period %d s, time scale %d, ticks "
                    "alternating with the baseline's\n",
                    engine, gOptions.instruments, kItems, kPeriodSeconds, gOptions.timeScale);
                PrintSide("tick without database (baseline)", figures[0], 0);
                PrintSide(qPrintable(QStringLiteral("tick with %1").arg(QLatin1String(engine))),
                          figures[1], baselineMs);
                // Until recorded: the tick is done only once its rows are in the database.
                const double ms =
                    std::max(figures[1].Median(), SideFigures::MedianOf(figures[1].recordedMs));
                if (target) {
                    const bool meets = ms >= 0 && ms / (kPeriodSeconds * 1000.0) <= 0.25;
                    std::printf("  target: share at most 0.25, until recorded: %s\n",
                                meets ? "meets" : "ABOVE");
                    gAboveTarget = gAboveTarget || !meets;
                }
                ok = true;
            } else {
                std::fprintf(stderr, "monitoring_bench: %d of %d connected\n", connected,
                             2 * gOptions.instruments);
            }
        }
        for (auto& instrument : baselineInstruments) {
            instrument->SetBackground(1);  // no settle waits, no results states at the end
        }
        baselineInstruments.clear();
        Sync(wiring.Shutdown());
    }
    sim.terminate();
    sim.waitForFinished(10000);
    return ok;
}

// One SIM: command to the simulated instrument at address; true when it was taken.
bool SimCommand(const QString& address, const QByteArray& command) {
    QTcpSocket socket;
    socket.connectToHost(address, 24789);
    if (!socket.waitForConnected(5000)) {
        return false;
    }
    socket.write(command + "\nSYST:ERR?\n");
    QByteArray reply;
    while (!reply.contains('\n') && socket.waitForReadyRead(5000)) {
        reply += socket.readAll();
    }
    const bool taken = reply.startsWith('0') || reply.startsWith("+0");
    if (!taken) {
        std::fprintf(stderr, "monitoring_bench: %s: %s\n", command.constData(),
                     reply.trimmed().constData());
    }
    return taken;
}

// Milliseconds from raising LOS on the instrument to its notification, with the measurement
// tick running every 20 ms; -1 when it never came.
double OneAlarm(CInstrument& instrument, const QString& address, const QStringList& popups) {
    const qsizetype before = popups.size();
    if (!SimCommand(address, "SIM:ALARM LOS,1,0")) {
        return -1;
    }
    QElapsedTimer timer;
    timer.start();
    while (popups.size() == before && timer.elapsed() < 10000) {
        Sync(instrument.PollMeasurements());
        Sync(platform::Delay(20));
    }
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    // Cleared and read, so the next alarm raises anew.
    SimCommand(address, "SIM:ALARM LOS,0");
    for (QElapsedTimer settle; !settle.isValid() || settle.elapsed() < 1000;) {
        if (!settle.isValid()) {
            settle.start();
        }
        Sync(instrument.PollMeasurements());
        Sync(platform::Delay(20));
    }
    return popups.size() > before ? ms : -1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

// The alarm latency with the database locked by another connection against the same latency
// with it free, in turn; false when the run could not be made.
bool AlarmLatency(const QString& connect, const QString& base) {
    QTemporaryDir dir;
    platform::SettingsStore::UseFile(dir.filePath(QStringLiteral("settings.ini")));
    platform::SettingsStore store;
    store.WriteNumber(QStringLiteral("SocketTimeout"), 5);
    const QString scenario = dir.filePath(QStringLiteral("alarm.json"));
    QFile file(scenario);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("{\"instruments\":[{\"select\":\"1\",\"names\":[\"Alarm 1\"],"
                   "\"testRunning\":true,\"testStartedMinutesAgo\":1,\"background\":0}]}") <= 0 ||
        !file.flush()) {
        return false;
    }
    file.close();
    QProcess sim;
    sim.start(QStringLiteral(M318V_SIM_PATH),
              {QStringLiteral("--instruments"), QStringLiteral("1"),
               QStringLiteral("--address-base"), base, QStringLiteral("--scenario"), scenario,
               QStringLiteral("--time-scale"), QStringLiteral("10"), QStringLiteral("--quiet")});
    QByteArray ready;
    if (!sim.waitForStarted(10000)) {
        return false;
    }
    while (!ready.contains('\n') && sim.waitForReadyRead(30000)) {
        ready += sim.readAllStandardOutput();
    }
    bool ok = false;
    {
        CApplicationCore core;
        core.Start(dir.path());
        core.Context().socketTimeoutSeconds = 5;
        MonitoringOptions options;
        options.firstConnect = connect;
        CMonitoringWiring wiring(core, options);
        QStringList popups;
        wiring.SetEventTextConsumer([&popups](const QString& text) {
            if (text.contains(QLatin1String("LOS Status triggered"))) {
                popups << text;
            }
        });
        wiring.Start();
        Sync(wiring.DatabaseConnectEnded());
        CInstrument& instrument = core.Instruments().AddNew();
        instrument.SetName(QStringLiteral("Alarm 1"));
        instrument.SetIpAddress(base);
        instrument.SetNotifyMode(1);
        instrument.SetNotifyTypes(1);
        wiring.AttachInstruments();
        // Every alarm its own episode, so each one notifies.
        wiring.FollowerOf(&instrument)->Criteria().notifyHoldOff = 0;
        if (wiring.DatabaseConnected() && Sync(instrument.Connect())) {
            Sync(instrument.PollGating());
            for (int i = 0; i < 100 && !instrument.MrsRunOpen(); ++i) {
                Sync(instrument.PollMeasurements());
                Sync(platform::Delay(100));
            }
            if (!instrument.MrsRunOpen()) {
                std::fprintf(stderr,
                             "monitoring_bench: the alarm instrument's run does not open\n");
            }
            std::vector<double> free;
            std::vector<double> locked;
            for (int round = 0; round < 5 && instrument.MrsRunOpen(); ++round) {
                free.push_back(OneAlarm(instrument, base, popups));
                results::odbc::Connection locker;
                if (!locker.Open(connect, 5)) {
                    break;
                }
                {
                    results::odbc::Statement begin(locker, 5);
                    if (!begin.ExecDirect(QStringLiteral("BEGIN EXCLUSIVE"))) {
                        break;
                    }
                }
                locked.push_back(OneAlarm(instrument, base, popups));
                results::odbc::Statement commit(locker, 5);
                commit.ExecDirect(QStringLiteral("COMMIT"));
            }
            const double freeMs = Median(free);
            const double lockedMs = Median(locked);
            const bool measured =
                std::none_of(free.begin(), free.end(), [](double ms) { return ms < 0; }) &&
                std::none_of(locked.begin(), locked.end(), [](double ms) { return ms < 0; }) &&
                !locked.empty() && freeMs > 0;
            if (measured) {
                const double ratio = lockedMs / freeMs;
                std::printf(
                    "SQLite: alarm latency while the database is locked / unlocked: %.2f "
                    "(%.0f ms / %.0f ms, %zu alarms each)\n",
                    ratio, lockedMs, freeMs, locked.size());
                const bool meets = ratio <= 1.5;
                std::printf("  target: at most 1.5: %s\n", meets ? "meets" : "ABOVE");
                gAboveTarget = gAboveTarget || !meets;
                ok = true;
            } else {
                std::fprintf(stderr,
                             "monitoring_bench: an alarm was not notified (%zu free, %zu "
                             "locked measured, run open %d)\n",
                             free.size(), locked.size(), instrument.MrsRunOpen() ? 1 : 0);
            }
        }
        Sync(wiring.Shutdown());
    }
    sim.terminate();
    sim.waitForFinished(10000);
    return ok;
}

bool ParseOptions(const QStringList& words) {
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words.at(i);
        bool ok = false;
        if (i == 0 && !word.startsWith(QLatin1String("--"))) {
            gOptions.instruments = word.toInt(&ok);  // the older form: monitoring_bench N
        } else if (i + 1 < words.size()) {
            const QString value = words.at(++i);
            if (word == QLatin1String("--instruments")) {
                gOptions.instruments = value.toInt(&ok);
            } else if (word == QLatin1String("--ticks")) {
                gOptions.ticks = value.toInt(&ok);
            } else if (word == QLatin1String("--time-scale")) {
                gOptions.timeScale = value.toInt(&ok);
                ok = ok && gOptions.timeScale <= kPeriodSeconds;
            } else if (word == QLatin1String("--pin")) {
                gOptions.pinCpu = value.toInt(&ok);
                ok = ok && gOptions.pinCpu >= 0 && gOptions.pinCpu < CPU_SETSIZE;
            } else if (word == QLatin1String("--base-address")) {
                gOptions.baseAddress = value;
                ok = QHostAddress(value).protocol() == QAbstractSocket::IPv4Protocol;
            }
        }
        if (!ok || gOptions.instruments < 1 || gOptions.ticks < 1 || gOptions.timeScale < 1) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!ParseOptions(app.arguments().mid(1))) {
        std::fprintf(stderr,
                     "usage: monitoring_bench [--instruments N] [--ticks T] [--base-address IP] "
                     "[--time-scale F] [--pin CPU]\n");
        return 2;
    }
    if (gOptions.pinCpu >= 0) {
        if (!bench::PinToCpu(gOptions.pinCpu)) {
            std::fprintf(stderr, "monitoring_bench: cannot pin to CPU %d\n", gOptions.pinCpu);
            return 1;
        }
        std::printf("pinned with the simulator to CPU %d\n", gOptions.pinCpu);
    } else {
        std::printf("unpinned\n");
    }
    testing_support::EngineDatabase database(testing_support::TestEngine::Sqlite);
    QString reason;
    if (!database.Create(&reason)) {
        std::fprintf(stderr, "monitoring_bench: %s\n", qPrintable(reason));
        return 1;
    }
    const quint32 base = QHostAddress(gOptions.baseAddress).toIPv4Address();
    if (!RunFleet("SQLite", database.ConnectString(), gOptions.baseAddress, true)) {
        return 1;
    }
    // The server engine, when one is configured, on the addresses after the first fleet's.
    testing_support::EngineDatabase server(testing_support::TestEngine::PostgreSql);
    if (server.Create(&reason)) {
        if (!RunFleet("PostgreSQL", server.ConnectString(),
                      QHostAddress(base + static_cast<quint32>(gOptions.instruments)).toString(),
                      true)) {
            return 1;
        }
    } else {
        std::printf("PostgreSQL skipped: %s\n", qPrintable(reason));
    }
    // On the addresses after both fleets'.
    testing_support::EngineDatabase alarms(testing_support::TestEngine::Sqlite);
    if (!alarms.Create(&reason) ||
        !AlarmLatency(
            alarms.ConnectString(),
            QHostAddress(base + 2 * static_cast<quint32>(gOptions.instruments)).toString())) {
        return 1;
    }
    return gAboveTarget ? 3 : 0;
}
