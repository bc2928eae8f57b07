// qvm-install as a program: in a build folder it lays out the scripts it carries; installed, it
// lays out the scripts of its data folder, all of one engine from there or none. Over a database
// that holds runs it keeps them, on the embedded engine.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "tests/integration/install/install_safety_suite.h"
#include "tests/integration/install/tool_fixture.h"

INSTANTIATE_TEST_SUITE_P(Sqlite, InstallSafety, ::testing::Values(install_testing::Engine::Sqlite),
                         [](const auto&) { return std::string("Embedded"); });

namespace {

using install_testing::Engine;
using install_testing::Eventually;
using install_testing::ToolFixture;
using install_testing::ToolRun;

const QString kScripts[] = {
    QStringLiteral("ListOfTables.sql"),  QStringLiteral("RemoveDatabase.sql"),
    QStringLiteral("StoredProc3.sql"),   QStringLiteral("StoredProc4.sql"),
    QStringLiteral("TestRunTables.sql"), QStringLiteral("allowsNulls.sql")};

// One run of the tool with settings and a home of its own; the tool fills in InstallDir and the
// query tool's folder itself, as on a fresh machine.
class QvmInstallTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty());
        QString reason;
        ASSERT_TRUE(tool_.Ready(&reason)) << reason.toStdString();
    }

    // The tool copied into <scratch>/usr/bin, with the source's scripts in the data folder, the
    // last one of them marked so that the test sees which copy ran.
    QString InstalledTool() {
        const QString bin = tool_.Scratch() + QStringLiteral("/usr/bin");
        const QString sql = tool_.Scratch() + QStringLiteral("/usr/share/linescope/sql/sqlite");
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
        const ToolRun run = tool_.Run({QStringLiteral("create")}, tool);
        *errors = run.errors;
        return run.exitCode;
    }

    QString Tables() {
        return tool_.Query(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    }

    ToolFixture tool_{Engine::Sqlite};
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
    EXPECT_TRUE(errors.contains(QStringLiteral("SQL scripts from ") + tool_.Scratch() +
                                QStringLiteral("/usr/share/linescope/sql/sqlite")))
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
        tool_.Scratch() + QStringLiteral("/usr/share/linescope/sql/sqlite/StoredProc4.sql");
    ASSERT_TRUE(QFile::remove(missing));
    QString errors;
    EXPECT_EQ(Run(tool, &errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("cannot read ") + missing)) << errors.toStdString();
    EXPECT_FALSE(QFile::exists(tool_.BatchFile()));
    EXPECT_FALSE(QFile::exists(tool_.DatabaseDir() + QStringLiteral("/StoredProc4.sql")));
    EXPECT_FALSE(QFile::exists(tool_.DataFile()));
}

// A data file that is not a database cannot be counted: a plain create leaves it as it is, a
// replacement keeps it byte for byte under the copy's name and makes the database anew.
TEST_F(QvmInstallTool, ADataFileThatIsNoDatabaseIsKeptByteForByte) {
    ASSERT_TRUE(QDir().mkpath(tool_.DatabaseDir()));
    const QByteArray junk("results of a lost night\n");
    {
        QFile file(tool_.DataFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(junk);
    }
    auto contents = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    ToolRun run = tool_.Run({QStringLiteral("create")});
    EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains(QStringLiteral("not a database"))) << run.errors.toStdString();
    EXPECT_FALSE(QFile::exists(tool_.BatchFile()));
    EXPECT_EQ(contents(tool_.DataFile()), junk);

    run = tool_.Run({QStringLiteral("create"), QStringLiteral("--replace")});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const QStringList copies = tool_.CopiesKept();
    ASSERT_EQ(copies.size(), 1) << run.errors.toStdString();
    EXPECT_EQ(contents(copies[0]), junk);
    ASSERT_TRUE(
        Eventually([&] { return tool_.TablesMade() && tool_.Runs() == QLatin1String("0"); }));
}

// Each option belongs to one command; anything else is a usage error that touches nothing.
TEST_F(QvmInstallTool, OptionsOfTheOtherCommandAreUsageErrors) {
    const QStringList cases[] = {
        {QStringLiteral("create"), QStringLiteral("--yes")},
        {QStringLiteral("remove"), QStringLiteral("--replace")},
        {QStringLiteral("datasources"), QStringLiteral("--yes")},
        {QStringLiteral("create"), QStringLiteral("--replace"), QStringLiteral("--replace")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const ToolRun run = tool_.Run(arguments);
        EXPECT_EQ(run.exitCode, 2) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(QStringLiteral("usage"))) << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(tool_.DatabaseDir()));
    }
    // Asked for, the usage is whole, on standard output, and no error.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--help")},
          QStringList{QStringLiteral("create"), QStringLiteral("-h")}}) {
        const ToolRun run = tool_.Run(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("remove --yes")))
            << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(QStringLiteral("Exit status")));
        EXPECT_FALSE(QFile::exists(tool_.DatabaseDir()));
    }
}

}  // namespace
