/*
 * Drives the state that the realtime threads share: word replacement in recognised and translated
 * text, the JSON form of a text to display, the rendezvous that passes results from producers to
 * one consumer, the kept cover-mode results and the mode and cycle flags. Most tests build their
 * own object, but the user configuration and the flags `IsCoverMode` and `IsTransError` are
 * process-wide, so tests that touch them reset them at the end. The queue tests run real threads:
 * a producer blocks until a take or a close, so each one takes or closes before it joins.
 */
#include "core/model/flags.h"
#include "ui/realtime/realtime_state.h"
#include "ui/realtime/result_queue.h"
#include "ui/realtime/text_filter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tolvi {
namespace {

using namespace std::chrono_literals;

struct FilterCase {
    const char* name;
    WordTable table;
    std::string text;
    std::string scope;
    std::string expected;
};

TEST(TextFilter, AppliesRowsByScopeAndInput)
{
    // Two rules meet here. A row applies if its word is in the input, and the replacement is made
    // in the running result. "xA" with A to B, B to C stops at "xB" because the input holds no B.
    // "aab" with ab to c, a to z becomes "ac", then "zc", because the input does hold an a.
    const std::vector<FilterCase> cases = {
        {"a two-cell row counts as source", {{"猫", "狗"}}, "猫が好き", kScopeSource, "狗が好き"},
        {"a two-cell row leaves results alone", {{"猫", "狗"}}, "我喜欢猫", kScopeTranslation, "我喜欢猫"},
        {"a translation row applies to results",
         {{"猫", "狗", "译文"}},
         "我喜欢猫猫",
         kScopeTranslation,
         "我喜欢狗狗"},
        {"a translation row leaves source alone", {{"猫", "狗", "译文"}}, "猫", kScopeSource, "猫"},
        {"fixed rows are the engines' business", {{"猫", "狗", "固定翻译"}}, "猫", kScopeSource, "猫"},
        {"a word only in the running result does not apply",
         {{"A", "B"}, {"B", "C"}},
         "xA",
         kScopeSource,
         "xB"},
        {"an empty replacement blocks the word", {{"噪音", ""}}, "文字噪音文字", kScopeSource, "文字文字"},
        {"a result that would be empty keeps the input",
         {{"噪音", ""}},
         "噪音噪音",
         kScopeSource,
         "噪音噪音"},
        {"an empty word is skipped", {{"", "X"}}, "abc", kScopeSource, "abc"},
        {"a one-cell row is skipped", {{"abc"}}, "abc", kScopeSource, "abc"},
        {"a four-cell row counts as source", {{"a", "b", "译文", "x"}}, "a", kScopeSource, "b"},
        {"rows apply in order", {{"ab", "c"}, {"a", "z"}}, "aab", kScopeSource, "zc"},
        {"a replacement holding the word ends", {{"a", "aa"}}, "a-a", kScopeSource, "aa-aa"},
    };
    for (const FilterCase& c : cases) {
        EXPECT_EQ(TextFilter(c.table, c.text, c.scope), c.expected) << c.name;
    }
}

TEST(TextFilter, ReadsTheUserWordTable)
{
    // The second row has an empty word and has to be skipped here as well, or the "!" would show
    // up in the result.
    GlobalUserConfig.Update([](UserConfig& c) { c.Filter = {{"Hello", "你好"}, {"", "!"}}; });
    EXPECT_EQ(TextFilter("Hello world", kScopeSource), "你好 world");
    // The configuration outlives the test, so the table is put back to the defaults.
    GlobalUserConfig.Set(UserConfig{});
}

TEST(DisplayTextArgs, TravelsAsJsonWithExactlyTwoKeys)
{
    // Quotes, an ampersand, angle brackets and a newline must all come back unchanged after the
    // round trip.
    const DisplayTextArgs args{"a<b & \"<3\"\n", "original"};
    const std::string json = DisplayTextArgsJson(args);
    const auto parsed = nlohmann::json::parse(json);
    EXPECT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed.at("Text"), args.Text);
    EXPECT_EQ(parsed.at("TransType"), "original");
    EXPECT_EQ(ParseDisplayTextArgs(json), args);
    // Valid JSON is not enough: an array, or an object whose Text is a number, gives no value
    // instead of an exception.
    EXPECT_FALSE(ParseDisplayTextArgs("[]"));
    EXPECT_FALSE(ParseDisplayTextArgs(R"({"Text":1,"TransType":"x"})"));
}

TEST(ResultQueue, HandsOverOneAtATimeInOrder)
{
    ResultRendezvous queue;
    std::atomic<int> returned{0};
    std::thread producer([&] {
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(queue.Put({std::to_string(i), "baidu"}));
            ++returned;
        }
    });
    // Unbuffered: the first put waits for its take.
    std::this_thread::sleep_for(50ms);
    // A correct queue cannot fail here however slow the threads are, since no put returns before
    // its take. The sleep only gives a queue that buffers time to show itself.
    EXPECT_EQ(returned.load(), 0);
    for (int i = 0; i < 3; ++i) {
        const auto item = queue.Take();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->Text, std::to_string(i));
    }
    producer.join();
    EXPECT_EQ(returned.load(), 3);
}

