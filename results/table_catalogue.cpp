/*
 * Keeps the measurement tables in step with what the instruments define, deletes test runs, and
 * lists the runs for display. LoadTableNames reads the registered tables and works out the next
 * table number, which RegisterDefinitions proposes when it creates a table, so loading comes
 * first. Each definition then passes through Reconcile, which adds missing columns, widens
 * whole-number ones and lets abandoned ones hold NULL. Work over several tables mostly carries on
 * after a failure and reports it in the result, so false can mean that part of the work was done.
 */
#include "results/table_catalogue.h"

#include <QSet>

#include "platform/debug_output.h"
#include "platform/local_time.h"
#include "platform/named_lock.h"
#include "results/dynamic_set.h"
#include "results/list_of_tables_record_set.h"
#include "results/no_data_intervals.h"
#include "results/results_recorder.h"
#include "results/vell_database.h"
#include "results/vell_mfc_project_set.h"

using monitoring::MeasurementColumn;
using monitoring::MeasurementTableDefinition;

namespace results {

namespace {

QString WithoutTrailingBlanks(QString text) {
    // Text from fixed-width character columns can come back padded with blanks; names must lose
    // them before they are compared or quoted.
    while (text.endsWith(QLatin1Char(' '))) {
        text.chop(1);
    }
    return text;
}

}  // namespace

// Checks the value columns chosen by pick and changes those that still refuse NULL; the fixed
// columns at the front are not touched. The result is false when a column failed or had to be put
// off, but the remaining columns are still handled.
bool MakeValueColumnsNullable(CVellDatabase& database, const QString& table,
                              const CDynamicEditableSet& set, bool recording,
                              const std::function<bool(int column)>& pick) {
    bool ok = true;
    for (int i = kFixedMeasurementColumns; i < set.ColumnCount(); ++i) {
        if (!pick(i)) {
            continue;
        }
        qint16 allowsNulls = 0;
        if (!database.AllowsNulls(table, set.BareNames()[i], &allowsNulls)) {
            ok = false;
            continue;
        }
        if (allowsNulls != 0) {
            continue;
        }
        // For SQLite this change means rebuilding the table, which cannot be done while runs are
        // being recorded. The column is left as it is and the result tells the caller that work
        // remains.
        if (recording && database.Dialect().Kind() == Engine::Sqlite) {
            ok = false;
            continue;
        }
        // A type outside the five bindable ones is declared again under the catalogue's own name,
        // so the column keeps its type.
        const QString bindable = set.BindableType(i);
        const QString type =
            bindable.isEmpty() ? set.TypeNames()[i] : database.Dialect().DeclaredType(bindable);
        // The call stands before "&& ok" so that an earlier failure does not skip it.
        ok = database.MakeColumnNullable(table, set.BareNames()[i], type) && ok;
    }
    return ok;
}

TableCatalogue::TableCatalogue(CVellMFCProjectSet& testRuns, ListOfTablesRecordSet& listOfTables,
                               std::shared_ptr<DefinitionsMap> definitions)
    : testRuns_(testRuns),
      database_(testRuns.Database()),
      listOfTables_(listOfTables),
      definitions_(std::move(definitions)) {}

bool TableCatalogue::LoadTableNames() {
    std::vector<ListedTable> rows;
    std::optional<qint32> largest;
    // Both reads finish before any member changes, so a failure leaves the previous names and
    // number in place.
    if (!listOfTables_.ReadAll(&rows) || !listOfTables_.LargestId(&largest)) {
        return false;
    }
    tableNames_.clear();
    for (const ListedTable& row : rows) {
        tableNames_ << WithoutTrailingBlanks(row.tableName);
    }
    // An empty list has no largest number and numbering starts at 1; a largest of 7 gives 8.
    nextTableNumber_ = largest.value_or(0) + 1;
    if (!indexesChecked_) {
        // Set before the attempt, so indexes are tried once per catalogue even if that fails. A
        // missing index only makes queries slower, hence the failure is logged and loading still
        // succeeds.
        indexesChecked_ = true;
        if (!AddMissingTestRunIndexes()) {
            platform::DebugOutput(QStringLiteral("A test-run index cannot be made: ") +
                                  database_.LastError().ToString() + QLatin1Char('\n'));
        }
    }
    return true;
}

// Gives every listed table that exists an index starting with the test run, unless it has one. A
// table that is listed but absent is passed over without counting as a failure.
bool TableCatalogue::AddMissingTestRunIndexes() {
    const ASqlDialect& d = database_.Dialect();
    auto count = [&](const ShortQuery& query, std::optional<qint32>* value) {
        std::vector<SqlValue> params;
        for (const QString& argument : query.arguments) {
            params.push_back(SqlValue::Text(argument));
        }
        return database_.QueryInt(query.sql, params, value);
    };
    std::vector<ListedTable> rows;
    if (!listOfTables_.ReadAll(&rows)) {
        return false;
    }
    bool ok = true;
    for (const ListedTable& row : rows) {
        const QString table = WithoutTrailingBlanks(row.tableName);
        qint16 exists = 0;
        std::optional<qint32> indexes;
        // The index query runs only for a table that exists; for an absent one the count stays
        // empty and the next check skips it.
        if (!database_.TableExists(table, &exists) ||
            (exists != 0 && !count(d.TestRunIndexQuery(table), &indexes))) {
            ok = false;
            continue;
        }
        if (exists == 0 || indexes.value_or(0) != 0) {
            continue;
        }
        // A name taken by another object of the schema takes the table number as well.
        const QString name = ASqlDialect::TestRunIndexName(table);
        std::optional<qint32> taken;
        // The lookup uses the shortened form because that is the name the engine would store.
        if (!count(d.IndexNameTakenQuery(d.Identifier(name)), &taken)) {
            ok = false;
            continue;
        }
        // The number is appended before shortening, so it enters the hash of a long name and
        // cannot be cut off. For row 12 a taken name becomes that name plus "_12".
        const QString index = d.Identifier(
            taken.value_or(0) == 0 ? name : name + QLatin1Char('_') + QString::number(row.id));
        ok = database_.Execute(d.CreateTestRunIndexSql(table, index)) && ok;
    }
    return ok;
}

bool TableCatalogue::RegisterDefinitions(const QString& instrumentName,
                                         const std::vector<MeasurementTableDefinition>& definitions,
                                         ResultsRecorder& recorder) {
    // The new map replaces the instrument's earlier groups as a whole, and does so before any
    // table is touched, so the definitions are kept even when the database work fails. Of two
    // definitions with one group name, the later stays in the map.
    GroupDefinitions groups;
    for (const MeasurementTableDefinition& definition : definitions) {
        groups[definition.GroupName()] = definition;
    }
    (*definitions_)[instrumentName] = groups;

    bool ok = true;
    // In the instrument's order, so the tables are numbered as the instrument listed them.
    for (const MeasurementTableDefinition& definition : definitions) {
        const QString table = database_.Dialect().Identifier(definition.GroupName());
        qint16 exists = 0;
        if (!database_.TableExists(table, &exists)) {
            ok = false;
            continue;
        }
        if (exists == 0) {
            qint32 number = 0;
            if (!database_.CreateMeasurementTable(definition, nextTableNumber_, &number)) {
                ok = false;
                continue;
            }
            // Counting continues from the number the creation reported, not from the one proposed:
            // proposed 8, reported 10, next 11.
            nextTableNumber_ = number + 1;
            tableNames_ << table;
        }
        // A table created just now is reconciled as well, in the same way as an old one.
        ok = Reconcile(definition, recorder) && ok;
    }
    return ok;
}

// Works in three steps: add missing columns, widen whole-number columns, then relax those no
// longer named. A failure in the first two returns at once, so the later steps never work from a
// description of the table that may be out of date.
bool TableCatalogue::Reconcile(const MeasurementTableDefinition& definition,
                               ResultsRecorder& recorder) {
    const bool recording = recorder.RecordingInProgress();
    const ASqlDialect& d = database_.Dialect();
    const QString table = d.Identifier(definition.GroupName());
    std::vector<const MeasurementColumn*> wanted;
    // The bracketed names of the definition's columns as the table has them.
    QSet<QString> named;
    for (const MeasurementColumn& column : definition.Columns()) {
        const QString bracketed =
            MeasurementTableDefinition::Bracketed(d.Identifier(column.BareName()));
        // Recorded before the type check, so an existing column whose defined type cannot be bound
        // still counts as named and is not relaxed below.
        named.insert(bracketed);
        // A type the program cannot bind is never turned into a column.
        if (!d.BindableTypeName(column.typeName).isEmpty()) {
            wanted.push_back(&column);
        }
    }
    CDynamicEditableSet set;
    // Each added column starts the pass again; one pass per wanted column is enough.
    for (std::size_t pass = 0;; ++pass) {
        // The table is read afresh on every pass because an added column changes the set's
        // columns. Fewer columns than the fixed ones means this is not a usable measurement table.
        if (!set.Discover(database_, table) || set.ColumnCount() < kFixedMeasurementColumns) {
            return false;
        }
        const MeasurementColumn* missing = nullptr;
        for (const MeasurementColumn* column : wanted) {
            const int index = set.IndexOf(
                MeasurementTableDefinition::Bracketed(d.Identifier(column->BareName())));
            if (index < kFixedMeasurementColumns) {
                missing = column;
                break;
            }
        }
        if (missing == nullptr) {
            break;
        }
        // No column is added during recording. The pass limit ends the loop if an added column
        // never shows up under the expected name: with two wanted columns, passes 0 and 1 may add,
        // and pass 2 must find nothing missing.
        if (recording || pass >= wanted.size()) {
            return false;
        }
        const QString type = d.DeclaredType(d.BindableTypeName(missing->typeName));
        if (!database_.AddColumn(table, d.Identifier(missing->BareName()), type)) {
            return false;
        }
    }
    // A column of whole numbers that must now hold ratios too is widened, keeping its values,
    // and the open runs' writers bind ratios from then on. While SQLite records, the table cannot
    // be rebuilt; its column keeps a ratio as written until then.
    bool widened = false;
    for (const MeasurementColumn* column : wanted) {
        // The index is valid here, since the loop above ends only when every wanted column was
        // found after the fixed ones.
        const int index =
            set.IndexOf(MeasurementTableDefinition::Bracketed(d.Identifier(column->BareName())));
        const QString wantedType = d.BindableTypeName(column->typeName);
        const QString hasType = set.BindableType(index);
        // Only int and bit columns are widened, and only to float; a float column is never
        // narrowed when the definition now asks for whole numbers.
        if (wantedType != type_name::kFloat ||
            (hasType != type_name::kInt && hasType != type_name::kBit)) {
            continue;
        }
        if (recording && d.Kind() == Engine::Sqlite) {
            continue;
        }
        if (!database_.WidenColumn(table, set.BareNames()[index], d.DeclaredType(wantedType))) {
            return false;
        }
        platform::DebugOutput(QStringLiteral("The column ") + column->BareName() +
                              QStringLiteral(" of ") + table +
                              QStringLiteral(" held whole numbers only; it now holds ratios too"));
        widened = true;
    }
    // The set still describes the old types, so it is read again before the writers are reopened
    // and the last step uses it.
    if (widened &&
        (!set.Discover(database_, table) || !recorder.ReopenWriters(definition.GroupName()))) {
        return false;
    }
    // Columns the definitions no longer name get no values from now on.
    return MakeValueColumnsNullable(database_, table, set, recording, [&](int column) {
        // Inserts that leave such a column out would be refused if it did not accept NULL.
        return !named.contains(set.BracketedNames()[column]);
    });
}

// Table names and run numbers are all checked before the first row is deleted, so bad input
// changes nothing. An empty list of runs succeeds without touching the database.
bool TableCatalogue::DeleteTestRuns(const QStringList& testRunNumbers) {
    std::vector<ListedTable> rows;
    if (!listOfTables_.ReadAll(&rows)) {
        return false;
    }
    QStringList tables;
    for (const ListedTable& row : rows) {
        const QString name = WithoutTrailingBlanks(row.tableName);
        if (name.isEmpty()) {
            return false;
        }
        tables << name;
    }
    // The numbers are bound as integers; a text that is not one deletes nothing.
    std::vector<SqlValue> params;
    for (const QString& text : testRunNumbers) {
        bool isNumber = false;
        // Blanks around a number are accepted, but one text such as "12a" rejects the whole
        // request.
        const int number = text.trimmed().toInt(&isNumber);
        if (!isNumber) {
            return false;
        }
        params.push_back(SqlValue::Int(number));
    }
    if (params.empty()) {
        return true;
    }
    const ASqlDialect& d = database_.Dialect();
    // One placeholder stands for each run, so three runs give "IN (?,?,?)", and the same condition
    // and parameters serve every table.
    const QString condition =
        QStringLiteral(" WHERE %1 IN (%2)")
            .arg(d.Quote(QStringLiteral("Test Run")),
                 QStringList(static_cast<qsizetype>(params.size()), QStringLiteral("?"))
                     .join(QLatin1Char(',')));
    bool ok = true;
    // Measurement rows go before their TestRuns rows, which they reference.
    for (const QString& table : tables) {
        // Each table is tried even after another failed; the flag remembers the failure.
        ok = database_.Execute(QStringLiteral("DELETE FROM ") + d.Quote(table) + condition,
                               params) &&
             ok;
    }
    ok = NoDataIntervals::DeleteRuns(database_, params) && ok;
    ok = database_.Execute(
             QStringLiteral("DELETE FROM ") + d.Quote(QStringLiteral("TestRuns")) + condition,
             params) &&
         ok;
    return ok;
}

bool TableCatalogue::BuildLists() {
    // Once built, the lists are served from memory and the test runs are not read again while this
    // flag is set.
    if (listsBuilt_) {
        return true;
    }
    std::vector<TestRunRow> rows;
    if (!testRuns_.Open() || !testRuns_.ReadAll(&rows)) {
        return false;
    }
    numbers_.clear();
    descriptions_.clear();
    for (const TestRunRow& row : rows) {
        // Both lists are filled in the same pass, so equal positions in them refer to the same
        // run.
        numbers_ << QString::number(row.testRun);
        // An end time of zero marks a run whose end was not recorded.
        const QString end = row.endTime == 0
                                ? QStringLiteral("No End Time Recorded")
                                : platform::FormatLocalTime(row.endTime, "%x %H:%M:%S");
        descriptions_ << WithoutTrailingBlanks(row.instrument) + QStringLiteral(" (") +
                             WithoutTrailingBlanks(row.location) + QStringLiteral(")  : ") +
                             platform::FormatLocalTime(row.startTime, "%x %H:%M:%S") +
                             QStringLiteral(" -> ") + end;
    }
    listsBuilt_ = true;
    return true;
}

bool TableCatalogue::TestRunNumbers(QStringList* numbers) {
    // On failure the caller's list is left unchanged.
    if (!BuildLists()) {
        return false;
    }
    *numbers = numbers_;
    return true;
}

bool TableCatalogue::TestRunDescriptions(QStringList* descriptions) {
    if (!BuildLists()) {
        return false;
    }
    *descriptions = descriptions_;
    return true;
}

}  // namespace results
