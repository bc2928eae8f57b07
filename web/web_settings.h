#pragma once

// The settings of the web view, read where a front end starts it: the token file, the TLS
// certificate and key, and for the windows program the address it serves on.

#include <QString>

#include "web/web_server.h"

namespace web {

inline constexpr const char* kTokenFileSetting = "WebTokenFile";
inline constexpr const char* kCertificateSetting = "WebCertificate";
inline constexpr const char* kKeySetting = "WebKey";
// The windows program's "[ADDRESS:]PORT"; empty: it serves no web view.
inline constexpr const char* kAddressSetting = "WebAddress";

// The options for serving at addressText with the token and TLS settings; false with the reason
// when the address is not one.
bool ReadWebOptions(const QString& addressText, WebServerOptions& options, QString& error);

}  // namespace web
