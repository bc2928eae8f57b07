#pragma once

namespace session {

// The ordered instruments as the fleet timers walk them. An instrument removed during a tick
// stays alive, marked Removed(), until no call of it is waiting.

class CInstrument;

class AInstrumentTable {
public:
    virtual ~AInstrumentTable() = default;

    virtual int InstrumentCount() const = 0;
    virtual CInstrument* InstrumentAt(int index) const = 0;
};

}  // namespace session
