/*
 * Runs the follower against a scripted instrument and a recording results port and checks what it
 * asks, stores and tells. Session computes replies from the record number, Rig wires everything
 * together, and the tests call the follower's coroutines through Sync. The usual path is to learn
 * the items, open or resume a run, read blocks of records, hand changed values to the events and
 * then store them. The instrument's lastRecord and runOpen carry the position from one read to the
 * next, and many tests set them directly to start in the middle of a run.
 */
#include "monitoring/measurement_follower.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <optional>
#include <ostream>
#include <utility>

#include "fake_instrument.h"
#include "monitoring/mrs_parsing.h"
#include "monitoring/notification_port.h"
#include "monitoring/user_event_port.h"
#include "platform/local_time.h"
#include "tests/support/sync.h"

namespace command_id = scpi::command_id;

namespace {

using testing_support::Sync;

// Record numbers are seconds since 1970; this one is in 2026.
constexpr qint64 kBase = 1797000000;

// Stands in for the database: it logs each call for later comparison, and its public fields steer
// the answers the follower gets.
class RecordingResults final : public monitoring::AMeasurementResultsPort {
public:
    bool DatabaseConnected() const override { return true; }
    bool RegisterDefinitions(
        const QString&, const std::vector<monitoring::MeasurementTableDefinition>& d) override {
        definitions = d;
        return true;
    }
    void TestRunStarted(const QString&, const QString&, qint64 start) override {
        starts.push_back(start);
    }
    void MeasurementsRecorded(const monitoring::MeasurementBatch& batch) override {
        // One text per record, such as "B1@1797000982=4". A record stored without a value leaves
        // nothing after the equals sign.
        for (const monitoring::MeasurementRecord& r : batch.Records()) {
            records << QStringLiteral("%1@%2=%3")
                           .arg(r.Measurement())
                           .arg(r.Time().GetTime())
                           .arg(r.Value(0).Format());
        }
    }
    bool RecordMeasurements(const monitoring::MeasurementBatch& batch) override {
        // Returns before anything is logged, so a refused block leaves no trace in records.
        if (refuse) {
            return false;
        }
        MeasurementsRecorded(batch);
        return true;
    }
    monitoring::RunResumption ResumeTestRun(const QString&, const QString&, qint64,
                                            qint64) override {
        ++resumeAsked;
        // The first resumePending calls answer "not known yet". After that resume decides: a
        // record number continues the run from there, and an empty one lets a new run start.
        if (resumePending > 0) {
            --resumePending;
            return {true, std::nullopt};
        }
        return {false, resume};
    }
    void TestRunEnded(const QString&, qint64 end) override { ends.push_back(end); }
    void NoDataSeen(const QString&, qint64 from, qint64 to, const QString& reason) override {
        // Given relative to kBase, so the cases can use small numbers.
        gaps << QStringLiteral("%1-%2 %3").arg(from - kBase).arg(to - kBase).arg(reason);
    }
    // Tells of the takeover once; the next call gives false again until a test sets the flag anew.
    bool RunTakenOver(const QString&) override { return std::exchange(takenOver, false); }
    bool RecordedElsewhere(const QString&) const override { return elsewhere; }
    bool AddUserEvent(monitoring::AUserEventPort* e) override {
        added << e->Measurement();
        return true;
    }
    bool RemoveUserEvent(monitoring::AUserEventPort* e) override {
        removed << e->Measurement();
        return true;
    }
    void UpdateClockOffset(const QString&, qint64) override {}

    std::vector<monitoring::MeasurementTableDefinition> definitions;
    std::vector<qint64> starts;
    std::vector<qint64> ends;
    QStringList records;
    // Each interval without data as "from-to reason", record numbers after kBase.
    QStringList gaps;
    bool refuse = false;
    std::optional<qint64> resume;
    int resumePending = 0;  // answers still pending
    int resumeAsked = 0;
    bool takenOver = false;
    bool elsewhere = false;
    QStringList added;
    QStringList removed;
};

class TextSink final : public monitoring::ANotificationPort {
public:
    bool QueueEventText(const QString& text) override {
        texts << text;
        return true;
    }
    void QueueMail(const QString&, const QString&, const QString&) override {}
    QStringList texts;
};

// A session "S2" with two items: B1 (int count) and LOS (bit status); values come from
// functions of the record number.
struct Session {
    qint64 first = kBase;
    qint64 last = kBase + 100;
    std::function<QString(qint64)> b1 = [](qint64) { return QStringLiteral("0"); };
    std::function<QString(qint64)> los = [](qint64) { return QStringLiteral("0"); };
    int badCounts = 0;  // B1 data replies whose count is wrong, before good ones
    QStringList dataQueries;

