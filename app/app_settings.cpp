/*
 * Copies the stored settings into members once, in Load, and hands three of the texts back to the
 * store in Save. Setters called in between change only the members, and Save does not write the
 * install folder or the database limit. The two reconnection getters skip the members and open the
 * store on every call.
 */
#include "app/app_settings.h"

#include "platform/host_identity.h"
#include "platform/install_dir.h"
#include "platform/settings_store.h"

namespace app {

QStringList CAppSettings::Load() {
    const platform::SettingsStore store;
    // Said once, here: every later reader of a bad value quietly gets its default.
    loadWarnings_ = store.CheckNumbers();
    installDir_ = platform::InstallDir();
    lastEmail_ = store.Text(platform::setting::kLastEmail);
    lastPager_ = store.Text(platform::setting::kLastSms);
    userName_ = store.Text(platform::setting::kUserName);
    // Save writes this default like a typed name, so the next Load finds it stored.
    if (userName_.isEmpty()) {
        userName_ = DefaultUserName();
    }
    databaseWarn_ = store.Number(platform::setting::kDatabaseWarn);
    singleInstanceCheck_ = !store.Flag(platform::setting::kMultiInstance);
    return loadWarnings_;
}

bool CAppSettings::Save() const {
    QList<QPair<QString, QString>> values;
    const auto add = [&values](const platform::SettingDef& def, const QString& value) {
        // An emptied text is left out, so it does not overwrite the stored one.
        if (!value.isEmpty()) {
            values.append({QString::fromLatin1(def.name), value});
        }
    };
    add(platform::setting::kLastEmail, lastEmail_);
    add(platform::setting::kLastSms, lastPager_);
    add(platform::setting::kUserName, userName_);
    // One write, so an exit cut short never leaves some of the values new and some old.
    return values.isEmpty() || platform::SettingsStore().WriteTexts(values);
}

bool CAppSettings::ReconnectEnabled() {
    const QString value = platform::SettingsStore().Text(platform::setting::kReconnectLan);
    // Only the first character counts: "No" and "n" switch reconnection off, while "0" or an empty
    // text leaves it on.
    return !(value.startsWith(QLatin1Char('N')) || value.startsWith(QLatin1Char('n')));
}

QString CAppSettings::ReconnectMinutesText() {
    return platform::SettingsStore().Text(platform::setting::kReconLanTime);
}

QString CAppSettings::DefaultUserName() {
    const QString login = platform::LoginName();
    return login.isEmpty() ? platform::HostName() : login;
}

}  // namespace app
