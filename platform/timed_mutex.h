#pragma once

// A mutex whose lock can be waited for at most a given time, usable with std::unique_lock. It
// is built from a plain mutex and a condition instead of std::timed_mutex, whose timed wait the
// thread checker of this compiler cannot follow.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class CTimedMutex {
public:
    CTimedMutex() = default;
    CTimedMutex(const CTimedMutex&) = delete;
    CTimedMutex& operator=(const CTimedMutex&) = delete;

    void lock() {
        std::unique_lock<std::mutex> guard(state_);
        released_.wait(guard, [this] { return !held_; });
        held_ = true;
    }
    bool try_lock() {
        std::lock_guard<std::mutex> guard(state_);
        if (held_) {
            return false;
        }
        held_ = true;
        return true;
    }
    template <typename Rep, typename Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
        std::unique_lock<std::mutex> guard(state_);
        if (!released_.wait_for(guard, timeout, [this] { return !held_; })) {
            return false;
        }
        held_ = true;
        return true;
    }
    template <typename Clock, typename Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock<std::mutex> guard(state_);
        if (!released_.wait_until(guard, deadline, [this] { return !held_; })) {
            return false;
        }
        held_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> guard(state_);
            held_ = false;
        }
        released_.notify_one();
    }

private:
    std::mutex state_;
    std::condition_variable released_;
    bool held_ = false;
};

}  // namespace platform
