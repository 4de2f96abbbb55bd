// ChatGPTNLP against a chat-completion server on loopback, directly and through a proxy.

#include "api/call_spacer.h"
#include "api/chatgpt.h"
#include "core/http/http.h"
#include "fakes/forward_proxy.h"
#include "fakes/testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tolvi;
using namespace tolvi::api;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kKey = "sk-test-0123";
constexpr const char* kModel = "chat-test-1";

json ErrorBody(const std::string& message)
{
    return {{"error", {{"message", message}, {"type", "invalid_request_error"}}}};
}

json Completion(const std::vector<std::string>& contents)
{
    json choices = json::array();
    for (size_t i = 0; i < contents.size(); ++i) {
        choices.push_back({{"index", i},
                           {"message", {{"role", "assistant"}, {"content", contents[i]}}},
                           {"finish_reason", "stop"}});
    }
    return {{"id", "chatcmpl-1"},
            {"object", "chat.completion"},
            {"created", 1700000000},
            {"model", kModel},
            {"choices", choices}};
}

// What the server "translates": a small dictionary, anything else prefixed with "译:".
std::string Translated(const std::string& text)
{
    static const std::map<std::string, std::string> words = {
        {"{1}が来た", "{1}来了"}, {"こんにちは", "你好"}, {"Hello", "你好"}};
    const auto it = words.find(text);
    return it != words.end() ? it->second : "译:" + text;
}

// A chat-completion server that checks what such a server checks: the route, the bearer key, a
// JSON body with a model, a list of role/content messages and "stream" false. By default it
// answers the last user message (an object of lines gets its values filled, wrapped in prose);
// replies queued with Then() come first.
class ChatServer {
public:
    ChatServer() : ChatServer(std::make_unique<testkit::TestServer>()) {}
    explicit ChatServer(std::unique_ptr<testkit::TestServer> server) : m_server(std::move(server))
    {
        for (const char* route : {"/v1/chat/completions", "/chat/completions"}) {
            m_server->Post(route,
                           [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
        }
        m_server->Start();
    }
    // The handler threads use the script and its lock: they are stopped and joined before those
    // members go.
    ~ChatServer() { m_server->Stop(); }
    ChatServer(const ChatServer&) = delete;
    ChatServer& operator=(const ChatServer&) = delete;

    void Then(int status, std::string body, std::chrono::milliseconds delay = 0ms)
    {
        std::lock_guard lock(m_mutex);
        m_script.push_back({status, std::move(body), delay});
    }
    void Then(int status, const json& body) { Then(status, body.dump()); }

    std::string Addr() const { return m_server->Url("/"); }
    std::string Url() const { return m_server->Url("/v1/chat/completions"); }
    testkit::TestServer& Raw() { return *m_server; }
    std::vector<json> Bodies() const
    {
        std::vector<json> out;
        for (const auto& r : m_server->Requests()) {
            out.push_back(json::parse(r.body, nullptr, false));
        }
        return out;
    }

private:
    struct Scripted {
        int status;
        std::string body;
        std::chrono::milliseconds delay;
    };

    void Handle(const httplib::Request& req, httplib::Response& res)
    {
        const auto refuse = [&](int status, const std::string& message) {
            res.status = status;
            res.set_content(ErrorBody(message).dump(), "application/json");
        };
        if (req.get_header_value("Authorization") != std::string("Bearer ") + kKey) {
            return refuse(401,
                          "Incorrect API key provided. You can find your API key in your account settings.");
        }
        if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            return refuse(415, "Unsupported content type");
        }
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("model") || !body["model"].is_string() ||
            !body.contains("messages") || !body["messages"].is_array() || body["messages"].empty() ||
            !body.contains("stream") || body["stream"] != false) {
            return refuse(400, "Invalid request body");
        }
        for (const auto& m : body["messages"]) {
            if (!m.is_object() || !m["role"].is_string() || !m["content"].is_string()) {
                return refuse(400, "Invalid message");
            }
        }
        if (body["model"] != kModel) {
            return refuse(404, "The model `" + body["model"].get<std::string>() + "` does not exist");
        }
        std::optional<Scripted> next;
        {
            std::lock_guard lock(m_mutex);
            if (!m_script.empty()) {
                next = m_script.front();
                m_script.pop_front();
            }
        }
        if (next) {
            m_server->SleepUnlessStopping(next->delay);
            res.status = next->status;
            res.set_content(next->body, "application/json");
            return;
        }
        const std::string last = body["messages"].back()["content"];
        const json lines = json::parse(last, nullptr, false);
        std::string answer;
        if (lines.is_object()) {
            json filled = json::object();
            for (const auto& [k, v] : lines.items()) {
                filled[k] = Translated(k);
            }
            answer = "好的, 译文如下:\n```json\n" + filled.dump(2) + "\n```";
        } else {
            answer = "<think>先想一想</think>\n\n" + Translated(last);
        }
        res.set_content(Completion({answer}).dump(), "application/json");
    }

