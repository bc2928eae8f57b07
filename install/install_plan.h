#pragma once

// What the install utility does, worked out from the settings before anything is touched: the
// engine, its query tool, the database folder, the texts of the generated files and the
// attributes of the two data sources. Pure data, so every text can be checked without running it.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace install {

enum class Engine { Sqlite, PostgreSql, SqlServer };

// Settings the install utility reads (registry semantics: a text of 254 bytes or more counts
// as missing).
struct InstallSettings {
    QString sqlPath;     // folder of the engine's query tool; empty when missing
    QString installDir;  // empty when missing
    Engine engine = Engine::Sqlite;
    QString server;       // PostgreSQL and SQL Server: host of the database server
    QString port;         // PostgreSQL
    QString user;         // PostgreSQL: role name; empty means the operating-system user
    QString serviceName;  // system service of the database server; empty for none

    static InstallSettings Read();
};

// The folder of the shipped scripts for an engine ("sqlite", "postgresql", "sqlserver").
QString EngineFolderName(Engine engine);
// The name of the engine's query tool inside "SQLPath".
QString QueryToolName(Engine engine);

// Scripts in the order the generated batch runs them.
QStringList ScriptOrder();
// The six scripts shipped with the program (not written by the library).
QStringList ShippedScripts();

using Attributes = QList<QPair<QString, QString>>;

struct DataSource {
    QString name;
    QString driver;
    Attributes attributes;  // in the order they are written
};

// A program run without a shell: no character of a path can change what it does.
struct Command {
    QString program;
    QStringList arguments;
    QString standardInputFile;  // empty: none
};

class InstallPlan {
public:
    // Empty when "SQLPath" or "InstallDir" is missing.
    static std::optional<InstallPlan> ForDatabase(const InstallSettings& settings);

    const QString& DatabaseDir() const { return databaseDir_; }
    const QString& QueryTool() const { return queryTool_; }
    Engine EngineKind() const { return settings_.engine; }
    const InstallSettings& Settings() const { return settings_; }

    QString CreateDatabaseSqlPath() const;
    QString RunScriptsPath() const;
    QString DataFilePath() const;

    QString CreateDatabaseSqlText() const;
    QString RunScriptsText() const;
    Command ScriptCommand(const QString& scriptName) const;

    // The two data sources; empty when a value they need (the SQLite data file's folder) is
    // missing.
    static QList<DataSource> DataSources(const InstallSettings& settings);

private:
    InstallSettings settings_;
    QString databaseDir_;
    QString queryTool_;
};

// A text as one word for /bin/sh: single quotes, with any single quote closed, escaped and
// reopened.
QString ShellQuote(const QString& text);

}  // namespace install
