/*
 * Reads the list of measurement tables, either all rows in order of their number or just the
 * largest number. Both methods take names quoted by the database's dialect, and ReadAll passes its
 * errors to the database object. When ReadAll returns false, rows may hold the part read so far.
 */
#include "results/list_of_tables_record_set.h"

#include "platform/named_lock.h"
#include "results/vell_database.h"

namespace results {

namespace {
const QString kTable = QStringLiteral("List Of Tables");
}

bool ListOfTablesRecordSet::ReadAll(std::vector<ListedTable>* rows) {
    rows->clear();
    const ASqlDialect& d = database_.Dialect();
    const QString sql = QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1")
                            .arg(d.Quote(QStringLiteral("ID")),
                                 d.Quote(QStringLiteral("Table Name")), d.Quote(kTable));
    // Held until the method returns, so it covers the fetching as well as the query.
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    odbc::Statement statement(database_.Connection(), database_.TimeoutSeconds());
    if (!statement.ExecDirect(sql)) {
        database_.NoteError(statement.Error());
        return false;
    }
    bool hasRow = false;
    while (statement.Fetch(&hasRow)) {
        SqlValue id, name;
        if (!statement.GetValue(1, SqlType::Integer, &id) ||
            !statement.GetValue(2, SqlType::Text, &name)) {
            database_.NoteError(statement.Error());
            return false;
        }
        rows->push_back({id.ToInt(), name.ToText()});
    }
    // The loop ends in the same way after the last row and after a failed fetch; the error text
    // tells them apart.
    if (!statement.Error().IsEmpty()) {
        database_.NoteError(statement.Error());
        return false;
    }
    return true;
}

bool ListOfTablesRecordSet::LargestId(std::optional<qint32>* id) {
    const ASqlDialect& d = database_.Dialect();
    return database_.QueryInt(QStringLiteral("SELECT MAX(%1) FROM %2")
                                  .arg(d.Quote(QStringLiteral("ID")), d.Quote(kTable)),
                              {}, id);
}

}  // namespace results
