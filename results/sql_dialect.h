#pragma once

// What differs between the database engines behind the data sources: quoting of identifiers,
// the table and column queries, type names to create and to read back, how a column is made
// nullable, and how the numbers of a table are reserved inside a transaction.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace results {

// The five column types the program can bind, by the names the schema uses.
namespace type_name {
inline const QString kInt = QStringLiteral("int");
inline const QString kChar = QStringLiteral("char");
inline const QString kDateTime = QStringLiteral("datetime");
inline const QString kBit = QStringLiteral("bit");
inline const QString kFloat = QStringLiteral("float");
}  // namespace type_name

enum class Engine { Sqlite, PostgreSql, SqlServer };

// One column as a table rebuild needs it.
struct ColumnShape {
    QString name;      // bare
    QString typeName;  // as the catalogue reported it
    bool nullable = true;
};

// A query whose single result is a 16-bit number, with the texts to bind.
struct ShortQuery {
    QString sql;
    QStringList arguments;
    bool isProcedureCall = false;  // "{? = call ...}" with the result as output parameter 1
};

class ASqlDialect {
public:
    virtual ~ASqlDialect() = default;

    // The dialect for a driver's DBMS name; SQL Server's when the name is not known.
    static std::unique_ptr<ASqlDialect> ForDbmsName(const QString& dbmsName);
    static std::unique_ptr<ASqlDialect> ForEngine(Engine engine);

    virtual Engine Kind() const = 0;

    // An identifier from outside quoted so that no character in it can end the name.
    virtual QString Quote(const QString& identifier) const = 0;

    // The longest identifier the engine keeps whole, as IdentifierLength counts it; 0 for no
    // limit. A longer one would be cut by the engine (PostgreSQL) or refused (SQL Server).
    virtual int IdentifierLimit() const { return 0; }
    // The length of a name as the engine measures it against its limit: UTF-16 units here.
    virtual int IdentifierLength(const QString& name) const {
        return static_cast<int>(name.size());
    }
    // The name under which the engine keeps a table, column, key or index named after
    // something from outside: the name itself when it fits the limit, else its ShortForm. The
    // form depends on the name alone, so every PC sharing the database finds the same object.
    QString Identifier(const QString& name) const;
    // The longest start of the name that leaves room for "~" and eight hexadecimal digits of a
    // hash of the whole name, cut between characters, then the suffix: two long names sharing
    // their start still get two names.
    QString ShortForm(const QString& name) const;

    // One of the five bindable names for a type the catalogue reported; empty for any other.
    QString BindableTypeName(const QString& catalogueTypeName) const;
    // The type to declare for one of the five names (empty when the name is not bindable);
    // char columns are declared char(255) unless a length is given.
    virtual QString DeclaredType(const QString& bindableName, int charLength = 255) const;

    virtual ShortQuery TableExistsQuery(const QString& tableName) const = 0;
    virtual ShortQuery AllowsNullsQuery(const QString& tableName, const QString& column) const = 0;

    QString AddColumnSql(const QString& table, const QString& column, const QString& type) const;
    // Statements, run in one transaction, that let the column hold NULL and keep every row.
    virtual QStringList MakeNullableSql(const QString& table, const QString& column,
                                        const QString& type,
                                        const std::vector<ColumnShape>& columns) const = 0;
    // Statements, run in one transaction, that give the column a wider type (whole numbers to
    // float) and keep every row and value.
    virtual QStringList WidenColumnSql(const QString& table, const QString& column,
                                       const QString& type,
                                       const std::vector<ColumnShape>& columns) const = 0;

    // A statement that keeps other writers of the table out until the transaction ends, so the
    // largest number read next cannot be taken twice; empty where the engine needs none.
    virtual QString LockTableSql(const QString& table) const = 0;
    // "SELECT MAX(column) FROM table" with the hint the engine needs for the same purpose.
    virtual QString MaxSql(const QString& table, const QString& column) const;

    // The statement that keeps other writers of every one of these tables out until the
    // transaction ends, taking the locks in the order of the names (so two writers never wait
    // for each other); empty where the engine needs none.
    QString LockTablesSql(QStringList tables) const;
    // One row with the largest value of the column in each of these tables, in their order,
    // with the hint the engine needs (MaxSql): one statement for the tables of a batch.
    QString MaxOfTablesSql(const QStringList& tables, const QString& column) const;

    // The CREATE TABLE text of a measurement table (the fixed columns and the given value
    // columns, already in declared form "quoted-name type constraint"); the primary key takes
    // the given constraint name, or PrimaryKeyName's when none is given.
    QString CreateMeasurementTableSql(const QString& groupName, const QStringList& valueColumns,
                                      const QString& constraintName = QString()) const;
    // "PK_" and the group name without its blanks.
    static QString PrimaryKeyName(const QString& groupName);

    // The index over "[Test Run]" of a measurement table, so that a report's queries and the
    // deletion of runs read only the rows of their runs: its name (to be passed through
    // Identifier) and the statement that makes it.
    static QString TestRunIndexName(const QString& table);
    QString CreateTestRunIndexSql(const QString& table, const QString& indexName) const;
    // A query whose count is not 0 when the table has an index whose first column is
    // "[Test Run]".
    virtual ShortQuery TestRunIndexQuery(const QString& table) const = 0;
    // A query whose count is not 0 when an index of this name cannot be made because the name
    // is taken in the schema.
    virtual ShortQuery IndexNameTakenQuery(const QString& name) const;
    // Where constraint names share one namespace per schema, a query whose count is not 0 when
    // the name is already taken; none where they are kept per table.
    virtual std::optional<ShortQuery> SchemaNameTakenQuery(const QString& /*name*/) const {
        return std::nullopt;
    }

    // Rows per multi-row INSERT for a table of this many columns, within the engine's limits.
    virtual int RowsPerInsert(int columnCount) const;

    // Statements run once on every new connection; a failing one leaves the engine's defaults.
    virtual QStringList SessionSetupSql() const { return {}; }
    // Statements that bound how long one statement waits for a lock another connection holds;
    // past it the statement fails instead of holding up its caller (the embedded engine's driver
    // takes its bound in the connect string instead).
    virtual QStringList LockWaitSql(int /*seconds*/) const { return {}; }

protected:
    virtual QString NormalisedTypeName(const QString& lowerName) const;
    // LockTableSql for a list of quoted names, joined by commas.
    virtual QString LockListSql(const QString& /*quotedTables*/) const { return {}; }
};

}  // namespace results
