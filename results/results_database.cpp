#include "results/results_database.h"

#include <exception>

#include "results/list_of_tables_record_set.h"
#include "results/results_recorder.h"
#include "results/table_catalogue.h"
#include "results/vell_database.h"
#include "results/vell_mfc_project_set.h"

namespace results {

ConnectOptions ConnectOptions::Standard() {
    ConnectOptions options;
    options.firstConnect = CVellMFCProjectSet::kFirstConnect;
    options.secondConnect = CVellMFCProjectSet::kSecondConnect;
    return options;
}

ResultsDatabase::ResultsDatabase() = default;

ResultsDatabase::~ResultsDatabase() {
    Disconnect();
}

bool ResultsDatabase::Connect(const ConnectOptions& options) {
    Disconnect();
    bool ok = false;
    try {
        ok = ConnectSteps(options);
    } catch (const std::exception&) {
        ok = false;
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        Disconnect();
    }
    return ok;
}

bool ResultsDatabase::ConnectSteps(const ConnectOptions& options) {
    first_ = std::make_unique<CVellDatabase>();
    second_ = std::make_unique<CVellDatabase>();
    firstTestRuns_ = std::make_unique<CVellMFCProjectSet>(*first_, options.firstConnect);
    secondTestRuns_ = std::make_unique<CVellMFCProjectSet>(*second_, options.secondConnect);
    if (!firstTestRuns_->Open() || !secondTestRuns_->Open()) {
        return false;
    }
    listOfTables_ = std::make_unique<ListOfTablesRecordSet>(*first_);
    definitions_ = std::make_shared<DefinitionsMap>();
    recorder_ = std::make_unique<ResultsRecorder>(*firstTestRuns_, definitions_);
    catalogue_ = std::make_unique<TableCatalogue>(*firstTestRuns_, *listOfTables_, definitions_);
    if (!recorder_->Initialised() || !catalogue_->LoadTableNames()) {
        return false;
    }
    initialised_ = true;
    DatabaseMaintenance maintenance(*catalogue_, options.chooser, options.pause);
    return options.dataFile.isEmpty() ? maintenance.RunSizeCheck()
                                      : maintenance.RunSizeCheck(options.dataFile);
}

void ResultsDatabase::Disconnect() {
    initialised_ = false;
    catalogue_.reset();
    recorder_.reset();
    definitions_.reset();
    listOfTables_.reset();
    if (firstTestRuns_) {
        firstTestRuns_->Close();
    }
    if (secondTestRuns_) {
        secondTestRuns_->Close();
    }
    firstTestRuns_.reset();
    secondTestRuns_.reset();
    first_.reset();
    second_.reset();
}

}  // namespace results
