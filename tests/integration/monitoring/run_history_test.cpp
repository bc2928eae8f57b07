// What happened during a run, end to end against the simulator, a real results database and a
// local SMTP server: flapping bursts make one episode (one notification, one end), the users
// the simulator lets come and go are recorded as control changes beside the test run, and the
// run's end sends one digest mail and writes one digest file instead of a mail per event.

#include "results/control_history.h"
#include "results/no_data_intervals.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "chain_fixture.h"
#include "monitoring/measurement_follower.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "results/results_database.h"
#include "results/run_digest.h"
#include "results/vell_database.h"
#include "tests/support/sync.h"
#include "tests/support/wait_until.h"

namespace {

using testing_support::Sync;
using testing_support::TestEngine;

constexpr char kScenario[] = R"({
  "instruments": [
    {"select": "1", "names": ["History 1"], "locations": ["Lab 5"],
     "testRunning": true, "testStartedMinutesAgo": 1, "background": 0}
  ]
})";

constexpr TestEngine kEngine = testing_support::kChainEngine;

// The digest files of the instrument's runs among the files the program told of.
QStringList DigestFiles(const QStringList& files) {
    QStringList digests;
    for (const QString& path : files) {
        if (QFileInfo(path).fileName().startsWith(QLatin1String("Digest History 1 run "))) {
            digests << path;
        }
    }
    return digests;
}

class RunHistory : public testing_support::ChainFixture {
protected:
    RunHistory() : ChainFixture(kEngine) {}

    void SetUp() override {
        CreateDatabase();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(StartSmtp());
        ASSERT_NO_FATAL_FAILURE(StartSimulator(kScenario, 1, simulatorArguments_));
        WriteSettings();
        ASSERT_NO_FATAL_FAILURE(StartProgram(ChainOptions()));

        session::CInstrument& instrument =
            AddInstrument(QStringLiteral("History 1"), QStringLiteral("Lab 5"));
        instrument.SetNotifyMode(0);  // any error
        instrument.SetNotifyTypes(1 | 2);
        instrument.SetNotifyEmailAddress(QStringLiteral("ops@example.test"));
        wiring_->AttachInstruments();
        // A new instrument's hold-off (60 s), and the digest at the run's end.
        wiring_->FollowerOf(instrument_)->Criteria().digestHours = 0;
    }

    // Given to the simulator before it starts.
    QStringList simulatorArguments_;

    const monitoring::CUserEvent* Event(const char* measurement) {
        for (const auto& event : wiring_->FollowerOf(instrument_)->Criteria().userEvents) {
            if (event->Measurement() == QLatin1String(measurement)) {
                return event.get();
            }
        }
        return nullptr;
    }
};

