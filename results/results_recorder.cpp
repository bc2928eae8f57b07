/*
 * Stores measurement batches as table rows and keeps the numbers of test runs and group tests that
 * those rows carry. Starting or resuming a run puts an entry in runs_ with one table writer for
 * each defined group; a recorded batch is then sorted by writer and written in one pass. Writes go
 * through the tick's shared transaction when OpenTick has begun one, and otherwise through a
 * transaction of their own. Batches held back earlier are stored under the run number given with
 * them, through the open run's writers if it still has that number. Closing the last open run
 * moves on to the next group test.
 */
#include "results/results_recorder.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/named_lock.h"
#include "results/vell_database.h"
#include "results/vell_mfc_project_set.h"

using monitoring::MeasurementBatch;
using monitoring::MeasurementRecord;

namespace results {

namespace {

// The column type that holds a held value as a live write would have stored it.
QString ColumnTypeOf(const monitoring::CVellValueType& value) {
    const QString& type = value.TypeName();
    if (type == monitoring::CVellBoolType::kTypeName) {
        return type_name::kBit;
    }
    if (type == monitoring::CVellDoubleType::kTypeName) {
        return type_name::kFloat;
    }
    if (type == monitoring::CVellCStringType::kTypeName) {
        return type_name::kChar;
    }
    if (type == monitoring::CVellCTimeType::kTypeName) {
        return type_name::kDateTime;
    }
    // Integers end up here, and so does any type name not tested above.
    return type_name::kInt;
}

}  // namespace

// Tells a refusal of the data itself, which would come again on a retry, from a failure such as a
// lost connection. The SQLSTATE is tried first and the message text only for the two general
// states, so any other state gives false.
bool RefusedForContent(const odbc::Diagnostic& error) {
    // 21 cardinality, 22 data exception, 23 integrity, 42 syntax or access, 44 check option.
    static const QStringList kContentClasses = {QStringLiteral("21"), QStringLiteral("22"),
                                                QStringLiteral("23"), QStringLiteral("42"),
                                                QStringLiteral("44")};
    // The first two characters of a five-character SQLSTATE are its class: 23000 gives 23 and
    // counts as refused, while 08S01, a broken link, gives 08 and does not.
    if (error.sqlState.size() == 5 && kContentClasses.contains(error.sqlState.left(2))) {
        return true;
    }
    // The embedded engine's driver gives one general state for every failure; its message says
    // whether a constraint or a value refused the statement.
    static const QStringList kContentMessages = {QStringLiteral("constraint failed"),
                                                 QStringLiteral("datatype mismatch"),
                                                 QStringLiteral("string or blob too big")};
    if (error.sqlState == QLatin1String("HY000") || error.sqlState == QLatin1String("S1000")) {
        for (const QString& part : kContentMessages) {
            if (error.message.contains(part, Qt::CaseInsensitive)) {
                return true;
            }
        }
    }
    return false;
}

// Reads the largest numbers in use, so with group test 7 and test run 31 stored, groupTest_
// becomes 8 and lastTestRun_ 31. An empty database gives 1 and 0, and so does one that cannot be
// opened; only initialised_ tells these apart.
ResultsRecorder::ResultsRecorder(CVellMFCProjectSet& testRuns,
                                 std::shared_ptr<DefinitionsMap> definitions)
    : testRuns_(testRuns),
      database_(testRuns.Database()),
      definitions_(std::move(definitions)),
      inserts_(std::make_unique<MeasurementInserts>(database_.Connection())) {
    std::optional<qint32> groupTest;
    std::optional<qint32> testRun;
    initialised_ = testRuns_.Open() && testRuns_.LargestNumbers(&groupTest, &testRun);
    groupTest_ = groupTest.value_or(0) + 1;
    lastTestRun_ = testRun.value_or(0);
}

ResultsRecorder::~ResultsRecorder() = default;

// The run stays owned by runs_, so the pointer is good only until the run is closed, replaced or
// resumed. Null means that the instrument has no open run here.
const InstrumentTestRun* ResultsRecorder::OpenRun(const QString& instrumentName) const {
    const auto it = runs_.find(instrumentName);
    return it == runs_.end() ? nullptr : it->second.get();
}

// Appends the run's row first, because the writers need its number and group. If a writer then
// fails to open, the run still stays in runs_ and is counted; the false result and recording_
// carry the failure.
bool ResultsRecorder::StartTestRun(const QString& instrumentName, const QString& location,
                                   qint64 startTime) {
    if (!testRuns_.Open()) {
        return false;
    }
    if (const auto open = runs_.find(instrumentName); open != runs_.end()) {
        // A second start without an end: the replaced run ends with its last recorded time
        // rather than staying open for good.
        testRuns_.SetEndTime(open->second->testRun, open->second->lastTime);
        runs_.erase(open);
        --openRuns_;
    }
    qint32 number = 0;
    std::optional<qint32> group;
    // Runs that start while another is open share its group test. Without an open group the
    // optional goes in empty, and the number AppendRun leaves in it is taken over below.
    if (groupOpen_) {
        group = groupTest_;
    }
    if (!testRuns_.AppendRun(&group, instrumentName, location, startTime, &number)) {
        return false;
    }
    groupTest_ = *group;
    groupOpen_ = true;
    lastTestRun_ = number;
    auto run = std::make_unique<InstrumentTestRun>();
    run->instrumentName = instrumentName;
    run->testRun = number;
    run->groupTest = groupTest_;
    // Until a record arrives, the start time stands in as the last time, so a run without rows can
    // still be given an end.
    run->lastTime = startTime;
    ++openRuns_;
    const bool opened = OpenWriters(*run);
    runs_[instrumentName] = std::move(run);
    recording_ = opened;
    return opened;
}

bool ResultsRecorder::ReopenWriters(const QString& group) {
    bool opened = true;
    for (auto& [instrument, run] : runs_) {
        if (const auto writer = run->writers.find(group); writer != run->writers.end()) {
            // Open() stands before the flag so that each matching writer is tried even after one
            // has failed. The same order is used in OpenWriters.
            opened = writer->second->Open() && opened;
        }
    }
    return opened;
}

// Makes one writer for each group defined for the instrument, all sharing the same prepared
// inserts. An instrument without definitions gets no writers and still returns true; RecordBatch
// then has nowhere to put its records and skips them.
bool ResultsRecorder::OpenWriters(InstrumentTestRun& run) {
    bool opened = true;
    const auto definitions = definitions_->find(run.instrumentName);
    if (definitions != definitions_->end()) {
        for (const auto& [group, definition] : definitions->second) {
            auto writer = std::make_unique<MeasurementTableWriter>(
                database_, database_.Dialect().Identifier(group), run.groupTest, run.testRun,
                inserts_.get());
            opened = writer->Open() && opened;
            run.writers.emplace(group, std::move(writer));
        }
    }
    return opened;
}

// An empty time with a true result means there is nothing stored: either the table does not exist,
// or it has no row of this run, where MAX gives NULL. False is kept for a database failure.
bool ResultsRecorder::NewestTime(const QString& group, qint32 testRun,
                                 std::optional<qint64>* time) {
    time->reset();
    const ASqlDialect& d = database_.Dialect();
    const QString table = d.Identifier(group);
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    qint16 exists = 0;
    if (!database_.TableExists(table, &exists)) {
        return false;
    }
    if (exists == 0) {
        return true;
    }
    odbc::Statement statement(database_.Connection(), database_.TimeoutSeconds());
    if (!statement.ExecDirect(QStringLiteral("SELECT MAX(%1) FROM %2 WHERE %3 = ?")
                                  .arg(d.Quote(QStringLiteral("Timestamp")), d.Quote(table),
                                       d.Quote(QStringLiteral("Test Run"))),
                              {SqlValue::Int(testRun)})) {
        // The statement is local, so its error is handed to the database object before it goes out
        // of scope.
        database_.NoteError(statement.Error());
        return false;
    }
    bool hasRow = false;
    SqlValue value;
    if (statement.Fetch(&hasRow) && statement.GetValue(1, SqlType::DateTime, &value) &&
        !value.IsNull()) {
        *time = value.ToDateTime();
    } else if (!statement.Error().IsEmpty()) {
        database_.NoteError(statement.Error());
        return false;
    }
    return true;
}

// Takes the newest time over all the instrument's tables: with 100 in one and 140 in another the
// result is 140. Tables without rows of the run do not count, and with no rows at all the time
// stays empty.
bool ResultsRecorder::LastRecordedTime(const QString& instrumentName, qint32 testRun,
                                       std::optional<qint64>* time) {
    time->reset();
    const auto definitions = definitions_->find(instrumentName);
    if (definitions == definitions_->end()) {
        return true;
    }
    for (const auto& [group, definition] : definitions->second) {
        std::optional<qint64> newest;
        if (!NewestTime(group, testRun, &newest)) {
            return false;
        }
        if (newest) {
            *time = std::max(time->value_or(*newest), *newest);
        }
    }
    return true;
}

// Looks for a stored run that the instrument's records still belong to and opens it again under
// its old numbers. The window from earliest to latest is compared with the start times of open
// runs. False means either that a database call failed or that there was nothing to resume.
bool ResultsRecorder::ResumeTestRun(const QString& instrumentName, qint64 earliest, qint64 latest,
                                    qint64* lastTime, bool* fromRows) {
    if (!testRuns_.Open()) {
        return false;
    }
    std::vector<TestRunRow> rows;
    if (!testRuns_.ReadAll(&rows)) {
        return false;
    }
    const TestRunRow* resumed = nullptr;
    const TestRunRow* newest = nullptr;
    bool ok = true;
    // The rows are walked from the back, so the first match for the instrument is taken as its
    // newest run.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        if (row->instrument != instrumentName) {
            continue;
        }
        newest = newest == nullptr ? &*row : newest;
        if (row->endTime != 0) {
            continue;
        }
        const auto open = runs_.find(instrumentName);
        if (open != runs_.end() && open->second->testRun == row->testRun) {
            continue;  // this program's own run
        }
        // Only the first open run that fits is resumed; the others are ended below. With a window
        // of 1000 to 5000, an open run started at 1200 is resumed, and one started at 300 ends at
        // its newest row, or at 300 if it has none.
        if (resumed == nullptr && row->startTime >= earliest && row->startTime <= latest) {
            resumed = &*row;
            continue;
        }
        std::optional<qint64> last;
        // The chain ends with ok so that the remaining stale runs are still closed after one has
        // failed. The rows in memory keep their end time of 0, so a run closed here cannot pass
        // the check for an ended run below.
        ok = LastRecordedTime(instrumentName, row->testRun, &last) &&
             testRuns_.SetEndTime(row->testRun, last.value_or(row->startTime)) && ok;
    }
    // An earlier program that stopped in order ended its runs; one that began within the records
    // of the test still running was ended by that stop, not by the test, and goes on.
    const bool endedByAStop = resumed == nullptr && newest != nullptr && newest->endTime != 0 &&
                              endedHere_.count(newest->testRun) == 0 &&
                              newest->startTime >= earliest && newest->endTime <= latest;
    if (endedByAStop) {
        resumed = newest;
    }
    if (!ok || resumed == nullptr) {
        return false;
    }
    std::optional<qint64> last;
    // The last time is read before the stored end time is cleared, so a failed read leaves the
    // ended run as it was.
    if (!LastRecordedTime(instrumentName, resumed->testRun, &last) ||
        (endedByAStop && !testRuns_.SetEndTime(resumed->testRun, std::nullopt))) {
        return false;
    }
    // There is one entry for each instrument, so one already present is removed and its count
    // taken back before the resumed run adds its own.
    if (runs_.erase(instrumentName) > 0) {
        --openRuns_;
    }
    auto run = std::make_unique<InstrumentTestRun>();
    run->instrumentName = instrumentName;
    run->testRun = resumed->testRun;
    run->groupTest = resumed->groupTest;
    // Falls back to the start time when the run has no rows; fromRows tells the caller which of
    // the two it got.
    run->lastTime = last.value_or(resumed->startTime);
    *lastTime = run->lastTime;
    *fromRows = last.has_value();
    ++openRuns_;
    const bool opened = OpenWriters(*run);
    runs_[instrumentName] = std::move(run);
    recording_ = opened;
    return opened;
}

