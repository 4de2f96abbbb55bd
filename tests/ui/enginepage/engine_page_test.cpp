// The translation-source page against loopback peers: the status probes and the chips they set,
// the key guards that read the chips, and the engine tests of the help popup with the
// test-passed flags that the chat-model switches need.

#include "engine_page_fixture.h"

#include "api/call_spacer.h"
#include "api/local_engines.h"
#include "core/background.h"
#include "core/config/dict_info_config.h"
#include "core/config/endpoints.h"
#include "core/config/local_yaml_config.h"
#include "core/logger/logger.h"
#include "fakes/misbehaving_peer.h"
#include "fakes/testkit.h"
#include "standin.h"
#include "ui/manga/manga_handoff.h"
#include "ui/windows/handoff.h"
#include "vendor_fakes.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

using namespace tolvi;
using namespace tolvi::testing;

namespace {

using Keys = std::function<void(UserConfig&, const std::string& key, const std::string& secret)>;

// One engine's row: how to start its fake server, which endpoint to point there, how to store its
// keys, which probe to run and which chip to read. The chip is a pointer to member, so a row can
// be built without touching the page, and is applied to GlobalSetting() when it is read.
struct ProbeCase {
    const char* name;
    std::function<std::unique_ptr<FakeServer>(const std::string&, const std::string&)> fake;
    std::string_view endpoint;
    Keys setKeys;
    void (*probe)();
    QPointer<QLabel> Setting::*chip;
    // True for engines with a single token. Their setKeys ignores the id argument, so the step for
    // missing keys has to empty the secret, while a pair engine keeps its id and loses just the
    // secret.
    bool oneField;
};

// Builds the table afresh on each call. The fakes are factories, so no server runs until a test
// calls one, and each call gives a server that accepts exactly the id and secret passed in.
std::vector<ProbeCase> ProbeCases()
{
    // Turns a KeyPair field into a setter for it. The returned lambda captures the member pointer
    // by value because it outlives this call; it writes id first, secret second, the order the
    // fakes take them in.
    const auto pair = [](KeyPair UserConfig::*field) -> Keys {
        return [field](UserConfig& c, const std::string& k, const std::string& s) { c.*field = {k, s}; };
    };
    return {
        {"aliyun", [](auto k, auto s) { return std::make_unique<AliyunFake>(k, s); }, Endpoints::AliyunMtURL,
         pair(&UserConfig::AliyunAPI), &RefreshAliyunStatus, &Setting::AliyunStatusLabel, false},
        {"tencent", [](auto k, auto s) { return std::make_unique<TencentFake>(k, s); },
         Endpoints::TencentTmtURL, pair(&UserConfig::TencentAPI), &RefreshTencentStatus,
         &Setting::TencentStatusLabel, false},
        {"baidu", [](auto k, auto s) { return std::make_unique<BaiduFake>(k, s, "", "", "", ""); },
         Endpoints::BaiduTranslateURL, pair(&UserConfig::BaiduAPI), &RefreshBaiduStatus,
         &Setting::BaiduStatusLabel, false},
        {"youdao", [](auto k, auto s) { return std::make_unique<YoudaoFake>(k, s); }, Endpoints::YoudaoURL,
         pair(&UserConfig::YoudaoAPI), &RefreshYoudaoStatus, &Setting::YoudaoStatusLabel, false},
        {"huoshan", [](auto k, auto s) { return std::make_unique<HuoshanFake>(k, s); },
         Endpoints::HuoshanTranslateURL, pair(&UserConfig::HuoshanAPI), &RefreshHuoshanStatus,
         &Setting::HuoshanStatusLabel, false},
        {"caiyun", [](auto, auto s) { return std::make_unique<CaiyunFake>(s); }, Endpoints::CaiyunURL,
         [](UserConfig& c, const std::string&, const std::string& s) { c.CaiyunAPI = s; },
         &RefreshCaiyunStatus, &Setting::CaiyunStatusLabel, true},
        {"xiaoniu", [](auto, auto s) { return std::make_unique<XiaoniuFake>(s); }, Endpoints::XiaoniuURL,
         [](UserConfig& c, const std::string&, const std::string& s) { c.XiaoniuAPI = s; },
         &RefreshXiaoniuStatus, &Setting::XiaoniuStatusLabel, true},
    };
}

// Reads a chip through its QPointer, which turns null when the label is destroyed. The empty
// string then makes the comparison fail with a message instead of crashing the whole test program.
QString Chip(QPointer<QLabel> Setting::*chip)
{
    QLabel* label = GlobalSetting().*chip;
    return label == nullptr ? QString() : label->text();
}

// The page is built once per program and shared by the tests, so the start-up chips can be seen
// only before any probe has run. This test has to stay ahead of those that move the chips.
TEST(EnginePage, ChipsStartNotConfiguredButMicrosoft)
{
    Setting& s = test::EnginePage();
    EXPECT_EQ(s.MicrosoftStatusLabel->text(), "可使用");
    for (const auto& c : ProbeCases()) {
        EXPECT_EQ(Chip(c.chip), "未配置") << c.name;
    }
    // Later tests choose sub-pages by these positions (0 ordinary, 1 online, 2 local), so a new or
    // moved tab means changing their setCurrentIndex calls too.
    ASSERT_EQ(s.TransTab->count(), 3);
    EXPECT_EQ(s.TransTab->tabText(0), "常规翻译");
    EXPECT_EQ(s.TransTab->tabText(1), "在线AI翻译");
    EXPECT_EQ(s.TransTab->tabText(2), "本地AI翻译");
}

// Each key engine's probe: a working key gives "可使用"; a wrong key "不可用" with the vendor's
// refusal under the row; a missing half of the pair "未配置" at once, without a request.
TEST(EnginePage, ProbesSetChipsFromTheVendorsAnswer)
{
    for (const auto& c : ProbeCases()) {
        SCOPED_TRACE(c.name);
        // The accepted secret holds a slash and a plus sign, both of which change under
        // percent-encoding, so a client that encodes or signs it wrongly gets a refusal in the
        // first step already.
        auto fake = c.fake("key-id-1", "secret/2+");
        // Declared after the fake, so it is destroyed before the fake at the end of the pass, and
        // the next engine starts with its own server and endpoint.
        ScopedEndpoint endpoint(std::string(c.endpoint), fake->BaseURL());

        test::FreshSettings([&](UserConfig& u) { c.setKeys(u, "key-id-1", "secret/2+"); });
        // The chip is read straight after this call with no event pumping, so a probe called on
        // this thread must have set its chip by the time it returns.
        c.probe();
        EXPECT_EQ(Chip(c.chip), "可使用");
        // Exactly one request: a probe that repeated a successful call would fail here.
        EXPECT_EQ(fake->Requests().size(), 1u);

        test::FreshSettings([&](UserConfig& u) { c.setKeys(u, "key-id-1", "wrong-secret"); });
        c.probe();
        EXPECT_EQ(Chip(c.chip), "不可用");
        // An ASSERT, because the next statement dereferences the pointer. The full failure text is
        // read from the tooltip, and just the common part of it is compared since the wording
        // differs by vendor.
        ASSERT_NE(StatusFailureLine(GlobalSetting().*c.chip), nullptr);
        EXPECT_NE(StatusFailureLine(GlobalSetting().*c.chip)->toolTip().toStdString().find("翻译失败: "),
                  std::string::npos);

        // The two earlier probes have already reached the fake, so the check further down compares
        // against this count and not against zero.
        const size_t before = fake->Requests().size();
        test::FreshSettings([&](UserConfig& u) { c.setKeys(u, c.oneField ? "" : "key-id-1", ""); });
        c.probe();
        EXPECT_EQ(Chip(c.chip), "未配置");
        // The line left by the wrong key must be gone: a missing key is a state of its own, not a
        // failed test, so it carries no failure text.
        EXPECT_EQ(StatusFailureLine(GlobalSetting().*c.chip), nullptr);
        EXPECT_EQ(fake->Requests().size(), before) << "no request without the keys";
    }
}

// The key guard refuses the switch while the chip reads "未配置", even with keys stored, and
// lets it on once a probe found the keys working.
TEST(EnginePage, KeyGuardFollowsTheChip)
{
    CaiyunFake fake("caiyun-token");
    ScopedEndpoint endpoint(std::string(Endpoints::CaiyunURL), fake.BaseURL());
    test::FreshSettings([](UserConfig& u) { u.CaiyunAPI = "caiyun-token"; });
    Setting& s = GlobalSetting();
    // Puts the chip at "未配置" by hand although a token was just stored. Chip and settings now
    // disagree, which shows that the guard reads the chip.
    SetStatusLabel(s.CaiyunStatusLabel, false);

    test::BoxCatcher boxes;
    s.CaiyunUseButton->Press();
    EXPECT_FALSE(s.CaiyunUseButton->Checked);
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].title, "开启失败");

    RefreshCaiyunStatus();
    // Has to hold before the next press, since the same button with the same stored key is refused
    // or accepted by this text alone.
    ASSERT_EQ(s.CaiyunStatusLabel->text(), "可使用");
    s.CaiyunUseButton->Press();
    EXPECT_TRUE(s.CaiyunUseButton->Checked);
    // Checked changes during the press, but the stored setting may follow later, so the event loop
    // is pumped until the value arrives.
    EXPECT_TRUE(test::PumpUntil(
        [] { return GlobalUserConfig.Read([](const UserConfig& c) { return c.CaiyunPrivateUse; }); }));
    s.CaiyunUseButton->Press(); // switching off is never refused
    EXPECT_FALSE(s.CaiyunUseButton->Checked);
}

