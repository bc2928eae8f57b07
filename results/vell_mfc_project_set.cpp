/*
 * Reads and writes the rows of the TestRuns table over a connection shared with other users of the
 * same CVellDatabase. Open must succeed first; until then the reading and writing methods return
 * false. AppendRun numbers a new run and inserts it without an end time, SetEndTime fills that in
 * or clears it, and ReadAll returns the rows in order of their run number. Diagnostics are handed
 * to the database object, where LastError finds them.
 */
#include "results/vell_mfc_project_set.h"

#include <utility>

#include "platform/named_lock.h"
#include "results/vell_database.h"

namespace results {

namespace {
const QString kTable = QStringLiteral("TestRuns");
}

const QString CVellMFCProjectSet::kFirstConnect = QStringLiteral("DSN=MSDE ODBC");
const QString CVellMFCProjectSet::kSecondConnect = QStringLiteral("DSN=MSDE ODBC2");

// Keeps only a reference to the database, which must therefore outlive this object.
CVellMFCProjectSet::CVellMFCProjectSet(CVellDatabase& database, QString connectString)
    : database_(database), connectString_(std::move(connectString)) {}

// When the shared connection is already open, this succeeds without using connectString_.
bool CVellMFCProjectSet::Open() {
    open_ = database_.Open(connectString_);
    return open_;
}

// Both are needed: open_ says that this set was opened, but the shared connection may have been
// closed through the database object since.
bool CVellMFCProjectSet::IsOpen() const {
    return open_ && database_.IsOpen();
}

// Without groupTest the condition is an empty string and all runs are read; with 3 the SQL gains a
// WHERE on "Group Test" and 3 is bound to its marker. The rows are cleared first, and a failure
// halfway leaves those read so far, so callers must heed the result.
bool CVellMFCProjectSet::ReadAll(std::vector<TestRunRow>* rows, std::optional<qint32> groupTest) {
    rows->clear();
    if (!IsOpen()) {
        return false;
    }
    const ASqlDialect& d = database_.Dialect();
    const QString groupColumn = d.Quote(QStringLiteral("Group Test"));
    const QString sql =
        QStringLiteral("SELECT %1, %2, %3, %4, %5, %6 FROM %7%8 ORDER BY %2")
            .arg(groupColumn, d.Quote(QStringLiteral("Test Run")),
                 d.Quote(QStringLiteral("Instrument")), d.Quote(QStringLiteral("Location")),
                 d.Quote(QStringLiteral("Start Time")), d.Quote(QStringLiteral("End Time")),
                 d.Quote(kTable),
                 groupTest ? QStringLiteral(" WHERE ") + groupColumn + QStringLiteral(" = ?")
                           : QString());
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    odbc::Statement statement(database_.Connection(), database_.TimeoutSeconds());
    std::vector<SqlValue> params;
    if (groupTest) {
        params.push_back(SqlValue::Int(*groupTest));
    }
    if (!statement.ExecDirect(sql, params)) {
        database_.NoteError(statement.Error());
        return false;
    }
    bool hasRow = false;
    while (statement.Fetch(&hasRow)) {
        SqlValue group, testRun, instrument, location, start, end;
        if (!statement.GetValue(1, SqlType::Integer, &group) ||
            !statement.GetValue(2, SqlType::Integer, &testRun) ||
            !statement.GetValue(3, SqlType::Text, &instrument) ||
            !statement.GetValue(4, SqlType::Text, &location) ||
            !statement.GetValue(5, SqlType::DateTime, &start) ||
            !statement.GetValue(6, SqlType::DateTime, &end)) {
            database_.NoteError(statement.Error());
            return false;
        }
        // A NULL time becomes 0, so an end of 0 marks a run whose end time has not been set.
        rows->push_back({group.ToInt(), testRun.ToInt(), instrument.ToText(), location.ToText(),
                         start.IsNull() ? 0 : start.ToDateTime(),
                         end.IsNull() ? 0 : end.ToDateTime()});
    }
    // The loop ends the same way after the last row and on a failed fetch, so the diagnostic
    // decides whether the list is complete.
    if (!statement.Error().IsEmpty()) {
        database_.NoteError(statement.Error());
        return false;
    }
    return true;
}

// On an empty table MAX yields NULL, so both values come back empty and the result is still true.
// If the second query fails, groupTest has already been filled.
bool CVellMFCProjectSet::LargestNumbers(std::optional<qint32>* groupTest,
                                        std::optional<qint32>* testRun) {
    if (!IsOpen()) {
        return false;
    }
    const ASqlDialect& d = database_.Dialect();
    return database_.QueryInt(QStringLiteral("SELECT MAX(%1) FROM %2")
                                  .arg(d.Quote(QStringLiteral("Group Test")), d.Quote(kTable)),
                              {}, groupTest) &&
           database_.QueryInt(QStringLiteral("SELECT MAX(%1) FROM %2")
                                  .arg(d.Quote(QStringLiteral("Test Run")), d.Quote(kTable)),
                              {}, testRun);
}

// groupTest works both ways: a given number puts the run into that group, an empty one starts a
// new group and receives its number. With 41 as the largest run and 7 as the largest group, an
// empty groupTest gives run 42 in group 8, and a groupTest of 7 gives run 42 in group 7.
bool CVellMFCProjectSet::AppendRun(std::optional<qint32>* groupTest, const QString& instrument,
                                   const QString& location, qint64 startTime, qint32* testRun) {
    if (!IsOpen()) {
        return false;
    }
    const ASqlDialect& d = database_.Dialect();
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    odbc::Transaction transaction(database_.Connection());
    if (!transaction.Began()) {
        database_.NoteError(database_.Connection().Error());
        return false;
    }
    // The table is locked before either maximum is read and stays so through the insert, otherwise
    // two connections could hand out the same run number.
    const QString lock = d.LockTableSql(kTable);
    if (!lock.isEmpty() && !database_.Execute(lock)) {
        return false;
    }
    std::optional<qint32> largest;
    if (!database_.QueryInt(d.MaxSql(kTable, QStringLiteral("Test Run")), {}, &largest)) {
        return false;
    }
    const qint32 number = largest.value_or(0) + 1;
    qint32 group = groupTest->value_or(0);
    if (!groupTest->has_value()) {
        std::optional<qint32> largestGroup;
        if (!database_.QueryInt(d.MaxSql(kTable, QStringLiteral("Group Test")), {},
                                &largestGroup)) {
            return false;
        }
        group = largestGroup.value_or(0) + 1;
    }
    const QString sql =
        QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5, %6) VALUES (?, ?, ?, ?, ?)")
            .arg(d.Quote(kTable), d.Quote(QStringLiteral("Group Test")),
                 d.Quote(QStringLiteral("Test Run")), d.Quote(QStringLiteral("Instrument")),
                 d.Quote(QStringLiteral("Location")), d.Quote(QStringLiteral("Start Time")));
    if (!database_.Execute(sql,
                           {SqlValue::Int(group), SqlValue::Int(number), SqlValue::Text(instrument),
                            SqlValue::Text(location), SqlValue::DateTime(startTime)})) {
        return false;
    }
    // Both outputs are assigned only after the commit, so after a failure groupTest is still empty
    // if it was, and a retry chooses a new number again.
    if (!transaction.Commit()) {
        database_.NoteError(database_.Connection().Error());
        return false;
    }
    *testRun = number;
    *groupTest = group;
    return true;
}

// An empty endTime writes NULL, which turns the run back into one without an end.
bool CVellMFCProjectSet::SetEndTime(qint32 testRun, std::optional<qint64> endTime) {
    if (!IsOpen()) {
        return false;
    }
    const ASqlDialect& d = database_.Dialect();
    const QString sql = QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ?")
                            .arg(d.Quote(kTable), d.Quote(QStringLiteral("End Time")),
                                 d.Quote(QStringLiteral("Test Run")));
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    odbc::Statement statement(database_.Connection(), database_.TimeoutSeconds());
    const SqlValue end = endTime ? SqlValue::DateTime(*endTime) : SqlValue::Null(SqlType::DateTime);
    if (!statement.ExecDirect(sql, {end, SqlValue::Int(testRun)})) {
        database_.NoteError(statement.Error());
        return false;
    }
    // False here means that no run has this number. No diagnostic is noted in that case, so
    // LastError may still hold an earlier one.
    return statement.RowCount() > 0;
}

}  // namespace results
