// The metrics page of a fleet of instruments scraped over HTTP on loopback: the time one scrape
// takes from the request to the last byte (the snapshot of every instrument's link figures, the
// formatting and the serving), as a share of the status period (5 s; target: a scrape of 1000
// instruments in at most 50 ms). The baseline is the same HTTP server answering a constant page
// of the same size, in rounds that alternate with the metrics rounds; the time that formatting
// alone costs is printed beside them.
//
//   metrics_scrape [--instruments N] [--rounds R] [--scrapes S] [--address IP] [--pin CPU]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include "bench/bench_pin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "cli/metrics_format.h"
#include "cli/metrics_server.h"
#include "link/link_health.h"

using scpi::CLinkHealth;

namespace {

struct Options {
    int instruments = 1000;
    int rounds = 10;
    int scrapes = 20;
    QString address = QStringLiteral("127.0.0.1");
    int pinCpu = -1;
};

constexpr double kStatusPeriodMs = 5000;
constexpr double kTargetMs = 50;

// Link figures as a busy fleet has them: a full window of round trips, some of everything.
struct Fleet {
    explicit Fleet(int count) : health(static_cast<std::size_t>(count)) {
        for (int i = 0; i < count; ++i) {
            CLinkHealth& h = health[static_cast<std::size_t>(i)];
            h.Connected(1);
            for (int k = 0; k < CLinkHealth::kWindow * 2; ++k) {
                h.RoundTrip(300 + (k * 7919 + i * 104729) % 5000);
                h.Transaction();
                h.BytesOut(24);
                h.BytesIn(120);
            }
            h.TimedOut();
            h.StaleBytes(17);
            names.push_back(QStringLiteral("Rack %1 \"shelf\" %2").arg(i / 20).arg(i % 20));
        }
    }

    // What the supervisor's collector does per scrape: each instrument's figures, then the page.
    QByteArray Page() const {
        cli::MetricsSnapshot snapshot;
        snapshot.instruments.reserve(health.size());
        for (std::size_t i = 0; i < health.size(); ++i) {
            cli::InstrumentMetrics m;
            m.name = names[i];
            m.link = health[i].Figures();
            m.connectedMs = 3600000;
            m.connected = true;
            m.state = session::InstrumentState::Connected;
            m.lamp = cli::LampValue::Green;
            m.testRunning = i % 2 == 0;
            m.rowsWritten = static_cast<qint64>(i) * 1000;
            snapshot.instruments.push_back(std::move(m));
        }
        snapshot.notificationsSent = 12;
        return cli::FormatMetrics(snapshot);
    }

