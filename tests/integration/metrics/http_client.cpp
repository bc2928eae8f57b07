/*
 * Sends one HTTP request and keeps the event loop running until the reply finishes or 20 seconds
 * pass, then copies the outcome into a plain struct.
 */
#include "tests/integration/metrics/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "tests/support/wait_until.h"

namespace metrics_test {

HttpReply Request(quint16 port, const QString& path, const QByteArray& method,
                  const QString& host) {
    QNetworkAccessManager manager;
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(path);
    QNetworkRequest request(url);
    // Every method but GET carries the small body "x=1".
    QNetworkReply* reply =
        method == "GET" ? manager.get(request) : manager.sendCustomRequest(request, method, "x=1");
    testing_support::WaitUntil([reply] { return reply->isFinished(); }, 20000);
    HttpReply result;
    // A network error also finishes a reply, so answered can be true while status is 0, the value
    // of a missing attribute.
    result.answered = reply->isFinished();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.contentType = reply->rawHeader("Content-Type");
    result.allow = reply->rawHeader("Allow");
    result.body = reply->readAll();
    reply->abort();
    delete reply;
    return result;
}

}  // namespace metrics_test
