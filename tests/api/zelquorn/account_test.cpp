/*
 * Runs each account call of the API against a loopback server that answers whatever the test
 * scripts, then checks the request sent, the error text returned, the refusal of clear-text URLs
 * and what reaches the log. AllCalls() is the shared table: a row pairs one call with its expected
 * JSON body, error prefix and flags, and the table-driven tests loop over it, so a new call is
 * covered by adding a row. Those tests set the reply or delay on ScriptedService first and then
 * invoke the row with a URL and a client. The last two tests check the URL rule and the log
 * directly, without the table.
 */
#include "api/zelquorn_account.h"
#include "api/zelquorn_service.h"
#include "core/logger/logger.h"
#include "fakes/testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

using namespace tolvi;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Sent as the token header and also searched for in error texts and log files, so it must stay a
// string that turns up nowhere else, or the absence checks would fail for the wrong reason.
const std::string kToken = "tk-6f1e2d";

// A recording account service whose every route answers the scripted reply.
class ScriptedService {
public:
    ScriptedService()
    {
        // The pattern matches any path, so "/login" and "/x" get the same scripted reply.
        m_server.Post("/(.*)", [this](const httplib::Request&, httplib::Response& res) {
            // Held through the sleep and the reply, so requests are answered one at a time, and
            // Answer() or Delay() called meanwhile waits for the one in progress.
            std::lock_guard lock(m_mutex);
            if (m_delay > 0ms) {
                m_server.SleepUnlessStopping(m_delay);
            }
            res.set_content(m_reply, "application/json");
        });
        m_server.Start();
    }
    // The server stops first: a reply still sleeping must not outlive the script it reads.
    ~ScriptedService() { m_server.Stop(); }
    // Holds for every later request until replaced; the lock is needed because the handler reads
    // the reply on a server thread.
    void Answer(std::string reply)
    {
        std::lock_guard lock(m_mutex);
        m_reply = std::move(reply);
    }
    void Delay(std::chrono::milliseconds delay)
    {
        std::lock_guard lock(m_mutex);
        m_delay = delay;
    }
    testkit::TestServer& Server() { return m_server; }

private:
    // Declared first and therefore destroyed last, after the mutex and the reply that its handler
    // uses; this is why the destructor has to stop it explicitly.
    testkit::TestServer m_server;
    std::mutex m_mutex;
    // Carries both User and Token, so login and token renewal succeed with it too; the first test
    // relies on this and never calls Answer().
    std::string m_reply = R"({"Code":0,"Result":{"User":"alice","Token":"t2"}})";
    std::chrono::milliseconds m_delay{0};
};

using CallFn = std::function<Error(const std::string& url, const HttpClient& client)>;

// One table row. The name serves as the request path in the first test and as the label in failure
// messages.
struct AccountCall {
    const char* name;
    // Includes the colon and the blank, because the tests build the expected text by appending the
    // tail directly.
    const char* prefix;
    bool signedIn; // token header
    json body;     // the exact request expected
    CallFn call;
    // Set for calls that must fail when a successful reply lacks User or Token; the default lets
    // the other rows leave it out.
    bool needsUserAndToken = false;
};

// The calls return different Result types; keeping only the error, by value, lets them all fit
// CallFn.
template <typename R> Error ErrorOf(const Result<R>& r)
{
    return r.error;
}

