#pragma once

// Time texts that do not depend on where the tests run: for one scope the local time zone is the
// one given and the time locale is "C" (whose short date is "%m/%d/%y"). Both come back after.

#include <QByteArray>
#include <QtGlobal>
#include <clocale>
#include <ctime>
#include <string>

namespace testing_support {

class ScopedTimeTexts {
public:
    explicit ScopedTimeTexts(const char* zone = "UTC0")
        : hadZone_(qEnvironmentVariableIsSet("TZ")),
          oldZone_(qgetenv("TZ")),
          oldLocale_(std::setlocale(LC_TIME, nullptr)) {
        qputenv("TZ", zone);
        tzset();
        std::setlocale(LC_TIME, "C");
    }
    ~ScopedTimeTexts() {
        std::setlocale(LC_TIME, oldLocale_.c_str());
        if (hadZone_) {
            qputenv("TZ", oldZone_);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeTexts(const ScopedTimeTexts&) = delete;
    ScopedTimeTexts& operator=(const ScopedTimeTexts&) = delete;

private:
    bool hadZone_;
    QByteArray oldZone_;
    std::string oldLocale_;
};

}  // namespace testing_support