// A stored key whose test failed (here on a certificate that expired, a 429 and a server error)
// is not a missing key: the chip says "不可用", the failure's line stands under the row, and the
// switch goes on.
TEST(EnginePage, AFailedTestOfAStoredKeyIsNotAMissingKey)
{
    testkit::LoopbackNet net;
    testkit::TestServer expired(net.Ca().Issue({}, {"127.0.0.1"}, -2 * 86400, -86400));
    // A good translation waits behind the expired certificate. If the client accepted the
    // connection after all, the chip would read "可使用" and the case would fail.
    expired.Post(".*", testkit::Reply(200, R"({"target":["猫"],"rc":0})"));
    expired.Start();
    testkit::MisbehavingPeer peer;
    // The address comes from a function and not from a stored string because two cases share one
    // peer. Its answer must be set when the case runs; set while the table is built, the last one
    // would win for both.
    struct Case {
        const char* shot;
        std::function<std::string()> arrange; // the base URL
        std::string line;
    };
    const std::vector<Case> cases = {
        {"probe_tls", [&] { return expired.Url(""); },
         "彩云翻译失败: 安全连接失败, 服务器的证书已过期, 请检查电脑的日期和时间"},
        {"probe_429",
         [&] {
             // The header value reappears in the expected line: Retry-After 30 becomes "30 秒后再试".
             peer.Answer(429, "{}", {{"Retry-After", "30"}});
             return peer.Url("");
         },
         "彩云翻译失败: 请求过于频繁(HTTP 429), 30 秒后再试"},
        {"probe_500",
         [&] {
             peer.Answer(500, "<html><body><h1>500</h1></body></html>", {}, "text/html");
             return peer.Url("");
         },
         "彩云翻译失败: 翻译服务器出错(HTTP 500), 请稍后重试"},
    };
    Setting& s = test::EnginePage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        // The backoff is shared by the whole process, and the 429 case asks for a wait of 30
        // seconds. The 500 case after it expects its own failure line, so that wait must not carry
        // over from one pass to the next.
        api::SharedEngineBackoff().SetClockForTest(nullptr);
        ScopedEndpoint endpoint(std::string(Endpoints::CaiyunURL), c.arrange());
        test::FreshSettings([](UserConfig& u) { u.CaiyunAPI = "stored-token"; });
        RefreshCaiyunStatus();
        EXPECT_EQ(s.CaiyunStatusLabel->text(), "不可用");
        QLabel* line = StatusFailureLine(s.CaiyunStatusLabel);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->toolTip().toStdString(), c.line);
        // The workbench looks the engine up by display name and must report the same text as the
        // chip.
        EXPECT_EQ(manga_handoff::TransEngineStatus("彩云"), "不可用");

        s.Window->show();
        ClickTransTabButton();
        s.TransTab->setCurrentIndex(0);
        // Lets pending layout and paint events run before the picture is taken.
        QCoreApplication::processEvents();
        test::Shot(s.Window, c.shot);
        s.Window->hide();

        test::BoxCatcher boxes;
        s.CaiyunUseButton->Press();
        EXPECT_TRUE(s.CaiyunUseButton->Checked) << "the switch is the user's";
        EXPECT_TRUE(boxes.Seen.empty());
        // Switches off again. The button is shared by the passes, so if it stayed on, the press in
        // the next case would turn it off and the check for Checked would fail.
        s.CaiyunUseButton->Press();
    }
    api::SharedEngineBackoff().SetClockForTest(nullptr);
}

