/*
 * Runs the login task against an account service on loopback and checks what was sent, what was
 * stored and what was opened afterwards. AccountService puts its own addresses into the global
 * dictionary configuration, and SessionFlow gives each test a new service, blank settings and
 * counting handoffs. RunLogin() runs the task on a second thread while the test's thread pumps
 * events. The settings, flags and handoffs are global to the process, so SetUp() and TearDown()
 * reset them and wait for the threads that a logon leaves running.
 */
#include "core/atomic_file.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/model/flags.h"
#include "fakes/eventually.h"
#include "fakes/test_server.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/login/session.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/windows/handoff.h"

#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tolvi {
namespace {

using nlohmann::json;
using test::BoxCatcher;
using test::PumpUntil;

// The account service's login, code, renewal and settings routes on loopback. Each route checks
// the client and the request's fields as the service does; replies can be scripted per request.
class AccountService {
public:
    // All routes are in place before the server starts, and the addresses are asked for after
    // that. The fixture owns the service as a member, so the configuration points at it before
    // SetUp() runs.
    AccountService()
    {
        Route("/login", {"User", "Password", "Mobile", "CodeKey", "Identifier"}, "Type",
              [this](const json&) { return Tokens(); });
        // Answers with the user named in the request, where a normal login always answers
        // "reader".
        Route("/refresh_token", {"User", "RefreshToken"}, nullptr, [this](const json& body) {
            json tokens = Tokens();
            tokens["User"] = body["User"];
            return tokens;
        });
        // Type is a text here ("Login"), whereas /login and /get_config want an integer under the
        // same name.
        Route("/send_msm", {"User", "Mobile", "Type"}, nullptr, [](const json&) {
            return json{{"Identifier", "ident-42"}};
        });
        Route("/get_config", {"Type"}, nullptr, [](const json&) {
            // Config is a JSON document inside a string of the JSON reply, so the client has to
            // parse twice. The two values are marks for the tests: offlineOCR makes a logon start
            // the OCR, and the font size 21 tells loaded settings from blank ones.
            return json{{"Config", R"({"offlineOCR": true, "fontSize": 21})"}};
        });
        m_server.Start();
        GlobalDictInfoConfig.Update([this](DictInfoConfig& c) {
            c.TolviLogin = m_server.Url("/login");
            c.TolviRefreshToken = m_server.Url("/refresh_token");
            c.TolviSendMsm = m_server.Url("/send_msm");
            c.TolviGetConfig = m_server.Url("/get_config");
        });
    }

    // The next replies of `path`, in order (status, body); later requests get the normal reply.
    void Script(const std::string& path, std::vector<std::pair<int, std::string>> replies)
    {
        // The server's handlers take replies from the same queues on other threads.
        std::lock_guard lock(m_mutex);
        for (auto& r : replies) {
            m_scripted[path].push_back(std::move(r));
        }
    }

    // Returns the bodies of every request to the path since the service was made, scripted ones
    // included, so counts in a test add up over its logins. A body that is not JSON becomes a
    // discarded value instead of throwing.
    std::vector<json> Bodies(const std::string& path) const
    {
        std::vector<json> out;
        for (const auto& r : m_server.Requests()) {
            if (r.path == path) {
                out.push_back(json::parse(r.body, nullptr, false));
            }
        }
        return out;
    }

    // The token of the newest login or renewal; each one replaces the token before it.
    std::string IssuedToken() const
    {
        std::lock_guard lock(m_mutex);
        return m_token;
    }

private:
    // Numbers the tokens as they are issued. Scripted replies do not come through here, so after
    // two scripted failures the first real login still gets "refresh-1". It takes the mutex itself
    // and must not be called with it held.
    json Tokens()
    {
        std::lock_guard lock(m_mutex);
        ++m_issued;
        m_token = "token-" + std::to_string(m_issued);
        return {{"User", "reader"},        {"Email", "reader@zelquorn.test"},
                {"Mobile", "13800000000"}, {"Token", m_token},
                {"ZelquornToken", "z"},    {"RefreshToken", "refresh-" + std::to_string(m_issued)}};
    }

