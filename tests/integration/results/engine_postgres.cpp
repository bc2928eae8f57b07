/*
 * Runs the ResultsEngine tests against PostgreSQL; their names end in "/Server" after the
 * generated label.
 */
#include "tests/integration/results/engine_fixture.h"
#include "tests/integration/results/results_engine_suite.h"

INSTANTIATE_TEST_SUITE_P(PostgreSql, ResultsEngine,
                         ::testing::Values(testing_support::TestEngine::PostgreSql),
                         [](const auto&) { return std::string("Server"); });
