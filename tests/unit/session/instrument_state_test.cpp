// The instrument's state as the window, the console and the metrics show it, worked out from
// the session: a table of the states of an instrument that is not connected, a connected one
// against a loopback peer whose status reply is late, and the sequence of one that stops
// answering until its connection is lost and restored.

#include "session/instrument_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/local_time.h"
#include "session/instrument.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/sync.h"
#include "tests/support/temp_settings.h"
#include "tests/support/wait_until.h"

using session::CInstrument;
using session::InstrumentState;
using session::InstrumentStateContext;
using testing_support::PeerReply;
using testing_support::ScriptedPeer;

namespace {

// A fixed time in seconds. The tests add to it or subtract from it, so the expected ages and
// minutes do not depend on when they run.
constexpr qint64 kNow = 1'700'000'000;

TEST(InstrumentState, NamesOfTheStates) {
    const std::pair<InstrumentState, const char*> cases[] = {
        {InstrumentState::None, ""},
        {InstrumentState::Connected, "connected"},
        {InstrumentState::NotAnswering, "not answering"},
        {InstrumentState::OldFirmware, "old firmware"},
        {InstrumentState::Lost, "lost"},
        {InstrumentState::Rebooting, "rebooting"},
        {InstrumentState::Disconnected, "disconnected"},
    };
    // The empty name of None matters to callers that show the text: an instrument that was never
    // connected shows nothing.
    for (const auto& [state, name] : cases) {
        EXPECT_EQ(session::StateName(state), QString::fromLatin1(name));
    }
}

// No row connects; the setters alone produce the state. The rows fix the order in which the
// conditions are tried: lost comes before rebooting, rebooting before disconnected, and None is
// left when nothing was ever recorded.
TEST(InstrumentState, WithoutAConnection) {
    struct Case {
        const char* what;
        // Decides only between None and Disconnected; a fatal error gives Rebooting with or
        // without it.
        bool everConnected;
        // Nonzero marks a connection that was lost and not closed on purpose; without a link it
        // gives Lost even when a fatal error is also set.
        qint32 background;
        qint32 fatalError;
        qint64 lostSecondsAgo;
        // Switching reconnection off changes neither the Lost state nor the minutes worked out for
        // it.
        bool reconnectEnabled;
        InstrumentState state;
        // From a limit of 60 minutes, or 3600 seconds: after 119 seconds 3481 remain, just over 58
        // minutes, so 59; after 120 seconds exactly 3480 remain, so 58. Past the limit the result
        // is 0, never negative.
        qint64 minutesLeft;
    };
    const Case cases[] = {
        {"never connected", false, 0, 0, 0, true, InstrumentState::None, 0},
        {"disconnected", true, 0, 0, 0, true, InstrumentState::Disconnected, 0},
        {"rebooting after a fatal error", true, 0, 1, 0, true, InstrumentState::Rebooting, 0},
        {"rebooting before any connect was recorded", false, 0, 1, 0, true,
         InstrumentState::Rebooting, 0},
        // The minutes round up: 58 minutes and a second are 59 minutes left.
        {"lost 119 s ago", true, 1, 0, 119, true, InstrumentState::Lost, 59},
        {"lost 120 s ago", true, 1, 0, 120, true, InstrumentState::Lost, 58},
        {"lost and in trouble: lost first", true, 1, 1, 60, true, InstrumentState::Lost, 59},
        {"lost past the reconnection time", true, 1, 0, 3601, true, InstrumentState::Lost, 0},
        {"lost with reconnection off", true, 1, 0, 60, false, InstrumentState::Lost, 59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempSettings settings;
        session::CSessionContext context;
        CInstrument instrument(context);
        if (c.everConnected) {
            instrument.SetLastConnected(QStringLiteral("10:00:00 01/02/24"));
        }
        instrument.SetBackground(c.background);
        instrument.SetFatalError(c.fatalError);
        // Set in rows that are not lost as well; it has no effect while background is 0.
        instrument.SetLostAt(kNow - c.lostSecondsAgo);
        InstrumentStateContext look;
        look.now = kNow;
        look.reconnectEnabled = c.reconnectEnabled;
        look.reconnectMinutes = 60;
        EXPECT_EQ(session::StateOf(instrument, look), c.state);
        if (c.state == InstrumentState::Lost) {
            EXPECT_EQ(session::ReconnectMinutesLeft(instrument, look), c.minutesLeft);
        }
    }
}

// Reads the context from a store with settings written by hand. The status period is not a setting
// here but is passed through from the caller.
TEST(InstrumentState, FromTheSettings) {
    testing_support::TempSettings settings;
    settings.Store().WriteText(QStringLiteral("Reconnect LAN"), QStringLiteral("No"));
    settings.Store().WriteText(QStringLiteral("Recon LAN Time"), QStringLiteral("-15"));
    const InstrumentStateContext look = session::ReadInstrumentStateContext(7);
    EXPECT_EQ(look.statusPeriodSeconds, 7);
    EXPECT_FALSE(look.reconnectEnabled);
    // The sign is dropped: "-15" means 15 minutes.
    EXPECT_EQ(look.reconnectMinutes, 15);
    EXPECT_TRUE(look.statusPolled);
    // The presence of this flag turns status polling off, which keeps StateOf from calling an old
    // status stale.
    settings.Store().WriteFlag(QStringLiteral("NoLEDS"));
    EXPECT_FALSE(session::ReadInstrumentStateContext(7).statusPolled);
}

// Not answering is a status reply late by more than the status period, whatever the firmware;
// a poll whose wait the owner ended is no loss of the connection.
TEST(InstrumentState, ConnectedAndLateStatusReply) {
    const QByteArray statusQuery = ":STAT:ISUM:COND?\n";
    // The table has no entry for the status query, so connecting succeeds but a status poll stays
    // waiting for its reply.
    ScriptedPeer peer(ScriptedPeer::Table({
        {":RTEST:FERR?\n", PeerReply{"0\n"}},
        {"*IDN?\n", PeerReply{"Halvorn,M318V,123,A.05.02\n"}},
        {":SYST:CONNECTIONS?\n", PeerReply{"0\n"}},
    }));
    testing_support::TempSettings settings;
    settings.Store().WriteText(QStringLiteral("SCPI Port"), QString::number(peer.Port()));
    session::CSessionContext context;
    context.installDir = settings.Dir();
    // Long enough that the time-out does not end the poll while the cases below are checked;
    // CancelWaits is meant to end it.
    context.socketTimeoutSeconds = 60;
    CInstrument instrument(context);
    instrument.SetName(QStringLiteral("Peer"));
    instrument.SetIpAddress(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(testing_support::Sync(instrument.Connect()));

    InstrumentStateContext look;
    look.now = kNow;
    look.statusPeriodSeconds = 5;
    EXPECT_EQ(session::StateOf(instrument, look), InstrumentState::Connected);
    // The same live connection shows as old firmware once it is not fully compatible, as long as
    // its replies are on time.
    instrument.SetFullyCompatible(0);
    EXPECT_EQ(session::StateOf(instrument, look), InstrumentState::OldFirmware);
    instrument.SetFullyCompatible(1);

    // Started without Sync, so the poll stays suspended while the test looks at the state. The
    // task must be kept, because it is finished further down.
    QCoro::Task<bool> poll = instrument.PollStatus();
    ASSERT_TRUE(
        testing_support::WaitUntil([&] { return peer.ReceivedLines().contains(statusQuery); }));
    // This test installs no manual clock, so the poll is stamped with the running time. The cases
    // count from that stamp instead of from kNow.
    const qint64 asked = instrument.StatusAskedAt();
    ASSERT_GT(asked, 0);
    struct Case {
        qint64 waited;
        qint32 fullyCompatible;
        InstrumentState state;
    };
    // With a period of 5, a wait of exactly 5 seconds is still on time and 6 is late. A late reply
    // outranks old firmware, so both compatibility values give NotAnswering at 6.
    const Case cases[] = {
        {5, 1, InstrumentState::Connected},
        {6, 1, InstrumentState::NotAnswering},
        {5, 0, InstrumentState::OldFirmware},
        {6, 0, InstrumentState::NotAnswering},
    };
    for (const Case& c : cases) {
        instrument.SetFullyCompatible(c.fullyCompatible);
        look.now = asked + c.waited;
        EXPECT_EQ(session::StateOf(instrument, look), c.state)
            << c.waited << " s, compatible " << c.fullyCompatible;
    }
    instrument.SetFullyCompatible(1);

    // The poll returns false, as a failed one does, but the link stays up and background stays 0.
    // A caller must not take false alone as a lost connection.
    instrument.CancelWaits();
    EXPECT_FALSE(testing_support::Sync(std::move(poll)));
    EXPECT_TRUE(instrument.Connected());
    EXPECT_EQ(instrument.Background(), 0);
    // Zero means that no poll is waiting. If the old stamp stayed, the wait would seem to go on
    // and the state would turn to NotAnswering.
    EXPECT_EQ(instrument.StatusAskedAt(), 0);
    look.now = 0;
    EXPECT_EQ(session::StateOf(instrument, look), InstrumentState::Connected);
}

// Not answering is also a status older than its period and the margin, with no poll waiting
// (a link that drips its replies, polls that never get their turn); a status reply makes it fresh
// again, and a status that is never polled is never stale.
TEST(InstrumentState, StaleStatusWithoutAPollWaiting) {
    ScriptedPeer peer(ScriptedPeer::Table({
        {":RTEST:FERR?\n", PeerReply{"0\n"}},
        {"*IDN?\n", PeerReply{"Halvorn,M318V,123,A.05.02\n"}},
        {":SYST:CONNECTIONS?\n", PeerReply{"0\n"}},
        {":STAT:ISUM:COND?\n", PeerReply{"+0\n"}},
    }));
    testing_support::TempSettings settings;
    settings.Store().WriteText(QStringLiteral("SCPI Port"), QString::number(peer.Port()));
    // The clock must exist before ScopedClock installs it and before the instrument connects, so
    // that every stamp is taken from it.
    testing_support::ManualClock clock(kNow);
    const platform::ScopedClock scoped(clock);
    session::CSessionContext context;
    context.installDir = settings.Dir();
    context.socketTimeoutSeconds = 60;
    CInstrument instrument(context);
    instrument.SetName(QStringLiteral("Peer"));
    instrument.SetIpAddress(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(testing_support::Sync(instrument.Connect()));
    // Connecting already stamps the status as answered, so a new connection starts with an age of
    // 0 and is not stale before its first poll.
    ASSERT_EQ(instrument.StatusAnsweredAt(), kNow);

    constexpr int kPeriod = 5;
    // The greatest age that still counts as fresh: the period plus the margin. One second more
    // makes the status stale.
    constexpr qint64 kLate = kPeriod + session::kStatusAgeMarginSeconds;
    struct Case {
        qint64 age;
        qint32 fullyCompatible;
        bool statusPolled;
        InstrumentState state;
    };
    // Staleness outranks old firmware, just as a late reply does. The last two rows have the same
    // age of 600 seconds and differ only in whether the status is polled.
    const Case cases[] = {
        {kPeriod, 1, true, InstrumentState::Connected},
        {kLate, 1, true, InstrumentState::Connected},
        {kLate + 1, 1, true, InstrumentState::NotAnswering},
        {kLate, 0, true, InstrumentState::OldFirmware},
        {kLate + 1, 0, true, InstrumentState::NotAnswering},
        {600, 1, true, InstrumentState::NotAnswering},
        {600, 1, false, InstrumentState::Connected},
    };
    InstrumentStateContext look;
    look.statusPeriodSeconds = kPeriod;
    for (const Case& c : cases) {
        instrument.SetFullyCompatible(c.fullyCompatible);
        look.now = kNow + c.age;
        look.statusPolled = c.statusPolled;
        EXPECT_EQ(session::StateOf(instrument, look), c.state)
            << c.age << " s, compatible " << c.fullyCompatible << ", polled " << c.statusPolled;
        EXPECT_EQ(session::StatusAgeSeconds(instrument, look), c.age);
        // No poll is waiting, so the wait is 0 and NotAnswering can only come from the age.
        EXPECT_EQ(session::StatusWaitSeconds(instrument, look), 0);
    }
    instrument.SetFullyCompatible(1);

    clock.Advance(600);
    // With now left unset, the time is taken from the installed clock, so the 600 seconds just
    // added make the status stale.
    look = InstrumentStateContext{};
    look.statusPeriodSeconds = kPeriod;
    EXPECT_EQ(session::StateOf(instrument, look), InstrumentState::NotAnswering);
    // The reply "+0" gives status 1 and a new answered stamp, and that stamp alone brings the
    // state back to Connected.
    testing_support::Sync(instrument.PollStatus());
    ASSERT_EQ(instrument.Status(), 1);
    EXPECT_EQ(instrument.StatusAnsweredAt(), kNow + 600);
    EXPECT_EQ(session::StateOf(instrument, look), InstrumentState::Connected);
}

// One sequence for a connection that stops answering: connected, not answering, lost from the
// failed poll on (also while the probe and a restore attempt have their link up), and connected
// again once the restore is done; the loss keeps the one time of the failed poll throughout.
TEST(InstrumentState, StalledInstrumentGoesThroughOneSequence) {
    // Atomic because the test changes it while the peer's handler may be reading it.
    std::atomic<bool> silent{false};
    const auto table = ScriptedPeer::Table({
        {":RTEST:FERR?\n", PeerReply{"0\n"}},
        {"*IDN?\n", PeerReply{"Halvorn,M318V,123,A.05.02\n"}},
        {":SYST:CONNECTIONS?\n", PeerReply{"0\n"}},
        {":STAT:ISUM:COND?\n", PeerReply{"+0\n"}},
    });
    // Returning no reply keeps the link open but silent, which is what a stalled instrument looks
    // like. Connections are still accepted, so the probe and the restore attempt get a link and
    // then wait in vain.
    ScriptedPeer peer([&](const QByteArray& line) -> std::optional<PeerReply> {
        if (silent.load()) {
            return std::nullopt;
        }
        return table(line);
    });
    testing_support::TempSettings settings;
    settings.Store().WriteText(QStringLiteral("SCPI Port"), QString::number(peer.Port()));
    testing_support::ManualClock clock(kNow);
    const platform::ScopedClock scoped(clock);
    session::CSessionContext context;
    context.installDir = settings.Dir();
    // Short, so that the waits on the silent peer end soon. The clock behind the states does not
    // run along with them; it moves only when the test sets it.
    context.socketTimeoutSeconds = 1;
    CInstrument instrument(context);
    instrument.SetName(QStringLiteral("Peer"));
    instrument.SetIpAddress(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(testing_support::Sync(instrument.Connect()));

    // "when: state" with the minutes left while lost, as the lamp and its text show them.
    using Seen = std::string;
    std::vector<Seen> seen;
    InstrumentStateContext look;
    look.statusPeriodSeconds = 5;
    // Sets the clock before asking for the state, since look carries no time of its own. Each call
    // therefore also moves the time that the instrument will stamp next.
    const auto note = [&](const char* when, qint64 at) {
        clock.Set(at);
        const InstrumentState state = session::StateOf(instrument, look);
        QString text = QString::fromLatin1(when) + QStringLiteral(": ") + session::StateName(state);
        if (state == InstrumentState::Lost) {
            text += QStringLiteral(", %1m").arg(session::ReconnectMinutesLeft(instrument, look));
        }
        seen.push_back(text.toStdString());
    };

    note("connected", kNow);
    silent = true;
    // The poll is stamped at kNow + 5, so the note at kNow + 10 sees a wait of 5 seconds, still
    // within the period, and the one at kNow + 11 sees 6.
    clock.Set(kNow + 5);
    QCoro::Task<bool> poll = instrument.PollStatus();
    ASSERT_TRUE(testing_support::WaitUntil([&] { return instrument.StatusAskedAt() > 0; }));
    note("status awaited for the period", kNow + 10);
    note("status awaited past the period", kNow + 11);
    // The time-out ends the wait from the event loop, so the clock is set before it can.
    constexpr qint64 kLostAt = kNow + 25;
    clock.Set(kLostAt);
    // Background is set by the failed poll, and Connected then becomes true through the probe's
    // new link. Both together are the moment when a check of the link alone would wrongly show the
    // instrument as connected.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return instrument.Background() != 0 && instrument.Connected(); }, 10000))
        << "the probe's link comes up on the silent peer";
    note("probe waiting", kLostAt + 1);
    // The poll ends only after its probe has also timed out, so from here on the link is down.
    testing_support::Sync(std::move(poll));
    ASSERT_FALSE(instrument.Connected());
    note("probe over", kLostAt + 3);
    note("lost for 119 s", kLostAt + 119);

    clock.Set(kLostAt + 120);
    // Kept as a task for the same reason as the poll: the state is to be seen while the attempt
    // has its link up but no reply.
    QCoro::Task<> restore = instrument.ReconnectStep(clock.NowSeconds());
    ASSERT_TRUE(testing_support::WaitUntil([&] { return instrument.Connected(); }, 10000))
        << "the restore attempt's link comes up";
    // 121 seconds after the loss 3479 remain, which rounds up to 58 minutes. The attempt does not
    // restart the count.
    note("restore attempt waiting", kLostAt + 121);
    testing_support::Sync(std::move(restore));
    ASSERT_FALSE(instrument.Connected());
    // The peer must answer again before the next step, or that attempt would fail like the one
    // before.
    silent = false;
    clock.Set(kLostAt + 180);
    testing_support::Sync(instrument.ReconnectStep(clock.NowSeconds()));
    ASSERT_TRUE(instrument.Connected());
    note("restored", kLostAt + 180);

    const std::vector<Seen> expected = {
        "connected: connected",
        "status awaited for the period: connected",
        "status awaited past the period: not answering",
        "probe waiting: lost, 60m",
        "probe over: lost, 60m",
        "lost for 119 s: lost, 59m",
        "restore attempt waiting: lost, 58m",
        "restored: connected",
    };
    // Comparing the whole list also fixes the order, and shows that Connected does not reappear
    // between the loss and the restore.
    EXPECT_EQ(seen, expected);
    // The loss's one time: the lamp's minutes, the Last Disconnect column.
    EXPECT_EQ(instrument.LostAt(), kLostAt);
    // Despite its name, this holds the time of the loss even after the restore, not the time of
    // the new connection.
    EXPECT_EQ(instrument.LastConnected(), platform::FormatLocalTime(kLostAt, "%H:%M:%S %x"));
}

}  // namespace
