// The web view's server with a fleet of its own: pages, JSON and live events with hostile
// names, the token and TLS rules, methods and paths, and every bound on what a client sends.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

#include "tests/integration/web/web_client.h"
#include "tests/support/wait_until.h"
#include "web/web_server.h"

namespace {

using testing_support::WaitUntil;
using web_test::Get;
using web_test::Reply;

// Holds markup, an ampersand, both kinds of quote and a CR LF with a header line behind it.
// Written raw into a page it would open a script element; written raw into a response's head it
// would add a cookie. The tests look for both.
const QString kHostile = QStringLiteral("<script>alert(\"x\")</script> & 'q'\r\nSet-Cookie: y=1");

// The location and the control holder carry markup characters too, so escaping is tried on more
// cells than the name's. The lamp decides the rest: "lost" gives the state "lost" and connected
// false, while another lamp gives "connected" and true.
web::FleetRow Row(const QString& name, const QString& lamp) {
    web::FleetRow row;
    row.name = name;
    row.location = QStringLiteral("Bench & <b>");
    row.lamp = lamp;
    row.state =
        lamp == QLatin1String("lost") ? QStringLiteral("lost") : QStringLiteral("connected");
    row.connected = lamp != QLatin1String("lost");
    row.controlHolder = QStringLiteral("\"ops\" on pc-1");
    row.version = QStringLiteral("A.05.02");
    return row;
}

// A test changes options and rows first and calls Start after that, since the server is built from
// the options as they are then. The rows may still change while the server runs: it asks for them
// through a callback, and a test edits them without a lock because the server works on the test's
// own thread.
class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        rows = {Row(kHostile, QStringLiteral("green")),
                Row(QStringLiteral("Plain"), QStringLiteral("red"))};
        options.filesFolder = QStringLiteral(WEB_FILES_DIR);
        // Finds the row by its exact name at the time of the call, so it follows later edits of
        // rows. An unknown name gives nullopt, which the pages turn into 404.
        options.instrument = [this](const QString& name) -> std::optional<web::InstrumentDetail> {
            for (const web::FleetRow& row : rows) {
                if (row.name == name) {
                    web::InstrumentDetail detail;
                    detail.row = row;
                    // Unescaped, this serial number would end its table cell early.
                    detail.serial = QStringLiteral("HT\"4</td>");
                    detail.link.timeouts = 3;
                    detail.link.meanRoundTripUs = 1500;
                    return detail;
                }
            }
            return std::nullopt;
        };
    }

    // Builds a new server from the present options and listens. A second call replaces the server
    // before, which is gone by the time the new one listens. The reason is handed out on success
    // as well, and the port is read back after Listen, so the client's target follows the server
    // that runs now.
    bool Start(QString* error = nullptr) {
        server = std::make_unique<web::CWebServer>([this] { return rows; }, options);
        QString reason;
        const bool ok = server->Listen(reason);
        if (error != nullptr) {
            *error = reason;
        }
        target.port = server->Port();
        return ok;
    }

    // The file is closed, and its content flushed, when the QFile goes out of scope, so the server
    // finds it whole once this returns. The result is the full path, ready for an option.
    QString WriteFile(const QString& name, const QByteArray& content) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    // Copied out at each call of the server's fleet callback. Declared before the server, so it is
    // destroyed after the server that reads it.
    std::vector<web::FleetRow> rows;
    web::WebServerOptions options;
    std::unique_ptr<web::CWebServer> server;
    web_test::Target target;
    QTemporaryDir dir;
};

// The text between the tags of the first cell with that key.
QByteArray CellOf(const QByteArray& page, const QByteArray& key) {
    // The tag must match as a whole: a cell with a further attribute is not found.
    const QByteArray open = "<td data-key=\"" + key + "\">";
    const qsizetype start = page.indexOf(open);
    // A missing cell gives an empty array, which fails a comparison with real text. With the key
    // "name" the opening tag is 20 bytes long: found at 100, with the closing tag at 150, the text
    // starts at 120 and is 150 - 100 - 20 = 30 bytes long.
    return start < 0
               ? QByteArray()
               : page.mid(start + open.size(), page.indexOf("</td>", start) - start - open.size());
}

