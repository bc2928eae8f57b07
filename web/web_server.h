#pragma once

// The web view's HTTP server: the fleet page, its files, the fleet as JSON, the live changes as
// server-sent events, a login page for the access token and, when given, the metrics page on
// the same port. Nothing served changes anything. Like the metrics server it reads requests
// itself, so that everything a client sends is bounded (head, body, time, connections) and a
// live page that reads slower than the fleet changes is dropped instead of held in memory. It
// runs on the thread that made it, where the instruments live; the fleet is read once per
// interval for every live page together.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "web/fleet_view.h"
#include "web/http_head.h"
#include "web/run_view.h"

class QTcpServer;
class QTcpSocket;

namespace web {

struct WebServerOptions {
    WebAddress address;
    // A file whose first line is the access token. Needed for an address other than loopback;
    // when given, the token is asked on loopback too.
    QString tokenFile;
    // PEM files; both or neither. With them the server speaks only TLS.
    QString certificateFile;
    QString keyFile;
    // The page's style sheet, script and icon; empty: "web" in the program's data folder.
    QString filesFolder;
    // Brings the live pages' rows up to the fleet in place; empty: they are read whole each time.
    FleetUpdater update;
    // One instrument's page at /instrument?name=NAME; empty: none served.
    std::function<std::optional<InstrumentDetail>(const QString& name)> instrument;
    // The instrument's newest run on its page and in its plot; empty: no run shown.
    RunSource run;
    // The metrics page served at /metrics; empty: none here.
    std::function<QByteArray()> metricsPage;
    WebLimits limits;
    int liveIntervalMs = 500;      // how often the fleet is compared for the live pages
    int roundTripEventMs = 10000;  // how often the fleet's round trips go to the live pages
    int heartbeatMs = 2000;        // a live page that hears nothing for longer thinks it lost us
};

class CWebServer {
public:
    using FleetSource = std::function<std::vector<FleetRow>()>;

    CWebServer(FleetSource fleet, WebServerOptions options);
    ~CWebServer();

    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // Reads the token, the certificate and the page's files and binds; false with the reason.
    bool Listen(QString& error);
    quint16 Port() const { return port_; }
    const WebAddress& Address() const { return options_.address; }
    bool Tls() const { return tls_; }
    bool TokenRequired() const { return !tokenHash_.isEmpty(); }
    int ConnectionCount() const { return static_cast<int>(connections_.size()); }
    int StreamCount() const;

    // The name of the cookie the login page sets.
    static constexpr const char* kCookieName = "linescope_session";

private:
    struct Connection;

    bool LoadToken(QString& error);
    bool LoadTls(QString& error);
    bool LoadFiles(QString& error);
    void Accept();
    void Serve(QTcpSocket* socket);
    void AnswerRequest(Connection& connection, const RequestHead& head, const QByteArray& body);
    bool Authorized(const RequestHead& head) const;
    bool HostAccepted(const RequestHead& head) const;
    void AnswerLogin(Connection& connection, const RequestHead& head, const QByteArray& body);
    void StartStream(Connection& connection, const RequestHead& head);
    void Answer(Connection& connection, int status, const QByteArray& body, bool closing,
                const QByteArray& contentType = QByteArrayLiteral("text/plain; charset=utf-8"),
                bool headOnly = false, const QByteArray& extraHeaders = QByteArray());
    void Flushed(QTcpSocket* socket);
    void TimedOut(QTcpSocket* socket);
    void Drop(QTcpSocket* socket);
    Connection* Find(QTcpSocket* socket);
    void LiveTick();
    void SendToStreams(const QByteArray& event);
    QByteArray FleetPage(const std::vector<FleetRow>& rows) const;
    void AnswerInstrument(Connection& connection, const RequestHead& head, bool json,
                          bool headOnly);

    FleetSource fleet_;
    FleetUpdater update_;
    WebServerOptions options_;
    std::unique_ptr<QTcpServer> tcp_;
    bool tls_ = false;
    quint16 port_ = 0;
    QByteArray tokenHash_;  // SHA-256 of the token, hex; empty: no token asked
    struct StaticFile {
        QByteArray contentType;
        QByteArray body;
    };
    QHash<QByteArray, StaticFile> files_;  // by path, "/web/fleet.js"
    std::map<QTcpSocket*, std::unique_ptr<Connection>> connections_;
    std::vector<FleetRow> last_;  // what the live pages were last sent
    std::uint64_t lastId_ = 0;
    // What a database read's answer looks at first: the server may be gone by then.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QTimer live_;
    QElapsedTimer sinceSent_;        // since anything went to the live pages
    QElapsedTimer sinceRoundTrips_;  // since the round trips went
    // Last, so it goes first: no signal of a socket reaches this server while it is destroyed.
    QObject context_;
};

}  // namespace web
