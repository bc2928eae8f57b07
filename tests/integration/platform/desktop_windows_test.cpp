#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <deque>
#include <memory>
#include <optional>

#include "platform/child_process.h"
#include "platform/desktop_windows.h"
#include "platform/linux/x11_desktop_windows.h"
#include "tests/integration/platform/x11_display.h"

namespace {

using platform::CChildProcess;
using platform::CX11DesktopWindows;
using platform::DesktopWindow;
using test_x11::CX11Display;
using testing_support::WaitUntil;

const QString kStandInClass = QStringLiteral("linescope-test-FrontEndStandIn");
// A Java front end needs a moment to start; a closed window must be gone within two seconds.
constexpr int kStartMs = 20000;
constexpr int kCloseMs = 2000;
constexpr int kChangeMs = 5000;

#define SKIP_OR_FAIL(why)                \
    do {                                 \
        if (test_x11::X11Required()) {   \
            FAIL() << qPrintable(why);   \
        }                                \
        GTEST_SKIP() << qPrintable(why); \
    } while (false)

// A started stand-in front end and the listing of its window.
struct FrontEnd {
    std::unique_ptr<CChildProcess> process = std::make_unique<CChildProcess>();
    QString title;
};

class DesktopWindowsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        const QString missing = CX11Display::MissingTools(WithWindowManager());
        if (!missing.isEmpty()) {
            SKIP_OR_FAIL(missing);
        }
        java_ = QStandardPaths::findExecutable(QStringLiteral("java"));
        if (java_.isEmpty()) {
            SKIP_OR_FAIL(QStringLiteral("java is not installed (Debian package openjdk-17-jdk)"));
        }
        if (!QFileInfo::exists(QStringLiteral(LINESCOPE_STAND_IN_CLASSES) +
                               QStringLiteral("/linescope/test/FrontEndStandIn.class"))) {
            SKIP_OR_FAIL(QStringLiteral("the front-end stand-in was not compiled (javac missing)"));
        }
        // Everything is there, so a display that does not come up is a fault.
        QString why;
        ASSERT_TRUE(display_.Start(WithWindowManager(), &why)) << qPrintable(why);
    }

    void TearDown() override {
        for (FrontEnd& frontEnd : frontEnds_) {
            frontEnd.process->Stop(500);
        }
    }

    bool WithWindowManager() const { return GetParam(); }

    // Starts a stand-in the way front ends are started, with vi="label".
    FrontEnd& Launch(const QString& label, const QStringList& options = {}) {
        FrontEnd frontEnd;
        frontEnd.title = label;
        QStringList arguments{QStringLiteral("-cp"), QStringLiteral(LINESCOPE_STAND_IN_CLASSES),
                              QStringLiteral("linescope.test.FrontEndStandIn"),
                              QStringLiteral("vi=\"%1\"").arg(label)};
        arguments += options;
        EXPECT_TRUE(frontEnd.process->Start(java_, arguments, QDir::tempPath()));
        frontEnds_.push_back(std::move(frontEnd));
        return frontEnds_.back();
    }

    std::optional<DesktopWindow> Find(const FrontEnd& frontEnd) {
        for (const DesktopWindow& window : desktop_.TopLevelWindows()) {
            if (window.title == frontEnd.title && window.pid == frontEnd.process->Pid()) {
                return window;
            }
        }
        return std::nullopt;
    }

    // Waits until the front end's window is listed and the condition holds for it.
    std::optional<DesktopWindow> WaitForWindow(const FrontEnd& frontEnd,
                                               const std::function<bool(const DesktopWindow&)>& ok,
                                               int timeoutMs) {
        std::optional<DesktopWindow> found;
        WaitUntil(
            [&] {
                found = Find(frontEnd);
                return found && ok(*found);
            },
            timeoutMs);
        return found && ok(*found) ? found : std::nullopt;
    }

    std::optional<DesktopWindow> WaitShown(const FrontEnd& frontEnd, int timeoutMs = kStartMs) {
        return WaitForWindow(
            frontEnd, [](const DesktopWindow& w) { return w.visible && !w.minimised; }, timeoutMs);
    }

    CX11Display display_;
    CX11DesktopWindows desktop_;
    QString java_;
    std::deque<FrontEnd> frontEnds_;
};

