/*
 * Drives the running program through its main frame against simulated instruments and checks what
 * the instrument list, the dialogs and the saved list then show. The first test is one long
 * operator session: each stage starts from the state the earlier ones left, so its blocks cannot
 * be reordered freely. Changes arrive by two routes, menu actions triggered on the frame and
 * commands sent straight to the simulator, which the list shows after a status tick. Modal dialogs
 * are answered by handlers registered before the action that opens them. The second test needs no
 * instrument and checks the header of the list.
 */
#include "shell/views/in_use_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "app/monitoring_wiring.h"
#include "monitoring/measurement_follower.h"
#include "monitoring/user_event.h"
#include "session/fleet_timers.h"
#include "session/instrument.h"
#include "shell/dialogs/instrument_dialog.h"
#include "shell/dialogs/notify_dialog.h"
#include "shell/dialogs/request_control_dialog.h"
#include "shell/dialogs/scpi_dialog.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/views/view_texts.h"
#include "tests/gui/shell/gui_fixture.h"
#include "tests/integration/session/session_fixture.h"
#include "tests/support/sync.h"

namespace {

using gui_test::Program;
using gui_test::WaitUntil;
using gui_test::WhenModal;

// The row must exist, because the instrument pointer is dereferenced without a check. The last
// argument is fixed to false here; the check that needs true calls CellIconNames itself.
QStringList Icons(shell::CInUseView* view, int row, int column) {
    return shell::CellIconNames(*view->Model().InstrumentAt(row), column, 0, false);
}

QString Tip(shell::CInUseView* view, int row, int column) {
    return view->Model().data(view->Model().index(row, column), Qt::ToolTipRole).toString();
}

TEST(ProgramFleet, OperatorWorksTwoSimulatedInstruments) {
    // Instruments are numbered from 1 in the simulator but rows start at 0 in the list, so
    // sim.Address(1) becomes row 0 and sim.Address(2) becomes row 1.
    session_test::SimFleet sim(2, QByteArray(),
                               {QStringLiteral("--time-scale"), QStringLiteral("10")});
    QString error;
    ASSERT_TRUE(sim.Start(&error)) << error.toStdString();

    Program program;
    // Registered before Start, because the new instrument dialog comes up while the program starts
    // with an empty list. The second instrument below goes through the menu instead, again with
    // its answer prepared first.
    gui_test::WhenNewInstrument(sim.Address(1), QStringLiteral("Lab A"), QStringLiteral("Rack 1"));
    ASSERT_TRUE(program.Start());
    shell::CMainFrame& frame = program.Frame();
    shell::CInUseView* view = program.App().InstrumentManager()->View();
    ASSERT_TRUE(WaitUntil([&] { return view->Model().rowCount() == 1; }));
    gui_test::WhenNewInstrument(sim.Address(2), QStringLiteral("Lab B"));
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&New Instrument...")));
    ASSERT_EQ(view->Model().rowCount(), 2);
    // Held as a reference, so the same variable shows the shortened list of names after Lab B is
    // removed near the end.
    results::CReportSettings& reports = program.App().Monitoring()->ReportSettings();
    EXPECT_EQ(reports.instruments, QStringLiteral("Lab A,Lab B"));

    // Disconnected: texts only.
    for (int column = 0; column < 6; ++column) {
        EXPECT_TRUE(Icons(view, 0, column).isEmpty()) << column;
        EXPECT_TRUE(Tip(view, 0, column).isEmpty()) << column;
    }
    // Column 10 is the last disconnect time. It reads "Never" before the first connection, is
    // empty while connected, and holds a time once the instrument has been disconnected.
    EXPECT_EQ(view->Model().data(view->Model().index(0, 10), Qt::DisplayRole).toString(),
              QStringLiteral("Never"));

    view->SelectRow(0);
    // The enabled state of the actions is refreshed by this call, so it comes after each change of
    // selection or connection and before the state is read or the next action is triggered.
    frame.UpdateCommandUi();
    ASSERT_TRUE(frame.ActionByText(QStringLiteral("&Connect"))->isEnabled());
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&Connect")));
    // This pointer is used for the rest of the session. It stays usable because only row 1 is
    // removed later, and its last use comes before the exit is confirmed.
    session::CInstrument* a = view->Model().InstrumentAt(0);
    ASSERT_TRUE(a->Connected());
    frame.UpdateCommandUi();
    EXPECT_FALSE(frame.ActionByText(QStringLiteral("&Connect"))->isEnabled());
    EXPECT_FALSE(frame.ActionByText(QStringLiteral("Re&move Instrument"))->isEnabled());
    EXPECT_TRUE(frame.ActionByText(QStringLiteral("&Take Control"))->isEnabled());
    // Connected but with no measurement running, the status column shows one "Unknown" icon; it
    // turns "Green" only after the test has been started and a status tick has passed.
    EXPECT_EQ(Icons(view, 0, 5), QStringList{QStringLiteral("Unknown")});
    EXPECT_EQ(Icons(view, 0, 4).size(), 1);
    EXPECT_EQ(Tip(view, 0, 5), QStringLiteral("Measurement not running"));
    EXPECT_TRUE(
        view->Model().data(view->Model().index(0, 10), Qt::DisplayRole).toString().isEmpty());
    gui_test::Screenshot(&frame, QStringLiteral("10-connected"));

    // The test starts on the instrument; the next status tick shows it.
    ASSERT_TRUE(sim.Control(1, "SIM:START"));
    // The start command went to the simulator and not through the program, so a->TestRunning()
    // cannot change until a status tick has asked the instrument. The wait then covers the time
    // until the answer is taken in.
    testing_support::Sync(program.App().InstrumentManager()->Timers().StatusTick());
    ASSERT_TRUE(WaitUntil([&] { return a->TestRunning(); }));
    EXPECT_EQ(Icons(view, 0, 5), QStringList{QStringLiteral("Green")});
    EXPECT_EQ(Tip(view, 0, 5), QStringLiteral("Measurement running"));

    // Specific events: the Notify column and tip name their measurements and show the channels
    // of the events, not those the other choices would use.
    monitoring::CMeasurementFollower* follower = program.App().Monitoring()->FollowerOf(a);
    ASSERT_NE(follower, nullptr);
    // The follower's own events are deactivated and then deleted, so the icons and tips below come
    // only from the events added here.
    follower->DeactivateUserEvents();
    follower->Criteria().DeleteAllUserEvents();
    // Mode and types are saved because the Notifications dialog further down expects choiceNone to
    // be checked and NotifyMode() to be 4. Leaving mode 3 in place would break those checks.
    const qint32 mode = a->NotifyMode();
    const qint32 types = a->NotifyTypes();
    a->SetNotifyMode(3);
    a->SetNotifyTypes(2);  // e-mail: what choices 0-2 would use
    a->SetNotifyEmailAddress(QStringLiteral("choices@example.test"));
    // Adds an event straight to the follower's criteria, without the dialog. The channels argument
    // is a sum of bits: 9 is 8 + 1 and gives popup window and audio alert, while 4 gives the
    // pager, whose address is the last argument.
    const auto addEvent = [&](const QString& measurement, qint32 channels, const QString& pager) {
        follower->Criteria().userEvents.push_back(monitoring::CreateUserEvent(
            nullptr, channels, QStringLiteral("int"), a->Name(), QStringLiteral("Errors"),
            measurement, QStringLiteral("Count"), QStringLiteral(">="), 1, 1, 1.0, 1, false, {},
            pager));
    };
    addEvent(QStringLiteral("B1"), 9, {});  // popup window and audio alert
    EXPECT_EQ(Icons(view, 0, 2),
              (QStringList{QStringLiteral("NotifyWindow"), QStringLiteral("NotifyAudio")}));
    EXPECT_EQ(Tip(view, 0, 2),
              QStringLiteral("Notify when B1 occurs using:\n   Popup window\n   Audio alert"));
    addEvent(QStringLiteral("LOS"), 4, QStringLiteral("night@example.test"));  // pager
    // The column shows the channels of both events together: 9 | 4 = 13 gives three icons. Their
    // order is fixed and not that of adding, so the pager's icon stands between window and audio
    // although its event came last. The tip follows the same order, joins the measurements as
    // "B1,LOS" and changes "occurs" to "occur".
    EXPECT_EQ(shell::CellIconNames(*a, 2, 0, true),
              (QStringList{QStringLiteral("NotifyWindow"), QStringLiteral("NotifyText"),
                           QStringLiteral("NotifyAudio")}));
    EXPECT_EQ(Tip(view, 0, 2),
              QStringLiteral("Notify when B1,LOS occur using:\n   Popup window\n"
                             "   Text message/pager (night@example.test)\n   Audio alert"));
    follower->Criteria().DeleteAllUserEvents();
    a->SetNotifyMode(mode);
    a->SetNotifyTypes(types);
    a->SetNotifyEmailAddress(QString());

    // Control: take, see the tick, release.
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&Take Control")));
    ASSERT_TRUE(a->ControlledByMe());
    EXPECT_EQ(Icons(view, 0, 3), QStringList{QStringLiteral("Tick")});
    EXPECT_EQ(Tip(view, 0, 3), QStringLiteral("In control of instrument"));
    gui_test::Screenshot(&frame, QStringLiteral("11-in-control"));
    frame.UpdateCommandUi();
    gui_test::Trigger(frame.ActionByText(QStringLiteral("Relea&se Control")));
    EXPECT_FALSE(a->ControlledByMe());
    EXPECT_TRUE(Icons(view, 0, 3).isEmpty());

    // Lock with a reason.
    WhenModal<shell::CRequestControlDialog>([](shell::CRequestControlDialog* dialog) {
        dialog->findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("overnight soak"));
        dialog->accept();
    });
    frame.UpdateCommandUi();
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&Lock Control...")));
    ASSERT_TRUE(a->LockedByMe());
    EXPECT_EQ(Icons(view, 0, 3), QStringList{QStringLiteral("Locked")});
    // Only the first line of the tip is compared; what follows it is left open.
    EXPECT_TRUE(Tip(view, 0, 3).startsWith(QStringLiteral("Instrument locked\n")));
    EXPECT_EQ(program.Settings().Store().ReadText(QStringLiteral("LastReason"), QString()),
              QStringLiteral("overnight soak"));
    gui_test::Screenshot(&frame, QStringLiteral("12-locked"));

