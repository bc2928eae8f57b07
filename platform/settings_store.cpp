#include "platform/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/settings_backend.h"

namespace platform {

const QString SettingsStore::kApplicationKey =
    QStringLiteral("SOFTWARE\\Halvorn Technologies\\M318V Linescope");

namespace {

// Guards the settings file override below.
QMutex& OverrideMutex() {
    static QMutex mutex;
    return mutex;
}

QString& OverrideFile() {
    static QString path;
    return path;
}

}  // namespace

namespace detail {

namespace {

// QSettings has no parser over memory: the bytes go through a private folder of their own.
bool ParseIni(const QByteArray& bytes, QSettings::SettingsMap& map) {
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("read.ini"));
    QFile file(path);
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
        file.write(bytes) != bytes.size()) {
        return false;
    }
    file.close();
    const QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        return false;
    }
    for (const QString& key : ini.allKeys()) {
        map.insert(key, ini.value(key));
    }
    return true;
}

bool ReadIni(QIODevice& device, QSettings::SettingsMap& map) {
    return ParseIni(device.readAll(), map);
}

// A file that is not there holds no values; one that cannot be read or parsed fails.
bool ReadIniFile(const QString& path, QSettings::SettingsMap& map) {
    QFile file(path);
    if (!file.exists()) {
        return true;
    }
    return file.open(QIODevice::ReadOnly) && ParseIni(file.readAll(), map);
}

// The map in the INI form, checked by reading it back before any of it reaches the settings
// file, and the file's buffer flushed here so that a full disk fails the write: the settings
// object then keeps the old file instead of putting a cut-off copy in its place.
bool WriteIni(QIODevice& device, const QSettings::SettingsMap& map) {
    QByteArray bytes;
    {
        const QTemporaryDir folder;
        if (!folder.isValid()) {
            return false;
        }
        const QString path = folder.filePath(QStringLiteral("write.ini"));
        {
            QSettings ini(path, QSettings::IniFormat);
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                ini.setValue(it.key(), it.value());
            }
            ini.sync();
            if (ini.status() != QSettings::NoError) {
                return false;
            }
        }
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            bytes = file.readAll();
        } else if (!map.isEmpty()) {
            return false;
        }
    }
    QSettings::SettingsMap back;
    if (!ParseIni(bytes, back) || back.keys() != map.keys()) {
        return false;
    }
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (back.value(it.key()).toString() != it.value().toString()) {
            return false;
        }
    }
    if (device.write(bytes) != bytes.size()) {
        return false;
    }
    auto* file = qobject_cast<QFileDevice*>(&device);
    return file == nullptr || file->flush();
}

}  // namespace

QSettings::Format SettingsFileFormat() {
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("ini"), ReadIni, WriteIni);
    return format;
}

}  // namespace detail

SettingsStore::SettingsStore(QString keyPath) : keyPath_(std::move(keyPath)) {}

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

// A value as the text it stands for in the file: an unquoted one with commas in it is read by the
// INI reader as a list, which is joined again.
QString StoredText(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QLatin1Char(','));
    }
    return value.toString();
}

// One key's values as its files held them when they were read, with the files' stamps then: a
// read costs a look at the stamps instead of a settings object and a parse of the file.
struct KeySnapshot {
    QString overrideFile;
    QStringList files;
    std::vector<detail::FileStamp> stamps;
    bool readable = false;
    QHash<QString, QString> values;
};

// Guards the snapshots below; a snapshot itself never changes once made.
QMutex& SnapshotMutex() {
    static QMutex mutex;
    return mutex;
}

QHash<QString, std::shared_ptr<const KeySnapshot>>& Snapshots() {
    static QHash<QString, std::shared_ptr<const KeySnapshot>> snapshots;
    return snapshots;
}

void DropSnapshots() {
    QMutexLocker locker(&SnapshotMutex());
    Snapshots().clear();
}

