/*
 * Runs bodies on stacks of their own and switches between those and the thread's stack. StartFiber
 * enters a fiber through Resume, which comes back when the fiber suspends or ends; WakeFiber and
 * YieldFiber queue a later Resume on the application's event loop. A per-thread record names the
 * running fiber and owns those that have not ended, while callers hold weak references. FiberGroup
 * counts its fibers and pumps the event loop until the count is zero.
 */
#include "platform/fiber.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/fiber_switch.h"

namespace platform {

namespace {
// Room for a transaction's frames and a modal box's event loop, also under the sanitizers; only
// the pages a fiber touches are ever backed by memory.
constexpr std::size_t kStackBytes = 1024 * 1024;
}  // namespace

class Fiber : public std::enable_shared_from_this<Fiber> {
public:
    enum class State { Running, Suspended, Ended };

    std::function<void()> body;
    std::function<void()> finished;
    std::unique_ptr<FiberSwitch> context;
    State state = State::Running;
    // Woken while it ran: its next suspend returns at once.
    bool wakePending = false;
    // A resume is already queued on the event loop.
    bool resumePosted = false;
    bool cancelled = false;
    // The fiber it returns to when it suspends; null for the thread's own stack.
    Fiber* resumer = nullptr;
};

namespace {

struct ThreadFibers {
    Fiber* current = nullptr;
    // Holds every fiber that has not ended.
    std::unordered_map<const Fiber*, std::shared_ptr<Fiber>> live;
};

ThreadFibers& Fibers() {
    thread_local ThreadFibers fibers;
    return fibers;
}

void Entry(void* argument) {
    auto* fiber = static_cast<Fiber*>(argument);
    fiber->body();
    // Destroys what the body captured before `finished` runs; the Fiber object itself may outlive
    // that call.
    fiber->body = nullptr;
    fiber->state = Fiber::State::Ended;
    fiber->context->SwitchOut(true);
}

void Resume(const std::shared_ptr<Fiber>& fiber) {
    ThreadFibers& fibers = Fibers();
    // Remembering the fiber that was current lets resumes nest: when fiber A starts B, B's first
    // suspend returns into A, and A is current again.
    fiber->resumer = fibers.current;
    fibers.current = fiber.get();
    fiber->state = Fiber::State::Running;
    fiber->context->SwitchIn();
    fibers.current = fiber->resumer;
    fiber->resumer = nullptr;
    if (fiber->state != Fiber::State::Ended) {
        return;
    }
    // The callback runs on the resumer's stack with the ended fiber already out of the live map,
    // so it can start new fibers.
    std::function<void()> finished = std::move(fiber->finished);
    fibers.live.erase(fiber.get());
    if (finished) {
        finished();
    }
}

void PostResume(const std::shared_ptr<Fiber>& fiber) {
    // Wakes that come before the queued resume has run are merged into it.
    if (fiber->resumePosted) {
        return;
    }
    fiber->resumePosted = true;
    const FiberRef ref = fiber;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [ref] {
            const std::shared_ptr<Fiber> woken = ref.lock();
            if (woken == nullptr) {
                return;
            }
            woken->resumePosted = false;
            if (woken->state == Fiber::State::Suspended) {
                Resume(woken);
            } else if (woken->state == Fiber::State::Running) {
                woken->wakePending = true;
            }
        },
        Qt::QueuedConnection);
}

std::shared_ptr<Fiber> CurrentShared() {
    Fiber* fiber = Fibers().current;
    return fiber != nullptr ? fiber->shared_from_this() : nullptr;
}

}  // namespace

FiberRef StartFiber(std::function<void()> body, std::function<void()> finished) {
    // Wakes come through the application's event loop, so only its thread runs fibers.
    const QCoreApplication* app = QCoreApplication::instance();
    std::unique_ptr<FiberSwitch> context;
    auto fiber = std::make_shared<Fiber>();
    if (app != nullptr && QThread::currentThread() == app->thread()) {
        context = FiberSwitch::Create(kStackBytes, &Entry, fiber.get());
    }
    // Also taken when no stack could be made. Both functions then finish before the call returns,
    // and the empty reference looks like that of a fiber that has ended.
    if (context == nullptr) {
        body();
        if (finished) {
            finished();
        }
        return {};
    }
    fiber->body = std::move(body);
    fiber->finished = std::move(finished);
    fiber->context = std::move(context);
    // Once this function returns, the map's reference is what keeps a suspended fiber alive, since
    // the caller gets only a weak one.
    Fibers().live.emplace(fiber.get(), fiber);
    Resume(fiber);
    return fiber;
}

