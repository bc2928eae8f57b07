#pragma once

// The results side of the application: the results database with its manager and workers, the
// retry of a database that could not be opened at start, and the monitor report settings with
// their file. The database is connected on a thread of its own, never on the user-interface
// thread, which only takes the outcome.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

#include "platform/settings_table.h"
#include "results/report_settings.h"
#include "results/results_database.h"
#include "results/results_manager.h"
#include "results/results_worker.h"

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
    // The "Database Maintenance" dialog of the start-up size check, asked on the user-interface
    // thread; none: the list is not offered.
    results::ADatabaseCleanChooser* chooser = nullptr;
    // The wait between two deletion batches of the size check, on the connect thread; none: the
    // thread sleeps.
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

// A settings file of the operator's, as read at start: the file is read whenever it is there and
// written at exit, unless its flag is set off; a file that is there but cannot be read is never
// written over with defaults.
struct KeptFile {
    enum class State {
        Off,      // the flag says no: neither read nor written
        Missing,  // not there: defaults, written at exit
        Read,     // read: written at exit
        Damaged,  // there but unreadable or not of its form: left as it is
    };
    State state = State::Missing;
    QString text;
    // Why a file that is there was not read, naming it, for the operator.
    QString problem;

    bool WriteAtExit() const { return state == State::Missing || state == State::Read; }
};

// Reads the file at `path` unless `flag` is set off; `ofItsForm` tells whether a line belongs
// to the file's form, so that a file with text but none of its lines counts as damaged.
KeptFile ReadKeptFile(const QString& path, const platform::SettingDef& flag,
                      const std::function<bool(const QString& line)>& ofItsForm);

class CConnectBridge;

class CResultsService final : public QObject {
    Q_OBJECT

public:
    CResultsService(CApplicationCore& core, ResultsServiceOptions options);
    ~CResultsService() override;

    // Starts connecting the results database; once it is connected the manager is made. A
    // database that could not be opened is told to the operator and then tried again.
    void Start();
    // A connect (at start or a retry) has not ended yet; the database is not connected meanwhile.
    bool Connecting() const { return connecting_; }
    // Resumes once no connect is running any more (at once when none is), with whether the
    // database is connected.
    QCoro::Task<bool> ConnectEnded();
    // An instrument of the list read at start: not connected yet in the database.
    void MarkNotConnected(const QString& instrument);
    // The report settings of the autoreport file for the instruments of the list read at start,
    // unless "ReportPersist" is set off; a damaged file is told to the operator once and left as
    // it is at exit.
    void LoadReportSettings(const QStringList& instruments);
    // An instrument the operator added or is removing, kept in step in the report settings,
    // which are then applied.
    void InstrumentAdded(const QString& instrument);
    void InstrumentRemoving(const QString& instrument);
    void ApplyReportSettings();

    // The steps of the application's shutdown, in this order. StopRetrying gives up a connect
    // that is running: its questions to the operator are answered No at once, and what it
    // connected is not used.
    void StopRetrying();
    // Writes the autoreport file unless it was set off or found damaged at start.
    bool SaveReportSettings();
    // Closes the runs left open and stops the manager's workers.
    void StopWorkers();
    // For a shut-down that cannot wait on the event loop: gives up a connect that is running and
    // waits for its thread (a statement's bounded wait at most).
    void StopConnecting();
    // Waits for a connect that is still running, then closes the connections on the connect
    // thread.
    void Disconnect();

    void SetReportConsumer(std::function<void(const QString& path, bool showWindow)> consumer);

    bool DatabaseConnected() const { return manager_ != nullptr; }
    bool RecordingTroubled() const;
    const QString& DatabaseFailure() const { return databaseFailure_; }
    static QString NotOpenedText(const QString& reason);
    results::ResultsManager* Manager() { return manager_.get(); }
    // Belongs to the connect thread while Connecting(), then to the manager's worker.
    results::ResultsDatabase& Database() { return database_; }
    results::CReportSettings& ReportSettings() { return reportSettings_; }
    QString ReportSettingsPath() const;
    const QString& LatestReport() const { return latestReport_; }

signals:
    void ConnectFinished(bool connected);

private:
    struct ConnectOutcome {
        bool connected = false;
        QString failure;
        bool dataSourceMissing = false;
    };

    // Posts the connect to the connect thread; its outcome comes back to ConnectDone.
    void BeginConnect();
    void ConnectDone(const ConnectOutcome& outcome);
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
    // The autoreport file was read at start or was not there, so writing it loses nothing.
    bool saveReportSettings_ = false;
    std::function<void(const QString&, bool)> reportConsumer_;
    QString latestReport_;
    QString databaseFailure_;
    results::ConnectOptions connectOptions_;
    results::ResultsManagerOptions managerOptions_;
    QTimer* connectRetry_ = nullptr;
    int connectRetrySeconds_ = 0;
    // The connects begun: the first is the start's, the others retries.
    int connectAttempts_ = 0;
    bool connecting_ = false;
    bool troubledAtExit_ = false;
    bool stopped_ = false;
    // The running connect's questions to the operator.
    std::shared_ptr<CConnectBridge> bridge_;
    // Last: its thread ends before the database it connects.
    results::ResultsWorker connector_;
};

}  // namespace app
