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

NamedLockGuard::NamedLockGuard(const QString& name) : lock_(NamedLock::Get(name)), owns_(true) {
    lock_.Lock();
}

NamedLockGuard::NamedLockGuard(const QString& name, std::chrono::milliseconds timeout)
    : lock_(NamedLock::Get(name)), owns_(lock_.TryLockFor(timeout)) {}

NamedLockGuard::~NamedLockGuard() {
    if (owns_) {
        lock_.Unlock();
    }
}

}  // namespace platform
