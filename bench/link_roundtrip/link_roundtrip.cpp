// Queries per second through the instrument link against a loopback peer, as ratios to the best a
// plain tool does for the same work in the same rounds: one persistent blocking POSIX socket
// (the baseline), lxi-tools' library over one raw connection, pyvisa-py's socket resource over
// one connection, and the console tool's 2000 raw steps against the plain socket's 2000 queries.
// Every path talks to the same peer, a process of its own with one thread per connection, the
// rounds interleave the paths in a rotating order, and the whole run is made
// twice: pinned (the client, its threads and child processes on one CPU, the peer on another)
// and unpinned.
//
//   link_roundtrip [--count N] [--rounds R] [--address IP] [--port P] [--pin CLIENT,PEER|none]
//                  [--cli-steps N] [--python PROGRAM]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include "bench/bench_pin.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "link/command_catalogue.h"
#include "link/instrument_link.h"
#include "link/link_health.h"

namespace {

constexpr double kLinkTarget = 0.95;  // link raw / plain socket, pinned
// The health bookkeeping may cost at most 2 % of the raw query rate.
constexpr double kHealthTarget = 0.98;
constexpr double kLxiTarget = 1.1;      // link raw / lxi-tools
constexpr double kPyvisaTarget = 1.5;   // link raw / pyvisa-py
constexpr double kConsoleTarget = 0.8;  // console tool / plain socket, same queries
constexpr int kLxiProcessQueries = 10;  // "lxi scpi" runs per round (each a process)
constexpr int kWorkerWaitMs = 60000;

struct Options {
    int count = 3000;  // queries per path per round
    int rounds = 7;
    QString address = QStringLiteral("127.0.0.1");
    quint16 port = 0;  // 0: any free port
    std::optional<int> pinCpu;
    std::optional<int> peerCpu;
    bool pinned = true;
    int cliSteps = 2000;
    QString python;
};

sockaddr_in SocketAddress(const QString& address, quint16 port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = htonl(QHostAddress(address).toIPv4Address());
    return result;
}

// Answers every line at once; one blocking thread per connection.
class Peer {
public:
    ~Peer() { Stop(); }

    bool Start(const QString& address, quint16 port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in bound = SocketAddress(address, port);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&bound), sizeof bound) ||
            ::listen(listener_, 16)) {
            return false;
        }
        socklen_t length = sizeof bound;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = ntohs(bound.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
        return true;
    }
    // Closes the listener and every connection still open, and waits for their threads.
    void Stop() {
        if (listener_ < 0) {
            return;
        }
        ::shutdown(listener_, SHUT_RDWR);
        if (acceptor_.joinable()) {
            acceptor_.join();
        }
        ::close(listener_);
        listener_ = -1;
        std::vector<std::thread> servers;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            for (const int client : clients_) {
                ::shutdown(client, SHUT_RDWR);
            }
            servers.swap(servers_);
        }
        for (std::thread& server : servers) {
            server.join();
        }
    }
    quint16 Port() const { return port_; }

private:
    void Accept() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            std::lock_guard<std::mutex> guard(mutex_);
            clients_.push_back(client);
            servers_.emplace_back([this, client] { Serve(client); });
        }
    }
    void Serve(int client) {
        const int yes = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        QByteArray pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            pending.append(buffer, n);
            for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                QByteArray reply;
                if (line.startsWith("*IDN?")) {
                    reply = "Maker,M1,123,A.01.00\n";
                } else if (line == ":syst:err?") {
                    reply = "+0,\"No error\"\n";
                } else if (line.endsWith('?')) {
                    reply = "001,002\n";
                }
                if (!reply.isEmpty()) {
                    ::send(client, reply.constData(), static_cast<size_t>(reply.size()),
                           MSG_NOSIGNAL);
                }
            }
        }
        std::lock_guard<std::mutex> guard(mutex_);
        clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
        ::close(client);
    }

    int listener_ = -1;
    quint16 port_ = 0;
    std::thread acceptor_;
    // Guards clients_ and servers_.
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> servers_;
};

