// LlamaNLP and TgwNLP against model servers on loopback.

#include "api/llm_local.h"
#include "fakes/testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tolvi;
using namespace tolvi::api;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

enum class Flavour { Llama, Tgw };

// A model server that checks the body its flavour expects and answers scripted contents, or by
// default "译:" and the text after the last user message's instruction.
class ModelServer {
public:
    ModelServer(Flavour flavour, std::string route) : m_flavour(flavour), m_route(std::move(route))
    {
        m_server.Post(m_route,
                      [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
        m_server.Start();
    }
    // The handler threads use the script and its lock: they are stopped and joined before those
    // members go.
    ~ModelServer() { m_server.Stop(); }
    ModelServer(const ModelServer&) = delete;
    ModelServer& operator=(const ModelServer&) = delete;

    // The next answer's content (or a whole reply with `raw`).
    void Answer(std::string content) { Push({200, Completion(content), 0ms}); }
    void Raw(int status, std::string body, std::chrono::milliseconds delay = 0ms)
    {
        Push({status, std::move(body), delay});
    }

    std::string Url() const { return m_server.Url(m_route); }
    std::string Root() const { return "http://" + m_server.HostPort(); }
    std::vector<json> Bodies() const
    {
        std::vector<json> out;
        for (const auto& r : m_server.Requests()) {
            out.push_back(json::parse(r.body, nullptr, false));
        }
        return out;
    }
    testkit::TestServer& Server() { return m_server; }

    static std::string Completion(const std::string& content)
    {
        return json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}}
            .dump();
    }

private:
    struct Scripted {
        int status;
        std::string body;
        std::chrono::milliseconds delay;
    };

    void Push(Scripted s)
    {
        std::lock_guard lock(m_mutex);
        m_script.push_back(std::move(s));
    }

    bool Valid(const json& b) const
    {
        if (!b.is_object() || !b.contains("messages") || !b["messages"].is_array() || b["messages"].empty()) {
            return false;
        }
        for (const auto& m : b["messages"]) {
            if (!m.is_object() || !m["role"].is_string() || !m["content"].is_string()) {
                return false;
            }
        }
        if (m_flavour == Flavour::Llama) {
            return b.contains("model") && b["model"] == "" && b["max_tokens"] == 2048 && b["n"] == 1 &&
                   b["user"] == "user" && b["temperature"].is_number() && b["top_p"].is_number();
        }
        return b["mode"] == "instruct" && b["instruction_template"] == "ChatML" && b["max_tokens"] == 350 &&
               b["stop"].size() == 4 && b["negative_prompt"].is_string() && b["temperature"].is_number() &&
               b["frequency_penalty"].is_number();
    }

    void Handle(const httplib::Request& req, httplib::Response& res)
    {
        const json body = json::parse(req.body, nullptr, false);
        if (!Valid(body)) {
            res.status = 400;
            res.set_content(R"({"error":{"message":"invalid request"}})", "application/json");
            return;
        }
        std::optional<Scripted> next;
        {
            std::lock_guard lock(m_mutex);
            if (!m_script.empty()) {
                next = m_script.front();
                m_script.pop_front();
            }
        }
        if (!next) {
            const std::string last = body["messages"].back()["content"];
            const std::string marker = m_flavour == Flavour::Llama ? "翻译成中文：" : "需要翻译的文本: ";
            const auto at = last.find(marker);
            const std::string text = at == std::string::npos ? last : last.substr(at + marker.size());
            next = Scripted{200, Completion("译:" + text), 0ms};
        }
        m_server.SleepUnlessStopping(next->delay);
        res.status = next->status;
        res.set_content(next->body, "application/json");
    }

    Flavour m_flavour;
    std::string m_route;
    testkit::TestServer m_server;
    std::mutex m_mutex;
    std::deque<Scripted> m_script;
};

// `n` characters of one, three and four bytes.
std::string Chars(size_t n)
{
    static const char* cycle[] = {"a", "译", "😀"};
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += cycle[i % 3];
    }
    return out;
}

// Ten characters: counting bytes or UTF-16 units would give more.
const std::string kSource = "ab日本語😀😀cde";

std::vector<std::string> Contents(const json& body)
{
    std::vector<std::string> out;
    for (const auto& m : body["messages"]) {
        out.push_back(m["role"].get<std::string>() + ":" + m["content"].get<std::string>());
    }
    return out;
}

} // namespace

