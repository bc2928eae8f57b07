// sim_fleet: what one m318v-sim process costs when it serves a large fleet.
//
// Figures, each with the baseline measured in the same run:
//   - raw loopback: round trips per second of a trivial blocking echo server in this process
//     (POSIX send/recv with TCP_NODELAY): the machine's own ceiling;
//   - one connection: *IDN? round trips per second against the simulator, as a ratio of the raw
//     rate;
//   - the fleet: N instruments (default 1000), each polled once a second by its own connection
//     with the program's status tick (status, gating, error queue, users, error queue); the
//     simulator's CPU use (from /proc) and its CPU time per transaction, also expressed in raw
//     loopback round-trip times; reply latency; resident memory per instrument.
//
// Usage: sim_fleet [--instruments N] [--seconds S] [--sim PATH] [--base-address IP]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The port stays 0 in the bind, so the kernel picks a free one; getsockname then writes the chosen
// address into `bound`, which the caller needs to connect. The caller owns the descriptor.
int Listen(sockaddr_in* bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    socklen_t len = sizeof *bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(bound), &len);
    return fd;
}

// Returns a blocking socket the caller must close, or -1 with nothing left open. Nagle's algorithm
// is switched off so that a short request leaves at once and does not distort the latency figures.
int Connect(const sockaddr_in& to) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Takes both values in host byte order and converts them here, so callers can do plain arithmetic
// on the address, such as base + k.
sockaddr_in Address(quint32 ip, quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    return a;
}

