#pragma once

// Every value of the application's settings key, with its kind and default, in one place.
// Readers name a value through this table so the name, kind and default cannot drift apart.

#include <cstdint>

namespace platform {

enum class SettingKind { Text, Number, Flag };

struct SettingDef {
    const char* name;
    SettingKind kind;
    const char* defaultText;      // Text values
    std::uint16_t defaultNumber;  // Number values
    // Numbers, and texts that hold a decimal number: the values taken as they stand. A value
    // outside them, or not written in decimal digits, counts as missing, so its default applies.
    std::int64_t minimum = 0;
    std::int64_t maximum = -1;

    constexpr bool Ranged() const { return minimum <= maximum; }
};

namespace setting {
// clang-format off
inline constexpr SettingDef kInstallDir      {"InstallDir",       SettingKind::Text,   "",      0};
inline constexpr SettingDef kUserName        {"UserName",         SettingKind::Text,   "",      0};
inline constexpr SettingDef kLastEmail       {"LastEmail",        SettingKind::Text,   "",      0};
inline constexpr SettingDef kLastSms         {"LastSMS",          SettingKind::Text,   "",      0};
inline constexpr SettingDef kDatabaseWarn    {"DatabaseWarn",     SettingKind::Number, nullptr, 25,    1, 65535};
inline constexpr SettingDef kMultiInstance   {"MultiInstance",    SettingKind::Flag,   nullptr, 0};
inline constexpr SettingDef kReconnectLan    {"Reconnect LAN",    SettingKind::Text,   "Y",     0};
inline constexpr SettingDef kReconLanTime    {"Recon LAN Time",   SettingKind::Text,   "60",    0,     -9999, 9999};
// The pause, in seconds, before the first automatic reconnection after a loss (and before a
// failed first connect of the console tool is tried again); it doubles while the instrument
// takes no connection, up to a minute.
inline constexpr SettingDef kReconnectRetry  {"ReconnectRetrySeconds", SettingKind::Number, nullptr, 2, 1, 60};
inline constexpr SettingDef kSocketTimeout   {"SocketTimeout",    SettingKind::Number, nullptr, 20,    1, 3600};
// The longest reply line accepted from an instrument, in KiB.
inline constexpr SettingDef kReplyLineLimit  {"ReplyLineLimitKB", SettingKind::Number, nullptr, 64,    1, 16384};
// The 95th percentile of a link's round trips, in ms, past which the link counts as slow; 0: never.
inline constexpr SettingDef kSlowLinkMs      {"SlowLinkMs",       SettingKind::Number, nullptr, 500,   0, 60000};
// The longest wait of one results database statement for a lock another program holds, in
// seconds; past it the values go to the local journal and are written later.
inline constexpr SettingDef kDatabaseWait    {"DatabaseWaitSeconds", SettingKind::Number, nullptr, 5, 1, 3600};
inline constexpr SettingDef kUpgradeSite     {"HalvornUpgrade",   SettingKind::Text,   "https://support.halvorn.example/linescope", 0};
inline constexpr SettingDef kSecretKey       {"Secret Key",       SettingKind::Flag,   nullptr, 0};
inline constexpr SettingDef kNotifyPersist   {"NotifyPersist",    SettingKind::Flag,   nullptr, 0};
inline constexpr SettingDef kReportPersist   {"ReportPersist",    SettingKind::Flag,   nullptr, 0};
inline constexpr SettingDef kLedFreq         {"LEDFreq",          SettingKind::Text,   "5",     0,     -86400, 86400};
inline constexpr SettingDef kMrsFreq         {"MRSFreq",          SettingKind::Text,   "10",    0,     -86400, 86400};
inline constexpr SettingDef kNoLeds          {"NoLEDS",           SettingKind::Flag,   nullptr, 0};
inline constexpr SettingDef kPJavaSite       {"PJavaSite",        SettingKind::Text,   "https://java.vendor.example/download", 0};
inline constexpr SettingDef kViPort          {"VI Port",          SettingKind::Number, nullptr, 5002,  1, 65535};
inline constexpr SettingDef kApplicationPos  {"ApplicationPos",   SettingKind::Text,   "",      0};
inline constexpr SettingDef kLastReason      {"LastReason",       SettingKind::Text,   "",      0};
inline constexpr SettingDef kScpiPort        {"SCPI Port",        SettingKind::Text,   "24789", 0,     1, 65535};
inline constexpr SettingDef kMaxUsers        {"MaxUsers",         SettingKind::Text,   "",      0,     0, 1000};
inline constexpr SettingDef kSocketLog       {"SocketLog",        SettingKind::Flag,   nullptr, 0};
inline constexpr SettingDef kSqlTimeout      {"SQLTimeout",       SettingKind::Text,   "60",    0,     -86400, 86400};
inline constexpr SettingDef kMailvaneThread  {"MailvaneThreadID", SettingKind::Text,   "",      0};
inline constexpr SettingDef kEmailTested     {"EmailTested",      SettingKind::Text,   "N",     0};

// Where the results database lives (the install library reads these by name, as it stands alone):
// engine "SQLite" (embedded, the default), "PostgreSQL" or "SQLServer", with its server, port,
// user and the system service to start; never a password.
inline constexpr SettingDef kDatabaseEngine  {"DatabaseEngine",   SettingKind::Text,   "SQLite", 0};
inline constexpr SettingDef kDatabaseServer  {"DatabaseServer",   SettingKind::Text,   "",      0};
inline constexpr SettingDef kDatabasePort    {"DatabasePort",     SettingKind::Text,   "",      0};
inline constexpr SettingDef kDatabaseUser    {"DatabaseUser",     SettingKind::Text,   "",      0};
inline constexpr SettingDef kDatabaseService {"DatabaseService",  SettingKind::Text,   "",      0};

// The Java environment the remote front ends run in has a section of its own, as its installer
// would write it; "JavaHome" is its installation folder.
inline constexpr const char* kJavaEnvironmentKey =
    "SOFTWARE\\Sun Microsystems, Inc.\\PersonalJava 3.1 emulation environment\\3.1";
inline constexpr SettingDef kJavaHome        {"JavaHome",         SettingKind::Text,   "",      0};

// Every value that holds a number, checked when the settings are loaded. "MaxUsers" is the user
// limit less 2 (absent: a limit of 6); "LEDFreq", "MRSFreq" and "SQLTimeout" below their floor
// (negative ones too) count as the floor; "Recon LAN Time" counts by its absolute value, of at
// most four digits as the Options dialog types it.
inline constexpr const SettingDef* kNumberSettings[] = {
    &kDatabaseWarn, &kReconLanTime, &kSocketTimeout, &kLedFreq,  &kMrsFreq,
    &kViPort,       &kScpiPort,     &kMaxUsers,      &kSqlTimeout, &kReplyLineLimit,
    &kSlowLinkMs,   &kReconnectRetry,
};
// clang-format on
}  // namespace setting

}  // namespace platform
