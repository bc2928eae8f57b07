#pragma once

// A real SMTP server on a free loopback port for the tests: Debian's aiosmtpd, which prints every
// message it accepts.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testing_support {

class SmtpSink {
public:
    SmtpSink() = default;
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    // False (with the reason) when the server cannot be started or does not listen in time. A
    // sink started before listens on the same port again.
    bool Start(QString* reason);
    // Ends the server (what it printed stays readable); Start brings it back.
    void Stop();
    // From the next Start: recipients whose address begins with "refused" get a permanent 550,
    // those beginning with "busy" a 451 at their first two attempts.
    void SetRefusing(bool refusing) { refusing_ = refusing; }
    quint16 Port() const { return port_; }
    QString Url() const { return QStringLiteral("smtp://127.0.0.1:%1").arg(port_); }

    // Everything the server printed so far: the accepted messages with their envelopes.
    QByteArray Output();
    // The "Subject:" lines of the accepted messages, in order.
    QStringList Subjects();

private:
    QProcess process_;
    QByteArray output_;
    quint16 port_ = 0;
    bool refusing_ = false;
};

}  // namespace testing_support
