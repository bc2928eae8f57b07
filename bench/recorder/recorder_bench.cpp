// recorder_bench [--rows N] [--rounds R] [--pin CPU] [--shape blocks|tick]: rows per second
// recorded through ResultsRecorder as a ratio to the best plain ODBC does for the same rows and the
// same commits on the same engine in the same rounds, the values built before the timer starts,
// each of four ways of inserting (a prepared single-row insert per row, that insert with arrays of
// parameters, the recorder's own multi-row statements with the dialect's rows per statement bound
// for each statement, and bound once with the values copied in); the fastest of them is the
// baseline. Two shapes: large batches of one instrument, one commit each (a block of the poll), and
// a measurement tick of 200 instruments' small batches, one commit for the tick as the results
// worker gives them. For the first shape also the same batches through the results manager, its
// local journal idle, as a ratio to the recorder's. Then the time to register 50 groups of 20
// columns. SQLite always; PostgreSQL when a server is configured.

#include <sched.h>
#include <sql.h>
#include <sqlext.h>
#include "bench/bench_pin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "results/odbc.h"
#include "results/results_database.h"
#include "results/results_manager.h"
#include "results/results_recorder.h"
#include "results/table_catalogue.h"
#include "results/vell_database.h"
#include "tests/integration/results/engine_fixture.h"

using monitoring::MeasurementBatch;
using monitoring::MeasurementTableDefinition;

using namespace results;
using testing_support::EngineDatabase;
using testing_support::TestEngine;

