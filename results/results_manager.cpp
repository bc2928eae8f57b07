#include "results/results_manager.h"

#include "platform/clock.h"
#include "platform/host_identity.h"
#include "platform/named_lock.h"
#include "results/dynamic_set.h"
#include "results/report_builder.h"
#include "results/results_database.h"
#include "results/results_recorder.h"
#include "results/table_catalogue.h"
#include "results/vell_database.h"

namespace results {

namespace {

using platform::NamedLockGuard;

// A row carries the value of one item, so in a group of several value columns every row leaves
// the others NULL; tables made with NOT NULL value columns could never take such a row.
bool MakeSharedGroupColumnsNullable(CVellDatabase& database,
                                    const MeasurementTableDefinition& definition, bool recording) {
    if (definition.Columns().size() < 2) {
        return true;
    }
    CDynamicEditableSet set;
    if (!set.Discover(database, definition.GroupName())) {
        return false;
    }
    return MakeValueColumnsNullable(database, definition.GroupName(), set, recording,
                                    [](int) { return true; });
}

}  // namespace

ResultsManager::ResultsManager(ResultsDatabase* database, ResultsManagerOptions options)
    : database_(database), options_(std::move(options)), hostName_(platform::HostName()) {
    tick_ = std::make_unique<TickThread>(options_.tickClosed, options_.periodMs);
    generator_ = std::make_unique<ReportGeneratorThread>(
        this, options_.mail, options_.generatorClosed, options_.periodMs);
    generator_->SetHostName(hostName_);
    if (options_.startThreads) {
        tick_->Start();
        generator_->Start();
    }
}

ResultsManager::~ResultsManager() {
    StopThreads();
    // The generator's thread uses this object; it must end before the members go.
    generator_.reset();
    tick_.reset();
}

void ResultsManager::StopThreads() {
    tick_->Stop();
    generator_->Stop();
}

bool ResultsManager::DatabaseInitialised() const {
    return database_ != nullptr && database_->IsInitialised();
}

bool ResultsManager::DatabaseConnected() const {
    return DatabaseInitialised() && database_->Recorder() != nullptr;
}

bool ResultsManager::RegisterDefinitions(
    const QString& instrument, const std::vector<MeasurementTableDefinition>& definitions) {
    if (!DatabaseConnected() || database_->Catalogue() == nullptr) {
        return false;
    }
    const bool ok = database_->Catalogue()->RegisterDefinitions(instrument, definitions,
                                                                *database_->Recorder());
    if (ok) {
        for (const MeasurementTableDefinition& definition : definitions) {
            MakeSharedGroupColumnsNullable(*database_->First(), definition,
                                           database_->Recorder()->RecordingInProgress());
        }
        QStringList tables;
        for (const MeasurementTableDefinition& definition : definitions) {
            tables << definition.GroupName();
        }
        NamedLockGuard report(ReportGeneratorThread::kReportLockName);
        tables_[instrument] = tables;
    }
    return ok;
}

void ResultsManager::TestRunStarted(const QString& instrument, const QString& location,
                                    qint64 startTime) {
    NamedLockGuard report(ReportGeneratorThread::kReportLockName);
    generator_->SetInstrumentState(instrument, instrument_state::kNoTrouble);
    generator_->RunStarted(instrument, startTime);
    digests_.RunStarted(instrument, startTime);
    if (DatabaseConnected()) {
        database_->Recorder()->StartTestRun(instrument, location, startTime);
        controlHistory_.RunStarted(database_->First(), instrument, OpenRunNumber(instrument),
                                   startTime);
    }
}

void ResultsManager::MeasurementsRecorded(const MeasurementBatch& batch) {
    NamedLockGuard report(ReportGeneratorThread::kReportLockName);
    if (batch.IsEmpty()) {
        return;
    }
    generator_->SetInstrumentState(batch.Records().front().InstrumentName(),
                                   instrument_state::kProblemsDetected);
    if (DatabaseConnected()) {
        database_->Recorder()->RecordBatch(batch);
    }
}

void ResultsManager::TestRunEnded(const QString& instrument, qint64 endTime) {
    NamedLockGuard report(ReportGeneratorThread::kReportLockName);
    if (DatabaseConnected()) {
        database_->Recorder()->EndTestRun(instrument, endTime);
        digests_.RunEnded(database_->First(), instrument, DigestOutputs(), platform::NowSeconds());
    }
    generator_->SetInstrumentState(instrument, instrument_state::kTestCompleted);
    generator_->RunEnded(instrument);
}

void ResultsManager::ConnectionLost(const QString& instrument) {
    NamedLockGuard report(ReportGeneratorThread::kReportLockName);
    generator_->ConnectionLost(instrument);
    generator_->SetInstrumentState(instrument, instrument_state::kConnectionLost);
    controlHistory_.NoDataBegan(database_->First(), OpenRunNumber(instrument),
                                platform::NowSeconds());
}

void ResultsManager::ConnectionRestored(const QString& instrument) {
    NamedLockGuard report(ReportGeneratorThread::kReportLockName);
    generator_->SetInstrumentState(instrument, instrument_state::kConnectionRestored);
    generator_->ConnectionRestored(instrument);
    controlHistory_.NoDataEnded(database_->First(), OpenRunNumber(instrument),
                                platform::NowSeconds());
}

void ResultsManager::ControlSeen(const QString& instrument, const ControlHolders& holders) {
    controlHistory_.Seen(database_->First(), instrument, OpenRunNumber(instrument), holders,
                         platform::NowSeconds());
}

DigestSink ResultsManager::DigestOutputs() const {
    DigestSink sink;
    sink.mail = options_.mail;
    sink.installDir = options_.installDir;
    if (options_.reportWritten) {
        sink.written = [written = options_.reportWritten](const QString& path) {
            written(path, false);
        };
    }
    return sink;
}

qint32 ResultsManager::OpenRunNumber(const QString& instrument) const {
    const InstrumentTestRun* run =
        DatabaseConnected() ? database_->Recorder()->OpenRun(instrument) : nullptr;
    return run != nullptr ? run->testRun : 0;
}

void ResultsManager::SetInstrumentState(const QString& instrument, const QString& state) {
    generator_->SetInstrumentState(instrument, state);
}

void ResultsManager::QueueNotification(const QString& text, const QString& emailRecipients) {
    generator_->QueueNotification(text, emailRecipients);
}

bool ResultsManager::AddUserEvent(AUserEventPort* event) {
    return DatabaseConnected() && database_->Recorder()->AddUserEvent(event);
}

bool ResultsManager::RemoveUserEvent(AUserEventPort* event) {
    return DatabaseConnected() && database_->Recorder()->RemoveUserEvent(event);
}

void ResultsManager::NewMeasurements(qint64 newestTime) {
    tick_->NewMeasurements(newestTime);
}

void ResultsManager::UpdateClockOffset(const QString& instrument, qint64 newestTime) {
    generator_->UpdateClockOffset(instrument, newestTime);
    if (DatabaseConnected()) {
        digests_.Periodic(database_->First(), instrument, DigestOutputs(), platform::NowSeconds());
    }
}

void ResultsManager::MakeReport(const ReportRequest& request) {
    NamedLockGuard report(ReportGeneratorThread::kReportLockName);
    if (!DatabaseConnected()) {
        return;
    }
    const qint32 groupTest =
        database_->Recorder()->CurrentGroupTest() - (request.completed ? 1 : 0);
    ReportSources sources;
    sources.database = database_->Second();
    sources.testRuns = database_->SecondTestRuns();
    sources.tables = tables_;
    generator_->CopyStates(&sources.states);
    sources.mail = options_.mail;
    sources.fileWritten = options_.reportWritten;
    sources.installDir = options_.installDir;
    ReportBuilder builder(request, hostName_, groupTest, std::move(sources));
    builder.Build();
}

bool ResultsManager::DeleteTestRuns(const QStringList& numbers) {
    return DatabaseConnected() && database_->Catalogue() != nullptr &&
           database_->Catalogue()->DeleteTestRuns(numbers);
}

bool ResultsManager::TestRunNumbers(QStringList* numbers) {
    return DatabaseConnected() && database_->Catalogue() != nullptr &&
           database_->Catalogue()->TestRunNumbers(numbers);
}

bool ResultsManager::TestRunDescriptions(QStringList* descriptions) {
    return DatabaseConnected() && database_->Catalogue() != nullptr &&
           database_->Catalogue()->TestRunDescriptions(descriptions);
}

}  // namespace results
