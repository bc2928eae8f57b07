#include "app/app_settings.h"

#include "platform/host_identity.h"
#include "platform/install_dir.h"
#include "platform/settings_store.h"

void CAppSettings::Load() {
    const platform::SettingsStore store;
    installDir_ = platform::InstallDir();
    lastEmail_ = store.Text(platform::setting::kLastEmail);
    lastPager_ = store.Text(platform::setting::kLastSms);
    userName_ = store.Text(platform::setting::kUserName);
    if (userName_.isEmpty()) {
        userName_ = DefaultUserName();
    }
    databaseWarn_ = store.Number(platform::setting::kDatabaseWarn);
    singleInstanceCheck_ = !store.Flag(platform::setting::kMultiInstance);
}

void CAppSettings::Save() const {
    platform::SettingsStore store;
    const auto write = [&store](const platform::SettingDef& def, const QString& value) {
        if (!value.isEmpty()) {
            store.WriteText(QString::fromLatin1(def.name), value);
        }
    };
    write(platform::setting::kLastEmail, lastEmail_);
    write(platform::setting::kLastSms, lastPager_);
    write(platform::setting::kUserName, userName_);
}

bool CAppSettings::ReconnectEnabled() {
    const QString value = platform::SettingsStore().Text(platform::setting::kReconnectLan);
    return !(value.startsWith(QLatin1Char('N')) || value.startsWith(QLatin1Char('n')));
}

QString CAppSettings::ReconnectMinutesText() {
    return platform::SettingsStore().Text(platform::setting::kReconLanTime);
}

QString CAppSettings::DefaultUserName() {
    const QString login = platform::LoginName();
    return login.isEmpty() ? platform::HostName() : login;
}
