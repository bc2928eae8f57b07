// A fleet of simulated instruments, each with 40 counters that change about every second: the
// share of the user-interface thread's time that one measurement tick (fetch, parse, record,
// evaluate) costs, against the measurement period. The baseline is the same tick with the results
// database left out, measured in the same run; PostgreSQL follows for comparison when a server is
// configured.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "app/application_core.h"
#include "app/instrument_monitor.h"
#include "app/monitoring_wiring.h"
#include "platform/event_wait.h"
#include "platform/settings_store.h"
#include "session/instrument.h"
#include "tests/integration/results/engine_fixture.h"

namespace {

int kInstruments = 200;  // monitoring_bench [instruments]
constexpr int kItems = 40;
// Ticks start one period of records apart, so each reads the period's records whatever the
// previous tick cost (the share is right as long as it stays below the time scale's inverse).
constexpr int kTimeScale = 2;
constexpr int kPeriodSeconds = 10;  // "MRSFreq" default: records read per tick at real time
constexpr int kTicks = 3;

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
class DiscardingResults final : public AMeasurementResultsPort {
public:
    bool DatabaseConnected() const override { return true; }
    bool RegisterDefinitions(const QString&,
                             const std::vector<MeasurementTableDefinition>&) override {
        return true;
    }
    void TestRunStarted(const QString&, const QString&, qint64) override {}
    void MeasurementsRecorded(const MeasurementBatch& batch) override { values += batch.Size(); }
    void TestRunEnded(const QString&, qint64) override {}
    bool AddUserEvent(AUserEventPort*) override { return true; }
    bool RemoveUserEvent(AUserEventPort*) override { return true; }
    void NewMeasurements(qint64) override {}
    void UpdateClockOffset(const QString&, qint64) override {}
    std::size_t values = 0;
};

// Milliseconds of one tick over the fleet.
double Tick(CApplicationCore& core) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < core.Instruments().InstrumentCount(); ++i) {
        core.Instruments().InstrumentAt(i)->PollMeasurements();
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double MeasureTicks(CApplicationCore& core) {
    Tick(core);  // opens the runs and reads their first records
    QElapsedTimer clock;
    clock.start();
    const qint64 intervalMs = 1000 * kPeriodSeconds / kTimeScale;
    double total = 0;
    for (int t = 1; t <= kTicks; ++t) {
        const qint64 wait = t * intervalMs - clock.elapsed();
        if (wait > 0) {
            platform::PumpingWait(static_cast<int>(wait));
        }
        total += Tick(core);
    }
    return total / kTicks;
}

// connect empty: the baseline, followers without a results database.
double RunFleet(const QString& simPath, const QString& connect, const QString& base) {
    QTemporaryDir dir;
    platform::SettingsStore::UseFile(dir.filePath(QStringLiteral("settings.ini")));
    platform::SettingsStore store;
    store.WriteNumber(QStringLiteral("SocketTimeout"), 5);
    const QString scenario = dir.filePath(QStringLiteral("fleet.json"));
    QFile file(scenario);
    file.open(QIODevice::WriteOnly);
    file.write(Scenario());
    file.close();

    QProcess sim;
    sim.start(simPath, {QStringLiteral("--instruments"), QString::number(kInstruments),
                        QStringLiteral("--address-base"), base, QStringLiteral("--scenario"),
                        scenario, QStringLiteral("--time-scale"), QString::number(kTimeScale),
                        QStringLiteral("--quiet")});
    if (!sim.waitForStarted(10000) || !sim.waitForReadyRead(30000)) {
        std::fprintf(stderr, "monitoring_bench: the simulator does not start\n");
        return -1;
    }
    double ms = -1;
    {
        CApplicationCore core;
        core.Start(dir.path());
        core.Context().socketTimeoutSeconds = 5;
        MonitoringOptions options;
        options.firstConnect = connect;
        std::unique_ptr<CMonitoringWiring> wiring;
        DiscardingResults discard;
        CMonitoringContext baseline;
        baseline.results = &discard;
        if (!connect.isEmpty()) {
            wiring = std::make_unique<CMonitoringWiring>(core, options);
            wiring->Start();
            if (!wiring->DatabaseConnected()) {
                std::fprintf(stderr, "monitoring_bench: no results database\n");
                return -1;
            }
        }
        const quint32 first = QHostAddress(base).toIPv4Address();
        for (int i = 0; i < kInstruments; ++i) {
            CInstrument& instrument = core.Instruments().AddNew();
            instrument.SetName(QStringLiteral("Fleet %1").arg(i + 1));
            instrument.SetIpAddress(QHostAddress(first + static_cast<quint32>(i)).toString());
            instrument.SetNotifyMode(0);
            instrument.SetNotifyTypes(1);
        }
        if (wiring) {
            wiring->AttachInstruments();
        } else {
            for (int i = 0; i < kInstruments; ++i) {
                CInstrument& instrument = *core.Instruments().InstrumentAt(i);
                instrument.SetRunFollower(std::make_unique<CMeasurementFollower>(
                    std::make_unique<CInstrumentMonitor>(instrument), &baseline));
            }
        }
        int connected = 0;
        for (int i = 0; i < kInstruments; ++i) {
            CInstrument* instrument = core.Instruments().InstrumentAt(i);
            if (instrument->Connect()) {
                ++connected;
                instrument->PollGating();
            }
        }
        if (connected == kInstruments) {
            ms = MeasureTicks(core);
        } else {
            std::fprintf(stderr, "monitoring_bench: %d of %d connected\n", connected, kInstruments);
        }
        if (wiring) {
            wiring->Shutdown();
        } else {
            core.Shutdown();
        }
    }
    sim.terminate();
    sim.waitForFinished(10000);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1) {
        kInstruments = std::max(1, QByteArray(argv[1]).toInt());
    }
    testing_support::EngineDatabase database(testing_support::TestEngine::Sqlite);
    QString reason;
    if (!database.Create(&reason)) {
        std::fprintf(stderr, "monitoring_bench: %s\n", qPrintable(reason));
        return 1;
    }
    const QString sim = QStringLiteral(M318V_SIM_PATH);
    // The same fleet twice: without a results database (fetch and parse only), then with SQLite.
    const double fetchOnly = RunFleet(sim, QString(), QStringLiteral("127.0.91.1"));
    const double full = RunFleet(sim, database.ConnectString(), QStringLiteral("127.0.92.1"));
    if (fetchOnly <= 0 || full <= 0) {
        return 1;
    }
    const double periodMs = kPeriodSeconds * 1000.0;
    std::printf("instruments %d, items %d, period %d s\n", kInstruments, kItems, kPeriodSeconds);
    std::printf("tick without database (baseline): %.1f ms, share of period %.3f\n", fetchOnly,
                fetchOnly / periodMs);
    std::printf(
        "tick with SQLite: %.1f ms, share of period %.3f (target at most 0.25), "
        "%.2f x baseline\n",
        full, full / periodMs, full / fetchOnly);
    // The server engine for comparison, when one is configured (no target).
    testing_support::EngineDatabase server(testing_support::TestEngine::PostgreSql);
    if (server.Create(&reason)) {
        const double onServer = RunFleet(sim, server.ConnectString(), QStringLiteral("127.0.93.1"));
        if (onServer > 0) {
            std::printf("tick with PostgreSQL: %.1f ms, share of period %.3f, %.2f x baseline\n",
                        onServer, onServer / periodMs, onServer / fetchOnly);
        }
    } else {
        std::printf("PostgreSQL skipped: %s\n", qPrintable(reason));
    }
    return full / periodMs <= 0.25 ? 0 : 3;
}
