/*
 * Pins down how replies listing sessions and blocks of record values are read. Two tables of named
 * cases drive the choice of a session and the search for changed values, each through one
 * parameterized test that compares a single result with the expected one. Plain tests then cover
 * the request argument, record times, quoting and splitting. The cases share no state, so their
 * order does not matter.
 */
#include "monitoring/mrs_parsing.h"

#include <gtest/gtest.h>

#include <ostream>

#include "platform/local_time.h"

namespace mrs = monitoring::mrs;

namespace {

// The name becomes part of the generated test name, so it must be unique in its table and hold
// only letters, digits or underscores. An empty expected text means that no session is chosen.
struct SessionCase {
    const char* name;
    const char* reply;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type.
void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << c.name;
}

class SessionChoice : public testing::TestWithParam<SessionCase> {};

TEST_P(SessionChoice, PicksTheSessionToFollow) {
    EXPECT_EQ(mrs::ChooseSession(QString::fromLatin1(GetParam().reply)),
              QString::fromLatin1(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, SessionChoice,
    testing::Values(
        SessionCase{"LatestWinsOverLaterListed",
                    "2,\"A\",x,2026,1,1,0,0,0,\"LATEST\",x,\"B\",x,2030,1,1,0,0,0", "LATEST"},
        SessionCase{"NewestStartTime", "2,\"A\",x,2026,1,1,0,0,0,\"B\",x,2026,6,1,0,0,0", "B"},
        SessionCase{"EqualTimesKeepTheFirst", "2,\"A\",x,2026,6,1,0,0,0,\"B\",x,2026,6,1,0,0,0",
                    "A"},
        SessionCase{"LastSessionWithFewDateFieldsIgnored",
                    "2,\"A\",x,2026,1,1,0,0,0,\"B\",x,2030,1,1", "A"},
        SessionCase{"SingleQuotedNameStripped", "1,'S1',x,2026,1,1,0,0,0", "S1"},
        SessionCase{"EmptyCatalogue", "0", ""},
        SessionCase{"DateThatIsNotANumber", "1,\"A\",x,2026,jan,1,0,0,0", ""}),
    [](const testing::TestParamInfo<SessionCase>& p) { return std::string(p.param.name); });

struct ChangeCase {
    const char* name;
    QStringList values;
    bool firstRead;
    std::vector<int> changed;
    // Null means no earlier value is passed, which differs from passing the text "0".
    const char* previous = nullptr;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class ChangeDetection : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeDetection, FindsChangedValues) {
    // Qt turns a null pointer into a null string here, so the pointer itself must be tested below
    // to tell the two cases apart.
    const QString previous = QString::fromLatin1(GetParam().previous);
    EXPECT_EQ(mrs::ChangedValues(GetParam().values, GetParam().firstRead,
                                 GetParam().previous != nullptr ? &previous : nullptr),
              GetParam().changed);
}

// Positions count from 1. On a first read the first value is compared with zero, so 3, 3, 0 gives
// 1 and 3. In a later block it only serves as the base for the second, unless a previous value is
// given: 1, 1 after "0" gives 1.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ChangeDetection,
    testing::Values(ChangeCase{"FirstReadReportsNonZeroFirstValue", {"3", "3", "0"}, true, {1, 3}},
                    ChangeCase{"FirstReadZeroFirstValueIsQuiet", {"0", "0", "0"}, true, {}},
                    ChangeCase{"LaterBlockSkipsItsRepeatedFirstValue", {"7", "7", "8"}, false, {3}},
                    ChangeCase{"LaterBlockComparesWithRepeatedValue", {"7", "0", "0"}, false, {2}},
                    ChangeCase{"FloatTextsCompareExactly", {"1", "1.0", "1.0"}, false, {2}},
                    ChangeCase{"SingleRecordLaterBlock", {"5"}, false, {}},
                    ChangeCase{"RereadRecordUnchanged", {"0", "1"}, false, {2}, "0"},
                    ChangeCase{"RereadRecordRevisedSinceLastRead", {"1", "1"}, false, {1}, "0"}),
    [](const testing::TestParamInfo<ChangeCase>& p) { return std::string(p.param.name); });

TEST(RecordTexts, DataArgumentAndRecordTimes) {
    EXPECT_EQ(mrs::DataArgument(QStringLiteral("LATEST"), QStringLiteral("\"B1\""), 1000, 1059),
              QStringLiteral("\"LATEST\",\"B1\",1000,1059,1,1"));
    // Value j of a block starting at S is given the time S + j + 1.
    EXPECT_EQ(mrs::RecordTime(1000, 1), 1002);
    // 1059 + 60 + 1 = 1120.
    EXPECT_EQ(mrs::RecordTime(1059, 60), 1120);
    EXPECT_EQ(mrs::QuotedStandard(QString()), QStringLiteral("\"SDH\""));
    EXPECT_EQ(mrs::QuotedStandard(QStringLiteral("SONET")), QStringLiteral("\"SONET\""));
}

TEST(RecordTexts, SplitDropsEmptiesAndKeepsQuotedCommas) {
    EXPECT_EQ(
        mrs::SplitReply(QStringLiteral(" a , ,\"b,c\", 'd,e' ,")),
        (QStringList{QStringLiteral("a"), QStringLiteral("\"b,c\""), QStringLiteral("'d,e'")}));
    EXPECT_EQ(mrs::StripQuotes(QStringLiteral("\"\"")), QString());
    // Quotes go only as a matching pair, so this mixed one stays.
    EXPECT_EQ(mrs::StripQuotes(QStringLiteral("\"a'")), QStringLiteral("\"a'"));
}

}  // namespace
