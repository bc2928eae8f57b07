#pragma once

// Local-time texts in the C library's strftime formats ("%x  %H:%M:%S", "%H:%M:%S %x", ...), so
// "%x" is the short date of the user's locale once the program has called InitLocale().

#include <QString>
#include <QtGlobal>

namespace platform {

// Takes the user's locale for dates and times (LC_TIME); called once at program start.
void InitLocale();

QString FormatLocalTime(qint64 seconds, const char* format);

// Seconds since 1970 of a local calendar time; -1 when it cannot be represented.
qint64 LocalTimeToSeconds(int year, int month, int day, int hour, int minute, int second);

}  // namespace platform
