#include "platform/settings_store.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <utility>

#include "platform/settings_backend.h"

namespace platform {

const QString SettingsStore::kApplicationKey =
    QStringLiteral("SOFTWARE\\Halvorn Technologies\\M318V Linescope");

namespace {

QMutex& OverrideMutex() {
    static QMutex mutex;
    return mutex;
}

QString& OverrideFile() {
    static QString path;
    return path;
}

}  // namespace

SettingsStore::SettingsStore(QString keyPath) : keyPath_(std::move(keyPath)) {}

void SettingsStore::UseFile(const QString& path) {
    QMutexLocker locker(&OverrideMutex());
    OverrideFile() = path;
}

QString SettingsStore::FileInUse() {
    {
        QMutexLocker locker(&OverrideMutex());
        if (!OverrideFile().isEmpty()) {
            return OverrideFile();
        }
    }
    return qEnvironmentVariable("LINESCOPE_SETTINGS");
}

namespace {
std::unique_ptr<QSettings> Open(const QString& keyPath) {
    return detail::OpenSettingsKey(keyPath, keyPath == SettingsStore::kApplicationKey,
                                   SettingsStore::FileInUse());
}
}  // namespace

QString SettingsStore::ReadText(const QString& name, const QString& defaultValue) const {
    auto settings = Open(keyPath_);
    if (settings->status() != QSettings::NoError || !settings->contains(name)) {
        return defaultValue;
    }
    // The registry reader's buffer holds 255 characters and the terminating zero.
    return settings->value(name).toString().left(kMaxTextLength);
}

std::uint16_t SettingsStore::ReadNumber(const QString& name, std::uint16_t defaultValue) const {
    auto settings = Open(keyPath_);
    if (settings->status() != QSettings::NoError || !settings->contains(name)) {
        return defaultValue;
    }
    bool ok = false;
    const qlonglong value = settings->value(name).toString().trimmed().toLongLong(&ok, 0);
    if (!ok) {
        return defaultValue;
    }
    return static_cast<std::uint16_t>(static_cast<qulonglong>(value) & 0xFFFFU);
}

bool SettingsStore::HasValue(const QString& name) const {
    auto settings = Open(keyPath_);
    return settings->status() == QSettings::NoError && settings->contains(name);
}

bool SettingsStore::Commit(QSettings& settings) const {
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool SettingsStore::WriteText(const QString& name, const QString& value) {
    auto settings = Open(keyPath_);
    settings->setValue(name, value);
    return Commit(*settings);
}

bool SettingsStore::WriteNumber(const QString& name, std::uint16_t value) {
    auto settings = Open(keyPath_);
    settings->setValue(name, static_cast<uint>(value));
    return Commit(*settings);
}

bool SettingsStore::WriteFlag(const QString& name) {
    auto settings = Open(keyPath_);
    settings->setValue(name, QString());
    return Commit(*settings);
}

bool SettingsStore::Remove(const QString& name) {
    auto settings = Open(keyPath_);
    settings->remove(name);
    return Commit(*settings);
}

QString SettingsStore::Text(const SettingDef& def) const {
    return ReadText(QLatin1String(def.name),
                    QString::fromUtf8(def.defaultText ? def.defaultText : ""));
}

std::uint16_t SettingsStore::Number(const SettingDef& def) const {
    return ReadNumber(QLatin1String(def.name), def.defaultNumber);
}

bool SettingsStore::Flag(const SettingDef& def) const {
    return HasValue(QLatin1String(def.name));
}

}  // namespace platform
