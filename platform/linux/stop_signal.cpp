/*
 * Turns SIGINT and SIGTERM into a callback on the event loop in place of their usual action. The
 * handler only writes a byte to a global socket pair; a notifier reads it on the loop's side and
 * calls back there, where ordinary code may run. The destructor puts the former actions back.
 */
#include "platform/stop_signal.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

namespace platform {

namespace {

// The handler may only write a byte: the event loop reads it and runs the callback.
int g_pipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

struct CStopSignal::State {
    std::function<void()> onStop;
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
};

CStopSignal::CStopSignal(std::function<void()> onStop) : state_(std::make_unique<State>()) {
    state_->onStop = std::move(onStop);
    // While another instance has the pair open, this one stays inactive and leaves the signal
    // actions alone.
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        return;
    }
    state_->notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    State* state = state_.get();
    QObject::connect(state->notifier.get(), &QSocketNotifier::activated, [state] {
        char byte = 0;
        // One byte is taken per activation; a second one keeps the socket readable and leads to a
        // second call.
        [[maybe_unused]] const ssize_t n = ::read(g_pipe[0], &byte, 1);
        if (state->onStop) {
            state->onStop();
        }
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &state_->oldInt);
    ::sigaction(SIGTERM, &action, &state_->oldTerm);
}

CStopSignal::~CStopSignal() {
    if (!state_->notifier) {
        return;
    }
    ::sigaction(SIGINT, &state_->oldInt, nullptr);
    ::sigaction(SIGTERM, &state_->oldTerm, nullptr);
    // Both signals have their former actions by now, so the handler cannot write to a closed
    // descriptor.
    state_->notifier.reset();
    for (int& fd : g_pipe) {
        ::close(fd);
        fd = -1;
    }
}

bool CStopSignal::Active() const {
    return state_->notifier != nullptr;
}

}  // namespace platform
