/*
 * Drives the install tool's create and remove commands over databases with recorded runs, for the
 * engine given as the test parameter. Each test gets its own ToolFixture from SetUp, lets the tool
 * build the tables through MakeDatabaseWithRuns, and has rows put in by plain SQL. Results are
 * read back through the same fixture: exit code, error text, batch file, kept copies and row
 * count. The scripts run on after the tool has ended, so a state they bring about is polled for
 * with Eventually.
 */
#include "tests/integration/install/install_safety_suite.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

using install_testing::Eventually;
using install_testing::ToolFixture;
using install_testing::ToolRun;

// An engine that is not ready skips the test, or fails it where a server is required, so a run
// meant to cover that server cannot pass by skipping. Either way GoogleTest does not enter the
// test body.
void InstallSafety::SetUp() {
    tool_ = std::make_unique<ToolFixture>(GetParam());
    QString reason;
    if (!tool_->Ready(&reason)) {
        if (ToolFixture::ServerRequired()) {
            FAIL() << reason.toStdString();
        }
        GTEST_SKIP() << reason.toStdString();
    }
}

// Rows can go in only once the tables exist, and the tool ends before its scripts do, hence the
// wait. The database must hold no runs beforehand, since a plain create over runs is refused.
void InstallSafety::MakeDatabaseWithRuns(int runs) {
    const ToolRun run = tool_->Run({QStringLiteral("create")});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    ASSERT_TRUE(Eventually([&] { return tool_->TablesMade(); }));
    AddRuns(1, runs);
}

// Numbers the runs first to first + count - 1: AddRuns(1, 3) adds 1, 2 and 3. One arg() call fills
// both %1 marks, so run 2 is also named 'Bay 2'.
void InstallSafety::AddRuns(int first, int count) {
    for (int run = first; run < first + count; ++run) {
        ASSERT_TRUE(tool_->Execute(QStringLiteral("INSERT INTO \"TestRuns\" VALUES (1, %1, "
                                                  "'Bay %1', 'Lab', '2025-03-01 10:00:00', NULL)")
                                       .arg(run)));
    }
}

// Neither a plain create nor a plain remove deletes recorded runs: each says how many the
// database holds and how to go ahead, and starts nothing.
TEST_P(InstallSafety, CreateAndRemoveOverRecordedRunsRefuseAndKeepEveryRow) {
    MakeDatabaseWithRuns(3);
    struct Case {
        QStringList arguments;
        QString goAhead;
    };
    const Case cases[] = {
        {{QStringLiteral("create")}, QStringLiteral("create --replace")},
        {{QStringLiteral("remove")}, QStringLiteral("remove --yes")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        // Clears the batch file left by the setup, so that finding one later means this command
        // wrote it. In the second case it is already gone, because the first was refused, and the
        // right-hand side accepts that.
        ASSERT_TRUE(QFile::remove(tool_->BatchFile()) || !QFile::exists(tool_->BatchFile()));
        const ToolRun run = tool_->Run(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(QStringLiteral("3 test runs"))) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(c.goAhead)) << run.errors.toStdString();
        EXPECT_FALSE(QFile::exists(tool_->BatchFile()));
        EXPECT_EQ(tool_->Runs(), QStringLiteral("3"));
        EXPECT_TRUE(tool_->TablesMade());
    }
}