// The own service's probe, and its re-run on each showing of the ordinary sub-page.
TEST(EnginePage, OwnServiceProbeUsesTheUserToken)
{
    standin::Options options;
    options.keepAlive = false;
    options.useTesseract = false;
    standin::ZelquornStandin standin(options);
    // Start returns a value that tests false when the service is up, hence ASSERT_FALSE.
    ASSERT_FALSE(standin.Start());
    // The service is reached through the address table, not through a ScopedEndpoint, so the table
    // must be in place before the first probe.
    GlobalDictInfoConfig.Set(standin.Table());
    test::FreshSettings();
    Setting& s = GlobalSetting();

    GlobalLocalYamlConfig.Update([](LocalYamlConfig& y) { y.UserToken = "not-a-token"; });
    RefreshTolviStatus();
    EXPECT_EQ(s.TolviStatusLabel->text(), "不可用");

    const std::string token = standin.IssueTokenFor("tester");
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& y) { y.UserToken = token; });
    s.Window->show();
    ClickTransTabButton();
    // Leaving the sub-page first is necessary: QTabWidget signals no change when it is given the
    // index it already shows, so going straight to 0 could start no probe.
    s.TransTab->setCurrentIndex(1);
    s.TransTab->setCurrentIndex(0); // shows the ordinary sub-page again: a probe runs
    // This probe is started by the page and not called here, so its result is awaited instead of
    // being read at once as above.
    EXPECT_TRUE(test::PumpUntil([&] { return s.TolviStatusLabel->text() == "可使用"; }));
    test::Shot(s.Window, "trans_tab_normal");
    s.TransTab->setCurrentIndex(1);
    test::Shot(s.Window, "trans_tab_online");
    s.TransTab->setCurrentIndex(2);
    test::Shot(s.Window, "trans_tab_offline");
    s.Window->hide();
    // Token and table are process-wide; both are emptied so that later tests do not talk to a
    // service that has stopped.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& y) { y.UserToken.clear(); });
    GlobalDictInfoConfig.Set({});
}

