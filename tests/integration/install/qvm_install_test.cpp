/*
 * Checks the install library at two levels. The InstallPlan tests compare the generated SQL, batch
 * lines and data sources as text and run nothing. The QvmInstallTest ones call the library's entry
 * points, which take the install folder and the query tool's folder from the settings, write a
 * create script and a batch file into the Database folder and start the batch; the tests then poll
 * the SQLite file for its effect. Two environment variables are shared by the whole process:
 * ODBCSYSINI, set once before main, and LINESCOPE_SETTINGS, set and cleared around each fixture
 * test.
 */
#include "install/qvm_install.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "install/install_plan.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"

namespace {

// The driver manager reads its system files from here; it must be set before its first use.
QTemporaryDir& OdbcSystemDir() {
    // A static inside the function is built on the first call, so it is ready when the initializer
    // of kOdbcRelocated uses it before main. The folder is removed when the program ends.
    static QTemporaryDir dir;
    return dir;
}
// Runs during static initialization, ahead of every test. The copied odbcinst.ini keeps the
// machine's drivers known in the new folder, while odbc.ini is not copied, so the tests neither
// see nor change the machine's system data sources.
const bool kOdbcRelocated = [] {
    QFile::copy(QStringLiteral("/etc/odbcinst.ini"),
                OdbcSystemDir().filePath(QStringLiteral("odbcinst.ini")));
    qputenv("ODBCSYSINI", OdbcSystemDir().path().toLocal8Bit());
    return true;
}();

// A file that cannot be opened reads as empty text, so a comparison with expected content fails
// instead of needing a check of its own.
QString ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Waits up to five seconds for a lock, as the batch may be writing at the same time. Errors go to
// standard error, which is not read, so a query on a table that does not exist yet gives an empty
// string and a polling caller simply tries again.
QString SqliteQuery(const QString& database, const QString& sql) {
    QProcess process;
    process.start(QStringLiteral("sqlite3"),
                  {QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"), database, sql});
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Until the condition holds or the time is up; the batch runs without being waited for.
inline bool Eventually(const std::function<bool()>& condition) {
    return testing_support::WaitUntil(condition, 20000, testing_support::WaitEvents::Held);
}

class QvmInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kOdbcRelocated);
        // The ODBC folder is shared by all tests in the process, so data sources written by an
        // earlier test are cleared first.
        QFile::remove(OdbcSystemDir().filePath(QStringLiteral("odbc.ini")));
        // The library holds its own settings store: it finds the file through the environment.
        qputenv("LINESCOPE_SETTINGS", settings_.Path().toLocal8Bit());
        // The name carries what a shell would act on: blanks, a single quote and "$HOME", which
        // must stay as it is and not be expanded.
        installDir_ = settings_.Dir() + QStringLiteral("/Vell's Lab $HOME 1");
        databaseDir_ = installDir_ + QStringLiteral("/Database");
        ASSERT_TRUE(QDir().mkpath(databaseDir_));
        settings_.Store().WriteText(QStringLiteral("InstallDir"), installDir_);
    }
    // The settings file goes away with the fixture, so the variable must not point a later test at
    // it.
    void TearDown() override { qunsetenv("LINESCOPE_SETTINGS"); }

    // Call only after SetUp has set LINESCOPE_SETTINGS: this store is given a key but no file, and
    // finds its file through the environment.
    void SetSqlPath(const QString& folder) {
        platform::SettingsStore(QStringLiteral("SOFTWARE\\Microsoft\\MSSQLServer\\Setup"))
            .WriteText(QStringLiteral("SQLPath"), folder);
    }

    // What the product's installer lays out before it calls the library.
    void ShipScripts(const QString& engine) {
        for (const QString& script : install::ShippedScripts()) {
            // QFile::copy does not overwrite, so this fails if a script is already there; call it
            // once per test.
            ASSERT_TRUE(QFile::copy(
                QStringLiteral(LINESCOPE_SQL_DIR "/") + engine + QLatin1Char('/') + script,
                databaseDir_ + QLatin1Char('/') + script));
        }
    }

    testing_support::TempSettings settings_;
    QString installDir_;
    QString databaseDir_;
};

TEST(QvmInstallLibrary, ExportsExactlyTheFourEntryPoints) {
    QProcess nm;
    // Lists the dynamic symbols the library defines itself. A line reads like "0000000000001139 T
    // qvm_CreateDatabase", so the part after the last blank is the name.
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"),
                                    QStringLiteral(LINESCOPE_QVM_LIBRARY)});
    ASSERT_TRUE(nm.waitForFinished(10000));
    QStringList symbols;
    for (const QString& line : QString::fromUtf8(nm.readAllStandardOutput())
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        symbols << line.section(QLatin1Char(' '), -1);
    }
    symbols.sort();
    // An exact list, so one more exported symbol fails the test just as a missing one does. The
    // plain names also need C linkage, since a mangled C++ name would not match.
    EXPECT_EQ(symbols, (QStringList{"qvm_CreateDatabase", "qvm_RemoveDatabase",
                                    "qvm_SqlConfigDataSource", "qvm_StartMSSQLServer"}));
}

