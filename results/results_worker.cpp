/*
 * Runs queued jobs one at a time on a single thread, with a timed step between them and a quiet
 * step after a burst. Post fills the queue under the mutex and wakes the loop, which lets go of
 * the mutex around each callback, so a job may itself post. Before Start, and again once Stop has
 * joined the thread, Post runs the job on the caller's thread instead.
 */
#include "results/results_worker.h"

#include <algorithm>
#include <chrono>

namespace results {

ResultsWorker::ResultsWorker(int periodMs, std::function<void()> periodic,
                             std::function<void()> onClosed)
    : periodMs_(periodMs), periodic_(std::move(periodic)), onClosed_(std::move(onClosed)) {}

ResultsWorker::~ResultsWorker() {
    Stop();
}

void ResultsWorker::SetQuietStep(int quietMs, std::function<void()> quiet) {
    std::lock_guard lock(mutex_);
    quietMs_ = quietMs;
    quiet_ = std::move(quiet);
}

void ResultsWorker::Start() {
    std::lock_guard lock(mutex_);
    if (started_ || stop_) {
        return;
    }
    started_ = true;
    thread_ = std::thread([this] { Loop(); });
}

void ResultsWorker::Stop() {
    {
        // The lock ends before the join: the loop needs the mutex to see stop_ and finish.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ResultsWorker::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (started_ && thread_.joinable()) {
            jobs_.push_back(std::move(job));
            wake_.notify_one();
            return;
        }
    }
    job();
}

std::size_t ResultsWorker::Pending() const {
    std::lock_guard lock(mutex_);
    return jobs_.size() + running_ + (quietDue_ ? 1 : 0);
}

void ResultsWorker::Loop() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point nextStep = Clock::now() + std::chrono::milliseconds(periodMs_);
    Clock::time_point quietAt = nextStep;
    std::unique_lock lock(mutex_);
    const auto runQuiet = [&] {
        quietDue_ = false;
        ++running_;  // Pending counts it until it has ended
        lock.unlock();
        quiet_();
        lock.lock();
        --running_;
    };
    for (;;) {
        wake_.wait_until(lock, quietDue_ ? std::min(nextStep, quietAt) : nextStep,
                         [this] { return stop_ || !jobs_.empty(); });
        const Clock::time_point now = Clock::now();
        // After stop_ the timed step is left out: the remaining jobs run, then a quiet step still
        // due, then the loop ends.
        if (!stop_ && now >= nextStep) {
            if (quietDue_) {
                runQuiet();
            }
            // Also between jobs: a steady stream of batches must not starve the retries.
            lock.unlock();
            if (periodic_) {
                periodic_();
            }
            lock.lock();
            // Counted from the end of the step, so one that outlasts its period is not followed by
            // another at once.
            nextStep = Clock::now() + std::chrono::milliseconds(periodMs_);
            continue;
        }
        if (!jobs_.empty()) {
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            ++running_;
            lock.unlock();
            job();
            lock.lock();
            --running_;
            if (quiet_) {
                quietDue_ = true;
                // Each finished job moves the quiet time on: with quietMs_ 50, jobs ending at 0
                // and 30 ms put it at 80 ms.
                quietAt = Clock::now() + std::chrono::milliseconds(quietMs_);
            }
            continue;
        }
        if (quietDue_ && (stop_ || now >= quietAt)) {
            runQuiet();
            continue;
        }
        if (stop_) {
            break;
        }
    }
    lock.unlock();
    if (onClosed_) {
        onClosed_();
    }
}

}  // namespace results
