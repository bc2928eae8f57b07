#pragma once

// Free text sent as an SCPI string argument: in double quotes, with a double quote inside it
// doubled and line breaks turned into blanks, so no text typed by an operator or listed by an
// instrument can end the string or the command early.

#include <QString>

namespace session {

QString QuotedArgument(const QString& text);

}  // namespace session
