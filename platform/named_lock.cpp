/*
 * Provides locks shared by name within the process, which the holding thread may take again. Get
 * finds or creates the lock for a name; depth_ and owner_, guarded by state_, record how often and
 * by whom it is held. Each successful Lock or TryLockFor needs one Unlock from the same thread,
 * which NamedLockGuard does on destruction.
 */
#include "platform/named_lock.h"

#include <map>
#include <memory>
#include <utility>

namespace platform {

class NamedLockRegistry {
public:
    static NamedLock& Get(const QString& name) {
        // Guards the map of locks by name while one is found or made.
        static std::mutex mutex;
        static std::map<QString, std::unique_ptr<NamedLock>> locks;
        std::lock_guard<std::mutex> guard(mutex);
        // A new name gets a null slot, filled below. Entries are not erased, so returned
        // references outlive this call.
        auto& slot = locks[name];
        if (!slot) {
            slot.reset(new NamedLock(name));
        }
        return *slot;
    }
};

NamedLock::NamedLock(QString name) : name_(std::move(name)) {}

NamedLock& NamedLock::Get(const QString& name) {
    return NamedLockRegistry::Get(name);
}

void NamedLock::Lock() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(state_);
    released_.wait(guard, [&] { return depth_ == 0 || owner_ == self; });
    owner_ = self;
    ++depth_;
}

bool NamedLock::TryLockFor(std::chrono::milliseconds timeout) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(state_);
    if (!released_.wait_for(guard, timeout, [&] { return depth_ == 0 || owner_ == self; })) {
        return false;
    }
    owner_ = self;
    ++depth_;
    return true;
}

void NamedLock::Unlock() {
    std::unique_lock<std::mutex> guard(state_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) {
        return;  // not held by this thread: nothing to release
    }
    // Only the outermost release frees the lock: after two Locks, depth_ goes 2, 1, 0 and waiters
    // wake at 0.
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        guard.unlock();
        released_.notify_all();
    }
}

NamedLockGuard::NamedLockGuard(const QString& name) : lock_(NamedLock::Get(name)), owns_(true) {
    lock_.Lock();
}

NamedLockGuard::NamedLockGuard(const QString& name, std::chrono::milliseconds timeout)
    : lock_(NamedLock::Get(name)), owns_(lock_.TryLockFor(timeout)) {}

NamedLockGuard::~NamedLockGuard() {
    // False after a timeout, when there is nothing to release.
    if (owns_) {
        lock_.Unlock();
    }
}

}  // namespace platform
