/*
 * Turns the console's stop events into a callback on the application's event loop. The constructor
 * installs one handler for the process and publishes its callback in g_onStop; OnConsoleEvent
 * queues a call to it, and the destructor takes both back.
 */
#include "platform/stop_signal.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

namespace platform {

namespace {

// The console's handler runs on a thread of its own: the callback is queued to the event loop.
std::function<void()>* g_onStop = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (g_onStop == nullptr || (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT &&
                                event != CTRL_CLOSE_EVENT && event != CTRL_SHUTDOWN_EVENT)) {
        // FALSE passes the event on to the next handler, in the end the default one that ends the
        // process.
        return FALSE;
    }
    std::function<void()>* onStop = g_onStop;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [onStop] { (*onStop)(); }, Qt::QueuedConnection);
    return TRUE;
}

}  // namespace

struct CStopSignal::State {
    std::function<void()> onStop;
    bool active = false;
};

CStopSignal::CStopSignal(std::function<void()> onStop) : state_(std::make_unique<State>()) {
    state_->onStop = std::move(onStop);
    // A second object made while one is active stays inactive.
    if (g_onStop == nullptr && SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
        g_onStop = &state_->onStop;
        state_->active = true;
    }
}

CStopSignal::~CStopSignal() {
    if (state_->active) {
        SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
        g_onStop = nullptr;
    }
}

bool CStopSignal::Active() const {
    return state_->active;
}

}  // namespace platform
