/*
 * Turns SIGHUP into a callback on the event loop. The handler writes a byte to one end of a socket
 * pair, a notifier on the other end wakes the loop, and the loop empties the socket before it
 * calls back. The pair is global because a signal handler is given no object, so one instance at a
 * time can be active.
 */
#include "platform/reload_signal.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

namespace platform {

namespace {

// The handler may only write a byte: the event loop reads it and runs the callback.
int g_reloadPipe[2] = {-1, -1};

void OnHangUp(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_reloadPipe[1], &byte, 1);
}

}  // namespace

struct CReloadSignal::State {
    std::function<void()> onReload;
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction oldHup {};
};

CReloadSignal::CReloadSignal(std::function<void()> onReload) : state_(std::make_unique<State>()) {
    state_->onReload = std::move(onReload);
    // An open pair belongs to another instance; this one then stays inactive. Both ends are
    // non-blocking, so the handler cannot hang on a full socket and the draining read stops at an
    // empty one.
    if (g_reloadPipe[0] >= 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_reloadPipe) != 0) {
        return;
    }
    state_->notifier = std::make_unique<QSocketNotifier>(g_reloadPipe[0], QSocketNotifier::Read);
    State* state = state_.get();
    QObject::connect(state->notifier.get(), &QSocketNotifier::activated, [state] {
        // Several signals before the loop came round ask for one reload.
        char bytes[64];
        while (::read(g_reloadPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (state->onReload) {
            state->onReload();
        }
    });
    struct sigaction action {};
    action.sa_handler = OnHangUp;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &action, &state_->oldHup);
}

CReloadSignal::~CReloadSignal() {
    if (!state_->notifier) {
        return;
    }
    ::sigaction(SIGHUP, &state_->oldHup, nullptr);
    // SIGHUP has its former action again by now, so the handler cannot write to a closed
    // descriptor.
    state_->notifier.reset();
    for (int& fd : g_reloadPipe) {
        ::close(fd);
        fd = -1;
    }
}

bool CReloadSignal::Active() const {
    return state_->notifier != nullptr;
}

}  // namespace platform
