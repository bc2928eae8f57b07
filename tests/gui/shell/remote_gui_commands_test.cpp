// The remote GUI commands of the Instrument Manager against a real front-end stand-in (a Swing
// program) on a virtual X11 display of the test's own.

#include "shell/views/in_use_view.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>

#include "platform/child_process.h"
#include "platform/desktop_windows.h"
#include "platform/settings_store.h"
#include "platform/settings_table.h"
#include "remotegui/remote_gui_launcher.h"
#include "session/instrument.h"
#include "shell/dialogs/install_vi_dialog.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/views/vell_text_window.h"
#include "tests/gui/shell/gui_fixture.h"
#include "tests/integration/platform/x11_display.h"
#include "tests/integration/session/session_fixture.h"

namespace {

using gui_test::Program;
using gui_test::WaitUntil;

// The Java installation of the JDK on the PATH.
QString JavaHome() {
    // canonicalFilePath follows the links behind the PATH entry, so /usr/bin/java may lead to a
    // JDK's own bin folder. The added "/.." steps from bin to the folder above it, which is what
    // the JavaHome setting takes. With no java found the result is empty, and the first test skips
    // or fails on that.
    const QString java = QStandardPaths::findExecutable(QStringLiteral("java"));
    if (java.isEmpty()) {
        return {};
    }
    return QFileInfo(QFileInfo(java).canonicalFilePath()).dir().absolutePath() +
           QStringLiteral("/..");
}

// The path is set at build time through the macro. Without it no path is returned, and the
// existence check in the first test turns that into a skip or a failure.
QString StandInJar() {
#ifdef LINESCOPE_STAND_IN_JAR
    return QStringLiteral(LINESCOPE_STAND_IN_JAR);
#else
    return {};
#endif
}

// Installs the stand-in as the front end of the version: the shared jar files, three jar files in
// the version's folder and the workspace line that names its main class.
bool InstallFrontEnd(const QString& base, const QString& version) {
    const QString jar = StandInJar();
    QDir(base).mkpath(version);
    // The same jar serves under all five names, so it does not matter which of them supplies the
    // main class. QFile::copy refuses to overwrite, so a second call for the same version returns
    // false.
    for (const QString& target :
         {base + QStringLiteral("/swing.jar"), base + QStringLiteral("/collections.jar"),
          base + QLatin1Char('/') + version + QStringLiteral("/a.jar"),
          base + QLatin1Char('/') + version + QStringLiteral("/b.jar"),
          base + QLatin1Char('/') + version + QStringLiteral("/c.jar")}) {
        if (!QFile::copy(jar, target)) {
            return false;
        }
    }
    QFile workspace(base + QStringLiteral("/M318V_workspace.dat"));
    // The line has the form "version,main class". The front end is started with the class named
    // here, so the version must match the instrument's exactly.
    return workspace.open(QIODevice::WriteOnly) &&
           workspace.write(
               (version + QStringLiteral(",linescope.test.FrontEndStandIn\n")).toUtf8()) > 0;
}

// Takes a fresh list of the desktop's windows on each call, so callers can poll it. The title must
// match exactly: "Lab A:1" does not find "Lab A:10".
QList<platform::DesktopWindow> WindowsTitled(const QString& title) {
    QList<platform::DesktopWindow> found;
    for (const platform::DesktopWindow& window : platform::DesktopWindows().TopLevelWindows()) {
        if (window.title == title) {
            found.append(window);
        }
    }
    return found;
}

// "New Remote GUI" starts the front end, whose window is recorded against the instrument under
// its label; the menu offers it, and closing its window drops it again.
TEST(RemoteGuiCommands, FrontEndIsLaunchedRecordedAndDroppedWhenItsWindowCloses) {
    const QString missing = test_x11::CX11Display::MissingTools(false);
    const QString javaHome = JavaHome();
    // All three needs are checked before anything is started, and the first one missing supplies
    // the message. Where X11 is required, a missing tool fails the test, so it cannot drop out
    // unnoticed as a skip.
    if (!missing.isEmpty() || javaHome.isEmpty() || !QFileInfo::exists(StandInJar())) {
        const QString why = !missing.isEmpty()   ? missing
                            : javaHome.isEmpty() ? QStringLiteral("no Java runtime on the PATH")
                                                 : QStringLiteral("the stand-in jar was not built");
        if (test_x11::X11Required()) {
            FAIL() << why.toStdString();
        }
        GTEST_SKIP() << why.toStdString();
    }
    // The display is declared before the program, so it is up before the first window opens and is
    // destroyed after the program has gone.
    test_x11::CX11Display display;
    QString why;
    ASSERT_TRUE(display.Start(false, &why)) << why.toStdString();
    session_test::SimFleet sim(1);
    ASSERT_TRUE(sim.Start(&why)) << why.toStdString();

    Program program;
    // Written before Start so that the setting is in place by the time a launch needs it.
    platform::SettingsStore(QString::fromLatin1(platform::setting::kJavaEnvironmentKey))
        .WriteText(QStringLiteral("JavaHome"), javaHome);
    gui_test::WhenNewInstrument(sim.Address(1), QStringLiteral("Lab A"));
    ASSERT_TRUE(program.Start());
    shell::CMainFrame& frame = program.Frame();
    // Room to the main window's right on the work area.
    frame.showNormal();
    // The small main window near the left edge leaves space for the front end beside it. Without a
    // frame it would cover x 10 to 409, and the front end would belong at x 410.
    frame.setGeometry(QRect(QPoint(10, 40), QSize(400, 300)));
    shell::CInUseView* view = program.App().InstrumentManager()->View();
    remotegui::CRemoteGuiLauncher* launcher = program.App().RemoteGuis();
    ASSERT_NE(launcher, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return view->Model().rowCount() == 1; }));
    // The commands act on the selected row, so the row is selected before the actions are
    // refreshed and Connect is triggered.
    view->SelectRow(0);
    frame.UpdateCommandUi();
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&Connect")));
    session::CInstrument* instrument = view->Model().InstrumentAt(0);
    ASSERT_TRUE(instrument->Connected());
    // This has to wait for the connection, because the folder and the workspace line are named
    // after the version the instrument reports.
    ASSERT_TRUE(InstallFrontEnd(program.InstallDir(), instrument->Version()));

    frame.UpdateCommandUi();
    gui_test::Trigger(frame.ActionByText(QStringLiteral("New &Remote GUI")));
    // A real Java program has to start and show its window here, hence the explicit time limit. On
    // a timeout the output of the first front end is printed, since its error text would be there.
    ASSERT_TRUE(WaitUntil([&] { return launcher->Count(*instrument) == 1; }, 30000))
        << launcher->ConsoleOutput(*instrument, 0).toStdString();
    EXPECT_EQ(frame.StatusText(), QStringLiteral("Remote GUI launched for Lab A"));
    // This list is kept to the end of the test: its id is used to close the window and its pid to
    // end the process once the window is no longer listed.
    const QList<platform::DesktopWindow> windows = WindowsTitled(QStringLiteral("Lab A:1"));
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(windows.first().visible);
    // Java put the window at the desktop's corner; it goes beside the main window instead.
    const QRect owner = frame.frameGeometry();
    QPoint placed;
    EXPECT_TRUE(WaitUntil([&] {
        const QList<platform::DesktopWindow> now = WindowsTitled(QStringLiteral("Lab A:1"));
        // While there is not exactly one such window the position falls back to (0, 0). That
        // cannot match the target, whose x lies to the right of the main window, so the wait
        // simply goes on.
        placed = now.size() == 1 ? now.first().geometry.topLeft() : QPoint();
        // QRect::right() is the last column inside the rectangle, so one more is the first column
        // outside it. The frame geometry is used because it includes the window's borders and
        // title bar.
        return placed == QPoint(owner.right() + 1, owner.top());
    })) << "main window "
        << owner.x() << "," << owner.y() << " " << owner.width() << "x" << owner.height()
        << ", front end at " << placed.x() << "," << placed.y();

    frame.UpdateCommandUi();
    const QStringList texts = view->RemoteGuiTexts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts.first().startsWith(QStringLiteral("Lab A:1 - ")))
        << texts.first().toStdString();
    // The action is looked up by a fixed string, while its visible text is the changing caption of
    // the running front end, as the comparison below shows.
    QAction* first = frame.ActionByText(QStringLiteral("ActivateRemoteGui0"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), texts.first());
    EXPECT_TRUE(first->isEnabled());
    // The second menu slot exists although one front end is running; it is disabled instead of
    // being absent.
    EXPECT_FALSE(frame.ActionByText(QStringLiteral("ActivateRemoteGui1"))->isEnabled());
    EXPECT_EQ(view->Model().data(view->Model().index(0, 0), Qt::ToolTipRole).toString(),
              QStringLiteral("Remote GUI active"));

    // The developer's console shows what the start script and the front end wrote.
    frame.AddDeveloperMenu();
    gui_test::Trigger(frame.ActionByText(QStringLiteral("Show Console")));
    ASSERT_EQ(frame.ConsoleWindows().size(), 1);
    shell::CVellTextWindow* console = frame.ConsoleWindows().first();
    EXPECT_EQ(console->windowTitle(), QStringLiteral("Console - Lab A:1"));
    EXPECT_TRUE(console->Text().contains(QStringLiteral("shown Lab A:1")))
        << console->Text().toStdString();
    gui_test::Screenshot(&frame, QStringLiteral("remote-gui-console"));
    gui_test::Trigger(frame.ActionByText(QStringLiteral("Hide Console")));
    // The console may leave the list some time after the command returns, so the test polls
    // instead of checking once.
    EXPECT_TRUE(WaitUntil([&] { return frame.ConsoleWindows().isEmpty(); }));

    // "Remote GUI" with one running brings that one up instead of starting another.
    gui_test::Trigger(first);
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&Remote GUI")));
    // Checked straight after the command: a launch started by mistake would still be in progress
    // and would not yet show in the count.
    EXPECT_FALSE(launcher->LaunchInProgress());
    EXPECT_EQ(launcher->Count(*instrument), 1);

    // Asks the window to close from outside the program, as an operator would with its close
    // button. The launcher has to notice by itself that the window has gone.
    ASSERT_TRUE(platform::DesktopWindows().RequestClose(windows.first().id));
    EXPECT_TRUE(WaitUntil([&] { return launcher->Count(*instrument) == 0; }, 10000));
    EXPECT_EQ(frame.StatusText(), QStringLiteral("Remote GUI for Lab A was closed"));
    // The count and the status text follow the window. The process behind it is asked to end
    // separately, so that it does not outlive the test.
    platform::AskToEnd(windows.first().pid);
}

