/*
 * Runs a Python aiosmtpd child process on a loopback port and collects what it prints. Start picks
 * a port, launches the process and reports success only once a TCP connection to it is accepted.
 * Output drains the process's pipe into one growing buffer, and Subjects parses that buffer. Stop
 * ends the process but keeps port and buffer, so a later Start listens at the same address and
 * adds to the same output.
 */
#include "smtp_sink.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace testing_support {

SmtpSink::~SmtpSink() {
    Stop();
}

void SmtpSink::Stop() {
    if (process_.state() != QProcess::NotRunning) {
        Output();
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
        output_ += process_.readAll();
    }
}

bool SmtpSink::Start(QString* reason) {
    // Chosen at the first Start only, so a client that was given Url keeps a valid address across
    // Stop and Start. The probe closes at the end of this block, which frees the port for the
    // server.
    if (port_ == 0) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            *reason = QStringLiteral("no free loopback port");
            return false;
        }
        port_ = probe.serverPort();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without this Python would buffer output to a pipe, and an accepted message would show up
    // late or be lost on kill.
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    QStringList arguments{QStringLiteral("-m"), QStringLiteral("aiosmtpd"), QStringLiteral("-n"),
                          QStringLiteral("-l"), QStringLiteral("127.0.0.1:%1").arg(port_)};
    if (refusing_) {
        env.insert(QStringLiteral("PYTHONPATH"), QStringLiteral(LINESCOPE_SMTP_HANDLER_DIR));
        arguments << QStringLiteral("-c") << QStringLiteral("refusing_smtp_handler.Refusing");
    }
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!process_.waitForStarted(5000)) {
        *reason = QStringLiteral("cannot start aiosmtpd: ") + process_.errorString();
        return false;
    }
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        if (socket.waitForConnected(200)) {
            return true;
        }
        if (process_.state() == QProcess::NotRunning) {
            *reason = QStringLiteral("aiosmtpd ended: ") + QString::fromUtf8(Output());
            return false;
        }
        QThread::msleep(50);
    }
    *reason = QStringLiteral("aiosmtpd does not listen");
    return false;
}

QByteArray SmtpSink::Output() {
    // A wait of zero takes in what the pipe already holds, without needing an event loop.
    process_.waitForReadyRead(0);
    output_ += process_.readAll();
    return output_;
}

QStringList SmtpSink::Subjects() {
    QStringList subjects;
    for (const QByteArray& line : Output().split('\n')) {
        if (line.startsWith("Subject: ")) {
            subjects << QString::fromUtf8(line.mid(9)).trimmed();
        }
    }
    return subjects;
}

}  // namespace testing_support
