#pragma once

// The program's notion of "now" in 64-bit seconds since 1970, replaceable so tests can move time
// forward instead of sleeping.

#include <QtGlobal>
#include <atomic>

namespace platform {

class AClock {
public:
    virtual ~AClock() = default;
    virtual qint64 NowSeconds() const = 0;
};

// The current clock: the system's wall clock unless a test installed another.
qint64 NowSeconds();

// Installs a clock for the whole process (nullptr restores the system clock). The caller keeps it
// alive while it is installed.
void SetClock(const AClock* clock);

// A clock that stands still until told to move.
class ManualClock : public AClock {
public:
    explicit ManualClock(qint64 start) : now_(start) {}
    qint64 NowSeconds() const override { return now_.load(); }
    void Set(qint64 seconds) { now_.store(seconds); }
    void Advance(qint64 seconds) { now_.fetch_add(seconds); }

private:
    std::atomic<qint64> now_;
};

// Installs a clock for one scope.
class ScopedClock {
public:
    explicit ScopedClock(const AClock& clock) { SetClock(&clock); }
    ~ScopedClock() { SetClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace platform
