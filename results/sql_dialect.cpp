/*
 * Builds the SQL text and catalogue questions whose wording differs between SQLite, PostgreSQL and
 * SQL Server; it hands back statements and runs none of them. ForDbmsName turns the name a
 * connection reports into an engine, and ForEngine makes the matching dialect, which callers then
 * use through the common base. Names take two steps: Identifier fits a name to the engine's length
 * limit, then Quote makes it fit to stand in a statement. Types go round in a circle:
 * BindableTypeName turns what a catalogue reports into one of a few common names, and DeclaredType
 * turns such a name back into the engine's spelling. The dialect classes here have no fields, so
 * their answers follow from the arguments alone.
 */
#include "results/sql_dialect.h"

#include <functional>

#include <QCryptographicHash>
#include <QHash>

namespace results {

namespace {

// Only the closing character is doubled, since it alone could end the name early: a]b becomes
// [a]]b] and a"b becomes "a""b". An identifier must pass through here exactly once, as a second
// pass would make the quotes part of the name.
QString QuoteWith(const QString& identifier, QChar open, QChar close) {
    QString doubled = identifier;
    doubled.replace(close, QString(2, close));
    return open + doubled + close;
}

// SQLite: no procedures, so both questions are catalogue queries. Bracketed names cannot hold
// a closing bracket there, so names are quoted the standard way.
class SqliteDialect final : public ASqlDialect {
public:
    Engine Kind() const override { return Engine::Sqlite; }
    QString Quote(const QString& identifier) const override {
        return QuoteWith(identifier, QLatin1Char('"'), QLatin1Char('"'));
    }
    ShortQuery TableExistsQuery(const QString& tableName) const override {
        // The last member tells how the answer comes back: false for a SELECT whose single count
        // is the answer, true for the call escape, whose first ? is the returned value. The table
        // name is bound as a plain value, so it must not be quoted.
        return {
            QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?"),
            {tableName},
            false};
    }
    ShortQuery AllowsNullsQuery(const QString& tableName, const QString& column) const override {
        // The count is 1 only for a column that exists and takes NULL. A missing table or column
        // gives 0, the same answer as a NOT NULL column.
        return {QStringLiteral(
                    "SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ? AND \"notnull\" = 0"),
                {tableName, column},
                false};
    }
    // SQLite cannot alter a column: the table is rebuilt under its own name with every row.
    QStringList MakeNullableSql(const QString& table, const QString& column, const QString& type,
                                const std::vector<ColumnShape>& columns) const override {
        // The rebuild takes the column's type from its shape, so the one given here is not needed.
        Q_UNUSED(type);
        return RebuildSql(table, columns,
                          [&](const ColumnShape& shape, QString* declared, bool* nullable) {
                              Q_UNUSED(declared);
                              if (shape.name == column) {
                                  *nullable = true;
                              }
                          });
    }
    QStringList WidenColumnSql(const QString& table, const QString& column, const QString& type,
                               const std::vector<ColumnShape>& columns) const override {
        // Only the declared type changes; the column keeps the nullability it had.
        return RebuildSql(table, columns,
                          [&](const ColumnShape& shape, QString* declared, bool* nullable) {
                              Q_UNUSED(nullable);
                              if (shape.name == column) {
                                  *declared = type;
                              }
                          });
    }
    // The table made again with each value column as the change gives it, every row copied.
    QStringList RebuildSql(const QString& table, const std::vector<ColumnShape>& columns,
                           const std::function<void(const ColumnShape&, QString* declared,
                                                    bool* nullable)>& change) const {
        // The old table steps aside under this name so that the new one can be created under the
        // real name. A table already called this makes the rename fail.
        const QString old = table + QStringLiteral("$rebuild");
        QStringList valueColumns;
        QStringList names;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const ColumnShape& shape = columns[i];
            names << Quote(shape.name);
            // The first five columns are the fixed ones that CreateMeasurementTableSql writes
            // itself, so columns must list the whole table with those five in front. Their names
            // still go into the copy list: of seven columns, two are declared here and all seven
            // are copied.
            if (i < 5) {
                continue;
            }
            // A type with no common name keeps the text the catalogue reported, so the rebuild
            // does not lose it. The change runs after that and has the last word on type and
            // nullability.
            const QString bindable = BindableTypeName(shape.typeName);
            QString declared = bindable.isEmpty() ? shape.typeName : DeclaredType(bindable);
            bool nullable = shape.nullable;
            change(shape, &declared, &nullable);
            valueColumns << Quote(shape.name) + QLatin1Char(' ') + declared +
                                (nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL"));
        }
        // The same list names the target and the source columns of the copy, so values are matched
        // by name even if the old table had its fixed columns in another order.
        const QString list = names.join(QLatin1Char(','));
        // The order matters: until the copy is done the rows exist only in the renamed table, so
        // the list has to run whole, best in one transaction. The index comes last because the
        // renamed table keeps its index, and with it the index name, until it is dropped.
        return {QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(Quote(table), Quote(old)),
                CreateMeasurementTableSql(table, valueColumns),
                QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3")
                    .arg(Quote(table), list, Quote(old)),
                QStringLiteral("DROP TABLE %1").arg(Quote(old)),
                // The old table's indexes went with it.
                CreateTestRunIndexSql(table, Identifier(TestRunIndexName(table)))};
    }
    // One writer at a time is the engine's own rule; a second writer waits or fails.
    QString LockTableSql(const QString& /*table*/) const override { return {}; }
    ShortQuery TestRunIndexQuery(const QString& table) const override {
        // seqno 0 is the first column of an index. An index that has the column only in a later
        // place does not count, as it cannot be searched by test run alone.
        return {QStringLiteral("SELECT COUNT(*) FROM pragma_index_list(?) AS l, "
                               "pragma_index_info(l.name) AS i WHERE i.seqno = 0 AND "
                               "i.name = 'Test Run'"),
                {table},
                false};
    }
    // Tables and indexes share one namespace, whose names differ in more than letter case.
    ShortQuery IndexNameTakenQuery(const QString& name) const override {
        // sqlite_master lists tables and indexes alike, so one query covers both. NOCASE folds
        // ASCII letters only.
        return {QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = ? COLLATE NOCASE"),
                {name},
                false};
    }
    int RowsPerInsert(int columnCount) const override {
        // Wide tables get fewer rows per statement: 100 columns allow 300 rows, while 10 columns
        // would allow 3000 and are held to 500. The inner qMax keeps a count of zero from dividing
        // by zero, and the lower bound keeps at least one row.
        return qBound(1, 30000 / qMax(1, columnCount), 500);
    }
    // A write-ahead log commits with one sync and no journal file to create and delete, which
    // takes most of the cost out of the measurement tick's small per-instrument transactions;
    // readers of the report connection no longer hold up the writer either. Every commit is
    // still synced.
    QStringList SessionSetupSql() const override {
        // SQLite does not switch to or from WAL inside a transaction, so these run before the
        // first one. The journal mode stays with the database file, but synchronous belongs to the
        // connection and has to be set on each new one.
        return {QStringLiteral("PRAGMA journal_mode=WAL"),
                QStringLiteral("PRAGMA synchronous=FULL")};
    }

protected:
    QString NormalisedTypeName(const QString& lowerName) const override {
        // The driver reports the declared type text, in the letter case it was declared in.
        static const QHash<QString, QString> kNames = {
            {QStringLiteral("varchar"), type_name::kChar},
            {QStringLiteral("text"), type_name::kChar},
            {QStringLiteral("timestamp"), type_name::kDateTime},
            {QStringLiteral("boolean"), type_name::kBit},
            {QStringLiteral("double"), type_name::kFloat},
            {QStringLiteral("double precision"), type_name::kFloat},
        };
        const QString name = kNames.value(lowerName);
        // An empty value means the table has no entry; the base then recognises the common names
        // themselves and "integer".
        return name.isEmpty() ? ASqlDialect::NormalisedTypeName(lowerName) : name;
    }
};

// PostgreSQL: double-quoted names; the two questions are functions the install scripts create,
// called through the procedure escape.
class PostgreSqlDialect final : public ASqlDialect {
public:
    Engine Kind() const override { return Engine::PostgreSql; }
    QStringList LockWaitSql(int seconds) const override {
        // The engine counts in milliseconds, so 30 seconds become 30000; the product is taken in
        // 64 bits because an int would overflow from 2147484 seconds on. Zero differs between the
        // engines: here it switches the limit off, on SQL Server it means not waiting at all.
        return {QStringLiteral("SET lock_timeout = %1").arg(qint64{seconds} * 1000)};
    }
    QString Quote(const QString& identifier) const override {
        return QuoteWith(identifier, QLatin1Char('"'), QLatin1Char('"'));
    }
    // NAMEDATALEN - 1, in bytes of the database's encoding (UTF-8, as the scripts make it).
    int IdentifierLimit() const override { return 63; }
    // Counts UTF-8 bytes, because PostgreSQL cuts a longer name at its byte limit instead of
    // refusing it, and two long names could then become one. "Größe" has five characters but
    // counts 7: three of one byte and two of two.
    int IdentifierLength(const QString& name) const override {
        int bytes = 0;
        for (const QChar c : name) {
            // A surrogate pair's four bytes, two for each half.
            bytes += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 || c.isSurrogate() ? 2 : 3;
        }
        return bytes;
    }
    // Spells out the types whose PostgreSQL names differ and leaves char, with its length, to the
    // base. Each spelling used here needs its reported form in NormalisedTypeName below, or a
    // column just created would read back as an unknown type.
    QString DeclaredType(const QString& bindableName, int charLength) const override {
        if (bindableName == type_name::kInt) {
            return QStringLiteral("integer");
        }
        if (bindableName == type_name::kDateTime) {
            // Precision 0 stores whole seconds; a fraction is rounded, not cut off.
            return QStringLiteral("timestamp(0)");
        }
        if (bindableName == type_name::kBit) {
            return QStringLiteral("boolean");
        }
        if (bindableName == type_name::kFloat) {
            return QStringLiteral("double precision");
        }
        return ASqlDialect::DeclaredType(bindableName, charLength);
    }
    ShortQuery TableExistsQuery(const QString& tableName) const override {
        return {QStringLiteral("{? = call proc3(?)}"), {tableName}, true};
    }
    ShortQuery AllowsNullsQuery(const QString& tableName, const QString& column) const override {
        return {QStringLiteral("{? = call allowsNulls(?,?)}"), {tableName, column}, true};
    }
    QStringList MakeNullableSql(const QString& table, const QString& column,
                                const QString& /*type*/,
                                const std::vector<ColumnShape>& /*columns*/) const override {
        // Nullability is a separate property here, so neither the type nor the other columns are
        // needed.
        return {QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 DROP NOT NULL")
                    .arg(Quote(table), Quote(column))};
    }
    QStringList WidenColumnSql(const QString& table, const QString& column, const QString& type,
                               const std::vector<ColumnShape>& /*columns*/) const override {
        // Changing the type leaves the column's nullability alone, so unlike on SQL Server nothing
        // has to be said about NULL.
        return {QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 TYPE %3")
                    .arg(Quote(table), Quote(column), type)};
    }
    // Readers (reports) go on; a second writer of the table waits for the commit.
    QString LockTableSql(const QString& table) const override { return LockListSql(Quote(table)); }
    ShortQuery TestRunIndexQuery(const QString& table) const override {
        // indkey[0] is the first column of the index. The table name is compared as a value, in
        // its exact letter case, and only within the current schema.
        return {QStringLiteral(
                    "SELECT COUNT(*) FROM pg_index i JOIN pg_class t ON t.oid = i.indrelid JOIN "
                    "pg_namespace n ON n.oid = t.relnamespace JOIN pg_attribute a ON a.attrelid "
                    "= t.oid AND a.attnum = i.indkey[0] WHERE t.relname = ? AND n.nspname = "
                    "current_schema() AND a.attname = 'Test Run'"),
                {table},
                false};
    }
    // A primary key's index is a relation of the schema, beside the tables.
    std::optional<ShortQuery> SchemaNameTakenQuery(const QString& name) const override {
        // pg_class holds tables, indexes, views and sequences, which share one set of names within
        // a schema, so this answers for constraint and index names alike.
        return ShortQuery{QStringLiteral("SELECT COUNT(*) FROM pg_class c JOIN pg_namespace n ON "
                                         "n.oid = c.relnamespace WHERE c.relname = ? AND "
                                         "n.nspname = current_schema()"),
                          {name},
                          false};
    }
    int RowsPerInsert(int columnCount) const override {
        return qBound(1, 30000 / qMax(1, columnCount), 500);
    }

protected:
    QString LockListSql(const QString& quotedTables) const override {
        // The names arrive already quoted, one or several with commas between. PostgreSQL accepts
        // LOCK TABLE only inside a transaction and holds the lock to its end.
        return QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(quotedTables);
    }
    QString NormalisedTypeName(const QString& lowerName) const override {
        // Holds both the short catalogue names, such as int4 and bpchar, and the long standard
        // ones, since either may be reported for the same column.
        static const QHash<QString, QString> kNames = {
            {QStringLiteral("int4"), type_name::kInt},
            {QStringLiteral("integer"), type_name::kInt},
            {QStringLiteral("bpchar"), type_name::kChar},
            {QStringLiteral("varchar"), type_name::kChar},
            {QStringLiteral("character"), type_name::kChar},
            {QStringLiteral("character varying"), type_name::kChar},
            {QStringLiteral("text"), type_name::kChar},
            {QStringLiteral("timestamp"), type_name::kDateTime},
            {QStringLiteral("timestamp without time zone"), type_name::kDateTime},
            {QStringLiteral("bool"), type_name::kBit},
            {QStringLiteral("boolean"), type_name::kBit},
            {QStringLiteral("float8"), type_name::kFloat},
            {QStringLiteral("double precision"), type_name::kFloat},
        };
        const QString name = kNames.value(lowerName);
        return name.isEmpty() ? ASqlDialect::NormalisedTypeName(lowerName) : name;
    }
};

// SQL Server: the schema's own dialect, bracketed names and the two stored procedures.
class SqlServerDialect final : public ASqlDialect {
public:
    Engine Kind() const override { return Engine::SqlServer; }
    QStringList LockWaitSql(int seconds) const override {
        return {QStringLiteral("SET LOCK_TIMEOUT %1").arg(qint64{seconds} * 1000)};
    }
    QString Quote(const QString& identifier) const override {
        return QuoteWith(identifier, QLatin1Char('['), QLatin1Char(']'));
    }
    // sysname: 128 characters (UTF-16 units); a longer name is refused.
    int IdentifierLimit() const override { return 128; }
    ShortQuery TableExistsQuery(const QString& tableName) const override {
        return {QStringLiteral("{? = call proc3(?)}"), {tableName}, true};
    }
    ShortQuery AllowsNullsQuery(const QString& tableName, const QString& column) const override {
        return {QStringLiteral("{? = call allowsNulls(?,?)}"), {tableName, column}, true};
    }
    QStringList MakeNullableSql(const QString& table, const QString& column, const QString& type,
                                const std::vector<ColumnShape>& /*columns*/) const override {
        // ALTER COLUMN states the column anew here, so the type has to be given even when only the
        // nullability changes; a different one would convert the column.
        return {QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 %3 NULL")
                    .arg(Quote(table), Quote(column), type)};
    }
    // Value columns hold NULL, so the column keeps that while its type changes.
    QStringList WidenColumnSql(const QString& table, const QString& column, const QString& type,
                               const std::vector<ColumnShape>& columns) const override {
        return MakeNullableSql(table, column, type, columns);
    }
    // No statement is needed: the hints in MaxSql below make a second writer wait when it asks for
    // the largest number.
    QString LockTableSql(const QString& /*table*/) const override { return {}; }
    ShortQuery TestRunIndexQuery(const QString& table) const override {
        // QUOTENAME brackets the bound name, so that a blank or dot in it is not read as a
        // separator by OBJECT_ID. Key ordinal 1 is the leading key column.
        return {QStringLiteral(
                    "SELECT COUNT(*) FROM sys.indexes i JOIN sys.index_columns c ON c.object_id "
                    "= i.object_id AND c.index_id = i.index_id AND c.key_ordinal = 1 JOIN "
                    "sys.columns k ON k.object_id = c.object_id AND k.column_id = c.column_id "
                    "WHERE i.object_id = OBJECT_ID(QUOTENAME(?)) AND k.name = 'Test Run'"),
                {table},
                false};
    }
    // Constraints are objects of the schema, beside the tables.
    std::optional<ShortQuery> SchemaNameTakenQuery(const QString& name) const override {
        // The search is not limited to one schema, so a name used in another schema counts as
        // taken too.
        return ShortQuery{
            QStringLiteral("SELECT COUNT(*) FROM sys.objects WHERE name = ?"), {name}, false};
    }
    // The range lock held to the commit keeps a second writer from reading the same largest number.
    QString MaxSql(const QString& table, const QString& column) const override {
        // The locks last only as long as the transaction, so this query and the insert that uses
        // its number belong in the same one.
        return QStringLiteral("SELECT MAX(%1) FROM %2 WITH (UPDLOCK, HOLDLOCK)")
            .arg(Quote(column), Quote(table));
    }
    // At most 2100 parameters and 1000 rows per statement.
    int RowsPerInsert(int columnCount) const override {
        // With one parameter per value, 2000 stays below the limit of 2100: 20 columns give 100
        // rows, and a single column is held to 1000.
        return qBound(1, 2000 / qMax(1, columnCount), 1000);
    }
};

}  // namespace

std::unique_ptr<ASqlDialect> ASqlDialect::ForEngine(Engine engine) {
    // There is no default branch, so a compiler can warn when an engine is added and not handled.
    // SQL Server leaves the switch and shares the return below it, which also catches a value
    // outside the enumeration.
    switch (engine) {
        case Engine::Sqlite:
            return std::make_unique<SqliteDialect>();
        case Engine::PostgreSql:
            return std::make_unique<PostgreSqlDialect>();
        case Engine::SqlServer:
            break;
    }
    return std::make_unique<SqlServerDialect>();
}

// Looks for the name anywhere in the text and in any letter case. Whatever names neither SQLite
// nor PostgreSQL, an empty name included, gets the SQL Server dialect.
std::unique_ptr<ASqlDialect> ASqlDialect::ForDbmsName(const QString& dbmsName) {
    if (dbmsName.contains(QLatin1String("SQLite"), Qt::CaseInsensitive)) {
        return ForEngine(Engine::Sqlite);
    }
    if (dbmsName.contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive)) {
        return ForEngine(Engine::PostgreSql);
    }
    return ForEngine(Engine::SqlServer);
}

