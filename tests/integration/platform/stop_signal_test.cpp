// The operating system's stop requests reach the event loop, and the previous handling returns.

#include "platform/stop_signal.h"

#include <gtest/gtest.h>

#include <csignal>

#include "tests/integration/platform/x11_display.h"

namespace {

// The handler writes this flag, so it has the one type that standard C++ lets a signal handler set
// without locks.
volatile std::sig_atomic_t g_previousHandlerRan = 0;

void PreviousHandler(int) {
    g_previousHandlerRan = 1;
}

TEST(StopSignal, EachRequestRunsTheCallbackOnTheEventLoopAndTheOldHandlerReturns) {
    struct sigaction previous {};
    previous.sa_handler = PreviousHandler;
    sigemptyset(&previous.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(::sigaction(SIGTERM, &previous, &saved), 0);
    {
        int calls = 0;
        platform::CStopSignal stop([&calls] { ++calls; });
        ASSERT_TRUE(stop.Active());
        for (const int sig : {SIGTERM, SIGINT}) {
            // raise() returns only after the handler has run in this thread, so a callback made
            // inside it would already show. For SIGTERM before is 0, for SIGINT 1.
            const int before = calls;
            ASSERT_EQ(::raise(sig), 0);
            EXPECT_EQ(calls, before) << "never inside the signal handler";
            EXPECT_TRUE(testing_support::WaitUntil([&] { return calls == before + 1; }, 2000))
                << sig;
        }
        EXPECT_EQ(g_previousHandlerRan, 0);
    }
    // Had the destructor left SIGTERM at its default action, this would end the test process.
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(g_previousHandlerRan, 1);
    ::sigaction(SIGTERM, &saved, nullptr);
}

}  // namespace
