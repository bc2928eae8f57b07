/*
 * Runs the install tool as a child process with its home, data folder and settings redirected into
 * a temporary folder, then reads the resulting database through the sqlite3 or psql command line.
 * Ready has to come before the other calls: it creates the settings file that Run passes on and,
 * for PostgreSQL, fills in the host, port and user that go into psql's arguments. A non-empty host
 * also tells the destructor that there is a server to clean up. Query is the common way into the
 * results database, and a failure there comes back as an empty string, which the yes-or-no checks
 * built on it read as false.
 */
#include "tests/integration/install/tool_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace install_testing {

namespace {

// The results database's name on the server, which the install scripts fix.
const QString kServerDatabase = QStringLiteral("VellDatabase");

// The server's address from the environment, else from the env file the start script writes.
QString PgSetting(const char* name) {
    // A variable that is set but empty counts as unset, so the file is consulted then too.
    const QString value = qEnvironmentVariable(name);
    if (!value.isEmpty()) {
        return value;
    }
    QFile file(QDir::tempPath() + QStringLiteral("/linescope-postgres/env"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // The equals sign belongs to the prefix, so a longer name that begins the same way cannot
    // match. For LINESCOPE_PG_PORT the line "LINESCOPE_PG_PORT=5433" gives "5433"; the first
    // matching line wins.
    const QString prefix = QString::fromLatin1(name) + QLatin1Char('=');
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed();
        }
    }
    return {};
}

}  // namespace

ToolFixture::ToolFixture(Engine engine)
    : engine_(engine),
      home_(scratch_.filePath(QStringLiteral("home"))),
      databaseDir_(home_ + QStringLiteral("/share/M318V Linescope/Database")),
      path_(qEnvironmentVariable("PATH")),
      copyDatabase_(
          QStringLiteral("vell_install_copy_%1").arg(QCoreApplication::applicationPid())) {
    // Only the home is made here, not the database folder, so a test can tell from that folder
    // whether the tool touched anything.
    QDir().mkpath(home_);
}

ToolFixture::~ToolFixture() {
    if (engine_ == Engine::PostgreSql && !host_.isEmpty()) {
        DropServerDatabases();
    }
}

bool ToolFixture::ServerRequired() {
    // Any non-empty value counts, even "0".
    return !qEnvironmentVariableIsEmpty("LINESCOPE_REQUIRE_POSTGRES");
}

bool ToolFixture::Ready(QString* reason) {
    if (!scratch_.isValid()) {
        *reason = QStringLiteral("no scratch folder");
        return false;
    }
    // Opening for writing creates the file even for SQLite, where it stays empty.
    QFile settings(scratch_.filePath(QStringLiteral("settings.ini")));
    if (!settings.open(QIODevice::WriteOnly)) {
        *reason = QStringLiteral("cannot write the settings file");
        return false;
    }
    if (engine_ == Engine::Sqlite) {
        return true;
    }
    host_ = PgSetting("LINESCOPE_PG_HOST");
    port_ = PgSetting("LINESCOPE_PG_PORT");
    user_ = PgSetting("LINESCOPE_PG_USER");
    if (host_.isEmpty() || port_.isEmpty() || user_.isEmpty()) {
        host_.clear();
        *reason = QStringLiteral("no PostgreSQL server configured (run scripts/start-postgres.sh)");
        return false;
    }
    settings.write(QStringLiteral("[General]\nDatabaseEngine=PostgreSQL\nDatabaseServer=%1\n"
                                  "DatabasePort=%2\nDatabaseUser=%3\n")
                       .arg(host_, port_, user_)
                       .toUtf8());
    settings.close();
    bool ok = false;
    // The probe connects to the "postgres" database because the results database need not exist
    // yet. On failure the answer is psql's error text, which becomes part of the reason.
    const QString answer =
        Psql(QStringLiteral("postgres"), {QStringLiteral("-c"), QStringLiteral("SELECT 1")}, &ok);
    if (!ok) {
        *reason = QStringLiteral("PostgreSQL not reachable: ") + answer;
        host_.clear();
        return false;
    }
    DropServerDatabases();
    return true;
}

ToolRun ToolFixture::Run(const QStringList& arguments, const QString& tool) const {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LINESCOPE_SETTINGS"),
               scratch_.filePath(QStringLiteral("settings.ini")));
    env.insert(QStringLiteral("HOME"), home_);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_ + QStringLiteral("/share"));
    // Only the tool gets this PATH. The sqlite3 and psql processes inherit the test's own, so
    // narrowing it with SetPath does not stop a test from inspecting the database.
    env.insert(QStringLiteral("PATH"), path_);
    process.setProcessEnvironment(env);
    process.start(tool.isEmpty() ? QStringLiteral(QVM_INSTALL_TOOL) : tool, arguments);
    ToolRun run;
    if (!process.waitForFinished(testing_support::Deadline(60000))) {
        process.kill();
        // The second wait lets the killed process end before its output is read; a killed process
        // is no normal exit, so the exit code stays -1.
        process.waitForFinished();
    }
    run.errors = QString::fromLocal8Bit(process.readAllStandardError());
    run.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    return run;
}