// A program started on an instrument with the stand-in runtime: a "java" that writes what is
// given and then sleeps (as a front end would run) or ends at once, as chosen.
class LaunchFailures : public ::testing::Test {
protected:
    // Leaves an instrument connected and the shared jar files in place, but neither a runtime
    // script nor a version folder; each test adds those to bring about its own failure. A failed
    // assertion here keeps the test body from running.
    void SetUp() override {
        QString why;
        ASSERT_TRUE(sim.Start(&why)) << why.toStdString();
        ASSERT_TRUE(java.isValid());
        ASSERT_TRUE(QDir(java.path()).mkpath(QStringLiteral("bin")));
        platform::SettingsStore(QString::fromLatin1(platform::setting::kJavaEnvironmentKey))
            .WriteText(QStringLiteral("JavaHome"), java.path());
        gui_test::WhenNewInstrument(sim.Address(1), QStringLiteral("Lab A"));
        ASSERT_TRUE(program.Start());
        frame = &program.Frame();
        view = program.App().InstrumentManager()->View();
        ASSERT_TRUE(WaitUntil([&] { return view->Model().rowCount() == 1; }));
        view->SelectRow(0);
        frame->UpdateCommandUi();
        gui_test::Trigger(frame->ActionByText(QStringLiteral("&Connect")));
        instrument = view->Model().InstrumentAt(0);
        ASSERT_TRUE(instrument->Connected());
        const QString base = program.InstallDir();
        for (const QString& jar :
             {QStringLiteral("swing.jar"), QStringLiteral("collections.jar")}) {
            ASSERT_TRUE(WriteFile(base + QLatin1Char('/') + jar, "jar"));
        }
        // Drops the boxes shown during start and connection, so that OnlyBox counts just those of
        // the launch.
        program.App().Ui().ClearShown();
    }

