/*
 * Opens a settings key under HKEY_LOCAL_MACHINE or, when an override file is named, in that INI
 * file instead, and describes a file's state by its size and times.
 */
#include "platform/settings_backend.h"

#include <QFileInfo>

namespace platform::detail {

std::unique_ptr<QSettings> OpenSettingsKey(const QString& keyPath, bool /*isApplicationKey*/,
                                           const QString& overrideFile) {
    if (!overrideFile.isEmpty()) {
        return std::make_unique<QSettings>(overrideFile, QSettings::IniFormat);
    }
    return std::make_unique<QSettings>(QStringLiteral("HKEY_LOCAL_MACHINE\\") + keyPath,
                                       QSettings::NativeFormat);
}

// The registry has no file: its keys are read through a settings object each time.
QStringList SettingsKeyFiles(const QString& overrideFile) {
    return overrideFile.isEmpty() ? QStringList() : QStringList{overrideFile};
}

QString SettingsKeySection(const QString& /*keyPath*/, bool /*isApplicationKey*/) {
    return {};
}

FileStamp StampOf(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return {};
    }
    FileStamp stamp;
    // Device and inode stay zero here, leaving size and times to tell one state from another.
    stamp.device = 0;
    stamp.inode = 0;
    stamp.size = info.size();
    // Milliseconds times 1,000,000 give nanoseconds: 1500 ms becomes 1,500,000,000, with nothing
    // finer than a millisecond.
    stamp.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
    stamp.changedNs = info.metadataChangeTime().toMSecsSinceEpoch() * 1000000;
    return stamp;
}

}  // namespace platform::detail
