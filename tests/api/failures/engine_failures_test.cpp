// Every engine client against loopback peers that misbehave one way each (refuse, reset, answer
// a failing status, a bad certificate, a reply of the wrong shape): the user reads one Chinese
// line behind the engine's prefix, nothing of the answer comes back as a translation, and the
// details reach the log without a secret. One table of engines, one of misbehaviours.

#include "api/aliyun.h"
#include "api/baidu.h"
#include "api/caiyun.h"
#include "api/call_spacer.h"
#include "api/chatgpt.h"
#include "api/huoshan.h"
#include "api/llm_local.h"
#include "api/microsoft.h"
#include "api/tencent.h"
#include "api/xiaoniu.h"
#include "api/youdao.h"
#include "api/zelquorn_ocr.h"
#include "core/config/endpoints.h"
#include "core/http/http.h"
#include "core/logger/logger.h"
#include "fakes/loopback_net.h"
#include "fakes/misbehaving_peer.h"
#include "fakes/scratch_folder.h"
#include "fakes/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvi::api {
namespace {

// The key or token handed to the engines that take one. The text is distinctive, so a hit for it
// in the log can only be a key that was written there.
const std::string kSecret = "S3CRET-engine-5a4b";
const std::string kSource = "猫が好き";

// An engine: its prefix, where it is pointed, how it is called and a reply of its own success form
// with a field of the wrong type.
struct Engine {
    const char* name;
    std::string prefix;
    // A view that owns nothing, so the text behind it must outlive the table. CallAt branches on
    // its being empty.
    std::string_view endpoint; // the endpoints entry, or empty when the address is an argument
    // Receives the peer's base address. Engines with an endpoints entry ignore it and find the
    // peer through the override that CallAt sets; the others build their address from it.
    std::function<Result<std::string>(const std::string& base)> call;
    // Valid JSON, so a parser accepts it and the refusal has to come from reading the fields.
    std::string wrongShape;
};

// Builds a fresh table on each call. The order of the rows matters: RetryAfterAsADate picks Caiyun
// by its index 4, so a new row belongs after that one.
std::vector<Engine> Engines()
{
    const auto chat = [](const std::string& base) {
        ChatGPTNLPArgs a;
        a.ApiAddr = base;
        a.ApiKey = kSecret;
        a.Model = "test-model";
        a.Text = kSource;
        a.DelayTime = 0;
        return ChatGPTNLP(a);
    };
    // Text and language do not come in one order. Tencent, Xiaoniu and tgw take the text first;
    // Microsoft, Baidu, Aliyun, Youdao and Huoshan take the language first. Keep this in mind when
    // copying a row.
    return {
        {"microsoft", "微软翻译失败: ", Endpoints::MicrosoftTranslatorURL,
         [](const std::string&) { return MicrosoftNLP("CHS", kSource, {}); }, R"([{"translations":"猫"}])"},
        {"tolvi",
         "栗糕翻译失败: ",
         {},
         [](const std::string& base) {
             ZelquornNLPRequest r;
             r.Token = kSecret;
             r.Texts = {kSource};
             // The path is appended as it stands, so the base must not end in a slash.
             return ZelquornNLP(base + "/v1/translate", r);
         },
         R"({"Code":0,"Data":{"Texts":"猫"}})"},
        {"tencent", "腾讯翻译失败: ", Endpoints::TencentTmtURL,
         [](const std::string&) { return TencentNLP("id", kSecret, kSource, "CHS", {}); },
         R"({"Response":{"TargetText":5}})"},
        {"baidu", "百度翻译失败: ", Endpoints::BaiduTranslateURL,
         [](const std::string&) { return BaiduNLP("app", kSecret, "CHS", kSource, {}); },
         R"({"trans_result":"猫"})"},
        {"caiyun", "彩云翻译失败: ", Endpoints::CaiyunURL,
         [](const std::string&) {
             CaiyunNLPRequest r;
             r.Source = {kSource};
             r.TransType = "CHS";
             return CaiyunNLP(kSecret, r);
         },
         R"({"rc":"0","target":{"a":"猫"}})"},
        {"chatgpt", "ChatGPT翻译失败: ", {}, chat, R"({"choices":"猫"})"},
        {"aliyun", "阿里翻译失败: ", Endpoints::AliyunMtURL,
         [](const std::string&) { return AliyunNLP("id", kSecret, "CHS", kSource, {}); },
         R"({"Data":{"Translated":5}})"},
        {"youdao", "有道翻译失败: ", Endpoints::YoudaoURL,
         [](const std::string&) { return YoudaoNLP("app", kSecret, "CHS", kSource, {}); },
         R"({"errorCode":"0","translation":{"a":"猫"}})"},
        {"xiaoniu", "小牛翻译失败: ", Endpoints::XiaoniuURL,
         [](const std::string&) { return XiaoniuNLP(kSecret, kSource, "CHS", {}); }, R"({"tgt_text":5})"},
        {"huoshan", "火山翻译失败: ", Endpoints::HuoshanTranslateURL,
         [](const std::string&) { return HuoshanNLP("ak", kSecret, "CHS", kSource, {}); },
         R"({"TranslationList":[{"Translation":5}]})"},
        {"tgw",
         "tgw翻译失败: ",
         {},
         [](const std::string& base) { return TgwNLP(base + "/v1/chat/completions", kSource, "JAP", {}); },
         R"({"choices":[{"message":{"content":5}}]})"},
        {"llama",
         "llama翻译失败: ",
         {},
         [](const std::string& base) { return LlamaNLP(base, kSource, {}); },
         R"({"choices":"猫"})"},
    };
}

// Points an engine at `base` for one call: its endpoints entry, or the address it is given.
Result<std::string> CallAt(const Engine& engine, const std::string& base)
{
    // The override has to be in place before the call, because an engine with an entry never looks
    // at the base it is given.
    if (!engine.endpoint.empty()) {
        SetEndpointOverride(engine.endpoint, base);
    }
    // These three engines keep clients between calls. Dropping them after the override is set and
    // before the call keeps a client made for an earlier peer from being used here.
    AliyunClientCache().Drop(nullptr);
    HuoshanClientCache().Drop(nullptr);
    TencentClientCache().Drop(nullptr);
    // Held in a variable, not returned at once, because the override must be taken back after the
    // call.
    Result<std::string> result = engine.call(base);
    if (!engine.endpoint.empty()) {
        SetEndpointOverride(engine.endpoint, "");
    }
    return result;
}

// Joins the files lying directly in the folder. The directory is walked in no fixed order, so
// callers may search the result for a text but not rely on what comes first.
std::string ReadLogs(const std::filesystem::path& folder)
{
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        std::stringstream text;
        // An empty file sets the fail bit of this stream, but str() still gives an empty text, and
        // the next file gets a stream of its own.
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

// A port nothing listens on.
int DeadPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind lets the system choose a free one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    // bind does not write the chosen port back into addr; it has to be asked for.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // The socket was bound but never put to listen, and closing it gives the port back. Use the
    // number soon, as the system may hand it out again.
    close(fd);
    return ntohs(addr.sin_port);
}

// Gives each test a back-off registry without waits left by another one. The registry is shared by
// the whole process, so a 429 met in one test would otherwise silence an engine in the next.
class EngineFailures : public ::testing::Test {
protected:
    void SetUp() override
    {
        HttpGlobalInit();
        // The Microsoft row passes no key in its call, so one is put in the environment. The last
        // argument replaces a value that is already set.
        setenv("TOLVI_MICROSOFT_SIGNING_KEY", "c2lnbmluZy1rZXk=", 1);
        SharedEngineBackoff().SetClockForTest(nullptr);
    }
    void TearDown() override
    {
        // A429KeepsTheEngineQuietUntilItsTime installs a clock that refers to a local variable of
        // its body. It is removed here so that no later test calls it after that variable is gone.
        SharedEngineBackoff().SetClockForTest(nullptr);
        unsetenv("TOLVI_MICROSOFT_SIGNING_KEY");
    }
};

// A failure as the user reads it: the engine's prefix and exactly the expected line; nothing of
// the answer handed back.
void ExpectLine(const Engine& engine, const Result<std::string>& result, const std::string& line)
{
    // A failed ASSERT leaves this helper alone, not the calling test, so the caller's loop goes on
    // to its next case.
    ASSERT_TRUE(result.error) << "taken as a translation: " << result.value;
    EXPECT_EQ(result.value, "");
    // The whole text is compared, so an address, a key or a piece of the body added to the line
    // would fail here.
    EXPECT_EQ(result.error.Text(), engine.prefix + line);
}

TEST_F(EngineFailures, EveryMisbehaviourIsOneChineseLineOfEveryEngine)
{
    testkit::ScratchFolder logs("tolvi-engine-failures");
    // All engines and cases log into this one folder, which is read once at the end.
    LogInit(logs.Path().string());
    struct Case {
        const char* what;
        std::function<void(testkit::MisbehavingPeer&)> arrange;
        std::string line;
    };
    // The title says 502 while the page is sent with 500 or 200, so a number picked from the page
    // would give a wrong line. "Server Error" is searched for in the log below; change the two
    // together. The lambdas hold the page by reference, so it must outlive the cases.
    const std::string page = "<html><head><title>502</title></head><body><h1>Server Error</h1></body></html>";
    const std::vector<Case> cases = {
        {"500 with a page",
         [&](auto& p) {
             p.Answer(500, page, {{"X-Trace", "t-1"}}, "text/html");
         },
         "翻译服务器出错(HTTP 500), 请稍后重试"},
        // After an answer on a kept connection: the case where one call went out twice.
        {"reset", [](auto& p) { p.Reset(); }, "连接被服务器中断, 请稍后重试"},
        {"401", [](auto& p) { p.Answer(401, "Unauthorized", {}, "text/plain"); },
         "密钥无效或没有访问权限(HTTP 401), 请检查密钥"},
        {"403", [](auto& p) { p.Answer(403, "Forbidden", {}, "text/plain"); },
         "密钥无效或没有访问权限(HTTP 403), 请检查密钥"},
        {"404", [](auto& p) { p.Answer(404, "no such route", {}, "text/plain"); },
         "服务地址不存在(HTTP 404), 请检查服务地址"},
        {"429",
         [](auto& p) {
             // The 30 of the header comes back in the expected line. It also leaves a wait of 30
             // seconds in the registry, which the loop clears before the next case.
             p.Answer(429, "slow down", {{"Retry-After", "30"}}, "text/plain");
         },
         "请求过于频繁(HTTP 429), 30 秒后再试"},
        {"a page for a reply", [&](auto& p) { p.Answer(200, page, {}, "text/html"); },
         "无法读取服务器返回的内容, 请检查服务地址"},
    };
    for (const Engine& engine : Engines()) {
        SCOPED_TRACE(engine.name);
        // One peer serves all cases of an engine, so a connection can be kept from one case to the
        // next, as the reset case needs.
        testkit::MisbehavingPeer peer;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            // Without this the wait left by the 429 case would stop the next call before it
            // reached the peer, and the page case would read the wrong line.
            SharedEngineBackoff().SetClockForTest(nullptr);
            c.arrange(peer);
            // The peer's list grows over the cases, so the count is taken as a difference.
            const size_t before = peer.Requests().size();
            ExpectLine(engine, CallAt(engine, peer.Url("")), c.line);
            // One call, one request: nothing sent again behind the user's back.
            EXPECT_EQ(peer.Requests().size(), before + 1);
        }
        SharedEngineBackoff().SetClockForTest(nullptr);
        ExpectLine(engine, CallAt(engine, "http://127.0.0.1:" + std::to_string(DeadPort())),
                   "无法连接到服务器, 请检查网络和服务地址");
    }
    // Read before the logs are closed, so the lines must have reached the file by now.
    const std::string log = ReadLogs(logs.Path());
    EXPECT_NE(log.find("错误的响应码: 500"), std::string::npos) << "the status is in the log";
    EXPECT_NE(log.find("Server Error"), std::string::npos) << "an excerpt of the body is in the log";
    // The system's English wording belongs in the log alone; the user got the Chinese line of the
    // reset case.
    EXPECT_NE(log.find("Connection reset by peer"), std::string::npos)
        << "the transport's text is in the log";
    EXPECT_EQ(log.find(kSecret), std::string::npos) << "no key in the log";
    // Closed while the scratch folder still exists, before it goes out of scope.
    CloseLogsForTest();
}

