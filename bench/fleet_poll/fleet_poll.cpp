// One status tick over a simulated fleet: the wall and processor time of polling the status,
// gating state and users of every connected instrument, against the same five queries a tick
// sends made over plain blocking sockets to the same instruments, one query at a time, and over
// one epoll set with every instrument in flight at once (processor time; target at most 1.5
// times it), in the same run (the ticks alternate, so all see the same load), and as a share of
// the status period (5 s; target at most 0.2); and the resident memory each connected
// instrument costs.
//
// Then the fleet runs on its own timers for a number of status periods: with no fault, with one
// instrument stalled past the time-out, with ten dripping one byte a second, and with the results
// database locked by another program. Each run prints how old every other instrument's status
// grew, in status periods (the worst of each instrument, their maximum and 95th percentile), and
// how long the status ticks took to serve every healthy instrument as a share of the period, so
// the sick runs read against the healthy one of the same run.
//
//   fleet_poll [--instruments N] [--ticks T] [--fault-periods P] [--base-address IP] [--pin CPU]
//   fleet_poll [INSTRUMENTS] [TICKS]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include "bench/bench_pin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/async.h"
#include "platform/settings_store.h"
#include "session/fleet_timers.h"
#include "session/instrument.h"
#include "tests/support/sync.h"

using session::CInstrument;
using testing_support::Sync;

namespace {

class Table : public session::AInstrumentTable {
public:
    int InstrumentCount() const override { return static_cast<int>(instruments.size()); }
    CInstrument* InstrumentAt(int index) const override {
        if (visit) {
            visit(index);
        }
        return instruments[static_cast<std::size_t>(index)].get();
    }
    std::vector<std::unique_ptr<CInstrument>> instruments;
    // Told each index a tick asks for, just before the tick serves that instrument.
    std::function<void(int)> visit;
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

// The queries one status tick sends to an instrument, in its order: the status summary (no error
// check), the gating state, its error check, the connected users, their error check.
constexpr const char* kTickQueries[] = {":STAT:ISUM:COND?\n", ":SENSE:DATA:TEL:TEST:GATE?\n",
                                        ":syst:err?\n", ":SYST:CONNECTIONS?\n", ":syst:err?\n"};

// The baseline's side: one plain blocking socket to each instrument.
class PlainFleet {
public:
    ~PlainFleet() {
        for (const int s : sockets_) {
            ::close(s);
        }
    }
    bool Connect(quint32 address, quint16 port) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) {
            return false;
        }
        const int yes = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(address);
        if (::connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            ::close(s);
            return false;
        }
        sockets_.push_back(s);
        return true;
    }
    // One tick: every instrument in turn, each query answered before the next is sent.
    bool Tick() {
        for (const int s : sockets_) {
            for (const char* query : kTickQueries) {
                const size_t length = std::strlen(query);
                if (::send(s, query, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length) ||
                    !ReadLine(s)) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    static bool ReadLine(int s) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return false;
            }
            if (buffer[n - 1] == '\n') {
                return true;
            }
        }
    }

    std::vector<int> sockets_;
};

// The baseline a status tick is held to: one epoll set over non-blocking sockets, every
// instrument's five queries written at once and every instrument in flight together, the tick
// ending once every reply line has come.
class EpollFleet {
public:
    EpollFleet() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}
    ~EpollFleet() {
        for (const int s : sockets_) {
            ::close(s);
        }
        if (epoll_ >= 0) {
            ::close(epoll_);
        }
    }
    bool Connect(quint32 address, quint16 port) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0 || epoll_ < 0) {
            return false;
        }
        const int yes = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(address);
        if (::connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            ::close(s);
            return false;
        }
        ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = sockets_.size();
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, s, &event) != 0) {
            ::close(s);
            return false;
        }
        sockets_.push_back(s);
        owed_.push_back(0);
        return true;
    }
    bool Tick() {
        static const QByteArray queries = [] {
            QByteArray all;
            for (const char* query : kTickQueries) {
                all += query;
            }
            return all;
        }();
        std::size_t open = 0;
        for (std::size_t k = 0; k < sockets_.size(); ++k) {
            if (::send(sockets_[k], queries.constData(), static_cast<size_t>(queries.size()),
                       MSG_NOSIGNAL) != queries.size()) {
                return false;
            }
            owed_[k] = static_cast<int>(std::size(kTickQueries));
            ++open;
        }
        epoll_event events[256];
        char buffer[4096];
        while (open > 0) {
            const int n = ::epoll_wait(epoll_, events, 256, 10000);
            if (n <= 0) {
                return false;
            }
            for (int e = 0; e < n; ++e) {
                const std::size_t k = events[e].data.u64;
                for (;;) {
                    const ssize_t got = ::recv(sockets_[k], buffer, sizeof buffer, 0);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        return false;
                    }
                    if (got < 0) {
                        break;
                    }
                    const int lines = static_cast<int>(std::count(buffer, buffer + got, '\n'));
                    if (owed_[k] > 0 && (owed_[k] -= lines) <= 0) {
                        --open;
                    }
                }
            }
        }
        return true;
    }

