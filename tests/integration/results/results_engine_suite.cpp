#include "results/results_recorder.h"

#include "tests/integration/results/results_engine_suite.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <map>
#include <memory>
#include <set>

#include "platform/host_identity.h"
#include "platform/process_signal.h"
#include "platform/settings_store.h"
#include "platform/ui_services.h"
#include "results/dynamic_set.h"
#include "results/list_of_tables_record_set.h"
#include "results/recording_lease.h"
#include "results/report_builder.h"
#include "results/results_database.h"
#include "results/results_manager.h"
#include "results/summary_report.h"
#include "results/table_catalogue.h"
#include "results/vell_database.h"
#include "results/vell_mfc_project_set.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"

using monitoring::CVellLongType;
using monitoring::MeasurementBatch;
using monitoring::MeasurementRecord;
using monitoring::MeasurementTableDefinition;

using namespace results;
using testing_support::EngineDatabase;
using testing_support::TestEngine;

namespace {

constexpr qint64 kStart = 1767225600;  // 1 January 2026, a whole second

// Builds a table definition from plain (name, type) pairs. The names are bracketed here, so
// callers pass them bare. One name may appear twice with different types, which is how a column
// shared by counts and ratios is described.
MeasurementTableDefinition Definition(const QString& group,
                                      std::initializer_list<QPair<QString, QString>> columns) {
    MeasurementTableDefinition definition(group);
    for (const auto& [name, type] : columns) {
        definition.AddColumn(MeasurementTableDefinition::Bracketed(name), type);
    }
    return definition;
}

// A record with a single whole-number value. Tests that need several values, another type or a
// missing column build the record themselves.
MeasurementRecord Record(const QString& instrument, const QString& group,
                         const QString& measurement, const QString& valueName, qint32 value,
                         qint64 time) {
    MeasurementRecord record(instrument, group, measurement, time);
    record.AddValue(valueName, std::make_unique<CVellLongType>(value));
    return record;
}

// Answers every question with the given answer and remembers what was asked.
class ScriptedUi final : public platform::AUiServices {
public:
    explicit ScriptedUi(platform::MessageAnswer answer) : answer_(answer) {
        // Registers the object as the process-wide UI services. The destructor resets them to
        // null, not to what was set before, so two of these must not overlap; the tests keep each
        // in a scope of its own.
        platform::SetUiServices(this);
    }
    ~ScriptedUi() override { platform::SetUiServices(nullptr); }
    platform::MessageAnswer MessageBox(const QString& text, const QString& caption,
                                       platform::MessageIcon, platform::MessageButtons) override {
        // Caption and text are kept as one string, so a test compares both at once, as in
        // "Results: The results database has ...".
        questions << caption + QStringLiteral(": ") + text;
        return answer_;
    }
    void SetStatusText(const QString&) override {}
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void RequestRepaint() override {}
    void AlertSound() override {}

    QStringList questions;

private:
    platform::MessageAnswer answer_;
};

// Chooses all offered runs, or none when pick is false, and keeps the descriptions of its last
// call so that a test can see what was offered.
class ChooseAll final : public ADatabaseCleanChooser {
public:
    bool Choose(const QStringList& numbers, const QStringList& descriptions,
                QStringList* chosen) override {
        offered = descriptions;
        *chosen = pick ? numbers : QStringList();
        // True also for an empty choice, so the caller has to cope with a confirmed selection that
        // names nothing.
        return true;
    }
    bool pick = true;
    QStringList offered;
};

}  // namespace

// Numbers come from the largest stored numbers, so a restart continues after them even when the
// rows were stored out of order, and an empty database starts at 1.
TEST_P(ResultsEngine, NumberingStartsAtOneAndContinuesAfterTheLargestStoredNumbers) {
    // In an empty database the current group test is the next to be used (1), while LastTestRun()
    // is the last one given, hence 0 for none.
    EXPECT_EQ(Recorder().CurrentGroupTest(), 1);
    EXPECT_EQ(Recorder().LastTestRun(), 0);
    EXPECT_EQ(Catalogue().NextTableNumber(), 1);

    ASSERT_TRUE(
        Register(QStringLiteral("Lab1"), {Definition(QStringLiteral("SDH"), {{"Count", "int"}})}));
    ASSERT_TRUE(Recorder().StartTestRun(QStringLiteral("Lab1"), QStringLiteral("Rack 1"), kStart));
    EXPECT_EQ(Recorder().OpenRun(QStringLiteral("Lab1"))->testRun, 1);
    MeasurementBatch batch;
    batch.Add(Record(QStringLiteral("Lab1"), QStringLiteral("SDH"), QStringLiteral("B1"),
                     QStringLiteral("Count"), 3, kStart + 1));
    batch.Add(Record(QStringLiteral("Lab1"), QStringLiteral("SDH"), QStringLiteral("B2"),
                     QStringLiteral("Count"), 4, kStart + 2));
    ASSERT_TRUE(Recorder().RecordBatch(batch));
    ASSERT_TRUE(Recorder().EndTestRun(QStringLiteral("Lab1"), kStart + 10));
    // The only open run has ended, so its group test 1 is closed and the next run will belong to
    // 2.
    EXPECT_EQ(Recorder().CurrentGroupTest(), 2);

    // Rows the table keeps in another order than their numbers (as another PC may have left them).
    const ASqlDialect& d = db_.First()->Dialect();
    // The values go in by position: group test 9, test run 40, instrument, location, start time
    // and a NULL end time. The row with the large numbers is stored first and the one with 3 and 7
    // after it, so taking the last row for the largest would continue at 4 and 8.
    ASSERT_TRUE(db_.First()->Execute(
        QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?, ?, NULL)")
            .arg(d.Quote(QStringLiteral("TestRuns"))),
        {SqlValue::Int(9), SqlValue::Int(40), SqlValue::Text(QStringLiteral("Other")),
         SqlValue::Text(QString()), SqlValue::DateTime(kStart)}));
    ASSERT_TRUE(db_.First()->Execute(
        QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?, ?, NULL)")
            .arg(d.Quote(QStringLiteral("TestRuns"))),
        {SqlValue::Int(3), SqlValue::Int(7), SqlValue::Text(QStringLiteral("Other")),
         SqlValue::Text(QString()), SqlValue::DateTime(kStart)}));

    ResultsDatabase restarted;
    ASSERT_TRUE(Connect(restarted));
    // Largest group test 9 gives 10, largest run 40 is reported as it is, and the one table listed
    // so far makes 2 the next table number.
    EXPECT_EQ(restarted.Recorder()->CurrentGroupTest(), 10);
    EXPECT_EQ(restarted.Recorder()->LastTestRun(), 40);
    EXPECT_EQ(restarted.Catalogue()->NextTableNumber(), 2);
    // The definitions are registered again on the new connection. The table exists with the same
    // column, so it is used as it stands and its two rows remain.
    ASSERT_TRUE(Register(QStringLiteral("Lab1"),
                         {Definition(QStringLiteral("SDH"), {{"Count", "int"}})}, &restarted));
    ASSERT_TRUE(restarted.Recorder()->StartTestRun(QStringLiteral("Lab1"), QStringLiteral("Rack 1"),
                                                   kStart + 20));
    EXPECT_EQ(restarted.Recorder()->OpenRun(QStringLiteral("Lab1"))->testRun, 41);
    MeasurementBatch more;
    more.Add(Record(QStringLiteral("Lab1"), QStringLiteral("SDH"), QStringLiteral("B1"),
                    QStringLiteral("Count"), 5, kStart + 21));
    ASSERT_TRUE(restarted.Recorder()->RecordBatch(more));
    const std::vector<Row> rows = Rows(QStringLiteral("SDH"));
    ASSERT_EQ(rows.size(), 3U);
    // Result numbers belong to the table and not to the run: after rows 1 and 2 comes 3, although
    // the run number has jumped from 1 to 41.
    EXPECT_EQ(rows[2].resultId, 3);
    EXPECT_EQ(rows[2].testRun, 41);
}

