/*
 * Looks up the installation folder on each call, falling back to a default when the setting is
 * blank, and joins relative paths to it.
 */
#include "platform/install_dir.h"

#include <QDir>
#include <QStandardPaths>

#include "platform/settings_store.h"

namespace platform {

QString InstallDir() {
    QString dir = SettingsStore().Text(setting::kInstallDir).trimmed();
    if (dir.isEmpty()) {
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
              QStringLiteral("/M318V Linescope");
    }
    // Trailing separators of either kind go: "/opt/x//" becomes "/opt/x".
    while (dir.size() > 1 && (dir.endsWith(QLatin1Char('/')) || dir.endsWith(QLatin1Char('\\')))) {
        dir.chop(1);
    }
    return dir;
}

QString InstallPath(const QString& relative) {
    QString tail = relative;
    tail.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // With its leading slash dropped, "\\Database\\x.mdb" is joined as "Database/x.mdb".
    while (tail.startsWith(QLatin1Char('/'))) {
        tail.remove(0, 1);
    }
    return InstallDir() + QLatin1Char('/') + tail;
}

}  // namespace platform