// On a machine with nothing but the query tool: the scripts build the embedded database, the
// data sources reach it, and removal empties it again. The folder has blanks, a quote and a "$".
TEST_F(QvmInstallTest, CreateAndDataSourcesPrepareTheEmbeddedDatabase) {
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    ASSERT_FALSE(sqlite3.isEmpty());
    const QString toolDir = QFileInfo(sqlite3).absolutePath();
    SetSqlPath(toolDir);
    ShipScripts(QStringLiteral("sqlite"));

    // Needs the install folder, the query tool's folder and the shipped scripts in place, which
    // SetUp and the two calls above have seen to.
    qvm_CreateDatabase();

    const QString q = QStringLiteral("'") + toolDir + QStringLiteral("/sqlite3'");
    // In a shell word a single quote is written by closing the quotes, adding an escaped quote and
    // opening them again: Vell's becomes Vell'\''s. Inside single quotes "$HOME" needs no escape.
    const QString db = QStringLiteral("'") +
                       QString(databaseDir_).replace(QStringLiteral("'"), QStringLiteral("'\\''")) +
                       QStringLiteral("/VellDatabase.mdb'");
    QString expected;
    // The order matters: removal comes first so that creation starts from an empty database. With
    // -bail the query tool leaves a script at its first error.
    for (const char* script :
         {"RemoveDatabase.sql", "CreateDatabase.sql", "allowsNulls.sql", "StoredProc3.sql",
          "StoredProc4.sql", "TestRunTables.sql", "ListOfTables.sql"}) {
        expected += q + QStringLiteral(" '-bail' ") + db + QStringLiteral(" < '") +
                    QString(databaseDir_).replace(QStringLiteral("'"), QStringLiteral("'\\''")) +
                    QLatin1Char('/') + QString::fromLatin1(script) + QStringLiteral("'\n");
    }
    EXPECT_EQ(ReadAll(databaseDir_ + QStringLiteral("/RunSQLScripts.bat")), expected);
    EXPECT_EQ(ReadAll(databaseDir_ + QStringLiteral("/CreateDatabase.sql")),
              QStringLiteral("-- VellDatabase: the data file is the file this script runs on.\n"
                             "PRAGMA busy_timeout = 60000;\nPRAGMA page_size = 4096;\nPRAGMA "
                             "journal_mode = DELETE;\n"));
    const QString dataFile = databaseDir_ + QStringLiteral("/VellDatabase.mdb");
    const QString tablesQuery = QStringLiteral(
        "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('TestRuns', 'List Of Tables')");
    // The batch runs on by itself, so the data sources are tried only after both tables can be
    // seen.
    ASSERT_TRUE(
        Eventually([&] { return SqliteQuery(dataFile, tablesQuery) == QLatin1String("2"); }));

    qvm_SqlConfigDataSource();
    // Opened after the call, so it reads the file as the library wrote it. The part before the
    // slash is the data source's section.
    QSettings odbcIni(OdbcSystemDir().filePath(QStringLiteral("odbc.ini")), QSettings::IniFormat);
    EXPECT_EQ(odbcIni.value(QStringLiteral("MSDE ODBC/Driver")).toString(),
              QStringLiteral("SQLite3"));
    EXPECT_EQ(odbcIni.value(QStringLiteral("MSDE ODBC/Description")).toString(),
              QStringLiteral("Vell Database"));
    EXPECT_EQ(odbcIni.value(QStringLiteral("MSDE ODBC2/Description")).toString(),
              QStringLiteral("Vell Database2"));
    EXPECT_EQ(odbcIni.value(QStringLiteral("MSDE ODBC2/Database")).toString(), dataFile);
    // Leaving out the first letter makes the search find both "Password" and "password".
    EXPECT_FALSE(ReadAll(odbcIni.fileName()).contains(QStringLiteral("assword")));

    // Both names must open the same database, so each is connected to and queried in turn.
    for (const char* dsn : {"DSN=MSDE ODBC", "DSN=MSDE ODBC2"}) {
        SQLHENV env = SQL_NULL_HENV;
        SQLHDBC dbc = SQL_NULL_HDBC;
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        // ODBC needs the version set on the environment before a connection handle can be
        // allocated from it.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        // The ODBC calls take a pointer to non-const characters, so the text goes into a byte
        // array that can be written to.
        QByteArray connect(dsn);
        EXPECT_TRUE(
            SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(connect.data()),
                                           SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
            << dsn;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
        QByteArray sql("SELECT COUNT(*) FROM \"TestRuns\"");
        EXPECT_TRUE(
            SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS)))
            << dsn;
        // Handles go in the reverse order of their making, and a connection has to be closed
        // before its handle is freed. This also leaves no connection open on the data file when
        // the removal below runs.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    // Creating again rewrites both files and starts from an empty database.
    QFile::remove(databaseDir_ + QStringLiteral("/CreateDatabase.sql"));
    qvm_RemoveDatabase();
    // Waits for the removal to finish before creating again; otherwise the count of 2 further down
    // could still come from the old tables.
    ASSERT_TRUE(
        Eventually([&] { return SqliteQuery(dataFile, tablesQuery) == QLatin1String("0"); }));
    // Nothing was recorded in this database, so the create is not held back as it is in
    // CreateOverRecordedRunsLeavesThem.
    qvm_CreateDatabase();
    EXPECT_TRUE(QFile::exists(databaseDir_ + QStringLiteral("/CreateDatabase.sql")));
    ASSERT_TRUE(
        Eventually([&] { return SqliteQuery(dataFile, tablesQuery) == QLatin1String("2"); }));
}

