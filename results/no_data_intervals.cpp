/*
 * Stores the stretches of a test run that have no records in one table, and reads them back merged
 * with the gaps that the run's events show. Names and types in the SQL come from the dialect of
 * the database passed in. Append, ReadRun and DeleteRuns hold the lock CVellDatabase::kLockName
 * while they use the table. Append does not create the table, so EnsureTable has to come first on
 * a database without it, whereas ReadRun and DeleteRuns check for it themselves.
 */
#include "results/no_data_intervals.h"

#include <QStringList>
#include <algorithm>

#include "monitoring/measurement_results_port.h"
#include "platform/named_lock.h"
#include "results/odbc.h"
#include "results/sql_dialect.h"
#include "results/vell_database.h"

namespace results {

const QString NoDataIntervals::kTable = QStringLiteral("NoDataIntervals");

namespace {

// EnsureTable, Append and ReadRun all rely on this order, so a new or moved column means changing
// all three.
const QStringList kColumns = {QStringLiteral("Instrument"), QStringLiteral("Test Run"),
                              QStringLiteral("From Time"), QStringLiteral("To Time"),
                              QStringLiteral("Reason")};
constexpr int kRun = 1;
constexpr int kFrom = 2;

// Cuts text to the declared column width: a 300-character reason is stored as its first 255
// characters.
SqlValue Text(const QString& text) {
    return SqlValue::Text(text.left(NoDataIntervals::kTextLength));
}

QString QuotedColumns(const ASqlDialect& d) {
    QStringList quoted;
    for (const QString& column : kColumns) {
        quoted << d.Quote(column);
    }
    return quoted.join(QStringLiteral(", "));
}

}  // namespace

bool NoDataIntervals::EnsureTable(CVellDatabase& database) {
    const ASqlDialect& d = database.Dialect();
    const QString text = QStringLiteral("varchar(%1)").arg(kTextLength);
    const QString time = d.DeclaredType(type_name::kDateTime);
    // %3 and %7 each appear twice, for the two text columns and the two times.
    const QString sql =
        QStringLiteral(
            "CREATE TABLE %1 (%2 %3 NOT NULL, %4 %5 NOT NULL, %6 %7 NOT NULL, %8 %7 NOT NULL, "
            "%9 %3 NOT NULL)")
            .arg(d.Quote(kTable), d.Quote(kColumns[0]), text, d.Quote(kColumns[1]),
                 d.DeclaredType(type_name::kInt), d.Quote(kColumns[2]), time, d.Quote(kColumns[3]),
                 d.Quote(kColumns[4]));
    return database.CreateTableIfMissing(kTable, sql);
}

bool NoDataIntervals::Append(CVellDatabase& database, const QString& instrument, qint32 testRun,
                             const NoDataInterval& interval) {
    const ASqlDialect& d = database.Dialect();
    const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?, ?)")
                            .arg(d.Quote(kTable), QuotedColumns(d));
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    // An interval that would end before it starts is stored with zero length: from 1000 and to 990
    // become 1000 and 1000.
    return database.Execute(
        sql, {Text(instrument), SqlValue::Int(testRun), SqlValue::DateTime(interval.from),
              SqlValue::DateTime(std::max(interval.from, interval.to)), Text(interval.reason)});
}

// After a false return the vector may already hold some of the gaps, so its contents count only
// after true.
bool NoDataIntervals::ReadRun(CVellDatabase& database, qint32 testRun,
                              const std::vector<RunEvent>& events, qint64 openEnd,
                              std::vector<NoDataInterval>* intervals) {
    intervals->clear();
    // Before this table the only gaps recorded were the losses of the connection.
    for (NoDataInterval& old : ControlHistory::NoData(events, openEnd)) {
        old.reason = monitoring::no_data_reason::kConnectionLost;
        intervals->push_back(std::move(old));
    }
    const ASqlDialect& d = database.Dialect();
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                            .arg(QuotedColumns(d), d.Quote(kTable), d.Quote(kColumns[kRun]));
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    qint16 exists = 0;
    if (!database.TableExists(kTable, &exists)) {
        return false;
    }
    // A database without the table is no failure; the gaps from the events are then the whole
    // result.
    if (exists != 0) {
        odbc::Statement statement(database.Connection(), database.TimeoutSeconds());
        if (!statement.ExecDirect(sql, {SqlValue::Int(testRun)})) {
            database.NoteError(statement.Error());
            return false;
        }
        bool hasRow = false;
        // The loop also ends on a failed fetch, hence the look at the error after it.
        while (statement.Fetch(&hasRow)) {
            SqlValue from;
            SqlValue to;
            SqlValue reason;
            // ODBC numbers result columns from 1 and kColumns from 0, so "From Time", at index 2,
            // is column 3.
            if (!statement.GetValue(kFrom + 1, SqlType::DateTime, &from) ||
                !statement.GetValue(kFrom + 2, SqlType::DateTime, &to) ||
                !statement.GetValue(kFrom + 3, SqlType::Text, &reason)) {
                database.NoteError(statement.Error());
                return false;
            }
            // Fixed-width text columns come back padded with blanks.
            intervals->push_back({from.ToDateTime(), to.ToDateTime(),
                                  reason.IsNull() ? QString() : reason.ToText().trimmed()});
        }
        if (!statement.Error().IsEmpty()) {
            database.NoteError(statement.Error());
            return false;
        }
    }
    // Stable, so that of two intervals with the same start the one from the events stays first.
    std::stable_sort(
        intervals->begin(), intervals->end(),
        [](const NoDataInterval& a, const NoDataInterval& b) { return a.from < b.from; });
    return true;
}

bool NoDataIntervals::ReadRun(CVellDatabase& database, qint32 testRun, qint64 openEnd,
                              std::vector<NoDataInterval>* intervals) {
    std::vector<RunEvent> events;
    if (!ControlHistory::ReadRun(database, testRun, &events)) {
        // Intervals of a run read earlier must not pass for this one's.
        intervals->clear();
        return false;
    }
    return ReadRun(database, testRun, events, openEnd, intervals);
}

bool NoDataIntervals::DeleteRuns(CVellDatabase& database, const std::vector<SqlValue>& testRuns) {
    // Without runs the condition would read "IN ()", which is not standard SQL.
    if (testRuns.empty()) {
        return true;
    }
    const ASqlDialect& d = database.Dialect();
    // Three runs give "IN (?,?,?)", one marker for each value handed to Execute.
    const QString condition =
        QStringLiteral(" WHERE %1 IN (%2)")
            .arg(d.Quote(QStringLiteral("Test Run")),
                 QStringList(static_cast<qsizetype>(testRuns.size()), QStringLiteral("?"))
                     .join(QLatin1Char(',')));
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    bool ok = true;
    for (const QString& table : {kTable, ControlHistory::kTable}) {
        qint16 exists = 0;
        if (!database.TableExists(table, &exists)) {
            ok = false;
        } else if (exists != 0) {
            // Execute stands to the left of &&, so the second table is still cleared after a
            // failure on the first, and ok keeps that failure.
            ok = database.Execute(QStringLiteral("DELETE FROM ") + d.Quote(table) + condition,
                                  testRuns) &&
                 ok;
        }
    }
    return ok;
}

}  // namespace results
