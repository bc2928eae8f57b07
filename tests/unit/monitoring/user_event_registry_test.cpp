/*
 * Checks how the registry routes the values of a measurement batch to the events registered for
 * them. A single test walks through adding, evaluating, replacing, removing and forgetting. Its
 * steps share one registry and one batch, and the recorded values pile up from step to step, so
 * the expected counts depend on the order of the calls.
 */
#include "monitoring/user_event_registry.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "monitoring/user_event_port.h"
#include "monitoring/vell_value_type.h"

namespace {

using monitoring::CVellLongType;
using monitoring::MeasurementBatch;
using monitoring::MeasurementRecord;

// Records what the registry does to it. Group and result name are fixed, so two of these events
// share a key exactly when instrument and measurement agree.
class RecordingEvent final : public monitoring::AUserEventPort {
public:
    RecordingEvent(QString instrument, QString measurement)
        : instrument_(std::move(instrument)), measurement_(std::move(measurement)) {}
    QString InstrumentName() const override { return instrument_; }
    QString Group() const override { return QStringLiteral("SDH"); }
    QString Measurement() const override { return measurement_; }
    QString Result() const override { return QStringLiteral("Count"); }
    void Evaluate(const monitoring::CVellValueType& measured,
                  const monitoring::CVellCTimeType& time) override {
        seen.emplace_back(measured.GetLong(), time.GetTime());
    }
    void Attach() override { ++attached; }
    void Reset() override { ++resets; }

    // Value and time pairs in order of arrival; Reset does not empty the list.
    std::vector<std::pair<qint32, qint64>> seen;
    int attached = 0;
    int resets = 0;

private:
    QString instrument_, measurement_;
};

// Builds a record with a single long value in the same group that RecordingEvent reports.
MeasurementRecord Record(const QString& instrument, const QString& measurement,
                         const QString& valueName, qint32 value, qint64 time) {
    MeasurementRecord record(instrument, QStringLiteral("SDH"), measurement, time);
    record.AddValue(valueName, std::make_unique<CVellLongType>(value));
    return record;
}

// Each value reaches the event registered under its instrument, group, measurement and value
// name, with the record's time; registering another under the same key resets and replaces the
// first; a removed event hears nothing more.
TEST(UserEventRegistry, ValuesReachTheirEventsOnly) {
    monitoring::CUserEventRegistry registry;
    RecordingEvent b1(QStringLiteral("Lab1"), QStringLiteral("B1"));
    RecordingEvent again(QStringLiteral("Lab1"), QStringLiteral("B1"));
    RecordingEvent elsewhere(QStringLiteral("Lab2"), QStringLiteral("B1"));
    registry.Add(&b1);
    registry.Add(&elsewhere);
    MeasurementBatch batch;
    // Only the first and last records match b1: the second differs in measurement, the third in
    // value name. No record is for Lab2.
    batch.Add(Record(QStringLiteral("Lab1"), QStringLiteral("B1"), QStringLiteral("Count"), 5, 11));
    batch.Add(Record(QStringLiteral("Lab1"), QStringLiteral("B2"), QStringLiteral("Count"), 6, 12));
    batch.Add(Record(QStringLiteral("Lab1"), QStringLiteral("B1"), QStringLiteral("Other"), 8, 12));
    batch.Add(Record(QStringLiteral("Lab1"), QStringLiteral("B1"), QStringLiteral("Count"), 7, 13));
    registry.Evaluate(batch);
    EXPECT_EQ(b1.seen, (std::vector<std::pair<qint32, qint64>>{{5, 11}, {7, 13}}));
    EXPECT_TRUE(elsewhere.seen.empty());
    EXPECT_EQ(b1.attached, 1);

    // Only what is newer than a time already judged.
    registry.Evaluate(batch, 11);
    // The limit itself is excluded: the value at time 11 is skipped and the one at 13 is added, so
    // two become three.
    EXPECT_EQ(b1.seen.size(), 3U);

    registry.Add(&again);
    EXPECT_EQ(b1.resets, 1);
    // Removal goes by the event and not by its key, since b1 still has the same key as the event
    // that replaced it.
    EXPECT_FALSE(registry.Remove(&b1));  // no longer registered
    ASSERT_TRUE(registry.Remove(&again));
    EXPECT_EQ(again.resets, 1);
    registry.Evaluate(batch);
    EXPECT_EQ(b1.seen.size(), 3U);
    EXPECT_TRUE(again.seen.empty());

    // An event deleted while registered leaves quietly and is never judged again.
    {
        RecordingEvent gone(QStringLiteral("Lab1"), QStringLiteral("B1"));
        registry.Add(&gone);
        // Has to come before the closing brace, which destroys the event; otherwise the registry
        // would keep a pointer to a dead object.
        registry.Forget(&gone);
        EXPECT_EQ(gone.resets, 0);
    }
    registry.Evaluate(batch);
    // This is the last event still registered, so the registry must be empty afterwards.
    ASSERT_TRUE(registry.Remove(&elsewhere));
    EXPECT_TRUE(registry.IsEmpty());
}

}  // namespace
