#include "tests/integration/metrics/http_client.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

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
    QNetworkReply* reply =
        method == "GET" ? manager.get(request) : manager.sendCustomRequest(request, method, "x=1");
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(20000);
    loop.exec();
    HttpReply result;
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
