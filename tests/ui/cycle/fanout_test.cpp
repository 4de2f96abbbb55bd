// The translation fan-out: engines on and off, the memory per target, failing engines and the
// "译文" word-table rows, against loopback engines.

#include "cycle_fixture.h"

#include "api/call_spacer.h"
#include "core/config/local_yaml_config.h"
#include "core/db/sqlite.h"
#include "fakes/eventually.h"
#include "ui/realtime/realtime_state.h"
#include "ui/realtime/result_queue.h"
#include "ui/realtime/translate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

using namespace tolvi;
using namespace tolvi::cycletest;

namespace {

class FanOut : public testing::Test {
protected:
    void SetUp() override
    {
        ResetRealTime();
        UseServices(services);
    }
    void Configure(const std::function<void(UserConfig&)>& change) { GlobalUserConfig.Update(change); }
    // The text shown for an engine, or "(none)".
    std::string Shown(const std::string& transType) const
    {
        const auto items = display.Items();
        const auto it = std::find_if(items.begin(), items.end(),
                                     [&](const DisplayTextArgs& a) { return a.TransType == transType; });
        return it != items.end() ? it->Text : "(none)";
    }

    FakeServices services;
    Display display;
};

} // namespace

TEST_F(FanOut, NoEngineOnShowsOneErrorAndStartsNothing)
{
    Configure([](UserConfig& c) { c.TolviUse = false; });
    Translate("nothing on");
    ASSERT_TRUE(display.WaitFor(1));
    ASSERT_EQ(display.Items().size(), 1u);
    EXPECT_EQ(display.Items()[0],
              (DisplayTextArgs{"未开启任何翻译源, 无法翻译, 请在[设置]-[翻译设定]内开启至少一种翻译源",
                               "original"}));
    EXPECT_TRUE(RealTime.IsTransError());
    EXPECT_EQ(services.TranslationRequests(), 0u);
}

TEST_F(FanOut, MemoryServesAVendorEngineButNeverAChatModel)
{
    InsertTranslations("memory source", "baidu", "stored baidu");
    InsertTranslations("memory source", "chatgpt", "stored chat");
    Configure([](UserConfig& c) {
        c.TolviUse = false;
        c.BaiduUse = true;
        c.ChatgptPrivateUse = true;
    });
    Translate("memory source");
    ASSERT_TRUE(display.WaitFor(2));
    EXPECT_EQ(Shown("baidu"), "stored baidu");
    EXPECT_EQ(Shown("chatgpt"), "聊:memory source");
    EXPECT_EQ(services.ChatRequests(), 1u);
    EXPECT_FALSE(RealTime.IsTransError());
}

TEST_F(FanOut, ResultsAreStoredPerTargetAndOnlyChineseIsLookedUp)
{
    Translate("target source");
    ASSERT_TRUE(display.WaitFor(1));
    EXPECT_EQ(Shown("tolvi"), "译:target source");
    EXPECT_EQ(SelectTranslations("target source", "CHS").at("tolvi"), "译:target source");

    // The second time the memory answers.
    display.Clear();
    Translate("target source");
    ASSERT_TRUE(display.WaitFor(1));
    EXPECT_EQ(services.TranslationRequests(), 1u);

    // Another target: no lookup, a call, and its result is stored beside the Chinese one
    // instead of being served as it.
    display.Clear();
    Configure([](UserConfig& c) { c.TransLanguage = "ENG"; });
    Translate("target source");
    ASSERT_TRUE(display.WaitFor(1));
    EXPECT_EQ(services.TranslationRequests(), 2u);
    EXPECT_EQ(SelectTranslations("target source", "ENG").count("tolvi"), 1u);
    EXPECT_EQ(SelectTranslations("target source", "CHS").at("tolvi"), "译:target source");
}

TEST_F(FanOut, SimilarSourcesAreServedOnlyWhenNotPerfectOnlyAndBelow100)
{
    InsertTranslations("the quick brown fox", "tolvi", "stored fox");
    struct Case {
        bool perfectOnly;
        int64_t similarScore;
        bool served;
    };
    for (const Case& c : {Case{false, 80, true}, Case{true, 80, false}, Case{false, 100, false}}) {
        SCOPED_TRACE(std::to_string(c.perfectOnly) + " " + std::to_string(c.similarScore));
        display.Clear();
        services.Clear();
        Configure([&](UserConfig& u) { u.TransHistoryPerfectUse = c.perfectOnly; });
        GlobalLocalYamlConfig.Update([&](auto& y) { y.SimilarScore = c.similarScore; });
        // A source never stored as such, so an exact hit is impossible.
        const std::string source =
            "the quick brown fox!" + std::to_string(c.similarScore) + (c.perfectOnly ? "p" : "");
        Translate(source);
        ASSERT_TRUE(display.WaitFor(1));
        EXPECT_EQ(Shown("tolvi") == "stored fox", c.served);
        EXPECT_EQ(services.TranslationRequests(), c.served ? 0u : 1u);
    }
}

TEST_F(FanOut, OneFailingEngineShowsItsErrorBesideTheOther)
{
    services.FailTranslationOf("fails here");
    Configure([](UserConfig& c) { c.ChatgptPrivateUse = true; });
    Translate("fails here");
    ASSERT_TRUE(display.WaitFor(2));
    EXPECT_NE(Shown("tolvi").find("栗糕翻译失败"), std::string::npos) << Shown("tolvi");
    EXPECT_EQ(Shown("chatgpt"), "聊:fails here");
    EXPECT_TRUE(RealTime.IsTransError());
    const CycleValues v = RealTime.Snapshot();
    EXPECT_EQ(v.LastTranslationType, "chatgpt");
    EXPECT_EQ(v.LastTranslationText, "聊:fails here");
    EXPECT_TRUE(SelectTranslations("fails here").count("tolvi") == 0);
}

