#pragma once

// The single entry point of the results subsystem for instrument events: each event goes to the
// results database and to the report generator under the report lock, so recording and report
// reading never overlap. Owns the report generator and tick threads.

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

#include "monitoring/measurement_results_port.h"
#include "monitoring/results_port.h"
#include "results/control_history.h"
#include "results/report_generator_thread.h"
#include "results/report_request.h"
#include "results/run_digest.h"
#include "results/tick_thread.h"

class ANotificationPort;

namespace results {

class ResultsDatabase;

struct ResultsManagerOptions {
    // The e-mail sender for notification and report mails; may be null.
    ANotificationPort* mail = nullptr;
    // Runs on the generator thread after a report file was written.
    std::function<void(const QString& path, bool showWindow)> reportWritten;
    // Each worker's closed flag.
    std::function<void()> generatorClosed;
    std::function<void()> tickClosed;
    // The installation folder of the report files; empty: the "InstallDir" setting's.
    QString installDir;
    // 1000 but for the tests.
    int periodMs = 1000;
    bool startThreads = true;
};

class ResultsManager final : public AResultsPort,
                             public AMeasurementResultsPort,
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
    void SetInstrumentState(const QString& instrument, const QString& state) override;
    void QueueNotification(const QString& text, const QString& emailRecipients) override;
    void ControlSeen(const QString& instrument, const ControlHolders& holders) override;

    // AMeasurementResultsPort
    bool DatabaseConnected() const override;
    bool RegisterDefinitions(const QString& instrument,
                             const std::vector<MeasurementTableDefinition>& definitions) override;
    void MeasurementsRecorded(const MeasurementBatch& batch) override;
    bool AddUserEvent(AUserEventPort* event) override;
    bool RemoveUserEvent(AUserEventPort* event) override;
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
    void EpisodeEnded(const EpisodeNote& note) { digests_.EpisodeEnded(note); }
    const QString& HostName() const { return hostName_; }

    // Stops both workers (program exit); they end within a second.
    void StopThreads();

private:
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
};

}  // namespace results
