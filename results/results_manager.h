#pragma once

// The single entry point of the results subsystem for instrument events: each event is posted to
// the results worker, which writes it to the results database and tells the report generator
// under the report lock, so recording and report reading never overlap. The user-interface
// thread never waits for the database; it reads what the worker last published. Owns the report
// generator and the results worker.

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "monitoring/measurement_results_port.h"
#include "monitoring/results_port.h"
#include "results/control_history.h"
#include "results/held_batches.h"
#include "results/report_generator_thread.h"
#include "results/report_request.h"
#include "results/results_worker.h"
#include "results/run_digest.h"

namespace monitoring {
class ANotificationPort;
class CUserEventRegistry;
}  // namespace monitoring

namespace results {

class CVellDatabase;
class ResultsDatabase;

struct ResultsManagerOptions {
    // The e-mail sender for notification and report mails; may be null.
    monitoring::ANotificationPort* mail = nullptr;
    // Runs on the generator thread after a report file was written.
    std::function<void(const QString& path, bool showWindow)> reportWritten;
    // Each worker's closed flag.
    std::function<void()> generatorClosed;
    std::function<void()> workerClosed;
    // Where the events of the open runs are registered (the dialogs register through the
    // manager too); may be null.
    monitoring::CUserEventRegistry* userEvents = nullptr;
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
    // False: no worker threads; the database calls run on the caller's thread (benchmarks of the
    // write path).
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
    // Always true: the batch is written by the worker, or kept in the local journal until the
    // database takes it.
    bool RecordMeasurements(const monitoring::MeasurementBatch& batch) override;
    monitoring::RunResumption ResumeTestRun(const QString& instrument, const QString& location,
                                            qint64 firstRecord, qint64 lastRecord) override;
    bool RunTakenOver(const QString& instrument) override;
    bool RecordedElsewhere(const QString& instrument) const override;
    bool AddUserEvent(monitoring::AUserEventPort* event) override;
    bool RemoveUserEvent(monitoring::AUserEventPort* event) override;
    void UpdateClockOffset(const QString& instrument, qint64 newestTime) override;

    // AReportMaker, on the generator thread.
    void MakeReport(const ReportRequest& request) override;

    ReportGeneratorThread& Generator() { return *generator_; }
    // Jobs posted to the results worker and not finished yet.
    std::size_t PendingJobs() const { return worker_->Pending(); }
    ControlHistory& History() { return controlHistory_; }
    // An episode ended (from the tick thread too): kept for the run's digest.
    void EpisodeEnded(const monitoring::EpisodeNote& note) { digests_.EpisodeEnded(note); }
    const QString& HostName() const { return hostName_; }

    // A window's read: runs on the results worker, behind the jobs posted before, with the first
    // connection (null while the database is not connected); the continuation it returns runs on
    // the user-interface thread unless the manager is gone by then.
    void PostRead(std::function<std::function<void()>(CVellDatabase* database)> read);

    // Stops both workers (program exit) once the worker has run the jobs posted before.
    void StopThreads();
    // Program exit: every run this program opened ends with its last recorded time and the
    // instruments' recording leases are given back (posted to the worker).
    void CloseOpenRuns();
    // The database stopped answering and has not come back.
    bool RecordingHeldBack() const { return heldBack_.load(); }
    // Something could not be recorded: the database is away, another program records one of the
    // instruments, or batches still wait in the local journal.
    bool RecordingTroubled() const { return troubled_.load(); }

    // While the database is away or batches wait, tries it again when its time has come and
    // hands on what waited; otherwise nothing. The worker does it once a period by itself.
    void KeepUp();
    // Batches held locally until the database takes them (a gauge for the console).
    qint64 HeldBatchCount() const { return heldCount_.load(); }
    // The measurement rows this manager has written for an instrument.
    qint64 RowsWritten(const QString& instrument) const;
    // This program holds the instrument's recording lease (as of its last beat at the latest).
    bool LeaseHeld(const QString& instrument) const;

