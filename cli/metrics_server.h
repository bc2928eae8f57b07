#pragma once

// The HTTP side of the metrics: answers GET and HEAD of /metrics with the page its source makes
// at that moment, 405 for another method on that path and 404 for any other path. It reads the
// requests itself, so that everything a client sends is bounded: the request line, the headers,
// the body (a GET has none), the time a connection may stay without a whole request and the
// number of connections. It runs on the thread that made it, so the source reads the
// instruments where they live.

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "web/http_head.h"

class QTcpSocket;

namespace cli {

// The address parsing and request reading are the web view's; only the limits are the metrics'.
using MetricsAddress = web::WebAddress;

// "PORT" or ":PORT" (loopback), "ADDRESS:PORT", "[IPv6]:PORT"; nullopt with the reason otherwise.
inline std::optional<MetricsAddress> ParseMetricsAddress(const QString& text, QString& error) {
    return web::ParseWebAddress(text, error, QStringLiteral("--metrics"));
}

struct MetricsServerLimits {
    qsizetype requestLineBytes = 8 * 1024;  // past it: 414
    qsizetype headBytes = 16 * 1024;        // request line and headers together; past it: 431
    int headerCount = 64;                   // past it: 431
    qsizetype discardedBodyBytes = 4096;    // a refused method's body read and dropped; past: 413
    int idleMs = 5000;     // a connection without a whole request for this long is closed
    int connections = 64;  // one more at once is closed as it comes
};

using HttpRequestHead = web::RequestHead;
using HttpHeadParse = web::HeadParse;

// Parses one request head (HTTP/1.0 or 1.1) from the start of the bytes.
HttpHeadParse ParseHttpRequestHead(QByteArrayView bytes, const MetricsServerLimits& limits);

class CMetricsServer {
public:
    explicit CMetricsServer(std::function<QByteArray()> page, MetricsServerLimits limits = {});
    ~CMetricsServer();

    CMetricsServer(const CMetricsServer&) = delete;
    CMetricsServer& operator=(const CMetricsServer&) = delete;

    // False, with the system's reason, when the address cannot be bound.
    bool Listen(const MetricsAddress& where, QString& error);
    // The port listened on; 0 before Listen succeeded.
    quint16 Port() const { return port_; }
    // Connections open now.
    int ConnectionCount() const { return static_cast<int>(connections_.size()); }

private:
    struct Connection;

    void Accept();
    void Serve(QTcpSocket* socket);
    // Answers; closing: says so and closes once the answer is out.
    void Answer(Connection& connection, int status, const QByteArray& body, bool closing,
                const QByteArray& contentType = QByteArrayLiteral("text/plain; charset=utf-8"),
                bool headOnly = false);
    void AnswerRequest(Connection& connection, const HttpRequestHead& head);
    void Flushed(QTcpSocket* socket);
    void TimedOut(QTcpSocket* socket);
    void Drop(QTcpSocket* socket);
    Connection* Find(QTcpSocket* socket);

    std::function<QByteArray()> page_;
    MetricsServerLimits limits_;
    QTcpServer tcp_;
    quint16 port_ = 0;
    std::map<QTcpSocket*, std::unique_ptr<Connection>> connections_;
    // Last, so it goes first: no signal of a socket reaches this server while it is destroyed.
    QObject context_;
};

}  // namespace cli
