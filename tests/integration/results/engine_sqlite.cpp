/*
 * Runs the same ResultsEngine tests against SQLite; their names end in "/File".
 */
#include "tests/integration/results/engine_fixture.h"
#include "tests/integration/results/results_engine_suite.h"

INSTANTIATE_TEST_SUITE_P(Sqlite, ResultsEngine,
                         ::testing::Values(testing_support::TestEngine::Sqlite),
                         [](const auto&) { return std::string("File"); });
