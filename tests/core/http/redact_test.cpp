#include "core/redact.h"

#include <gtest/gtest.h>

using namespace tolvi;

namespace {

TEST(Redact, MasksSecretParametersAndUserInfoAnywhereInAText)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://aip.example/ocr?access_token=abc&image=1",
         "https://aip.example/ocr?access_token=***&image=1"},
        {"https://x.example/t?q=hi&appKey=K&salt=5&sign=S&curtime=9",
         "https://x.example/t?q=hi&appKey=***&salt=5&sign=***&curtime=9"},
        {"/oauth?grant_type=c&client_id=id&client_secret=s#frag",
         "/oauth?grant_type=c&client_id=id&client_secret=***#frag"},
        {"http://user:pass@127.0.0.1:8080", "http://***@127.0.0.1:8080"},
        {"socks5://u@proxy.example:1080/x", "socks5://***@proxy.example:1080/x"},
        {"Post \"https://h/p?apikey=zz\": refused", "Post \"https://h/p?apikey=***\": refused"},
        {"a=1&token=t b", "a=1&token=*** b"},
        {"https://h/p?token=&x=1", "https://h/p?token=&x=1"},
        {"no secrets here: https://h/p?q=1", "no secrets here: https://h/p?q=1"},
        {"mail user@example.com stays", "mail user@example.com stays"},
        {R"({"Code":0,"Result":{"Token":"t0k","User":"u"}})",
         R"({"Code":0,"Result":{"Token":"***","User":"u"}})"},
        {R"({"api_key" : "k\"q", "password":"p", "sign":"s", "secretKey":"x"})",
         R"({"api_key" : "***", "password":"***", "sign":"***", "secretKey":"***"})"},
        {R"({"Result":{"RefreshToken":"cut-off)", R"({"Result":{"RefreshToken":"***)"},
        {R"({"usage":{"total_tokens":12},"text":"token"})",
         R"({"usage":{"total_tokens":12},"text":"token"})"},
        {R"(["token","key"])", R"(["token","key"])"},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(RedactText(in), want) << in;
    }
}

TEST(Redact, KnowsSecretHeadersAndCutsLongTexts)
{
    for (const char* name :
         {"Authorization", "token", "X-Zelquorn-Auth", "set-cookie", "Proxy-Authorization"}) {
        EXPECT_EQ(RedactHeaderValue(name, "v"), "***") << name;
    }
    EXPECT_EQ(RedactHeaderValue("Content-Type", "text/plain"), "text/plain");

    EXPECT_EQ(CutText("short", 10), "short");
    const std::string chinese = "错误错误"; // 3 bytes per character
    EXPECT_EQ(CutText(chinese, 7), "错误...") << "a cut never splits a character";
    EXPECT_EQ(CutText(std::string(5000, 'a')).size(), 2048u + 3u);
}

} // namespace
