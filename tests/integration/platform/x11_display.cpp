/*
 * Runs a private Xvfb server and, on request, openbox on it, points DISPLAY at that server and
 * answers questions about its windows over xcb. Start has to succeed before the queries mean
 * anything, because it stores the display name they connect to. The queries share no connection: a
 * CAsk connects, looks up the EWMH atoms and closes again when the query returns. A failed
 * connection shows as 0 or false rather than as an error, which lets Start simply poll
 * WindowManagerRunning.
 */
#include "tests/integration/platform/x11_display.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QThread>
#include <cstdlib>

namespace test_x11 {

namespace {

// One short-lived connection per question keeps the tests independent of the code under test.
class CAsk {
public:
    // xcb_connect writes the default screen number into screen_. That member is declared ahead of
    // c_, so its initializer runs before this write and doesn't reset it to 0.
    explicit CAsk(const QByteArray& display) : c_(xcb_connect(display.constData(), &screen_)) {
        ready_ = xcb_connection_has_error(c_) == 0 &&
                 xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(c_, &ewmh_), nullptr) != 0;
    }
    ~CAsk() {
        if (ready_) {
            xcb_ewmh_connection_wipe(&ewmh_);
        }
        // xcb_connect returns an object even when connecting fails, so the release doesn't depend
        // on ready_.
        xcb_disconnect(c_);
    }
    CAsk(const CAsk&) = delete;
    CAsk& operator=(const CAsk&) = delete;

    bool Ready() const { return ready_; }
    xcb_connection_t* C() const { return c_; }
    xcb_ewmh_connection_t* Ewmh() { return &ewmh_; }
    // Valid only once Ready() is true, since the atom lookup fills the screens array.
    xcb_window_t Root() const { return ewmh_.screens[screen_]->root; }
    int Screen() const { return screen_; }

private:
    int screen_ = 0;
    xcb_connection_t* c_;
    xcb_ewmh_connection_t ewmh_{};
    bool ready_ = false;
};

// Asks politely first and kills after three seconds, so ending one process blocks for about six
// seconds at worst. A null pointer is accepted because Start may have stopped before creating it.
void EndProcess(std::unique_ptr<QProcess>& process) {
    if (!process) {
        return;
    }
    process->terminate();
    if (!process->waitForFinished(3000)) {
        process->kill();
        process->waitForFinished(3000);
    }
    process.reset();
}

}  // namespace

bool X11Required() {
    return qgetenv("LINESCOPE_REQUIRE_X11") == "1";
}

CX11Display::~CX11Display() {
    // The window manager goes first, while its server still runs; otherwise it would lose its
    // connection and end by itself.
    EndProcess(windowManager_);
    EndProcess(server_);
    if (hadDisplay_) {
        qputenv("DISPLAY", oldDisplay_);
    } else {
        qunsetenv("DISPLAY");
    }
}

QString CX11Display::MissingTools(bool withWindowManager) {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        return QStringLiteral("Xvfb is not installed (Debian package xvfb)");
    }
    if (withWindowManager && QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
        return QStringLiteral("openbox is not installed (Debian package openbox)");
    }
    return {};
}

