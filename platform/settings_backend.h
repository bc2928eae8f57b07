#pragma once

// Opens the storage behind one settings key; one implementation per operating system.

#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>

namespace platform::detail {

// overrideFile: when not empty, exactly this INI file holds every key.
std::unique_ptr<QSettings> OpenSettingsKey(const QString& keyPath, bool isApplicationKey,
                                           const QString& overrideFile);

// Every file whose contents make up the keys as OpenSettingsKey reads them, the first one's value
// of a key counting.
QStringList SettingsKeyFiles(const QString& overrideFile);
// The section of those files that holds the key's values; empty: the top level.
QString SettingsKeySection(const QString& keyPath, bool isApplicationKey);

// What a file is at this moment; any write, replacement, creation or removal changes it.
struct FileStamp {
    qint64 device = -1;  // -1 throughout: the file is not there
    qint64 inode = -1;
    qint64 size = -1;
    qint64 modifiedNs = -1;
    qint64 changedNs = -1;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const QString& path);

}  // namespace platform::detail
