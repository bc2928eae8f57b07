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

// Replaces the file's content as a whole (a crash mid-write keeps the old file). Text mode writes
// each line feed as the system's line end.
bool WriteFileSafely(const QString& path, const QByteArray& bytes,
                     FileMode mode = FileMode::Binary);

// Creates the folder and its parents when missing; true when it exists afterwards.
bool EnsureFolder(const QString& path);

}  // namespace platform
