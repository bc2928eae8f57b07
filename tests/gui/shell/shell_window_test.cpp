/*
 * Drives the whole main window in-process and checks what an operator would see: dialogs, menus,
 * status texts, document windows, and what is left in the settings and on disk. The tests that
 * start the program follow one pattern: a handler for the coming modal dialog is registered with
 * WhenModal, then Start or a triggered menu action opens that dialog, and the handler fills or
 * rejects it so that the blocked call can return. The handler must therefore be in place before
 * the call that opens the dialog. Message boxes go through scripted UI services that record what
 * was shown and give prepared answers. The last two tests need no main window and build their
 * dialogs directly over temporary settings.
 */
#include "shell/frames/main_frame.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTextEdit>

#include "app/monitoring_wiring.h"
#include "monitoring/notification_port.h"
#include "platform/posted_message.h"
#include "platform/settings_store.h"
#include "shell/dialogs/app_options_dlg.h"
#include "shell/dialogs/email_test_dlg.h"
#include "shell/dialogs/instrument_dialog.h"
#include "shell/dialogs/notify_event_display_dialog.h"
#include "shell/dialogs/open_logging_file_dialog.h"
#include "shell/dialogs/request_control_dialog.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/views/in_use_view.h"
#include "shell/views/vell_text_window.h"
#include "tests/gui/shell/gui_fixture.h"

namespace {

using gui_test::Program;
using gui_test::WaitUntil;
using gui_test::WhenModal;

// Reads whatever menu bar the frame has at the moment of the call. The titles change with the
// active window, so the result holds only until another window is activated.
QStringList MenuTitles(shell::CMainFrame& frame) {
    QStringList titles;
    for (QAction* action : frame.menuBar()->actions()) {
        titles.append(action->text());
    }
    return titles;
}

// Leaves out separators and hidden entries, so that a comparison with the result covers what the
// user can read in the menu, in its order. Greyed entries stay in.
QStringList EntryTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator() && action->isVisible()) {
            texts.append(action->text());
        }
    }
    return texts;
}

// Fills the dialog as a user would and presses OK. A non-empty host selects the host name way and
// ignores ip; otherwise ip goes into the address field. accept() may refuse the values and leave
// the dialog open, which the caller has to check and clear up.
void FillInstrument(shell::CInstrumentDialog* dialog, const QString& name, const QString& ip,
                    const QString& host = QString()) {
    if (!host.isEmpty()) {
        dialog->findChild<QRadioButton*>(QStringLiteral("hostRadio"))->click();
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("hostEdit"));
        edit->setText(host);
        // QLineEdit sends textEdited only for typing, not for setText, so the signal is sent by
        // hand for the dialog to react as it does to a user. The name field below needs the same.
        emit edit->textEdited(host);
    } else {
        dialog->findChild<shell::CIpAddressEdit*>()->SetText(ip);
    }
    auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
    nameEdit->setText(name);
    emit nameEdit->textEdited(name);
    dialog->accept();
}

