#pragma once

// The measurement, notification and report side of the application: makes the results service
// and the notification delivery service and connects them, keeps one measurement follower per
// instrument and the notify file, and runs the order of start and shutdown. Front ends make it
// after the application core has started and shut down through it, so every instrument is gone
// before what its follower uses.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "app/notification_delivery.h"
#include "app/results_service.h"
#include "monitoring/measurement_follower.h"
#include "monitoring/notify_file.h"
#include "monitoring/user_event_registry.h"
#include "results/tick_thread.h"

namespace session {
class CInstrument;
}

namespace platform {
class AMailTransport;
}

namespace app {

class CApplicationCore;

struct MonitoringOptions {
    // Empty: the two standard data sources.
    QString firstConnect;
    QString secondConnect;
    // The SMTP transport unless a test gives another; not owned.
    platform::AMailTransport* transport = nullptr;
    // 1000 but for the tests.
    int workerPeriodMs = 1000;
    // The "Database Maintenance" dialog of the start-up size check; none: no question is asked.
    results::ADatabaseCleanChooser* chooser = nullptr;
    // The wait between two deletion batches of the size check; none: the thread sleeps.
    std::function<void(int milliseconds)> pause;
};

class CMonitoringWiring final {
public:
    CMonitoringWiring(CApplicationCore& core, MonitoringOptions options);
    ~CMonitoringWiring();
    CMonitoringWiring(const CMonitoringWiring&) = delete;
    CMonitoringWiring& operator=(const CMonitoringWiring&) = delete;

    // Starts connecting the results database (the program runs on without one), starts the
    // workers and puts the ports into the sessions' context; the manager's ports follow once the
    // database is connected.
    void Start();
    // After the instrument list was read: followers for every instrument, then the notify file
    // and the report settings, which are applied; each file is read when it is there unless its
    // flag ("NotifyPersist", "ReportPersist") is set off, and one that cannot be read is told to
    // the operator and left as it is at exit.
    void AttachInstruments();
    // A follower for an instrument added later.
    monitoring::CMeasurementFollower* Attach(session::CInstrument& instrument);
    // Forgets an instrument that is being removed (its follower goes with it).
    void Detach(const session::CInstrument* instrument);
    // An instrument the operator added or is removing: also kept in step with the monitor report
    // settings, which are then applied.
    void InstrumentAdded(session::CInstrument& instrument);
    void InstrumentRemoving(const session::CInstrument& instrument);
    // Writes the notify file while disconnecting and the report settings (each only when it was
    // read at start or was not there), then shuts the core down and stops the workers.
    QCoro::Task<> Shutdown();

    CResultsService& Results() { return results_; }
    CNotificationDelivery& Delivery() { return delivery_; }

    bool QueueEventText(const QString& text) { return delivery_.QueueEventText(text); }
    void QueueMail(const QString& subject, const QString& body, const QString& recipients) {
        delivery_.QueueMail(subject, body, recipients);
    }
    void QueueMailJob(monitoring::MailJob job) { delivery_.QueueMailJob(std::move(job)); }
    void QueueTestMail(const QString& recipients, const QString& subject, const QString& body,
                       QObject* view) {
        delivery_.QueueTestMail(recipients, subject, body, view);
    }
    monitoring::CEventTextQueue& EventTexts() { return delivery_.EventTexts(); }
    void SetEventTextConsumer(std::function<void(const QString&)> consumer) {
        delivery_.SetEventTextConsumer(std::move(consumer));
    }
    void SetReportConsumer(std::function<void(const QString& path, bool showWindow)> consumer) {
        results_.SetReportConsumer(std::move(consumer));
    }
    void SetAlertConsumer(std::function<void()> consumer) {
        delivery_.SetAlertConsumer(std::move(consumer));
    }
    // Told of every manager made once the database is connected (after a retry too), and with
    // null before it goes.
    void SetManagerObserver(std::function<void(results::ResultsManager* manager)> observer) {
        managerObserver_ = std::move(observer);
    }

    bool DatabaseConnected() const { return results_.DatabaseConnected(); }
    // The results database's connect has not ended yet (at start or a retry).
    bool DatabaseConnecting() const { return results_.Connecting(); }
    // Resumes once no connect is running, with whether the database is connected.
    QCoro::Task<bool> DatabaseConnectEnded() { return results_.ConnectEnded(); }
    // Recording was wanted and could not be done: the database could not be opened at start,
    // or at exit it was still away or another program recorded one of the instruments.
    bool RecordingTroubled() const { return results_.RecordingTroubled(); }
    // Why the database could not be opened at start; empty when it could.
    const QString& DatabaseFailure() const { return results_.DatabaseFailure(); }
    // The operator's text when the results database cannot be opened.
    static QString NotOpenedText(const QString& reason) {
        return CResultsService::NotOpenedText(reason);
    }
    results::ResultsManager* Manager() { return results_.Manager(); }
    results::ResultsDatabase& Database() { return results_.Database(); }
    monitoring::CMailQueue& MailQueue() { return delivery_.MailQueue(); }
    results::CReportSettings& ReportSettings() { return results_.ReportSettings(); }
    void ApplyReportSettings() { results_.ApplyReportSettings(); }
    monitoring::CMeasurementFollower* FollowerOf(const session::CInstrument* instrument) const;
    std::vector<monitoring::NotifyFileEntry> NotifyEntries() const;

    QString NotifyFilePath() const;
    QString ReportSettingsPath() const { return results_.ReportSettingsPath(); }
    const QString& LatestReport() const { return results_.LatestReport(); }

private:
    // The manager's ports in the followers' and the sessions' context.
    void UseManager(results::ResultsManager* manager);

private:
    CApplicationCore& core_;
    // Declared before the results service, whose manager mails through it.
    CNotificationDelivery delivery_;
    // The user events and their tick live without a results database too: alarms never wait
    // for one.
    monitoring::CUserEventRegistry userEvents_;
    results::TickThread tick_;
    monitoring::CMonitoringContext monitoring_;
    CResultsService results_;
    std::map<const session::CInstrument*, monitoring::CMeasurementFollower*> followers_;
    std::function<void(results::ResultsManager*)> managerObserver_;
    bool shutDown_ = false;
    // The notify file was read at start or was not there, so writing it loses nothing.
    bool writeNotifyFile_ = false;
};

}  // namespace app
