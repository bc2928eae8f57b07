#include "cli/metrics_server.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QTcpServer>

#include "cli/metrics_format.h"

namespace cli {

std::optional<MetricsAddress> ParseMetricsAddress(const QString& text, QString& error) {
    MetricsAddress result;
    QString host;
    QString port = text;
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
    if (!ok || number > 65535) {
        error = QStringLiteral("--metrics needs [ADDRESS:]PORT with a port from 0 to 65535");
        return std::nullopt;
    }
    result.port = static_cast<quint16>(number);
    if (!host.isEmpty() && !result.address.setAddress(host)) {
        error = QStringLiteral("--metrics needs a numeric address, not ") + host;
        return std::nullopt;
    }
    return result;
}

CMetricsServer::CMetricsServer(std::function<QByteArray()> page) : page_(std::move(page)) {
    http_.route(QStringLiteral("/metrics"), [this](const QHttpServerRequest& request) {
        if (request.method() != QHttpServerRequest::Method::Get) {
            QHttpServerResponse refused(QByteArrayLiteral("text/plain"),
                                        QByteArrayLiteral("only GET is served here\n"),
                                        QHttpServerResponse::StatusCode::MethodNotAllowed);
            refused.setHeader(QByteArrayLiteral("Allow"), QByteArrayLiteral("GET"));
            return refused;
        }
        return QHttpServerResponse(QByteArray(kMetricsContentType), page_());
    });
}

bool CMetricsServer::Listen(const MetricsAddress& where, QString& error) {
    // A server of our own, so a refused bind can say why; the HTTP server takes it over.
    auto* tcp = new QTcpServer(&http_);
    if (!tcp->listen(where.address, where.port)) {
        error = QStringLiteral("cannot listen on %1 port %2: %3")
                    .arg(where.address.toString())
                    .arg(where.port)
                    .arg(tcp->errorString());
        delete tcp;
        return false;
    }
    http_.bind(tcp);
    port_ = tcp->serverPort();
    return true;
}

}  // namespace cli
