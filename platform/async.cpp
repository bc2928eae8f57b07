#include "platform/async.h"

#include <atomic>
#include <vector>

namespace platform {

namespace {

std::atomic<bool> g_stopRequested{false};

// The first of this thread's waiting points; each links to the next.
CWaitPoint*& FirstWaiting() {
    thread_local CWaitPoint* first = nullptr;
    return first;
}

}  // namespace

void RequestStop() {
    g_stopRequested = true;
    // EndSoon only starts a zero-time timer, so the list stays as it is while we walk it.
    for (CWaitPoint* point = FirstWaiting(); point != nullptr; point = point->next_) {
        point->EndSoon(CWaitPoint::End::Stopped);
    }
}

bool StopRequested() {
    return g_stopRequested;
}

void ClearStop() {
    g_stopRequested = false;
}

CWaitPoint::CWaitPoint() {
    timer_.setSingleShot(true);
    // A coarse timer may fire a little early, and a time-out must never end before its time.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { OnTimer(); });
}

CWaitPoint::~CWaitPoint() {
    Unlist();
}

bool CWaitPoint::Awaiter::await_ready() const noexcept {
    if (g_stopRequested) {
        point_.end_ = End::Stopped;
        return true;
    }
    return false;
}

void CWaitPoint::Awaiter::await_suspend(std::coroutine_handle<> waiter) {
    CWaitPoint& point = point_;
    point.waiter_ = waiter;
    point.ending_ = false;
    point.end_ = End::Woken;
    CWaitPoint*& first = FirstWaiting();
    point.prev_ = nullptr;
    point.next_ = first;
    if (first != nullptr) {
        first->prev_ = &point;
    }
    first = &point;
    point.listed_ = true;
    if (limitMs_ >= 0) {
        point.deadline_ = QDeadlineTimer(limitMs_, Qt::PreciseTimer);
        point.Arm();
    } else {
        point.deadline_ = QDeadlineTimer(QDeadlineTimer::Forever);
    }
}

void CWaitPoint::Arm() {
    if (timer_.isActive() && armedFor_ <= deadline_) {
        return;
    }
    const qint64 leftNs = qMax<qint64>(0, deadline_.remainingTimeNSecs());
    // Rounded up: a time-out must never end before its time.
    timer_.start(static_cast<int>(qMin<qint64>((leftNs + 999999) / 1000000, INT_MAX)));
    armedFor_ = deadline_;
}

void CWaitPoint::OnTimer() {
    if (ending_) {
        Resume(endingAs_);
        return;
    }
    if (!waiter_ || deadline_.isForever()) {
        return;  // armed for a wait that already ended
    }
    if (!deadline_.hasExpired()) {
        Arm();  // armed for an earlier wait: this one has time left
        return;
    }
    Resume(End::TimedOut);
}

void CWaitPoint::Unlist() {
    if (!listed_) {
        return;
    }
    if (prev_ != nullptr) {
        prev_->next_ = next_;
    } else {
        FirstWaiting() = next_;
    }
    if (next_ != nullptr) {
        next_->prev_ = prev_;
    }
    prev_ = next_ = nullptr;
    listed_ = false;
}

void CWaitPoint::Wake() {
    if (!waiter_ || ending_) {
        return;  // a cancel or stop already decided how this wait ends
    }
    Resume(End::Woken);
}

void CWaitPoint::CancelNow() {
    Resume(End::Cancelled);
}

void CWaitPoint::EndSoon(End end) {
    if (!waiter_ || ending_) {
        return;
    }
    ending_ = true;
    endingAs_ = end;
    timer_.start(0);
}

void CWaitPoint::Resume(End end) {
    if (!waiter_) {
        return;
    }
    Unlist();
    ending_ = false;
    end_ = end;
    std::coroutine_handle<> waiter = waiter_;
    waiter_ = nullptr;
    // The waiter may destroy this point before it suspends again: nothing of it is used after.
    waiter.resume();
}

QCoro::Task<bool> Delay(int milliseconds) {
    CWaitPoint point;
    const CWaitPoint::End end = co_await point.Wait(qMax(0, milliseconds));
    co_return end == CWaitPoint::End::TimedOut;
}

struct CTaskGroup::State {
    int running = 0;
    bool alive = true;
    std::vector<std::coroutine_handle<>> idleWaiters;

    void Ended() {
        --running;
        if (running > 0) {
            return;
        }
        std::vector<std::coroutine_handle<>> waiters;
        waiters.swap(idleWaiters);
        for (std::coroutine_handle<> waiter : waiters) {
            waiter.resume();
        }
    }
};

namespace {

template <typename State>
struct IdleAwaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->running == 0; }
    void await_suspend(std::coroutine_handle<> waiter) { state->idleWaiters.push_back(waiter); }
    void await_resume() const noexcept {}
};

}  // namespace

CTaskGroup::CTaskGroup() : state_(std::make_shared<State>()) {}

CTaskGroup::~CTaskGroup() {
    state_->alive = false;
}

void CTaskGroup::Start(QCoro::Task<> task, std::function<void()> finished) {
    ++state_->running;
    // The tracker ends on its own when the task does; its frame frees itself.
    Track(state_, std::move(task), std::move(finished));
}

int CTaskGroup::Running() const {
    return state_->running;
}

QCoro::Task<> CTaskGroup::WhenIdle() {
    // A named awaiter: this compiler destroys a temporary one twice.
    IdleAwaiter<State> idle{state_};
    co_await idle;
}

QCoro::Task<> CTaskGroup::Track(std::shared_ptr<State> state, QCoro::Task<> task,
                                std::function<void()> finished) {
    co_await task;
    if (state->alive && finished) {
        finished();
    }
    state->Ended();
}

}  // namespace platform