bool StillCurrent(const KeySnapshot& snapshot, const QString& overrideFile) {
    // Without files (a registry) nothing tells a change: every read reads again.
    if (snapshot.overrideFile != overrideFile || snapshot.files.isEmpty()) {
        return false;
    }
    for (qsizetype at = 0; at < snapshot.files.size(); ++at) {
        if (!(detail::StampOf(snapshot.files.at(at)) ==
              snapshot.stamps.at(static_cast<size_t>(at)))) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<const KeySnapshot> ReadSnapshot(const QString& keyPath,
                                                const QString& overrideFile) {
    auto snapshot = std::make_shared<KeySnapshot>();
    snapshot->overrideFile = overrideFile;
    snapshot->files = detail::SettingsKeyFiles(overrideFile);
    // Stamped before the read: a write that comes meanwhile makes the next read read again.
    for (const QString& file : std::as_const(snapshot->files)) {
        snapshot->stamps.push_back(detail::StampOf(file));
    }
    if (snapshot->files.isEmpty()) {
        const std::unique_ptr<QSettings> settings = detail::OpenSettingsKey(
            keyPath, keyPath == SettingsStore::kApplicationKey, overrideFile);
        snapshot->readable = settings->status() == QSettings::NoError;
        for (const QString& key : settings->allKeys()) {
            snapshot->values.insert(key, StoredText(settings->value(key)));
        }
        return snapshot;
    }
    // Parsed here from the bytes as they are: a settings object would take a file rewritten
    // within the same millisecond at the same size for the one it read before.
    const QString section =
        detail::SettingsKeySection(keyPath, keyPath == SettingsStore::kApplicationKey);
    const QString prefix = section.isEmpty() ? QString() : section + QLatin1Char('/');
    snapshot->readable = true;
    for (const QString& file : std::as_const(snapshot->files)) {
        QSettings::SettingsMap map;
        if (!detail::ReadIniFile(file, map)) {
            snapshot->readable = false;
            snapshot->values.clear();
            break;
        }
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (!it.key().startsWith(prefix)) {
                continue;
            }
            const QString name = it.key().mid(prefix.size());
            if (!snapshot->values.contains(name)) {
                snapshot->values.insert(name, StoredText(it.value()));
            }
        }
    }
    return snapshot;
}

std::shared_ptr<const KeySnapshot> SnapshotOf(const QString& keyPath) {
    const QString overrideFile = SettingsStore::FileInUse();
    QMutexLocker locker(&SnapshotMutex());
    auto& snapshots = Snapshots();
    const auto found = snapshots.constFind(keyPath);
    if (found != snapshots.cend() && StillCurrent(**found, overrideFile)) {
        return *found;
    }
    std::shared_ptr<const KeySnapshot> fresh = ReadSnapshot(keyPath, overrideFile);
    snapshots.insert(keyPath, fresh);
    return fresh;
}

// The table's entry for a value that holds a number, or none.
const SettingDef* NumberSettingNamed(const QString& name) {
    for (const SettingDef* def : setting::kNumberSettings) {
        if (name == QLatin1String(def->name)) {
            return def;
        }
    }
    return nullptr;
}

}  // namespace

void SettingsStore::UseFile(const QString& path) {
    {
        QMutexLocker locker(&OverrideMutex());
        OverrideFile() = path;
    }
    DropSnapshots();
}

void SettingsStore::Refresh() {
    DropSnapshots();
}

