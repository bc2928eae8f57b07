#pragma once

// Writes the rows of one test run into one measurement table and hands each written value to the
// user event registered for its measurement and value name.

#include <QString>
#include <QStringList>
#include <map>
#include <utility>
#include <vector>

#include "monitoring/measurement_record.h"
#include "results/dynamic_set.h"

class AUserEventPort;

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

    // Writes one row per record inside the caller's transaction, numbering them after the
    // largest "[Result ID]" stored (read under the table's write lock, so another writer of the
    // same table, here or on another PC, cannot take the same numbers). Values whose column the
    // table lacks are left out.
    bool Write(const std::vector<const MeasurementRecord*>& records);
    // Where the engine reserves numbers with the rows (ASqlDialect::ReservesResultIds): appends
    // the statements, and their values, that write the same rows numbered from the table's
    // counter, to be run after the statement that raised it by the records' count.
    bool AppendReservedInserts(const std::vector<const MeasurementRecord*>& records,
                               QStringList* statements, std::vector<SqlValue>* params) const;

    // Hands each value of the records to the user event registered under measurement + value name.
    void Evaluate(const std::vector<const MeasurementRecord*>& records) const;

    // An event registered under the same key before is reset and replaced.
    void AddUserEvent(AUserEventPort* event);
    bool RemoveUserEvent(AUserEventPort* event);

private:
    // The rows of the records numbered from firstNumber, with the columns each fills, in groups
    // of rows that fill the same columns.
    using RowGroups = std::vector<std::pair<std::vector<int>, std::vector<std::vector<SqlValue>>>>;
    RowGroups Rows(const std::vector<const MeasurementRecord*>& records, qint32 firstNumber) const;

    CVellDatabase& database_;
    QString tableName_;
    qint32 groupTest_;
    qint32 testRun_;
    CDynamicEditableSet set_;
    bool open_ = false;
    std::map<QString, AUserEventPort*> userEvents_;
};

}  // namespace results