// The baseline: one blocking socket with no delay, a query written whole, its line read whole.
class PlainConnection {
public:
    ~PlainConnection() { Close(); }
    bool Open(const QString& address, quint16 port) {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        const sockaddr_in peer = SocketAddress(address, port);
        return socket_ >= 0 &&
               ::connect(socket_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    }
    void Close() {
        if (socket_ >= 0) {
            ::close(socket_);
            socket_ = -1;
        }
    }
    bool Query() {
        static constexpr char kQuery[] = "*OPT?\n";
        if (::send(socket_, kQuery, sizeof kQuery - 1, MSG_NOSIGNAL) != sizeof kQuery - 1) {
            return false;
        }
        char buffer[1000];
        for (;;) {
            const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return false;
            }
            if (buffer[n - 1] == '\n') {
                return true;
            }
        }
    }

private:
    int socket_ = -1;
};

class NullOwner final : public scpi::ALinkOwner {
public:
    void WriteSettingsFile(const QByteArray&) override {}
    void WriteLoggingFile(const QByteArray&) override {}
};

// Per second, or 0 when a step failed.
double Rate(int count, const std::function<bool()>& step) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        if (!step()) {
            std::fprintf(stderr, "link_roundtrip: a query failed\n");
            return 0;
        }
    }
    return count / (static_cast<double>(timer.nsecsElapsed()) / 1e9);
}

// The link's coroutines awaited straight from the timed loop, as an instrument's transactions
// are: the loop adds no coroutine of its own per query.
QCoro::Task<double> RawRateTask(scpi::CInstrumentLink& link, QByteArray query, int count) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        const scpi::RawReply reply = co_await link.SendRaw(query);
        if (!reply.ok || !reply.reply.startsWith("001,002")) {
            std::fprintf(stderr, "link_roundtrip: a query failed\n");
            co_return 0.0;
        }
    }
    co_return count / (static_cast<double>(timer.nsecsElapsed()) / 1e9);
}

QCoro::Task<double> CheckedRateTask(scpi::CInstrumentLink& link, int count) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        const bool answered = co_await link.Execute(scpi::command_id::kDetailedId);
        if (!answered) {
            std::fprintf(stderr, "link_roundtrip: a query failed\n");
            co_return 0.0;
        }
    }
    co_return count / (static_cast<double>(timer.nsecsElapsed()) / 1e9);
}

// Raw queries per second through the link, run one after another on the event loop.
double LinkRawRate(scpi::CInstrumentLink& link, const QByteArray& query, int count) {
    return QCoro::waitFor(RawRateTask(link, query, count));
}

// *IDN? with its error-queue check per second.
double LinkCheckedRate(scpi::CInstrumentLink& link, int count) {
    return QCoro::waitFor(CheckedRateTask(link, count));
}

// A child process that keeps one connection to the peer and makes the queries it is told to
// (the line protocol of pyvisa_rounds.py and lxi_rounds.lua). Timed from here: the pipe's
// hand-over is a few microseconds against a round's tenths of a second.
class Worker {
public:
    ~Worker() {
        if (process_.state() != QProcess::NotRunning) {
            process_.closeWriteChannel();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    // Empty when ready; else why it is not available.
    QString Start(const QString& program, const QStringList& arguments, const QString& address,
                  quint16 port) {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(program, arguments);
        if (!process_.waitForStarted(10000)) {
            return QStringLiteral("cannot start ") + program;
        }
        process_.write(QStringLiteral("%1 %2\n").arg(address).arg(port).toLatin1());
        const QByteArray line = ReadLine();
        if (line != "ready") {
            ready_ = false;
            return line.isEmpty() ? QStringLiteral("no answer") : QString::fromLocal8Bit(line);
        }
        ready_ = true;
        return QString();
    }
    bool Ready() const { return ready_; }
    double Rate(int count) {
        QElapsedTimer timer;
        timer.start();
        process_.write(QByteArray::number(count) + '\n');
        const QByteArray line = ReadLine();
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (line != "done") {
            std::fprintf(stderr, "link_roundtrip: %s: %s\n", qPrintable(process_.program()),
                         line.constData());
            ready_ = false;
            return 0;
        }
        return count / seconds;
    }

private:
    QByteArray ReadLine() {
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(kWorkerWaitMs)) {
                return QByteArray();
            }
        }
        return process_.readLine().trimmed();
    }