// The installer cannot be asked, so creating over a database that holds recorded runs writes
// neither file, starts nothing and leaves every run.
TEST_F(QvmInstallTest, CreateOverRecordedRunsLeavesThem) {
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    ASSERT_FALSE(sqlite3.isEmpty());
    SetSqlPath(QFileInfo(sqlite3).absolutePath());
    ShipScripts(QStringLiteral("sqlite"));
    qvm_CreateDatabase();
    const QString dataFile = databaseDir_ + QStringLiteral("/VellDatabase.mdb");
    ASSERT_TRUE(Eventually([&] {
        return SqliteQuery(dataFile, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE "
                                                    "name = 'List Of Tables'")) ==
               QLatin1String("1");
    }));
    // The rows go in past the library, straight into the file, and the count below makes sure that
    // both arrived.
    SqliteQuery(dataFile, QStringLiteral("INSERT INTO \"TestRuns\" VALUES (1, 1, 'Bay 1', 'Lab', "
                                         "'2025-03-01 10:00:00', NULL), (1, 2, 'Bay 2', 'Lab', "
                                         "'2025-03-01 10:00:00', NULL)"));
    const QString runsQuery = QStringLiteral("SELECT COUNT(*) FROM \"TestRuns\"");
    ASSERT_EQ(SqliteQuery(dataFile, runsQuery), QStringLiteral("2"));
    // Both files exist from the first create. With them gone, their absence after the second call
    // shows that it wrote nothing.
    ASSERT_TRUE(QFile::remove(databaseDir_ + QStringLiteral("/CreateDatabase.sql")));
    ASSERT_TRUE(QFile::remove(databaseDir_ + QStringLiteral("/RunSQLScripts.bat")));

    qvm_CreateDatabase();

    EXPECT_FALSE(QFile::exists(databaseDir_ + QStringLiteral("/CreateDatabase.sql")));
    EXPECT_FALSE(QFile::exists(databaseDir_ + QStringLiteral("/RunSQLScripts.bat")));
    EXPECT_EQ(SqliteQuery(dataFile, runsQuery), QStringLiteral("2"));
}

