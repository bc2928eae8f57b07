#pragma once

// Settings with the semantics of the machine-wide registry key: text values of at most 255
// characters, numbers of which only the low 16 bits count, flags that count by presence alone.
// A value that cannot be read gives its default; a write creates the key when it is missing.

#include <QString>
#include <cstdint>

#include "platform/settings_table.h"

class QSettings;

namespace platform {

class SettingsStore {
public:
    // The application's own key; other keys (the Java environment's, ...) are named by their path.
    static const QString kApplicationKey;

    explicit SettingsStore(QString keyPath = kApplicationKey);

    QString ReadText(const QString& name, const QString& defaultValue) const;
    std::uint16_t ReadNumber(const QString& name, std::uint16_t defaultValue) const;
    bool HasValue(const QString& name) const;

    bool WriteText(const QString& name, const QString& value);
    bool WriteNumber(const QString& name, std::uint16_t value);
    bool WriteFlag(const QString& name);
    bool Remove(const QString& name);

    // Reads through the settings table: the table's default applies.
    QString Text(const SettingDef& def) const;
    std::uint16_t Number(const SettingDef& def) const;
    bool Flag(const SettingDef& def) const;

    // Makes every store of the process use exactly this INI file (tests give each test its own);
    // an empty path goes back to the environment's LINESCOPE_SETTINGS or the standard places.
    static void UseFile(const QString& path);
    static QString FileInUse();

    static constexpr int kMaxTextLength = 255;

private:
    bool Commit(QSettings& settings) const;

    QString keyPath_;
};

}  // namespace platform
