/*
 * Loads the list's icons once, when a CIconTable is built, and hands them out by name; toolbar and
 * window pictures are loaded directly through Resource, which first registers the compiled-in
 * pictures.
 */
#include "shell/views/icon_table.h"

#include <QDir>

// Stays outside any namespace because Q_INIT_RESOURCE does not work inside one. The static local
// makes repeated calls harmless.
void LinescopeInitResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(linescope);
        return true;
    }();
    (void)done;
}

namespace shell {

QStringList CIconTable::Names() {
    return {QStringLiteral("VI"), QStringLiteral("Tick"), QStringLiteral("Locked"),
            QStringLiteral("LogUpload"), QStringLiteral("Unknown"), QStringLiteral("Green"),
            QStringLiteral("Amber"), QStringLiteral("Red"), QStringLiteral("NotifyEmail"),
            QStringLiteral("NotifyText"), QStringLiteral("NotifyWindow"),
            QStringLiteral("NotifyAudio"), QStringLiteral("OtherUser"),
            // The status lamp's looks besides the colours.
            QStringLiteral("NotAnswering"), QStringLiteral("Lost"), QStringLiteral("Rebooting"),
            QStringLiteral("OldFirmware"), QStringLiteral("Disconnected")};
}

QIcon CIconTable::Resource(const QString& file) {
    LinescopeInitResources();
    return QIcon(QStringLiteral(":/icons/") + file + QStringLiteral(".svg"));
}

CIconTable::CIconTable() {
    for (const QString& name : Names()) {
        // File names are lower case: "NotifyEmail" loads ":/icons/notifyemail.svg". Resource
        // itself does not change case.
        icons_[name] = Resource(name.toLower());
    }
}

QIcon CIconTable::Icon(const QString& name) const {
    const auto it = icons_.find(name);
    return it == icons_.end() ? QIcon() : it->second;
}

}  // namespace shell
