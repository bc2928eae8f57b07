#include "shell/web_view_setting.h"

#include "platform/settings_store.h"
#include "web/fleet_view.h"
#include "web/web_settings.h"

namespace shell {

std::unique_ptr<web::CWebServer> StartWebViewFromSettings(
    const app::CInstrumentCollection& instruments, int statusPeriodSeconds, QString& error) {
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
    auto server = std::make_unique<web::CWebServer>(
        web::FleetReader(instruments, statusPeriodSeconds), std::move(options));
    if (!server->Listen(error)) {
        error = QStringLiteral("The web view is not served: ") + error;
        return nullptr;
    }
    return server;
}

}  // namespace shell