TEST(ResultQueue, EveryProducerGetsThroughOnce)
{
    ResultRendezvous queue;
    std::vector<std::thread> producers;
    for (int i = 0; i < 8; ++i) {
        // `i` is captured by value because the loop goes on changing it while the threads run.
        producers.emplace_back([&, i] { EXPECT_TRUE(queue.Put({std::to_string(i), "tolvi"})); });
    }
    std::vector<bool> seen(8, false);
    for (int i = 0; i < 8; ++i) {
        const auto item = queue.Take();
        ASSERT_TRUE(item);
        // Eight takes must fill eight different slots, so a text delivered twice would leave
        // another slot false and the count below 8. The vector is touched by this thread alone and
        // needs no lock.
        seen.at(std::stoi(item->Text)) = true;
    }
    for (auto& p : producers) {
        p.join();
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 8);
}

TEST(ResultQueue, APostWaitsOnlyForTheSlotAndItsNumberTellsWhenItWasTaken)
{
    ResultRendezvous queue;
    const uint64_t first = queue.Post({"0", "original"});
    // Zero is the number of a refused post, so an accepted one has to differ from it.
    ASSERT_NE(first, 0u);
    // The next post waits for the slot; a wait for it returns only after its own take.
    std::atomic<uint64_t> second{0};
    std::thread producer([&] { second = queue.Post({"1", "baidu"}); });
    std::atomic<bool> shown{false};
    std::thread waiter([&] {
        // The waiter may ask for `first + 1` before the second post has been given that number;
        // the wait must hold for a number still to come.
        EXPECT_TRUE(queue.WaitTaken(first + 1));
        shown = true;
    });
    std::this_thread::sleep_for(30ms);
    // The slot still holds "0", so the second post has not returned and its number is unset.
    EXPECT_EQ(second.load(), 0u);
    EXPECT_EQ(queue.Take()->Text, "0");
    EXPECT_TRUE(queue.WaitTaken(first));
    std::this_thread::sleep_for(30ms);
    // Taking "0" frees the slot for "1" but must not release the waiter, whose number is one
    // higher.
    EXPECT_FALSE(shown.load());
    EXPECT_EQ(queue.Take()->Text, "1");
    producer.join();
    waiter.join();
    EXPECT_EQ(second.load(), first + 1);
    // Zero stands for nothing posted, so waiting for it succeeds at once.
    EXPECT_TRUE(queue.WaitTaken(0));

    // Closed before its take: the wait says so; a later post is refused.
    const uint64_t late = queue.Post({"2", "tolvi"});
    queue.Close();
    EXPECT_FALSE(queue.WaitTaken(late));
    EXPECT_EQ(queue.Post({"3", "tolvi"}), 0u);
}

TEST(ResultQueue, CloseReleasesWaitingProducersAndTheConsumer)
{
    ResultRendezvous queue;
    std::atomic<int> refused{0};
    std::vector<std::thread> producers;
    for (int i = 0; i < 3; ++i) {
        producers.emplace_back([&] {
            // Nobody takes from this queue, so a put can end only through the close, which it
            // reports as false.
            if (!queue.Put({"notice", "original"})) {
                ++refused;
            }
        });
    }
    std::this_thread::sleep_for(30ms);
    // The close has to come before the joins, which would otherwise wait for ever. A producer that
    // starts late is refused too, so the count is 3 whichever side is faster.
    queue.Close();
    for (auto& p : producers) {
        p.join();
    }
    EXPECT_EQ(refused.load(), 3);
    EXPECT_FALSE(queue.Take());
    EXPECT_FALSE(queue.Put({"late", "original"}));

    // Starts with a value, so that finding it empty later proves that the take returned and
    // returned nothing.
    std::optional<DisplayTextArgs> taken = DisplayTextArgs{};
    ResultRendezvous idle;
    std::thread consumer([&] { taken = idle.Take(); });
    std::this_thread::sleep_for(20ms);
    idle.Close();
    consumer.join();
    EXPECT_FALSE(taken);
}

TEST(CoverModeResults, KeepsResultsInOrderUntilCleared)
{
    CoverModeResultList list;
    list.Append({"a", "baidu"});
    list.Append({"b", "tolvi"});
    auto copy = list.Copy();
    // An assertion rather than an expectation, because `copy[1]` below would read past a shorter
    // list.
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy[1].TransType, "tolvi");
    list.Clear();
    EXPECT_TRUE(list.Copy().empty());
}

