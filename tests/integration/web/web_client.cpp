/*
 * Sends one HTTP request over a fresh plain or TLS socket and parses what comes back. Exchange()
 * gathers bytes and has ParseReply() parse the whole input again at each poll, until the reply is
 * complete, the connection ends or time runs out. The reply's answered flag tells a complete reply
 * from a partial one, whose status and headers may already be filled in.
 */
#include "tests/integration/web/web_client.h"

#include <QSslSocket>

#include "tests/support/wait_until.h"

namespace web_test {

// Parsing lower-cases the names, so callers must ask in lower case. A missing header looks like an
// empty one.
QByteArray Reply::Header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

Reply ParseReply(const QByteArray& bytes, qsizetype* consumed, bool headOnly) {
    Reply reply;
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0) {
        return reply;
    }
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    // "HTTP/1.1 200 OK" gives 200; a line without a second word gives 0.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    reply.status = first.value(1).toInt();
    qint64 length = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) {
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            reply.headers.append({name, value});
            if (name == "content-length") {
                length = value.toLongLong();
            }
        }
    }
    const qsizetype bodyStart = end + 4;
    // A HEAD reply may state a length but has no body, so waiting for one would never end.
    if (headOnly) {
        reply.answered = true;
        return reply;
    }
    // Without a length only the close marks the end, so the reply stays unanswered.
    if (length < 0) {
        reply.body = bytes.mid(bodyStart);
        return reply;
    }
    if (bytes.size() - bodyStart < length) {
        return reply;
    }
    // With the body at 44 and a length of 10, consumed is 54, where a next reply would begin.
    reply.body = bytes.mid(bodyStart, length);
    reply.answered = true;
    if (consumed != nullptr) {
        *consumed = bodyStart + length;
    }
    return reply;
}

Reply Exchange(const Target& target, const QByteArray& request, int timeoutMs) {
    QSslSocket socket;
    if (target.tls) {
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(target.host, target.port);
    } else {
        socket.connectToHost(target.host, target.port);
    }
    const bool headOnly = request.startsWith("HEAD ");
    QByteArray input;
    bool sent = false;
    bool closed = false;
    QObject::connect(&socket, &QAbstractSocket::disconnected, [&closed] { closed = true; });
    Reply reply;
    testing_support::WaitUntil(
        [&] {
            const bool ready = target.tls ? socket.isEncrypted()
                                          : socket.state() == QAbstractSocket::ConnectedState;
            if (!sent && ready) {
                socket.write(request);
                sent = true;
            }
            input += socket.readAll();
            reply = ParseReply(input, nullptr, headOnly);
            // A refused connection never emits disconnected, so the state is checked too.
            return reply.answered || closed || socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    // Picks up bytes that arrived together with the close.
    input += socket.readAll();
    reply = ParseReply(input, nullptr, headOnly);
    if (reply.answered && reply.Header("connection") == "close") {
        testing_support::WaitUntil(
            [&] { return closed || socket.state() == QAbstractSocket::UnconnectedState; },
            timeoutMs);
    }
    reply.closed = closed || socket.state() == QAbstractSocket::UnconnectedState;
    return reply;
}

// Extra headers must each end in CRLF, because the last CRLF here makes the blank line.
Reply Get(const Target& target, const QByteArray& path, const QByteArray& headers) {
    return Exchange(target, "GET " + path + " HTTP/1.1\r\nHost: " + target.host.toLatin1() +
                                "\r\n" + headers + "\r\n");
}

}  // namespace web_test
