// One status tick over a simulated fleet: the wall and processor time of polling the status,
// gating state and users of every connected instrument, as a ratio of the status period (5 s;
// target at most 0.2), and the resident memory each connected instrument costs.
//
//   fleet_poll [INSTRUMENTS] [TICKS]

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/settings_store.h"
#include "session/fleet_timers.h"
#include "session/instrument.h"

namespace {

class Table : public AInstrumentTable {
public:
    int InstrumentCount() const override { return static_cast<int>(instruments.size()); }
    CInstrument* InstrumentAt(int index) const override {
        return instruments[static_cast<std::size_t>(index)].get();
    }
    std::vector<std::unique_ptr<CInstrument>> instruments;
};

long ResidentKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return 0;
}

double ProcessorSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

void RaiseFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int ticks = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    RaiseFileLimit();

    QTemporaryDir dir;
    platform::SettingsStore::UseFile(dir.filePath(QStringLiteral("settings.ini")));
    platform::SettingsStore().WriteNumber(QStringLiteral("SocketTimeout"), 5);

    const quint32 base =
        (127U << 24) | (0U << 16) | ((100U + static_cast<quint32>(::getpid()) % 100U) << 8) | 1U;
    QProcess sim;
    sim.start(
        QStringLiteral(M318V_SIM_PATH),
        {QStringLiteral("--instruments"), QString::number(count), QStringLiteral("--address-base"),
         QHostAddress(base).toString(), QStringLiteral("--quiet")});
    if (!sim.waitForStarted(10000)) {
        std::fprintf(stderr, "fleet_poll: cannot start the simulator\n");
        return 1;
    }
    QByteArray ready;
    while (!ready.contains('\n') && sim.waitForReadyRead(30000)) {
        ready += sim.readAllStandardOutput();
    }
    if (!ready.startsWith("ready")) {
        std::fprintf(stderr, "fleet_poll: simulator not ready\n");
        return 1;
    }

    CSessionContext context;
    context.installDir = dir.path();
    context.userName = QStringLiteral("bench");
    context.clientIdentifier = QStringLiteral("00-00-5E-00-53-01");
    Table table;
    for (int k = 0; k < count; ++k) {
        auto instrument = std::make_unique<CInstrument>(context);
        instrument->SetName(QStringLiteral("Bench %1").arg(k + 1));
        instrument->SetIpAddress(QHostAddress(base + static_cast<quint32>(k)).toString());
        table.instruments.push_back(std::move(instrument));
    }
    const long before = ResidentKilobytes();
    QElapsedTimer connectTimer;
    connectTimer.start();
    int connected = 0;
    for (auto& instrument : table.instruments) {
        connected += instrument->Connect() ? 1 : 0;
    }
    const double connectSeconds = static_cast<double>(connectTimer.elapsed()) / 1000.0;
    const long after = ResidentKilobytes();

    CFleetTimers timers(table);
    double worstWall = 0;
    double worstCpu = 0;
    double sumWall = 0;
    for (int t = 0; t < ticks; ++t) {
        QElapsedTimer wall;
        const double cpu0 = ProcessorSeconds();
        wall.start();
        timers.StatusTick();
        const double w = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        const double c = ProcessorSeconds() - cpu0;
        worstWall = std::max(worstWall, w);
        worstCpu = std::max(worstCpu, c);
        sumWall += w;
    }
    const double period = timers.StatusPeriodSeconds();
    std::printf("instruments connected      %d of %d (in %.1f s)\n", connected, count,
                connectSeconds);
    std::printf("status tick wall, mean     %.3f s  ratio to the %g s period %.3f\n",
                sumWall / ticks, period, sumWall / ticks / period);
    std::printf("status tick wall, worst    %.3f s  ratio %.3f (target at most 0.2)\n", worstWall,
                worstWall / period);
    std::printf("status tick processor      %.3f s  ratio %.3f\n", worstCpu, worstCpu / period);
    std::printf("resident memory            %.1f KiB per connected instrument\n",
                connected > 0 ? static_cast<double>(after - before) / connected : 0.0);

    for (auto& instrument : table.instruments) {
        instrument->SetBackground(1);  // no settle waits, no results states at the end
    }
    table.instruments.clear();
    sim.terminate();
    sim.waitForFinished(10000);
    return worstWall / period <= 0.2 ? 0 : 1;
}