TEST_F(RunHistory, FlapsControlChangesAndTheDigestOfARun) {
    ASSERT_TRUE(Sync(instrument_->Connect()));
    Sync(instrument_->PollGating());
    ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5000));

    // Another user takes control and goes; then this PC takes and releases it.
    ASSERT_TRUE(Control("SIM:USER \"asmith\",\"NOC-PC-02\",1,0"));
    Sync(instrument_->PollUsers());
    ASSERT_EQ(instrument_->ControlHolder(), QStringLiteral("asmith"));
    Sync(instrument_->PollUsers());  // seen again: nothing new
    ASSERT_TRUE(Control("SIM:LEAVE \"asmith\""));
    Sync(instrument_->PollUsers());
    ASSERT_TRUE(Sync(instrument_->TakeControl()));
    ASSERT_TRUE(Sync(instrument_->ReleaseControl()));

    // Two bursts, the second while the first's episode is held off.
    ASSERT_NE(Event("B1"), nullptr);
    for (int burst = 0; burst < 2; ++burst) {
        ASSERT_TRUE(Control("SIM:BURST B1,40,2"));
        ASSERT_TRUE(PollUntil([&] { return Event("B1")->ConditionTrue(); }, 10000));
        ASSERT_TRUE(PollUntil([&] { return !Event("B1")->ConditionTrue(); }, 10000));
    }
    const QString triggered = QStringLiteral("Instrument History 1 : B1 Count triggered at ");
    const QString ended = QStringLiteral("Instrument History 1 : B1 >= 1 for ");
    EXPECT_EQ(PopupsStartingWith(triggered), 1) << popups_.join(QString()).toStdString();
    EXPECT_EQ(PopupsStartingWith(ended), 0);

    // The run ends: the episode ends with it, once, and the digest goes out.
    ASSERT_TRUE(Control("SIM:STOP"));
    Sync(instrument_->PollGating());
    ASSERT_FALSE(instrument_->MrsRunOpen());
    ASSERT_TRUE(testing_support::WaitUntil([&] { return PopupsStartingWith(ended) >= 1; }));
    ASSERT_EQ(PopupsStartingWith(ended), 1) << popups_.join(QString()).toStdString();
    for (const QString& text : popups_) {
        if (text.startsWith(ended)) {
            EXPECT_TRUE(text.contains(QLatin1String(", 2 times in "))) << text.toStdString();
        }
    }

    // The control changes beside the test run, in order, with user and PC.
    ASSERT_TRUE(RecordingSettled());
    results::CVellDatabase& database = *wiring_->Database().Second();
    results::RunSpan run;
    ASSERT_TRUE(results::RunDigest::LatestRun(database, QStringLiteral("History 1"), &run));
    ASSERT_NE(run.testRun, 0);
    std::vector<results::RunEvent> events;
    ASSERT_TRUE(results::ControlHistory::ReadRun(database, run.testRun, &events));
    const QString me = instrument_->UserName();
    const QString myPc = core_->Context().clientIdentifier;
    QStringList seen;
    for (const results::RunEvent& e : events) {
        seen << e.kind + QLatin1Char(' ') + e.user + QLatin1Char('@') + e.pc;
    }
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Take asmith@NOC-PC-02"),
                                 QStringLiteral("Release asmith@NOC-PC-02"),
                                 QStringLiteral("Take ") + me + QLatin1Char('@') + myPc,
                                 QStringLiteral("Release ") + me + QLatin1Char('@') + myPc}));

    // One digest file and one digest mail; no detailed mail per event. The file is told from the
    // worker once it is written.
    QStringList digests;
    const auto findDigests = [&] {
        digests = DigestFiles(files_);
        return !digests.isEmpty();
    };
    ASSERT_TRUE(testing_support::WaitUntil(findDigests, 10000))
        << files_.join(QLatin1Char(' ')).toStdString();
    ASSERT_EQ(digests.size(), 1) << files_.join(QLatin1Char(' ')).toStdString();
    QFile file(digests.front());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString digest = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(digest.startsWith(
        QStringLiteral("Run digest of History 1, test run %1, from ").arg(run.testRun)))
        << digest.toStdString();
    EXPECT_TRUE(digest.contains(QLatin1String("  B1 >= 1 for "))) << digest.toStdString();
    EXPECT_TRUE(digest.contains(QLatin1String("  Control: asmith on NOC-PC-02 from ")))
        << digest.toStdString();
    EXPECT_TRUE(digest.contains(QStringLiteral("  Control: ") + me + QStringLiteral(" on ") + myPc))
        << digest.toStdString();
    const QString subject = QStringLiteral("Run digest of History 1, test run %1").arg(run.testRun);
    ASSERT_TRUE(
        testing_support::WaitUntil([&] { return smtp_.Subjects().contains(subject); }, 15000))
        << smtp_.Output().toStdString();
    Sync(platform::Delay(1500));  // a detailed mail would be collected within a second
    EXPECT_EQ(smtp_.Subjects().count(subject), 1);
    EXPECT_FALSE(smtp_.Output().contains("B1 Count triggered at")) << smtp_.Output().toStdString();
}

}  // namespace