// Follows the hostile name through each place it is written to: cell text, link, attribute,
// response head and JSON. Each needs its own form of escaping, so one check would not stand for
// the others.
TEST_F(WebServerTest, PagesAndJsonCarryHostileNamesAsText) {
    ASSERT_TRUE(Start());
    const Reply page = Get(target, "/");
    ASSERT_TRUE(page.answered);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.Header("content-type"), "text/html; charset=utf-8");
    // The policy lets the browser run scripts from the server's own files only. With
    // "unsafe-inline" in it, a script that slipped into the page through a name would run as well.
    const QByteArray policy = page.Header("content-security-policy");
    EXPECT_TRUE(policy.contains("script-src 'self'")) << policy.constData();
    EXPECT_FALSE(policy.contains("unsafe-inline"));
    EXPECT_EQ(page.Header("x-content-type-options"), "nosniff");
    // The only script is the page's file; the hostile name is text everywhere it appears.
    EXPECT_EQ(page.body.count("<script"), 1) << page.body.constData();
    EXPECT_TRUE(page.body.contains("<script src=\"/web/fleet.js\" defer></script>"));
    // Quotes are escaped for the sake of attributes, and CR and LF become character references, so
    // the name stays on one line of the page.
    const QByteArray escapedName =
        "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &#39;q&#39;&#13;&#10;"
        "Set-Cookie: y=1";
    // Percent encoding leaves no quote, ampersand or angle bracket, so the link needs no HTML
    // escaping on top of it.
    const QByteArray href = "/instrument?name=" + QUrl::toPercentEncoding(kHostile);
    EXPECT_EQ(CellOf(page.body, "name"), "<a href=\"" + href + "\">" + escapedName + "</a>");
    EXPECT_TRUE(page.body.contains("data-name=\"&lt;script&gt;alert(&quot;x&quot;)"));
    EXPECT_EQ(CellOf(page.body, "location"), "Bench &amp; &lt;b&gt;");
    EXPECT_EQ(CellOf(page.body, "controlHolder"), "&quot;ops&quot; on pc-1");
    // The two bytes are the middle dot in UTF-8. The green and the red row are both connected,
    // hence 2/2 with one red and none lost.
    EXPECT_TRUE(
        page.body.contains("<p id=\"summary\">connected 2/2 \xc2\xb7 red 1 \xc2\xb7 lost 0"))
        << page.body.constData();
    // The CR LF in the name must not have started a header line of its own.
    EXPECT_TRUE(page.Header("set-cookie").isEmpty());

    // The same path as JSON for a script that asks for it, and under /api.
    for (const Reply& json :
         {Get(target, "/", "Accept: application/json\r\n"), Get(target, "/api/fleet")}) {
        ASSERT_EQ(json.status, 200);
        EXPECT_EQ(json.Header("content-type"), "application/json");
        const QJsonObject fleet = QJsonDocument::fromJson(json.body).object();
        const QJsonArray instruments = fleet.value(QStringLiteral("instruments")).toArray();
        ASSERT_EQ(instruments.size(), 2) << json.body.constData();
        // In JSON the name comes back exactly as it was, CR LF included: HTML escaping here would
        // show up as a difference.
        EXPECT_EQ(instruments[0].toObject().value(QStringLiteral("name")).toString(), kHostile);
        EXPECT_EQ(instruments[1].toObject().value(QStringLiteral("lamp")).toString(),
                  QStringLiteral("red"));
        EXPECT_EQ(fleet.value(QStringLiteral("summary")).toObject().value(QStringLiteral("red")),
                  1);
        // The line breaks inside the name are written as JSON escapes. A raw one would also end a
        // data line wherever such JSON is sent as an event.
        EXPECT_FALSE(json.body.contains('\n'));
    }

    const Reply script = Get(target, "/web/fleet.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.Header("content-type"), "text/javascript; charset=utf-8");
    EXPECT_FALSE(script.body.isEmpty());
    EXPECT_EQ(Get(target, "/web/fleet.css").Header("content-type"), "text/css; charset=utf-8");

    // A HEAD gets the status of the GET, and nothing after the head.
    const Reply head = web_test::Exchange(target, "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.isEmpty());
}

// The page and its JSON are built from the detail the fixture's callback returns, so the numbers
// looked for here are the ones set in SetUp.
TEST_F(WebServerTest, AnInstrumentsPageShowsItsStateAndLinkHealth) {
    ASSERT_TRUE(Start());
    const QByteArray path = "/instrument?name=" + QUrl::toPercentEncoding(kHostile);
    const Reply page = Get(target, path);
    ASSERT_EQ(page.status, 200) << page.body.constData();
    // This page brings no script of its own, so even one would have come from a name or another
    // value.
    EXPECT_EQ(page.body.count("<script"), 0) << page.body.constData();
    EXPECT_TRUE(page.body.contains("<title>Linescope: &lt;script&gt;alert(&quot;x&quot;)"));
    EXPECT_TRUE(page.body.contains("<td>HT&quot;4&lt;/td&gt;</td>")) << page.body.constData();
    EXPECT_TRUE(page.body.contains("<th scope=\"row\">Time-outs</th><td>3</td>"));
    // The mean round trip of 1500 microseconds, shown in milliseconds.
    EXPECT_TRUE(page.body.contains("<td>1.5 ms</td>"));
    EXPECT_TRUE(page.body.contains("<span class=\"lamp lamp-green\"></span>green"));

    // The path under /api gives JSON by itself; the page's own path gives it when the Accept
    // header asks.
    for (const Reply& json :
         {Get(target, "/api/instrument?name=Plain"),
          Get(target, "/instrument?name=Plain", "Accept: application/json\r\n")}) {
        ASSERT_EQ(json.status, 200);
        const QJsonObject detail = QJsonDocument::fromJson(json.body).object();
        EXPECT_EQ(
            detail.value(QStringLiteral("instrument")).toObject().value(QStringLiteral("lamp")),
            QStringLiteral("red"));
        EXPECT_EQ(detail.value(QStringLiteral("link")).toObject().value(QStringLiteral("timeouts")),
                  3);
    }
    // A name nobody has, no name at all and an empty name end alike, since no row matches them.
    for (const QByteArray& missing :
         {QByteArray("/instrument?name=Nobody"), QByteArray("/instrument"),
          QByteArray("/api/instrument?name=")}) {
        EXPECT_EQ(Get(target, missing).status, 404) << missing.constData();
    }
}

// The run callback here only stores the continuation it is given. The test so decides when a run
// arrives, or that it never does, and sees what the server does in between.
TEST_F(WebServerTest, AnInstrumentsRunIsAwaitedWithoutHoldingTheServer) {
    std::vector<std::function<void(web::RunView)>> pending;
    options.run = [&pending](const QString& /*name*/, std::function<void(web::RunView)> done) {
        pending.push_back(std::move(done));
    };
    // Kept short, so that a request whose run never comes is given up soon.
    options.limits.idleMs = 400;
    ASSERT_TRUE(Start());
    // A bare socket, because Get would not return before the answer, and the test has to act while
    // the request is still open.
    QTcpSocket waiting;
    waiting.connectToHost(QStringLiteral("127.0.0.1"), target.port);
    ASSERT_TRUE(WaitUntil([&] { return waiting.state() == QAbstractSocket::ConnectedState; }));
    waiting.write("GET /api/instrument?name=Plain HTTP/1.1\r\nHost: localhost\r\n\r\n");
    // One stored continuation shows that the request has reached the run callback and is waiting
    // there.
    ASSERT_TRUE(WaitUntil([&] { return pending.size() == 1; }));
    // Meanwhile others are served.
    EXPECT_EQ(Get(target, "/api/fleet").status, 200);
    web::RunView view;
    view.outcome = web::RunView::Outcome::NoRun;
    pending[0](view);
    QByteArray input;
    // The answer may come in pieces, so the bytes are gathered and parsed again until they make a
    // whole reply.
    ASSERT_TRUE(WaitUntil([&] {
        input += waiting.readAll();
        return web_test::ParseReply(input).answered;
    }));
    const Reply reply = web_test::ParseReply(input);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(reply.body)
                  .object()
                  .value(QStringLiteral("run"))
                  .toObject()
                  .value(QStringLiteral("status")),
              QStringLiteral("no run"));

    // A database that does not answer in time: the page is told so, and a late answer is dropped.
    const Reply late = Get(target, "/instrument?name=Plain");
    EXPECT_EQ(late.status, 503);
    EXPECT_TRUE(late.closed);
    // One for the first request and one for the late one: the fleet request between them asked for
    // no run.
    ASSERT_EQ(pending.size(), 2u);
    // The request this belongs to has had its 503 and its connection is closed, so the view has
    // nowhere to go. The next request shows that the server goes on working after it.
    pending[1](view);
    EXPECT_EQ(Get(target, "/instrument/plot.svg?name=Plain").status, 503);
}

