#pragma once

// The remote GUI's files under the base folder: one folder of jar files per instrument software
// version, the table of Java main classes, the table of compatible versions, and the copy that
// installs picked jar files. Every function takes the folder, so none depends on settings.

#include <QString>
#include <QStringList>
#include <functional>

namespace remotegui {

inline constexpr int kMinimumJarFiles = 3;
inline constexpr const char* kWorkspaceFile = "M318V_workspace.dat";
inline constexpr const char* kVersionsFile = "M318V_versions.dat";
inline constexpr const char* kDefaultMainClass = "com.halvorn.kpz.lynde.MainWorkspace";
inline constexpr int kInstallTimeLimitMs = 30000;

// A version names a folder directly below the base folder: not empty, not "." or "..", and
// without a path separator, so no instrument can make us read or write elsewhere.
bool IsSafeVersionName(const QString& version);

// The jar files of the version's folder by file name, sorted; empty for an unsafe version.
QStringList JarFiles(const QString& baseDir, const QString& version);
// At least kMinimumJarFiles jar files in the version's folder.
bool IsVersionInstalled(const QString& baseDir, const QString& version);

// Fields of one line split at commas with the blanks around each removed.
QStringList SplitFields(const QString& line, bool keepEmpty);

// The Java main class for the version: the first workspace line whose first field equals the
// version exactly; a class name that is not a plain dotted Java name is not taken, so the file
// cannot slip an option to the runtime. The default without a match or file.
QString MainClassFor(const QString& baseDir, const QString& version);
// Whether a workspace line names a main class for the version.
bool HasWorkspaceEntry(const QString& baseDir, const QString& version);

// The installed version the versions file maps the version to (last matching line, first field
// without regard to case); empty when none.
QString MappedVersion(const QString& baseDir, const QString& version);

// Appends "version,compatible" to the versions file, keeping its non-empty lines; false (and
// nothing written) when the file does not exist or cannot be rewritten.
bool AddCompatibility(const QString& baseDir, const QString& version, const QString& compatible);

// The folders whose names hold exactly two dots, sorted: the versions the operator may choose.
QStringList InstalledVersions(const QString& baseDir);

// The version whose files serve for the instrument's version: itself when installed, else its
// mapping when that is installed; empty when neither (the operator must be asked).
QString ChooseVersion(const QString& baseDir, const QString& version);

enum class InstallResult { Installed, TooFewFiles, BadVersion, CopyFailed, TimedOut };

// Called after each file with the number copied and the total; returning false gives up.
using InstallProgress = std::function<bool(int copied, int total)>;

// Copies the picked files into the version's folder (made when missing). Fewer than
// kMinimumJarFiles files copy nothing. Each file is written under a temporary name and renamed
// when complete, so a copy given up (time limit, progress answer, failure) leaves no half file.
InstallResult InstallJarFiles(const QString& baseDir, const QString& version,
                              const QStringList& sourcePaths, const InstallProgress& progress = {},
                              int timeLimitMs = kInstallTimeLimitMs);

}  // namespace remotegui
