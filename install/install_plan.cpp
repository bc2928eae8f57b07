/*
 * Turns the stored settings into the paths, script texts, command lines and data-source attributes
 * the rest of the install utility acts on. Read fills an InstallSettings, ForDatabase derives the
 * query tool and database folder from it, and ScriptCommand builds the command for one script.
 * RunScriptsText quotes that command for each name in ScriptOrder, so a script started alone and
 * one run by the batch get the same program and arguments. DataSources needs no plan and works
 * from the settings alone. Apart from Read, which queries the settings store, the code only
 * computes and touches no file or process.
 */
#include "install/install_plan.h"

#include "platform/settings_store.h"

namespace install {

namespace {

const QString kServerSetupKey = QStringLiteral("SOFTWARE\\Microsoft\\MSSQLServer\\Setup");
// The psql commands and the server data sources use this constant, while CreateDatabaseSqlText
// spells the name out in its SQL. Change both together, or the scripts connect to a database that
// was not created.
const QString kDatabaseName = QStringLiteral("VellDatabase");

// The registry reader's buffer holds 254 bytes with the terminating zero.
QString ReadBounded(const platform::SettingsStore& store, const QString& name) {
    const QString value = store.ReadText(name, QString());
    // The limit counts UTF-8 bytes, not characters: 127 letters of two bytes each make 254 and are
    // rejected. The value is dropped whole, since a shortened path would name another folder.
    if (value.toUtf8().size() > 253) {
        return {};
    }
    return value;
}

// Lets a caller append "/" and a name without doubling the separator: "/opt/app//" becomes
// "/opt/app". The size test keeps a lone "/" from turning into an empty text.
QString WithoutTrailingSeparators(QString path) {
    while (path.size() > 1 &&
           (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))) {
        path.chop(1);
    }
    return path;
}

}  // namespace

InstallSettings InstallSettings::Read() {
    const platform::SettingsStore application;
    const platform::SettingsStore serverSetup(kServerSetupKey);
    InstallSettings settings;
    settings.sqlPath = ReadBounded(serverSetup, QStringLiteral("SQLPath"));
    settings.installDir = ReadBounded(application, QStringLiteral("InstallDir"));
    const QString engine = ReadBounded(application, QStringLiteral("DatabaseEngine")).trimmed();
    // Any other text, an empty or misspelled one included, leaves the Sqlite default of
    // InstallSettings in place.
    if (engine.compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) == 0) {
        settings.engine = Engine::PostgreSql;
    } else if (engine.compare(QLatin1String("SQLServer"), Qt::CaseInsensitive) == 0) {
        settings.engine = Engine::SqlServer;
    }
    settings.server = ReadBounded(application, QStringLiteral("DatabaseServer")).trimmed();
    if (settings.server.isEmpty()) {
        settings.server = QStringLiteral("localhost");
    }
    // The engine has to be settled before this, since it picks the default port: 1433 for
    // SqlServer, 5432 otherwise. Sqlite gets a value too, but neither ScriptCommand nor
    // DataSources uses it there.
    settings.port = ReadBounded(application, QStringLiteral("DatabasePort")).trimmed();
    if (settings.port.isEmpty()) {
        settings.port =
            settings.engine == Engine::SqlServer ? QStringLiteral("1433") : QStringLiteral("5432");
    }
    settings.user = ReadBounded(application, QStringLiteral("DatabaseUser")).trimmed();
    settings.serviceName = ReadBounded(application, QStringLiteral("DatabaseService")).trimmed();
    return settings;
}

QString EngineFolderName(Engine engine) {
    switch (engine) {
        case Engine::Sqlite:
            return QStringLiteral("sqlite");
        case Engine::PostgreSql:
            return QStringLiteral("postgresql");
        case Engine::SqlServer:
            break;
    }
    return QStringLiteral("sqlserver");
}

QString QueryToolName(Engine engine) {
    switch (engine) {
        case Engine::Sqlite:
            return QStringLiteral("sqlite3");
        case Engine::PostgreSql:
            return QStringLiteral("psql");
        case Engine::SqlServer:
            break;
    }
    return QStringLiteral("sqlcmd");
}

// RemoveDatabase.sql clears the way for CreateDatabase.sql, and the scripts after these two work
// inside the new database. ShippedScripts is derived from this list, so a name added here also
// needs a script file for each engine.
QStringList ScriptOrder() {
    return {QStringLiteral("RemoveDatabase.sql"), QStringLiteral("CreateDatabase.sql"),
            QStringLiteral("allowsNulls.sql"),    QStringLiteral("StoredProc3.sql"),
            QStringLiteral("StoredProc4.sql"),    QStringLiteral("TestRunTables.sql"),
            QStringLiteral("ListOfTables.sql")};
}

QStringList ShippedScripts() {
    QStringList scripts = ScriptOrder();
    scripts.removeAll(QStringLiteral("CreateDatabase.sql"));
    return scripts;
}

