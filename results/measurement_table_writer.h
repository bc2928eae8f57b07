#pragma once

// Writes the rows of one test run into one measurement table.

#include <QHash>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "monitoring/measurement_record.h"
#include "results/dynamic_set.h"

namespace results {

class CVellDatabase;

// The prepared inserts of one connection's measurement tables, shared by every writer of a
// table: a fleet's runs write into the same few tables, and each statement is bound once.
class MeasurementInserts {
public:
    // The connection outlives this object.
    explicit MeasurementInserts(odbc::Connection& connection);
    ~MeasurementInserts();
    MeasurementInserts(const MeasurementInserts&) = delete;
    MeasurementInserts& operator=(const MeasurementInserts&) = delete;

    // The rows that fill these columns (positions in the table) with values of these kinds:
    // one statement for each number of rows used lately, all bound to the same block.
    struct Insert {
        std::vector<int> columns;
        std::vector<SqlType> kinds;
        std::unique_ptr<odbc::ParameterBlock> block;
        std::vector<std::pair<std::size_t, std::unique_ptr<odbc::Statement>>> statements;
        std::vector<std::size_t> rows;  // the rows of the write in progress
    };
    using TableInserts = std::vector<std::unique_ptr<Insert>>;

    // The inserts of the table as its columns are now (names and types as listed); those of
    // other columns are forgotten.
    TableInserts& Of(const QString& table, const QStringList& columns);
    // The insert of these columns and kinds, made when new.
    static Insert& For(TableInserts& inserts, const std::vector<int>& columns,
                       const std::vector<SqlType>& kinds);
    // Forgets the statements when the connection closed since they were made: they went with it.
    void Check();

private:
    struct Table {
        QStringList columns;
        TableInserts inserts;
    };

    odbc::Connection& connection_;
    std::map<QString, Table> tables_;
    quint64 generation_;
};

class MeasurementTableWriter {
public:
    // inserts: shared with the other writers on the connection; without, the writer keeps its
    // own.
    MeasurementTableWriter(CVellDatabase& database, QString tableName, qint32 groupTest,
                           qint32 testRun, MeasurementInserts* inserts = nullptr);

    // Learns the table's columns; false when they cannot be listed.
    bool Open();
    bool IsOpen() const { return open_; }

    const QString& TableName() const { return tableName_; }

    // Writes one row per record inside the caller's transaction, numbering them from
    // firstNumber, or after the largest "[Result ID]" stored when none is given. The largest
    // number is read under the table's write lock, taken here or by LargestResultIds, so another
    // writer of the same table, here or on another PC, cannot take the same numbers. Values whose
    // column the table lacks are left out. Rows that fill the same columns with the same kinds of
    // value go through statements of many rows each, prepared and bound once and kept, whose
    // executions only refresh the values. The caller holds the "Database Mutex".
    bool Write(const std::vector<const monitoring::MeasurementRecord*>& records,
               std::optional<qint32> firstNumber = std::nullopt);
    // Locks every one of these tables for writing and reads their largest "[Result ID]"s inside
    // the caller's transaction, with one statement for each: a server answers two statements
    // for a batch's tables instead of two for each. largest receives 0 for an empty table. The
    // caller holds the "Database Mutex".
    static bool LargestResultIds(CVellDatabase& database, const QStringList& tables,
                                 std::vector<qint32>* largest);

private:
    using Insert = MeasurementInserts::Insert;
    // Runs the insert of the block's first rows rows.
    bool Run(Insert& insert, std::size_t rows);
    // The column a value of this name goes to, -1 for none.
    int ColumnOf(const QString& valueName);

    CVellDatabase& database_;
    QString tableName_;
    qint32 groupTest_;
    qint32 testRun_;
    CDynamicEditableSet set_;
    bool open_ = false;
    std::unique_ptr<MeasurementInserts> ownInserts_;
    MeasurementInserts* inserts_;
    // The names and types of the table's columns, as the inserts know them.
    QStringList columnList_;
    QHash<QString, int> columnOf_;
    // Scratch of the write in progress, kept for its capacity.
    std::vector<SqlValue> values_;
    std::vector<std::size_t> valueStart_;
    std::vector<int> columns_;
    std::vector<SqlType> kinds_;
};

}  // namespace results
