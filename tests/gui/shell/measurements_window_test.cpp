/*
 * Exercises the measurements window and its plot, mostly against a running program: a simulated
 * instrument produces bursts and alarms, measurement ticks bring its records into a results
 * database, and the window reads them back and draws them. A site object sets up that chain in
 * order and takes it down again, and the tests drive the clock through it by ticking until the
 * records they need are in. Since window reads are asynchronous, a test waits for loading to end
 * before it looks at the plot. The tests of a window without a database and of the plot axes need
 * no site and build their objects directly.
 */
#include "shell/views/measurements_window.h"

#include <gtest/gtest.h>

#include <QAbstractAxis>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/monitoring_wiring.h"
#include "monitoring/measurement_follower.h"
#include "platform/named_lock.h"
#include "results/no_data_intervals.h"
#include "results/odbc.h"
#include "results/results_database.h"
#include "results/results_manager.h"
#include "results/vell_database.h"
#include "session/fleet_timers.h"
#include "session/instrument.h"
#include "shell/dialogs/notify_dialog.h"
#include "shell/dialogs/notify_event_display_dialog.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/views/in_use_view.h"
#include "shell/views/vell_text_window.h"
#include "tests/gui/shell/data_sources.h"
#include "tests/gui/shell/gui_fixture.h"
#include "tests/integration/results/engine_fixture.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/sync.h"

namespace {

using gui_test::Program;
using gui_test::WaitUntil;
using gui_test::WhenModal;
using shell::CMeasurementsWindow;

using gui_test::kDataSourcesMoved;
using gui_test::Sources;

// The name "Lab N" is repeated in the window title, the report text, the no-data interval and the
// notification texts that the tests compare, so it has to be changed in those places together.
constexpr char kRunningTest[] = R"({"defaults": {"background": 0},
  "instruments": [{"select": "1", "names": ["Lab N"], "locations": ["Bench 3"],
                   "testRunning": true, "testStartedMinutesAgo": 1}]})";