TEST_F(WebServerTest, UnknownPathsAreNotFoundAndOtherMethodsNotAllowed) {
    // The form bodies below, 3 and 7 bytes, stay under this bound, so their answers come from the
    // method and sign-in rules and not from their size.
    options.limits.formBytes = 64;
    ASSERT_TRUE(Start());
    // The path is judged before the method: PUT on an unknown path is 404, while PUT on a known
    // one is 405 with the methods it does take. An empty allow means the answer must carry no such
    // header. Without a token the Host must be a loopback one, whatever its port, or the answer is
    // 403.
    const struct {
        QByteArray request;
        int status;
        QByteArray allow;
    } cases[] = {
        {"POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n\r\nabc", 405, "GET, HEAD"},
        {"DELETE /api/fleet HTTP/1.1\r\nHost: localhost\r\n\r\n", 405, "GET, HEAD"},
        {"PUT /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n", 405, "GET, HEAD"},
        {"GET /nothing HTTP/1.1\r\nHost: localhost\r\n\r\n", 404, ""},
        {"GET /web/../fleet.js HTTP/1.1\r\nHost: localhost\r\n\r\n", 404, ""},
        {"PUT /nothing HTTP/1.1\r\nHost: localhost\r\n\r\n", 404, ""},
        // /metrics is served here only when the supervisor shares the port.
        {"GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n", 404, ""},
        // Without a token there is nothing to sign in with.
        {"POST /login HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
         "application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\ntoken=x",
         401, ""},
        // A page of another site that names 127.0.0.1 as its own.
        {"GET /api/fleet HTTP/1.1\r\nHost: fleet.example:8080\r\n\r\n", 403, ""},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", 200, ""},
        {"GET / HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", 200, ""},
    };
    // The request is printed with each failure, as nothing else tells the cases apart.
    for (const auto& c : cases) {
        const Reply reply = web_test::Exchange(target, c.request);
        EXPECT_TRUE(reply.answered) << c.request.constData();
        EXPECT_EQ(reply.status, c.status) << c.request.constData();
        EXPECT_EQ(reply.Header("allow"), c.allow) << c.request.constData();
    }
}

