#include "shell/views/in_use_view.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>

#include "app/application_core.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/posted_message.h"
#include "session/fleet_timers.h"
#include "session/instrument.h"
#include "shell/dialogs/notify_event_display_dialog.h"
#include "shell/dialogs/scpi_dialog.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/views/link_health_window.h"
#include "shell/views/measurements_window.h"
#include "shell/views/vell_text_window.h"
#include "shell/views/view_texts.h"
#include "tests/gui/shell/gui_fixture.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/sync.h"

namespace {

using gui_test::Program;
using gui_test::WaitUntil;

constexpr int kFleetSize = 100;

// Names "Lab 001" to "Lab 100"; the second half stands in a hall with a long name, so that its
// location is cut in a narrow column.
const QByteArray kFleetScenario = R"({
  "defaults": { "name": "Lab {k:03}", "location": "North Hall", "background": 0 },
  "instruments": [
    { "select": "51-100", "location": "South Hall rack {k} beside the optical splitter cabinet" },
    { "select": "5,15", "firmware": "old" }
  ]
})";

// The program over a simulated fleet whose instrument list the simulator wrote.
class FleetProgram {
public:
    explicit FleetProgram(int instruments, const QByteArray& scenario = kFleetScenario)
        : sim_(instruments, scenario,
               {QStringLiteral("--list-file"),
                program_.InstallDir() + QStringLiteral("/M318V_QVM_history.txt")}) {}

    bool Start(QString* error) {
        if (!sim_.Start(error) || !program_.Start()) {
            return false;
        }
        program_.Frame().resize(1180, 720);
        program_.Frame().show();
        program_.Frame().Tile();
        return WaitUntil([this] { return View()->Model().rowCount() > 0; });
    }

    Program& Prog() { return program_; }
    session_test::SimFleet& Sim() { return sim_; }
    shell::CMainFrame& Frame() { return program_.Frame(); }
    shell::CInUseView* View() { return program_.App().InstrumentManager()->View(); }
    session::CInstrument* At(int k) { return View()->Model().InstrumentAt(k - 1); }  // instrument k
    QStringList Lamp(int k) { return Icons(k, 4); }
    QStringList Icons(int k, int column) {
        return shell::CellIconNames(*At(k), column, 0, false, View()->Model().Lamp());
    }
    QString Tip(int k, int column) {
        const shell::CInUseModel& model = View()->Model();
        return model.data(model.index(k - 1, column), Qt::ToolTipRole).toString();
    }
    QString Summary() { return Frame().FleetSummaryLabel()->text(); }
    void ConnectAll() { gui_test::Trigger(Frame().ActionByText(QStringLiteral("Connect &All"))); }
    void StatusTick() { testing_support::Sync(StartStatusTick()); }
    // A status tick left running while the test looks on.
    QCoro::Task<> StartStatusTick() {
        return program_.App().InstrumentManager()->Timers().StatusTick();
    }

private:
    Program program_;  // first: the simulator writes into its installation folder
    session_test::SimFleet sim_;
};

QStringList ShownCaptions(Program& program) {
    QStringList captions;
    for (const shell::ShownMessage& shown : program.App().Ui().Shown()) {
        captions.append(shown.caption);
    }
    return captions;
}

