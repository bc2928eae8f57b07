/*
 * Hands news of fresh samples over to observers on a worker thread. NewMeasurements stores a flag
 * and the newest time under the named lock; RunOnce, which worker_ calls at its period, takes the
 * flag and then updates the observers under observersMutex_. Several calls between two passes
 * therefore lead to one update, which finds the last time given. The named lock is released before
 * the observers run.
 */
#include "results/tick_thread.h"

#include <algorithm>

#include "platform/named_lock.h"

using monitoring::ATickObserver;

namespace results {

const QString TickThread::kLockName = QStringLiteral("TickThread::NewMeasurements Mutex");

TickThread::TickThread(std::function<void()> onClosed, int periodMs)
    : worker_(
          periodMs, [this] { RunOnce(); }, std::move(onClosed)) {}

TickThread::~TickThread() = default;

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
        // The flag is cleared before the observers run, so samples that arrive during the pass set
        // it again and are served by the next one.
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

}  // namespace results
