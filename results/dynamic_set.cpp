/*
 * Maps tables whose columns are known only at run time onto typed value objects, and builds the
 * SQL to append to and read from them. Discover has to succeed first: it fills parallel lists that
 * share one index, the column position used everywhere else. Appending groups rows into multi-row
 * INSERT statements; reading goes through Open and then repeated MoveNext calls, which overwrite
 * the same value objects for every row. Both directions use the database connection remembered by
 * Discover, which the set does not own.
 */
#include "results/dynamic_set.h"

#include <utility>

#include "results/columns.h"
#include "results/vell_database.h"

namespace results {

namespace {

// The object made here must accept the setter Store calls for the kind KindOf returns, for example
// kInt, SqlType::Integer and SetLong. A new bindable type therefore needs a matching branch in all
// three. Unknown names give null.
std::unique_ptr<monitoring::CVellValueType> MakeValue(const QString& bindableType) {
    if (bindableType == type_name::kInt) {
        return std::make_unique<monitoring::CVellLongType>(0);
    }
    if (bindableType == type_name::kChar) {
        return std::make_unique<monitoring::CVellCStringType>(QString());
    }
    if (bindableType == type_name::kDateTime) {
        return std::make_unique<monitoring::CVellCTimeType>(0);
    }
    if (bindableType == type_name::kBit) {
        return std::make_unique<monitoring::CVellBoolType>(0);
    }
    if (bindableType == type_name::kFloat) {
        return std::make_unique<monitoring::CVellDoubleType>(0.0);
    }
    return nullptr;
}

void Store(const SqlValue& value, monitoring::CVellValueType& target) {
    switch (value.Type()) {
        case SqlType::Integer: {
            const qint32 v = value.IsNull() ? monitoring::CVellLongType::kNull : value.ToInt();
            target.SetLong(v);
            break;
        }
        case SqlType::Text: {
            // Fixed-width text comes back padded with blanks.
            QString text = value.ToText();
            // Only trailing blanks go: "AB  " becomes "AB", while leading blanks stay.
            while (text.endsWith(QLatin1Char(' '))) {
                text.chop(1);
            }
            target.SetString(text);
            break;
        }
        case SqlType::DateTime: {
            const qint64 v =
                value.IsNull() ? monitoring::CVellCTimeType::kNull : value.ToDateTime();
            target.SetTime(v);
            break;
        }
        case SqlType::Boolean: {
            // The target takes an integer, not a bool, so that null stays distinct from 0 and 1.
            const qint32 v =
                value.IsNull() ? monitoring::CVellBoolType::kNull : (value.ToBool() ? 1 : 0);
            target.SetBool(v);
            break;
        }
        case SqlType::Double: {
            const double v = value.IsNull() ? monitoring::CVellDoubleType::kNull : value.ToDouble();
            target.SetDouble(v);
            break;
        }
    }
}

// Turns "[Time]" into "Time" and leaves an unbracketed name alone. Brackets are removed because
// the dialect does its own quoting when SQL is built.
QString Bare(const QString& name) {
    if (name.size() >= 2 && name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']'))) {
        return name.mid(1, name.size() - 2);
    }
    return name;
}

}  // namespace

// Integer is the answer for kInt and also for unrecognised or empty names, so callers must rule
// out unbindable columns first, as Open does.
SqlType ADynamicSet::KindOf(const QString& bindableType) {
    if (bindableType == type_name::kChar) {
        return SqlType::Text;
    }
    if (bindableType == type_name::kDateTime) {
        return SqlType::DateTime;
    }
    if (bindableType == type_name::kBit) {
        return SqlType::Boolean;
    }
    if (bindableType == type_name::kFloat) {
        return SqlType::Double;
    }
    return SqlType::Integer;
}

bool ADynamicSet::Keeps(const QString& /*bracketedName*/) const {
    return true;
}

bool ADynamicSet::Discover(CVellDatabase& database, const QString& tableName) {
    // Everything learned earlier is dropped before the read, so a set can be pointed at another
    // table. Pointers obtained from Value() before this call become invalid, and after a failed
    // read the set has no columns.
    database_ = &database;
    tableName_ = Bare(tableName);
    bracketedNames_.clear();
    bareNames_.clear();
    typeNames_.clear();
    bindableTypes_.clear();
    nullable_.clear();
    values_.clear();
    std::vector<ColumnInfo> columns;
    if (!CColumns::Read(database, tableName_, &columns)) {
        return false;
    }
    for (const ColumnInfo& column : columns) {
        const QString bracketed = QLatin1Char('[') + column.columnName + QLatin1Char(']');
        // A skipped column enters none of the lists, so positions count kept columns and can
        // differ from those in the table.
        if (!Keeps(bracketed)) {
            continue;
        }
        const QString bindable = database.Dialect().BindableTypeName(column.typeName);
        bracketedNames_ << bracketed;
        bareNames_ << column.columnName;
        typeNames_ << column.typeName;
        bindableTypes_ << bindable;
        // Unknown nullability counts as nullable; only a definite SQL_NO_NULLS does not.
        nullable_.push_back(column.nullable != SQL_NO_NULLS);
        // An unbindable column stores a null pointer here, which keeps this list aligned with the
        // others.
        values_.push_back(MakeValue(bindable));
    }
    return true;
}

int ADynamicSet::IndexOf(const QString& bracketedName) const {
    return static_cast<int>(bracketedNames_.indexOf(bracketedName));
}