constexpr const char* kChatKey = "sk-test-key";

// A chat-completion route that checks the bearer key and answers from a script: "ok" a normal
// answer, "empty" a reply with empty content, "html" a gateway's HTML error page.
class ChatFake {
public:
    ChatFake()
    {
        // The model servers the user runs take no key ("/local/...").
        m_server.Post(R"((/local)?/v1/chat/completions)", [this](const httplib::Request& req,
                                                                 httplib::Response& res) {
            // Searching backwards from position 0 can match at the very start only, which makes
            // this a prefix test: "/local/v1/chat/completions" is local, "/v1/chat/completions" is
            // not and needs the key.
            const bool local = req.path.rfind("/local/", 0) == 0;
            if (!local && req.get_header_value("Authorization") != std::string("Bearer ") + kChatKey) {
                res.status = 401;
                res.set_content(R"({"error":{"message":"Incorrect API key provided"}})", "application/json");
                return;
            }
            // With exceptions off, a malformed body gives a discarded value that is no object, so
            // it ends as a 400 below instead of throwing inside the handler.
            const auto body = nlohmann::json::parse(req.body, nullptr, false);
            if (!body.is_object() || !body.contains("messages")) {
                res.status = 400;
                return;
            }
            // Checked after the key and the body, so the 502 page reaches just those requests that
            // would otherwise have been answered.
            if (mode == Html) {
                res.status = 502;
                res.set_content("<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html");
                return;
            }
            // The JSON form sends an object of lines and wants it back with the values filled.
            const std::string last = body["messages"].back().value("content", "");
            // Plain text does not parse to an object and takes the other branch. For an object the
            // keys are kept and the values replaced: {"0":"こんにちは"} comes back as {"0":"译文:
            // 今天天气很好。"}, so the caller can match its lines.
            auto lines = nlohmann::json::parse(last, nullptr, false);
            std::string content;
            // In Empty mode the reply is still a 200 of the right shape with content "". The
            // engine test must therefore fail on the missing translation, not on a transport or
            // parse error.
            if (mode != Empty) {
                if (lines.is_object()) {
                    for (auto& [key, value] : lines.items()) {
                        value = "译文: 今天天气很好。";
                    }
                    content = lines.dump();
                } else {
                    content = "译文: 今天天气很好。";
                }
            }
            // The JSON library reads a braced list of pairs that begin with a string as an object,
            // and other lists as an array. The extra braces around the one choice are what make
            // "choices" an array.
            nlohmann::json reply = {{"id", "c1"},
                                    {"object", "chat.completion"},
                                    {"choices",
                                     {{{"index", 0},
                                       {"message", {{"role", "assistant"}, {"content", content}}},
                                       {"finish_reason", "stop"}}}}};
            res.set_content(reply.dump(), "application/json");
        });
        m_server.Start();
    }
    // The handler captures this and reads mode, so serving has to end before the members are
    // destroyed.
    ~ChatFake() { m_server.Stop(); }
    std::string Url() const { return m_server.Url("/v1/chat/completions"); }
    std::string LocalUrl() const { return m_server.Url("/local/v1/chat/completions"); }
    enum Mode { Ok, Empty, Html };
    // Written by the test thread between runs and read by the server's threads on each request,
    // hence atomic.
    std::atomic<Mode> mode{Ok};

private:
    testkit::TestServer m_server;
};

// Ties an engine's test function to the global flag it sets and to the switch that waits for the
// flag. The switch is held by unique_ptr in Setting, so users dereference the member at the time
// of use.
struct ChatSlot {
    const char* name;
    void (*test)();
    std::atomic<bool>* passed;
    std::function<void(UserConfig&, const ChatFake& chat)> configure;
    std::unique_ptr<SwitchButton> Setting::*sw;
};