TEST(RealTimeState, ModesChangeOnlyThroughTheirTransitions)
{
    RealTimeState state;
    // Hiding pauses only the auto loop.
    state.WindowHidden();
    EXPECT_FALSE(state.TransWindowHidden());
    state.SetAutoTransMode(true);
    state.WindowHidden();
    EXPECT_TRUE(state.TransWindowHidden());
    // Auto mode is still on while the window is hidden; it is the pause that holds back the next
    // cycle.
    EXPECT_FALSE(state.AutoMayStartCycle());
    state.WindowShown();
    EXPECT_TRUE(state.AutoMayStartCycle());

    // One cycle at a time.
    EXPECT_TRUE(state.TryBeginCycle());
    EXPECT_FALSE(state.TryBeginCycle());
    // A running cycle blocks the auto loop in the same way as a hidden window does.
    EXPECT_FALSE(state.AutoMayStartCycle());
    state.EndCycle();
    EXPECT_TRUE(state.TryBeginCycle());
    state.EndCycle();

    // Switching auto mode off ends the pause too.
    state.WindowHidden();
    state.SetAutoTransMode(false);
    EXPECT_FALSE(state.TransWindowHidden());
    EXPECT_FALSE(state.AutoLoopShouldRun());

    EXPECT_TRUE(state.ToggleLockMode());
    EXPECT_TRUE(state.IsLockMode());
    EXPECT_FALSE(state.ToggleLockMode());

    // Cover mode is the flag the switch guards read, and asks for a clear box.
    state.SetCoverMode(true);
    EXPECT_TRUE(IsCoverMode.load());
    // Reading the request also clears it, so the second call gives false and the box is cleared
    // once per switch.
    EXPECT_TRUE(state.TakeClearBeforeNext());
    EXPECT_FALSE(state.TakeClearBeforeNext());
    // The cover flag is global and would leak into later tests without this reset.
    state.Reset();
    EXPECT_FALSE(IsCoverMode.load());
}

TEST(RealTimeState, ACycleStartsWithoutErrorOrLastResult)
{
    RealTimeState state;
    state.SetLastSourceText("原文");
    state.KeepReference("jpeg", 7, 1);
    state.SetLastTranslation("译文", "baidu");
    state.MarkTransError();
    // The error is kept in a global flag as well as in the snapshot read further down.
    EXPECT_TRUE(IsTransError.load());

    state.BeginCycleValues();
    const CycleValues values = state.Snapshot();
    EXPECT_FALSE(values.IsTransError);
    EXPECT_TRUE(values.LastTranslationText.empty());
    EXPECT_TRUE(values.LastTranslationType.empty());
    // What the next cycle compares against stays.
    EXPECT_EQ(values.LastSourceText, "原文");
    EXPECT_EQ(values.LastImageBytes, "jpeg");
    EXPECT_EQ(state.Reference().ImageHash, 7u);
    state.Reset();
    EXPECT_FALSE(state.Reference().HasPicture);
}

// The pause before an unchanged picture whose OCR failed is tried again, and which failures are
// shown: the pause doubles from 2 s and stays at a minute however long the OCR keeps failing.
TEST(RealTimeState, AFailedReadingOfTheReferenceWaitsLongerEachTimeAndIsShownOnce)
{
    RealTimeState state;
    // An hour past the clock's zero, so a retry time that was left unset would come out as minus
    // one hour, not as a pause.
    const auto start = std::chrono::steady_clock::time_point() + 1h;
    state.KeepReference("jpeg", 7, 1);
    struct Step {
        std::string error;
        bool retry;
        bool shown;
        std::chrono::seconds pause;
    };
    // A failure is shown if its message differs from the last one or if the reading was not a
    // retry. The fourth step is a retry with a new message and the fifth repeats that message
    // without being a retry, so both are shown. The pauses run 2, 4, 8, 16, 32; the next doubling
    // gives 64 and is cut to 60.
    const std::vector<Step> steps = {
        {"无识别数据", false, true, 2s}, {"无识别数据", true, false, 4s}, {"无识别数据", true, false, 8s},
        {"连接超时", true, true, 16s},   {"连接超时", false, true, 32s},  {"连接超时", true, false, 60s},
        {"连接超时", true, false, 60s},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(state.ReferenceFailed(steps[i].error, steps[i].retry, start), steps[i].shown);
        EXPECT_EQ(state.Reference().RetryAt - start, steps[i].pause);
    }
    // Two hundred more doublings would overflow any 64-bit duration, so the limit has to hold
    // during the calculation and not only in its result.
    for (int i = 0; i < 200; ++i) {
        state.ReferenceFailed("连接超时", true, start);
    }
    EXPECT_EQ(state.Reference().RetryAt - start, 60s);

    // An answer ends the pause; the next failure waits 2 s again.
    state.ReferenceRecognised();
    EXPECT_EQ(state.Reference().Failures, 0);
    EXPECT_TRUE(state.ReferenceFailed("连接超时", false, start));
    EXPECT_EQ(state.Reference().RetryAt - start, 2s);
}

} // namespace
} // namespace tolvi
