#pragma once

// A test drives one instrument's measurement ticks itself, as the fleet's timer would, while it
// waits for what they bring about.

#include <functional>

#include "platform/async.h"
#include "session/instrument.h"
#include "tests/support/sync.h"
#include "tests/support/wait_until.h"

namespace testing_support {

// Measurement ticks, one each periodMs, until the condition holds; false once the ticks of
// milliseconds (stretched by the slowdown factor) have passed without it. The ticks are counted
// rather than timed, so that a loaded machine, on which each tick takes longer, waits longer too.
inline bool PollMeasurementsUntil(session::CInstrument& instrument,
                                  const std::function<bool()>& done, int milliseconds,
                                  int periodMs) {
    for (int waited = 0; waited < Deadline(milliseconds); waited += periodMs) {
        if (done()) {
            return true;
        }
        Sync(instrument.PollMeasurements());
        Sync(platform::Delay(periodMs));
    }
    return done();
}

// Measurement ticks, one each periodMs, for as many as fit in milliseconds: records accumulate on
// the instrument and are read meanwhile.
inline void PollMeasurementsFor(session::CInstrument& instrument, int milliseconds, int periodMs) {
    for (int waited = 0; waited < milliseconds; waited += periodMs) {
        Sync(instrument.PollMeasurements());
        Sync(platform::Delay(periodMs));
    }
}

}  // namespace testing_support