std::vector<ChatSlot> ChatSlots()
{
    // The numbered general slots differ just in the field they write, so one maker serves both.
    // ChatGPT keeps its key and address in separate fields, and the local engines need an address
    // alone.
    const auto slot = [](GeneralLLMKey UserConfig::*field) {
        return [field](UserConfig& c, const ChatFake& chat) {
            (c.*field).ApiKey = kChatKey;
            (c.*field).ApiAddr = chat.Url();
            (c.*field).Model = "deepseek-chat";
        };
    };
    return {
        {"chatgpt", &TestChatGPTTrans, &ChatGPTTestPassed,
         [](UserConfig& c, const ChatFake& chat) {
             c.ChatgptAPI = kChatKey;
             c.ChatgptApiAddr = chat.Url();
         },
         &Setting::ChatgptUseButton},
        {"general_llm_1", &TestGeneralLLMTrans_1, &GeneralLLMTestPassed_1, slot(&UserConfig::GeneralLLMKey_1),
         &Setting::GeneralLLMUseButton_1},
        {"general_llm_2", &TestGeneralLLMTrans_2, &GeneralLLMTestPassed_2, slot(&UserConfig::GeneralLLMKey_2),
         &Setting::GeneralLLMUseButton_2},
        {"llama", &TestLlamaTrans, &LlamaTestPassed,
         [](UserConfig& c, const ChatFake& chat) { c.LlamaApiAddr = chat.LocalUrl(); },
         &Setting::LlamaUseButton},
        {"tgw", &TestTgwTrans, &TgwTestPassed,
         [](UserConfig& c, const ChatFake& chat) { c.TgwApiAddr = chat.LocalUrl(); }, &Setting::TgwUseButton},
    };
}

// Each chat-model engine's test: an empty translation fails and leaves the flag off, with the switch
// refused; a translation passes, sets the flag, and the switch then goes on.
TEST(EngineTests, ChatModelTestsSetTheirFlagOnlyOnSuccess)
{
    ChatFake chat;
    for (const ChatSlot& slot : ChatSlots()) {
        SCOPED_TRACE(slot.name);
        // The flags are globals that outlive a test. One left on from an earlier run would let the
        // switch through before this engine has passed.
        slot.passed->store(false);
        test::FreshSettings([&](UserConfig& c) { slot.configure(c, chat); });
        SwitchButton& sw = *(GlobalSetting().*slot.sw);

        chat.mode = ChatFake::Empty;
        // RunTestAndWait sets its result hook before launching, so a quick answer is not missed.
        // The flag is read right after the popup gets its result, so an engine test must set the
        // flag before it reports.
        ASSERT_TRUE(test::RunTestAndWait(slot.test));
        EXPECT_FALSE(slot.passed->load());
        EXPECT_TRUE(DescPlainText().contains("测试失败")) << DescPlainText().toStdString();
        test::BoxCatcher boxes;
        sw.Press();
        EXPECT_FALSE(sw.Checked) << "the switch waits for a passed test";
        EXPECT_EQ(boxes.Seen.size(), 1u);

        chat.mode = ChatFake::Ok;
        ASSERT_TRUE(test::RunTestAndWait(slot.test));
        EXPECT_TRUE(slot.passed->load());
        EXPECT_TRUE(DescPlainText().contains("测试成功!")) << DescPlainText().toStdString();
        EXPECT_TRUE(DescPlainText().contains(QString::fromUtf8(JapaneseSampleText)));
        sw.Press();
        EXPECT_TRUE(sw.Checked);
        // Leaves the shared switch off, as the next test to press it expects.
        sw.Press();
    }
}

// A reply body holding HTML reaches the popup as its source text, never as markup.
TEST(EngineTests, AnHtmlReplyIsToldInOneLine)
{
    ChatFake chat;
    chat.mode = ChatFake::Html;
    ChatGPTTestPassed.store(false);
    test::FreshSettings([&](UserConfig& c) {
        c.ChatgptAPI = kChatKey;
        c.ChatgptApiAddr = chat.Url();
    });
    ASSERT_TRUE(test::RunTestAndWait(&TestChatGPTTrans));
    EXPECT_FALSE(ChatGPTTestPassed.load());
    const QString text = DescPlainText();
    EXPECT_TRUE(text.contains("测试出错")) << text.toStdString();
    // The page stays in the log: the user reads the one line of the failure.
    EXPECT_TRUE(text.contains("ChatGPT翻译失败: 无法读取服务器返回的内容, 请检查服务地址"))
        << text.toStdString();
    EXPECT_FALSE(text.contains("502 Bad Gateway")) << text.toStdString();
    EXPECT_FALSE(GlobalDesc().DescText->toHtml().contains("<h1>"));
    test::Shot(GlobalDesc().Window, "desc_html_reply");
}