    // Adds one route: a scripted reply if one is waiting, otherwise the field check and the normal
    // reply. `texts` are fields that must be strings, `number` is one that must be an integer, or
    // null when the route has none.
    void Route(const std::string& path, std::vector<const char*> texts, const char* number,
               std::function<json(const json&)> result)
    {
        // The arguments are captured by copy because the handler runs long after this call has
        // returned.
        m_server.Post(path, [=, this](const httplib::Request& req, httplib::Response& res) {
            {
                // The lock ends with this block. Further down IssuedToken() and Tokens() lock the
                // same mutex, which is not recursive, so holding it longer would deadlock.
                std::lock_guard lock(m_mutex);
                auto& queue = m_scripted[path];
                // Scripted replies are sent before the request is checked, so they come back
                // whatever its fields are.
                if (!queue.empty()) {
                    res.status = queue.front().first;
                    res.set_content(queue.front().second, "application/json");
                    queue.pop_front();
                    return;
                }
            }
            const json body = json::parse(req.body, nullptr, false);
            // The client must name itself with its version, so this text changes with each
            // release.
            bool ok = req.get_header_value("User-Agent") == "TolviTranslator/6.1.3" && body.is_object();
            for (const char* key : texts) {
                ok = ok && body.contains(key) && body[key].is_string();
            }
            ok = ok && (number == nullptr || (body.contains(number) && body[number].is_number_integer()));
            if (path == "/get_config") {
                // The settings must be asked for with the newest token, which shows that the
                // client had taken it over before sending this request.
                ok = ok && req.get_header_value("token") == IssuedToken();
            }
            if (!ok) {
                // A refusal travels in the Code field of the body, with the HTTP status left
                // alone, so the client has to look at both.
                res.set_content(json{{"Code", 400}, {"Message", "参数错误"}}.dump(), "application/json");
                return;
            }
            res.set_content(json{{"Code", 0},
                                 {"Status", "ok"},
                                 {"RequestID", "1"},
                                 {"Result", result(body)},
                                 {"Message", ""}}
                                .dump(),
                            "application/json");
        });
    }

    testkit::TestServer m_server;
    mutable std::mutex m_mutex;
    std::map<std::string, std::deque<std::pair<int, std::string>>> m_scripted;
    int m_issued = 0;
    std::string m_token;
};

// The loops started once per process count their starts over the whole test program, whichever
// test logs in first.
std::atomic<int> g_displayStarts{0};
std::atomic<int> g_windowTopStarts{0};

// A global environment is set up before the first test of the program, so the counters are there
// whichever test logs in first. SessionFlow leaves these two handoffs alone for the same reason.
class CountLoopStarts : public ::testing::Environment {
public:
    void SetUp() override
    {
        handoff::DisplayTextForLoop.Set([] { ++g_displayStarts; });
        handoff::WindowTopForLoop.Set([] { ++g_windowTopStarts; });
    }
};
// Registered while the program's globals are initialised, before main() runs the tests. GoogleTest
// takes ownership and deletes it.
const auto* const kCountLoopStarts = ::testing::AddGlobalTestEnvironment(new CountLoopStarts);

// Sent with status 200: the refusal is in Code, and there is no Result to read.
constexpr const char* kRefused =
    R"({"Code":1001,"Status":"fail","RequestID":"2","Message":"用户名或密码错误"})";

// Runs the login task on its own thread, as the login button does, and waits for its boxes.
void RunLogin(const LoginInput& input)
{
    std::thread task([input] { ClickLoginButton(input); });
    ASSERT_TRUE(PumpUntil([&] { return !LoginInProgress.load(); }));
    // PumpUntil may find the flag still down because the thread has not raised it yet; only the
    // join makes sure that the task is over.
    task.join();
    // Delivers what the task posted to this thread at its very end.
    QCoreApplication::processEvents();
}

// Gives each test blank settings and a service of its own, and lets it end only when the threads
// its logons started have reported.
class SessionFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path is relative to the working folder. A settings copy left by an earlier test
        // would be read instead of asking the service, which would upset the request counts.
        std::filesystem::remove_all("config");
        GlobalLocalYamlConfig.Set(LocalYamlConfig{});
        GlobalUserConfig.Set(UserConfig{});
        IsMobileLogin.store(false);
        // The identifier of an earlier code request would otherwise go out with this test's SMS
        // login.
        SetLoginCodeIdentifier("");
        // Every logon starts the hotkey registration, and the local OCR when the user settings ask
        // for it, on threads of their own that may run only after the login has returned: counted,
        // so that a test ends once its own have run and none of them is counted by the next test.
        // The logon raises its signal on its own thread just before it starts them.
        handoff::InitRegisterHotkey.Set([this](std::uint64_t) { ++hotkeys; });
        // A logon starts the OCR by itself, so it must ask for the non-interactive start. The
        // empty Error returned means success.
        handoff::RunOCR.Set([this](bool interactive) {
            EXPECT_FALSE(interactive);
            ++ocr;
            return Error();
        });
        QObject::connect(
            Hub(), &SignalHub::LoginSuccessSignal, &m_logons,
            [this](const QString&) {
                // Runs directly on the logon's thread, before the starts it counts. The settings
                // are read at this moment because a test may blank them later, and TearDown()
                // would then expect the wrong number of OCR starts.
                ++logons;
                ocrAsked += GlobalUserConfig.Read(
                    [](const UserConfig& c) { return c.AutoRunOfflineOCR || c.OfflineOCR; });
            },
            Qt::DirectConnection);
    }
    void TearDown() override
    {
        // Waits before anything is emptied, since the counting handlers use this fixture. A late
        // start after that would be lost here or counted by the next test.
        EXPECT_TRUE(testkit::Eventually([this] { return hotkeys == logons && ocr == ocrAsked; }))
            << logons << " logons started " << hotkeys << " hotkey registrations and " << ocr
            << " OCR starts";
        // Tests set these to handlers that refer to their own local variables, which are gone by
        // now.
        for (Handoff<void()>* h :
             {&handoff::ShowModeWindow, &handoff::ShowMangaWindow, &handoff::ShowMangaGuide,
              &handoff::ShowTranslationWindow, &handoff::ShowRealTimeGuide}) {
            h->Set({});
        }
        handoff::InitRegisterHotkey.Set({});
        handoff::RunOCR.Set({});
    }

    AccountService service;
    std::atomic<int> logons{0};
    std::atomic<int> ocrAsked{0};
    std::atomic<int> hotkeys{0};
    std::atomic<int> ocr{0};

