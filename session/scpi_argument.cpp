/*
 * Inner quotes are doubled before the outer pair is added, so a"b becomes "a""b" with single outer
 * quotes.
 */
#include "session/scpi_argument.h"

namespace session {

QString QuotedArgument(const QString& text) {
    QString inner = text;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    inner.replace(QLatin1Char('\r'), QLatin1Char(' '));
    inner.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

}  // namespace session
