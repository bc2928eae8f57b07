#include "install/install_actions.h"

#include <odbcinst.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>

// unixODBC's own answer to where the system data sources live (its header cannot be included
// beside the standard installer header).
extern "C" {
char* odbcinst_system_file_path(char* buffer);
}

namespace install {

namespace {

bool WriteText(const QString& path, const QString& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(text.toUtf8());
    return file.commit();
}

}  // namespace

bool WriteGeneratedFiles(const InstallPlan& plan) {
    return WriteText(plan.CreateDatabaseSqlPath(), plan.CreateDatabaseSqlText()) &&
           WriteText(plan.RunScriptsPath(), plan.RunScriptsText());
}

bool StartDetached(const Command& command, const QString& workingDir) {
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    process.setWorkingDirectory(workingDir);
    process.setStandardInputFile(command.standardInputFile.isEmpty() ? QProcess::nullDevice()
                                                                     : command.standardInputFile);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

bool StartBatchDetached(const InstallPlan& plan) {
    return StartDetached({QStringLiteral("/bin/sh"), {plan.RunScriptsPath()}, QString()},
                         plan.DatabaseDir());
}

QString SystemDataSourceFile() {
    char path[4097] = {};
    // The answer may come back in the buffer or as a pointer of the library's own.
    const char* folder = odbcinst_system_file_path(path);
    return QString::fromLocal8Bit(folder ? folder : path) + QStringLiteral("/odbc.ini");
}

bool RegisterSystemDataSource(const DataSource& source) {
    // Debian's drivers have no setup routine, so the installer's add-data-source request cannot
    // reach them; the entry is written through the installer's profile calls instead.
    const QString file = SystemDataSourceFile();
    if (!QFile::exists(file)) {
        QFile create(file);
        if (!create.open(QIODevice::WriteOnly)) {
            return false;
        }
    }
    if (!SQLSetConfigMode(ODBC_SYSTEM_DSN)) {
        return false;
    }
    const QByteArray name = source.name.toUtf8();
    const QByteArray driver = source.driver.toUtf8();
    bool ok = SQLRemoveDSNFromIni(name.constData()) != 0;
    ok = ok && SQLWriteDSNToIni(name.constData(), driver.constData()) != 0;
    for (const auto& [key, value] : source.attributes) {
        if (!ok) {
            break;
        }
        ok = SQLWritePrivateProfileString(name.constData(), key.toUtf8().constData(),
                                          value.toUtf8().constData(), "odbc.ini") != 0;
    }
    SQLSetConfigMode(ODBC_BOTH_DSN);
    return ok;
}

}  // namespace install
