#pragma once

// The operating system's stop requests (SIGINT and SIGTERM, or the console's close events),
// delivered on the event loop of the thread that made the object, never inside a signal
// handler. One object at a time; the previous handling comes back when it goes.

#include <functional>
#include <memory>

namespace platform {

class CStopSignal {
public:
    explicit CStopSignal(std::function<void()> onStop);
    ~CStopSignal();

    CStopSignal(const CStopSignal&) = delete;
    CStopSignal& operator=(const CStopSignal&) = delete;

    // Whether the requests are being caught (false when the system refused).
    bool Active() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