namespace {

TEST_F(RunHistory, ConnectionLossesWithinTheHoldOffAreOneEpisodeAndCaughtUp) {
    constexpr int kHoldOff = 5;
    instrument_->SetConnLossHoldOff(kHoldOff);
    ASSERT_TRUE(Sync(instrument_->Connect()));
    Sync(instrument_->PollGating());
    ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5000));

    // Lost and restored twice, the second loss right after the first restore.
    for (int drop = 0; drop < 2; ++drop) {
        Control("SIM:DROP 2");  // closes the control connection too
        Sync(instrument_->PollStatus());
        ASSERT_FALSE(instrument_->Connected());
        ASSERT_TRUE(ReconnectWithin(15000));
    }
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        return PopupsStartingWith(QStringLiteral("History 1: connection restored at ")) >= 1;
    }));
    EXPECT_EQ(PopupsStartingWith(QStringLiteral("History 1: connection lost at ")), 1)
        << popups_.join(QString()).toStdString();
    EXPECT_EQ(PopupsStartingWith(QStringLiteral("History 1: connection restored at ")), 1);

    // Up for the hold-off: the episode's end is told once, with how often it came.
    const QString ended = QStringLiteral("History 1: connection lost for ");
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            Sync(instrument_->PollStatus());
            Sync(platform::Delay(100));
            return PopupsStartingWith(ended) == 1;
        },
        (kHoldOff + 5) * 1000))
        << popups_.join(QString()).toStdString();
    for (const QString& text : popups_) {
        if (text.startsWith(ended)) {
            EXPECT_TRUE(text.contains(QLatin1String(", 2 times in "))) << text.toStdString();
        }
    }
    Sync(instrument_->PollStatus());
    EXPECT_EQ(PopupsStartingWith(ended), 1);

    // The instrument kept the records of both losses, which are caught up: no gap in the run.
    Sync(instrument_->PollMeasurements());
    results::CVellDatabase& database = *wiring_->Database().Second();
    results::RunSpan run;
    ASSERT_TRUE(results::RunDigest::LatestRun(database, QStringLiteral("History 1"), &run));
    std::vector<results::NoDataInterval> gaps;
    ASSERT_TRUE(results::NoDataIntervals::ReadRun(database, run.testRun, 0, &gaps));
    EXPECT_TRUE(gaps.empty());
}

}  // namespace

namespace {

// A database made before the table existed: reading finds nothing, the first change makes it.
TEST_F(RunHistory, ADatabaseFromBeforeTheTableGetsItWhenFirstNeeded) {
    results::CVellDatabase& database = *wiring_->Database().Second();
    const QString table = database.Dialect().Quote(results::ControlHistory::kTable);
    ASSERT_TRUE(database.Execute(QStringLiteral("DROP TABLE ") + table));
    std::vector<results::RunEvent> events;
    ASSERT_TRUE(results::ControlHistory::ReadRun(database, 7, &events));
    EXPECT_TRUE(events.empty());

    results::ControlHistory history;
    monitoring::ControlHolders holders;
    holders.lockUser = QStringLiteral("o'brien");  // quoted safely
    holders.lockPc = QStringLiteral("PC \"9\"");
    holders.lockReason = QString(400, QLatin1Char('r'));  // longer than the column
    ASSERT_TRUE(history.Seen(&database, QStringLiteral("History 1"), 7, holders, 1000));
    ASSERT_TRUE(results::ControlHistory::ReadRun(database, 7, &events));
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].kind, QStringLiteral("Lock"));
    EXPECT_EQ(events[0].user, QStringLiteral("o'brien"));
    EXPECT_EQ(events[0].pc, QStringLiteral("PC \"9\""));
    EXPECT_EQ(events[0].reason.size(), results::ControlHistory::kTextLength);
    EXPECT_EQ(events[0].time, 1000);
}

}  // namespace

namespace {

// A run in which no event's condition ever held still gets its digest, listing what did happen.
TEST_F(RunHistory, ARunWithoutEpisodesStillSendsItsDigest) {
    ASSERT_TRUE(Sync(instrument_->Connect()));
    Sync(instrument_->PollGating());
    ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5000));
    ASSERT_TRUE(Control("SIM:USER \"asmith\",\"NOC-PC-02\",1,0"));
    Sync(instrument_->PollUsers());
    ASSERT_TRUE(Control("SIM:LEAVE \"asmith\""));
    Sync(instrument_->PollUsers());

    ASSERT_TRUE(Control("SIM:STOP"));
    Sync(instrument_->PollGating());
    ASSERT_FALSE(instrument_->MrsRunOpen());

    QStringList digests;
    const auto collect = [&] {
        digests = DigestFiles(files_);
        return !digests.isEmpty();
    };
    ASSERT_TRUE(testing_support::WaitUntil(collect, 5000))
        << files_.join(QLatin1Char(' ')).toStdString();
    ASSERT_EQ(digests.size(), 1) << files_.join(QLatin1Char(' ')).toStdString();
    QFile file(digests.front());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString digest = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(digest.contains(QLatin1String("  Control: asmith on NOC-PC-02 from ")))
        << digest.toStdString();
    EXPECT_FALSE(digest.contains(QLatin1String("B1 >= "))) << digest.toStdString();
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            for (const QString& subject : smtp_.Subjects()) {
                if (subject.startsWith(QLatin1String("Run digest of History 1, test run "))) {
                    return true;
                }
            }
            return false;
        },
        15000))
        << smtp_.Output().toStdString();
}

}  // namespace

