#pragma once

// The measurement side of an instrument session: following the running test's measurement
// record session and the instrument's user events. The session calls it at the gating changes
// and at the measurement tick; until a follower is attached these calls do nothing.

class ARunFollower {
public:
    virtual ~ARunFollower() = default;

    virtual bool LoadMeasurementDefinitions() = 0;
    virtual void PollMeasurements() = 0;
    virtual void DeactivateUserEvents() = 0;
};
