// The three cloud engines against their loopback vendors: signing, refusals, the client caches.

#include "api/aliyun.h"
#include "api/engine_maps.h"
#include "api/huoshan.h"
#include "api/tencent.h"
#include "core/config/endpoints.h"
#include "core/http/http.h"
#include "vendor_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace tolvi::api {
namespace {

using namespace tolvi::testing;

// Two rows of different kinds. The tests look for the second one, which shows up as "{1}" or as
// its fixed translation.
const WordTable Table = {{"x", "y", "原文"}, {"ゴブリン", "哥布林", "固定翻译"}};
// What should come back once the fixed word is in place. The characters & + % = ~ * ' and the line
// break are the ones that form encoding, percent-encoding and line splitting can damage.
const std::string Restored = "a & b + c % d=e\n第二行 哥布林 ~*'";

// The search resumes behind the inserted text, so a replacement may contain the search text, as
// when "\n" becomes "\n" plus a mark. An empty search text would never end, because it is found
// again after each insertion.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// One cloud engine as the table-driven tests see it.
struct Engine {
    const char* name;
    // Takes the key and the secret that the fake vendor will accept.
    std::function<std::unique_ptr<FakeServer>(const std::string&, const std::string&)> fake;
    std::string endpoint;
    std::function<Result<std::string>(const std::string&, const std::string&, const std::string&)> translate;
    // A function that returns the cache by reference, so the tests inspect and clear the same
    // object that the translate call fills.
    ClientCache& (*cache)();
    std::string targetValue; // what the vendor sees for "TC"
    bool placeholders;       // sends "{1}" (else the fixed translation itself)
    bool perLine;            // translates line by line
    std::string wrongSecret; // the error text for a wrong secret
    std::string expired;     // the error text for a clock outside the vendor's window
    std::string bodyRefusal; // the vendor's code when the body changed after signing
    // Changes a recorded request's body the way a tampering hop would, keeping its own hash
    // header in step so that only the signature can catch it.
    std::function<void(SeenRequest&)> tamper;
};

// The old entry is erased first because emplace does not overwrite an existing one.
void SetHeader(SeenRequest& request, const std::string& name, const std::string& value)
{
    request.headers.erase(name);
    request.headers.emplace(name, value);
}

std::vector<Engine> Engines()
{
    return {
        {"tencent",
         [](const std::string& k, const std::string& s) { return std::make_unique<TencentFake>(k, s); },
         std::string(Endpoints::TencentTmtURL),
         [](const std::string& k, const std::string& s, const std::string& text) {
             // Tencent takes the text before the target language, while the other two take the
             // target first. The wrappers hide this and fix both the target "TC" and the word
             // table.
             return TencentNLP(k, s, text, "TC", Table);
         },
         &TencentClientCache, "zh-TW", false, false,
         "腾讯翻译失败: The provided credentials could not be validated. Please check your signature is "
         "correct.",
         "腾讯翻译失败: The Signature expired, please check the clock.", "AuthFailure.SignatureFailure",
         [](SeenRequest& r) { r.body = Replaced(r.body, "b + c", "b - c"); }},
        {"huoshan",
         [](const std::string& k, const std::string& s) { return std::make_unique<HuoshanFake>(k, s); },
         std::string(Endpoints::HuoshanTranslateURL),
         [](const std::string& k, const std::string& s, const std::string& text) {
             return HuoshanNLP(k, s, "TC", text, Table);
         },
         &HuoshanClientCache, "zh-Hant", true, true, "火山翻译失败: 签名结果不正确",
         "火山翻译失败: 请求过期或请求的签名时间来自未来", "SignatureDoesNotMatch",
         [](SeenRequest& r) {
             r.body = Replaced(r.body, "b + c", "b - c");
             // The hash is recomputed over the changed body; otherwise a plain hash comparison
             // could refuse the request before the signature is tested.
             SetHeader(r, "X-Content-Sha256", Sha256HexOf(r.body));
         }},
        {"aliyun",
         [](const std::string& k, const std::string& s) { return std::make_unique<AliyunFake>(k, s); },
         std::string(Endpoints::AliyunMtURL),
         [](const std::string& k, const std::string& s, const std::string& text) {
             return AliyunNLP(k, s, "TC", text, Table);
         },
         &AliyunClientCache, "zh-tw", true, false, "阿里翻译失败: SignatureDoesNotMatch",
         "阿里翻译失败: InvalidTimeStamp.Expired", "SignatureDoesNotMatch",
         [](SeenRequest& r) {
             // Aliyun's body is form-encoded, so "b + c" has to be looked for as "b%20%2B%20c";
             // the plain text would not be found and nothing would change.
             r.body = Replaced(r.body, "b%20%2B%20c", "b%20-%20c");
             SetHeader(r, "x-acs-content-sha256", Sha256HexOf(r.body));
         }},
    };
}

class CloudEngines : public ::testing::Test {
protected:
    void SetUp() override
    {
        HttpGlobalInit();
        for (const auto& engine : Engines()) {
            // The caches outlive a single test, so each test starts by clearing any client an
            // earlier one left behind.
            engine.cache().Drop(nullptr);
        }
    }
};

TEST_F(CloudEngines, TranslateTrickyTextWithFixedRows)
{
    for (const auto& engine : Engines()) {
        SCOPED_TRACE(engine.name);
        auto fake = engine.fake("AKID-test", "secret-test");
        // Declared after the fake and so destroyed before it, which keeps the redirect from
        // outliving the server.
        ScopedEndpoint endpoint(engine.endpoint, fake->BaseURL());
        auto result = engine.translate("AKID-test", "secret-test", TrickyText);
        ASSERT_TRUE(result.Ok()) << result.error.Text();
        const std::string mark = engine.targetValue + ":";
        // The fake puts the target value before each text it translates. Huoshan therefore yields
        // "zh-Hant:" on both lines, while Tencent yields a single "zh-TW:" in front of the whole
        // text.
        EXPECT_EQ(result.value,
                  engine.perLine ? Replaced(mark + Restored, "\n", "\n" + mark) : mark + Restored);

        // What reached the vendor: placeholder or fixed translation, never the fixed word.
        std::string body = fake->Last().body;
        // Without decoding, the fixed word would be hidden in percent-encoding and the check for
        // its absence would pass for the wrong reason.
        if (std::string(engine.name) == "aliyun") {
            body = FormValue(DecodeForm(body), "SourceText");
        }
        EXPECT_EQ(body.find("ゴブリン"), std::string::npos);
        if (engine.placeholders) {
            EXPECT_NE(body.find("{1}"), std::string::npos) << body;
        } else {
            EXPECT_NE(body.find("哥布林"), std::string::npos) << body;
        }
        EXPECT_FALSE(fake->Last().headers.count("Idempotency-Key"));
    }
}

TEST_F(CloudEngines, RefusalsMapToTheirTexts)
{
    for (const auto& engine : Engines()) {
        SCOPED_TRACE(engine.name);
        auto fake = engine.fake("AKID-test", "secret-test");
        ScopedEndpoint endpoint(engine.endpoint, fake->BaseURL());

        auto wrong = engine.translate("AKID-test", "another-secret", "猫");
        EXPECT_EQ(wrong.error.Text(), engine.wrongSecret);
        EXPECT_TRUE(wrong.value.empty());

        // Moves the clock by one hour, which lies outside the window each fake vendor accepts, so
        // a correct secret is refused too.
        ScopedSources late(std::chrono::hours(1), ScopedSources::Salt::Random);
        // Tencent keeps its client after the refusal above and the others do not; clearing the
        // cache makes all three start the late call alike.
        engine.cache().Drop(nullptr);
        EXPECT_EQ(engine.translate("AKID-test", "secret-test", "猫").error.Text(), engine.expired);
    }
}

TEST_F(CloudEngines, VendorsRefuseABodyChangedAfterSigning)
{
    for (const auto& engine : Engines()) {
        SCOPED_TRACE(engine.name);
        auto fake = engine.fake("AKID-test", "secret-test");
        ScopedEndpoint endpoint(engine.endpoint, fake->BaseURL());
        // A sound request has to be accepted first, since it is the recorded one that gets
        // altered.
        ASSERT_TRUE(engine.translate("AKID-test", "secret-test", TrickyText).Ok());
        SeenRequest changed = fake->Last();
        engine.tamper(changed);
        // For Aliyun the nonce has already been used as well, yet the signature code is expected,
        // so the fake must judge the signature before the nonce.
        const std::string reply = fake->Replay(changed);
        EXPECT_NE(reply.find(engine.bodyRefusal), std::string::npos) << reply;
    }
}

TEST_F(CloudEngines, UnknownKeysMapThroughTheVendorTables)
{
    HuoshanFake huoshan("AKID-test", "secret-test");
    AliyunFake aliyun("AKID-test", "secret-test");
    // Both vendors run side by side, each reached through its own endpoint key.
    ScopedEndpoint a(std::string(Endpoints::HuoshanTranslateURL), huoshan.BaseURL());
    ScopedEndpoint b(std::string(Endpoints::AliyunMtURL), aliyun.BaseURL());
    EXPECT_EQ(HuoshanNLP("AKID-other", "secret-test", "CHS", "猫", {}).error.Text(),
              "火山翻译失败: 请求的AK不合法");
    // Aliyun refuses an unknown key with 404: the body still names the code.
    EXPECT_EQ(AliyunNLP("AKID-other", "secret-test", "CHS", "猫", {}).error.Text(),
              "阿里翻译失败: InvalidAccessKeyId.NotFound");
    // The nonce is never reused, so a replay of a sound request is refused as well.
    ASSERT_TRUE(AliyunNLP("AKID-test", "secret-test", "CHS", "猫", {}).Ok());
    // Replayed without a change, so the signature still holds and the nonce alone causes the
    // refusal.
    EXPECT_NE(aliyun.Replay(aliyun.Last()).find("SignatureNonceUsed"), std::string::npos);
}

TEST_F(CloudEngines, ClientCachesFollowTheKeyPairAndTheFailures)
{
    for (const auto& engine : Engines()) {
        SCOPED_TRACE(engine.name);
        auto fake = engine.fake("AKID-test", "secret-test");
        ScopedEndpoint endpoint(engine.endpoint, fake->BaseURL());
        ASSERT_TRUE(engine.translate("AKID-test", "secret-test", "猫").Ok());
        const auto first = engine.cache().Current();
        ASSERT_TRUE(first);
        ASSERT_TRUE(engine.translate("AKID-test", "secret-test", "犬").Ok());
        // Another text with the same key pair must reuse the very same client object, not an equal
        // one.
        EXPECT_EQ(engine.cache().Current(), first);

        // A refusal: Tencent keeps its client, the others drop theirs.
        ASSERT_FALSE(engine.translate("AKID-test", "secret-wrong", "猫").Ok());
        const auto afterRefusal = engine.cache().Current();
        if (std::string(engine.name) == "tencent") {
            ASSERT_TRUE(afterRefusal);
            // The client kept is the one built for the refused secret, so the cache follows the
            // latest key pair even when that pair is wrong.
            EXPECT_EQ(afterRefusal->secret, "secret-wrong");
        } else {
            EXPECT_FALSE(afterRefusal);
        }
        ASSERT_TRUE(engine.translate("AKID-test", "secret-test", "猫").Ok());
        // Going back to the first key pair builds a new client; the earlier one is not revived.
        EXPECT_NE(engine.cache().Current(), first);
    }
}

TEST_F(CloudEngines, TencentDropsItsClientOnANetworkFailure)
{
    // Held by pointer so that the server can be stopped in mid-test while the endpoint still names
    // its address.
    auto fake = std::make_unique<TencentFake>("AKID-test", "secret-test");
    ScopedEndpoint endpoint(std::string(Endpoints::TencentTmtURL), fake->BaseURL());
    ASSERT_TRUE(TencentNLP("AKID-test", "secret-test", "猫", "CHS", {}).Ok());
    ASSERT_TRUE(TencentClientCache().Current());
    fake.reset(); // the vendor goes away
    const auto failed = TencentNLP("AKID-test", "secret-test", "猫", "CHS", {});
    // rfind with position 0 tests for a prefix. The rest is the transport's own wording, which is
    // not pinned here.
    EXPECT_EQ(failed.error.Text().rfind("腾讯翻译失败: ", 0), 0u) << failed.error.Text();
    EXPECT_FALSE(TencentClientCache().Current());
}

TEST_F(CloudEngines, RepliesThatAreNoObjectAreDecodeErrors)
{
    for (const auto& engine : Engines()) {
        // Aliyun is skipped, so this rule is checked for Tencent and Huoshan alone.
        if (engine.name == std::string("aliyun")) {
            continue;
        }
        auto fake = engine.fake("AKID-test", "secret-test");
        ScopedEndpoint endpoint(engine.endpoint, fake->BaseURL());
        // Each reply is valid JSON, so parsing succeeds and the error has to come from the check
        // that the top level is an object.
        for (const char* reply : {"[]", "\"text\"", "7", "null"}) {
            SCOPED_TRACE(std::string(engine.name) + " answering " + reply);
            fake->cannedReply = reply;
            const auto result = engine.translate("AKID-test", "secret-test", "猫");
            EXPECT_EQ(result.error.Kind(), ErrorKind::Decode) << result.error.Text();
            // The decoder's text goes to the log; the user reads the one line.
            const std::string& text = result.error.Text();
            const std::string line = "翻译失败: 无法读取服务器返回的内容, 请检查服务地址";
            // Compares the end of the text, as the vendor's name comes before it. The min keeps
            // the subtraction from wrapping below zero: a text shorter than the line is compared
            // whole and fails, where substr would otherwise throw.
            EXPECT_EQ(text.substr(text.size() - std::min(text.size(), line.size())), line) << text;
            EXPECT_EQ(result.value, "");
        }
    }
}

TEST_F(CloudEngines, HuoshanJoinsTranslationsByLine)
{
    HuoshanFake fake("AKID-test", "secret-test");
    ScopedEndpoint endpoint(std::string(Endpoints::HuoshanTranslateURL), fake.BaseURL());
    const auto result = HuoshanNLP("AKID-test", "secret-test", "CHS", "一\n二", {});
    ASSERT_TRUE(result.Ok()) << result.error.Text();
    // The mark on both lines shows that they were translated as separate texts and joined again
    // with a line break.
    EXPECT_EQ(result.value, "zh:一\nzh:二");
}

} // namespace
} // namespace tolvi::api