    QProcess process_;
    bool ready_ = false;
};

// Seconds of one process run, or -1 when it failed. Its output goes to a file, read afterwards,
// so that reading it here does not compete with the process being timed.
double ProcessSeconds(const QString& program, const QStringList& arguments,
                      const std::function<bool(const QByteArray&)>& check) {
    QTemporaryDir dir;
    const QString outputPath = dir.filePath(QStringLiteral("output.txt"));
    QProcess process;
    process.setStandardOutputFile(outputPath);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(kWorkerWaitMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return -1;
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    QFile output(outputPath);
    return output.open(QIODevice::ReadOnly) && check(output.readAll()) ? seconds : -1;
}

double Median(std::vector<double> values) {
    values.erase(std::remove(values.begin(), values.end(), 0.0), values.end());
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

const char* Verdict(double value, double target) {
    return value >= target ? "meets" : "BELOW";
}

// The first python3 on the path that can load pyvisa-py (a version manager's shim may come
// before the system's interpreter that has it).
QString FindPython() {
    const QStringList folders = qEnvironmentVariable("PATH").split(QLatin1Char(':'));
    for (const QString& folder : folders) {
        const QString candidate = QDir(folder).filePath(QStringLiteral("python3"));
        if (!QFileInfo(candidate).isExecutable()) {
            continue;
        }
        QProcess probe;
        probe.start(candidate, {QStringLiteral("-c"), QStringLiteral("import pyvisa_py")});
        if (probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0) {
            return candidate;
        }
    }
    return QString();
}

struct Series {
    std::vector<double> plain, raw, rawHealth, checked, lxi, pyvisa, lxiProcess;
    std::vector<double> rawRatio, healthRatio, checkedRatio, lxiRatio, pyvisaRatio, lxiProcessRatio;
    std::vector<double> cliSeconds, cliPlainSeconds, cliPlainProcessSeconds, cliRatio,
        cliInProcessRatio, cliStartSeconds;
};

// The peer runs in a process of its own (this program, started again), so that every client,
// in this process or in a child, reaches it across processes alike.
class PeerProcess {
public:
    ~PeerProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.closeWriteChannel();
            if (!process_.waitForFinished(10000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    // The port it listens on, 0 when it did not start; cpu: where it runs (any when negative).
    quint16 Start(const QString& address, quint16 port, int cpu) {
        process_.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--serve-peer"), address, QString::number(port), QString::number(cpu)});
        if (!process_.waitForStarted(10000)) {
            return 0;
        }
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(kWorkerWaitMs)) {
                return 0;
            }
        }
        const QByteArray line = process_.readLine().trimmed();
        return line.startsWith("port ") ? line.mid(5).toUShort() : 0;
    }

private:
    QProcess process_;
};

bool RunPass(const Options& options, const QString& lxiScript, const QString& pyvisaScript,
             const QString& cli) {
    PeerProcess peer;
    const quint16 port = peer.Start(options.address, options.port,
                                    options.pinned ? options.peerCpu.value_or(-1) : -1);
    if (port == 0) {
        std::fprintf(stderr, "link_roundtrip: the peer cannot listen on %s:%u\n",
                     qPrintable(options.address), options.port);
        return false;
    }
    NullOwner owner;
    scpi::CInstrumentLink link(owner);
    // The same link keeping its health figures, as the program's instruments do.
    scpi::CLinkHealth health;
    scpi::CInstrumentLink healthLink(owner);
    healthLink.Transport().SetHealth(&health);
    PlainConnection plain;
    if (!QCoro::waitFor(link.Connect(options.address, port)) ||
        !QCoro::waitFor(healthLink.Connect(options.address, port)) ||
        !plain.Open(options.address, port)) {
        std::fprintf(stderr, "link_roundtrip: cannot connect\n");
        return false;
    }
    const QString lxi = QStandardPaths::findExecutable(QStringLiteral("lxi"));
    Worker lxiWorker;
    const QString lxiSkip = lxi.isEmpty() ? QStringLiteral("lxi not installed")
                                          : lxiWorker.Start(lxi, {QStringLiteral("run"), lxiScript},
                                                            options.address, port);
    Worker pyvisaWorker;
    const QString pyvisaSkip =
        options.python.isEmpty()
            ? QStringLiteral("no python3 with pyvisa-py")
            : pyvisaWorker.Start(options.python, {pyvisaScript}, options.address, port);

    const QByteArray query = "*OPT?\n";
    const auto plainQuery = [&] { return plain.Query(); };
    // Warm-up of every path.
    Rate(options.count / 5, plainQuery);
    LinkRawRate(link, query, options.count / 5);
    LinkRawRate(healthLink, query, options.count / 5);
    if (lxiWorker.Ready()) {
        lxiWorker.Rate(options.count / 5);
    }
    if (pyvisaWorker.Ready()) {
        pyvisaWorker.Rate(options.count / 5);
    }

    QStringList cliArguments{QStringLiteral("scpi"), QStringLiteral("--host"), options.address,
                             QStringLiteral("--port"), QString::number(port)};
    QStringList cliOneStep = cliArguments;
    for (int i = 0; i < options.cliSteps; ++i) {
        cliArguments << QStringLiteral("raw") << QStringLiteral("*OPT?");
    }
    cliOneStep << QStringLiteral("raw") << QStringLiteral("*OPT?");
    const auto stepsOk = [](int steps) {
        return [steps](const QByteArray& output) {
            return output.count("\"ok\":true") == steps && output.count('\n') == steps;
        };
    };

    Series s;
    // Each round measures every path once; the order turns by one each round, so neither the
    // warm caches of going first nor a change of the machine's load favours one path.
    std::vector<std::function<void()>> paths;
    paths.push_back([&] { s.plain.push_back(Rate(options.count, plainQuery)); });
    paths.push_back([&] { s.raw.push_back(LinkRawRate(link, query, options.count)); });
    paths.push_back([&] { s.rawHealth.push_back(LinkRawRate(healthLink, query, options.count)); });
    paths.push_back([&] { s.checked.push_back(LinkCheckedRate(link, options.count / 2)); });
    if (lxiWorker.Ready()) {
        paths.push_back([&] { s.lxi.push_back(lxiWorker.Rate(options.count)); });
        paths.push_back([&] {
            const double seconds = ProcessSeconds(
                lxi,
                {QStringLiteral("scpi"), QStringLiteral("-r"), QStringLiteral("-a"),
                 options.address, QStringLiteral("-p"), QString::number(port),
                 QStringLiteral("*OPT?")},
                [](const QByteArray& output) { return output.trimmed() == "001,002"; });
            // One process per query: a short series, each run timed start to end.
            double total = seconds;
            for (int i = 1; i < kLxiProcessQueries && total > 0; ++i) {
                const double more = ProcessSeconds(
                    lxi,
                    {QStringLiteral("scpi"), QStringLiteral("-r"), QStringLiteral("-a"),
                     options.address, QStringLiteral("-p"), QString::number(port),
                     QStringLiteral("*OPT?")},
                    [](const QByteArray& output) { return output.trimmed() == "001,002"; });
                total = more > 0 ? total + more : -1;
            }
            s.lxiProcess.push_back(total > 0 ? kLxiProcessQueries / total : 0);
        });
    }
    if (pyvisaWorker.Ready()) {
        paths.push_back([&] { s.pyvisa.push_back(pyvisaWorker.Rate(options.count)); });
    }
    if (!cli.isEmpty()) {
        paths.push_back([&] {
            // The plain side of the same work, in this process and as a process of its own
            // (this program, started again): a connection, the same queries, closed.
            QElapsedTimer timer;
            timer.start();
            PlainConnection own;
            bool ok = own.Open(options.address, port);
            for (int i = 0; ok && i < options.cliSteps; ++i) {
                ok = own.Query();
            }
            own.Close();
            const double plainSeconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
            const double plainProcessSeconds =
                ProcessSeconds(QCoreApplication::applicationFilePath(),
                               {QStringLiteral("--plain-client"), options.address,
                                QString::number(port), QString::number(options.cliSteps)},
                               [](const QByteArray&) { return true; });
            const double cliSeconds = ProcessSeconds(cli, cliArguments, stepsOk(options.cliSteps));
            const double startSeconds = ProcessSeconds(cli, cliOneStep, stepsOk(1));
            s.cliPlainSeconds.push_back(ok ? plainSeconds : 0);
            s.cliPlainProcessSeconds.push_back(plainProcessSeconds > 0 ? plainProcessSeconds : 0);
            s.cliSeconds.push_back(cliSeconds > 0 ? cliSeconds : 0);
            s.cliStartSeconds.push_back(startSeconds > 0 ? startSeconds : 0);
            s.cliRatio.push_back(
                plainProcessSeconds > 0 && cliSeconds > 0 ? plainProcessSeconds / cliSeconds : 0);
            s.cliInProcessRatio.push_back(ok && cliSeconds > 0 ? plainSeconds / cliSeconds : 0);
        });
    }
    for (int round = 0; round < options.rounds; ++round) {
        for (std::size_t k = 0; k < paths.size(); ++k) {
            paths[(k + static_cast<std::size_t>(round)) % paths.size()]();
        }
        const std::size_t r = static_cast<std::size_t>(round);
        const double raw = s.raw[r];
        s.rawRatio.push_back(s.plain[r] > 0 ? s.raw[r] / s.plain[r] : 0);
        s.healthRatio.push_back(s.raw[r] > 0 ? s.rawHealth[r] / s.raw[r] : 0);
        s.checkedRatio.push_back(s.plain[r] > 0 ? 2 * s.checked[r] / s.plain[r] : 0);
        if (r < s.lxi.size() && s.lxi[r] > 0) {
            s.lxiRatio.push_back(raw / s.lxi[r]);
        }
        if (r < s.lxiProcess.size() && s.lxiProcess[r] > 0) {
            s.lxiProcessRatio.push_back(raw / s.lxiProcess[r]);
        }
        if (r < s.pyvisa.size() && s.pyvisa[r] > 0) {
            s.pyvisaRatio.push_back(raw / s.pyvisa[r]);
        }
    }
    link.Disconnect();
    healthLink.Disconnect();
    plain.Close();

    std::printf("  medians of %d interleaved rounds, %d queries per path per round\n",
                options.rounds, options.count);
    std::printf("  baseline: plain persistent POSIX socket, *OPT?   %9.0f /s\n", Median(s.plain));
    const double rawRatio = Median(s.rawRatio);
    std::printf(
        "  link raw query *OPT?                             %9.0f /s   link / plain %.2f "
        "(target >= %.2f: %s)\n",
        Median(s.raw), rawRatio, kLinkTarget, Verdict(rawRatio, kLinkTarget));
    const double healthRatio = Median(s.healthRatio);
    std::printf(
        "  link raw query keeping its health figures        %9.0f /s   with / without %.3f "
        "(target >= %.2f: %s)\n",
        Median(s.rawHealth), healthRatio, kHealthTarget, Verdict(healthRatio, kHealthTarget));
    std::printf(
        "  link *IDN? with error-queue check                %9.0f /s   round-trip ratio %.2f "
        "(two round trips each)\n",
        Median(s.checked), Median(s.checkedRatio));
    if (!s.lxiRatio.empty()) {
        const double ratio = Median(s.lxiRatio);
        std::printf(
            "  lxi-tools: liblxi, one raw connection (lxi run) %9.0f /s   link / lxi %.2f "
            "(target >= %.1f: %s)\n",
            Median(s.lxi), ratio, kLxiTarget, Verdict(ratio, kLxiTarget));
    } else {
        std::printf("  lxi-tools skipped: %s\n", qPrintable(lxiSkip));
    }
    if (!s.lxiProcessRatio.empty()) {
        std::printf(
            "  lxi scpi, one process per query (with start)   %9.0f /s   link / that %.0f (no "
            "target)\n",
            Median(s.lxiProcess), Median(s.lxiProcessRatio));
    }
    if (!s.pyvisaRatio.empty()) {
        const double ratio = Median(s.pyvisaRatio);
        std::printf(
            "  pyvisa-py: SOCKET resource, one connection      %9.0f /s   link / pyvisa-py %.2f "
            "(target >= %.1f: %s)\n",
            Median(s.pyvisa), ratio, kPyvisaTarget, Verdict(ratio, kPyvisaTarget));
    } else {
        std::printf("  pyvisa-py skipped: %s\n", qPrintable(pyvisaSkip));
    }
    if (!s.cliRatio.empty() && Median(s.cliRatio) > 0) {
        const double ratio = Median(s.cliRatio);
        const QString title = QStringLiteral("console tool, %1 raw steps, process start to end")
                                  .arg(options.cliSteps);
        std::printf("  %-58s %7.3f s   plain process / console %.2f (target >= %.1f: %s)\n",
                    qPrintable(title), Median(s.cliSeconds), ratio, kConsoleTarget,
                    Verdict(ratio, kConsoleTarget));
        std::printf("    %-56s %7.3f s\n", "plain socket process: start, connect, the same queries",
                    Median(s.cliPlainProcessSeconds));
        std::printf("    %-56s %7.3f s   plain / console %.2f\n",
                    "plain socket in this process: connect, the same queries",
                    Median(s.cliPlainSeconds), Median(s.cliInProcessRatio));
        std::printf("    %-56s %7.3f s\n", "the console tool's start, connect and one step alone",
                    Median(s.cliStartSeconds));
    } else if (cli.isEmpty()) {
        std::printf("  console tool skipped: not built\n");
    } else {
        std::printf("  console tool: a run failed\n");
    }
    return Median(s.raw) > 0;
}

bool ParseOptions(const QStringList& words, Options& options) {
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words.at(i);
        bool ok = false;
        if (i == 0 && !word.startsWith(QLatin1String("--"))) {
            options.count = word.toInt(&ok);  // the older form: link_roundtrip COUNT
            if (!ok || options.count < 10) {
                std::fprintf(stderr, "link_roundtrip: bad count %s\n", qPrintable(word));
                return false;
            }
            continue;
        }
        const QString value = i + 1 < words.size() ? words.at(++i) : QString();
        if (word == QLatin1String("--count")) {
            options.count = value.toInt(&ok);
            ok = ok && options.count >= 10;
        } else if (word == QLatin1String("--rounds")) {
            options.rounds = value.toInt(&ok);
            ok = ok && options.rounds >= 1;
        } else if (word == QLatin1String("--address")) {
            options.address = value;
            ok = QHostAddress(value).protocol() == QAbstractSocket::IPv4Protocol;
        } else if (word == QLatin1String("--port")) {
            options.port = value.toUShort(&ok);
        } else if (word == QLatin1String("--pin")) {
            ok = true;
            if (value == QLatin1String("none")) {
                options.pinned = false;
            } else {
                const QStringList cpus = value.split(QLatin1Char(','));
                bool peerOk = false;
                options.pinCpu = cpus.value(0).toInt(&ok);
                options.peerCpu = cpus.value(1).toInt(&peerOk);
                ok = ok && peerOk && cpus.size() == 2 && *options.pinCpu >= 0 &&
                     *options.pinCpu < CPU_SETSIZE && *options.peerCpu >= 0 &&
                     *options.peerCpu < CPU_SETSIZE && *options.peerCpu != *options.pinCpu;
            }
        } else if (word == QLatin1String("--cli-steps")) {
            options.cliSteps = value.toInt(&ok);
            ok = ok && options.cliSteps >= 1;
        } else if (word == QLatin1String("--python")) {
            options.python = value;
            ok = !value.isEmpty();
        }
        if (!ok) {
            std::fprintf(stderr, "link_roundtrip: bad option %s %s\n", qPrintable(word),
                         qPrintable(value));
            return false;
        }
    }
    return true;
}

}  // namespace

