#pragma once

// The single entry point of the results subsystem for instrument events: each event goes to the
// results database and to the report generator under the report lock, so recording and report
// reading never overlap. Owns the report generator and tick threads.

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "monitoring/measurement_results_port.h"
#include "monitoring/results_port.h"
#include "results/control_history.h"
#include "results/held_batches.h"
#include "results/report_generator_thread.h"
#include "results/report_request.h"
#include "results/run_digest.h"
#include "results/tick_thread.h"

namespace monitoring {
class ANotificationPort;
}

namespace results {

class ResultsDatabase;

struct ResultsManagerOptions {
    // The e-mail sender for notification and report mails; may be null.
    monitoring::ANotificationPort* mail = nullptr;
    // Runs on the generator thread after a report file was written.
    std::function<void(const QString& path, bool showWindow)> reportWritten;
    // Each worker's closed flag.
    std::function<void()> generatorClosed;
    std::function<void()> tickClosed;
    // The installation folder of the report files; empty: the "InstallDir" setting's.
    QString installDir;
    // Runs on the user-interface thread when recording stops or resumes (the database went away
    // or came back, an instrument is recorded by another program), with the operator's text.
    std::function<void(const QString& text)> databaseNotice;
    // The local journal of batches the database could not take; empty: "Journal/results.journal"
    // in the installation folder.
    QString journalPath;
    // The longest wait between two attempts to reach a database that stopped answering.
    int retryCapSeconds = 15;
    // 1000 but for the tests.
    int periodMs = 1000;
    bool startThreads = true;
};

class ResultsManager final : public monitoring::AResultsPort,
                             public monitoring::AMeasurementResultsPort,
                             public AReportMaker {
public:
    ResultsManager(ResultsDatabase* database, ResultsManagerOptions options);
    ~ResultsManager() override;
    ResultsManager(const ResultsManager&) = delete;
    ResultsManager& operator=(const ResultsManager&) = delete;

    // AResultsPort
    bool DatabaseInitialised() const override;
    void TestRunStarted(const QString& instrument, const QString& location,
                        qint64 startTime) override;
    void TestRunEnded(const QString& instrument, qint64 endTime) override;
    void ConnectionLost(const QString& instrument) override;
    void ConnectionRestored(const QString& instrument) override;
    void NoDataSeen(const QString& instrument, qint64 from, qint64 to,
                    const QString& reason) override;
    void SetInstrumentState(const QString& instrument, const QString& state) override;
    void QueueNotification(const QString& text, const QString& emailRecipients) override;
    void ControlSeen(const QString& instrument, const monitoring::ControlHolders& holders) override;

    // AMeasurementResultsPort
    bool DatabaseConnected() const override;
    bool RegisterDefinitions(
        const QString& instrument,
        const std::vector<monitoring::MeasurementTableDefinition>& definitions) override;
    void MeasurementsRecorded(const monitoring::MeasurementBatch& batch) override;
    bool RecordMeasurements(const monitoring::MeasurementBatch& batch) override;
    std::optional<qint64> ResumeTestRun(const QString& instrument, const QString& location,
                                        qint64 firstRecord, qint64 lastRecord) override;
    bool AddUserEvent(monitoring::AUserEventPort* event) override;
    bool RemoveUserEvent(monitoring::AUserEventPort* event) override;
    void NewMeasurements(qint64 newestTime) override;
    void UpdateClockOffset(const QString& instrument, qint64 newestTime) override;

    // AReportMaker, on the generator thread.
    void MakeReport(const ReportRequest& request) override;

    bool DeleteTestRuns(const QStringList& numbers);
    bool TestRunNumbers(QStringList* numbers);
    bool TestRunDescriptions(QStringList* descriptions);

    ReportGeneratorThread& Generator() { return *generator_; }
    TickThread& Tick() { return *tick_; }
    ControlHistory& History() { return controlHistory_; }
    // An episode ended (from the tick thread too): kept for the run's digest.
    void EpisodeEnded(const monitoring::EpisodeNote& note) { digests_.EpisodeEnded(note); }
    const QString& HostName() const { return hostName_; }

    // Stops both workers (program exit); they end within a second.
    void StopThreads();
    // Program exit: every run this program opened ends with its last recorded time and the
    // instruments' recording leases are given back.
    void CloseOpenRuns();
    // The database stopped answering and has not come back.
    bool RecordingHeldBack() const { return down_; }
    // Something could not be recorded: the database is away, another program records one of the
    // instruments, or batches still wait in the local journal.
    bool RecordingTroubled() const { return down_ || !refused_.empty() || !held_.IsEmpty(); }

    // Once a second on the user-interface thread: while the database is away or batches wait,
    // tries it again when its time has come and hands on what waited; otherwise nothing.
    void KeepUp();
    // Batches held in the local journal until the database takes them (a gauge for the console).
    qint64 HeldBatchCount() const { return held_.Count(); }
    // The measurement rows this manager has written for an instrument.
    qint64 RowsWritten(const QString& instrument) const {
        const auto it = rowsWritten_.find(instrument);
        return it != rowsWritten_.end() ? it->second : 0;
    }

    // The operator's texts.
    static QString UnavailableText(const QString& reason);
    static QString AvailableAgainText();
    static QString HeldLocallyText(qint64 batches);
    static QString HeldRecordedText(qint64 batches);
    static QString RefusedText(const QString& instrument, const QString& holder);

private:
    struct PendingStart {
        QString location;
        qint64 startTime = 0;
    };

    // True when writing may be tried now: the database answers, or the retry time has come and
    // it answers again.
    bool Available();
    // Writes the intervals without data that waited; those that fail wait on.
    void WritePendingNoData();
    void MarkDown(const QString& reason);
    void MarkUp();
    void Notice(const QString& text) const;
    // The start of a run, once the instrument's lease is ours; false while the database fails.
    bool StartRun(const QString& instrument, const PendingStart& start);
    // Renews the held leases every few seconds; an instrument that another program took over
    // meanwhile is no longer recorded here. False when the database failed.
    bool KeepLeases();
    qint64 LeaseExpiry() const;
    static constexpr qint64 kLeaseBeatSeconds = 5;
    // Keeps a batch that cannot be written now in the local journal, behind the ones there; false
    // when it could not be kept (the instrument still holds its records).
    bool Hold(const monitoring::MeasurementBatch& batch);
    // Writes the held batches, oldest first, each removed once stored; false when one could not
    // be written now (it stays first). Without all, at most kReplayedAtOnce of them; drained tells
    // whether none is left.
    bool ReplayHeld(bool* drained = nullptr, bool all = false);
    static constexpr int kReplayedAtOnce = 200;
    // The run is stored for the instrument in this database (a journal may outlive its database).
    bool RunStored(const QString& instrument, qint32 testRun, bool* stored);

    ResultsDatabase* database_;
    ResultsManagerOptions options_;
    QString hostName_;
    std::map<QString, QStringList> tables_;
    std::unique_ptr<TickThread> tick_;
    std::unique_ptr<ReportGeneratorThread> generator_;
    ControlHistory controlHistory_;
    DigestCollector digests_;
    DigestSink DigestOutputs() const;
    // The open run's number of an instrument; 0 without one.
    qint32 OpenRunNumber(const QString& instrument) const;
    bool down_ = false;
    int retrySeconds_ = 0;
    std::chrono::steady_clock::time_point nextTry_{};
    std::map<QString, std::vector<monitoring::MeasurementTableDefinition>> pendingDefinitions_;
    std::map<QString, PendingStart> pendingStarts_;
    struct LateRun {
        QString instrument;
        PendingStart start;
        qint64 endTime = 0;
    };
    std::vector<LateRun> lateRuns_;  // runs that started and ended while the database was away
    std::map<qint32, qint64> pendingEnds_;  // test run -> end time
    std::map<QString, qint64> leases_;      // instrument -> last renewal
    qint64 leasesRenewed_ = 0;
    struct Refusal {
        QString holder;  // the PC that records the instrument
        QString location;
        qint64 nextTry = 0;
    };
    std::map<QString, Refusal> refused_;
    std::map<QString, qint64> rowsWritten_;
    HeldBatches held_;
    // Intervals without data that could not be written yet (the database was away).
    struct PendingNoData {
        QString instrument;
        qint32 testRun = 0;
        NoDataInterval interval;
    };
    std::vector<PendingNoData> pendingNoData_;
    // The numbers of the runs that started while the database was away, by instrument and start.
    std::map<std::pair<QString, qint64>, std::pair<qint32, qint32>> startedLate_;
    qint64 heldAtOutage_ = 0;
};

}  // namespace results
