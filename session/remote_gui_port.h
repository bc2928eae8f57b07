#pragma once

namespace session {

// The remote front-end windows started for one instrument, as the session sees them: made when
// a connection comes up, asked to close and dropped at disconnect.

class ARemoteGuiWindows {
public:
    virtual ~ARemoteGuiWindows() = default;

    // Sends a close request to every window of the instrument; returns how many were asked.
    virtual int CloseAll() = 0;
};

}  // namespace session
