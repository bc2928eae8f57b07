#pragma once

// The program's notion of "now" in 64-bit seconds since 1970, replaceable so tests can move time
// forward instead of sleeping.

#include <QtGlobal>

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

// Installs a clock for one scope.
class ScopedClock {
public:
    explicit ScopedClock(const AClock& clock) { SetClock(&clock); }
    ~ScopedClock() { SetClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace platform
