#pragma once

// Sets over a table whose columns are learned at run time from the column catalogue: three
// parallel lists (bracketed name, bare name, type name) and one value object per bindable column.
// CDynamicEditableSet appends rows; CDynamicReadOnlySet reads them.

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "monitoring/vell_value_type.h"
#include "results/odbc.h"
#include "results/sql_value.h"

namespace results {

class CVellDatabase;

class ADynamicSet {
public:
    virtual ~ADynamicSet() = default;
    ADynamicSet(const ADynamicSet&) = delete;
    ADynamicSet& operator=(const ADynamicSet&) = delete;

    // Learns the columns of the table (its name with or without brackets).
    bool Discover(CVellDatabase& database, const QString& tableName);

    const QString& TableName() const { return tableName_; }
    int ColumnCount() const { return static_cast<int>(bareNames_.size()); }
    const QStringList& BracketedNames() const { return bracketedNames_; }
    const QStringList& BareNames() const { return bareNames_; }
    // As the catalogue reported them.
    const QStringList& TypeNames() const { return typeNames_; }
    // One of the five bindable names, or empty for a column that is neither read nor written.
    const QString& BindableType(int column) const { return bindableTypes_[column]; }
    bool Nullable(int column) const { return nullable_[column]; }
    // The column of this bracketed name (compared exactly), or -1.
    int IndexOf(const QString& bracketedName) const;
    // The value object bound to a bindable column; null for the others.
    monitoring::CVellValueType* Value(int column) const { return values_[column].get(); }

    static SqlType KindOf(const QString& bindableType);

protected:
    ADynamicSet() = default;
    // Which columns a set keeps; all by default.
    virtual bool Keeps(const QString& bracketedName) const;

    CVellDatabase* database_ = nullptr;

private:
    QString tableName_;
    QStringList bracketedNames_;
    QStringList bareNames_;
    QStringList typeNames_;
    QStringList bindableTypes_;
    std::vector<bool> nullable_;
    std::vector<std::unique_ptr<monitoring::CVellValueType>> values_;
};

class CDynamicEditableSet final : public ADynamicSet {
public:
    CDynamicEditableSet() = default;

    // Appends rows that fill the given columns (positions in this set), the values of each row
    // in the same order; as few statements as the engine's limits allow. Columns left out stay
    // NULL. The caller holds the transaction and the "Database Mutex".
    bool AppendRows(const std::vector<int>& columns,
                    const std::vector<std::vector<SqlValue>>& rows);
};

class CDynamicReadOnlySet final : public ADynamicSet {
public:
    // columnFilter: bracketed names of the columns to keep ("" keeps all); sortColumns: bare
    // names to order by.
    CDynamicReadOnlySet(QString columnFilter, QStringList sortColumns);
    ~CDynamicReadOnlySet() override;

    // Runs the query; whereSql (the program's own text, may hold "?") narrows it.
    bool Open(const QString& whereSql = {}, const std::vector<SqlValue>& params = {});
    // Reads the next row into the value objects; false at the end or on failure.
    bool MoveNext();
    // The current row's column held NULL (its value object holds the type's null marker).
    bool IsNull(int column) const { return nulls_[column]; }
    const std::vector<SqlValue>& RowValues() const { return rowValues_; }
    bool Failed() const { return failed_; }

protected:
    bool Keeps(const QString& bracketedName) const override;

private:
    QString columnFilter_;
    QStringList sortColumns_;
    std::vector<int> selected_;
    std::vector<bool> nulls_;
    std::vector<SqlValue> rowValues_;
    std::unique_ptr<odbc::Statement> statement_;
    bool failed_ = false;
};

}  // namespace results