TEST(LlamaPeer, TranslatesAndKeepsThreeExchanges)
{
    ModelServer server(Flavour::Llama, "/v1/chat/completions");
    SharedExchangeHistory context(LocalLLMContextCount);
    const WordTable only_source_rows = {{"ね", "呢", "原文"}};
    for (int i = 1; i <= 5; ++i) {
        const auto r = LlamaNLP(server.Root(), "q" + std::to_string(i), only_source_rows, context, {});
        ASSERT_TRUE(r.Ok()) << r.error.Text();
        EXPECT_EQ(r.value, "译:q" + std::to_string(i));
    }
    const auto seen = server.Server().Requests();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].path, "/v1/chat/completions") << "scheme, host and port get the route";
    const auto fifth = Contents(json::parse(seen[4].body));
    ASSERT_EQ(fifth.size(), 8u);
    EXPECT_NE(fifth[0].find("system:你是一个翻译模型"), std::string::npos);
    EXPECT_NE(fifth[0].find("它们为占位符"), std::string::npos) << "any row of the word table adds the note";
    const std::vector<std::string> kept(fifth.begin() + 1, fifth.end() - 1);
    const std::vector<std::string> want = {"user:将下面文本翻译成中文：q2", "assistant:译:q2",
                                           "user:将下面文本翻译成中文：q3", "assistant:译:q3",
                                           "user:将下面文本翻译成中文：q4", "assistant:译:q4"};
    EXPECT_EQ(kept, want);
    EXPECT_EQ(fifth.back(), "user:将下面文本翻译成中文：q5");
}

TEST(LlamaPeer, DegenerateAnswerIsRetriedOnce)
{
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        size_t requests;
        std::string want; // the translation, or the error text
        bool ok;
    };
    const Case cases[] = {
        {"25 more is accepted", {Chars(35)}, 1, Chars(35), true},
        {"26 more is retried", {Chars(36), "好的译文"}, 2, "好的译文", true},
        {"still too long", {Chars(36), Chars(36)}, 2, "llama翻译失败: 模型退化, 请尝试重新翻译", false},
    };
    for (const auto& c : cases) {
        ModelServer server(Flavour::Llama, "/v1/chat/completions");
        for (const auto& a : c.answers) {
            server.Answer(a);
        }
        SharedExchangeHistory context(LocalLLMContextCount);
        const auto r = LlamaNLP(server.Url(), kSource, {}, context, {});
        EXPECT_EQ(r.Ok(), c.ok) << c.name << ": " << r.error.Text();
        EXPECT_EQ(c.ok ? r.value : r.error.Text(), c.want) << c.name;
        const auto bodies = server.Bodies();
        ASSERT_EQ(bodies.size(), c.requests) << c.name;
        EXPECT_EQ(bodies[0]["temperature"], 0.1);
        EXPECT_EQ(bodies[0]["top_p"], 0.3);
        EXPECT_EQ(bodies[0]["frequency_penalty"], 0.05);
        if (c.requests == 2) {
            EXPECT_EQ(bodies[1]["temperature"], 0.4) << c.name;
            EXPECT_EQ(bodies[1]["top_p"], 0.95) << c.name;
            EXPECT_EQ(bodies[1]["frequency_penalty"], 0.3) << c.name;
            EXPECT_EQ(bodies[1]["messages"], bodies[0]["messages"]) << c.name;
        }
        const auto kept = context.Exchanges();
        ASSERT_EQ(kept.size(), c.ok ? 1u : 0u) << c.name;
        if (c.ok) {
            EXPECT_EQ(kept[0].assistant.content, c.want) << "the accepted answer is kept";
        }
    }
}

TEST(LlamaPeer, FailuresLeaveTheConversationAlone)
{
    ModelServer server(Flavour::Llama, "/v1/chat/completions");
    SharedExchangeHistory context(LocalLLMContextCount);
    const WordTable fixed = {{"ゴブリン", "哥布林", "固定翻译"}};
    struct Case {
        std::function<void()> script;
        std::string want;
        bool prefix_only;
    };
    const Case cases[] = {
        {[&] { server.Answer(""); }, "llama翻译失败: 空内容, 无效的翻译结果", false},
        {[&] { server.Answer("<|im_end|>"); }, "llama翻译失败: 空内容, 无效的翻译结果", false},
        {[&] { server.Answer("<think>只有思考</think>\n"); }, "llama翻译失败: 空内容, 无效的翻译结果", false},
        {[&] { server.Raw(200, R"({"error":{"message":"model is not loaded"}})"); },
         "llama翻译失败: model is not loaded", false},
        {[&] { server.Raw(200, "<html>busy</html>"); },
         "llama翻译失败: 无法读取服务器返回的内容, 请检查服务地址", false},
        {[&] { server.Raw(503, "loading"); }, "llama翻译失败: 翻译服务器出错(HTTP 503), 请稍后重试", false},
    };
    for (const auto& c : cases) {
        c.script();
        const auto r = LlamaNLP(server.Url(), "ゴブリン", fixed, context, {});
        ASSERT_FALSE(r.Ok()) << c.want << " / got " << r.value;
        if (c.prefix_only) {
            EXPECT_EQ(r.error.Text().rfind(c.want, 0), 0u) << r.error.Text();
        } else {
            EXPECT_EQ(r.error.Text(), c.want);
        }
    }
    EXPECT_TRUE(context.Exchanges().empty());

    server.Answer("{0}<|im_end|>");
    const auto r = LlamaNLP(server.Url(), "ゴブリン", fixed, context, {});
    ASSERT_TRUE(r.Ok()) << r.error.Text();
    EXPECT_EQ(r.value, "哥布林");
    EXPECT_EQ(server.Bodies().back()["messages"].back()["content"], "将下面文本翻译成中文：{0}");
}

