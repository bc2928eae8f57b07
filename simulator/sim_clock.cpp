#include "simulator/sim_clock.h"

#include <cmath>

namespace sim {

SimClock::SimClock(double scale, qint64 startEpochMs) : scale_(scale), startEpochMs_(startEpochMs) {
    elapsed_.start();
}

double SimClock::Elapsed() const {
    return static_cast<double>(elapsed_.nsecsElapsed()) * 1e-9 * scale_;
}

double SimClock::Now() const {
    return StartTime() + Elapsed();
}

qint64 SimClock::NowSeconds() const {
    return static_cast<qint64>(std::floor(Now()));
}

qint64 SimClock::RealMsUntil(double t) const {
    const double ms = (t - Now()) / scale_ * 1000.0;
    return ms <= 0 ? 0 : static_cast<qint64>(std::ceil(ms));
}

Scheduler::Scheduler(const SimClock& clock, QObject* parent) : QObject(parent), clock_(clock) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Scheduler::Fire);
}

void Scheduler::At(double simTime, std::function<void()> callback) {
    queue_.emplace(simTime, std::move(callback));
    Arm();
}

void Scheduler::Arm() {
    if (queue_.empty()) {
        timer_.stop();
        return;
    }
    const qint64 ms = clock_.RealMsUntil(queue_.begin()->first);
    // a QTimer interval is an int; a day is plenty, the timer re-arms when it fires
    timer_.start(static_cast<int>(std::min<qint64>(ms, 86'400'000)));
}

void Scheduler::Fire() {
    // Everything due within the timer's resolution (1 ms of real time) runs now, so that a large
    // time scale cannot spin on sub-millisecond remainders.
    const double horizon = clock_.Now() + clock_.Scale() * 0.001;
    while (!queue_.empty() && queue_.begin()->first <= horizon) {
        auto callback = std::move(queue_.begin()->second);
        queue_.erase(queue_.begin());
        callback();  // may schedule more; those that are due run in this same loop
    }
    Arm();
}

}  // namespace sim