    // The operator's texts.
    static QString UnavailableText(const QString& reason);
    static QString AvailableAgainText();
    static QString HeldLocallyText(qint64 batches);
    static QString HeldRecordedText(qint64 batches);
    // What the last replay could not record: "<n> batches of <instrument> (<reason>)", joined.
    static QString HeldRecordedText(qint64 batches, const QStringList& notRecorded,
                                    const QString& setAsidePath);
    static QString SetAsideText(const QString& instrument, const QString& reason,
                                const QString& setAsidePath);
    // Batches the database refused for their content and that were set aside, this run.
    qint64 SetAsideCount() const { return setAsideCount_.load(); }
    static QString RefusedText(const QString& instrument, const QString& holder);
    static QString TakenOverText(const QString& instrument, const QString& holder);
    static QString LeaseLostText(const QString& holder);
    static QString HandedOnText(const QString& instrument);

private:
    // Runs the job on the worker, then publishes what the user-interface thread reads.
    void Post(std::function<void()> job);
    // Runs on the user-interface thread unless the manager is gone by then.
    void PostToUi(std::function<void()> job) const;
    // On the worker: the figures and flags the user-interface thread reads.
    void Publish();

    // The worker's side of the public calls of the same names.
    void DoStartUp();
    void DoRegisterDefinitions(
        const QString& instrument,
        const std::vector<monitoring::MeasurementTableDefinition>& definitions);
    void DoTestRunStarted(const QString& instrument, const QString& location, qint64 startTime);
    void DoTestRunEnded(const QString& instrument, qint64 endTime);
    void DoRecordMeasurements(const std::shared_ptr<const monitoring::MeasurementBatch>& shared);
    // Commits the transaction the batches of a measurement tick share: they count as written
    // then, and go to the local journal, in their order, when the commit fails.
    void EndTick();
    // Rolls the tick's transaction back and sends its batches to the local journal (an outage).
    void AbandonTick();
    // The driver rolled the tick's transaction back with a batch that failed: the tick's other
    // batches are written again, each on its own. False when one failed (the database went
    // away): it and those after it went to the local journal.
    bool RewriteLostTick();
    std::optional<qint64> DoResumeTestRun(const QString& instrument, qint64 firstRecord,
                                          qint64 lastRecord);
    void DoKeepUp();
    void DoCloseOpenRuns();
    void DoNoDataSeen(const QString& instrument, qint64 from, qint64 to, const QString& reason);
    // The instruments with a run left open in the database by an earlier program.
    void LoadResumable();

    struct PendingStart {
        QString location;
        qint64 startTime = 0;
    };