std::optional<qint64> SettingsStore::ParseDecimal(const QString& text) {
    const QString trimmed = text.trimmed();
    qsizetype start = 0;
    if (!trimmed.isEmpty() &&
        (trimmed.front() == QLatin1Char('+') || trimmed.front() == QLatin1Char('-'))) {
        start = 1;
    }
    if (start == trimmed.size()) {
        return std::nullopt;
    }
    for (qsizetype i = start; i < trimmed.size(); ++i) {
        const QChar c = trimmed.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    bool ok = false;
    // Base 10 always: a leading zero is not an octal prefix.
    const qlonglong value = trimmed.toLongLong(&ok, 10);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

std::optional<QString> SettingsStore::Problem(const SettingDef& def, const QString& raw) {
    const QString shownDefault = def.kind == SettingKind::Number
                                     ? QString::number(def.defaultNumber)
                                     : (def.defaultText != nullptr && *def.defaultText != '\0'
                                            ? QString::fromUtf8(def.defaultText)
                                            : QStringLiteral("the default"));
    const QString head = QLatin1String(def.name) + QLatin1Char('=') + raw;
    const std::optional<qint64> value = ParseDecimal(raw);
    if (!value) {
        return head + QStringLiteral(" is not a decimal number; using ") + shownDefault;
    }
    if (*value < def.minimum || *value > def.maximum) {
        return head +
               QStringLiteral(" is out of range %1..%2; using ").arg(def.minimum).arg(def.maximum) +
               shownDefault;
    }
    return std::nullopt;
}

std::optional<QString> SettingsStore::RawValue(const QString& name) const {
    const std::shared_ptr<const KeySnapshot> snapshot = SnapshotOf(keyPath_);
    const auto found = snapshot->values.constFind(name);
    if (!snapshot->readable || found == snapshot->values.cend()) {
        return std::nullopt;
    }
    // The registry reader's buffer holds 255 characters and the terminating zero.
    QString value = found->left(kMaxTextLength);
    if (keyPath_ == kApplicationKey) {
        if (const SettingDef* def = NumberSettingNamed(name);
            def != nullptr && Problem(*def, value)) {
            return std::nullopt;
        }
    }
    return value;
}

QString SettingsStore::ReadText(const QString& name, const QString& defaultValue) const {
    return RawValue(name).value_or(defaultValue);
}

std::uint16_t SettingsStore::ReadNumber(const QString& name, std::uint16_t defaultValue) const {
    const std::optional<QString> text = RawValue(name);
    if (!text) {
        return defaultValue;
    }
    const std::optional<qint64> value = ParseDecimal(*text);
    if (!value) {
        return defaultValue;
    }
    return static_cast<std::uint16_t>(static_cast<quint64>(*value) & 0xFFFFU);
}

bool SettingsStore::HasValue(const QString& name) const {
    return RawValue(name).has_value();
}

QStringList SettingsStore::CheckNumbers() const {
    QStringList warnings;
    if (keyPath_ != kApplicationKey) {
        return warnings;
    }
    const std::shared_ptr<const KeySnapshot> snapshot = SnapshotOf(keyPath_);
    if (!snapshot->readable) {
        return warnings;
    }
    for (const SettingDef* def : setting::kNumberSettings) {
        const auto found = snapshot->values.constFind(QLatin1String(def->name));
        if (found == snapshot->values.cend()) {
            continue;
        }
        const QString raw = found->left(kMaxTextLength);
        if (const std::optional<QString> problem = Problem(*def, raw)) {
            warnings.append(*problem);
        }
    }
    return warnings;
}

bool SettingsStore::Commit(QSettings& settings) const {
    settings.sync();
    // Whatever reached the file, the next read takes it from there.
    DropSnapshots();
    return settings.status() == QSettings::NoError;
}

bool SettingsStore::WriteText(const QString& name, const QString& value) {
    auto settings = Open(keyPath_);
    settings->setValue(name, value);
    return Commit(*settings);
}

bool SettingsStore::WriteTexts(const QList<QPair<QString, QString>>& values) {
    auto settings = Open(keyPath_);
    for (const auto& [name, value] : values) {
        settings->setValue(name, value);
    }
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

bool SettingsStore::FlagOff(const SettingDef& def) const {
    const std::optional<QString> value = RawValue(QLatin1String(def.name));
    if (!value) {
        return false;
    }
    const QString word = value->trimmed().toLower();
    return word == QLatin1String("0") || word == QLatin1String("n") ||
           word == QLatin1String("no") || word == QLatin1String("off") ||
           word == QLatin1String("false");
}

}  // namespace platform
