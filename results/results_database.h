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

    CVellDatabase* First() const { return first_.get(); }
    CVellDatabase* Second() const { return second_.get(); }
    CVellMFCProjectSet* FirstTestRuns() const { return firstTestRuns_.get(); }
    CVellMFCProjectSet* SecondTestRuns() const { return secondTestRuns_.get(); }
    ListOfTablesRecordSet* ListOfTables() const { return listOfTables_.get(); }
    TableCatalogue* Catalogue() const { return catalogue_.get(); }
    ResultsRecorder* Recorder() const { return recorder_.get(); }

private:
    bool ConnectSteps(const ConnectOptions& options);

    std::unique_ptr<CVellDatabase> first_;
    std::unique_ptr<CVellDatabase> second_;
    std::unique_ptr<CVellMFCProjectSet> firstTestRuns_;
    std::unique_ptr<CVellMFCProjectSet> secondTestRuns_;
    std::unique_ptr<ListOfTablesRecordSet> listOfTables_;
    std::shared_ptr<DefinitionsMap> definitions_;
    std::unique_ptr<TableCatalogue> catalogue_;
    std::unique_ptr<ResultsRecorder> recorder_;
    bool initialised_ = false;
};

}  // namespace results