// A group or column name from an instrument stays a name, whatever characters it holds.
TEST_P(ResultsEngine, HostileAndBlankGroupNamesStayNames) {
    const QStringList groups = {QStringLiteral("Section Overhead"),
                                QStringLiteral("SectionOverhead"),  // the same key name
                                QStringLiteral("a]b[c"),
                                QStringLiteral("q\"uote"),
                                QStringLiteral("x'); DROP TABLE TestRuns; --"),
                                QStringLiteral("semi;colon /* c */"),
                                QStringLiteral("under_score"),
                                QStringLiteral("pct%")};
    std::vector<MeasurementTableDefinition> definitions;
    for (const QString& group : groups) {
        // Each table also gets a column name holding an apostrophe, a bracket and a double quote,
        // so both ways of quoting a name are put to the test, for columns as for tables.
        definitions.push_back(Definition(group, {{"it's ]\"", "int"}}));
    }
    ASSERT_TRUE(Register(QStringLiteral("Lab ]1"), definitions))
        << db_.First()->LastError().ToString().toStdString();
    ASSERT_TRUE(
        Recorder().StartTestRun(QStringLiteral("Lab ]1"), QStringLiteral("it's here"), kStart));
    MeasurementBatch batch;
    // One row for each group. If two groups were mapped to the same table, that table would hold
    // two rows and the size check below would fail.
    for (const QString& group : groups) {
        batch.Add(Record(QStringLiteral("Lab ]1"), group, QStringLiteral("B'1\""),
                         QStringLiteral("it's ]\""), 7, kStart + 1));
    }
    ASSERT_TRUE(Recorder().RecordBatch(batch)) << db_.First()->LastError().ToString().toStdString();

    std::vector<ListedTable> listed;
    ASSERT_TRUE(db_.ListOfTables()->ReadAll(&listed));
    QStringList names;
    for (const ListedTable& table : listed) {
        names << table.tableName.trimmed();
    }
    // The list gives the full names in the order of registration, including the two that differ
    // only by a blank.
    EXPECT_EQ(names, groups);
    for (const QString& group : groups) {
        // The second argument names the value column to read, and its content arrives in the row's
        // count field whatever the column is called.
        const std::vector<Row> rows = Rows(group, QStringLiteral("it's ]\""));
        ASSERT_EQ(rows.size(), 1U) << group.toStdString();
        EXPECT_EQ(rows[0].measurement, QStringLiteral("B'1\""));
        EXPECT_EQ(rows[0].count, 7);
        EXPECT_TRUE(Columns(group).contains(QStringLiteral("it's ]\"")));
    }
    ASSERT_EQ(Runs().size(), 1U);
    EXPECT_EQ(Runs()[0].instrument, QStringLiteral("Lab ]1"));
    EXPECT_EQ(Runs()[0].location, QStringLiteral("it's here"));
}

// A new column is added (nullable) while nothing records; during recording the table stays as it
// is, the registration says false, and rows fill only the columns the table has.
TEST_P(ResultsEngine, WideningWhileIdleAndRefusingWhileRecording) {
    ASSERT_TRUE(
        Register(QStringLiteral("Lab1"), {Definition(QStringLiteral("SDH"), {{"Count", "int"}})}));
    ASSERT_TRUE(
        Register(QStringLiteral("Lab1"),
                 {Definition(QStringLiteral("SDH"), {{"Count", "int"}, {"Status", "bit"}})}));
    // The first five columns are the fixed ones of a measurement table, ahead of the value
    // columns, so mid(5) leaves the value columns only.
    EXPECT_EQ(Columns(QStringLiteral("SDH")).mid(5), (QStringList{"Count", "Status"}));
    qint16 allowsNulls = 0;
    ASSERT_TRUE(
        db_.First()->AllowsNulls(QStringLiteral("SDH"), QStringLiteral("Status"), &allowsNulls));
    // The added column has to allow NULL, because rows stored before it existed have no value for
    // it.
    EXPECT_NE(allowsNulls, 0);

    ASSERT_TRUE(Recorder().StartTestRun(QStringLiteral("Lab1"), QStringLiteral("Rack"), kStart));
    ASSERT_TRUE(Recorder().RecordingInProgress());
    // The refusal is reported by the return value alone. The table keeps its two columns and
    // recording goes on with them.
    EXPECT_FALSE(
        Register(QStringLiteral("Lab1"),
                 {Definition(QStringLiteral("SDH"),
                             {{"Count", "int"}, {"Status", "bit"}, {"Errored", "float"}})}));
    EXPECT_EQ(Columns(QStringLiteral("SDH")).mid(5), (QStringList{"Count", "Status"}));
    MeasurementBatch batch;
    // The record carries a value for Errored, which the table lacks, and none for Status, which it
    // has. The first is left out of the insert and the second becomes NULL; neither may cost the
    // row its Count.
    MeasurementRecord record(QStringLiteral("Lab1"), QStringLiteral("SDH"), QStringLiteral("B1"),
                             kStart + 1);
    record.AddValue(QStringLiteral("Count"), std::make_unique<CVellLongType>(2));
    record.AddValue(QStringLiteral("Errored"), std::make_unique<monitoring::CVellDoubleType>(0.5));
    batch.Add(std::move(record));
    ASSERT_TRUE(Recorder().RecordBatch(batch)) << db_.First()->LastError().ToString().toStdString();
    const std::vector<Row> rows = Rows(QStringLiteral("SDH"));
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].count, 2);
    EXPECT_EQ(Rows(QStringLiteral("SDH"), QStringLiteral("Status"))[0].count, std::nullopt);
}

// A bit error ratio shares the "Count" column of its group with the bit error count. A table
// that has the column for whole numbers only is widened, keeping its rows: on PostgreSQL at
// once, on SQLite once nothing records (its column keeps the ratio meanwhile); no ratio is ever
// cut to 0.
TEST_P(ResultsEngine, RatiosBesideCountsWidenTheirColumnAndKeepEveryValue) {
    // Stores one value as a batch of its own, so a value that is refused does not take others with
    // it.
    const auto record = [&](const QString& measurement,
                            std::unique_ptr<monitoring::CVellValueType> value, qint64 time) {
        MeasurementBatch batch;
        MeasurementRecord r(QStringLiteral("Lab1"), QStringLiteral("Pattern"), measurement, time);
        r.AddValue(QStringLiteral("Count"), std::move(value));
        batch.Add(std::move(r));
        return Recorder().RecordBatch(batch);
    };
    // Reads the Count column of all rows as doubles, whether the column holds whole numbers or
    // ratios at that moment. The column's declared type decides which accessor is used, and a NULL
    // becomes nullopt.
    const auto values = [&] {
        CDynamicReadOnlySet set(QString(), {QStringLiteral("Result ID")});
        std::vector<std::optional<double>> read;
        EXPECT_TRUE(set.Discover(*db_.First(), QStringLiteral("Pattern")));
        EXPECT_TRUE(set.Open());
        // Discover() knows the columns by their bracketed names, so the search has to use the
        // brackets too.
        const int count = set.IndexOf(QStringLiteral("[Count]"));
        while (set.MoveNext()) {
            const SqlValue& value = set.RowValues()[static_cast<std::size_t>(count)];
            read.push_back(set.IsNull(count) ? std::nullopt
                           : ADynamicSet::KindOf(set.BindableType(count)) == SqlType::Double
                               ? std::optional<double>(value.ToDouble())
                               : std::optional<double>(value.ToInt()));
        }
        return read;
    };
    // The table as a program that took the column's type from its first item made it.
    ASSERT_TRUE(Register(QStringLiteral("Lab1"),
                         {Definition(QStringLiteral("Pattern"), {{"Count", "int"}})}));
    ASSERT_TRUE(Recorder().StartTestRun(QStringLiteral("Lab1"), QStringLiteral("Rack"), kStart));
    ASSERT_TRUE(record(QStringLiteral("TSE"), std::make_unique<CVellLongType>(7), kStart + 1));
    // Registered while the run records.
    const MeasurementTableDefinition both =
        Definition(QStringLiteral("Pattern"), {{"Count", "int"}, {"Count", "float"}});
    // The result is not checked, because the engines differ at this point: one can widen the
    // column while a run records and the other cannot yet. What both must do is keep the ratio
    // recorded next.
    Register(QStringLiteral("Lab1"), {both});
    ASSERT_TRUE(record(QStringLiteral("BER"), std::make_unique<monitoring::CVellDoubleType>(2.5e-9),
                       kStart + 2))
        << db_.First()->LastError().ToString().toStdString();
    ASSERT_TRUE(Recorder().EndTestRun(QStringLiteral("Lab1"), kStart + 5));

    // Nothing records now, so the same registration has to succeed on either engine and complete
    // the widening if it was still due.
    ASSERT_TRUE(Register(QStringLiteral("Lab1"), {both}))
        << db_.First()->LastError().ToString().toStdString();
    ASSERT_TRUE(
        Recorder().StartTestRun(QStringLiteral("Lab1"), QStringLiteral("Rack"), kStart + 10));
    ASSERT_TRUE(record(QStringLiteral("BER"), std::make_unique<monitoring::CVellDoubleType>(2.5e-9),
                       kStart + 11));
    // The largest 32-bit number must survive the widened column. A double holds it exactly, while
    // a single-precision column would round it to 2147483648.
    ASSERT_TRUE(
        record(QStringLiteral("TSE"), std::make_unique<CVellLongType>(2147483647), kStart + 12))
        << db_.First()->LastError().ToString().toStdString();
    // The 7 was written as a whole number before the widening, the first ratio during the
    // recording run and the last two afterwards. All four come back unchanged and in order.
    EXPECT_EQ(values(), (std::vector<std::optional<double>>{7, 2.5e-9, 2.5e-9, 2147483647}));
}

