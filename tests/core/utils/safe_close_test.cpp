/*
 * Checks that a SafeClose starts open, that a timed wait on it gives up, and that four threads
 * closing it at once release four waiters.
 */
#include "core/safe_close.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tolvi;

TEST(SafeClose, ClosesOnceAndWakesEveryWaiter)
{
    SafeClose done;
    EXPECT_FALSE(done.Done());
    EXPECT_FALSE(done.WaitFor(std::chrono::milliseconds(1)));

    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            done.Wait();
            ++woken;
        });
    }
    std::vector<std::thread> closers;
    for (int i = 0; i < 4; ++i) {
        closers.emplace_back([&] { done.Close(); });
    }
    for (auto& t : closers) {
        t.join();
    }
    for (auto& t : waiters) {
        t.join();
    }
    EXPECT_EQ(woken, 4);
    EXPECT_TRUE(done.Done());
    // Once closed, a wait returns immediately, so the hour is never spent.
    EXPECT_TRUE(done.WaitFor(std::chrono::hours(1)));
}