FiberRef CurrentFiber() {
    return CurrentShared();
}

bool InFiber() {
    return Fibers().current != nullptr;
}

void SuspendFiber() {
    Fiber* fiber = Fibers().current;
    if (fiber == nullptr) {
        return;
    }
    // The kept wake may belong to an earlier wait, so callers have to check their own condition
    // again after a suspend.
    if (fiber->wakePending) {
        fiber->wakePending = false;
        return;
    }
    fiber->state = Fiber::State::Suspended;
    fiber->context->SwitchOut(false);
}

void YieldFiber() {
    const std::shared_ptr<Fiber> fiber = CurrentShared();
    if (fiber == nullptr) {
        return;
    }
    // This turn uses up an earlier wake; left set, it would make a later SuspendFiber return at
    // once.
    fiber->wakePending = false;
    // Posting before the state changes is harmless: the resume is queued, so it cannot run until
    // this fiber has switched out.
    PostResume(fiber);
    fiber->state = Fiber::State::Suspended;
    fiber->context->SwitchOut(false);
}

void WakeFiber(const FiberRef& ref) {
    const std::shared_ptr<Fiber> fiber = ref.lock();
    if (fiber == nullptr || fiber->state == Fiber::State::Ended) {
        return;
    }
    if (fiber->state == Fiber::State::Running) {
        fiber->wakePending = true;
        return;
    }
    PostResume(fiber);
}

// Sets a flag and wakes the fiber, no more: its body has to ask CurrentFiberCancelled and return
// by itself.
void CancelFiber(const FiberRef& ref) {
    if (const std::shared_ptr<Fiber> fiber = ref.lock()) {
        fiber->cancelled = true;
        WakeFiber(ref);
    }
}

bool CurrentFiberCancelled() {
    const Fiber* fiber = Fibers().current;
    return fiber != nullptr && fiber->cancelled;
}

// The completion callbacks share this state, so it stays valid for them after the group is gone.
struct FiberGroup::State {
    int running = 0;
    bool alive = true;
    std::vector<FiberRef> fibers;
};

FiberGroup::FiberGroup() : state_(std::make_shared<State>()) {}

FiberGroup::~FiberGroup() {
    // Cleared before cancelling, so that fibers ending during the drain do not call `finished` on
    // an owner that is being destroyed.
    state_->alive = false;
    CancelAll();
}

void FiberGroup::Start(std::function<void()> body, std::function<void()> finished) {
    // The copy keeps the state, and the list referred to below, valid even if `finished` destroys
    // the group inside StartFiber.
    const std::shared_ptr<State> state = state_;
    auto& fibers = state->fibers;
    fibers.erase(std::remove_if(fibers.begin(), fibers.end(),
                                [](const FiberRef& fiber) { return fiber.expired(); }),
                 fibers.end());
    // Counted before the start, because a body that never waits ends, and counts down, before
    // StartFiber returns.
    ++state->running;
    FiberRef fiber = StartFiber(std::move(body), [state, finished = std::move(finished)] {
        // Counted down first, so `finished` no longer sees its own fiber in Running.
        --state->running;
        if (state->alive && finished) {
            finished();
        }
    });
    if (!fiber.expired()) {
        fibers.push_back(std::move(fiber));
    }
}

int FiberGroup::Running() const {
    return state_->running;
}

void FiberGroup::WaitAll() {
    const std::shared_ptr<State> state = state_;
    // The fibers are resumed by the events handled here. Called from a fiber of this same group it
    // would not return, as that fiber stays counted.
    while (state->running > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void FiberGroup::CancelAll() {
    for (const FiberRef& fiber : std::vector<FiberRef>(state_->fibers)) {
        CancelFiber(fiber);
    }
    WaitAll();
}

}  // namespace platform
