#include "platform/clock.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {

TEST(Clock, TestsCanReplaceAndRestoreIt) {
    platform::ManualClock manual(1'000'000);
    {
        platform::ScopedClock scoped(manual);
        EXPECT_EQ(platform::NowSeconds(), 1'000'000);
        manual.Advance(61);
        EXPECT_EQ(platform::NowSeconds(), 1'000'061);
    }
    EXPECT_LE(qAbs(platform::NowSeconds() - QDateTime::currentSecsSinceEpoch()), 2);
}

}  // namespace
