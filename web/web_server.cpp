/*
 * Serves the fleet and instrument pages over HTTP or TLS, driven by Qt signals on one thread.
 * Accept gives each socket a Connection; Serve cuts its bytes into requests, AnswerRequest picks
 * the reply and Answer writes it, after which Flushed either closes the connection or goes back to
 * Serve. Live pages leave that cycle: StartStream marks them, and LiveTick sends them changes
 * measured against the shared last_ rows. Nearly any write or close can end in Drop, which
 * destroys the Connection, so code that goes on afterwards looks it up again with Find. Listen has
 * to succeed before anything is served.
 */
#include "web/web_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <sys/socket.h>
#include <algorithm>
#include <tuple>

#include "platform/data_folder.h"
#include "web/web_text.h"

namespace web {

namespace {

// Scripts and styles come only from the server's own files, nothing inline and nothing from
// elsewhere, and no other site may frame the page.
constexpr const char* kSecurityHeaders =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
    "img-src 'self'; connect-src 'self'; form-action 'self'; frame-ancestors 'none'; "
    "base-uri 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n";

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json";

// The phrase for the status line. A status added elsewhere needs its case here, or it goes out as
// "Error".
QByteArray Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 303:
            return "See Other";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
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
        case 415:
            return "Unsupported Media Type";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Error";
    }
}

// What a live page is sent a row for when it changes: all but the round trip.
auto ShownKey(const FleetRow& row) {
    // The tuple holds references into the row, so a key must not outlive it; the comparison in the
    // constructor uses both keys within one expression. A field added to the page must be added
    // here too, or its changes go unnoticed by live pages that rely on the whole-fleet reader.
    return std::tie(row.name, row.location, row.lamp, row.state, row.minutesLeft, row.connected,
                    row.testRunning, row.controlHolder, row.lockHolder, row.version,
                    row.lastDisconnect);
}

// Lower-case hex, the form in which tokenHash_ is kept and the cookie is sent, so the three can be
// compared as plain bytes.
QByteArray HashHex(const QByteArray& token) {
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex();
}

// Knows the suffixes of the files that LoadFiles reads; another suffix gives an empty type, so a
// new kind of file needs a line here.
QByteArray ContentTypeOf(const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("css")) {
        return "text/css; charset=utf-8";
    }
    if (suffix == QLatin1String("js")) {
        return "text/javascript; charset=utf-8";
    }
    if (suffix == QLatin1String("svg")) {
        return "image/svg+xml";
    }
    return {};
}

bool WantsJson(const RequestHead& head) {
    const QByteArray accept = head.Header("accept").toLower();
    return accept.contains("application/json") && !accept.contains("text/html");
}

QByteArray JsonBytes(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// One server-sent event; compact JSON has no line break, so the data is one line.
QByteArray Event(const char* name, const QJsonObject& data) {
    return QByteArray("event: ") + name + "\ndata: " + JsonBytes(data) + "\n\n";
}

// Leaves the head element open, so that a page can add its own script; the caller writes the
// closing tag.
QByteArray PageStart(const QString& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>" +
           EscapeMarkup(title) +
           "</title>\n<link rel=\"icon\" href=\"/web/icon.svg\" type=\"image/svg+xml\">\n"
           "<link rel=\"stylesheet\" href=\"/web/fleet.css\">\n";
}

QByteArray LoginPage(bool refused) {
    QByteArray page = PageStart(QStringLiteral("Linescope: sign in"));
    page += "</head>\n<body class=\"login\">\n<main>\n<h1>Linescope</h1>\n";
    if (refused) {
        page += "<p class=\"refused\">That token is not the supervisor's.</p>\n";
    }
    page +=
        "<form method=\"post\" action=\"/login\">\n"
        "<label for=\"token\">Access token</label>\n"
        "<input id=\"token\" name=\"token\" type=\"password\" autocomplete=\"current-password\" "
        "required autofocus>\n<button type=\"submit\">Sign in</button>\n</form>\n</main>\n"
        "</body>\n</html>\n";
    return page;
}

QByteArray Cell(const QString& key, const QString& text) {
    return "<td data-key=\"" + EscapeMarkup(key) + "\">" + EscapeMarkup(text) + "</td>";
}

// The order decides: a lamp of "none" wins over everything, then a countdown, where 0 minutes
// still counts as lost and a negative number means no countdown. For a connected row the lamp's
// own word is shown, except for the two lamps whose explanation is in the state text.
QString StateText(const FleetRow& row) {
    if (row.lamp == QLatin1String("none")) {
        return QStringLiteral("never connected");
    }
    if (row.minutesLeft >= 0) {
        return QStringLiteral("lost, %1 min left").arg(row.minutesLeft);
    }
    return row.connected && row.lamp != QLatin1String("not-answering") &&
                   row.lamp != QLatin1String("old-firmware")
               ? row.lamp
               : row.state;
}

// Switches units at a millisecond: 999 gives "999 µs" and 1500 gives "1.5 ms". Zero or less gives
// an empty text, so the cell stays blank.
QString RoundTripText(qint64 us) {
    if (us <= 0) {
        return {};
    }
    return us < 1000
               ? QString::number(us) + QStringLiteral(" \u00b5s")
               : QString::number(static_cast<double>(us) / 1000.0, 'f', 1) + QStringLiteral(" ms");
}

}  // namespace

// What is remembered about one socket between its signals. The flags steer Serve: closing and
// stream make it throw away input, waiting makes it leave the bytes in the socket. The counts
// discard and bodyWanted say that the next bytes belong to the last request's body and must be
// used up before another head is parsed.
struct CWebServer::Connection {
    QTcpSocket* socket = nullptr;
    QTimer* idle = nullptr;  // a child of the socket, so it goes with it
    QByteArray input;
    qint64 discard = 0;     // body bytes of the last request still to drop
    qint64 bodyWanted = 0;  // body bytes of a login form still to come
    RequestHead pending;    // the login request whose body is awaited
    bool closing = false;   // answered for the last time; what comes is dropped until it goes
    bool stream = false;    // a live page: events go out, requests are no longer read
    bool waiting = false;   // its answer waits on the results database; what comes waits too
    std::uint64_t id = 0;   // tells a later connection on a reused socket from this one
    bool http11 = true;
};

