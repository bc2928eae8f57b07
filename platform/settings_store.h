#pragma once

// Settings with the semantics of the machine-wide registry key: text values of at most 255
// characters, numbers of which only the low 16 bits count, flags that count by presence alone.
// A value that cannot be read gives its default; a write creates the key when it is missing.
// Numbers are decimal only, and a value of the table's that holds a number counts as missing
// when it is not one or lies outside its range, so every reader gets the default.

#include <QList>
#include <QPair>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "platform/settings_table.h"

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
    // Several values in one write of the file: all of them or none reach it.
    bool WriteTexts(const QList<QPair<QString, QString>>& values);
    bool WriteNumber(const QString& name, std::uint16_t value);
    bool WriteFlag(const QString& name);
    bool Remove(const QString& name);

    // Reads through the settings table: the table's default applies.
    QString Text(const SettingDef& def) const;
    std::uint16_t Number(const SettingDef& def) const;
    bool Flag(const SettingDef& def) const;
    // A flag present with a value that says no ("0", "n", "no", "off", "false", in any letter
    // case): the one way to switch off what a flag's absence leaves on.
    bool FlagOff(const SettingDef& def) const;

    // Makes every store of the process use exactly this INI file (tests give each test its own);
    // an empty path goes back to the environment's LINESCOPE_SETTINGS or the standard places.
    static void UseFile(const QString& path);
    static QString FileInUse();
    // Reads hold what the files held when last read, for as long as the files stay untouched;
    // this makes the next read read them again all the same (the supervisor's reload).
    static void Refresh();

    static constexpr int kMaxTextLength = 255;

    // One line per value of the table's that holds a number and is present but unreadable or out
    // of range, naming the key, the value and the default used instead, for the operator to see
    // once at start-up ("SocketTimeout=65536 is out of range 1..3600; using 20").
    QStringList CheckNumbers() const;

    // Optional sign and decimal digits with blanks around them; nothing otherwise.
    static std::optional<qint64> ParseDecimal(const QString& text);
    // Why the value does not do for the setting, or nothing when it does.
    static std::optional<QString> Problem(const SettingDef& def, const QString& raw);

private:
    // The value as stored, or nothing when missing or when a number setting cannot take it.
    std::optional<QString> RawValue(const QString& name) const;

    bool Commit(QSettings& settings) const;

    QString keyPath_;
};

namespace detail {
// The INI files behind the settings on systems without a registry: the usual INI form, written
// so that a write that fails (a full disk) keeps the old file and is reported.
QSettings::Format SettingsFileFormat();
}  // namespace detail

}  // namespace platform