// Cuts the type down to its bare lower-case name before the engine looks it up: " VARCHAR(32) "
// becomes "varchar", and "timestamp(0) without time zone" becomes "timestamp", as everything from
// the bracket on is dropped. The result is empty for a type the engine does not know.
QString ASqlDialect::BindableTypeName(const QString& catalogueTypeName) const {
    QString lower = catalogueTypeName.trimmed().toLower();
    const qsizetype paren = lower.indexOf(QLatin1Char('('));
    if (paren >= 0) {
        lower = lower.left(paren).trimmed();
    }
    return NormalisedTypeName(lower);
}

// The fallback for every dialect: a common name stands for itself. Callers have to check for an
// empty result, as RebuildSql does.
QString ASqlDialect::NormalisedTypeName(const QString& lowerName) const {
    if (lowerName == type_name::kInt || lowerName == type_name::kChar ||
        lowerName == type_name::kDateTime || lowerName == type_name::kBit ||
        lowerName == type_name::kFloat) {
        return lowerName;
    }
    if (lowerName == QLatin1String("integer")) {
        return type_name::kInt;
    }
    return {};
}

// The length counts for char only. An unknown name gives an empty string, which must not go into a
// statement as a type.
QString ASqlDialect::DeclaredType(const QString& bindableName, int charLength) const {
    if (bindableName == type_name::kChar) {
        return QStringLiteral("char(%1)").arg(charLength);
    }
    if (bindableName == type_name::kInt || bindableName == type_name::kDateTime ||
        bindableName == type_name::kBit || bindableName == type_name::kFloat) {
        return bindableName;
    }
    return {};
}