TEST(ProgramWindows, EmptyListOpensNewInstrumentAndDuplicatesAreRefused) {
    Program program;
    bool asked = false;
    WhenModal<shell::CInstrumentDialog>([&asked](shell::CInstrumentDialog* dialog) {
        asked = true;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("New Instrument"));
        // OK is checked before anything is filled in: an empty dialog must not be acceptable.
        EXPECT_FALSE(
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
        FillInstrument(dialog, QStringLiteral("East"), QStringLiteral("10.0.0.1"));
    });
    ASSERT_TRUE(program.Start());
    shell::CInUseView* view = program.App().InstrumentManager()->View();
    ASSERT_TRUE(WaitUntil([&] { return view->Model().rowCount() == 1; }));
    EXPECT_TRUE(asked);
    gui_test::Screenshot(&program.Frame(), QStringLiteral("01-first-instrument"));
    session::CInstrument* east = view->Model().InstrumentAt(0);
    // FillInstrument gives no location, so this is the default the program puts in.
    EXPECT_EQ(east->Location(), QStringLiteral("Unknown"));
    EXPECT_EQ(view->SelectedRow(), 0);
    // The file is read while the program still runs, which shows that a new instrument is saved
    // when it is added and not only at exit.
    QFile list(program.InstallDir() + QStringLiteral("/M318V_QVM_history.txt"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_TRUE(list.readAll().contains("East"));

    // The rows build on each other, so their order matters. West reuses East's address. "east" has
    // a new address but differs from East only in case, so names compare without case. North is
    // accepted although its host text equals East's address, because host names are compared with
    // host names only. South is then refused because North has taken that host. A null refusal
    // marks a row that must be accepted.
    const struct {
        const char* name;
        const char* ip;
        const char* host;
        const char* refusal;
    } cases[] = {
        {"West", "10.0.0.1", "", "An instrument with the specified IP address already exists"},
        {"east", "10.0.0.2", "", "Another Instrument has the specified name"},
        {"North", "", "10.0.0.1", nullptr},
        {"South", "", "10.0.0.1", "An instrument with the specified hostname already exists"},
    };
    for (const auto& c : cases) {
        // Forgets the messages of the row before, so that WasShown below can only find a refusal
        // raised by this row.
        program.App().Ui().ClearShown();
        bool refused = false;
        WhenModal<shell::CInstrumentDialog>([&](shell::CInstrumentDialog* dialog) {
            FillInstrument(dialog, QString::fromLatin1(c.name), QString::fromLatin1(c.ip),
                           QString::fromLatin1(c.host));
            // A dialog still visible after accept() has refused its values. It must be rejected
            // here, or its modal loop would go on and Trigger would not return.
            if (dialog->isVisible()) {
                refused = true;
                dialog->reject();
            }
        });
        const int before = view->Model().rowCount();
        gui_test::Trigger(program.Frame().ActionByText(QStringLiteral("&New Instrument...")));
        if (c.refusal != nullptr) {
            EXPECT_TRUE(refused) << c.name;
            EXPECT_TRUE(program.App().Ui().WasShown(QString::fromLatin1(c.refusal))) << c.name;
            EXPECT_EQ(view->Model().rowCount(), before) << c.name;
        } else {
            EXPECT_FALSE(refused) << c.name;
            EXPECT_EQ(view->Model().rowCount(), before + 1) << c.name;
        }
    }
}

TEST(ProgramWindows, MenusToolbarStatusTextAndNotYetAvailableCommands) {
    Program program;
    program.Settings().Store().WriteFlag(QStringLiteral("Secret Key"));
    // Rejecting the dialog leaves the list empty, and the checks for greyed commands further down
    // depend on there being no instrument to select.
    WhenModal<shell::CInstrumentDialog>([](shell::CInstrumentDialog* d) { d->reject(); });
    ASSERT_TRUE(program.Start());
    shell::CMainFrame& frame = program.Frame();
    EXPECT_EQ(MenuTitles(frame),
              (QStringList{"&File", "&Instrument", "&Tools", "&View", "&Window", "&Help"}));
    EXPECT_EQ(EntryTexts(frame.MenuByTitle(QStringLiteral("&Instrument"))),
              (QStringList{"&New Instrument...", "&Connect", "Connect &All", "&Disconnect",
                           "&Reconnect", "&Take Control", "Relea&se Control", "&Lock Control...",
                           "Re&move Instrument", "&View Connected Users...", "&Properties...",
                           "Show Console", "Hide Console"}));
    const QStringList tools = EntryTexts(frame.MenuByTitle(QStringLiteral("&Tools")));
    // Only the last three entries are compared, so entries added higher up in the menu do not
    // disturb this check.
    EXPECT_EQ(tools.mid(tools.size() - 3),
              (QStringList{"&SCPI Utility", "Show All Consoles", "Hide All Consoles"}));
    EXPECT_TRUE(frame.windowTitle().startsWith(QStringLiteral("M318V Linescope")));

    // Toolbar: buttons in order with their gaps, tooltips and prompts.
    QStringList bar;
    for (QAction* action : frame.ToolBar()->actions()) {
        // A separator is recorded as "|", so the comparison covers the place of the gaps as well
        // as the order of the buttons.
        bar.append(action->isSeparator() ? QStringLiteral("|") : action->toolTip());
    }
    EXPECT_EQ(bar, (QStringList{"Instrument Manager", "|", "New Instrument", "Properties", "|",
                                "Remote GUI", "Configuration Manager", "|", "Monitor Reports",
                                "Notifications", "|", "Logging Setup", "Upload Logging File", "|",
                                "Take Control", "Release Control", "Lock control"}));
    // The toolbar button and the menu entry for the properties are separate actions with prompts
    // of their own, so the button is looked up by its own action text and not by "&Properties...".
    EXPECT_EQ(frame.ActionByText(QStringLiteral("ToolbarProperties"))->statusTip(),
              QStringLiteral("Edit the properties of the selected instrument"));
    EXPECT_EQ(frame.ActionByText(QStringLiteral("&Properties..."))->statusTip(),
              QStringLiteral("Edit the settings for the selected instrument"));
    EXPECT_EQ(frame.ToolBar()->windowTitle(), QStringLiteral("Toolbar"));
    for (const char* name : {"CAP", "NUM", "SCRL"}) {
        EXPECT_NE(frame.statusBar()->findChild<QLabel*>(QString::fromLatin1(name)), nullptr);
    }

    // The status text stands in place of the idle prompt.
    frame.SetStatusText(QStringLiteral("Connected to East"));
    // A prompt covers the status text only for a while. Once it is cleared, the pane must show the
    // text set before it again, not an empty or idle line.
    frame.statusBar()->showMessage(QStringLiteral("a prompt"));
    frame.statusBar()->clearMessage();
    EXPECT_EQ(frame.MessagePaneText(), QStringLiteral("Connected to East"));

    // Always enabled: the e-mail test dialog, which Cancel closes without a mail.
    bool emailTestShown = false;
    WhenModal<shell::CEmailTestDlg>([&emailTestShown](shell::CEmailTestDlg* dialog) {
        emailTestShown = true;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Verify E-mail Configuration"));
        dialog->reject();
    });
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&Verify E-mail Configuration")));
    EXPECT_TRUE(emailTestShown);
    // Cancelling must leave nothing behind: a mail queued by the dialog would be counted here.
    EXPECT_EQ(program.App().Monitoring()->MailQueue().Size(), 0);
    // Greyed without a selected instrument.
    frame.UpdateCommandUi();
    for (const char* text : {"&Connect", "&Notifications...", "&Properties...", "&Logging..."}) {
        EXPECT_FALSE(frame.ActionByText(QString::fromLatin1(text))->isEnabled()) << text;
    }
    EXPECT_FALSE(frame.ActionByText(QStringLiteral("Map &View"))->isEnabled());

    // Help and the folders open in the desktop's programs.
    QDir(program.InstallDir()).mkpath(QStringLiteral("help"));
    QFile guide(program.InstallDir() + QStringLiteral("/help/Linescope_Guide.html"));
    ASSERT_TRUE(guide.open(QIODevice::WriteOnly));
    guide.close();
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&Help Topics")));
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&Manage PC Logging Files")));
    // An assertion and not an expectation, because the lines below index both entries. They stand
    // in the order of the two triggers.
    ASSERT_EQ(program.Opened().size(), 2U);
    EXPECT_TRUE(
        program.Opened()[0].toLocalFile().endsWith(QStringLiteral("/help/Linescope_Guide.html")));
    EXPECT_EQ(program.Opened()[1].toLocalFile(), program.InstallDir() + QStringLiteral("/Logging"));
    // The test does not make this folder itself, unlike the help folder above.
    EXPECT_TRUE(QFileInfo(program.InstallDir() + QStringLiteral("/Logging")).isDir());
    gui_test::Screenshot(&frame, QStringLiteral("02-empty-list"));
}

TEST(ProgramWindows, ExitQuestionNoKeepsRunningYesSavesPlacement) {
    Program program;
    // The last four numbers are left, top, right and bottom, not a width and height: 740 - 40 =
    // 700 wide and 530 - 30 = 500 high, as the geometry check below expects. The 2 in second place
    // still gives a normal start.
    program.Settings().Store().WriteText(QStringLiteral("ApplicationPos"),
                                         QStringLiteral("0,2,0,0,0,0,40,30,740,530"));
    WhenModal<shell::CInstrumentDialog>([](shell::CInstrumentDialog* d) { d->reject(); });
    ASSERT_TRUE(program.Start());
    shell::CMainFrame& frame = program.Frame();
    EXPECT_EQ(frame.StartState(), shell::ShowState::Normal);
    EXPECT_EQ(frame.geometry(), QRect(40, 30, 700, 500));
    // The answer is set before the trigger because the question is asked, and answered, inside it.
    // After No the window stays and the exit is not confirmed.
    program.App().Ui().SetNextAnswer(platform::MessageAnswer::No);
    gui_test::Trigger(frame.ActionByText(QStringLiteral("E&xit")));
    EXPECT_TRUE(
        program.App().Ui().WasShown(QStringLiteral("Are you sure you wish to exit Linescope?")));
    EXPECT_TRUE(frame.isVisible());
    EXPECT_FALSE(program.App().ExitConfirmed());
    frame.setGeometry(QRect(50, 60, 640, 480));
    program.App().Ui().SetNextAnswer(platform::MessageAnswer::Yes);
    gui_test::Trigger(frame.ActionByText(QStringLiteral("E&xit")));
    EXPECT_TRUE(program.App().ExitConfirmed());
    // The saved form again holds edges: left 50 and top 60 with a size of 640 by 480 give right
    // 690 and bottom 540. The normal state is written as 1 in second place, though 2 was read at
    // the start.
    EXPECT_EQ(program.Settings().Store().ReadText(QStringLiteral("ApplicationPos"), QString()),
              QStringLiteral("0,1,-1,-1,-1,-1,50,60,690,540"));
    // Ends the first run before the placement is rewritten; the same Program then starts again on
    // the changed setting.
    program.Stop();

    // A maximised placement starts maximised.
    program.Settings().Store().WriteText(QStringLiteral("ApplicationPos"),
                                         QStringLiteral("0,3,0,0,0,0,40,30,740,530"));
    // The first run added no instrument, so the second start opens the dialog again and needs its
    // own handler.
    WhenModal<shell::CInstrumentDialog>([](shell::CInstrumentDialog* d) { d->reject(); });
    ASSERT_TRUE(program.Start());
    // The 3 in second place is what makes this start maximised; the other numbers are the same as
    // for the first run.
    EXPECT_EQ(program.Frame().StartState(), shell::ShowState::Maximised);
    EXPECT_TRUE(program.Frame().isMaximized());
}

TEST(ProgramWindows, SecondCopyIsRefused) {
    Program program;
    WhenModal<shell::CInstrumentDialog>([](shell::CInstrumentDialog* d) { d->reject(); });
    ASSERT_TRUE(program.Start());
    shell::CVellApp second;
    // Scripted services record the refusal for WasShown instead of waiting for somebody to close a
    // message box.
    second.Ui().SetScripted(true);
    EXPECT_FALSE(second.InitInstance(program.InstallDir()));
    EXPECT_TRUE(
        second.Ui().WasShown(QStringLiteral("Limited to one instance of this application")));
    // The object second is destroyed before program, as it was declared later. Setting the first
    // program's services again makes sure that no pointer to those of second is in place while
    // program shuts down.
    platform::SetUiServices(&program.App().Ui());
}

TEST(ProgramWindows, TextWindowsRecentFilesReportWindowAndTiling) {
    Program program;
    WhenModal<shell::CInstrumentDialog>([](shell::CInstrumentDialog* d) { d->reject(); });
    ASSERT_TRUE(program.Start());
    shell::CMainFrame& frame = program.Frame();
    QDir(program.InstallDir()).mkpath(QStringLiteral("Logging"));
    QDir(program.InstallDir()).mkpath(QStringLiteral("Results"));
    // The files are made out of order on purpose, so that the list below shows real sorting: the
    // .log files come first, then the .txt files, by name within each group. Each file is closed
    // by its destructor at the end of the pass.
    for (const char* name : {"b.txt", "a.log", "c.txt", "d.log", "e.txt"}) {
        QFile file(program.InstallDir() + QStringLiteral("/Logging/") + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("logging file ") + name + "\n");
    }
    EXPECT_EQ(shell::COpenLoggingFileDialog::LoggingFiles(program.InstallDir() +
                                                          QStringLiteral("/Logging")),
              (QStringList{"a.log", "d.log", "b.txt", "c.txt", "e.txt"}));
    // Five files are opened, one more than the recent list keeps, and the newest stands first:
    // after e.txt the list has four entries and begins with it.
    for (const char* name : {"a.log", "b.txt", "c.txt", "d.log", "e.txt"}) {
        WhenModal<shell::COpenLoggingFileDialog>([name](shell::COpenLoggingFileDialog* dialog) {
            auto* list = dialog->findChild<QListWidget*>();
            list->setCurrentItem(
                list->findItems(QString::fromLatin1(name), Qt::MatchExactly).first());
            dialog->accept();
        });
        gui_test::Trigger(frame.ActionByText(QStringLiteral("Open PC &Logging File..")));
    }
    const QStringList recent = frame.RecentFiles();
    ASSERT_EQ(recent.size(), 4);
    EXPECT_TRUE(recent.first().endsWith(QStringLiteral("e.txt")));
    auto* text = qobject_cast<shell::CVellTextWindow*>(frame.MdiArea()->currentSubWindow());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Text(), QStringLiteral("logging file e.txt\n"));
    const QFont font = shell::CVellTextWindow::TextFont();
    // The named font need not be installed. QFontInfo describes the font the system really
    // supplies, so a substitute passes as long as it has a fixed pitch.
    EXPECT_TRUE(font.family() == QStringLiteral("Courier New") || font.fixedPitch() ||
                QFontInfo(font).fixedPitch());
    // A document window brings its own menu bar.
    EXPECT_EQ(MenuTitles(frame), (QStringList{"&File", "&View", "&Window", "&Help"}));

    // Two reports: one "Monitor Report" window, reloaded.
    for (const char* report : {"r1.txt", "r2.txt"}) {
        QFile file(program.InstallDir() + QStringLiteral("/Results/") +
                   QString::fromLatin1(report));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("report ") + report);
        // Closing writes the buffered text to disk before the window loads the file; the
        // destructor would do so only after the message has been handled.
        file.close();
        program.App().SetLastReport(QString::fromLatin1(report));
        // The message is only queued here and is delivered by processEvents, so the report's name
        // has to be set before it. The second pass must reload the window of the first.
        platform::PostNumberedMessage(&frame, 20);
        QApplication::processEvents();
    }
    int reports = 0;
    for (QMdiSubWindow* window : frame.MdiArea()->subWindowList()) {
        if (window->windowTitle() == QStringLiteral("Monitor Report")) {
            ++reports;
            // The title stands in for a type check: the window found under it is taken to be a
            // text window.
            EXPECT_EQ(static_cast<shell::CVellTextWindow*>(window)->Text(),
                      QStringLiteral("report r2.txt"));
        }
    }
    EXPECT_EQ(reports, 1);

    // Tiling: the Instrument Manager first, even when it was maximised.
    program.App().InstrumentManager()->showMaximized();
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&Tile")));
    const QList<QMdiSubWindow*> windows = frame.MdiArea()->subWindowList();
    const int n = static_cast<int>(windows.size());
    const int height = frame.MdiArea()->viewport()->height();
    EXPECT_FALSE(program.App().InstrumentManager()->isMaximized());
    EXPECT_EQ(program.App().InstrumentManager()->geometry().top(), 0);
    // The first window also takes the rows left over by the division. With 7 windows and a height
    // of 603, that is 603 / 7 = 86 plus the remainder 1, so 87.
    EXPECT_EQ(program.App().InstrumentManager()->geometry().height(), height / n + height % n);
    gui_test::Screenshot(&frame, QStringLiteral("03-text-windows-tiled"));

    // The Instrument Manager cannot be closed.
    program.App().InstrumentManager()->close();
    EXPECT_TRUE(frame.MdiArea()->subWindowList().contains(program.App().InstrumentManager()));
}

