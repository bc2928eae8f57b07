// supervise_stop: how long "linescope-cli supervise" takes to stop (SIGTERM to exit) over a large
// simulated fleet, against the same stop of a fleet a quarter of its size in the same run: a
// stop that grows with the fleet in proportion gives a ratio near 4, one that does per-instrument
// work over the whole fleet (or waits for each instrument in turn) far more. Three moments: every
// instrument connected; the fleet still connecting; every instrument stalled (its replies held
// back past the time-out). Each stop is also printed as a share of 10 s, the target, well within
// the service unit's stop time-out.
//
//   supervise_stop [--instruments N] [--base-address IP]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <optional>

namespace {

constexpr double kTargetSeconds = 10;

struct Options {
    int instruments = 5000;
    QString baseAddress = QStringLiteral("127.0.30.1");
};

enum class Moment { Connected, Connecting, Stalled };

const char* MomentName(Moment moment) {
    switch (moment) {
        case Moment::Connected:
            return "all connected";
        case Moment::Connecting:
            return "still connecting";
        case Moment::Stalled:
            return "all stalled";
    }
    return "";
}

// One SIM: command on a control connection, answered once the simulator has run it.
bool Control(const QString& address, const QByteArray& command) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(24789);
    to.sin_addr.s_addr = htonl(QHostAddress(address).toIPv4Address());
    bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    const QByteArray text = command + "\n:SYST:ERR?\n";
    ok = ok && ::send(fd, text.constData(), static_cast<size_t>(text.size()), 0) == text.size();
    char reply[256];
    ok = ok && ::recv(fd, reply, sizeof reply, 0) > 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

// Reads the supervisor's lines until `connected` instruments have said so or the time is up.
bool WaitConnected(QProcess& supervisor, int connected, int* seen, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    while (*seen < connected) {
        if (waited.elapsed() > timeoutMs || supervisor.state() != QProcess::Running) {
            return false;
        }
        supervisor.waitForReadyRead(100);
        while (supervisor.canReadLine()) {
            if (supervisor.readLine().contains("\"text\":\"Connected to ")) {
                ++*seen;
            }
        }
    }
    return true;
}

// Seconds from SIGTERM to the supervisor's exit over a fleet of `count`; nothing when the run
// failed.
std::optional<double> StopSeconds(const Options& options, int count, Moment moment) {
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("M318V_QVM_history.txt"));
    QProcess sim;
    sim.start(
        QStringLiteral(M318V_SIM_PATH),
        {QStringLiteral("--instruments"), QString::number(count), QStringLiteral("--address-base"),
         options.baseAddress, QStringLiteral("--quiet"), QStringLiteral("--list-file"), list});
    if (!sim.waitForStarted(10000) || !sim.waitForReadyRead(60000) ||
        !sim.readLine().startsWith("ready")) {
        std::fprintf(stderr, "supervise_stop: the simulator did not start\n");
        return std::nullopt;
    }
    const QString settings = dir.filePath(QStringLiteral("settings.ini"));
    {
        QFile file(settings);
        if (!file.open(QIODevice::WriteOnly) || file.write("[General]\nSocketTimeout=20\n") < 0) {
            return std::nullopt;
        }
    }
    QProcess supervisor;
    supervisor.setStandardErrorFile(QProcess::nullDevice());
    supervisor.start(QStringLiteral(LINESCOPE_CLI),
                     {QStringLiteral("supervise"), QStringLiteral("--install-dir"), dir.path(),
                      QStringLiteral("--settings"), settings});
    int seen = 0;
    const int wanted = moment == Moment::Connecting ? std::max(1, count / 10) : count;
    if (!supervisor.waitForStarted(10000) || !WaitConnected(supervisor, wanted, &seen, 600000)) {
        std::fprintf(stderr, "supervise_stop: %d of %d instruments connected\n", seen, wanted);
        return std::nullopt;
    }
    if (moment == Moment::Stalled) {
        // Past a status period, so that every status tick waits on a silent instrument.
        Control(options.baseAddress, "SIM:ALL:STALL 600");
        QElapsedTimer period;
        period.start();
        while (period.elapsed() < 6000) {
            supervisor.waitForReadyRead(100);
            supervisor.readAll();
        }
    }
    QElapsedTimer stop;
    stop.start();
    ::kill(static_cast<pid_t>(supervisor.processId()), SIGTERM);
    while (!supervisor.waitForFinished(100)) {
        supervisor.readAll();
        if (stop.elapsed() > 600000) {
            supervisor.kill();
            supervisor.waitForFinished(10000);
            return std::nullopt;
        }
    }
    const double seconds = static_cast<double>(stop.nsecsElapsed()) / 1e9;
    ::kill(static_cast<pid_t>(sim.processId()), SIGTERM);
    sim.waitForFinished(30000);
    if (supervisor.exitStatus() != QProcess::NormalExit || supervisor.exitCode() != 0) {
        std::fprintf(stderr, "supervise_stop: the supervisor ended with %d\n",
                     supervisor.exitCode());
        return std::nullopt;
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList words = QCoreApplication::arguments().mid(1);
    for (qsizetype at = 0; at + 1 < words.size(); at += 2) {
        if (words[at] == QLatin1String("--instruments")) {
            options.instruments = std::max(4, words[at + 1].toInt());
        } else if (words[at] == QLatin1String("--base-address")) {
            options.baseAddress = words[at + 1];
        }
    }
    // The fleet's connections are this process's children's, but its own pipes count too.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::printf("supervise_stop: %d instruments against a quarter of them as the baseline\n",
                options.instruments);
    bool failed = false;
    for (const Moment moment : {Moment::Connected, Moment::Connecting, Moment::Stalled}) {
        const std::optional<double> small = StopSeconds(options, options.instruments / 4, moment);
        const std::optional<double> large = StopSeconds(options, options.instruments, moment);
        if (!small || !large) {
            std::printf("%-17s failed\n", MomentName(moment));
            failed = true;
            continue;
        }
        std::printf(
            "%-17s stop %7.2f s (%5.1f %% of %.0f s), baseline %6.2f s, ratio %5.1f (4 is "
            "linear)\n",
            MomentName(moment), *large, 100 * *large / kTargetSeconds, kTargetSeconds, *small,
            *large / std::max(*small, 1e-3));
    }
    return failed ? 1 : 0;
}