    std::optional<QString> Answer(int id, const QString& arg) {
        switch (id) {
            case command_id::kSignalStandard:
                return QStringLiteral("SDH");
            case command_id::kMrsCatalog:
                // S1 is dated January 2026 and S2 February, which makes S2 the newest session, the
                // one the follower should choose.
                return QStringLiteral("2,\"S1\",x,2026,1,1,0,0,0,\"S2\",x,2026,2,1,0,0,0");
            case command_id::kMrsDefinitions:
                return QStringLiteral("2,\"d1\",\"d2\",\"d3\"");
            case command_id::kMrsType:
                if (arg.endsWith(QLatin1String("\"d1\""))) {
                    return QStringLiteral("\"B1,Errors,Count,int\"");
                } else if (arg.endsWith(QLatin1String("\"d2\""))) {
                    return QStringLiteral("\"LOS,Alarms,Status,bit\"");
                } else {
                    // Whatever is neither "d1" nor "d2" is a float Ratio, a kind of item the
                    // follower leaves out.
                    return QStringLiteral("\"X,Other,Ratio,float\"");
                }
            case command_id::kMrsRange:
                return QStringLiteral("%1,%2").arg(first).arg(last);
            case command_id::kMrsData: {
                dataQueries << arg;
                // The argument holds session, item, first and last record, separated by commas;
                // the item keeps its quotes.
                const QStringList parts = arg.split(QLatin1Char(','));
                const qint64 from = parts[2].toLongLong();
                const qint64 to = parts[3].toLongLong();
                QStringList fields;
                const bool bad = badCounts > 0 && parts[1] == QLatin1String("\"d1\"");
                // Both ends belong to the block, so 1000 to 1059 is 60 records. A bad reply claims
                // 61 and still carries 60 values, which makes the count disagree with the content.
                fields << QString::number(bad ? to - from + 2 : to - from + 1);
                if (bad) {
                    --badCounts;
                }
                for (qint64 r = from; r <= to; ++r) {
                    fields << (parts[1] == QLatin1String("\"d1\"") ? b1(r) : los(r));
                }
                return fields.join(QLatin1Char(','));
            }
            default:
                // An unlisted query fails, as one without a reply would.
                return std::nullopt;
        }
    }
};

// Connects the follower to its surroundings. The context and the answer function keep pointers
// into this object, so it must stay where it was built and not be copied. The follower is the last
// member and is therefore destroyed first, while what it points to still exists.
struct Rig {
    Rig() {
        auto fake = std::make_unique<FakeInstrument>(QStringLiteral("Lab1"));
        // Taken before the move below, which hands ownership to the follower; the pointer is valid
        // as long as the follower keeps the instrument.
        instrument = fake.get();
        instrument->answer = [this](int id, const QString& arg) { return session.Answer(id, arg); };
        context.results = &results;
        context.events.notifications = &sink;
        context.userEvents = &registry;
        follower = std::make_unique<monitoring::CMeasurementFollower>(std::move(fake), &context);
    }
    Session session;
    RecordingResults results;
    TextSink sink;
    monitoring::CUserEventRegistry registry;
    monitoring::CMonitoringContext context;
    FakeInstrument* instrument = nullptr;
    std::unique_ptr<monitoring::CMeasurementFollower> follower;
};

TEST(MeasurementFollower, LearnsItemsOfTheNewestSessionAndRegistersTheirGroups) {
    Rig rig;
    EXPECT_TRUE(Sync(rig.follower->LoadMeasurementDefinitions()));
    EXPECT_EQ(rig.follower->MrsSession(), QStringLiteral("S2"));
    ASSERT_EQ(rig.follower->MeasurementItems().size(), 2U);  // the "Ratio" item is skipped
    // The item's key keeps the quotes of the catalogue, because it goes back into later queries as
    // it is.
    EXPECT_EQ(rig.follower->MeasurementItems()[1],
              (monitoring::MeasurementItem{QStringLiteral("\"d2\""), QStringLiteral("LOS"),
                                           QStringLiteral("Alarms"), QStringLiteral("Status"),
                                           QStringLiteral("bit")}));
    ASSERT_EQ(rig.results.definitions.size(), 2U);
    EXPECT_EQ(rig.results.definitions[0].GroupName(), QStringLiteral("Errors"));
    EXPECT_EQ(rig.results.definitions[0].Columns()[0].name, QStringLiteral("[Count]"));
    // The type query names the signal standard before the item, so the standard has to be asked
    // first.
    EXPECT_TRUE(rig.instrument->sent.contains(
        QStringLiteral("%1 \"SDH\",\"d1\"").arg(command_id::kMrsType)));
}

TEST(MeasurementFollower, FirstReadStartsTwentyRecordsBackAndOpensTheRun) {
    Rig rig;
    // The range offers 900 records, yet a first read begins at 1000 - 20 = 980. The value 4 sits
    // right on that first record, so a start one record late would miss it.
    rig.session.first = kBase + 100;
    rig.session.last = kBase + 1000;
    rig.session.b1 = [](qint64 r) {
        return r == kBase + 980 ? QStringLiteral("4") : QStringLiteral("0");
    };
    Sync(rig.follower->PollMeasurements());
    ASSERT_EQ(rig.results.starts, std::vector<qint64>{kBase + 980});
    EXPECT_TRUE(rig.instrument->runOpen);
    // Only changes are stored: the 0 that B1 keeps from 981 on gives a single record.
    EXPECT_EQ(rig.instrument->lastRecord, QString::number(kBase + 1000));
    // Record 980 is value 1 of the block: time 980 + 1 + 1; and its return to 0 at 981.
    EXPECT_EQ(rig.results.records, (QStringList{QStringLiteral("B1@%1=4").arg(kBase + 982),
                                                QStringLiteral("B1@%1=0").arg(kBase + 983)}));
}

TEST(MeasurementFollower, BlocksOfSixtyShareTheirEdgeRecord) {
    Rig rig;
    Sync(rig.follower->LoadMeasurementDefinitions());
    // An open run with a position makes the next fetch go on from there and skips the opening of a
    // run.
    rig.instrument->runOpen = true;
    rig.instrument->lastRecord = QString::number(kBase + 1000);
    rig.session.first = kBase;
    rig.session.last = kBase + 1118;
    // Changes at record 1059 (the shared edge) must be reported once.
    rig.session.b1 = [](qint64 r) {
        return r >= kBase + 1059 ? QStringLiteral("1") : QStringLiteral("0");
    };
    Sync(rig.follower->FetchMeasurements());
    const QStringList b1Queries = rig.session.dataQueries.filter(QStringLiteral("\"d1\""));
    // The second block begins with the last record of the first, 1059, so that a change between
    // two blocks can be seen. Each block has 60 records, edges included.
    EXPECT_EQ(
        b1Queries,
        (QStringList{monitoring::mrs::DataArgument(QStringLiteral("S2"), QStringLiteral("\"d1\""),
                                                   kBase + 1000, kBase + 1059),
                     monitoring::mrs::DataArgument(QStringLiteral("S2"), QStringLiteral("\"d1\""),
                                                   kBase + 1059, kBase + 1118)}));
    // Record 1059 is value 60 of the block that starts at 1000, which gives 1000 + 60 + 1. Its
    // second appearance, as value 1 of the next block, adds nothing.
    EXPECT_EQ(rig.results.records,
              QStringList{QStringLiteral("B1@%1=1").arg(kBase + 1000 + 60 + 1)});
    EXPECT_EQ(rig.instrument->lastRecord, QString::number(kBase + 1118));
}

// A run followed without a database (for its alarms) is recorded once the database arrives. The
// arrival's handler may run while a read waits on the instrument: what is stored is the same as
// when it arrives between two reads.
TEST(MeasurementFollower, DatabaseArrivingDuringAReadStoresWhatArrivingBetweenReadsDoes) {
    using Stored = std::pair<std::vector<qint64>, std::string>;
    // Plays the same story on a fresh rig each time. Without an argument the database arrives
    // between two polls; with one it arrives while that query waits for its reply.
    const auto stored = [](std::optional<int> duringQuery) {
        Rig rig;
        // The follower holds a pointer to the context, so clearing the field here and setting it
        // later reaches it without a new follower.
        rig.context.results = nullptr;
        rig.session.b1 = [](qint64 r) { return QString::number((r - kBase) / 10); };
        Sync(rig.follower->PollMeasurements());
        EXPECT_TRUE(rig.instrument->runOpen);
        rig.session.last = kBase + 150;
        const auto arrive = [&rig] {
            // The port must be in place before the follower is told of it, since the call carries
            // no argument.
            rig.context.results = &rig.results;
            rig.follower->ResultsArrived();
        };
        if (duringQuery) {
            rig.instrument->answer = [&rig, arrive, id = *duringQuery](int asked,
                                                                       const QString& argument) {
                // The null check lets the database arrive once, at the first such query, although
                // the query itself may be asked several times.
                if (asked == id && rig.context.results == nullptr) {
                    arrive();
                }
                return rig.session.Answer(asked, argument);
            };
        } else {
            arrive();
        }
        Sync(rig.follower->PollMeasurements());
        // A second poll gives the follower the chance to finish what an arrival in the middle of
        // the first one left to be read again.
        Sync(rig.follower->PollMeasurements());
        return Stored{rig.results.starts, rig.results.records.join(QLatin1Char(' ')).toStdString()};
    };
    const Stored between = stored(std::nullopt);
    // The run keeps the start it had when it was opened at 100. Taken from the newer last record,
    // 150, it would be 130.
    ASSERT_EQ(between.first, std::vector<qint64>{kBase + 100 - 20});
    // The first block's values, then a change each ten records.
    ASSERT_EQ(QString::fromStdString(between.second).count(QLatin1Char('=')), 8);
    for (const int query : {command_id::kMrsRange, command_id::kMrsData}) {
        EXPECT_EQ(stored(query), between) << "arriving during query " << query;
    }
}

TEST(MeasurementFollower, CatchUpIsLimitedAfterALongGap) {
    Rig rig;
    Sync(rig.follower->LoadMeasurementDefinitions());
    rig.instrument->runOpen = true;
    rig.instrument->lastRecord = QString::number(kBase + 10);
    rig.session.last = kBase + 10000;
    Sync(rig.follower->FetchMeasurements());
    ASSERT_FALSE(rig.session.dataQueries.isEmpty());
    // The position was 10, but at most 3720 records are caught up, so reading starts at 10000 -
    // 3720 = 6280 and what lies before is skipped.
    EXPECT_TRUE(
        rig.session.dataQueries.first().contains(QStringLiteral(",%1,").arg(kBase + 10000 - 3720)));
}

// Records of the run that will never be read are one interval, from the last record stored
// before them to the first stored after them; records that can still be read are none.
struct GapCase {
    const char* name;
    std::optional<qint64> lastStored;  // none: the first read of a run that is resumed
    // First and last record the instrument still holds, counted from kBase.
    qint64 first;
    qint64 last;
    bool refusedBefore;  // the database refused the previous block
    // The expected texts, as NoDataSeen() writes them; empty when no record was lost.
    QStringList gaps;
};

void PrintTo(const GapCase& c, std::ostream* os) {
    *os << c.name;
}

class GapsOfARun : public testing::TestWithParam<GapCase> {};

TEST_P(GapsOfARun, AreToldOnceWithTheirReason) {
    const GapCase& c = GetParam();
    Rig rig;
    Sync(rig.follower->LoadMeasurementDefinitions());
    rig.session.first = kBase + c.first;
    // With a stored record the program has been running all along. Without one the run is closed
    // and the position empty, as after a restart, and only the database knows that the run reached
    // record 10.
    if (c.lastStored) {
        rig.instrument->runOpen = true;
        rig.instrument->lastRecord = QString::number(kBase + *c.lastStored);
    } else {
        rig.results.resume = kBase + 10;
    }
    // A block within reach is read and refused first. The position stays at 10, so the later gap
    // has the same bounds and only its reason changes.
    if (c.refusedBefore) {
        rig.results.refuse = true;
        rig.session.last = kBase + 100;
        Sync(rig.follower->FetchMeasurements());
        rig.results.refuse = false;
    }
    rig.session.last = kBase + c.last;
    Sync(rig.follower->FetchMeasurements());
    EXPECT_EQ(rig.results.gaps, c.gaps);
    // Thirty more records give the follower something to read, and the gap already told must not
    // come back with them.
    rig.session.last += 30;
    Sync(rig.follower->FetchMeasurements());
    EXPECT_EQ(rig.results.gaps, c.gaps) << "told again";
}

// With the limit of 3720, a range up to 3730 reaches back exactly to record 10 and loses nothing,
// while one up to 10000 loses 10 to 6280. Records can also be gone on the instrument: if its
// oldest is 500, the gap is 10 to 500, but if it is 11, the very next one, there is none. The
// reason follows from what came before: a lost link, a refusing database, aged records or a
// restart.
INSTANTIATE_TEST_SUITE_P(
    Cases, GapsOfARun,
    testing::Values(GapCase{"CaughtUpWithinTheLimit", 10, 0, 3730, false, {}},
                    GapCase{"PastTheLimitAfterALinkLoss",
                            10,
                            0,
                            10000,
                            false,
                            {QStringLiteral("10-6280 connection lost")}},
                    GapCase{"PastTheLimitWhileTheDatabaseRefused",
                            10,
                            0,
                            10000,
                            true,
                            {QStringLiteral("10-6280 database unavailable")}},
                    GapCase{"AgedOutOnTheInstrument",
                            10,
                            500,
                            1000,
                            false,
                            {QStringLiteral("10-500 records aged out")}},
                    GapCase{"OldestLeftIsTheNextRecord", 10, 11, 1000, false, {}},
                    GapCase{"RestartCaughtUp", std::nullopt, 0, 3000, false, {}},
                    GapCase{"RestartPastTheLimit",
                            std::nullopt,
                            0,
                            10000,
                            false,
                            {QStringLiteral("10-6280 program stopped")}}),
    [](const testing::TestParamInfo<GapCase>& param) { return std::string(param.param.name); });

// A gap whose next block could not be read is told once that block is stored.
TEST(MeasurementFollower, GapIsToldWhenTheBlockAfterItIsStored) {
    Rig rig;
    Sync(rig.follower->LoadMeasurementDefinitions());
    rig.instrument->runOpen = true;
    rig.instrument->lastRecord = QString::number(kBase + 10);
    rig.session.last = kBase + 10000;
    // Uses up all three attempts at the first block, so this fetch stores nothing and the gap has
    // no stored record to end at.
    rig.session.badCounts = 3;
    Sync(rig.follower->FetchMeasurements());
    EXPECT_TRUE(rig.results.gaps.isEmpty());
    Sync(rig.follower->FetchMeasurements());
    // The position was still 10, so the same interval is found again and can now be told.
    EXPECT_EQ(rig.results.gaps, QStringList{QStringLiteral("10-6280 connection lost")});
}

TEST(MeasurementFollower, MismatchedCountsAreAskedThreeTimesAtMost) {
    Rig rig;
    Sync(rig.follower->LoadMeasurementDefinitions());
    rig.instrument->runOpen = true;
    rig.instrument->lastRecord = QString::number(kBase + 50);
    // Two wrong counts leave the third attempt to succeed, so the block is stored and the position
    // moves.
    rig.session.badCounts = 2;
    Sync(rig.follower->FetchMeasurements());
    EXPECT_EQ(rig.instrument->lastRecord, QString::number(kBase + 100));

    rig.session.dataQueries.clear();
    // Now the third attempt fails too. The queries were cleared above, so the counts below belong
    // to this fetch alone.
    rig.session.badCounts = 3;
    rig.session.last = kBase + 150;
    Sync(rig.follower->FetchMeasurements());
    // Each item is asked once with the block; only B1 is asked again.
    EXPECT_EQ(rig.session.dataQueries.filter(QStringLiteral("\"d1\"")).size(), 3);
    EXPECT_EQ(rig.session.dataQueries.filter(QStringLiteral("\"d2\"")).size(), 1);
    EXPECT_EQ(rig.instrument->lastRecord, QString::number(kBase + 100));  // not moved
}

TEST(MeasurementFollower, GarbageFirstDateLeavesTheRunClosed) {
    Rig rig;
    // Record numbers are seconds since 1970, so 5 to 30 would put the run in the first minute of
    // that year. No run is opened on such a range, and no position is kept that a later read would
    // go on from.
    rig.session.first = 5;
    rig.session.last = 30;
    Sync(rig.follower->PollMeasurements());
    EXPECT_TRUE(rig.results.starts.empty());
    EXPECT_FALSE(rig.instrument->runOpen);
    EXPECT_TRUE(rig.instrument->lastRecord.isEmpty());
}

TEST(MeasurementFollower, ZeroRangeAfterTheTestEndsClosesTheRunAtTheLastRecord) {
    Rig rig;
    Sync(rig.follower->LoadMeasurementDefinitions());
    rig.instrument->runOpen = true;
    rig.instrument->lastRecord = QString::number(kBase + 77);
    // The test has stopped and the instrument reports 0 to 0, so there is nothing left to read.
    rig.instrument->testRunning = false;
    rig.session.first = 0;
    rig.session.last = 0;
    Sync(rig.follower->FetchMeasurements());
    EXPECT_TRUE(rig.session.dataQueries.isEmpty());
    // The end is the last record known, 77, because the range gives no usable one.
    EXPECT_EQ(rig.results.ends, std::vector<qint64>{kBase + 77});
    EXPECT_FALSE(rig.instrument->runOpen);
}

struct ModeCase {
    const char* name;
    qint32 mode;
    QStringList registered;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class GeneratedEvents : public testing::TestWithParam<ModeCase> {};

// The mode is set first and the items are learned before the events are activated, since the
// generated events are chosen from those items.
TEST_P(GeneratedEvents, FollowTheChoice) {
    Rig rig;
    rig.instrument->notify.mode = GetParam().mode;
    Sync(rig.follower->LoadMeasurementDefinitions());
    rig.follower->ActivateUserEvents();
    EXPECT_EQ(rig.results.added, GetParam().registered);
}

// Mode 0 takes the item of the Errors group, 1 that of the Alarms group, 2 both and 4 neither.
// Mode 3, events the user defined, has its own test below.
INSTANTIATE_TEST_SUITE_P(
    Modes, GeneratedEvents,
    testing::Values(ModeCase{"AnyError", 0, {"B1"}}, ModeCase{"AnyAlarm", 1, {"LOS"}},
                    ModeCase{"ErrorsAndAlarms", 2, {"B1", "LOS"}}, ModeCase{"None", 4, {}}),
    [](const testing::TestParamInfo<ModeCase>& p) { return std::string(p.param.name); });

TEST(MeasurementFollower, SpecificEventsOutOfContextAreReported) {
    Rig rig;
    rig.instrument->notify.mode = 3;
    // Written "b1" while the instrument calls the item "B1": the match ignores case, and the event
    // is registered under its own spelling.
    rig.follower->Criteria().userEvents.push_back(monitoring::CreateUserEvent(
        &rig.context.events, 1, QStringLiteral("int"), QStringLiteral("Lab1"),
        QStringLiteral("Errors"), QStringLiteral("b1"), QStringLiteral("Count"),
        QStringLiteral(">="), 1, 1, 1.0, 1, false, {}, {}));
    // No item has this name, so the event cannot be evaluated; it is left out and named in the
    // message.
    rig.follower->Criteria().userEvents.push_back(monitoring::CreateUserEvent(
        &rig.context.events, 1, QStringLiteral("int"), QStringLiteral("Lab1"),
        QStringLiteral("Errors"), QStringLiteral("GONE"), QStringLiteral("Count"),
        QStringLiteral(">="), 1, 1, 1.0, 1, false, {}, {}));
    Sync(rig.follower->LoadMeasurementDefinitions());
    rig.follower->ActivateUserEvents();
    EXPECT_EQ(rig.results.added, QStringList{QStringLiteral("b1")});
    // One text for the instrument, listing only the event that found no item.
    EXPECT_EQ(rig.sink.texts,
              QStringList{QStringLiteral("Instrument Lab1 : Specific Event notifications are "
                                         "currently out of context: GONE\n")});
}

TEST(MeasurementFollower, NothingIsSentWithoutConnection) {
    Rig rig;
    rig.instrument->connected = false;
    EXPECT_FALSE(Sync(rig.follower->LoadMeasurementDefinitions()));
    // The poll is called after the failed load, so it has no items and would have to ask for them;
    // the empty list shows that it did not try.
    Sync(rig.follower->PollMeasurements());
    EXPECT_TRUE(rig.instrument->sent.isEmpty());
}

// Hears the values the follower hands to the user events, as an event registered for B1 does.
class HeardValues final : public monitoring::AUserEventPort {
public:
    QString InstrumentName() const override { return QStringLiteral("Lab1"); }
    QString Group() const override { return QStringLiteral("Errors"); }
    QString Measurement() const override { return QStringLiteral("B1"); }
    QString Result() const override { return QStringLiteral("Count"); }
    void Evaluate(const monitoring::CVellValueType& measured,
                  const monitoring::CVellCTimeType& time) override {
        // Times are relative to kBase, so record 990 is heard at 992, shifted by two like the
        // stored times.
        heard << QStringLiteral("%1@%2").arg(measured.GetLong()).arg(time.GetTime() - kBase);
    }
    void Attach() override {}
    void Reset() override {}
    QStringList heard;
};

// The user events judge what was read, with a results database, without one, and once only
// when the database refused a block that is then read again.
struct EvaluationCase {
    const char* name;
    bool withResults;
    // Refuses only the block of the first poll, which the fetch after it then reads again.
    bool refuseFirst;
    QStringList stored;
};

void PrintTo(const EvaluationCase& c, std::ostream* os) {
    *os << c.name;
}

class ValuesReachTheEvents : public testing::TestWithParam<EvaluationCase> {};

TEST_P(ValuesReachTheEvents, OnceBeforeTheyAreStored) {
    const EvaluationCase& c = GetParam();
    Rig rig;
    if (!c.withResults) {
        // Must come before the first poll, so the whole run is followed without a database.
        rig.context.results = nullptr;
    }
    rig.session.first = kBase + 100;
    rig.session.last = kBase + 1000;
    rig.session.b1 = [](qint64 r) {
        return r == kBase + 990 ? QStringLiteral("7") : QStringLiteral("0");
    };
    HeardValues heard;
    rig.registry.Add(&heard);
    rig.results.refuse = c.refuseFirst;
    Sync(rig.follower->PollMeasurements());
    // Holds in the refused case too: the run is open although none of its records has been stored.
    ASSERT_TRUE(rig.instrument->runOpen);
    // Read again when it was refused, now stored.
    rig.results.refuse = false;
    Sync(rig.follower->FetchMeasurements());
    // The full list is compared, so a block read twice must still be heard once. The 0 at the
    // start of the run is not heard, but the return to 0 after the 7 is.
    EXPECT_EQ(heard.heard, (QStringList{QStringLiteral("7@992"), QStringLiteral("0@993")}));
    EXPECT_EQ(rig.results.records, c.stored);
}

// The expected values are the same for the events in all three cases; only what is stored differs,
// and without a database that is nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValuesReachTheEvents,
    testing::Values(EvaluationCase{"WithResults",
                                   true,
                                   false,
                                   {QStringLiteral("B1@%1=7").arg(kBase + 992),
                                    QStringLiteral("B1@%1=0").arg(kBase + 993)}},
                    EvaluationCase{"WithoutResults", false, false, {}},
                    EvaluationCase{"RefusedThenStored",
                                   true,
                                   true,
                                   {QStringLiteral("B1@%1=7").arg(kBase + 992),
                                    QStringLiteral("B1@%1=0").arg(kBase + 993)}}),
    [](const testing::TestParamInfo<EvaluationCase>& p) { return std::string(p.param.name); });

TEST(MeasurementFollower, AlarmsAreRaisedWithoutAResultsDatabase) {
    Rig rig;
    rig.context.results = nullptr;
    rig.instrument->notify.mode = 1;  // any alarm
    rig.session.first = kBase + 100;
    rig.session.last = kBase + 1000;
    // The alarm begins at 990 and still holds at the end of the range, so a single trigger is
    // expected.
    rig.session.los = [](qint64 r) {
        return r >= kBase + 990 ? QStringLiteral("1") : QStringLiteral("0");
    };
    // This one call learns the items, creates the event that mode 1 asks for, opens the run and
    // reads it.
    Sync(rig.follower->PollMeasurements());
    ASSERT_EQ(rig.sink.texts.size(), 1);
    EXPECT_TRUE(
        rig.sink.texts.first().startsWith(QStringLiteral("Instrument Lab1 : LOS Status "
                                                         "triggered at ")))
        << rig.sink.texts.first().toStdString();
}

class GarbledValue : public testing::TestWithParam<const char*> {};

// A value that is no whole number of an int item is stored as no value, never as 0, is counted,
// and no event judges it.
TEST_P(GarbledValue, IsStoredAsNoValueAndJudgedByNoEvent) {
    const QString garbled = QString::fromLatin1(GetParam());
    Rig rig;
    rig.session.first = kBase + 100;
    rig.session.last = kBase + 1000;
    rig.session.b1 = [garbled](qint64 r) {
        return r == kBase + 990 ? garbled : QStringLiteral("0");
    };
    HeardValues heard;
    rig.registry.Add(&heard);
    Sync(rig.follower->PollMeasurements());
    // Nothing after the equals sign is the missing value. The 0 that follows is stored as a change
    // from it.
    EXPECT_EQ(rig.results.records, (QStringList{QStringLiteral("B1@%1=").arg(kBase + 992),
                                                QStringLiteral("B1@%1=0").arg(kBase + 993)}));
    EXPECT_EQ(heard.heard, QStringList{QStringLiteral("0@993")});
    // The value comes out garbled at every attempt, yet it counts once, not once per attempt.
    EXPECT_EQ(rig.follower->GarbledValues(), 1U);
}

// "12x" must not be read as 12, nor "1.5" be rounded. The last two lie outside a 32-bit int:
// 4294967296 is 2 to the power of 32, which would wrap to 0, and the other is one below the
// smallest value.
INSTANTIATE_TEST_SUITE_P(Texts, GarbledValue,
                         testing::Values("abc", "12x", "1.5", "4294967296", "-2147483649"));

// A data reply garbled on the way, with the right count, is asked again: the value the
// instrument holds is stored, not none.
TEST(MeasurementFollower, AReplyGarbledOnTheWayIsAskedAgain) {
    Rig rig;
    rig.session.first = kBase + 100;
    rig.session.last = kBase + 1000;
    // Captured by reference and counted down, so the first reading of record 990 gives "7x" and
    // later ones give 7.
    int garbled = 1;
    rig.session.b1 = [&garbled](qint64 r) {
        if (r != kBase + 990) {
            return QStringLiteral("0");
        }
        return garbled-- > 0 ? QStringLiteral("7x") : QStringLiteral("7");
    };
    Sync(rig.follower->PollMeasurements());
    EXPECT_EQ(rig.results.records, (QStringList{QStringLiteral("B1@%1=7").arg(kBase + 992),
                                                QStringLiteral("B1@%1=0").arg(kBase + 993)}));
    // Only a value that stays unreadable is counted; here the second reply was good.
    EXPECT_EQ(rig.follower->GarbledValues(), 0U);
}

// While the database is asked whether a run goes on, nothing is read and the run stays closed;
// the next read asks again and follows the answer.
TEST(MeasurementFollower, PendingResumptionIsAskedAgainAtTheNextRead) {
    Rig rig;
    rig.session.first = kBase;
    rig.session.last = kBase + 100;
    // The first question to the database stays open, and the second is answered with record 90.
    rig.results.resumePending = 1;
    rig.results.resume = kBase + 90;
    Sync(rig.follower->PollMeasurements());
    EXPECT_FALSE(rig.instrument->runOpen);
    EXPECT_TRUE(rig.session.dataQueries.isEmpty());
    // An empty position matters here: the next poll has to treat the run as not yet opened and ask
    // again.
    EXPECT_TRUE(rig.instrument->lastRecord.isEmpty());
    Sync(rig.follower->PollMeasurements());
    EXPECT_EQ(rig.results.resumeAsked, 2);
    EXPECT_TRUE(rig.instrument->runOpen);
    // The run is continued, so no start is reported.
    EXPECT_TRUE(rig.results.starts.empty());
    ASSERT_FALSE(rig.session.dataQueries.isEmpty());
    // Reading begins at the database's record 90, not at 100 - 20 = 80 as for a new run.
    EXPECT_TRUE(rig.session.dataQueries.first().contains(QStringLiteral(",%1,").arg(kBase + 90)));
}

// Taken over from another program that recorded the run, the follower reads it again from that
// program's last stored record, into the same run, and what it judged meanwhile raises no alarm
// twice.
TEST(MeasurementFollower, RunTakenOverIsReadAgainFromTheOtherProgramsLastRecord) {
    Rig rig;
    rig.instrument->notify.mode = 1;  // any alarm
    rig.session.first = kBase;
    rig.session.last = kBase + 100;
    // The alarm holds for records 95 to 97, inside the range of the first poll and also inside the
    // part that is read again later.
    rig.session.los = [](qint64 r) {
        return r >= kBase + 95 && r < kBase + 98 ? QStringLiteral("1") : QStringLiteral("0");
    };
    Sync(rig.follower->PollMeasurements());
    ASSERT_EQ(rig.sink.texts.size(), 1);
    ASSERT_EQ(rig.results.starts.size(), 1U);
    rig.session.last = kBase + 130;
    // Moves the position to 130, so the takeover has to bring it back to 60.
    Sync(rig.follower->PollMeasurements());
    rig.session.dataQueries.clear();
    rig.results.takenOver = true;
    rig.results.resume = kBase + 60;
    Sync(rig.follower->PollMeasurements());
    // Asked once when the run was opened and once more because of the takeover.
    EXPECT_EQ(rig.results.resumeAsked, 2);
    EXPECT_EQ(rig.results.starts.size(), 1U) << "no new run";
    ASSERT_FALSE(rig.session.dataQueries.isEmpty());
    EXPECT_TRUE(rig.session.dataQueries.first().contains(QStringLiteral(",%1,").arg(kBase + 60)))
        << rig.session.dataQueries.first().toStdString();
    // Records 95 to 97 have now been read twice, but the alarm was already told at the first
    // reading.
    EXPECT_EQ(rig.sink.texts.size(), 1) << rig.sink.texts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(rig.instrument->runOpen);
    // The second reading catches up again to where the first had come.
    EXPECT_EQ(rig.instrument->lastRecord, QString::number(kBase + 130));
}

// While another program records the run, only that one tells its alarms; taken over, the
// alarm it could not have told (after its last stored record) is told here once.
TEST(MeasurementFollower, AlarmsOfARunRecordedElsewhereAreToldByItsRecorderOnly) {
    Rig rig;
    rig.instrument->notify.mode = 1;  // any alarm
    // The records are still read while another program stores them; what is held back is the text
    // of the alarm.
    rig.results.elsewhere = true;
    rig.session.first = kBase;
    rig.session.last = kBase + 100;
    rig.session.los = [](qint64 r) {
        return r >= kBase + 95 && r < kBase + 98 ? QStringLiteral("1") : QStringLiteral("0");
    };
    Sync(rig.follower->PollMeasurements());
    EXPECT_TRUE(rig.sink.texts.isEmpty()) << rig.sink.texts.join(QLatin1Char('\n')).toStdString();
    rig.results.elsewhere = false;
    rig.results.takenOver = true;
    // The other program stored up to 90 and the alarm begins at 95, so it cannot have told it.
    // That makes the text due here, once.
    rig.results.resume = kBase + 90;
    Sync(rig.follower->PollMeasurements());
    EXPECT_EQ(rig.sink.texts.size(), 1) << rig.sink.texts.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
