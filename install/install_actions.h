#pragma once

// The effects of the install utility: files written, programs started, data sources registered.
// Each returns its success so the tests and the tool can tell; the exports ignore it.

#include <QString>

#include "install/install_plan.h"

namespace install {

// Writes "CreateDatabase.sql" and then "RunSQLScripts.bat"; false when either cannot be written.
bool WriteGeneratedFiles(const InstallPlan& plan);

// Starts the batch file with /bin/sh, output discarded, without waiting for it.
bool StartBatchDetached(const InstallPlan& plan);
// Starts one command without a shell, output discarded, without waiting for it.
bool StartDetached(const Command& command, const QString& workingDir);

// Adds (or replaces) one system data source in the driver manager's system file.
bool RegisterSystemDataSource(const DataSource& source);

// The system data-source file the driver manager uses ($ODBCSYSINI/odbc.ini or its default).
QString SystemDataSourceFile();

}  // namespace install
