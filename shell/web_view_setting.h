#pragma once

// The window program's web view: served when the setting WebAddress names where, with the same
// server, token and TLS settings as the supervisor's.

#include <QString>
#include <memory>

#include "web/web_server.h"

namespace app {
class CInstrumentCollection;
class CMonitoringWiring;
}  // namespace app

namespace shell {

// Null with an empty error when the setting is empty; null with the reason when it cannot serve.
// With the monitoring, the instruments' pages show their newest runs.
std::unique_ptr<web::CWebServer> StartWebViewFromSettings(
    const app::CInstrumentCollection& instruments, app::CMonitoringWiring* monitoring,
    int statusPeriodSeconds, QString& error);

}  // namespace shell
