#pragma once

// Raw HTTP for the web view's tests: the bytes a client sends exactly as written, the answer read
// with the event loop running (so a server in the same thread answers), over TLS when asked.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace web_test {

struct Reply {
    bool answered = false;  // a whole answer came
    bool closed = false;    // the server closed the connection after it
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case
    QByteArray body;

    QByteArray Header(const QByteArray& name) const;
};

struct Target {
    quint16 port = 0;
    QString host = QStringLiteral("127.0.0.1");
    bool tls = false;
};

// Sends the bytes and reads one answer (Content-Length bodies).
Reply Exchange(const Target& target, const QByteArray& request, int timeoutMs = 10000);

// A GET with the given extra header lines (each ending in CR LF).
Reply Get(const Target& target, const QByteArray& path, const QByteArray& headers = {});

// The first answer parsed from the bytes; answered false while it is not whole. headOnly: the
// answer to a HEAD, whose head is all there is.
Reply ParseReply(const QByteArray& bytes, qsizetype* consumed = nullptr, bool headOnly = false);

}  // namespace web_test