// A failed or empty answer is shown as the engine's line and never stored; after a 429 the next
// cycle does not ask the engine at all; a blank row of the memory is never served.
TEST_F(FanOut, AFailureIsNeverStoredNorServed)
{
    struct Case {
        int status;
        std::string body;
        std::string retryAfter;
        std::string line;
    };
    const std::vector<Case> cases = {
        {429, "{}", "30", "栗糕翻译失败: 请求过于频繁(HTTP 429), 30 秒后再试"},
        {500, "<html><body>down</body></html>", "", "栗糕翻译失败: 翻译服务器出错(HTTP 500), 请稍后重试"},
        {200, R"({"Code":0,"Message":"","Data":{"texts":[""]}})", "", "栗糕翻译失败: 返回的译文为空"},
        {200, R"({"Code":0,"Message":"","Data":{"texts":"x"}})", "",
         "栗糕翻译失败: 无法读取服务器返回的内容, 请检查服务地址"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        api::SharedEngineBackoff().SetClockForTest(nullptr);
        services.AnswerTranslationWith(c.status, c.body, c.retryAfter);
        const std::string source = "failing source " + std::to_string(++n);
        display.Clear();
        Translate(source);
        ASSERT_TRUE(display.WaitFor(1));
        EXPECT_EQ(Shown("tolvi"), c.line);
        EXPECT_TRUE(RealTime.IsTransError());
        EXPECT_EQ(SelectTranslations(source).count("tolvi"), 0u);
    }

    // The next cycles after a 429 wait: no request, and the row says when the engine is asked.
    api::SharedEngineBackoff().SetClockForTest(nullptr);
    services.AnswerTranslationWith(429, "{}", "30");
    display.Clear();
    Translate("throttled");
    // The refusal's own line first, so that it cannot reach the display among the waits' lines.
    ASSERT_TRUE(display.WaitFor(1));
    EXPECT_EQ(Shown("tolvi"), "栗糕翻译失败: 请求过于频繁(HTTP 429), 30 秒后再试");
    const size_t asked = services.TranslationRequests();
    for (int i = 0; i < 3; ++i) {
        display.Clear();
        Translate("throttled");
        ASSERT_TRUE(display.WaitFor(1));
        EXPECT_EQ(Shown("tolvi").rfind("栗糕翻译失败: 请求过于频繁, 将于 ", 0), 0u) << Shown("tolvi");
    }
    EXPECT_EQ(services.TranslationRequests(), asked);
    api::SharedEngineBackoff().SetClockForTest(nullptr);

    services.AnswerTranslationWith(0);
    InsertTranslations("blank row", "tolvi", "");
    display.Clear();
    Translate("blank row");
    ASSERT_TRUE(display.WaitFor(1));
    EXPECT_EQ(Shown("tolvi"), "译:blank row");
}

TEST_F(FanOut, TranslationRowsOfTheWordTableApplyToStoredResultsAndErrors)
{
    InsertTranslations("filtered source", "tolvi", "stored word");
    services.FailTranslationOf("filtered failure");
    Configure([](UserConfig& c) {
        c.Filter = {{"stored", "kept", "译文"}, {"栗糕", "LG", "译文"}, {"word", "WORD", "原文"}};
    });
    Translate("filtered source");
    ASSERT_TRUE(display.WaitFor(1));
    EXPECT_EQ(Shown("tolvi"), "kept word");

    display.Clear();
    Translate("filtered failure");
    ASSERT_TRUE(display.WaitFor(1));
    EXPECT_EQ(Shown("tolvi").rfind("LG翻译失败", 0), 0u) << Shown("tolvi");
}

TEST(FanOutHandOver, NothingOfTheEnginesReachesTheDisplayBeforeTheLineBeforeAndTheCallEndsWithTheLastTake)
{
    ResetRealTime();
    FakeServices services;
    UseServices(services);
    services.FailTranslationOf("held source");
    GlobalUserConfig.Update([](UserConfig& c) { c.ChatgptPrivateUse = true; });
    ResultQueue.Reopen();
    const uint64_t original = ResultQueue.Post({"held source", "original"});
    std::atomic<bool> returned{false};
    std::thread fanOut([&] {
        Translate("held source", original);
        returned = true;
    });
    // The calls run while the display has not taken the line yet; the failure's flag waits (the
    // pause gives an engine that would set it early the time to do so).
    EXPECT_TRUE(
        testkit::Eventually([&] { return services.TranslationRequests() + services.ChatRequests() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(RealTime.IsTransError());
    EXPECT_EQ(ResultQueue.Take()->TransType, "original");
    // Both engines have answered; the call still waits until the display has both.
    std::set<std::string> engines{ResultQueue.Take()->TransType};
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // time for a call that ends early
    EXPECT_FALSE(returned.load());
    engines.insert(ResultQueue.Take()->TransType);
    fanOut.join();
    EXPECT_EQ(engines, (std::set<std::string>{"tolvi", "chatgpt"}));
    EXPECT_TRUE(RealTime.IsTransError());
}
