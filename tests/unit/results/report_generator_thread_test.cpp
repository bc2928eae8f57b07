/*
 * Checks when ReportGeneratorThread asks for reports and mails, and which state and clock offset
 * it keeps for an instrument. The tests report events through direct calls, move a manual clock
 * and call RunOnce themselves, so no real time has to pass. Events are only noted when they come
 * in; the reports and mails they lead to appear in a later pass, where the recording maker and
 * mail port collect them for comparison.
 */
#include "results/report_generator_thread.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <vector>

#include "monitoring/notification_port.h"
#include "platform/clock.h"
#include "tests/support/manual_clock.h"

namespace {

using results::ReportGeneratorThread;
using results::ReportRequest;
namespace state = results::instrument_state;

// Keeps a copy of each request in the order made, so a test can look at an earlier report after
// later passes.
class RecordingMaker final : public results::AReportMaker {
public:
    void MakeReport(const ReportRequest& request) override { requests.push_back(request); }
    std::vector<ReportRequest> requests;
};

class RecordingMail final : public monitoring::ANotificationPort {
public:
    bool QueueEventText(const QString&) override { return true; }
    void QueueMail(const QString& subject, const QString& body, const QString& to) override {
        // Subject, body and recipients are joined with "|" so that a whole mail compares as one
        // text.
        mails << subject + QLatin1Char('|') + body + QLatin1Char('|') + to;
    }
    QStringList mails;
};

// The order of the members matters: they are built from top to bottom and destroyed in reverse.
// The generator holds pointers to the maker and the mail port and runs under the scoped clock, so
// it has to come last.
struct Rig {
    testing_support::ManualClock clock{1'800'000'000};
    platform::ScopedClock scoped{clock};
    RecordingMaker maker;
    RecordingMail mail;
    ReportGeneratorThread generator{&maker, &mail};

    // The first argument turns off end-only reporting and the period is in minutes. Both recipient
    // texts are left empty.
    void Periodic(qint32 period) {
        generator.ApplySettings(false, QStringLiteral("Lab1,Lab2"), 1, period, {}, {});
    }
    // Moves the clock and runs one pass; the number of reports made by it.
    size_t Pass(qint64 seconds = 1) {
        clock.Advance(seconds);
        // Taking the difference keeps reports of earlier passes out of the result.
        const size_t before = maker.requests.size();
        generator.RunOnce();
        return maker.requests.size() - before;
    }
};

TEST(ReportCheck, PeriodicRunGivesStartReportThenTimedReport) {
    Rig rig;
    rig.Periodic(10);
    rig.generator.RunStarted(QStringLiteral("Lab1"), rig.clock.NowSeconds());
    ASSERT_EQ(rig.Pass(), 1U);
    EXPECT_EQ(rig.maker.requests[0].reasons,
              QStringLiteral(" Test Run Started on instrument Lab1\n"));
    EXPECT_EQ(rig.Pass(60), 0U);
    // The start report came one second after the run start, and 60 + 539 = 599 seconds have passed
    // since. The run itself is 600 seconds old here, so the period is counted from the report; one
    // more second makes it due.
    EXPECT_EQ(rig.Pass(9 * 60 - 1), 0U);
    ASSERT_EQ(rig.Pass(1), 1U);
    EXPECT_EQ(rig.maker.requests[1].reasons,
              QStringLiteral(" 10 Minutes Since Last Timed Report\n"));
    EXPECT_FALSE(rig.maker.requests[1].completed);
}

TEST(ReportCheck, EndOnlyReportsOnceAtTheEnd) {
    Rig rig;
    // The leading true asks for a report at the end of the run only.
    rig.generator.ApplySettings(true, QStringLiteral("Lab1"), 1, 10, {}, {});
    rig.generator.RunStarted(QStringLiteral("Lab1"), rig.clock.NowSeconds());
    EXPECT_EQ(rig.Pass(), 0U);
    // An hour covers six periods of ten minutes, yet no timed report may come.
    EXPECT_EQ(rig.Pass(3600), 0U);
    rig.generator.RunEnded(QStringLiteral("Lab1"));
    ASSERT_EQ(rig.Pass(), 1U);
    EXPECT_TRUE(rig.maker.requests[0].completed);
    // The end of the run is used up by the pass that reported it.
    EXPECT_EQ(rig.Pass(), 0U);
}

TEST(ReportCheck, NothingWithoutRunsOrWhenDisabled) {
    Rig rig;
    rig.Periodic(10);
    // The instrument is in the settings, but without an open run a connection event gives no
    // report.
    rig.generator.ConnectionLost(QStringLiteral("Lab1"));
    EXPECT_EQ(rig.Pass(), 0U);
    rig.generator.Disable();
    rig.generator.RunStarted(QStringLiteral("Lab1"), rig.clock.NowSeconds());
    EXPECT_EQ(rig.Pass(), 0U);
}

TEST(ReportCheck, ConnectionEventsDuringARunGiveAReport) {
    Rig rig;
    rig.Periodic(10);
    rig.generator.RunStarted(QStringLiteral("Lab1"), rig.clock.NowSeconds());
    // Takes the start report out of the way. The exact comparisons below then show that each
    // report carries only the reasons that came up since the one before.
    rig.Pass();
    rig.generator.ConnectionLost(QStringLiteral("Lab1"));
    ASSERT_EQ(rig.Pass(), 1U);
    EXPECT_EQ(rig.maker.requests.back().reasons,
              QStringLiteral(" Connection Lost to instrument Lab1\n"));
    rig.generator.ConnectionRestored(QStringLiteral("Lab1"));
    ASSERT_EQ(rig.Pass(), 1U);
    EXPECT_EQ(rig.maker.requests.back().reasons,
              QStringLiteral(" Connection Restored to instrument Lab1\n"));
}

TEST(ReportCheck, SessionStartStaysForTheSessionAndRestartsAfterIt) {
    Rig rig;
    rig.Periodic(1);
    rig.generator.RunStarted(QStringLiteral("Lab1"), rig.clock.NowSeconds());
    rig.Pass();
    const qint64 sessionStart = rig.maker.requests[0].sessionStart;
    // 61 seconds is past the period of one minute, so a timed report is made and back() is a newer
    // request than the first.
    rig.Pass(61);
    EXPECT_EQ(rig.maker.requests.back().sessionStart, sessionStart);
    rig.generator.RunEnded(QStringLiteral("Lab1"));
    // This pass lets the generator deal with the end of the session before the next run starts.
    rig.Pass();
    rig.generator.RunStarted(QStringLiteral("Lab1"), rig.clock.NowSeconds());
    rig.Pass(5);
    EXPECT_GT(rig.maker.requests.back().sessionStart, sessionStart);
}

// Each recipient list gets its own mail, and a monitor report keeps the report settings'
// recipients whatever notification mail went out before it.
TEST(NotificationMail, TextsAreCollectedIntoOneMailPerRecipientsEveryTenSeconds) {
    Rig rig;
    rig.generator.SetHostName(QStringLiteral("pc1"));
    rig.generator.ApplySettings(false, QStringLiteral("Lab1"), 1, 10, QStringLiteral("reports@t"),
                                {});
    rig.generator.QueueNotification(QStringLiteral("a\n"), QStringLiteral("x@t"));
    rig.Pass(10);
    ASSERT_EQ(rig.mail.mails.size(), 1);
    rig.generator.QueueNotification(QStringLiteral("b\n"), QStringLiteral("x@t"));
    rig.Pass(3);
    rig.generator.QueueNotification(QStringLiteral("c\n"), QStringLiteral("y@t"));
    rig.generator.QueueNotification(QStringLiteral("d\n"), QStringLiteral("x@t"));
    rig.Pass(3);
    // The last mail went out 6 seconds ago (3 + 3), so b, c and d are still held back. The next
    // pass makes it 10 seconds and sends them.
    EXPECT_EQ(rig.mail.mails.size(), 1);
    rig.Pass(4);
    // b and d were queued for x@t with c for y@t in between. They still share one mail, in the
    // order they were queued.
    EXPECT_EQ(rig.mail.mails, (QStringList{QStringLiteral("Notification from pc1|a\n|x@t"),
                                           QStringLiteral("Notification from pc1|b\nd\n|x@t"),
                                           QStringLiteral("Notification from pc1|c\n|y@t")}));

    rig.generator.RunStarted(QStringLiteral("Lab1"), rig.clock.NowSeconds());
    ASSERT_EQ(rig.Pass(), 1U);
    EXPECT_EQ(rig.maker.requests.back().emailRecipients, QStringLiteral("reports@t"));
}

TEST(InstrumentStates, ProblemsStayWhileARunIsOpenAndChangeAtTheSessionEnd) {
    Rig rig;
    rig.Periodic(10);
    const QString lab = QStringLiteral("Lab1");
    rig.generator.SetInstrumentState(lab, state::kNotTesting);
    rig.generator.RunStarted(lab, rig.clock.NowSeconds());
    rig.generator.SetInstrumentState(lab, state::kProblemsDetected);
    // None of these three may hide a detected problem while the run is open.
    for (const QString& next : {state::kNoTrouble, state::kNotTesting, state::kNotConnected}) {
        rig.generator.SetInstrumentState(lab, next);
        EXPECT_EQ(rig.generator.State(lab), state::kProblemsDetected);
    }
    rig.generator.SetInstrumentState(lab, state::kTestCompleted);
    EXPECT_EQ(rig.generator.State(lab), state::kTestCompleted);
    // With the run still open this state is kept as pending. It is the instrument's state once the
    // run has ended and a pass has been made.
    rig.generator.SetInstrumentState(lab, state::kNotConnected);
    EXPECT_EQ(rig.generator.PendingState(lab), state::kNotConnected);
    rig.generator.RunEnded(lab);
    rig.Pass();
    EXPECT_EQ(rig.generator.State(lab), state::kNotConnected);
}

TEST(InstrumentStates, RestoredSuffixIsNotDoubled) {
    Rig rig;
    const QString lab = QStringLiteral("Lab1");
    rig.generator.RunStarted(lab, rig.clock.NowSeconds());
    rig.generator.SetInstrumentState(lab, state::kProblemsDetected);
    // The second round starts from a state that already ends in "(Connection Restored)" and has to
    // give the same text, not a second suffix.
    for (int round = 0; round < 2; ++round) {
        rig.generator.ConnectionLost(lab);
        rig.generator.SetInstrumentState(lab, state::kConnectionLost);
        rig.generator.SetInstrumentState(lab, state::kConnectionRestored);
        rig.generator.ConnectionRestored(lab);
        EXPECT_EQ(rig.generator.State(lab),
                  QStringLiteral("Problems Detected (Connection Restored)"));
    }
}

TEST(ClockOffsets, StartAndUpdateAndEnd) {
    Rig rig;
    const QString lab = QStringLiteral("Lab1");
    // The offset is the time given for the instrument minus the local clock: 30 seconds behind
    // gives -30.
    rig.generator.RunStarted(lab, rig.clock.NowSeconds() - 30);
    EXPECT_EQ(rig.generator.ClockOffset(lab), -30);
    // An update replaces the offset and is not added to it, so the result is 5 and not -25.
    rig.generator.UpdateClockOffset(lab, rig.clock.NowSeconds() + 5);
    EXPECT_EQ(rig.generator.ClockOffset(lab), 5);
    rig.generator.RunEnded(lab);
    // The offset goes away with RunEnded itself; no pass is needed.
    EXPECT_FALSE(rig.generator.ClockOffset(lab).has_value());
}

}  // namespace
