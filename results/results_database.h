#pragma once

// The results database as the program holds it: two connections, the three recordsets, the table
// catalogue and the recorder, made in one guarded step. When any part of that step fails,
// everything made so far is taken down again and the program runs on without a results database;
// no message is shown.

#include <QString>
#include <functional>
#include <memory>

#include "results/database_maintenance.h"
#include "results/definitions_map.h"

namespace results {

class CRecordingLeases;
class CVellDatabase;
class CVellMFCProjectSet;
class ListOfTablesRecordSet;
class ResultsRecorder;
class TableCatalogue;

struct ConnectOptions {
    QString firstConnect;   // "DSN=MSDE ODBC" unless a test names another
    QString secondConnect;  // "DSN=MSDE ODBC2"
    QString dataFile;       // the size check's file; empty: the installation folder's
    ADatabaseCleanChooser* chooser = nullptr;
    std::function<void(int)> pause;

    static ConnectOptions Standard();
};

class ResultsDatabase {
public:
    ResultsDatabase();
    ~ResultsDatabase();
    ResultsDatabase(const ResultsDatabase&) = delete;
    ResultsDatabase& operator=(const ResultsDatabase&) = delete;

    // The connection step with its size check; false leaves nothing behind.
    bool Connect(const ConnectOptions& options);
    void Disconnect();
    bool IsInitialised() const { return initialised_; }
    // Why the last Connect or Reconnect failed, for the operator.
    const QString& FailureText() const { return failureText_; }
    // The last Connect failed because the data source is not registered at all (no results
    // database was installed on this PC), not because the database is unusable.
    bool DataSourceMissing() const { return dataSourceMissing_; }

    // After a failed statement: true when both connections answer (reopened where they had to
    // be) and the data file is still in place; the recorder and the catalogue stay as they are.
    bool Reconnect();
    // False with FailureText set when the embedded engine's data file has gone (deleted or
    // moved while the program writes to it).
    bool DataFilePresent();
    CRecordingLeases* Leases() const { return leases_.get(); }

    CVellDatabase* First() const { return first_.get(); }
    CVellDatabase* Second() const { return second_.get(); }
    CVellMFCProjectSet* FirstTestRuns() const { return firstTestRuns_.get(); }
    CVellMFCProjectSet* SecondTestRuns() const { return secondTestRuns_.get(); }
    ListOfTablesRecordSet* ListOfTables() const { return listOfTables_.get(); }
    TableCatalogue* Catalogue() const { return catalogue_.get(); }
    ResultsRecorder* Recorder() const { return recorder_.get(); }

private:
    bool ConnectSteps(const ConnectOptions& options);
    bool Answers(CVellDatabase& database);
    void NoteFailure(const QString& what, const CVellDatabase* database);

    std::unique_ptr<CVellDatabase> first_;
    std::unique_ptr<CVellDatabase> second_;
    std::unique_ptr<CVellMFCProjectSet> firstTestRuns_;
    std::unique_ptr<CVellMFCProjectSet> secondTestRuns_;
    std::unique_ptr<ListOfTablesRecordSet> listOfTables_;
    std::shared_ptr<DefinitionsMap> definitions_;
    std::unique_ptr<TableCatalogue> catalogue_;
    std::unique_ptr<ResultsRecorder> recorder_;
    std::unique_ptr<CRecordingLeases> leases_;
    QString firstConnect_;
    QString secondConnect_;
    QString dataFilePath_;
    QString failureText_;
    bool dataSourceMissing_ = false;
    bool initialised_ = false;
};

}  // namespace results