TEST(FleetWindow, ConnectAllCollectsFailuresAndEachLampHasItsOwnLook) {
    FleetProgram fleet(kFleetSize);
    QString error;
    ASSERT_TRUE(fleet.Start(&error)) << error.toStdString();
    shell::CInUseView* view = fleet.View();
    ASSERT_EQ(view->Model().rowCount(), kFleetSize);
    EXPECT_EQ(fleet.Summary(), QStringLiteral("connected 0/100 \u00b7 red 0 \u00b7 lost 0"));
    for (const int k : {1, 50, 100}) {
        EXPECT_TRUE(fleet.Lamp(k).isEmpty()) << k;  // never connected: no lamp
    }
    gui_test::Screenshot(&fleet.Frame(), QStringLiteral("fleet-100-not-connected"));

    // Two instruments refuse connections, one reports a fatal error (and is rebooted), two have
    // old firmware.
    fleet.Sim().Control(9, "SIM:DROP 3600");
    fleet.Sim().Control(11, "SIM:DROP 3600");
    ASSERT_TRUE(WaitUntil([&] { return !fleet.Sim().Accepts(9) && !fleet.Sim().Accepts(11); }));
    ASSERT_TRUE(fleet.Sim().Control(7, "SIM:FATAL \"power supply fault\",1"));
    ASSERT_TRUE(fleet.Sim().Control(21, "SIM:STATUS 0x4000"));
    ASSERT_TRUE(fleet.Sim().Control(22, "SIM:STATUS 0x4000"));

    // Connect All: no box while it runs, one summary box at the end, every message in the event
    // window.
    fleet.Prog().App().Ui().ClearShown();
    fleet.Frame().UpdateCommandUi();
    ASSERT_TRUE(fleet.Frame().ActionByText(QStringLiteral("Connect &All"))->isEnabled());
    fleet.ConnectAll();
    EXPECT_EQ(ShownCaptions(fleet.Prog()), QStringList{QStringLiteral("Instrument Manager")});
    ASSERT_EQ(fleet.Prog().App().Ui().Shown().size(), 1U);
    const QString summary = fleet.Prog().App().Ui().Shown().front().text;
    EXPECT_TRUE(summary.startsWith(QStringLiteral("Connected 97 of 100 instruments.")))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("Not connected (3): Lab 007, Lab 009, Lab 011")))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("Upgrade required (2): Lab 005, Lab 015")))
        << summary.toStdString();
    ASSERT_TRUE(WaitUntil([&] {
        return fleet.Frame().EventWindow() != nullptr &&
               fleet.Frame().EventWindow()->Text().contains(QStringLiteral("Lab 015"));
    }));
    const QString events = fleet.Frame().EventWindow()->Text();
    for (const char* text :
         {"Failed to connect to instrument Lab 009", "Failed to connect to instrument Lab 011",
          "Instrument Lab 005 is only partially compatible",
          "Instrument Lab 015 is only partially compatible"}) {
        EXPECT_TRUE(events.contains(QString::fromLatin1(text))) << text;
    }
    EXPECT_FALSE(fleet.At(7)->Connected());
    EXPECT_EQ(fleet.Frame().StatusText(), QStringLiteral("Connected 97 of 100 instruments"));

    // The statuses come in; then one instrument drops off the network and another is
    // disconnected by the operator.
    fleet.StatusTick();
    fleet.Sim().Control(3, "SIM:DROP 3600");
    fleet.StatusTick();
    ASSERT_TRUE(WaitUntil([&] { return fleet.At(3)->Background() != 0; }, 15000));
    view->SelectRow(3);
    fleet.Frame().UpdateCommandUi();
    gui_test::Trigger(fleet.Frame().ActionByText(QStringLiteral("&Disconnect")));
    ASSERT_FALSE(fleet.At(4)->Connected());
    view->SelectRow(0);
    view->Repaint();
    EXPECT_EQ(fleet.Summary(), QStringLiteral("connected 95/100 \u00b7 red 2 \u00b7 lost 1"));

    struct LampCase {
        int instrument;
        QStringList icons;
        QString tipStart;
    };
    const LampCase cases[] = {
        {1, {QStringLiteral("Green")}, QStringLiteral("No trouble")},
        {21, {QStringLiteral("Red")}, QStringLiteral("Errors")},
        {5,
         {QStringLiteral("Green"), QStringLiteral("OldFirmware")},
         QStringLiteral("No trouble\nOld firmware: only partially compatible")},
        {3, {QStringLiteral("Lost")}, QStringLiteral("Connection lost at ")},
        {7, {QStringLiteral("Rebooting")}, QStringLiteral("Rebooting after a fatal error")},
        {4, {QStringLiteral("Disconnected")}, QStringLiteral("Disconnected at ")},
        {9, {}, QString()},  // never connected
    };
    for (const LampCase& c : cases) {
        SCOPED_TRACE(c.instrument);
        EXPECT_EQ(fleet.Lamp(c.instrument), c.icons);
        const QString tip = fleet.Tip(c.instrument, 4);
        EXPECT_TRUE(c.tipStart.isEmpty() ? tip.isEmpty() : tip.startsWith(c.tipStart))
            << tip.toStdString();
    }
    // Reconnection is tried for the default hour.
    EXPECT_TRUE(fleet.Tip(3, 4)
                    .section(QLatin1Char('\n'), 0, 0)
                    .endsWith(QStringLiteral("; reconnecting, 60 minutes left")))
        << fleet.Tip(3, 4).toStdString();
    // Sorted by status, the most urgent come first.
    fleet.View()->horizontalHeader()->sectionClicked(4);
    EXPECT_EQ(view->Model().InstrumentAt(view->SourceRow(0)), fleet.At(3));
    EXPECT_EQ(view->Model().InstrumentAt(view->SourceRow(1)), fleet.At(7));
    EXPECT_EQ(view->Model().InstrumentAt(view->SourceRow(2)), fleet.At(21));
    gui_test::Screenshot(&fleet.Frame(), QStringLiteral("fleet-100-lamps-sorted-by-status"));
    fleet.View()->horizontalHeader()->sectionClicked(4);
    fleet.View()->horizontalHeader()->sectionClicked(4);
    EXPECT_EQ(view->SourceRow(0), 0);  // the third click brings back the list's order
    gui_test::Screenshot(&fleet.Frame(), QStringLiteral("fleet-100-connected"));

    // A single Connect keeps its own box.
    fleet.Prog().App().Ui().ClearShown();
    view->SelectRow(8);
    fleet.Frame().UpdateCommandUi();
    gui_test::Trigger(fleet.Frame().ActionByText(QStringLiteral("&Connect")));
    EXPECT_EQ(ShownCaptions(fleet.Prog()), QStringList{QStringLiteral("Connection Error")});
    EXPECT_TRUE(fleet.Prog().App().Ui().WasShown(
        QStringLiteral("Failed to connect to instrument Lab 009")));

    // Several selected rows connect as one batch: one summary box for both failures.
    fleet.Prog().App().Ui().ClearShown();
    view->SelectRows({8, 10, 11});  // Lab 009 and Lab 011 fail, Lab 012 is connected already
    fleet.Frame().UpdateCommandUi();
    ASSERT_TRUE(fleet.Frame().ActionByText(QStringLiteral("&Connect"))->isEnabled());
    gui_test::Trigger(fleet.Frame().ActionByText(QStringLiteral("&Connect")));
    ASSERT_EQ(ShownCaptions(fleet.Prog()), QStringList{QStringLiteral("Instrument Manager")});
    EXPECT_TRUE(fleet.Prog().App().Ui().Shown().front().text.startsWith(
        QStringLiteral("Connected 0 of 2 instruments.\n\nNot connected (2): Lab 009, Lab 011")));
}