TEST(ProgramWindows, EventNotificationsWindowShowsTextsInOrderAndComesBackAfterClosing) {
    Program program;
    WhenModal<shell::CInstrumentDialog>([](shell::CInstrumentDialog* d) { d->reject(); });
    ASSERT_TRUE(program.Start());
    shell::CMainFrame& frame = program.Frame();
    // Texts go the sessions' way: through the notification side's queue to the frame.
    monitoring::ANotificationPort* sessions = program.App().Core().Context().notifications;
    ASSERT_NE(sessions, nullptr);
    ASSERT_TRUE(sessions->QueueEventText(QStringLiteral("first\r\n")));
    ASSERT_TRUE(sessions->QueueEventText(QStringLiteral("second\r\n")));
    // This binary's data source names an empty file, which start-up reports first.
    const QRegularExpression startNotice(
        QStringLiteral("^Results database not available \\([^\n]*\n"));
    // The texts pass through a queue and reach the window later, so the test waits for the full
    // result. The window shows a plain line feed where the sender ended the text with "\r\n".
    ASSERT_TRUE(WaitUntil([&] {
        return frame.EventWindow() != nullptr &&
               QString(frame.EventWindow()->Text()).remove(startNotice) ==
                   QStringLiteral("first\nsecond\n");
    }));
    EXPECT_EQ(frame.EventWindow()->windowTitle(), QStringLiteral("Event Notifications"));
    gui_test::Screenshot(frame.EventWindow(), QStringLiteral("04-event-notifications"));
    frame.EventWindow()->accept();
    // The frame lets go of the closed window only some time after accept(). Waiting for that
    // before the next text makes sure it has to open a new window.
    ASSERT_TRUE(WaitUntil([&] { return frame.EventWindow() == nullptr; }));
    ASSERT_TRUE(sessions->QueueEventText(QStringLiteral("third\r\n")));
    ASSERT_TRUE(WaitUntil([&] {
        return frame.EventWindow() != nullptr &&
               frame.EventWindow()->Text() == QStringLiteral("third\n");
    }));
}