// Each limit is set low enough to be passed by a short request, and each case passes one limit, so
// the status tells which rule refused it.
TEST_F(WebServerTest, WhatAClientSendsIsBounded) {
    options.limits.requestLineBytes = 256;
    options.limits.headBytes = 1024;
    options.limits.headerCount = 8;
    options.limits.formBytes = 64;
    options.limits.connections = 4;
    options.limits.idleMs = 300;
    ASSERT_TRUE(Start());
    // 300 letters pass the 256 bytes of the request line; a header of 2000 bytes passes the 1024
    // of the head; nine headers pass the count of 8 although they take only 54 bytes. A length of
    // 65 is one over the form bound and is refused from the head alone, as no body is sent. A GET
    // may not bring even 5 bytes, and a chunked body, which states no length, is refused too.
    const struct {
        QByteArray request;
        int status;
    } cases[] = {
        {"GET /" + QByteArray(300, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"GET / HTTP/1.1\r\nX: " + QByteArray(2000, 'b') + "\r\n\r\n", 431},
        {"GET / HTTP/1.1\r\n" + QByteArray("A: 1\r\n").repeated(9) + "\r\n", 431},
        {"GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 413},
        {"POST / HTTP/1.1\r\nContent-Length: 65\r\n\r\n", 413},
        {"POST /login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 413},
        // Half a request, then nothing: the connection's time is up.
        {"GET / HTTP/1.1\r\nHost: loc", 408},
    };
    // The closing matters as much as the status: what is left of a refused request could otherwise
    // be taken for the start of the next one.
    for (const auto& c : cases) {
        const Reply reply = web_test::Exchange(target, c.request);
        EXPECT_EQ(reply.status, c.status) << c.request.left(40).constData();
        EXPECT_TRUE(reply.closed) << c.request.left(40).constData();
    }

    // One connection more than the limit is closed as it comes; the others are served.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < options.limits.connections; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QStringLiteral("127.0.0.1"), target.port);
    }
    // Counted at the server, since a client's connect can succeed before the server has taken the
    // connection. The held sockets send nothing, so the request below has to come before their 300
    // ms are over.
    ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == options.limits.connections; }));
    const Reply refused = Get(target, "/api/fleet");
    // There is no status here: the connection is closed without a word of HTTP.
    EXPECT_FALSE(refused.answered);
    EXPECT_TRUE(refused.closed);
    // Idle connections go after their period, and then the server answers again.
    ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 0; }));
    EXPECT_EQ(Get(target, "/api/fleet").status, 200);
}

