// qvm-install: runs the install utility's exports for packaging scripts and by hand.
//   qvm-install start-service | create | datasources | remove

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <cstdio>

#include "install/install_actions.h"
#include "install/install_plan.h"
#include "install/qvm_install.h"
#include "platform/data_folder.h"
#include "platform/settings_store.h"

namespace {

void Say(const QString& text) {
    std::fprintf(stderr, "qvm-install: %s\n", qPrintable(text));
}

int Usage() {
    std::fprintf(stderr, "usage: qvm-install start-service|create|datasources|remove\n");
    return 2;
}

// A fresh machine has neither setting: take the per-user folder and the query tool on the PATH.
bool FillMissingSettings() {
    install::InstallSettings settings = install::InstallSettings::Read();
    if (settings.installDir.isEmpty()) {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                            QStringLiteral("/M318V Linescope");
        if (!platform::SettingsStore().WriteText(QStringLiteral("InstallDir"), dir)) {
            Say(QStringLiteral("cannot write the setting InstallDir"));
            return false;
        }
        Say(QStringLiteral("InstallDir set to %1").arg(dir));
    }
    if (settings.sqlPath.isEmpty()) {
        const QString tool =
            QStandardPaths::findExecutable(install::QueryToolName(settings.engine));
        if (tool.isEmpty()) {
            Say(QStringLiteral("SQLPath is not set and %1 is not on the PATH")
                    .arg(install::QueryToolName(settings.engine)));
            return false;
        }
        const QString folder = QFileInfo(tool).absolutePath();
        platform::SettingsStore serverSetup(
            QStringLiteral("SOFTWARE\\Microsoft\\MSSQLServer\\Setup"));
        if (!serverSetup.WriteText(QStringLiteral("SQLPath"), folder)) {
            Say(QStringLiteral("cannot write the setting SQLPath"));
            return false;
        }
        Say(QStringLiteral("SQLPath set to %1").arg(folder));
    }
    return true;
}

// The installed scripts (the data folder's "sql/<engine>/") are laid out in the database folder
// before the batch runs; a tool without them, as in a build tree, uses the copies it carries.
// The scripts of one engine all come from one place, never mixed.
bool CopyShippedScripts(const install::InstallPlan& plan) {
    if (!QDir().mkpath(plan.DatabaseDir())) {
        Say(QStringLiteral("cannot create %1").arg(plan.DatabaseDir()));
        return false;
    }
    const QString engine = install::EngineFolderName(plan.EngineKind());
    const QString installed = platform::FindDataFile(QStringLiteral("sql/") + engine);
    const QString from =
        QFileInfo(installed).isDir() ? installed : QStringLiteral(":/sql/") + engine;
    Say(QStringLiteral("SQL scripts from %1").arg(from));
    for (const QString& script : install::ShippedScripts()) {
        QFile source(from + QLatin1Char('/') + script);
        if (!source.open(QIODevice::ReadOnly)) {
            Say(QStringLiteral("cannot read %1").arg(source.fileName()));
            return false;
        }
        QSaveFile target(plan.DatabaseDir() + QLatin1Char('/') + script);
        if (!target.open(QIODevice::WriteOnly) || target.write(source.readAll()) < 0 ||
            !target.commit()) {
            Say(QStringLiteral("cannot write %1").arg(target.fileName()));
            return false;
        }
    }
    return true;
}

int Create() {
    if (!FillMissingSettings()) {
        return 1;
    }
    const auto plan = install::InstallPlan::ForDatabase(install::InstallSettings::Read());
    if (!plan || !CopyShippedScripts(*plan)) {
        return 1;
    }
    qvm_CreateDatabase();
    if (!QFile::exists(plan->RunScriptsPath())) {
        Say(QStringLiteral("the set-up batch was not written"));
        return 1;
    }
    Say(QStringLiteral("running %1").arg(plan->RunScriptsPath()));
    return 0;
}

int DataSources() {
    qvm_SqlConfigDataSource();
    QFile file(install::SystemDataSourceFile());
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (!text.contains("[MSDE ODBC]") || !text.contains("[MSDE ODBC2]")) {
        Say(QStringLiteral("the data sources could not be written to %1 (InstallDir set? "
                           "permission to write there?)")
                .arg(file.fileName()));
        return 1;
    }
    Say(QStringLiteral("data sources written to %1").arg(file.fileName()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2) {
        return Usage();
    }
    const QString command = arguments[1];
    if (command == QLatin1String("start-service")) {
        qvm_StartMSSQLServer();
        return 0;
    }
    if (command == QLatin1String("create")) {
        return Create();
    }
    if (command == QLatin1String("datasources")) {
        return DataSources();
    }
    if (command == QLatin1String("remove")) {
        qvm_RemoveDatabase();
        return 0;
    }
    return Usage();
}