    std::unique_ptr<testkit::TestServer> m_server;
    std::mutex m_mutex;
    std::deque<Scripted> m_script;
};

// A loopback port with nothing listening on it.
int ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

class ChatGPTPeer : public ::testing::Test {
protected:
    ChatServer server;
    ChatGPTState state;

    ChatGPTNLPArgs Args(const std::string& text = "Hello") const
    {
        ChatGPTNLPArgs args;
        args.ApiKey = kKey;
        args.ApiAddr = server.Addr();
        args.Model = kModel;
        args.Prompt = "把原文翻译为简体中文";
        args.JsonPrompt = "把每个key翻译为简体中文";
        args.ContextCount = 5;
        args.Text = text;
        args.Language = "CHS";
        args.IsJsonParseFormat = 1;
        return args;
    }
};

} // namespace

TEST_F(ChatGPTPeer, TranslatesWithTheDocumentedRequest)
{
    auto args = Args();
    args.Language = "JAP";
    args.ParseFormat = R"({"temperature":0.2,"model":"other"})";
    const auto r = ChatGPTNLP(args, state);
    ASSERT_TRUE(r.Ok()) << r.error.Text();
    EXPECT_EQ(r.value, "你好") << "the reasoning before </think> is cut";

    const auto seen = server.Raw().Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/chat/completions") << "scheme and host get the route appended";
    EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].Header("Idempotency-Key"), "123");
    const json body = json::parse(seen[0].body);
    EXPECT_EQ(body["model"], kModel);
    EXPECT_EQ(body["temperature"], 0.2);
    EXPECT_EQ(
        body["messages"],
        json::parse(R"([{"role":"system","content":"把原文翻译为日语"},{"role":"user","content":"Hello"}])"));
}

TEST_F(ChatGPTPeer, GeneralSlotDefaultAddressIsPostedAsEntered)
{
    // The general slots default to a chat-completions address without a version segment.
    auto args = Args();
    args.ApiAddr = server.Raw().Url("/chat/completions");
    const auto r = ChatGPTNLP(args, state);
    ASSERT_TRUE(r.Ok()) << r.error.Text();
    EXPECT_EQ(server.Raw().Requests().at(0).path, "/chat/completions");
}

TEST_F(ChatGPTPeer, ReplyAndTransportFailures)
{
    struct Case {
        const char* name;
        std::function<void(ChatGPTNLPArgs&)> setup;
        std::string want; // the whole error text, or its beginning when `prefix_only`
        bool prefix_only = false;
    };
    const Case cases[] = {
        {"rate limit",
         [&](auto&) {
             server.Then(429, ErrorBody("Rate limit reached for chat-test-1 on requests per min"));
         },
         "ChatGPT翻译失败: 请求次数超限制, 请稍后重试, 或使用不带次数限制的密钥, 10 秒后再试"},
        {"wrong key", [](auto& a) { a.ApiKey = "sk-wrong"; },
         "ChatGPT翻译失败: 无效的密钥, 请检查密钥是否正确"},
        {"quota",
         [&](auto&) { server.Then(429, ErrorBody("You exceeded your current quota, please check")); },
         "ChatGPT翻译失败: 账户额度已耗尽, 请检查账户确保有额度后重试, 10 秒后再试"},
        {"unknown model", [](auto& a) { a.Model = "chat-none"; },
         "ChatGPT翻译失败: 错误的模型, 该模型不存在"},
        {"server error", [&](auto&) { server.Then(502, std::string("upstream broke")); },
         "ChatGPT翻译失败: 翻译服务器出错(HTTP 502), 请稍后重试"},
        {"other message", [&](auto&) { server.Then(400, ErrorBody("context length exceeded")); },
         "ChatGPT翻译失败: context length exceeded"},
        {"malformed", [&](auto&) { server.Then(200, std::string("<html>gateway</html>")); },
         "ChatGPT翻译失败: 无法读取服务器返回的内容, 请检查服务地址"},
        {"blank answer", [&](auto&) { server.Then(200, Completion({" \n\u3000"})); },
         "ChatGPT翻译失败: 空内容, 无效的翻译结果"},
        {"json form without object",
         [&](auto& a) {
             a.IsJsonParseFormat = 2;
             server.Then(200, Completion({"抱歉, 我无法完成"}));
         },
         "ChatGPT翻译失败: 无法读取服务器返回的内容, 请检查服务地址"},
        {"nothing listening", [](auto& a) { a.ApiAddr = "http://127.0.0.1:" + std::to_string(ClosedPort()); },
         "ChatGPT翻译失败: 无法连接到服务器, 请检查网络和服务地址"},
        {"bad proxy", [](auto& a) { a.Proxy = "127.0.0.1:notaport"; }, "ChatGPT翻译失败: ", true},
    };
    for (const auto& c : cases) {
        SharedEngineBackoff().SetClockForTest(nullptr); // each case starts without a 429's wait
        auto args = Args();
        c.setup(args);
        const auto before = server.Raw().RequestCount();
        const auto r = ChatGPTNLP(args, state);
        ASSERT_FALSE(r.Ok()) << c.name;
        if (c.prefix_only) {
            EXPECT_EQ(r.error.Text().rfind(c.want, 0), 0u) << c.name << ": " << r.error.Text();
        } else {
            EXPECT_EQ(r.error.Text(), c.want) << c.name;
        }
        if (std::string(c.name) == "bad proxy") {
            EXPECT_EQ(server.Raw().RequestCount(), before) << "nothing is sent with an unusable proxy";
        }
    }
    EXPECT_TRUE(state.ChatGPTContext().empty()) << "no failed call enters the conversation";
    EXPECT_FALSE(state.ChatGPTLastTime()) << "no failed call counts as a success";
}