// The peer's process: listens, prints "port N", serves until its input ends; pinned to cpu
// (with every thread it starts) unless that is negative.
int ServePeer(const char* address, const char* port, const char* cpu) {
    const int pinCpu = std::atoi(cpu);
    if (pinCpu >= 0 && !bench::PinToCpu(pinCpu)) {
        std::fprintf(stderr, "link_roundtrip: the peer cannot pin to CPU %d\n", pinCpu);
        return 1;
    }
    Peer peer;
    if (!peer.Start(QString::fromLatin1(address), static_cast<quint16>(std::atoi(port)))) {
        return 1;
    }
    std::printf("port %u\n", peer.Port());
    std::fflush(stdout);
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    peer.Stop();
    return 0;
}

// The plain tool as a process: one connection, COUNT queries.
int PlainClient(const char* address, const char* port, const char* count) {
    PlainConnection connection;
    if (!connection.Open(QString::fromLatin1(address), static_cast<quint16>(std::atoi(port)))) {
        return 1;
    }
    for (int i = std::atoi(count); i > 0; --i) {
        if (!connection.Query()) {
            return 1;
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--serve-peer") == 0) {
        return ServePeer(argv[2], argv[3], argv[4]);
    }
    if (argc == 5 && std::strcmp(argv[1], "--plain-client") == 0) {
        return PlainClient(argv[2], argv[3], argv[4]);
    }
    QCoreApplication app(argc, argv);
    Options options;
    if (!ParseOptions(app.arguments().mid(1), options)) {
        std::fprintf(stderr,
                     "usage: link_roundtrip [--count N] [--rounds R] [--address IP] [--port P] "
                     "[--pin CLIENT,PEER|none] [--cli-steps N] [--python PROGRAM]\n");
        return 2;
    }
    if (options.python.isEmpty()) {
        options.python = FindPython();
    }

    // An empty settings file of our own, also for the console tool: no socket log, the default
    // time-out.
    QTemporaryDir settingsDir;
    qputenv("LINESCOPE_SETTINGS", settingsDir.filePath(QStringLiteral("bench.ini")).toLocal8Bit());
    const QString lxiScript = QStringLiteral(LINK_ROUNDTRIP_SOURCE_DIR "/lxi_rounds.lua");
    const QString pyvisaScript = QStringLiteral(LINK_ROUNDTRIP_SOURCE_DIR "/pyvisa_rounds.py");
    const QString cli = QFileInfo(QStringLiteral(LINESCOPE_CLI_PATH)).isExecutable()
                            ? QStringLiteral(LINESCOPE_CLI_PATH)
                            : QString();

    cpu_set_t original;
    CPU_ZERO(&original);
    ::sched_getaffinity(0, sizeof original, &original);
    bool ok = true;
    if (options.pinned) {
        if (!options.pinCpu) {
            int client = -1;
            int peer = -1;
            if (!bench::TwoCpus(&client, &peer)) {
                std::fprintf(stderr, "link_roundtrip: pinning needs two CPUs (--pin none)\n");
                return 1;
            }
            options.pinCpu = client;
            options.peerCpu = peer;
        }
        // Set before the link's threads and the child processes exist: they inherit it.
        if (!bench::PinToCpu(*options.pinCpu)) {
            std::fprintf(stderr, "link_roundtrip: cannot pin to CPU %d\n", *options.pinCpu);
            return 1;
        }
        std::printf(
            "pinned: the client (every thread and child process) on CPU %d, the peer on "
            "CPU %d\n",
            *options.pinCpu, *options.peerCpu);
        ok = RunPass(options, lxiScript, pyvisaScript, cli);
        ::sched_setaffinity(0, sizeof original, &original);
    }
    std::printf("unpinned: %d CPUs allowed\n", CPU_COUNT(&original));
    Options unpinned = options;
    unpinned.pinned = false;
    ok = RunPass(unpinned, lxiScript, pyvisaScript, cli) && ok;
    return ok ? 0 : 1;
}
