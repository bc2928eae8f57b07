#pragma once

// qvm-install run as a program against one engine, with settings, a home and a data folder of the
// test's own, and the engine's own query tool to look into the results database it makes.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <ostream>

#include "tests/support/wait_until.h"

namespace install_testing {

enum class Engine { Sqlite, PostgreSql };

inline void PrintTo(Engine engine, std::ostream* os) {
    *os << (engine == Engine::Sqlite ? "SQLite" : "PostgreSQL");
}

// Until the condition holds or the time is up; the tool starts the set-up batch and does not wait
// for it.
inline bool Eventually(const std::function<bool()>& condition) {
    return testing_support::WaitUntil(condition, 20000, testing_support::WaitEvents::Held);
}

struct ToolRun {
    int exitCode = -1;  // -1: the tool did not end normally
    QString errors;
    QString output;
};

class ToolFixture {
public:
    explicit ToolFixture(Engine engine);
    ~ToolFixture();
    ToolFixture(const ToolFixture&) = delete;
    ToolFixture& operator=(const ToolFixture&) = delete;

    // False with a reason when the engine's server is not configured or does not answer; for
    // PostgreSQL it also drops a results database an earlier test left.
    bool Ready(QString* reason);
    // Whether a missing server must fail the test instead of skipping it.
    static bool ServerRequired();

    ToolRun Run(const QStringList& arguments, const QString& tool = QString()) const;
    // The PATH the tool runs with (the test's own by default).
    void SetPath(const QString& path) { path_ = path; }

    Engine EngineKind() const { return engine_; }
    QString DatabaseDir() const { return databaseDir_; }
    QString DataFile() const { return databaseDir_ + QStringLiteral("/VellDatabase.mdb"); }
    QString BatchFile() const { return databaseDir_ + QStringLiteral("/RunSQLScripts.bat"); }
    QString Scratch() const { return scratch_.path(); }

    // One answer from the results database; empty when it cannot be read.
    QString Query(const QString& sql) const;
    bool Execute(const QString& sql) const;
    // The number of rows of "TestRuns", or empty when the database cannot be read.
    QString Runs() const;
    // Whether the results database exists with its first and last table.
    bool TablesMade() const;
    // Whether the results database is gone (SQLite: its file holds no table).
    bool DatabaseGone() const;

    // The copies the tool kept in the database folder, oldest name first.
    QStringList CopiesKept() const;
    // The number of runs a kept copy holds: SQLite reads the file, PostgreSQL restores the dump
    // into a scratch database; -1 when the copy does not read or restore.
    int RunsInCopy(const QString& copy) const;

private:
    QString Psql(const QString& database, const QStringList& arguments, bool* ok) const;
    void DropServerDatabases() const;

    Engine engine_;
    QTemporaryDir scratch_;
    QString home_;
    QString databaseDir_;
    QString path_;
    QString host_;
    QString port_;
    QString user_;
    QString copyDatabase_;
};

}  // namespace install_testing
