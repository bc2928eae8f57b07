#include "platform/settings_backend.h"

namespace platform::detail {

std::unique_ptr<QSettings> OpenSettingsKey(const QString& keyPath, bool /*isApplicationKey*/,
                                           const QString& overrideFile) {
    if (!overrideFile.isEmpty()) {
        return std::make_unique<QSettings>(overrideFile, QSettings::IniFormat);
    }
    return std::make_unique<QSettings>(QStringLiteral("HKEY_LOCAL_MACHINE\\") + keyPath,
                                       QSettings::NativeFormat);
}

}  // namespace platform::detail
