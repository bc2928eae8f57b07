#pragma once

// Process-wide recursive locks addressed by name: every object that names "Database Mutex"
// shares the one lock of that name, as with the system's named mutexes.

#include <QString>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

class NamedLock {
public:
    // The lock of this name, created on first use and kept for the life of the process.
    static NamedLock& Get(const QString& name);

    void Lock();
    bool TryLockFor(std::chrono::milliseconds timeout);
    void Unlock();

    const QString& Name() const { return name_; }

    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

private:
    explicit NamedLock(QString name);
    friend class NamedLockRegistry;

    QString name_;
    // The named lock itself guards whatever its users agree the name stands for. It is built
    // from a plain mutex and a condition, not a timed mutex, whose timed wait the thread checker
    // of this compiler cannot follow.
    std::mutex state_;
    std::condition_variable released_;
    std::thread::id owner_;
    int depth_ = 0;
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
