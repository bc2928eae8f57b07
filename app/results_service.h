#pragma once

// The results side of the application: the results database with its manager and workers, the
// retry of a database that could not be opened at start, and the monitor report settings with
// their file.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

#include "results/report_settings.h"
#include "results/results_database.h"
#include "results/results_manager.h"

namespace monitoring {
class ANotificationPort;
class CUserEventRegistry;
}  // namespace monitoring

namespace app {

class CApplicationCore;

struct ResultsServiceOptions {
    // Empty: the two standard data sources.
    QString firstConnect;
    QString secondConnect;
    // 1000 but for the tests.
    int workerPeriodMs = 1000;
    // The "Database Maintenance" dialog of the start-up size check; none: no question is asked.
    results::ADatabaseCleanChooser* chooser = nullptr;
    // The wait between two deletion batches of the size check; none: the thread sleeps.
    std::function<void(int milliseconds)> pause;
    // Where the manager's notification and report mails go; not owned.
    monitoring::ANotificationPort* mail = nullptr;
    // The database's notices for the operator.
    std::function<void(const QString& text)> notice;
    // Where the user events of the open runs are registered; not owned.
    monitoring::CUserEventRegistry* userEvents = nullptr;
    // Told of every manager made (one after a retry too), and with null before it goes.
    std::function<void(results::ResultsManager* manager)> managerChanged;
};

class CResultsService final : public QObject {
public:
    CResultsService(CApplicationCore& core, ResultsServiceOptions options);

    // Connects the results database and makes its manager; false when the database could not
    // be opened, which the operator is told of and which is then tried again.
    bool Start();
    // An instrument of the list read at start: not connected yet in the database.
    void MarkNotConnected(const QString& instrument);
    // The report settings of the file, when they are kept ("ReportPersist"), for the
    // instruments of the list read at start.
    void LoadReportSettings(const QStringList& instruments);
    // An instrument the operator added or is removing, kept in step in the report settings,
    // which are then applied.
    void InstrumentAdded(const QString& instrument);
    void InstrumentRemoving(const QString& instrument);
    void ApplyReportSettings();

    // The steps of the application's shutdown, in this order.
    void StopRetrying();
    void SaveReportSettings();
    // Closes the runs left open and stops the manager's workers.
    void StopWorkers();
    void Disconnect();

    void SetReportConsumer(std::function<void(const QString& path, bool showWindow)> consumer);

    bool DatabaseConnected() const { return manager_ != nullptr; }
    bool RecordingTroubled() const;
    const QString& DatabaseFailure() const { return databaseFailure_; }
    static QString NotOpenedText(const QString& reason);
    results::ResultsManager* Manager() { return manager_.get(); }
    results::ResultsDatabase& Database() { return database_; }
    results::CReportSettings& ReportSettings() { return reportSettings_; }
    QString ReportSettingsPath() const;
    const QString& LatestReport() const { return latestReport_; }

private:
    void MakeManager();
    // A database that could not be opened at start is tried again with a growing pause.
    void ScheduleConnectRetry();
    void RetryConnect();

private:
    CApplicationCore& core_;
    ResultsServiceOptions options_;
    results::ResultsDatabase database_;
    std::unique_ptr<results::ResultsManager> manager_;
    results::CReportSettings reportSettings_;
    std::function<void(const QString&, bool)> reportConsumer_;
    QString latestReport_;
    QString databaseFailure_;
    results::ConnectOptions connectOptions_;
    results::ResultsManagerOptions managerOptions_;
    QTimer* connectRetry_ = nullptr;
    int connectRetrySeconds_ = 0;
    bool troubledAtExit_ = false;
    bool stopped_ = false;
};

}  // namespace app