    std::vector<CLinkHealth> health;
    QStringList names;
};

// One GET on a new connection, read to the end of its body (the server keeps the connection
// open); the milliseconds it took, or a negative number.
double Scrape(const sockaddr_in& peer, qint64* bytes) {
    QElapsedTimer timer;
    timer.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        ::close(fd);
        return -1;
    }
    static const char kRequest[] =
        "GET /metrics HTTP/1.1\r\nHost: bench\r\nAccept: text/plain\r\n\r\n";
    if (::send(fd, kRequest, sizeof kRequest - 1, 0) != static_cast<ssize_t>(sizeof kRequest - 1)) {
        ::close(fd);
        return -1;
    }
    QByteArray reply;
    qsizetype headerEnd = -1;
    qint64 wanted = -1;
    char buffer[65536];
    while (wanted < 0 || reply.size() < wanted) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        reply.append(buffer, static_cast<qsizetype>(got));
        if (headerEnd < 0 && (headerEnd = reply.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray header = reply.left(headerEnd).toLower();
            const qsizetype at = header.indexOf("content-length:");
            if (at < 0) {
                break;
            }
            const qsizetype end = header.indexOf('\r', at);
            wanted = headerEnd + 4 +
                     header.mid(at + 15, end < 0 ? -1 : end - at - 15).trimmed().toLongLong();
        }
    }
    ::close(fd);
    if (wanted < 0 || reply.size() < wanted || !reply.startsWith("HTTP/1.1 200")) {
        return -1;
    }
    *bytes = reply.size();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool ParseOptions(const QStringList& words, Options& options) {
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (i + 1 >= words.size()) {
            return false;
        }
        const QString& word = words.at(i);
        const QString value = words.at(++i);
        bool ok = false;
        if (word == QLatin1String("--instruments")) {
            options.instruments = value.toInt(&ok);
            ok = ok && options.instruments > 0;
        } else if (word == QLatin1String("--rounds")) {
            options.rounds = value.toInt(&ok);
            ok = ok && options.rounds > 0;
        } else if (word == QLatin1String("--scrapes")) {
            options.scrapes = value.toInt(&ok);
            ok = ok && options.scrapes > 0;
        } else if (word == QLatin1String("--address")) {
            options.address = value;
            ok = QHostAddress(value).protocol() == QAbstractSocket::IPv4Protocol;
        } else if (word == QLatin1String("--pin")) {
            if (value == QLatin1String("none")) {
                options.pinCpu = -1;
                ok = true;
            } else {
                options.pinCpu = value.toInt(&ok);
                ok = ok && options.pinCpu >= 0 && options.pinCpu < CPU_SETSIZE;
            }
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options options;
    if (!ParseOptions(app.arguments().mid(1), options)) {
        std::fprintf(stderr,
                     "usage: metrics_scrape [--instruments N] [--rounds R] [--scrapes S] "
                     "[--address IP] [--pin CPU|none]\n");
        return 2;
    }
    if (options.pinCpu >= 0) {
        if (!bench::PinToCpu(options.pinCpu)) {
            std::fprintf(stderr, "metrics_scrape: cannot pin to CPU %d\n", options.pinCpu);
            return 1;
        }
        std::printf("pinned to CPU %d (server and client)\n", options.pinCpu);
    } else {
        std::printf("unpinned\n");
    }

    const Fleet fleet(options.instruments);
    std::vector<double> formatMs;
    cli::CMetricsServer metrics([&] {
        QElapsedTimer timer;
        timer.start();
        QByteArray page = fleet.Page();
        formatMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        return page;
    });
    const QByteArray constantPage = fleet.Page();
    cli::CMetricsServer constant([&] { return constantPage; });
    const cli::MetricsAddress where{QHostAddress(options.address), 0};
    QString error;
    if (!metrics.Listen(where, error) || !constant.Listen(where, error)) {
        std::fprintf(stderr, "metrics_scrape: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%d instruments, page of %lld bytes, %d rounds of %d scrapes each side\n",
                options.instruments, static_cast<long long>(constantPage.size()), options.rounds,
                options.scrapes);

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(QHostAddress(options.address).toIPv4Address());
    std::vector<double> metricsMs;
    std::vector<double> constantMs;
    bool failed = false;
    // The client runs beside the event loop that serves both pages.
    std::thread client([&] {
        sockaddr_in metricsPeer = peer;
        metricsPeer.sin_port = htons(metrics.Port());
        sockaddr_in constantPeer = peer;
        constantPeer.sin_port = htons(constant.Port());
        qint64 bytes = 0;
        // One scrape of each to warm up, not counted.
        failed = Scrape(metricsPeer, &bytes) < 0 || Scrape(constantPeer, &bytes) < 0;
        for (int round = 0; round < options.rounds && !failed; ++round) {
            std::vector<double> m;
            std::vector<double> c;
            for (int k = 0; k < options.scrapes && !failed; ++k) {
                const double a = Scrape(metricsPeer, &bytes);
                const double b = Scrape(constantPeer, &bytes);
                failed = a < 0 || b < 0;
                m.push_back(a);
                c.push_back(b);
            }
            const double mm = Median(m);
            const double cm = Median(c);
            std::printf("  round %2d: scrape %7.2f ms, constant page %7.2f ms, ratio %.2f\n",
                        round + 1, mm, cm, cm > 0 ? mm / cm : 0.0);
            std::fflush(stdout);
            metricsMs.insert(metricsMs.end(), m.begin(), m.end());
            constantMs.insert(constantMs.end(), c.begin(), c.end());
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    client.join();
    if (failed) {
        std::fprintf(stderr, "metrics_scrape: a scrape failed\n");
        return 1;
    }
    const double scrape = Median(metricsMs);
    const double baseline = Median(constantMs);
    const double formatting = Median(formatMs);
    std::printf("median scrape %.2f ms = %.2f x the constant page (%.2f ms); formatting %.2f ms\n",
                scrape, baseline > 0 ? scrape / baseline : 0.0, baseline, formatting);
    std::printf("share of the status period: %.4f (extra over the constant page: %.4f)\n",
                scrape / kStatusPeriodMs, (scrape - baseline) / kStatusPeriodMs);
    std::printf("target: at most %.0f ms (share %.3f): %s\n", kTargetMs,
                kTargetMs / kStatusPeriodMs, scrape <= kTargetMs ? "meets" : "ABOVE");
    return 0;
}
