/*
 * Redirects the settings store through a static call, so TempSettings objects alive together share
 * one redirection.
 */
#include "tests/support/temp_settings.h"

namespace testing_support {

TempSettings::TempSettings() : path_(dir_.filePath(QStringLiteral("settings.ini"))) {
    platform::SettingsStore::UseFile(path_);
}

TempSettings::~TempSettings() {
    platform::SettingsStore::UseFile(QString());
}

}  // namespace testing_support
