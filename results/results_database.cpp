/*
 * Builds, revives and tears down the pair of database connections and the objects that work on
 * them. Connect starts from a clean slate and lets ConnectSteps build in dependency order:
 * databases, recordsets, the recorder and catalogue around one shared definitions map, then leases
 * and the size check. Disconnect lets go of the dependants before the databases they were built
 * on. Reconnect instead reopens the same database objects in place, using the connect strings and
 * data file path that ConnectSteps stored.
 */
#include "results/results_database.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtGlobal>
#include <exception>

#include "platform/host_identity.h"
#include "platform/named_lock.h"
#include "results/recording_lease.h"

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

// Defined here because the unique_ptr members need complete types, which the header only
// forward-declares.
ResultsDatabase::ResultsDatabase() = default;

ResultsDatabase::~ResultsDatabase() {
    Disconnect();
}

bool ResultsDatabase::Connect(const ConnectOptions& options) {
    Disconnect();
    bool ok = false;
    try {
        ok = ConnectSteps(options);
    } catch (const std::exception& error) {
        NoteFailure(QString::fromLocal8Bit(error.what()), nullptr);
        ok = false;
    } catch (...) {
        NoteFailure(QStringLiteral("unexpected failure"), nullptr);
        ok = false;
    }
    if (!ok) {
        const QString reason = failureText_;
        const bool missing = dataSourceMissing_;
        Disconnect();
        failureText_ = reason;
        dataSourceMissing_ = missing;
    }
    return ok;
}

// Copies the driver's message into failureText_, so the reason outlives the database object that
// Connect destroys after a failure. With a null database or no recorded error the text is what
// alone.
void ResultsDatabase::NoteFailure(const QString& what, const CVellDatabase* database) {
    failureText_ = what;
    if (database != nullptr && !database->LastError().IsEmpty()) {
        failureText_ += QStringLiteral(": ") + database->LastError().message.trimmed();
    }
}

bool ResultsDatabase::ConnectSteps(const ConnectOptions& options) {
    failureText_.clear();
    dataSourceMissing_ = false;
    firstConnect_ = options.firstConnect;
    secondConnect_ = options.secondConnect;
    first_ = std::make_unique<CVellDatabase>();
    second_ = std::make_unique<CVellDatabase>();
    firstTestRuns_ = std::make_unique<CVellMFCProjectSet>(*first_, options.firstConnect);
    secondTestRuns_ = std::make_unique<CVellMFCProjectSet>(*second_, options.secondConnect);
    if (!firstTestRuns_->Open()) {
        // IM002 is ODBC's SQLSTATE for a data source name that was not found. Only the first
        // connection sets the flag; a missing second source leaves it false.
        dataSourceMissing_ = first_->LastError().sqlState == QLatin1String("IM002");
        NoteFailure(QStringLiteral("cannot connect to ") + options.firstConnect, first_.get());
        return false;
    }
    if (!secondTestRuns_->Open()) {
        NoteFailure(QStringLiteral("cannot connect to ") + options.secondConnect, second_.get());
        return false;
    }
    if (first_->Dialect().Kind() == Engine::Sqlite) {
        // The driver names the file it opened; a file deleted later is noticed by its absence.
        platform::NamedLockGuard guard(CVellDatabase::kLockName);
        odbc::Statement statement(first_->Connection(), first_->TimeoutSeconds());
        bool hasRow = false;
        SqlValue file;
        // The first row is the main database and column 3 its file. A failed query does not fail
        // the connection: the path stays empty, as with a server engine, and the later file checks
        // are skipped.
        if (statement.ExecDirect(QStringLiteral("PRAGMA database_list")) &&
            statement.Fetch(&hasRow) && statement.GetValue(3, SqlType::Text, &file)) {
            dataFilePath_ = file.ToText();
        }
    }
    listOfTables_ = std::make_unique<ListOfTablesRecordSet>(*first_);
    definitions_ = std::make_shared<DefinitionsMap>();
    recorder_ = std::make_unique<ResultsRecorder>(*firstTestRuns_, definitions_);
    catalogue_ = std::make_unique<TableCatalogue>(*firstTestRuns_, *listOfTables_, definitions_);
    if (!recorder_->Initialised() || !catalogue_->LoadTableNames()) {
        NoteFailure(QStringLiteral("the results tables cannot be read"), first_.get());
        return false;
    }
    leases_ = std::make_unique<CRecordingLeases>(*first_, platform::HostName(),
                                                 QCoreApplication::applicationPid());
    // Reading the table names proves nothing about writing, so a database that refuses writes
    // fails here and not at the first batch.
    if (!leases_->EnsureTable() || !leases_->ProbeWrite()) {
        NoteFailure(QStringLiteral("the results database does not accept writes"), first_.get());
        return false;
    }
    // Set before the size check; if that fails, Connect's Disconnect clears it again.
    initialised_ = true;
    DatabaseMaintenance maintenance(*catalogue_, options.chooser, options.pause);
    const bool checked = options.dataFile.isEmpty() ? maintenance.RunSizeCheck()
                                                    : maintenance.RunSizeCheck(options.dataFile);
    if (!checked) {
        NoteFailure(QStringLiteral("the size check of the results database failed"), first_.get());
    }
    return checked;
}

bool ResultsDatabase::DataFilePresent() {
    if (dataFilePath_.isEmpty() || QFileInfo::exists(dataFilePath_)) {
        return true;
    }
    failureText_ =
        QStringLiteral("the database file ") + dataFilePath_ + QStringLiteral(" is missing");
    return false;
}

// An open handle may belong to a connection the server has dropped, so a real round trip decides.
// Only the query's success counts, not the value returned.
bool ResultsDatabase::Answers(CVellDatabase& database) {
    std::optional<qint32> one;
    return database.IsOpen() && database.QueryInt(QStringLiteral("SELECT 1"), {}, &one);
}

bool ResultsDatabase::Reconnect() {
    if (first_ == nullptr || second_ == nullptr) {
        return false;
    }
    // Checked before any opening, because SQLite can create an empty file where the old one is
    // missing.
    if (!DataFilePresent()) {
        return false;
    }
    platform::NamedLockGuard guard(CVellDatabase::kLockName);
    // An embedded file may have been replaced while it was open: it is always opened anew.
    const bool embedded = !dataFilePath_.isEmpty();
    struct Side {
        CVellDatabase* database;
        const QString* connect;
    };
    // A failure on the second side leaves the first open. On the next call a server connection
    // that still answers is skipped, while an embedded one is reopened again.
    for (const Side& side :
         {Side{first_.get(), &firstConnect_}, Side{second_.get(), &secondConnect_}}) {
        if (!embedded && Answers(*side.database)) {
            continue;
        }
        side.database->Close();
        if (!side.database->Open(*side.connect) || !Answers(*side.database)) {
            NoteFailure(QStringLiteral("cannot connect to ") + *side.connect, side.database);
            side.database->Close();
            return false;
        }
    }
    return true;
}

// Works on a half-built object and when called twice, since each pointer is tested or merely
// reset. The recordsets close while their databases still exist.
void ResultsDatabase::Disconnect() {
    initialised_ = false;
    leases_.reset();
    dataFilePath_.clear();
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
