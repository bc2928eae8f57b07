// qvm-install over a PostgreSQL server's results database: the runs it holds are kept, and a
// replacement needs the server's dump tool.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "tests/integration/install/install_safety_suite.h"
#include "tests/integration/install/tool_fixture.h"

INSTANTIATE_TEST_SUITE_P(PostgreSql, InstallSafety,
                         ::testing::Values(install_testing::Engine::PostgreSql),
                         [](const auto&) { return std::string("Server"); });

namespace {

// A machine with the query tool but without pg_dump: the replacement is refused, since no copy
// can be kept, and the database keeps every run.
TEST_P(InstallSafety, ReplaceWithoutTheDumpToolIsRefused) {
    const QString psql = QStandardPaths::findExecutable(QStringLiteral("psql"));
    ASSERT_FALSE(psql.isEmpty());
    const QString bin = tool_->Scratch() + QStringLiteral("/query-tool-only");
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(QFile::link(psql, bin + QStringLiteral("/psql")));
    tool_->SetPath(bin);
    MakeDatabaseWithRuns(2);

    ASSERT_TRUE(QFile::remove(tool_->BatchFile()));
    const install_testing::ToolRun run =
        tool_->Run({QStringLiteral("create"), QStringLiteral("--replace")});
    EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.contains(QStringLiteral("pg_dump"))) << run.errors.toStdString();
    EXPECT_FALSE(QFile::exists(tool_->BatchFile()));
    EXPECT_TRUE(tool_->CopiesKept().isEmpty());
    EXPECT_EQ(tool_->Runs(), QStringLiteral("2"));
}

}  // namespace
