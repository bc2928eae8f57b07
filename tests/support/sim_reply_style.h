#pragma once

// The simulator's reply style for this test run: LINESCOPE_SIM_REPLY_STYLE (own or generic) lets
// a suite run once more against instruments that answer as general-purpose SCPI servers do.

#include <QString>
#include <QStringList>

namespace testing_support {

inline QStringList ReplyStyleArguments() {
    const QString style = qEnvironmentVariable("LINESCOPE_SIM_REPLY_STYLE");
    if (style.isEmpty()) {
        return {};
    }
    return {QStringLiteral("--reply-style"), style};
}

}  // namespace testing_support
