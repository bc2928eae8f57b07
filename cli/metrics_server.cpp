#include "cli/metrics_server.h"

#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>
#include <algorithm>

#include "cli/metrics_format.h"

namespace cli {

HttpHeadParse ParseHttpRequestHead(QByteArrayView bytes, const MetricsServerLimits& limits) {
    web::WebLimits bounds;
    bounds.requestLineBytes = limits.requestLineBytes;
    bounds.headBytes = limits.headBytes;
    bounds.headerCount = limits.headerCount;
    return web::ParseRequestHead(bytes, bounds);
}

struct CMetricsServer::Connection {
    QTcpSocket* socket = nullptr;
    QTimer* idle = nullptr;  // a child of the socket, so it goes with it
    QByteArray input;
    qint64 discard = 0;    // body bytes of the last request still to drop
    bool closing = false;  // answered for the last time; what comes is dropped until it goes
    bool http11 = true;
};

CMetricsServer::CMetricsServer(std::function<QByteArray()> page, MetricsServerLimits limits)
    : page_(std::move(page)), limits_(limits) {
    QObject::connect(&tcp_, &QTcpServer::newConnection, &context_, [this] { Accept(); });
    // Out of descriptors: accepting waits a moment instead of spinning on the listening socket.
    QObject::connect(&tcp_, &QTcpServer::acceptError, &context_, [this] {
        tcp_.pauseAccepting();
        QTimer::singleShot(200, &context_, [this] { tcp_.resumeAccepting(); });
    });
}

CMetricsServer::~CMetricsServer() = default;

bool CMetricsServer::Listen(const MetricsAddress& where, QString& error) {
    if (!tcp_.listen(where.address, where.port)) {
        error = QStringLiteral("cannot listen on %1 port %2: %3")
                    .arg(where.address.toString())
                    .arg(where.port)
                    .arg(tcp_.errorString());
        return false;
    }
    port_ = tcp_.serverPort();
    return true;
}

CMetricsServer::Connection* CMetricsServer::Find(QTcpSocket* socket) {
    const auto found = connections_.find(socket);
    return found == connections_.end() ? nullptr : found->second.get();
}

void CMetricsServer::Accept() {
    while (QTcpSocket* socket = tcp_.nextPendingConnection()) {
        if (static_cast<int>(connections_.size()) >= limits_.connections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        // The socket buffers no more than a head, so a client that sends faster than it is
        // served is held back by the network instead of by memory.
        socket->setReadBufferSize(limits_.headBytes);
        connection->idle = new QTimer(socket);
        connection->idle->setSingleShot(true);
        connection->idle->setInterval(limits_.idleMs);
        QObject::connect(socket, &QTcpSocket::readyRead, &context_,
                         [this, socket] { Serve(socket); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, &context_, [this, socket] {
            // A peer that reads what it asked for is not idle.
            if (Connection* writing = Find(socket)) {
                writing->idle->start();
            }
            Flushed(socket);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, &context_,
                         [this, socket] { Drop(socket); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, &context_, [this, socket] {
            if (socket->state() != QAbstractSocket::ConnectedState) {
                Drop(socket);
            }
        });
        QObject::connect(connection->idle, &QTimer::timeout, &context_,
                         [this, socket] { TimedOut(socket); });
        connection->idle->start();
        connections_.emplace(socket, std::move(connection));
        if (socket->bytesAvailable() > 0) {
            Serve(socket);
        }
    }
}

void CMetricsServer::Serve(QTcpSocket* socket) {
    for (;;) {
        // Looked up again each time: an answer that fails to go out drops the connection.
        Connection* connection = Find(socket);
        if (connection == nullptr) {
            return;
        }
        QByteArray& input = connection->input;
        if (connection->closing) {
            socket->skip(socket->bytesAvailable());
            return;
        }
        const qsizetype room = limits_.headBytes + 1 - input.size();
        if (room > 0 && socket->bytesAvailable() > 0) {
            input += socket->read(room);
        }
        if (connection->discard > 0) {
            const qsizetype dropped = std::min<qint64>(connection->discard, input.size());
            input.remove(0, dropped);
            connection->discard -= dropped;
            if (connection->discard > 0) {
                if (socket->bytesAvailable() > 0) {
                    continue;
                }
                return;
            }
        }
        // One answer at a time: the next request waits until the one before has gone out.
        if (socket->bytesToWrite() > 0 || input.isEmpty()) {
            return;
        }
        const HttpHeadParse parse = ParseHttpRequestHead(input, limits_);
        if (parse.outcome == HttpHeadParse::Outcome::NeedMore) {
            if (socket->bytesAvailable() > 0 && input.size() <= limits_.headBytes) {
                continue;
            }
            return;
        }
        if (parse.outcome == HttpHeadParse::Outcome::Refused) {
            Answer(*connection, parse.status, QByteArrayLiteral("the request was refused\n"), true);
            return;
        }
        input.remove(0, parse.consumed);
        connection->http11 = parse.head.http11;
        AnswerRequest(*connection, parse.head);
        connection = Find(socket);
        if (connection != nullptr && !connection->closing) {
            // The next request has a whole period of its own.
            connection->idle->start();
        }
    }
}

void CMetricsServer::AnswerRequest(Connection& connection, const HttpRequestHead& head) {
    const bool get = head.method == "GET";
    const bool headOnly = head.method == "HEAD";
    if (get || headOnly) {
        if (head.contentLength > 0 || head.chunked) {
            Answer(connection, 413, QByteArrayLiteral("a GET or HEAD request carries no body\n"),
                   true);
            return;
        }
    } else if (head.chunked || head.contentLength > limits_.discardedBodyBytes) {
        Answer(connection, 413, QByteArrayLiteral("the request's body is too large\n"), true);
        return;
    } else {
        connection.discard = head.contentLength;
    }
    if (head.path != "/metrics") {
        Answer(connection, 404, QByteArrayLiteral("not found; the metrics are at /metrics\n"),
               !head.keepAlive);
        return;
    }
    if (!get && !headOnly) {
        Answer(connection, 405, QByteArrayLiteral("only GET and HEAD are served here\n"),
               !head.keepAlive);
        return;
    }
    Answer(connection, 200, page_(), !head.keepAlive, QByteArray(kMetricsContentType), headOnly);
}

namespace {

QByteArray Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Error";
    }
}

}  // namespace

void CMetricsServer::Answer(Connection& connection, int status, const QByteArray& body,
                            bool closing, const QByteArray& contentType, bool headOnly) {
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + ' ' + Reason(status) + "\r\n";
    reply += "Content-Type: " + contentType + "\r\n";
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (status == 405) {
        reply += "Allow: GET, HEAD\r\n";
    }
    if (closing) {
        reply += "Connection: close\r\n";
    } else if (!connection.http11) {
        reply += "Connection: keep-alive\r\n";
    }
    reply += "\r\n";
    if (!headOnly) {
        reply += body;
    }
    connection.socket->write(reply);
    if (closing) {
        connection.closing = true;
        connection.input.clear();
        // The peer has a period to read the answer and go; then the connection is cut.
        connection.idle->start();
        Flushed(connection.socket);
    }
}

void CMetricsServer::Flushed(QTcpSocket* socket) {
    Connection* connection = Find(socket);
    if (connection == nullptr || socket->bytesToWrite() > 0) {
        return;
    }
    if (connection->closing) {
        // Only the sending side closes: a request still arriving is read and dropped, instead of
        // making the system reset the connection before the peer has read the answer.
        if (::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR) != 0) {
            Drop(socket);
        }
        return;
    }
    // A request that came while the last answer went out.
    Serve(socket);
}

void CMetricsServer::TimedOut(QTcpSocket* socket) {
    Connection* connection = Find(socket);
    if (connection == nullptr) {
        return;
    }
    if (connection->closing || socket->bytesToWrite() > 0) {
        // It neither went after the last answer nor read what it asked for.
        Drop(socket);
    } else if (connection->input.isEmpty() && connection->discard == 0) {
        connection->closing = true;
        connection->idle->start();
        Flushed(socket);
    } else {
        Answer(*connection, 408, QByteArrayLiteral("the request did not come whole in time\n"),
               true);
    }
}

void CMetricsServer::Drop(QTcpSocket* socket) {
    const auto found = connections_.find(socket);
    if (found == connections_.end()) {
        return;
    }
    found->second->idle->stop();
    connections_.erase(found);
    QObject::disconnect(socket, nullptr, &context_, nullptr);
    socket->abort();
    socket->deleteLater();
}

}  // namespace cli
