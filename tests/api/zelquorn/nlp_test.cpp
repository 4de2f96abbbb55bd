#include "api/zelquorn_ocr.h"
#include "fakes/testkit.h"
#include "standin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tolvi;
using nlohmann::json;

namespace {

TEST(ZelquornNLP, SendsLinesAutoToChsWithTheTokenInTheBody)
{
    testkit::LoopbackNet net;
    testkit::TestServer service;
    // The handler holds this by reference, so assigning a new text below changes the server's next
    // answer.
    std::string reply = R"({"Code":0,"Data":{"texts":["一","二","{1}来了"]}})";
    service.Post("/trans", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(reply, "application/json");
    });
    service.Start();

    ZelquornNLPRequest request;
    request.Token = "tk-3";
    request.Texts = {"one", "two\nゴブリンが来た"};
    request.From = "JAP";
    request.To = "JAP";
    // Only the entry of the kind 固定翻译 acts on the text here: ゴブリン, at index 1, is sent as {1} and
    // comes back as 哥布林. The word "one" goes out unchanged although it is listed.
    request.Filter = {{"one", "壹", "原文"}, {"ゴブリン", "哥布林", "固定翻译"}, {"two"}};
    const auto r = api::ZelquornNLP(service.Url("/trans"), request);
    ASSERT_FALSE(r.error) << r.error.Text();
    EXPECT_EQ(r.value, "一\n二\n哥布林来了");
    const auto seen = service.Requests();
    ASSERT_EQ(seen.size(), 1u);
    // Two texts become three lines, as the second holds a line break. The languages set above are
    // not used: auto and CHS are sent whatever the request says.
    EXPECT_EQ(
        json::parse(seen[0].body),
        (json{{"token", "tk-3"}, {"texts", {"one", "two", "{1}が来た"}}, {"from", "auto"}, {"to", "CHS"}}));
    EXPECT_EQ(seen[0].Header("User-Agent"), "TolviTranslator/6.1.3");
    EXPECT_EQ(seen[0].HeaderCount("token"), 0u);

    // Without texts the client still asks, with a single empty line.
    request.Texts.clear();
    reply = R"({"Code":0,"Data":{"texts":[""]}})";
    EXPECT_FALSE(api::ZelquornNLP(service.Url("/trans"), request).error);
    EXPECT_EQ(json::parse(service.Requests().back().body)["texts"], json::array({""}));

    reply = R"({"Code":5,"Message":"额度不足"})";
    EXPECT_EQ(api::ZelquornNLP(service.Url("/trans"), request).error.Text(), "栗糕翻译失败: 额度不足");
    reply = "busy";
    const std::string text = api::ZelquornNLP(service.Url("/trans"), request).error.Text();
    EXPECT_EQ(text, "栗糕翻译失败: 无法读取服务器返回的内容, 请检查服务地址") << "the body only in the log";
    // Four calls and four requests, although the last two failed.
    EXPECT_EQ(service.RequestCount(), 4u) << "no retries";
}

TEST(ZelquornNLP, TranslatesOnTheStandIn)
{
    testkit::LoopbackNet net;
    standin::ZelquornStandin standin(
        {.print = [](const std::string&) {}, .keepAlive = false, .useTesseract = false});
    ASSERT_FALSE(standin.Start());
    ZelquornNLPRequest request{standin.IssueTokenFor("tester"), {"こんにちは", "", "{0}"}};
    const auto r = api::ZelquornNLP(standin.Table().TolviTrans, request);
    // The empty line keeps its place, and a {0} from the caller's own text is left alone when
    // there is no filter.
    EXPECT_EQ(r.value, "〔CHS〕こんにちは\n\n〔CHS〕{0}") << r.error.Text();
    request.Token = "stale";
    EXPECT_EQ(api::ZelquornNLP(standin.Table().TolviTrans, request).error.Text(),
              "栗糕翻译失败: 登录已失效, 请重新登录");
}

} // namespace
