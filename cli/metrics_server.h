#pragma once

// The HTTP side of the metrics: answers GET /metrics with the page its source makes at that
// moment, 405 for another method on that path and 404 for any other path. It runs on the thread
// that made it, so the source reads the instruments where they live.

#include <QByteArray>
#include <QHostAddress>
#include <QHttpServer>
#include <QString>
#include <functional>
#include <optional>

namespace cli {

struct MetricsAddress {
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 0;  // 0: one the system chooses
};

// "PORT" or ":PORT" (loopback), "ADDRESS:PORT", "[IPv6]:PORT"; nullopt with the reason otherwise.
std::optional<MetricsAddress> ParseMetricsAddress(const QString& text, QString& error);

class CMetricsServer {
public:
    explicit CMetricsServer(std::function<QByteArray()> page);

    CMetricsServer(const CMetricsServer&) = delete;
    CMetricsServer& operator=(const CMetricsServer&) = delete;

    // False, with the system's reason, when the address cannot be bound.
    bool Listen(const MetricsAddress& where, QString& error);
    // The port listened on; 0 before Listen succeeded.
    quint16 Port() const { return port_; }

private:
    QHttpServer http_;
    std::function<QByteArray()> page_;
    quint16 port_ = 0;
};

}  // namespace cli