// A lease whose holder is a process of this PC that no longer runs is free at once; one held by
// a running process, or by another PC, stays until its heartbeat expires.
TEST_P(ResultsEngine, LeaseOfAProcessOfThisPcThatIsGoneIsFreeAtOnce) {
    // A process that ends once its input closes: its identifier is known while it runs.
    QProcess gone;
    gone.start(QStringLiteral("/bin/cat"), {});
    ASSERT_TRUE(gone.waitForStarted(testing_support::Deadline(5000)));
    // Read while the process runs, since QProcess gives 0 once it has ended.
    const qint64 deadPid = gone.processId();
    // Closing its input makes cat see the end of the file and exit. Waiting for the end also
    // collects the child; an uncollected one would still count as an existing process.
    gone.closeWriteChannel();
    ASSERT_TRUE(gone.waitForFinished(testing_support::Deadline(5000)));
    struct Case {
        const char* name;
        bool thisPc;
        qint64 process;
        CRecordingLeases::Outcome outcome;
    };
    // The process started above has ended; process 1 always runs.
    const Case cases[] = {{"gone", true, deadPid, CRecordingLeases::Outcome::Acquired},
                          {"running", true, 1, CRecordingLeases::Outcome::HeldElsewhere},
                          {"other PC", false, deadPid, CRecordingLeases::Outcome::HeldElsewhere}};
    ASSERT_GT(deadPid, 0);
    ASSERT_FALSE(platform::ProcessAlive(deadPid));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const ASqlDialect& d = db_.First()->Dialect();
    for (const Case& c : cases) {
        const QString instrument = QString::fromLatin1(c.name);
        const QString host = c.thisPc ? platform::HostName() : QStringLiteral("another-pc");
        // Writes the lease row directly: instrument, host, process and heartbeat. The heartbeat is
        // the current time, so no lease here has expired and the outcome depends on the holder
        // alone.
        ASSERT_TRUE(db_.First()->Execute(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?)")
                                             .arg(d.Quote(CRecordingLeases::kTableName)),
                                         {SqlValue::Text(instrument), SqlValue::Text(host),
                                          SqlValue::Int(static_cast<qint32>(c.process)),
                                          SqlValue::Int(static_cast<qint32>(now))}));
        QString holder;
        EXPECT_EQ(db_.Leases()->Acquire(instrument, now, &holder), c.outcome) << c.name;
        if (c.outcome == CRecordingLeases::Outcome::HeldElsewhere) {
            // A refused caller is told which PC holds the lease.
            EXPECT_EQ(holder, host) << c.name;
        } else {
            // Renewing works only if the lease now belongs to this connection, so it shows that
            // the dead holder's row was taken over.
            EXPECT_TRUE(db_.Leases()->Renew(instrument, now + 1)) << c.name;
        }
    }
}

// A column the definition no longer has stays, becomes nullable, and keeps its rows.
TEST_P(ResultsEngine, DroppedColumnBecomesNullableAndKeepsItsRows) {
    // A table as an older program made it: every value column NOT NULL.
    const ASqlDialect& d = db_.First()->Dialect();
    // Made straight from the dialect's CREATE statement, so that registration meets an existing
    // table whose columns both refuse NULL, instead of creating its own.
    ASSERT_TRUE(db_.First()->Execute(d.CreateMeasurementTableSql(
        QStringLiteral("PDH"),
        {d.Quote(QStringLiteral("Count")) + QLatin1Char(' ') + d.DeclaredType(type_name::kInt) +
             QStringLiteral(" NOT NULL"),
         d.Quote(QStringLiteral("Status")) + QLatin1Char(' ') + d.DeclaredType(type_name::kBit) +
             QStringLiteral(" NOT NULL")})));
    ASSERT_TRUE(
        Register(QStringLiteral("Lab1"),
                 {Definition(QStringLiteral("PDH"), {{"Count", "int"}, {"Status", "bit"}})}));
    ASSERT_TRUE(Recorder().StartTestRun(QStringLiteral("Lab1"), QStringLiteral("Rack"), kStart));
    MeasurementBatch batch;
    MeasurementRecord both(QStringLiteral("Lab1"), QStringLiteral("PDH"), QStringLiteral("LOS"),
                           kStart + 1);
    both.AddValue(QStringLiteral("Count"), std::make_unique<CVellLongType>(5));
    both.AddValue(QStringLiteral("Status"), std::make_unique<monitoring::CVellBoolType>(1));
    batch.Add(std::move(both));
    ASSERT_TRUE(Recorder().RecordBatch(batch));
    ASSERT_TRUE(Recorder().EndTestRun(QStringLiteral("Lab1"), kStart + 5));

    // Status is missing from the definition now. The column is not dropped, as the stored row
    // still needs it; it only loses its NOT NULL.
    ASSERT_TRUE(
        Register(QStringLiteral("Lab1"), {Definition(QStringLiteral("PDH"), {{"Count", "int"}})}))
        << db_.First()->LastError().ToString().toStdString();
    qint16 allowsNulls = 0;
    ASSERT_TRUE(
        db_.First()->AllowsNulls(QStringLiteral("PDH"), QStringLiteral("Status"), &allowsNulls));
    EXPECT_NE(allowsNulls, 0);
    ASSERT_TRUE(
        db_.First()->AllowsNulls(QStringLiteral("PDH"), QStringLiteral("Count"), &allowsNulls));
    // Count is still defined and keeps its NOT NULL: the change is limited to the column that went
    // out of use.
    EXPECT_EQ(allowsNulls, 0);

    ASSERT_TRUE(
        Recorder().StartTestRun(QStringLiteral("Lab1"), QStringLiteral("Rack"), kStart + 10));
    // This row gives no Status. It could not be stored if the column still refused NULL.
    MeasurementBatch later;
    later.Add(Record(QStringLiteral("Lab1"), QStringLiteral("PDH"), QStringLiteral("LOS"),
                     QStringLiteral("Count"), 6, kStart + 11));
    ASSERT_TRUE(Recorder().RecordBatch(later)) << db_.First()->LastError().ToString().toStdString();
    const std::vector<Row> rows = Rows(QStringLiteral("PDH"), QStringLiteral("Status"));
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].count, 1);  // the Status of the first row survived
    EXPECT_FALSE(rows[1].count.has_value());
}

// Two instruments, here and on a second connection as a second PC would, share each table's
// numbers without collisions and never get the same test-run number.
TEST_P(ResultsEngine, InstrumentsAndConnectionsInterleaveNumbersWithoutCollision) {
    ResultsDatabase otherPc;
    ASSERT_TRUE(Connect(otherPc));
    const auto definition = Definition(QStringLiteral("SDH"), {{"Count", "int"}});
    ASSERT_TRUE(Register(QStringLiteral("Lab1"), {definition}));
    ASSERT_TRUE(Register(QStringLiteral("Lab2"), {definition}));
    ASSERT_TRUE(Register(QStringLiteral("Lab3"), {definition}, &otherPc));
    // The starts alternate between the two connections. The numbers come out as 1, 2 and 3 in the
    // order of starting, which needs each connection to look at what the other has stored before
    // it picks a number.
    ASSERT_TRUE(Recorder().StartTestRun(QStringLiteral("Lab1"), QString(), kStart));
    ASSERT_TRUE(otherPc.Recorder()->StartTestRun(QStringLiteral("Lab3"), QString(), kStart));
    ASSERT_TRUE(Recorder().StartTestRun(QStringLiteral("Lab2"), QString(), kStart));
    EXPECT_EQ(Recorder().OpenRun(QStringLiteral("Lab1"))->testRun, 1);
    EXPECT_EQ(otherPc.Recorder()->OpenRun(QStringLiteral("Lab3"))->testRun, 2);
    EXPECT_EQ(Recorder().OpenRun(QStringLiteral("Lab2"))->testRun, 3);

    for (int round = 0; round < 3; ++round) {
        for (const QString& instrument :
             {QStringLiteral("Lab1"), QStringLiteral("Lab2"), QStringLiteral("Lab3")}) {
            MeasurementBatch batch;
            batch.Add(Record(instrument, QStringLiteral("SDH"), QStringLiteral("B1"),
                             QStringLiteral("Count"), round, kStart + round));
            batch.Add(Record(instrument, QStringLiteral("SDH"), QStringLiteral("B2"),
                             QStringLiteral("Count"), round, kStart + round));
            // Lab3's run is open on the second connection only, so its batches have to go through
            // that recorder.
            ResultsRecorder& recorder =
                instrument == QLatin1String("Lab3") ? *otherPc.Recorder() : Recorder();
            ASSERT_TRUE(recorder.RecordBatch(batch))
                << db_.First()->LastError().ToString().toStdString();
        }
    }
    const std::vector<Row> rows = Rows(QStringLiteral("SDH"));
    // Three rounds of three instruments with two items each make 18 rows.
    ASSERT_EQ(rows.size(), 18U);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The numbers run from 1 to 18 without a gap or a repeat, although two connections take
        // turns in writing.
        EXPECT_EQ(rows[i].resultId, static_cast<qint32>(i) + 1);
    }
    // In the first round Lab1 writes rows 0 and 1, Lab2 rows 2 and 3, and Lab3 rows 4 and 5. Lab2
    // started last and has run 3, Lab3 has run 2, hence 1, 3, 2.
    EXPECT_EQ(rows[0].testRun, 1);
    EXPECT_EQ(rows[2].testRun, 3);
    EXPECT_EQ(rows[4].testRun, 2);
}