// Sets up the row reader and the live timer, but opens nothing. The reader's contract is what
// LiveTick builds on: it brings rows up to date and returns true with the changed indexes when the
// fleet is still the same, or false when the whole fleet has to be sent.
CWebServer::CWebServer(FleetSource fleet, WebServerOptions options)
    : fleet_(std::move(fleet)), options_(std::move(options)) {
    update_ = options_.update;
    if (!update_) {
        // Without a reader of its own, the rows are read whole and compared.
        update_ = [this](std::vector<FleetRow>& rows, std::vector<std::size_t>& changed) {
            std::vector<FleetRow> now = fleet_();
            // An index means something to a page only while the names and their order stand. An
            // instrument added, removed or moved makes this false, and the loop below is then
            // skipped.
            const bool same =
                now.size() == rows.size() &&
                std::equal(now.begin(), now.end(), rows.begin(),
                           [](const FleetRow& a, const FleetRow& b) { return a.name == b.name; });
            for (std::size_t index = 0; same && index < now.size(); ++index) {
                if (ShownKey(now[index]) != ShownKey(rows[index])) {
                    changed.push_back(index);
                }
            }
            // Taken over even when no shown field changed, so that the round trips sent later are
            // current.
            rows = std::move(now);
            return same;
        };
    }
    // The timer is started by the first live page in StartStream and stops itself in LiveTick once
    // none is left.
    live_.setInterval(options_.liveIntervalMs);
    QObject::connect(&live_, &QTimer::timeout, &context_, [this] { LiveTick(); });
}

CWebServer::~CWebServer() {
    // The sockets are the server's children; their connections go before them.
    for (auto& [socket, connection] : connections_) {
        // Sockets that close while the server is destroyed would otherwise signal disconnected and
        // run Drop on members that are already going.
        QObject::disconnect(socket, nullptr, &context_, nullptr);
    }
    connections_.clear();
}

int CWebServer::StreamCount() const {
    return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                          [](const auto& entry) { return entry.second->stream; }));
}

// Leaves tokenHash_ empty when no file is named, which the rest of the class reads as "no
// sign-in". That is accepted for a loopback address alone; HostAccepted then checks the names that
// requests use.
bool CWebServer::LoadToken(QString& error) {
    if (options_.tokenFile.isEmpty()) {
        if (!options_.address.address.isLoopback()) {
            error = QStringLiteral(
                "the web view on an address other than loopback needs an access token: name its "
                "file in the setting WebTokenFile");
            return false;
        }
        return true;
    }
    QFile file(options_.tokenFile);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the access token file %1: %2")
                    .arg(options_.tokenFile, file.errorString());
        return false;
    }
    // The token is the first line, cut at 4096 bytes, without the spaces and line break around it.
    // Fifteen bytes are refused and sixteen are enough.
    const QByteArray token = file.readLine(4096).trimmed();
    if (token.size() < 16) {
        error = QStringLiteral("the access token in %1 is shorter than 16 characters")
                    .arg(options_.tokenFile);
        return false;
    }
    tokenHash_ = HashHex(token);
    return true;
}

