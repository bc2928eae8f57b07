/*
 * Runs the program against three simulated instruments with known reply delays and checks what its
 * link health window shows. HealthFleet starts the simulator and the program on one list file, and
 * the test drives the status ticks by hand. It reads the window through the table's own model, so
 * it sees the rows in sorted order. One long sequence covers the figures before connecting,
 * polling until one link is told slow, sorting, refreshing, closing, and reopening from the
 * context menu. Later stages build on the state that earlier ones left, so their order matters.
 */
#include "shell/views/link_health_window.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include "link/link_health.h"
#include "session/fleet_timers.h"
#include "session/instrument.h"
#include "shell/dialogs/notify_event_display_dialog.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/views/in_use_view.h"
#include "tests/gui/shell/gui_fixture.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/sync.h"

namespace {

using gui_test::Program;
using gui_test::WaitUntil;
using Column = shell::CLinkHealthModel::Column;

// Three instruments whose replies come after 0, 150 and 20 ms: the round trips of the last two
// sort differently as numbers ("20" before "150") and as texts.
class HealthFleet {
public:
    // Lies between the 20 ms and 150 ms delays, so of the three links Lab 2 alone should count as
    // slow.
    static constexpr int kThresholdMs = 100;

    HealthFleet()
        : sim_(3, R"({"defaults": {"name": "Lab {k}", "background": 0}})",
               {QStringLiteral("--list-file"),
                program_.InstallDir() + QStringLiteral("/M318V_QVM_history.txt")}) {}

    // The threshold and the delays are set before the program starts, so no reply is measured
    // without them. The steps stop at the first failure; only the simulator's start is given the
    // error text to fill.
    bool Start(QString* error) {
        program_.Settings().Store().WriteNumber(QStringLiteral("SlowLinkMs"), kThresholdMs);
        if (!sim_.Start(error) || !sim_.Control(2, "SIM:DELAY 150") ||
            !sim_.Control(3, "SIM:DELAY 20") || !program_.Start()) {
            return false;
        }
        program_.Frame().resize(1180, 720);
        program_.Frame().show();
        return WaitUntil([this] { return View()->Model().rowCount() == 3; });
    }

