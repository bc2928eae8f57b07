#pragma once

// The pictures of the Instrument Manager list by name ("Green", "Tick", "NotifyEmail", ...),
// drawn as scalable images so they stay sharp at 16 pixels and on high-density screens.

#include <QIcon>
#include <QString>
#include <QStringList>
#include <map>

// Makes the pictures compiled into this library known to Qt; safe to call more than once.
void LinescopeInitResources();

namespace shell {

class CIconTable {
public:
    static constexpr int kIconSize = 16;

    CIconTable();
    // A null icon for an unknown name.
    QIcon Icon(const QString& name) const;
    static QStringList Names();

    // Toolbar and window pictures, by their file name in the resources.
    static QIcon Resource(const QString& file);

private:
    std::map<QString, QIcon> icons_;
};

}  // namespace shell
