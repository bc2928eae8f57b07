#include <pwd.h>
#include <unistd.h>

#include "platform/host_identity.h"

namespace platform {

QString LoginName() {
    // The account of the process, not the environment, which a launcher may have changed.
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_name) {
        return QString::fromLocal8Bit(entry->pw_name).left(127);
    }
    return qEnvironmentVariable("USER").left(127);
}

}  // namespace platform