TEST(FleetWindow, ListIsFilteredSortedAndFollowsTheFrame) {
    FleetProgram fleet(kFleetSize);
    QString error;
    ASSERT_TRUE(fleet.Start(&error)) << error.toStdString();
    shell::CInUseView* view = fleet.View();
    shell::CInstManMDIFrm* manager = fleet.Prog().App().InstrumentManager();
    QLineEdit* filter = manager->FilterEdit();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->objectName(), QStringLiteral("filterEdit"));

    // The filter keeps the selection on its instrument; the commands follow the collection row.
    view->SelectRow(59);  // Lab 060, in the south hall
    filter->setText(QStringLiteral("SOUTH hall"));
    EXPECT_EQ(view->model()->rowCount(), 50);
    EXPECT_EQ(view->SelectedInstrument(), fleet.At(60));
    EXPECT_EQ(view->SelectedRow(), 59);
    gui_test::Screenshot(&fleet.Frame(), QStringLiteral("fleet-100-filtered"));
    filter->setText(QStringLiteral("lab 007"));
    ASSERT_EQ(view->model()->rowCount(), 1);
    EXPECT_EQ(view->SourceRow(0), 6);
    EXPECT_EQ(view->SelectedInstrument(), nullptr);  // the selected row is not shown
    filter->setText(QStringLiteral("127.0.0.0.no such address"));
    EXPECT_EQ(view->model()->rowCount(), 0);
    filter->clear();
    EXPECT_EQ(view->model()->rowCount(), kFleetSize);

    // Sorting by name: numbers in names sort as numbers, and backwards on a second click.
    fleet.At(2)->SetName(QStringLiteral("lab 2"));
    view->Repaint();
    QHeaderView* header = view->horizontalHeader();
    header->sectionClicked(6);
    EXPECT_EQ(view->SourceRow(0), 0);
    EXPECT_EQ(view->SourceRow(1), 1);  // "lab 2" before "Lab 003", whatever the letter case
    header->sectionClicked(6);
    EXPECT_EQ(view->SourceRow(0), kFleetSize - 1);
    view->SelectRow(kFleetSize - 1);
    EXPECT_EQ(view->SelectedInstrument(), fleet.At(kFleetSize));
    gui_test::Screenshot(&fleet.Frame(), QStringLiteral("fleet-100-sorted-by-name-descending"));
    header->sectionClicked(6);
    EXPECT_EQ(view->SourceRow(0), 0);

    // The name and location columns take the spare width, and a location cut with "..." shows
    // whole as the cell's tooltip; one that fits has none (the instrument is not connected).
    const auto fitted = [view] {
        int total = 0;
        for (int column = 0; column < shell::kColumnCount; ++column) {
            total += view->horizontalHeader()->sectionSize(column);
        }
        return total;
    };
    ASSERT_TRUE(WaitUntil([&] { return fitted() == view->viewport()->width(); }));
    const int nameWidth = header->sectionSize(6);
    fleet.Frame().resize(1400, 720);
    ASSERT_TRUE(WaitUntil([&] { return header->sectionSize(6) > nameWidth; }));
    EXPECT_EQ(fitted(), view->viewport()->width());
    // The Instrument Manager window follows its frame without being maximised.
    EXPECT_FALSE(manager->isMaximized());
    ASSERT_TRUE(WaitUntil([&] {
        return qAbs(manager->width() - fleet.Frame().MdiArea()->viewport()->width()) <= 2;
    }));
    fleet.Frame().resize(760, 600);
    ASSERT_TRUE(WaitUntil([&] {
        return qAbs(manager->width() - fleet.Frame().MdiArea()->viewport()->width()) <= 2;
    }));
    const QModelIndex south = view->model()->index(59, 7);
    const QModelIndex north = view->model()->index(0, 7);
    EXPECT_EQ(view->ToolTipAt(south),
              QStringLiteral("South Hall rack 60 beside the optical splitter cabinet"));
    EXPECT_TRUE(view->ToolTipAt(north).isEmpty());
    gui_test::Screenshot(&fleet.Frame(), QStringLiteral("fleet-100-narrow"));

    // Maximised, the frame's title names the window once; Cascade restores it and keeps every
    // window large enough to work in.
    fleet.Frame().resize(1180, 720);
    manager->showMaximized();
    ASSERT_TRUE(WaitUntil([&] { return manager->isMaximized(); }));
    EXPECT_EQ(fleet.Frame().windowTitle().count(QStringLiteral("Instrument Manager")), 1)
        << fleet.Frame().windowTitle().toStdString();
    manager->showNormal();
    ASSERT_TRUE(WaitUntil([&] { return !manager->isMaximized(); }));
    EXPECT_EQ(fleet.Frame().windowTitle(), QStringLiteral("M318V Linescope - Instrument Manager"));
    manager->showMaximized();
    const QString logging = fleet.Prog().InstallDir() + QStringLiteral("/Logging");
    QDir().mkpath(logging);
    for (const char* name : {"/a.txt", "/b.txt", "/c.txt"}) {
        QFile file(logging + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("logging file\n");
        file.close();
        fleet.Frame().OpenDocument(file.fileName());
    }
    gui_test::Trigger(fleet.Frame().ActionByText(QStringLiteral("&Cascade")));
    const QRect area = fleet.Frame().MdiArea()->viewport()->rect();
    QSet<int> lefts;
    for (QMdiSubWindow* window : fleet.Frame().MdiArea()->subWindowList()) {
        SCOPED_TRACE(window->windowTitle().toStdString());
        EXPECT_FALSE(window->isMaximized());
        EXPECT_GE(window->width(), area.width() * 2 / 3);
        EXPECT_GE(window->height(), area.height() * 2 / 3);
        EXPECT_TRUE(area.contains(window->geometry()));
        lefts.insert(window->x());
    }
    EXPECT_EQ(lefts.size(), 4);  // each one step from the one behind
    EXPECT_EQ(fleet.Frame().windowTitle().count(QStringLiteral("Instrument Manager")), 0);
    gui_test::Screenshot(&fleet.Frame(), QStringLiteral("fleet-cascade"));
}

