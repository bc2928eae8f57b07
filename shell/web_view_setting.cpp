/*
 * Reads the address setting, turns it into server options, attaches the functions that supply
 * instrument data and starts listening. A failure at either fallible step leaves early with null
 * and a reason, so a server that is returned is already listening.
 */
#include "shell/web_view_setting.h"

#include "platform/settings_store.h"
#include "web/fleet_view.h"
#include "web/web_settings.h"

namespace shell {

std::unique_ptr<web::CWebServer> StartWebViewFromSettings(
    const app::CInstrumentCollection& instruments, app::CMonitoringWiring* monitoring,
    int statusPeriodSeconds, QString& error) {
    // Cleared first, so null with an empty text can be told apart from a failure.
    error.clear();
    const QString address = platform::SettingsStore()
                                .ReadText(QLatin1String(web::kAddressSetting), QString())
                                .trimmed();
    if (address.isEmpty()) {
        return nullptr;
    }
    web::WebServerOptions options;
    if (!web::ReadWebOptions(address, options, error)) {
        error = QStringLiteral("The web view is not served: ") + error;
        return nullptr;
    }
    options.instrument = web::InstrumentReader(instruments, statusPeriodSeconds);
    // Without monitoring, options.run keeps its default; the rest of the server is set up the same
    // way.
    if (monitoring != nullptr) {
        options.run = web::RunReader(*monitoring, instruments);
    }
    web::FleetReaders readers = web::ReadersOf(instruments, statusPeriodSeconds);
    options.update = std::move(readers.update);
    auto server = std::make_unique<web::CWebServer>(std::move(readers.read), std::move(options));
    if (!server->Listen(error)) {
        error = QStringLiteral("The web view is not served: ") + error;
        return nullptr;
    }
    return server;
}

}  // namespace shell