// Having no columns is an error, while having no rows is a success that runs no SQL. If a later
// statement fails, rows from earlier ones have already been inserted, so undoing them is up to the
// caller's transaction.
bool CDynamicEditableSet::AppendRows(const std::vector<int>& columns,
                                     const std::vector<std::vector<SqlValue>>& rows) {
    if (database_ == nullptr || columns.empty()) {
        return false;
    }
    if (rows.empty()) {
        return true;
    }
    const ASqlDialect& dialect = database_->Dialect();
    QStringList names;
    for (int column : columns) {
        names << dialect.Quote(BareNames()[column]);
    }
    const QString rowMarkers =
        QLatin1Char('(') + QStringList(names.size(), QStringLiteral("?")).join(QLatin1Char(',')) +
        QLatin1Char(')');
    const QString head = QStringLiteral("INSERT INTO %1 (%2) VALUES ")
                             .arg(dialect.Quote(TableName()), names.join(QLatin1Char(',')));
    const std::size_t perStatement =
        static_cast<std::size_t>(dialect.RowsPerInsert(static_cast<int>(columns.size())));
    // With 25 rows and a limit of 10, the statements carry 10, 10 and 5 rows. The first two have
    // identical text and ask for the same prepared statement; the shorter last one needs its own.
    for (std::size_t first = 0; first < rows.size(); first += perStatement) {
        const std::size_t count = qMin(perStatement, rows.size() - first);
        QStringList markers(static_cast<qsizetype>(count), rowMarkers);
        const QString sql = head + markers.join(QLatin1Char(','));
        odbc::Statement* statement = database_->Prepared(sql);
        if (statement == nullptr) {
            return false;
        }
        std::vector<SqlValue> params;
        params.reserve(count * columns.size());
        // Rows are flattened to match the markers from left to right, so each must hold exactly
        // one value per given column, or later values would shift into the wrong columns.
        for (std::size_t r = first; r < first + count; ++r) {
            params.insert(params.end(), rows[r].begin(), rows[r].end());
        }
        if (!statement->Execute(params)) {
            database_->NoteError(statement->Error());
            // Dropping the failed statement makes the next call with this text prepare it anew.
            database_->ForgetPrepared(sql);
            return false;
        }
    }
    return true;
}

CDynamicReadOnlySet::CDynamicReadOnlySet(QString columnFilter, QStringList sortColumns)
    : columnFilter_(std::move(columnFilter)), sortColumns_(std::move(sortColumns)) {}

CDynamicReadOnlySet::~CDynamicReadOnlySet() = default;

bool CDynamicReadOnlySet::Keeps(const QString& bracketedName) const {
    // The filter is one string searched for the name with its brackets, which stop partial
    // matches: "[Time]" is not found in "[StartTime]".
    return columnFilter_.isEmpty() || columnFilter_.contains(bracketedName);
}

// May be called again to run another query. The value objects hold nothing from the new result
// until MoveNext succeeds.
bool CDynamicReadOnlySet::Open(const QString& whereSql, const std::vector<SqlValue>& params) {
    failed_ = false;
    if (database_ == nullptr) {
        failed_ = true;
        return false;
    }
    const ASqlDialect& dialect = database_->Dialect();
    QStringList names;
    selected_.clear();
    for (int i = 0; i < ColumnCount(); ++i) {
        if (!BindableType(i).isEmpty()) {
            // Maps result positions back to set positions: if column 1 of three is unbindable,
            // selected_ becomes 0, 2.
            selected_.push_back(i);
            names << dialect.Quote(BareNames()[i]);
        }
    }
    if (names.isEmpty()) {
        failed_ = true;
        return false;
    }
    QString sql = QStringLiteral("SELECT %1 FROM %2")
                      .arg(names.join(QLatin1Char(',')), dialect.Quote(TableName()));
    if (!whereSql.isEmpty()) {
        sql += QStringLiteral(" WHERE ") + whereSql;
    }
    if (!sortColumns_.isEmpty()) {
        QStringList sort;
        for (const QString& column : sortColumns_) {
            sort << dialect.Quote(column);
        }
        sql += QStringLiteral(" ORDER BY ") + sort.join(QLatin1Char(','));
    }
    // The set owns this statement because its result must stay open across MoveNext calls;
    // replacing it discards the previous result.
    statement_ =
        std::make_unique<odbc::Statement>(database_->Connection(), database_->TimeoutSeconds());
    if (!statement_->ExecDirect(sql, params)) {
        database_->NoteError(statement_->Error());
        failed_ = true;
        return false;
    }
    // Sized for all columns, not just the selected ones, so set positions index them directly;
    // unbindable columns stay null for every row.
    nulls_.assign(static_cast<std::size_t>(ColumnCount()), true);
    rowValues_.assign(static_cast<std::size_t>(ColumnCount()), SqlValue());
    return true;
}

bool CDynamicReadOnlySet::MoveNext() {
    if (!statement_) {
        return false;
    }
    bool hasRow = false;
    if (!statement_->Fetch(&hasRow)) {
        failed_ = !statement_->Error().IsEmpty();
        return false;
    }
    for (std::size_t i = 0; i < selected_.size(); ++i) {
        const int column = selected_[i];
        SqlValue value;
        // Result columns count from 1 in SELECT order. With selected_ holding 0, 2, the second
        // pass reads result column 2 into set position 2. If a read fails midway, the row is left
        // partly updated and must not be used.
        if (!statement_->GetValue(static_cast<int>(i) + 1, KindOf(BindableType(column)), &value)) {
            database_->NoteError(statement_->Error());
            failed_ = true;
            return false;
        }
        nulls_[static_cast<std::size_t>(column)] = value.IsNull();
        rowValues_[static_cast<std::size_t>(column)] = value;
        Store(value, *Value(column));
    }
    return true;
}

}  // namespace results