TEST(ProgramWindows, OptionsDialogLimits) {
    testing_support::TempSettings settings;
    // The rows sit on the edges of the ranges: 1800 is the highest time-out taken, and the warning
    // value may be 20 to 1000, both included. A time-out of 25 is accepted but stored as 30. For
    // refused rows storedTimeout is not compared with anything.
    const struct {
        const char* name;
        const char* timeout;
        const char* warn;
        bool accepted;
        int storedTimeout;
    } cases[] = {
        {"timeout 25 stored as 30", "25", "25", true, 30},
        {"timeout 19 refused", "19", "25", false, 0},
        {"timeout 1801 refused", "1801", "25", false, 0},
        {"timeout 1800", "1800", "1000", true, 1800},
        {"warn 19 refused", "40", "19", false, 0},
        {"warn 1001 refused", "40", "1001", false, 0},
        {"warn 20", "40", "20", true, 40},
    };
    shell::CQtUiServices ui;
    ui.SetScripted(true);
    // No Program runs here, so the test supplies the services through which the dialog reports a
    // refusal.
    platform::SetUiServices(&ui);
    for (const auto& c : cases) {
        // Removes the value of the row before, so that its presence after accept() shows whether
        // this row stored anything.
        settings.Store().Remove(QStringLiteral("SocketTimeout"));
        shell::CAppOptionsDlg dialog(QStringLiteral("operator"), 25);
        dialog.findChild<QLineEdit*>(QStringLiteral("timeout"))
            ->setText(QString::fromLatin1(c.timeout));
        dialog.findChild<QLineEdit*>(QStringLiteral("warn"))->setText(QString::fromLatin1(c.warn));
        dialog.findChild<QCheckBox*>(QStringLiteral("reconnect"))->setChecked(false);
        // Before OK the dialog says when the time-out will be stored as another value.
        auto* note = dialog.findChild<QLabel*>(QStringLiteral("timeoutNote"));
        ASSERT_NE(note, nullptr);
        // True only for an accepted value that is stored differently, as 25 is with 30. 1800 is
        // stored unchanged, so its note must stay empty.
        const bool raised = c.accepted && c.storedTimeout != QString::fromLatin1(c.timeout).toInt();
        EXPECT_EQ(note->text(),
                  raised ? QStringLiteral("A network timeout of %1 seconds is stored as 30 "
                                          "seconds, the shortest the instruments' links use.")
                               .arg(QString::fromLatin1(c.timeout))
                         : QString())
            << c.name;
        if (raised) {
            dialog.show();
            gui_test::Screenshot(&dialog, QStringLiteral("options-timeout-raised"));
        }
        ui.ClearShown();
        dialog.accept();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.name;
        // A refusal must tell the user something, and an accepted row must not show any message.
        EXPECT_EQ(ui.Shown().empty(), c.accepted) << c.name;
        EXPECT_EQ(settings.Store().HasValue(QStringLiteral("SocketTimeout")), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(settings.Store().ReadNumber(QStringLiteral("SocketTimeout"), 0),
                      c.storedTimeout)
                << c.name;
            EXPECT_EQ(settings.Store().ReadText(QStringLiteral("Reconnect LAN"), QString()),
                      QStringLiteral("N"));
        }
    }
    // A one-character user name keeps OK greyed.
    shell::CAppOptionsDlg dialog(QStringLiteral("operator"), 25);
    auto* user = dialog.findChild<QLineEdit*>(QStringLiteral("userName"));
    QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    EXPECT_TRUE(ok->isEnabled());
    user->setText(QStringLiteral("x"));
    EXPECT_FALSE(ok->isEnabled());
    user->setText(QStringLiteral("xy"));
    EXPECT_TRUE(ok->isEnabled());
    // ui is a local object, so the pointer to it is taken back before it is destroyed.
    platform::SetUiServices(nullptr);
}

TEST(ProgramWindows, LockDialogRemembersTheReason) {
    testing_support::TempSettings settings;
    // Written before the dialog is made, because the field is expected to hold the reason as soon
    // as the dialog exists.
    settings.Store().WriteText(QStringLiteral("LastReason"), QStringLiteral("night test"));
    shell::CRequestControlDialog dialog;
    auto* edit = dialog.findChild<QPlainTextEdit*>(QStringLiteral("reasonEdit"));
    QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    EXPECT_EQ(edit->toPlainText(), QStringLiteral("night test"));
    EXPECT_TRUE(ok->isEnabled());
    edit->clear();
    EXPECT_FALSE(ok->isEnabled());
    // QPlainTextEdit has no maximum length of its own, so the dialog has to enforce the limit,
    // also for text that was not typed.
    edit->setPlainText(QString(100, QLatin1Char('r')));
    EXPECT_EQ(edit->toPlainText().size(), shell::CRequestControlDialog::kMaxReason);
    edit->setPlainText(QStringLiteral("burn-in"));
    dialog.accept();
    EXPECT_EQ(settings.Store().ReadText(QStringLiteral("LastReason"), QString()),
              QStringLiteral("burn-in"));
}

}  // namespace
