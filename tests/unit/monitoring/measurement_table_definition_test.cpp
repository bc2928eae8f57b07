#include "monitoring/measurement_table_definition.h"

#include <gtest/gtest.h>

using monitoring::MeasurementTableDefinition;

namespace {

struct WideningCase {
    const char* first;
    const char* second;
    const char* column;
};

class ColumnOfTwoItems : public testing::TestWithParam<WideningCase> {};

// Items of one group that share a result name share its column, whose type must hold both.
TEST_P(ColumnOfTwoItems, TakesTheTypeThatHoldsBoth) {
    const WideningCase& c = GetParam();
    MeasurementTableDefinition definition(QStringLiteral("Pattern"));
    EXPECT_TRUE(definition.AddColumn(QStringLiteral("[Count]"), QString::fromLatin1(c.first)));
    EXPECT_FALSE(definition.AddColumn(QStringLiteral("[Count]"), QString::fromLatin1(c.second)));
    ASSERT_EQ(definition.Columns().size(), 1U);
    EXPECT_EQ(definition.Columns()[0].typeName, QString::fromLatin1(c.column));
}

INSTANTIATE_TEST_SUITE_P(
    Types, ColumnOfTwoItems,
    testing::Values(WideningCase{"int", "float", "float"}, WideningCase{"float", "int", "float"},
                    WideningCase{"bit", "int", "int"}, WideningCase{"bit", "FLOAT", "FLOAT"},
                    WideningCase{"int", "bit", "int"},
                    // Text and numbers cannot share: the first stays.
                    WideningCase{"char", "float", "char"}, WideningCase{"int", "char", "int"}));

}  // namespace
