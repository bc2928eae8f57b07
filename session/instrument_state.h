#pragma once

// What an instrument's state is as the operator sees it, worked out in one place so that the
// window's status lamp, the console's instrument events and the metrics say the same.

#include <QString>

namespace session {

class CInstrument;

enum class InstrumentState {
    None,          // never connected in this list's life
    Connected,     // answering: green, red or unknown by its status
    NotAnswering,  // connected, but its status is older than the status period and a margin,
                   // or its status reply is late by more than the status period
    OldFirmware,   // connected on the legacy port: only partly compatible
    Lost,          // the connection was lost; automatic reconnection is pending or under way
    Rebooting,     // disconnected after reporting a fatal error, so that it reboots
    Disconnected,  // disconnected (by the operator, or reconnection gave up)
};

// What the rules need besides the instrument, read once per look at a fleet: the time (0: the
// clock's now), the status period and the automatic reconnection settings.
struct InstrumentStateContext {
    qint64 now = 0;
    int statusPeriodSeconds = 5;
    // False while status polling is off ("NoLEDS"): a status that is never polled is not stale.
    bool statusPolled = true;
    bool reconnectEnabled = true;
    qint64 reconnectMinutes = 60;
};

// The context from the settings, with the status period of the fleet's timers.
InstrumentStateContext ReadInstrumentStateContext(int statusPeriodSeconds);

// The sequence of a connection that stops answering: Connected, NotAnswering while its status is
// late, Lost from the failed poll until a reconnection attempt has fully succeeded (the link of
// an attempt in progress changes nothing), then Connected again, or Disconnected when
// reconnection gives up.
InstrumentState StateOf(const CInstrument& instrument, const InstrumentStateContext& context);
// Whether the instrument's session is up as the operator sees it: connected, and not a lost
// instrument's reconnection attempt still in progress.
bool SessionShown(const CInstrument& instrument);
// "connected", "not answering", "old firmware", "lost", "rebooting", "disconnected"; "" for None.
QString StateName(InstrumentState state);
// Whole minutes, rounded up, until automatic reconnection gives up; 0 when it has.
qint64 ReconnectMinutesLeft(const CInstrument& instrument, const InstrumentStateContext& context);
// How long the status reply has been waited for; 0 while none is waited for.
qint64 StatusWaitSeconds(const CInstrument& instrument, const InstrumentStateContext& context);
// How old the last status is (since the connection, if no reply came since); 0 while not
// connected.
qint64 StatusAgeSeconds(const CInstrument& instrument, const InstrumentStateContext& context);
// What a status may be older than its period before the instrument counts as not answering: a
// poll queued behind a measurement poll and a slow reply take that long.
inline constexpr qint64 kStatusAgeMarginSeconds = 5;

}  // namespace session