// The program on a fresh results database with one simulated instrument whose test runs.
class Site {
public:
    ~Site() {
        // topLevelWidgets() returns a list by value, so deleting a window does not disturb the
        // loop. The windows go first because they read through the program's monitoring, and the
        // program stops before the simulator it is connected to.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<CMeasurementsWindow*>(widget) != nullptr) {
                delete widget;
            }
        }
        program_.Stop();
        sim_.reset();
    }

    // Brings the chain up to an open test run. A false return leaves the reason in why, written
    // either here or by the helper that failed. The other accessors reach through the started
    // program, so they are for use after this has returned true.
    bool Start(QString* why) {
        if (!kDataSourcesMoved) {
            *why = QStringLiteral("the data sources could not be set up");
            return false;
        }
        // QFile::copy refuses to overwrite, so a database left by an earlier test would make the
        // copy below fail. The result of remove is not checked because having no file there is
        // just as good.
        QFile::remove(Sources().DataFile());
        if (!engine_.Create(why)) {
            return false;
        }
        // The copy has to be in place before program_.Start(), since the program is expected to be
        // connected to its database as soon as it has started.
        if (!QFile::copy(engine_.Folder() + QStringLiteral("/Database/VellDatabase.mdb"),
                         Sources().DataFile())) {
            *why = QStringLiteral("the database could not be copied");
            return false;
        }
        // The fleet has one instrument, which the tests address as number 1 in Control and Query.
        // Its list file is placed in the program's folder, so the simulator is started before the
        // program.
        sim_ = std::make_unique<session_test::SimFleet>(
            1, QByteArray(kRunningTest),
            QStringList{QStringLiteral("--list-file"),
                        program_.InstallDir() + QStringLiteral("/M318V_QVM_history.txt")});
        if (!sim_->Start(why)) {
            return false;
        }
        if (!program_.Start() || !program_.App().DatabaseConnected()) {
            *why = QStringLiteral("the program did not start on its results database");
            return false;
        }
        // The list fills in after the program has started. Instrument() dereferences row 0, so
        // nothing may use it before this row exists.
        if (!WaitUntil([&] { return View()->Model().rowCount() == 1; })) {
            *why = QStringLiteral("the instrument list was not read");
            return false;
        }
        View()->SelectRow(0);
        if (!testing_support::Sync(Instrument().Connect())) {
            *why = QStringLiteral("the instrument did not connect");
            return false;
        }
        session::CFleetTimers& timers = Timers();
        // The status tick comes first because it lets the instrument be seen as running a test;
        // only then are measurement ticks repeated until the run is open.
        testing_support::Sync(timers.StatusTick());
        if (!WaitUntil([&] { return Instrument().TestRunning(); }) ||
            !WaitUntil(
                [&] {
                    // The tick is inside the condition, so each poll pushes the reading one step
                    // further instead of merely watching for a change.
                    testing_support::Sync(timers.MeasurementTick());
                    return Instrument().MrsRunOpen();
                },
                10000)) {
            *why = QStringLiteral("the test run was not opened");
            return false;
        }
        return true;
    }

    Program& Linescope() { return program_; }
    session_test::SimFleet& Sim() { return *sim_; }
    shell::CInUseView* View() { return program_.App().InstrumentManager()->View(); }
    session::CInstrument& Instrument() { return *View()->Model().InstrumentAt(0); }
    session::CFleetTimers& Timers() { return program_.App().InstrumentManager()->Timers(); }
    monitoring::CMeasurementFollower& Follower() {
        return *program_.App().Monitoring()->FollowerOf(&Instrument());
    }

    // Measurement ticks until the records up to the simulator's present (and more) are read.
    bool ReadRecordsUntilNow(int extraSeconds = 0) {
        bool ok = false;
        const double simTime = sim_->Query(1, "SIM:TIME?").toDouble(&ok);
        if (!ok) {
            return false;
        }
        const qint64 now = static_cast<qint64>(simTime) + extraSeconds;
        return WaitUntil(
            [&] {
                testing_support::Sync(Timers().MeasurementTick());
                // Text that is not a number converts to 0, so an instrument without a last record
                // simply keeps the wait going.
                return Instrument().MrsLastRecord().toLongLong() >= now;
            },
            20000);
    }

    QString EventWindowText() {
        shell::CNotifyEventDisplayDialog* window = program_.Frame().EventWindow();
        // Without an event window the text is empty, so a caller may poll for a message before the
        // first one has been shown.
        return window != nullptr ? window->Text() : QString();
    }

    // Goes the operator's way, by selection and menu action, then looks for the window among the
    // top-level widgets. It returns the first one found, so the result is only definite while a
    // single measurements window is open.
    CMeasurementsWindow* OpenFromToolsMenu() {
        View()->SelectRow(0);
        QAction* action = program_.Frame().findChild<QAction*>(QStringLiteral("measurements"));
        // The ASSERT macros return without a value and cannot be used in a function that returns a
        // pointer; hence the EXPECT followed by an explicit return.
        EXPECT_NE(action, nullptr);
        if (action == nullptr) {
            return nullptr;
        }
        gui_test::Trigger(action);
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<CMeasurementsWindow*>(widget)) {
                return window;
            }
        }
        return nullptr;
    }

private:
    Program program_;
    // The database is made by the SQLite engine even though the file copied from it carries the
    // .mdb ending.
    testing_support::EngineDatabase engine_{testing_support::TestEngine::Sqlite};
    std::unique_ptr<session_test::SimFleet> sim_;
};

// Until the window's reads have come back; true when the last one could be read.
bool ReadBack(CMeasurementsWindow* window) {
    // ReadOk() speaks of the last finished read, so it is asked only once loading is over. A
    // timeout gives false without asking it.
    return WaitUntil([window] { return !window->Loading(); }, 10000) && window->ReadOk();
}

// Counts top-level windows only; a measurements page embedded in another window is not included.
int TopLevelMeasurementWindows() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        count += qobject_cast<CMeasurementsWindow*>(widget) != nullptr ? 1 : 0;
    }
    return count;
}

TEST(MeasurementsWindow, PlotsTheRunningTestLiveAndReadsEarlierSpansBack) {
    Site site;
    QString why;
    ASSERT_TRUE(site.Start(&why)) << why.toStdString();
    ASSERT_TRUE(site.Sim().Control(1, "SIM:BURST B1,40,3"));
    ASSERT_TRUE(site.Sim().Control(1, "SIM:ALARM LOS,1,4"));
    // The six extra seconds let the burst and the alarm pass into the records before the window
    // opens, so its first read already finds both.
    ASSERT_TRUE(site.ReadRecordsUntilNow(6));

    CMeasurementsWindow* window = site.OpenFromToolsMenu();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Measurements - Lab N"));
    // The run number stays 0 until the first read has come back, so this also waits for the status
    // text and the plot checked below.
    ASSERT_TRUE(WaitUntil([&] { return window->Run().testRun != 0; }));
    auto* status = window->findChild<QLabel*>(QStringLiteral("status"));
    EXPECT_TRUE(status->text().contains(QLatin1String("running"))) << status->text().toStdString();
    shell::CRunPlotView* plot = window->Plot();
    EXPECT_GE(plot->CountPieces(), 1);
    EXPECT_GE(plot->AlarmBands(), 1);
    EXPECT_GE(plot->Highest(), 40.0);
    gui_test::Screenshot(window, QStringLiteral("40-measurements-lines"));

    // A second Measurements brings up the same window.
    EXPECT_EQ(site.OpenFromToolsMenu(), window);
    EXPECT_EQ(TopLevelMeasurementWindows(), 1);

    // Only the chosen items are drawn: B1 alone leaves no alarm band.
    auto* items = window->findChild<QListWidget*>(QStringLiteral("items"));
    for (int row = 0; row < items->count(); ++row) {
        // The space in "B1 " keeps out items whose name merely begins with B1, such as a B10.
        items->item(row)->setCheckState(items->item(row)->text().startsWith(QLatin1String("B1 "))
                                            ? Qt::Checked
                                            : Qt::Unchecked);
    }
    ASSERT_TRUE(ReadBack(window));
    EXPECT_EQ(plot->AlarmBands(), 0);
    EXPECT_GE(plot->Highest(), 40.0);

    // Bars, and live: a later burst appears without any action of the operator.
    window->findChild<QComboBox*>(QStringLiteral("style"))->setCurrentIndex(1);
    bool ok = false;
    // Taken before the second burst is ordered, this marks a moment that separates the two. It is
    // cut to whole seconds and one more is taken off for the end of the span below: 1200.8 becomes
    // 1200 and the span ends at 1199.
    const qint64 beforeSecond = static_cast<qint64>(site.Sim().Query(1, "SIM:TIME?").toDouble(&ok));
    ASSERT_TRUE(ok);
    ASSERT_TRUE(site.Sim().Control(1, "SIM:BURST B1,90,2"));
    ASSERT_TRUE(site.ReadRecordsUntilNow(3));
    EXPECT_TRUE(
        WaitUntil([&] { return plot->Highest() >= 90.0; }, CMeasurementsWindow::kRefreshMs * 3));
    gui_test::Screenshot(window, QStringLiteral("41-measurements-bars"));

    // A span read back from the database that ends before the second burst shows only the first.
    auto* span = window->findChild<QComboBox*>(QStringLiteral("span"));
    // The span constants double as indexes of the combo box, so its entries must stay in the order
    // of those constants.
    span->setCurrentIndex(CMeasurementsWindow::kChosenSpan);
    auto* from = window->findChild<QDateTimeEdit*>(QStringLiteral("from"));
    auto* to = window->findChild<QDateTimeEdit*>(QStringLiteral("to"));
    from->setDateTime(QDateTime::fromSecsSinceEpoch(window->Run().start));
    to->setDateTime(QDateTime::fromSecsSinceEpoch(beforeSecond - 1));
    ASSERT_TRUE(window->Refresh());
    ASSERT_TRUE(ReadBack(window));
    EXPECT_GE(plot->CountPieces(), 1);
    EXPECT_GE(plot->Highest(), 40.0);
    // The first burst reaches 40 and the second 90, so a peak from 40 up to but not including 90
    // shows that the first was read and the second left out.
    EXPECT_LT(plot->Highest(), 90.0);
    // The whole run has both.
    span->setCurrentIndex(CMeasurementsWindow::kWholeRun);
    // Choosing the span has to start the read by itself, as nothing here calls Refresh().
    ASSERT_TRUE(ReadBack(window));
    EXPECT_GE(plot->Highest(), 90.0);

    // Save as PNG through the file dialog; the picture is the plot as shown.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b1.png"));
    // The handler must be in place before SaveAs(), which does not return until its modal dialog
    // is closed.
    WhenModal<QFileDialog>([path](QFileDialog* dialog) {
        dialog->selectFile(path);
        // QFileDialog declares accept() protected, while it is public in QDialog; the call through
        // the base still reaches the override.
        static_cast<QDialog*>(dialog)->accept();
    });
    window->SaveAs();
    QImage saved(path);
    ASSERT_FALSE(saved.isNull());
    // Compares only the dimensions with a fresh grab of the plot, not the pixels.
    EXPECT_EQ(saved.size(), plot->grab().size());
}

// The monitor report window shows the report's run under its text.
TEST(MeasurementsWindow, TheMonitorReportWindowPlotsTheReportsRun) {
    Site site;
    QString why;
    ASSERT_TRUE(site.Start(&why)) << why.toStdString();
    ASSERT_TRUE(site.Sim().Control(1, "SIM:BURST B1,40,3"));
    ASSERT_TRUE(site.ReadRecordsUntilNow(5));
    const QString folder = site.Linescope().InstallDir() + QStringLiteral("/Results");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile report(folder + QStringLiteral("/report.txt"));
    ASSERT_TRUE(report.open(QIODevice::WriteOnly | QIODevice::Text));
    // The "Instrument Under Test" line decides which plots appear: one such line gives one page,
    // found under the name without the state in parentheses.
    report.write(
        "Summary Report\nInstrument Under Test : Lab N (Testing)\n"
        "  Regenerator Section : B1\n");
    report.close();

    shell::CVellTextWindow* window =
        site.Linescope().Frame().ShowReport(QStringLiteral("report.txt"));
    ASSERT_NE(window, nullptr);
    auto* plots = window->findChild<shell::CReportPlots*>();
    ASSERT_NE(plots, nullptr);
    ASSERT_EQ(plots->count(), 1);
    CMeasurementsWindow* page = plots->Page(QStringLiteral("Lab N"));
    ASSERT_NE(page, nullptr);
    // A page in a report starts on the whole run, so the burst is found however long ago it was.
    EXPECT_EQ(page->findChild<QComboBox*>(QStringLiteral("span"))->currentIndex(),
              CMeasurementsWindow::kWholeRun);
    ASSERT_TRUE(ReadBack(page));
    EXPECT_GE(page->Plot()->Highest(), 40.0);
    EXPECT_TRUE(window->Text().contains(QLatin1String("Instrument Under Test : Lab N")));
    // The next report reuses the window and its plots.
    EXPECT_EQ(site.Linescope().Frame().ShowReport(QStringLiteral("report.txt")), window);
    EXPECT_EQ(window->findChildren<shell::CReportPlots*>().size(), 1);
    window->resize(1000, 760);
    gui_test::Screenshot(window, QStringLiteral("43-monitor-report-plot"));
    // Only the last pair of parentheses is the state and is cut off: "B (C) (Test Completed)"
    // gives "B (C)", so a name may contain parentheses itself. The line "x" names no instrument
    // and is skipped.
    EXPECT_EQ(shell::CReportPlots::InstrumentsOf(QStringLiteral(
                  "Instrument Under Test : A (Testing)\nx\nInstrument Under Test : B (C) (Test "
                  "Completed)\n")),
              (QStringList{QStringLiteral("A"), QStringLiteral("B (C)")}));
}

