/*
 * Checks the SQL text and type names that the dialect classes produce for SQLite, PostgreSQL and
 * SQL Server. A dialect is obtained either from the name the database driver reports or directly
 * from an engine value, and then asked for quoted names, statements or a type mapping. No database
 * is opened; the results are compared as strings.
 */
#include "results/sql_dialect.h"

#include <gtest/gtest.h>

using namespace results;

namespace {

// SQL Server cannot run here: its texts are checked as they are generated.
TEST(SqlServerDialect, GeneratesTheSchemaTexts) {
    const auto d = ASqlDialect::ForDbmsName(QStringLiteral("Microsoft SQL Server"));
    ASSERT_EQ(d->Kind(), Engine::SqlServer);
    // A closing bracket inside a name is doubled, so that it does not end the quoted name early.
    EXPECT_EQ(d->Quote(QStringLiteral("a]b")), QStringLiteral("[a]]b]"));
    // The caller's columns follow the fixed ones, and the space in "Sec OH" is dropped for the
    // constraint name but kept in the table name.
    EXPECT_EQ(d->CreateMeasurementTableSql(QStringLiteral("Sec OH"),
                                           {QStringLiteral("[Count] int NOT NULL ")}),
              QStringLiteral("CREATE TABLE [Sec OH]([Group Test] int NOT NULL ,"
                             "[Test Run] int NOT NULL REFERENCES [TestRuns]([Test Run]),"
                             "[Result ID] int NOT NULL CONSTRAINT [PK_SecOH] PRIMARY KEY,"
                             "[Measurement] char(32) NOT NULL ,[Timestamp] datetime NOT NULL ,"
                             "[Count] int NOT NULL )"));
    // The name "x]" becomes "[x]]]": one doubled bracket plus the closing one. The added column
    // allows nulls, since rows already in the table have no value for it.
    EXPECT_EQ(d->AddColumnSql(QStringLiteral("G"), QStringLiteral("x]"), QStringLiteral("bit")),
              QStringLiteral("ALTER TABLE [G] ADD [x]]] bit NULL"));
    EXPECT_EQ(d->MakeNullableSql(QStringLiteral("G"), QStringLiteral("Status"),
                                 QStringLiteral("bit"), {}),
              QStringList{QStringLiteral("ALTER TABLE [G] ALTER COLUMN [Status] bit NULL")});
    // The lock hints keep the range locked until the transaction ends, so two writers cannot both
    // read the same highest ID and then insert the same next one.
    EXPECT_EQ(d->MaxSql(QStringLiteral("G"), QStringLiteral("Result ID")),
              QStringLiteral("SELECT MAX([Result ID]) FROM [G] WITH (UPDLOCK, HOLDLOCK)"));
    // The table name travels as a bound argument and never becomes part of the statement, so
    // quotes in it need no escaping. The leading question mark in the call is the procedure's
    // return value.
    const ShortQuery exists = d->TableExistsQuery(QStringLiteral("x'); --"));
    EXPECT_EQ(exists.sql, QStringLiteral("{? = call proc3(?)}"));
    EXPECT_EQ(exists.arguments, QStringList{QStringLiteral("x'); --")});
    EXPECT_TRUE(exists.isProcedureCall);
    EXPECT_EQ(d->AllowsNullsQuery(QStringLiteral("G"), QStringLiteral("C")).sql,
              QStringLiteral("{? = call allowsNulls(?,?)}"));
    // SQL Server accepts at most 2100 parameters per statement, so with 6 columns a single insert
    // may hold no more than 350 rows.
    EXPECT_LE(d->RowsPerInsert(6) * 6, 2100);
}

struct TypeCase {
    const char* name;
    Engine engine;
    // The type name as the engine's catalogue spells it; an empty bindable name beside it means
    // the type cannot be bound.
    const char* reported;
    const char* bindable;
};

class CatalogueTypeNames : public ::testing::TestWithParam<TypeCase> {};

// What each engine's catalogue reports for the five types, and types that are never bound.
TEST_P(CatalogueTypeNames, MapOntoTheBindableNames) {
    const TypeCase& c = GetParam();
    EXPECT_EQ(ASqlDialect::ForEngine(c.engine)->BindableTypeName(QString::fromLatin1(c.reported)),
              QString::fromLatin1(c.bindable));
}

// SQLite gives back the declared text, so its letter case and the length in "char(32)" have to be
// ignored. PostgreSQL uses its internal names, such as int4 and bpchar. A close relative like
// varchar must not pass as char.
INSTANTIATE_TEST_SUITE_P(
    Engines, CatalogueTypeNames,
    ::testing::Values(TypeCase{"SqliteInt", Engine::Sqlite, "INT", "int"},
                      TypeCase{"SqliteChar32", Engine::Sqlite, "char(32)", "char"},
                      TypeCase{"SqliteDatetime", Engine::Sqlite, "datetime", "datetime"},
                      TypeCase{"SqliteBit", Engine::Sqlite, "bit", "bit"},
                      TypeCase{"SqliteFloat", Engine::Sqlite, "float", "float"},
                      TypeCase{"SqliteBlob", Engine::Sqlite, "blob", ""},
                      TypeCase{"PgInt4", Engine::PostgreSql, "int4", "int"},
                      TypeCase{"PgBpchar", Engine::PostgreSql, "bpchar", "char"},
                      TypeCase{"PgTimestamp", Engine::PostgreSql, "timestamp", "datetime"},
                      TypeCase{"PgBool", Engine::PostgreSql, "bool", "bit"},
                      TypeCase{"PgFloat8", Engine::PostgreSql, "float8", "float"},
                      TypeCase{"PgNumeric", Engine::PostgreSql, "numeric", ""},
                      TypeCase{"MssqlInt", Engine::SqlServer, "int", "int"},
                      TypeCase{"MssqlChar", Engine::SqlServer, "char", "char"},
                      TypeCase{"MssqlVarchar", Engine::SqlServer, "varchar", ""},
                      TypeCase{"MssqlMoney", Engine::SqlServer, "money", ""}),
    [](const ::testing::TestParamInfo<TypeCase>& row) { return std::string(row.param.name); });

TEST(SqlDialect, ChosenFromTheDriversDbmsName) {
    EXPECT_EQ(ASqlDialect::ForDbmsName(QStringLiteral("SQLite"))->Kind(), Engine::Sqlite);
    EXPECT_EQ(ASqlDialect::ForDbmsName(QStringLiteral("PostgreSQL"))->Kind(), Engine::PostgreSql);
    // PostgreSQL quotes names with double quotes, and a quote inside the name is doubled.
    EXPECT_EQ(ASqlDialect::ForDbmsName(QStringLiteral("PostgreSQL"))->Quote(QStringLiteral("a\"b")),
              QStringLiteral("\"a\"\"b\""));
}

}  // namespace
