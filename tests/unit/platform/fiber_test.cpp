// Fibers take turns on the thread: a suspended one lets every other run, a wake is never lost, and
// a group that goes away ends the fibers it started.

#include "platform/fiber.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <vector>

#include "platform/event_wait.h"

namespace {

using platform::FiberGroup;
using platform::FiberRef;

TEST(Fiber, RunsUntilItWaitsAndGoesOnWhenWoken) {
    std::vector<int> steps;
    FiberRef fiber;
    FiberGroup group;
    group.Start([&] {
        steps.push_back(1);
        fiber = platform::CurrentFiber();
        platform::SuspendFiber();
        steps.push_back(3);
    });
    steps.push_back(2);
    EXPECT_EQ(group.Running(), 1);
    platform::WakeFiber(fiber);
    group.WaitAll();
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(fiber.expired()) << "an ended fiber is released";
    EXPECT_FALSE(platform::InFiber());
}

TEST(Fiber, AWakeBeforeTheSuspendIsNotLost) {
    bool ended = false;
    FiberGroup group;
    group.Start([&] {
        platform::WakeFiber(platform::CurrentFiber());  // as a wait's own handler may do
        platform::SuspendFiber();
        ended = true;
    });
    EXPECT_TRUE(ended) << "the suspend returned at once";
}

// Fifty fibers sleep at the same time: each sleep suspends only its own fiber.
TEST(Fiber, SleepsOverlap) {
    constexpr int kFibers = 50;
    int asleep = 0;
    int mostAsleep = 0;
    FiberGroup group;
    for (int k = 0; k < kFibers; ++k) {
        group.Start([&] {
            ++asleep;
            mostAsleep = std::max(mostAsleep, asleep);
            platform::PumpingWait(100);
            --asleep;
        });
    }
    group.WaitAll();
    EXPECT_EQ(mostAsleep, kFibers);
    EXPECT_EQ(asleep, 0);
}

// A fiber that runs an event loop of its own, as a modal box does, still lets the others run.
TEST(Fiber, AnEventLoopInsideAFiberServesTheOthers) {
    FiberRef sleeper;
    bool sleeperEnded = false;
    bool loopEnded = false;
    FiberGroup group;
    group.Start([&] {
        sleeper = platform::CurrentFiber();
        platform::SuspendFiber();
        sleeperEnded = true;
    });
    group.Start([&] {
        QEventLoop loop;
        QTimer::singleShot(0, [&] { platform::WakeFiber(sleeper); });
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        loopEnded = sleeperEnded;
    });
    group.WaitAll();
    EXPECT_TRUE(loopEnded) << "the sleeper ran inside the other fiber's loop";
}

// A group that goes away cancels its fibers: their waits end at once, and they are not told
// to anyone any more.
TEST(Fiber, AGroupThatGoesAwayEndsItsFibers) {
    bool sawCancel = false;
    bool finishedCalled = false;
    {
        FiberGroup group;
        group.Start(
            [&] {
                while (!platform::CurrentFiberCancelled()) {
                    platform::SuspendFiber();  // nothing else will wake it
                }
                sawCancel = true;
            },
            [&] { finishedCalled = true; });
        EXPECT_EQ(group.Running(), 1);
    }
    EXPECT_TRUE(sawCancel);
    EXPECT_FALSE(finishedCalled);
}

TEST(Fiber, FinishedRunsOnceTheBodyHasReturned) {
    std::vector<int> steps;
    FiberGroup group;
    group.Start([&] { steps.push_back(1); }, [&] { steps.push_back(2); });
    steps.push_back(3);
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3})) << "a body that never waits ends at once";
    EXPECT_EQ(group.Running(), 0);
}

}  // namespace
