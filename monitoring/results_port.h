#pragma once

// What an instrument session tells the results subsystem (the results manager and its report
// generator). The session holds a pointer that is null while no results manager exists; every
// call site goes through ResultsPortGuard so the "no results manager" and "database not
// initialised" rules hold in one place.

#include <QString>
#include <QtGlobal>

namespace monitoring {

// Who holds an instrument's control and its lock (user and PC; empty when nobody does), as this
// PC's own commands and the status poll's users list show it.
struct ControlHolders {
    QString controlUser;
    QString controlPc;
    QString lockUser;
    QString lockPc;
    QString lockReason;

    bool operator==(const ControlHolders&) const = default;
};

class AResultsPort {
public:
    virtual ~AResultsPort() = default;

    // The results database is connected and its schema ready.
    virtual bool DatabaseInitialised() const = 0;

    virtual void TestRunStarted(const QString& instrument, const QString& location,
                                qint64 startTime) = 0;
    virtual void TestRunEnded(const QString& instrument, qint64 endTime) = 0;
    virtual void ConnectionLost(const QString& instrument) = 0;
    virtual void ConnectionRestored(const QString& instrument) = 0;
    // Records of the open run that will never be read (as the measurement port's).
    virtual void NoDataSeen(const QString& /*instrument*/, qint64 /*from*/, qint64 /*to*/,
                            const QString& /*reason*/) {}
    // The report generator's instrument state ("Not Testing", "Not Connected", ...).
    virtual void SetInstrumentState(const QString& instrument, const QString& state) = 0;
    // The report generator collects the text for a detailed e-mail to the recipients.
    virtual void QueueNotification(const QString& text, const QString& emailRecipients) = 0;
    // The holders of control as last seen; the results subsystem records the changes.
    virtual void ControlSeen(const QString& /*instrument*/, const ControlHolders& /*holders*/) {}
};

// The guards of the callers: a missing manager means nothing is told; calls that the results
// database records are also skipped while the database is not initialised.
class ResultsPortGuard {
public:
    explicit ResultsPortGuard(AResultsPort* port) : port_(port) {}

    bool ManagerExists() const { return port_ != nullptr; }
    bool DatabaseInitialised() const { return port_ != nullptr && port_->DatabaseInitialised(); }

    void TestRunEnded(const QString& instrument, qint64 endTime) const {
        if (port_ != nullptr) {
            port_->TestRunEnded(instrument, endTime);
        }
    }
    void ConnectionLost(const QString& instrument) const {
        if (DatabaseInitialised()) {
            port_->ConnectionLost(instrument);
        }
    }
    void ConnectionRestored(const QString& instrument) const {
        if (DatabaseInitialised()) {
            port_->ConnectionRestored(instrument);
        }
    }
    void NoDataSeen(const QString& instrument, qint64 from, qint64 to,
                    const QString& reason) const {
        if (DatabaseInitialised()) {
            port_->NoDataSeen(instrument, from, to, reason);
        }
    }
    void SetInstrumentState(const QString& instrument, const QString& state) const {
        if (DatabaseInitialised()) {
            port_->SetInstrumentState(instrument, state);
        }
    }
    void ControlSeen(const QString& instrument, const ControlHolders& holders) const {
        if (DatabaseInitialised()) {
            port_->ControlSeen(instrument, holders);
        }
    }
    void QueueNotification(const QString& text, const QString& emailRecipients) const {
        if (port_ != nullptr) {
            port_->QueueNotification(text, emailRecipients);
        }
    }

private:
    AResultsPort* port_;
};

}  // namespace monitoring
