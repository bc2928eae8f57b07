#pragma once

// A control connection to a simulated instrument that stays open: the faults it scripts spare
// it, so it can end a stall it started, which a fresh connection could not reach.

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

namespace session_test {

class ControlLine {
public:
    bool Open(const QString& address, quint16 port = 24789) {
        socket_.connectToHost(address, port);
        return socket_.waitForConnected(2000);
    }
    // One SIM: command (the first makes the connection a control one); true when the
    // instrument's error queue stayed empty.
    bool Send(const QByteArray& command) {
        socket_.write(command + ";:syst:err?\n");
        QByteArray reply;
        while (!reply.endsWith('\n') && socket_.waitForReadyRead(2000)) {
            reply += socket_.readAll();
        }
        reply = reply.trimmed();
        return reply.startsWith("+0") || reply.startsWith("0");
    }

private:
    QTcpSocket socket_;
};

}  // namespace session_test
