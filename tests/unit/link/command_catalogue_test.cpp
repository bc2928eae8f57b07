/*
 * Compares the command catalogue with a table written out here, and then the text that commands
 * made from it send. An id leads to a SCPI text, a reply kind and a name, and CreateCommand turns
 * most ids into a command that joins text and argument into one line. The lookups report success
 * by their return value and write their result through a reference, so the tests check both, for
 * known and unknown ids.
 */
#include "link/command_catalogue.h"

#include <gtest/gtest.h>

#include "link/scpi_command.h"

using scpi::CCommandCatalogue;

namespace {

// The text stands without argument or line feed; those are added only when a command builds its
// wire text.
struct CatalogueCase {
    int id;
    const char* scpiText;
    int kind;  // 0: no reply
};

// The whole catalogue as the instruments must see it, spelling differences included.
constexpr CatalogueCase kCatalogue[] = {
    {1, "FACT:CSTART", 0},
    {2, ":SENS:DATA:TEL:TEST:GATE 1", 0},
    {3, ":SENS:DATA:TEL:TEST:GATE 0", 0},
    {8, ":SYST:CONF", 0},
    {9, "*SAV", 0},
    {10, "*RCL", 0},
    {13, ":SYST:LOGG:AUTO ON", 0},
    {14, ":SYST:LOGG:AUTO OFF", 0},
    {15, "SYST:LOGG:DEL", 0},
    {16, "*RST", 0},
    {17, ":SYST:SSET:LAB 1,", 0},
    {18, ":SYST:SSET:LAB 2,", 0},
    {19, ":SYST:SSET:LAB 3,", 0},
    {20, ":SYST:SSET:LAB 4,", 0},
    {21, "RTEST:FERR:REB", 0},
    {22, ":SYST:UNAME", 0},
    {23, ":SYST:KLOCK", 0},
    {24, ":SYST:REASON", 0},
    {101, "*IDN?", 1000},
    {103, ":SYST:REM", 1003},
    {104, ":SYST:LOC", 1003},
    {108, ":SYST:REM?", 1009},
    {110, ":SYST:CONF?", 1006},
    {111, ":SYST:SSET:LAB? 1", 1013},
    {112, ":SYST:SSET:LAB? 2", 1014},
    {113, ":SYST:SSET:LAB? 3", 1015},
    {114, ":SYST:SSET:LAB? 4", 1016},
    {115, ":SYST:LOGG:CAT?", 1007},
    {116, ":SYST:LOGG:SEND?", 1008},
    {117, ":SYST:LOGG:AUTO?", 1010},
    {118, "*OPT?", 1011},
    {119, ":SENSE:DATA:TEL:TEST:GATE?", 1012},
    {120, ":STAT:ISUM:COND?", 1001},
    {121, ":STAT:SSUM:COND?", 1002},
    {122, ":RTEST:FERR?", 1017},
    {123, ":RTEST:FERR:LOG?", 1018},
    {124, ":SENS:DATA:TEL:MRS:CAT?", 1019},
    {125, ":SENS:DATA:TEL:MRS:DEF?", 1020},
    {126, ":SENS:DATA:TEL:MRS:RANG?", 1022},
    {127, ":SENS:DATA:TEL:MRS:DATA?", 1023},
    {128, ":SYST:CLIENTS?", 1024},
    {129, ":SYST:LOGG:NAME?", 1021},
    {130, ":INST:SIGN:STAN?", 1025},
    {131, ":SYST:CONNECTIONS?", 1026},
};

TEST(CommandCatalogue, HoldsExactlyTheTable) {
    const CCommandCatalogue& catalogue = CCommandCatalogue::Instance();
    // The loop below finds only entries that are absent or different. The equal count is what
    // catches an entry added to the catalogue but not to this table.
    EXPECT_EQ(catalogue.Entries().size(), std::size(kCatalogue));
    for (const CatalogueCase& c : kCatalogue) {
        SCOPED_TRACE(c.id);
        QString text;
        EXPECT_TRUE(catalogue.ScpiText(c.id, text));
        EXPECT_EQ(text, QLatin1String(c.scpiText));
        // Starts at a value no row has, so the call must write the kind even where it returns
        // false: for id 16 it returns false and leaves 0.
        int kind = -1;
        EXPECT_EQ(catalogue.ResponseKind(c.id, kind), c.kind != 0);
        EXPECT_EQ(kind, c.kind);
        // Whether a reply is due goes with the id and not with a question mark: 103, ":SYST:REM",
        // has none and still expects a reply of kind 1003.
        EXPECT_EQ(catalogue.ExpectsResponse(c.id), c.id > 100);
    }
}

TEST(CommandCatalogue, UnknownIdsGiveNothing) {
    const CCommandCatalogue& catalogue = CCommandCatalogue::Instance();
    // 5 and 102 are gaps in the table, 100 lies just under the ids that expect a reply, and 132 is
    // one past the last.
    for (int id : {0, 5, 100, 102, 132, -1}) {
        SCOPED_TRACE(id);
        // Both outputs start with leftovers, so the test fails if a lookup that finds nothing
        // leaves them untouched.
        QString text = QStringLiteral("stale");
        int kind = 7;
        EXPECT_FALSE(catalogue.ScpiText(id, text));
        EXPECT_TRUE(text.isEmpty());
        EXPECT_FALSE(catalogue.ResponseKind(id, kind));
        EXPECT_EQ(kind, 0);
        EXPECT_FALSE(catalogue.ExpectsResponse(id));
        EXPECT_EQ(catalogue.CreateCommand(id), nullptr);
    }
}

// Both ids are in the table with a text and a reply kind, yet CreateCommand gives null for them. A
// successful ScpiText therefore does not promise a command.
TEST(CommandCatalogue, NoCommandIsMadeForTheTwoUncreatableIds) {
    EXPECT_EQ(CCommandCatalogue::Instance().CreateCommand(108), nullptr);
    EXPECT_EQ(CCommandCatalogue::Instance().CreateCommand(121), nullptr);
}

// Ids 14 and 15 share a name although one sends ":SYST:LOGG:AUTO OFF" and the other
// "SYST:LOGG:DEL", so a name cannot serve as a key to its command.
TEST(CommandCatalogue, NamesAreKeptEvenWhereTheyRepeat) {
    const CCommandCatalogue& catalogue = CCommandCatalogue::Instance();
    EXPECT_EQ(catalogue.Name(14), QLatin1String("DisableLogging"));
    EXPECT_EQ(catalogue.Name(15), QLatin1String("DisableLogging"));
    EXPECT_EQ(catalogue.Name(116), QLatin1String("LoggingData"));
    EXPECT_EQ(catalogue.Name(117), QLatin1String("LoggingData"));
    EXPECT_EQ(catalogue.Name(127), QLatin1String("MRSData"));
}

struct WireCase {
    const char* name;
    int id;
    const char* argument;
    const char* wire;
};

// Test names and failure messages show the case by its name.
void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.name;
}

