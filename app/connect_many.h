#pragma once

// Connecting several instruments side by side: each connect runs in a fiber of its own, so the
// time-outs of unreachable instruments overlap instead of adding up. The windowed program's
// "Connect All" and the console tool both connect so.

#include <QList>
#include <functional>

namespace session {
class CInstrument;
}

namespace app {

struct ConnectManyHooks {
    // Connects one instrument; true when it is connected.
    std::function<bool(session::CInstrument&)> connect;
    // Told in the connect's own fiber as each one ends, in the order they end.
    std::function<void(session::CInstrument&, bool connected)> ended;
    // Asked before each connect starts: true leaves the rest alone (the program is stopping).
    std::function<bool()> stop;
};

// At most this many connects are under way at once: enough for a whole lab's fleet to overlap its
// waits, while a list of thousands does not open every socket in the same instant.
inline constexpr int kConnectsInFlight = 512;

// Returns once every connect started has ended.
void ConnectMany(const QList<session::CInstrument*>& instruments, const ConnectManyHooks& hooks);

}  // namespace app