// The Baidu OCR test fetches a token when none is stored and keeps it; a refused token request
// shows its error without the secret.
TEST(EngineTests, BaiduOCRTestFetchesAndKeepsTheToken)
{
    // The first two arguments are the translation pair, as in ProbeCases. This test works with the
    // OCR pair, the token to hand out and the sample picture, and so redirects a different Baidu
    // endpoint.
    BaiduFake baidu("", "", "ocr-api-key", "ocr-secret-value", "token-123", test::SampleImageBase64());
    ScopedEndpoint endpoint(std::string(Endpoints::BaiduAipURL), baidu.BaseURL());

    test::FreshSettings([](UserConfig& c) { c.OCR = {"ocr-api-key", "wrong-secret-value", false}; });
    LogInit("baidu-test-logs");
    ASSERT_TRUE(test::RunTestAndWait(&TestBaiduOCR));
    // The logs are closed before they are read, so that buffered lines are on disk when the search
    // for the secret runs.
    CloseLogsForTest();
    EXPECT_TRUE(DescPlainText().contains("测试出错")) << DescPlainText().toStdString();
    EXPECT_FALSE(DescPlainText().contains("wrong-secret-value")) << DescPlainText().toStdString();
    for (const auto& entry : std::filesystem::directory_iterator("baidu-test-logs")) {
        std::ifstream in(entry.path());
        // Reads the whole file, line ends included. The extra parentheses keep the statement from
        // being taken for a function declaration.
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(log.find("wrong-secret-value"), std::string::npos) << entry.path();
    }

    // FreshSettings replaces the whole record, so no token is stored at this point and the test
    // has to fetch one with the working secret.
    test::FreshSettings([](UserConfig& c) { c.OCR = {"ocr-api-key", "ocr-secret-value", false}; });
    ASSERT_TRUE(test::RunTestAndWait(&TestBaiduOCR));
    // The loopback library caps form bodies below the sample picture's size, so only the token
    // step is checked here; the recognition call itself is covered by the client's own tests.
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.AccessToken; }), "token-123");
    EXPECT_FALSE(DescPlainText().contains("ocr-secret-value"));
}

// When the local program does not answer, the test must stop at a message box and leave the popup
// as it was.
TEST(EngineTests, ReadAloudTestWithoutTheProgramOnlyAsks)
{
    test::EnginePage();
    // Puts a known topic into the shared popup, so that the comparison at the end does not depend
    // on what an earlier test left there.
    ShowDescTopic("MergeThresholdBox");
    const QString before = DescPlainText();
    test::BoxCatcher boxes;
    TestOfflineTTS(); // no read-aloud program runs in this test
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].title, "测试失败");
    EXPECT_EQ(DescPlainText(), before);
}

// Every explanation topic, the workbench's among them, shows a titled text.
TEST(DescPopup, EveryTopicShowsItsText)
{
    test::EnginePage();
    const std::vector<std::string> manga = {
        "MangaSettingDetectScale", "MangaSettingMergeThreshold",   "MangaSettingFiltrate",
        "MangaIptUseLargeModel",   "MangaSettingChatgptDelayTime", "MangaSettingFilterChar",
        "MangaSettingAfterCure",   "MangaSettingProbThreshold",    "MangaSettingSuperResolution",
        "MangaSettingIsrDevice",   "MangaSettingDenoising",        "MangaSettingIsrLevel",
        "MangaSettingAutoOutput",  "MangaTransRetryCount"};
    const auto topics = DescTopics();
    // A fixed count: adding or removing a topic means changing this number as well as the topic
    // list.
    EXPECT_EQ(topics.size(), 23u);
    for (const std::string& name : manga) {
        EXPECT_NE(std::find(topics.begin(), topics.end(), name), topics.end()) << name;
    }
    for (const std::string& name : topics) {
        // These two show pictures, one of them fetched over the network, and have their own tests
        // further down.
        if (name == "QQGroup" || name == "CSRqq") {
            continue;
        }
        ASSERT_TRUE(ShowDescTopic(name)) << name;
        EXPECT_FALSE(GlobalDesc().Window->windowTitle().isEmpty()) << name;
        EXPECT_FALSE(DescPlainText().trimmed().isEmpty()) << name;
    }
    ShowDescTopic("TransContext");
    EXPECT_TRUE(DescPlainText().endsWith("最大可联系句子为10, 默认值为5"));
    // An unknown name is reported by the return value, which the ASSERT in the loop above relies
    // on to catch a topic without text.
    EXPECT_FALSE(ShowDescTopic("NoSuchTopic"));
}

// Pins the length in two units. size() on the std::string counts UTF-8 bytes (175), toUcs4()
// counts code points (59); QString::size() would count UTF-16 units, where a character outside the
// basic plane takes two.
TEST(DescPopup, SampleTextHasItsFixedForm)
{
    const std::string sample = JapaneseSampleText;
    EXPECT_EQ(sample.size(), 175u);
    EXPECT_EQ(QString::fromStdString(sample).toUcs4().size(), 59);
    EXPECT_EQ(sample.find('\n'), std::string::npos);
}

} // namespace