bool CX11Display::Start(bool withWindowManager, QString* why) {
    *why = MissingTools(withWindowManager);
    if (!why->isEmpty()) {
        return false;
    }
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    // The server picks a free display and writes its number to the descriptor we name.
    server_ = std::make_unique<QProcess>();
    // Standard output must carry nothing but the display number, so the error output is kept apart
    // and dropped.
    server_->setProcessChannelMode(QProcess::SeparateChannels);
    server_->setStandardErrorFile(QProcess::nullDevice());
    // With -noreset the server doesn't reset when its last client leaves, which matters as each
    // CAsk connects and disconnects.
    server_->start(xvfb,
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QByteArray number;
    const bool numbered = WaitUntil(
        [&] {
            server_->waitForReadyRead(10);
            number += server_->readAllStandardOutput();
            // The newline marks the number as complete; without it, a first read of "9" from "99"
            // would pass for the whole. A server that has ended stops the wait early.
            return number.contains('\n') || server_->state() == QProcess::NotRunning;
        },
        15000);
    if (!numbered || !number.contains('\n')) {
        *why = QStringLiteral("Xvfb did not start");
        return false;
    }
    // Output "99\n" becomes the name ":99".
    name_ = ":" + number.trimmed();
    hadDisplay_ = qEnvironmentVariableIsSet("DISPLAY");
    oldDisplay_ = qgetenv("DISPLAY");
    // A child process gets its environment when started, so this has to come before openbox is
    // launched.
    qputenv("DISPLAY", name_);
    if (!withWindowManager) {
        return true;
    }
    windowManager_ = std::make_unique<QProcess>();
    windowManager_->setProcessChannelMode(QProcess::MergedChannels);
    windowManager_->start(openbox, {QStringLiteral("--sm-disable")});
    // A fresh server now and then turns the first client away; the window manager then ends at
    // once and is started again.
    int starts = 1;
    const bool managed = WaitUntil(
        [&] {
            // The first launch is counted already, so openbox is started at most five times.
            if (windowManager_->state() == QProcess::NotRunning && starts < 5) {
                ++starts;
                windowManager_->start(openbox, {QStringLiteral("--sm-disable")});
            }
            return WindowManagerRunning();
        },
        15000);
    if (!managed) {
        *why = QStringLiteral("openbox did not take over the display %1 (server %2): %3")
                   .arg(QString::fromLatin1(name_),
                        server_->state() == QProcess::Running ? "running" : "ended",
                        QString::fromLocal8Bit(windowManager_->readAll()));
        return false;
    }
    return true;
}

bool CX11Display::WindowManagerRunning() const {
    CAsk ask(name_);
    xcb_window_t check = XCB_WINDOW_NONE;
    // A window manager following EWMH announces itself by a property on the root window; no reply
    // or no window means none has taken over yet.
    return ask.Ready() &&
           xcb_ewmh_get_supporting_wm_check_reply(
               ask.Ewmh(), xcb_ewmh_get_supporting_wm_check(ask.Ewmh(), ask.Root()), &check,
               nullptr) != 0 &&
           check != XCB_WINDOW_NONE;
}

quint32 CX11Display::ActiveWindow() const {
    CAsk ask(name_);
    xcb_window_t active = XCB_WINDOW_NONE;
    if (!ask.Ready() || xcb_ewmh_get_active_window_reply(
                            ask.Ewmh(), xcb_ewmh_get_active_window(ask.Ewmh(), ask.Screen()),
                            &active, nullptr) == 0) {
        // XCB_WINDOW_NONE is 0 too, so callers can't tell a failed query from no active window.
        return 0;
    }
    return active;
}

bool CX11Display::FocusWithin(quint32 id) const {
    CAsk ask(name_);
    if (!ask.Ready()) {
        return false;
    }
    xcb_get_input_focus_reply_t* focus =
        xcb_get_input_focus_reply(ask.C(), xcb_get_input_focus(ask.C()), nullptr);
    xcb_window_t window = focus != nullptr ? focus->focus : xcb_window_t{XCB_WINDOW_NONE};
    std::free(focus);
    // Climbs from the focused window through its parents until it meets id, the root or a failed
    // query. With focus on a child of frame id, the second pass finds the frame and the result is
    // true.
    while (window != XCB_WINDOW_NONE && window != id && window != ask.Root()) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(ask.C(), xcb_query_tree(ask.C(), window), nullptr);
        window = tree != nullptr ? tree->parent : xcb_window_t{XCB_WINDOW_NONE};
        std::free(tree);
    }
    return window == id;
}

bool CX11Display::WindowExists(quint32 id) const {
    CAsk ask(name_);
    if (!ask.Ready()) {
        return false;
    }
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(ask.C(), xcb_get_window_attributes(ask.C(), id), nullptr);
    std::free(reply);
    return reply != nullptr;
}

}  // namespace test_x11
