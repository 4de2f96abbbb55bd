// Baidu translation and OCR, Youdao and Microsoft against their loopback vendors.

#include "api/baidu.h"
#include "api/microsoft.h"
#include "api/signing/simple_signs.h"
#include "api/signing/sources.h"
#include "api/youdao.h"
#include "core/config/endpoints.h"
#include "core/http/http.h"
#include "vendor_fakes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace tolvi::api {
namespace {

using namespace tolvi::testing;

const WordTable Table = {{"x", "y", "原文"}, {"ゴブリン", "哥布林", "固定翻译"}};
// The text holds characters that mean something in a URL or form: a raw & would end the field, a
// raw + would decode to a blank, and a line break separates the two lines. A client that skips one
// encoding step gets a different text back from the fake.
const std::string Restored = "a & b + c % d=e\n第二行 哥布林 ~*'";

// Bytes whose base64 is full of "+" and "/".
const std::string Image("\xfb\xef\xbe\xfb\xff\xbf\x3e\x3f\x00\x01", 10);

class SignedEngines : public ::testing::Test {
protected:
    // Runs before each test, so the initialisation is repeated within one process.
    void SetUp() override { HttpGlobalInit(); }
};

TEST_F(SignedEngines, BaiduTranslatesTheReplacedRawText)
{
    BaiduFake fake("2024app", "baidu-key", "", "", "", "");
    // Declared after the fake so that it is destroyed first: the override is dropped while the
    // server still runs.
    ScopedEndpoint endpoint(std::string(Endpoints::BaiduTranslateURL), fake.BaseURL());
    // Low and High force the two ends of the range the client asks for, which the fake accepts
    // inclusively.
    for (const auto salt : {ScopedSources::Salt::Low, ScopedSources::Salt::High}) {
        ScopedSources sources(std::chrono::seconds(0), salt);
        const auto result = BaiduNLP("2024app", "baidu-key", "TC", TrickyText, Table);
        ASSERT_TRUE(result.Ok()) << result.error.Text();
        EXPECT_EQ(result.value, "cht:" + Restored);
    }
    // The first request carries the low salt and the latest one the high salt. This must stay
    // ahead of the wrong-key call, which adds a request of its own.
    EXPECT_NE(fake.Requests().front().target.find("salt=32768"), std::string::npos);
    EXPECT_NE(fake.Last().target.find("salt=65536"), std::string::npos);

    EXPECT_EQ(BaiduNLP("2024app", "wrong-key", "CHS", "猫", {}).error.Text(),
              "百度翻译失败: APPID 或 密钥 不正确");

    // The vendor checks the sign: a text changed on the way is refused.
    SeenRequest changed = fake.Last();
    changed.target.replace(changed.target.find("q=") + 2, 1, "Z");
    EXPECT_NE(fake.Replay(changed).find("54001"), std::string::npos);
}

TEST_F(SignedEngines, BaiduTokenEncodesTheKeysAndKeepsSecretsOutOfErrors)
{
    // Sent unescaped, this key would add a second grant_type at the & and cut off the rest of the
    // query at the #.
    const std::string apiKey = "key&grant_type=x+y#z";
    const std::string secret = "s3cr3t/+=&";
    BaiduFake fake("", "", apiKey, secret, "24.token-value", "");
    ScopedEndpoint endpoint(std::string(Endpoints::BaiduAipURL), fake.BaseURL());
    const auto token = BaiduGetAccessToken(apiKey, secret);
    ASSERT_TRUE(token.Ok()) << token.error.Text();
    EXPECT_EQ(token.value, "24.token-value");

    const auto unknown = BaiduGetAccessToken("someone-else", secret);
    EXPECT_EQ(unknown.error.Text(), "百度云获取Token失败: unknown client id");
    const auto refused = BaiduGetAccessToken(apiKey, "wrong-secret");
    EXPECT_EQ(refused.error.Text(), "百度云获取Token失败: Client authentication failed");
    // The secret travels in the query string, so an error text built from the request URL would
    // leak it.
    EXPECT_EQ(refused.error.Text().find("wrong-secret"), std::string::npos);
}

TEST_F(SignedEngines, BaiduOcrSendsTheImageIntactWithItsLanguage)
{
    BaiduFake fake("", "", "", "", "24.token/+=", Image);
    ScopedEndpoint endpoint(std::string(Endpoints::BaiduAipURL), fake.BaseURL());
    // The bytes fb ef be encode to ++++ and fb ff bf to +/+/. An unescaped + reaches the fake as a
    // blank, so the decoded image no longer matches and the request is refused.
    const std::string base64 = Base64Of(Image);
    ASSERT_NE(base64.find('+'), std::string::npos);
    ASSERT_NE(base64.find('/'), std::string::npos);

    // Pairs the caller's language code with the language_type expected on the wire. Three
    // different codes share CHN_ENG.
    const struct {
        const char* code;
        const char* sent;
    } languages[] = {
        {"TC", "CHN_ENG"}, {"CHS", "CHN_ENG"}, {"auto", "CHN_ENG"}, {"RU", "RUS"}, {"JAP", "JAP"}};
    for (const bool precise : {false, true}) {
        const auto url = BaiduOCRURL(precise);
        ASSERT_TRUE(url.Ok());
        for (const auto& language : languages) {
            const auto result = BaiduOCR(url.value, "24.token/+=", base64, language.code);
            ASSERT_TRUE(result.Ok()) << result.error.Text();
            ASSERT_EQ(result.value.words_result.size(), 2u);
            // The fake echoes the received language_type as the first recognised line, which makes
            // the mapping visible in the result.
            EXPECT_EQ(result.value.words_result[0].words, language.sent);
            // The id is larger than 32 bits, so a narrower field in the result would fail here.
            EXPECT_EQ(result.value.log_id, 1234567890123LL);
        }
    }
    // The loop ends with precise set to true, so the last request must have used the accurate
    // route.
    EXPECT_NE(fake.Last().target.find("/accurate_basic?"), std::string::npos);

    const auto expired = BaiduOCR(BaiduOCRURL(false).value, "old-token", base64, "JAP");
    EXPECT_EQ(expired.error.Text(), "百度OCR失败: Access token invalid or no longer valid");
    EXPECT_EQ(expired.value.error_code, 110); // the reply comes back as far as it decoded
}

TEST_F(SignedEngines, YoudaoSignsTheFormWithPlaceholders)
{
    YoudaoFake fake("youdao-app", "youdao-secret");
    ScopedEndpoint endpoint(std::string(Endpoints::YoudaoURL), fake.BaseURL());
    for (const auto salt : {ScopedSources::Salt::Low, ScopedSources::Salt::High}) {
        ScopedSources sources(std::chrono::seconds(0), salt);
        const auto result = YoudaoNLP("youdao-app", "youdao-secret", "TC", TrickyText, Table);
        ASSERT_TRUE(result.Ok()) << result.error.Text();
        EXPECT_EQ(result.value, "zh-CHT:" + Restored);
        // The fake accepts 1 to 65536, and the form must carry exactly the end that was forced.
        EXPECT_EQ(FormValue(DecodeForm(fake.Last().body), "salt"),
                  salt == ScopedSources::Salt::Low ? "1" : "65536");
    }
    // Kept before the refused calls below, because they would replace it as the last request.
    const SeenRequest sound = fake.Last();
    // The request carries a placeholder where the result carries the table's word, so replacement
    // happens before signing and restoring after the reply.
    EXPECT_NE(FormValue(DecodeForm(sound.body), "q").find("{1}"), std::string::npos);
    EXPECT_EQ(YoudaoNLP("youdao-app", "wrong", "CHS", "猫", {}).error.Text(), "有道翻译失败: 签名检验失败");
    EXPECT_EQ(YoudaoNLP("other-app", "youdao-secret", "CHS", "猫", {}).error.Text(),
              "有道翻译失败: appKey无效");

    SeenRequest changed = sound;
    // Skips the three characters of "&q=" and overwrites the first byte of the value. The sign
    // covers q, so the fake answers 202. The search needs q not to be the first field.
    changed.body.replace(changed.body.find("&q=") + 3, 1, "Z");
    const std::string reply = fake.Replay(changed);
    EXPECT_NE(reply.find("\"202\""), std::string::npos) << reply;
}

class Microsoft : public SignedEngines {
protected:
    void SetUp() override
    {
        // The override hides the base version, so the HTTP initialisation has to be called by
        // hand.
        SignedEngines::SetUp();
        key.assign(64, '\0');
        for (int i = 0; i < 64; ++i) {
            // The values run past the range of a char: i = 63 gives 444, kept as its low byte 188.
            // The key is therefore binary and needs base64 to fit an environment variable.
            key[static_cast<std::size_t>(i)] = static_cast<char>(i * 7 + 3);
        }
        // The client reads the base64 form while each test hands the raw bytes to its fake, so
        // both sides sign with one key.
        setenv("TOLVI_MICROSOFT_SIGNING_KEY", Base64Of(key).c_str(), 1);
    }
    void TearDown() override { unsetenv("TOLVI_MICROSOFT_SIGNING_KEY"); }
    std::string key;
};

TEST_F(Microsoft, TranslatesLineByLineUnderTheSignature)
{
    MicrosoftFake fake(key);
    ScopedEndpoint endpoint(std::string(Endpoints::MicrosoftTranslatorURL), fake.BaseURL());
    const auto result = MicrosoftNLP("CHS", TrickyText, Table);
    ASSERT_TRUE(result.Ok()) << result.error.Text();
    // Each line has its own prefix because the client sends one array item per line, which the
    // size check below confirms.
    EXPECT_EQ(result.value, "zh-CN:a & b + c % d=e\nzh-CN:第二行 哥布林 ~*'");
    const SeenRequest seen = fake.Last();
    EXPECT_EQ(seen.target, "/translate?api-version=3.0&to=zh-CN");
    EXPECT_EQ(nlohmann::json::parse(seen.body).size(), 2u);
    EXPECT_NE(seen.body.find("{1}"), std::string::npos);

    // The signature covers the URL: another target language on the way is refused.
    SeenRequest changed = seen;
    changed.target = "/translate?api-version=3.0&to=ja";
    EXPECT_NE(fake.Replay(changed).find("401000"), std::string::npos);
}

TEST_F(Microsoft, RefusalsAndOddReplies)
{
    MicrosoftFake fake(key);
    ScopedEndpoint endpoint(std::string(Endpoints::MicrosoftTranslatorURL), fake.BaseURL());
    {
        // Signing ten minutes ahead is 600 seconds off, beyond the 300 the fake tolerates. The
        // block ends the shift before the next request.
        ScopedSources late(std::chrono::minutes(10), ScopedSources::Salt::Random);
        EXPECT_EQ(MicrosoftNLP("CHS", "猫", {}).error.Text(),
                  "微软翻译失败: The request is not authorized because the signature has expired.");
    }
    MicrosoftFake other("another key");
    // Overrides the same endpoint key, so requests now go to a server holding another signing key.
    ScopedEndpoint otherEndpoint(std::string(Endpoints::MicrosoftTranslatorURL), other.BaseURL());
    EXPECT_EQ(MicrosoftNLP("CHS", "猫", {}).error.Text(),
              "微软翻译失败: The request is not authorized because credentials are missing or invalid.");

    // With ok set, text is the whole expected value; otherwise it is the expected end of the error
    // text.
    struct Case {
        const char* reply;
        bool ok;
        const char* text;
    };
    const Case cases[] = {
        // No translation of a text that had one is a failure, whatever the reply's shape.
        {R"({"error":{"code":0,"message":""}})", false, "返回的译文为空"},
        {R"([{"detectedLanguage":{"language":"ja","score":1.0}}])", false, "返回的译文为空"},
        {R"([{"translations":"x"}])", false, "无法读取服务器返回的内容, 请检查服务地址"},
        {"[]", false, "无法读取服务器返回的内容, 请检查服务地址"},
        {"not json", false, "无法读取服务器返回的内容, 请检查服务地址"},
    };
    // Points the endpoint at the first fake again, since the override for the other server is
    // still in force.
    ScopedEndpoint back(std::string(Endpoints::MicrosoftTranslatorURL), fake.BaseURL());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // A canned reply replaces only the final answer; the fake still checks signature and body
        // first.
        fake.cannedReply = c.reply;
        const auto result = MicrosoftNLP("CHS", "猫", {});
        EXPECT_EQ(result.Ok(), c.ok) << result.error.Text();
        if (c.ok) {
            EXPECT_EQ(result.value, c.text);
        } else {
            const std::string& text = result.error.Text();
            // A match at position 0 tests for the prefix. The next line compares only the tail, so
            // detail between the two is allowed.
            EXPECT_EQ(text.rfind("微软翻译失败: ", 0), 0u) << text;
            EXPECT_EQ(text.substr(text.size() - std::string(c.text).size()), c.text);
        }
    }
}

TEST_F(Microsoft, WithoutAKeyNothingIsSent)
{
    MicrosoftFake fake(key);
    ScopedEndpoint endpoint(std::string(Endpoints::MicrosoftTranslatorURL), fake.BaseURL());
    unsetenv("TOLVI_MICROSOFT_SIGNING_KEY");
    EXPECT_EQ(MicrosoftNLP("CHS", "猫", {}).error.Text(), "微软翻译失败: 未配置");
    // The handler records a request before checking it, so even a refused one would show up here.
    EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(Microsoft, TwoSignaturesInOneSecondDiffer)
{
    // Written without a scheme, the form the fake rebuilds from the Host header and the request
    // target.
    const std::string url = "api.example.test/translate?api-version=3.0&to=zh-CN";
    const std::string a = GetSignature(url);
    const std::string b = GetSignature(url);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("MSTranslatorAndroidApp::", 0), 0u);
}

} // namespace
} // namespace tolvi::api