    // The users dialog names this operator as the lock holder.
    QString controlText;
    // The label is read inside the handler, while the dialog is still open. If no dialog appeared,
    // controlText would stay empty and both endsWith checks would fail. Only the ending is
    // compared, as the text before it depends on who runs the test.
    WhenModal<QDialog>([&controlText](QDialog* dialog) {
        controlText = dialog->findChild<QLabel*>(QStringLiteral("controlText"))->text();
        dialog->accept();
    });
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&View Connected Users...")));
    EXPECT_TRUE(controlText.endsWith(QStringLiteral(" is controlling the instrument")) ||
                controlText.endsWith(QStringLiteral(" has locked control of the instrument")))
        << controlText.toStdString();
    frame.UpdateCommandUi();
    gui_test::Trigger(frame.ActionByText(QStringLiteral("Relea&se Control")));
    EXPECT_FALSE(a->LockedByMe());

    // Another user takes control on the instrument.
    ASSERT_TRUE(sim.Control(1, "SIM:USER \"carol\",\"PC-9\",1,0"));
    testing_support::Sync(program.App().InstrumentManager()->Timers().StatusTick());
    // The holder set on the simulator becomes visible only through the status tick, so the icon
    // and the tip are read after ControlHolder() is filled.
    ASSERT_TRUE(WaitUntil([&] { return !a->ControlHolder().isEmpty(); }));
    EXPECT_EQ(Icons(view, 0, 3), QStringList{QStringLiteral("OtherUser")});
    EXPECT_EQ(Tip(view, 0, 3), QStringLiteral("carol is controlling the instrument"));
    gui_test::Screenshot(&frame, QStringLiteral("13-other-user"));

    // The SCPI utility: a query shows its reply, a command only itself.
    shell::CSCPIDialog scpi(*a, &frame);
    scpi.findChild<QPushButton*>(QStringLiteral("sendIdn"))->click();
    EXPECT_TRUE(scpi.Waiting()) << "the reply is awaited while the event loop runs on";
    ASSERT_TRUE(WaitUntil([&] { return !scpi.Waiting(); }));
    EXPECT_TRUE(scpi.LogText().startsWith(QStringLiteral("*IDN?\n")));
    EXPECT_TRUE(scpi.LogText().contains(QStringLiteral("M318V")));
    // The log so far is kept so that the next check can be exact: after a command without a reply
    // the log must grow by that command and its line break, and nothing else.
    const QString before = scpi.LogText();
    scpi.findChild<QLineEdit*>(QStringLiteral("command"))
        ->setText(QStringLiteral(":SYST:REASON \"x\""));
    scpi.findChild<QPushButton*>(QStringLiteral("send"))->click();
    ASSERT_TRUE(WaitUntil([&] { return !scpi.Waiting(); }));
    EXPECT_EQ(scpi.LogText(), before + QStringLiteral(":SYST:REASON \"x\"\n"));

    // Notifications: without a results database the running test's items are still learnt (its
    // alarms do not need the database), so the dialog opens without a word; Cancel leaves the
    // choice alone.
    program.App().Ui().ClearShown();
    frame.UpdateCommandUi();
    ASSERT_TRUE(frame.ActionByText(QStringLiteral("&Notifications..."))->isEnabled());
    // The expectations inside the handler run only if the dialog opens. Without this flag a dialog
    // that failed to appear would pass unnoticed.
    bool notifyShown = false;
    WhenModal<shell::CNotifyDialog>([&notifyShown](shell::CNotifyDialog* dialog) {
        notifyShown = true;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Notifications"));
        EXPECT_TRUE(dialog->findChild<QRadioButton*>(QStringLiteral("choiceNone"))->isChecked());
        EXPECT_TRUE(dialog->findChild<QPushButton*>(QStringLiteral("ok"))->isEnabled());
        dialog->reject();
    });
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&Notifications...")));
    EXPECT_TRUE(notifyShown);
    EXPECT_TRUE(program.App().Ui().Shown().empty());
    EXPECT_EQ(a->NotifyMode(), 4);