QString ShellQuote(const QString& text) {
    // Inside single quotes the shell treats only the quote itself specially, so nothing else needs
    // replacing: it's becomes 'it'\''s'. An empty text becomes '' and still counts as one word.
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Both settings are required for every engine, even where a server keeps the data, because the
// scripts live under installDir and the tool under sqlPath. With Sqlite, a sqlPath of "/usr/bin/"
// gives "/usr/bin/sqlite3". Nothing is checked on disk.
std::optional<InstallPlan> InstallPlan::ForDatabase(const InstallSettings& settings) {
    if (settings.sqlPath.isEmpty() || settings.installDir.isEmpty()) {
        return std::nullopt;
    }
    InstallPlan plan;
    plan.settings_ = settings;
    plan.queryTool_ = WithoutTrailingSeparators(settings.sqlPath) + QLatin1Char('/') +
                      QueryToolName(settings.engine);
    plan.databaseDir_ =
        WithoutTrailingSeparators(settings.installDir) + QStringLiteral("/Database");
    return plan;
}

// The name must stay the one listed in ScriptOrder, since ScriptCommand joins that name to the
// same folder.
QString InstallPlan::CreateDatabaseSqlPath() const {
    return databaseDir_ + QStringLiteral("/CreateDatabase.sql");
}

QString InstallPlan::RunScriptsPath() const {
    return databaseDir_ + QStringLiteral("/RunSQLScripts.bat");
}

// DataSources and the SQL Server text build this same path themselves. Change all three together,
// or the data sources would open a different file from the one the scripts fill.
QString InstallPlan::DataFilePath() const {
    return databaseDir_ + QStringLiteral("/VellDatabase.mdb");
}

QString InstallPlan::CreateDatabaseSqlText() const {
    QStringList lines;
    switch (settings_.engine) {
        // busy_timeout comes first so that the statements after it wait up to 60 seconds for a
        // lock instead of failing at once. SQLite applies page_size only while the database is
        // still empty or at a VACUUM, so it has to run before any script creates a table.
        case Engine::Sqlite:
            // The data file comes into being when the query tool opens it; this only fixes its
            // layout.
            lines << QStringLiteral(
                         "-- VellDatabase: the data file is the file this script runs on.")
                  << QStringLiteral("PRAGMA busy_timeout = 60000;")
                  << QStringLiteral("PRAGMA page_size = 4096;")
                  << QStringLiteral("PRAGMA journal_mode = DELETE;");
            break;
        case Engine::PostgreSql:
            // The double quotes keep the capitals: PostgreSQL folds an unquoted name to lower
            // case, which kDatabaseName would not match.
            lines << QStringLiteral(
                         "-- VellDatabase: the server keeps its files in its own folder.")
                  << QStringLiteral("CREATE DATABASE \"VellDatabase\" ENCODING 'UTF8';");
            break;
        case Engine::SqlServer: {
            // A folder name with a quote stays inside the literal.
            QString dir = databaseDir_;
            dir.replace(QLatin1Char('\''), QStringLiteral("''"));
            // The + operators bind tighter than <<, so each FILENAME entry is joined into one line
            // before it enters the list.
            lines << QStringLiteral("use master") << QString()
                  << QStringLiteral("create database VellDatabase") << QStringLiteral("ON")
                  << QStringLiteral("( NAME = VellDatabase,")
                  << QStringLiteral("   FILENAME = '") + dir + QStringLiteral("/VellDatabase.mdb',")
                  << QStringLiteral("   SIZE = 1,") << QStringLiteral("   FILEGROWTH = 1")
                  << QStringLiteral(")") << QStringLiteral("LOG ON")
                  << QStringLiteral("( NAME = 'vell_log',")
                  << QStringLiteral("   FILENAME = '") + dir +
                         QStringLiteral("/VellDatabase_log.ldf',")
                  << QStringLiteral("   SIZE = 5MB") << QStringLiteral(")");
            break;
        }
    }
    QString text;
    for (const QString& line : lines) {
        text += line + QLatin1Char('\n');
    }
    return text;
}

Command InstallPlan::ScriptCommand(const QString& scriptName) const {
    const QString script = databaseDir_ + QLatin1Char('/') + scriptName;
    Command command;
    command.program = queryTool_;
    switch (settings_.engine) {
        case Engine::Sqlite:
            // sqlite3 takes the data file as its argument and reads the statements from standard
            // input; -bail stops it at the first error.
            command.arguments = {QStringLiteral("-bail"), DataFilePath()};
            command.standardInputFile = script;
            break;
        case Engine::PostgreSql: {
            // The database itself is dropped and created from the maintenance database.
            const bool serverLevel = scriptName == QLatin1String("RemoveDatabase.sql") ||
                                     scriptName == QLatin1String("CreateDatabase.sql");
            // -X skips the user's psqlrc, so personal settings cannot alter the run.
            // ON_ERROR_STOP=1 ends a script at its first failed statement, where psql would
            // otherwise go on.
            command.arguments = {QStringLiteral("-X"), QStringLiteral("-q"),
                                 QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                 QStringLiteral("-h"), settings_.server,
                                 QStringLiteral("-p"), settings_.port};
            if (!settings_.user.isEmpty()) {
                command.arguments << QStringLiteral("-U") << settings_.user;
            }
            // PostgreSQL refuses to drop the database a session is connected to.
            // RemoveDatabase.sql therefore gets "-d postgres", while StoredProc3.sql gets "-d
            // VellDatabase".
            command.arguments << QStringLiteral("-d")
                              << (serverLevel ? QStringLiteral("postgres") : kDatabaseName)
                              << QStringLiteral("-f") << script;
            break;
        }
        case Engine::SqlServer:
            command.arguments = {QStringLiteral("-E"), QStringLiteral("-i"), script};
            break;
    }
    return command;
}

QString InstallPlan::RunScriptsText() const {
    QString text;
    // Nothing ties the lines together, so the shell goes on to the next script after one that
    // failed.
    for (const QString& script : ScriptOrder()) {
        const Command command = ScriptCommand(script);
        QStringList words = {ShellQuote(command.program)};
        for (const QString& argument : command.arguments) {
            words << ShellQuote(argument);
        }
        if (!command.standardInputFile.isEmpty()) {
            // The < must stay unquoted, or the shell would pass it on as an argument instead of
            // redirecting. A Sqlite line reads '/usr/bin/sqlite3' '-bail'
            // '/opt/app/Database/VellDatabase.mdb' < '/opt/app/Database/ListOfTables.sql'.
            words << QStringLiteral("<") << ShellQuote(command.standardInputFile);
        }
        text += words.join(QLatin1Char(' ')) + QLatin1Char('\n');
    }
    return text;
}

// Names and descriptions pair up by index, and these two texts are all that differs between the
// sources; both lead to the same database. qvm-install looks for the names as section headings
// after writing, so a rename has to reach its check too.
QList<DataSource> InstallPlan::DataSources(const InstallSettings& settings) {
    const QStringList names = {QStringLiteral("MSDE ODBC"), QStringLiteral("MSDE ODBC2")};
    const QStringList descriptions = {QStringLiteral("Vell Database"),
                                      QStringLiteral("Vell Database2")};
    QList<DataSource> sources;
    for (int i = 0; i < 2; ++i) {
        DataSource source;
        source.name = names[i];
        source.attributes << qMakePair(QStringLiteral("Description"), descriptions[i]);
        switch (settings.engine) {
            case Engine::Sqlite:
                // Only the Sqlite sources hold a path, so only they depend on installDir. With an
                // empty list the caller registers nothing, rather than a source that leads to no
                // usable file.
                if (settings.installDir.isEmpty()) {
                    return {};
                }
                source.driver = QStringLiteral("SQLite3");
                source.attributes
                    << qMakePair(QStringLiteral("Database"),
                                 WithoutTrailingSeparators(settings.installDir) +
                                     QStringLiteral("/Database/VellDatabase.mdb"))
                    << qMakePair(QStringLiteral("FKSupport"), QStringLiteral("1"))
                    // Milliseconds a statement waits while the other connection writes.
                    << qMakePair(QStringLiteral("Timeout"), QStringLiteral("60000"));
                break;
            case Engine::PostgreSql:
                source.driver = QStringLiteral("PostgreSQL Unicode");
                source.attributes << qMakePair(QStringLiteral("Servername"), settings.server)
                                  << qMakePair(QStringLiteral("Port"), settings.port)
                                  << qMakePair(QStringLiteral("Database"), kDatabaseName);
                if (!settings.user.isEmpty()) {
                    source.attributes << qMakePair(QStringLiteral("Username"), settings.user);
                }
                // The procedure escape with a bound return value needs client-side preparing;
                // a savepoint per statement would halve the insert rate inside a transaction;
                // a communication log would leave one file per connection.
                source.attributes << qMakePair(QStringLiteral("UseServerSidePrepare"),
                                               QStringLiteral("0"))
                                  << qMakePair(QStringLiteral("Protocol"), QStringLiteral("7.4-1"))
                                  << qMakePair(QStringLiteral("BoolsAsChar"), QStringLiteral("0"))
                                  << qMakePair(QStringLiteral("CommLog"), QStringLiteral("0"))
                                  << qMakePair(QStringLiteral("Debug"), QStringLiteral("0"));
                break;
            case Engine::SqlServer:
                source.driver = QStringLiteral("FreeTDS");
                source.attributes << qMakePair(QStringLiteral("Server"), settings.server)
                                  << qMakePair(QStringLiteral("Port"), settings.port)
                                  << qMakePair(QStringLiteral("Database"), kDatabaseName)
                                  << qMakePair(QStringLiteral("Trusted_Connection"),
                                               QStringLiteral("yes"))
                                  << qMakePair(QStringLiteral("TDS_Version"),
                                               QStringLiteral("7.4"));
                break;
        }
        sources << source;
    }
    return sources;
}

}  // namespace install