    // Replaces a file that exists already; empty content gives an empty file and still succeeds.
    // The file is closed before it is made executable, since Linux refuses to run a file that is
    // open for writing.
    static bool WriteFile(const QString& path, const QByteArray& bytes, bool run = false) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            return false;
        }
        file.close();
        return !run || file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
    // Three jar files are the minimum a version's folder needs, as the message expected in the
    // compatibility test says. Their content is a dummy, because the scripted runtime does not
    // read them.
    bool InstallVersion(const QString& version) {
        const QString folder = program.InstallDir() + QLatin1Char('/') + version;
        QDir().mkpath(folder);
        return WriteFile(folder + QStringLiteral("/a.jar"), "jar") &&
               WriteFile(folder + QStringLiteral("/b.jar"), "jar") &&
               WriteFile(folder + QStringLiteral("/c.jar"), "jar");
    }
    bool SetRuntime(const QByteArray& script) {
        return WriteFile(java.path() + QStringLiteral("/bin/java"), script, true);
    }
    // The text of the only box shown, or what was shown instead.
    QString OnlyBox() {
        const auto& shown = program.App().Ui().Shown();
        QStringList texts;
        for (const shell::ShownMessage& message : shown) {
            texts.append(message.text);
        }
        return shown.size() == 1 ? texts.first()
                                 : QStringLiteral("%1 boxes: ").arg(shown.size()) +
                                       texts.join(QStringLiteral(" | "));
    }
    // True means that the launch has come to an end in time, not that it succeeded; callers look
    // at the boxes and the count for that.
    bool Launch() {
        frame->UpdateCommandUi();
        gui_test::Trigger(frame->ActionByText(QStringLiteral("New &Remote GUI")));
        return WaitUntil([&] { return !program.App().RemoteGuis()->LaunchInProgress(); });
    }

    // Members are destroyed in reverse order, so the program goes before the runtime's folder and
    // the simulated instrument it uses.
    session_test::SimFleet sim{1};
    QTemporaryDir java;
    Program program;
    shell::CMainFrame* frame = nullptr;
    shell::CInUseView* view = nullptr;
    session::CInstrument* instrument = nullptr;
};

