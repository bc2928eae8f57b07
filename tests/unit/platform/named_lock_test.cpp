/*
 * Takes named locks through their guards, with a second thread to show whether a lock is held or
 * free.
 */
#include "platform/named_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::NamedLock;
using platform::NamedLockGuard;

TEST(NamedLock, OneLockPerName) {
    EXPECT_EQ(&NamedLock::Get(QStringLiteral("Database Mutex")),
              &NamedLock::Get(QStringLiteral("Database Mutex")));
    EXPECT_NE(&NamedLock::Get(QStringLiteral("Database Mutex")),
              &NamedLock::Get(QStringLiteral("CEmailThread Mutex")));
}

TEST(NamedLock, RecursiveForItsHolderTimedForOthers) {
    NamedLockGuard outer(QStringLiteral("test: recursive"));
    // With no time to wait, only re-entry by the holding thread can succeed.
    NamedLockGuard inner(QStringLiteral("test: recursive"), 0ms);
    EXPECT_TRUE(inner.Owns());

    std::atomic<bool> otherGotIt{true};
    std::thread other([&] {
        NamedLockGuard attempt(QStringLiteral("test: recursive"), 50ms);
        otherGotIt = attempt.Owns();
    });
    // Both guards outlive this join, so the 50ms attempt meets a held lock.
    other.join();
    EXPECT_FALSE(otherGotIt);
}

TEST(NamedLock, ReleasedWhenTheGuardGoes) {
    { NamedLockGuard held(QStringLiteral("test: release")); }
    std::atomic<bool> otherGotIt{false};
    // A second thread has to ask: this one could re-enter even a lock still held.
    std::thread other([&] {
        NamedLockGuard attempt(QStringLiteral("test: release"), 1000ms);
        otherGotIt = attempt.Owns();
    });
    other.join();
    EXPECT_TRUE(otherGotIt);
}

}  // namespace