// Returns standard output on success but standard error on failure, so a caller must look at ok
// before using the text as a value. The options ignore any psqlrc file, print bare values, refuse
// to prompt for a password, which would hang the test, and make a script stop with an error at its
// first failing statement.
QString ToolFixture::Psql(const QString& database, const QStringList& arguments, bool* ok) const {
    QProcess process;
    process.start(QStringLiteral("psql"),
                  QStringList{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                              QStringLiteral("-t"), QStringLiteral("-w"), QStringLiteral("-v"),
                              QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), host_,
                              QStringLiteral("-p"), port_, QStringLiteral("-U"), user_,
                              QStringLiteral("-d"), database} +
                      arguments);
    const bool finished = process.waitForFinished(testing_support::Deadline(30000));
    *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return *ok ? QString::fromUtf8(process.readAllStandardOutput()).trimmed()
               : QString::fromUtf8(process.readAllStandardError()).trimmed();
}

void ToolFixture::DropServerDatabases() const {
    for (const QString& name : {kServerDatabase, copyDatabase_}) {
        bool ok = false;
        // A database cannot be dropped from a connection to itself, hence "postgres". FORCE ends
        // sessions still open on it, and the quotes keep the capitals that PostgreSQL would
        // otherwise fold to lower case.
        Psql(QStringLiteral("postgres"),
             {QStringLiteral("-c"),
              QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(name)},
             &ok);
    }
}

QString ToolFixture::Query(const QString& sql) const {
    if (engine_ == Engine::PostgreSql) {
        bool ok = false;
        const QString answer = Psql(kServerDatabase, {QStringLiteral("-c"), sql}, &ok);
        // Drops the error text, so that it cannot pass for an answer.
        return ok ? answer : QString();
    }
    // sqlite3 may create a database file that does not exist, and looking must not bring one into
    // being.
    if (!QFile::exists(DataFile())) {
        return {};
    }
    QProcess process;
    // The timeout makes sqlite3 wait up to five seconds for a lock, since the set-up batch may
    // still be writing.
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), QStringLiteral("-cmd"),
                                              QStringLiteral(".timeout 5000"), DataFile(), sql});
    if (!process.waitForFinished(testing_support::Deadline(30000)) || process.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool ToolFixture::Execute(const QString& sql) const {
    // A statement without rows answers with nothing, just as a failed query does; the added SELECT
    // tells the two apart. The statement should return no rows of its own, as these could come
    // before "done" and spoil the comparison.
    return Query(sql + QStringLiteral("; SELECT 'done';")) == QLatin1String("done");
}

QString ToolFixture::Runs() const {
    return Query(QStringLiteral("SELECT COUNT(*) FROM \"TestRuns\""));
}

bool ToolFixture::TablesMade() const {
    const QString tables =
        engine_ == Engine::Sqlite ? QStringLiteral("sqlite_master") : QStringLiteral("pg_tables");
    const QString column =
        engine_ == Engine::Sqlite ? QStringLiteral("name") : QStringLiteral("tablename");
    // With only one of the tables made the count is "1", and an unreadable database gives an empty
    // answer; both mean not yet.
    return Query(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 IN ('TestRuns', 'List Of "
                                "Tables')")
                     .arg(tables, column)) == QLatin1String("2");
}

bool ToolFixture::DatabaseGone() const {
    if (engine_ == Engine::Sqlite) {
        // A missing file gives an empty answer, not "0", and so returns false.
        return Query(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) == QLatin1String("0");
    }
    bool ok = false;
    const QString count =
        Psql(QStringLiteral("postgres"),
             {QStringLiteral("-c"),
              QStringLiteral("SELECT COUNT(*) FROM pg_database WHERE datname = '%1'")
                  .arg(kServerDatabase)},
             &ok);
    return ok && count == QLatin1String("0");
}

QStringList ToolFixture::CopiesKept() const {
    const QString pattern = engine_ == Engine::Sqlite ? QStringLiteral("VellDatabase-*.mdb")
                                                      : QStringLiteral("VellDatabase-*.sql");
    QStringList copies;
    // The hyphen in the pattern keeps the live VellDatabase.mdb out of the list.
    for (const QString& name : QDir(databaseDir_).entryList({pattern}, QDir::Files, QDir::Name)) {
        copies << databaseDir_ + QLatin1Char('/') + name;
    }
    return copies;
}

int ToolFixture::RunsInCopy(const QString& copy) const {
    QString answer;
    if (engine_ == Engine::Sqlite) {
        QProcess process;
        process.start(
            QStringLiteral("sqlite3"),
            {QStringLiteral("-bail"), copy, QStringLiteral("SELECT COUNT(*) FROM \"TestRuns\"")});
        if (!process.waitForFinished(testing_support::Deadline(30000)) || process.exitCode() != 0) {
            return -1;
        }
        answer = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    } else {
        bool ok = false;
        // Each -c runs on its own, which matters because PostgreSQL refuses to drop or create a
        // database inside a transaction block. Dropping first lets a test check several copies in
        // turn.
        Psql(QStringLiteral("postgres"),
             {QStringLiteral("-c"),
              QStringLiteral("DROP DATABASE IF EXISTS \"%1\"").arg(copyDatabase_),
              QStringLiteral("-c"), QStringLiteral("CREATE DATABASE \"%1\"").arg(copyDatabase_)},
             &ok);
        if (ok) {
            // A dump that breaks off with an error part-way clears ok, so a partial restore gives
            // -1 and not a smaller count.
            Psql(copyDatabase_, {QStringLiteral("-f"), copy}, &ok);
        }
        if (ok) {
            answer = Psql(
                copyDatabase_,
                {QStringLiteral("-c"), QStringLiteral("SELECT COUNT(*) FROM \"TestRuns\"")}, &ok);
        }
        if (!ok) {
            return -1;
        }
    }
    bool number = false;
    const int runs = answer.toInt(&number);
    return number ? runs : -1;
}

}  // namespace install_testing