// "Set compatibility" that cannot serve says what is missing rather than asking again as if
// nothing had been chosen; the operator's next answer (here Cancel) ends the launch.
TEST_F(LaunchFailures, SetCompatibilitySaysWhatIsMissing) {
    // This runtime would keep running if it were started, so a launch that went ahead by mistake
    // would show in the count. With exec the sleep takes the place of the shell and leaves no
    // extra process.
    ASSERT_TRUE(SetRuntime("#!/bin/sh\nexec sleep 30\n"));
    const QString versionsFile = program.InstallDir() + QStringLiteral("/M318V_versions.dat");
    QFile::remove(versionsFile);
    ASSERT_TRUE(InstallVersion(QStringLiteral("Z.01.00")));
    QDir().mkpath(program.InstallDir() + QStringLiteral("/Y.01.00"));  // no jar files
    struct Case {
        const char* what;
        bool versionsFile;
        QString compatible;
        QString said;
    };
    // No folder is installed for this version, which is why the launch has to ask with the dialog.
    const QString wanted = instrument->Version();
    ASSERT_FALSE(wanted.isEmpty());
    // The order matters: the first case needs the versions file to be absent, and the second
    // creates it and leaves it there.
    const Case cases[] = {
        {"no versions file", false, QStringLiteral("Z.01.00"),
         QStringLiteral("The compatibility of %1 with Z.01.00 cannot be recorded: the versions "
                        "file %2 does not exist. Create it (it may be empty) or install the "
                        "files for %1.")
             .arg(wanted, versionsFile)},
        {"a version without its files", true, QStringLiteral("Y.01.00"),
         QStringLiteral("%1 is now recorded as compatible with Y.01.00, but the folder of "
                        "Y.01.00 holds 0 jar files where at least 3 are needed.")
             .arg(wanted)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.versionsFile) {
            ASSERT_TRUE(WriteFile(versionsFile, ""));
        }
        program.App().Ui().ClearShown();
        int asked = 0;
        // Set up before the launch, because the dialog is modal and is answered while the launch
        // command is still running.
        gui_test::WhenModal<shell::CInstallVIDialog>([&](shell::CInstallVIDialog* dialog) {
            ++asked;
            auto* list = dialog->findChild<QListWidget*>(QStringLiteral("versionsList"));
            const QList<QListWidgetItem*> items = list->findItems(c.compatible, Qt::MatchExactly);
            // If the version were not listed, the click would go out with whatever is selected,
            // and the comparison of the box text would then report it.
            if (!items.isEmpty()) {
                list->setCurrentItem(items.first());
            }
            dialog->findChild<QPushButton*>(QStringLiteral("setCompatibilityButton"))->click();
            // Asked again after the box: this time the operator gives up.
            gui_test::WhenModal<shell::CInstallVIDialog>([&](shell::CInstallVIDialog* again) {
                ++asked;
                again->reject();
            });
        });
        ASSERT_TRUE(Launch());
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(OnlyBox(), c.said);
        EXPECT_EQ(program.App().RemoteGuis()->Count(*instrument), 0);
    }
}