// An interval without data of the run is a gap in the plot: nothing is drawn across it.
TEST(MeasurementsWindow, AnIntervalWithoutDataIsAGapInThePlot) {
    Site site;
    QString why;
    ASSERT_TRUE(site.Start(&why)) << why.toStdString();
    bool ok = false;
    // Read before the burst is ordered, so that the interval built from it below surely begins
    // ahead of the burst: a time of 2000 gives 1998 to 2010.
    const qint64 burst = static_cast<qint64>(site.Sim().Query(1, "SIM:TIME?").toDouble(&ok));
    ASSERT_TRUE(ok);
    ASSERT_TRUE(site.Sim().Control(1, "SIM:BURST B1,40,3"));
    ASSERT_TRUE(site.ReadRecordsUntilNow(4));
    CMeasurementsWindow* window = site.OpenFromToolsMenu();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return window->Run().testRun != 0; }));
    window->findChild<QComboBox*>(QStringLiteral("span"))
        ->setCurrentIndex(CMeasurementsWindow::kWholeRun);
    ASSERT_TRUE(window->Refresh());
    ASSERT_TRUE(ReadBack(window));
    // The burst must be seen drawn first; otherwise the later check that it is gone would also
    // pass on a plot that never had it.
    ASSERT_GE(window->Plot()->Highest(), 40.0);

    // The interval covers the burst: its values are not drawn.
    results::CVellDatabase& database = *site.Linescope().App().Monitoring()->Database().First();
    ASSERT_TRUE(results::NoDataIntervals::EnsureTable(database));
    // The interval is filed under instrument name and run number, so both must be those of the
    // window for its read to find it.
    ASSERT_TRUE(results::NoDataIntervals::Append(
        database, QStringLiteral("Lab N"), window->Run().testRun,
        {burst - 2, burst + 10, QStringLiteral("connection lost")}));
    // The test wrote the interval straight into the database, so the window is told to read again.
    ASSERT_TRUE(window->Refresh());
    ASSERT_TRUE(ReadBack(window));
    EXPECT_LT(window->Plot()->Highest(), 40.0);
    gui_test::Screenshot(window, QStringLiteral("44-measurements-no-data"));
}

TEST(MeasurementsWindow, WithoutADatabaseOrARunItSaysSo) {
    // An empty manager source stands for a program without a results database. The refusal is
    // immediate: Refresh() returns false and there is no read to wait for.
    CMeasurementsWindow none(nullptr, QStringLiteral("Lab X"), {});
    EXPECT_FALSE(none.Refresh());
    EXPECT_EQ(none.findChild<QLabel*>(QStringLiteral("status"))->text(),
              QStringLiteral("The results database is not connected."));
    EXPECT_EQ(none.Plot()->CountPieces(), 0);
}