TEST(FleetWindow, LateStatusReplyShowsNotAnsweringUntilItComes) {
    FleetProgram fleet(3);
    QString error;
    ASSERT_TRUE(fleet.Start(&error)) << error.toStdString();
    // Long enough for the reply to be late by more than the status period before it times out.
    fleet.Prog().App().Core().Context().socketTimeoutSeconds = 30;
    fleet.ConnectAll();
    ASSERT_TRUE(fleet.At(1)->Connected() && fleet.At(2)->Connected() && fleet.At(3)->Connected());
    fleet.StatusTick();
    ASSERT_EQ(fleet.Lamp(2), QStringList{QStringLiteral("Green")});

    testing_support::ManualClock clock(platform::NowSeconds());
    const platform::ScopedClock useClock(clock);
    const int period = fleet.Prog().App().InstrumentManager()->Timers().StatusPeriodSeconds();
    // A few real seconds without answers; the clock says when the reply counts as late.
    ASSERT_TRUE(fleet.Sim().Control(2, "SIM:STALL 4"));

    // Checked while the status tick waits for instrument 2, since that wait is where the
    // window has to show it.
    bool seen = false;
    QStringList others;
    QString tip;
    QString summary;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (seen || fleet.At(2)->StatusAskedAt() == 0) {
            return;
        }
        if (clock.NowSeconds() - fleet.At(2)->StatusAskedAt() <= period) {
            clock.Advance(period + 1);
            return;
        }
        // The window looks at the clock once a second.
        if (!fleet.Summary().contains(QStringLiteral("not answering"))) {
            return;
        }
        seen = true;
        tip = fleet.Tip(2, 4);
        summary = fleet.Summary();
        others = fleet.Lamp(1) + fleet.Lamp(2) + fleet.Lamp(3);
        gui_test::Screenshot(&fleet.Frame(), QStringLiteral("fleet-not-answering"));
    });
    watch.start(20);
    QTimer::singleShot(0, [&] { fleet.StartStatusTick(); });
    ASSERT_TRUE(WaitUntil([&] { return seen; }, 20000));
    ASSERT_TRUE(WaitUntil([&] { return fleet.At(2)->StatusAskedAt() == 0; }, 20000));
    watch.stop();

    EXPECT_TRUE(tip.startsWith(QStringLiteral("Not answering: no status reply for ")))
        << tip.toStdString();
    EXPECT_EQ(summary,
              QStringLiteral("connected 3/3 \u00b7 red 0 \u00b7 lost 0 \u00b7 not answering 1"));
    // The instrument before it answered, the one after it has not been asked yet: neither is
    // late.
    EXPECT_EQ(others, (QStringList{QStringLiteral("Green"), QStringLiteral("NotAnswering"),
                                   QStringLiteral("Green")}));
    // The reply came: the instrument is answering again, not lost.
    EXPECT_TRUE(fleet.At(2)->Connected());
    EXPECT_EQ(fleet.At(2)->Background(), 0);
    EXPECT_EQ(fleet.Lamp(2), QStringList{QStringLiteral("Green")});
    // The lamp's tip: its state, then what the link has been like.
    EXPECT_EQ(fleet.Tip(2, 4).section(QLatin1Char('\n'), 0, 0), QStringLiteral("No trouble"));
    EXPECT_TRUE(fleet.Tip(2, 4)
                    .section(QLatin1Char('\n'), 1)
                    .startsWith(QStringLiteral("Link: round trip ")))
        << fleet.Tip(2, 4).toStdString();
}

// A stalled instrument's lamp goes through one sequence, each state with its own picture and
// tip: answering, not answering while its status is late, lost from the failed poll on (also
// while a reconnection attempt has its link up), answering again once restored. The loss has
// one time in the lamp's tip, the Last Disconnect column, the status bar and the event window.
TEST(FleetWindow, StalledInstrumentsLampGoesThroughOneSequence) {
    FleetProgram fleet(2);
    QString error;
    ASSERT_TRUE(fleet.Start(&error)) << error.toStdString();
    // Longer than the status period by a few lamp refreshes, so that the late reply shows first.
    fleet.Prog().App().Core().Context().socketTimeoutSeconds = 9;
    fleet.ConnectAll();
    ASSERT_TRUE(fleet.At(1)->Connected() && fleet.At(2)->Connected());
    fleet.StatusTick();
    ASSERT_EQ(fleet.Lamp(1), QStringList{QStringLiteral("Green")});

    struct Shown {
        QString lamp;
        QString tip;  // its first line
        QString summary;
        QString lastDisconnect;
        bool operator==(const Shown&) const = default;
    };
    std::vector<Shown> shown;
    bool attemptSeen = false;
    Shown attempt;
    QString attemptStatus;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QModelIndex cell = fleet.View()->Model().index(0, 10);
        const Shown now{fleet.Lamp(1).join(QLatin1Char('+')),
                        fleet.Tip(1, 4).section(QLatin1Char('\n'), 0, 0), fleet.Summary(),
                        fleet.View()->Model().data(cell, Qt::DisplayRole).toString()};
        if (shown.empty() || !(shown.back() == now)) {
            shown.push_back(now);
        }
        // A reconnection attempt whose link is up but not done.
        if (!attemptSeen && fleet.At(1)->Background() != 0 && fleet.At(1)->Connected()) {
            attemptSeen = true;
            attempt = now;
            attempt.summary = shell::FleetSummaryText(fleet.Prog().App().Core().Instruments().All(),
                                                      fleet.View()->Model().Lamp());
            attemptStatus = fleet.Frame().StatusText();
            gui_test::Screenshot(&fleet.Frame(), QStringLiteral("fleet-stalled-reconnecting"));
        }
    });
    watch.start(20);
    session_test::SimControl control(fleet.Sim(), 1);
    ASSERT_TRUE(control.Send("SIM:STALL 600"));
    ASSERT_TRUE(WaitUntil([&] { return attemptSeen; }, 40000));
    // The stall ends: the attempt under way or the next one restores the connection.
    ASSERT_TRUE(control.Send("SIM:STALL 0"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return fleet.At(1)->Background() == 0 && fleet.At(1)->Connected() &&
                   fleet.Lamp(1) == QStringList{QStringLiteral("Green")} &&
                   fleet.Summary().startsWith(QStringLiteral("connected 2/2"));
        },
        40000));
    watch.stop();
    gui_test::Screenshot(&fleet.Frame(), QStringLiteral("fleet-stalled-restored"));

    const qint64 lostAt = fleet.At(1)->LostAt();
    ASSERT_GT(lostAt, 0);
    const QString lostTime = platform::FormatLocalTime(lostAt, "%H:%M:%S");
    const QString lostShort = platform::FormatLocalTime(lostAt, "%H:%M:%S %x");
    // Each lamp's look in order, each once (the tip's seconds and the summary's counts may
    // change within a look, so the looks are compared and the rest checked per look).
    QStringList lamps;
    for (const Shown& one : shown) {
        if (lamps.isEmpty() || lamps.back() != one.lamp) {
            lamps.append(one.lamp);
        }
    }
    EXPECT_EQ(lamps.join(QStringLiteral(" > ")).toStdString(),
              "Green > NotAnswering > Lost > Green");
    for (const Shown& one : shown) {
        SCOPED_TRACE(one.lamp.toStdString() + " / " + one.tip.toStdString() + " / " +
                     one.summary.toStdString() + " / " + one.lastDisconnect.toStdString());
        if (one.lamp == QStringLiteral("Green")) {
            EXPECT_EQ(one.tip, QStringLiteral("No trouble"));
            EXPECT_TRUE(one.lastDisconnect.isEmpty());
        } else if (one.lamp == QStringLiteral("NotAnswering")) {
            EXPECT_TRUE(one.tip.startsWith(QStringLiteral("Not answering: no status reply for ")));
            EXPECT_TRUE(one.lastDisconnect.isEmpty());
        } else if (one.lamp == QStringLiteral("Lost")) {
            EXPECT_EQ(one.tip, QStringLiteral("Connection lost at ") + lostTime +
                                   QStringLiteral("; reconnecting, 60 minutes left"));
            EXPECT_EQ(one.lastDisconnect, lostShort);
        }
    }
    const auto summariesOf = [&](const QString& lamp) {
        QStringList summaries;
        for (const Shown& one : shown) {
            if (one.lamp == lamp && !summaries.contains(one.summary)) {
                summaries.append(one.summary);
            }
        }
        return summaries;
    };
    // The label follows the lamps within a refresh: the last summary of a look is its own.
    const QStringList late = summariesOf(QStringLiteral("NotAnswering"));
    ASSERT_FALSE(late.isEmpty());
    EXPECT_EQ(late.back(),
              QStringLiteral("connected 2/2 \u00b7 red 0 \u00b7 lost 0 \u00b7 not answering 1"));
    const QStringList lost = summariesOf(QStringLiteral("Lost"));
    ASSERT_FALSE(lost.isEmpty());
    EXPECT_EQ(lost.back(), QStringLiteral("connected 1/2 \u00b7 red 0 \u00b7 lost 1"));

    // The attempt with its link up is still the lost instrument, named so in the status bar.
    EXPECT_EQ(attempt.lamp, QStringLiteral("Lost"));
    EXPECT_EQ(attempt.summary, QStringLiteral("connected 1/2 \u00b7 red 0 \u00b7 lost 1"));
    EXPECT_EQ(attempt.lastDisconnect, lostShort);
    EXPECT_EQ(attemptStatus,
              QStringLiteral("Reconnecting to Lab 001, connection lost at ") + lostTime);
    ASSERT_NE(fleet.Frame().EventWindow(), nullptr);
    const QString events = fleet.Frame().EventWindow()->Text();
    EXPECT_EQ(events.count(QStringLiteral("Lab 001: connection lost at ")), 1)
        << events.toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("Lab 001: connection lost at ") +
                                platform::FormatLocalTime(lostAt, "%H:%M:%S on %x")))
        << events.toStdString();
    // Restored: the column is empty again and the tip says the state of a connected instrument.
    EXPECT_EQ(fleet.Tip(1, 4).section(QLatin1Char('\n'), 0, 0), QStringLiteral("No trouble"));
}