    // True when writing may be tried now: the database answers, or the retry time has come and
    // it answers again.
    bool Available();
    // Writes the intervals without data that waited; those the database cannot take now wait on,
    // one it refuses for its content is logged and dropped.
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
    // The batches of a tick share one transaction until the worker has been idle this long, or
    // at most this long after its first batch, so rows reach the readers soon.
    static constexpr int kTickQuietMs = 20;
    static constexpr int kTickLongestMs = 250;
    // Keeps a batch that cannot be written now in the local journal, behind the ones there; in
    // memory, in order, while the journal cannot be written.
    void Hold(const monitoring::MeasurementBatch& batch);
    // The batches kept in memory go to the journal; false while they cannot.
    bool HoldUnheld();
    // Writes the held batches, oldest first, each removed once stored; false when one could not
    // be written now (it stays first). Without all, at most kReplayedAtOnce of them; drained tells
    // whether none is left.
    bool ReplayHeld(bool* drained = nullptr, bool all = false);
    static constexpr int kReplayedAtOnce = 200;
    // The run is stored for the instrument in this database (a journal may outlive its database).
    bool RunStored(const QString& instrument, qint32 testRun, bool* stored);
    // The held batch's run in this database, stored now where the database lacks it (it began
    // while the database was away, or the database was made anew); false when the database
    // failed, with refusal set when it refused the run for its content.
    bool HeldRun(const HeldBatch& held, qint32* testRun, qint32* groupTest, QString* refusal);
    // The records of a batch the database refused for its content, written one by one with
    // write: those it refuses too are set aside with the reason; false when the database failed
    // otherwise, with the records from the failed one on left in rest.
    bool WriteEachRecord(const HeldBatch& held,
                         const std::function<bool(const monitoring::MeasurementBatch&)>& write,
                         bool fromJournal, qint64* written, monitoring::MeasurementBatch* rest);
    // Keeps the batch beside the journal with the reason the database gave; told once for each
    // instrument. fromJournal: named when the journal's replay is announced.
    void SetAside(const HeldBatch& held, bool fromJournal);
    HeldBatch Described(const monitoring::MeasurementBatch& batch) const;
    // Ends the runs stored for held batches that nothing continued, with their last record.
    void EndHeldRuns();
    ResultsDatabase* database_;
    ResultsManagerOptions options_;
    QString hostName_;
    std::map<QString, QStringList> tables_;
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
    // On the worker: takes the lease of an instrument another program recorded, once that one
    // stopped renewing it.
    void TakeOver(const QString& instrument, Refusal& refusal);
    void TakeOverExpired();
    // Leaves instruments to other live supervisors while this one records more than its share.
    void Rebalance(qint64 now);
    qint64 nextRebalance_ = 0;
    // refused_ changes through these, which tell the user-interface thread.
    void Refuse(const QString& instrument, Refusal refusal);
    void EndRefusal(const QString& instrument);
    std::map<QString, qint64> rowsWritten_;
    // The batches written in the open tick's transaction, in their order.
    std::vector<std::shared_ptr<const monitoring::MeasurementBatch>> tickBatches_;
    std::chrono::steady_clock::time_point tickOpened_{};
    HeldBatches held_;
    // Intervals without data that could not be written yet (the database was away).
    struct PendingNoData {
        QString instrument;
        qint32 testRun = 0;
        NoDataInterval interval;
    };
    std::vector<PendingNoData> pendingNoData_;
    // Writes one interval; false when the database cannot take it now.
    bool WriteNoData(const PendingNoData& pending);
    // The numbers of the runs that started while the database was away, by instrument and start.
    std::map<std::pair<QString, qint64>, std::pair<qint32, qint32>> startedLate_;
    qint64 heldAtOutage_ = 0;
    // Batches the journal could not take (its disk failed), in arrival order.
    struct Unheld {
        QString instrument;
        qint32 testRun = 0;
        qint32 groupTest = 0;
        qint64 runStart = 0;
        monitoring::MeasurementBatch batch;
    };
    std::deque<Unheld> unheld_;
    bool closed_ = false;
    // Batches the database refused for their content, kept with the reason.
    HeldBatches setAside_;
    QString setAsidePath_;
    // Instruments whose run the database refused for its content (a name too long for it), with
    // the reason; their batches are set aside until the run ends.
    std::map<QString, QString> runRefused_;
    std::set<QString> toldSetAside_;
    std::map<QString, QString> locations_;  // instrument -> location of its last start
    std::map<qint32, qint64> runStarts_;    // test run -> start, for the runs started here
    // Held runs the database lacked, stored anew: (instrument, held number) -> (number, group).
    std::map<std::pair<QString, qint32>, std::pair<qint32, qint32>> renumbered_;
    std::map<qint32, QString> heldRuns_;    // runs stored for held batches -> instrument
    std::map<qint32, qint64> heldRunEnds_;  // their newest record written
    // Since the journal was last empty: batches written from it, and those set aside meanwhile
    // by instrument with the reason.
    qint64 replayed_ = 0;
    std::map<QString, std::pair<qint64, QString>> notRecorded_;
    std::atomic<qint64> setAsideCount_{0};

    // Published by the worker for the user-interface thread.
    std::atomic<bool> heldBack_{false};
    std::atomic<bool> troubled_{false};
    std::atomic<qint64> heldCount_{0};
    mutable std::mutex publishedMutex_;  // guards the two below; never held across a statement
    std::map<QString, qint64> rowsPublished_;
    std::set<QString> leasesPublished_;
    qint64 leasesPublishedAt_ = -1;  // the beat they were copied at (worker only)
    // What a first read of each instrument may continue: a run left open, or its newest run,
    // ended by an earlier program; empty: not read yet.
    struct ResumableRuns {
        bool anyOpen = false;
        qint64 newestStart = 0;
        qint64 newestEnd = 0;  // 0: open
    };
    std::optional<std::map<QString, ResumableRuns>> resumable_;

    // User-interface thread only: the instruments whose resumption the worker was asked about,
    // and its answers.
    std::set<QString> resumeAsked_;
    std::map<QString, monitoring::RunResumption> resumeAnswers_;
    // Instruments whose lease this program took from another that stopped recording them; their
    // follower reads the run again as at a first read, which continues the other's run.
    std::set<QString> takenOver_;
    // The instruments another program records (the worker's refusals, as last told).
    std::set<QString> recordedElsewhere_;
    // Lives on the user-interface thread; continuations posted to it go with it.
    std::unique_ptr<QObject> uiContext_;
    // Last: it ends before the members its jobs use.
    std::unique_ptr<ResultsWorker> worker_;
};

}  // namespace results
