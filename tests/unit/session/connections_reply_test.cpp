/*
 * Feeds a table of reply texts through ParseConnectionsReply and compares the result with each
 * row's expected users, holders and flags. The rows cover replies with four fields per user (user,
 * PC, control flag, lock flag), replies with three (no PC), and texts that cannot be parsed.
 */
#include "session/connections_reply.h"

#include <gtest/gtest.h>

namespace {

// The user and PC are the caller's own, matched without regard to case. An own entry sets myLock
// or myControl. The same user on another PC counts as somebody else and is listed with a suffix.
struct UsersCase {
    const char* name;
    const char* reply;
    const char* user;
    const char* pc;
    bool parsed;
    // Chosen by the number of pieces. "2,bob,pc2,1,0,dan" has six, not the nine that two
    // four-field users need, so it is walked in threes: bob, pc2, 1 makes bob the lock holder.
    bool four;
    // Distinct pairs with a PC, not the leading number: three entries with one repeated give 2,
    // and entries with an empty PC give 0.
    int count;
    const char* users;  // joined with "|"
    const char* lockHolder;
    const char* controlHolder;
    bool myLock;
    bool myControl;
};

// clang-format off
const UsersCase kCases[] = {
    {"FourFieldOwnControl",  "2,alice,pc1,1,0,bob,pc2,0,1", "alice", "pc1", true, true,  2, "alice|bob", "bob", "", false, true},
    {"FourFieldOtherPc",     "2,alice,pc1,1,0,bob,pc2,0,1", "alice", "pc9", true, true,  2, "alice (on other PC)|bob", "bob", "alice (on other PC)", false, false},
    {"OwnMatchIgnoresCase",  "1,ALICE,PC1,0,1",             "alice", "pc1", true, true,  1, "ALICE", "", "", true, false},
    {"ThreeFieldOther",      "1,carol,1,0",                 "alice", "pc1", true, false, 0, "carol", "", "carol", false, false},
    {"ThreeFieldOwn",        "1,Alice,1,1",                 "alice", "pc1", true, false, 0, "Alice", "", "", true, true},
    {"DuplicatePairOnce",    "3,bob,pc2,0,0,bob,pc2,1,0,dan,pc3,0,0", "alice", "pc1", true, true, 2, "bob|dan", "", "bob", false, false},
    {"EmptyPcAlwaysListed",  "2,eve,,0,0,eve,,0,0",          "alice", "pc1", true, true,  0, "eve|eve", "", "", false, false},
    {"TooFewFields",         "3,x",                         "alice", "pc1", false, false, 3, "", "", "", false, false},
    {"NoComma",              "0",                           "alice", "pc1", false, false, 0, "", "", "", false, false},
    {"Empty",                "",                            "alice", "pc1", false, false, 0, "", "", "", false, false},
    {"LockWinsOverControl",  "1,bob,pc2,1,1",               "alice", "pc1", true, true,  1, "bob", "bob", "", false, false},
    {"LaterHolderWins",      "2,bob,pc2,1,0,dan,pc3,1,0",   "alice", "pc1", true, true,  2, "bob|dan", "", "dan", false, false},
    {"QuotedCommaInUser",    "1,\"a,b\",pc2,1,0",           "alice", "pc1", true, true,  1, "\"a,b\"", "", "\"a,b\"", false, false},
    {"FlagAboveOneCountsForOthersOnly", "2,alice,pc1,2,2,bob,pc2,2,0", "alice", "pc1", true, true, 2, "alice|bob", "", "bob", false, false},
    {"ThreeFieldWalkOfOddReply", "2,bob,pc2,1,0,dan", "alice", "pc1", true, false, 0, "bob", "bob", "", false, false},
};
// clang-format on

class ConnectionsReplyTest : public ::testing::TestWithParam<UsersCase> {};

TEST_P(ConnectionsReplyTest, Parses) {
    const UsersCase& c = GetParam();
    const session::ConnectionsReply r = session::ParseConnectionsReply(
        QString::fromLatin1(c.reply), QString::fromLatin1(c.user), QString::fromLatin1(c.pc));
    EXPECT_EQ(r.parsed, c.parsed);
    EXPECT_EQ(r.fourFieldForm, c.four);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.users.join(QLatin1Char('|')), QString::fromLatin1(c.users));
    EXPECT_EQ(r.lockHolder, QString::fromLatin1(c.lockHolder));
    EXPECT_EQ(r.controlHolder, QString::fromLatin1(c.controlHolder));
    EXPECT_EQ(r.myLock, c.myLock);
    EXPECT_EQ(r.myControl, c.myControl);
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Replies, ConnectionsReplyTest, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
