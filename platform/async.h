#pragma once

// Waiting without holding up the thread: an operation that can wait is a coroutine on the
// thread's event loop, and it suspends only itself while the loop serves everything else. There
// is no nested event loop: a suspended coroutine is resumed from the loop that runs anyway.

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QTimer>
#include <QtGlobal>
#include <coroutine>
#include <functional>
#include <memory>

namespace platform {

// Suspends the calling coroutine for ms while the event loop runs on; false when the program's
// stop request ended it early (it then ends at once).
QCoro::Task<bool> Delay(int milliseconds);

// The program's stop request: every pending wait of this thread ends at once as stopped, and
// every later wait ends at once the same way until ClearStop.
void RequestStop();
bool StopRequested();
void ClearStop();

// The one pending wait of an object: a coroutine awaits Wait(limit) and is resumed by Wake(),
// by the limit, by Cancel() or by the program's stop, whichever comes first. A cancel or a stop
// resumes the waiter from the event loop, never from inside the caller of Cancel or
// RequestStop, so they may be called while iterating over the waiting objects.
class CWaitPoint {
public:
    enum class End { Woken, TimedOut, Cancelled, Stopped };

    CWaitPoint();
    ~CWaitPoint();
    CWaitPoint(const CWaitPoint&) = delete;
    CWaitPoint& operator=(const CWaitPoint&) = delete;

    class Awaiter {
    public:
        Awaiter(CWaitPoint& point, qint64 limitMs) : point_(point), limitMs_(limitMs) {}
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> waiter);
        End await_resume() const noexcept { return point_.end_; }

    private:
        CWaitPoint& point_;
        qint64 limitMs_;
    };

    // Waits at most limitMs (a negative limit waits without one); ends at once as stopped
    // when the program's stop was requested.
    [[nodiscard]] Awaiter Wait(qint64 limitMs) { return Awaiter(*this, limitMs); }
    // Resumes the waiting coroutine now, from the caller's stack; nothing when none waits.
    void Wake();
    // Ends the pending wait as cancelled from the event loop; nothing when none waits.
    void Cancel() { EndSoon(End::Cancelled); }
    // Ends the pending wait as cancelled now, from the caller's stack: for an owner that is about
    // to release what the waiter waits on.
    void CancelNow();
    bool Waiting() const { return static_cast<bool>(waiter_); }
    // A cancel or a stop already decided how the pending wait ends: a wake no longer counts.
    bool Ending() const { return ending_; }
    // How the last wait ended.
    End LastEnd() const { return end_; }

private:
    friend class Awaiter;
    friend void RequestStop();
    void EndSoon(End end);
    void Resume(End end);
    void Unlist();
    // Makes the timer fire no later than the pending wait's deadline.
    void Arm();
    void OnTimer();

    // Left running when a wait ends early, so the next wait of the same length finds it armed
    // before its own deadline and does not register a timer again: when it fires early, it is
    // started again for what is left.
    QTimer timer_;
    // When the running timer fires at the latest.
    QDeadlineTimer armedFor_;
    // When the pending wait times out; forever when it has no limit.
    QDeadlineTimer deadline_;
    std::coroutine_handle<> waiter_;
    End end_ = End::Woken;
    // The end a cancel or stop chose, delivered by the zero-time timer.
    bool ending_ = false;
    End endingAs_ = End::Cancelled;
    // This thread's waiting points, so a stop request reaches every one.
    CWaitPoint* prev_ = nullptr;
    CWaitPoint* next_ = nullptr;
    bool listed_ = false;
};

// Tasks started together and awaited together (a tick's instruments, Connect All).
class CTaskGroup {
public:
    CTaskGroup();
    ~CTaskGroup();
    CTaskGroup(const CTaskGroup&) = delete;
    CTaskGroup& operator=(const CTaskGroup&) = delete;

    // Starts tracking a task already running; `finished` runs when it ends, never after the
    // group is gone.
    void Start(QCoro::Task<> task, std::function<void()> finished = {});
    int Running() const;
    // Ends when no task of the group runs (at once when none).
    QCoro::Task<> WhenIdle();

private:
    struct State;
    static QCoro::Task<> Track(std::shared_ptr<State> state, QCoro::Task<> task,
                               std::function<void()> finished);
    std::shared_ptr<State> state_;
};

}  // namespace platform
