/*
 * Checks how errors gain a prefix on their way up and how tasks run on other threads. Wrap works
 * on one error, and WithFailurePrefix applies the same format to whatever a callable returns, be
 * it an Error or a Result. The thread tests hand results back through promises, so waiting on the
 * future is what orders the test after its task.
 */
#include "core/background.h"
#include "core/failure.h"
#include "core/result.h"
#include "fakes/eventually.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace tolvi;

namespace {

// The scheduler's state of a thread of this process ('R' running, 'S' asleep, ...).
char ThreadState(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string line(std::istreambuf_iterator<char>(stat), {});
    // The thread name stands in parentheses and may itself hold spaces or ")", so the search runs
    // from the end. In "12 (a) b) S 1" the state is two characters after the last ")".
    const size_t name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() ? line[name + 2] : '?';
}

} // namespace

TEST(Error, WrapFillsThePrefixAndKeepsKindAndStatus)
{
    struct Case {
        const char* format;
        const char* text;
        const char* want;
    };
    // The text takes the place of "%v" wherever it stands; a format without it gets ": " and the
    // text appended.
    const Case cases[] = {
        {"用户登录失败: %v", "调用超时, 请尝试重试", "用户登录失败: 调用超时, 请尝试重试"},
        {"用户登录失败: %v", "", "用户登录失败: "},
        {"%v (node)", "x", "x (node)"},
        {"no verb", "x", "no verb: x"},
    };
    for (const auto& c : cases) {
        Error e(c.text, ErrorKind::Status, 502);
        Error w = e.Wrap(c.format);
        EXPECT_EQ(w.Text(), c.want);
        EXPECT_EQ(w.Kind(), ErrorKind::Status);
        EXPECT_EQ(w.HttpStatus(), 502);
        EXPECT_TRUE(static_cast<bool>(w));
    }
    EXPECT_FALSE(static_cast<bool>(Error().Wrap("x: %v"))) << "no error stays no error";
}

TEST(WithFailurePrefix, WrapsEveryWayOutOnce)
{
    // Path 0 returns an error alone, 1 a value together with an error, 2 a value alone.
    auto op = [](int path) {
        return WithFailurePrefix("获取配置中心信息失败: %v", [&]() -> Result<int> {
            if (path == 0) {
                return Error("a");
            }
            if (path == 1) {
                return Result<int>(7, Error("b"));
            }
            return 42;
        });
    };
    EXPECT_EQ(op(0).error.Text(), "获取配置中心信息失败: a");
    EXPECT_EQ(op(1).error.Text(), "获取配置中心信息失败: b");
    // The prefix changes only the error; the value beside it has to survive.
    EXPECT_EQ(op(1).value, 7);
    EXPECT_TRUE(op(2).Ok());
    EXPECT_EQ(op(2).value, 42);

    Error plain = WithFailurePrefix("x: %v", [] { return Error("y"); });
    EXPECT_EQ(plain.Text(), "x: y");
}

TEST(RunBackground, RunsOnAnotherThreadAndSurvivesExceptions)
{
    std::promise<std::thread::id> ran;
    RunBackground([&] { ran.set_value(std::this_thread::get_id()); }, "test-task");
    EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());

    std::promise<void> after;
    // An exception leaving a thread's function would end the whole process, so it has to be caught
    // around the task.
    RunBackground([] { throw std::runtime_error("boom"); });
    RunBackground([&] { after.set_value(); });
    after.get_future().get();
}

TEST(RunOnSpareThread, ReusesAFinishedThreadAndNeverQueuesBehindABlockedTask)
{
    // Tasks one after another run on the few threads of the first ones, not on a thread each.
    // Each task is handed out once the thread of the one before sleeps again, waiting for work.
    std::set<std::thread::id> threads;
    for (int i = 0; i < 20; ++i) {
        std::promise<std::pair<std::thread::id, pid_t>> ran;
        RunOnSpareThread([&] { ran.set_value({std::this_thread::get_id(), gettid()}); }, "spare");
        const auto [id, tid] = ran.get_future().get();
        threads.insert(id);
        ASSERT_TRUE(testkit::Eventually([tid] { return ThreadState(tid) == 'S'; }));
    }
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    // Twenty tasks may use three threads at most, leaving room for a thread not yet seen as free.
    EXPECT_LE(threads.size(), 3u);

    // A task that blocks and one that throws hold up nothing.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    RunOnSpareThread([released] { released.wait(); });
    RunOnSpareThread([] { throw std::runtime_error("boom"); });
    std::promise<void> ran;
    RunOnSpareThread([&] { ran.set_value(); });
    // The time limit turns a task stuck behind the blocked one into a failure instead of a hang.
    // The blocked task is released only afterwards, or this would prove nothing.
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    release.set_value();
}