private:
    QObject m_logons; // the logon count's connection ends with the test
};

TEST_F(SessionFlow, ARefusedLoginIsSentOnceAndShowsTheServiceMessage)
{
    // The service did answer, so this is no transport failure, and one request is all that may be
    // sent.
    service.Script("/login", {{200, kRefused}});
    BoxCatcher boxes;
    RunLogin({"reader", "wrong", "", ""});
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Seen.empty(); }));
    EXPECT_EQ(service.Bodies("/login").size(), 1u);
    EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("登录失败"));
    EXPECT_TRUE(boxes.Seen[0].text.contains(QStringLiteral("用户名或密码错误")))
        << boxes.Seen[0].text.toStdString();
    // A refused login stores neither a token nor the password that was typed.
    EXPECT_EQ(GlobalLocalYamlConfig.Snapshot().UserToken, "");
    EXPECT_EQ(GlobalLocalYamlConfig.Snapshot().Password, "");
}

TEST_F(SessionFlow, TransportFailuresAreTriedThreeTimesInARow)
{
    // Two scripted failures and then the normal reply: the third try succeeds, which makes three
    // requests.
    service.Script("/login", {{502, "bad gateway"}, {502, "bad gateway"}});
    BoxCatcher boxes;
    RunLogin({"reader", "kept-secret", "", ""});
    EXPECT_EQ(service.Bodies("/login").size(), 3u);
    const LocalYamlConfig local = GlobalLocalYamlConfig.Snapshot();
    EXPECT_EQ(local.User, "reader");
    EXPECT_EQ(local.Password, "kept-secret");
    EXPECT_EQ(local.UserToken, service.IssuedToken());
    // Failed tries issue no tokens, so the first success carries number 1.
    EXPECT_EQ(local.RefreshToken, "refresh-1");
    EXPECT_EQ(local.Email, "reader@zelquorn.test");
    // The user must not see the failures that a later try made good.
    for (const auto& b : boxes.Seen) {
        EXPECT_NE(b.title, QStringLiteral("登录失败"));
    }

    // Three failures in a row end the login with the last one.
    service.Script("/login", {{503, "down"}, {503, "down"}, {503, "down"}, {200, kRefused}});
    // The fourth scripted reply is there to catch one try too many: it would be taken from the
    // queue and change the count.
    BoxCatcher failed;
    RunLogin({"reader", "kept-secret", "", ""});
    ASSERT_TRUE(PumpUntil([&] { return !failed.Seen.empty(); }));
    // Three requests from the first login and three from this one; the count runs over the whole
    // test.
    EXPECT_EQ(service.Bodies("/login").size(), 6u);
    EXPECT_EQ(failed.Seen[0].title, QStringLiteral("登录失败"));
}