// Exit with an instrument that drips its replies a byte a second: the window stays and counts
// the disconnects in its status bar, and each ends within the limit, the dripping one dropped.
TEST(FleetWindow, ExitShowsItsDisconnectsAndDropsADrippingInstrument) {
    FleetProgram fleet(3, R"({"defaults": {"name": "Lab {k:03}", "background": 0,
                                           "testRunning": true}})");
    QString error;
    ASSERT_TRUE(fleet.Start(&error)) << error.toStdString();
    fleet.Prog().App().Core().Context().socketTimeoutSeconds = 20;
    fleet.ConnectAll();
    ASSERT_TRUE(fleet.At(1)->Connected() && fleet.At(2)->Connected() && fleet.At(3)->Connected());
    fleet.StatusTick();
    // Its run has a periodic upload, whose last copy the disconnect makes over the slow link.
    fleet.At(2)->SetMrsRunOpen(true);
    fleet.At(2)->SetLogUpload(true);
    ASSERT_TRUE(fleet.Sim().Control(2, "SIM:DELAY 0,1000000"));
    // A status tick under way, waiting on the dripping instrument, as the exit begins.
    QCoro::Task<> tick = fleet.StartStatusTick();
    ASSERT_TRUE(WaitUntil([&] { return fleet.At(2)->StatusAskedAt() > 0; }, 20000));

    // Every text of the message pane, since several disconnects may end in one pass of the
    // event loop.
    QStringList progress;
    bool hiddenBeforeTheEnd = false;
    const QObject listening;  // goes before what the listener writes to
    QObject::connect(fleet.Frame().statusBar(), &QStatusBar::messageChanged, &listening,
                     [&](const QString& text) {
                         if (!text.startsWith(QStringLiteral("Disconnecting the instruments"))) {
                             return;
                         }
                         if (progress.isEmpty() || progress.back() != text) {
                             progress.append(text);
                         }
                         hiddenBeforeTheEnd = hiddenBeforeTheEnd || fleet.Frame().isHidden();
                         if (progress.size() == 2) {
                             gui_test::Screenshot(&fleet.Frame(), QStringLiteral("exit-progress"));
                         }
                     });
    QElapsedTimer exiting;
    exiting.start();
    fleet.Prog().App().Ui().SetNextAnswer(platform::MessageAnswer::Yes);
    fleet.Frame().ActionByText(QStringLiteral("E&xit"))->trigger();
    ASSERT_TRUE(WaitUntil([&] { return fleet.Frame().isHidden(); }, 60000));
    const qint64 took = exiting.elapsed();
    testing_support::Sync(std::move(tick));

    EXPECT_LE(took, testing_support::Deadline(3 * app::CApplicationCore::kExitDisconnectLimitMs))
        << "each disconnect ends within its limit";
    EXPECT_FALSE(hiddenBeforeTheEnd) << "the window stays until the disconnects are done";
    EXPECT_EQ(progress.value(0),
              QStringLiteral("Disconnecting the instruments before exit: 0 of 3 done"));
    EXPECT_EQ(progress.value(progress.size() - 1),
              QStringLiteral("Disconnecting the instruments before exit: 3 of 3 done"));
    EXPECT_EQ(progress.size(), 4) << progress.join(QLatin1Char('\n')).toStdString();
    const QProgressBar* bar = fleet.Frame().ExitProgressBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->maximum(), 3);
    EXPECT_EQ(bar->value(), 3);
    EXPECT_TRUE(fleet.Summary().startsWith(QStringLiteral("connected 0/3")))
        << fleet.Summary().toStdString();
    fleet.Sim().Control(2, "SIM:DELAY 0,0");
}

