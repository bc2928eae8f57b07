/*
 * Reads a table's column listing from the ODBC catalogue, row by row under the database's named
 * lock, and hands back the rows whose table name matches exactly, with failures noted on the
 * database.
 */
#include "results/columns.h"

#include "platform/named_lock.h"
#include "results/vell_database.h"

namespace results {

// A table the catalogue doesn't know gives true and an empty list. After a failure the list may
// hold the columns read so far, so callers must go by the result.
bool CColumns::Read(CVellDatabase& database, const QString& tableName,
                    std::vector<ColumnInfo>* columns) {
    columns->clear();
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    odbc::Statement statement(database.Connection(), database.TimeoutSeconds());
    if (!statement.Columns(tableName)) {
        database.NoteError(statement.Error());
        return false;
    }
    auto text = [&](int column, QString* out) {
        SqlValue value;
        if (!statement.GetValue(column, SqlType::Text, &value)) {
            return false;
        }
        *out = value.ToText();
        return true;
    };
    // The cast takes its type from the field pointed to, so one lambda fills both the 16-bit and
    // the 32-bit fields.
    auto number = [&](int column, auto* out) {
        SqlValue value;
        if (!statement.GetValue(column, SqlType::Integer, &value)) {
            return false;
        }
        *out = static_cast<std::remove_pointer_t<decltype(out)>>(value.ToInt());
        return true;
    };
    bool hasRow = false;
    while (statement.Fetch(&hasRow)) {
        // The && chain reads the columns in rising order and stops at the first failure; keep that
        // order, as some ODBC drivers refuse to go back to an earlier column.
        ColumnInfo info;
        // The listing's order: qualifier, owner, table, column, data type, type name, precision,
        // length, scale, radix, nullable.
        const bool ok =
            text(1, &info.tableQualifier) && text(2, &info.tableOwner) &&
            text(3, &info.tableName) && text(4, &info.columnName) && number(5, &info.dataType) &&
            text(6, &info.typeName) && number(7, &info.precision) && number(8, &info.length) &&
            number(9, &info.scale) && number(10, &info.radix) && number(11, &info.nullable);
        if (!ok) {
            database.NoteError(statement.Error());
            return false;
        }
        // The table argument is a pattern to some drivers: keep only the table itself.
        if (info.tableName == tableName) {
            // With _ as a wildcard, a request for Run_1 may also list RunA1, which is dropped
            // here.
            columns->push_back(info);
        }
    }
    // The loop ends on a failed fetch as well as after the last row; only the error text tells
    // them apart.
    if (!statement.Error().IsEmpty()) {
        database.NoteError(statement.Error());
        return false;
    }
    return true;
}

}  // namespace results
