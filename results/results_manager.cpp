#include "results/results_manager.h"

#include <QDateTime>
#include <QMetaObject>
#include <algorithm>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/host_identity.h"
#include "platform/install_dir.h"
#include "platform/named_lock.h"

#include "monitoring/mrs_parsing.h"
#include "monitoring/user_event_port.h"
#include "monitoring/user_event_registry.h"
#include "results/dynamic_set.h"
#include "results/recording_lease.h"
#include "results/report_builder.h"
#include "results/results_database.h"
#include "results/results_recorder.h"
#include "results/table_catalogue.h"
#include "results/vell_database.h"
#include "results/vell_mfc_project_set.h"

using monitoring::MeasurementBatch;
using monitoring::MeasurementTableDefinition;

namespace results {

namespace {

using platform::NamedLockGuard;

// A row carries the value of one item, so in a group of several value columns every row leaves
// the others NULL; tables made with NOT NULL value columns could never take such a row.
monitoring::MeasurementRecord CopyOf(const monitoring::MeasurementRecord& record) {
    monitoring::MeasurementRecord copy(record.InstrumentName(), record.Group(),
                                       record.Measurement(), record.Time().GetTime());
    for (std::size_t i = 0; i < record.ValueCount(); ++i) {
        copy.AddValue(record.ValueNames().value(static_cast<qsizetype>(i)),
                      record.Value(i).Clone());
    }
    return copy;
}

QString RefusalReason(const odbc::Diagnostic& error) {
    const QString message = error.message.trimmed();
    return message.isEmpty() ? QStringLiteral("SQLSTATE ") + error.sqlState : message;
}

bool MakeSharedGroupColumnsNullable(CVellDatabase& database,
                                    const MeasurementTableDefinition& definition, bool recording) {
    if (definition.Columns().size() < 2) {
        return true;
    }
    const QString table = database.Dialect().Identifier(definition.GroupName());
    CDynamicEditableSet set;
    if (!set.Discover(database, table)) {
        return false;
    }
    return MakeValueColumnsNullable(database, table, set, recording, [](int) { return true; });
}

// A PC time in the instrument's clock, through the offset its newest records showed, so that what
// this PC sees sorts among the instrument's records; the PC's own time while none is known.
qint64 InstrumentTime(ReportGeneratorThread& generator, const QString& instrument, qint64 pcTime) {
    return pcTime + generator.ClockOffset(instrument).value_or(0);
}

}  // namespace

ResultsManager::ResultsManager(ResultsDatabase* database, ResultsManagerOptions options)
    : database_(database),
      options_(std::move(options)),
      hostName_(platform::HostName()),
      uiContext_(std::make_unique<QObject>()) {
    worker_ = std::make_unique<ResultsWorker>(
        options_.periodMs,
        [this] {
            DoKeepUp();
            Publish();
        },
        options_.workerClosed);
    // A tick's batches come within a few milliseconds of each other: they share a transaction
    // until the worker has been idle for a moment.
    worker_->SetQuietStep(kTickQuietMs, [this] {
        EndTick();
        Publish();
    });
    controlHistory_.SetPoster([this](std::function<void()> job) { PostToUi(std::move(job)); });
    generator_ = std::make_unique<ReportGeneratorThread>(
        this, options_.mail, options_.generatorClosed, options_.periodMs);
    generator_->SetHostName(hostName_);
    QString journalPath = options_.journalPath;
    if (journalPath.isEmpty()) {
        journalPath = HeldBatches::PathIn(options_.installDir.isEmpty() ? platform::InstallDir()
                                                                        : options_.installDir);
    }
    QString damaged;
    if (!held_.Open(journalPath, &damaged)) {
        platform::DebugOutput(QStringLiteral("The results journal cannot be opened: ") +
                              held_.LastError());
    }
    if (!damaged.isEmpty()) {
        Notice(damaged);
    }
    setAsidePath_ = HeldBatches::SetAsidePathOf(journalPath);
    if (QString aside; !setAside_.Open(setAsidePath_, &aside)) {
        platform::DebugOutput(QStringLiteral("The journal of refused results cannot be opened: ") +
                              setAside_.LastError());
    } else if (!aside.isEmpty()) {
        Notice(aside);
    }
    heldCount_ = held_.Count();
    troubled_ = !held_.IsEmpty();
    if (options_.startThreads) {
        generator_->Start();
        worker_->Start();
    }
    Post([this] { DoStartUp(); });
}

ResultsManager::~ResultsManager() {
    CloseOpenRuns();
    StopThreads();
    // The generator's thread uses this object, generator_ itself too: it ends before the member
    // is reset, which empties the pointer before it destroys what it held.
    generator_->Join();
    generator_.reset();
    worker_.reset();
    uiContext_.reset();
}

void ResultsManager::StopThreads() {
    worker_->Stop();
    generator_->Stop();
}

void ResultsManager::Post(std::function<void()> job) {
    worker_->Post([this, job = std::move(job)] {
        EndTick();
        job();
        Publish();
    });
}

void ResultsManager::PostToUi(std::function<void()> job) const {
    if (!worker_->Started()) {
        job();
        return;
    }
    QMetaObject::invokeMethod(uiContext_.get(), std::move(job), Qt::QueuedConnection);
}

void ResultsManager::PostRead(std::function<std::function<void()>(CVellDatabase* database)> read) {
    worker_->Post([this, read = std::move(read)] {
        EndTick();
        CVellDatabase* first = DatabaseConnected() ? database_->First() : nullptr;
        if (std::function<void()> done = read(first)) {
            PostToUi(std::move(done));
        }
    });
}

void ResultsManager::Publish() {
    heldBack_ = down_;
    // Results the database refused for their content were not recorded either.
    troubled_ = down_ || !refused_.empty() || !held_.IsEmpty() || !unheld_.empty() ||
                setAsideCount_.load() > 0;
    heldCount_ = held_.Count() + static_cast<qint64>(unheld_.size());
    std::lock_guard lock(publishedMutex_);
    rowsPublished_ = rowsWritten_;
    // The leases held, again at each beat or when their number changes: a metric's freshness.
    if (leasesRenewed_ != leasesPublishedAt_ || leases_.size() != leasesPublished_.size()) {
        leasesPublishedAt_ = leasesRenewed_;
        leasesPublished_.clear();
        for (const auto& [instrument, renewed] : leases_) {
            leasesPublished_.insert(instrument);
        }
    }
}

bool ResultsManager::LeaseHeld(const QString& instrument) const {
    std::lock_guard lock(publishedMutex_);
    return leasesPublished_.count(instrument) > 0;
}

qint64 ResultsManager::RowsWritten(const QString& instrument) const {
    std::lock_guard lock(publishedMutex_);
    const auto it = rowsPublished_.find(instrument);
    return it != rowsPublished_.end() ? it->second : 0;
}

void ResultsManager::DoStartUp() {
    if (!DatabaseConnected()) {
        return;
    }
    NamedLockGuard report(ReportGeneratorThread::kReportLockName);
    if (!held_.IsEmpty()) {
        // What an earlier start could not store goes first, before any run resumes.
        heldAtOutage_ = held_.Count();
        Notice(HeldLocallyText(heldAtOutage_));
        if (!ReplayHeld(nullptr, true)) {
            MarkDown(database_->FailureText().isEmpty() ? QStringLiteral("a write failed")
                                                        : database_->FailureText());
            return;
        }
    }
    LoadResumable();
}

void ResultsManager::LoadResumable() {
    std::vector<TestRunRow> rows;
    if (database_->FirstTestRuns() == nullptr || !database_->FirstTestRuns()->ReadAll(&rows)) {
        return;  // unknown: each first read asks the worker
    }
    std::map<QString, ResumableRuns> instruments;
    for (const TestRunRow& row : rows) {  // in the order of their numbers
        ResumableRuns& runs = instruments[row.instrument];
        runs.anyOpen = runs.anyOpen || row.endTime == 0;
        runs.newestStart = row.startTime;
        runs.newestEnd = row.endTime;
    }
    std::lock_guard lock(publishedMutex_);
    resumable_ = std::move(instruments);
}

QString ResultsManager::UnavailableText(const QString& reason) {
    return QStringLiteral("Results database unavailable (") + reason +
           QStringLiteral("): results are held locally and recorded when it answers again");
}

QString ResultsManager::HeldLocallyText(qint64 batches) {
    return QStringLiteral("results held locally: %1 batches").arg(batches);
}

QString ResultsManager::HeldRecordedText(qint64 batches) {
    return QStringLiteral("Results held locally are recorded in the results database (%1 batches)")
        .arg(batches);
}

QString ResultsManager::HeldRecordedText(qint64 batches, const QStringList& notRecorded,
                                         const QString& setAsidePath) {
    QString text = HeldRecordedText(batches);
    if (!notRecorded.isEmpty()) {
        text += QStringLiteral("; not recorded, refused by the results database and kept in ") +
                setAsidePath + QStringLiteral(": ") + notRecorded.join(QStringLiteral("; "));
    }
    return text;
}

QString ResultsManager::SetAsideText(const QString& instrument, const QString& reason,
                                     const QString& setAsidePath) {
    return QStringLiteral("Results of ") + instrument +
           QStringLiteral(" refused by the results database (") + reason +
           QStringLiteral("): they are kept in ") + setAsidePath +
           QStringLiteral(" and the other results are recorded");
}

QString ResultsManager::AvailableAgainText() {
    return QStringLiteral("Results database available again: recording resumed");
}

QString ResultsManager::RefusedText(const QString& instrument, const QString& holder) {
    return QStringLiteral("Results of ") + instrument + QStringLiteral(" are not recorded: ") +
           holder + QStringLiteral(" already records this instrument into the results database");
}

QString ResultsManager::HandedOnText(const QString& instrument) {
    return QStringLiteral("Results of ") + instrument +
           QStringLiteral(
               " are left to another supervisor of the results database, so that the "
               "supervisors share the fleet");
}

QString ResultsManager::LeaseLostText(const QString& holder) {
    return holder + QStringLiteral(" records this instrument since this program's lease ran out");
}

QString ResultsManager::TakenOverText(const QString& instrument, const QString& holder) {
    return QStringLiteral("Results of ") + instrument + QStringLiteral(" are recorded here now: ") +
           holder + QStringLiteral(" stopped recording this instrument, and its run goes on");
}

void ResultsManager::Notice(const QString& text) const {
    if (options_.databaseNotice) {
        // A buffer of its own: shared with the worker's string, the last of the two threads to
        // let go would free it, an order the thread checker cannot follow into Qt's own code.
        QString own(text.constData(), text.size());
        PostToUi([notice = options_.databaseNotice, own = std::move(own)] { notice(own); });
    }
}

void ResultsManager::MarkDown(const QString& reason) {
    // The batches of the tick's transaction go to the journal before those that fail after them.
    AbandonTick();
    if (!down_) {
        heldAtOutage_ = held_.Count();
    }
    retrySeconds_ = down_ ? std::min(retrySeconds_ * 2, options_.retryCapSeconds) : 1;
    nextTry_ = std::chrono::steady_clock::now() + std::chrono::seconds(retrySeconds_);
    if (!down_) {
        down_ = true;
        Notice(UnavailableText(reason));
    }
}

void ResultsManager::MarkUp() {
    if (down_) {
        down_ = false;
        retrySeconds_ = 0;
        Notice(AvailableAgainText());
    }
}

bool ResultsManager::Available() {
    if (!DatabaseConnected()) {
        return false;
    }
    if (!down_) {
        if (database_->DataFilePresent()) {
            return true;
        }
        MarkDown(database_->FailureText());
        return false;
    }
    if (std::chrono::steady_clock::now() < nextTry_) {
        return false;
    }
    if (!database_->Reconnect()) {
        MarkDown(database_->FailureText());
        return false;
    }
    // Held results are written only for the instruments whose lease is still this program's.
    leasesRenewed_ = 0;
    if (!KeepLeases()) {
        MarkDown(database_->First()->LastError().message.trimmed());
        return false;
    }
    // What waited for the database goes first: definitions, then run starts and ends.
    for (auto it = pendingDefinitions_.begin(); it != pendingDefinitions_.end();) {
        if (!database_->Catalogue()->RegisterDefinitions(it->first, it->second,
                                                         *database_->Recorder())) {
            MarkDown(database_->First()->LastError().message.trimmed());
            return false;
        }
        it = pendingDefinitions_.erase(it);
    }
    for (auto it = pendingEnds_.begin(); it != pendingEnds_.end();) {
        if (!database_->FirstTestRuns()->SetEndTime(it->first, it->second) &&
            !database_->First()->LastError().IsEmpty()) {
            MarkDown(database_->First()->LastError().message.trimmed());
            return false;
        }
        it = pendingEnds_.erase(it);
    }
    while (!lateRuns_.empty()) {
        const LateRun& late = lateRuns_.front();
        if (!StartRun(late.instrument, late.start)) {
            return false;
        }
        if (database_->Recorder()->OpenRun(late.instrument) != nullptr &&
            !database_->Recorder()->EndTestRun(late.instrument, late.endTime)) {
            MarkDown(database_->First()->LastError().message.trimmed());
            return false;
        }
        if (CRecordingLeases* leases = database_->Leases();
            leases != nullptr && leases_.erase(late.instrument) > 0) {
            leases->Release(late.instrument);
        }
        lateRuns_.erase(lateRuns_.begin());
    }
    for (auto it = pendingStarts_.begin(); it != pendingStarts_.end();) {
        if (!StartRun(it->first, it->second)) {
            return false;
        }
        it = pendingStarts_.erase(it);
    }
    return ReplayHeld();
}

bool ResultsManager::StartRun(const QString& instrument, const PendingStart& start) {
    // The run's row is committed before rows refer to it.
    EndTick();
    CRecordingLeases* leases = database_->Leases();
    QString holder;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    switch (leases != nullptr ? leases->Acquire(instrument, now, &holder)
                              : CRecordingLeases::Outcome::Acquired) {
        case CRecordingLeases::Outcome::Acquired:
            break;
        case CRecordingLeases::Outcome::HeldElsewhere:
            if (refused_.find(instrument) == refused_.end()) {
                Notice(RefusedText(instrument, holder));
            }
            Refuse(instrument, {holder, start.location, now + LeaseExpiry()});
            return true;
        case CRecordingLeases::Outcome::Failed:
            if (RefusedForContent(database_->First()->LastError())) {
                break;  // the run's start below is refused the same way, and told
            }
            MarkDown(database_->First()->LastError().message.trimmed());
            return false;
    }
    EndRefusal(instrument);
    leases_[instrument] = now;
    if (!database_->Recorder()->StartTestRun(instrument, start.location, start.startTime) &&
        database_->Recorder()->OpenRun(instrument) == nullptr) {
        const odbc::Diagnostic& error = database_->First()->LastError();
        if (RefusedForContent(error)) {
            // Not an outage: this instrument's results are set aside, the others go on.
            if (leases != nullptr && leases_.erase(instrument) > 0) {
                leases->Release(instrument);
            }
            runRefused_[instrument] = RefusalReason(error);
            return true;
        }
        MarkDown(error.message.trimmed());
        return false;
    }
    runRefused_.erase(instrument);
    runStarts_[database_->Recorder()->OpenRun(instrument)->testRun] = start.startTime;
    if (down_ || !held_.IsEmpty()) {
        // Batches of this run may wait in the journal under its start.
        const InstrumentTestRun* run = database_->Recorder()->OpenRun(instrument);
        startedLate_[{instrument, start.startTime}] = {run->testRun, run->groupTest};
    }
    return true;
}

HeldBatch ResultsManager::Described(const MeasurementBatch& batch) const {
    HeldBatch held;
    held.instrument = batch.Records().front().InstrumentName();
    if (const auto location = locations_.find(held.instrument); location != locations_.end()) {
        held.location = location->second;
    }
    // A start that waits for the database is newer than any run still open for the instrument.
    if (const auto pending = pendingStarts_.find(held.instrument);
        pending != pendingStarts_.end()) {
        held.runStart = pending->second.startTime;
    } else if (const InstrumentTestRun* run = database_->Recorder()->OpenRun(held.instrument)) {
        held.testRun = run->testRun;
        held.groupTest = run->groupTest;
        const auto start = runStarts_.find(run->testRun);
        held.runStart = start != runStarts_.end() ? start->second : 0;
    }
    held.batch = batch.Copy();
    return held;
}

void ResultsManager::Hold(const MeasurementBatch& batch) {
    HeldBatch held = Described(batch);
    const QString& instrument = held.instrument;
    const qint32 testRun = held.testRun;
    const qint32 groupTest = held.groupTest;
    const qint64 runStart = held.runStart;
    if (const auto refusal = runRefused_.find(instrument); refusal != runRefused_.end()) {
        held.reason = refusal->second;
        SetAside(held, false);
        return;
    }
    if (testRun == 0 && pendingStarts_.find(instrument) == pendingStarts_.end()) {
        return;  // no run to record into (never started): nothing to keep for later
    }
    if (HoldUnheld() && held_.Hold(held)) {
        return;
    }
    if (unheld_.empty()) {
        platform::DebugOutput(QStringLiteral("A batch of results cannot be held locally: ") +
                              held_.LastError());
    }
    Unheld kept{instrument, testRun, groupTest, runStart, batch.Copy()};
    unheld_.push_back(std::move(kept));
}

bool ResultsManager::HoldUnheld() {
    while (!unheld_.empty()) {
        const Unheld& first = unheld_.front();
        if (!held_.Hold(first.instrument, first.testRun, first.groupTest, first.runStart,
                        first.batch)) {
            return false;
        }
        unheld_.pop_front();
    }
    return true;
}

bool ResultsManager::RunStored(const QString& instrument, qint32 testRun, bool* stored) {
    CVellDatabase& database = *database_->First();
    const ASqlDialect& d = database.Dialect();
    std::optional<qint32> count;
    if (!database.QueryInt(
            QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ? AND %3 = ?")
                .arg(d.Quote(QStringLiteral("TestRuns")), d.Quote(QStringLiteral("Test Run")),
                     d.Quote(QStringLiteral("Instrument"))),
            {SqlValue::Int(testRun), SqlValue::Text(instrument)}, &count)) {
        return false;
    }
    *stored = count.value_or(0) > 0;
    return true;
}

bool ResultsManager::HeldRun(const HeldBatch& held, qint32* testRun, qint32* groupTest,
                             QString* refusal) {
    refusal->clear();
    ResultsRecorder& recorder = *database_->Recorder();
    if (held.testRun == 0) {
        if (const auto late = startedLate_.find({held.instrument, held.runStart});
            late != startedLate_.end()) {
            *testRun = late->second.first;
            *groupTest = late->second.second;
            return true;
        }
    } else {
        if (const auto stored = renumbered_.find({held.instrument, held.testRun});
            stored != renumbered_.end()) {
            *testRun = stored->second.first;
            *groupTest = stored->second.second;
            return true;
        }
        const InstrumentTestRun* open = recorder.OpenRun(held.instrument);
        bool stored = open != nullptr && open->testRun == held.testRun;
        if (!stored && !RunStored(held.instrument, held.testRun, &stored)) {
            return false;
        }
        if (stored) {
            *testRun = held.testRun;
            *groupTest = held.groupTest;
            return true;
        }
    }
    // The run began while the database was away and the program stopped before it came back,
    // or the database was made anew: the run is stored now, so its rows have somewhere to go.
    qint64 start = held.runStart;
    if (start == 0) {
        for (const monitoring::MeasurementRecord& record : held.batch.Records()) {
            const qint64 time = record.Time().GetTime();
            start = start == 0 ? time : std::min(start, time);
        }
    }
    if (!recorder.StoreHeldRun(held.instrument, held.location, start, testRun, groupTest)) {
        const odbc::Diagnostic& error = database_->First()->LastError();
        if (!RefusedForContent(error)) {
            return false;
        }
        *refusal = RefusalReason(error);
        return true;
    }
    if (held.testRun == 0) {
        startedLate_[{held.instrument, held.runStart}] = {*testRun, *groupTest};
    } else {
        renumbered_[{held.instrument, held.testRun}] = {*testRun, *groupTest};
    }
    heldRuns_[*testRun] = held.instrument;
    return true;
}

void ResultsManager::EndHeldRuns() {
    for (const auto& [testRun, instrument] : heldRuns_) {
        const InstrumentTestRun* open = database_->Recorder()->OpenRun(instrument);
        if (open != nullptr && open->testRun == testRun) {
            continue;
        }
        // Nothing continued it: it ends with its newest record, as a run left open does.
        if (const auto last = heldRunEnds_.find(testRun); last != heldRunEnds_.end()) {
            database_->FirstTestRuns()->SetEndTime(testRun, last->second);
        }
    }
    heldRuns_.clear();
    heldRunEnds_.clear();
}

void ResultsManager::SetAside(const HeldBatch& held, bool fromJournal) {
    if (!setAside_.Hold(held)) {
        platform::DebugOutput(QStringLiteral("Refused results cannot be kept in ") + setAsidePath_ +
                              QStringLiteral(": ") + setAside_.LastError());
    }
    ++setAsideCount_;
    if (fromJournal) {
        auto& [count, reason] = notRecorded_[held.instrument];
        ++count;
        reason = held.reason;
    }
    if (toldSetAside_.insert(held.instrument).second) {
        Notice(SetAsideText(held.instrument, held.reason, setAsidePath_));
    }
}

bool ResultsManager::WriteEachRecord(const HeldBatch& held,
                                     const std::function<bool(const MeasurementBatch&)>& write,
                                     bool fromJournal, qint64* written, MeasurementBatch* rest) {
    HeldBatch refused;
    refused.instrument = held.instrument;
    refused.testRun = held.testRun;
    refused.groupTest = held.groupTest;
    refused.runStart = held.runStart;
    refused.location = held.location;
    const std::vector<monitoring::MeasurementRecord>& records = held.batch.Records();
    bool answered = true;
    for (std::size_t i = 0; i < records.size(); ++i) {
        MeasurementBatch one;
        one.Add(CopyOf(records[i]));
        if (write(one)) {
            ++*written;
            continue;
        }
        const odbc::Diagnostic& error = database_->First()->LastError();
        if (!RefusedForContent(error)) {
            for (std::size_t j = i; j < records.size(); ++j) {
                rest->Add(CopyOf(records[j]));
            }
            answered = false;
            break;
        }
        if (refused.reason.isEmpty()) {
            refused.reason = RefusalReason(error);
        }
        refused.batch.Add(CopyOf(records[i]));
    }
    if (!refused.batch.IsEmpty()) {
        SetAside(refused, fromJournal);
    }
    return answered;
}

bool ResultsManager::ReplayHeld(bool* drained, bool all) {
    if (drained != nullptr) {
        *drained = held_.IsEmpty();
    }
    if (held_.IsEmpty()) {
        return true;
    }
    // A held batch leaves the journal once its rows are committed, not in a tick that may still
    // fail.
    EndTick();
    ResultsRecorder& recorder = *database_->Recorder();
    auto failed = [this] {
        const QString reason = database_->First()->LastError().message.trimmed();
        MarkDown(reason.isEmpty() ? QStringLiteral("a write failed") : reason);
        if (database_->Recorder()->TakeTablesMade()) {
            database_->Catalogue()->LoadTableNames();
        }
        return false;
    };
    for (int replayed = 0; !held_.IsEmpty(); ++replayed) {
        if (!all && replayed >= kReplayedAtOnce) {
            return true;  // the rest with the next reads, so the program stays responsive
        }
        std::optional<HeldBatch> held;
        if (!held_.Oldest(&held)) {
            platform::DebugOutput(QStringLiteral("The results journal cannot be read: ") +
                                  held_.LastError());
            return false;
        }
        if (!held) {
            break;
        }
        qint32 testRun = 0;
        qint32 groupTest = 0;
        QString refusal;
        if (const auto other = refused_.find(held->instrument); other != refused_.end()) {
            // Another program records the instrument now; written beside its rows these would
            // be stored twice or out of order, so they are kept aside.
            refusal = LeaseLostText(other->second.holder);
        } else if (!HeldRun(*held, &testRun, &groupTest, &refusal)) {
            return failed();
        }
        if (!refusal.isEmpty()) {
            // The database refuses the run itself (the instrument's name): kept aside, the
            // batches behind it go on.
            held->reason = refusal;
            SetAside(*held, true);
        } else if (recorder.RecordHeldBatch(held->batch, testRun, groupTest)) {
            rowsWritten_[held->instrument] += static_cast<qint64>(held->batch.Size());
            ++replayed_;
        } else if (!RefusedForContent(database_->First()->LastError())) {
            // It stays first until the database takes it: nothing is given up.
            return failed();
        } else {
            MeasurementBatch fresh;
            if (!recorder.FreshRecords(held->batch, testRun, &fresh)) {
                return failed();
            }
            HeldBatch pieces;
            pieces.instrument = held->instrument;
            pieces.testRun = held->testRun;
            pieces.groupTest = held->groupTest;
            pieces.runStart = held->runStart;
            pieces.location = held->location;
            pieces.batch = std::move(fresh);
            qint64 written = 0;
            MeasurementBatch rest;
            const bool answered = WriteEachRecord(
                pieces,
                [&](const MeasurementBatch& one) {
                    return recorder.RecordHeldBatch(one, testRun, groupTest, false);
                },
                true, &written, &rest);
            rowsWritten_[held->instrument] += written;
            if (!answered) {
                return failed();  // the records written are skipped when it is tried again
            }
            replayed_ += written > 0 ? 1 : 0;
        }
        for (const monitoring::MeasurementRecord& record : held->batch.Records()) {
            if (heldRuns_.count(testRun) > 0) {
                qint64& last = heldRunEnds_[testRun];
                last = std::max(last, record.Time().GetTime());
            }
        }
        if (!held_.Remove(held->id)) {
            platform::DebugOutput(QStringLiteral("The results journal cannot be changed: ") +
                                  held_.LastError());
            return false;
        }
    }
    if (recorder.TakeTablesMade()) {
        database_->Catalogue()->LoadTableNames();
    }
    startedLate_.clear();
    renumbered_.clear();
    if (drained != nullptr) {
        *drained = true;
    }
    if (replayed_ > 0 || !notRecorded_.empty()) {
        MarkUp();
        QStringList notRecorded;
        for (const auto& [instrument, counted] : notRecorded_) {
            notRecorded << QStringLiteral("%1 batches of %2 (%3)")
                               .arg(counted.first)
                               .arg(instrument, counted.second);
        }
        Notice(HeldRecordedText(replayed_, notRecorded, setAsidePath_));
    }
    replayed_ = 0;
    notRecorded_.clear();
    heldAtOutage_ = 0;
    return true;
}

qint64 ResultsManager::LeaseExpiry() const {
    const CRecordingLeases* leases = database_ != nullptr ? database_->Leases() : nullptr;
    return leases != nullptr ? leases->ExpirySeconds() : CRecordingLeases::kMinimumExpirySeconds;
}

bool ResultsManager::KeepLeases() {
    CRecordingLeases* leases = database_->Leases();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (leases == nullptr || now - leasesRenewed_ < kLeaseBeatSeconds) {
        return true;
    }
    leasesRenewed_ = now;
    for (auto lease = leases_.begin(); lease != leases_.end();) {
        const QString instrument = lease->first;
        if (leases->Renew(instrument, now)) {
            lease->second = now;
            ++lease;
            continue;
        }
        QString holder;
        const CRecordingLeases::Outcome outcome = leases->Acquire(instrument, now, &holder);
        if (outcome == CRecordingLeases::Outcome::Acquired) {
            lease->second = now;
            ++lease;
            continue;
        }
        if (outcome == CRecordingLeases::Outcome::Failed) {
            return false;
        }
        // Another program took the instrument while this one could not renew (it stalled or
        // lost the database for longer than the lease lasts): that one records from now on and
        // continues the run, so this one stops writing and leaves the run open.
        lease = leases_.erase(lease);
        Refuse(instrument, {holder, QString(), now + LeaseExpiry()});
        Notice(RefusedText(instrument, holder));
        database_->Recorder()->LetGoOfRun(instrument);
    }
    if (!leases->Beat(now)) {
        return false;
    }
    Rebalance(now);
    return true;
}

void ResultsManager::Rebalance(qint64 now) {
    CRecordingLeases* leases = database_->Leases();
    CRecordingLeases::Share share;
    if (now < nextRebalance_ || !leases->ReadShare(now, &share)) {
        return;
    }
    const qint64 fair = share.Fair();
    if (share.mine <= fair || share.fewestElsewhere >= fair) {
        return;  // shared evenly, or nobody else has room
    }
    // What this one records above its share goes, from the end of the list; the others take it
    // at their next try of the lease and continue its run from its last stored record.
    std::vector<QString> handed;
    for (auto lease = leases_.rbegin();
         lease != leases_.rend() && static_cast<qint64>(handed.size()) < share.mine - fair;
         ++lease) {
        handed.push_back(lease->first);
    }
    for (const QString& instrument : handed) {
        database_->Recorder()->LetGoOfRun(instrument);
        if (!leases->Release(instrument)) {
            return;
        }
        leases_.erase(instrument);
        // It takes the instrument back only once the others had their chance.
        Refuse(instrument, {QString(), QString(), now + 2 * LeaseExpiry()});
        Notice(HandedOnText(instrument));
    }
    // Until the others took them, the share read would count them as nobody's.
    nextRebalance_ = now + 2 * LeaseExpiry();
}

void ResultsManager::CloseOpenRuns() {
    if (closed_) {
        return;
    }
    closed_ = true;
    Post([this] { DoCloseOpenRuns(); });
}

void ResultsManager::DoCloseOpenRuns() {
    NamedLockGuard report(ReportGeneratorThread::kReportLockName);
    if (!DatabaseConnected()) {
        return;
    }
    if (down_) {
        nextTry_ = std::chrono::steady_clock::now();
        if (!Available()) {
            return;  // the next start closes them with their last recorded time
        }
    } else if (!ReplayHeld(nullptr, true)) {
        return;
    }
    database_->Recorder()->CloseOpenRuns();
    EndHeldRuns();
    if (CRecordingLeases* leases = database_->Leases()) {
        for (const auto& [instrument, renewed] : leases_) {
            leases->Release(instrument);
        }
        leases->Leave();
    }
    leases_.clear();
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
    Post([this, instrument, definitions] { DoRegisterDefinitions(instrument, definitions); });
    return true;
}

void ResultsManager::DoRegisterDefinitions(
    const QString& instrument, const std::vector<MeasurementTableDefinition>& definitions) {
    QStringList tables;
    for (const MeasurementTableDefinition& definition : definitions) {
        tables << database_->First()->Dialect().Identifier(definition.GroupName());
    }
    // A reconnection replaces the connection that report reading uses: never during a report.
    NamedLockGuard report(ReportGeneratorThread::kReportLockName);
    tables_[instrument] = tables;
    if (!Available()) {
        pendingDefinitions_[instrument] = definitions;
        return;
    }
    const bool ok = database_->Catalogue()->RegisterDefinitions(instrument, definitions,
                                                                *database_->Recorder());
    if (ok) {
        pendingDefinitions_.erase(instrument);
        for (const MeasurementTableDefinition& definition : definitions) {
            MakeSharedGroupColumnsNullable(*database_->First(), definition,
                                           database_->Recorder()->RecordingInProgress());
        }
    } else if (!database_->First()->LastError().IsEmpty() && !database_->Reconnect()) {
        pendingDefinitions_[instrument] = definitions;
        MarkDown(database_->FailureText());
    }
}

void ResultsManager::TestRunStarted(const QString& instrument, const QString& location,
                                    qint64 startTime) {
    Post([this, instrument, location, startTime] {
        DoTestRunStarted(instrument, location, startTime);
    });
}

void ResultsManager::DoTestRunStarted(const QString& instrument, const QString& location,
                                      qint64 startTime) {
    NamedLockGuard report(ReportGeneratorThread::kReportLockName);
    generator_->SetInstrumentState(instrument, instrument_state::kNoTrouble);
    generator_->RunStarted(instrument, startTime);
    digests_.RunStarted(instrument, startTime);
    if (!DatabaseConnected()) {
        return;
    }
    const PendingStart start{location, startTime};
    pendingStarts_.erase(instrument);
    locations_[instrument] = location;
    runRefused_.erase(instrument);  // a new run is tried afresh
    if (!Available() || !StartRun(instrument, start)) {
        pendingStarts_[instrument] = start;
        return;
    }
    controlHistory_.RunStarted(database_->First(), instrument, OpenRunNumber(instrument),
                               startTime);
}

monitoring::RunResumption ResultsManager::ResumeTestRun(const QString& instrument,
                                                        const QString& /*location*/,
                                                        qint64 firstRecord, qint64 lastRecord) {
    if (!DatabaseConnected()) {
        return {};
    }
    if (const auto answer = resumeAnswers_.find(instrument); answer != resumeAnswers_.end()) {
        const monitoring::RunResumption known = answer->second;
        resumeAnswers_.erase(answer);
        resumeAsked_.erase(instrument);
        return known;
    }
    if (resumeAsked_.count(instrument) > 0) {
        return {true, std::nullopt};
    }
    if (heldBack_.load()) {
        return {};
    }
    {
        std::lock_guard lock(publishedMutex_);
        if (resumable_) {
            // Nothing to ask the database unless a run of it was left open or its newest run
            // ended within the records of the test still running (the recorder's test).
            const auto runs = resumable_->find(instrument);
            if (runs == resumable_->end() ||
                (!runs->second.anyOpen &&
                 (runs->second.newestStart < firstRecord || runs->second.newestEnd > lastRecord))) {
                return {};
            }
        }
    }
    resumeAsked_.insert(instrument);
    Post([this, instrument, firstRecord, lastRecord] {
        const std::optional<qint64> from = DoResumeTestRun(instrument, firstRecord, lastRecord);
        PostToUi([this, instrument, from] { resumeAnswers_[instrument] = {false, from}; });
    });
    // Without the worker the answer is there already.
    return ResumeTestRun(instrument, QString(), firstRecord, lastRecord);
}

std::optional<qint64> ResultsManager::DoResumeTestRun(const QString& instrument, qint64 firstRecord,
                                                      qint64 lastRecord) {
    {
        std::lock_guard lock(publishedMutex_);
        if (resumable_) {
            resumable_->erase(instrument);  // asked once: its other open runs are closed now
        }
    }
    NamedLockGuard report(ReportGeneratorThread::kReportLockName);
    if (!DatabaseConnected() || !Available()) {
        return std::nullopt;
    }
    QString holder;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    CRecordingLeases* leases = database_->Leases();
    if (leases != nullptr &&
        leases->Acquire(instrument, now, &holder) != CRecordingLeases::Outcome::Acquired) {
        return std::nullopt;  // the start that follows tells why
    }
    leases_[instrument] = now;
    EndRefusal(instrument);
    qint64 lastTime = 0;
    bool fromRows = false;
    if (!database_->Recorder()->ResumeTestRun(instrument, firstRecord, lastRecord, &lastTime,
                                              &fromRows)) {
        return std::nullopt;
    }
    heldRuns_.erase(database_->Recorder()->OpenRun(instrument)->testRun);  // it goes on here
    generator_->SetInstrumentState(instrument, instrument_state::kNoTrouble);
    generator_->RunStarted(instrument, firstRecord);
    // A stored row carries its record's time; a run without rows continues from its start.
    return fromRows ? lastTime - monitoring::mrs::RecordTime(0, 1) : lastTime;
}

void ResultsManager::Refuse(const QString& instrument, Refusal refusal) {
    refused_[instrument] = std::move(refusal);
    PostToUi([this, instrument] { recordedElsewhere_.insert(instrument); });
}

void ResultsManager::EndRefusal(const QString& instrument) {
    if (refused_.erase(instrument) > 0) {
        PostToUi([this, instrument] { recordedElsewhere_.erase(instrument); });
    }
}

bool ResultsManager::RecordedElsewhere(const QString& instrument) const {
    return recordedElsewhere_.count(instrument) > 0;
}

void ResultsManager::TakeOverExpired() {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::vector<QString> due;
    for (const auto& [instrument, refusal] : refused_) {
        if (now >= refusal.nextTry && pendingStarts_.find(instrument) == pendingStarts_.end()) {
            due.push_back(instrument);
        }
    }
    for (const QString& instrument : due) {
        if (const auto refusal = refused_.find(instrument); refusal != refused_.end()) {
            TakeOver(instrument, refusal->second);
        }
    }
}

void ResultsManager::TakeOver(const QString& instrument, Refusal& refusal) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    CRecordingLeases* leases = database_->Leases();
    if (leases == nullptr || !Available()) {
        return;
    }
    refusal.nextTry = now + LeaseExpiry();
    QString holder;
    switch (leases->Acquire(instrument, now, &holder)) {
        case CRecordingLeases::Outcome::HeldElsewhere:
            refusal.holder = holder;
            return;
        case CRecordingLeases::Outcome::Failed:
            MarkDown(database_->First()->LastError().message.trimmed());
            return;
        case CRecordingLeases::Outcome::Acquired:
            break;
    }
    // The batch at hand is not stored: the run is read again from the other program's last
    // stored record, so what it read and never stored is caught up, not lost.
    Notice(TakenOverText(instrument, refusal.holder));
    leases_[instrument] = now;
    EndRefusal(instrument);
    {
        std::lock_guard lock(publishedMutex_);
        if (resumable_) {
            (*resumable_)[instrument].anyOpen = true;  // the database is asked about it
        }
    }
    PostToUi([this, instrument] { takenOver_.insert(instrument); });
}

