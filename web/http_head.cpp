/*
 * Takes apart the texts the web server is given: its address option, a request's head, and the
 * cookies and form fields in it. ParseRequestHead keeps nothing between calls. While it answers
 * NeedMore the caller comes again with the same bytes and more after them, and it starts from the
 * front; Refused carries the HTTP status, and Head comes with the number of bytes used. Header
 * names are stored in lower case, which RequestHead::Header relies on.
 */
#include "web/http_head.h"

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace web {

std::optional<WebAddress> ParseWebAddress(const QString& text, QString& error,
                                          const QString& option) {
    WebAddress result;
    QString host;
    QString port = text;
    // The last colon, as an IPv6 address has its own: "[::1]:80" gives "[::1]" and "80". Without a
    // colon the whole text is the port.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    } else if (host.contains(QLatin1Char(':'))) {
        error = QStringLiteral("an IPv6 address goes in brackets: [ADDRESS]:PORT");
        return std::nullopt;
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    // Checked before the cast to 16 bits, which would turn 70000 into 4464.
    if (!ok || number > 65535) {
        error = option + QStringLiteral(" needs [ADDRESS:]PORT with a port from 0 to 65535");
        return std::nullopt;
    }
    result.port = static_cast<quint16>(number);
    // An empty host keeps the default address. setAddress takes numeric addresses and looks up no
    // names.
    if (!host.isEmpty() && !result.address.setAddress(host)) {
        error = option + QStringLiteral(" needs a numeric address, not ") + host;
        return std::nullopt;
    }
    return result;
}

// The name must be given in lower case. The first of repeated headers is returned, and a missing
// one looks the same as an empty one.
QByteArray RequestHead::Header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

namespace {

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(QByteArrayView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Lines are cut at the line feed, so a line ended without a carriage return is accepted too.
QByteArrayView WithoutCr(QByteArrayView line) {
    return line.endsWith('\r') ? line.chopped(1) : line;
}

HeadParse Refused(int status) {
    HeadParse parse;
    parse.outcome = HeadParse::Outcome::Refused;
    parse.status = status;
    return parse;
}

// The path and query of an origin-form ("/x?y") or absolute-form ("http://host/x") target.
bool SplitTarget(QByteArrayView target, QByteArray& path, QByteArray& query) {
    QByteArrayView rest = target;
    if (!target.startsWith('/')) {
        const qsizetype scheme = target.indexOf("://");
        // Refuses a target without "://" and one with nothing before it.
        if (scheme <= 0) {
            return false;
        }
        const QByteArray name = target.first(scheme).toByteArray().toLower();
        if (name != "http" && name != "https") {
            return false;
        }
        const qsizetype slash = target.indexOf('/', scheme + 3);
        rest = slash < 0 ? QByteArrayView("/") : target.sliced(slash);
    }
    // The fragment is cut first, so a "?" inside it does not start a query: "/a#b?c" has the path
    // "/a" and no query. Percent escapes are left as they came.
    const qsizetype hash = rest.indexOf('#');
    if (hash >= 0) {
        rest = rest.first(hash);
    }
    const qsizetype mark = rest.indexOf('?');
    path = (mark < 0 ? rest : rest.first(mark)).toByteArray();
    query = mark < 0 ? QByteArray() : rest.sliced(mark + 1).toByteArray();
    return true;
}

}  // namespace

HeadParse ParseRequestHead(QByteArrayView bytes, const WebLimits& limits) {
    // Blank lines before a request are passed over, as clients may send one after a body.
    qsizetype at = 0;
    while (at < bytes.size() && (bytes[at] == '\r' || bytes[at] == '\n')) {
        ++at;
    }
    const qsizetype lineEnd = bytes.indexOf('\n', at);
    if (lineEnd < 0) {
        // Judged before the line is complete, or a client that sends no line end could make the
        // caller gather bytes without limit.
        if (bytes.size() - at > limits.requestLineBytes) {
            return Refused(414);
        }
        return bytes.size() > limits.headBytes ? Refused(431) : HeadParse{};
    }
    const QByteArrayView requestLine = WithoutCr(bytes.sliced(at, lineEnd - at));
    if (requestLine.size() > limits.requestLineBytes) {
        return Refused(414);
    }
    const QList<QByteArray> words = requestLine.toByteArray().split(' ');
    // Two blanks in a row make an empty word and so a fourth one, which is refused.
    if (words.size() != 3 || !IsToken(words[0])) {
        return Refused(400);
    }
    const QByteArray& version = words[2];
    // The size comes first, since the checks after it index up to 7. A version that is misshapen
    // gets 400, one that is well-formed but not 1.0 or 1.1 gets 505.
    if (version.size() != 8 || !version.startsWith("HTTP/") || version[6] != '.' ||
        !std::isdigit(static_cast<unsigned char>(version[5])) ||
        !std::isdigit(static_cast<unsigned char>(version[7]))) {
        return Refused(400);
    }
    if (version[5] != '1' || (version[7] != '0' && version[7] != '1')) {
        return Refused(505);
    }
    HeadParse parse;
    if (!SplitTarget(words[1], parse.head.path, parse.head.query)) {
        return Refused(400);
    }
    parse.head.method = words[0];
    const bool http11 = version[7] == '1';
    bool closeAsked = false;
    bool keepAliveAsked = false;
    bool lengthSeen = false;
    at = lineEnd + 1;
    for (;;) {
        const qsizetype end = bytes.indexOf('\n', at);
        // The limit counts from the first byte given, blank lines included, and holds for a
        // finished line as well as for one still coming.
        if (end < 0 || end + 1 > limits.headBytes) {
            return (end < 0 ? bytes.size() : end + 1) > limits.headBytes ? Refused(431)
                                                                         : HeadParse{};
        }
        const QByteArrayView line = WithoutCr(bytes.sliced(at, end - at));
        at = end + 1;
        if (line.isEmpty()) {
            break;
        }
        if (parse.head.headers.size() >= limits.headerCount) {
            return Refused(431);
        }
        // A folded line or a name with blanks around it is where request smuggling hides.
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !IsToken(line.first(colon))) {
            return Refused(400);
        }
        const QByteArray name = line.first(colon).toByteArray().toLower();
        const QByteArray value = line.sliced(colon + 1).toByteArray().trimmed();
        if (name == "content-length") {
            // Digits alone, since toLongLong would also take a sign; 18 of them fit into 64 bits.
            bool ok = value.size() <= 18 && !value.isEmpty() &&
                      std::all_of(value.begin(), value.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
            const qint64 length = ok ? value.toLongLong(&ok) : 0;
            // A length repeated with the same value is accepted; two different ones leave the
            // body's end in doubt.
            if (!ok || (lengthSeen && length != parse.head.contentLength)) {
                return Refused(400);
            }
            lengthSeen = true;
            parse.head.contentLength = length;
        } else if (name == "transfer-encoding") {
            // Any transfer encoding counts as chunked, whatever its value.
            parse.head.chunked = true;
        } else if (name == "connection") {
            for (const QByteArray& option : value.split(',')) {
                const QByteArray word = option.trimmed().toLower();
                closeAsked = closeAsked || word == "close";
                keepAliveAsked = keepAliveAsked || word == "keep-alive";
            }
        }
        parse.head.headers.append({name, value});
    }
    // Checked after the loop because the two headers may come in either order; together they give
    // two answers to where the body ends.
    if (parse.head.chunked && lengthSeen) {
        return Refused(400);
    }
    parse.head.http11 = http11;
    // HTTP/1.1 keeps the connection unless told to close, 1.0 closes unless asked to keep it, and
    // close wins when both are asked for.
    parse.head.keepAlive = !closeAsked && (http11 || keepAliveAsked);
    parse.outcome = HeadParse::Outcome::Head;
    // Just past the empty line, so a body starts here.
    parse.consumed = at;
    return parse;
}

std::optional<QByteArray> CookieValue(QByteArrayView cookieHeader, QByteArrayView name) {
    for (const QByteArray& pair : cookieHeader.toByteArray().split(';')) {
        const QByteArray trimmed = pair.trimmed();
        const qsizetype equals = trimmed.indexOf('=');
        // Cookies without a name or an equals sign are passed over. The value runs from the first
        // equals sign, so "a=b=c" gives "b=c".
        if (equals > 0 && QByteArrayView(trimmed).first(equals) == name) {
            QByteArray value = trimmed.mid(equals + 1);
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
                value = value.mid(1, value.size() - 2);
            }
            return value;
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> FormValue(QByteArrayView body, QByteArrayView name) {
    for (const QByteArray& field : body.toByteArray().split('&')) {
        const qsizetype equals = field.indexOf('=');
        const QByteArray key = equals < 0 ? field : field.left(equals);
        if (key == name) {
            QByteArray value = equals < 0 ? QByteArray() : field.mid(equals + 1);
            // Must come before the decoding, or a plus sign sent as %2B would become a blank too.
            // The key is compared as sent, without decoding.
            value.replace('+', ' ');
            return QByteArray::fromPercentEncoding(value);
        }
    }
    return std::nullopt;
}

}  // namespace web