// A batch is all or nothing: when one table refuses its rows, the other table's rows of the same
// batch are not kept either.
TEST_P(ResultsEngine, FailedBatchLeavesNothingHalfWritten) {
    ASSERT_TRUE(
        Register(QStringLiteral("Lab1"), {Definition(QStringLiteral("SDH"), {{"Count", "int"}}),
                                          Definition(QStringLiteral("PDH"), {{"Count", "int"}})}));
    ASSERT_TRUE(Recorder().StartTestRun(QStringLiteral("Lab1"), QString(), kStart));
    // Another writer has taken the next number of the second table behind the recorder's back.
    const ASqlDialect& d = db_.First()->Dialect();
    // PDH disappears after registration and start, so the recorder still expects it and the insert
    // into it fails in the middle of the batch.
    ASSERT_TRUE(
        db_.First()->Execute(QStringLiteral("DROP TABLE %1").arg(d.Quote(QStringLiteral("PDH")))));

    MeasurementBatch batch;
    // The record for the intact table comes first, so there is something to take back when the
    // second one fails.
    batch.Add(Record(QStringLiteral("Lab1"), QStringLiteral("SDH"), QStringLiteral("B1"),
                     QStringLiteral("Count"), 1, kStart + 1));
    batch.Add(Record(QStringLiteral("Lab1"), QStringLiteral("PDH"), QStringLiteral("LOS"),
                     QStringLiteral("Count"), 1, kStart + 1));
    EXPECT_FALSE(Recorder().RecordBatch(batch));
    EXPECT_TRUE(Rows(QStringLiteral("SDH")).empty());
}

// A run that never ends keeps a NULL end time and is listed as such; ending an unknown run fails.
TEST_P(ResultsEngine, RunThatNeverEndsKeepsNoEndTime) {
    // The trailing blanks of instrument and location are given on purpose; the description below
    // shows them trimmed.
    ASSERT_TRUE(
        Recorder().StartTestRun(QStringLiteral("Lab1   "), QStringLiteral("Rack 4  "), kStart));
    // No run was started for Lab2, and the refused call must not end Lab1's run in its place.
    EXPECT_FALSE(Recorder().EndTestRun(QStringLiteral("Lab2"), kStart + 5));
    const std::vector<TestRunRow> runs = Runs();
    ASSERT_EQ(runs.size(), 1U);
    // A NULL end time is read back as 0, which the tests use as the sign of an open run.
    EXPECT_EQ(runs[0].endTime, 0);
    EXPECT_EQ(runs[0].startTime, kStart);
    QStringList descriptions;
    ASSERT_TRUE(Catalogue().TestRunDescriptions(&descriptions));
    ASSERT_EQ(descriptions.size(), 1);
    // Only the beginning and the end are compared, as the start time stands between them in a
    // formatted form.
    EXPECT_TRUE(descriptions[0].startsWith(QStringLiteral("Lab1 (Rack 4)  : ")))
        << descriptions[0].toStdString();
    EXPECT_TRUE(descriptions[0].endsWith(QStringLiteral(" -> No End Time Recorded")));
}

// A run an earlier program ended at its exit goes on when it began within the records of the test
// still running; one that began before them (its test ended, another runs now) and one this
// program ended itself do not.
TEST_P(ResultsEngine, RunEndedByAnEarlierProgramsStopGoesOnWithinItsTest) {
    const QString lab = QStringLiteral("Lab1");
    ASSERT_TRUE(Recorder().StartTestRun(lab, QStringLiteral("Rack 1"), kStart));
    // Ends whatever runs are open, as happens when the program exits; the run gets an end time
    // without an explicit EndTestRun().
    ASSERT_TRUE(Recorder().CloseOpenRuns());
    const qint32 run = Runs().at(0).testRun;
    qint64 lastTime = 0;
    bool fromRows = true;
    // The same arguments succeed on another connection further down, so the refusal comes from
    // this recorder having ended the run itself.
    EXPECT_FALSE(Recorder().ResumeTestRun(lab, kStart - 10, kStart + 200, &lastTime, &fromRows))
        << "ended by this program";
    // The run began at kStart. Records reaching back only to +50 belong to a later test, so the
    // run is not continued; records from -10 on include its start, so it is. The refused case
    // comes first, because a resumed run would no longer be an ended one for the next.
    const struct {
        qint64 earliest;
        bool continued;
    } cases[] = {{kStart + 50, false}, {kStart - 10, true}};
    for (const auto& c : cases) {
        // A new connection for each case plays the program started later, which knows the run only
        // from the database.
        ResultsDatabase later;
        ASSERT_TRUE(Connect(later));
        EXPECT_EQ(
            later.Recorder()->ResumeTestRun(lab, c.earliest, kStart + 200, &lastTime, &fromRows),
            c.continued)
            << "records from " << c.earliest - kStart;
        // Resuming clears the stored end time, so the run reads as open again; a refused attempt
        // leaves the end time in place.
        EXPECT_EQ(Runs().at(0).endTime == 0, c.continued);
        if (c.continued) {
            ASSERT_NE(later.Recorder()->OpenRun(lab), nullptr);
            EXPECT_EQ(later.Recorder()->OpenRun(lab)->testRun, run);
            // The run stored no measurements, so the last known time falls back to its start, and
            // fromRows says that it did not come from rows.
            EXPECT_EQ(lastTime, kStart);
            EXPECT_FALSE(fromRows);
        }
    }
}

// A report reads back the runs of its own group test only, and each table's measurements once,
// in the order their rows were written.
TEST_P(ResultsEngine, ReportReadsItsGroupTestsRunsAndMeasurementsInWrittenOrder) {
    const QString errors = QStringLiteral("Errors");
    ASSERT_TRUE(Register(QStringLiteral("Lab1"), {Definition(errors, {{"Count", "int"}})}));
    ASSERT_TRUE(Recorder().StartTestRun(QStringLiteral("Lab1"), QStringLiteral("Rack 1"), kStart));
    MeasurementBatch earlier;
    // B9 belongs to a run that ends before the next begins, and so to an earlier group test. It
    // must not appear in the report although the instrument and the table are the same.
    earlier.Add(Record(QStringLiteral("Lab1"), errors, QStringLiteral("B9"),
                       QStringLiteral("Count"), 1, kStart + 1));
    ASSERT_TRUE(Recorder().RecordBatch(earlier));
    ASSERT_TRUE(Recorder().EndTestRun(QStringLiteral("Lab1"), kStart + 2));

    ASSERT_TRUE(
        Recorder().StartTestRun(QStringLiteral("Lab1"), QStringLiteral("Rack 2"), kStart + 10));
    MeasurementBatch batch;
    int value = 0;
    // The values 1 to 5 also set the times, so the written order and the order of time agree,
    // while the names are neither sorted nor unique.
    for (const char* measurement : {"B2", "B1", "B2", "B3", "B1"}) {
        ++value;
        batch.Add(Record(QStringLiteral("Lab1"), errors, QString::fromLatin1(measurement),
                         QStringLiteral("Count"), value, kStart + 10 + value));
    }
    ASSERT_TRUE(Recorder().RecordBatch(batch));

    ReportRequest request;
    request.instruments = QStringLiteral("Lab1");
    ReportSources sources;
    sources.database = db_.Second();
    sources.testRuns = db_.SecondTestRuns();
    sources.tables = {{QStringLiteral("Lab1"), {errors}}};
    sources.installDir = engine_->Folder();
    // The second run is still open, so the current group test is its own. The sources are moved
    // into the builder and must not be used afterwards.
    ReportBuilder builder(request, QStringLiteral("host"), Recorder().CurrentGroupTest(),
                          std::move(sources));
    ASSERT_TRUE(builder.Build()) << db_.Second()->LastError().ToString().toStdString();
    const auto* report = dynamic_cast<const SummaryReport*>(builder.Outputs().front().get());
    ASSERT_NE(report, nullptr);
    // B2, B1, B2, B3, B1 is reduced to the first appearance of each name: B2,B1,B3. Sorting would
    // give B1,B2,B3.
    EXPECT_TRUE(report->Text().contains(QStringLiteral("Errors : B2,B1,B3\n")))
        << report->Text().toStdString();
    EXPECT_TRUE(report->Text().contains(QStringLiteral("Rack 2")));
    EXPECT_FALSE(report->Text().contains(QStringLiteral("Rack 1")));
    EXPECT_FALSE(report->Text().contains(QStringLiteral("B9")));
}