bool ResultsManager::RunTakenOver(const QString& instrument) {
    return takenOver_.erase(instrument) > 0;
}

void ResultsManager::KeepUp() {
    Post([this] { DoKeepUp(); });
}

void ResultsManager::DoKeepUp() {
    if (!DatabaseConnected() ||
        (!down_ && held_.IsEmpty() && pendingNoData_.empty() && unheld_.empty())) {
        return;
    }
    if (!HoldUnheld()) {
        return;
    }
    NamedLockGuard report(ReportGeneratorThread::kReportLockName);
    // Without an open run no read comes to bring the held batches or a run's end along.
    if (Available() && ReplayHeld()) {
        MarkUp();
        WritePendingNoData();
    }
}

void ResultsManager::MeasurementsRecorded(const MeasurementBatch& batch) {
    RecordMeasurements(batch);
}

bool ResultsManager::RecordMeasurements(const MeasurementBatch& batch) {
    auto copy = std::make_shared<const MeasurementBatch>(batch.Copy());
    // Not through Post: consecutive batches stay in the tick's transaction.
    worker_->Post([this, copy] {
        DoRecordMeasurements(copy);
        if (!worker_->Started() || std::chrono::steady_clock::now() - tickOpened_ >=
                                       std::chrono::milliseconds(kTickLongestMs)) {
            EndTick();
        }
        Publish();
    });
    return true;
}

