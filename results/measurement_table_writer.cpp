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
        return SqlValue::Null(kind);
    }
    switch (kind) {
        case SqlType::Integer:
            // A ratio in a column of whole numbers (one not widened yet) is never cut to a
            // wrong whole number.
            if (number != std::trunc(number) && keepsAnyNumber) {
                return SqlValue::Double(number);
            }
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

MeasurementTableWriter::MeasurementTableWriter(CVellDatabase& database, QString tableName,
                                               qint32 groupTest, qint32 testRun)
    : database_(database),
      tableName_(std::move(tableName)),
      groupTest_(groupTest),
      testRun_(testRun) {}

bool MeasurementTableWriter::Open() {
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    open_ = set_.Discover(database_, tableName_) && set_.ColumnCount() >= 5;
    return open_;
}

MeasurementTableWriter::RowGroups MeasurementTableWriter::Rows(
    const std::vector<const MeasurementRecord*>& records, qint32 firstNumber) const {
    const ASqlDialect& dialect = database_.Dialect();
    RowGroups groups;
    qint32 number = firstNumber;
    for (const MeasurementRecord* record : records) {
        std::vector<int> columns = {0, 1, 2, 3, 4};
        std::vector<SqlValue> row = {SqlValue::Int(groupTest_), SqlValue::Int(testRun_),
                                     SqlValue::Int(number++), SqlValue::Text(record->Measurement()),
                                     SqlValue::DateTime(record->Time().GetTime())};
        for (std::size_t i = 0; i < record->ValueCount(); ++i) {
            const int column = set_.IndexOf(monitoring::MeasurementTableDefinition::Bracketed(
                dialect.Identifier(record->ValueNames()[static_cast<qsizetype>(i)])));
            if (column < 5 || set_.BindableType(column).isEmpty()) {
                continue;
            }
            columns.push_back(column);
            row.push_back(ToColumnValue(record->Value(i),
                                        ADynamicSet::KindOf(set_.BindableType(column)),
                                        dialect.Kind() == Engine::Sqlite));
        }
        // Rows that fill the same columns go into the same statements.
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const auto& group) { return group.first == columns; });
        if (it == groups.end()) {
            groups.emplace_back(std::move(columns), std::vector<std::vector<SqlValue>>{});
            it = std::prev(groups.end());
        }
        it->second.push_back(std::move(row));
    }
    return groups;
}

bool MeasurementTableWriter::LargestResultIds(CVellDatabase& database, const QStringList& tables,
                                              std::vector<qint32>* largest) {
    largest->clear();
    const ASqlDialect& dialect = database.Dialect();
    const QString lock = dialect.LockTablesSql(tables);
    if (!lock.isEmpty() && !database.Execute(lock)) {
        return false;
    }
    odbc::Statement statement(database.Connection(), database.TimeoutSeconds());
    bool hasRow = false;
    if (!statement.ExecDirect(dialect.MaxOfTablesSql(tables, kResultId)) ||
        !statement.Fetch(&hasRow)) {
        database.NoteError(statement.Error());
        return false;
    }
    for (int column = 1; column <= tables.size(); ++column) {
        SqlValue value;
        if (!statement.GetValue(column, SqlType::Integer, &value)) {
            database.NoteError(statement.Error());
            return false;
        }
        largest->push_back(value.IsNull() ? 0 : value.ToInt());
    }
    return true;
}

bool MeasurementTableWriter::Write(const std::vector<const MeasurementRecord*>& records,
                                   std::optional<qint32> firstNumber) {
    if (!open_) {
        return false;
    }
    if (records.empty()) {
        return true;
    }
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
        firstNumber = largest.value_or(0) + 1;
    }
    for (const auto& [columns, rows] : Rows(records, *firstNumber)) {
        if (!set_.AppendRows(columns, rows)) {
            return false;
        }
    }
    return true;
}

}  // namespace results
