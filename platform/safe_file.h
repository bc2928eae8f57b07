#pragma once

// File names and file writes that outside input cannot turn against the program.

#include <QByteArray>
#include <QString>

namespace platform {

// A file name as the operator's typed names are cleaned: blanks, tabs and line feeds removed from
// both ends, and every \ / : * ? " < > | removed, so the name cannot leave its folder.
QString CleanFileName(const QString& name);
// The two kinds of character the cleaning removes: anywhere, and at either end.
bool IsRemovedFromFileName(QChar c);
bool IsFileNameEdge(QChar c);

enum class FileMode { Binary, Text };

// Replaces the file's content as a whole: the new content is written beside the old file, synced
// to disk and only then renamed over it, so a crash at any point leaves the old or the new file
// and a write, sync or close that fails (a full disk) keeps the old file and returns false, with
// the reason in error when given. Text mode writes each line feed as the system's line end.
bool WriteFileSafely(const QString& path, const QByteArray& bytes,
                     FileMode mode = FileMode::Binary);
bool WriteFileSafely(const QString& path, const QByteArray& bytes, FileMode mode, QString* error);

// The steps of a safe write, for tests that make one of them fail as a full or broken disk would.
enum class SafeWriteStep { Write, Sync, Close, Rename };
namespace detail {
// Every later safe write of the process fails at this step with this errno until stopped.
void FailSafeWritesAt(SafeWriteStep step, int error);
void StopFailingSafeWrites();
}  // namespace detail

// Creates the folder and its parents when missing; true when it exists afterwards.
bool EnsureFolder(const QString& path);

}  // namespace platform