// Ends each run with its own last recorded time. EndTestRun removes the entry even when the
// database refuses the end time, so the loop finishes whatever happens.
bool ResultsRecorder::CloseOpenRuns() {
    bool ok = true;
    while (!runs_.empty()) {
        // Copied, because the map entry that holds the name is erased during the call.
        const QString name = runs_.begin()->first;
        const qint64 last = runs_.begin()->second->lastTime;
        ok = EndTestRun(name, last) && ok;
    }
    return ok;
}

// Begins the transaction that the following batches share, then a second one inside it. The
// members are set only once both have begun, so a failure leaves no half-open tick behind. Calling
// it with a tick already open changes nothing.
bool ResultsRecorder::OpenTick() {
    if (tick_) {
        return true;
    }
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    auto tick = std::make_unique<odbc::Transaction>(database_.Connection());
    if (!tick->Began()) {
        database_.NoteError(database_.Connection().Error());
        return false;
    }
    auto mark = std::make_unique<odbc::Transaction>(database_.Connection());
    if (!mark->Began()) {
        database_.NoteError(database_.Connection().Error());
        return false;
    }
    tick_ = std::move(tick);
    tickMark_ = std::move(mark);
    tickLost_ = false;
    // The next row numbers were read under an earlier tick and may be out of date by now, so
    // WriteAll has to read them again.
    tickNext_.clear();
    return true;
}