TEST_F(ChatGPTPeer, ADialThatTimesOutTakesTheDialRowNotTheTimeOutRow)
{
    testkit::StalledListener stalled;
    auto args = Args();
    args.ApiAddr = stalled.Url("/v1/chat/completions");
    const auto r = ChatGPTNLP(args, state); // the client's 180 s outlast the 5 s dial limit
    EXPECT_EQ(r.error.Text(), "ChatGPT翻译失败: 无法连接到服务器, 请检查网络和服务地址");
}

TEST_F(ChatGPTPeer, AnUndecodableReplyIsQuotedCutAndRedacted)
{
    server.Then(200, R"({"api_key":"sk-leaked",)" + std::string(300000, 'h') + "TAIL");
    const auto r = ChatGPTNLP(Args(), state);
    const std::string& text = r.error.Text();
    EXPECT_EQ(text, "ChatGPT翻译失败: 无法读取服务器返回的内容, 请检查服务地址") << text.substr(0, 200);
    EXPECT_LT(text.size(), 3000u);
    EXPECT_EQ(text.find("TAIL"), std::string::npos);
    EXPECT_EQ(text.find("sk-leaked"), std::string::npos);
}

TEST_F(ChatGPTPeer, TimeOutOfTheClient)
{
    ChatGPTState quick({{}, {}, 300ms});
    server.Then(200, Completion({"太慢了"}).dump(), 5000ms);
    const auto r = ChatGPTNLP(Args(), quick);
    ASSERT_FALSE(r.Ok());
    EXPECT_EQ(r.error.Text(), "ChatGPT翻译失败: 调用超时, 请尝试重试");
}

TEST_F(ChatGPTPeer, ConversationKeptAcrossCalls)
{
    using Clock = ChatGPTState::Clock;
    Clock::time_point now{};
    std::vector<Clock::duration> waits;
    ChatGPTState paced({[&] { return now; }, [&](Clock::duration d) { waits.push_back(d); }});

    auto args = Args();
    args.ContextUse = true;
    args.ContextCount = 2;
    args.DelayTime = 5;
    for (int i = 1; i <= 4; ++i) {
        args.Text = "q" + std::to_string(i);
        const auto r = ChatGPTNLP(args, paced);
        ASSERT_TRUE(r.Ok()) << r.error.Text();
        EXPECT_EQ(r.value, "译:q" + std::to_string(i));
    }
    const auto bodies = server.Bodies();
    ASSERT_EQ(bodies.size(), 4u);
    const auto contents = [](const json& body) {
        std::vector<std::string> out;
        for (const auto& m : body["messages"]) {
            out.push_back(m["role"].get<std::string>() + ":" + m["content"].get<std::string>());
        }
        return out;
    };
    const std::vector<std::string> third = {
        "system:把原文翻译为简体中文", "user:q1", "assistant:译:q1", "user:q2", "assistant:译:q2", "user:q3"};
    const std::vector<std::string> fourth = {
        "system:把原文翻译为简体中文", "user:q2", "assistant:译:q2", "user:q3", "assistant:译:q3", "user:q4"};
    EXPECT_EQ(contents(bodies[2]), third);
    EXPECT_EQ(contents(bodies[3]), fourth);
    EXPECT_EQ(waits, std::vector<Clock::duration>(3, std::chrono::seconds(5)))
        << "each call after a success waits out the delay on the injected clock";

    // With the context off nothing is sent, yet the conversation is still kept and cut.
    args.ContextUse = false;
    args.ContextCount = 1;
    args.DelayTime = 0;
    args.Text = "q5";
    ASSERT_TRUE(ChatGPTNLP(args, paced).Ok());
    EXPECT_EQ(server.Bodies().back()["messages"].size(), 2u);
    const auto kept = paced.ChatGPTContext();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].user.content, "q5");
}

