#pragma once

// A clock for the tests that stands still until told to move; installed with
// platform::ScopedClock, it lets a test move time forward instead of sleeping.

#include <QtGlobal>
#include <atomic>

#include "platform/clock.h"

namespace testing_support {

class ManualClock : public platform::AClock {
public:
    explicit ManualClock(qint64 start) : now_(start) {}
    qint64 NowSeconds() const override { return now_.load(); }
    void Set(qint64 seconds) { now_.store(seconds); }
    void Advance(qint64 seconds) { now_.fetch_add(seconds); }

private:
    std::atomic<qint64> now_;
};

}  // namespace testing_support
