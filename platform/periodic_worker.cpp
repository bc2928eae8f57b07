/*
 * Runs a step repeatedly on its own thread until told to stop. Start() launches Loop(), which
 * alternates the step with Wait(); Stop() sets the flag and cuts that wait short. The period
 * counts from the end of a step, so a slow step delays the next.
 */
#include "platform/periodic_worker.h"

namespace platform {

CPeriodicWorker::CPeriodicWorker(int periodMs, std::function<void()> step,
                                 std::function<void()> onClosed, Order order)
    : periodMs_(periodMs), step_(std::move(step)), onClosed_(std::move(onClosed)), order_(order) {}

CPeriodicWorker::~CPeriodicWorker() {
    Join();
}

void CPeriodicWorker::Join() {
    Stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void CPeriodicWorker::Start() {
    // Never reset, so a worker runs once and a later Start() does nothing.
    if (!started_) {
        started_ = true;
        thread_ = std::thread([this] { Loop(); });
    }
}

void CPeriodicWorker::Stop() {
    {
        std::lock_guard lock(wakeMutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

void CPeriodicWorker::Wait() {
    std::unique_lock lock(wakeMutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(periodMs_), [this] { return stop_.load(); });
}

void CPeriodicWorker::Loop() {
    for (;;) {
        // A stop during this wait skips the step, whereas StepFirst runs one step even when
        // already stopped.
        if (order_ == Order::WaitFirst) {
            Wait();
            if (stop_) {
                break;
            }
        }
        step_();
        if (order_ == Order::StepFirst) {
            Wait();
        }
        if (stop_) {
            break;
        }
    }
    closed_ = true;
    if (onClosed_) {
        onClosed_();
    }
}

}  // namespace platform