private:
    int epoll_;
    std::vector<int> sockets_;
    // Reply lines each instrument still owes in this tick.
    std::vector<int> owed_;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double Percentile95(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    if (values.empty()) {
        return 0;
    }
    const auto rank = static_cast<std::size_t>(0.95 * static_cast<double>(values.size() - 1));
    return values[rank];
}

// A command to the simulator on a connection of its own, which the instrument's faults spare.
bool SimControl(quint32 address, const QByteArray& command) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(address), CInstrument::kStandardPort);
    if (!socket.waitForConnected(5000)) {
        return false;
    }
    socket.write(command + ";:syst:err?\n");
    QByteArray reply;
    while (!reply.contains('\n') && socket.waitForReadyRead(5000)) {
        reply += socket.readAll();
    }
    return reply.startsWith("+0") || reply.startsWith("0");
}

struct FaultRun {
    const char* name;
    std::vector<int> sick;  // indexes of the instruments the fault is set on
    QByteArray fault;
    QByteArray clear;
};

struct FaultFigures {
    double ageMax = 0;  // status periods
    double ageP95 = 0;
    double tickShareMedian = 0;
    double tickShareWorst = 0;
    double processorShare = 0;
    int ticks = 0;
    int others = 0;
    int othersLost = 0;  // lost or disconnected by the end
};

