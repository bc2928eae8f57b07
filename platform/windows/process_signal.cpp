/*
 * Checks, asks and ends processes by their id. The request posts WM_CLOSE to the process's
 * top-level windows, which it may ignore, while EndProcess terminates it with no chance to clean
 * up.
 */
#include "platform/process_signal.h"

#include <windows.h>

namespace platform {

namespace {

BOOL CALLBACK CloseWindowOf(HWND window, LPARAM pid) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == static_cast<DWORD>(pid)) {
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

}  // namespace

bool ProcessAlive(qint64 pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return false;
    }
    // A process handle is signalled once the process has ended, so a zero wait that times out
    // means it still runs.
    const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

bool AskProcessToEnd(qint64 pid) {
    return pid > 0 && EnumWindows(CloseWindowOf, static_cast<LPARAM>(pid)) != FALSE;
}

bool EndProcess(qint64 pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return false;
    }
    const bool ended = TerminateProcess(process, 1) != FALSE;
    CloseHandle(process);
    return ended;
}

}  // namespace platform