class ScpiCommandWire : public ::testing::TestWithParam<WireCase> {};

// The text and the bytes are compared with the same expectation, so neither can gain or lose a
// line feed by itself.
TEST_P(ScpiCommandWire, BuildsTheWireText) {
    const WireCase& c = GetParam();
    auto command = CCommandCatalogue::Instance().CreateCommand(c.id);
    ASSERT_NE(command, nullptr);
    command->SetArgument(QString::fromLatin1(c.argument));
    EXPECT_EQ(command->BuildText(), QLatin1String(c.wire));
    EXPECT_EQ(command->WireBytes(), QByteArray(c.wire));
}

// One blank goes between text and argument, and none when the argument is empty. The text of id 17
// ends in a comma already, so the label follows as "1, " and then its quotes. Quotes and
// semicolons pass through unchanged, so whoever sets the argument must quote it. The row names
// become part of the test names, which GoogleTest wants unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Commands, ScpiCommandWire,
    ::testing::Values(
        WireCase{"NoArgument", 101, "", "*IDN?\n"},
        WireCase{"EmptyArgumentHasNoBlank", 103, "", ":SYST:REM\n"},
        WireCase{"QuotedUserAndClient", 22, "\"anna\",\"00-1A-2B-3C-4D-5E\"",
                 ":SYST:UNAME \"anna\",\"00-1A-2B-3C-4D-5E\"\n"},
        WireCase{"QuotedSessionName", 126, "\"LATEST\"", ":SENS:DATA:TEL:MRS:RANG? \"LATEST\"\n"},
        WireCase{"LabelAfterTrailingComma", 17, "\"Day 1\"", ":SYST:SSET:LAB 1, \"Day 1\"\n"},
        WireCase{"BlockArgument", 8, "#160aff00", ":SYST:CONF #160aff00\n"},
        WireCase{"ArgumentIsNotEscaped", 24, "a\"b;c", ":SYST:REASON a\"b;c\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// Built directly, a command with an unknown id does exist, while CreateCommand gives null for the
// same id 5. It is merely empty and expects no reply.
TEST(ScpiCommand, UnknownIdHasNoTextAndNoReply) {
    scpi::CScpiCommand command(5);
    EXPECT_TRUE(command.Text().isEmpty());
    EXPECT_FALSE(command.ExpectsResponse());
    EXPECT_EQ(command.ResponseKind(), 0);
}

}  // namespace