TEST_F(EngineFailures, AReplyOfTheWrongShapeIsNoTranslation)
{
    // An empty translation is told in the chat engines' own words.
    const std::vector<std::string> lines = {"无法读取服务器返回的内容, 请检查服务地址", "返回的译文为空",
                                            "空内容, 无效的翻译结果"};
    for (const Engine& engine : Engines()) {
        SCOPED_TRACE(engine.name);
        testkit::MisbehavingPeer peer;
        // With status 200, only the content can be refused. "{}" lacks every field and "[1,2]" is
        // the wrong kind of value at the top, except for Microsoft, whose own form is a list:
        // there the object is the wrong kind and the list holds wrong elements.
        for (const std::string& body : {engine.wrongShape, std::string("{}"), std::string("[1,2]")}) {
            SCOPED_TRACE(body);
            peer.Answer(200, body);
            const Result<std::string> result = CallAt(engine, peer.Url(""));
            ASSERT_TRUE(result.error) << "taken as a translation: " << result.value;
            EXPECT_EQ(result.value, "");
            const std::string& text = result.error.Text();
            // rfind from position 0 matches only at the start. It is an ASSERT because substr
            // below would throw on a text shorter than the prefix.
            ASSERT_EQ(text.rfind(engine.prefix, 0), 0u) << text;
            EXPECT_NE(std::find(lines.begin(), lines.end(), text.substr(engine.prefix.size())), lines.end())
                << text;
        }
    }
}

