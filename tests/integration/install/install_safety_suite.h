#pragma once

// What qvm-install does to a results database that already holds recorded runs, run over every
// engine whose copy it can keep: each engine's test file instantiates the suite.

#include <gtest/gtest.h>

#include <memory>

#include "tests/integration/install/tool_fixture.h"

class InstallSafety : public ::testing::TestWithParam<install_testing::Engine> {
protected:
    void SetUp() override;

    // A results database made by the tool, holding this many recorded runs.
    void MakeDatabaseWithRuns(int runs);
    // Adds recorded runs numbered from first on.
    void AddRuns(int first, int count);

    std::unique_ptr<install_testing::ToolFixture> tool_;
};