namespace {

// The contact popup shows the built-in contact picture at its design size.
TEST(DescPopup, ContactPopupShowsTheContactPicture)
{
    test::EnginePage();
    ASSERT_TRUE(ShowDescTopic("CSRqq"));
    EXPECT_EQ(GlobalDesc().Window->windowTitle(), QStringLiteral("联系客服娘"));
    // Takes the picture from the document's resources under its own URL, so the size is that of
    // the image itself, whatever the window's size or scaling. A missing resource gives a null
    // image of 0 by 0 and fails the comparison.
    const QImage shown =
        GlobalDesc()
            .DescText->document()
            ->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("tolvi-picture://csr_qq")))
            .value<QImage>();
    EXPECT_EQ(shown.size(), QSize(889, 1050));
}

// The group popup: the number first; a picture that decodes replaces it, anything else keeps it.
TEST(DescPopup, GroupPictureReplacesTheNumberOnlyWhenItDecodes)
{
    test::EnginePage();
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::magenta);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    testkit::TestServer server;
    server.Get("/group.png", [&](const httplib::Request&, httplib::Response& res) {
        // The conversion goes by the array's length, so zero bytes inside the PNG survive. The
        // handler holds png by reference, so png is filled before the server starts and the server
        // is stopped before it goes.
        res.set_content(png.toStdString(), "image/png");
    });
    server.Get("/garbage.png", [](const httplib::Request&, httplib::Response& res) {
        // Sent with the type of a real PNG, so the popup can tell the difference only by trying to
        // decode the bytes.
        res.set_content("<html>not a picture</html>", "image/png");
    });
    server.Start();

    // The undecodable picture must come first: its branch waits for a request count of exactly 1,
    // and after the other case the count would already be 2.
    for (const auto& [path, replaced] : {std::pair{"/garbage.png", false}, std::pair{"/group.png", true}}) {
        SCOPED_TRACE(path);
        DictInfoConfig table;
        table.QqGroupNumber = "123456789";
        table.TolviQqGroup = server.Url(path);
        GlobalDictInfoConfig.Set(table);
        test::DescResults results;
        ShowDescTopic("QQGroup");
        EXPECT_EQ(GlobalDesc().Window->windowTitle(), "加入交流群");
        // Checked in both cases before any events are pumped: the number has to be there at once,
        // without waiting for the download.
        EXPECT_TRUE(DescPlainText().contains("——最新QQ交流群: 123456789"));
        if (replaced) {
            ASSERT_TRUE(results.WaitFor(1));
            EXPECT_FALSE(DescPlainText().contains("123456789"));
            EXPECT_TRUE(GlobalDesc().DescText->toHtml().contains("<img"));
        } else {
            ASSERT_TRUE(test::PumpUntil([&] { return server.Requests().size() == 1; }));
            QTest::qWait(200); // the task ends after the reply; nothing may replace the number
            EXPECT_TRUE(DescPlainText().contains("123456789"));
        }
    }
    server.Stop();
    GlobalDictInfoConfig.Set({});
}

} // namespace

namespace {

// Two probes of one engine overlap: the slow one with the old key finishes last but the chip
// keeps the answer of the one started last.
TEST(EnginePage, OnlyTheLatestProbeSetsTheChip)
{
    testkit::TestServer caiyun;
    caiyun.Post("/v1/translator", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("x-authorization") == "token old-token") {
            // Holds the refusal of the old key back for 600 ms, long enough for the second probe
            // to finish first. The sleep ends early when the server is stopping, so Stop() does
            // not have to wait it out.
            caiyun.SleepUnlessStopping(std::chrono::milliseconds(600));
            res.set_content(R"({"message":"Invalid token"})", "application/json");
            return;
        }
        res.set_content(R"({"target":["今天天气很好。"],"rc":0})", "application/json");
    });
    caiyun.Start();
    ScopedEndpoint endpoint(std::string(Endpoints::CaiyunURL), caiyun.Url(""));
    test::FreshSettings([](UserConfig& c) { c.CaiyunAPI = "old-token"; });
    Setting& s = GlobalSetting();

    // The background task writes this local through a reference, so the test waits for it below
    // before the variable goes out of scope.
    std::atomic<bool> oldDone{false};
    RunBackground([&] {
        RefreshCaiyunStatus();
        oldDone = true;
    });
    // Once the server has seen the first request, the old token has been read from the settings.
    // Changing the token earlier could make both probes send the new one, and nothing would
    // overlap.
    ASSERT_TRUE(test::PumpUntil([&] { return caiyun.Requests().size() == 1; }));
    GlobalUserConfig.Update([](UserConfig& c) { c.CaiyunAPI = "new-token"; });
    RefreshCaiyunStatus();
    EXPECT_EQ(s.CaiyunStatusLabel->text(), "可使用");
    ASSERT_TRUE(test::PumpUntil([&] { return oldDone.load(); }));
    // Delivers any chip update the late probe may have queued to this thread; without it the check
    // below could pass simply because the update had not arrived yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(s.CaiyunStatusLabel->text(), "可使用");
    caiyun.Stop();
}

