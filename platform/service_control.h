#pragma once

// Starting the database service and waiting for it to run, through the system's service manager
// (systemd here). Self-contained on Qt Core so the install library can carry it too.

#include <QString>
#include <functional>

namespace platform {

struct ServiceStartOptions {
    QString serviceName;  // empty: there is no service to start (embedded engine)
    QString managerProgram = QStringLiteral("systemctl");
    int waitSeconds = 15;
    int pollMilliseconds = 500;
};

// Asks the manager to start the service; when it was not running, waits until it runs or the
// time is up. Diagnostics go to the given sink (one line each, ending in a line break).
void StartDatabaseService(const ServiceStartOptions& options,
                          const std::function<void(const QString&)>& debugOutput);

}  // namespace platform
