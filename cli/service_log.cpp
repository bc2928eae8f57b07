/*
 * Filters log events by level and writes those that pass to standard error, one line each. The
 * threshold and the form of the level are shared by the whole process: SetLogThreshold sets both,
 * LogWanted and Log read them, so a change counts for the lines that follow.
 */
#include "cli/service_log.h"

#include <QByteArray>
#include <cstdio>

namespace cli {

namespace {

struct LevelName {
    LogLevel level;
    const char* name;
};

constexpr LevelName kLevels[] = {
    {LogLevel::Error, "error"}, {LogLevel::Warning, "warning"}, {LogLevel::Notice, "notice"},
    {LogLevel::Info, "info"},   {LogLevel::Debug, "debug"},
};

LogLevel g_threshold = LogLevel::Error;
bool g_journalPrefix = false;

}  // namespace

std::optional<LogLevel> ParseLogLevel(const QString& word) {
    for (const LevelName& entry : kLevels) {
        if (word == QLatin1String(entry.name)) {
            return entry.level;
        }
    }
    return std::nullopt;
}

const char* LogLevelName(LogLevel level) {
    for (const LevelName& entry : kLevels) {
        if (entry.level == level) {
            return entry.name;
        }
    }
    return "info";
}

void SetLogThreshold(LogLevel threshold, bool journalPrefix) {
    g_threshold = threshold;
    g_journalPrefix = journalPrefix;
}

bool LogWanted(LogLevel level) {
    // The graver level has the smaller number: with the threshold at Warning (4), Error (3) passes
    // and Notice (5) is dropped.
    return static_cast<int>(level) <= static_cast<int>(g_threshold);
}

void Log(LogLevel level, const QString& text) {
    if (!LogWanted(level)) {
        return;
    }
    QString shown = text.trimmed();
    // The pair is replaced first; otherwise each CR LF would leave two blanks.
    shown.replace(QLatin1String("\r\n"), QLatin1String(" "));
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    shown.replace(QLatin1Char('\r'), QLatin1Char(' '));
    QByteArray line = g_journalPrefix ? '<' + QByteArray::number(static_cast<int>(level)) + '>'
                                      : QByteArray(LogLevelName(level)) + ": ";
    line += shown.toUtf8();
    line += '\n';
    // One write per line, so lines of a line-buffered or shared stream never interleave.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

}  // namespace cli
