// The "Event Notifications" window on a real X display with a window manager (the offscreen
// platform activates every window it shows, so only a display of the test's own can tell): an
// event brings it up without taking the operator's focus, and it counts the lines the operator
// has not looked at yet.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <cstring>
#include <memory>

#include "monitoring/notification_port.h"
#include "shell/dialogs/notify_event_display_dialog.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/views/in_use_view.h"
#include "tests/gui/shell/gui_fixture.h"
#include "tests/integration/platform/x11_display.h"
#include "tests/integration/results/engine_fixture.h"

namespace {

using gui_test::Program;
using gui_test::WaitUntil;
using gui_test::WhenModal;

// The display the program runs on; none when it could not be started (why says why).
test_x11::CX11Display* gDisplay = nullptr;
QString& DisplayProblem() {
    static QString why;
    return why;
}

// Points the program at a database of the test's own for as long as it lives, so that no notice
// of a missing database opens the window before the test does.
class DatabaseSeam {
public:
    explicit DatabaseSeam(const QString& connect) { shell::CVellApp::SetDatabaseConnect(connect); }
    ~DatabaseSeam() { shell::CVellApp::SetDatabaseConnect(QString()); }
    DatabaseSeam(const DatabaseSeam&) = delete;
    DatabaseSeam& operator=(const DatabaseSeam&) = delete;
};

QString NewLinesShown(shell::CNotifyEventDisplayDialog* window) {
    auto* label = window->findChild<QLabel*>(QStringLiteral("newLines"));
    return label != nullptr ? label->text() : QStringLiteral("<no label>");
}

TEST(EventWindow, AnEventLeavesTheFocusWhereItWasAndShowsItsNewLines) {
    if (gDisplay == nullptr) {
        if (test_x11::X11Required()) {
            FAIL() << DisplayProblem().toStdString();
        }
        GTEST_SKIP() << DisplayProblem().toStdString();
    }
    testing_support::EngineDatabase engine(testing_support::TestEngine::Sqlite);
    QString reason;
    ASSERT_TRUE(engine.Create(&reason)) << reason.toStdString();
    DatabaseSeam seam(engine.ConnectString());
    Program program;
    // The start offers a first instrument to a program without any.
    WhenModal<shell::CInstrumentDialog>([](shell::CInstrumentDialog* d) { d->reject(); });
    ASSERT_TRUE(program.Start());
    shell::CMainFrame& frame = program.Frame();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeModalWidget() == nullptr; }));
    if (frame.EventWindow() != nullptr) {
        frame.EventWindow()->accept();
        ASSERT_TRUE(WaitUntil([&] { return frame.EventWindow() == nullptr; }));
    }

    // The operator works in the instrument list.
    QWidget* list = program.App().InstrumentManager()->View();
    frame.activateWindow();
    list->setFocus();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return QApplication::activeWindow() == &frame && QApplication::focusWidget() == list &&
                   gDisplay->FocusWithin(static_cast<quint32>(frame.winId()));
        },
        10000));

    monitoring::ANotificationPort* sessions = program.App().Core().Context().notifications;
    ASSERT_NE(sessions, nullptr);
    ASSERT_TRUE(sessions->QueueEventText(QStringLiteral("Instrument Rack 1 : B1 Count\r\n")));
    ASSERT_TRUE(WaitUntil(
        [&] {
            shell::CNotifyEventDisplayDialog* window = frame.EventWindow();
            return window != nullptr && window->isVisible() && window->windowHandle() != nullptr &&
                   window->windowHandle()->isExposed() &&
                   window->Text() == QStringLiteral("Instrument Rack 1 : B1 Count\n");
        },
        10000));
    // A second event, after the window manager has dealt with the first window's map: two lines
    // in one text, and the window only raised.
    ASSERT_TRUE(sessions->QueueEventText(QStringLiteral("LOS raised\nLOS cleared\n")));
    ASSERT_TRUE(WaitUntil([&] { return frame.EventWindow()->Text().endsWith("LOS cleared\n"); }));
    shell::CNotifyEventDisplayDialog* window = frame.EventWindow();
    EXPECT_EQ(QApplication::activeWindow(), &frame);
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_FALSE(window->isActiveWindow());
    EXPECT_TRUE(gDisplay->FocusWithin(static_cast<quint32>(frame.winId())));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->NewLines(), 3);
    EXPECT_EQ(NewLinesShown(window), QStringLiteral("3 new lines"));

    // The operator turns to the window: the count goes.
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return window->isActiveWindow(); }, 10000));
    EXPECT_EQ(window->NewLines(), 0);
    EXPECT_EQ(NewLinesShown(window), QString());
    // Lines the operator sees come in are not new.
    ASSERT_TRUE(sessions->QueueEventText(QStringLiteral("B1 cleared\n")));
    ASSERT_TRUE(WaitUntil([&] { return window->Text().endsWith("B1 cleared\n"); }));
    EXPECT_EQ(window->NewLines(), 0);
}

}  // namespace

// The display with its window manager is started before the application, which is made on it;
// listing the tests needs none.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    }
    std::unique_ptr<test_x11::CX11Display> display;
    if (listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        display = std::make_unique<test_x11::CX11Display>();
        if (display->Start(true, &DisplayProblem())) {
            qputenv("QT_QPA_PLATFORM", "xcb");
            gDisplay = display.get();
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    return result;
}