// Sends a request and reads until the reply's LF; false on any failure.
bool RoundTrip(int fd, const char* request, std::size_t length, char* buffer) {
    if (::send(fd, request, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) {
        return false;
    }
    while (true) {
        // Each read overwrites the buffer, which must hold at least 4096 bytes; the reply text is
        // not kept whole. Only the last byte of a chunk is tested, so a reply split over several
        // reads keeps the loop going, and the caller may have just one request outstanding.
        const ssize_t n = ::recv(fd, buffer, 4096, 0);
        if (n <= 0) {
            return false;
        }
        if (buffer[n - 1] == '\n') {
            return true;
        }
    }
}

// Round trips per second of `request` on one connection for about `seconds`.
double Rate(int fd, const char* request, double seconds) {
    char buffer[4096];
    const std::size_t length = std::strlen(request);
    long count = 0;
    const auto start = Clock::now();
    // The clock is checked once per batch of 100, which keeps its cost out of the figure. The run
    // can overshoot by up to a batch, so the result divides by the time really elapsed. One failed
    // round trip discards the count and gives 0.
    while (Seconds(Clock::now() - start) < seconds) {
        for (int i = 0; i < 100; ++i) {
            if (!RoundTrip(fd, request, length, buffer)) {
                return 0;
            }
        }
        count += 100;
    }
    return static_cast<double>(count) / Seconds(Clock::now() - start);
}

// The machine's raw loopback request/response rate: a blocking echo server on a thread that
// answers each line with a reply of the size of an identification.
double RawLoopbackRate(double seconds) {
    sockaddr_in bound{};
    // Listening starts before the thread does, so the client's connect can complete from the
    // backlog even if accept has not been reached yet.
    const int server = Listen(&bound);
    std::thread echo([server] {
        const int c = ::accept(server, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        static const char reply[] = "Halvorn Technologies,M318V,HT400001,A.05.02\n";
        char buffer[4096];
        while (true) {
            const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            // The size less one leaves out the string's terminating NUL. If it were sent, the last
            // byte would no longer be LF and RoundTrip would go on waiting.
            if (buffer[n - 1] == '\n' &&
                ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL) != sizeof reply - 1) {
                break;
            }
        }
        ::close(c);
    });
    const int client = Connect(bound);
    const double rate = Rate(client, "*IDN?\n", seconds);
    ::close(client);
    // Closing the client first makes the echo thread's recv return 0 and ends its loop; a join
    // before that close would wait forever.
    echo.join();
    ::close(server);
    return rate;
}

// User and system CPU seconds of a process so far.
double CpuSeconds(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = f.readAll();
    // The command name stands in parentheses and may itself hold spaces or parentheses, so
    // splitting starts after the last ')'. For "12 (a b) S 1" the remaining text is "S 1", with
    // the state at index 0.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // fields from the third of stat(5): state is [0], utime is [11], stime is [12]
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // Clock ticks become seconds: at 100 ticks per second, 150 user and 50 system ticks give 2.0.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
}

// Reads the resident set from the kernel's status text; a line "VmRSS:   5120 kB" yields 5120.
// Gives 0 when the process or the line is absent.
long ResidentKb(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return 0;
}

// One instrument's connection in the fleet poll: a tick of the program's status queries.
struct Poller {
    // -1 after a failed connect or a lost connection; such a poller is skipped for the rest of the
    // run.
    int fd = -1;
    int step = -1;  // index of the query awaiting its reply; -1 idle
    // Start time of the next tick, not of the next query within a tick.
    Clock::time_point due;
    Clock::time_point sent;
    // Received bytes not yet ended by LF, kept between reads.
    std::string in;
};

const char* const kTick[] = {":STAT:ISUM:COND?\n", ":SENSE:DATA:TEL:TEST:GATE?\n", ":syst:err?\n",
                             ":SYST:CONNECTIONS?\n", ":syst:err?\n"};
// Must match the number of entries in kTick, since it bounds the index used there.
constexpr int kTickLength = 5;

// Failures count from the first connect on, while transactions and latencies count only inside the
// measured period.
struct FleetFigures {
    long transactions = 0;
    long failures = 0;
    double meanLatencyMs = 0;
    double maxLatencyMs = 0;
    double seconds = 0;
    double simCpu = 0;
};

// Drives all connections from one thread with epoll. Instrument k is reached at base + k on the
// same port, and each poller has at most one query in flight.
FleetFigures PollFleet(qint64 simPid, quint32 base, quint16 port, int n, double seconds) {
    FleetFigures f;
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    std::vector<Poller> pollers(static_cast<std::size_t>(n));
    const auto start = Clock::now();
    for (int k = 0; k < n; ++k) {
        Poller& p = pollers[static_cast<std::size_t>(k)];
        p.fd = Connect(Address(base + static_cast<quint32>(k), port));
        if (p.fd < 0) {
            ++f.failures;
            continue;
        }
        // Gives each session its own user name. No reply is awaited, as the step stays at -1.
        const std::string uname = ":SYST:UNAME \"bench\",\"pc" + std::to_string(k) + "\"\n";
        ::send(p.fd, uname.data(), uname.size(), MSG_NOSIGNAL);
        // spread the fleet over the second, as timers of many sessions would
        p.due = start + std::chrono::microseconds(1'000'000LL * k / n) + std::chrono::seconds(1);
        epoll_event e{};
        e.events = EPOLLIN;
        // The event carries the index, which leads straight back to the poller.
        e.data.u32 = static_cast<quint32>(k);
        ::epoll_ctl(ep, EPOLL_CTL_ADD, p.fd, &e);
    }
    // Measuring begins when poller 0 is first due. With 1000 instruments, poller 500 follows half
    // a second later, at 1.5 s after the start.
    const auto measureFrom = start + std::chrono::seconds(1);
    const auto measureTo = measureFrom + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    // Negative means the starting CPU sample has not been taken.
    double cpuFrom = -1;
    double latencySum = 0;
    std::vector<epoll_event> events(256);
    // The step must be set before the call. The time is stamped before the write, so latency
    // includes the send itself. A failed send drops the rest of the tick and leaves the poller
    // idle until its next due time.
    auto send = [&](Poller& p) {
        p.sent = Clock::now();
        const char* q = kTick[p.step];
        if (::send(p.fd, q, std::strlen(q), MSG_NOSIGNAL) <= 0) {
            ++f.failures;
            p.step = -1;
        }
    };
    while (Clock::now() < measureTo) {
        const auto now = Clock::now();
        // Sampled once, on the first pass inside the measured period, so the simulator's start and
        // the accepting of connections stay out of the CPU figure.
        if (cpuFrom < 0 && now >= measureFrom) {
            cpuFrom = CpuSeconds(simPid);
        }
        for (Poller& p : pollers) {
            if (p.fd >= 0 && p.step < 0 && now >= p.due) {
                // Advances from the due time rather than from now, so lateness does not
                // accumulate: a tick due at 5.0 s but begun at 5.3 s is followed by one due at 6.0
                // s.
                p.due += std::chrono::seconds(1);
                p.step = 0;
                send(p);
            }
        }
        // The 2 ms timeout bounds how long an idle wait can delay a due tick. Sockets beyond the
        // 256 events, or with unread bytes, are reported again because epoll is level-triggered
        // here.
        const int ready = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 2);
        for (int i = 0; i < ready; ++i) {
            Poller& p = pollers[events[static_cast<std::size_t>(i)].data.u32];
            char buffer[4096];
            const ssize_t got = ::recv(p.fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ++f.failures;
                ::close(p.fd);
                p.fd = -1;
                continue;
            }
            p.in.append(buffer, static_cast<std::size_t>(got));
            std::size_t lf;
            // A read may hold part of a line or several. Only the LF matters: "0\n1" completes one
            // reply and leaves "1" for later.
            while ((lf = p.in.find('\n')) != std::string::npos) {
                p.in.erase(0, lf + 1);
                // A line that arrives while no query is pending is consumed without being counted.
                if (p.step < 0) {
                    continue;
                }
                const double ms = Seconds(Clock::now() - p.sent) * 1000.0;
                if (Clock::now() >= measureFrom) {
                    ++f.transactions;
                    latencySum += ms;
                    f.maxLatencyMs = std::max(f.maxLatencyMs, ms);
                }
                // The next query goes out as soon as the reply is in, so a tick is five round
                // trips in sequence; after the fifth the poller idles.
                if (++p.step < kTickLength) {
                    send(p);
                } else {
                    p.step = -1;
                }
            }
        }
    }
    // Sampled before the connections are closed, which keeps their teardown out of the figure.
    f.simCpu = CpuSeconds(simPid) - cpuFrom;
    f.seconds = Seconds(Clock::now() - measureFrom);
    f.meanLatencyMs = f.transactions > 0 ? latencySum / static_cast<double>(f.transactions) : 0;
    for (Poller& p : pollers) {
        if (p.fd >= 0) {
            ::close(p.fd);
        }
    }
    ::close(ep);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int instruments = 1000;
    double seconds = 10;
    QString sim = QStringLiteral(M318V_SIM_PATH);
    // a fleet on addresses of this run's own, far from the demo's 127.0.x.x
    QHostAddress baseAddress((127U << 24) | (250U << 16) |
                             ((static_cast<quint32>(::getpid()) % 60U) * 4U << 8) | 1U);
    const QStringList args = QCoreApplication::arguments();
    // Options are read as name and value pairs; an unknown pair is skipped, and a last name
    // without a value is ignored.
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--instruments")) {
            instruments = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--seconds")) {
            seconds = args[i + 1].toDouble();
        } else if (args[i] == QLatin1String("--sim")) {
            sim = args[i + 1];
        } else if (args[i] == QLatin1String("--base-address")) {
            if (!baseAddress.setAddress(args[i + 1]) ||
                baseAddress.protocol() != QAbstractSocket::IPv4Protocol) {
                std::fprintf(stderr, "sim_fleet: bad address %s\n", qPrintable(args[i + 1]));
                return 2;
            }
        }
    }
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Each poller holds a descriptor, so the soft limit is raised to the hard one. This comes
    // before the simulator starts, because a child process inherits the limits.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    std::printf("sim_fleet: %d instruments, %.0f s of polling, simulator %s\n", instruments,
                seconds, qPrintable(sim));
    // Measured before the simulator is launched, so the two do not compete for the processor.
    const double raw = RawLoopbackRate(2.0);
    std::printf(
        "baseline  raw loopback request/response        %10.0f round trips/s (%.1f us each)\n", raw,
        1e6 / raw);

    const quint32 base = baseAddress.toIPv4Address();
    const quint16 port = 24789;
    QProcess process;
    const QString baseText = baseAddress.toString();
    QElapsedTimer startup;
    startup.start();
    process.start(
        sim, {QStringLiteral("--instruments"), QString::number(instruments),
              QStringLiteral("--address-base"), baseText, QStringLiteral("--quiet"),
              QStringLiteral("--scenario"), QStringLiteral(M318V_SIM_SCENARIOS "/quiet.json")});
    QByteArray out;
    // The first full line on standard output is taken as the sign of readiness. The 30 s limit
    // applies to each wait for output, not to the whole start.
    while (!out.contains('\n')) {
        if (!process.waitForReadyRead(30000)) {
            std::fprintf(stderr, "sim_fleet: the simulator did not start: %s\n",
                         process.readAllStandardError().constData());
            return 1;
        }
        out += process.readAllStandardOutput();
    }
    const qint64 pid = process.processId();
    std::printf("simulator ready after                          %10.0f ms\n",
                static_cast<double>(startup.elapsed()));
    // Taken before any connection is opened, as the idle figure to set against the polled one.
    const long idleKb = ResidentKb(pid);

    // one connection: round trips against the simulator
    const int one = Connect(Address(base, port));
    const double idnRate = Rate(one, "*IDN?\n", 2.0);
    const double statusRate = Rate(one, ":STAT:ISUM:COND?\n", 2.0);
    ::close(one);
    std::printf(
        "one connection  *IDN?                          %10.0f round trips/s = %.2f x raw\n",
        idnRate, idnRate / raw);
    std::printf(
        "one connection  :STAT:ISUM:COND?               %10.0f round trips/s = %.2f x raw\n",
        statusRate, statusRate / raw);

    const FleetFigures f = PollFleet(pid, base, port, instruments, seconds);
    const long busyKb = ResidentKb(pid);
    const double tps = static_cast<double>(f.transactions) / f.seconds;
    // For example, 2 CPU seconds over 50000 transactions is 40 us each; at a raw rate of 25000
    // round trips per second, also 40 us each, that prints as 1.00.
    const double cpuPerTransactionUs =
        f.transactions > 0 ? f.simCpu / static_cast<double>(f.transactions) * 1e6 : 0;
    std::printf("fleet poll: %d connections, each a status tick (%d queries) once a second\n",
                instruments, kTickLength);
    std::printf("  transactions                                 %10.0f /s (%ld failures)\n", tps,
                f.failures);
    std::printf("  simulator CPU                                %10.1f %% of one core\n",
                100.0 * f.simCpu / f.seconds);
    std::printf(
        "  simulator CPU per transaction                %10.1f us = %.2f raw loopback round "
        "trips\n",
        cpuPerTransactionUs, cpuPerTransactionUs * raw / 1e6);
    std::printf("  reply latency mean / max                     %10.2f / %.1f ms\n",
                f.meanLatencyMs, f.maxLatencyMs);
    // The per-instrument figure divides the whole polled resident size by the fleet size, so it
    // includes the process's fixed share.
    std::printf(
        "  resident memory idle / polled                %10.1f / %.1f MB = %.1f KB per "
        "instrument\n",
        static_cast<double>(idleKb) / 1024.0, static_cast<double>(busyKb) / 1024.0,
        static_cast<double>(busyKb) / instruments);

    process.terminate();
    // Ten seconds to exit on request, then a forced kill.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(2000);
    }
    // Success needs at least one measured transaction and no failure at all, including failed
    // connects.
    return f.failures == 0 && f.transactions > 0 ? 0 : 1;
}
