#include "platform/settings_backend.h"

#include "platform/settings_store.h"

namespace platform::detail {

namespace {
// A section per foreign key, named after its path; the application key is the file's top level.
QString SectionFor(const QString& keyPath) {
    QString section = keyPath;
    section.replace(QLatin1Char('\\'), QLatin1Char('.'));
    return section;
}
}  // namespace

std::unique_ptr<QSettings> OpenSettingsKey(const QString& keyPath, bool isApplicationKey,
                                           const QString& overrideFile) {
    std::unique_ptr<QSettings> settings;
    if (!overrideFile.isEmpty()) {
        settings = std::make_unique<QSettings>(overrideFile, SettingsFileFormat());
    } else {
        // User values under ~/.config, falling back to the system-wide file under /etc/xdg.
        settings = std::make_unique<QSettings>(SettingsFileFormat(), QSettings::UserScope,
                                               QStringLiteral("Halvorn Technologies"),
                                               QStringLiteral("M318V Linescope"));
    }
    if (!isApplicationKey) {
        settings->beginGroup(SectionFor(keyPath));
    }
    return settings;
}

}  // namespace platform::detail
