/*
 * Pins down the texts, orderings and window geometry that the shell derives from plain values,
 * without starting the program or a simulator. Each test fills in figures, rectangles, outcomes or
 * instrument fields by hand and compares what the functions return. The current time is passed in
 * through the lamp context, so the reconnection countdown gives the same result on every run. The
 * lamp test changes that context and one instrument as it goes, so the order of its steps matters.
 */
#include "shell/views/view_texts.h"

#include <gtest/gtest.h>

#include "link/link_owner.h"
#include "session/instrument.h"
#include "session/session_context.h"
#include "shell/frames/tiling.h"

using session::CInstrument;

using scpi::LinkHealthFigures;

namespace shell {
namespace {

TEST(LinkHealthText, SaysTheRoundTripsAndTheTroubles) {
    LinkHealthFigures none;
    EXPECT_EQ(LinkHealthText(none), QString()) << "nothing before the first transaction";

    // A transaction without a round trip: there is no time to show, so the text says that no reply
    // came, yet still counts the time-out. One is written in the singular, zero in the plural.
    LinkHealthFigures silent;
    silent.transactions = 1;
    silent.timeouts = 1;
    EXPECT_EQ(LinkHealthText(silent),
              QStringLiteral("Link: no reply yet · 1 time-out · 0 failed replies · 0 losses"));

    LinkHealthFigures busy;
    busy.transactions = 90;
    // Differs from the 90 transactions on purpose: the "of the last 64" in the text comes from
    // this figure.
    busy.roundTrips = 64;
    // Microseconds in, milliseconds out: 1234 becomes 1.2 and 980 becomes 1.0, while 52000 is
    // shown as 52 without a decimal.
    busy.lastRoundTripUs = 1234;
    busy.meanRoundTripUs = 980;
    busy.p95RoundTripUs = 52000;
    busy.failedReads = 1;
    busy.losses = 2;
    EXPECT_EQ(LinkHealthText(busy),
              QStringLiteral(
                  "Link: round trip 1.2 ms (mean 1.0 ms, 95th percentile 52 ms, of the last 64) · "
                  "0 time-outs · 1 failed reply · 2 losses"));
}

TEST(FleetRules, NaturalCompareReadsNumbersAndIgnoresLetterCase) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Runs of digits compare by value, so 9 comes before 10 and 0010 after 9. Equal values are
    // settled by the leading zeros, 003 before 3, so that two different names do not tie. A name
    // that is the beginning of another comes first.
    const Case cases[] = {
        {"Lab 9", "Lab 10", -1},
        {"lab 2", "Lab 003", -1},
        {"Lab 003", "Lab 3", -1},
        {"Lab 10", "Lab 9", 1},
        {"rack", "Rack 1", -1},
        {"North", "south", -1},
        {"127.0.0.9", "127.0.0.10", -1},
        {"Lab 1a", "Lab 1b", -1},
        {"", "a", -1},
        {"Same", "Same", 0},
        {"Lab 0010", "Lab 9", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const int order = NaturalCompare(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        // Only the sign of the result is compared, as its size carries no meaning here.
        EXPECT_EQ((order > 0) - (order < 0), c.sign);
        const int back = NaturalCompare(QString::fromLatin1(c.b), QString::fromLatin1(c.a));
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);  // a total order, both ways round
    }
}

TEST(FleetRules, CascadedWindowsStayLargeAndInsideTheArea) {
    const QRect area(0, 0, 900, 600);
    // The larger counts cannot simply step on: 40 windows at 26 pixels would need an offset of
    // 1014 in an area 600 high. With the least height of 400 there is room for only seven full
    // steps down.
    for (const int count : {1, 2, 4, 12, 40}) {
        SCOPED_TRACE(count);
        const std::vector<QRect> windows = CascadeWindows(area, count, 26);
        ASSERT_EQ(windows.size(), static_cast<std::size_t>(count));
        for (const QRect& window : windows) {
            EXPECT_TRUE(area.contains(window));
            // Two thirds of the area's width and, below, of its height.
            EXPECT_GE(window.width(), 600);
            EXPECT_GE(window.height(), 400);
        }
        if (count > 1) {
            EXPECT_EQ(windows.at(1).topLeft() - windows.at(0).topLeft(), QPoint(26, 26));
        }
    }
    EXPECT_EQ(CascadeWindows(area, 1, 26).front(), area);  // one window fills the area
    EXPECT_TRUE(CascadeWindows(area, 0, 26).empty());
    // An empty area gives no windows at all, whatever the count.
    EXPECT_TRUE(CascadeWindows(QRect(), 3, 26).empty());
}

TEST(FleetRules, WindowsKeepTheirShareWhenTheAreaChanges) {
    struct Case {
        QRect window;
        QSize from;
        QSize to;
        QRect expected;
    };
    // Position and size scale by new over old on each axis: in the first row a height of 300
    // becomes 300 * 900 / 600 = 450. An old area of zero size has no ratio, so the window stays as
    // it was.
    const Case cases[] = {
        {{0, 0, 800, 300}, {800, 600}, {1000, 900}, {0, 0, 1000, 450}},      // the upper half
        {{0, 300, 800, 300}, {800, 600}, {1000, 900}, {0, 450, 1000, 450}},  // the lower half
        {{0, 0, 800, 600}, {800, 600}, {400, 300}, {0, 0, 400, 300}},        // smaller
        {{10, 10, 50, 50}, {0, 0}, {400, 300}, {10, 10, 50, 50}},            // no old area
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScaleToArea(c.window, c.from, c.to), c.expected);
    }
}

TEST(FleetRules, ConnectingSeveralSaysWhatWentWrongOnce) {
    const auto outcome = [](const char* name, bool connected, bool upgrade) {
        ConnectOutcome o;
        o.name = QString::fromLatin1(name);
        o.connected = connected;
        o.upgradeRequired = upgrade;
        return o;
    };
    // With everything connected and nothing to upgrade the text is empty, which leaves nothing to
    // report.
    EXPECT_TRUE(
        ConnectSummaryText({outcome("A", true, false), outcome("B", true, false)}).isEmpty());
    // C counts among the two connected and is listed for its upgrade as well; the two lists are
    // independent.
    EXPECT_EQ(ConnectSummaryText({outcome("A", true, false), outcome("B", false, false),
                                  outcome("C", true, true)}),
              QStringLiteral("Connected 2 of 3 instruments.\n\nNot connected (1): B\n\n"
                             "Upgrade required (1): C\n\n"
                             "The Event Notifications window lists every message."));
    std::vector<ConnectOutcome> many;
    // Ten names are written out and the rest only counted: 25 - 10 = 15.
    for (int k = 1; k <= 25; ++k) {
        many.push_back(outcome(QStringLiteral("L%1").arg(k).toLatin1().constData(), false, false));
    }
    const QString text = ConnectSummaryText(many);
    EXPECT_TRUE(
        text.contains(QStringLiteral("Not connected (25): L1, L2, L3, L4, L5, L6, L7, "
                                     "L8, L9, L10 and 15 more")))
        << text.toStdString();
}

TEST(FleetRules, DisconnectedLampsSayWhyAndForHowLong) {
    const session::CSessionContext context;
    LampContext lamp;
    lamp.now = 1'700'000'000;
    lamp.reconnectMinutes = 60;

    // Never connected, never lost and without a fatal error, so there is no state to explain: no
    // lamp, icon or tooltip.
    CInstrument fresh(context);
    EXPECT_EQ(StatusLampState(fresh, lamp), LampState::None);
    EXPECT_TRUE(CellIconNames(fresh, 4, 0, false, lamp).isEmpty());
    EXPECT_TRUE(CellToolTip(fresh, 4, 0, lamp).isEmpty());

    CInstrument lost(context);
    lost.SetBackground(1);
    // Of the 3600 seconds allowed, 3475 are left, which is 57.9 minutes and is rounded up to 58.
    lost.SetLostAt(lamp.now - 125);
    EXPECT_EQ(CellIconNames(lost, 4, 0, false, lamp), QStringList{QStringLiteral("Lost")});
    EXPECT_TRUE(
        CellToolTip(lost, 4, 0, lamp).endsWith(QStringLiteral("reconnecting, 58 minutes left")))
        << CellToolTip(lost, 4, 0, lamp).toStdString();
    EXPECT_EQ(StatusLampText(lost, lamp), QStringLiteral("58m"));  // beside the lamp
    EXPECT_TRUE(StatusLampText(fresh, lamp).isEmpty());
    // One second left still reads as a whole minute; zero appears only once the full hour has
    // passed, as the next step shows.
    lost.SetLostAt(lamp.now - 3599);
    EXPECT_TRUE(
        CellToolTip(lost, 4, 0, lamp).endsWith(QStringLiteral("reconnecting, 1 minute left")));
    lost.SetLostAt(lamp.now - 3600);
    EXPECT_EQ(ReconnectMinutesLeft(lost, lamp), 0);
    lamp.reconnectEnabled = false;
    EXPECT_TRUE(StatusLampText(lost, lamp).isEmpty());  // no minutes when none are tried
    EXPECT_TRUE(
        CellToolTip(lost, 4, 0, lamp).endsWith(QStringLiteral("automatic reconnection is off")));
    // Switched on again for the checks that follow, which share this context.
    lamp.reconnectEnabled = true;

    CInstrument rebooting(context);
    rebooting.SetLastConnected(QStringLiteral("10:00:00 01/02/27"));
    // The fatal error decides the state: with the same last connection time and no error, the
    // instrument further down reads as disconnected.
    rebooting.SetFatalError(1);
    EXPECT_EQ(CellIconNames(rebooting, 4, 0, false, lamp),
              QStringList{QStringLiteral("Rebooting")});
    // A reboot that never ends says since when, and that the operator connects it.
    EXPECT_EQ(CellToolTip(rebooting, 4, 0, lamp),
              QStringLiteral("Rebooting after a fatal error since 10:00:00 01/02/27\nNot "
                             "reconnected by itself: use Connect once it is up again"));

    CInstrument disconnected(context);
    disconnected.SetLastConnected(QStringLiteral("10:00:00 01/02/27"));
    EXPECT_EQ(CellIconNames(disconnected, 4, 0, false, lamp),
              QStringList{QStringLiteral("Disconnected")});
    EXPECT_EQ(CellToolTip(disconnected, 4, 0, lamp),
              QStringLiteral("Disconnected at 10:00:00 01/02/27"));
    // The other cells of a disconnected instrument still have no tooltip.
    for (const int column : {0, 1, 2, 3, 5}) {
        // Column 4 is left out because it is the one that carries the lamp and its explanation.
        EXPECT_TRUE(CellToolTip(disconnected, column, 0, lamp).isEmpty()) << column;
    }

    // Most urgent first when sorted by the lamp.
    EXPECT_LT(StatusLampRank(lost, lamp), StatusLampRank(rebooting, lamp));
    // A lower rank sorts first; the instrument that was never connected comes last.
    EXPECT_LT(StatusLampRank(rebooting, lamp), StatusLampRank(disconnected, lamp));
    EXPECT_LT(StatusLampRank(disconnected, lamp), StatusLampRank(fresh, lamp));

    const QList<CInstrument*> fleet = {&fresh, &lost, &rebooting, &disconnected};
    // Only the instrument with a reconnection pending counts as lost; the rebooting and the
    // disconnected one merely add to the total of four.
    EXPECT_EQ(FleetSummaryText(fleet, lamp),
              QStringLiteral("connected 0/4 \u00b7 red 0 \u00b7 lost 1"));
}

}  // namespace
}  // namespace shell
