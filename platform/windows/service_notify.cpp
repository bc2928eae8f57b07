#include "platform/service_notify.h"

namespace platform {

// Windows services report to the service control manager, which this console program does not
// run under: nothing listens.
CServiceNotifier::CServiceNotifier() = default;

bool CServiceNotifier::Send(const QString& /*message*/) {
    return false;
}

bool CServiceNotifier::Ready(const QString& status) {
    return Send(status);
}

bool CServiceNotifier::Reloading(const QString& status) {
    return Send(status);
}

bool CServiceNotifier::Stopping(const QString& status) {
    return Send(status);
}

bool CServiceNotifier::Status(const QString& status) {
    return Send(status);
}

bool CServiceNotifier::KeepAlive() {
    return Send(QString());
}

bool StandardErrorIsJournal() {
    return false;
}

}  // namespace platform