// With neither file named it succeeds without doing anything, and Listen makes a plain server.
// Otherwise tcp_ is set here, and tls_ changes two later steps: the login cookie is marked Secure,
// and Flushed ends the connection in the TLS way.
bool CWebServer::LoadTls(QString& error) {
    if (options_.certificateFile.isEmpty() && options_.keyFile.isEmpty()) {
        return true;
    }
    if (options_.certificateFile.isEmpty() || options_.keyFile.isEmpty()) {
        error = QStringLiteral("TLS needs both a certificate (WebCertificate) and a key (WebKey)");
        return false;
    }
    if (!QSslSocket::supportsSsl()) {
        error = QStringLiteral("this system's Qt has no TLS support");
        return false;
    }
    QFile certificateFile(options_.certificateFile);
    QFile keyFile(options_.keyFile);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the certificate %1 or the key %2")
                    .arg(options_.certificateFile, options_.keyFile);
        return false;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromDevice(&certificateFile, QSsl::Pem);
    const QByteArray keyBytes = keyFile.readAll();
    // QSslKey has to be told the algorithm and is null when the PEM does not fit it, so RSA is
    // tried first and then elliptic curve.
    QSslKey key(keyBytes, QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) {
        key = QSslKey(keyBytes, QSsl::Ec, QSsl::Pem);
    }
    if (chain.isEmpty() || key.isNull()) {
        error = QStringLiteral("%1 holds no PEM certificate or %2 no PEM key")
                    .arg(options_.certificateFile, options_.keyFile);
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    // Browsers are not asked for a certificate of their own; they are known by the access token.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(configuration);
    server->setHandshakeTimeout(options_.limits.idleMs);
    tcp_ = std::move(server);
    tls_ = true;
    return true;
}

// Reads the files into memory once, under the path they are requested by. Requests are then looked
// up in that map, so a path from the network is not turned into a file name, and a file changed on
// disk shows after a restart.
bool CWebServer::LoadFiles(QString& error) {
    const QString folder = options_.filesFolder.isEmpty()
                               ? platform::FindDataFile(QStringLiteral("web"))
                               : options_.filesFolder;
    // When no folder was found, the error names the place where an installation would have it, so
    // the message does not end in nothing.
    const QString shown =
        folder.isEmpty() ? platform::InstalledDataPath(QStringLiteral("web")) : folder;
    for (const char* name : {"fleet.css", "fleet.js", "icon.svg"}) {
        QFile file(QDir(folder).filePath(QLatin1String(name)));
        if (folder.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("the web view's file %1 is missing from %2")
                        .arg(QLatin1String(name), shown);
            return false;
        }
        files_.insert(QByteArray("/web/") + name,
                      StaticFile{ContentTypeOf(QLatin1String(name)), file.readAll()});
    }
    return true;
}

// Token, files and TLS are settled before the socket listens, so a wrong setting is reported while
// nobody can connect yet. Returns false with the reason in error at the first step that fails.
bool CWebServer::Listen(QString& error) {
    if (!LoadToken(error) || !LoadFiles(error) || !LoadTls(error)) {
        return false;
    }
    if (!tcp_) {
        tcp_ = std::make_unique<QTcpServer>();
    }
    if (!tcp_->listen(options_.address.address, options_.address.port)) {
        error = QStringLiteral("cannot listen on %1 port %2: %3")
                    .arg(options_.address.address.toString())
                    .arg(options_.address.port)
                    .arg(tcp_->errorString());
        return false;
    }
    // Asked back from the socket, because a configured port of 0 lets the system choose one.
    port_ = tcp_->serverPort();
    // This signal comes once a socket is in the pending queue, where Accept can take it;
    // newConnection may come before that.
    QObject::connect(tcp_.get(), &QTcpServer::pendingConnectionAvailable, &context_,
                     [this] { Accept(); });
    // Out of descriptors: accepting waits a moment instead of spinning on the listening socket.
    QObject::connect(tcp_.get(), &QTcpServer::acceptError, &context_, [this] {
        tcp_->pauseAccepting();
        QTimer::singleShot(200, &context_, [this] { tcp_->resumeAccepting(); });
    });
    return true;
}

// Gives null once the connection was dropped. The pointer stays good while other connections come
// and go, since the map owns each Connection through a pointer of its own, but not past a Drop of
// this socket.
CWebServer::Connection* CWebServer::Find(QTcpSocket* socket) {
    const auto found = connections_.find(socket);
    return found == connections_.end() ? nullptr : found->second.get();
}

void CWebServer::Accept() {
    // Several sockets may be queued behind one signal, so the queue is emptied each time.
    while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
        // With the default limit of 64, the 65th connection is cut without an answer. Live pages
        // count here as well.
        if (static_cast<int>(connections_.size()) >= options_.limits.connections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        connection->id = ++lastId_;
        // The socket buffers no more than a head, so a client that sends faster than it is
        // served is held back by the network instead of by memory.
        socket->setReadBufferSize(options_.limits.headBytes);
        connection->idle = new QTimer(socket);
        connection->idle->setSingleShot(true);
        connection->idle->setInterval(options_.limits.idleMs);
        QObject::connect(socket, &QTcpSocket::readyRead, &context_,
                         [this, socket] { Serve(socket); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, &context_, [this, socket] {
            // A peer that reads what it asked for is not idle.
            Connection* writing = Find(socket);
            // Live pages have no idle limit; their timer was stopped in StartStream and must not
            // start again here. They are watched by their backlog instead.
            if (writing != nullptr && !writing->stream) {
                writing->idle->start();
            }
            Flushed(socket);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, &context_,
                         [this, socket] { Drop(socket); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, &context_, [this, socket] {
            // An error that leaves the socket connected does not end the connection.
            if (socket->state() != QAbstractSocket::ConnectedState) {
                Drop(socket);
            }
        });
        QObject::connect(connection->idle, &QTimer::timeout, &context_,
                         [this, socket] { TimedOut(socket); });
        connection->idle->start();
        connections_.emplace(socket, std::move(connection));
        // Bytes that came before readyRead was connected give no signal of their own, so they are
        // served here. The connection has to be in the map by now, because Serve finds it there.
        if (socket->bytesAvailable() > 0) {
            Serve(socket);
        }
    }
}

// Takes as many requests from the socket as can be answered now, and returns when it needs more
// bytes or has to wait for a write or the database. It keeps no position of its own: every pass
// starts from the Connection's fields, so readyRead, Flushed and the database callback can each
// call it again to go on.
void CWebServer::Serve(QTcpSocket* socket) {
    for (;;) {
        // Looked up again each time: an answer that fails to go out drops the connection.
        Connection* connection = Find(socket);
        if (connection == nullptr) {
            return;
        }
        QByteArray& input = connection->input;
        if (connection->closing || connection->stream) {
            socket->skip(socket->bytesAvailable());
            return;
        }
        if (connection->waiting) {
            return;
        }
        // One byte past the limit is let in, so that a head that is too long can be told from one
        // that just fits. With headBytes at 16384, input holds at most 16385 bytes.
        const qsizetype room = options_.limits.headBytes + 1 - input.size();
        if (room > 0 && socket->bytesAvailable() > 0) {
            input += socket->read(room);
        }
        // Drops the body of a request that was answered without it, piece by piece, since it may
        // be longer than input holds. Left in place, these bytes would be parsed as the next
        // request.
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
        // The form is gathered whole in the same bounded buffer as the heads, which depends on
        // formBytes (4096) being smaller than headBytes (16384).
        if (connection->bodyWanted > 0) {
            if (input.size() < connection->bodyWanted) {
                if (socket->bytesAvailable() > 0) {
                    continue;
                }
                return;
            }
            const QByteArray body = input.left(connection->bodyWanted);
            input.remove(0, connection->bodyWanted);
            connection->bodyWanted = 0;
            // Copied, because AnswerLogin writes to the socket and the connection may be gone
            // before it is done with the head.
            const RequestHead head = connection->pending;
            AnswerLogin(*connection, head, body);
            continue;
        }
        // One answer at a time: the next request waits until the one before has gone out.
        if (socket->bytesToWrite() > 0 || input.isEmpty()) {
            return;
        }
        const HeadParse parse = ParseRequestHead(input, options_.limits);
        // With no bytes left to read, the next readyRead brings Serve back to the part already in
        // input, while the idle timer bounds how long that may take.
        if (parse.outcome == HeadParse::Outcome::NeedMore) {
            if (socket->bytesAvailable() > 0 && input.size() <= options_.limits.headBytes) {
                continue;
            }
            return;
        }
        // After a head that cannot be read nobody knows where the next request starts, so the
        // connection closes with the answer.
        if (parse.outcome == HeadParse::Outcome::Refused) {
            Answer(*connection, parse.status, QByteArrayLiteral("the request was refused\n"), true);
            return;
        }
        input.remove(0, parse.consumed);
        connection->http11 = parse.head.http11;
        AnswerRequest(*connection, parse.head, QByteArray());
        // AnswerRequest may have dropped the connection, closed it, made it a live page or set it
        // waiting. A closing one already has its timer set by Answer, and a waiting one keeps the
        // period that is running.
        connection = Find(socket);
        if (connection != nullptr && !connection->closing && !connection->stream &&
            !connection->waiting) {
            // The next request has a whole period of its own.
            connection->idle->start();
        }
    }
}

// True for everyone when no token is set. Otherwise the token comes in one of two forms: the
// bearer header carries it plain and it is hashed first, while the cookie already carries the hash
// and is compared as it is.
bool CWebServer::Authorized(const RequestHead& head) const {
    if (tokenHash_.isEmpty()) {
        return true;
    }
    const QByteArray authorization = head.Header("authorization");
    // A bearer header decides alone: when its token is wrong, a good cookie beside it does not
    // help. The scheme's name is matched in any case.
    if (authorization.size() > 7 && authorization.first(7).toLower() == "bearer ") {
        return EqualInConstantTime(HashHex(authorization.mid(7).trimmed()), tokenHash_);
    }
    const std::optional<QByteArray> cookie = CookieValue(head.Header("cookie"), kCookieName);
    return cookie && EqualInConstantTime(*cookie, tokenHash_);
}

bool CWebServer::HostAccepted(const RequestHead& head) const {
    if (!tokenHash_.isEmpty()) {
        return true;
    }
    // Without a token only loopback serves, and only to a loopback name, so that a page of
    // another site cannot reach it through a name that it points at 127.0.0.1.
    QByteArray host = head.Header("host").toLower();
    if (host.startsWith('[')) {
        host = host.mid(1, host.indexOf(']') - 1);
    } else if (host.count(':') == 1) {
        host = host.left(host.indexOf(':'));
    }
    // HTTP/1.1 demands a Host header, while an older client may leave it out.
    if (host.isEmpty()) {
        return !head.http11;
    }
    if (host == "localhost") {
        return true;
    }
    QHostAddress address;
    return address.setAddress(QString::fromLatin1(host)) && address.isLoopback();
}

// Checks in a fixed order: the body's size, whether the path exists, the host name, the login
// form, the method, what is open to everyone, and then the token. Each refusal returns, so a new
// page belongs after the token check unless it is meant to be seen without signing in, and its
// path has to be added to the known ones.
void CWebServer::AnswerRequest(Connection& connection, const RequestHead& head,
                               const QByteArray& /*body*/) {
    const bool get = head.method == "GET";
    const bool headOnly = head.method == "HEAD";
    const bool login = head.path == "/login";
    const bool post = head.method == "POST";
    if (get || headOnly) {
        if (head.contentLength > 0 || head.chunked) {
            Answer(connection, 413, QByteArrayLiteral("a GET or HEAD request carries no body\n"),
                   true);
            return;
        }
    } else if (head.chunked || head.contentLength > options_.limits.formBytes) {
        Answer(connection, 413, QByteArrayLiteral("the request's body is too large\n"), true);
        return;
    } else if (!(login && post)) {
        // Set before any answer goes out: whichever reply follows, Serve then skips this body
        // before it looks for the next request.
        connection.discard = head.contentLength;
    }
    const bool instrumentPath = head.path == "/instrument" || head.path == "/api/instrument" ||
                                head.path == "/instrument/plot.svg";
    // Instrument pages and metrics exist only when their option was given; without it they answer
    // 404 like any other unknown path. This is also why the calls to those options further down
    // need no check.
    const bool known = head.path == "/" || head.path == "/api/fleet" ||
                       head.path == "/api/events" || login || files_.contains(head.path) ||
                       (instrumentPath && options_.instrument) ||
                       (head.path == "/metrics" && options_.metricsPage);
    if (!known) {
        Answer(connection, 404, QByteArrayLiteral("not found\n"), !head.keepAlive);
        return;
    }
    if (!HostAccepted(head)) {
        Answer(connection, 403, QByteArrayLiteral("served to loopback names only\n"), true);
        return;
    }
    // The answer has to wait for the form, which Serve collects and passes to AnswerLogin together
    // with the head kept here. An empty body is answered at once, since Serve's body step runs
    // only while bytes are wanted.
    if (login && post) {
        connection.pending = head;
        connection.bodyWanted = head.contentLength;
        if (head.contentLength == 0) {
            AnswerLogin(connection, head, QByteArray());
        }
        return;
    }
    if (!get && !headOnly) {
        Answer(connection, 405,
               QByteArrayLiteral("only GET and HEAD are served here (and POST to /login)\n"),
               !head.keepAlive, QByteArrayLiteral("text/plain; charset=utf-8"), false,
               login ? QByteArrayLiteral("Allow: GET, HEAD, POST\r\n")
                     : QByteArrayLiteral("Allow: GET, HEAD\r\n"));
        return;
    }
    // Served ahead of the token check, because the sign-in page needs its style and icon before
    // anyone has signed in.
    if (const auto file = files_.constFind(head.path); file != files_.constEnd()) {
        Answer(connection, 200, file->body, !head.keepAlive, file->contentType, headOnly);
        return;
    }
    if (login) {
        Answer(connection, 200, LoginPage(false), !head.keepAlive, kHtml, headOnly);
        return;
    }
    // What follows shows data about the fleet. A browser that opens the front page is led to the
    // sign-in form; other paths and JSON clients get 401, which a script can tell apart from a
    // page.
    if (!Authorized(head)) {
        if (head.path == "/" && !WantsJson(head)) {
            Answer(connection, 303, QByteArrayLiteral("sign in at /login\n"), !head.keepAlive,
                   QByteArrayLiteral("text/plain; charset=utf-8"), headOnly,
                   QByteArrayLiteral("Location: /login\r\n"));
        } else {
            Answer(connection, 401, QByteArrayLiteral("the access token is needed\n"),
                   !head.keepAlive, QByteArrayLiteral("text/plain; charset=utf-8"), headOnly,
                   QByteArrayLiteral("WWW-Authenticate: Bearer realm=\"linescope\"\r\n"));
        }
        return;
    }
    if (head.path == "/metrics") {
        Answer(connection, 200, options_.metricsPage(), !head.keepAlive,
               QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"), headOnly);
        return;
    }
    if (head.path == "/api/events") {
        // A live stream has no end, so a HEAD request is answered with the type alone and does not
        // take one of the stream places.
        if (headOnly) {
            Answer(connection, 200, QByteArray(), !head.keepAlive,
                   QByteArrayLiteral("text/event-stream"), true);
            return;
        }
        StartStream(connection, head);
        return;
    }
    if (instrumentPath) {
        AnswerInstrument(connection, head, head.path == "/api/instrument" || WantsJson(head),
                         headOnly);
        return;
    }
    const std::vector<FleetRow> rows = fleet_();
    if (head.path == "/api/fleet" || WantsJson(head)) {
        Answer(connection, 200, JsonBytes(FleetJson(rows)), !head.keepAlive, kJson, headOnly);
        return;
    }
    Answer(connection, 200, FleetPage(rows), !head.keepAlive, kHtml, headOnly);
}

// Checks the token from the form and, when it fits, sets the cookie that Authorized accepts later.
// A form without the field is treated as an empty token, and a wrong one brings the sign-in page
// back with status 401.
void CWebServer::AnswerLogin(Connection& connection, const RequestHead& head,
                             const QByteArray& body) {
    const QByteArray type = head.Header("content-type").toLower();
    // Compared by its start, so a charset after the type does no harm.
    if (!type.startsWith("application/x-www-form-urlencoded")) {
        Answer(connection, 415, QByteArrayLiteral("the login form is sent url-encoded\n"), true);
        return;
    }
    const QByteArray token = FormValue(body, "token").value_or(QByteArray()).trimmed();
    const QByteArray hash = HashHex(token);
    // Without a configured token there is nothing to sign in to; the page then comes back without
    // the line about a refused token.
    if (tokenHash_.isEmpty() || !EqualInConstantTime(hash, tokenHash_)) {
        Answer(connection, 401, LoginPage(!tokenHash_.isEmpty()), !head.keepAlive, kHtml);
        return;
    }
    // The cookie carries the token's hash, so the token itself is never stored by the browser.
    QByteArray cookie = QByteArray("Set-Cookie: ") + kCookieName + '=' + tokenHash_ +
                        "; Path=/; HttpOnly; SameSite=Strict";
    // Browsers keep Secure cookies for encrypted connections, so over plain HTTP the mark would
    // make the sign-in useless.
    if (tls_) {
        cookie += "; Secure";
    }
    // After 303 the browser fetches the front page with GET, so reloading it does not send the
    // form again.
    Answer(connection, 303, QByteArrayLiteral("signed in\n"), !head.keepAlive,
           QByteArrayLiteral("text/plain; charset=utf-8"), false, cookie + "\r\nLocation: /\r\n");
}

// Turns a connection into a live page: it gets the headers and the whole fleet now, and later
// events from SendToStreams. The reply is written by hand because Answer would add a
// Content-Length, and a stream has none.
void CWebServer::StartStream(Connection& connection, const RequestHead& head) {
    if (StreamCount() >= options_.limits.streams) {
        Answer(connection, 503, QByteArrayLiteral("too many live pages at once\n"), true,
               QByteArrayLiteral("text/plain; charset=utf-8"), false,
               QByteArrayLiteral("Retry-After: 5\r\n"));
        return;
    }
    // The first page reads the fleet and starts the timer. Later pages are given the same last_
    // rows, not a fresh reading, so that the row numbers in the next event fit what each of them
    // was sent.
    if (!live_.isActive()) {
        last_ = fleet_();
        sinceSent_.start();
        sinceRoundTrips_.start();
        live_.start();
    }
    // Set before the write, so that Flushed and the bytesWritten handler already treat the
    // connection as a stream and do not close it or restart its timer.
    connection.stream = true;
    connection.idle->stop();
    connection.input.clear();
    QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
    reply += kSecurityHeaders;
    if (!head.http11) {
        reply += "Connection: close\r\n";
    }
    reply += "\r\n";
    // A page that loses the stream tries again after a second.
    reply += "retry: 1000\n\n";
    reply += Event("fleet", FleetJson(last_));
    connection.socket->write(reply);
}

// Sends at most one event per tick, the most important first: the whole fleet when its names or
// order changed, else the changed rows, else the round trips when they are due, else a beat when
// nothing has gone out for a while.
void CWebServer::LiveTick() {
    // Nobody is watching, so the polling ends and the rows are let go; the next page starts both
    // again.
    if (StreamCount() == 0) {
        live_.stop();
        last_.clear();
        return;
    }
    std::vector<std::size_t> changed;
    if (!update_(last_, changed)) {
        SendToStreams(Event("fleet", FleetJson(last_)));
        return;
    }
    if (!changed.empty()) {
        QJsonArray rows;
        for (const std::size_t index : changed) {
            QJsonObject entry = RowJson(last_[index]);
            // The position in the fleet as last sent whole, by which the page finds the row to
            // change.
            entry.insert(QStringLiteral("index"), static_cast<qint64>(index));
            rows.append(entry);
        }
        const FleetSummary summary = SummaryOf(last_);
        SendToStreams(Event("rows", QJsonObject{
                                        {QStringLiteral("rows"), rows},
                                        {QStringLiteral("summary"), SummaryJson(summary)},
                                        {QStringLiteral("summaryText"), SummaryText(summary)},
                                    }));
    } else if (sinceRoundTrips_.elapsed() >= options_.roundTripEventMs) {
        // The round trips change a little at every poll: sent for the whole fleet at once, now
        // and then, so a thousand rows do not go out at every status tick.
        QJsonArray roundTrips;
        // Values alone, in the order of the rows, so this event also depends on the page having
        // the same fleet as last_.
        for (const FleetRow& row : last_) {
            roundTrips.append(row.roundTripUs);
        }
        SendToStreams(Event("rtt", QJsonObject{{QStringLiteral("roundTripUs"), roundTrips}}));
        sinceRoundTrips_.start();
    } else if (sinceSent_.elapsed() >= options_.heartbeatMs) {
        SendToStreams(QByteArrayLiteral("event: beat\ndata: {}\n\n"));
    }
}

void CWebServer::SendToStreams(const QByteArray& event) {
    sinceSent_.start();
    std::vector<QTcpSocket*> slow;
    for (auto& [socket, connection] : connections_) {
        if (!connection->stream) {
            continue;
        }
        // Looked at before writing, so a backlog may pass the limit by the event that was added
        // last, and the page is dropped at the next one.
        if (socket->bytesToWrite() > options_.limits.streamBacklogBytes) {
            // Collected first and dropped after the loop, because Drop erases from the map that is
            // being walked.
            slow.push_back(socket);
            continue;
        }
        socket->write(event);
    }
    // A page that does not read what it is sent is let go, so its backlog stays bounded.
    for (QTcpSocket* socket : slow) {
        Drop(socket);
    }
}

namespace {

QByteArray InstrumentHref(const QString& name) {
    // Encoded for the URL first and for the markup second: the name "A&B 1" becomes "A%26B%201",
    // which the query parser in AnswerInstrument turns back.
    return "/instrument?name=" + EscapeMarkup(QString::fromLatin1(QUrl::toPercentEncoding(name)));
}

// The value is escaped but the label is not, so labels must be fixed texts from the code.
QByteArray FieldRow(const char* label, const QString& value) {
    return QByteArray("<tr><th scope=\"row\">") + label + "</th><td>" + EscapeMarkup(value) +
           "</td></tr>\n";
}

QString TimeText(qint64 seconds) {
    // Written in the server's local time zone, not the browser's.
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Any outcome but a complete read gives one sentence in place of the tables. The plot is an image
// with its own address, so the browser asks for it separately and the run is read a second time
// for it.
QByteArray RunSection(const InstrumentDetail& detail, const RunView& run) {
    QByteArray section = "<section class=\"run\">\n<h2>Newest run</h2>\n";
    if (run.outcome != RunView::Outcome::Read) {
        const char* why = run.outcome == RunView::Outcome::NoRun ? "No run is recorded."
                          : run.outcome == RunView::Outcome::Failed
                              ? "The results database could not be read."
                              : "The results database is not connected.";
        return section + "<p id=\"run-status\">" + why + "</p>\n</section>\n";
    }
    section += "<table class=\"fields\">\n";
    section += FieldRow("Run", QString::number(run.run.testRun));
    section += FieldRow("Started", TimeText(run.run.start));
    section +=
        FieldRow("Ended", run.run.end != 0 ? TimeText(run.run.end) : QStringLiteral("running"));
    section += "</table>\n";
    section += "<img class=\"plot\" src=\"/instrument/plot.svg?name=" +
               EscapeMarkup(QString::fromLatin1(QUrl::toPercentEncoding(detail.row.name))) +
               "\" alt=\"the run's counters\">\n";
    section +=
        "<h3>No data</h3>\n<table id=\"no-data\" class=\"list\">\n"
        "<tr><th>From</th><th>To</th><th>Why</th></tr>\n";
    for (const results::NoDataInterval& gap : run.gaps) {
        section += "<tr><td>" + EscapeMarkup(TimeText(gap.from)) + "</td><td>" +
                   EscapeMarkup(TimeText(gap.to)) + "</td><td>" + EscapeMarkup(gap.reason) +
                   "</td></tr>\n";
    }
    section +=
        "</table>\n<h3>Control</h3>\n<table id=\"control\" class=\"list\">\n"
        "<tr><th>When</th><th>What</th><th>User</th><th>PC</th><th>Reason</th></tr>\n";
    for (const results::RunEvent& event : run.events) {
        // Left out as in RunJson, because the table of intervals above already shows them.
        if (event.kind == results::run_event::kNoData || event.kind == results::run_event::kData) {
            continue;
        }
        section += "<tr><td>" + EscapeMarkup(TimeText(event.time)) + "</td><td>" +
                   EscapeMarkup(event.kind) + "</td><td>" + EscapeMarkup(event.user) + "</td><td>" +
                   EscapeMarkup(event.pc) + "</td><td>" + EscapeMarkup(event.reason) +
                   "</td></tr>\n";
    }
    return section + "</table>\n</section>\n";
}

// Written whole from the detail and, when a run was read or tried, the run's section. Without a
// run source the optional is empty and the section is missing, which differs from a source that
// reports that it is not connected. The page has no script, so its values are those of the moment
// it was asked for.
QByteArray InstrumentPage(const InstrumentDetail& detail, const std::optional<RunView>& run) {
    const FleetRow& row = detail.row;
    const scpi::LinkHealthFigures& f = detail.link;
    QByteArray page = PageStart(QStringLiteral("Linescope: ") + row.name);
    page += "</head>\n<body class=\"instrument\">\n<header>\n<h1><a href=\"/\">Fleet</a> / " +
            EscapeMarkup(row.name) + "</h1>\n<p id=\"state\"><span class=\"lamp lamp-" +
            EscapeMarkup(row.lamp) + "\"></span>" + EscapeMarkup(StateText(row)) +
            "</p>\n</header>\n<main>\n<section>\n<h2>Instrument</h2>\n<table class=\"fields\">\n";
    page += FieldRow("Location", row.location);
    page += FieldRow("Address", detail.address);
    page += FieldRow("Product", detail.product);
    page += FieldRow("Serial", detail.serial);
    page += FieldRow("Version", row.version);
    page += FieldRow("Options", detail.options);
    page += FieldRow("Test", row.testRunning ? QStringLiteral("running") : QStringLiteral("none"));
    page += FieldRow("Control", row.controlHolder);
    page += FieldRow("Lock", row.lockHolder);
    page += FieldRow("Last disconnect", row.lastDisconnect);
    page += "</table>\n</section>\n<section>\n<h2>Link health</h2>\n<table class=\"fields\">\n";
    page += FieldRow("Connected for", detail.connectedSeconds > 0
                                          ? QStringLiteral("%1 s").arg(detail.connectedSeconds)
                                          : QStringLiteral("not connected"));
    page += FieldRow("Round trip, last", RoundTripText(f.lastRoundTripUs));
    page += FieldRow("Round trip, mean", RoundTripText(f.meanRoundTripUs));
    page += FieldRow("Round trip, 95 %", RoundTripText(f.p95RoundTripUs));
    page += FieldRow("Round trips in the window", QString::number(f.roundTrips));
    page += FieldRow("Transactions", QString::number(f.transactions));
    page += FieldRow("Time-outs", QString::number(f.timeouts));
    page += FieldRow("Failed replies", QString::number(f.failedReads));
    page += FieldRow("Stale bytes", QString::number(f.staleBytes));
    page += FieldRow("Error checks failed", QString::number(f.errorChecksFailed));
    page += FieldRow("Out of step", QString::number(f.outOfStep));
    page += FieldRow("Connects", QString::number(f.connects));
    page += FieldRow("Losses", QString::number(f.losses));
    page += FieldRow("Reconnections", QString::number(f.reconnections));
    page += FieldRow("Bytes received", QString::number(f.bytesIn));
    page += FieldRow("Bytes sent", QString::number(f.bytesOut));
    page += "</table>\n</section>\n";
    if (run) {
        page += RunSection(detail, *run);
    }
    page += "</main>\n</body>\n</html>\n";
    return page;
}

}  // namespace

// Serves the page, the JSON and the plot of one instrument from the same steps: find it by the
// name in the query, read its run if there is a source, then write the form that was asked for. A
// missing or unknown name gives 404.
void CWebServer::AnswerInstrument(Connection& connection, const RequestHead& head, bool json,
                                  bool headOnly) {
    const QUrlQuery query(QString::fromUtf8(head.query));
    const QString name = query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
    const std::optional<InstrumentDetail> detail =
        name.isEmpty() ? std::nullopt : options_.instrument(name);
    if (!detail) {
        Answer(connection, 404, QByteArrayLiteral("no instrument of that name\n"), !head.keepAlive);
        return;
    }
    const bool plot = head.path == "/instrument/plot.svg";
    const bool closing = !head.keepAlive;
    // Holds copies of all it needs from the request, because it may run long after the head is
    // gone. The connection is passed in when it is called, as the one from now may no longer exist
    // then.
    const auto answer = [this, json, plot, headOnly, closing, detail = *detail](
                            Connection& to, const std::optional<RunView>& run) {
        if (plot) {
            Answer(to, 200, RunPlot(detail.row.name, run.value_or(RunView{})), closing,
                   QByteArrayLiteral("image/svg+xml"), headOnly);
        } else if (json) {
            QJsonObject object = DetailJson(detail);
            if (run) {
                object.insert(QStringLiteral("run"), RunJson(*run));
            }
            Answer(to, 200, JsonBytes(object), closing, kJson, headOnly);
        } else {
            Answer(to, 200, InstrumentPage(detail, run), closing, kHtml, headOnly);
        }
    };
    if (!options_.run) {
        answer(connection, std::nullopt);
        return;
    }
    // The answer waits for the database's worker; the connection reads nothing more meanwhile.
    connection.waiting = true;
    QTcpSocket* socket = connection.socket;
    const std::uint64_t id = connection.id;
    options_.run(name,
                 [this, alive = std::weak_ptr<bool>(alive_), socket, id, answer](RunView view) {
                     // The result may come after the server is gone, so alive is checked before
                     // any member is touched. Then the socket must still be known, carry the same
                     // id and still wait; a request that TimedOut has already answered with 503
                     // fails the last test.
                     if (alive.expired()) {
                         return;
                     }
                     Connection* waiting = Find(socket);
                     if (waiting == nullptr || waiting->id != id || !waiting->waiting) {
                         return;
                     }
                     waiting->waiting = false;
                     answer(*waiting, view);
                     waiting = Find(socket);
                     if (waiting != nullptr && !waiting->closing) {
                         waiting->idle->start();
                         // If everything has gone out, no bytesWritten will follow to call Serve,
                         // so it is called here for requests that came meanwhile. Otherwise
                         // Flushed does it.
                         if (socket->bytesToWrite() == 0) {
                             Serve(socket);
                         }
                     }
                 });
}

// Writes every row into the page, so the table can be read before the script has run or connected.
// The data-key of each cell matches that of its column's header; a new column needs both, in the
// same order.
QByteArray CWebServer::FleetPage(const std::vector<FleetRow>& rows) const {
    QByteArray page = PageStart(QStringLiteral("Linescope fleet"));
    page += "<script src=\"/web/fleet.js\" defer></script>\n</head>\n<body class=\"fleet\"";
    page += options_.instrument ? " data-instrument-pages=\"1\">\n" : ">\n";
    page += "<header>\n<h1>Fleet</h1>\n<p id=\"summary\">" +
            EscapeMarkup(SummaryText(SummaryOf(rows))) + "</p>\n";
    page += "<p id=\"link\" class=\"link-wait\" role=\"status\">connecting</p>\n";
    page +=
        "<input id=\"filter\" type=\"search\" placeholder=\"Filter\" aria-label=\"Filter\" "
        "autocomplete=\"off\">\n</header>\n";
    page += "<div id=\"viewport\">\n<table id=\"fleet\">\n<thead><tr>";
    const std::pair<const char*, const char*> columns[] = {
        {"lamp", "State"},
        {"name", "Name"},
        {"location", "Location"},
        {"testRunning", "Test"},
        {"controlHolder", "Control"},
        {"lockHolder", "Lock"},
        {"version", "Version"},
        {"lastDisconnect", "Last disconnect"},
        {"roundTripUs", "Round trip"},
    };
    for (const auto& [key, title] : columns) {
        page += QByteArray("<th data-key=\"") + key + "\" tabindex=\"0\">" + title + "</th>";
    }
    page += "</tr></thead>\n<tbody id=\"rows\">\n";
    for (const FleetRow& row : rows) {
        page += "<tr data-name=\"" + EscapeMarkup(row.name) + "\"><td data-key=\"lamp\">";
        page += "<span class=\"lamp lamp-" + EscapeMarkup(row.lamp) + "\"></span>" +
                EscapeMarkup(StateText(row)) + "</td>";
        page += "<td data-key=\"name\">";
        page += options_.instrument ? "<a href=\"" + InstrumentHref(row.name) + "\">" +
                                          EscapeMarkup(row.name) + "</a>"
                                    : EscapeMarkup(row.name);
        page += "</td>";
        page += Cell(QStringLiteral("location"), row.location);
        page += Cell(QStringLiteral("testRunning"),
                     row.testRunning ? QStringLiteral("running") : QString());
        page += Cell(QStringLiteral("controlHolder"), row.controlHolder);
        page += Cell(QStringLiteral("lockHolder"), row.lockHolder);
        page += Cell(QStringLiteral("version"), row.version);
        page += Cell(QStringLiteral("lastDisconnect"), row.lastDisconnect);
        page += Cell(QStringLiteral("roundTripUs"), RoundTripText(row.roundTripUs));
        page += "</tr>\n";
    }
    page += "</tbody>\n</table>\n</div>\n</body>\n</html>\n";
    return page;
}

// Writes one whole reply. With closing set it is the last one: input is thrown away and the
// connection ends once the bytes are out. The caller must not count on the connection afterwards,
// since a failed write or the closing itself can drop it.
void CWebServer::Answer(Connection& connection, int status, const QByteArray& body, bool closing,
                        const QByteArray& contentType, bool headOnly,
                        const QByteArray& extraHeaders) {
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + ' ' + Reason(status) + "\r\n";
    reply += "Content-Type: " + contentType + "\r\n";
    // Gives the body's size for HEAD too, as the answer to the same GET would have it.
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    reply += kSecurityHeaders;
    reply += extraHeaders;
    // HTTP/1.1 keeps a connection open unless told otherwise, and 1.0 the other way round, so each
    // is told only what differs from its habit.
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
        // If the reply has already left the socket, no further signal would come to finish the
        // closing.
        Flushed(connection.socket);
    }
}

// Runs when written bytes have left, and does nothing until the last of them has. Then a closing
// connection is ended, and any other goes on with the next request.
void CWebServer::Flushed(QTcpSocket* socket) {
    Connection* connection = Find(socket);
    if (connection == nullptr || connection->stream) {
        return;
    }
    // Bytes still wait in the socket, or under TLS still to be encrypted.
    const auto* secure = qobject_cast<QSslSocket*>(socket);
    if (socket->bytesToWrite() > 0 || (secure != nullptr && secure->encryptedBytesToWrite() > 0)) {
        return;
    }
    if (connection->closing) {
        if (tls_) {
            // Under TLS the end has to be announced inside the encrypted stream, which a bare
            // shutdown of the socket would skip.
            socket->disconnectFromHost();
            return;
        }
        // Only the sending side closes: a request still arriving is read and dropped, instead of
        // making the system reset the connection before the peer has read the answer.
        if (::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR) != 0) {
            Drop(socket);
        }
        // The connection stays in the map until the peer closes its side or the idle timer,
        // started with the last answer, drops it.
        return;
    }
    // A request that came while the last answer went out.
    Serve(socket);
}

// What a passed period means depends on where the connection stands, so the branches are tried in
// order: a database that is late gets 503, a peer that does not read or leave is dropped, a quiet
// connection is closed without a word, and a request that stopped halfway gets 408.
void CWebServer::TimedOut(QTcpSocket* socket) {
    Connection* connection = Find(socket);
    if (connection == nullptr || connection->stream) {
        return;
    }
    if (connection->waiting) {
        // Cleared first, so that a result that comes later is ignored and not sent as a second
        // answer.
        connection->waiting = false;
        Answer(*connection, 503, QByteArrayLiteral("the results database did not answer in time\n"),
               true, QByteArrayLiteral("text/plain; charset=utf-8"), false,
               QByteArrayLiteral("Retry-After: 5\r\n"));
    } else if (connection->closing || socket->bytesToWrite() > 0) {
        // It neither went after the last answer nor read what it asked for.
        Drop(socket);
    } else if (connection->input.isEmpty() && connection->discard == 0 &&
               connection->bodyWanted == 0) {
        // No request has begun, so there is nothing to answer. The timer gives the peer another
        // period to close its side; if that passes too, the branch above drops it.
        connection->closing = true;
        connection->idle->start();
        Flushed(socket);
    } else {
        Answer(*connection, 408, QByteArrayLiteral("the request did not come whole in time\n"),
               true);
    }
}

// The one way out of the map for a connection, and harmless when called twice. The entry is erased
// and the signals are cut before abort, which could otherwise call back in here. The socket itself
// is deleted later, because Drop may be running inside one of its own signals.
void CWebServer::Drop(QTcpSocket* socket) {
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

}  // namespace web
