#pragma once

// The settings the application object keeps for the whole run: loaded at start, the changed
// ones written at exit. Values read each time they are asked for (reconnection) are read here
// too, so every reader names them the same way.

#include <QString>
#include <QStringList>
#include <cstdint>

namespace app {

class CAppSettings {
public:
    // Reads "InstallDir", "LastEmail", "LastSMS", "UserName", "DatabaseWarn", "MultiInstance".
    // Returns one line for every number setting that is unreadable or out of range and was
    // replaced by its default, for the front end to show once.
    QStringList Load();
    const QStringList& LoadWarnings() const { return loadWarnings_; }
    // Writes "LastEmail", "LastSMS" and "UserName", each only when not empty; false when a write
    // failed.
    bool Save() const;

    const QString& InstallDir() const { return installDir_; }
    void SetInstallDir(const QString& dir) { installDir_ = dir; }
    const QString& UserName() const { return userName_; }
    void SetUserName(const QString& name) { userName_ = name; }
    const QString& LastEmail() const { return lastEmail_; }
    void SetLastEmail(const QString& address) { lastEmail_ = address; }
    const QString& LastPager() const { return lastPager_; }
    void SetLastPager(const QString& address) { lastPager_ = address; }
    std::uint16_t DatabaseWarnMegabytes() const { return databaseWarn_; }
    void SetDatabaseWarnMegabytes(std::uint16_t mb) { databaseWarn_ = mb; }
    bool SingleInstanceCheck() const { return singleInstanceCheck_; }

    // Read from the settings each time.
    static bool ReconnectEnabled();
    static QString ReconnectMinutesText();

    // The login name, else the host name.
    static QString DefaultUserName();

private:
    QString installDir_;
    QString userName_;
    QString lastEmail_;
    QString lastPager_;
    std::uint16_t databaseWarn_ = 25;
    bool singleInstanceCheck_ = true;
    QStringList loadWarnings_;
};

}  // namespace app