TEST_P(DesktopWindowsTest, FrontEndWindowIsListedOnceWithClassTitleAndPid) {
    const FrontEnd& frontEnd = Launch(QStringLiteral("Bay 3 Ü:1"));
    const std::optional<DesktopWindow> window = WaitShown(frontEnd);
    ASSERT_TRUE(window) << "the front end's window never showed";
    EXPECT_EQ(window->windowClass, kStandInClass);
    EXPECT_NE(window->id, 0u);
    // Java's hidden group-leader window is no window of the program's own.
    int listed = 0;
    for (const DesktopWindow& w : desktop_.TopLevelWindows()) {
        listed += w.windowClass == kStandInClass ? 1 : 0;
    }
    EXPECT_EQ(listed, 1);
    // The program's desktop is this one while the display can be reached.
    bool seenByProgram = false;
    for (const DesktopWindow& w : platform::DesktopWindows().TopLevelWindows()) {
        seenByProgram = seenByProgram || w.id == window->id;
    }
    EXPECT_TRUE(seenByProgram);
}

// A front end that hid itself is listed hidden, and either way of bringing it up shows it.
TEST_P(DesktopWindowsTest, HiddenWindowIsListedHiddenAndIsBroughtUp) {
    struct Case {
        const char* name;
        bool (CX11DesktopWindows::*bringUp)(quint32);
    };
    const Case cases[] = {{"Restore", &CX11DesktopWindows::Restore},
                          {"Activate", &CX11DesktopWindows::Activate}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrontEnd& frontEnd =
            Launch(QStringLiteral("Hidden %1:1").arg(QLatin1String(c.name)), {"--hidden"});
        const std::optional<DesktopWindow> hidden = WaitForWindow(
            frontEnd, [](const DesktopWindow& w) { return !w.visible && !w.minimised; }, kStartMs);
        ASSERT_TRUE(hidden) << "the hidden window was not listed";
        EXPECT_EQ(hidden->windowClass, kStandInClass);
        EXPECT_TRUE((desktop_.*c.bringUp)(hidden->id));
        EXPECT_TRUE(WaitShown(frontEnd, kChangeMs)) << "the hidden window did not come up";
    }
}

TEST_P(DesktopWindowsTest, MinimiseAndRestore) {
    const FrontEnd& frontEnd = Launch(QStringLiteral("Minimise:1"));
    const std::optional<DesktopWindow> window = WaitShown(frontEnd);
    ASSERT_TRUE(window);
    if (!WithWindowManager()) {
        // Nothing can iconify a window without a window manager; saying so is the truth.
        EXPECT_FALSE(desktop_.Minimise(window->id));
        EXPECT_TRUE(WaitShown(frontEnd, 0));
        return;
    }
    ASSERT_TRUE(desktop_.Minimise(window->id));
    EXPECT_TRUE(WaitForWindow(
        frontEnd, [](const DesktopWindow& w) { return w.minimised && !w.visible; }, kChangeMs))
        << "the window was not minimised";
    ASSERT_TRUE(desktop_.Restore(window->id));
    EXPECT_TRUE(WaitShown(frontEnd, kChangeMs)) << "the minimised window did not come back";
}

TEST_P(DesktopWindowsTest, ActivateBringsTheWindowToTheFrontWithTheFocus) {
    const FrontEnd& first = Launch(QStringLiteral("First:1"));
    const std::optional<DesktopWindow> firstWindow = WaitShown(first);
    ASSERT_TRUE(firstWindow);
    const FrontEnd& second = Launch(QStringLiteral("Second:2"));
    const std::optional<DesktopWindow> secondWindow = WaitShown(second);
    ASSERT_TRUE(secondWindow);
    // A new window gets the focus a moment after it shows (from Java itself without a window
    // manager, from the manager with one); that has to be over before the focus can show who
    // moved it last, or a late hand-over to the new window takes the focus back after the
    // activation on a loaded machine.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return WithWindowManager() ? display_.ActiveWindow() == secondWindow->id
                                       : display_.FocusWithin(secondWindow->id);
        },
        kChangeMs))
        << "the new window never got the focus";
    if (WithWindowManager()) {
        // Also from minimised.
        ASSERT_TRUE(desktop_.Minimise(firstWindow->id));
        ASSERT_TRUE(WaitForWindow(
            first, [](const DesktopWindow& w) { return w.minimised; }, kChangeMs));
    }
    ASSERT_TRUE(desktop_.Activate(firstWindow->id));
    EXPECT_TRUE(WaitShown(first, kChangeMs));
    EXPECT_TRUE(WaitUntil(
        [&] {
            const QList<DesktopWindow> windows = desktop_.TopLevelWindows();
            return !windows.isEmpty() && windows.last().id == firstWindow->id;
        },
        kChangeMs))
        << "the activated window is not on top";
    EXPECT_TRUE(WaitUntil(
        [&] {
            return WithWindowManager() ? display_.ActiveWindow() == firstWindow->id
                                       : display_.FocusWithin(firstWindow->id);
        },
        kChangeMs))
        << "the activated window has not got the focus";
}

