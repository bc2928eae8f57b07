// Lost connections against the simulator: noticing them, reconnecting for the configured
// minutes on the replaceable clock, and deciding whether a measurement run survived.

#include "session/instrument.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/local_time.h"
#include "tests/integration/session/instrument_test_base.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_settings.h"

using testing_support::Sync;
using testing_support::WaitUntil;

namespace {

constexpr qint64 kStart = 1'900'000'000;

class InstrumentRecoveryTest : public session_test::InstrumentTestBase {
protected:
    void SetUp() override {
        InstrumentTestBase::SetUp();
        context.clientIdentifier = QStringLiteral("AA-BB-CC-DD-EE-02");
        ASSERT_TRUE(StartSim(R"({"defaults":{"testRunning":true,"testStartedMinutesAgo":5}})"));
        instrument = Make();
    }

    // Drops the link for some seconds and lets a status poll find it.
    void LoseConnection(int seconds) {
        ASSERT_TRUE(sim->Control(1, "SIM:DROP " + QByteArray::number(seconds)));
        ASSERT_TRUE(Sync(instrument->PollStatus()) || instrument->Status() == 0);
        ASSERT_FALSE(instrument->Connected());
    }

    testing_support::ManualClock clock{kStart};
    platform::ScopedClock scoped{clock};
    std::unique_ptr<session::CInstrument> instrument;
};

TEST_F(InstrumentRecoveryTest, LossAnnouncedThenRestoredWithinTheMinutes) {
    ASSERT_TRUE(Sync(instrument->Connect()));
    ASSERT_TRUE(Sync(instrument->PollStatus()));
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
    EXPECT_TRUE(results.calls.contains(QStringLiteral("lost Sim 1")));
    EXPECT_NE(instrument->LastConnected(), QStringLiteral("Never"));
    EXPECT_FALSE(results.calls.contains(QStringLiteral("state Sim 1 Not Connected")))
        << "no results state while lost";

    ASSERT_TRUE(WaitUntil([&] { return sim->Accepts(1); }, 5000));
    clock.Advance(60);
    Sync(instrument->ReconnectStep(clock.NowSeconds()));
    EXPECT_FALSE(instrument->Connected()) << "60 seconds are not more than 60";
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

TEST_F(InstrumentRecoveryTest, GivesUpAfterTheConfiguredMinutes) {
    settings.Store().WriteText(QStringLiteral("Recon LAN Time"), QStringLiteral("-2"));
    ASSERT_TRUE(Sync(instrument->Connect()));
    LoseConnection(60);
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
    EXPECT_EQ(ui.statuses.count(QStringLiteral("Connecting to Sim 1")), 0);
}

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
    ASSERT_GT(last, first + 1);
    Sync(instrument->Disconnect(true));

    struct Case {
        const char* name;
        QString lastRecord;
        bool stopTest;
        bool kept;
    };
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
        results.calls.clear();
        if (c.stopTest) {
            ASSERT_TRUE(sim->Control(1, "SIM:STOP"));
        }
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
