#pragma once

// Process-wide recursive locks addressed by name: every object that names "Database Mutex"
// shares the one lock of that name, as with the system's named mutexes.

#include <QString>
#include <chrono>
#include <mutex>

namespace platform {

class NamedLock {
public:
    // The lock of this name, created on first use and kept for the life of the process.
    static NamedLock& Get(const QString& name);

    void Lock() { mutex_.lock(); }
    bool TryLockFor(std::chrono::milliseconds timeout) { return mutex_.try_lock_for(timeout); }
    void Unlock() { mutex_.unlock(); }

    const QString& Name() const { return name_; }

    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

private:
    explicit NamedLock(QString name);
    friend class NamedLockRegistry;

    QString name_;
    // The named lock itself: it guards whatever its users agree the name stands for.
    std::recursive_timed_mutex mutex_;
};

// Holds a named lock for one scope; with a time-out, Owns() tells whether it was obtained.
class NamedLockGuard {
public:
    explicit NamedLockGuard(const QString& name);
    NamedLockGuard(const QString& name, std::chrono::milliseconds timeout);
    ~NamedLockGuard();

    bool Owns() const { return owns_; }

    NamedLockGuard(const NamedLockGuard&) = delete;
    NamedLockGuard& operator=(const NamedLockGuard&) = delete;

private:
    NamedLock& lock_;
    bool owns_;
};

}  // namespace platform
