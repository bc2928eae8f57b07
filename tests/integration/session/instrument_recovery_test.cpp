// Lost connections against the simulator: noticing them, reconnecting for the configured
// minutes on the replaceable clock, and deciding whether a measurement run survived.

#include "session/instrument.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/local_time.h"
#include "session/fleet_timers.h"
#include "session/instrument_state.h"
#include "session/instrument_table.h"
#include "tests/integration/session/instrument_test_base.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_settings.h"

using testing_support::Sync;
using testing_support::WaitUntil;

namespace {

// Exercises one instrument after a lost or failed connection: how the loss is told, when restore
// attempts are due, when they end, and whether an open measurement run is kept. Two times run side
// by side: the program reads the manual clock, which starts at this value in seconds and moves
// when a test moves it, while the simulator ends its drops in real time. Tests that expect a
// restore therefore wait for the simulator to accept again, or keep stepping until it does.
constexpr qint64 kStart = 1'900'000'000;

class InstrumentRecoveryTest : public session_test::InstrumentTestBase {
protected:
    // Leaves the instrument unconnected, because each test sets its own conditions for the first
    // connect. The simulated test, already five minutes old, provides the record range that the
    // run test queries.
    void SetUp() override {
        InstrumentTestBase::SetUp();
        context.clientIdentifier = QStringLiteral("AA-BB-CC-DD-EE-02");
        ASSERT_TRUE(StartSim(R"({"defaults":{"testRunning":true,"testStartedMinutesAgo":5}})"));
        instrument = Make();
    }

    // Drops the link for some seconds and lets a status poll find it.
    void LoseConnection(int seconds) {
        ASSERT_TRUE(sim->Control(1, "SIM:DROP " + QByteArray::number(seconds)));
        // Either result of the poll is accepted, as long as a false one comes with status 0; the
        // check that follows proves that the loss was noticed.
        ASSERT_TRUE(Sync(instrument->PollStatus()) || instrument->Status() == 0);
        ASSERT_FALSE(instrument->Connected());
    }