TEST_F(EngineFailures, ABadCertificateIsToldInWords)
{
    testkit::LoopbackNet net;
    // A root apart from the one in net. Its certificate has the right address and the default
    // dates, so the issuer is the one thing wrong with it.
    testkit::TestCA stranger("Stranger Root");
    struct Case {
        const char* what;
        testkit::ServerCert cert;
        std::string line;
    };
    // Each certificate is wrong in one way only, so the line shows which check refused it. The
    // numbers are offsets in seconds, 86400 to a day: the expired one ran from two days ago to
    // yesterday, the early one starts tomorrow.
    const std::vector<Case> cases = {
        {"expired", net.Ca().Issue({}, {"127.0.0.1"}, -2 * 86400, -86400),
         "安全连接失败, 服务器的证书已过期, 请检查电脑的日期和时间"},
        {"not yet valid", net.Ca().Issue({}, {"127.0.0.1"}, 86400, 2 * 86400),
         "安全连接失败, 服务器的证书尚未生效, 请检查电脑的日期和时间"},
        {"another host", net.Ca().Issue({"other.test"}),
         "安全连接失败, 服务器的证书与服务地址不符, 请检查服务地址和代理"},
        {"unknown issuer", stranger.Issue({}, {"127.0.0.1"}),
         "安全连接失败, 服务器的证书签发者不受信任, 请检查网络和代理"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TestServer server(c.cert);
        // If a handshake did succeed, the client would get a 200 and fail with another line.
        server.Post(".*", testkit::Reply(200, "{}")).Get(".*", testkit::Reply(200, "{}"));
        server.Start();
        for (const Engine& engine : Engines()) {
            SCOPED_TRACE(engine.name);
            ExpectLine(engine, CallAt(engine, server.Url("")), c.line);
        }
        // The refusal comes during the handshake, so no request, and no key in one, reaches the
        // server.
        EXPECT_EQ(server.RequestCount(), 0u);
    }
}

// After a 429 the engine is not asked again before the peer's Retry-After, and the line says
// when it will be; without one, a back-off that doubles. The clock is the registry's own.
TEST_F(EngineFailures, A429KeepsTheEngineQuietUntilItsTime)
{
    auto now = EngineBackoff::Clock::now();
    // The clock reads now by reference: adding to now moves the registry's time, and the test
    // never sleeps.
    SharedEngineBackoff().SetClockForTest([&] { return now; });
    for (const Engine& engine : Engines()) {
        SCOPED_TRACE(engine.name);
        SharedEngineBackoff().SetClockForTest([&] { return now; });
        testkit::MisbehavingPeer peer;
        peer.Answer(429, "{}", {{"Retry-After", "30"}});
        ExpectLine(engine, CallAt(engine, peer.Url("")), "请求过于频繁(HTTP 429), 30 秒后再试");
        // A request sent too early would meet this 200, give another line and raise the count.
        peer.Answer(200, "{}");
        now += std::chrono::seconds(12);
        // 30 - 12 = 18. The line names no HTTP status because nothing was sent.
        ExpectLine(engine, CallAt(engine, peer.Url("")), "请求过于频繁, 将于 18 秒后再次请求");
        now += std::chrono::milliseconds(17500);
        // 12 + 17.5 = 29.5 seconds have gone by; the half second left is rounded up, so the user
        // never reads 0.
        ExpectLine(engine, CallAt(engine, peer.Url("")), "请求过于频繁, 将于 1 秒后再次请求");
        EXPECT_EQ(peer.Requests().size(), 1u) << "asked again before its time";
        now += std::chrono::milliseconds(500);
        // Exactly 30 seconds have passed, and the wait ends at that moment, not after it. "{}" is
        // still no translation, so an error is expected and the count tells that the request went
        // out.
        EXPECT_TRUE(CallAt(engine, peer.Url("")).error);
        EXPECT_EQ(peer.Requests().size(), 2u) << "asked again once the wait was over";

        // Without a Retry-After: 10 s, then 20 s.
        peer.Answer(429, "{}");
        // The first wait is 10 seconds in spite of the earlier 429, which had a time of its own
        // and was followed by a 200.
        ExpectLine(engine, CallAt(engine, peer.Url("")), "请求过于频繁(HTTP 429), 10 秒后再试");
        now += std::chrono::seconds(10);
        ExpectLine(engine, CallAt(engine, peer.Url("")), "请求过于频繁(HTTP 429), 20 秒后再试");
        // The first 429, the 200 and the two later 429s make four; the two calls made during the
        // wait add none.
        EXPECT_EQ(peer.Requests().size(), 4u);
    }
}

TEST_F(EngineFailures, RetryAfterAsADate)
{
    testkit::MisbehavingPeer peer;
    char date[64];
    const std::time_t at = std::time(nullptr) + 120;
    std::tm utc{};
    gmtime_r(&at, &utc);
    // The header needs English day and month names, which strftime gives in the C locale a program
    // starts in.
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    peer.Answer(429, "{}", {{"Retry-After", date}});
    // A copy, because the table is a temporary that is gone at the end of this statement.
    const Engine caiyun = Engines()[4];
    const Result<std::string> result = CallAt(caiyun, peer.Url(""));
    ASSERT_TRUE(result.error);
    // The date is read against the wall clock at arrival: a second or two may have gone by.
    const auto wait = SharedEngineBackoff().Remaining(caiyun.prefix + "%v");
    // std::time drops the fraction of a second, so up to one second is lost at once; 117 leaves
    // two more for the call itself.
    EXPECT_GE(wait, std::chrono::seconds(117));
    EXPECT_LE(wait, std::chrono::seconds(120));
}

} // namespace
} // namespace tolvi::api