// True after a write in the tick has failed or when the connection reports its transaction gone.
// Without an open tick it is false.
bool ResultsRecorder::TickLost() const {
    return tick_ != nullptr && (tickLost_ || database_.Connection().TransactionLost());
}

bool ResultsRecorder::CommitTick() {
    if (!tick_) {
        return true;
    }
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    // The inner transaction is committed before the outer one. A lost tick skips both commits, and
    // the resets below then end it without storing its batches.
    const bool committed = !tickLost_ && tickMark_->Commit() && tick_->Commit();
    if (!committed) {
        database_.NoteError(database_.Connection().Error());
    }
    tickMark_.reset();
    tick_.reset();
    tickNext_.clear();
    return committed;
}

// Drops everything written since OpenTick. The inner transaction is released first, since it was
// begun inside the other.
void ResultsRecorder::RollbackTick() {
    if (!tick_) {
        return;
    }
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    const odbc::Diagnostic error = database_.LastError();
    tickMark_.reset();
    tick_.reset();
    tickNext_.clear();
    database_.NoteError(error);  // the failure that ended the tick stays the one reported
}

// Writes the sorted records with row numbers counted on from each table's largest. The caller must
// hold the database lock, as RecordBatch and RecordHeldBatch do. Inside a tick, true only means
// that the rows are in the open transaction; they are stored when CommitTick succeeds.
bool ResultsRecorder::WriteAll(const WriterOrder& order, WriterRecords& byWriter) {
    // In a tick the batch joins its transaction; a savepoint each would cost a server two round
    // trips a batch.
    std::optional<odbc::Transaction> own;
    if (!tick_) {
        own.emplace(database_.Connection());
        if (!own->Began()) {
            database_.NoteError(database_.Connection().Error());
            return false;
        }
    } else if (tickLost_) {
        // After one failed batch the tick takes no more; it has to be closed by CommitTick or
        // RollbackTick, and a new one begun.
        return false;
    }
    const auto failed = [this] {
        tickLost_ = tick_ != nullptr;
        return false;  // without a tick, the batch's own transaction rolls back
    };
    // The tables the tick has not locked yet are locked and their numbers read in two
    // statements for all.
    std::map<QString, qint32> batchNext;
    // In a tick the counters outlive the call, so later batches go on numbering without another
    // query. Outside a tick they last for this batch only.
    std::map<QString, qint32>& next = tick_ ? tickNext_ : batchNext;
    QStringList tables;
    for (MeasurementTableWriter* writer : order) {
        // Keyed by table name and not by writer, so two writers on one table would draw from the
        // same counter.
        if (next.count(writer->TableName()) == 0 && !tables.contains(writer->TableName())) {
            tables << writer->TableName();
        }
    }
    std::vector<qint32> largest;
    if (!tables.isEmpty() &&
        !MeasurementTableWriter::LargestResultIds(database_, tables, &largest)) {
        return failed();
    }
    for (qsizetype i = 0; i < tables.size(); ++i) {
        // The results are matched to the tables by position. A table whose largest number is 500
        // starts at 501.
        next[tables[i]] = largest[static_cast<std::size_t>(i)] + 1;
    }
    for (MeasurementTableWriter* writer : order) {
        const std::vector<const MeasurementRecord*>& records = byWriter[writer];
        qint32& first = next[writer->TableName()];
        if (!writer->Write(records, first)) {
            return failed();
        }
        // Moves the counter past the rows just written: three records from 501 leave it at 504 for
        // the next batch of the tick.
        first += static_cast<qint32>(records.size());
    }
    if (own && !own->Commit()) {
        database_.NoteError(database_.Connection().Error());
        return false;
    }
    return true;
}

