/*
 * Converts between seconds since 1970 and local calendar time through the C library, using the
 * process's time zone and LC_TIME locale.
 */
#include "platform/local_time.h"

#include <clocale>
#include <ctime>

namespace platform {

void InitLocale() {
    std::setlocale(LC_TIME, "");
}

QString FormatLocalTime(qint64 seconds, const char* format) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return {};
    }
    // A result that does not fit makes strftime return 0, so the text comes out empty.
    char buffer[256];
    // The format is the caller's choice by design; every caller passes a literal.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
#pragma GCC diagnostic pop
    return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(n));
}

qint64 LocalTimeToSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    // tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime work out whether daylight saving applies.
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    return t == static_cast<std::time_t>(-1) ? -1 : static_cast<qint64>(t);
}

}  // namespace platform