std::vector<AccountCall> AllCalls()
{
    using namespace api;
    // Bodies list empty fields as "" on purpose: a call that dropped an empty key would no longer
    // compare equal.
    return {
        {"login", "用户登录失败: ", false,
         json{{"User", "alice"},
              {"Password", "pw"},
              {"Mobile", ""},
              {"CodeKey", ""},
              {"Identifier", ""},
              {"Type", 0}},
         [](auto& u, auto& c) {
             return ErrorOf(TolviUserLogin(u, "alice", "pw", "", "", "", kLoginByPassword, c));
         },
         true},
        {"send_email", "发送验证码失败: ", false,
         json{{"User", ""}, {"Email", "a@b.test"}, {"Type", "Register"}},
         [](auto& u, auto& c) { return ErrorOf(TolviSendCodeKeyEmail(u, "", "a@b.test", "Register", c)); }},
        {"send_msm", "发送验证码失败: ", false, json{{"User", ""}, {"Mobile", "139"}, {"Type", "Login"}},
         [](auto& u, auto& c) { return ErrorOf(TolviSendCodeKeyMsm(u, "", "139", "Login", c)); }},
        {"register", "用户注册失败: ", false,
         json{{"User", "bob"},
              {"Password", "pw"},
              {"Mobile", ""},
              {"Email", "b@b.test"},
              {"CodeKey", "1234"},
              {"Identifier", "id"}},
         [](auto& u, auto& c) {
             return ErrorOf(TolviUserRegister(u, "bob", "pw", "", "b@b.test", "1234", "id", c));
         }},
        {"modify_password", "修改密码失败: ", false,
         json{{"User", "bob"}, {"Password", "new"}, {"CodeKey", ""}, {"Identifier", ""}, {"Type", 1}},
         [](auto& u, auto& c) { return ErrorOf(TolviModifyPassword(u, "bob", "new", "", "", 1, c)); }},
        {"get_config", "获取用户配置失败: ", true, json{{"Type", "PC"}},
         [](auto& u, auto& c) { return ErrorOf(TolviGetUserConfig(u, kToken, kUserConfigTypePC, c)); }},
        {"save_settin", "保存用户配置失败: ", true, json{{"Type", "PC"}, {"Config", "{\"a\":1}"}},
         [](auto& u, auto& c) {
             // The configuration travels as a JSON string, not as a nested object, so the expected
             // body holds the quoted text.
             return ErrorOf(TolviSaveUserConfig(u, kToken, kUserConfigTypePC, "{\"a\":1}", c));
         }},
        {"get_inform", "获取通知信息失败: ", false, json{{"Version", "6.1.3"}},
         [](auto& u, auto& c) { return ErrorOf(TolviGetInform(u, "6.1.3", c)); }},
        {"refresh_token", "刷新Token失败: ", false, json{{"User", "alice"}, {"RefreshToken", ""}},
         [](auto& u, auto& c) { return ErrorOf(TolviRefreshToken(u, "alice", "", c)); }, true},
        {"modify_password_with_token", "修改密码失败: ", true, json{{"Password", "new"}},
         [](auto& u, auto& c) { return ErrorOf(TolviModifyPasswordInLogin(u, kToken, "new", c)); }},
        {"modify_email", "修改邮箱失败: ", true, json{{"Email", ""}, {"CodeKey", ""}, {"Identifier", ""}},
         [](auto& u, auto& c) { return ErrorOf(TolviUserModifyEmail(u, kToken, "", "", "", c)); }},
        {"modify_mobile", "修改手机号失败: ", true,
         json{{"Mobile", "139"}, {"CodeKey", "1"}, {"Identifier", "i"}},
         [](auto& u, auto& c) { return ErrorOf(TolviUserModifyMobile(u, kToken, "139", "1", "i", c)); }},
        {"apply_del_account", "申请注销账号失败: ", true,
         json{{"Email", ""}, {"Mobile", "139"}, {"CodeKey", "1"}, {"Identifier", "i"}},
         [](auto& u, auto& c) { return ErrorOf(TolviUserDelAccount(u, kToken, "", "139", "1", "i", c)); }},
    };
}

TEST(AccountCalls, SendTheirRecordWithEveryKeyAndTheRightHeaders)
{
    testkit::LoopbackNet net;
    ScriptedService service;
    for (const AccountCall& call : AllCalls()) {
        // Without this, seen[0] would still be the first row's request and the size check would
        // fail from the second row on.
        service.Server().ClearRequests();
        const Error err = call.call(service.Server().Url(std::string("/") + call.name), DefaultClient());
        EXPECT_FALSE(err) << call.name << ": " << err.Text();
        const auto seen = service.Server().Requests();
        ASSERT_EQ(seen.size(), 1u) << call.name;
        const testkit::RecordedRequest& r = seen[0];
        EXPECT_EQ(r.path, std::string("/") + call.name);
        EXPECT_EQ(r.Header("User-Agent"), "TolviTranslator/6.1.3") << call.name;
        EXPECT_EQ(r.Header("Content-Type"), "application/json;charset=utf-8") << call.name;
        if (call.signedIn) {
            EXPECT_EQ(r.Header("token"), kToken) << call.name;
        } else {
            EXPECT_EQ(r.HeaderCount("token"), 0u) << call.name;
        }
        // Compared as parsed JSON: key order and spacing don't matter, but a missing, extra or
        // differently typed field does.
        EXPECT_EQ(json::parse(r.body), call.body) << call.name << ": " << r.body;
    }
}