// Whether closing ends the program or only its window, the window leaves the list in time.
TEST_P(DesktopWindowsTest, RequestCloseRemovesTheWindowWithinTwoSeconds) {
    struct Case {
        const char* name;
        QStringList options;
        bool programEnds;
    };
    const Case cases[] = {{"window only", {}, false}, {"exit on close", {"--exit-on-close"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrontEnd& frontEnd =
            Launch(QStringLiteral("Close %1:1").arg(QLatin1String(c.name)), c.options);
        const std::optional<DesktopWindow> window = WaitShown(frontEnd);
        ASSERT_TRUE(window);
        ASSERT_TRUE(desktop_.RequestClose(window->id));
        EXPECT_TRUE(WaitUntil([&] { return !Find(frontEnd); }, kCloseMs))
            << "the closed window is still listed after two seconds";
        EXPECT_TRUE(
            WaitUntil([&] { return frontEnd.process->Output().contains("closed"); }, kChangeMs));
        if (c.programEnds) {
            EXPECT_TRUE(WaitUntil([&] { return !frontEnd.process->Running(); }, kChangeMs));
        }
    }
}

// A window that is not there (closed, or never was) cannot be acted on, and nothing claims it was.
TEST_P(DesktopWindowsTest, ActionsOnAMissingWindowFail) {
    const FrontEnd& frontEnd = Launch(QStringLiteral("Gone:1"), {"--exit-on-close"});
    const std::optional<DesktopWindow> window = WaitShown(frontEnd);
    ASSERT_TRUE(window);
    ASSERT_TRUE(desktop_.RequestClose(window->id));
    ASSERT_TRUE(WaitUntil([&] { return !frontEnd.process->Running(); }, kChangeMs));
    // The server drops the windows of a program that ended a moment later.
    ASSERT_TRUE(WaitUntil([&] { return !display_.WindowExists(window->id); }, kChangeMs));
    for (const quint32 id : {window->id, 0u, 0x7fffffffu}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(desktop_.Minimise(id));
        EXPECT_FALSE(desktop_.Restore(id));
        EXPECT_FALSE(desktop_.Activate(id));
        EXPECT_FALSE(desktop_.RequestClose(id));
    }
}

INSTANTIATE_TEST_SUITE_P(X11, DesktopWindowsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "WithWindowManager" : "WithoutWindowManager";
                         });

// Without a display, or with one that cannot be reached, there are no windows and nothing to do.
TEST(DesktopWindowsWithoutDisplay, NoWindowsAndNothingSucceeds) {
    const bool hadDisplay = qEnvironmentVariableIsSet("DISPLAY");
    const QByteArray oldDisplay = qgetenv("DISPLAY");
    for (const char* display : {"", ":987"}) {
        SCOPED_TRACE(display);
        if (*display == '\0') {
            qunsetenv("DISPLAY");
        } else {
            qputenv("DISPLAY", display);
        }
        CX11DesktopWindows desktop;
        EXPECT_FALSE(desktop.Reachable());
        EXPECT_TRUE(desktop.TopLevelWindows().isEmpty());
        EXPECT_FALSE(desktop.Minimise(1));
        EXPECT_FALSE(desktop.Restore(1));
        EXPECT_FALSE(desktop.Activate(1));
        EXPECT_FALSE(desktop.RequestClose(1));
        EXPECT_TRUE(platform::DesktopWindows().TopLevelWindows().isEmpty());
        EXPECT_FALSE(platform::DesktopWindows().Activate(1));
    }
    if (hadDisplay) {
        qputenv("DISPLAY", oldDisplay);
    } else {
        qunsetenv("DISPLAY");
    }
}

}  // namespace