// The online OCR test sends the sample picture with the user's token to the service.
TEST(EngineTests, OnlineOCRTestShowsTheRecognisedWords)
{
    standin::Options options;
    options.keepAlive = false;
    options.useTesseract = false;
    standin::ZelquornStandin standin(options);
    ASSERT_FALSE(standin.Start());
    QFile sample(QStringLiteral(":/tolvi/other/image.jpg"));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    // Registers the answer for exactly these picture bytes, as two boxes one below the other. The
    // popup is expected to join their words without a separator: "こんにちは" and "世界" give "こんにちは世界".
    standin.AddOcrFixture(sample.readAll().toStdString(),
                          {{QRect(10, 10, 200, 30), "こんにちは"}, {QRect(10, 50, 200, 30), "世界"}});
    GlobalDictInfoConfig.Set(standin.Table());
    const std::string token = standin.IssueTokenFor("tester");
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& y) { y.UserToken = token; });
    test::FreshSettings([](UserConfig& c) { c.NodeURL.clear(); });

    // The hook is set by hand instead of through RunTestAndWait, because the window title is
    // checked between the launch and the arrival of the result.
    test::DescResults results;
    TestOnlineOCR();
    EXPECT_EQ(GlobalDesc().Window->windowTitle(), "在线OCR测试");
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_TRUE(DescPlainText().contains("识别结果:\nこんにちは世界")) << DescPlainText().toStdString();
    test::Shot(GlobalDesc().Window, "desc_online_ocr");
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& y) { y.UserToken.clear(); });
    GlobalDictInfoConfig.Set({});
}

// The workbench reads the chips and opens the same dialogs by display name.
TEST(EnginePage, WorkbenchHandOffs)
{
    test::FreshSettings([](UserConfig& c) { c.BaiduAPI = {"app-id", "app-key"}; });
    // Sets the chip directly, with no probe, so the status read below can come only from the chip.
    SetStatusLabel(GlobalSetting().BaiduStatusLabel, true);
    EXPECT_EQ(manga_handoff::TransEngineStatus("百度"), "可使用");
    EXPECT_EQ(manga_handoff::TransEngineStatus("微软"), "可使用");
    // For this name the hand-off gives an empty string, which a caller must tell apart from "未配置".
    EXPECT_EQ(manga_handoff::TransEngineStatus("chatgpt"), "");
    SetStatusLabel(GlobalSetting().BaiduStatusLabel, false);
    EXPECT_EQ(manga_handoff::TransEngineStatus("百度"), "未配置");

    manga_handoff::OpenTransKeyDialog("百度");
    // The workbench uses the display name "百度" while the dialogs are looked up by "baidu"; both
    // must lead to the same dialog, filled from the stored settings.
    TransKeyDialog& d = TransKeyDialogOf("baidu");
    EXPECT_TRUE(d.Window->isVisible());
    EXPECT_EQ(d.SecretIDText->text(), "app-id");
    d.Window->hide();
}

} // namespace

namespace {

// The local OCR test hands the program the absolute path of the sample picture file.
TEST(EngineTests, OfflineOCRTestSendsTheSampleFile)
{
    test::EnginePage(); // writes ./config/other/image.jpg
    testkit::TestServer ocr;
    ocr.Post("/ocr/api", [](const httplib::Request& req, httplib::Response& res) {
        const auto body = nlohmann::json::parse(req.body, nullptr, false);
        const std::string path = body.value("ImagePath", "");
        // The server runs on the same machine as the program under test, so it can check the path
        // itself. A relative path, a missing file or another language gets an error reply, and
        // then the expected words never appear.
        if (!std::filesystem::path(path).is_absolute() || !std::filesystem::exists(path) ||
            body.value("Language", "") != "JAP") {
            res.set_content(R"({"Code":1,"Message":"图片不存在"})", "application/json");
            return;
        }
        res.set_content(R"({"Code":0,"Data":[{"Words":"今日は","Score":0.9},{"Words":"晴れ","Score":0.8}]})",
                        "application/json");
    });
    ocr.Start();
    // The local OCR address is a process-wide value with no scoped guard here, so it is saved now
    // and put back by hand at the end.
    const std::string before = api::OCRApiURL.Get();
    api::OCRApiURL.Set(ocr.Url("/ocr/api"));
    ASSERT_TRUE(test::RunTestAndWait(&TestOfflineOCR));
    EXPECT_EQ(GlobalDesc().Window->windowTitle(), "本地OCR测试");
    // The words of the two entries are expected in reply order with nothing between them: "今日は"
    // and "晴れ" become "今日は晴れ".
    EXPECT_TRUE(DescPlainText().contains("识别结果:\n今日は晴れ")) << DescPlainText().toStdString();
    api::OCRApiURL.Set(before);
    ocr.Stop();
}

} // namespace