QString ASqlDialect::AddColumnSql(const QString& table, const QString& column,
                                  const QString& type) const {
    // ADD stands without the word COLUMN because SQL Server refuses it and the other two can do
    // without. The column takes NULL so that it can be added to a table that already has rows.
    return QStringLiteral("ALTER TABLE %1 ADD %2 %3 NULL").arg(Quote(table), Quote(column), type);
}

QString ASqlDialect::LockTablesSql(QStringList tables) const {
    // The tables are locked one after another in the order listed, so two sessions with
    // overlapping lists must use the same order or they could wait for each other forever. {B, A,
    // B} becomes A, B. No tables give an empty string, meaning there is nothing to run.
    tables.sort();
    tables.removeDuplicates();
    QStringList quoted;
    for (const QString& table : tables) {
        quoted << Quote(table);
    }
    return quoted.isEmpty() ? QString() : LockListSql(quoted.join(QStringLiteral(", ")));
}

// Asks for all the maxima in one round trip: one row with a column per table, in the order given,
// so the list is not sorted here. MaxSql is the dialect's own, which carries SQL Server's lock
// hints into each subquery. The list must hold at least one table.
QString ASqlDialect::MaxOfTablesSql(const QStringList& tables, const QString& column) const {
    QStringList subqueries;
    for (const QString& table : tables) {
        subqueries << QLatin1Char('(') + MaxSql(table, column) + QLatin1Char(')');
    }
    return QStringLiteral("SELECT ") + subqueries.join(QStringLiteral(", "));
}

