#pragma once

// What the operating system offers for a process by its identifier.

#include <QtGlobal>

namespace platform {

bool ProcessAlive(qint64 pid);
// The polite request to end (the program may clean up first).
bool AskProcessToEnd(qint64 pid);
// Ends it at once.
bool EndProcess(qint64 pid);

}  // namespace platform