TEST_F(ChatGPTPeer, JsonFormWithAFixedWord)
{
    auto args = Args("ゴブリンが来た\nこんにちは\nゴブリンが来た");
    args.IsJsonParseFormat = 2;
    // The fixed row is the second row of the table, so its placeholder is "{1}".
    args.Filter = {{"猫", "猫咪"}, {"ゴブリン", "哥布林", "固定翻译"}};
    const auto r = ChatGPTNLP(args, state);
    ASSERT_TRUE(r.Ok()) << r.error.Text();
    EXPECT_EQ(r.value, "哥布林来了\n你好\n哥布林来了");

    const json body = server.Bodies().at(0);
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][1]["content"], R"({"こんにちは":"","{1}が来た":""})");
    const std::string instruction = body["messages"][0]["content"];
    EXPECT_NE(instruction.find("它们为占位符"), std::string::npos) << "the placeholder note is added";
}

TEST_F(ChatGPTPeer, ThroughAProxyWithALogin)
{
    testkit::ForwardProxy proxy("tolvi", "s3cret");
    proxy.Start();
    auto args = Args();
    args.Proxy = "tolvi:s3cret@" + proxy.HostPort(); // no scheme: taken as an http proxy
    const auto r = ChatGPTNLP(args, state);
    ASSERT_TRUE(r.Ok()) << r.error.Text();
    EXPECT_EQ(r.value, "你好");
    const auto seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, server.Url());
    EXPECT_TRUE(seen[0].admitted);
    EXPECT_TRUE(server.Raw().Requests().at(0).Header("Proxy-Authorization").empty());

    server.Then(200, std::string("not json"));
    const auto proxied = ChatGPTNLP(args, state);
    EXPECT_EQ(proxied.error.Text(), "ChatGPT翻译失败: 无法读取服务器返回的内容, 请检查服务地址");
}

TEST_F(ChatGPTPeer, HttpsThroughAProxyTunnel)
{
    testkit::LoopbackNet net;
    ChatServer tls(std::make_unique<testkit::TestServer>(net.Ca().Issue({"localhost"}, {"127.0.0.1"})));
    testkit::ForwardProxy proxy;
    proxy.Start();
    auto args = Args();
    args.ApiAddr = tls.Url();
    args.Proxy = proxy.Url();
    const auto r = ChatGPTNLP(args, state);
    ASSERT_TRUE(r.Ok()) << r.error.Text();
    EXPECT_EQ(r.value, "你好");
    ASSERT_EQ(proxy.RequestCount(), 1u);
    EXPECT_EQ(proxy.Requests()[0].method, "CONNECT");
    EXPECT_EQ(proxy.Requests()[0].target, tls.Raw().HostPort());
}

TEST_F(ChatGPTPeer, ProxyFailuresKeepTheLoginOutOfTheText)
{
    testkit::ForwardProxy proxy("tolvi", "s3cret");
    proxy.Start();
    testkit::LoopbackNet net;
    ChatServer tls(std::make_unique<testkit::TestServer>(net.Ca().Issue({"localhost"}, {"127.0.0.1"})));
    const std::pair<std::string, std::string> cases[] = {
        {"http://tolvi:s3cret@127.0.0.1:" + std::to_string(ClosedPort()), server.Addr()},
        {"http://tolvi:wrong-s3cret@" + proxy.HostPort(), tls.Url()},
    };
    for (const auto& [proxy_url, addr] : cases) {
        auto args = Args();
        args.Proxy = proxy_url;
        args.ApiAddr = addr;
        const auto r = ChatGPTNLP(args, state);
        ASSERT_FALSE(r.Ok()) << proxy_url;
        EXPECT_EQ(r.error.Text(), "ChatGPT翻译失败: 无法连接到代理, 请检查代理设置");
        EXPECT_EQ(r.error.Text().find("s3cret"), std::string::npos) << r.error.Text();
    }
    EXPECT_EQ(tls.Raw().RequestCount(), 0u);
}

TEST_F(ChatGPTPeer, ConcurrentCallsShareOneConversation)
{
    auto args = Args();
    args.ContextUse = true;
    args.ContextCount = 3;
    std::vector<std::thread> calls;
    std::atomic<int> ok{0};
    for (int i = 0; i < 6; ++i) {
        calls.emplace_back([&, i] {
            auto mine = args;
            mine.Text = "t" + std::to_string(i);
            ok += ChatGPTNLP(mine, state).Ok() ? 1 : 0;
        });
    }
    for (auto& t : calls) {
        t.join();
    }
    EXPECT_EQ(ok, 6);
    EXPECT_EQ(state.ChatGPTContext().size(), 3u);
    EXPECT_TRUE(state.ChatGPTLastTime());
}