// The chosen runs go in batches of 10 with a pause between two batches, with their rows; runs not
// chosen stay.
TEST_P(ResultsEngine, DeletionInBatchesOfTen) {
    ASSERT_TRUE(
        Register(QStringLiteral("Lab1"), {Definition(QStringLiteral("SDH"), {{"Count", "int"}})}));
    QStringList numbers;
    // 26 runs with one row each, numbered 1 to 26 because the database is fresh. The last one is
    // not chosen for deletion.
    for (int i = 0; i < 26; ++i) {
        ASSERT_TRUE(Recorder().StartTestRun(QStringLiteral("Lab1"), QString(), kStart + i));
        MeasurementBatch batch;
        batch.Add(Record(QStringLiteral("Lab1"), QStringLiteral("SDH"), QStringLiteral("B1"),
                         QStringLiteral("Count"), i, kStart + i));
        ASSERT_TRUE(Recorder().RecordBatch(batch));
        ASSERT_TRUE(Recorder().EndTestRun(QStringLiteral("Lab1"), kStart + i));
        numbers << QString::number(i + 1);
    }
    // Stands in for the real pause: it checks the requested length and counts the calls, so the
    // test does not wait.
    DatabaseMaintenance maintenance(Catalogue(), nullptr, [this](int milliseconds) {
        EXPECT_EQ(milliseconds, 1000);
        ++pauses_;
    });
    EXPECT_TRUE(maintenance.DeleteInBatches(numbers.mid(0, 25)));
    // 25 runs make batches of 10, 10 and 5, with a pause after the first and the second and none
    // after the last.
    EXPECT_EQ(pauses_, 2);
    ASSERT_EQ(Runs().size(), 1U);
    EXPECT_EQ(Runs()[0].testRun, 26);
    ASSERT_EQ(Rows(QStringLiteral("SDH")).size(), 1U);
    // An entry that is not a plain number makes the call fail. If it reached the SQL as text, the
    // condition would match all runs; the remaining run must still be there.
    EXPECT_FALSE(Catalogue().DeleteTestRuns({QStringLiteral("26 OR 1=1")}));
    EXPECT_EQ(Runs().size(), 1U);
}

// The question comes only for a file larger than the limit; "No" and an empty choice delete
// nothing.
TEST_P(ResultsEngine, SizeCheckAroundTheLimit) {
    ASSERT_TRUE(Recorder().StartTestRun(QStringLiteral("Lab1"), QString(), kStart));
    ASSERT_TRUE(Recorder().EndTestRun(QStringLiteral("Lab1"), kStart + 1));
    // The limit is given in megabytes of 1000000 bytes, so 1 stands for 1000000.
    settings_.Store().WriteNumber(QStringLiteral("DatabaseWarn"), 1);
    // The check looks at the size of the file it is given. A separate file of chosen length is
    // used, so the limit can be met to the byte on either engine, while the runs offered come from
    // the real database.
    const QString file = engine_->Folder() + QStringLiteral("/sized.mdb");
    QFile sized(file);
    ASSERT_TRUE(sized.open(QIODevice::WriteOnly));
    ASSERT_TRUE(sized.resize(1000000));
    sized.close();
    ChooseAll chooser;
    {
        ScriptedUi ui(platform::MessageAnswer::Yes);
        DatabaseMaintenance maintenance(Catalogue(), &chooser, [](int) {});
        // Exactly 1000000 bytes is at the limit and not above it: no question is asked.
        EXPECT_TRUE(maintenance.RunSizeCheck(file));
        EXPECT_TRUE(ui.questions.isEmpty());
        // The write-ahead log beside the file counts with it.
        QFile log(file + QStringLiteral("-wal"));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        // A single byte in the log brings the total to 1000001, which is enough for the question.
        ASSERT_TRUE(log.resize(1));
        log.close();
        // The user agrees to the question and then selects nothing; the check still counts as
        // successful and the run stays.
        chooser.pick = false;
        EXPECT_TRUE(maintenance.RunSizeCheck(file));
        EXPECT_EQ(ui.questions,
                  QStringList{QStringLiteral(
                      "Results: The results database has reached 1 MB. Do you want to "
                      "select some results to remove?")});
        EXPECT_EQ(Runs().size(), 1U);
        EXPECT_EQ(chooser.offered.size(), 1);
        // Without the log the file itself is grown by one byte, so the two blocks below are over
        // the limit by the file alone.
        ASSERT_TRUE(log.remove());
        ASSERT_TRUE(QFile::resize(file, 1000001));
    }
    {
        ScriptedUi ui(platform::MessageAnswer::No);
        // The chooser would take everything now, so the run survives only because the answer is
        // No.
        chooser.pick = true;
        DatabaseMaintenance maintenance(Catalogue(), &chooser, [](int) {});
        EXPECT_TRUE(maintenance.RunSizeCheck(file));
        EXPECT_EQ(Runs().size(), 1U);
    }
    {
        ScriptedUi ui(platform::MessageAnswer::Yes);
        DatabaseMaintenance maintenance(Catalogue(), &chooser, [](int) {});
        // Yes together with a full choice is the one combination here that deletes.
        EXPECT_TRUE(maintenance.RunSizeCheck(file));
        EXPECT_TRUE(Runs().empty());
    }
    // The size is divided by 1000000 and rounded down: 26500000 gives 26. Units of 1048576 would
    // give 25.
    EXPECT_EQ(DatabaseMaintenance::Question(26500000),
              QStringLiteral("The results database has reached 26 MB. Do you want to select some "
                             "results to remove?"));
}

// Any failure of the connection step leaves no results database and asks nothing.
TEST_P(ResultsEngine, ConnectFailureGuard) {
    // Would answer Yes and keep the text if anything were asked; the last line of the test checks
    // that it stayed unused.
    ScriptedUi ui(platform::MessageAnswer::Yes);
    const std::vector<std::pair<const char*, QString>> cases = {
        {"no data source", QStringLiteral("DSN=Linescope No Such Source")},
        {"wrong driver", QStringLiteral("Driver=Linescope No Such Driver;Database=x")},
        {"server down or file missing", engine_->UnreachableConnectString()},
    };
    for (const auto& [name, connect] : cases) {
        ResultsDatabase db;
        ConnectOptions options = Options();
        // Only the second connect string is replaced. The first connection can succeed, so the
        // failure has to undo a half-finished setup, which the null pointers below confirm.
        options.secondConnect = connect;
        EXPECT_FALSE(db.Connect(options)) << name;
        EXPECT_FALSE(db.IsInitialised()) << name;
        EXPECT_EQ(db.Recorder(), nullptr) << name;
        EXPECT_EQ(db.First(), nullptr) << name;
    }
    // A database without the install scripts' tables fails the same way.
    testing_support::EngineDatabase empty(GetParam());
    ResultsDatabase db;
    ConnectOptions options = Options();
    // Names a file in the folder of a fixture on which Create() was not called, so no install
    // script has made tables there. The SQLite driver is used on both engines for this case.
    options.firstConnect = QStringLiteral("Driver=SQLite3;Database=%1")
                               .arg(empty.Folder() + QStringLiteral("/empty.mdb"));
    EXPECT_FALSE(db.Connect(options));
    EXPECT_TRUE(ui.questions.isEmpty());
}

// Two PCs sharing the database, starting runs in turn: the runs that overlap on one PC share a
// group test, and no group test is ever shared between the PCs, nor taken twice over time.
TEST_P(ResultsEngine, GroupTestsComeFromTheDatabaseSoTwoPcsNeverShareOne) {
    ResultsDatabase otherPc;
    ASSERT_TRUE(Connect(otherPc));
    ResultsRecorder& here = Recorder();
    ResultsRecorder& there = *otherPc.Recorder();
    // Both read the same largest numbers at start.
    EXPECT_EQ(here.CurrentGroupTest(), there.CurrentGroupTest());

    struct Step {
        ResultsRecorder* recorder;
        const char* instrument;
        bool start;  // else end
    };
    // Each PC has two overlapping runs followed by one alone. The second round on one PC begins
    // while the other's first is still open, so a PC that trusted the number it read at the start
    // would collide with the other.
    const std::vector<Step> steps = {
        {&here, "Lab1", true},   {&there, "Lab3", true}, {&here, "Lab2", true},
        {&there, "Lab4", true},  {&here, "Lab1", false}, {&there, "Lab3", false},
        {&there, "Lab4", false}, {&there, "Lab3", true}, {&here, "Lab2", false},
        {&here, "Lab1", true},   {&here, "Lab1", false}, {&there, "Lab3", false},
    };
    qint64 time = kStart;
    for (const Step& step : steps) {
        const QString instrument = QString::fromLatin1(step.instrument);
        // Each step happens one second after the one before, so no two starts share a time.
        ++time;
        if (step.start) {
            ASSERT_TRUE(step.recorder->StartTestRun(instrument, QString(), time))
                << instrument.toStdString();
        } else {
            ASSERT_TRUE(step.recorder->EndTestRun(instrument, time)) << instrument.toStdString();
        }
    }
    const std::vector<TestRunRow> runs = Runs();
    // Six of the twelve steps are starts, and each start makes one row.
    ASSERT_EQ(runs.size(), 6U);
    std::map<QString, std::vector<qint32>> groups;  // instrument: its runs' group tests in order
    for (const TestRunRow& run : runs) {
        groups[run.instrument].push_back(run.groupTest);
    }
    // Here: Lab1 and Lab2 overlapped, then Lab1 alone. There: Lab3 and Lab4, then Lab3 alone.
    EXPECT_EQ(groups[QStringLiteral("Lab1")][0], groups[QStringLiteral("Lab2")][0]);
    EXPECT_EQ(groups[QStringLiteral("Lab3")][0], groups[QStringLiteral("Lab4")][0]);
    // One number for each group test: the overlapping pair and the single run of either PC. A set
    // drops duplicates, so a size of 4 means that all of them differ.
    const std::set<qint32> distinct = {
        groups[QStringLiteral("Lab1")][0], groups[QStringLiteral("Lab3")][0],
        groups[QStringLiteral("Lab3")][1], groups[QStringLiteral("Lab1")][1]};
    EXPECT_EQ(distinct.size(), 4U);
    // A restart continues after every PC's numbers.
    ResultsDatabase restarted;
    ASSERT_TRUE(Connect(restarted));
    // The set is ordered, so rbegin() is the largest number given by either PC, and the restarted
    // recorder goes on with the one after it.
    EXPECT_EQ(restarted.Recorder()->CurrentGroupTest(), *distinct.rbegin() + 1);
}

