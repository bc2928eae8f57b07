#pragma once

// The measurement tables: registering an instrument's definitions (creating and widening tables),
// the list of table names, and the deletion of test runs with their rows.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "monitoring/measurement_table_definition.h"
#include "results/definitions_map.h"

namespace results {

class CDynamicEditableSet;
class CVellDatabase;
class CVellMFCProjectSet;
class ListOfTablesRecordSet;
class ResultsRecorder;

// The five columns every measurement table starts with.
inline constexpr int kFixedMeasurementColumns = 5;

// Makes nullable each value column of a discovered table that `pick` chooses and that is not
// nullable yet. Where the engine alters the column in place that is done at once; a table that
// must be rebuilt (SQLite) cannot be under a writer, so while recording such a column is left as
// it is and the result is false.
bool MakeValueColumnsNullable(CVellDatabase& database, const QString& table,
                              const CDynamicEditableSet& set, bool recording,
                              const std::function<bool(int column)>& pick);

class TableCatalogue {
public:
    TableCatalogue(CVellMFCProjectSet& testRuns, ListOfTablesRecordSet& listOfTables,
                   std::shared_ptr<DefinitionsMap> definitions);

    // Reads the table names and the next table number; false when they cannot be read. The
    // first time, each listed table lacking its test-run index gets it (tables made before the
    // index was part of a table); one that cannot is left as it is.
    bool LoadTableNames();
    // Gives every listed table without an index over "[Test Run]" one; false when one failed.
    bool AddMissingTestRunIndexes();
    const QStringList& TableNames() const { return tableNames_; }
    qint32 NextTableNumber() const { return nextTableNumber_; }

    // Takes over a copy of the instrument's definitions, creates missing tables and reconciles
    // their columns: missing ones are added only while the recorder does not record; one of
    // whole numbers that must hold ratios too is widened (on SQLite only while nothing records).
    bool RegisterDefinitions(const QString& instrumentName,
                             const std::vector<monitoring::MeasurementTableDefinition>& definitions,
                             ResultsRecorder& recorder);

    // Deletes the test runs of these numbers with every measurement row that refers to them.
    bool DeleteTestRuns(const QStringList& testRunNumbers);

    // Built from TestRuns on first request and kept for the rest of the run.
    bool TestRunNumbers(QStringList* numbers);
    bool TestRunDescriptions(QStringList* descriptions);

private:
    bool Reconcile(const monitoring::MeasurementTableDefinition& definition,
                   ResultsRecorder& recorder);
    bool BuildLists();

    CVellMFCProjectSet& testRuns_;
    CVellDatabase& database_;
    ListOfTablesRecordSet& listOfTables_;
    std::shared_ptr<DefinitionsMap> definitions_;
    QStringList tableNames_;
    qint32 nextTableNumber_ = 1;
    bool listsBuilt_ = false;
    bool indexesChecked_ = false;
    QStringList numbers_;
    QStringList descriptions_;
};

}  // namespace results