void ResultsManager::EndTick() {
    ResultsRecorder* recorder = DatabaseConnected() ? database_->Recorder() : nullptr;
    if (recorder == nullptr || !recorder->InTick()) {
        if (!tickBatches_.empty()) {
            AbandonTick();  // the recorder went, and its transaction with it
        }
        return;
    }
    NamedLockGuard report(ReportGeneratorThread::kReportLockName);
    if (recorder->CommitTick()) {
        for (const auto& batch : tickBatches_) {
            rowsWritten_[batch->Records().front().InstrumentName()] +=
                static_cast<qint64>(batch->Size());
        }
        tickBatches_.clear();
        return;
    }
    const QString reason = database_->First()->LastError().message.trimmed();
    MarkDown(reason.isEmpty() ? QStringLiteral("a write failed") : reason);
}

void ResultsManager::AbandonTick() {
    if (DatabaseConnected() && database_->Recorder()->InTick()) {
        database_->Recorder()->RollbackTick();
    }
    std::vector<std::shared_ptr<const MeasurementBatch>> batches;
    batches.swap(tickBatches_);
    for (const auto& batch : batches) {
        Hold(*batch);
    }
}

bool ResultsManager::RewriteLostTick() {
    ResultsRecorder& recorder = *database_->Recorder();
    const odbc::Diagnostic refusal = database_->First()->LastError();
    recorder.RollbackTick();
    std::vector<std::shared_ptr<const MeasurementBatch>> batches;
    batches.swap(tickBatches_);
    for (std::size_t i = 0; i < batches.size(); ++i) {
        if (recorder.RecordBatch(*batches[i])) {
            rowsWritten_[batches[i]->Records().front().InstrumentName()] +=
                static_cast<qint64>(batches[i]->Size());
            continue;
        }
        const QString reason = database_->First()->LastError().message.trimmed();
        MarkDown(reason.isEmpty() ? QStringLiteral("a write failed") : reason);
        for (std::size_t j = i; j < batches.size(); ++j) {
            Hold(*batches[j]);
        }
        return false;
    }
    database_->First()->NoteError(refusal);  // the refused batch's reason stays the one told
    return true;
}

