#include <gtest/gtest.h>

#include "results/sql_dialect.h"

using namespace results;

namespace {

QString Repeated(const char* utf8, int times) {
    return QString::fromUtf8(utf8).repeated(times);
}

struct IdentifierCase {
    const char* name;
    Engine engine;
    QString identifier;
    // The start of the name the engine's name keeps; the whole name when it is kept as it is.
    QString kept;
    bool shortened;
};

void PrintTo(const IdentifierCase& c, std::ostream* os) {
    *os << c.name;
}

class EngineIdentifiers : public ::testing::TestWithParam<IdentifierCase> {};

// A name past the engine's limit becomes its start and "~" with eight hexadecimal digits, within
// the limit as the engine counts it: bytes of UTF-8 on PostgreSQL, UTF-16 units on SQL Server.
// A name that fits stays as it is.
TEST_P(EngineIdentifiers, FitTheEnginesLimit) {
    const IdentifierCase& c = GetParam();
    const auto d = ASqlDialect::ForEngine(c.engine);
    const QString name = d->Identifier(c.identifier);
    if (!c.shortened) {
        EXPECT_EQ(name, c.identifier);
        return;
    }
    ASSERT_EQ(name.size(), c.kept.size() + 9) << name.toStdString();
    EXPECT_EQ(name.left(c.kept.size()), c.kept);
    EXPECT_EQ(name.at(c.kept.size()), QLatin1Char('~'));
    for (const QChar digit : name.mid(c.kept.size() + 1)) {
        EXPECT_TRUE(QStringLiteral("0123456789abcdef").contains(digit)) << name.toStdString();
    }
    EXPECT_LE(d->IdentifierLength(name), d->IdentifierLimit());
    // The engine's name of a name is itself, so it can be passed through again.
    EXPECT_EQ(d->Identifier(name), name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineIdentifiers,
    ::testing::Values(
        IdentifierCase{"PgAsciiAtTheLimit", Engine::PostgreSql, Repeated("a", 63), {}, false},
        IdentifierCase{"PgAsciiOnePast", Engine::PostgreSql, Repeated("a", 64), Repeated("a", 54),
                       true},
        // 21 characters, 63 bytes: the limit counts bytes.
        IdentifierCase{
            "PgThreeByteCharactersAtTheLimit", Engine::PostgreSql, Repeated("€", 21), {}, false},
        // 32 characters, 64 bytes: cut to 27 whole characters (54 bytes).
        IdentifierCase{"PgTwoByteCharactersPast", Engine::PostgreSql, Repeated("é", 32),
                       Repeated("é", 27), true},
        // 54 bytes of room: "a" and 17 three-byte characters fill 52, an 18th would split.
        IdentifierCase{"PgCutBetweenCharacters", Engine::PostgreSql,
                       QStringLiteral("a") + Repeated("€", 21),
                       QStringLiteral("a") + Repeated("€", 17), true},
        // Four bytes of UTF-8, two UTF-16 units each: pairs are never split.
        IdentifierCase{"PgSurrogatePairs", Engine::PostgreSql, Repeated("😀", 16), Repeated("😀", 13),
                       true},
        IdentifierCase{
            "SqlServerCountsCharacters", Engine::SqlServer, Repeated("é", 128), {}, false},
        IdentifierCase{"SqlServerOnePast", Engine::SqlServer, Repeated("é", 129),
                       Repeated("é", 119), true},
        IdentifierCase{"SqliteHasNoLimit", Engine::Sqlite, Repeated("é", 1000), {}, false}),
    [](const auto& c) { return std::string(c.param.name); });

// Two names that share their start past the limit get two names; one name always the same one,
// whichever PC asks.
TEST(EngineIdentifiers, LongNamesSharingTheirStartStayApart) {
    const auto d = ASqlDialect::ForEngine(Engine::PostgreSql);
    const QString start = Repeated("Section overhead ", 4);  // 68 bytes
    const QString first = d->Identifier(start + QStringLiteral("B1"));
    const QString second = d->Identifier(start + QStringLiteral("B2"));
    EXPECT_NE(first, second);
    EXPECT_EQ(first.left(54), second.left(54));
    EXPECT_EQ(ASqlDialect::ForEngine(Engine::PostgreSql)->Identifier(start + QStringLiteral("B1")),
              first);
}

}  // namespace
