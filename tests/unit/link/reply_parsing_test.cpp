/*
 * Checks the helpers that take instrument replies and command texts apart: identification, quotes,
 * query detection, numbers, the error queue, blocks and lists. Each is called with a text and
 * judged by what it returns, so the tests share no state and can run in any order. The tables put
 * odd input next to plain input, because what a helper returns for empty, cut off or oversized
 * text is part of what its callers get.
 */
#include "link/reply_parsing.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Where ok is false the last three fields are only fillers and are not compared.
struct IdentificationCase {
    const char* name;
    const char* reply;
    bool ok;
    const char* product;
    const char* serial;
    const char* version;
};

// Test names and failure messages show the case by its name.
void PrintTo(const IdentificationCase& c, std::ostream* os) {
    *os << c.name;
}

class Identification : public ::testing::TestWithParam<IdentificationCase> {};

TEST_P(Identification, Parses) {
    const IdentificationCase& c = GetParam();
    const auto id = scpi::ParseIdentification(QString::fromLatin1(c.reply));
    // Has to be an ASSERT: if the parser gave nothing for a row marked ok, the lines below would
    // read an empty optional.
    ASSERT_EQ(id.has_value(), c.ok);
    if (c.ok) {
        EXPECT_EQ(id->product, QLatin1String(c.product));
        EXPECT_EQ(id->serial, QLatin1String(c.serial));
        EXPECT_EQ(id->version, QLatin1String(c.version));
    }
}

// A reply needs exactly four fields, of which the first is not looked at here. Empty fields count,
// so "Maker,,," passes while three or five fields fail. A comma inside either kind of quotes does
// not split, and blanks around a field are dropped, as with " 123 ".
INSTANTIATE_TEST_SUITE_P(
    Replies, Identification,
    ::testing::Values(IdentificationCase{"Plain", "Maker,M1, 123 ,A.01.00", true, "M1", "123",
                                         "A.01.00"},
                      IdentificationCase{"DoubleQuotedWithComma", "Maker,\"M1, rev B\",123,A.01.00",
                                         true, "M1, rev B", "123", "A.01.00"},
                      IdentificationCase{"SingleQuotedWithComma", "Maker,M1,'12,3',A.01.00", true,
                                         "M1", "12,3", "A.01.00"},
                      IdentificationCase{"EmptyFieldsKept", "Maker,,,", true, "", "", ""},
                      IdentificationCase{"EmptyQuotes", "Maker,\"\",123,A", true, "", "123", "A"},
                      IdentificationCase{"ThreeFields", "Maker,M1,123", false, "", "", ""},
                      IdentificationCase{"FiveFields", "Maker,M1,123,A,extra", false, "", "", ""},
                      IdentificationCase{"Empty", "", false, "", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// One pair of quotes is taken off, and only when both ends carry the same mark. A lone quote is
// not a pair and stays, and so does a quote inside the text.
TEST(Unquote, Table) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"\"abc\"", "abc"},   {"'abc'", "abc"}, {"\"\"", ""}, {"''", ""},           {"\"", "\""},
        {"\"abc'", "\"abc'"}, {"abc", "abc"},   {"", ""},     {"\"a\"b\"", "a\"b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scpi::Unquote(QString::fromLatin1(c.in)), QLatin1String(c.out)) << c.in;
    }
}

// A "?" counts when a blank follows it, as in "LAB? 1", or when it stands right before the closing
// line feed.
TEST(IsQuery, Table) {
    const struct {
        const char* text;
        bool query;
    } cases[] = {
        {"*OPT?\n", true},
        {"*RST\n", false},
        {":SYST:SSET:LAB? 1\n", true},
        {":SYST:CONF #14abcd\n", false},
        {"?\n", true},
        {"? x\n", true},
        {" ?x\n", false},  // a blank at the very start does not count
        {"\n", false},
        {"", false},
        {"*IDN?",
         false},  // without its line feed the "?" is the last character, not the one before
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scpi::IsQuery(QByteArray(c.text)), c.query) << c.text;
    }
}