void ResultsManager::DoRecordMeasurements(const std::shared_ptr<const MeasurementBatch>& shared) {
    const MeasurementBatch& batch = *shared;
    NamedLockGuard report(ReportGeneratorThread::kReportLockName);
    // The leases beat with the measurement reads, quiet ones included.
    if (DatabaseConnected() && !down_ && !KeepLeases()) {
        MarkDown(database_->First()->LastError().message.trimmed());
    }
    // Instruments that another program recorded are taken over once its lease has run out (it
    // ended or crashed), with quiet reads too.
    if (DatabaseConnected() && !down_) {
        TakeOverExpired();
    }
    // Quiet reads too bring held batches to the database as soon as it answers.
    if (!held_.IsEmpty() && DatabaseConnected() && Available()) {
        ReplayHeld();
    }
    if (batch.IsEmpty()) {
        return;
    }
    const QString& instrument = batch.Records().front().InstrumentName();
    generator_->SetInstrumentState(instrument, instrument_state::kProblemsDetected);
    if (!DatabaseConnected()) {
        return;
    }
    if (const auto refusal = runRefused_.find(instrument); refusal != runRefused_.end()) {
        HeldBatch held = Described(batch);
        held.reason = refusal->second;
        SetAside(held, false);
        return;
    }
    if (refused_.find(instrument) != refused_.end() &&
        pendingStarts_.find(instrument) == pendingStarts_.end()) {
        return;  // another program records it
    }
    if (!Available()) {
        Hold(batch);
        return;
    }
    if (refused_.find(instrument) != refused_.end()) {
        return;
    }
    ResultsRecorder& recorder = *database_->Recorder();
    if (recorder.OpenRun(instrument) == nullptr) {
        return;  // no run to record into (never started): nothing to keep for later
    }
    // Newer batches wait behind the held ones, so every run's rows are stored in arrival order.
    if (bool drained = false; !HoldUnheld() || !ReplayHeld(&drained) || !drained) {
        Hold(batch);
        return;
    }
    if (worker_->Started() && !recorder.InTick() && recorder.OpenTick()) {
        tickOpened_ = std::chrono::steady_clock::now();
    }
    if (!recorder.RecordBatch(batch)) {
        if (RefusedForContent(database_->First()->LastError())) {
            // The database answers but not to this batch: what it takes is written, the rest
            // set aside, and nothing waits behind it. The tick's other batches are kept first.
            if (!recorder.TickLost()) {
                EndTick();
            } else if (!RewriteLostTick()) {
                Hold(batch);
                return;
            }
            qint64 written = 0;
            MeasurementBatch rest;
            const bool answered = WriteEachRecord(
                Described(batch),
                [&](const MeasurementBatch& one) { return recorder.RecordBatch(one); }, false,
                &written, &rest);
            rowsWritten_[instrument] += written;
            if (answered) {
                MarkUp();
                return;
            }
            const QString reason = database_->First()->LastError().message.trimmed();
            MarkDown(reason.isEmpty() ? QStringLiteral("a write failed") : reason);
            Hold(rest);
            return;
        }
        // Past the statement's bounded wait too: the batch waits in the journal, as in an outage.
        const QString reason = database_->First()->LastError().message.trimmed();
        MarkDown(reason.isEmpty() ? QStringLiteral("a write failed") : reason);
        Hold(batch);
        return;
    }
    if (recorder.InTick()) {
        tickBatches_.push_back(shared);  // counted once the tick commits
    } else {
        rowsWritten_[instrument] += static_cast<qint64>(batch.Size());
    }
    MarkUp();
}