// A launch that cannot go on says why, not only that it failed.
TEST_F(LaunchFailures, AFailedLaunchSaysWhy) {
    const QString version = instrument->Version();
    // With the version's own folder complete, the launch gets past the compatibility question and
    // reaches the runtime.
    ASSERT_TRUE(InstallVersion(version));
    const QString unable = QStringLiteral("Unable to launch Remote GUI for Lab A\n");
    struct Case {
        const char* what;
        QByteArray runtime;
        QString userName;
        QString said;
    };
    // The first script prints what Java prints for an unknown class, and the launcher turns it
    // into advice because no workspace file was written here. The second gives an unknown message,
    // which is passed on as it is. The third runtime would run, so the missing user name alone
    // stops that launch.
    const Case cases[] = {
        {"no main class for the version",
         "#!/bin/sh\necho 'Error: Could not find or load main class "
         "com.halvorn.kpz.lynde.MainWorkspace' >&2\nexit 1\n",
         QStringLiteral("tester"),
         unable + QStringLiteral("The files of version %1 have no main class "
                                 "com.halvorn.kpz.lynde.MainWorkspace. M318V_workspace.dat names "
                                 "no main class for %1, so the default was tried.")
                      .arg(version)},
        {"a runtime that ends with a message", "#!/bin/sh\necho 'no display' >&2\nexit 1\n",
         QStringLiteral("tester"),
         unable + QStringLiteral("The front end ended at once: no display")},
        {"no user name", "#!/bin/sh\nexec sleep 30\n", QString(),
         unable + QStringLiteral("No user name was sent to the instrument: set one under Tools, "
                                 "Options and connect again.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(SetRuntime(c.runtime));
        // Set for every case, so that the first two are not stopped by a missing name before they
        // reach the runtime.
        instrument->SetUserName(c.userName);
        program.App().Ui().ClearShown();
        ASSERT_TRUE(Launch());
        EXPECT_EQ(OnlyBox(), c.said);
        // The status bar carries the first line alone; the reason appears in the box.
        EXPECT_EQ(frame->StatusText(), QStringLiteral("Unable to launch Remote GUI for Lab A"));
    }
}

}  // namespace