QString ASqlDialect::MaxSql(const QString& table, const QString& column) const {
    // A table without rows gives NULL, not 0, so the caller has to decide on the first number.
    return QStringLiteral("SELECT MAX(%1) FROM %2").arg(Quote(column), Quote(table));
}

int ASqlDialect::RowsPerInsert(int columnCount) const {
    return qBound(1, 2000 / qMax(1, columnCount), 500);
}

// The same name gives the same result every time, so a shortened object can be found again without
// storing its short name anywhere. Names that fit come back unchanged.
QString ASqlDialect::Identifier(const QString& name) const {
    // No UTF-16 unit takes more than three bytes: most names are known to fit at once.
    const int limit = IdentifierLimit();
    // A limit of 0 or less means no limit. For PostgreSQL's 63 bytes, a name of up to 21 units
    // passes on its size alone, while one of 22 could take 66 bytes and has to be measured.
    return limit <= 0 || name.size() * 3 <= limit || IdentifierLength(name) <= limit
               ? name
               : ShortForm(name);
}

QString ASqlDialect::ShortForm(const QString& name) const {
    // The hash covers the whole name, so long names that differ only near their end still get
    // different short forms. Databases may already hold names made this way, so another hash,
    // length or separator would keep them from being found.
    const QString suffix =
        QLatin1Char('~') +
        QString::fromLatin1(
            QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
    // The suffix takes nine characters, which leaves 54 of PostgreSQL's 63 bytes for the start of
    // the name.
    const int room = IdentifierLimit() - IdentifierLength(suffix);
    // Whole code points only: a surrogate pair, or a character's UTF-8 bytes, stay together.
    QString cut;
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype width = name.at(i).isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
        const QString next = cut + name.mid(i, width);
        // The length is tested before the character is kept, so the result never exceeds the
        // limit: with 53 bytes used and room for 54, a two-byte "ö" ends the loop, and the name
        // comes to 62.
        if (IdentifierLength(next) > room) {
            break;
        }
        cut = next;
        i += width;
    }
    return cut + suffix;
}