namespace {

// Compared with the median recorder ratio just to print "meets" or "BELOW"; missing it does not
// change the exit status.
constexpr double kTarget = 0.9;  // recorder / best plain ODBC
// Time base of the generated rows and the start time given to the runs. Row n of a path, counted
// from 0, gets kStart + n, so no two rows of one path share a time.
constexpr qint64 kStart = 1767225600;
// Sets the step between rows in the parameter numbers and is what the dialect is asked about for
// rows per statement. It must agree with the six markers per row in PlainPath::Statement and the
// six binds in RawStatement::BindRow.
constexpr int kColumns = 6;  // GroupTest, TestRun, ResultID, Measurement, Time, Count
// Bytes each row takes in GroupRows::measurement, terminator included. It is also the buffer
// length given to ODBC, which is the step between elements in a parameter array, so the layout and
// the bind must use the same value.
constexpr SQLLEN kTextWidth = 8;

// What one round writes: batches of instruments × groups × items × records, committed so many
// batches at a time.
struct Shape {
    const char* name;
    int instruments;
    int groups;
    int items;
    int records;
    // Also steers the flow: a value of 1 adds the manager's path and makes the recorder write
    // without a tick, while a larger value wraps that many batches in OpenTick and CommitTick.
    int batchesPerCommit;
    // Rows over all groups of one batch: 10 * 6 * 60 = 3600 for the blocks, 4 * 10 * 1 = 40 for
    // the tick.
    int RowsPerBatch() const { return groups * items * records; }
};
// One commit holds 3600 rows, 360 for each of the ten groups.
constexpr Shape kBlocks{"blocks of the poll", 1, 10, 6, 60, 1};
// One commit holds 200 batches of 40 rows, 8000 in all. With 200 instruments and batch b going to
// instrument b modulo 200, each instrument has exactly one batch in a commit.
constexpr Shape kTick{"a measurement tick", 200, 4, 10, 1, 200};
// Read by the helpers and paths below instead of being passed to them. main sets it before Run;
// changing it while paths exist would make their prepared batches disagree with their loops.
Shape gShape = kBlocks;

// Names just the Count column, while the plain inserts give kColumns values without a column list.
// They rely on the registered table having its columns in the order listed at kColumns.
MeasurementTableDefinition Definition(int group) {
    MeasurementTableDefinition definition(QStringLiteral("Group %1").arg(group));
    definition.AddColumn(QStringLiteral("[Count]"), QStringLiteral("int"));
    return definition;
}

bool Connect(EngineDatabase& engine, ResultsDatabase* db) {
    ConnectOptions options;
    options.firstConnect = engine.ConnectString();
    options.secondConnect = engine.ConnectString();
    options.dataFile = engine.Folder() + QStringLiteral("/none");
    return db->Connect(options);
}

// Connects, registers every group for the instrument and starts its test run.
bool StartRun(EngineDatabase& engine, const QString& instrument, ResultsDatabase* db) {
    if (!Connect(engine, db)) {
        // First() can be null after a failed connect, so the error text is read only when there is
        // a database to ask.
        std::fprintf(stderr, "recorder_bench: cannot connect: %s\n",
                     qPrintable(db->First() ? db->First()->LastError().ToString() : QString()));
        return false;
    }
    std::vector<MeasurementTableDefinition> definitions;
    for (int g = 0; g < gShape.groups; ++g) {
        definitions.push_back(Definition(g));
    }
    // The groups are registered before the run starts, and a failed registration stops the run
    // from being started.
    return db->Catalogue()->RegisterDefinitions(instrument, definitions, *db->Recorder()) &&
           db->Recorder()->StartTestRun(instrument, QString(), kStart);
}

QString InstrumentName(int instrument) {
    return QStringLiteral("Lab%1").arg(instrument + 1);
}

// Connects and starts a run for each of the shape's instruments; runs receives their numbers.
bool StartRuns(EngineDatabase& engine, ResultsDatabase* db, std::vector<qint32>* runs) {
    std::vector<MeasurementTableDefinition> definitions;
    for (int g = 0; g < gShape.groups; ++g) {
        definitions.push_back(Definition(g));
    }
    for (int i = 0; i < gShape.instruments; ++i) {
        const QString instrument = InstrumentName(i);
        // The first instrument goes through StartRun, which also opens the connection; the others
        // register and start their runs on that same connection.
        if (!(i == 0 ? StartRun(engine, instrument, db)
                     : db->Catalogue()->RegisterDefinitions(instrument, definitions,
                                                            *db->Recorder()) &&
                           db->Recorder()->StartTestRun(instrument, QString(), kStart))) {
            return false;
        }
        // Appended in instrument order, so runs[i] is the run of instrument i. PlainBatches relies
        // on this when it picks a run by batch number.
        runs->push_back(db->Recorder()->OpenRun(instrument)->testRun);
    }
    return true;
}

// The rows of one group in one batch, column by column, ready to bind.
struct GroupRows {
    // Each column is its own contiguous array, so one layout serves every way of inserting: the
    // address of element r binds a single row, and the address of element 0 binds a whole
    // parameter array.
    std::vector<SQLINTEGER> groupTest, testRun, resultId, count;
    std::vector<char> measurement;  // kTextWidth bytes a row
    std::vector<SQLLEN> measurementLength;
    std::vector<SQL_TIMESTAMP_STRUCT> time;
    std::size_t Size() const { return resultId.size(); }
    // May move the arrays, which would leave statements already bound to them with stale
    // addresses. Size the object before binding to it.
    void Resize(std::size_t rows) {
        for (auto* column : {&groupTest, &testRun, &resultId, &count}) {
            column->resize(rows);
        }
        measurement.resize(rows * kTextWidth);
        measurementLength.resize(rows);
        time.resize(rows);
    }
    // Copies `rows` rows of other from row `from` to the front of this one.
    void CopyFrom(const GroupRows& other, std::size_t from, std::size_t rows) {
        // The width is the number of elements one row takes: kTextWidth for the text, 1 elsewhere.
        // Copying 2 rows from row 34 takes 16 bytes of text starting at byte 272. The target must
        // already have room for the rows; its addresses stay as they are, which is what the
        // statements bound once need.
        const auto copy = [&](auto& to, const auto& source, std::size_t width) {
            std::memcpy(to.data(), source.data() + from * width, rows * width * sizeof(to[0]));
        };
        copy(groupTest, other.groupTest, 1);
        copy(testRun, other.testRun, 1);
        copy(resultId, other.resultId, 1);
        copy(count, other.count, 1);
        copy(measurement, other.measurement, kTextWidth);
        copy(measurementLength, other.measurementLength, 1);
        copy(time, other.time, 1);
    }
};
using Batch = std::vector<GroupRows>;  // one for each group

// The same rows the recorder gets (run, record time, item, count), batch b of instrument b
// modulo the shape's instruments.
std::vector<Batch> PlainBatches(int batches, const std::vector<qint32>& runs) {
    std::vector<Batch> result(static_cast<std::size_t>(batches),
                              Batch(static_cast<std::size_t>(gShape.groups)));
    // Runs on over all batches and is never reset, so ResultID, time and count stay distinct
    // across the whole path.
    int made = 0;
    for (std::size_t b = 0; b < result.size(); ++b) {
        Batch& batch = result[b];
        // runs must not be empty; it holds one number per instrument, in instrument order.
        const qint32 run = runs[b % runs.size()];
        // Records are the outer loop and groups the inner one, in the same order as MakeBatches,
        // so the counts and times match row for row. In the blocks shape group 0 therefore holds
        // ResultID 1 to 6 from the first record and 61 to 66 from the second.
        for (int r = 0; r < gShape.records; ++r) {
            for (int g = 0; g < gShape.groups; ++g) {
                GroupRows& rows = batch[static_cast<std::size_t>(g)];
                for (int item = 0; item < gShape.items; ++item, ++made) {
                    rows.groupTest.push_back(1);
                    rows.testRun.push_back(run);
                    rows.resultId.push_back(made + 1);
                    rows.count.push_back(made);
                    // Zeroed because all kTextWidth bytes are appended, whatever the text's
                    // length. Item 3 gives "B3", length 2, and six zero bytes; the separate length
                    // tells the driver to take just the two characters.
                    char text[kTextWidth] = {};
                    const int length = std::snprintf(text, sizeof text, "B%d", item);
                    rows.measurement.insert(rows.measurement.end(), text, text + kTextWidth);
                    rows.measurementLength.push_back(length);
                    rows.time.push_back(odbc::ToTimestamp(kStart + made));
                }
            }
        }
    }
    return result;
}

QString Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = {};
    SQLCHAR text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // Takes the first diagnostic record alone. The state buffer has room for the five characters
    // of an SQLSTATE and its terminator.
    if (!SQL_SUCCEEDED(
            SQLGetDiagRecA(type, handle, 1, state, &native, text, sizeof text, &length))) {
        return QStringLiteral("no diagnostics");
    }
    return QString::fromLatin1(reinterpret_cast<const char*>(state)) + QLatin1Char(' ') +
           QString::fromUtf8(reinterpret_cast<const char*>(text));
}

