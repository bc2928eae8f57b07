/*
 * Checks when a user event decides to notify and what it then sends. A Fixture connects a real
 * event to a clock moved by hand and to ports that record. Tests feed measured values through
 * Value and let time pass through Tick, then count or compare the recorded texts. The comparison
 * rules and the choice of threshold type are tested on their own, without running a sequence.
 */
#include "monitoring/user_event.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <cmath>
#include <ostream>
#include <vector>

#include "monitoring/notification_port.h"
#include "monitoring/results_port.h"
#include "tests/support/scoped_time_texts.h"

using monitoring::ATickObserver;
using monitoring::CVellBoolType;
using monitoring::CVellDoubleType;
using monitoring::CVellLongType;

namespace {

// A clock that moves only when a test calls Tick. It keeps plain pointers, so an event has to
// remove itself before it is destroyed.
class ManualTick final : public monitoring::ATickSubject {
public:
    void AddObserver(ATickObserver* observer) override { observers.push_back(observer); }
    void RemoveObserver(ATickObserver* observer) override { std::erase(observers, observer); }
    qint64 NewestMeasurementTime() const override { return newest; }
    void Tick(qint64 time) {
        newest = time;
        // Walks a copy of the list, because an observer that removes itself during Update would
        // change the vector being iterated.
        for (ATickObserver* o : std::vector<ATickObserver*>(observers)) {
            o->Update(*this);
        }
    }
    std::vector<ATickObserver*> observers;
    qint64 newest = 0;
};

// Keeps everything queued so a test can look at it later. A mail is stored as subject, body and
// recipient joined by bars, so one string comparison covers all three.
class RecordingPort final : public monitoring::ANotificationPort {
public:
    bool QueueEventText(const QString& text) override {
        texts << text;
        return true;
    }
    void QueueMail(const QString& subject, const QString& body, const QString& to) override {
        mails << subject + QLatin1Char('|') + body + QLatin1Char('|') + to;
    }
    QStringList texts;
    QStringList mails;
};

// Records notifications only; the other overrides are empty because the interface requires them
// and no test here looks at them.
class RecordingResults final : public monitoring::AResultsPort {
public:
    bool DatabaseInitialised() const override { return true; }
    void TestRunStarted(const QString&, const QString&, qint64) override {}
    void TestRunEnded(const QString&, qint64) override {}
    void ConnectionLost(const QString&) override {}
    void ConnectionRestored(const QString&) override {}
    void SetInstrumentState(const QString&, const QString&) override {}
    void QueueNotification(const QString& text, const QString& to) override {
        notifications << text + QLatin1Char('|') + to;
    }
    QStringList notifications;
};

// Owns everything an event needs. Tests declare it before their event, so the event is destroyed
// first and can still detach from the tick.
struct Fixture {
    // Time 100 reads "01/01/70 00:01:40".
    testing_support::ScopedTimeTexts timeTexts;
    ManualTick tick;
    RecordingPort port;
    RecordingResults results;
    int alerts = 0;
    // Declared after the objects it points to, so they exist when it is built. The lambda captures
    // this, so a Fixture must not be copied or moved.
    monitoring::CUserEventContext context{&tick, &port, &results, [this] { ++alerts; }};

