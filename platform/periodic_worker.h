#pragma once

// A worker thread that runs one step per period until its stop flag is set; setting the flag
// wakes it at once. It tells its owner when its loop has ended (the application's worker-closed
// flag) and is joined when the object goes.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class CPeriodicWorker {
public:
    enum class Order { WaitFirst, StepFirst };

    CPeriodicWorker(int periodMs, std::function<void()> step, std::function<void()> onClosed = {},
                    Order order = Order::WaitFirst);
    ~CPeriodicWorker();
    CPeriodicWorker(const CPeriodicWorker&) = delete;
    CPeriodicWorker& operator=(const CPeriodicWorker&) = delete;

    void Start();
    void Stop();
    // Stops it and waits for its thread to end (a step under way finishes first).
    void Join();
    bool Started() const { return started_; }
    bool Closed() const { return closed_.load(); }

private:
    void Loop();
    void Wait();

    int periodMs_;
    std::function<void()> step_;
    std::function<void()> onClosed_;
    Order order_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    bool started_ = false;
    // Guards the wait on wake_, so a stop request between the check and the wait is not lost.
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace platform
