// No key, secret, token or sign of an engine shows in an error text or in the log, whichever way
// a call fails: a vendor refusing it, or no vendor at all.

#include "api/aliyun.h"
#include "api/baidu.h"
#include "api/caiyun.h"
#include "api/huoshan.h"
#include "api/tencent.h"
#include "api/xiaoniu.h"
#include "api/youdao.h"
#include "core/config/endpoints.h"
#include "core/http/http.h"
#include "core/logger/logger.h"
#include "vendor_fakes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tolvi::api {
namespace {

using namespace tolvi::testing;

// Two distinctive markers, unlikely to occur by chance, so finding either one in a text proves a
// leak. Secret is passed where an engine signs or logs in with a secret, Token where a key or
// token is handed over directly.
const std::string Secret = "S3CRET-vendor-9f8e";
const std::string Token = "T0KEN-vendor-7d6c";

// Joins the content of the entries directly inside the folder; subfolders are not searched.
std::string ReadLogs(const std::string& folder)
{
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

TEST(EngineSecrets, NeverInErrorsOrLogs)
{
    HttpGlobalInit();
    // Has to come before the calls, so that what they log lands in the folder read at the end.
    LogInit("./secret_logs");
    std::vector<std::string> errors;
    // Points every endpoint at one address, makes nine calls that should all fail, and collects
    // their error texts. Two runs therefore give eighteen texts to search.
    auto run = [&](const std::string& baseURL) {
        const std::vector<std::string_view> keys = {Endpoints::BaiduTranslateURL,   Endpoints::BaiduAipURL,
                                                    Endpoints::YoudaoURL,           Endpoints::CaiyunURL,
                                                    Endpoints::XiaoniuURL,          Endpoints::AliyunMtURL,
                                                    Endpoints::HuoshanTranslateURL, Endpoints::TencentTmtURL};
        for (const auto key : keys) {
            SetEndpointOverride(key, baseURL);
        }
        // Cleared on each run so that the second cannot reuse a client made during the first.
        AliyunClientCache().Drop(nullptr);
        HuoshanClientCache().Drop(nullptr);
        TencentClientCache().Drop(nullptr);
        errors.push_back(BaiduNLP("app", Secret, "CHS", "猫", {}).error.Text());
        errors.push_back(BaiduGetAccessToken("api-key", Secret).error.Text());
        // The address is worked out here, after the overrides are set. The token is passed
        // straight in, as the call before it yields none.
        errors.push_back(BaiduOCR(BaiduOCRURL(false).value, Token, "AAAA", "JAP").error.Text());
        errors.push_back(YoudaoNLP("app", Secret, "CHS", "猫", {}).error.Text());
        CaiyunNLPRequest request;
        request.Source = {"猫"};
        request.TransType = "CHS";
        errors.push_back(CaiyunNLP(Token, request).error.Text());
        errors.push_back(XiaoniuNLP(Token, "猫", "CHS", {}).error.Text());
        errors.push_back(AliyunNLP("id", Secret, "CHS", "猫", {}).error.Text());
        errors.push_back(HuoshanNLP("id", Secret, "CHS", "猫", {}).error.Text());
        errors.push_back(TencentNLP("id", Secret, "猫", "CHS", {}).error.Text());
        for (const auto key : keys) {
            SetEndpointOverride(key, "");
        }
    };

    {
        // Vendors that refuse every key.
        BaiduFake baidu("other", "other", "other", "other", "other", "");
        run(baidu.BaseURL());
    }
    // Nobody listening: the transport's own failure texts, which name the URL.
    int closedPort = 0;
    {
        // Started only to obtain a port number; once the block ends the server is gone and
        // connections to that port should fail.
        FakeServer gone;
        closedPort = gone.Port();
    }
    run("http://127.0.0.1:" + std::to_string(closedPort));

    for (const auto& text : errors) {
        // An empty text would mean that the call succeeded, and the two searches below would then
        // prove nothing.
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find(Secret), std::string::npos) << text;
        EXPECT_EQ(text.find(Token), std::string::npos) << text;
    }
    const std::string logs = ReadLogs("./secret_logs");
    // Shows that failures did reach the log, without which the absence of the markers would say
    // nothing.
    EXPECT_NE(logs.find("百度翻译失败"), std::string::npos);
    EXPECT_EQ(logs.find(Secret), std::string::npos);
    EXPECT_EQ(logs.find(Token), std::string::npos);
}

} // namespace
} // namespace tolvi::api