// One raw statement handle on the recorder's own kind of connection.
class RawStatement {
public:
    // If the allocation fails, ODBC leaves a null handle: the destructor then skips it, and the
    // first call through Check reports the failure.
    explicit RawStatement(SQLHDBC dbc) { SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_); }
    ~RawStatement() {
        if (stmt_ != SQL_NULL_HSTMT) {
            SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        }
    }
    // The handle has one owner; a copy would free it a second time.
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;

    // Success with information counts as success. Diagnostics are read straight after the failing
    // call, because the next call on the handle would discard them.
    bool Check(SQLRETURN rc, const char* what) {
        if (SQL_SUCCEEDED(rc)) {
            return true;
        }
        // Keeps the first failure, so later ones that merely follow from it do not hide the cause.
        if (error_.isEmpty()) {
            error_ =
                QLatin1String(what) + QStringLiteral(": ") + Diagnostics(SQL_HANDLE_STMT, stmt_);
        }
        return false;
    }
    bool Prepare(const QString& sql) {
        const QByteArray text = sql.toUtf8();
        // The length is passed explicitly, and the text needs to live just until the call returns,
        // so the local buffer is enough.
        return Check(SQLPrepareA(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.data())),
                                 static_cast<SQLINTEGER>(text.size())),
                     "prepare");
    }
    // Binds parameters first+1..first+6 to row `row` of the arrays (all of them for a
    // parameter array).
    bool BindRow(SQLUSMALLINT first, GroupRows& rows, std::size_t row) {
        // ODBC stores the address and reads the value at execution, so the row must neither move
        // nor be freed before then. The null length pointer marks a fixed-size value that is not
        // NULL.
        const auto integer = [&](SQLUSMALLINT n, SQLINTEGER* value) {
            return Check(SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                          value, 0, nullptr),
                         "bind");
        };
        // Callers pass r * kColumns as first, so the third row of a statement (r = 2) fills
        // parameters 13 to 18. The && chain stops at the first bind that fails. The timestamp's
        // column size of 19 is the length of a date and time written to whole seconds, with no
        // fractional digits.
        return integer(first + 1, &rows.groupTest[row]) && integer(first + 2, &rows.testRun[row]) &&
               integer(first + 3, &rows.resultId[row]) &&
               Check(SQLBindParameter(stmt_, first + 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                      kTextWidth, 0, &rows.measurement[row * kTextWidth],
                                      kTextWidth, &rows.measurementLength[row]),
                     "bind") &&
               Check(SQLBindParameter(stmt_, first + 5, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                      SQL_TYPE_TIMESTAMP, 19, 0, &rows.time[row],
                                      sizeof(SQL_TIMESTAMP_STRUCT), nullptr),
                     "bind") &&
               integer(first + 6, &rows.count[row]);
    }
    // With column-wise binding the driver finds row n of each parameter n elements past the bound
    // address, which is how GroupRows lays its columns out. The set size then makes one SQLExecute
    // insert that many rows. Both attributes stay on the statement until set again.
    bool SetArraySize(std::size_t size) {
        return Check(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_BIND_TYPE,
                                    reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0),
                     "column-wise binding") &&
               Check(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE,
                                    reinterpret_cast<SQLPOINTER>(size), 0),
                     "parameter array size");
    }
    bool Execute() { return Check(SQLExecute(stmt_), "execute"); }
    const QString& Error() const { return error_; }

private:
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
    QString error_;
};

// SingleRow, MultiRow and MultiRowBoundOnce share one loop in PlainPath::Write; SingleRow is that
// loop with one row per statement. ParameterArray sends all of a group's rows in one execution.
enum class PlainWay { SingleRow, ParameterArray, MultiRow, MultiRowBoundOnce };