TEST(FleetWindow, ScpiUtilityNamesItsInstrumentAndShowsTheWait) {
    FleetProgram fleet(1);
    QString error;
    ASSERT_TRUE(fleet.Start(&error)) << error.toStdString();
    fleet.Prog().App().Core().Context().socketTimeoutSeconds = 30;
    fleet.ConnectAll();
    session::CInstrument* instrument = fleet.At(1);
    ASSERT_TRUE(instrument->Connected());

    shell::CSCPIDialog dialog(*instrument, &fleet.Frame());
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("SCPI Lab 001"));
    auto* waitText = dialog.findChild<QLabel*>(QStringLiteral("waitText"));
    ASSERT_NE(waitText, nullptr);
    EXPECT_TRUE(waitText->isHidden());

    // A slow reply: the wait shows while the query runs, and goes when the reply is there.
    ASSERT_TRUE(fleet.Sim().Control(1, "SIM:DELAY 1500"));
    bool seen = false;
    bool sendEnabled = true;
    bool busyCursor = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!seen && dialog.Waiting() && waitText->isVisible()) {
            seen = true;
            sendEnabled = dialog.findChild<QPushButton*>(QStringLiteral("send"))->isEnabled();
            busyCursor = QApplication::overrideCursor() != nullptr &&
                         QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            gui_test::Screenshot(&dialog, QStringLiteral("scpi-utility-waiting"));
        }
    });
    watch.start(20);
    dialog.findChild<QPushButton*>(QStringLiteral("sendIdn"))->click();
    ASSERT_TRUE(WaitUntil([&] { return !dialog.Waiting(); }, 20000));
    watch.stop();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(sendEnabled);
    EXPECT_TRUE(busyCursor);
    EXPECT_TRUE(waitText->isHidden());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(dialog.LogText().contains(QStringLiteral("M318V")))
        << dialog.LogText().toStdString();
    EXPECT_TRUE(dialog.findChild<QPushButton*>(QStringLiteral("send"))->isEnabled());
    gui_test::Screenshot(&dialog, QStringLiteral("scpi-utility-reply"));
}

}  // namespace

namespace {

TEST(FleetWindow, FolderCommandsSayWhereTheFolderIsWithoutAFileBrowser) {
    Program program;
    gui_test::WhenModal<shell::CInstrumentDialog>([](shell::CInstrumentDialog* d) { d->reject(); });
    ASSERT_TRUE(program.Start());
    shell::CMainFrame& frame = program.Frame();
    struct Case {
        const char* command;
        const char* folder;
        const char* kind;
    };
    const Case cases[] = {
        {"Manage PC &Configuration Files", "/Configuration", "configuration"},
        {"&Manage PC Logging Files", "/Logging", "logging"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const QString folder =
            QDir::toNativeSeparators(program.InstallDir() + QString::fromLatin1(c.folder));
        // A desktop with a file browser shows the folder and nothing else.
        program.App().SetOpener([](const QUrl&) { return true; });
        program.App().Ui().ClearShown();
        gui_test::Trigger(frame.ActionByText(QString::fromLatin1(c.command)));
        EXPECT_TRUE(program.App().Ui().Shown().empty());
        // Without one the operator is told where to look.
        program.App().SetOpener([](const QUrl&) { return false; });
        gui_test::Trigger(frame.ActionByText(QString::fromLatin1(c.command)));
        ASSERT_EQ(program.App().Ui().Shown().size(), 1U);
        const shell::ShownMessage& shown = program.App().Ui().Shown().front();
        EXPECT_EQ(shown.caption, QStringLiteral("Linescope"));
        EXPECT_TRUE(shown.text.endsWith(QStringLiteral(" files are in the folder:\n") + folder))
            << shown.text.toStdString();
        EXPECT_TRUE(shown.text.contains(QString::fromLatin1(c.kind)));
        EXPECT_TRUE(QFileInfo(folder).isDir());
        EXPECT_EQ(frame.StatusText(), QStringLiteral("The PC ") + QString::fromLatin1(c.kind) +
                                          QStringLiteral(" files are in ") + folder);
    }
}

}  // namespace

namespace {

// A hundred instruments, one stalled, one dripping its replies a byte at a time and one dropped:
// every other instrument keeps its status period, and the stalled one soon says it is not
// answering.
TEST(FleetWindow, ASickInstrumentNeverHoldsUpTheOthersLamps) {
    FleetProgram fleet(100);
    QString error;
    ASSERT_TRUE(fleet.Start(&error)) << error.toStdString();
    // Long enough past the period for the stalled one to be seen late before it times out.
    fleet.Prog().App().Core().Context().socketTimeoutSeconds = 12;
    fleet.ConnectAll();
    const int periodMs =
        fleet.Prog().App().InstrumentManager()->Timers().StatusPeriodSeconds() * 1000;
    constexpr int kStalled = 10;
    constexpr int kDripping = 20;
    constexpr int kDropped = 30;
    const auto sick = [](int k) {
        return k == kStalled || k == kDripping || k == kDropped || k == 5 || k == 15;
    };
    for (int k = 1; k <= 100; ++k) {
        ASSERT_TRUE(fleet.At(k)->Connected()) << k;
    }

    // Each healthy instrument's transactions are counted; the longest time between two changes of
    // the count is how long its status went unasked.
    QElapsedTimer clock;
    std::vector<qint64> count(101, -1);
    std::vector<qint64> since(101, 0);
    std::vector<qint64> worst(101, 0);
    qint64 notAnsweringAt = -1;
    qint64 lostAt = -1;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        for (int k = 1; k <= 100; ++k) {
            if (sick(k)) {
                continue;
            }
            const qint64 n = fleet.At(k)->LinkHealth().Figures().transactions;
            if (n != count[k]) {
                worst[k] = std::max(worst[k], now - since[k]);
                count[k] = n;
                since[k] = now;
            }
        }
        if (notAnsweringAt < 0 && fleet.Lamp(kStalled).contains(QStringLiteral("NotAnswering"))) {
            notAnsweringAt = now;
        }
        if (lostAt < 0 && !fleet.At(kDropped)->Connected()) {
            lostAt = now;
        }
    });
    ASSERT_TRUE(fleet.Sim().Control(kStalled, "SIM:STALL 30"));
    ASSERT_TRUE(fleet.Sim().Control(kDripping, "SIM:DELAY 0,300000"));
    fleet.Sim().Control(kDropped, "SIM:DROP 30");
    clock.start();
    sample.start(100);
    WaitUntil([&] { return false; }, 4 * periodMs);
    sample.stop();
    gui_test::Screenshot(&fleet.Frame(), QStringLiteral("fleet-one-sick-of-each-kind"));

