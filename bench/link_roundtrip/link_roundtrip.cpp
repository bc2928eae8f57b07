// Commands per second through the instrument link against a loopback peer, as ratios to plain
// blocking POSIX request/reply round trips measured in the same run against the same peer (and
// beside lxi-tools' own benchmark when it is installed).
//
//   link_roundtrip [COUNT]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "link/command_catalogue.h"
#include "link/instrument_link.h"

namespace {

// The peer answers every line at once; one thread per connection, blocking calls.
class Peer {
public:
    Peer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        std::thread([this] { Accept(); }).detach();
    }
    quint16 Port() const { return port_; }

private:
    void Accept() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) {
                return;
            }
            std::thread([client] { Serve(client); }).detach();
        }
    }
    static void Serve(int client) {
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
        ::close(client);
    }

    int listener_ = -1;
    quint16 port_ = 0;
};

double PosixRoundTrips(quint16 port, int count) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return 0;
    }
    char buffer[1000];
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        ::send(s, "*OPT?\n", 6, 0);
        for (;;) {
            const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            if (n <= 0 || buffer[n - 1] == '\n') {
                break;
            }
        }
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    ::close(s);
    return count / seconds;
}

class NullOwner final : public ALinkOwner {
public:
    void StoreText(ReplyField, const QString&) override {}
    void StoreNumber(ReplyField, qint32) override {}
    void StoreFlag(ReplyField, bool) override {}
    void WriteSettingsFile(const QByteArray&) override {}
    void WriteLoggingFile(const QByteArray&) override {}
};

template <typename Step>
double Rate(int count, Step step) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        if (!step()) {
            std::fprintf(stderr, "link_roundtrip: a transaction failed\n");
            return 0;
        }
    }
    return count / (static_cast<double>(timer.nsecsElapsed()) / 1e9);
}

// lxi-tools' requests per second against the same peer, or 0 when it is not installed.
double LxiRate(quint16 port, int count) {
    const QString lxi = QStandardPaths::findExecutable(QStringLiteral("lxi"));
    if (lxi.isEmpty()) {
        return 0;
    }
    QProcess process;
    process.start(lxi, {QStringLiteral("benchmark"), QStringLiteral("-a"),
                        QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port),
                        QStringLiteral("-r"), QStringLiteral("-c"), QString::number(count)});
    if (!process.waitForFinished(120000)) {
        return 0;
    }
    const QString output = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QRegularExpression rate(QStringLiteral("([0-9]+(?:\\.[0-9]+)?)\\s*requests/second"),
                                  QRegularExpression::CaseInsensitiveOption);
    const auto match = rate.match(output);
    return match.hasMatch() ? match.captured(1).toDouble() : 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    constexpr int kRounds = 7;

    // An empty settings file of our own: no socket log, the default time-out.
    QTemporaryDir settingsDir;
    qputenv("LINESCOPE_SETTINGS", settingsDir.filePath(QStringLiteral("bench.ini")).toLocal8Bit());

    Peer peer;
    NullOwner owner;
    CInstrumentLink link(owner);
    if (!link.Connect(QStringLiteral("127.0.0.1"), peer.Port())) {
        std::fprintf(stderr, "link_roundtrip: cannot connect\n");
        return 1;
    }
    const QByteArray query = "*OPT?\n";
    QByteArray reply;
    PosixRoundTrips(peer.Port(), count / 10);  // warm-up of both paths
    Rate(count / 10, [&] { return link.SendRaw(query, reply); });

    // The rounds interleave the paths, so a change in the machine's load hits them alike; each
    // ratio is taken within its round.
    std::vector<double> posix, raw, checked, rawRatio, checkedRatio;
    const int perRound = qMax(1, count / kRounds);
    for (int round = 0; round < kRounds; ++round) {
        const double p = PosixRoundTrips(peer.Port(), perRound);
        const double r = Rate(perRound, [&] { return link.SendRaw(query, reply); });
        const double c = Rate(perRound / 2, [&] { return link.Execute(command_id::kDetailedId); });
        posix.push_back(p);
        raw.push_back(r);
        checked.push_back(c);
        rawRatio.push_back(r / p);
        checkedRatio.push_back(2 * c / p);
    }
    link.Disconnect();
    const double lxi = LxiRate(peer.Port(), count);
    const double posixMedian = Median(posix);

    std::printf("medians of %d interleaved rounds of %d round trips\n", kRounds, perRound);
    std::printf("baseline: POSIX blocking round trips      %10.0f /s\n", posixMedian);
    std::printf(
        "link raw query (*OPT?)                    %10.0f /s   ratio %.2f (target >= 0.80)\n",
        Median(raw), Median(rawRatio));
    std::printf(
        "link *IDN? with error-queue check         %10.0f /s   round-trip ratio %.2f (two round "
        "trips each)\n",
        Median(checked), Median(checkedRatio));
    if (lxi > 0) {
        std::printf(
            "lxi benchmark (raw)                       %10.0f /s   ratio %.2f; link raw / lxi = "
            "%.2f\n",
            lxi, lxi / posixMedian, Median(raw) / lxi);
    } else {
        std::printf("lxi benchmark: not installed or no figure read\n");
    }
    return 0;
}