TEST_F(SessionFlow, SmsLoginSendsTheCodeRequestsIdentifierAndKeepsTheStoredPassword)
{
    // An SMS login has no password to store, and this value shows whether it wrongly overwrites
    // the one kept.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.Password = "old password"; });
    // The task takes the login type from this flag, not from which fields of the input are filled.
    IsMobileLogin.store(true);
    RunLogin({"", "", "13800000000", "123456"});
    ASSERT_EQ(service.Bodies("/login").size(), 1u);
    // No code has been requested yet, so there is no identifier to send.
    EXPECT_EQ(service.Bodies("/login")[0]["Identifier"], "");

    BoxCatcher boxes;
    ClickSendCodeKeyButton("13800000000");
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("发送成功"));
    EXPECT_EQ(boxes.Seen[0].text.trimmed(),
              QStringLiteral("验证码已发送至手机号 13800000000, 请查阅短信获取"));
    const json code = service.Bodies("/send_msm").at(0);
    EXPECT_EQ(code["Mobile"], "13800000000");
    EXPECT_EQ(code["Type"], "Login");
    EXPECT_EQ(code["User"], "");

    RunLogin({"", "", "13800000000", "654321"});
    const json login = service.Bodies("/login").at(1);
    // The identifier came with the reply to the code request and was kept until this login. The
    // service matches the code by it, so both must go out together.
    EXPECT_EQ(login["Identifier"], "ident-42");
    EXPECT_EQ(login["CodeKey"], "654321");
    EXPECT_EQ(login["Type"], 2);
    EXPECT_EQ(login["User"], "");
    EXPECT_EQ(login["Password"], "");
    const LocalYamlConfig local = GlobalLocalYamlConfig.Snapshot();
    EXPECT_EQ(local.Password, "old password");
    // The account name comes from the reply, as the request was sent with none.
    EXPECT_EQ(local.User, "reader");
    EXPECT_EQ(local.Mobile, "13800000000");
}

TEST_F(SessionFlow, AutoLoginRenewsFromTheStoredRefreshToken)
{
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
        c.User = "reader";
        c.RefreshToken = "stored-refresh";
    });
    // With this flag up the task renews from the stored token and does not look at the input,
    // which is why RunLogin() may pass an empty one.
    IsAutoLogin.store(true);
    BoxCatcher boxes;
    RunLogin({});
    ASSERT_EQ(service.Bodies("/refresh_token").size(), 1u);
    EXPECT_EQ(service.Bodies("/refresh_token")[0]["RefreshToken"], "stored-refresh");
    // The renewal takes the place of the login request; it is not sent in addition to it.
    EXPECT_TRUE(service.Bodies("/login").empty());
    EXPECT_FALSE(IsAutoLogin.load());
    EXPECT_EQ(GlobalLocalYamlConfig.Snapshot().UserToken, service.IssuedToken());
    EXPECT_EQ(GlobalLocalYamlConfig.Snapshot().RefreshToken, "refresh-1");

    // A refused renewal changes nothing and is not tried again.
    service.Script("/refresh_token", {{200, R"({"Code":1002,"Message":"登录已过期"})"}});
    // Returns an Error, so true means that the renewal failed.
    EXPECT_TRUE(GetTolviUserToken());
    // One request from the login above and one from this renewal: the refusal was not tried again.
    EXPECT_EQ(service.Bodies("/refresh_token").size(), 2u);
    EXPECT_EQ(GlobalLocalYamlConfig.Snapshot().RefreshToken, "refresh-1");
}