    qint64 worstOfAll = 0;
    int worstInstrument = 0;
    for (int k = 1; k <= 100; ++k) {
        if (!sick(k)) {
            // The time since the last change counts too: an instrument never asked again fails.
            worst[k] = std::max(worst[k], clock.elapsed() - since[k]);
            if (worst[k] > worstOfAll) {
                worstOfAll = worst[k];
                worstInstrument = k;
            }
        }
    }
    EXPECT_LE(worstOfAll, 2 * periodMs) << "instrument " << worstInstrument;
    // Late by more than its period once it was asked: within two periods of the stall.
    EXPECT_GE(notAnsweringAt, 0);
    EXPECT_LE(notAnsweringAt, 2 * periodMs + 1500);
    EXPECT_GE(lostAt, 0);
    EXPECT_LE(lostAt, periodMs + 1500);
    fleet.Sim().Control(kStalled, "SIM:STALL 0");
    fleet.Sim().Control(kDripping, "SIM:DELAY 0,0");
}

// Names "Lab 001" on, all in one hall.
const QByteArray kPlainScenario = R"({
  "defaults": { "name": "Lab {k:03}", "location": "North Hall", "background": 0 }
})";

// The access keys of a menu's entries that another entry of the same menu also has.
QStringList RepeatedAccessKeys(const QMenu* menu) {
    QSet<QChar> seen;
    QStringList repeated;
    for (const QAction* action : menu->actions()) {
        const QString text = action->text();
        const qsizetype marked = text.indexOf(QLatin1Char('&'));
        if (action->isSeparator() || !action->isVisible() || marked < 0 ||
            marked + 1 >= text.size()) {
            continue;
        }
        const QChar key = text.at(marked + 1).toLower();
        if (seen.contains(key)) {
            repeated.append(menu->title() + QStringLiteral(": ") + text);
        }
        seen.insert(key);
    }
    return repeated;
}

QStringList ShownOrder(shell::CInUseView* view) {
    QStringList names;
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        names.append(view->Model().InstrumentAt(view->SourceRow(row))->Name());
    }
    return names;
}

void PointerTo(shell::CInUseView* view, bool over) {
    if (over) {
        const QPointF inside(10, 10);
        QEnterEvent enter(inside, inside, view->viewport()->mapToGlobal(inside));
        QApplication::sendEvent(view->viewport(), &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(view->viewport(), &leave);
    }
}

// A sorted list holds still while the pointer is over it or its menu is open, so the row the
// operator aims at stays under the pointer; it sorts again after. Every menu's access keys pick
// one entry each.
TEST(FleetWindow, TheListHoldsStillUnderThePointerAndEachAccessKeyPicksOneEntry) {
    FleetProgram fleet(3, kPlainScenario);
    QString error;
    ASSERT_TRUE(fleet.Start(&error)) << error.toStdString();
    shell::CInUseView* view = fleet.View();
    view->horizontalHeader()->sectionClicked(6);
    const QStringList sorted{QStringLiteral("Lab 001"), QStringLiteral("Lab 002"),
                             QStringLiteral("Lab 003")};
    ASSERT_EQ(ShownOrder(view), sorted);

    PointerTo(view, true);
    EXPECT_TRUE(view->OrderHeld());
    fleet.At(1)->SetName(QStringLiteral("Lab 999"));
    view->Repaint();
    EXPECT_EQ(ShownOrder(view), (QStringList{QStringLiteral("Lab 999"), QStringLiteral("Lab 002"),
                                             QStringLiteral("Lab 003")}));
    PointerTo(view, false);
    EXPECT_FALSE(view->OrderHeld());
    EXPECT_EQ(ShownOrder(view), (QStringList{QStringLiteral("Lab 002"), QStringLiteral("Lab 003"),
                                             QStringLiteral("Lab 999")}));

    // The row's menu, opened from the keyboard (the pointer is elsewhere), holds the order too.
    view->SelectRow(1);  // Lab 002
    QStringList menuKeys;
    QStringList heldOrder;
    bool menuSeen = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr || menuSeen) {
            return;
        }
        menuSeen = true;
        menuKeys = RepeatedAccessKeys(menu);
        fleet.At(2)->SetName(QStringLiteral("Lab 000"));
        view->Repaint();
        heldOrder = ShownOrder(view);
        gui_test::Screenshot(menu, QStringLiteral("instrument-context-menu"));
        menu->close();
    });
    poll.start();
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(4, 4),
                          view->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(view, &key);
    poll.stop();
    ASSERT_TRUE(menuSeen);
    EXPECT_TRUE(menuKeys.isEmpty()) << menuKeys.join(u'\n').toStdString();
    EXPECT_EQ(heldOrder, (QStringList{QStringLiteral("Lab 000"), QStringLiteral("Lab 003"),
                                      QStringLiteral("Lab 999")}));
    EXPECT_EQ(ShownOrder(view), (QStringList{QStringLiteral("Lab 000"), QStringLiteral("Lab 003"),
                                             QStringLiteral("Lab 999")}));

    fleet.Frame().AddDeveloperMenu();
    QStringList repeated;
    for (QAction* entry : fleet.Frame().menuBar()->actions()) {
        if (entry->menu() != nullptr) {
            repeated += RepeatedAccessKeys(entry->menu());
        }
    }
    EXPECT_TRUE(repeated.isEmpty()) << repeated.join(u'\n').toStdString();
}

