#pragma once

// The simulator's clock: scenario time and record time run --time-scale times faster than the
// wall clock, from a start time (the wall clock's now unless given). Record numbers are this
// clock's whole seconds since 1970.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <map>

namespace sim {

class SimClock {
public:
    SimClock(double scale, qint64 startEpochMs);

    double Scale() const { return scale_; }
    // Seconds since 1970 on the simulated clock, with fractions.
    double Now() const;
    // Whole seconds since 1970: the number of the record being written now.
    qint64 NowSeconds() const;
    // Simulated seconds since the simulator started.
    double Elapsed() const;
    double StartTime() const { return static_cast<double>(startEpochMs_) / 1000.0; }
    // Real milliseconds until the simulated time t (0 when it has passed).
    qint64 RealMsUntil(double t) const;

private:
    double scale_;
    qint64 startEpochMs_;
    QElapsedTimer elapsed_;
};

// Runs callbacks at simulated times, on the event loop, with one timer for all of them.
class Scheduler : public QObject {
    Q_OBJECT
public:
    explicit Scheduler(const SimClock& clock, QObject* parent = nullptr);

    void At(double simTime, std::function<void()> callback);

private:
    void Arm();
    void Fire();

    const SimClock& clock_;
    std::multimap<double, std::function<void()>> queue_;
    QTimer timer_;
};

}  // namespace sim