    // Makes an event that triggers on an integer of at least 5 and attaches it at once, so ticks
    // already reach it when the test gets it.
    std::unique_ptr<monitoring::CUserEvent> Event(qint32 duration, bool single,
                                                  qint32 channels = 1) {
        auto event = monitoring::CreateUserEvent(
            &context, channels, QStringLiteral("int"), QStringLiteral("Lab1"), QStringLiteral("G1"),
            QStringLiteral("B1"), QStringLiteral("Count"), QStringLiteral(">="), 1, 5, 1.0,
            duration, single, QStringLiteral("ops@example.test"),
            QStringLiteral("pager@example.test"));
        event->Attach();
        return event;
    }
};

void Value(monitoring::CUserEvent& event, qint32 count, qint64 time) {
    event.Evaluate(CVellLongType(count), monitoring::CVellCTimeType(time));
}

// One row of the comparison table. The values are shared pointers because rows are copied when the
// table is built.
struct CompareCase {
    const char* name;
    std::shared_ptr<monitoring::CVellValueType> measured;
    const char* condition;
    std::shared_ptr<monitoring::CVellValueType> threshold;
    int expected;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
    *os << c.name;
}

class Comparators : public testing::TestWithParam<CompareCase> {};

// The expected result is 1 for a match and 0 for anything else, including a pair or condition that
// cannot be compared.
TEST_P(Comparators, CompareByMeasuredTypeAndCondition) {
    const CompareCase& c = GetParam();
    EXPECT_EQ(monitoring::AUserEventNotifier::Compare(*c.measured, QString::fromLatin1(c.condition),
                                                      *c.threshold),
              c.expected);
}

// LongAtLeastSigned pins signed comparison: read as unsigned, -1 would be 4294967295 and pass ">=
// 1". NaN fails each ordered comparison, so it gives 0. The condition ">" is not recognised, so 5
// > 1 still gives 0, and a measured text gives 0 even where it spells the threshold.
INSTANTIATE_TEST_SUITE_P(
    Table, Comparators,
    testing::Values(CompareCase{"LongEqual", std::make_shared<CVellLongType>(5), "=",
                                std::make_shared<CVellLongType>(5), 1},
                    CompareCase{"LongAtLeastSigned", std::make_shared<CVellLongType>(-1),
                                ">=", std::make_shared<CVellLongType>(1), 0},
                    CompareCase{"LongAtMost", std::make_shared<CVellLongType>(4),
                                "<=", std::make_shared<CVellLongType>(5), 1},
                    CompareCase{"BoolSet", std::make_shared<CVellBoolType>(1), "=",
                                std::make_shared<CVellBoolType>(1), 1},
                    CompareCase{"BoolClear", std::make_shared<CVellBoolType>(0), "=",
                                std::make_shared<CVellBoolType>(1), 0},
                    CompareCase{"DoubleAtLeast", std::make_shared<CVellDoubleType>(1e-3),
                                ">=", std::make_shared<CVellDoubleType>(1e-4), 1},
                    CompareCase{"DoubleNotANumber", std::make_shared<CVellDoubleType>(std::nan("")),
                                "<=", std::make_shared<CVellDoubleType>(1.0), 0},
                    CompareCase{"UnknownCondition", std::make_shared<CVellLongType>(5), ">",
                                std::make_shared<CVellLongType>(1), 0},
                    CompareCase{"TypeWithoutComparison",
                                std::make_shared<monitoring::CVellCStringType>(QStringLiteral("5")),
                                "=", std::make_shared<CVellLongType>(5), 0}),
    [](const testing::TestParamInfo<CompareCase>& p) { return std::string(p.param.name); });

TEST(UserEventSequence, DurationOneNotifiesOnceUntilCleared) {
    Fixture f;
    auto event = f.Event(1, false);
    // With a duration of 1 the first value at or above 5 notifies at once, without a tick. The 7
    // and 9 belong to the same spell and stay silent.
    Value(*event, 5, 100);
    Value(*event, 7, 101);
    Value(*event, 9, 102);
    ASSERT_EQ(f.port.texts.size(), 1);
    EXPECT_EQ(f.port.texts[0],
              QStringLiteral("Instrument Lab1 : B1 Count triggered at 01/01/70 00:01:40\n"));
    Value(*event, 2, 103);  // clears the state
    Value(*event, 6, 104);
    EXPECT_EQ(f.port.texts.size(), 2);
}

TEST(UserEventSequence, DurationTenNotifiesAtTheTickTenSecondsLater) {
    Fixture f;
    auto event = f.Event(10, false);
    Value(*event, 5, 100);
    // The spell began at 100, so this tick is only 5 s into it; the one at 110 completes the 10 s.
    // At 120 the spell still runs but has already been told.
    f.tick.Tick(105);
    EXPECT_TRUE(f.port.texts.isEmpty());
    f.tick.Tick(110);
    EXPECT_EQ(f.port.texts.size(), 1);
    f.tick.Tick(120);
    EXPECT_EQ(f.port.texts.size(), 1);
}

TEST(UserEventSequence, DurationTenNotifiesWhenALowerValueEndsALongEnoughSpell) {
    Fixture f;
    auto event = f.Event(10, false);
    Value(*event, 5, 100);
    // No tick comes in between. The low value ends a spell of 112 - 100 = 12 s, long enough for
    // the 10 s duration, so the notification goes out now and the state is cleared straight after.
    Value(*event, 1, 112);
    EXPECT_EQ(f.port.texts.size(), 1);
    EXPECT_EQ(event->Elapsed(), 0);
    EXPECT_FALSE(event->Notified());
}

TEST(UserEventSequence, OncePerRunDisarmsUntilRegisteredAgain) {
    Fixture f;
    auto event = f.Event(1, true);
    Value(*event, 5, 100);
    Value(*event, 0, 101);
    // A new spell after a clearing value would notify again for a repeating event; this one was
    // disarmed by its first notification, and the later tick changes nothing either.
    Value(*event, 5, 102);
    f.tick.Tick(200);
    EXPECT_EQ(f.port.texts.size(), 1);
    EXPECT_FALSE(event->Armed());
    // Reset followed by Attach arms the event again, so the value at 300 gives the second text.
    event->Reset();  // the next run's registration
    event->Attach();
    Value(*event, 5, 300);
    EXPECT_EQ(f.port.texts.size(), 2);
}

TEST(UserEventSequence, TicksForAnotherSubjectAreIgnored) {
    Fixture f;
    auto event = f.Event(10, false);
    Value(*event, 5, 100);
    ManualTick other;
    // 500 is far beyond the end of the 10 s duration, so the event would notify if it accepted a
    // subject other than the tick in its context.
    other.newest = 500;
    event->Update(other);
    EXPECT_TRUE(f.port.texts.isEmpty());
}

TEST(UserEventSequence, ResetDetachesFromTheTick) {
    Fixture f;
    auto event = f.Event(10, false);
    EXPECT_EQ(f.tick.observers.size(), 1U);
    event->Reset();
    EXPECT_TRUE(f.tick.observers.empty());
    event->Attach();
    // This resets the smart pointer and so destroys the event, unlike event->Reset() above. The
    // destructor must detach too, or the tick would later call a deleted object.
    event.reset();
    EXPECT_TRUE(f.tick.observers.empty());
}

TEST(UserEventDelivery, EveryChosenChannelIsServed) {
    Fixture f;
    // Channels are bits of a mask, here with four of them set. One trigger must then reach the
    // event text, the queued notification, the pager mail and the alert callback once each.
    auto event = f.Event(1, false, 1 | 2 | 4 | 8);
    Value(*event, 5, 100);
    const QString text =
        QStringLiteral("Instrument Lab1 : B1 Count triggered at 01/01/70 00:01:40\n");
    // The pager form drops the leading word and the line end, and serves as both subject and body.
    const QString pager = QStringLiteral("Lab1 : B1 Count triggered at 01/01/70 00:01:40");
    EXPECT_EQ(f.port.texts, QStringList{text});
    EXPECT_EQ(f.results.notifications, QStringList{text + QStringLiteral("|ops@example.test")});
    EXPECT_EQ(f.port.mails, QStringList{pager + QLatin1Char('|') + pager +
                                        QStringLiteral("|pager@example.test")});
    EXPECT_EQ(f.alerts, 1);
}

TEST(UserEventFactory, ItemTypesChooseTheThreshold) {
    Fixture f;
    // Offers all three thresholds at once, 1 for a bool, 7 for an integer and 2.5 for a float, so
    // the result shows which one the item type picked.
    const auto make = [&](const char* type) {
        return monitoring::CreateUserEvent(&f.context, 1, QString::fromLatin1(type), {}, {}, {}, {},
                                           QStringLiteral("="), 1, 7, 2.5, 1, false, {}, {});
    };
    EXPECT_EQ(make("BIT")->ThresholdTypeName(), QStringLiteral("BOOL"));
    EXPECT_EQ(make("int")->ThresholdText(), QStringLiteral("7"));
    EXPECT_EQ(make("Float")->ThresholdText(), QStringLiteral("2.500000"));
    // An unknown item type gives no event, so callers have to check for null.
    EXPECT_EQ(make("text"), nullptr);
}

}  // namespace
