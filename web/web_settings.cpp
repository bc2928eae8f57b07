/*
 * Fills the web server's options from address text and stored settings, parsing the address first
 * so that a refusal leaves the caller's options unchanged.
 */
#include "web/web_settings.h"

#include "platform/settings_store.h"

namespace web {

bool ReadWebOptions(const QString& addressText, WebServerOptions& options, QString& error) {
    const std::optional<WebAddress> address = ParseWebAddress(addressText, error);
    if (!address) {
        return false;
    }
    const platform::SettingsStore store;
    options.address = *address;
    // Trimming drops blanks around the stored text, so a value of only blanks becomes empty.
    options.tokenFile = store.ReadText(QLatin1String(kTokenFileSetting), QString()).trimmed();
    options.certificateFile =
        store.ReadText(QLatin1String(kCertificateSetting), QString()).trimmed();
    options.keyFile = store.ReadText(QLatin1String(kKeySetting), QString()).trimmed();
    return true;
}

}  // namespace web