// Start-up holds the update offer back until an auto-login has ended, so that it opens over the
// window the login opened: the end comes after that window's show, and also after a login that
// fails (the login window shows again).
TEST_F(SessionFlow, AnAutoLoginEndsAfterTheWindowItOpens)
{
    std::vector<std::string> order;
    handoff::ShowTranslationWindow.Set([&] { order.push_back("working window"); });
    const struct {
        const char* refreshToken;
        // The first row logs in and opens the working window before the end is told. The second
        // has no token to renew from, so the end comes with no window before it.
        std::vector<std::string> order;
    } cases[] = {{"stored-refresh", {"working window", "ended"}}, {"", {"ended"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refreshToken);
        GlobalLocalYamlConfig.Update([&c](LocalYamlConfig& l) {
            l.User = "reader";
            l.RefreshToken = c.refreshToken;
            // This mode leads to ShowTranslationWindow, the one window handler that this test has
            // set.
            l.ModeKeepChoose = "real-time";
        });
        order.clear();
        bool loginDone = false;
        StartAutoLogin([&] {
            order.push_back("ended");
            // Read inside the callback, to show that both flags are already down when the end is
            // told and not just soon after.
            loginDone = !IsAutoLogin.load() && !LoginInProgress.load();
        });
        ASSERT_TRUE(PumpUntil([&] { return !order.empty() && order.back() == "ended"; }));
        EXPECT_EQ(order, c.order);
        EXPECT_TRUE(loginDone);
    }
}

TEST_F(SessionFlow, LogonSuccessLoadsTheServiceCopyOnceAndStartsTheProcessLoopsOnce)
{
    int refreshed = 0;
    QObject context;
    // The context object lives on the test's thread, so the signal is queued to it and the plain
    // counter changes only while this thread pumps events.
    QObject::connect(Hub(), &SignalHub::LoginSuccessSignal, &context, [&](const QString&) { ++refreshed; });

    RunLogin({"reader", "kept-secret", "", ""});
    // The OCR start depends on the settings from the service, so this count also shows that they
    // were loaded before the starts were decided.
    ASSERT_TRUE(PumpUntil([&] { return refreshed == 1 && hotkeys == 1 && ocr == 1; }));
    EXPECT_EQ(service.Bodies("/get_config").size(), 1u);
    EXPECT_TRUE(GlobalUserConfig.Snapshot().OfflineOCR);
    EXPECT_EQ(GlobalUserConfig.Snapshot().FontSize, 21);
    // The service's copy is stored under the account's name for the next login.
    EXPECT_TRUE(std::filesystem::exists("config/reader.json"));

    // The next login reads the local copy; the per-login starts run again, the loops do not.
    GlobalUserConfig.Set(UserConfig{});
    // The settings in memory are blank again, so a font size of 21 afterwards can only come from
    // the file, and the count for /get_config stays at 1.
    RunLogin({"reader", "kept-secret", "", ""});
    ASSERT_TRUE(PumpUntil([&] { return refreshed == 2 && hotkeys == 2 && ocr == 2; }));
    EXPECT_EQ(service.Bodies("/get_config").size(), 1u);
    EXPECT_EQ(GlobalUserConfig.Snapshot().FontSize, 21);
    // The loops start on threads of their own; once they have, a second start gets a moment.
    ASSERT_TRUE(PumpUntil([] { return g_displayStarts.load() >= 1 && g_windowTopStarts.load() >= 1; }));
    QTest::qWait(100);
    // Exactly one over the whole program, even if an earlier test was the first to log in.
    EXPECT_EQ(g_displayStarts.load(), 1);
    EXPECT_EQ(g_windowTopStarts.load(), 1);
}

TEST_F(SessionFlow, TheKeptModeOpensItsWindowAndItsGuideOnlyTheFirstTime)
{
    int mode = 0;
    int manga = 0;
    int guide = 0;
    handoff::ShowModeWindow.Set([&] { ++mode; });
    handoff::ShowMangaWindow.Set([&] { ++manga; });
    // An empty choice and one that is not known both fall back to the window for choosing a mode,
    // hence the count of 2.
    for (const char* kept : {"", "unknown"}) {
        GlobalLocalYamlConfig.Update([kept](LocalYamlConfig& c) { c.ModeKeepChoose = kept; });
        OpenKeptMode();
    }
    EXPECT_EQ(mode, 2);

    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.ModeKeepChoose = "manga"; });
    // Without the guide in this build it is not marked as shown.
    OpenKeptMode();
    // Marking it now would keep the guide from ever being shown once it is there.
    EXPECT_FALSE(GlobalLocalYamlConfig.Snapshot().MangaGuideDisplayed);
    handoff::ShowMangaGuide.Set([&] { ++guide; });
    // The first of these two calls shows the guide and marks it, the second finds the mark. With
    // the call before them the manga window has opened three times and the guide once.
    OpenKeptMode();
    OpenKeptMode();
    EXPECT_EQ(manga, 3);
    EXPECT_EQ(guide, 1);
    EXPECT_TRUE(GlobalLocalYamlConfig.Snapshot().MangaGuideDisplayed);
    // The mark must also be in the file, or the guide would come up again after a restart.
    EXPECT_NE(ReadWholeFile("config/config.yaml").value.find("manga_guide_displayed: true"),
              std::string::npos);
}

} // namespace
} // namespace tolvi