void ResultsManager::TestRunEnded(const QString& instrument, qint64 endTime) {
    Post([this, instrument, endTime] { DoTestRunEnded(instrument, endTime); });
}

void ResultsManager::DoTestRunEnded(const QString& instrument, qint64 endTime) {
    NamedLockGuard report(ReportGeneratorThread::kReportLockName);
    runRefused_.erase(instrument);
    if (const auto pending = pendingStarts_.find(instrument); pending != pendingStarts_.end()) {
        if (!held_.IsEmpty()) {
            // The whole run passed while the database was away: it is stored with its rows.
            lateRuns_.push_back({instrument, pending->second, endTime});
        }
        pendingStarts_.erase(pending);
    }
    if (DatabaseConnected()) {
        ResultsRecorder& recorder = *database_->Recorder();
        if (const InstrumentTestRun* run = recorder.OpenRun(instrument)) {
            const qint32 number = run->testRun;
            const bool available = Available();
            if (!recorder.EndTestRun(instrument, endTime) || !available) {
                // Ended in memory; the stored row gets its end time once the database answers.
                pendingEnds_[number] = endTime;
                MarkDown(available ? database_->First()->LastError().message.trimmed()
                                   : database_->FailureText());
            }
        }
        if (CRecordingLeases* leases = database_->Leases();
            leases != nullptr && leases_.erase(instrument) > 0 && !down_) {
            leases->Release(instrument);
        }
        digests_.RunEnded(database_->First(), instrument, DigestOutputs(),
                          InstrumentTime(*generator_, instrument, platform::NowSeconds()));
    }
    generator_->SetInstrumentState(instrument, instrument_state::kTestCompleted);
    generator_->RunEnded(instrument);
}

