/*
 * Joins a relative path to installDir: "\Logging" under "C:/App/" gives "C:/App/Logging", and an
 * empty path gives the folder itself.
 */
#include "session/session_context.h"

namespace session {

QString CSessionContext::Path(const QString& relative) const {
    QString tail = relative;
    tail.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (tail.startsWith(QLatin1Char('/'))) {
        tail.remove(0, 1);
    }
    QString base = installDir;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return tail.isEmpty() ? base : base + QLatin1Char('/') + tail;
}

}  // namespace session
