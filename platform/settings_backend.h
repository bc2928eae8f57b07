#pragma once

// Opens the storage behind one settings key; one implementation per operating system.

#include <QSettings>
#include <QString>
#include <memory>

namespace platform::detail {

// overrideFile: when not empty, exactly this INI file holds every key.
std::unique_ptr<QSettings> OpenSettingsKey(const QString& keyPath, bool isApplicationKey,
                                           const QString& overrideFile);

}  // namespace platform::detail