TEST(AccountCalls, ServiceRefusalsAndBrokenRepliesCarryTheCallsPrefix)
{
    testkit::LoopbackNet net;
    ScriptedService service;
    // Several rows hold a Code that a careless conversion would turn into 0, meaning success:
    // false, 0.9 and -0.5 truncate to 0, and 4294967296 is 2^32, whose low 32 bits are all zero.
    // That last row also spells the key "code", yet the error must name "Code", so keys are
    // matched regardless of case.
    struct Reply {
        std::string body;
        std::string tail;     // the text after the prefix; empty to check only `contains`
        std::string contains; // a part the tail must hold
        std::string absent;   // a part the tail must not hold
    } replies[] = {
        {R"({"Code":1001,"Message":"密码错误"})", "密码错误", "", ""},
        {R"({"Code":3,"Message":""})", "", "", ""},
        {R"({"Message":"gateway says no"})", "错误的响应, 缺少Code字段", "", ""},
        {"<html>bad gateway</html>", "", "parse error", "<html>"},
        {R"({"Code":"0"})", "", "type must be number", ""},
        {R"({"Code":false})", "", "cannot decode a boolean into the integer field \"Code\"", ""},
        {R"({"Code":0.9})", "", "cannot decode a fraction into the integer field", ""},
        {R"({"Code":-0.5})", "", "cannot decode a fraction into the integer field", ""},
        {R"({"code":4294967296})", "", "the integer field \"Code\" is out of range", ""},
        // A cut-off reply: the decoder's error names the place, never what it last read.
        {R"({"Code":0,"Result":{"User":"alice","Token":")" + kToken, "", "parse error at line 1", kToken},
    };
    for (const Reply& reply : replies) {
        service.Answer(reply.body);
        for (const AccountCall& call : AllCalls()) {
            service.Server().ClearRequests();
            const Error err = call.call(service.Server().Url("/x"), DefaultClient());
            ASSERT_TRUE(err) << call.name << " with " << reply.body;
            const std::string& text = err.Text();
            // A starts-with test: rfind from position 0 can match only there. It has to be an
            // ASSERT, since the substr below relies on the prefix being present.
            ASSERT_EQ(text.rfind(call.prefix, 0), 0u) << text;
            const std::string tail = text.substr(std::string(call.prefix).size());
            // An empty `contains` selects the exact comparison, even when the tail is empty as
            // well: for Code 3 with an empty Message the whole error must be the prefix alone.
            if (reply.contains.empty()) {
                EXPECT_EQ(tail, reply.tail) << call.name;
            } else {
                EXPECT_NE(tail.find(reply.contains), std::string::npos) << tail;
            }
            if (!reply.absent.empty()) {
                EXPECT_EQ(tail.find(reply.absent), std::string::npos) << tail;
            }
            EXPECT_EQ(service.Server().RequestCount(), 1u) << "no retry in " << call.name;
        }
    }
}

TEST(AccountCalls, EmptyResultIsSuccessExceptForLoginAndRenewal)
{
    testkit::LoopbackNet net;
    ScriptedService service;
    // No Result, User without Token, and Token without User: either one missing must be enough to
    // fail login and renewal.
    for (const std::string reply : {R"({"Code":0})", R"({"Code":0,"Result":{"User":"alice"}})",
                                    R"({"Code":0,"Result":{"Token":"t"}})"}) {
        service.Answer(reply);
        for (const AccountCall& call : AllCalls()) {
            const Error err = call.call(service.Server().Url("/x"), DefaultClient());
            if (call.needsUserAndToken) {
                EXPECT_EQ(err.Text(), std::string(call.prefix) + "内部错误, 参数缺失, 请尝试重新登陆")
                    << reply;
            } else {
                EXPECT_FALSE(err) << call.name << ": " << err.Text();
            }
        }
    }
}

