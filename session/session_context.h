#pragma once

// What every instrument session shares with the application: the operator's identity, the
// installation folder and the ports towards the subsystems above. The application owns it and
// outlives its instruments; a null port means that subsystem is not there.

#include <QString>
#include <functional>
#include <memory>

#include "monitoring/notification_port.h"
#include "monitoring/results_port.h"
#include "session/remote_gui_port.h"

namespace session {

class CInstrument;

struct CSessionContext {
    QString userName;
    QString clientIdentifier;
    QString installDir;  // the base of every file the sessions write

    monitoring::AResultsPort* results = nullptr;
    monitoring::ANotificationPort* notifications = nullptr;
    // Makes the remote GUI bookkeeping of a connection that came up; none: no windows.
    std::function<std::unique_ptr<ARemoteGuiWindows>(CInstrument&)> makeRemoteGuiWindows;
    // Shows a logging file that a periodic upload copied; none: nothing is shown.
    std::function<void(const QString& path)> openLoggingFile;
    // Seconds for each socket operation; 0 takes the "SocketTimeout" setting.
    int socketTimeoutSeconds = 0;

    // installDir joined with a path written with backslashes ("\\Logging").
    QString Path(const QString& relative) const;
};

}  // namespace session
