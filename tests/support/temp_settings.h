#pragma once

// Gives one test its own settings file for as long as the object lives.

#include <QString>
#include <QTemporaryDir>

#include "platform/settings_store.h"

namespace testing_support {

class TempSettings {
public:
    TempSettings();
    ~TempSettings();

    TempSettings(const TempSettings&) = delete;
    TempSettings& operator=(const TempSettings&) = delete;

    const QString& Path() const { return path_; }
    // The folder that holds the settings file, free for the test's other files.
    QString Dir() const { return dir_.path(); }
    platform::SettingsStore& Store() { return store_; }

private:
    QTemporaryDir dir_;
    QString path_;
    platform::SettingsStore store_;
};

}  // namespace testing_support