// Groups the records by the writer of their table and leaves out those for which writerOf gives
// null. The lists hold pointers into the batch, so the batch must live until the write is done.
void ResultsRecorder::Sort(const MeasurementBatch& batch,
                           const std::function<MeasurementTableWriter*(const QString&)>& writerOf,
                           WriterOrder* order, WriterRecords* byWriter) {
    for (const MeasurementRecord& record : batch.Records()) {
        MeasurementTableWriter* writer = writerOf(record.Group());
        if (writer == nullptr) {
            continue;
        }
        auto [it, inserted] = byWriter->try_emplace(writer);
        if (inserted) {
            // The map is keyed by address, so the order of first appearance is kept separately:
            // groups A, B, A give the writers of A and B, with two records under A.
            order->push_back(writer);
        }
        it->second.push_back(&record);
    }
}

// Writes a batch to the instrument's open run. The run is chosen by the first record alone, so a
// batch must hold one instrument's records. Without an open run the result is false; an empty
// batch, or one with no matching writer, counts as done.
bool ResultsRecorder::RecordBatch(const MeasurementBatch& batch) {
    if (batch.IsEmpty()) {
        return true;
    }
    const auto run = runs_.find(batch.Records().front().InstrumentName());
    if (run == runs_.end()) {
        return false;
    }
    WriterOrder order;
    WriterRecords byWriter;
    Sort(
        batch,
        [&](const QString& group) -> MeasurementTableWriter* {
            const auto writer = run->second->writers.find(group);
            return writer != run->second->writers.end() ? writer->second.get() : nullptr;
        },
        &order, &byWriter);
    if (order.empty()) {
        return true;
    }
    // Taken once for the whole batch: its writes and its commit.
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    if (!WriteAll(order, byWriter)) {
        return false;
    }
    for (const MeasurementRecord& record : batch.Records()) {
        // Moved on only after a successful write, and never backwards when records come out of
        // order. StartTestRun and CloseOpenRuns use this time as the run's end.
        run->second->lastTime = std::max(run->second->lastTime, record.Time().GetTime());
    }
    return true;
}

