/*
 * Reads the Windows user name, empty on failure; the returned size counts the closing null, hence
 * the minus one.
 */
#include <windows.h>

#include "platform/host_identity.h"

namespace platform {

QString LoginName() {
    wchar_t buffer[128] = {};
    DWORD size = 128;
    if (::GetUserNameW(buffer, &size) == 0 || size == 0) {
        return {};
    }
    return QString::fromWCharArray(buffer, static_cast<int>(size - 1));
}

}  // namespace platform
