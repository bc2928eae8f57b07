#pragma once

// The supervisor's log on standard error: one line per event, with its level. Where standard
// error is the journal the level goes as the "<N>" prefix the journal reads (3 error ... 7
// debug); elsewhere as a word ("warning: link lost"). Lines below the chosen level are dropped.

#include <QString>
#include <optional>

namespace cli {

enum class LogLevel { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// "error", "warning", "notice", "info" or "debug"; nothing otherwise.
std::optional<LogLevel> ParseLogLevel(const QString& word);
const char* LogLevelName(LogLevel level);

// Until this is called, errors alone are written, with the level as a word.
void SetLogThreshold(LogLevel threshold, bool journalPrefix);
bool LogWanted(LogLevel level);

// Line breaks in the text become blanks: one event stays one line.
void Log(LogLevel level, const QString& text);

}  // namespace cli
