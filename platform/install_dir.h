#pragma once

// The installation folder: the "InstallDir" setting, else the per-user data folder, never the
// file-system root; and paths below it built from the system's backslash-separated parts.

#include <QString>

namespace platform {

QString InstallDir();

// InstallDir() joined with a relative path written with backslashes ("\\Database\\x.mdb").
QString InstallPath(const QString& relative);

}  // namespace platform