    // Properties of a connected instrument: the address is fixed, the location can change.
    WhenModal<shell::CInstrumentDialog>([](shell::CInstrumentDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Instrument Properties"));
        EXPECT_TRUE(dialog->findChild<QLineEdit*>(QStringLiteral("nameEdit"))->isReadOnly());
        EXPECT_FALSE(dialog->findChild<QLineEdit*>(QStringLiteral("hostEdit"))->isEnabled());
        EXPECT_FALSE(dialog->findChild<QRadioButton*>(QStringLiteral("ipRadio"))->isEnabled());
        dialog->findChild<QLineEdit*>(QStringLiteral("locationEdit"))
            ->setText(QStringLiteral("Rack 2"));
        dialog->accept();
    });
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&Properties...")));
    EXPECT_EQ(a->Location(), QStringLiteral("Rack 2"));

    // Remove: the second row, once disconnected, and the row above is selected.
    view->SelectRow(1);
    frame.UpdateCommandUi();
    program.App().Ui().SetNextAnswer(platform::MessageAnswer::No);
    gui_test::Trigger(frame.ActionByText(QStringLiteral("Re&move Instrument")));
    EXPECT_EQ(view->Model().rowCount(), 2);
    program.App().Ui().SetNextAnswer(platform::MessageAnswer::Yes);
    gui_test::Trigger(frame.ActionByText(QStringLiteral("Re&move Instrument")));
    EXPECT_TRUE(program.App().Ui().WasShown(
        QStringLiteral("Are you sure you wish to remove instrument Lab B?")));
    EXPECT_EQ(view->Model().rowCount(), 1);
    EXPECT_EQ(view->SelectedRow(), 0);
    EXPECT_EQ(reports.instruments, QStringLiteral("Lab A"));

    // Exit: No keeps everything running; Yes writes the list with the disconnect time.
    program.App().Ui().SetNextAnswer(platform::MessageAnswer::No);
    frame.close();
    EXPECT_TRUE(a->Connected());
    program.App().Ui().SetNextAnswer(platform::MessageAnswer::Yes);
    frame.close();
    // Closing goes on after close() returns, so the test waits, with a longer limit than
    // elsewhere, until the frame is hidden. Only then is the list file read.
    ASSERT_TRUE(WaitUntil([&] { return frame.isHidden(); }, 30000));
    QFile list(program.InstallDir() + QStringLiteral("/M318V_QVM_history.txt"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QByteArray content = list.readAll();
    EXPECT_TRUE(content.contains("Lab A"));
    EXPECT_FALSE(content.contains("Lab B"));
    // Lab A is the only entry left and was connected until the exit, so a disconnect time must
    // have replaced "Never".
    EXPECT_FALSE(content.contains("Never"));
}

TEST(ProgramFleet, ColumnsCannotBeMadeNarrowerThanTheirMinimum) {
    Program program;
    // With no instruments the program opens the instrument dialog during Start; rejecting it
    // leaves the list empty, which is enough for checking the header.
    WhenModal<shell::CInstrumentDialog>([](shell::CInstrumentDialog* d) { d->reject(); });
    ASSERT_TRUE(program.Start());
    QHeaderView* header = program.App().InstrumentManager()->View()->horizontalHeader();
    for (int column = 0; column < shell::kColumnCount; ++column) {
        // A width of 5 lies below each column's minimum, so the header must raise it to that
        // column's own limit.
        header->resizeSection(column, 5);
        EXPECT_EQ(header->sectionSize(column), shell::ColumnMinimumWidth(column)) << column;
    }
    EXPECT_EQ(header->model()->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(),
              QStringLiteral("Remote GUI"));
    EXPECT_EQ(header->model()->headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(),
              QStringLiteral("Periodic logging upload"));
}

}  // namespace