// The rows are read by the results worker, never on the window's thread: while the worker waits
// for the database the window says it is reading and its thread runs on; a window closed before
// its values come is left alone; a read that fails says so.
TEST(MeasurementsWindow, ReadsItsRowsOffTheWindowsThread) {
    Site site;
    QString why;
    ASSERT_TRUE(site.Start(&why)) << why.toStdString();
    ASSERT_TRUE(site.Sim().Control(1, "SIM:BURST B1,40,3"));
    ASSERT_TRUE(site.ReadRecordsUntilNow(4));
    app::CMonitoringWiring* monitoring = site.Linescope().App().Monitoring();
    const CMeasurementsWindow::ManagerSource manager = [monitoring] {
        return monitoring->Manager();
    };
    // The starting count is taken after Start(), so that calls made on this thread during set-up
    // do not matter. From here to the comparison at the end, nothing on this thread may call the
    // database.
    const quint64 mainThreadCalls = results::odbc::MainThreadCalls();

    CMeasurementsWindow* window = nullptr;
    {
        // The worker's reads wait for the database's lock, which this thread holds meanwhile.
        const platform::NamedLockGuard held(results::CVellDatabase::kLockName);
        window = site.OpenFromToolsMenu();
        ASSERT_NE(window, nullptr);
        bool ticked = false;
        // The timer can fire only if this thread's event loop keeps running, so a window that
        // blocked on the read would fail here. With the window as context, the timer is dropped if
        // the window is destroyed first.
        QTimer::singleShot(50, window, [&ticked] { ticked = true; });
        EXPECT_TRUE(WaitUntil([&] { return ticked; }));
        EXPECT_TRUE(window->Loading());
        EXPECT_EQ(window->Run().testRun, 0);
        EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("status"))->text(),
                  QStringLiteral("Reading the results database..."));
        // A new window starts reading in its constructor. This one is deleted while the lock still
        // holds its read back, so its values are bound to arrive after it is gone.
        auto* closed = new CMeasurementsWindow(manager, QStringLiteral("Lab N"),
                                               site.Follower().MeasurementItems());
        EXPECT_TRUE(closed->Loading());
        delete closed;
    }
    ASSERT_TRUE(ReadBack(window));
    EXPECT_NE(window->Run().testRun, 0);
    EXPECT_GE(window->Plot()->Highest(), 40.0);
    // The closed window's values have come back by now.
    ASSERT_TRUE(WaitUntil([monitoring] { return monitoring->Manager()->PendingJobs() == 0; }));
    // No pending jobs means the worker is done, but results may still be queued for this thread.
    // Delivering them now brings out a result that would touch the deleted window.
    QCoreApplication::processEvents();

    // Each field is filled in, but the group does not exist, so the read is carried out and fails,
    // unlike the case where no database is connected at all.
    monitoring::MeasurementItem unknown;
    unknown.group = QStringLiteral("No Such Group");
    unknown.measurement = QStringLiteral("B1");
    unknown.result = QStringLiteral("Count");
    unknown.type = QStringLiteral("int");
    unknown.kind = monitoring::MeasurementType::Int;
    CMeasurementsWindow failing(manager, QStringLiteral("Lab N"), {unknown});
    ASSERT_TRUE(WaitUntil([&] { return !failing.Loading(); }));
    EXPECT_FALSE(failing.ReadOk());
    EXPECT_EQ(failing.findChild<QLabel*>(QStringLiteral("status"))->text(),
              QStringLiteral("The results database could not be read."));

    EXPECT_EQ(results::odbc::MainThreadCalls(), mainThreadCalls)
        << "the window's thread called the database";
}