// Group and column names past the engine's identifier limit (63 bytes on PostgreSQL) that share
// their first 63 bytes get two tables and two columns under their short forms, listed by those
// names; a second PC registering the same names finds the same tables.
TEST_P(ResultsEngine, LongNamesSharingTheirStartGetTablesOfTheirOwn) {
    const QString start = QStringLiteral("Überwachung der Abschnittsüberhänge, Ebene ").repeated(2);
    // The text is repeated so that the common start alone is past the limit. The limit counts
    // UTF-8 bytes, and each umlaut takes two: 46 bytes for one copy, 92 for both. Cutting at 63
    // would make the two group names equal.
    ASSERT_GT(start.toUtf8().size(), 63);
    const QString groups[] = {start + QStringLiteral("STM-1"), start + QStringLiteral("STM-4")};
    const QString value = start + QStringLiteral("Zähler");
    const QString otherValue = start + QStringLiteral("Zustand");
    // Builds the definitions anew for each PC from the full names; neither PC is told the short
    // forms.
    auto definitions = [&] {
        std::vector<MeasurementTableDefinition> list;
        for (const QString& group : groups) {
            list.push_back(Definition(group, {{value, "int"}, {otherValue, "int"}}));
        }
        return list;
    };
    ASSERT_TRUE(Register(QStringLiteral("Lab1"), definitions()))
        << db_.First()->LastError().ToString().toStdString();
    ResultsDatabase otherPc;
    ASSERT_TRUE(Connect(otherPc));
    ASSERT_TRUE(Register(QStringLiteral("Lab2"), definitions(), &otherPc))
        << otherPc.First()->LastError().ToString().toStdString();

    const ASqlDialect& d = db_.First()->Dialect();
    std::vector<ListedTable> listed;
    ASSERT_TRUE(db_.ListOfTables()->ReadAll(&listed));
    // Two entries after both PCs have registered: the groups got separate tables, and the second
    // PC found them instead of adding its own.
    ASSERT_EQ(listed.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        // Identifier() gives the name the engine really uses for a long one, and that form is
        // listed. The byte limit is checked for PostgreSQL only.
        EXPECT_EQ(listed[i].tableName.trimmed(), d.Identifier(groups[i]));
        if (d.Kind() == Engine::PostgreSql) {
            EXPECT_LE(listed[i].tableName.toUtf8().size(), 63);
        }
    }
    EXPECT_NE(listed[0].tableName, listed[1].tableName);

    ASSERT_TRUE(Recorder().StartTestRun(QStringLiteral("Lab1"), QString(), kStart));
    ASSERT_TRUE(otherPc.Recorder()->StartTestRun(QStringLiteral("Lab2"), QString(), kStart));
    // Each table receives three rows: Lab1's first column, Lab1's second column, then Lab2's first
    // column. Callers keep using the full names, and the recorder has to find the short ones.
    for (int i = 0; i < 2; ++i) {
        MeasurementBatch batch;
        batch.Add(Record(QStringLiteral("Lab1"), groups[i], QStringLiteral("B1"), value, 10 + i,
                         kStart + 1));
        batch.Add(Record(QStringLiteral("Lab1"), groups[i], QStringLiteral("B1"), otherValue,
                         20 + i, kStart + 1));
        ASSERT_TRUE(Recorder().RecordBatch(batch))
            << db_.First()->LastError().ToString().toStdString();
        MeasurementBatch other;
        other.Add(Record(QStringLiteral("Lab2"), groups[i], QStringLiteral("B2"), value, 30 + i,
                         kStart + 2));
        ASSERT_TRUE(otherPc.Recorder()->RecordBatch(other))
            << otherPc.First()->LastError().ToString().toStdString();
    }
    for (int i = 0; i < 2; ++i) {
        const QString table = d.Identifier(groups[i]);
        EXPECT_EQ(Columns(table).mid(5),
                  (QStringList{d.Identifier(value), d.Identifier(otherValue)}));
        const std::vector<Row> rows = Rows(table, d.Identifier(value));
        // For i = 1 the first value column reads 11, empty, 31, and the second holds 21 in the
        // middle row. Swapped columns or tables would show up as a wrong number.
        ASSERT_EQ(rows.size(), 3U);
        EXPECT_EQ(rows[0].count, 10 + i);
        EXPECT_FALSE(rows[1].count.has_value());
        EXPECT_EQ(rows[2].count, 30 + i);
        EXPECT_EQ(Rows(table, d.Identifier(otherValue))[1].count, 20 + i);
    }
}

// While one instrument records, another registers a group whose table is new and whose several
// value columns each get a row of their own: the rows are taken, not refused for the columns
// they leave empty.
TEST_P(ResultsEngine, SharedGroupTableMadeWhileAnotherInstrumentRecordsTakesItsRows) {
    ASSERT_TRUE(
        Register(QStringLiteral("Lab1"), {Definition(QStringLiteral("SDH"), {{"Count", "int"}})}));
    ASSERT_TRUE(Recorder().StartTestRun(QStringLiteral("Lab1"), QString(), kStart));
    ASSERT_TRUE(Recorder().RecordingInProgress());
    // Lab1's recording blocks changes to existing tables, but PDH does not exist yet, so it can be
    // made and the registration succeeds.
    ASSERT_TRUE(
        Register(QStringLiteral("Lab2"),
                 {Definition(QStringLiteral("PDH"), {{"Count", "int"}, {"Status", "bit"}})}))
        << db_.First()->LastError().ToString().toStdString();
    ASSERT_TRUE(Recorder().StartTestRun(QStringLiteral("Lab2"), QString(), kStart));
    MeasurementBatch batch;
    batch.Add(Record(QStringLiteral("Lab2"), QStringLiteral("PDH"), QStringLiteral("LOS"),
                     QStringLiteral("Count"), 4, kStart + 1));
    // Fills only Status, while the record before it fills only Count. Both columns must therefore
    // allow NULL from the moment the table is made, as it could not be altered while Lab1 records.
    MeasurementRecord status(QStringLiteral("Lab2"), QStringLiteral("PDH"), QStringLiteral("LOF"),
                             kStart + 1);
    status.AddValue(QStringLiteral("Status"), std::make_unique<monitoring::CVellBoolType>(1));
    batch.Add(std::move(status));
    ASSERT_TRUE(Recorder().RecordBatch(batch)) << db_.First()->LastError().ToString().toStdString();
    const std::vector<Row> rows = Rows(QStringLiteral("PDH"));
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].count, 4);
    EXPECT_FALSE(rows[1].count.has_value());
    // A group of one value column keeps it NOT NULL, as before.
    qint16 allowsNulls = 1;
    ASSERT_TRUE(
        db_.First()->AllowsNulls(QStringLiteral("SDH"), QStringLiteral("Count"), &allowsNulls));
    // With a single value column a row has nothing to leave empty, so the stricter form is kept.
    EXPECT_EQ(allowsNulls, 0);
}