void ResultsManager::ConnectionLost(const QString& instrument) {
    Post([this, instrument] {
        NamedLockGuard report(ReportGeneratorThread::kReportLockName);
        generator_->ConnectionLost(instrument);
        generator_->SetInstrumentState(instrument, instrument_state::kConnectionLost);
    });
}

void ResultsManager::ConnectionRestored(const QString& instrument) {
    Post([this, instrument] {
        NamedLockGuard report(ReportGeneratorThread::kReportLockName);
        generator_->SetInstrumentState(instrument, instrument_state::kConnectionRestored);
        generator_->ConnectionRestored(instrument);
    });
}

void ResultsManager::NoDataSeen(const QString& instrument, qint64 from, qint64 to,
                                const QString& reason) {
    Post([this, instrument, from, to, reason] { DoNoDataSeen(instrument, from, to, reason); });
}

void ResultsManager::DoNoDataSeen(const QString& instrument, qint64 from, qint64 to,
                                  const QString& reason) {
    PendingNoData pending{instrument, OpenRunNumber(instrument), {from, to, reason}};
    if (!down_ && pendingNoData_.empty() && WriteNoData(pending)) {
        return;
    }
    // Kept in order until the database takes it, as the results held locally are.
    pendingNoData_.push_back(std::move(pending));
}

