#pragma once

// Connecting several instruments side by side: each connect is a task of its own, so the
// time-outs of unreachable instruments overlap instead of adding up. The windowed program's
// "Connect All" and the console tool both connect so.

#include <QCoro/QCoroTask>
#include <QList>
#include <functional>

namespace session {
class CInstrument;
}

namespace app {

struct ConnectManyHooks {
    // Connects one instrument; true when it is connected.
    std::function<QCoro::Task<bool>(session::CInstrument&)> connect;
    // Told as each connect ends, in the order they end.
    std::function<void(session::CInstrument&, bool connected)> ended;
    // Asked before each connect starts: true leaves the rest alone (the program is stopping).
    std::function<bool()> stop;
};

// At most this many connects are under way at once: enough for a whole lab's fleet to overlap its
// waits, while a list of thousands does not open every socket in the same instant.
inline constexpr int kConnectsInFlight = 512;

// Ends once every connect started has ended.
QCoro::Task<> ConnectMany(QList<session::CInstrument*> instruments, ConnectManyHooks hooks);

}  // namespace app