// Flaps within the hold-off are one episode: one notification, and one end with the count.
TEST(MeasurementsWindow, TheNotificationHoldOffJoinsFlapsIntoOneEpisode) {
    Site site;
    QString why;
    ASSERT_TRUE(site.Start(&why)) << why.toStdString();
    // Short enough for the test to wait it out, and different from the default of 60, so the
    // checks below can tell that the dialog's value was taken over.
    constexpr int kHoldOff = 8;
    // Registered before the menu action is triggered, because the dialog is modal and the trigger
    // returns only after it has been closed.
    WhenModal<shell::CNotifyDialog>([](shell::CNotifyDialog* dialog) {
        dialog->findChild<QRadioButton*>(QStringLiteral("choiceAnyError"))->click();
        dialog->findChild<QCheckBox*>(QStringLiteral("audible"))->setChecked(false);
        auto* holdOff = dialog->findChild<QSpinBox*>(QStringLiteral("holdOff"));
        EXPECT_EQ(holdOff->value(), 60);  // a new instrument's
        holdOff->setValue(kHoldOff);
        // One digest per run, and every 6 hours of a long one.
        auto* hours = dialog->findChild<QSpinBox*>(QStringLiteral("digestHours"));
        EXPECT_FALSE(hours->isEnabled());
        dialog->findChild<QCheckBox*>(QStringLiteral("digest"))->click();
        EXPECT_TRUE(hours->isEnabled());
        hours->setValue(6);
        gui_test::Screenshot(dialog, QStringLiteral("42-notifications-hold-off"));
        dialog->accept();
    });
    site.View()->SelectRow(0);
    // Brings the menu's state in line with the new selection before the action is triggered.
    site.Linescope().Frame().UpdateCommandUi();
    gui_test::Trigger(site.Linescope().Frame().ActionByText(QStringLiteral("&Notifications...")));
    // The one value entered must reach three places: the follower's criteria, the instrument's
    // connection-loss hold-off and, further down, the B1 event itself.
    ASSERT_EQ(site.Follower().Criteria().notifyHoldOff, kHoldOff);
    EXPECT_EQ(site.Follower().Criteria().digestHours, 6);
    EXPECT_EQ(site.Instrument().ConnLossHoldOff(), kHoldOff);

    const QString b1Text = QStringLiteral("Instrument Lab N : B1 Count triggered at");
    // Looks the event up anew on each call instead of keeping a pointer into the criteria. It
    // gives null when there is no B1 event, which is ruled out once before the later calls
    // dereference it.
    const auto b1Event = [&]() -> const monitoring::CUserEvent* {
        for (const auto& event : site.Follower().Criteria().userEvents) {
            if (event->Measurement() == QLatin1String("B1")) {
                return event.get();
            }
        }
        return nullptr;
    };
    ASSERT_NE(b1Event(), nullptr);
    EXPECT_EQ(b1Event()->HoldOff(), kHoldOff);
    EXPECT_EQ(b1Event()->DigestHours(), 6);
    const auto tickUntil = [&](const std::function<bool()>& done) {
        return WaitUntil(
            [&] {
                testing_support::Sync(site.Timers().MeasurementTick());
                return done();
            },
            20000);
    };
    // Two bursts, the second while the first's episode is still held off.
    for (int burst = 0; burst < 2; ++burst) {
        ASSERT_TRUE(site.Sim().Control(1, "SIM:BURST B1,40,2"));
        ASSERT_TRUE(tickUntil([&] { return b1Event()->ConditionTrue(); }));
        ASSERT_TRUE(tickUntil([&] { return !b1Event()->ConditionTrue(); }));
    }
    // The condition has come twice by now, yet only the first time may have been announced.
    EXPECT_EQ(site.EventWindowText().count(b1Text), 1);
    // The hold-off runs out: the end is told once, with how often it came.
    ASSERT_TRUE(tickUntil([&] {
        return site.EventWindowText().contains(QLatin1String("Instrument Lab N : B1 >= 1 for "));
    }));
    const QString text = site.EventWindowText();
    EXPECT_TRUE(text.contains(QLatin1String(", 2 times in "))) << text.toStdString();
    EXPECT_EQ(text.count(QLatin1String("Instrument Lab N : B1 >= 1 for ")), 1);
    // Counted again after the end was told, to show that closing the episode does not announce the
    // trigger a second time.
    EXPECT_EQ(text.count(b1Text), 1);
}

// How high up the plot area a value of the named series is drawn, as a share of its height.
double HeightOf(const shell::CRunPlotView& plot, const QString& name, qint64 time, double value) {
    QChart* chart = plot.chart();
    for (QAbstractSeries* series : chart->series()) {
        if (series->name() == name) {
            // The chart's time axis is in milliseconds and the points are in seconds, so 1050 is
            // looked up at 1050000.
            const QPointF at = chart->mapToPosition(QPointF(time * 1000.0, value), series);
            const QRectF area = chart->plotArea();
            // Screen coordinates grow downwards, so the height is measured from the bottom edge:
            // with the area from 20 to 320, a point at y 290 gives 30 / 300 = 0.1.
            return (area.bottom() - at.y()) / area.height();
        }
    }
    // No series has that name; a drawn value within the plot area gives a share between 0 and 1.
    return -1.0;
}