// A replacement first keeps a dated copy with every run, then makes an empty database; a second
// replacement on the same day keeps its own copy beside the first.
TEST_P(InstallSafety, ReplaceKeepsACopyWithEveryRunAndMakesAFreshDatabase) {
    MakeDatabaseWithRuns(3);
    // The date is taken before and after the run, so a copy made around midnight matches one of
    // the two.
    const QString dayBefore = QDate::currentDate().toString(Qt::ISODate);
    ToolRun run = tool_->Run({QStringLiteral("create"), QStringLiteral("--replace")});
    const QString dayAfter = QDate::currentDate().toString(Qt::ISODate);
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    QStringList copies = tool_->CopiesKept();
    ASSERT_EQ(copies.size(), 1) << run.errors.toStdString();
    const QString first = copies[0];
    const QString name = QFileInfo(first).fileName();
    EXPECT_TRUE(name.contains(dayBefore) || name.contains(dayAfter)) << name.toStdString();
    EXPECT_TRUE(run.errors.contains(first)) << run.errors.toStdString();
    EXPECT_EQ(tool_->RunsInCopy(first), 3);
    // Tables alone prove nothing here, as the old database had them too. Only a count of 0 shows
    // that the new one has taken its place.
    ASSERT_TRUE(
        Eventually([&] { return tool_->TablesMade() && tool_->Runs() == QLatin1String("0"); }));

    // One run against the first copy's three makes the copies tell apart: if the second
    // replacement overwrote the first copy, the counts of 3 and 1 below would not both hold.
    AddRuns(10, 1);
    run = tool_->Run({QStringLiteral("create"), QStringLiteral("--replace")});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    copies = tool_->CopiesKept();
    ASSERT_EQ(copies.size(), 2) << run.errors.toStdString();
    // Takes out the known copy instead of relying on the order in which the copies are listed.
    copies.removeAll(first);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(tool_->RunsInCopy(first), 3);
    EXPECT_EQ(tool_->RunsInCopy(copies[0]), 1);
    ASSERT_TRUE(
        Eventually([&] { return tool_->TablesMade() && tool_->Runs() == QLatin1String("0"); }));
}

// A replacement while a supervisor records into the database would lose what it writes after
// the copy: a fresh recording lease refuses it and names the recorder; a lease whose heartbeat
// stopped long ago does not.
TEST_P(InstallSafety, ReplaceIsRefusedWhileASupervisorRecordsIntoTheDatabase) {
    MakeDatabaseWithRuns(3);
    // Made here only if the tool's scripts have not already done so.
    ASSERT_TRUE(tool_->Execute(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS \"Recording Leases\" (\"Instrument\" varchar(255) NOT NULL "
        "PRIMARY KEY, "
        "\"Host\" varchar(255) NOT NULL, \"Process\" integer NOT NULL, \"Heartbeat\" "
        "integer NOT NULL)")));
    struct Case {
        const char* name;
        qint64 heartbeatAge;
        bool refused;
    };
    // Ages are in seconds. The refused case has to come first: it leaves three runs and no copy,
    // which is what the second case counts on when it expects one copy with three runs.
    const Case cases[] = {{"recording now", 2, true}, {"stopped long ago", 600, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(tool_->Execute(QStringLiteral("DELETE FROM \"Recording Leases\"")));
        // The heartbeat is stored as seconds since the epoch, so the age is taken off the present
        // time.
        ASSERT_TRUE(tool_->Execute(
            QStringLiteral("INSERT INTO \"Recording Leases\" VALUES ('Kept 1', 'LAB-PC-2', 4321, "
                           "%1)")
                .arg(QDateTime::currentSecsSinceEpoch() - c.heartbeatAge)));
        ASSERT_TRUE(QFile::remove(tool_->BatchFile()) || !QFile::exists(tool_->BatchFile()));
        const ToolRun run = tool_->Run({QStringLiteral("create"), QStringLiteral("--replace")});
        if (c.refused) {
            EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
            // The message gives both the instrument and the machine that is recording into the
            // database.
            EXPECT_TRUE(run.errors.contains(QStringLiteral("Kept 1 (LAB-PC-2)")))
                << run.errors.toStdString();
            EXPECT_TRUE(tool_->CopiesKept().isEmpty());
            EXPECT_FALSE(QFile::exists(tool_->BatchFile()));
            EXPECT_EQ(tool_->Runs(), QStringLiteral("3"));
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
            ASSERT_EQ(tool_->CopiesKept().size(), 1) << run.errors.toStdString();
            EXPECT_EQ(tool_->RunsInCopy(tool_->CopiesKept()[0]), 3);
        }
    }
}

// With --yes the database goes; a create over what is left has nothing to keep and makes it
// again without a copy.
TEST_P(InstallSafety, RemoveWithYesGoesAheadAndCreateThenNeedsNoCopy) {
    MakeDatabaseWithRuns(2);
    ToolRun run = tool_->Run({QStringLiteral("remove"), QStringLiteral("--yes")});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // The create below must not start while the two runs are still there, or it would be refused.
    ASSERT_TRUE(Eventually([&] { return tool_->DatabaseGone(); }));

    run = tool_->Run({QStringLiteral("create")});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    ASSERT_TRUE(
        Eventually([&] { return tool_->TablesMade() && tool_->Runs() == QLatin1String("0"); }));
    EXPECT_TRUE(tool_->CopiesKept().isEmpty());
}