// Goes from refused starts to a served one, then through the ways of showing the token: the
// Authorization header, the login form and the cookie the form earns.
TEST_F(WebServerTest, AnotherAddressThanLoopbackNeedsTheToken) {
    options.address.address = QHostAddress(QHostAddress::AnyIPv4);
    QString error;
    EXPECT_FALSE(Start(&error));
    // The reason names the setting the operator has to fill in.
    EXPECT_TRUE(error.contains(QLatin1String("WebTokenFile"))) << qPrintable(error);

    options.tokenFile = WriteFile(QStringLiteral("short"), "too-short\n");
    EXPECT_FALSE(Start(&error));
    EXPECT_TRUE(error.contains(QLatin1String("shorter"))) << qPrintable(error);
    // A file that cannot be read stops the start; the server does not fall back to running without
    // a token.
    options.tokenFile = dir.filePath(QStringLiteral("missing"));
    EXPECT_FALSE(Start(&error));

    const QByteArray token = "k3y-0f-the-l4b-supervisor";
    // The file ends in a line break and the requests below send the token without it, so the break
    // is not part of the token.
    options.tokenFile = WriteFile(QStringLiteral("token"), token + "\n");
    ASSERT_TRUE(Start(&error)) << qPrintable(error);
    EXPECT_TRUE(server->TokenRequired());
    // The refused ones are near misses: a character less, a character more, the wrong scheme, and
    // the token itself put in the session cookie. The scheme's name may be in lower case. On the
    // front page a browser, asking for HTML, is sent to the login page, while a script asking for
    // JSON gets a plain 401.
    const struct {
        QByteArray path;
        QByteArray headers;
        int status;
    } cases[] = {
        {"/api/fleet", "", 401},
        {"/api/events", "", 401},
        {"/api/fleet", "Authorization: Bearer " + token.chopped(1) + "\r\n", 401},
        {"/api/fleet", "Authorization: Bearer " + token + "x\r\n", 401},
        {"/api/fleet", "Authorization: Basic " + token + "\r\n", 401},
        {"/api/fleet", "Cookie: linescope_session=" + token + "\r\n", 401},
        {"/api/fleet", "Authorization: Bearer " + token + "\r\n", 200},
        {"/", "Accept: text/html\r\n", 303},
        {"/", "Accept: application/json\r\n", 401},
        // What the login page needs is served to anyone.
        {"/login", "", 200},
        {"/web/fleet.css", "", 200},
        // With a token any Host goes, as the lab names the supervisor as it likes.
        {"/api/fleet", "Authorization: bearer " + token + "\r\nX-Host: supervisor.lab\r\n", 200},
    };
    for (const auto& c : cases) {
        const Reply reply = Get(target, c.path, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.path.constData() << " " << c.headers.constData();
        // HTTP wants a 401 to name the scheme that would be accepted.
        if (c.status == 401) {
            EXPECT_EQ(reply.Header("www-authenticate"), "Bearer realm=\"linescope\"");
        }
    }
    EXPECT_EQ(Get(target, "/", "Accept: text/html\r\n").Header("location"), "/login");

    // The login page takes the token once and answers with a cookie that stands for it.
    const auto login = [&](const QByteArray& form) {
        return web_test::Exchange(target,
                                  "POST /login HTTP/1.1\r\nHost: supervisor.lab\r\nContent-Type: "
                                  "application/x-www-form-urlencoded\r\nContent-Length: " +
                                      QByteArray::number(form.size()) + "\r\n\r\n" + form);
    };
    const Reply wrong = login("token=" + token.chopped(2));
    EXPECT_EQ(wrong.status, 401);
    // A failed login must leave no cookie behind.
    EXPECT_TRUE(wrong.Header("set-cookie").isEmpty());
    EXPECT_TRUE(wrong.body.contains("not the supervisor"));
    const Reply right = login("token=" + token.toPercentEncoding());
    ASSERT_EQ(right.status, 303);
    EXPECT_EQ(right.Header("location"), "/");
    const QByteArray cookie = right.Header("set-cookie");
    // HttpOnly keeps the cookie from scripts in the page, and SameSite=Strict keeps the browser
    // from sending it with requests that another site starts.
    EXPECT_TRUE(cookie.contains("HttpOnly")) << cookie.constData();
    EXPECT_TRUE(cookie.contains("SameSite=Strict"));
    EXPECT_FALSE(cookie.contains(token)) << "the cookie holds no token";
    // Only the name and value before the first semicolon go back to the server; the attributes
    // behind it are meant for the browser.
    const QByteArray pair = cookie.left(cookie.indexOf(';'));
    // Another cookie stands in front, so the server has to pick its own out of the list.
    const Reply withCookie = Get(target, "/", "Cookie: other=1; " + pair + "\r\n");
    EXPECT_EQ(withCookie.status, 200);
    // The table's id tells the fleet page from the login page, which is answered with 200 too.
    EXPECT_TRUE(withCookie.body.contains("id=\"rows\""));
}

// Reads a live page's stream: the events as they come, name and data.
class EventReader {
public:
    // Only starts the connection. The request is written when the socket reports that it is
    // connected, which needs a running event loop, such as the one in Next. The headers are copied
    // into the handler, as the argument is gone by then.
    EventReader(quint16 port, const QByteArray& headers = {}) {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        QObject::connect(&socket, &QTcpSocket::connected, [this, headers] {
            socket.write(
                "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: "
                "text/event-stream\r\n" +
                headers + "\r\n");
        });
    }
    // The next event of that name within the time; its data as JSON.
    std::optional<QJsonObject> Next(const QByteArray& name, int timeoutMs = 5000) {
        // Stays empty when the time runs out. Events of other names met on the way are taken off
        // the buffer and lost, so a test has to ask for events in the order it expects them.
        std::optional<QJsonObject> found;
        WaitUntil(
            [&] {
                input += socket.readAll();
                for (;;) {
                    // An empty line ends an event; a part of one stays in the buffer for the next
                    // look. The response's head ends in CR LF CR LF, which does not match, so it
                    // goes out with the first piece that does, and that piece is passed over
                    // because it does not start with "event: ".
                    const qsizetype end = input.indexOf("\n\n");
                    if (end < 0) {
                        return false;
                    }
                    const QByteArray event = input.left(end);
                    // Takes the two line ends along. For "event: beat", "data: {}" and an empty
                    // line, end is 20 and 22 bytes go.
                    input.remove(0, end + 2);
                    if (event.startsWith("event: " + name + "\ndata: ")) {
                        // The JSON starts 6 bytes after the start of "data: ", at 12 + 6 = 18 in
                        // the same example.
                        found = QJsonDocument::fromJson(event.mid(event.indexOf("data: ") + 6))
                                    .object();
                        return true;
                    }
                }
            },
            timeoutMs);
        return found;
    }
    // The socket and the buffer are open to the tests, which stop reading or drain and trim the
    // input themselves.
    QTcpSocket socket;
    QByteArray input;
};

// The steps build on each other: each one changes the rows the server reads and waits for the
// event that this change should cause. The order matters, as Next drops what it passes over.
TEST_F(WebServerTest, LivePagesHearChangesAndASlowOneIsLetGo) {
    // Short periods, so that each kind of event comes well within the 5 seconds Next waits.
    options.liveIntervalMs = 50;
    options.heartbeatMs = 200;
    options.roundTripEventMs = 300;
    options.limits.streams = 2;
    options.limits.streamBacklogBytes = 64 * 1024;
    ASSERT_TRUE(Start());
    EventReader reader(target.port);
    const std::optional<QJsonObject> fleet = reader.Next("fleet");
    ASSERT_TRUE(fleet);
    EXPECT_EQ(fleet->value(QStringLiteral("instruments")).toArray().size(), 2);
    EXPECT_TRUE(reader.input.isEmpty() || reader.input.startsWith("event:"));

    // Three fields of one row change together, and one entry with the row's index is expected for
    // them, not the whole fleet.
    rows[1].lamp = QStringLiteral("lost");
    rows[1].connected = false;
    rows[1].minutesLeft = 42;
    const std::optional<QJsonObject> change = reader.Next("rows");
    ASSERT_TRUE(change);
    const QJsonArray changed = change->value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0].toObject().value(QStringLiteral("index")).toInt(), 1);
    EXPECT_EQ(changed[0].toObject().value(QStringLiteral("minutesLeft")).toInt(), 42);
    // The row that was red is now lost, so red falls from 1 to 0 and lost rises to 1; connected
    // falls from 2 to 1.
    EXPECT_EQ(change->value(QStringLiteral("summaryText")).toString(),
              QStringLiteral("connected 1/2 \u00b7 red 0 \u00b7 lost 1"));
    // Nothing changes: the page still hears the supervisor is there.
    EXPECT_TRUE(reader.Next("beat"));
    // Round trips alone go out for the whole fleet now and then, not row by row.
    rows[0].roundTripUs = 1234;
    const std::optional<QJsonObject> roundTrips = reader.Next("rtt");
    ASSERT_TRUE(roundTrips);
    // The values stand in the order of the rows, so the first belongs to the row just changed.
    EXPECT_EQ(roundTrips->value(QStringLiteral("roundTripUs")).toArray().at(0).toInt(), 1234);
    // A new list: the whole fleet again.
    rows.push_back(Row(QStringLiteral("Third"), QStringLiteral("green")));
    const std::optional<QJsonObject> grown = reader.Next("fleet");
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->value(QStringLiteral("instruments")).toArray().size(), 3);

    // One live page more than the limit is told to come back later.
    EventReader second(target.port);
    // Waiting for its first event makes sure the second page holds its place; otherwise the third
    // could take it and be served.
    ASSERT_TRUE(second.Next("fleet"));
    const Reply third =
        web_test::Exchange(target, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(third.status, 503);
    // The refused page must not be counted.
    EXPECT_EQ(server->StreamCount(), 2);

    // The second page stops reading while every row changes at each look: it is dropped once
    // its backlog passes the bound, and the first page goes on hearing the changes.
    second.socket.setReadBufferSize(1);
    // Large rows make large events, so the buffers in between fill after few rounds.
    for (web::FleetRow& row : rows) {
        row.location = QString(64 * 1024, QLatin1Char('x'));
    }
    int round = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // A new number for each row at each turn, so the server finds them all changed
            // whenever it looks.
            for (web::FleetRow& row : rows) {
                row.version = QString::number(++round);
            }
            // The first page has to be drained in the same loop, or its own backlog would grow and
            // it could be dropped as well.
            reader.input += reader.socket.readAll();
            // Keeps the last 1 MiB, so the buffer stays bounded. This may cut an event in two.
            reader.input = reader.input.right(1 << 20);
            return server->StreamCount() == 1;
        },
        30000));
    // Emptied, so that the event below comes from bytes read after the drop. The tail of a cut
    // event does not start with "event: " and is passed over.
    reader.input.clear();
    EXPECT_TRUE(reader.Next("rows"));
}

