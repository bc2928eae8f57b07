#pragma once

// Where the read-only files the programs ship with lie (the operator's guide, the icons, the
// simulator's scenarios, the install utility's SQL scripts). An installed program finds them in
// the data folder that belongs to its bin/ folder ("../share/linescope" in the standard layout);
// a program in a build tree finds them beside itself, where the build copies them. Nothing here
// depends on more than Qt Core, so the stand-alone programs compile it in.

#include <QString>
#include <QStringList>

namespace platform {

// The folders searched for data, best first, for a program that lies in programFolder.
QStringList DataFolderCandidates(const QString& programFolder);

// The running program's folder, or the one SetProgramFolder() gave.
QString ProgramFolder();

// Makes the data look-up act as if the program lay in folder; an empty folder restores the
// running program's own. For tests that stand in for an installed program.
void SetProgramFolder(const QString& folder);

// The first candidate path of relative (a file or a folder, written with "/") that exists, for
// the given program folder or the running program's; empty when none exists.
QString FindDataFile(const QString& relative, const QString& programFolder);
QString FindDataFile(const QString& relative);

// Where relative belongs in the installed layout, whether or not it is there: the path to name
// when a file is missing.
QString InstalledDataPath(const QString& relative);

}  // namespace platform
