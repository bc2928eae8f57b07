/*
 * Forms a program's file name on Windows: tool becomes tool.exe.
 */
#include "platform/child_process.h"

namespace platform {

QString ProgramFileName(const QString& baseName) {
    return baseName + QStringLiteral(".exe");
}

}  // namespace platform