TEST(AccountCalls, TimeOutWithDnsOverHttpsOn)
{
    testkit::LoopbackNet net;
    net.EnableDoh();
    ScriptedService service;
    // Ten times the client's 300ms limit, so the client gives up well before the reply. Each row
    // costs at least that limit, about 4 seconds for the 13 rows.
    service.Delay(3s);
    const HttpClient quick(DefaultTransport(), 300ms);
    for (const AccountCall& call : AllCalls()) {
        const Error err = call.call(service.Server().Url("/x"), quick);
        EXPECT_EQ(err.Text(), std::string(call.prefix) + "调用超时, 请尝试重试") << call.name;
    }
}

TEST(AccountCalls, CredentialsNeverTravelInClearToAnotherMachine)
{
    testkit::LoopbackNet net; // "service.test" is unknown to the table resolver: nothing leaves
    for (const AccountCall& call : AllCalls()) {
        // Tests for the key, not its value: the renewal row sends an empty RefreshToken and still
        // counts as carrying a credential.
        const bool carries =
            call.signedIn || call.body.contains("Password") || call.body.contains("RefreshToken");
        const Error plain = call.call("http://service.test/x", DefaultClient());
        ASSERT_TRUE(plain) << call.name;
        // Every call fails here, as the host doesn't resolve, so the error kind makes the
        // difference. Comparing with == checks both ways: Invalid for calls with credentials, and
        // some other kind for the rest.
        EXPECT_EQ(plain.Kind() == ErrorKind::Invalid, carries) << call.name << ": " << plain.Text();
        if (carries) {
            EXPECT_NE(plain.Text().find("不安全的服务地址"), std::string::npos) << plain.Text();
        }
        // Same host over TLS: the call still fails, but not as Invalid, which shows that the
        // scheme caused the refusal above.
        const Error tls = call.call("https://service.test/x", DefaultClient());
        EXPECT_NE(tls.Kind(), ErrorKind::Invalid) << call.name << ": " << tls.Text();
    }
}

TEST(AccountCalls, OnlyLoopbackLiteralsAndLocalhostCountAsThisMachine)
{
    // The flag means "accepted", so https passes for any host. The refused hosts include names
    // that merely begin like a local one, such as "127.0.0.1.example", which a prefix comparison
    // would let through.
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8080/x", true},     {"http://127.9.9.9/x", true},
        {"http://[::1]:80/x", true},           {"http://localhost:1/x", true},
        {"http://LOCALHOST./x", true},         {"https://anything.example/x", true},
        {"http://localhost.example/x", false}, {"http://127.0.0.1.example/x", false},
        {"http://user@evil.example/x", false}, {"http://[::2]/x", false},
        {"ftp://127.0.0.1/x", false},
    };
    for (const auto& [url, local] : cases) {
        EXPECT_EQ(api::CheckCredentialURL(url).Ok(), local) << url;
    }
}

TEST(AccountCalls, FailuresAreLoggedWithoutTheToken)
{
    const std::filesystem::path dir = std::filesystem::absolute("logs-account");
    // Logs left by an earlier run could otherwise satisfy or break the searches below.
    std::filesystem::remove_all(dir);
    LogInit(dir.string());
    {
        testkit::LoopbackNet net;
        ScriptedService service;
        service.Answer(R"({"Code":9,"Message":"token已过期"})");
        const auto r = api::TolviSaveUserConfig(service.Server().Url("/x"), kToken, "PC", "{}");
        EXPECT_EQ(r.error.Text(), "保存用户配置失败: token已过期");
        // Cut off right after the token, so a decoder message quoting its last input would carry
        // the token into the log.
        service.Answer(R"({"Code":0,"Result":{"Token":")" + kToken);
        const auto cut = api::TolviSaveUserConfig(service.Server().Url("/x"), kToken, "PC", "{}");
        EXPECT_EQ(cut.error.Kind(), ErrorKind::Decode);
    }
    // Must come before the files are read, so that they are complete; the server is already gone,
    // its scope having ended.
    CloseLogsForTest();
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path());
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Also guards the next check, which would pass on an empty log without proving anything.
    EXPECT_NE(all.find("保存用户配置失败: token已过期"), std::string::npos) << all;
    EXPECT_EQ(all.find(kToken), std::string::npos) << all;
}

} // namespace
