/*
 * Checks how a catalogue text is split into entries and fields, and how FindNewest picks the entry
 * with the latest stamp from it. FindNewest also looks up the mark now listed for a previously
 * known name.
 */
#include "session/logging_catalogue.h"

#include <gtest/gtest.h>

namespace logging_catalogue = session::logging_catalogue;

namespace {

TEST(LoggingCatalogue, EntriesSplitAtSemicolonAndLineFeed) {
    // Blanks are trimmed and empty pieces dropped, for entries and fields alike. An empty field
    // therefore does not hold its place: " a , ,b " gives two fields.
    EXPECT_EQ(logging_catalogue::Entries(QStringLiteral(" LOG1,1,a ;\nLOG2,2,b;;\n")),
              (QStringList{QStringLiteral("LOG1,1,a"), QStringLiteral("LOG2,2,b")}));
    EXPECT_EQ(logging_catalogue::Fields(QStringLiteral(" a , ,b ")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

// An entry is a name, a mark and a stamp. One with only two fields is passed over, even when it
// bears the previous name. With equal stamps the first entry stays.
struct NewestCase {
    const char* name;
    const char* catalogue;
    const char* previous;
    bool found;
    const char* newest;
    const char* mark;
    const char* previousMark;
};

// clang-format off
const NewestCase kCases[] = {
    {"NewestByStamp",      "LOG1,10,2026-01-01 10:00;LOG2,5,2026-01-02 09:00", "",     true,  "LOG2", "5",  ""},
    {"PreviousMarkFound",  "LOG1,11,2026-01-01 10:00;LOG2,5,2026-01-02 09:00", "LOG1", true,  "LOG2", "5",  "11"},
    {"FirstOfEqualsWins",  "A,1,s;B,2,s",                                      "",     true,  "A",    "1",  ""},
    {"TwoFieldsIgnored",   "LOG1,10;LOG2,5,2026",                              "LOG1", true,  "LOG2", "5",  ""},
    {"NothingUsable",      "LOG1,10",                                          "",     false, "",     "",   ""},
    {"Empty",              "",                                                 "",     false, "",     "",   ""},
};
// clang-format on

class NewestTest : public ::testing::TestWithParam<NewestCase> {};

TEST_P(NewestTest, Finds) {
    const NewestCase& c = GetParam();
    const auto n = logging_catalogue::FindNewest(QString::fromLatin1(c.catalogue),
                                                 QString::fromLatin1(c.previous));
    EXPECT_EQ(n.found, c.found);
    EXPECT_EQ(n.name, QString::fromLatin1(c.newest));
    EXPECT_EQ(n.mark, QString::fromLatin1(c.mark));
    // Empty when no previous name is given or no usable entry bears it.
    EXPECT_EQ(n.currentMarkOfPrevious, QString::fromLatin1(c.previousMark));
}

INSTANTIATE_TEST_SUITE_P(Catalogues, NewestTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
