/*
 * Reads the time through one process-wide atomic pointer; null, the initial state, selects the
 * system's wall clock.
 */
#include "platform/clock.h"

#include <QDateTime>

namespace platform {

namespace {
std::atomic<const AClock*> g_clock{nullptr};
}

qint64 NowSeconds() {
    if (const AClock* clock = g_clock.load()) {
        return clock->NowSeconds();
    }
    return QDateTime::currentSecsSinceEpoch();
}

void SetClock(const AClock* clock) {
    g_clock.store(clock);
}

}  // namespace platform