// Every measurement table has an index over "[Test Run]": made with the table, kept through a
// rebuild, and added at the next start to a table that lacks it.
TEST_P(ResultsEngine, MeasurementTablesKeepAnIndexOverTheTestRun) {
    const ASqlDialect& d = db_.First()->Dialect();
    // Asks the engine's own catalogue, through the query the dialect supplies, whether the table
    // has its index over the test run. No result counts as no index.
    auto indexed = [&](const QString& table) {
        const ShortQuery query = d.TestRunIndexQuery(table);
        std::optional<qint32> count;
        EXPECT_TRUE(db_.First()->QueryInt(query.sql, {SqlValue::Text(query.arguments[0])}, &count))
            << db_.First()->LastError().ToString().toStdString();
        return count.value_or(0) != 0;
    };
    // Two names that differ only by blanks and one with quoting characters: the index name is
    // derived from the table name, so each table must still get an index of its own.
    const QStringList groups = {QStringLiteral("SDH"), QStringLiteral("S D H"),
                                QStringLiteral("x\"]; --")};
    std::vector<MeasurementTableDefinition> definitions;
    for (const QString& group : groups) {
        definitions.push_back(Definition(group, {{"Count", "int"}}));
    }
    ASSERT_TRUE(Register(QStringLiteral("Lab1"), definitions))
        << db_.First()->LastError().ToString().toStdString();
    for (const QString& group : groups) {
        EXPECT_TRUE(indexed(group)) << group.toStdString();
    }
    // A column the definitions no longer name becomes nullable; SQLite rebuilds the table for it.
    ASSERT_TRUE(
        Register(QStringLiteral("Lab1"), {Definition(QStringLiteral("SDH"), {{"Status", "bit"}})}))
        << db_.First()->LastError().ToString().toStdString();
    // The nullable Count shows that the table was really changed, and the next check that the
    // index is there after the change.
    qint16 allowsNulls = 0;
    ASSERT_TRUE(
        db_.First()->AllowsNulls(QStringLiteral("SDH"), QStringLiteral("Count"), &allowsNulls));
    EXPECT_NE(allowsNulls, 0);
    EXPECT_TRUE(indexed(QStringLiteral("SDH")));

    // A table of an older program, without the index.
    ASSERT_TRUE(db_.First()->Execute(
        QStringLiteral("DROP INDEX %1")
            .arg(d.Quote(d.Identifier(ASqlDialect::TestRunIndexName(QStringLiteral("S D H")))))));
    ASSERT_FALSE(indexed(QStringLiteral("S D H")));
    ResultsDatabase restarted;
    // Connecting is enough to add the missing index; no registration is needed for it.
    ASSERT_TRUE(Connect(restarted));
    EXPECT_TRUE(indexed(QStringLiteral("S D H")));
    // Calling it again when no index is missing succeeds too, so it can be repeated.
    EXPECT_TRUE(restarted.Catalogue()->AddMissingTestRunIndexes());
}

// Result numbers of a batch over several tables continue after rows another program wrote, and a
// batch that failed leaves no number taken: the next batch goes on from the last row stored.
TEST_P(ResultsEngine, ResultNumbersContinueAfterForeignRowsAndFailedBatches) {
    ASSERT_TRUE(
        Register(QStringLiteral("Lab1"), {Definition(QStringLiteral("SDH"), {{"Count", "int"}}),
                                          Definition(QStringLiteral("PDH"), {{"Count", "int"}})}));
    ASSERT_TRUE(Recorder().StartTestRun(QStringLiteral("Lab1"), QString(), kStart));
    // Records one value in the named table as its own batch; the value also serves as the offset
    // of its time.
    auto record = [&](const QString& group, qint32 value) {
        MeasurementBatch batch;
        batch.Add(Record(QStringLiteral("Lab1"), group, QStringLiteral("B1"),
                         QStringLiteral("Count"), value, kStart + value));
        return Recorder().RecordBatch(batch);
    };
    ASSERT_TRUE(record(QStringLiteral("SDH"), 1));
    const ASqlDialect& d = db_.First()->Dialect();
    // Writes row 40 past the recorder, by position: group test 1, run 1, result number 40,
    // measurement, time, Count. The recorder has last given 1 and must notice the jump before its
    // next row.
    ASSERT_TRUE(db_.First()->Execute(
        QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?, ?, ?)")
            .arg(d.Quote(QStringLiteral("SDH"))),
        {SqlValue::Int(1), SqlValue::Int(1), SqlValue::Int(40),
         SqlValue::Text(QStringLiteral("B9")), SqlValue::DateTime(kStart), SqlValue::Int(2)}));
    ASSERT_TRUE(record(QStringLiteral("SDH"), 3));

    // Both tables in one batch, the second gone: nothing of it stays, no number is used up.
    ASSERT_TRUE(db_.First()->Execute(
        QStringLiteral("ALTER TABLE %1 RENAME TO %2")
            .arg(d.Quote(QStringLiteral("PDH")), d.Quote(QStringLiteral("PDH away")))));
    MeasurementBatch both;
    both.Add(Record(QStringLiteral("Lab1"), QStringLiteral("SDH"), QStringLiteral("B1"),
                    QStringLiteral("Count"), 4, kStart + 4));
    both.Add(Record(QStringLiteral("Lab1"), QStringLiteral("PDH"), QStringLiteral("B1"),
                    QStringLiteral("Count"), 4, kStart + 4));
    EXPECT_FALSE(Recorder().RecordBatch(both));
    ASSERT_TRUE(db_.First()->Execute(
        QStringLiteral("ALTER TABLE %1 RENAME TO %2")
            .arg(d.Quote(QStringLiteral("PDH away")), d.Quote(QStringLiteral("PDH")))));
    // The second attempt takes the numbers the failed one would have had: 42 in SDH and 1 in PDH.
    ASSERT_TRUE(Recorder().RecordBatch(both)) << db_.First()->LastError().ToString().toStdString();

    std::vector<qint32> numbers;
    for (const Row& row : Rows(QStringLiteral("SDH"))) {
        numbers.push_back(row.resultId);
    }
    // 1 came from the recorder, 40 from the foreign row, 41 followed it, and 42 belongs to the
    // repeated batch. Numbers used up by the failure would have made it 43.
    EXPECT_EQ(numbers, (std::vector<qint32>{1, 40, 41, 42}));
    ASSERT_EQ(Rows(QStringLiteral("PDH")).size(), 1U);
    EXPECT_EQ(Rows(QStringLiteral("PDH"))[0].resultId, 1);
}

namespace {

// The rows another connection sees: what is committed.
std::vector<qint32> CommittedNumbers(const EngineDatabase& engine, const QString& table,
                                     const QString& instrument) {
    odbc::Connection reader;
    std::vector<qint32> numbers;
    EXPECT_TRUE(reader.Open(engine.ConnectString(), 5));
    odbc::Statement statement(reader, 5);
    // Measurement rows carry only the run number, so the instrument is found through TestRuns. It
    // is bound as a parameter, while the table name is pasted between quotes and must therefore
    // contain none.
    EXPECT_TRUE(statement.ExecDirect(
        QStringLiteral("SELECT m.\"Result ID\" FROM \"%1\" m JOIN \"TestRuns\" r ON r.\"Test "
                       "Run\" = m.\"Test Run\" WHERE r.\"Instrument\" = ? ORDER BY 1")
            .arg(table),
        {SqlValue::Text(instrument)}))
        << statement.Error().ToString().toStdString();
    bool hasRow = false;
    while (statement.Fetch(&hasRow)) {
        SqlValue value;
        EXPECT_TRUE(statement.GetValue(1, SqlType::Integer, &value));
        numbers.push_back(value.ToInt());
    }
    return numbers;
}

}  // namespace

namespace {

// A batch of two rows, B1 and B2, with the same value and time. In the tests below each such batch
// accounts for two consecutive result numbers.
MeasurementBatch TwoItems(const QString& instrument, qint32 value) {
    MeasurementBatch made;
    for (const QString& item : {QStringLiteral("B1"), QStringLiteral("B2")}) {
        made.Add(Record(instrument, QStringLiteral("SDH"), item, QStringLiteral("Count"), value,
                        kStart + value));
    }
    return made;
}

// The one value column is NOT NULL, and text in a column of numbers is stored as NULL.
MeasurementBatch Refused(const QString& instrument) {
    MeasurementBatch refused;
    // The batch consists of this one row, so nothing in it could be stored.
    MeasurementRecord text(instrument, QStringLiteral("SDH"), QStringLiteral("B1"), kStart + 1);
    text.AddValue(QStringLiteral("Count"),
                  std::make_unique<monitoring::CVellCStringType>(QStringLiteral("x")));
    refused.Add(std::move(text));
    return refused;
}

}  // namespace

