#pragma once

// Diagnostics for the developer (the debugger's output on Windows, standard error here).

#include <QString>

namespace platform {

void DebugOutput(const QString& text);

}  // namespace platform