bool ResultsRecorder::FreshRecords(const MeasurementBatch& batch, qint32 testRun,
                                   MeasurementBatch* fresh) {
    // The rows of a run reach each table in record order, a batch whole or not at all: a record
    // no newer than the newest row of its table in the run is stored already (the journal's entry
    // outlived the commit, or the instrument was read again after a restart).
    *fresh = MeasurementBatch();
    std::map<QString, std::optional<qint64>> newest;
    for (const MeasurementRecord& record : batch.Records()) {
        auto [it, inserted] = newest.try_emplace(record.Group());
        // The table is asked once for each group, at its first record, so records of one batch are
        // compared with what is stored and not with each other.
        if (inserted && !NewestTime(record.Group(), testRun, &it->second)) {
            return false;
        }
        // With a newest stored time of 100, records at 90 and 100 are dropped and one at 110 is
        // kept. An empty time, from a missing table or a run without rows, keeps them all.
        if (it->second && record.Time().GetTime() <= *it->second) {
            continue;
        }
        MeasurementRecord copy(record.InstrumentName(), record.Group(), record.Measurement(),
                               record.Time().GetTime());
        // The values are cloned so that the new batch owns its own and the given one stays
        // unchanged.
        for (std::size_t i = 0; i < record.ValueCount(); ++i) {
            copy.AddValue(record.ValueNames().value(static_cast<qsizetype>(i)),
                          record.Value(i).Clone());
        }
        fresh->Add(std::move(copy));
    }
    return true;
}