QString AxisTitleOf(const shell::CRunPlotView& plot, const QString& name) {
    for (QAbstractSeries* series : plot.chart()->series()) {
        if (series->name() == name) {
            for (QAbstractAxis* axis : series->attachedAxes()) {
                if (axis->orientation() == Qt::Vertical) {
                    return axis->titleText();
                }
            }
        }
    }
    // The placeholder carries the name, so a failed comparison of titles tells which series was
    // not drawn.
    return QStringLiteral("<no series %1>").arg(name);
}

// One burst of 1200 errors a second leaves a burst of 3 at the floor of a linear axis; on the
// log axis it stands a good way up. The bit error ratio is no count: it has its own axis and
// name.
TEST(MeasurementsWindow, ALogAxisShowsSmallBurstsAndRatiosHaveTheirOwnAxis) {
    results::RunSeries counts;
    counts.key.measurement = QStringLiteral("B1");
    counts.key.result = QStringLiteral("Count");
    results::RunSeries ratio;
    ratio.key.measurement = QStringLiteral("Bit Error Ratio");
    ratio.key.result = QStringLiteral("Count");
    // Gives 21 points, one every 5 seconds, zero but for the peaks. On a linear axis reaching at
    // least 1200, the 3 stands at no more than 3 / 1200 = 0.0025 of the height, well under the
    // 0.01 checked below.
    for (qint64 t = 1000; t <= 1100; t += 5) {
        counts.points.push_back({t, t == 1010 ? 1200.0 : (t == 1050 ? 3.0 : 0.0)});
        ratio.points.push_back({t, t == 1050 ? 2e-9 : 0.0});
    }
    shell::CRunPlotView plot;
    plot.resize(800, 420);
    plot.show();
    const QString countName = QStringLiteral("B1 Count");
    const QString ratioName = QStringLiteral("Bit Error Ratio");
    struct Case {
        bool log;
        const char* title;
    };
    for (const Case c :
         {Case{false, "Errors per second"}, Case{true, "Errors per second (log scale)"}}) {
        SCOPED_TRACE(c.title);
        plot.SetLogScale(c.log);
        plot.Show({counts, ratio}, {}, 1000, 1100, shell::CRunPlotView::Style::Lines);
        // The plot area is empty until the chart has been laid out, and HeightOf divides by its
        // height.
        ASSERT_TRUE(WaitUntil([&] { return !plot.chart()->plotArea().isEmpty(); }));
        const double small = HeightOf(plot, countName, 1050, 3.0);
        if (c.log) {
            EXPECT_GT(small, 0.15);
        } else {
            EXPECT_LT(small, 0.01);
        }
        EXPECT_NEAR(HeightOf(plot, countName, 1010, 1200.0), c.log ? 0.8 : 0.9, 0.15);
        EXPECT_EQ(AxisTitleOf(plot, countName), QLatin1String(c.title));
        EXPECT_EQ(AxisTitleOf(plot, ratioName), QStringLiteral("Bit error ratio"));
        // Against the count axis a ratio of 2e-9 would lie flat on the floor, so this height is
        // possible only on an axis scaled to the ratio itself.
        EXPECT_GT(HeightOf(plot, ratioName, 1050, 2e-9), 0.3);
        // The same with either scale: the peak is reported in the data's own units, not as a
        // logarithm.
        EXPECT_EQ(plot.Highest(), 1200.0);
        gui_test::Screenshot(&plot, c.log ? QStringLiteral("measurements-log-scale")
                                          : QStringLiteral("measurements-linear-scale"));
    }
    // The window offers the log axis beside the style.
    shell::CMeasurementsWindow window([] { return nullptr; }, QStringLiteral("Lab N"), {});
    auto* log = window.findChild<QCheckBox*>(QStringLiteral("logScale"));
    ASSERT_NE(log, nullptr);
    EXPECT_FALSE(log->isChecked());
    log->setChecked(true);
    EXPECT_TRUE(window.Plot()->LogScale());
}

}  // namespace
