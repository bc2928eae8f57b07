#pragma once

// The measurement side of an instrument session: following the running test's measurement
// record session and the instrument's user events. The session calls it at the gating changes
// and at the measurement tick; until a follower is attached these calls do nothing.

#include <QCoro/QCoroTask>
#include <QStringList>

namespace monitoring {

class ARunFollower {
public:
    virtual ~ARunFollower() = default;

    virtual QCoro::Task<bool> LoadMeasurementDefinitions() = 0;
    virtual QCoro::Task<> PollMeasurements() = 0;
    virtual void DeactivateUserEvents() = 0;
    // The measurement of each of the instrument's user events, in their order.
    virtual QStringList EventMeasurements() const = 0;
};

}  // namespace monitoring
