// The intervals of a run without data on every engine: kept beside the run (the install scripts
// make their table, the program makes it where a database lacks it), listed in the run's report
// in time order with the gaps an earlier version kept among the run events, and deleted with
// their runs.

#include "results/no_data_intervals.h"

#include <gtest/gtest.h>

#include "monitoring/vell_value_type.h"
#include "results/control_history.h"
#include "results/database_maintenance.h"
#include "results/report_builder.h"
#include "results/summary_report.h"
#include "tests/integration/results/results_engine_suite.h"

using namespace results;

namespace {

constexpr qint64 kStart = 1767225600;  // 1 January 2026, a whole second

// Formats a time as CVellCTimeType does, so the expected report lines follow the same time format
// as the values and need no fixed text.
QString T(qint64 seconds) {
    return monitoring::CVellCTimeType(seconds).Format();
}

// Starts a run and gives its number, or 0 when the start failed or no run is open afterwards. 0
// can stand for failure because the numbering of runs starts at 1.
qint32 StartRun(ResultsRecorder& recorder, const QString& instrument, qint64 start) {
    if (!recorder.StartTestRun(instrument, QStringLiteral("Rack 1"), start)) {
        return 0;
    }
    const InstrumentTestRun* run = recorder.OpenRun(instrument);
    return run != nullptr ? run->testRun : 0;
}

}  // namespace

TEST_P(ResultsEngine, IntervalsWithoutDataAreListedInTheRunsReportInTimeOrder) {
    // Reads go through the second connection while the intervals are written through the first, so
    // what is checked is what was committed.
    CVellDatabase& reader = *db_.Second();
    qint16 exists = 0;
    ASSERT_TRUE(reader.TableExists(NoDataIntervals::kTable, &exists));
    EXPECT_NE(exists, 0) << "made by the install scripts";

    const QString errors = QStringLiteral("Errors");
    monitoring::MeasurementTableDefinition definition(errors);
    definition.AddColumn(monitoring::MeasurementTableDefinition::Bracketed(QStringLiteral("Count")),
                         QStringLiteral("int"));
    ASSERT_TRUE(Register(QStringLiteral("Lab1"), {definition}));
    const qint32 run = StartRun(Recorder(), QStringLiteral("Lab1"), kStart);
    ASSERT_NE(run, 0);

    // A gap as an earlier version kept it, and two told now, the later one first.
    ASSERT_TRUE(
        ControlHistory::Append(*db_.First(), {run, kStart + 20, run_event::kNoData, {}, {}, {}}));
    // The two run events form one gap: kNoData at +20 opens it and kData at +50 closes it. They
    // carry no reason, and the merged list below shows the gap as "connection lost".
    ASSERT_TRUE(
        ControlHistory::Append(*db_.First(), {run, kStart + 50, run_event::kData, {}, {}, {}}));
    ControlHistory history;
    // Written before the interval that starts at +5, so an answer in the order of storing would be
    // wrong.
    ASSERT_TRUE(
        history.NoDataSeen(db_.First(), QStringLiteral("Lab1"), run,
                           {kStart + 100, kStart + 160, QStringLiteral("instrument rebooted")}));
    ASSERT_TRUE(history.NoDataSeen(db_.First(), QStringLiteral("Lab1"), run,
                                   {kStart + 5, kStart + 9, QStringLiteral("records aged out")}));
    // Another run's interval stays out of this one's.
    ASSERT_TRUE(history.NoDataSeen(db_.First(), QStringLiteral("Lab2"), run + 1,
                                   {kStart + 1, kStart + 2, QStringLiteral("program stopped")}));

    std::vector<NoDataInterval> gaps;
    ASSERT_TRUE(NoDataIntervals::ReadRun(reader, run, 0, &gaps));
    // The gap rebuilt from run events (+20 to +50) must land between the two stored intervals (+5
    // and +100), which shows that both sources are merged before sorting. The interval of run + 1
    // is absent although it starts earliest of all, at +1.
    EXPECT_EQ(gaps, (std::vector<NoDataInterval>{
                        {kStart + 5, kStart + 9, QStringLiteral("records aged out")},
                        {kStart + 20, kStart + 50, QStringLiteral("connection lost")},
                        {kStart + 100, kStart + 160, QStringLiteral("instrument rebooted")}}));

    ReportRequest request;
    request.instruments = QStringLiteral("Lab1");
    ReportSources sources;
    sources.database = &reader;
    sources.testRuns = db_.SecondTestRuns();
    sources.tables = {{QStringLiteral("Lab1"), {errors}}};
    sources.installDir = engine_->Folder();
    // The run is still open, so the current group test is the one it belongs to and the report
    // finds it.
    ReportBuilder builder(request, QStringLiteral("host"), Recorder().CurrentGroupTest(),
                          std::move(sources));
    ASSERT_TRUE(builder.Build()) << reader.LastError().ToString().toStdString();
    // Outputs() hands out a base type; the cast gives access to the text and fails the test if the
    // first output is another kind of report.
    const auto* report = dynamic_cast<const SummaryReport*>(builder.Outputs().front().get());
    ASSERT_NE(report, nullptr);
    // The three lines are matched as one block, so their order and the absence of anything between
    // them are checked together.
    const QString lines = QStringLiteral(
                              "    No data from %1 to %2 (records aged out)\n"
                              "    No data from %3 to %4 (connection lost)\n"
                              "    No data from %5 to %6 (instrument rebooted)\n")
                              .arg(T(kStart + 5), T(kStart + 9), T(kStart + 20), T(kStart + 50),
                                   T(kStart + 100), T(kStart + 160));
    EXPECT_TRUE(report->Text().contains(lines)) << report->Text().toStdString();
    EXPECT_FALSE(report->Text().contains(QStringLiteral("program stopped")));
}

