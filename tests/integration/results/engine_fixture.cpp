/*
 * Prepares a test database on SQLite or PostgreSQL, loads the schema scripts with the engine's own
 * command line client and keeps an ODBC connect string for it. Create has to come first: it fills
 * in the connect string and, for PostgreSQL, the server address and database name that RunScript
 * and the destructor use. Failures are returned as false with a text in reason. The destructor
 * drops the PostgreSQL database again.
 */
#include "tests/integration/results/engine_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <atomic>

#include "results/odbc.h"

namespace testing_support {

namespace {

// Create runs these in this order and stops at the first failure. Each engine has its own folder
// with files of these names.
const QStringList kScripts = {QStringLiteral("allowsNulls.sql"), QStringLiteral("StoredProc3.sql"),
                              QStringLiteral("StoredProc4.sql"),
                              QStringLiteral("TestRunTables.sql"),
                              QStringLiteral("ListOfTables.sql")};

QString ScriptPath(const QString& engineFolder, const QString& script) {
    // LINESCOPE_SQL_DIR must be a string literal, because it is joined to the slash at compile
    // time.
    return QStringLiteral(LINESCOPE_SQL_DIR "/") + engineFolder + QLatin1Char('/') + script;
}

// The server's address from the environment, else from the env file the start script writes.
QString PgSetting(const char* name) {
    const QString value = qEnvironmentVariable(name);
    // A variable that is set but empty counts as not set, and the file is tried.
    if (!value.isEmpty()) {
        return value;
    }
    QFile file(QDir::tempPath() + QStringLiteral("/linescope-postgres/env"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // The equals sign belongs to the prefix, so a longer name that merely starts the same does not
    // match. The first matching line wins.
    const QString prefix = QString::fromLatin1(name) + QLatin1Char('=');
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed();
        }
    }
    return {};
}

QString PgConnectString(const QString& host, const QString& port, const QString& user,
                        const QString& database) {
    // The numbers follow the arg call, not the parameter order: %3 is the database and %4 the
    // user. One call with four values fills them in a single pass, so a percent sign inside a
    // value is not replaced again.
    return QStringLiteral(
               "Driver=PostgreSQL Unicode;Servername=%1;Port=%2;Database=%3;Username=%4;"
               "UseServerSidePrepare=0;Protocol=7.4-1;BoolsAsChar=0;CommLog=0;Debug=0")
        .arg(host, port, database, user);
}

// Together with the process id this keeps database names apart, within one test program and
// between several running at once.
std::atomic<int> g_counter{0};

}  // namespace

bool EngineDatabase::ServerRequired() {
    // Any non-empty value counts, even 0.
    return !qEnvironmentVariableIsEmpty("LINESCOPE_REQUIRE_POSTGRES");
}

EngineDatabase::EngineDatabase(TestEngine engine) : engine_(engine) {}

EngineDatabase::~EngineDatabase() {
    // The name is set only after the database was created, so a Create that failed earlier leaves
    // nothing to drop.
    if (engine_ == TestEngine::PostgreSql && !databaseName_.isEmpty()) {
        results::odbc::Connection admin;
        // Connects to the postgres database, since PostgreSQL does not drop the one a session is
        // connected to.
        if (admin.Open(PgConnectString(host_, port_, user_, QStringLiteral("postgres")), 5)) {
            results::odbc::Statement drop(admin, 30);
            // FORCE ends sessions that are still connected; without it they would make the drop
            // fail.
            drop.ExecDirect(
                QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(databaseName_));
        }
    }
}

// serverLevel picks the postgres database instead of the test's own and has no effect for SQLite.
// reason is written on failure and must not be null.
bool EngineDatabase::RunScript(const QString& script, bool serverLevel, QString* reason) {
    QProcess process;
    // Puts the client's error messages into the output that goes into reason.
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (engine_ == TestEngine::Sqlite) {
        process.setStandardInputFile(ScriptPath(QStringLiteral("sqlite"), script));
        process.start(
            QStringLiteral("sqlite3"),
            {QStringLiteral("-bail"), dir_.filePath(QStringLiteral("Database/VellDatabase.mdb"))});
    } else {
        // -X keeps a user's psqlrc from changing the run. Without ON_ERROR_STOP psql would carry
        // on after a failed statement and still exit with 0.
        process.start(
            QStringLiteral("psql"),
            {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
             QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), host_, QStringLiteral("-p"),
             port_, QStringLiteral("-U"), user_, QStringLiteral("-d"),
             serverLevel ? QStringLiteral("postgres") : databaseName_, QStringLiteral("-f"),
             ScriptPath(QStringLiteral("postgresql"), script)});
    }
    // waitForFinished is false both when the client could not be started and after 60 seconds. A
    // missing client has no output, so errorString is added to the text as well.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *reason = script + QStringLiteral(": ") + QString::fromUtf8(process.readAll()) +
                  process.errorString();
        return false;
    }
    return true;
}

