// Batches that waited in the local journal reach the database on every engine: into the run that
// goes on (its events are told, late) or one that ended meanwhile, and a batch written twice (the
// journal's entry outlived the commit, or the instrument was read again after a restart) gives
// its rows once.

#include <gtest/gtest.h>

#include "monitoring/vell_value_type.h"
#include "tests/integration/results/results_engine_suite.h"

using monitoring::MeasurementBatch;
using monitoring::MeasurementRecord;

namespace {

constexpr qint64 kRunStart = 1767225600;  // 1 January 2026

MeasurementRecord CountRecord(const QString& measurement, qint32 value, qint64 time) {
    MeasurementRecord record(QStringLiteral("Lab1"), QStringLiteral("SDH"), measurement, time);
    record.AddValue(QStringLiteral("Count"), std::make_unique<monitoring::CVellLongType>(value));
    return record;
}

// One record per (measurement, value, seconds after the start).
MeasurementBatch Batch(std::initializer_list<std::tuple<const char*, qint32, qint64>> records) {
    MeasurementBatch batch;
    for (const auto& [measurement, value, offset] : records) {
        batch.Add(CountRecord(QString::fromLatin1(measurement), value, kRunStart + offset));
    }
    return batch;
}

// (measurement, count) of every stored row of the run, in their numbers' order.
std::vector<std::pair<QString, qint32>> Values(const std::vector<Row>& rows, qint32 testRun) {
    std::vector<std::pair<QString, qint32>> values;
    for (const Row& row : rows) {
        if (row.testRun == testRun) {
            values.emplace_back(row.measurement, row.count.value_or(-1));
        }
    }
    return values;
}

}  // namespace

TEST_P(ResultsEngine, HeldBatchesGiveTheirRowsOnceIntoTheirRun) {
    monitoring::MeasurementTableDefinition definition(QStringLiteral("SDH"));
    definition.AddColumn(monitoring::MeasurementTableDefinition::Bracketed(QStringLiteral("Count")),
                         QStringLiteral("int"));
    ASSERT_TRUE(Register(QStringLiteral("Lab1"), {definition}));
    ASSERT_TRUE(Recorder().StartTestRun(QStringLiteral("Lab1"), QStringLiteral("Rack"), kRunStart));
    const results::InstrumentTestRun* run = Recorder().OpenRun(QStringLiteral("Lab1"));
    ASSERT_NE(run, nullptr);
    const qint32 testRun = run->testRun;
    const qint32 groupTest = run->groupTest;

    // Stored live, then held as well (the crash fell between the commit and the journal).
    const MeasurementBatch first = Batch({{"B1", 1, 1}, {"B2", 5, 1}, {"B1", 2, 2}});
    ASSERT_TRUE(Recorder().RecordBatch(first));
    ASSERT_TRUE(Recorder().RecordHeldBatch(first, testRun, groupTest));
    // Read again after a restart: its older half is stored, its newer half is not.
    ASSERT_TRUE(Recorder().RecordHeldBatch(Batch({{"B1", 2, 2}, {"B1", 3, 3}, {"B2", 6, 3}}),
                                           testRun, groupTest))
        << db_.First()->LastError().ToString().toStdString();

    // The run ends while batches still wait; they go into it all the same, once.
    ASSERT_TRUE(Recorder().EndTestRun(QStringLiteral("Lab1"), kRunStart + 9));
    const MeasurementBatch late = Batch({{"B1", 4, 4}, {"B2", 7, 5}});
    ASSERT_TRUE(Recorder().RecordHeldBatch(late, testRun, groupTest))
        << db_.First()->LastError().ToString().toStdString();
    ASSERT_TRUE(Recorder().RecordHeldBatch(late, testRun, groupTest));

    using Values_ = std::vector<std::pair<QString, qint32>>;
    EXPECT_EQ(Values(Rows(QStringLiteral("SDH")), testRun), (Values_{{QStringLiteral("B1"), 1},
                                                                     {QStringLiteral("B2"), 5},
                                                                     {QStringLiteral("B1"), 2},
                                                                     {QStringLiteral("B1"), 3},
                                                                     {QStringLiteral("B2"), 6},
                                                                     {QStringLiteral("B1"), 4},
                                                                     {QStringLiteral("B2"), 7}}));
    // A held group whose table is gone has nowhere to go and does not hold the others back.
    MeasurementBatch stray;
    stray.Add(MeasurementRecord(QStringLiteral("Lab1"), QStringLiteral("No Such Group"),
                                QStringLiteral("B1"), kRunStart + 6));
    EXPECT_TRUE(Recorder().RecordHeldBatch(stray, testRun, groupTest));
}
