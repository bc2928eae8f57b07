#pragma once

// The supervisor's web view: started from the settings at the address of "--web", announced as
// a JSON line, or refused with the reason on standard error.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

#include "web/web_server.h"

namespace app {
class CInstrumentCollection;
class CMonitoringWiring;
}  // namespace app

namespace cli {

// Null when it cannot serve; metricsPage, when given, is served at /metrics on the same port.
std::unique_ptr<web::CWebServer> StartWebView(const QString& address,
                                              const app::CInstrumentCollection& instruments,
                                              app::CMonitoringWiring& monitoring,
                                              int statusPeriodSeconds,
                                              std::function<QByteArray()> metricsPage);

}  // namespace cli
