#pragma once

// What a browser's request says, read from the bytes at the start of a connection: the request
// line and the headers the web view needs, every part bounded so that a client cannot make the
// server hold more than a head.

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace web {

struct WebAddress {
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 0;  // 0: one the system chooses
};

// "PORT" or ":PORT" (loopback), "ADDRESS:PORT", "[IPv6]:PORT"; nullopt with the reason otherwise,
// which names the option the address was given with.
std::optional<WebAddress> ParseWebAddress(const QString& text, QString& error,
                                          const QString& option = QStringLiteral("--web"));

struct WebLimits {
    qsizetype requestLineBytes = 8 * 1024;  // past it: 414
    qsizetype headBytes = 16 * 1024;        // request line and headers together; past it: 431
    int headerCount = 64;                   // past it: 431
    qsizetype formBytes = 4096;             // the login form's body; past it: 413
    int idleMs = 5000;     // a connection without a whole request for this long is closed
    int connections = 64;  // one more at once is closed as it comes
    int streams = 32;      // live pages at once; one more is answered 503
    qint64 streamBacklogBytes = 1024 * 1024;  // a live page that reads slower is dropped
};

struct RequestHead {
    QByteArray method;
    QByteArray path;   // the target's path, without its query
    QByteArray query;  // after '?', without the fragment
    bool http11 = true;
    bool keepAlive = true;
    qint64 contentLength = 0;
    bool chunked = false;
    QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case, values trimmed

    // The value of the first header of that (lower-case) name; empty when absent.
    QByteArray Header(QByteArrayView name) const;
};

struct HeadParse {
    enum class Outcome { NeedMore, Head, Refused };
    Outcome outcome = Outcome::NeedMore;
    qsizetype consumed = 0;  // Head: the bytes of the head, blank lines before it included
    RequestHead head;
    int status = 0;  // Refused: the status that says why (400, 414, 431, 505)
};

HeadParse ParseRequestHead(QByteArrayView bytes, const WebLimits& limits);

// The value of one cookie in a Cookie header; nullopt when it is not there.
std::optional<QByteArray> CookieValue(QByteArrayView cookieHeader, QByteArrayView name);

// The value of one field of an application/x-www-form-urlencoded body, decoded.
std::optional<QByteArray> FormValue(QByteArrayView body, QByteArrayView name);

}  // namespace web