namespace {

// An instrument whose clock is hours behind this PC's.
class RunHistoryFarClock : public RunHistory {
protected:
    static constexpr qint64 kBehind = 6 * 3600;

    RunHistoryFarClock() {
        simulatorArguments_ = {QStringLiteral("--start-time"),
                               QString::number(platform::NowSeconds() - kBehind)};
    }
};

// What this PC sees of the instrument (a control change) sorts among what the instrument records
// (the run, its episodes) at the moment it happened.
TEST_F(RunHistoryFarClock, ControlChangesAndEpisodesShareTheInstrumentsClock) {
    ASSERT_TRUE(Sync(instrument_->Connect()));
    Sync(instrument_->PollGating());
    ASSERT_TRUE(PollUntil([&] { return instrument_->MrsRunOpen(); }, 5000));
    ASSERT_TRUE(Control("SIM:USER \"asmith\",\"NOC-PC-02\",1,0"));
    Sync(instrument_->PollUsers());
    ASSERT_EQ(instrument_->ControlHolder(), QStringLiteral("asmith"));
    ASSERT_NE(Event("B1"), nullptr);
    ASSERT_TRUE(Control("SIM:BURST B1,40,2"));
    ASSERT_TRUE(PollUntil([&] { return Event("B1")->ConditionTrue(); }, 10000));
    ASSERT_TRUE(PollUntil([&] { return !Event("B1")->ConditionTrue(); }, 10000));
    ASSERT_TRUE(Control("SIM:LEAVE \"asmith\""));
    Sync(instrument_->PollUsers());
    ASSERT_TRUE(Control("SIM:STOP"));
    Sync(instrument_->PollGating());
    ASSERT_FALSE(instrument_->MrsRunOpen());

    ASSERT_TRUE(RecordingSettled());
    results::CVellDatabase& database = *wiring_->Database().Second();
    results::RunSpan run;
    ASSERT_TRUE(results::RunDigest::LatestRun(database, QStringLiteral("History 1"), &run));
    ASSERT_NE(run.testRun, 0);
    ASSERT_NE(run.end, 0);
    ASSERT_LT(run.start, platform::NowSeconds() - kBehind / 2) << "the instrument's clock";
    std::vector<results::RunEvent> events;
    ASSERT_TRUE(results::ControlHistory::ReadRun(database, run.testRun, &events));
    ASSERT_EQ(events.size(), 2U);
    // The offset is measured from records a poll old, and the run ends at its last record: the
    // changes stand within a minute of the run, not hours away.
    for (const results::RunEvent& e : events) {
        EXPECT_GE(e.time, run.start - 60) << e.kind.toStdString();
        EXPECT_LE(e.time, run.end + 60) << e.kind.toStdString();
    }

    // The digest lists the take, the episode and the release in the order they happened.
    QStringList digests;
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            digests = DigestFiles(files_);
            return !digests.isEmpty();
        },
        10000))
        << files_.join(QLatin1Char(' ')).toStdString();
    QFile file(digests.front());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString digest = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(digest.contains(QLatin1String("Times are the instrument's clock.")))
        << digest.toStdString();
    const qsizetype control = digest.indexOf(QLatin1String("  Control: asmith on NOC-PC-02 from "));
    const qsizetype episode = digest.indexOf(QLatin1String("  B1 >= 1 for "));
    ASSERT_GE(control, 0) << digest.toStdString();
    ASSERT_GE(episode, 0) << digest.toStdString();
    EXPECT_LT(control, episode) << digest.toStdString();
}

}  // namespace
