#include "results/tick_thread.h"

#include <algorithm>

#include "platform/named_lock.h"

namespace results {

const QString TickThread::kLockName = QStringLiteral("TickThread::NewMeasurements Mutex");

TickThread::TickThread(std::function<void()> onClosed, int periodMs)
    : onClosed_(std::move(onClosed)), periodMs_(periodMs) {}

TickThread::~TickThread() {
    Stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TickThread::Start() {
    if (!started_) {
        started_ = true;
        thread_ = std::thread([this] { Loop(); });
    }
}

void TickThread::Stop() {
    {
        std::lock_guard lock(wakeMutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

void TickThread::NewMeasurements(qint64 newestTime) {
    platform::NamedLockGuard lock(kLockName);
    newMeasurements_ = true;
    newest_ = newestTime;
}

qint64 TickThread::NewestMeasurementTime() const {
    platform::NamedLockGuard lock(kLockName);
    return newest_;
}

void TickThread::AddObserver(ATickObserver* observer) {
    std::lock_guard lock(observersMutex_);
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
        observers_.push_back(observer);
    }
}

void TickThread::RemoveObserver(ATickObserver* observer) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

bool TickThread::RunOnce() {
    bool wasSet = false;
    {
        platform::NamedLockGuard lock(kLockName);
        wasSet = newMeasurements_;
        newMeasurements_ = false;
    }
    if (!wasSet) {
        return false;
    }
    std::lock_guard lock(observersMutex_);
    // A copy: an observer's update may not change the list, but a removal from another thread
    // waits for the lock, so the copy stays valid for this pass.
    const std::vector<ATickObserver*> observers = observers_;
    for (ATickObserver* observer : observers) {
        observer->Update(*this);
    }
    return true;
}

void TickThread::Loop() {
    for (;;) {
        {
            std::unique_lock lock(wakeMutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(periodMs_),
                           [this] { return stop_.load(); });
        }
        if (stop_) {
            break;
        }
        RunOnce();
    }
    if (onClosed_) {
        onClosed_();
    }
}

}  // namespace results
