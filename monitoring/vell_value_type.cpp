/*
 * Implements the typed values on a base that supplies fixed defaults and do-nothing setters, where
 * each class overrides the accessors of its own type. Every text form goes through KeepText, which
 * stores it in the base and hands it back. Constructors call Format() so that a text is kept from
 * the start, and Clone() builds a new object from the raw value, so a null marker is copied like
 * any other value.
 */
#include "monitoring/vell_value_type.h"

#include <charconv>
#include <iterator>
#include <utility>

#include "platform/local_time.h"

namespace monitoring {

namespace {

constexpr qint64 kSecondsPerDay = 24LL * 60 * 60;

// "%f": six decimals with a decimal point whatever the locale, because these texts are also read
// back (the notify file's thresholds).
QString FormatSixDecimals(double value) {
    // Room for the largest double written out in full.
    char buffer[400];
    // The longest finite result has 317 characters: a sign, 309 digits, the point and six
    // decimals. to_chars writes no terminating zero, so the length is taken from result.ptr.
    const std::to_chars_result result =
        std::to_chars(std::begin(buffer), std::end(buffer), value, std::chars_format::fixed, 6);
    if (result.ec != std::errc()) {
        return {};
    }
    return QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
}

}  // namespace

CVellValueType::CVellValueType(QLatin1String typeName) : typeName_(typeName) {}

void CVellValueType::SetTime(qint64 /*seconds*/) {}
void CVellValueType::SetDouble(double /*value*/) {}
void CVellValueType::SetString(const QString& /*value*/) {}
void CVellValueType::SetBool(qint32 /*value*/) {}
void CVellValueType::SetLong(qint32 /*value*/) {}

qint64 CVellValueType::GetTime() const {
    // Worked out on demand: the local-time conversion costs a time-zone file check, and
    // values are made by the thousand each measurement tick.
    return platform::LocalTimeToSeconds(2000, 1, 1, 0, 0, 0);
}
double CVellValueType::GetDouble() const {
    return defaultDouble_;
}
QString CVellValueType::GetString() const {
    return defaultString_;
}
qint32 CVellValueType::GetBool() const {
    return defaultBool_;
}
qint32 CVellValueType::GetLong() const {
    return defaultLong_;
}

QString CVellValueType::KeepText(QString text) const {
    text_ = std::move(text);
    return text_;
}

CVellBoolType::CVellBoolType(qint32 value) : CVellValueType(kTypeName), value_(value) {
    // Inside a constructor the virtual call resolves to this class's own Format(), so value_ must
    // be set before it, as the initializer list does.
    Format();
}

void CVellBoolType::SetBool(qint32 value) {
    // The kept text still shows the old value until Format() runs again.
    value_ = value;
}
qint32 CVellBoolType::GetBool() const {
    return value_;
}

QString CVellBoolType::Format() const {
    // The marker 2 gives an empty text; 0 gives "0", 1 gives "1", and any other number is written
    // as it is.
    return KeepText(value_ == kNull ? QString() : QString::number(value_));
}

std::unique_ptr<CVellValueType> CVellBoolType::Clone() const {
    return std::make_unique<CVellBoolType>(value_);
}

CVellLongType::CVellLongType(qint32 value) : CVellValueType(kTypeName), value_(value) {
    Format();
}

void CVellLongType::SetLong(qint32 value) {
    value_ = value;
}
qint32 CVellLongType::GetLong() const {
    return value_;
}

QString CVellLongType::Format() const {
    return KeepText(value_ == kNull ? QString() : QString::number(value_));
}

std::unique_ptr<CVellValueType> CVellLongType::Clone() const {
    return std::make_unique<CVellLongType>(value_);
}

CVellDoubleType::CVellDoubleType(double value) : CVellValueType(kTypeName), value_(value) {
    Format();
}

void CVellDoubleType::SetDouble(double value) {
    value_ = value;
}
double CVellDoubleType::GetDouble() const {
    return value_;
}

QString CVellDoubleType::Format() const {
    // Not-a-number equals nothing, so it passes the marker test and is written out as text; 0.5
    // becomes "0.500000".
    return KeepText(value_ == kNull ? QString() : FormatSixDecimals(value_));
}

std::unique_ptr<CVellValueType> CVellDoubleType::Clone() const {
    return std::make_unique<CVellDoubleType>(value_);
}

CVellCStringType::CVellCStringType(const QString& value)
    : CVellValueType(kTypeName), value_(value) {
    Format();
}

void CVellCStringType::SetString(const QString& value) {
    value_ = value;
    // Unlike the other setters, this one refreshes the kept text at once.
    KeepText(value);
}

QString CVellCStringType::GetString() const {
    return value_;
}
QString CVellCStringType::Format() const {
    return KeepText(value_);
}

std::unique_ptr<CVellValueType> CVellCStringType::Clone() const {
    return std::make_unique<CVellCStringType>(value_);
}

CVellCTimeType::CVellCTimeType(qint64 seconds) : CVellValueType(kTypeName), value_(seconds) {
    Format();
}

void CVellCTimeType::SetTime(qint64 seconds) {
    value_ = seconds;
}
qint64 CVellCTimeType::GetTime() const {
    return value_;
}

QString CVellCTimeType::Format() const {
    // Zero is the marker, so the first second of 1970 cannot be shown as a time.
    return KeepText(value_ == kNull ? QString() : platform::FormatLocalTime(value_, "%x %H:%M:%S"));
}

std::unique_ptr<CVellValueType> CVellCTimeType::Clone() const {
    return std::make_unique<CVellCTimeType>(value_);
}

CVellCTimeSpanType::CVellCTimeSpanType(qint64 seconds)
    : CVellValueType(kTypeName), value_(seconds) {
    Format();
}

qint64 CVellCTimeSpanType::GetTime() const {
    return value_;
}

QString CVellCTimeSpanType::Format() const {
    if (value_ == kNull) {
        return KeepText({});
    }
    // For 93784 seconds, 1 day leaves 7384, which gives 2 hours, 3 minutes and 4 seconds. Division
    // truncates toward zero, so in a negative span each nonzero part carries its own minus sign:
    // -90 gives mins -1 and secs -30.
    const qint64 days = value_ / kSecondsPerDay;
    const qint64 withinDay = value_ % kSecondsPerDay;
    return KeepText(QString::asprintf(
        "Days: %lld, hours: %02d, mins: %02d, secs: %02d", static_cast<long long>(days),
        static_cast<int>(withinDay / 3600), static_cast<int>(withinDay % 3600 / 60),
        static_cast<int>(withinDay % 60)));
}

std::unique_ptr<CVellValueType> CVellCTimeSpanType::Clone() const {
    return std::make_unique<CVellCTimeSpanType>(value_);
}

}  // namespace monitoring
