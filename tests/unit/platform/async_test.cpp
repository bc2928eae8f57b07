#include "platform/async.h"

#include <gtest/gtest.h>

#include "tests/support/sync.h"

namespace {

using testing_support::Sync;

TEST(Delay, EndsAfterItsTime) {
    EXPECT_TRUE(Sync(platform::Delay(1)));
}

}  // namespace
