/*
 * Checks the value classes that each hold one kind of value behind a common interface. Asked for
 * another kind, a value answers from a default store, and setters of other kinds leave it alone.
 * Format turns the current value into text, with a special null value giving empty text. Nearly
 * all tests run over tables whose rows hold a factory, so each test works on a new object, and
 * tests that depend on local time fix the time zone first.
 */
#include "monitoring/vell_value_type.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <clocale>
#include <cmath>
#include <concepts>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "platform/local_time.h"

using monitoring::CVellBoolType;
using monitoring::CVellCStringType;
using monitoring::CVellCTimeSpanType;
using monitoring::CVellCTimeType;
using monitoring::CVellDoubleType;
using monitoring::CVellLongType;
using monitoring::CVellValueType;

namespace {

// Local time five hours east of UTC, so a value worked out in UTC instead of local time shows.
constexpr char kZone[] = "XST-5";
// Midnight at the start of 2000 in UTC, as seconds since 1970.
constexpr qint64 kUtcMidnight2000 = 946684800;
// East of UTC midnight comes earlier: 946684800 - 18000 = 946666800. This is also the time that
// the default store gives.
constexpr qint64 kLocalMidnight2000 = kUtcMidnight2000 - 5LL * 3600;

// Sets the time zone for one scope and puts the old one back. The zone belongs to the whole
// process, so code running in other threads would see it too.
class ScopedTimeZone {
public:
    // Remembers whether TZ was set at all, because the value read back is empty both for an unset
    // and for an empty variable.
    explicit ScopedTimeZone(const char* zone)
        : hadZone_(qEnvironmentVariableIsSet("TZ")), oldZone_(qgetenv("TZ")) {
        qputenv("TZ", zone);
        // The C library takes over a changed TZ for certain only after this call.
        tzset();
    }
    ~ScopedTimeZone() {
        // An unset TZ means the system's zone while an empty one may mean UTC, so the two cases
        // are restored differently.
        if (hadZone_) {
            qputenv("TZ", oldZone_);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }
    // A copy would restore the old zone a second time, possibly after another scope had set its
    // own.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool hadZone_;
    QByteArray oldZone_;
};

// Test names from the table rows.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& row) {
    // The name becomes part of the test name, so rows need names that are unique in their table
    // and made of letters, digits or underscores.
    return row.param.name;
}

// A failing row is named rather than dumped as bytes.
template <typename Case>
requires requires(const Case& c) {
    { c.name } -> std::convertible_to<const char*>;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

using MakeValue = std::function<std::unique_ptr<CVellValueType>()>;

// What every getter gives, so one comparison shows which getter went wrong.
struct Reading {
    qint64 time;
    double dbl;
    QString str;
    qint32 boolean;
    qint32 lng;
    // Doubles are compared exactly here, which works because the table uses values such as 7.75
    // that binary holds without rounding.
    bool operator==(const Reading&) const = default;
};

void PrintTo(const Reading& r, std::ostream* os) {
    *os << "{time " << r.time << ", double " << r.dbl << ", string \"" << r.str.toStdString()
        << "\", BOOL " << r.boolean << ", long " << r.lng << "}";
}

Reading Read(const CVellValueType& v) {
    return {v.GetTime(), v.GetDouble(), v.GetString(), v.GetBool(), v.GetLong()};
}

// One entry for each setter of the interface, so a test can go through all of them.
enum class Slot { Time, Double, String, Bool, Long };
constexpr Slot kAllSlots[] = {Slot::Time, Slot::Double, Slot::String, Slot::Bool, Slot::Long};

// Values unlike every own value and every default-store item below.
void SetSlot(CVellValueType& v, Slot slot) {
    switch (slot) {
        case Slot::Time:
            v.SetTime(123456);
            break;
        case Slot::Double:
            v.SetDouble(42.25);
            break;
        case Slot::String:
            v.SetString(QStringLiteral("changed"));
            break;
        case Slot::Bool:
            v.SetBool(-1);
            break;
        case Slot::Long:
            v.SetLong(99);
            break;
    }
}

// Describes one value class: how to make it, which setter is its own and which getter shows its
// value.
struct ClassCase {
    const char* name;
    const char* typeName;
    MakeValue make;
    // Empty means that no setter may change the value, as for the time span.
    std::optional<Slot> ownSetter{};
    // The own value; the other items must come from the default store.
    std::optional<qint64> time{};
    // An item left empty is expected to come from the default store.
    std::optional<double> dbl{};
    std::optional<QString> str{};
    std::optional<qint32> boolean{};
    std::optional<qint32> lng{};
};

// Fills the gaps with the default store's items. For the Long row this gives time 946666800,
// double 0, empty text, BOOL 0 and long -5. The time is right only in kZone, so tests using this
// need the zone set.
Reading Expected(const ClassCase& c) {
    return {c.time.value_or(kLocalMidnight2000), c.dbl.value_or(0.0), c.str.value_or(QString()),
            c.boolean.value_or(0), c.lng.value_or(0)};
}

// The time span shows its value through GetTime like CTime, but names no setter of its own. Its
// 90061 is 86400 + 3600 + 60 + 1, one of each unit.
const ClassCase kClassCases[] = {
    {.name = "Bool",
     .typeName = "BOOL",
     .make = [] { return std::make_unique<CVellBoolType>(1); },
     .ownSetter = Slot::Bool,
     .boolean = 1},
    {.name = "Long",
     .typeName = "long",
     .make = [] { return std::make_unique<CVellLongType>(-5); },
     .ownSetter = Slot::Long,
     .lng = -5},
    {.name = "Double",
     .typeName = "double",
     .make = [] { return std::make_unique<CVellDoubleType>(7.75); },
     .ownSetter = Slot::Double,
     .dbl = 7.75},
    {.name = "CString",
     .typeName = "CString",
     .make = [] { return std::make_unique<CVellCStringType>(QStringLiteral("abc")); },
     .ownSetter = Slot::String,
     .str = QStringLiteral("abc")},
    {.name = "CTime",
     .typeName = "CTime",
     .make = [] { return std::make_unique<CVellCTimeType>(1234567890); },
     .ownSetter = Slot::Time,
     .time = 1234567890},
    {.name = "CTimeSpan",
     .typeName = "CTimeSpan",
     .make = [] { return std::make_unique<CVellCTimeSpanType>(90061); },
     .ownSetter = std::nullopt,
     .time = 90061},
};

// The zone is a member, so it is set before the test body makes its value and restored after the
// body ends.
class ValueClassTest : public ::testing::TestWithParam<ClassCase> {
    ScopedTimeZone zone_{kZone};
};

TEST_P(ValueClassTest, GettersGiveOwnValueElseDefaultStore) {
    const auto value = GetParam().make();
    EXPECT_EQ(value->TypeName(), QLatin1String(GetParam().typeName));
    EXPECT_EQ(Read(*value), Expected(GetParam()));
}

TEST_P(ValueClassTest, SettersOfOtherTypesChangeNothing) {
    const auto value = GetParam().make();
    // Taken before the setters run, so the last check can show that the text stayed the same along
    // with the getters.
    const QString text = value->Format();
    for (const Slot slot : kAllSlots) {
        // An empty ownSetter is unequal to every slot, so for the time span all five setters are
        // tried.
        if (slot != GetParam().ownSetter) {
            SetSlot(*value, slot);
        }
    }
    EXPECT_EQ(Read(*value), Expected(GetParam()));
    EXPECT_EQ(value->Format(), text);
}

TEST_P(ValueClassTest, CloneIsAnIndependentCopy) {
    const auto value = GetParam().make();
    const auto clone = value->Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->TypeName(), value->TypeName());
    EXPECT_EQ(clone->Format(), value->Format());
    if (GetParam().ownSetter) {
        // Changing the original after cloning shows that the two share no state. The check that
        // follows makes sure the setter really changed something, without which the clone's
        // unchanged reading would prove nothing.
        SetSlot(*value, *GetParam().ownSetter);
        EXPECT_NE(Read(*value), Expected(GetParam()));
    }
    EXPECT_EQ(Read(*clone), Expected(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(AllClasses, ValueClassTest, ::testing::ValuesIn(kClassCases),
                         CaseName<ClassCase>);

// Pairs a value with its text; an empty text is the expected form of a null value.
struct FormatCase {
    const char* name;
    MakeValue make;
    const char* text;
};

// Null is matched exactly: 1246576928 gives empty text but 1246576929 prints. Doubles near
// -9.123e19 are 16384 apart, so the next one toward zero prints as -91229999999999983616. The
// smallest long is written as a subtraction because 2147483648 does not fit an int. -4e-7 rounds
// to zero but keeps its sign, and days in a span are not capped, so 400 prints in full.
const FormatCase kFormatCases[] = {
    {"BoolTrue", [] { return std::make_unique<CVellBoolType>(1); }, "1"},
    {"BoolFalse", [] { return std::make_unique<CVellBoolType>(0); }, "0"},
    {"BoolNull", [] { return std::make_unique<CVellBoolType>(2); }, ""},
    {"LongNegative", [] { return std::make_unique<CVellLongType>(-5); }, "-5"},
    {"LongZero", [] { return std::make_unique<CVellLongType>(0); }, "0"},
    {"LongNull", [] { return std::make_unique<CVellLongType>(1246576928); }, ""},
    {"LongNextToNull", [] { return std::make_unique<CVellLongType>(1246576929); }, "1246576929"},
    {"LongSmallest", [] { return std::make_unique<CVellLongType>(-2147483647 - 1); },
     "-2147483648"},
    {"DoubleSixDecimals", [] { return std::make_unique<CVellDoubleType>(1.5); }, "1.500000"},
    {"DoubleRoundsToSixDecimals", [] { return std::make_unique<CVellDoubleType>(-4e-7); },
     "-0.000000"},
    {"DoubleLargeInFull", [] { return std::make_unique<CVellDoubleType>(1e20); },
     "100000000000000000000.000000"},
    {"DoubleNull", [] { return std::make_unique<CVellDoubleType>(-9.123e19); }, ""},
    {"DoubleNextToNull",
     [] { return std::make_unique<CVellDoubleType>(std::nextafter(-9.123e19, 0.0)); },
     "-91229999999999983616.000000"},
    {"DoubleNotANumber",
     [] { return std::make_unique<CVellDoubleType>(std::numeric_limits<double>::quiet_NaN()); },
     "nan"},
    {"DoubleInfinite",
     [] { return std::make_unique<CVellDoubleType>(std::numeric_limits<double>::infinity()); },
     "inf"},
    {"CString", [] { return std::make_unique<CVellCStringType>(QStringLiteral("Lab 1")); },
     "Lab 1"},
    {"CStringEmpty", [] { return std::make_unique<CVellCStringType>(QString()); }, ""},
    {"CTimeNull", [] { return std::make_unique<CVellCTimeType>(0); }, ""},
    {"SpanNull", [] { return std::make_unique<CVellCTimeSpanType>(0); }, ""},
    {"SpanOneOfEach", [] { return std::make_unique<CVellCTimeSpanType>(90061); },
     "Days: 1, hours: 01, mins: 01, secs: 01"},
    {"SpanUnderAMinute", [] { return std::make_unique<CVellCTimeSpanType>(59); },
     "Days: 0, hours: 00, mins: 00, secs: 59"},
    {"SpanLastSecondOfADay", [] { return std::make_unique<CVellCTimeSpanType>(86399); },
     "Days: 0, hours: 23, mins: 59, secs: 59"},
    {"SpanManyDays", [] { return std::make_unique<CVellCTimeSpanType>(400LL * 86400 + 7200); },
     "Days: 400, hours: 02, mins: 00, secs: 00"},
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, GivesTextForm) {
    EXPECT_EQ(GetParam().make()->Format(), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Values, FormatTest, ::testing::ValuesIn(kFormatCases),
                         CaseName<FormatCase>);

// Like FormatCase, but the text is the one expected after change has run on the value.
struct ChangeCase {
    const char* name;
    MakeValue make;
    std::function<void(CVellValueType&)> change;
    const char* text;
};

// Covers moving to null and back from it, so null must not be a state that a value cannot leave.
// The last row expects the text unchanged, because SetTime does not touch a time span.
const ChangeCase kChangeCases[] = {
    {"LongToValue", [] { return std::make_unique<CVellLongType>(-5); },
     [](CVellValueType& v) { v.SetLong(12); }, "12"},
    {"LongToNull", [] { return std::make_unique<CVellLongType>(-5); },
     [](CVellValueType& v) { v.SetLong(CVellLongType::kNull); }, ""},
    {"LongFromNull", [] { return std::make_unique<CVellLongType>(CVellLongType::kNull); },
     [](CVellValueType& v) { v.SetLong(7); }, "7"},
    {"BoolToNull", [] { return std::make_unique<CVellBoolType>(1); },
     [](CVellValueType& v) { v.SetBool(CVellBoolType::kNull); }, ""},
    {"BoolFromNull", [] { return std::make_unique<CVellBoolType>(CVellBoolType::kNull); },
     [](CVellValueType& v) { v.SetBool(0); }, "0"},
    {"DoubleToValue", [] { return std::make_unique<CVellDoubleType>(1.5); },
     [](CVellValueType& v) { v.SetDouble(-2.25); }, "-2.250000"},
    {"DoubleToNull", [] { return std::make_unique<CVellDoubleType>(1.5); },
     [](CVellValueType& v) { v.SetDouble(CVellDoubleType::kNull); }, ""},
    {"CStringToText", [] { return std::make_unique<CVellCStringType>(QStringLiteral("a")); },
     [](CVellValueType& v) { v.SetString(QStringLiteral("b")); }, "b"},
    {"CStringToEmpty", [] { return std::make_unique<CVellCStringType>(QStringLiteral("a")); },
     [](CVellValueType& v) { v.SetString(QString()); }, ""},
    {"CTimeToNull", [] { return std::make_unique<CVellCTimeType>(1234567890); },
     [](CVellValueType& v) { v.SetTime(CVellCTimeType::kNull); }, ""},
    {"SpanIgnoresSetTime", [] { return std::make_unique<CVellCTimeSpanType>(90061); },
     [](CVellValueType& v) { v.SetTime(0); }, "Days: 1, hours: 01, mins: 01, secs: 01"},
};

class ChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeTest, FormatsTheCurrentValue) {
    const auto value = GetParam().make();
    // The result is dropped on purpose: formatting once before the change would expose a text that
    // was kept and not renewed.
    value->Format();
    GetParam().change(*value);
    EXPECT_EQ(value->Format(), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Setters, ChangeTest, ::testing::ValuesIn(kChangeCases),
                         CaseName<ChangeCase>);

struct TimeCase {
    const char* name;
    qint64 seconds;
    const char* clock;  // the "%H:%M:%S" at the end of the text, in kZone
};

// UTC midnight reads 05:00:00 in a zone five hours ahead. Second 1 is the earliest time after the
// null value 0, and reads 05:00:01.
const TimeCase kTimeCases[] = {
    {"LocalMidnight2000", kLocalMidnight2000, "00:00:00"},
    {"Afternoon", kLocalMidnight2000 + 14LL * 3600 + 5LL * 60 + 9, "14:05:09"},
    {"UtcMidnightIsLocalMorning", kUtcMidnight2000, "05:00:00"},
    {"OneSecondAfterNull", 1, "05:00:01"},
};

// Sets the zone before the expected text is worked out, so that text and the formatted value use
// the same one.
class TimeFormatTest : public ::testing::TestWithParam<TimeCase> {
    ScopedTimeZone zone_{kZone};
};

// The date part follows the locale's short date, so it is compared with the same local time text.
TEST_P(TimeFormatTest, GivesLocalDateAndClock) {
    const QString expected = platform::FormatLocalTime(GetParam().seconds, "%x %H:%M:%S");
    // Checks the expected text itself first. Had the zone not taken effect, local midnight would
    // read 19:00:00 on both sides and the comparison below would still agree.
    ASSERT_TRUE(expected.endsWith(QLatin1Char(' ') + QLatin1String(GetParam().clock)));

    EXPECT_EQ(CVellCTimeType(GetParam().seconds).Format(), expected);

    // Starting from null and then setting the time must give the same text as constructing with
    // it.
    CVellCTimeType changed(CVellCTimeType::kNull);
    changed.SetTime(GetParam().seconds);
    EXPECT_EQ(changed.Format(), expected);
}

INSTANTIATE_TEST_SUITE_P(Times, TimeFormatTest, ::testing::ValuesIn(kTimeCases),
                         CaseName<TimeCase>);

// The program takes the user's locale, and threshold texts are read back with a decimal point.
TEST(DoubleFormatTest, KeepsDecimalPointUnderCommaLocale) {
    // With a null name this only asks for the current locale. The answer is copied because a later
    // setlocale call may overwrite the text it points to.
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    bool found = false;
    // Systems spell these names differently and may lack some of them; a failed attempt leaves the
    // locale as it was, so the next can simply be tried.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            found = true;
            break;
        }
    }
    if (!found) {
        // Without a comma locale the test could not show anything, so it is skipped and not
        // counted as passed.
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    // The text is made while the comma locale is active, and the old locale is put back before the
    // check, so a failure does not carry the comma into later tests.
    const QString text = CVellDoubleType(1.5).Format();
    std::setlocale(LC_NUMERIC, old.c_str());
    EXPECT_EQ(text, QStringLiteral("1.500000"));
}

}  // namespace