// Without the query tool's folder, or with one too long for the registry reader, nothing is
// written and nothing runs.
TEST_F(QvmInstallTest, MissingSqlPathWritesNothing) {
    // The empty entry stands for a path that was never stored, so it has to come first: once
    // SetSqlPath has run, the value stays in the settings for the rest of the test.
    for (const QString& sqlPath : {QString(), QString(254, QLatin1Char('x'))}) {
        if (!sqlPath.isEmpty()) {
            SetSqlPath(sqlPath);
        }
        qvm_CreateDatabase();
        qvm_RemoveDatabase();
        EXPECT_FALSE(QFile::exists(databaseDir_ + QStringLiteral("/CreateDatabase.sql")));
        EXPECT_FALSE(QFile::exists(databaseDir_ + QStringLiteral("/RunSQLScripts.bat")));
    }
}

// The SQL Server batch keeps its fixed layout (the create statement, its data and log files, and
// the script runner's lines); quotes in the folder stay inside the literal and inside the shell
// word.
TEST(InstallPlan, SqlServerTextsForAFolderWithBlanksAndQuotes) {
    install::InstallSettings settings;
    settings.engine = install::Engine::SqlServer;
    // The slash at the end must not be doubled: the expected command is '/opt/mssql
    // tools/bin/sqlcmd'. The PostgreSQL test gives its folder without one, and there the slash is
    // added.
    settings.sqlPath = QStringLiteral("/opt/mssql tools/bin/");
    settings.installDir = QStringLiteral("/srv/Vell's Lab");
    const auto plan = install::InstallPlan::ForDatabase(settings);
    ASSERT_TRUE(plan.has_value());
    // Inside an SQL literal a single quote is doubled, so Vell's becomes Vell''s here, while the
    // batch line below uses the shell's form for the same folder.
    EXPECT_EQ(
        plan->CreateDatabaseSqlText(),
        QStringLiteral(
            "use master\n\ncreate database VellDatabase\nON\n( NAME = VellDatabase,\n"
            "   FILENAME = '/srv/Vell''s Lab/Database/VellDatabase.mdb',\n   SIZE = 1,\n"
            "   FILEGROWTH = 1\n)\nLOG ON\n( NAME = 'vell_log',\n"
            "   FILENAME = '/srv/Vell''s Lab/Database/VellDatabase_log.ldf',\n   SIZE = 5MB\n)\n"));
    EXPECT_EQ(plan->RunScriptsText().section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("'/opt/mssql tools/bin/sqlcmd' '-E' '-i' '/srv/Vell'\\''s "
                             "Lab/Database/RemoveDatabase.sql'"));
    // One line for each of the seven scripts, the last one ended as well.
    EXPECT_EQ(plan->RunScriptsText().count(QLatin1Char('\n')), 7);
}

TEST(InstallPlan, PostgreSqlRunsDatabaseLevelScriptsFromTheMaintenanceDatabase) {
    install::InstallSettings settings;
    settings.engine = install::Engine::PostgreSql;
    settings.sqlPath = QStringLiteral("/usr/bin");
    settings.installDir = QStringLiteral("/srv/vell");
    settings.server = QStringLiteral("db.local");
    settings.port = QStringLiteral("5433");
    const auto plan = install::InstallPlan::ForDatabase(settings);
    ASSERT_TRUE(plan.has_value());
    const QStringList lines = plan->RunScriptsText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 7);
    // Server and port become -h and -p. ON_ERROR_STOP makes psql leave a script at its first
    // error, and -X keeps a user's psqlrc from changing how it runs.
    EXPECT_EQ(lines[0], QStringLiteral(
                            "'/usr/bin/psql' '-X' '-q' '-v' 'ON_ERROR_STOP=1' '-h' 'db.local' '-p' "
                            "'5433' '-d' 'postgres' '-f' '/srv/vell/Database/RemoveDatabase.sql'"));
    // PostgreSQL cannot drop or create a database from a connection to that same database, so the
    // removal and creation scripts run from 'postgres'. The third script is the first to run
    // inside VellDatabase, which exists by then.
    EXPECT_TRUE(lines[1].contains(QStringLiteral("'-d' 'postgres'")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("'-d' 'VellDatabase'")));
    const auto sources = install::InstallPlan::DataSources(settings);
    ASSERT_EQ(sources.size(), 2);
    EXPECT_EQ(sources[1].name, QStringLiteral("MSDE ODBC2"));
    EXPECT_EQ(sources[1].driver, QStringLiteral("PostgreSQL Unicode"));
    EXPECT_TRUE(sources[0].attributes.contains(
        qMakePair(QStringLiteral("UseServerSidePrepare"), QStringLiteral("0"))));
}

}  // namespace
