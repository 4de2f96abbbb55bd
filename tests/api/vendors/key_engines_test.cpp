// Caiyun and NiuTrans against their loopback vendors.

#include "api/caiyun.h"
#include "api/xiaoniu.h"
#include "core/config/endpoints.h"
#include "core/http/http.h"
#include "vendor_fakes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvi::api {
namespace {

using namespace tolvi::testing;

const WordTable Table = {{"x", "y", "原文"}, {"ゴブリン", "哥布林", "固定翻译"}};

class KeyEngines : public ::testing::Test {
protected:
    void SetUp() override { HttpGlobalInit(); }
};

TEST_F(KeyEngines, CaiyunSendsLinesAndRestoresPlaceholders)
{
    CaiyunFake fake("caiyun-token");
    ScopedEndpoint endpoint(std::string(Endpoints::CaiyunURL), fake.BaseURL());
    CaiyunNLPRequest request;
    // One element per line; the results come back joined with line breaks.
    request.Source = {"a & b + c", "% d", "ゴブリン 来"};
    request.TransType = "TC";
    request.Filter = Table;
    const auto result = CaiyunNLP("caiyun-token", request);
    ASSERT_TRUE(result.Ok()) << result.error.Text();
    EXPECT_EQ(result.value, "auto2zh-Hant:a & b + c\nauto2zh-Hant:% d\nauto2zh-Hant:哥布林 来");
    // The result already has the fixed translation restored, so only the recorded body can show
    // that a placeholder was sent.
    const auto body = nlohmann::json::parse(fake.Last().body);
    EXPECT_EQ(body["source"][2], "{1} 来");
    EXPECT_EQ(body["request_id"], "");
    // The word table serves the local replacement and must not be serialised into the request.
    EXPECT_FALSE(body.contains("Filter"));

    EXPECT_EQ(CaiyunNLP("wrong-token", request).error.Text(), "彩云翻译失败: 无效的令牌");
}

TEST_F(KeyEngines, XiaoniuKeepsLinesInOneFieldAndMapsItsCodes)
{
    XiaoniuFake fake("niu-key");
    ScopedEndpoint endpoint(std::string(Endpoints::XiaoniuURL), fake.BaseURL());
    const auto result = XiaoniuNLP("niu-key", TrickyText, "TC", Table);
    ASSERT_TRUE(result.Ok()) << result.error.Text();
    // A single "cht:" in front of two lines shows that the text went out as one piece, unlike
    // Caiyun's line by line.
    EXPECT_EQ(result.value, "cht:a & b + c % d=e\n第二行 哥布林 ~*'");
    EXPECT_EQ(FormValue(DecodeForm(fake.Last().body), "src_text"), "a & b + c % d=e\n第二行 {1} ~*'");
    EXPECT_FALSE(fake.Last().headers.count("Idempotency-Key"));

    // An empty key has its own text, distinct from that for a key the vendor does not accept.
    EXPECT_EQ(XiaoniuNLP("", "猫", "CHS", {}).error.Text(), "小牛翻译失败: apikey参数不可以是空");
    const auto wrong = XiaoniuNLP("stolen-key", "猫", "CHS", {});
    EXPECT_EQ(wrong.error.Text(), "小牛翻译失败: 字符流量不足或者没有访问权限");
}

} // namespace
} // namespace tolvi::api
