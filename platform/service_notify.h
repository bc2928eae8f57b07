#pragma once

// What a service tells its service manager: that it is ready, reloading or stopping, a line of
// status, and that it is still alive (the manager's watchdog). Every call does nothing and
// returns false where no manager listens (no notification socket in the environment, or a
// build for a system without one).

#include <QString>

namespace platform {

class CServiceNotifier {
public:
    CServiceNotifier();

    // Whether a manager asked to be told (its notification socket is set).
    bool Listening() const { return listening_; }

    bool Ready(const QString& status);
    // Readiness comes again with Ready() once the reload is done.
    bool Reloading(const QString& status);
    bool Stopping(const QString& status);
    bool Status(const QString& status);
    bool KeepAlive();

    // How often KeepAlive() should be called: half the manager's watchdog period, in
    // milliseconds; 0 when the manager keeps no watchdog on this process.
    int KeepAliveIntervalMs() const { return keepAliveMs_; }

private:
    bool Send(const QString& message);

    bool listening_ = false;
    int keepAliveMs_ = 0;
};

// Whether standard error is the journal's stream (the journal then reads a "<N>" level prefix
// at the start of each line).
bool StandardErrorIsJournal();

}  // namespace platform