    // Members are destroyed in reverse order: the instrument goes first, while the replaced clock
    // is still in place, then the scope that installed the clock, then the clock itself.
    testing_support::ManualClock clock{kStart};
    platform::ScopedClock scoped{clock};
    std::unique_ptr<session::CInstrument> instrument;
};

TEST_F(InstrumentRecoveryTest, LossAnnouncedThenRestoredWithinTheMinutes) {
    ASSERT_TRUE(Sync(instrument->Connect()));
    ASSERT_TRUE(Sync(instrument->PollStatus()));
    // Drops the messages and status lines of the connect, so that the checks below see the loss
    // alone.
    ui.Clear();
    LoseConnection(1);
    EXPECT_EQ(instrument->Background(), 1);
    EXPECT_EQ(instrument->QuietConnect(), 1);
    EXPECT_EQ(instrument->LostAt(), kStart);
    EXPECT_EQ(instrument->LastRestoreAttempt(), kStart);
    EXPECT_EQ(instrument->Status(), 0);
    EXPECT_TRUE(ui.messages.isEmpty()) << "the probe is quiet";
    EXPECT_TRUE(ui.HasStatus(QStringLiteral("Connection to Sim 1 lost at ") +
                             platform::FormatLocalTime(kStart, "%H:%M:%S")));
    EXPECT_GE(ui.repaints, 1);
    ASSERT_FALSE(notifications.eventTexts.isEmpty());
    EXPECT_EQ(notifications.eventTexts.last(),
              QStringLiteral("Sim 1: connection lost at ") +
                  platform::FormatLocalTime(kStart, "%H:%M:%S on %x") + QLatin1Char('\n'));
    // The results side hears "lost" here rather than the state Not Connected, which a disconnect
    // on request reports.
    EXPECT_TRUE(results.calls.contains(QStringLiteral("lost Sim 1")));
    EXPECT_NE(instrument->LastConnected(), QStringLiteral("Never"));
    EXPECT_FALSE(results.calls.contains(QStringLiteral("state Sim 1 Not Connected")))
        << "no results state while lost";

    // The simulator must be listening again before the first step; otherwise the missing attempt
    // one second after the loss could be put down to a closed port instead of the pause.
    ASSERT_TRUE(WaitUntil([&] { return sim->Accepts(1); }, 5000));
    clock.Advance(1);
    Sync(instrument->ReconnectStep(clock.NowSeconds()));
    EXPECT_FALSE(instrument->Connected()) << "the first pause is two seconds";
    EXPECT_EQ(instrument->LastRestoreAttempt(), kStart);
    // This step falls at kStart + 2. The loss itself counts as the last attempt, so the two-second
    // pause is over once it is reached, not passed.
    clock.Advance(1);
    Sync(instrument->ReconnectStep(clock.NowSeconds()));
    ASSERT_TRUE(instrument->Connected());
    EXPECT_EQ(instrument->Background(), 0);
    EXPECT_EQ(instrument->QuietConnect(), 0);
    EXPECT_EQ(instrument->LastRestoreAttempt(), clock.NowSeconds());
    EXPECT_TRUE(results.calls.contains(QStringLiteral("restored Sim 1")));
    EXPECT_EQ(notifications.eventTexts.last(),
              QStringLiteral("Sim 1: connection restored at ") +
                  platform::FormatLocalTime(clock.NowSeconds(), "%H:%M:%S on %x") +
                  QLatin1Char('\n'));
    EXPECT_TRUE(ui.messages.isEmpty());
}

// The pauses between restore attempts: short at first; doubling while the instrument takes no
// connection, up to a minute; short again while it takes the connection but fails to answer.
TEST_F(InstrumentRecoveryTest, RestoreAttemptsBackOff) {
    struct Case {
        const char* name;
        int simulated;      // the address tried: 2 has nothing listening
        const char* fault;  // sent to instrument 1 first
        int retrySeconds;   // "ReconnectRetrySeconds"; 0: not set
        std::vector<qint64> pauses;
    };
    // Each pause counts from the attempt before. The default doubles from 2 to 32, and the next,
    // 64, is cut to 60; a first pause of 5 goes 5, 10, 20, 40, and 80 is cut to 60. The garbling
    // instrument accepts the connection, so its pause stays at 2.
    const Case cases[] = {
        {"TakesNoConnection", 2, nullptr, 0, {2, 4, 8, 16, 32, 60, 60}},
        {"SetFirstPause", 2, nullptr, 5, {5, 10, 20, 40, 60}},
        {"AnswersGarbage", 1, "SIM:GARBLE 1000", 0, {2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.retrySeconds > 0) {
            settings.Store().WriteNumber(QStringLiteral("ReconnectRetrySeconds"),
                                         static_cast<std::uint16_t>(c.retrySeconds));
        } else {
            // The store outlives a case: without this the 5 written by the case before would still
            // be the first pause of the garbling one.
            settings.Store().Remove(QStringLiteral("ReconnectRetrySeconds"));
        }
        if (c.fault != nullptr) {
            ASSERT_TRUE(sim->Control(1, c.fault));
        }
        // A new instrument for each case starts again from the first pause, with nothing left of
        // the doubling before.
        auto lost = Make(QStringLiteral("Lost 1"));
        lost->SetIpAddress(sim->Address(c.simulated));
        // The loss is declared directly, without a connection having been made; this stamps the
        // attempt time from which the first pause is measured.
        Sync(lost->HandleConnectionLoss());
        ASSERT_EQ(lost->Background(), 1);
        for (const qint64 pause : c.pauses) {
            const qint64 last = lost->LastRestoreAttempt();
            // Steps on both sides of the limit: with the last attempt at kStart and a pause of 2,
            // the step at kStart + 1 must leave the stamp alone and the one at kStart + 2 must
            // move it.
            clock.Set(last + pause - 1);
            Sync(lost->ReconnectStep(clock.NowSeconds()));
            EXPECT_EQ(lost->LastRestoreAttempt(), last) << "not yet after " << pause - 1;
            clock.Set(last + pause);
            Sync(lost->ReconnectStep(clock.NowSeconds()));
            EXPECT_EQ(lost->LastRestoreAttempt(), last + pause) << "tried after " << pause;
            ASSERT_FALSE(lost->Connected());
        }
        if (c.fault != nullptr) {
            ASSERT_TRUE(sim->Control(1, "SIM:GARBLE 0"));
        }
        // The first case alone moves the clock by 182 seconds; the next one starts from the same
        // time again.
        clock.Set(kStart);
    }
}

// An instrument switched off when a first connect is made is tried again as a lost one, from
// the reconnection timer, until it answers; its coming is no restore.
TEST_F(InstrumentRecoveryTest, FailedFirstConnectIsTriedAgain) {
    // A table of one that borrows the fixture's instrument, so that the retries come through the
    // fleet's reconnection tick as they do in the program.
    struct Table : session::AInstrumentTable {
        int InstrumentCount() const override { return 1; }
        session::CInstrument* InstrumentAt(int) const override { return instrument; }
        session::CInstrument* instrument = nullptr;
    } table;
    table.instrument = instrument.get();
    session::CFleetTimers timers(table);
    // The drop comes before any connect, so the failure below is a first connect and not a loss.
    ASSERT_TRUE(sim->Control(1, "SIM:DROP 3"));
    EXPECT_FALSE(Sync(instrument->ConnectOrKeepTrying()));
    EXPECT_EQ(ui.messages.size(), 1) << "the first failure is told";
    EXPECT_EQ(instrument->Background(), 1);
    session::InstrumentStateContext state = session::ReadInstrumentStateContext(5);
    EXPECT_EQ(session::StateOf(*instrument, state), session::InstrumentState::Lost);
    // No reconnection time is stored in this test and the clock has not moved since the failure,
    // so the full default of 60 minutes is left.
    EXPECT_EQ(session::ReconnectMinutesLeft(*instrument, state), 60);
    EXPECT_TRUE(notifications.eventTexts.isEmpty()) << "nothing was lost";

    // Each pass moves the clock one second and runs one tick. Passes inside a pause try nothing;
    // those at its end fail until the simulator's drop is over in real time.
    ASSERT_TRUE(WaitUntil(
        [&] {
            clock.Advance(1);
            Sync(timers.ReconnectTick());
            return instrument->Connected();
        },
        20000));
    EXPECT_EQ(instrument->Background(), 0);
    EXPECT_EQ(ui.messages.size(), 1) << "the retries are quiet";
    EXPECT_TRUE(notifications.eventTexts.isEmpty()) << "no restore to tell";
    EXPECT_FALSE(results.calls.contains(QStringLiteral("restored Sim 1")));
    EXPECT_EQ(session::StateOf(*instrument, state), session::InstrumentState::Connected);
}

// The stored "-2" acts as two minutes, counted from the loss: at 119 seconds the instrument is
// still being retried, at exactly 120 it is given up and Background returns to 0.
TEST_F(InstrumentRecoveryTest, GivesUpAfterTheConfiguredMinutes) {
    settings.Store().WriteText(QStringLiteral("Recon LAN Time"), QStringLiteral("-2"));
    ASSERT_TRUE(Sync(instrument->Connect()));
    LoseConnection(60);
    // 61 seconds is beyond the longest pause, so an attempt is certainly due. It fails because the
    // simulator's 60-second drop runs in real time and is not shortened by the clock.
    clock.Advance(61);
    Sync(instrument->ReconnectStep(clock.NowSeconds()));  // a failed, silent attempt
    EXPECT_FALSE(instrument->Connected());
    EXPECT_EQ(instrument->Background(), 1);
    EXPECT_EQ(instrument->LastRestoreAttempt(), clock.NowSeconds());
    EXPECT_TRUE(ui.messages.isEmpty());

    clock.Set(kStart + 119);
    Sync(instrument->ReconnectStep(clock.NowSeconds()));
    EXPECT_EQ(instrument->Background(), 1);
    clock.Set(kStart + 120);
    Sync(instrument->ReconnectStep(clock.NowSeconds()));
    EXPECT_EQ(instrument->Background(), 0);
    EXPECT_TRUE(ui.HasStatus(QStringLiteral("Reconnection to Sim 1 failed")));
}

TEST_F(InstrumentRecoveryTest, ReconnectionSwitchedOffLeavesTheInstrumentLost) {
    settings.Store().WriteText(QStringLiteral("Reconnect LAN"), QStringLiteral("n"));
    ASSERT_TRUE(Sync(instrument->Connect()));
    LoseConnection(1);
    // With the port open again and two hours gone by, neither a closed port nor a pause can
    // explain the missing attempt; the setting alone does. The instrument stays marked as lost.
    ASSERT_TRUE(WaitUntil([&] { return sim->Accepts(1); }, 5000));
    clock.Advance(3600 * 2);
    Sync(instrument->ReconnectStep(clock.NowSeconds()));
    EXPECT_FALSE(instrument->Connected());
    EXPECT_EQ(instrument->Background(), 1);
}

TEST_F(InstrumentRecoveryTest, PartiallyCompatibleInstrumentIsNotProbed) {
    // Marked as a legacy session would be; the probe would show up as a second connect.
    ASSERT_TRUE(Sync(instrument->Connect()));
    instrument->SetFullyCompatible(0);
    ui.Clear();
    LoseConnection(1);
    // The text starts at "connecting" and ignores case, so that a line saying "Reconnecting" would
    // be caught as well.
    EXPECT_EQ(ui.statuses.filter(QStringLiteral("connecting to Sim 1"), Qt::CaseInsensitive).size(),
              0)
        << ui.statuses.join(QLatin1Char('\n')).toStdString();
}

// A run is kept if the instrument's test still runs and the last record read lies inside the range
// the instrument still holds, compared as numbers. Otherwise it is closed and reported as ended
// with that record.
TEST_F(InstrumentRecoveryTest, RestoreDecidesWhetherTheRunSurvived) {
    ASSERT_TRUE(Sync(instrument->Connect()));
    const scpi::RawReply raw =
        Sync(instrument->SendRawQuery(QStringLiteral(":SENS:DATA:TEL:MRS:RANG? \"LATEST\"\n")));
    ASSERT_TRUE(raw.ok) << qPrintable(raw.error);
    const QString range = raw.Text();
    const QStringList pieces = range.trimmed().split(QLatin1Char(','));
    ASSERT_EQ(pieces.size(), 2) << qPrintable(range);
    const qint64 first = pieces[0].trimmed().toLongLong();
    const qint64 last = pieces[1].trimmed().toLongLong();
    // Leaves room for first + 1 to lie strictly between the two ends, which the Inside case needs.
    ASSERT_GT(last, first + 1);
    Sync(instrument->Disconnect(true));

    struct Case {
        const char* name;
        QString lastRecord;
        bool stopTest;
        bool kept;
    };
    // With a range of 100 to 300, the appended 5 gives 1005: beyond 300 as a number, yet between
    // the two as text. TestStopped comes last because the simulator's test stays stopped
    // afterwards.
    const Case cases[] = {
        {"Inside", QString::number(first + 1), false, true},
        {"AtFirst", QString::number(first), false, false},
        // Greater than both as a number, yet between them as text.
        {"LongerNumber", pieces[0].trimmed() + QLatin1Char('5'), false, false},
        {"BeforeFirst", QString::number(first - 1000), false, false},
        {"TestStopped", QString::number(first + 1), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Inside and TestStopped use the same record, so calls left from an earlier case could be
        // taken for this one's.
        results.calls.clear();
        if (c.stopTest) {
            ASSERT_TRUE(sim->Control(1, "SIM:STOP"));
        }
        // Recreates by hand what a loss leaves behind: the lost mark, an open run and its last
        // record. TryRestore is then called directly, without waiting for a pause.
        instrument->SetBackground(1);
        instrument->SetMrsRunOpen(true);
        instrument->SetMrsLastRecord(c.lastRecord);
        Sync(instrument->TryRestore());
        ASSERT_TRUE(instrument->Connected());
        EXPECT_EQ(instrument->MrsRunOpen(), c.kept);
        EXPECT_EQ(instrument->MrsLastRecord().isEmpty(), !c.kept);
        EXPECT_EQ(results.calls.contains(QStringLiteral("ended Sim 1 ") + c.lastRecord), !c.kept);
        instrument->SetBackground(1);  // keeps the run open across the disconnect
        Sync(instrument->Disconnect(true));
    }
}

}  // namespace
