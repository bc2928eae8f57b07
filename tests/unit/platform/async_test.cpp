#include "platform/async.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <memory>
#include <vector>

#include "tests/support/sync.h"

namespace {

using platform::CWaitPoint;
using testing_support::Sync;

QCoro::Task<CWaitPoint::End> WaitOn(CWaitPoint* point, qint64 limitMs) {
    co_return co_await point->Wait(limitMs);
}

TEST(Delay, EndsAfterItsTimeWhileTheEventLoopRuns) {
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(5);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(Sync(platform::Delay(100)));
    EXPECT_GE(elapsed.elapsed(), 100) << "a delay never ends before its time";
    EXPECT_GE(ticks, 2);
}

// The program's stop ends every pending wait at once, and later waits end at once too until the
// stop is cleared.
TEST(Delay, StopRequestEndsItAtOnce) {
    QCoro::Task<bool> first = platform::Delay(60000);
    QCoro::Task<bool> second = platform::Delay(60000);
    QTimer::singleShot(20, [] { platform::RequestStop(); });
    EXPECT_FALSE(Sync(std::move(first)));
    EXPECT_FALSE(Sync(std::move(second)));
    EXPECT_TRUE(platform::StopRequested());
    QCoro::Task<bool> later = platform::Delay(60000);
    EXPECT_TRUE(later.isReady());
    EXPECT_FALSE(Sync(std::move(later)));
    platform::ClearStop();
    EXPECT_TRUE(Sync(platform::Delay(1)));
}

// How a wait ends: a wake resumes the waiter from the waker's stack, a cancel from the event
// loop (never from inside Cancel), a limit on its own.
TEST(WaitPoint, EndsByWakeCancelOrLimit) {
    CWaitPoint point;
    {
        QCoro::Task<CWaitPoint::End> wait = WaitOn(&point, -1);
        EXPECT_TRUE(point.Waiting());
        point.Wake();
        EXPECT_TRUE(wait.isReady());
        EXPECT_EQ(Sync(std::move(wait)), CWaitPoint::End::Woken);
    }
    {
        QCoro::Task<CWaitPoint::End> wait = WaitOn(&point, -1);
        point.Cancel();
        EXPECT_FALSE(wait.isReady()) << "a cancel resumes the waiter from the event loop";
        point.Wake();  // a wake after the cancel does not change how it ends
        EXPECT_EQ(Sync(std::move(wait)), CWaitPoint::End::Cancelled);
        EXPECT_FALSE(point.Waiting());
    }
    {
        QCoro::Task<CWaitPoint::End> wait = WaitOn(&point, -1);
        point.CancelNow();
        EXPECT_TRUE(wait.isReady());
        EXPECT_EQ(Sync(std::move(wait)), CWaitPoint::End::Cancelled);
    }
    EXPECT_EQ(Sync(WaitOn(&point, 10)), CWaitPoint::End::TimedOut);
}

QCoro::Task<> Sleep(int ms, std::vector<int>* ended, int id) {
    co_await platform::Delay(ms);
    ended->push_back(id);
}

// A group's tasks run side by side; WhenIdle ends once the last has ended, and a finished
// callback never runs after the group is gone.
TEST(TaskGroup, AwaitsEveryTaskItTracks) {
    std::vector<int> ended;
    std::vector<int> finished;
    platform::CTaskGroup group;
    Sync(group.WhenIdle());  // at once when none runs
    group.Start(Sleep(60, &ended, 1), [&] { finished.push_back(1); });
    group.Start(Sleep(10, &ended, 2), [&] { finished.push_back(2); });
    group.Start(Sleep(0, &ended, 3));
    EXPECT_EQ(group.Running(), 3);
    Sync(group.WhenIdle());
    EXPECT_EQ(group.Running(), 0);
    EXPECT_EQ(ended, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(finished, (std::vector<int>{2, 1}));

    bool called = false;
    auto gone = std::make_unique<platform::CTaskGroup>();
    gone->Start(Sleep(20, &ended, 4), [&] { called = true; });
    gone.reset();
    Sync(platform::Delay(60));
    EXPECT_EQ(ended.back(), 4) << "the task itself runs on to its end";
    EXPECT_FALSE(called);
}

}  // namespace