bool ResultsManager::WriteNoData(const PendingNoData& pending) {
    if (controlHistory_.NoDataSeen(database_->First(), pending.instrument, pending.testRun,
                                   pending.interval)) {
        return true;
    }
    const odbc::Diagnostic& error = database_->First()->LastError();
    if (!RefusedForContent(error)) {
        return false;  // the database is away: tried again with the held results
    }
    // The database answers but not to this interval: kept back, it would hold every later one.
    platform::DebugOutput(QStringLiteral("An interval without data of ") + pending.instrument +
                          QStringLiteral(" is refused by the database and not recorded: ") +
                          error.ToString());
    return true;
}

void ResultsManager::WritePendingNoData() {
    std::size_t written = 0;
    while (written < pendingNoData_.size() && WriteNoData(pendingNoData_[written])) {
        ++written;
    }
    pendingNoData_.erase(pendingNoData_.begin(),
                         pendingNoData_.begin() + static_cast<std::ptrdiff_t>(written));
}

void ResultsManager::ControlSeen(const QString& instrument,
                                 const monitoring::ControlHolders& holders) {
    const qint64 now = platform::NowSeconds();
    // The offset is read on the worker, after the run's start that measures it first.
    Post([this, instrument, holders, now] {
        controlHistory_.Seen(database_->First(), instrument, OpenRunNumber(instrument), holders,
                             InstrumentTime(*generator_, instrument, now));
    });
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
    // In order with the run's events, which set states on the worker too.
    Post([this, instrument, state] { generator_->SetInstrumentState(instrument, state); });
}

void ResultsManager::QueueNotification(const QString& text, const QString& emailRecipients) {
    generator_->QueueNotification(text, emailRecipients);
}

bool ResultsManager::AddUserEvent(monitoring::AUserEventPort* event) {
    // After the run's start on the worker, which begins the run's digest afresh.
    Post([this, instrument = event->InstrumentName(), hours = event->DigestHours(),
          recipients = event->EmailRecipients()] {
        digests_.DigestWanted(instrument, hours, recipients);
    });
    if (options_.userEvents != nullptr) {
        options_.userEvents->Add(event);
    }
    return true;
}

bool ResultsManager::RemoveUserEvent(monitoring::AUserEventPort* event) {
    return options_.userEvents != nullptr && options_.userEvents->Remove(event);
}

void ResultsManager::UpdateClockOffset(const QString& instrument, qint64 newestTime) {
    generator_->UpdateClockOffset(instrument, newestTime);
    if (DatabaseConnected()) {
        const qint64 now = platform::NowSeconds();
        Post([this, instrument, now] {
            digests_.Periodic(database_->First(), instrument, DigestOutputs(),
                              InstrumentTime(*generator_, instrument, now));
        });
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

}  // namespace results
