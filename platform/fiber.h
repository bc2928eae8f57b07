#pragma once

// Code that runs on a stack of its own and waits without holding up the thread: a wait inside a
// fiber suspends it, the thread's event loop goes on serving everything else, and a wake resumes
// the fiber from that event loop. The fibers of a thread take turns on it, one at a time, so they
// share its data without locks; a fiber is never moved to another thread.

#include <functional>
#include <memory>

namespace platform {

class Fiber;
using FiberRef = std::weak_ptr<Fiber>;

// Starts body on a fiber of its own and runs it at once until it first waits or ends.
// `finished` then runs on the stack that resumed it last, after the body has returned. Without
// an event loop to resume fibers (no application object), the body runs on the caller's stack.
FiberRef StartFiber(std::function<void()> body, std::function<void()> finished = {});

// The fiber that runs now; empty on the thread's own stack.
FiberRef CurrentFiber();
bool InFiber();

// From inside a fiber: gives the thread back until the fiber is woken. A wake that came while
// the fiber was running is not lost: the suspend then returns at once.
void SuspendFiber();
// Lets others run once: the fiber is woken again at the next turn of the event loop.
void YieldFiber();
// Lets a suspended fiber run again soon, from the thread's event loop.
void WakeFiber(const FiberRef& fiber);

// A fiber asked to give up: its waits end at once (the socket layer asks CurrentFiberCancelled).
void CancelFiber(const FiberRef& fiber);
bool CurrentFiberCancelled();

// Fibers started together and waited for together. Destroying the group cancels and drains the
// fibers still running, so none is left suspended on objects that are about to go.
class FiberGroup {
public:
    FiberGroup();
    ~FiberGroup();
    FiberGroup(const FiberGroup&) = delete;
    FiberGroup& operator=(const FiberGroup&) = delete;

    // As StartFiber; `finished` is not called once the group is gone.
    void Start(std::function<void()> body, std::function<void()> finished = {});
    int Running() const;
    // Runs the event loop until every fiber of the group has ended.
    void WaitAll();
    // Cancels every running fiber of the group and waits until they have ended.
    void CancelAll();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform
