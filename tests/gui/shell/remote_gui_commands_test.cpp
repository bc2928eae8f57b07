// The remote GUI commands of the Instrument Manager against a real front-end stand-in (a Swing
// program) on a virtual X11 display of the test's own.

#include "shell/views/in_use_view.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/child_process.h"
#include "platform/desktop_windows.h"
#include "platform/settings_store.h"
#include "platform/settings_table.h"
#include "remotegui/remote_gui_launcher.h"
#include "session/instrument.h"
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
    const QString java = QStandardPaths::findExecutable(QStringLiteral("java"));
    if (java.isEmpty()) {
        return {};
    }
    return QFileInfo(QFileInfo(java).canonicalFilePath()).dir().absolutePath() +
           QStringLiteral("/..");
}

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
    return workspace.open(QIODevice::WriteOnly) &&
           workspace.write(
               (version + QStringLiteral(",linescope.test.FrontEndStandIn\n")).toUtf8()) > 0;
}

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
    if (!missing.isEmpty() || javaHome.isEmpty() || !QFileInfo::exists(StandInJar())) {
        const QString why = !missing.isEmpty()   ? missing
                            : javaHome.isEmpty() ? QStringLiteral("no Java runtime on the PATH")
                                                 : QStringLiteral("the stand-in jar was not built");
        if (test_x11::X11Required()) {
            FAIL() << why.toStdString();
        }
        GTEST_SKIP() << why.toStdString();
    }
    test_x11::CX11Display display;
    QString why;
    ASSERT_TRUE(display.Start(false, &why)) << why.toStdString();
    session_test::SimFleet sim(1);
    ASSERT_TRUE(sim.Start(&why)) << why.toStdString();

    Program program;
    platform::SettingsStore(QString::fromLatin1(platform::setting::kJavaEnvironmentKey))
        .WriteText(QStringLiteral("JavaHome"), javaHome);
    gui_test::WhenNewInstrument(sim.Address(1), QStringLiteral("Lab A"));
    ASSERT_TRUE(program.Start());
    shell::CMainFrame& frame = program.Frame();
    shell::CInUseView* view = program.App().InstrumentManager()->View();
    remotegui::CRemoteGuiLauncher* launcher = program.App().RemoteGuis();
    ASSERT_NE(launcher, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return view->Model().rowCount() == 1; }));
    view->SelectRow(0);
    frame.UpdateCommandUi();
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&Connect")));
    session::CInstrument* instrument = view->Model().InstrumentAt(0);
    ASSERT_TRUE(instrument->Connected());
    ASSERT_TRUE(InstallFrontEnd(program.InstallDir(), instrument->Version()));

    frame.UpdateCommandUi();
    gui_test::Trigger(frame.ActionByText(QStringLiteral("New &Remote GUI")));
    ASSERT_TRUE(WaitUntil([&] { return launcher->Count(*instrument) == 1; }, 30000))
        << launcher->ConsoleOutput(*instrument, 0).toStdString();
    EXPECT_EQ(frame.StatusText(), QStringLiteral("Remote GUI launched for Lab A"));
    const QList<platform::DesktopWindow> windows = WindowsTitled(QStringLiteral("Lab A:1"));
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(windows.first().visible);

    frame.UpdateCommandUi();
    const QStringList texts = view->RemoteGuiTexts();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts.first().startsWith(QStringLiteral("Lab A:1 - ")))
        << texts.first().toStdString();
    QAction* first = frame.ActionByText(QStringLiteral("ActivateRemoteGui0"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(), texts.first());
    EXPECT_TRUE(first->isEnabled());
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
    EXPECT_TRUE(WaitUntil([&] { return frame.ConsoleWindows().isEmpty(); }));

    // "Remote GUI" with one running brings that one up instead of starting another.
    gui_test::Trigger(first);
    gui_test::Trigger(frame.ActionByText(QStringLiteral("&Remote GUI")));
    EXPECT_FALSE(launcher->LaunchInProgress());
    EXPECT_EQ(launcher->Count(*instrument), 1);

    ASSERT_TRUE(platform::DesktopWindows().RequestClose(windows.first().id));
    EXPECT_TRUE(WaitUntil([&] { return launcher->Count(*instrument) == 0; }, 10000));
    EXPECT_EQ(frame.StatusText(), QStringLiteral("Remote GUI for Lab A was closed"));
    platform::AskToEnd(windows.first().pid);
}

}  // namespace
