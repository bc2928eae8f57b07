// qvm-install: runs the install utility for packaging scripts and by hand.
//   qvm-install start-service | create [--replace] | datasources | remove --yes

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <cstdio>

#include "install/database_guard.h"
#include "install/install_actions.h"
#include "install/install_plan.h"
#include "install/qvm_install.h"
#include "platform/data_folder.h"
#include "platform/settings_store.h"

namespace {

// Messages go to standard error, which leaves standard output to the --help text. The text is
// passed as an argument to %s, so a percent sign in a path is printed as it stands.
void Say(const QString& text) {
    std::fprintf(stderr, "qvm-install: %s\n", qPrintable(text));
}

constexpr char kUsage[] =
    "usage: qvm-install start-service | create [--replace] | datasources | remove --yes\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Asked for: the whole usage on standard output, and success.
int Help() {
    std::fputs(kUsage, stdout);
    std::fputs(
        "\n"
        "  start-service      start the database service named by DatabaseService\n"
        "  create             lay out the SQL scripts and make the results database; refuses\n"
        "                     when the database holds test runs\n"
        "  create --replace   as create, after keeping a copy of a database that holds runs\n"
        "  datasources        write the ODBC data sources \"MSDE ODBC\" and \"MSDE ODBC2\"\n"
        "  remove --yes       delete the results database with every result in it\n"
        "  --help             this text\n"
        "\n"
        "Exit status: 0 done, 1 failed (the reason on standard error), 2 usage error.\n",
        stdout);
    return 0;
}

// A fresh machine has neither setting: take the per-user folder and the query tool on the PATH.
bool FillMissingSettings() {
    // Values found here are stored, not just returned, because Create and the exported functions
    // each read the settings afresh. Only settings that read as empty are written, but a text too
    // long for ReadBounded reads as empty too and is replaced. An InstallDir already written stays
    // when the SQLPath step then fails.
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
        // The folder alone is stored, since ForDatabase appends the tool's name again:
        // "/usr/bin/psql" is kept as "/usr/bin".
        const QString folder = QFileInfo(tool).absolutePath();
        // This has to be the key InstallSettings::Read takes SQLPath from, or the value written
        // here would not be found.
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
    // This also prepares the folder for WriteGeneratedFiles, whose files go into it and which does
    // not create it. An existing folder counts as success.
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
        // A script absent from the chosen folder ends the copy; the other source is not tried for
        // it.
        if (!source.open(QIODevice::ReadOnly)) {
            Say(QStringLiteral("cannot read %1").arg(source.fileName()));
            return false;
        }
        // QSaveFile replaces the target only on commit, so a failed write leaves the earlier
        // script whole. Scripts copied in previous rounds of the loop stay in place.
        QSaveFile target(plan.DatabaseDir() + QLatin1Char('/') + script);
        if (!target.open(QIODevice::WriteOnly) || target.write(source.readAll()) < 0 ||
            !target.commit()) {
            Say(QStringLiteral("cannot write %1").arg(target.fileName()));
            return false;
        }
    }
    return true;
}

QString RunsText(qint64 runs) {
    return runs == 1 ? QStringLiteral("1 test run") : QStringLiteral("%1 test runs").arg(runs);
}

// What the database holds, for a refusal or the note of a kept copy.
QString Holdings(const install::InstallPlan& plan, const install::DatabaseContents& contents) {
    // An unreadable database has no count to report, so the reason takes its place. Passing both
    // texts to one arg call fills the two places in a single pass, so a "%2" inside a path or
    // label is not taken for a placeholder.
    if (contents.state == install::DatabaseContents::State::Unreadable) {
        return QStringLiteral("cannot tell how many test runs the results database %1 holds (%2)")
            .arg(install::DatabaseLabel(plan), contents.reason);
    }
    return QStringLiteral("the results database %1 holds %2")
        .arg(install::DatabaseLabel(plan), RunsText(contents.runs));
}

// Made to stand between Holdings and a closing sentence, hence the leading semicolon and the
// trailing space.
QString RecordersText(const install::DatabaseContents& contents) {
    return QStringLiteral(
               "; supervisors record into it now (%1): stop them first, or what they "
               "write after the copy is lost. ")
        .arg(contents.recorders.join(QStringLiteral(", ")));
}