    shell::CMainFrame& Frame() { return program_.Frame(); }
    shell::CInUseView* View() { return program_.App().InstrumentManager()->View(); }
    // Counts from 1, as the simulator and the names "Lab 1" to "Lab 3" do; the model counts from
    // 0.
    session::CInstrument* At(int k) { return View()->Model().InstrumentAt(k - 1); }
    void StatusTick() {
        testing_support::Sync(program_.App().InstrumentManager()->Timers().StatusTick());
    }
    // Triggers the command and looks the window up among the frame's children, giving null when
    // there is none. A second call must find the first window again.
    shell::CLinkHealthWindow* Open() {
        gui_test::Trigger(Frame().findChild<QAction*>(QStringLiteral("linkHealth")));
        return Frame().findChild<shell::CLinkHealthWindow*>();
    }
    // No event window yet reads as an empty text, so a wait on its contents simply goes on.
    QString Events() {
        shell::CNotifyEventDisplayDialog* window = Frame().EventWindow();
        return window != nullptr ? window->Text() : QString();
    }

private:
    Program program_;  // first: the simulator writes into its installation folder
    session_test::SimFleet sim_;
};

// The names down the sorted window, and one column's texts in the same order.
QStringList Column0(shell::CLinkHealthWindow& window) {
    QStringList names;
    // The view's model, not window.Model(): its rows follow the current sort.
    const QAbstractItemModel* shown = window.Table()->model();
    for (int row = 0; row < shown->rowCount(); ++row) {
        names << shown->index(row, Column::kName).data().toString();
    }
    return names;
}

// Finds the row by name, so the answer does not depend on the sort. "(no row)" keeps a missing
// instrument apart from a cell that is rightly empty, as the 95th percentile is before the first
// reply.
QString Cell(shell::CLinkHealthWindow& window, const QString& name, int column) {
    const QAbstractItemModel* shown = window.Table()->model();
    for (int row = 0; row < shown->rowCount(); ++row) {
        if (shown->index(row, Column::kName).data().toString() == name) {
            return shown->index(row, column).data().toString();
        }
    }
    return QStringLiteral("(no row)");
}

TEST(LinkHealthWindow, RowsSortByNumbersAndFollowTheStatusTick) {
    HealthFleet fleet;
    QString error;
    ASSERT_TRUE(fleet.Start(&error)) << error.toStdString();

    shell::CLinkHealthWindow* window = fleet.Open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Link Health"));
    EXPECT_EQ(Column0(*window), (QStringList{QStringLiteral("Lab 1"), QStringLiteral("Lab 2"),
                                             QStringLiteral("Lab 3")}));
    EXPECT_EQ(Cell(*window, QStringLiteral("Lab 2"), Column::kTransactions), QStringLiteral("0"));
    EXPECT_EQ(Cell(*window, QStringLiteral("Lab 2"), Column::kP95RoundTrip), QString())
        << "no round trip before the first reply";
    EXPECT_EQ(window->SummaryText(),
              QStringLiteral("3 instruments \u00b7 0 slow (95th percentile past 100 ms)"));
    // Opened again: the same window, raised.
    EXPECT_EQ(fleet.Open(), window);
    // Open() returns one child of the frame and would not reveal a second, so the top-level
    // windows are counted too.
    int windows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        windows += qobject_cast<shell::CLinkHealthWindow*>(widget) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(windows, 1);

    // Connected and polled, without the window being told: the list's repaints refresh it.
    gui_test::Trigger(fleet.Frame().ActionByText(QStringLiteral("Connect &All")));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return fleet.At(1)->Connected() && fleet.At(2)->Connected() && fleet.At(3)->Connected();
        },
        30000));
    // Until the slow link is told and the fast one's window is full, so that its percentile
    // stands for its steady round trips rather than the first ones after the connect.
    const auto fastWindowFull = [&] {
        return fleet.At(1)->LinkHealth().Figures().roundTrips >= scpi::CLinkHealth::kWindow;
    };
    // At most 80 ticks, so a link that never turns slow fails at the asserts below instead of
    // looping for ever.
    for (int tick = 0; tick < 80 && !(fleet.At(2)->SlowLink() && fastWindowFull()); ++tick) {
        fleet.StatusTick();
    }
    ASSERT_TRUE(fastWindowFull());
    ASSERT_TRUE(fleet.At(2)->SlowLink());
    EXPECT_FALSE(fleet.At(3)->SlowLink());
    EXPECT_FALSE(fleet.At(1)->SlowLink());
    // A status poll queued behind a slow reply may still come: the window follows the figure.
    ASSERT_TRUE(WaitUntil([&] {
        return Cell(*window, QStringLiteral("Lab 2"), Column::kTransactions) ==
               QString::number(fleet.At(2)->LinkHealth().Figures().transactions);
    })) << Cell(*window, QStringLiteral("Lab 2"), Column::kTransactions).toStdString();
    EXPECT_EQ(Cell(*window, QStringLiteral("Lab 1"), Column::kConnects), QStringLiteral("1"));
    EXPECT_EQ(Cell(*window, QStringLiteral("Lab 2"), Column::kTimeouts), QStringLiteral("0"));
    EXPECT_EQ(Cell(*window, QStringLiteral("Lab 1"), Column::kLosses), QStringLiteral("0"));
    EXPECT_FALSE(Cell(*window, QStringLiteral("Lab 3"), Column::kConnectedFor).isEmpty());
    // toLongLong() gives 0 for a text that is not a number, so this also fails on an empty cell or
    // a missing row.
    EXPECT_GT(Cell(*window, QStringLiteral("Lab 2"), Column::kBytesIn).toLongLong(), 0);
    // The simulator's timer may fire a fraction of a millisecond early.
    EXPECT_GE(Cell(*window, QStringLiteral("Lab 2"), Column::kP95RoundTrip).toDouble(), 149.0);
    EXPECT_GE(Cell(*window, QStringLiteral("Lab 3"), Column::kP95RoundTrip).toDouble(), 19.0);
    EXPECT_LT(Cell(*window, QStringLiteral("Lab 1"), Column::kP95RoundTrip).toDouble(), 19.0);
    EXPECT_EQ(window->SummaryText(),
              QStringLiteral("3 instruments \u00b7 1 slow (95th percentile past 100 ms)"));
    ASSERT_TRUE(
        WaitUntil([&] { return fleet.Events().contains(QStringLiteral("Lab 2: slow link at ")); }));
    EXPECT_FALSE(fleet.Events().contains(QStringLiteral("Lab 3: slow link")));
    // The index is into the window's own model, where Lab 2 is row 1, and not into the sorted one
    // that Cell() reads.
    const QModelIndex slowName = window->Model().index(1, Column::kName);
    EXPECT_TRUE(window->Model().data(slowName, Qt::ForegroundRole).isValid());
    EXPECT_TRUE(window->Model()
                    .data(slowName, Qt::ToolTipRole)
                    .toString()
                    .startsWith(QStringLiteral("The link is slow\nLink: round trip ")));

    // Sorted by any column, as numbers: the title is clicked once, then again for the other way.
    QHeaderView* header = window->Table()->horizontalHeader();
    // The header's viewport takes the mouse, in its own coordinates: four pixels into the column's
    // title and half way down.
    const auto clickTitle = [header](int column) {
        QTest::mouseClick(
            header->viewport(), Qt::LeftButton, {},
            QPoint(header->sectionViewportPosition(column) + 4, header->height() / 2));
    };
    const QStringList fastToSlow{QStringLiteral("Lab 1"), QStringLiteral("Lab 3"),
                                 QStringLiteral("Lab 2")};
    const QStringList slowToFast{QStringLiteral("Lab 2"), QStringLiteral("Lab 3"),
                                 QStringLiteral("Lab 1")};
    clickTitle(Column::kP95RoundTrip);
    EXPECT_EQ(header->sortIndicatorSection(), Column::kP95RoundTrip);
    // Which way the first click sorts is not assumed: it is read from the indicator, and the
    // second click must give the reverse.
    const bool ascending = header->sortIndicatorOrder() == Qt::AscendingOrder;
    EXPECT_EQ(Column0(*window), ascending ? fastToSlow : slowToFast);
    clickTitle(Column::kP95RoundTrip);
    EXPECT_EQ(Column0(*window), ascending ? slowToFast : fastToSlow);
    window->Table()->sortByColumn(Column::kMeanRoundTrip, Qt::DescendingOrder);
    EXPECT_EQ(Column0(*window), slowToFast);
    // Neighbours are compared by the sort role's value rather than the shown text, in which "150"
    // would come before "20". Three rows give the pairs 0-1 and 1-2, and equal values pass.
    for (int column = Column::kLastRoundTrip; column < Column::kColumnCount; ++column) {
        window->Table()->sortByColumn(column, Qt::AscendingOrder);
        const QAbstractItemModel* shown = window->Table()->model();
        for (int row = 1; row < shown->rowCount(); ++row) {
            EXPECT_LE(shown->index(row - 1, column).data(shell::kHealthSortRole).toLongLong(),
                      shown->index(row, column).data(shell::kHealthSortRole).toLongLong())
                << "column " << column << " row " << row;
        }
    }
    window->Table()->sortByColumn(Column::kName, Qt::DescendingOrder);
    EXPECT_EQ(Column0(*window), (QStringList{QStringLiteral("Lab 3"), QStringLiteral("Lab 2"),
                                             QStringLiteral("Lab 1")}));

    // A sorted window keeps its order and selection as it refreshes.
    window->Table()->sortByColumn(Column::kP95RoundTrip, Qt::DescendingOrder);
    window->SelectInstrument(QStringLiteral("Lab 3"));
    // Taken before the tick, so the wait ends on a refresh that came after it and not on an
    // earlier one.
    const int before = window->Refreshes();
    fleet.StatusTick();
    ASSERT_TRUE(WaitUntil([&] { return window->Refreshes() > before; }));
    EXPECT_EQ(Column0(*window), slowToFast);
    // selectedRows() gives the cells of column 0, which holds the name.
    const QModelIndexList selected = window->Table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().data().toString(), QStringLiteral("Lab 3"));

    window->Table()->resizeColumnsToContents();
    // Every column in the picture, however small the offscreen screen.
    window->resize(window->Table()->horizontalHeader()->length() + 60, 260);
    gui_test::Screenshot(window, QStringLiteral("link-health"));
    window->close();
    // The window may outlive close() for a while; waiting until it is gone keeps the later
    // findChild() from finding the old one.
    ASSERT_TRUE(
        WaitUntil([&] { return fleet.Frame().findChild<shell::CLinkHealthWindow*>() == nullptr; }));

    // From an instrument's context menu: the window opens on that instrument's row.
    fleet.View()->SelectRow(1);
    bool chosen = false;
    // Queued before the menu event is sent, because an open menu can hold sendEvent() until it is
    // closed. The callback then runs inside the menu's own event loop.
    QTimer::singleShot(0, [&] {
        WaitUntil([] { return QApplication::activePopupWidget() != nullptr; });
        QWidget* popup = QApplication::activePopupWidget();
        for (QAction* action : popup != nullptr ? popup->actions() : QList<QAction*>()) {
            if (action->text() == QStringLiteral("Link &Health")) {
                popup->close();
                action->trigger();
                chosen = true;
                return;
            }
        }
        // Without the entry the menu is closed all the same, so the test goes on to fail at the
        // wait for chosen.
        if (popup != nullptr) {
            popup->close();
        }
    });
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(4, 4), QPoint(4, 4));
    QApplication::sendEvent(fleet.View(), &menuKey);
    ASSERT_TRUE(WaitUntil([&] { return chosen; }));
    // The earlier pointer is stale after the close above, so the new window is looked up afresh.
    window = fleet.Frame().findChild<shell::CLinkHealthWindow*>();
    ASSERT_NE(window, nullptr);
    const QModelIndexList opened = window->Table()->selectionModel()->selectedRows();
    // Row 1 of the list was selected, counting from 0, so Lab 2 is expected.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().data().toString(), QStringLiteral("Lab 2"));
}

}  // namespace
