/*
 * Writes the text to standard error as a prefixed line in the local 8-bit encoding.
 */
#include "platform/debug_output.h"

#include <cstdio>

namespace platform {

void DebugOutput(const QString& text) {
    const QByteArray line = text.toLocal8Bit();
    std::fprintf(stderr, "linescope: %s\n", line.constData());
}

}  // namespace platform
