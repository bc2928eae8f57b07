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

class QTcpSocket;

namespace cli {

struct MetricsAddress {
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 0;  // 0: one the system chooses
};

// "PORT" or ":PORT" (loopback), "ADDRESS:PORT", "[IPv6]:PORT"; nullopt with the reason otherwise.
std::optional<MetricsAddress> ParseMetricsAddress(const QString& text, QString& error);

struct MetricsServerLimits {
    qsizetype requestLineBytes = 8 * 1024;  // past it: 414
    qsizetype headBytes = 16 * 1024;        // request line and headers together; past it: 431
    int headerCount = 64;                   // past it: 431
    qsizetype discardedBodyBytes = 4096;    // a refused method's body read and dropped; past: 413
    int idleMs = 5000;     // a connection without a whole request for this long is closed
    int connections = 64;  // one more at once is closed as it comes
};

// One request's head as the server needs it.
struct HttpRequestHead {
    QByteArray method;
    QByteArray path;        // the target's path, without its query
    bool http11 = true;     // HTTP/1.1; false: HTTP/1.0
    bool keepAlive = true;  // the connection stays open after the answer
    qint64 contentLength = 0;
    bool chunked = false;  // a transfer coding: where the body ends is not known here
};

// What the bytes at the start of a connection's input hold.
struct HttpHeadParse {
    enum class Outcome { NeedMore, Head, Refused };
    Outcome outcome = Outcome::NeedMore;
    qsizetype consumed = 0;  // Head: the bytes of the head, blank lines before it included
    HttpRequestHead head;
    int status = 0;  // Refused: the status that says why (400, 414, 431, 505)
};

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