// Reads a sign and digits and stops at the first other character, so "12abc" gives 12. No digits
// give 0, which the result alone cannot tell from a real zero. A number too long for qint64 gives
// a fixed large value and does not wrap around.
TEST(LeadingNumber, Table) {
    const struct {
        const char* text;
        qint64 value;
    } cases[] = {
        {"0", 0},   {"1", 1},      {"+8194", 8194},
        {"-5", -5}, {"12abc", 12}, {"abc", 0},
        {"", 0},    {" 7", 7},     {"99999999999999999999999", 999999999999999999},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scpi::LeadingNumber(QString::fromLatin1(c.text)), c.value) << c.text;
    }
}

// The number has to be there and be zero as a whole: "+00" passes, "+01" and "0x" do not. An empty
// reply or a lone sign is not taken as "no error".
TEST(ErrorQueue, TheNumberZeroMeansNoError) {
    const struct {
        const char* reply;
        bool noError;
    } cases[] = {
        {"+0,\"No error\"", true},
        {"+0", true},
        {"0,\"No error\"", true},  // the sign of an NR1 number is optional
        {"  0,\"No error\"", true},
        {"0\r\n", true},
        {"-0", true},
        {"+00,\"No error\"", true},
        {"-113,\"Undefined header\"", false},
        {"113,\"Undefined header\"", false},
        {"+01,\"x\"", false},
        {"0x,\"No error\"", false},
        {",\"No error\"", false},
        {"+", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scpi::IsNoError(QByteArray(c.reply)), c.noError) << c.reply;
    }
}

// Stricter than LeadingNumber: blanks and line ends around the number are allowed, but "1x" gives
// no value instead of 1, and a number beyond qint64 gives none instead of a large one.
TEST(WholeNumber, Table) {
    const struct {
        const char* text;
        std::optional<qint64> value;
    } cases[] = {
        {"1", 1},
        {"+0", 0},
        {" -16386 ", -16386},
        {"0\r\n", 0},
        {"", std::nullopt},
        {"1x", std::nullopt},
        {"+", std::nullopt},
        {"1 2", std::nullopt},
        {"#&%!", std::nullopt},
        {"1.0", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scpi::WholeNumber(QString::fromLatin1(c.text)), c.value) << c.text;
    }
}

TEST(Block, HeaderAndPayload) {
    // In "#15hello" the 1 says that one length digit follows and the 5 is the length, so the
    // header takes 3 bytes.
    EXPECT_EQ(scpi::BlockHeaderLength("#15hello"), 3);
    EXPECT_EQ(scpi::BlockPayload("#15hello"), QByteArray("hello"));
    // The header announces 128 bytes and only three are there; they are returned as they are, so a
    // short block has to be noticed elsewhere.
    EXPECT_EQ(scpi::BlockPayload("#3128xyz"), QByteArray("xyz"));
    EXPECT_EQ(scpi::BlockPayload("#0"), QByteArray());
    // Not a block: everything is payload.
    EXPECT_EQ(scpi::BlockPayload("hello"), QByteArray("hello"));
    EXPECT_EQ(scpi::BlockPayload("#x12"), QByteArray("#x12"));
    // Five length digits are announced, but just two letters follow.
    EXPECT_EQ(scpi::BlockPayload("#5ab"), QByteArray("#5ab"));
}

TEST(SplitOutsideQuotes, KeepsQuotesAndEmptyPieces) {
    // The quotes stay on the piece, so a caller that wants the bare text still has to take them
    // off. Two commas in a row give an empty piece, which keeps the later ones at their positions.
    EXPECT_EQ(scpi::SplitOutsideQuotes(QStringLiteral("a,\"b,c\",,d"), QLatin1Char(',')),
              (QStringList{"a", "\"b,c\"", "", "d"}));
    // Where single quotes do not count, a comma between them splits.
    EXPECT_EQ(scpi::SplitOutsideQuotes(QStringLiteral("a,'b,c'"), QLatin1Char(','), false),
              (QStringList{"a", "'b", "c'"}));
}

}  // namespace