TEST_F(WebServerTest, TheMetricsPageCanShareThePort) {
    // Setting this callback is what makes /metrics a known path; without it the same request is
    // 404, as tested above. The text goes out unchanged.
    options.metricsPage = [] { return QByteArrayLiteral("linescope_up 1\n"); };
    ASSERT_TRUE(Start());
    const Reply metrics = Get(target, "/metrics");
    EXPECT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.body, "linescope_up 1\n");
    EXPECT_TRUE(metrics.Header("content-type").startsWith("text/plain; version=0.0.4"));
}

// Tries the incomplete pairs first, then serves with the right one and speaks both TLS and plain
// HTTP to the same port.
TEST_F(WebServerTest, WithACertificateAndKeyOnlyTlsIsSpoken) {
    const QString certificate = dir.filePath(QStringLiteral("web.crt"));
    const QString key = dir.filePath(QStringLiteral("web.key"));
    QProcess openssl;
    // A self-signed certificate made for this run. The option -nodes leaves the key without a
    // passphrase, so nothing waits for input.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate});
    // Only a tool that cannot be started skips the test; one that starts and fails makes it fail.
    if (!openssl.waitForStarted(5000)) {
        GTEST_SKIP() << "openssl cannot run here to make a certificate";
    }
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().constData();

    options.certificateFile = certificate;
    QString error;
    EXPECT_FALSE(Start(&error)) << "a certificate without its key";
    EXPECT_TRUE(error.contains(QLatin1String("WebKey"))) << qPrintable(error);
    // The file exists and can be read but holds a certificate, so a check for its presence alone
    // would not be enough.
    options.keyFile = certificate;
    EXPECT_FALSE(Start(&error)) << "a key file with no key";
    options.keyFile = key;
    ASSERT_TRUE(Start(&error)) << qPrintable(error);
    EXPECT_TRUE(server->Tls());

    target.tls = true;
    const Reply page = Get(target, "/api/fleet");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(page.body)
                  .object()
                  .value(QStringLiteral("instruments"))
                  .toArray()
                  .size(),
              2);
    // The client asks for the close, so the server has to deliver the whole answer over TLS first
    // and end the connection after it.
    const Reply closing = web_test::Exchange(
        target, "GET /nothing HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(closing.status, 404);
    EXPECT_TRUE(closing.closed);
    // Plain HTTP on the TLS port gets no page.
    target.tls = false;
    // The server expects a TLS handshake, and a plain request line is not one.
    const Reply plain = Get(target, "/api/fleet");
    EXPECT_FALSE(plain.answered);
}

}  // namespace
