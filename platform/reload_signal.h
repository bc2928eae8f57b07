#pragma once

// The operating system's request to read the configuration again (SIGHUP, which service
// managers send for a reload), delivered on the event loop of the thread that made the object,
// never inside a signal handler. One object at a time; the previous handling comes back when it
// goes. Systems without such a request never deliver one.

#include <functional>
#include <memory>

namespace platform {

class CReloadSignal {
public:
    explicit CReloadSignal(std::function<void()> onReload);
    ~CReloadSignal();

    CReloadSignal(const CReloadSignal&) = delete;
    CReloadSignal& operator=(const CReloadSignal&) = delete;

    // Whether the requests are being caught (false when the system refused or has none).
    bool Active() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
