#pragma once

// Records test runs and every changed measurement value: one TestRuns row per run, one row per
// value in the group's table. The numbers come from the largest numbers stored, read in the same
// transaction as the rows, so a restart or a second PC never reuses one: the runs that overlap
// here share a group test, which the first of them takes from the database.

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "monitoring/measurement_batch.h"
#include "results/definitions_map.h"
#include "results/instrument_test_run.h"
#include "results/odbc.h"

namespace results {

// The database refused a statement for what it carries (data exception, integrity, syntax or
// access) and would refuse it again however often it is tried; any other failure (connection,
// time-out, resources, the server going down) is an outage that passes.
bool RefusedForContent(const odbc::Diagnostic& error);

class CVellDatabase;
class CVellMFCProjectSet;

class ResultsRecorder {
public:
    // Reads the group-test number the next group would take from the stored runs;
    // Initialised() tells whether it could.
    ResultsRecorder(CVellMFCProjectSet& testRuns, std::shared_ptr<DefinitionsMap> definitions);
    ~ResultsRecorder();
    ResultsRecorder(const ResultsRecorder&) = delete;
    ResultsRecorder& operator=(const ResultsRecorder&) = delete;

    bool Initialised() const { return initialised_; }

    bool StartTestRun(const QString& instrumentName, const QString& location, qint64 startTime);
    // Writes the batch in one transaction, or in the open tick's: all of it or nothing (in a
    // tick, a failed batch loses the tick).
    bool RecordBatch(const monitoring::MeasurementBatch& batch);
    // Writes a batch that waited in the local journal into the run it was read for: the open run
    // or one that has ended since. Records stored already are not written again. A group whose
    // table the database lacks (it was made anew since) gets one made from the held values.
    // skipStored false: the caller took the stored records out already (FreshRecords).
    bool RecordHeldBatch(const monitoring::MeasurementBatch& batch, qint32 testRun,
                         qint32 groupTest, bool skipStored = true);
    // The records of a held batch that the run has not stored yet.
    bool FreshRecords(const monitoring::MeasurementBatch& batch, qint32 testRun,
                      monitoring::MeasurementBatch* fresh);
    // Stores a run for held batches whose run the database lacks, in a group test of its own,
    // without opening it here; testRun and groupTest receive its numbers.
    bool StoreHeldRun(const QString& instrumentName, const QString& location, qint64 startTime,
                      qint32* testRun, qint32* groupTest);
    // Whether RecordHeldBatch made a table since the last call.
    bool TakeTablesMade() { return std::exchange(tablesMade_, false); }
    bool EndTestRun(const QString& instrumentName, qint64 endTime);
    // Another program records the instrument's run from now on: it is closed here and left open
    // in the database for that one.
    bool LetGoOfRun(const QString& instrumentName);
    // Continues the open run of the instrument stored by an earlier program (one that crashed or
    // lost the database) whose start lies in earliest..latest, or, without one, its newest run
    // when an earlier program ended it within earliest..latest (at its exit: earliest..latest are
    // the records of the test still running); every other open run stored for the instrument is
    // closed with its last recorded time. lastTime receives the newest record
    // time stored for the continued run (fromRows true), else its start time.
    bool ResumeTestRun(const QString& instrumentName, qint64 earliest, qint64 latest,
                       qint64* lastTime, bool* fromRows);
    // Opens the transaction that every batch recorded until CommitTick or RollbackTick joins:
    // one commit (one sync of the embedded engine's file) for all. A table is locked and its
    // largest number read once a tick; the lock holds to the commit, so the numbers stay this
    // writer's. A batch that fails loses the tick (part of it may be written): the caller rolls
    // the tick back and writes the other batches again on their own.
    bool OpenTick();
    bool InTick() const { return tick_ != nullptr; }
    bool TickLost() const;
    // False when the commit failed: nothing of the tick's batches stays then.
    bool CommitTick();
    void RollbackTick();
    // The group's table changed its columns' types: the open runs' writers learn them again.
    bool ReopenWriters(const QString& group);
    // Ends every open run with its last recorded time (program exit); true when all ended.
    bool CloseOpenRuns();

    // The group test of the open runs; with none open, the number after the last group's (the
    // first run of the next group takes the next number free in the database then).
    qint32 CurrentGroupTest() const { return groupTest_; }
    qint32 LastTestRun() const { return lastTestRun_; }
    int OpenTestRuns() const { return openRuns_; }
    bool RecordingInProgress() const { return recording_; }
    // The open run of an instrument, or null.
    const InstrumentTestRun* OpenRun(const QString& instrumentName) const;

private:
    // Opens one writer per group of the instrument's definitions; false when one cannot open.
    bool OpenWriters(InstrumentTestRun& run);
    // Forgets the instrument's open run; its number.
    std::optional<qint32> CloseRun(const QString& instrumentName);
    using WriterOrder = std::vector<MeasurementTableWriter*>;
    using WriterRecords =
        std::map<MeasurementTableWriter*, std::vector<const monitoring::MeasurementRecord*>>;
    // The records by the writer of their group (records without one are left out), writers in
    // the order their first record came.
    static void Sort(const monitoring::MeasurementBatch& batch,
                     const std::function<MeasurementTableWriter*(const QString&)>& writerOf,
                     WriterOrder* order, WriterRecords* byWriter);
    // Every writer's rows in one transaction; the caller holds "Database Mutex".
    bool WriteAll(const WriterOrder& order, WriterRecords& byWriter);
    // The newest "[Timestamp]" of the run in one table; empty when it has no row there.
    bool NewestTime(const QString& group, qint32 testRun, std::optional<qint64>* time);
    // The newest "[Timestamp]" of the run in the instrument's tables; empty when it has no row.
    bool LastRecordedTime(const QString& instrumentName, qint32 testRun,
                          std::optional<qint64>* time);

    CVellMFCProjectSet& testRuns_;
    CVellDatabase& database_;
    std::shared_ptr<DefinitionsMap> definitions_;
    bool initialised_ = false;
    qint32 groupTest_ = 1;
    bool groupOpen_ = false;  // groupTest_ was taken from the database and has open runs
    qint32 lastTestRun_ = 0;
    int openRuns_ = 0;
    bool recording_ = false;
    bool tablesMade_ = false;
    // Before the runs: their writers use it.
    std::unique_ptr<MeasurementInserts> inserts_;
    std::map<QString, std::unique_ptr<InstrumentTestRun>> runs_;
    std::unique_ptr<odbc::Transaction> tick_;
    // A savepoint just inside the tick's transaction: a driver that rolls the whole transaction
    // back when a statement fails takes it too, and the tick's commit then fails rather than
    // committing what came after.
    std::unique_ptr<odbc::Transaction> tickMark_;
    bool tickLost_ = false;
    // The next free number of each table the tick has locked.
    std::map<QString, qint32> tickNext_;
    // Runs this program ended: their tests ended, none is continued.
    std::set<qint32> endedHere_;
};

}  // namespace results