// Between OpenTick() and CommitTick() the batches of several instruments share one transaction:
// they become visible together, or not at all once one of them fails.
TEST_P(ResultsEngine, ATicksBatchesShareOneCommitAndAFailedBatchLosesTheWholeTick) {
    const auto counts = Definition(QStringLiteral("SDH"), {{"Count", "int"}});
    for (const QString& instrument : {QStringLiteral("Lab1"), QStringLiteral("Lab2")}) {
        ASSERT_TRUE(Register(instrument, {counts}));
        ASSERT_TRUE(Recorder().StartTestRun(instrument, QString(), kStart));
    }
    ASSERT_TRUE(Recorder().OpenTick());
    ASSERT_TRUE(Recorder().RecordBatch(TwoItems(QStringLiteral("Lab1"), 1)));
    ASSERT_TRUE(Recorder().RecordBatch(TwoItems(QStringLiteral("Lab2"), 2)));
    ASSERT_TRUE(Recorder().RecordBatch(TwoItems(QStringLiteral("Lab1"), 3)));
    // The batches were accepted but not committed, so another connection finds no rows yet.
    EXPECT_TRUE(CommittedNumbers(*engine_, QStringLiteral("SDH"), QStringLiteral("Lab1")).empty());
    ASSERT_TRUE(Recorder().CommitTick()) << db_.First()->LastError().ToString().toStdString();
    // Numbers are given in the order of the batches: Lab1 gets 1 and 2, Lab2 gets 3 and 4, Lab1's
    // second batch 5 and 6.
    EXPECT_EQ(CommittedNumbers(*engine_, QStringLiteral("SDH"), QStringLiteral("Lab1")),
              (std::vector<qint32>{1, 2, 5, 6}));
    EXPECT_EQ(CommittedNumbers(*engine_, QStringLiteral("SDH"), QStringLiteral("Lab2")),
              (std::vector<qint32>{3, 4}));

    // A batch that fails leaves the tick's transaction in no state to commit: none of it stays.
    ASSERT_TRUE(Recorder().OpenTick());
    // Accepted at first and lost later: the failure of the next batch takes this one with it.
    ASSERT_TRUE(Recorder().RecordBatch(TwoItems(QStringLiteral("Lab2"), 4)));
    EXPECT_FALSE(Recorder().RecordBatch(Refused(QStringLiteral("Lab1"))));
    // The error is classed as a refusal of the data, which sets it apart from a database that does
    // not answer.
    EXPECT_TRUE(RefusedForContent(db_.First()->LastError()))
        << db_.First()->LastError().ToString().toStdString();
    EXPECT_TRUE(Recorder().TickLost());
    // The batch itself is valid. It is turned away because the tick is already lost, and storing
    // it would only pretend that it could be committed.
    EXPECT_FALSE(Recorder().RecordBatch(TwoItems(QStringLiteral("Lab2"), 5)));
    // The failed commit closes the tick as well; the batch after it is recorded outside any tick.
    EXPECT_FALSE(Recorder().CommitTick());
    EXPECT_EQ(CommittedNumbers(*engine_, QStringLiteral("SDH"), QStringLiteral("Lab2")),
              (std::vector<qint32>{3, 4}));
    // Out of a tick, each batch commits on its own.
    ASSERT_TRUE(Recorder().RecordBatch(TwoItems(QStringLiteral("Lab2"), 6)));
    // The new rows are 7 and 8, directly after the 6 committed before, so the lost tick used up no
    // numbers.
    EXPECT_EQ(CommittedNumbers(*engine_, QStringLiteral("SDH"), QStringLiteral("Lab2")),
              (std::vector<qint32>{3, 4, 7, 8}));
}

// The recorder loses a whole tick when one batch is refused. The manager on top of it has to store
// the remaining batches all the same and put only the refused one aside.
TEST_P(ResultsEngine, TheManagersTickKeepsTheOtherBatchesOfARefusedOne) {
    results::ResultsManagerOptions options;
    options.installDir = engine_->Folder();
    options.periodMs = 50;
    QStringList notices;
    // The callback writes into notices by reference. The list is declared before the manager and
    // so is destroyed after it.
    options.databaseNotice = [&notices](const QString& text) { notices << text; };
    results::ResultsManager manager(&db_, options);
    const auto counts = Definition(QStringLiteral("SDH"), {{"Count", "int"}});
    for (const QString& instrument : {QStringLiteral("Lab1"), QStringLiteral("Lab2")}) {
        ASSERT_TRUE(manager.RegisterDefinitions(instrument, {counts}));
        manager.TestRunStarted(instrument, QString(), kStart);
    }
    // Posted back to back, as a tick's batches come.
    manager.RecordMeasurements(TwoItems(QStringLiteral("Lab1"), 1));
    manager.RecordMeasurements(TwoItems(QStringLiteral("Lab2"), 1));
    manager.RecordMeasurements(Refused(QStringLiteral("Lab1")));
    manager.RecordMeasurements(TwoItems(QStringLiteral("Lab2"), 2));
    // Waits for the notice as well as for the empty queue, since the refusal has to be told and
    // not only skipped.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return manager.PendingJobs() == 0 && !notices.isEmpty(); }, 20000));
    // The database answered all along: the others were never held back as in an outage.
    EXPECT_FALSE(notices.contains(results::ResultsManager::AvailableAgainText()))
        << notices.join(QLatin1Char('\n')).toStdString();
    // Set aside means refused for its content; held means waiting for the database to come back.
    // The refused batch must count as the first, because trying it again could not help.
    EXPECT_EQ(manager.SetAsideCount(), 1);
    EXPECT_EQ(manager.HeldBatchCount(), 0);
    // Lab1 has one valid batch of two rows and Lab2 has two of them. The committed rows read below
    // must agree, so that a batch tried again is neither counted nor stored twice.
    EXPECT_EQ(manager.RowsWritten(QStringLiteral("Lab1")), 2);
    EXPECT_EQ(manager.RowsWritten(QStringLiteral("Lab2")), 4);
    EXPECT_EQ(CommittedNumbers(*engine_, QStringLiteral("SDH"), QStringLiteral("Lab1")).size(), 2U);
    EXPECT_EQ(CommittedNumbers(*engine_, QStringLiteral("SDH"), QStringLiteral("Lab2")).size(), 4U);
}

TEST_P(ResultsEngine, TwoPcsTakingTurnsOnOneTableNeverShareAResultNumber) {
    ResultsDatabase otherPc;
    ASSERT_TRUE(Connect(otherPc));
    const auto counts = Definition(QStringLiteral("SDH"), {{"Count", "int"}});
    ASSERT_TRUE(Register(QStringLiteral("Lab1"), {counts}));
    ASSERT_TRUE(Register(QStringLiteral("Lab2"), {counts}, &otherPc));
    ASSERT_TRUE(Recorder().StartTestRun(QStringLiteral("Lab1"), QString(), kStart));
    ASSERT_TRUE(otherPc.Recorder()->StartTestRun(QStringLiteral("Lab2"), QString(), kStart));
    // One complete tick with three rows. The && chain stops at the first step that fails, so
    // nothing is committed after a refused batch.
    auto tick = [](ResultsRecorder& recorder, const QString& instrument, qint32 value) {
        MeasurementBatch batch;
        for (int item = 0; item < 3; ++item) {
            batch.Add(Record(instrument, QStringLiteral("SDH"), QStringLiteral("B%1").arg(item),
                             QStringLiteral("Count"), value, kStart + value));
        }
        return recorder.OpenTick() && recorder.RecordBatch(batch) && recorder.CommitTick();
    };
    // Each PC writes between two ticks of the other, so a number remembered from its own last tick
    // is out of date each time.
    for (qint32 value = 1; value <= 3; ++value) {
        ASSERT_TRUE(tick(Recorder(), QStringLiteral("Lab1"), value));
        ASSERT_TRUE(tick(*otherPc.Recorder(), QStringLiteral("Lab2"), value))
            << otherPc.First()->LastError().ToString().toStdString();
    }
    // Ticks of three rows alternate: 1 to 3 here, 4 to 6 there, 7 to 9 here, and so on up to 18.
    // The two lists together contain each number once.
    EXPECT_EQ(CommittedNumbers(*engine_, QStringLiteral("SDH"), QStringLiteral("Lab1")),
              (std::vector<qint32>{1, 2, 3, 7, 8, 9, 13, 14, 15}));
    EXPECT_EQ(CommittedNumbers(*engine_, QStringLiteral("SDH"), QStringLiteral("Lab2")),
              (std::vector<qint32>{4, 5, 6, 10, 11, 12, 16, 17, 18}));
}

TEST_P(ResultsEngine, TextBeyondTheBoundBufferAndOutsideAsciiIsStoredWhole) {
    ASSERT_TRUE(
        Register(QStringLiteral("Lab1"), {Definition(QStringLiteral("SDH"), {{"Count", "int"}})}));
    ASSERT_TRUE(Recorder().StartTestRun(QStringLiteral("Lab1"), QString(), kStart));
    // Short first, so the kept statements were bound before the longer names come.
    const QStringList names = {
        QStringLiteral("B1"), QStringLiteral("µV Ω °C"),
        QString(16, QChar(0x03A9)) + QStringLiteral("\U0001D11E") + QString(15, QLatin1Char('x')),
        QStringLiteral("B2")};
    // The third name has 16 omegas, one character outside the 16-bit range and 15 letters. That is
    // 33 UTF-16 units, with a surrogate pair at units 17 and 18, so a split there would damage the
    // text.
    for (qsizetype i = 0; i < names.size(); ++i) {
        MeasurementBatch batch;
        batch.Add(Record(QStringLiteral("Lab1"), QStringLiteral("SDH"), names[i],
                         QStringLiteral("Count"), static_cast<qint32>(i), kStart + i));
        // A short name follows in the same batch, so the statement that has just carried the
        // longer text is used again for a shorter one.
        batch.Add(Record(QStringLiteral("Lab1"), QStringLiteral("SDH"), QStringLiteral("B0"),
                         QStringLiteral("Count"), static_cast<qint32>(i), kStart + i));
        ASSERT_TRUE(Recorder().RecordBatch(batch))
            << db_.First()->LastError().ToString().toStdString();
    }
    QStringList stored;
    for (const Row& row : Rows(QStringLiteral("SDH"))) {
        // The accompanying B0 rows are left out, which leaves one stored name for each round.
        if (row.measurement.trimmed() != QLatin1String("B0")) {
            stored << row.measurement.trimmed();
        }
    }
    // The last name is short again after the longest. It must come back as plain B2, without a
    // remainder of the text bound before it.
    EXPECT_EQ(stored, names);
}
