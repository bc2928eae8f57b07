// qvm-install as a program: in a build folder it lays out the scripts it carries; installed, it
// lays out the scripts of its data folder, all of one engine from there or none.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "tests/support/wait_until.h"

namespace {

const QString kScripts[] = {
    QStringLiteral("ListOfTables.sql"),  QStringLiteral("RemoveDatabase.sql"),
    QStringLiteral("StoredProc3.sql"),   QStringLiteral("StoredProc4.sql"),
    QStringLiteral("TestRunTables.sql"), QStringLiteral("allowsNulls.sql")};

QString SqliteQuery(const QString& database, const QString& sql) {
    QProcess process;
    process.start(QStringLiteral("sqlite3"),
                  {QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"), database, sql});
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Polls until the condition holds or the time is up; the tool starts the batch and does not
// wait for it.
template <typename Condition>
bool Eventually(Condition condition) {
    QDeadlineTimer deadline(testing_support::Deadline(20000));
    while (!deadline.hasExpired()) {
        if (condition()) {
            return true;
        }
        QThread::msleep(100);
    }
    return condition();
}

// One run of the tool with settings and a home of its own; the tool fills in InstallDir and the
// query tool's folder itself, as on a fresh machine.
class QvmInstallTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.isValid());
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty());
        home_ = scratch_.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(home_));
        database_ = home_ + QStringLiteral("/share/M318V Linescope/Database/VellDatabase.mdb");
    }

    // The tool copied into <scratch>/usr/bin, with the source's scripts in the data folder, the
    // last one of them marked so that the test sees which copy ran.
    QString InstalledTool() {
        const QString bin = scratch_.filePath(QStringLiteral("usr/bin"));
        const QString sql = scratch_.filePath(QStringLiteral("usr/share/linescope/sql/sqlite"));
        EXPECT_TRUE(QDir().mkpath(bin) && QDir().mkpath(sql));
        const QString tool = bin + QStringLiteral("/qvm-install");
        EXPECT_TRUE(QFile::copy(QStringLiteral(QVM_INSTALL_TOOL), tool));
        EXPECT_TRUE(QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        for (const QString& script : kScripts) {
            EXPECT_TRUE(QFile::copy(QStringLiteral(LINESCOPE_SQL_DIR "/sqlite/") + script,
                                    sql + QLatin1Char('/') + script));
        }
        QFile last(sql + QStringLiteral("/ListOfTables.sql"));
        EXPECT_TRUE(last.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        EXPECT_TRUE(last.open(QIODevice::Append));
        last.write("\nCREATE TABLE \"Installed Scripts Ran\" (\"ID\" int);\n");
        return tool;
    }

    int Run(const QString& tool, QString* errors) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LINESCOPE_SETTINGS"),
                   scratch_.filePath(QStringLiteral("settings.ini")));
        env.insert(QStringLiteral("HOME"), home_);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home_ + QStringLiteral("/share"));
        process.setProcessEnvironment(env);
        process.start(tool, {QStringLiteral("create")});
        EXPECT_TRUE(process.waitForFinished(30000));
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QString Tables() {
        return SqliteQuery(database_,
                           QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                          "ORDER BY name"));
    }

    QTemporaryDir scratch_;
    QString home_;
    QString database_;
};

TEST_F(QvmInstallTool, InABuildFolderTheCarriedScriptsMakeTheDatabase) {
    QString errors;
    ASSERT_EQ(Run(QStringLiteral(QVM_INSTALL_TOOL), &errors), 0) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("SQL scripts from :/sql/sqlite")))
        << errors.toStdString();
    ASSERT_TRUE(Eventually([&] { return Tables().contains(QStringLiteral("List Of Tables")); }))
        << Tables().toStdString();
    EXPECT_TRUE(Tables().contains(QStringLiteral("TestRuns")));
}

TEST_F(QvmInstallTool, InstalledTheDataFolderScriptsMakeTheDatabase) {
    const QString tool = InstalledTool();
    QString errors;
    ASSERT_EQ(Run(tool, &errors), 0) << errors.toStdString();
    EXPECT_TRUE(
        errors.contains(QStringLiteral("SQL scripts from ") +
                        scratch_.filePath(QStringLiteral("usr/share/linescope/sql/sqlite"))))
        << errors.toStdString();
    ASSERT_TRUE(Eventually([&] {
        return Tables().contains(QStringLiteral("Installed Scripts Ran"));
    })) << Tables().toStdString();
    EXPECT_TRUE(Tables().contains(QStringLiteral("TestRuns")));
}

// An installation that lost one script fails and says which; it neither falls back to the
// carried copies nor runs a half set.
TEST_F(QvmInstallTool, InstalledWithAScriptMissingFailsAndRunsNothing) {
    const QString tool = InstalledTool();
    const QString missing =
        scratch_.filePath(QStringLiteral("usr/share/linescope/sql/sqlite/StoredProc4.sql"));
    ASSERT_TRUE(QFile::remove(missing));
    QString errors;
    EXPECT_EQ(Run(tool, &errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("cannot read ") + missing)) << errors.toStdString();
    const QString databaseDir = QFileInfo(database_).absolutePath();
    EXPECT_FALSE(QFile::exists(databaseDir + QStringLiteral("/RunSQLScripts.bat")));
    EXPECT_FALSE(QFile::exists(databaseDir + QStringLiteral("/StoredProc4.sql")));
    EXPECT_FALSE(QFile::exists(database_));
}

}  // namespace
