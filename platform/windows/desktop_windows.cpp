#include "platform/desktop_windows.h"

namespace platform {

// The windows of this system's desktop are not looked at yet: callers get the desktop without
// windows.
ADesktopWindows* ReachableSystemDesktopWindows() {
    return nullptr;
}

}  // namespace platform
