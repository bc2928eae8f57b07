#pragma once

// Writes the rows of one test run into one measurement table.

#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "monitoring/measurement_record.h"
#include "results/dynamic_set.h"

namespace results {

class CVellDatabase;

class MeasurementTableWriter {
public:
    MeasurementTableWriter(CVellDatabase& database, QString tableName, qint32 groupTest,
                           qint32 testRun);

    // Learns the table's columns; false when they cannot be listed.
    bool Open();
    bool IsOpen() const { return open_; }

    const QString& TableName() const { return tableName_; }

    // Writes one row per record inside the caller's transaction, numbering them from
    // firstNumber, or after the largest "[Result ID]" stored when none is given. The largest
    // number is read under the table's write lock, taken here or by LargestResultIds, so another
    // writer of the same table, here or on another PC, cannot take the same numbers. Values whose
    // column the table lacks are left out. The caller holds the "Database Mutex".
    bool Write(const std::vector<const monitoring::MeasurementRecord*>& records,
               std::optional<qint32> firstNumber = std::nullopt);
    // Locks every one of these tables for writing and reads their largest "[Result ID]"s inside
    // the caller's transaction, with one statement for each: a server answers two statements
    // for a batch's tables instead of two for each. largest receives 0 for an empty table. The
    // caller holds the "Database Mutex".
    static bool LargestResultIds(CVellDatabase& database, const QStringList& tables,
                                 std::vector<qint32>* largest);

private:
    // The rows of the records numbered from firstNumber, with the columns each fills, in groups
    // of rows that fill the same columns.
    using RowGroups = std::vector<std::pair<std::vector<int>, std::vector<std::vector<SqlValue>>>>;
    RowGroups Rows(const std::vector<const monitoring::MeasurementRecord*>& records,
                   qint32 firstNumber) const;

    CVellDatabase& database_;
    QString tableName_;
    qint32 groupTest_;
    qint32 testRun_;
    CDynamicEditableSet set_;
    bool open_ = false;
};

}  // namespace results