const char* WayName(PlainWay way) {
    switch (way) {
        case PlainWay::SingleRow:
            return "prepared single-row insert";
        case PlainWay::ParameterArray:
            return "single-row insert, parameter arrays";
        case PlainWay::MultiRow:
            return "multi-row inserts like the recorder's";
        case PlainWay::MultiRowBoundOnce:
            return "multi-row inserts bound once";
    }
    return "";
}

// One plain way of inserting, on its own database: its statements prepared once, then batches
// written in the rounds.
class PlainPath {
public:
    PlainPath(TestEngine engine, PlainWay way) : engine_(engine), way_(way) {}

    // Empty when ready, else why not.
    QString Start(int batches) {
        QString reason;
        if (!engine_.Create(&reason)) {
            return reason;
        }
        std::vector<qint32> runs;
        if (!StartRuns(engine_, &db_, &runs)) {
            return QStringLiteral("cannot start the runs");
        }
        // Built after the runs are started, since each row carries its run number.
        batches_ = PlainBatches(batches, runs);
        vell_ = db_.First();
        const ASqlDialect& dialect = vell_->Dialect();
        // The dialect decides how many rows of six values go into one statement. If it answered
        // 100, a group of 360 rows would be written as 100, 100, 100 and 60.
        rowsPerStatement_ = way_ == PlainWay::MultiRow || way_ == PlainWay::MultiRowBoundOnce
                                ? static_cast<std::size_t>(dialect.RowsPerInsert(kColumns))
                                : 1;
        // Must come before any statement is prepared: the ones bound once take addresses inside
        // staging_, so it is sized here and not resized again.
        staging_.Resize(rowsPerStatement_);
        for (int g = 0; g < gShape.groups; ++g) {
            // Prepares each group's main statement before the timer starts. The size is capped at
            // the rows a group has in one batch, 360 for the blocks and 10 for the tick, so no
            // statement is made that is larger than a batch can fill. A statement for a shorter
            // remainder is prepared at its first use in Run.
            if (Statement(g, std::min<std::size_t>(
                                 rowsPerStatement_,
                                 static_cast<std::size_t>(gShape.items * gShape.records))) ==
                nullptr) {
                return error_;
            }
        }
        return QString();
    }
    // Rows per second of the next `count` batches, 0 when a write failed.
    double Run(int count) {
        QElapsedTimer timer;
        timer.start();
        std::size_t rows = 0;
        // b advances in the inner loop, once per batch, so each turn here is one commit. next_
        // lives across calls, which makes every round write new rows rather than repeat the
        // earlier ones.
        for (int b = 0; b < count && next_ < batches_.size();) {
            odbc::Transaction transaction(vell_->Connection());
            // Groups batchesPerCommit batches under one transaction. The caller passes a multiple
            // of that number, so a round ends on a whole commit.
            for (int k = 0; k < gShape.batchesPerCommit && next_ < batches_.size();
                 ++k, ++b, ++next_) {
                for (int g = 0; g < gShape.groups; ++g) {
                    GroupRows& groupRows = batches_[next_][static_cast<std::size_t>(g)];
                    if (!Write(g, groupRows)) {
                        return 0;
                    }
                    rows += groupRows.Size();
                }
            }
            if (!transaction.Commit()) {
                error_ = QStringLiteral("commit failed");
                return 0;
            }
        }
        // The time includes the commits. With no batches left the rate is 0, which the caller
        // treats as a failure, so Start must have been given enough batches for every round.
        return static_cast<double>(rows) / (static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    const QString& Error() const { return error_; }

private:
    // The insert of `rows` rows into the group's table, prepared once and kept.
    RawStatement* Statement(int group, std::size_t rows) {
        // Keyed by group and row count, because each count needs its own SQL text. A failed
        // prepare leaves the entry empty, so the next call tries again. The map keeps ownership;
        // callers just borrow the pointer.
        std::unique_ptr<RawStatement>& statement = statements_[{group, rows}];
        if (!statement) {
            statement = std::make_unique<RawStatement>(vell_->Connection().Get());
            // Two rows give VALUES (?,?,?,?,?,?),(?,?,?,?,?,?). There is no column list, so the
            // order of the binds has to follow the order of the table's columns.
            const QString sql =
                QStringLiteral("INSERT INTO %1 VALUES ")
                    .arg(vell_->Dialect().Quote(Definition(group).GroupName())) +
                QStringList(static_cast<qsizetype>(rows), QStringLiteral("(?,?,?,?,?,?)"))
                    .join(QLatin1Char(','));
            // Keep copies the error text out before the reset destroys the statement holding it.
            if (!Keep(*statement, statement->Prepare(sql))) {
                statement.reset();
            } else if (way_ == PlainWay::MultiRowBoundOnce) {
                // Row r of the statement is tied for good to row r of staging_. The statements of
                // all groups and sizes share these rows, so each execution must directly follow
                // the copy of its own rows.
                for (std::size_t r = 0; r < rows; ++r) {
                    if (!Keep(*statement,
                              statement->BindRow(static_cast<SQLUSMALLINT>(r * kColumns), staging_,
                                                 r))) {
                        statement.reset();
                        break;
                    }
                }
            }
        }
        return statement.get();
    }
    bool Write(int group, GroupRows& rows) {
        // The array size and addresses are set on every call, because each batch has its own
        // vectors. Binding row 0 gives the driver the start of every column.
        if (way_ == PlainWay::ParameterArray) {
            RawStatement* statement = Statement(group, 1);
            return statement != nullptr &&
                   Keep(*statement, statement->SetArraySize(rows.Size()) &&
                                        statement->BindRow(0, rows, 0) && statement->Execute());
        }
        for (std::size_t first = 0; first < rows.Size(); first += rowsPerStatement_) {
            // The last statement of a group may be shorter than the rest and then uses a statement
            // of its own size.
            const std::size_t count = std::min(rowsPerStatement_, rows.Size() - first);
            RawStatement* statement = Statement(group, count);
            if (statement == nullptr) {
                return false;
            }
            if (way_ == PlainWay::MultiRowBoundOnce) {
                // Replaces the binds: the values move to the addresses the statement already
                // knows, and nothing is bound again.
                staging_.CopyFrom(rows, first, count);
                if (!Keep(*statement, statement->Execute())) {
                    return false;
                }
                continue;
            }
            // Points the parameters straight at the batch's rows, so no values are copied, at the
            // price of kColumns bind calls per row.
            for (std::size_t r = 0; r < count; ++r) {
                if (!Keep(*statement, statement->BindRow(static_cast<SQLUSMALLINT>(r * kColumns),
                                                         rows, first + r))) {
                    return false;
                }
            }
            if (!Keep(*statement, statement->Execute())) {
                return false;
            }
        }
        return true;
    }
    // Passes ok through so it can wrap a call inside a condition, and keeps the path's first error
    // for the report.
    bool Keep(const RawStatement& statement, bool ok) {
        if (!ok && error_.isEmpty()) {
            error_ = statement.Error();
        }
        return ok;
    }

    // Members are destroyed in reverse order: the statements go before db_, whose connection they
    // use, and db_ goes before the engine's database. Keep this order when adding members.
    EngineDatabase engine_;
    PlainWay way_;
    ResultsDatabase db_;
    // Borrowed from db_ and set in Start; Run and Statement need it.
    CVellDatabase* vell_ = nullptr;
    std::size_t rowsPerStatement_ = 1;
    GroupRows staging_;  // what the statements bound once read
    std::map<std::pair<int, std::size_t>, std::unique_ptr<RawStatement>> statements_;
    std::vector<Batch> batches_;
    // Index of the first batch not yet written, carried from round to round.
    std::size_t next_ = 0;
    QString error_;
};

// The batches of the rounds, built before them as the poll builds them.
// Batch b is of instrument b modulo the shape's instruments.
std::vector<MeasurementBatch> MakeBatches(int batches) {
    std::vector<MeasurementBatch> made;
    // Counts over all batches like the counter in PlainBatches, so record n carries the same count
    // and time offset as plain row n.
    int records = 0;
    for (int b = 0; b < batches; ++b) {
        MeasurementBatch batch;
        // Records name their instrument rather than a run number, so the name must be one whose
        // run has been started.
        const QString instrument = InstrumentName(b % gShape.instruments);
        for (int r = 0; r < gShape.records; ++r) {
            for (int g = 0; g < gShape.groups; ++g) {
                for (int item = 0; item < gShape.items; ++item, ++records) {
                    monitoring::MeasurementRecord record(instrument, Definition(g).GroupName(),
                                                         QStringLiteral("B%1").arg(item),
                                                         kStart + records);
                    record.AddValue(QStringLiteral("Count"),
                                    std::make_unique<monitoring::CVellLongType>(records));
                    batch.Add(std::move(record));
                }
            }
        }
        made.push_back(std::move(batch));
    }
    return made;
}

// The recorder on its own database.
class RecorderPath {
public:
    explicit RecorderPath(TestEngine engine) : engine_(engine) {}

    QString Start(int batches) {
        QString reason;
        if (!engine_.Create(&reason)) {
            return reason;
        }
        // Filled because StartRuns asks for it; the records made below carry no run number.
        std::vector<qint32> runs;
        if (!StartRuns(engine_, &db_, &runs)) {
            return QStringLiteral("cannot start the runs");
        }
        batches_ = MakeBatches(batches);
        return QString();
    }
    // A tick's batches share one commit, as the results worker gives them.
    double Run(int count) {
        QElapsedTimer timer;
        timer.start();
        std::size_t rows = 0;
        ResultsRecorder& recorder = *db_.Recorder();
        for (int b = 0; b < count && next_ < batches_.size();) {
            // With one batch per commit RecordBatch is called on its own; otherwise the whole
            // group of batches sits between OpenTick and CommitTick, and the time of both calls is
            // counted.
            const bool tick = gShape.batchesPerCommit > 1;
            if (tick && !recorder.OpenTick()) {
                error_ = db_.First()->LastError().ToString();
                return 0;
            }
            for (int k = 0; k < gShape.batchesPerCommit && next_ < batches_.size();
                 ++k, ++b, ++next_) {
                if (!recorder.RecordBatch(batches_[next_])) {
                    error_ = db_.First()->LastError().ToString();
                    return 0;
                }
                rows += batches_[next_].Size();
            }
            if (tick && !recorder.CommitTick()) {
                error_ = db_.First()->LastError().ToString();
                return 0;
            }
        }
        return static_cast<double>(rows) / (static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    const QString& Error() const { return error_; }

private:
    EngineDatabase engine_;
    ResultsDatabase db_;
    std::vector<MeasurementBatch> batches_;
    std::size_t next_ = 0;
    QString error_;
};

// The same batches through the results manager, as the measurement poll hands them over, its
// local journal idle: the database answers, so no batch may touch the journal's file.
class ManagerPath {
public:
    explicit ManagerPath(TestEngine engine) : engine_(engine) {}
    ~ManagerPath() {
        manager_.reset();  // before the database it uses
    }

    QString Start(int batches) {
        QString reason;
        if (!engine_.Create(&reason)) {
            return reason;
        }
        if (!Connect(engine_, &db_)) {
            return QStringLiteral("cannot connect");
        }
        ResultsManagerOptions options;
        options.startThreads = false;
        // A temporary directory of this path's own, removed when the path is destroyed.
        options.installDir = journalDir_.path();
        manager_ = std::make_unique<ResultsManager>(&db_, options);
        std::vector<MeasurementTableDefinition> definitions;
        for (int g = 0; g < gShape.groups; ++g) {
            definitions.push_back(Definition(g));
        }
        // The same name as InstrumentName(0). One instrument is enough, as Run starts this path
        // just for the shape with one batch per commit, which has a single instrument.
        if (!manager_->RegisterDefinitions(QStringLiteral("Lab1"), definitions)) {
            return QStringLiteral("cannot register the groups");
        }
        manager_->TestRunStarted(QStringLiteral("Lab1"), QString(), kStart);
        // Whether the run really started is checked through the recorder, since nothing is taken
        // back from the call above.
        if (db_.Recorder()->OpenRun(QStringLiteral("Lab1")) == nullptr) {
            return QStringLiteral("cannot start a run");
        }
        batches_ = MakeBatches(batches);
        return QString();
    }
    double Run(int count) {
        QElapsedTimer timer;
        timer.start();
        std::size_t rows = 0;
        for (int b = 0; b < count && next_ < batches_.size(); ++b, ++next_) {
            // A held batch counts as a failure even if the call succeeded: its rows would
            // otherwise be added to the rate without having reached the database.
            if (!manager_->RecordMeasurements(batches_[next_]) || manager_->HeldBatchCount() != 0) {
                error_ = QStringLiteral("a batch was not written at once: ") +
                         db_.First()->LastError().ToString();
                return 0;
            }
            rows += batches_[next_].Size();
        }
        return static_cast<double>(rows) / (static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    const QString& Error() const { return error_; }

private:
    EngineDatabase engine_;
    ResultsDatabase db_;
    QTemporaryDir journalDir_;
    // Declared after the database and the journal directory, so both outlive it.
    std::unique_ptr<ResultsManager> manager_;
    std::vector<MeasurementBatch> batches_;
    std::size_t next_ = 0;
    QString error_;
};

// Expects a database without these groups. The connection and the definitions are made before the
// timer starts, so the figure covers registration alone. Returns -1 when the connection or the
// registration fails.
double RegistrationSeconds(EngineDatabase& engine) {
    ResultsDatabase db;
    if (!Connect(engine, &db)) {
        return -1;
    }
    std::vector<MeasurementTableDefinition> definitions;
    for (int g = 0; g < 50; ++g) {
        MeasurementTableDefinition definition(QStringLiteral("Wide %1").arg(g));
        for (int c = 0; c < 20; ++c) {
            // Odd columns are int and even ones bit, ten of each in every group.
            definition.AddColumn(QStringLiteral("[Value %1]").arg(c),
                                 c % 2 ? QStringLiteral("int") : QStringLiteral("bit"));
        }
        definitions.push_back(definition);
    }
    QElapsedTimer timer;
    timer.start();
    if (!db.Catalogue()->RegisterDefinitions(QStringLiteral("Lab1"), definitions, *db.Recorder())) {
        return -1;
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Takes a copy, so the caller's rates keep their round order. With an even number of values it
// returns the upper of the middle two: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// False when a path failed.
bool Run(TestEngine kind, const char* name, int rows, int rounds) {
    // Whole commits in every round.
    const int batchesPerRound =
        gShape.batchesPerCommit *
        std::max(1, rows / rounds / (gShape.RowsPerBatch() * gShape.batchesPerCommit));
    // With 54000 rows in 5 rounds there are 10800 rows for a round: 10800 / 3600 = 3 batches for
    // the blocks, 15 in all. For the tick 10800 / 8000 rounds down to 1 commit, so 200 batches a
    // round and 1000 in all. The lower bound of 1 keeps a small row count from giving empty
    // rounds.
    const int batches = batchesPerRound * rounds;
    const bool withManager = gShape.batchesPerCommit == 1;
    RecorderPath recorder(kind);
    // The recorder's path is the test of whether the engine can be used at all: a reason here
    // skips the engine and returns true, so the exit status is not affected.
    QString reason = recorder.Start(batches);
    if (!reason.isEmpty()) {
        std::printf("%s skipped: %s\n", name, qPrintable(reason));
        return true;
    }
    ManagerPath manager(kind);
    reason = withManager ? manager.Start(batches) : QString();
    if (!reason.isEmpty()) {
        std::printf("%s: the manager's path cannot start: %s\n", name, qPrintable(reason));
        return false;
    }
    // plains and ways run in parallel: ways[p] names the way of plains[p]. A way that cannot start
    // is reported and left out of both, and the rest still give a baseline.
    std::vector<std::unique_ptr<PlainPath>> plains;
    std::vector<PlainWay> ways;
    for (PlainWay way : {PlainWay::SingleRow, PlainWay::ParameterArray, PlainWay::MultiRow,
                         PlainWay::MultiRowBoundOnce}) {
        auto plain = std::make_unique<PlainPath>(kind, way);
        reason = plain->Start(batches);
        if (!reason.isEmpty()) {
            std::printf("%s: plain %s not available: %s\n", name, WayName(way), qPrintable(reason));
            continue;
        }
        plains.push_back(std::move(plain));
        ways.push_back(way);
    }
    if (plains.empty()) {
        std::printf("%s: no plain way works\n", name);
        return false;
    }
    // Each round writes the next batches of every path; the order turns each round. The plain
    // ways come first, then the recorder, then the manager.
    const std::size_t recorderPath = plains.size();
    const std::size_t managerPath = plains.size() + 1;
    // With all four plain ways and the manager there are six paths: 0 to 3 plain, 4 the recorder,
    // 5 the manager.
    const std::size_t paths = plains.size() + (withManager ? 2 : 1);
    std::vector<std::vector<double>> plainRates(plains.size());
    std::vector<double> recorderRates, managerRates, ratios, managerRatios;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        std::vector<double> rates(paths, 0);
        for (std::size_t k = 0; k < paths; ++k) {
            // Rotates the starting path so that no path always runs first: with six paths round 0
            // goes 0 to 5, and round 1 goes 1 to 5 and then 0.
            const std::size_t path = (k + static_cast<std::size_t>(round)) % paths;
            rates[path] = path < plains.size()   ? plains[path]->Run(batchesPerRound)
                          : path == recorderPath ? recorder.Run(batchesPerRound)
                                                 : manager.Run(batchesPerRound);
            // A failure lets the other paths finish this round, so their errors are printed too,
            // and then ends the rounds.
            if (rates[path] <= 0) {
                std::fprintf(stderr, "%s: %s\n", name,
                             qPrintable(path < plains.size()   ? plains[path]->Error()
                                        : path == recorderPath ? recorder.Error()
                                                               : manager.Error()));
                ok = false;
            }
        }
        for (std::size_t p = 0; p < plains.size(); ++p) {
            plainRates[p].push_back(rates[p]);
        }
        recorderRates.push_back(rates[recorderPath]);
        // The range stops before recorderPath, so just the plain ways compete, and the winner may
        // differ from round to round.
        const double best = *std::max_element(rates.begin(), rates.begin() + recorderPath);
        // The ratio is taken within one round, where the paths ran close together, and the median
        // comes later. The printed ratio can therefore differ from the quotient of the two printed
        // medians.
        ratios.push_back(best > 0 ? rates[recorderPath] / best : 0);
        if (!withManager) {
            continue;
        }
        managerRates.push_back(rates[managerPath]);
        managerRatios.push_back(rates[recorderPath] > 0 ? rates[managerPath] / rates[recorderPath]
                                                        : 0);
    }
    if (!ok) {
        return false;
    }
    std::printf(
        "%s, %s: medians of %d interleaved rounds of %d batches of %d rows (%d instruments), "
        "one transaction for %d batches\n",
        name, gShape.name, rounds, batchesPerRound, gShape.RowsPerBatch(), gShape.instruments,
        gShape.batchesPerCommit);
    std::size_t bestWay = 0;
    for (std::size_t p = 0; p < plains.size(); ++p) {
        // Chooses the way named in the report by its median over all rounds, which need not be the
        // winner of each single round.
        if (Median(plainRates[p]) > Median(plainRates[bestWay])) {
            bestWay = p;
        }
        std::printf("  plain ODBC, %-38s %9.0f rows/s\n", WayName(ways[p]), Median(plainRates[p]));
    }
    const double ratio = Median(ratios);
    std::printf(
        "  %-51s %9.0f rows/s   recorder / best plain %.2f (target >= %.1f: %s; the "
        "best plain: %s)\n",
        "recorder, ResultsRecorder::RecordBatch", Median(recorderRates), ratio, kTarget,
        ratio >= kTarget ? "meets" : "BELOW", WayName(ways[bestWay]));
    if (!withManager) {
        return true;
    }
    std::printf("  %-51s %9.0f rows/s   manager / recorder %.2f (the local journal idle)\n",
                "manager, ResultsManager::RecordMeasurements", Median(managerRates),
                Median(managerRatios));
    // A new database, so the registration starts without the tables the rounds have used. If it
    // cannot be created, the line is left out and the result stays true.
    EngineDatabase registerDb(kind);
    if (registerDb.Create(&reason)) {
        std::printf("  register 50 groups of 20 columns: %.3f s\n",
                    RegistrationSeconds(registerDb));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The total for each path over all rounds, not the rows of one round.
    int rows = 54000;
    int rounds = 5;
    int pinCpu = -1;
    QString shapes;  // empty: both
    const QStringList words = app.arguments().mid(1);
    for (qsizetype i = 0; i < words.size(); ++i) {
        // Stays false for an unknown word, which leads to the usage text. An option with no value
        // after it does the same: "--rows" alone falls through to the older form, where it does
        // not parse as a number.
        bool ok = false;
        if (i + 1 < words.size() && words.at(i) == QLatin1String("--rows")) {
            rows = words.at(++i).toInt(&ok);
        } else if (i + 1 < words.size() && words.at(i) == QLatin1String("--rounds")) {
            rounds = words.at(++i).toInt(&ok);
        } else if (i + 1 < words.size() && words.at(i) == QLatin1String("--pin")) {
            pinCpu = words.at(++i).toInt(&ok);
            // The upper bound keeps the number within what a cpu_set_t can hold.
            ok = ok && pinCpu >= 0 && pinCpu < CPU_SETSIZE;
        } else if (i + 1 < words.size() && words.at(i) == QLatin1String("--shape")) {
            shapes = words.at(++i);
            ok = shapes == QLatin1String("blocks") || shapes == QLatin1String("tick");
        } else if (i == 0) {
            rows = words.at(i).toInt(&ok);  // the older form: recorder_bench ROWS
        }
        // Checked after every word, so the first bad one ends the program with status 2 before any
        // database is created.
        if (!ok || rows < 1 || rounds < 1) {
            std::fprintf(stderr,
                         "usage: recorder_bench [--rows N] [--rounds R] [--pin CPU] "
                         "[--shape blocks|tick]\n");
            return 2;
        }
    }
    if (pinCpu >= 0) {
        // This process and the query tools it starts; a database server runs where it runs.
        if (!bench::PinToCpu(pinCpu)) {
            std::fprintf(stderr, "recorder_bench: cannot pin to CPU %d\n", pinCpu);
            return 1;
        }
        std::printf("pinned to CPU %d (a database server is not)\n", pinCpu);
    } else {
        std::printf("unpinned\n");
    }
    bool ok = true;
    for (const Shape& shape : {kBlocks, kTick}) {
        // The shape is recognised by its batches per commit, not by its printed name, which is
        // longer than the option's word.
        if (!shapes.isEmpty() &&
            shapes != QLatin1String(shape.batchesPerCommit == 1 ? "blocks" : "tick")) {
            continue;
        }
        gShape = shape;
        // Run stands to the left of && so that it is called even after an earlier failure; ok then
        // remembers any failure for the exit status.
        ok = Run(TestEngine::Sqlite, "SQLite", rows, rounds) && ok;
        ok = Run(TestEngine::PostgreSql, "PostgreSQL", rows, rounds) && ok;
    }
    return ok ? 0 : 1;
}