// The fleet on its own timers for the periods, with the fault set on the sick instruments at
// the start and cleared at the end. An instrument's status counts as renewed when a status tick
// reaches it ready to poll (connected, not lost, no operation of its own pending), as the tick's
// own rule says. A status tick starts when it asks for the first index (the other timers walk the
// table too, and are not counted); its wall ends at the first turn of the loop after every other
// instrument it renewed has ended its part, so a sick instrument still waiting does not count as
// the tick's cost.
std::optional<FaultFigures> RunWithFault(Table& table, const FaultRun& run, quint32 base,
                                         int periods) {
    session::CFleetTimers timers(table);
    const double period = timers.StatusPeriodSeconds();
    const std::size_t count = table.instruments.size();
    const std::set<int> sick(run.sick.begin(), run.sick.end());
    // The others: every instrument served at the start (one lost in an earlier run is not).
    std::vector<bool> other(count, false);
    for (std::size_t k = 0; k < count; ++k) {
        const CInstrument& instrument = *table.instruments[k];
        other[k] = sick.count(static_cast<int>(k)) == 0 && instrument.Connected() &&
                   instrument.Background() == 0;
    }
    for (const int k : run.sick) {
        if (!SimControl(base + static_cast<quint32>(k), run.fault)) {
            return std::nullopt;
        }
    }

    QElapsedTimer clock;
    clock.start();
    const auto now = [&clock] { return static_cast<double>(clock.nsecsElapsed()) / 1e9; };
    std::vector<double> lastRenewed(count, 0.0);
    std::vector<double> worstAge(count, 0.0);
    bool tickOpen = false;
    double tickStart = 0;
    // The others the open tick renewed whose part had not ended at the last look.
    std::vector<std::size_t> waiting;
    std::vector<double> tickWalls;
    double end = -1;  // the run's end, once it came
    // Every tick of the timers walks the table; only the status ticks' walks count. A walk is
    // one uninterrupted pass from index 0, and a status tick counts itself before it walks.
    int statusTicksSeen = timers.StatusTicks();
    bool statusWalk = false;
    table.visit = [&](int index) {
        const double t = now();
        if (index == 0) {
            statusWalk = timers.StatusTicks() != statusTicksSeen;
            statusTicksSeen = timers.StatusTicks();
        }
        if (!statusWalk) {
            return;
        }
        if (index == 0) {
            if (tickOpen) {
                // The tick before has not served its others within a whole period.
                tickWalls.push_back(t - tickStart);
            }
            tickOpen = true;
            tickStart = t;
            waiting.clear();
        }
        const auto k = static_cast<std::size_t>(index);
        const CInstrument& instrument = *table.instruments[k];
        if (end < 0 && instrument.Connected() && instrument.Background() == 0 &&
            !instrument.IsBusy()) {
            worstAge[k] = std::max(worstAge[k], t - lastRenewed[k]);
            lastRenewed[k] = t;
            if (other[k]) {
                waiting.push_back(k);
            }
        }
    };
    // Looked at once a turn of the loop in which parts ended.
    QObject context;
    bool lookPosted = false;
    QObject::connect(&timers, &session::CFleetTimers::PartEnded, &context, [&] {
        if (lookPosted) {
            return;
        }
        lookPosted = true;
        QMetaObject::invokeMethod(
            &context,
            [&] {
                lookPosted = false;
                if (!tickOpen) {
                    return;
                }
                std::erase_if(waiting,
                              [&](std::size_t k) { return !table.instruments[k]->IsBusy(); });
                if (waiting.empty()) {
                    tickWalls.push_back(now() - tickStart);
                    tickOpen = false;
                }
            },
            Qt::QueuedConnection);
    });

    const double cpu0 = ProcessorSeconds();
    timers.Start();
    Sync(platform::Delay(static_cast<int>(periods * period * 1000)));
    end = now();
    // The waits still pending end as stopped, then the faults go.
    Sync(timers.Stop());
    for (const int k : run.sick) {
        SimControl(base + static_cast<quint32>(k), run.clear);
    }
    const double cpu = ProcessorSeconds() - cpu0;
    const double elapsed = now();
    table.visit = nullptr;

    FaultFigures figures;
    std::vector<double> ages;
    for (std::size_t k = 0; k < count; ++k) {
        if (!other[k]) {
            continue;
        }
        const CInstrument& instrument = *table.instruments[k];
        if (!instrument.Connected() || instrument.Background() != 0) {
            ++figures.othersLost;
        }
        ++figures.others;
        ages.push_back(std::max(worstAge[k], end - lastRenewed[k]) / period);
    }
    figures.ageMax = ages.empty() ? 0 : *std::max_element(ages.begin(), ages.end());
    figures.ageP95 = Percentile95(ages);
    for (double& wall : tickWalls) {
        wall /= period;
    }
    figures.tickShareMedian = Median(tickWalls);
    figures.tickShareWorst =
        tickWalls.empty() ? 0 : *std::max_element(tickWalls.begin(), tickWalls.end());
    figures.processorShare = elapsed > 0 ? cpu / elapsed : 0;
    figures.ticks = static_cast<int>(tickWalls.size());
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int count = 1000;
    int ticks = 5;
    int faultPeriods = 8;
    QHostAddress baseAddress((127U << 24) |
                             ((100U + static_cast<quint32>(::getpid()) % 100U) << 8) | 1U);
    int pinCpu = -1;
    const QStringList words = app.arguments().mid(1);
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words.at(i);
        bool ok = false;
        if (!word.startsWith(QLatin1String("--")) && i < 2) {
            (i == 0 ? count : ticks) = word.toInt(&ok);  // the older form: INSTRUMENTS TICKS
        } else if (i + 1 < words.size()) {
            const QString value = words.at(++i);
            if (word == QLatin1String("--instruments")) {
                count = value.toInt(&ok);
            } else if (word == QLatin1String("--ticks")) {
                ticks = value.toInt(&ok);
            } else if (word == QLatin1String("--fault-periods")) {
                faultPeriods = value.toInt(&ok);
                ok = ok && faultPeriods >= 0;
            } else if (word == QLatin1String("--base-address")) {
                ok = baseAddress.setAddress(value) &&
                     baseAddress.protocol() == QAbstractSocket::IPv4Protocol;
            } else if (word == QLatin1String("--pin")) {
                pinCpu = value.toInt(&ok);
                ok = ok && pinCpu >= 0 && pinCpu < CPU_SETSIZE;
            }
        }
        if (!ok || count < 1 || ticks < 1) {
            std::fprintf(stderr,
                         "usage: fleet_poll [--instruments N] [--ticks T] [--fault-periods P] "
                         "[--base-address IP] [--pin CPU]\n");
            return 2;
        }
    }
    if (pinCpu >= 0) {
        // Before the simulator starts, so that it shares the CPU.
        if (!bench::PinToCpu(pinCpu)) {
            std::fprintf(stderr, "fleet_poll: cannot pin to CPU %d\n", pinCpu);
            return 1;
        }
    }
    RaiseFileLimit();

    QTemporaryDir dir;
    platform::SettingsStore::UseFile(dir.filePath(QStringLiteral("settings.ini")));
    platform::SettingsStore().WriteNumber(QStringLiteral("SocketTimeout"), 5);
    // The timer-driven runs are about the status tick: no measurement tick comes between.
    platform::SettingsStore().WriteNumber(QStringLiteral("MRSFreq"), 3600);

    const quint32 base = baseAddress.toIPv4Address();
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

    session::CSessionContext context;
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
        connected += Sync(instrument->Connect()) ? 1 : 0;
    }
    const double connectSeconds = static_cast<double>(connectTimer.elapsed()) / 1000.0;
    const long after = ResidentKilobytes();

    PlainFleet plain;
    for (int k = 0; k < count; ++k) {
        if (!plain.Connect(base + static_cast<quint32>(k), CInstrument::kStandardPort)) {
            std::fprintf(stderr, "fleet_poll: plain connection %d failed\n", k + 1);
            return 1;
        }
    }

    EpollFleet epoll;
    for (int k = 0; k < count; ++k) {
        if (!epoll.Connect(base + static_cast<quint32>(k), CInstrument::kStandardPort)) {
            std::fprintf(stderr, "fleet_poll: epoll connection %d failed\n", k + 1);
            return 1;
        }
    }

    session::CFleetTimers timers(table);
    plain.Tick();  // warm-up of every side
    epoll.Tick();
    Sync(timers.StatusTick());
    std::vector<double> walls, cpus, plainWalls, ratios, epollWalls, epollCpus, cpuRatios;
    for (int t = 0; t < ticks; ++t) {
        {
            QElapsedTimer wall;
            const double cpu0 = ProcessorSeconds();
            wall.start();
            if (!epoll.Tick()) {
                std::fprintf(stderr, "fleet_poll: an epoll query failed\n");
                return 1;
            }
            epollWalls.push_back(static_cast<double>(wall.nsecsElapsed()) / 1e9);
            epollCpus.push_back(ProcessorSeconds() - cpu0);
        }
        double plainWall = 0;
        const auto plainTick = [&] {
            QElapsedTimer wall;
            wall.start();
            const bool ok = plain.Tick();
            plainWall = static_cast<double>(wall.nsecsElapsed()) / 1e9;
            return ok;
        };
        // Every other tick the plain one goes first.
        if (t % 2 == 1 && !plainTick()) {
            std::fprintf(stderr, "fleet_poll: a plain query failed\n");
            return 1;
        }
        QElapsedTimer wall;
        const double cpu0 = ProcessorSeconds();
        wall.start();
        Sync(timers.StatusTick());
        const double w = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        const double c = ProcessorSeconds() - cpu0;
        if (t % 2 == 0 && !plainTick()) {
            std::fprintf(stderr, "fleet_poll: a plain query failed\n");
            return 1;
        }
        walls.push_back(w);
        cpus.push_back(c);
        plainWalls.push_back(plainWall);
        ratios.push_back(plainWall > 0 ? w / plainWall : 0);
        cpuRatios.push_back(epollCpus.back() > 0 ? c / epollCpus.back() : 0);
    }
    const double period = timers.StatusPeriodSeconds();
    const double worstWall = *std::max_element(walls.begin(), walls.end());
    std::printf(
        "instruments connected      %d of %d (in %.1f s)%s\n", connected, count, connectSeconds,
        pinCpu >= 0
            ? qPrintable(QStringLiteral(", pinned with the simulator to CPU %1").arg(pinCpu))
            : ", unpinned");
    std::printf(
        "plain tick (baseline)      %.3f s  median of %d, the same 5 queries an "
        "instrument over plain sockets\n",
        Median(plainWalls), ticks);
    std::printf(
        "status tick wall, median   %.3f s  %.2f x the plain tick of the same round; "
        "share of the %g s period %.3f\n",
        Median(walls), Median(ratios), period, Median(walls) / period);
    std::printf("status tick wall, worst    %.3f s  share %.3f (target at most 0.2)\n", worstWall,
                worstWall / period);
    std::printf("status tick processor      %.3f s  median, share %.3f\n", Median(cpus),
                Median(cpus) / period);
    const double cpuRatio = Median(cpuRatios);
    std::printf(
        "epoll tick (baseline)      %.3f s wall, %.3f s processor  median of %d, every "
        "instrument's 5 queries in flight at once\n",
        Median(epollWalls), Median(epollCpus), ticks);
    std::printf(
        "status tick CPU / epoll    %.2f  median of the same rounds (target at most 1.5: %s)\n",
        cpuRatio, cpuRatio <= 1.5 ? "meets" : "ABOVE");
    std::printf("resident memory            %.1f KiB per connected instrument\n",
                connected > 0 ? static_cast<double>(after - before) / connected : 0.0);

    // One stalled instrument first in the table, so every other one comes after it in a tick;
    // ten dripping ones spread over the table, apart from the stalled one (which stays lost).
    const int stallSeconds = faultPeriods * timers.StatusPeriodSeconds() + 30;
    std::vector<int> dripping;
    for (int k = 0; k < 10 && count >= 12; ++k) {
        dripping.push_back(1 + k * ((count - 1) / 10));
    }
    const FaultRun runs[] = {
        {"no fault", {}, {}, {}},
        {"1 stalled", {0}, "SIM:STALL " + QByteArray::number(stallSeconds), "SIM:STALL 0"},
        {"10 dripping", dripping, "SIM:DELAY 0,1000000", "SIM:DELAY 0,0"},
    };
    if (faultPeriods > 0 && count < 12) {
        std::printf("fault runs                 skipped: they need at least 12 instruments\n");
    } else if (faultPeriods > 0) {
        std::printf(
            "fleet on its own timers    %d status periods a run; age of every other instrument's "
            "status in periods (target at most 2), tick wall as a share of the period (target "
            "at most 0.1)\n",
            faultPeriods);
        for (const FaultRun& run : runs) {
            const auto figures = RunWithFault(table, run, base, faultPeriods);
            if (!figures) {
                std::printf("  %-24s the simulator refused the fault\n", run.name);
                continue;
            }
            const bool meets =
                figures->ageMax <= 2 && figures->tickShareWorst <= 0.1 && figures->othersLost == 0;
            std::printf(
                "  %-24s age max %.2f p95 %.2f; tick share median %.3f worst %.3f over %d "
                "ticks; processor share %.3f; %d of the %d others lost; %s\n",
                run.name, figures->ageMax, figures->ageP95, figures->tickShareMedian,
                figures->tickShareWorst, figures->ticks, figures->processorShare,
                figures->othersLost, figures->others, meets ? "meets" : "ABOVE");
        }
        // This fleet records nothing; a locked results file is measured by monitoring_bench's
        // alarm latency, which records.
        std::printf(
            "  %-24s n/a here: the fleet runs without a results database; see monitoring_bench's "
            "alarm latency while the database is locked\n",
            "database locked 30 s");
    }

    for (auto& instrument : table.instruments) {
        instrument->SetBackground(1);  // no settle waits, no results states at the end
    }
    table.instruments.clear();
    sim.terminate();
    sim.waitForFinished(10000);
    return worstWall / period <= 0.2 ? 0 : 1;
}