// This is the full name and may be too long for the engine, so it goes through Identifier before
// use, as in RebuildSql.
QString ASqlDialect::TestRunIndexName(const QString& table) {
    return QStringLiteral("IX_") + table + QStringLiteral("_Test Run");
}

// The index name is only quoted here, not shortened, so it has to fit the engine already.
QString ASqlDialect::CreateTestRunIndexSql(const QString& table, const QString& indexName) const {
    return QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
        .arg(Quote(indexName), Quote(table), Quote(QStringLiteral("Test Run")));
}

ShortQuery ASqlDialect::IndexNameTakenQuery(const QString& name) const {
    const std::optional<ShortQuery> query = SchemaNameTakenQuery(name);
    // A dialect without a schema-wide question answers with a constant 0, "not taken", so callers
    // can read one count on every engine.
    return query ? *query : ShortQuery{QStringLiteral("SELECT 0"), {}, false};
}

QString ASqlDialect::PrimaryKeyName(const QString& groupName) {
    // Blanks are removed, so "Oil Temp" gives PK_OilTemp, and so does "OilTemp". When the name is
    // taken, the caller can pass another to CreateMeasurementTableSql.
    QString name = QStringLiteral("PK_") + groupName;
    name.remove(QLatin1Char(' '));
    return name;
}