// A database made before the table: reading finds nothing, the first interval makes it, and
// outside texts stay texts.
TEST_P(ResultsEngine, ADatabaseWithoutTheIntervalsTableGetsItWhenFirstNeeded) {
    CVellDatabase& database = *db_.First();
    // Takes away the table the install scripts made, which puts the database in the state of one
    // that predates it.
    ASSERT_TRUE(database.Execute(QStringLiteral("DROP TABLE ") +
                                 database.Dialect().Quote(NoDataIntervals::kTable)));
    std::vector<NoDataInterval> gaps;
    // A missing table counts as no intervals and not as an error: the read returns true with an
    // empty list.
    ASSERT_TRUE(NoDataIntervals::ReadRun(database, 7, 0, &gaps));
    EXPECT_TRUE(gaps.empty());
    // Its gaps as the run events kept them, the last one still open.
    ASSERT_TRUE(ControlHistory::Append(database, {8, kStart + 3, run_event::kNoData, {}, {}, {}}));
    // The gap has a kNoData event and no kData after it. The third argument supplies the end of
    // such an open gap, here +30; the calls that pass 0 have no open gap to close.
    ASSERT_TRUE(NoDataIntervals::ReadRun(database, 8, kStart + 30, &gaps));
    EXPECT_EQ(gaps, (std::vector<NoDataInterval>{
                        {kStart + 3, kStart + 30, QStringLiteral("connection lost")}}));

    // The quotes and the DROP statement would end a literal if the name were pasted into the SQL.
    // TestRuns is looked up at the end to show that it was stored as plain text.
    const QString instrument = QStringLiteral("o'brien \"lab\"; DROP TABLE \"TestRuns\"");
    ControlHistory history;
    // Run 0 means that no run is open. The call succeeds without storing anything, so a caller
    // need not treat it as a failure.
    EXPECT_TRUE(history.NoDataSeen(&database, instrument, 0, {kStart, kStart + 1, {}}))
        << "no run: nothing to record";
    // This first real interval creates the missing table. The reason has 400 characters and is cut
    // to kTextLength, not refused.
    ASSERT_TRUE(history.NoDataSeen(&database, instrument, 7,
                                   {kStart + 10, kStart + 70, QString(400, QLatin1Char('r'))}));
    ASSERT_TRUE(NoDataIntervals::ReadRun(database, 7, 0, &gaps));
    ASSERT_EQ(gaps.size(), 1U);
    EXPECT_EQ(gaps[0].from, kStart + 10);
    EXPECT_EQ(gaps[0].to, kStart + 70);
    EXPECT_EQ(gaps[0].reason.size(), NoDataIntervals::kTextLength);
    qint16 exists = 0;
    ASSERT_TRUE(database.TableExists(QStringLiteral("TestRuns"), &exists));
    EXPECT_NE(exists, 0);
}

// The maintenance's deletion takes a run's intervals and run events with it; other runs keep
// theirs.
TEST_P(ResultsEngine, DeletedRunsTakeTheirIntervalsAndEventsWithThem) {
    ControlHistory history;
    std::vector<qint32> runs;
    // Two runs that differ in instrument, number and times, shifted by 100 seconds. Each is ended
    // and gets one interval and one event, so that whatever is left after the deletion can be
    // attributed to its run.
    for (int i = 0; i < 2; ++i) {
        const QString instrument = QStringLiteral("Lab%1").arg(i + 1);
        const qint32 run = StartRun(Recorder(), instrument, kStart + 100 * i);
        ASSERT_NE(run, 0);
        ASSERT_TRUE(Recorder().EndTestRun(instrument, kStart + 100 * i + 90));
        ASSERT_TRUE(history.NoDataSeen(
            db_.First(), instrument, run,
            {kStart + 100 * i + 10, kStart + 100 * i + 20, QStringLiteral("connection lost")}));
        ASSERT_TRUE(ControlHistory::Append(*db_.First(), {run,
                                                          kStart + 100 * i + 5,
                                                          run_event::kTake,
                                                          QStringLiteral("asmith"),
                                                          QStringLiteral("PC"),
                                                          {}}));
        runs.push_back(run);
    }
    // DeleteInBatches() is called directly with the numbers, so no chooser is given, and the pause
    // does nothing to keep the test quick.
    DatabaseMaintenance maintenance(Catalogue(), nullptr, [](int) {});
    // Only the first run is named; the second serves as the control that the deletion is limited
    // to the given numbers.
    ASSERT_TRUE(maintenance.DeleteInBatches({QString::number(runs[0])}));

    std::vector<NoDataInterval> gaps;
    std::vector<RunEvent> events;
    // The reads must succeed as well: an empty list from a failed query would otherwise pass for a
    // deletion.
    ASSERT_TRUE(NoDataIntervals::ReadRun(*db_.First(), runs[0], 0, &gaps));
    ASSERT_TRUE(ControlHistory::ReadRun(*db_.First(), runs[0], &events));
    EXPECT_TRUE(gaps.empty());
    EXPECT_TRUE(events.empty());
    ASSERT_TRUE(NoDataIntervals::ReadRun(*db_.First(), runs[1], 0, &gaps));
    ASSERT_TRUE(ControlHistory::ReadRun(*db_.First(), runs[1], &events));
    EXPECT_EQ(gaps.size(), 1U);
    EXPECT_EQ(events.size(), 1U);
}
