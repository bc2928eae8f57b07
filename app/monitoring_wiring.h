#pragma once

// The measurement, notification and report side of the application: the results database with
// its manager and workers, the e-mail queue and thread, the event-text queue, one measurement
// follower per instrument, the notify file and the report settings. Front ends make it after
// the application core has started and shut down through it, so every instrument is gone before
// what its follower uses.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

#include "monitoring/companion_mail_program.h"
#include "monitoring/event_text_queue.h"
#include "monitoring/mail_queue.h"
#include "monitoring/measurement_follower.h"
#include "monitoring/notification_port.h"
#include "monitoring/notify_file.h"
#include "results/report_settings.h"
#include "results/results_database.h"
#include "results/results_manager.h"

class CApplicationCore;

namespace monitoring {
class CEmailThread;
}

namespace session {
class CInstrument;
}

namespace platform {
class AMailTransport;
}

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

class CMonitoringWiring final : public QObject, public monitoring::ANotificationPort {
public:
    CMonitoringWiring(CApplicationCore& core, MonitoringOptions options);
    ~CMonitoringWiring() override;

    // Connects the results database (the program runs on without one), starts the workers and
    // puts the ports into the sessions' context.
    void Start();
    // After the instrument list was read: followers for every instrument, then the notify file
    // ("NotifyPersist") and the report settings ("ReportPersist"), which are applied.
    void AttachInstruments();
    // A follower for an instrument added later.
    monitoring::CMeasurementFollower* Attach(session::CInstrument& instrument);
    // Forgets an instrument that is being removed (its follower goes with it).
    void Detach(const session::CInstrument* instrument);
    // An instrument the operator added or is removing: also kept in step with the monitor report
    // settings, which are then applied.
    void InstrumentAdded(session::CInstrument& instrument);
    void InstrumentRemoving(const session::CInstrument& instrument);
    // Writes the notify file while disconnecting, the report settings, then shuts the core down
    // and stops the workers.
    void Shutdown();

    // ANotificationPort: the pop-up queue and the e-mail queue.
    bool QueueEventText(const QString& text) override;
    void QueueMail(const QString& subject, const QString& body, const QString& recipients) override;
    void QueueMailJob(monitoring::MailJob job);
    // A test mail: view hears on this thread, as the e-mail thread's message, when it was handed
    // over, unless the view is gone by then.
    void QueueTestMail(const QString& recipients, const QString& subject, const QString& body,
                       QObject* view);

    // The one queue of event texts. Its receiver is this object, which hands each text to the
    // event-text consumer; a front end with an event window makes that window's frame the
    // receiver instead, and the frame takes the texts off itself.
    monitoring::CEventTextQueue& EventTexts() { return eventTexts_; }
    // Runs on the user-interface thread for each queued event text, report file and alert.
    void SetEventTextConsumer(std::function<void(const QString&)> consumer);
    void SetReportConsumer(std::function<void(const QString& path, bool showWindow)> consumer);
    void SetAlertConsumer(std::function<void()> consumer);

    bool DatabaseConnected() const;
    // Recording was wanted and could not be done: the database could not be opened at start,
    // or at exit it was still away or another program recorded one of the instruments.
    bool RecordingTroubled() const;
    // Why the database could not be opened at start; empty when it could.
    const QString& DatabaseFailure() const { return databaseFailure_; }
    // The operator's text when the results database cannot be opened.
    static QString NotOpenedText(const QString& reason);
    results::ResultsManager* Manager() { return manager_.get(); }
    results::ResultsDatabase& Database() { return database_; }
    monitoring::CMailQueue& MailQueue() { return mailQueue_; }
    results::CReportSettings& ReportSettings() { return reportSettings_; }
    void ApplyReportSettings();
    monitoring::CMeasurementFollower* FollowerOf(const session::CInstrument* instrument) const;
    std::vector<monitoring::NotifyFileEntry> NotifyEntries() const;

    QString NotifyFilePath() const;
    QString ReportSettingsPath() const;
    const QString& LatestReport() const { return latestReport_; }

protected:
    bool event(QEvent* event) override;

private:
    // On the status bar (the console) and in the event notifications.
    void TellOperator(const QString& text);
    // The results manager on the connected database, put into the sessions' context.
    void MakeManager();
    // A database that could not be opened at start is tried again with a growing pause.
    void ScheduleConnectRetry();
    void RetryConnect();

private:
    CApplicationCore& core_;
    MonitoringOptions options_;
    std::unique_ptr<platform::AMailTransport> ownTransport_;
    results::ResultsDatabase database_;
    std::unique_ptr<results::ResultsManager> manager_;
    monitoring::CMonitoringContext monitoring_;
    monitoring::CEventTextQueue eventTexts_;
    monitoring::CMailQueue mailQueue_;
    std::unique_ptr<monitoring::CEmailThread> emailThread_;
    monitoring::CCompanionMailProgram mailProgram_;
    results::CReportSettings reportSettings_;
    std::map<const session::CInstrument*, monitoring::CMeasurementFollower*> followers_;
    std::function<void(const QString&)> eventTextConsumer_;
    std::function<void(const QString&, bool)> reportConsumer_;
    std::function<void()> alertConsumer_;
    QString latestReport_;
    QString databaseFailure_;
    results::ConnectOptions connectOptions_;
    results::ResultsManagerOptions managerOptions_;
    QTimer* connectRetry_ = nullptr;
    int connectRetrySeconds_ = 0;
    bool troubledAtExit_ = false;
    // The window of the latest test mail; the e-mail thread tells this object, which outlives it.
    QPointer<QObject> testMailView_;
    bool shutDown_ = false;
};
