/*
 * Swaps a manual clock in for the program's time and back by scope.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include "tests/support/manual_clock.h"

namespace {

TEST(Clock, TestsCanReplaceAndRestoreIt) {
    testing_support::ManualClock manual(1'000'000);
    {
        platform::ScopedClock scoped(manual);
        EXPECT_EQ(platform::NowSeconds(), 1'000'000);
        manual.Advance(61);
        EXPECT_EQ(platform::NowSeconds(), 1'000'061);
    }
    // The two reads may fall on either side of a second's turn.
    EXPECT_LE(qAbs(platform::NowSeconds() - QDateTime::currentSecsSinceEpoch()), 2);
}

}  // namespace