// Puts five fixed columns in front of the given value columns, which must come complete with
// quoted name, type and nullability. RebuildSql counts on there being exactly five, so a fixed
// column added here has to be counted there too. A constraint name passed in is used as it is;
// without one it is derived from the group and fitted to the engine.
QString ASqlDialect::CreateMeasurementTableSql(const QString& groupName,
                                               const QStringList& valueColumns,
                                               const QString& constraintName) const {
    const QString intType = DeclaredType(type_name::kInt);
    // Each row refers to its run, so TestRuns has to exist before this table on PostgreSQL and SQL
    // Server, and where the reference is enforced the run's row must be stored before its
    // measurements.
    QStringList columns = {
        Quote(QStringLiteral("Group Test")) + QLatin1Char(' ') + intType +
            QStringLiteral(" NOT NULL "),
        Quote(QStringLiteral("Test Run")) + QLatin1Char(' ') + intType +
            QStringLiteral(" NOT NULL REFERENCES %1(%2)")
                .arg(Quote(QStringLiteral("TestRuns")), Quote(QStringLiteral("Test Run"))),
        Quote(QStringLiteral("Result ID")) + QLatin1Char(' ') + intType +
            QStringLiteral(" NOT NULL CONSTRAINT %1 PRIMARY KEY")
                .arg(Quote(constraintName.isEmpty() ? Identifier(PrimaryKeyName(groupName))
                                                    : constraintName)),
        Quote(QStringLiteral("Measurement")) + QLatin1Char(' ') +
            DeclaredType(type_name::kChar, 32) + QStringLiteral(" NOT NULL "),
        Quote(QStringLiteral("Timestamp")) + QLatin1Char(' ') + DeclaredType(type_name::kDateTime) +
            QStringLiteral(" NOT NULL "),
    };
    columns << valueColumns;
    // Both texts go into one arg call, which replaces in a single pass; with two calls, a "%2"
    // inside a group or column name would be taken for a placeholder.
    return QStringLiteral("CREATE TABLE %1(%2)")
        .arg(Quote(groupName), columns.join(QLatin1Char(',')));
}

}  // namespace results
