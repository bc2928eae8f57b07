#pragma once

// One HTTP request on loopback, waited for with the event loop running, so a server in the same
// thread answers it too.

#include <QByteArray>
#include <QString>

namespace metrics_test {

struct HttpReply {
    bool answered = false;
    int status = 0;
    QByteArray contentType;
    QByteArray allow;
    QByteArray body;
};

HttpReply Request(quint16 port, const QString& path, const QByteArray& method = "GET",
                  const QString& host = QStringLiteral("127.0.0.1"));

}  // namespace metrics_test