bool EngineDatabase::Create(QString* reason) {
    if (engine_ == TestEngine::Sqlite) {
        // SQLite creates a missing database file but not its folder.
        QDir(dir_.path()).mkpath(QStringLiteral("Database"));
        // SQLite does not enforce foreign keys unless the connection asks for it, hence FKSupport.
        connectString_ = QStringLiteral("Driver=SQLite3;Database=%1;FKSupport=1;Timeout=60000")
                             .arg(dir_.filePath(QStringLiteral("Database/VellDatabase.mdb")));
    } else {
        host_ = PgSetting("LINESCOPE_PG_HOST");
        port_ = PgSetting("LINESCOPE_PG_PORT");
        user_ = PgSetting("LINESCOPE_PG_USER");
        if (host_.isEmpty() || port_.isEmpty() || user_.isEmpty()) {
            *reason =
                QStringLiteral("no PostgreSQL server configured (run scripts/start-postgres.sh)");
            return false;
        }
        results::odbc::Connection admin;
        if (!admin.Open(PgConnectString(host_, port_, user_, QStringLiteral("postgres")), 5)) {
            *reason = QStringLiteral("PostgreSQL not reachable: ") + admin.Error().ToString();
            return false;
        }
        const QString name = QStringLiteral("vell_test_%1_%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(g_counter.fetch_add(1));
        results::odbc::Statement create(admin, 60);
        if (!create.ExecDirect(QStringLiteral("CREATE DATABASE \"%1\"").arg(name))) {
            *reason = create.Error().ToString();
            return false;
        }
        // From here on the destructor drops the database, even if one of the scripts below fails.
        databaseName_ = name;
        connectString_ = PgConnectString(host_, port_, user_, name);
    }
    for (const QString& script : kScripts) {
        if (!RunScript(script, false, reason)) {
            return false;
        }
    }
    return true;
}

QString EngineDatabase::UnreachableConnectString() const {
    if (engine_ == TestEngine::Sqlite) {
        // The folder "missing" is not created by this class, and NoCreat tells the driver not to
        // create a file.
        return QStringLiteral("Driver=SQLite3;Database=%1;NoCreat=1")
            .arg(dir_.filePath(QStringLiteral("missing/VellDatabase.mdb")));
    }
    // A loopback port nobody listens on: one the system just handed out and took back.
    quint16 port = 0;
    {
        // The inner block destroys the server and so frees the port before the string is built. If
        // listening fails, the port stays 0.
        QTcpServer server;
        if (server.listen(QHostAddress::LocalHost, 0)) {
            port = server.serverPort();
        }
    }
    // The user is empty when Create has not run or found no setting, so a default name keeps the
    // string complete.
    return PgConnectString(QStringLiteral("127.0.0.1"), QString::number(port),
                           user_.isEmpty() ? QStringLiteral("postgres") : user_,
                           QStringLiteral("postgres"));
}

}  // namespace testing_support