// The order protects the old database: settings, inspection and copy come first, then the script
// files, and the batch that removes the database is started last. Until that start, each failure
// returns 1 with the database still in place.
int Create(bool replace) {
    if (!FillMissingSettings()) {
        return 1;
    }
    const auto plan = install::InstallPlan::ForDatabase(install::InstallSettings::Read());
    if (!plan) {
        return 1;
    }
    // The set-up batch removes the database first, so whatever it holds is kept before it runs.
    const install::DatabaseContents contents = install::InspectDatabase(*plan);
    // When this is false the whole block is skipped, so --replace makes no copy of a database
    // without results.
    if (install::HoldsResults(contents)) {
        if (!replace) {
            Say(Holdings(*plan, contents) +
                QStringLiteral("; nothing was changed, since create removes the database first. "
                               "'qvm-install create --replace' keeps a copy, then makes a new "
                               "one."));
            return 1;
        }
        // What a supervisor writes after the copy would go with the old database.
        if (!contents.recorders.isEmpty()) {
            Say(Holdings(*plan, contents) + RecordersText(contents) +
                QStringLiteral("Nothing was changed."));
            return 1;
        }
        const install::KeptCopy copy = install::KeepCopy(*plan, contents, QDate::currentDate());
        if (!copy.ok) {
            Say(Holdings(*plan, contents) +
                QStringLiteral("; %1, so nothing was changed").arg(copy.reason));
            return 1;
        }
        Say(Holdings(*plan, contents) + QStringLiteral("; a copy is kept in %1").arg(copy.path));
        // One that began while the copy was made is caught here.
        const install::DatabaseContents after = install::InspectDatabase(*plan);
        // The copy's path was printed before this second look, so it can still be found when the
        // replacement is called off.
        if (!after.recorders.isEmpty()) {
            Say(Holdings(*plan, after) + RecordersText(after) +
                QStringLiteral("The copy stays; the database was not replaced."));
            return 1;
        }
    }
    if (!CopyShippedScripts(*plan)) {
        return 1;
    }
    if (!install::WriteGeneratedFiles(*plan)) {
        Say(QStringLiteral("cannot write %1").arg(plan->RunScriptsPath()));
        return 1;
    }
    // Needs all the scripts on disk, since the batch names them by path. Success means the shell
    // was started, not that the scripts have finished or worked.
    if (!install::StartBatchDetached(*plan)) {
        Say(QStringLiteral("cannot start %1").arg(plan->RunScriptsPath()));
        return 1;
    }
    Say(QStringLiteral("running %1").arg(plan->RunScriptsPath()));
    return 0;
}

int Remove(bool confirmed) {
    // Unlike Create, this does not fill in missing settings; a path chosen now could not lead to
    // an existing installation.
    const auto plan = install::InstallPlan::ForDatabase(install::InstallSettings::Read());
    if (!plan) {
        Say(
            QStringLiteral("InstallDir or SQLPath is not set: there is no results database to "
                           "remove"));
        return 1;
    }
    // Without --yes this only reports what would be lost. Both ways out return 1, so a packaging
    // script cannot mistake the report for a removal.
    if (!confirmed) {
        const install::DatabaseContents contents = install::InspectDatabase(*plan);
        if (contents.state == install::DatabaseContents::State::Absent) {
            Say(QStringLiteral("there is no results database %1 now; nothing was changed "
                               "(remove needs --yes)")
                    .arg(install::DatabaseLabel(*plan)));
            return 1;
        }
        Say(Holdings(*plan, contents) +
            QStringLiteral("; 'qvm-install remove --yes' deletes it with every result in it. "
                           "Nothing was changed."));
        return 1;
    }
    // The call reads the settings again, starts RemoveDatabase.sql without waiting and returns
    // nothing. The 0 below therefore means the removal was requested, not that it is complete.
    qvm_RemoveDatabase();
    Say(QStringLiteral("removing %1").arg(install::DatabaseLabel(*plan)));
    return 0;
}

int DataSources() {
    // This call returns nothing either, so the outcome is judged by reading back the file it
    // writes to. A file that cannot be opened gives an empty text and fails the check below.
    qvm_SqlConfigDataSource();
    QFile file(install::SystemDataSourceFile());
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // The closing bracket keeps the two tests apart: "[MSDE ODBC]" does not occur within "[MSDE
    // ODBC2]". Only the headings are looked for, not the attributes under them.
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
    // Tested before anything else, so "remove --yes --help" prints the help and removes nothing.
    if (arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"))) {
        return Help();
    }
    // The program's own name counts as the first argument: 2 means a command alone, 3 a command
    // with one option.
    if (arguments.size() < 2 || arguments.size() > 3) {
        return Usage();
    }
    const QString command = arguments[1];
    const QString option = arguments.size() == 3 ? arguments[2] : QString();
    // An option that does not fit falls through instead of being ignored: "create --force" fails
    // this test and the next, then ends in Usage at the option check below.
    if (command == QLatin1String("create") &&
        (option.isEmpty() || option == QLatin1String("--replace"))) {
        return Create(!option.isEmpty());
    }
    if (command == QLatin1String("remove") &&
        (option.isEmpty() || option == QLatin1String("--yes"))) {
        return Remove(!option.isEmpty());
    }
    // The commands below take no option, so any text left over here is an error.
    if (!option.isEmpty()) {
        return Usage();
    }
    if (command == QLatin1String("start-service")) {
        // The entry point reports no result, so 0 says only that the start was attempted; its
        // messages go to standard error.
        qvm_StartMSSQLServer();
        return 0;
    }
    if (command == QLatin1String("datasources")) {
        return DataSources();
    }
    return Usage();
}