// Writes a batch that waited, under the run and group numbers given for it. With skipStored the
// rows already in the tables are left out first, which makes a repeated replay harmless to them;
// without it the whole batch is written.
bool ResultsRecorder::RecordHeldBatch(const MeasurementBatch& batch, qint32 testRun,
                                      qint32 groupTest, bool skipStored) {
    if (batch.IsEmpty()) {
        return true;
    }
    MeasurementBatch fresh;
    if (!skipStored) {
        fresh = batch.Copy();
    } else if (!FreshRecords(batch, testRun, &fresh)) {
        return false;
    }
    if (fresh.IsEmpty()) {
        return true;
    }
    const auto open = runs_.find(batch.Records().front().InstrumentName());
    // The number is compared as well as the instrument, because the instrument may have started a
    // newer run since the batch was held.
    if (open != runs_.end() && open->second->testRun == testRun) {
        // The run goes on: its own writers take the rows.
        return RecordBatch(fresh);
    }
    // The run has ended (or belongs to an earlier start of the program): writers of its own.
    std::map<QString, std::unique_ptr<MeasurementTableWriter>> writers;
    bool failed = false;
    WriterOrder order;
    WriterRecords byWriter;
    Sort(
        fresh,
        [&](const QString& group) -> MeasurementTableWriter* {
            if (const auto it = writers.find(group); it != writers.end()) {
                return it->second.get();
            }
            qint16 exists = 0;
            const QString table = database_.Dialect().Identifier(group);
            auto writer = std::make_unique<MeasurementTableWriter>(database_, table, groupTest,
                                                                   testRun, inserts_.get());
            if (!database_.TableExists(table, &exists)) {
                failed = true;
            } else if (exists == 0) {
                // The database was made anew since the batch was held: its table is made from
                // the held values, as the instrument's definitions would have made it.
                monitoring::MeasurementTableDefinition definition(group);
                for (const MeasurementRecord& record : fresh.Records()) {
                    for (std::size_t i = 0; record.Group() == group && i < record.ValueCount();
                         ++i) {
                        definition.AddColumn(
                            monitoring::MeasurementTableDefinition::Bracketed(
                                record.ValueNames().value(static_cast<qsizetype>(i))),
                            ColumnTypeOf(record.Value(i)));
                    }
                }
                qint32 number = 0;
                failed = !database_.CreateMeasurementTable(definition, 1, &number);
                // Stays true once a table has been made here, whatever later calls do.
                tablesMade_ = tablesMade_ || !failed;
            }
            if (failed || !writer->Open()) {
                failed = true;
                writers[group] = nullptr;
                return nullptr;
            }
            return (writers[group] = std::move(writer)).get();
        },
        &order, &byWriter);
    if (failed) {
        return false;
    }
    const platform::NamedLockGuard guard(CVellDatabase::kLockName);
    return order.empty() || WriteAll(order, byWriter);
}

// Adds the row of a run that was never stored, without entering it in runs_ or counting it as
// open. Its batches therefore go through RecordHeldBatch, and CloseOpenRuns does not end it.
bool ResultsRecorder::StoreHeldRun(const QString& instrumentName, const QString& location,
                                   qint64 startTime, qint32* testRun, qint32* groupTest) {
    if (!testRuns_.Open()) {
        return false;
    }
    std::optional<qint32> group;
    if (!testRuns_.AppendRun(&group, instrumentName, location, startTime, testRun)) {
        return false;
    }
    *groupTest = *group;
    lastTestRun_ = std::max(lastTestRun_, *testRun);
    if (!groupOpen_) {
        // The next group test starts after the one this run took.
        groupTest_ = std::max(groupTest_, *group + 1);
    }
    return true;
}

// Forgets the run in memory and returns its number, without touching the database. With two runs
// open in group 8, closing the first leaves 8 in use; closing the second moves to 9 and stops
// recording.
std::optional<qint32> ResultsRecorder::CloseRun(const QString& instrumentName) {
    const auto it = runs_.find(instrumentName);
    if (it == runs_.end()) {
        return std::nullopt;
    }
    const qint32 number = it->second->testRun;
    runs_.erase(it);
    if (--openRuns_ <= 0) {
        openRuns_ = 0;
        ++groupTest_;
        groupOpen_ = false;
        recording_ = false;
    }
    return number;
}

// The run leaves memory before its end time is written, so after a failed write a second call
// finds no run and returns false.
bool ResultsRecorder::EndTestRun(const QString& instrumentName, qint64 endTime) {
    const std::optional<qint32> number = CloseRun(instrumentName);
    if (!number) {
        return false;
    }
    // Remembered so that ResumeTestRun does not take a run that ended here for one cut short by an
    // earlier program's stop.
    endedHere_.insert(*number);
    return testRuns_.Open() && testRuns_.SetEndTime(*number, endTime);
}

// Gives up the run without writing an end time or noting it in endedHere_, so its row stays open
// in the database and ResumeTestRun can still pick it up.
bool ResultsRecorder::LetGoOfRun(const QString& instrumentName) {
    return CloseRun(instrumentName).has_value();
}

}  // namespace results