TEST(TgwPeer, ExamplesByLanguageAndAnswerCut)
{
    ModelServer server(Flavour::Tgw, "/api/v1/chat");
    SharedExchangeHistory context(LocalLLMContextCount);
    const WordTable fixed = {{"ゴブリン", "哥布林", "固定翻译"}};
    server.Answer("<think>先想一想</think>\n{0}来了<|im_end|>");
    auto r = TgwNLP(server.Url(), "ゴブリンが来た", "KOR", fixed, context, {});
    ASSERT_TRUE(r.Ok()) << r.error.Text();
    EXPECT_EQ(r.value, "哥布林来了");

    r = TgwNLP(server.Url(), "Hi", "ENG", {}, context, {});
    ASSERT_TRUE(r.Ok()) << r.error.Text();

    const auto seen = server.Server().Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/api/v1/chat") << "the address is used as it was entered";
    const auto first = Contents(json::parse(seen[0].body));
    const auto second = Contents(json::parse(seen[1].body));
    EXPECT_EQ(first.size(), 10 * 2 + 1u) << "KOR takes the Japanese examples";
    EXPECT_EQ(second.size(), 13 * 2 + 2 + 1u) << "ENG takes the English examples, then the kept exchange";
    EXPECT_EQ(second[26], first.back());
    EXPECT_EQ(second[27], "assistant:{0}来了<|im_end|>");
    for (const auto& line : first) {
        EXPECT_EQ(line.rfind("system:", 0), std::string::npos);
        EXPECT_EQ(line.find("它们为占位符"), std::string::npos);
    }
    EXPECT_EQ(json::parse(seen[0].body)["temperature"], 0.6);
    EXPECT_EQ(json::parse(seen[0].body)["frequency_penalty"], 0);
}

TEST(TgwPeer, RetryKeepsReasoningAndDropsTheEndMark)
{
    ModelServer server(Flavour::Tgw, "/v1/chat/completions");
    SharedExchangeHistory context(LocalLLMContextCount);
    server.Answer(Chars(36));
    server.Answer("<think>短</think>好<|im_end|>");
    const auto r = TgwNLP(server.Url(), kSource, "JAP", {}, context, {});
    ASSERT_TRUE(r.Ok()) << r.error.Text();
    EXPECT_EQ(r.value, "<think>短</think>好");
    const auto bodies = server.Bodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1]["temperature"], 0.1);
    EXPECT_EQ(bodies[1]["frequency_penalty"], 0.15);
    EXPECT_EQ(bodies[1]["messages"], bodies[0]["messages"]);

    server.Answer(Chars(36));
    server.Answer(Chars(36));
    const auto refused = TgwNLP(server.Url(), kSource, "JAP", {}, context, {});
    EXPECT_EQ(refused.error.Text(), "tgw翻译失败: 模型退化, 请尝试重新翻译");
    EXPECT_EQ(context.Exchanges().size(), 1u);
}

TEST(TgwPeer, FailuresGoThroughTheErrorTables)
{
    ModelServer server(Flavour::Tgw, "/v1/chat/completions");
    SharedExchangeHistory context(LocalLLMContextCount);
    server.Raw(200, R"({"error":{"message":"Rate limit reached, slow down"}})");
    auto r = TgwNLP(server.Url(), "x", "JAP", {}, context, {});
    EXPECT_EQ(r.error.Text(), "tgw翻译失败: 请求次数超限制, 请稍后重试, 或使用不带次数限制的密钥");

    server.Raw(200, "not json");
    r = TgwNLP(server.Url(), "x", "JAP", {}, context, {});
    EXPECT_EQ(r.error.Text(), "tgw翻译失败: 无法读取服务器返回的内容, 请检查服务地址");

    server.Answer("\u3000");
    r = TgwNLP(server.Url(), "x", "JAP", {}, context, {});
    EXPECT_EQ(r.error.Text(), "tgw翻译失败: 空内容, 无效的翻译结果");
    EXPECT_TRUE(context.Exchanges().empty());
}

TEST(TgwPeer, TimeOutWithDnsOverHttpsOn)
{
    testkit::LoopbackNet net;
    net.EnableDoh();
    ModelServer server(Flavour::Tgw, "/v1/chat/completions");
    server.Raw(200, ModelServer::Completion("太慢了"), 5000ms);
    SharedExchangeHistory context(LocalLLMContextCount);
    LocalLLMTimeouts quick;
    quick.request = 300ms;
    const auto r = TgwNLP(server.Url(), "x", "JAP", {}, context, quick);
    EXPECT_EQ(r.error.Text(), "tgw翻译失败: 调用超时, 请尝试重试");
}
