/*
 * Turns measurement records into rows of one table and inserts them many at a time through
 * prepared statements. Open has to list the table's columns first, or Write refuses. Write works
 * in two passes: it converts each record and sorts it to the Insert that matches its columns and
 * kinds, then fills each Insert's parameter block and lets Run execute it. MeasurementInserts
 * keeps these Inserts between writes and can be shared by several writers. Its statements belong
 * to one opening of the connection, so Check drops them when the connection's generation has
 * changed.
 */
#include "results/measurement_table_writer.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "monitoring/user_event_port.h"
#include "platform/named_lock.h"
#include "results/vell_database.h"

using monitoring::MeasurementRecord;

namespace results {

namespace {

// The record's value as the column's kind, read through the getter its own type names; a null
// marker, or a value the column cannot hold, becomes NULL. keepsAnyNumber: the engine stores a
// ratio as it is even in a column declared for whole numbers (SQLite).
SqlValue ToColumnValue(const monitoring::CVellValueType& value, SqlType kind, bool keepsAnyNumber) {
    // Text fits a text column and a time fits a date column; in any other column they become NULL.
    // Numbers and booleans go on to the conversion below.
    const QString& type = value.TypeName();
    if (type == monitoring::CVellCStringType::kTypeName) {
        return kind == SqlType::Text ? SqlValue::Text(value.GetString()) : SqlValue::Null(kind);
    }
    if (type == monitoring::CVellCTimeType::kTypeName) {
        const qint64 time = value.GetTime();
        return kind == SqlType::DateTime && time != monitoring::CVellCTimeType::kNull
                   ? SqlValue::DateTime(time)
                   : SqlValue::Null(kind);
    }
    double number = 0.0;
    if (type == monitoring::CVellLongType::kTypeName &&
        value.GetLong() != monitoring::CVellLongType::kNull) {
        number = value.GetLong();
    } else if (type == monitoring::CVellBoolType::kTypeName &&
               value.GetBool() != monitoring::CVellBoolType::kNull) {
        number = value.GetBool();
    } else if (type == monitoring::CVellDoubleType::kTypeName &&
               value.GetDouble() != monitoring::CVellDoubleType::kNull) {
        number = value.GetDouble();
    } else {
        // Reached by null markers and by types without a branch here, such as a time span.
        return SqlValue::Null(kind);
    }
    switch (kind) {
        case SqlType::Integer:
            // A ratio in a column of whole numbers (one not widened yet) is never cut to a
            // wrong whole number.
            if (number != std::trunc(number) && keepsAnyNumber) {
                return SqlValue::Double(number);
            }
            // Written as a negated range so that NaN, which fails every comparison, gives NULL as
            // well. For an engine that holds to the declared type, 3.0 becomes 3 while 2.5 and
            // 3000000000 become NULL.
            if (!(number >= -2147483648.0 && number <= 2147483647.0) ||
                number != std::trunc(number)) {
                return SqlValue::Null(kind);
            }
            return SqlValue::Int(static_cast<qint32>(number));
        case SqlType::Double:
            return SqlValue::Double(number);
        case SqlType::Boolean:
            return SqlValue::Bool(number != 0.0);
        case SqlType::Text:
            return SqlValue::Text(value.Format());
        case SqlType::DateTime:
            break;
    }
    return SqlValue::Null(kind);
}

const QString kResultId = QStringLiteral("Result ID");

}  // namespace

// The list holds names with types, so a column that only changed its type also discards the
// table's inserts.
MeasurementInserts::TableInserts& MeasurementInserts::Of(const QString& table,
                                                         const QStringList& columns) {
    Table& entry = tables_[table];
    if (entry.columns != columns) {
        entry.columns = columns;
        entry.inserts.clear();  // bound to another shape of the table
    }
    return entry.inserts;
}

// Columns are compared in order, so the same columns filled in another order get an Insert of
// their own. Inserts are held by pointer, which keeps the returned reference valid when the vector
// grows.
MeasurementInserts::Insert& MeasurementInserts::For(TableInserts& inserts,
                                                    const std::vector<int>& columns,
                                                    const std::vector<SqlType>& kinds) {
    for (const std::unique_ptr<Insert>& insert : inserts) {
        if (insert->columns == columns && insert->kinds == kinds) {
            return *insert;
        }
    }
    auto insert = std::make_unique<Insert>();
    insert->columns = columns;
    insert->kinds = kinds;
    inserts.push_back(std::move(insert));
    return *inserts.back();
}

MeasurementInserts::MeasurementInserts(odbc::Connection& connection)
    : connection_(connection), generation_(connection.Generation()) {}

// Statements of a connection that has closed since must be abandoned before they are destroyed;
// those of the current one are destroyed as usual.
MeasurementInserts::~MeasurementInserts() {
    Check();
}

// References handed out by Of and For end here when the generation has changed, because the whole
// map is cleared.
void MeasurementInserts::Check() {
    if (connection_.Generation() == generation_) {
        return;
    }
    for (auto& [name, table] : tables_) {
        for (const std::unique_ptr<Insert>& insert : table.inserts) {
            for (auto& [rows, statement] : insert->statements) {
                statement->Abandon();
            }
        }
    }
    tables_.clear();
    generation_ = connection_.Generation();
}

// inserts_ points to the shared set or to the writer's own. ownInserts_ is declared before it and
// so is ready when its pointer is taken.
MeasurementTableWriter::MeasurementTableWriter(CVellDatabase& database, QString tableName,
                                               qint32 groupTest, qint32 testRun,
                                               MeasurementInserts* inserts)
    : database_(database),
      tableName_(std::move(tableName)),
      groupTest_(groupTest),
      testRun_(testRun),
      ownInserts_(inserts == nullptr ? std::make_unique<MeasurementInserts>(database.Connection())
                                     : nullptr),
      inserts_(inserts == nullptr ? ownInserts_.get() : inserts) {}

// The table needs at least the five leading columns that Write fills by position: group test, test
// run, result number, measurement and time. Calling it again picks up columns added or changed
// since.
bool MeasurementTableWriter::Open() {
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    open_ = set_.Discover(database_, tableName_) && set_.ColumnCount() >= 5;
    // The columns may have changed their types: inserts of another shape are made anew.
    columnOf_.clear();
    columnList_.clear();
    for (int i = 0; i < set_.ColumnCount(); ++i) {
        columnList_ << set_.BareNames()[i] + QLatin1Char(' ') + set_.TypeNames()[i];
    }
    return open_;
}

// The answer is remembered, misses included, until Open clears it, so a column added later is not
// seen before then.
int MeasurementTableWriter::ColumnOf(const QString& valueName) {
    const auto known = columnOf_.constFind(valueName);
    if (known != columnOf_.constEnd()) {
        return *known;
    }
    int column = set_.IndexOf(monitoring::MeasurementTableDefinition::Bracketed(
        database_.Dialect().Identifier(valueName)));
    // Positions 0 to 4 belong to the fixed columns; a value that happens to bear one of their
    // names is left out and does not fill that column a second time.
    if (column < 5 || set_.BindableType(column).isEmpty()) {
        column = -1;
    }
    columnOf_.insert(valueName, column);
    return column;
}

bool MeasurementTableWriter::Run(Insert& insert, std::size_t rows) {
    // The statements of the row counts used lately are kept, the newest last.
    constexpr std::size_t kKept = 8;
    auto kept = std::find_if(insert.statements.begin(), insert.statements.end(),
                             [rows](const auto& statement) { return statement.first == rows; });
    if (kept != insert.statements.end()) {
        // Moves the statement to the end, where the execution below takes it from. With statements
        // for 100, 50 and 20 rows, asking for 50 leaves the order 100, 20, 50.
        std::rotate(kept, kept + 1, insert.statements.end());
    } else {
        const ASqlDialect& dialect = database_.Dialect();
        QStringList names;
        for (int column : insert.columns) {
            names << dialect.Quote(set_.BareNames()[column]);
        }
        const QString row = QLatin1Char('(') +
                            QStringList(names.size(), QStringLiteral("?")).join(QLatin1Char(',')) +
                            QLatin1Char(')');
        const QString sql =
            QStringLiteral("INSERT INTO %1 (%2) VALUES ")
                .arg(dialect.Quote(set_.TableName()), names.join(QLatin1Char(','))) +
            QStringList(static_cast<qsizetype>(rows), row).join(QLatin1Char(','));
        auto statement =
            std::make_unique<odbc::Statement>(database_.Connection(), database_.TimeoutSeconds());
        // Bound to the Insert's block and not to values, so a later execution sends whatever the
        // block holds then.
        if (!statement->Prepare(sql) || !statement->Bind(*insert.block, rows)) {
            database_.NoteError(statement->Error());
            return false;
        }
        // The front is the statement unused for longest.
        if (insert.statements.size() >= kKept) {
            insert.statements.erase(insert.statements.begin());
        }
        insert.statements.emplace_back(rows, std::move(statement));
    }
    odbc::Statement& statement = *insert.statements.back().second;
    if (statement.ExecuteBound()) {
        return true;
    }
    database_.NoteError(statement.Error());
    insert.statements.pop_back();  // prepared again next time
    return false;
}

bool MeasurementTableWriter::Write(const std::vector<const MeasurementRecord*>& records,
                                   std::optional<qint32> firstNumber) {
    if (!open_) {
        return false;
    }
    if (records.empty()) {
        return true;
    }
    // The lock has to come before the query: otherwise another writer could read the same largest
    // number before these rows are in. A dialect that needs no such statement gives an empty text.
    if (!firstNumber) {
        const ASqlDialect& dialect = database_.Dialect();
        const QString lock = dialect.LockTableSql(tableName_);
        if (!lock.isEmpty() && !database_.Execute(lock)) {
            return false;
        }
        std::optional<qint32> largest;
        if (!database_.QueryInt(dialect.MaxSql(tableName_, kResultId), {}, &largest)) {
            return false;
        }
        // A largest number of 41 makes the first row 42; an empty table starts at 1.
        firstNumber = largest.value_or(0) + 1;
    }
    // Comes before Of, because it may clear the map that the reference from Of points into.
    inserts_->Check();
    MeasurementInserts::TableInserts& inserts = inserts_->Of(tableName_, columnList_);
    const bool keepsAnyNumber = database_.Dialect().Kind() == Engine::Sqlite;
    values_.clear();
    valueStart_.clear();
    // The second pass runs every Insert that has rows, so row numbers left from an earlier write
    // must go first.
    for (const std::unique_ptr<Insert>& insert : inserts) {
        insert->rows.clear();
    }
    qint32 number = *firstNumber;
    // First every row's values and the insert it goes through, in record order.
    for (std::size_t r = 0; r < records.size(); ++r) {
        const MeasurementRecord& record = *records[r];
        columns_.assign({0, 1, 2, 3, 4});
        kinds_.assign({SqlType::Integer, SqlType::Integer, SqlType::Integer, SqlType::Text,
                       SqlType::DateTime});
        // Rows differ in length, so each one's start is noted: a record with two stored values
        // takes 7 places, and the next one starts at 7.
        valueStart_.push_back(values_.size());
        values_.push_back(SqlValue::Int(groupTest_));
        values_.push_back(SqlValue::Int(testRun_));
        // Counted in record order, so the numbers follow the records even though the rows are
        // inserted grouped by Insert.
        values_.push_back(SqlValue::Int(number++));
        values_.push_back(SqlValue::Text(record.Measurement()));
        values_.push_back(SqlValue::DateTime(record.Time().GetTime()));
        for (std::size_t i = 0; i < record.ValueCount(); ++i) {
            const int column = ColumnOf(record.ValueNames()[static_cast<qsizetype>(i)]);
            if (column < 0) {
                continue;
            }
            SqlValue value = ToColumnValue(
                record.Value(i), ADynamicSet::KindOf(set_.BindableType(column)), keepsAnyNumber);
            columns_.push_back(column);
            // The kind of the converted value, not of the column: where SQLite keeps 2.5 in a
            // whole-number column, that row needs a statement bound for a double.
            kinds_.push_back(value.Type());
            values_.push_back(std::move(value));
        }
        MeasurementInserts::For(inserts, columns_, kinds_).rows.push_back(r);
    }
    for (const std::unique_ptr<Insert>& each : inserts) {
        Insert& insert = *each;
        if (insert.rows.empty()) {
            continue;
        }
        // The limit depends on the number of columns, since each row adds one parameter per
        // column.
        const auto perStatement = static_cast<std::size_t>(
            database_.Dialect().RowsPerInsert(static_cast<int>(insert.columns.size())));
        if (!insert.block) {
            insert.block = std::make_unique<odbc::ParameterBlock>(
                insert.kinds, database_.Connection().TextAsUtf8());
        }
        insert.block->Reserve(std::min(perStatement, insert.rows.size()));
        std::size_t filled = 0;
        for (std::size_t i = 0; i < insert.rows.size(); ++i) {
            const std::size_t start = valueStart_[insert.rows[i]];
            for (std::size_t c = 0; c < insert.columns.size(); ++c) {
                insert.block->Set(filled, c, values_[start + c]);
            }
            // A full block or the last row triggers execution. With 100 rows per statement, 250
            // rows go as 100, 100 and 50, using two prepared statements.
            if (++filled == perStatement || i + 1 == insert.rows.size()) {
                if (!Run(insert, filled)) {
                    // Earlier statements of this write may already have inserted their rows;
                    // undoing them is up to the caller's transaction.
                    return false;
                }
                filled = 0;
            }
        }
    }
    return true;
}

// Gives the largest numbers in the order of tables, not the next free ones: a caller that passes
// one on to Write as firstNumber has to add 1.
bool MeasurementTableWriter::LargestResultIds(CVellDatabase& database, const QStringList& tables,
                                              std::vector<qint32>* largest) {
    largest->clear();
    const ASqlDialect& dialect = database.Dialect();
    const QString lock = dialect.LockTablesSql(tables);
    if (!lock.isEmpty() && !database.Execute(lock)) {
        return false;
    }
    // Kept prepared: a fleet's batches ask for the same few sets of tables.
    const QString sql = dialect.MaxOfTablesSql(tables, kResultId);
    odbc::Statement* statement = database.Prepared(sql);
    bool hasRow = false;
    if (statement == nullptr) {
        return false;
    }
    if (!statement->Execute({}) || !statement->Fetch(&hasRow)) {
        database.NoteError(statement->Error());
        // Dropped so that the next call prepares the statement afresh and does not reuse one that
        // failed.
        database.ForgetPrepared(sql);
        return false;
    }
    // The single result row has one column per table, and result columns count from 1.
    for (int column = 1; column <= tables.size(); ++column) {
        SqlValue value;
        if (!statement->GetValue(column, SqlType::Integer, &value)) {
            database.NoteError(statement->Error());
            statement->CloseCursor();
            return false;
        }
        largest->push_back(value.IsNull() ? 0 : value.ToInt());
    }
    // The statement stays prepared for the next call, so its open result has to be closed here.
    statement->CloseCursor();
    return true;
}

}  // namespace results
