/*
 * Gathers the settings, the metrics callback and the readers over the instruments and monitoring
 * into one options object, hands that to a new web server, and gives the caller the server only
 * once it is listening.
 */
#include "cli/supervise_web.h"

#include <cstdio>

#include "cli/json_line.h"
#include "cli/service_log.h"
#include "web/fleet_view.h"
#include "web/web_settings.h"

namespace cli {

std::unique_ptr<web::CWebServer> StartWebView(const QString& address,
                                              const app::CInstrumentCollection& instruments,
                                              app::CMonitoringWiring& monitoring,
                                              int statusPeriodSeconds,
                                              std::function<QByteArray()> metricsPage) {
    web::WebServerOptions options;
    QString error;
    if (!web::ReadWebOptions(address, options, error)) {
        std::fprintf(stderr, "linescope-cli supervise: web: %s\n", qPrintable(error));
        return nullptr;
    }
    // Noted before the move below, which leaves metricsPage in an unspecified state; the JSON line
    // still needs the answer.
    const bool withMetrics = static_cast<bool>(metricsPage);
    options.metricsPage = std::move(metricsPage);
    options.instrument = web::InstrumentReader(instruments, statusPeriodSeconds);
    options.run = web::RunReader(monitoring, instruments);
    // The pair is split: update travels in the options, read is the server's own argument. Options
    // must be complete by then, as they are moved away too.
    web::FleetReaders readers = web::ReadersOf(instruments, statusPeriodSeconds);
    options.update = std::move(readers.update);
    auto server = std::make_unique<web::CWebServer>(std::move(readers.read), std::move(options));
    // On failure the unique_ptr destroys the server on return, and no JSON line is printed.
    if (!server->Listen(error)) {
        std::fprintf(stderr, "linescope-cli supervise: web: %s\n", qPrintable(error));
        Log(LogLevel::Error, QStringLiteral("web view: ") + error);
        return nullptr;
    }
    JsonLine()
        .Add("event", "web")
        .Add("address", server->Address().address.toString())
        .Add("port", static_cast<int>(server->Port()))
        .Add("tls", server->Tls())
        .Add("token", server->TokenRequired())
        .Add("metrics", withMetrics)
        .Print();
    return server;
}

}  // namespace cli
