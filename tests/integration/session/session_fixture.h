#pragma once

// What the session's integration tests share: the simulator process on loopback addresses of
// this test process's own, a control connection for its SIM: commands, and recording
// implementations of the operator's screen and of the ports the sessions talk to.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>

#include "monitoring/notification_port.h"
#include "monitoring/results_port.h"
#include "platform/ui_services.h"
#include "tests/support/sync.h"
#include "tests/support/wait_until.h"

class QTcpSocket;

namespace session_test {

class SimFleet {
public:
    explicit SimFleet(int instruments, const QByteArray& scenarioJson = QByteArray(),
                      QStringList extraArguments = {});
    ~SimFleet();
    SimFleet(const SimFleet&) = delete;
    SimFleet& operator=(const SimFleet&) = delete;

    bool Start(QString* error);
    QString Address(int k) const;  // instrument k, from 1
    // One SIM: command (or any text) on a control connection to instrument k; true when the
    // instrument's error queue stayed empty.
    bool Control(int k, const QByteArray& command, quint16 port = 24789);
    // A query on a control connection; empty when nothing came.
    QByteArray Query(int k, const QByteArray& query, quint16 port = 24789);
    // Whether instrument k accepts connections on the port now.
    bool Accepts(int k, quint16 port = 24789);
    // Stops the simulator and returns all it logged (with "--verbose" among the extra arguments,
    // every message it received).
    QByteArray StopAndTakeLog();

private:
    int instruments_;
    quint32 base_;
    QString scenarioPath_;
    QStringList extraArguments_;
    QProcess process_;
};

// A control connection to one instrument that stays open: its first SIM: command makes it one,
// so it is still heard while the instrument stalls and can end the stall.
class SimControl {
public:
    SimControl(const SimFleet& fleet, int k, quint16 port = 24789);
    ~SimControl();
    SimControl(const SimControl&) = delete;
    SimControl& operator=(const SimControl&) = delete;
    // True when the instrument's error queue stayed empty.
    bool Send(const QByteArray& command);

private:
    std::unique_ptr<QTcpSocket> socket_;
};

struct Message {
    QString caption;
    QString text;
};

// The operator's screen: remembers everything, answers questions as the test says.
class RecordingUi : public platform::AUiServices {
public:
    RecordingUi();
    ~RecordingUi() override;

    platform::MessageAnswer MessageBox(const QString& text, const QString& caption,
                                       platform::MessageIcon icon,
                                       platform::MessageButtons buttons) override;
    void SetStatusText(const QString& text) override { statuses.append(text); }
    void BeginWaitCursor() override { ++waitCursors; }
    void EndWaitCursor() override { --waitCursors; }
    void RequestRepaint() override { ++repaints; }
    void AlertSound() override { ++alerts; }

    bool HasStatus(const QString& text) const { return statuses.contains(text); }
    bool HasCaption(const QString& caption) const;
    void Clear();

    std::deque<platform::MessageAnswer> answers;  // for questions, in order; then No
    QList<Message> messages;
    QStringList statuses;
    int waitCursors = 0;
    int repaints = 0;
    int alerts = 0;
};

class RecordingNotifications : public monitoring::ANotificationPort {
public:
    bool QueueEventText(const QString& text) override {
        eventTexts.append(text);
        return true;
    }
    void QueueMail(const QString& subject, const QString&, const QString& recipients) override {
        mails.append(recipients + QStringLiteral(": ") + subject);
    }
    QStringList eventTexts;
    QStringList mails;
};

class RecordingResults : public monitoring::AResultsPort {
public:
    bool DatabaseInitialised() const override { return initialised; }
    void TestRunStarted(const QString& i, const QString&, qint64) override {
        calls.append(QStringLiteral("started ") + i);
    }
    void TestRunEnded(const QString& i, qint64 end) override {
        calls.append(QStringLiteral("ended %1 %2").arg(i).arg(end));
    }
    void ConnectionLost(const QString& i) override { calls.append(QStringLiteral("lost ") + i); }
    void ConnectionRestored(const QString& i) override {
        calls.append(QStringLiteral("restored ") + i);
    }
    void SetInstrumentState(const QString& i, const QString& s) override {
        calls.append(QStringLiteral("state ") + i + QLatin1Char(' ') + s);
    }
    void QueueNotification(const QString& text, const QString& to) override {
        calls.append(QStringLiteral("notify ") + to + QLatin1Char(' ') + text);
    }
    bool initialised = true;
    QStringList calls;
};

using testing_support::Sync;
using testing_support::WaitUntil;

}  // namespace session_test