// The filter says how many instruments it shows, and when none, that nothing matches.
TEST(FleetWindow, TheFilterCountsWhatItShows) {
    FleetProgram fleet(12, kPlainScenario);
    QString error;
    ASSERT_TRUE(fleet.Start(&error)) << error.toStdString();
    shell::CInstManMDIFrm* manager = fleet.Prog().App().InstrumentManager();
    auto* count = manager->findChild<QLabel*>(QStringLiteral("filterCount"));
    ASSERT_NE(count, nullptr);
    const struct {
        const char* filter;
        const char* shown;
    } cases[] = {
        {"lab 01", "3 of 12 shown"},
        {"no such instrument", "Nothing matches"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        manager->FilterEdit()->setText(QString::fromLatin1(c.filter));
        EXPECT_EQ(count->text(), QLatin1String(c.shown));
        if (QLatin1String(c.shown) == QLatin1String("Nothing matches")) {
            gui_test::Screenshot(&fleet.Frame(), QStringLiteral("fleet-filter-nothing-matches"));
        }
    }
}

// Tiled beside a logging window, a list of 40 keeps the rows it can show; the other window
// keeps a few lines.
TEST(FleetWindow, TilingLeavesTheListItsRows) {
    FleetProgram fleet(40, kPlainScenario);
    QString error;
    ASSERT_TRUE(fleet.Start(&error)) << error.toStdString();
    const QString path = fleet.Prog().InstallDir() + QStringLiteral("/log.txt");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("line\n");
    file.close();
    shell::CVellTextWindow* logging = fleet.Frame().OpenDocument(path);
    ASSERT_NE(logging, nullptr);
    shell::CInstManMDIFrm* manager = fleet.Prog().App().InstrumentManager();
    const int rowHeight = fleet.View()->verticalHeader()->defaultSectionSize();
    EXPECT_GT(manager->height(), 2 * logging->height());
    EXPECT_GE(logging->height(), 8 * logging->fontMetrics().lineSpacing());
    EXPECT_GE(fleet.View()->viewport()->height() / rowHeight, 20);
    gui_test::Screenshot(&fleet.Frame(), QStringLiteral("fleet-40-tiled-with-logging-window"));
}

// Each period's report comes up behind the window the operator works in: the Instrument
// Manager stays maximised and in front, with its menus.
TEST(FleetWindow, APeriodsReportStaysBehindTheOperatorsWindow) {
    FleetProgram fleet(2, kPlainScenario);
    QString error;
    ASSERT_TRUE(fleet.Start(&error)) << error.toStdString();
    const QString results = fleet.Prog().InstallDir() + QStringLiteral("/Results");
    QDir().mkpath(results);
    QFile report(results + QStringLiteral("/report.txt"));
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.write("Summary Report\n");
    report.close();
    shell::CMainFrame& frame = fleet.Frame();
    shell::CInstManMDIFrm* manager = fleet.Prog().App().InstrumentManager();
    const auto menus = [&] {
        QStringList titles;
        for (QAction* entry : frame.menuBar()->actions()) {
            titles.append(entry->text());
        }
        return titles;
    };
    const auto reportWindow = [&]() -> QMdiSubWindow* {
        for (QMdiSubWindow* window : frame.MdiArea()->subWindowList()) {
            if (window->windowTitle() == QLatin1String(shell::CVellTextWindow::kReportTitle)) {
                return window;
            }
        }
        return nullptr;
    };
    for (const bool maximised : {true, false}) {
        SCOPED_TRACE(maximised ? "maximised" : "normal");
        if (maximised) {
            manager->showMaximized();
        } else {
            manager->showNormal();
        }
        frame.MdiArea()->setActiveSubWindow(manager);
        // Twice: the operator closed the first period's report.
        for (int period = 0; period < 2; ++period) {
            fleet.Prog().App().SetLastReport(QStringLiteral("report.txt"));
            platform::PostNumberedMessage(&frame, 20);
            ASSERT_TRUE(WaitUntil([&] { return reportWindow() != nullptr; }));
            QMdiSubWindow* shown = reportWindow();
            EXPECT_FALSE(shown->isMaximized());
            EXPECT_EQ(frame.MdiArea()->currentSubWindow(), manager);
            EXPECT_EQ(manager->isMaximized(), maximised);
            EXPECT_TRUE(menus().contains(QStringLiteral("&Instrument")))
                << menus().join(u' ').toStdString();
            EXPECT_TRUE(menus().contains(QStringLiteral("&Tools")));
            if (period == 0) {
                gui_test::Screenshot(&frame, maximised ? QStringLiteral("report-behind-maximised")
                                                       : QStringLiteral("report-behind-tiled"));
                shown->close();
                ASSERT_TRUE(WaitUntil([&] { return reportWindow() == nullptr; }));
            }
        }
        reportWindow()->close();
        ASSERT_TRUE(WaitUntil([&] { return reportWindow() == nullptr; }));
    }
}

// Esc closes the tool windows as it closes a dialog, wherever the keyboard focus is in them.
TEST(FleetWindow, EscClosesTheToolWindows) {
    FleetProgram fleet(1, kPlainScenario);
    QString error;
    ASSERT_TRUE(fleet.Start(&error)) << error.toStdString();
    session::CInstrument* instrument = fleet.At(1);
    const auto pressEscape = [](QWidget* target) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    };

    fleet.Frame().findChild<QAction*>(QStringLiteral("linkHealth"))->trigger();
    QPointer<shell::CLinkHealthWindow> health =
        fleet.Frame().findChild<shell::CLinkHealthWindow*>();
    ASSERT_FALSE(health.isNull());
    ASSERT_TRUE(health->isWindow());
    pressEscape(health->Table());
    EXPECT_TRUE(WaitUntil([&] { return health.isNull() || !health->isVisible(); }));

    QPointer<shell::CMeasurementsWindow> measurements = new shell::CMeasurementsWindow(
        [] { return nullptr; }, QStringLiteral("Lab 001"), {}, &fleet.Frame());
    measurements->show();
    pressEscape(measurements->findChild<QListWidget*>());
    EXPECT_TRUE(WaitUntil([&] { return measurements.isNull() || !measurements->isVisible(); }));

    shell::CSCPIDialog scpi(*instrument, &fleet.Frame());
    scpi.show();
    for (QWidget* focus :
         {static_cast<QWidget*>(scpi.findChild<QLineEdit*>(QStringLiteral("command"))),
          static_cast<QWidget*>(scpi.findChild<QPlainTextEdit*>(QStringLiteral("log")))}) {
        ASSERT_NE(focus, nullptr);
        scpi.show();
        pressEscape(focus);
        EXPECT_FALSE(scpi.isVisible()) << focus->objectName().toStdString();
    }
}

}  // namespace
