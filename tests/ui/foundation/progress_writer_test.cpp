/*
 * Drives a ProgressWriter from several threads to pin three promises: a cancel takes effect once
 * and for good, a percentage exists only against a known total, and a snapshot is taken as one
 * piece. Cancelling goes through the writer while waiting and callbacks go through the context
 * from Ctx(), so both ends must see the same state.
 */
#include "core/http/progress_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tolvi {
namespace {

TEST(ProgressWriter, CancelIsOneWayFromAnyThreadAnyNumberOfTimes)
{
    ProgressWriter writer;
    std::atomic<int> callbacks{0};
    writer.Ctx()->OnCancel([&] { ++callbacks; });
    EXPECT_FALSE(writer.IsCancelled());
    EXPECT_FALSE(writer.Ctx()->WaitFor(std::chrono::milliseconds(1)));

    // The waiter may block before the first Cancel or arrive after it; WaitFor must return true
    // either way.
    std::thread waiter([&] { EXPECT_TRUE(writer.Ctx()->WaitFor(std::chrono::seconds(30))); });
    std::vector<std::thread> cancellers;
    for (int i = 0; i < 8; ++i) {
        cancellers.emplace_back([&] {
            for (int j = 0; j < 100; ++j) {
                writer.Cancel();
            }
        });
    }
    for (auto& t : cancellers) {
        t.join();
    }
    waiter.join();
    EXPECT_TRUE(writer.IsCancelled());
    // 800 Cancel calls from 8 threads run the callback registered beforehand once.
    EXPECT_EQ(callbacks.load(), 1);
    int late = 0;
    writer.Ctx()->OnCancel([&] { ++late; }); // registered after the fact: runs at once
    EXPECT_EQ(late, 1);
    EXPECT_EQ(CancelContext::CancelledError().Kind(), ErrorKind::Cancelled);
}

TEST(ProgressWriter, ProgressMovesOnlyWithAKnownTotal)
{
    ProgressWriter unknown;
    // With -1 as the total, 500 completed bytes still give progress 0.
    unknown.SetTotal(-1);
    unknown.SetCompleted(500);
    EXPECT_EQ(unknown.Completed(), 500);
    EXPECT_FLOAT_EQ(unknown.Progress(), 0);
    unknown.SetEnded();
    EXPECT_TRUE(unknown.IsCompleted());
    EXPECT_FALSE(unknown.Error());

    ProgressWriter known;
    known.SetTotal(400);
    known.SetCompleted(100); // resumed bytes count too
    EXPECT_FLOAT_EQ(known.Progress(), 25);
    known.SetCompleted(400);
    EXPECT_FLOAT_EQ(known.Progress(), 100);
    known.SetEnded(Error("错误的响应码: 404", ErrorKind::Status, 404));
    const ProgressSnapshot s = known.Snapshot();
    EXPECT_TRUE(s.IsCompleted);
    EXPECT_EQ(s.Total, 400);
    EXPECT_EQ(s.Error.HttpStatus(), 404);
}

TEST(ProgressWriter, ReadersSeeConsistentCountersWhileAWriterRuns)
{
    ProgressWriter writer;
    writer.SetTotal(1000);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i <= 1000; ++i) {
            writer.SetCompleted(i);
        }
        writer.SetEnded();
        done = true;
    });
    while (!done.load()) {
        const ProgressSnapshot s = writer.Snapshot();
        // With a total of 1000 the percentage is Completed / 10; counters read at different
        // moments, say 499 beside 50 percent, would fail here.
        EXPECT_FLOAT_EQ(s.Progress, s.Completed / 10.0f);
    }
    producer.join();
    EXPECT_FLOAT_EQ(writer.Progress(), 100);
}

} // namespace
} // namespace tolvi
