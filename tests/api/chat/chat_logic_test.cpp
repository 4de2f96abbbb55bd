// The request building and answer reading of the chat-model clients, without a server.

#include "api/chatgpt.h"
#include "api/llm_chat.h"
#include "api/llm_local.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace tolvi;
using namespace tolvi::api;
using nlohmann::json;

TEST(ChatURLs, CompletionRules)
{
    const std::pair<const char*, const char*> chat[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/chat/completions"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/v1/chat/completions"},
        {"https://open.example/api/paas/v4/chat", "https://open.example/api/paas/v4/chat"},
        {"https://api.example/v1", "https://api.example/v1"},
        {"https://api.example/vision", "https://api.example/vision/v1/chat/completions"},
        // The general slots' default address names the route without a version segment.
        {"https://api.example/chat/completions", "https://api.example/chat/completions"},
    };
    for (const auto& [addr, want] : chat) {
        EXPECT_EQ(ChatGPTRequestURL(addr), want) << addr;
    }
    const std::pair<const char*, const char*> llama[] = {
        {"http://127.0.0.1:5000", "http://127.0.0.1:5000/v1/chat/completions"},
        {"http://127.0.0.1:5000/", "http://127.0.0.1:5000/v1/chat/completions"},
        {"http://127.0.0.1:5000/api/chat/completions", "http://127.0.0.1:5000/api/chat/completions"},
        {"http://127.0.0.1:5000/v2", "http://127.0.0.1:5000/v2/v1/chat/completions"},
    };
    for (const auto& [addr, want] : llama) {
        EXPECT_EQ(LlamaRequestURL(addr), want) << addr;
    }
}

TEST(ChatProxy, SchemeAddedOnlyWhenMissing)
{
    const std::pair<const char*, const char*> ok[] = {
        {"127.0.0.1:7890", "http://127.0.0.1:7890"},
        {"localhost:7890", "http://localhost:7890"},
        {"http://127.0.0.1:7890", "http://127.0.0.1:7890"},
        {"https://127.0.0.1:7890", "https://127.0.0.1:7890"},
        {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080"},
        {"socks5h://u:p@127.0.0.1:1080", "socks5h://u:p@127.0.0.1:1080"},
    };
    for (const auto& [proxy, want] : ok) {
        const auto r = ChatGPTProxyURL(proxy);
        EXPECT_TRUE(r.Ok()) << proxy << ": " << r.error.Text();
        EXPECT_EQ(r.value, want);
    }
    for (const char* bad : {"127.0.0.1:port", "http://", "http://u:secret@127.0.0.1:99999"}) {
        const auto r = ChatGPTProxyURL(bad);
        EXPECT_FALSE(r.Ok()) << bad;
        EXPECT_FALSE(r.error.Text().empty());
        EXPECT_EQ(r.error.Text().find("secret"), std::string::npos);
    }
}

TEST(ChatPrompt, InstructionRoleAndLanguage)
{
    const std::string prompt = "翻译为简体中文。输出简体中文。";
    EXPECT_EQ(ChatGPTInstruction(prompt, "plain", "JAP"), "翻译为日语。输出日语。");
    EXPECT_EQ(ChatGPTInstruction(prompt, "plain", "CHS"), prompt);
    EXPECT_EQ(ChatGPTInstruction(prompt, "plain", ""), prompt) << "an unknown code keeps the wording";

    const std::string note =
        "\n请注意, 如果原文中含有{1}、{2}、{3}...这样的内容, 它们为占位符, 请保持原样不要翻译";
    EXPECT_EQ(ChatGPTInstruction("P", "{12}が来た", "ENG"), "P" + note);
    for (const char* no_placeholder : {"{}が来た", "{a1}", "{1", "１}", "{ 1}"}) {
        EXPECT_EQ(ChatGPTInstruction("P", no_placeholder, "ENG"), "P") << no_placeholder;
    }

    EXPECT_EQ(ChatGPTInstructionRole("o1-mini"), "user");
    EXPECT_EQ(ChatGPTInstructionRole("o3-mini-high"), "user");
    EXPECT_EQ(ChatGPTInstructionRole("gpt-4o"), "system");
    EXPECT_EQ(ChatGPTInstructionRole("o1"), "system");
}

TEST(ChatBody, ParseFormatAddsOnlyMissingMembers)
{
    const std::vector<ChatGPTMessages> messages = {{"system", "S"}, {"user", "U"}};
    const json plain = json::parse(ChatGPTRequestBody("m1", messages, ""));
    EXPECT_EQ(plain, json::parse(R"({"model":"m1","messages":[{"role":"system","content":"S"},
                                     {"role":"user","content":"U"}],"stream":false})"));

    const json merged = json::parse(
        ChatGPTRequestBody("m1", messages, R"({"temperature":0.3,"model":"other","stream":true,"n":2})"));
    EXPECT_EQ(merged["model"], "m1");
    EXPECT_EQ(merged["stream"], false);
    EXPECT_EQ(merged["temperature"], 0.3);
    EXPECT_EQ(merged["n"], 2);
    EXPECT_EQ(merged["messages"].size(), 2u);

    for (const char* ignored : {"[1,2]", "not json", "{\"a\":", "7"}) {
        EXPECT_EQ(json::parse(ChatGPTRequestBody("m1", messages, ignored)), plain) << ignored;
    }
}

TEST(ChatJsonMode, ObjectOfDistinctLinesInByteOrder)
{
    EXPECT_EQ(JsonModeText("A\nB\nA"), R"({"A":"","B":""})");
    EXPECT_EQ(JsonModeText("b\nB\n日\na"), R"({"B":"","a":"","b":"","日":""})");
    EXPECT_EQ(JsonModeText("x\n\"q\""), R"({"\"q\"":"","x":""})");
}

TEST(ChatJsonMode, AnswerRebuiltFromSourceLines)
{
    const std::string source = "A\nB\nA";
    const std::string sent = JsonModeText(source);
    auto r = JsonModeAnswer("好的，结果如下：\n```json\n{\"A\": \"甲\"}\n```\n完毕", source, sent);
    ASSERT_TRUE(r.Ok()) << r.error.Text();
    EXPECT_EQ(r.value, "甲\nB\n甲") << "a missing key keeps its line, text around the object is accepted";

    r = JsonModeAnswer(R"({"A":"","B":"乙"})", source, sent);
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.value, "\n乙\n") << "an empty value still replaces its line";

    // A line with a fixed word was sent with its placeholder (the object is built from the source
    // lines, then the placeholders go in); the answer uses that key.
    const std::string fixed_source = "ゴブリンが来た\nこんにちは";
    const std::string fixed_sent = R"({"こんにちは":"","{0}が来た":""})";
    r = JsonModeAnswer(R"({"{0}が来た":"{0}来了","こんにちは":"你好"})", fixed_source, fixed_sent);
    ASSERT_TRUE(r.Ok()) << r.error.Text();
    EXPECT_EQ(r.value, "{0}来了\n你好");

    // A long answer is scanned, not matched by a backtracking engine that could run out of stack.
    const std::string long_value(512 * 1024, 'x');
    r = JsonModeAnswer("{\"A\":\"" + long_value + "\"} trailing } text", source, sent);
    EXPECT_FALSE(r.Ok()) << "the stretch runs to the last brace and is no object";
    r = JsonModeAnswer("前言 {\"A\":\"" + long_value + "\"}", source, sent);
    ASSERT_TRUE(r.Ok()) << r.error.Text();
    EXPECT_EQ(r.value.size(), long_value.size() * 2 + 3);

    for (const char* bad : {"没有对象", "{}", "}{", R"({"A":1})", R"({"A": "x")", "[\"A\"]"}) {
        r = JsonModeAnswer(bad, source, sent);
        EXPECT_FALSE(r.Ok()) << bad;
        EXPECT_EQ(r.error.Kind(), ErrorKind::Decode) << bad;
    }
}

TEST(ChatAnswer, ReasoningIsCut)
{
    ChatGPTNLPResponse reply;
    reply.choices.resize(3);
    reply.choices[0].message.content = "<think>想一想</think>步骤</think>\n\n你好";
    reply.choices[1].message.content = "Thought\nReasoned for a couple of seconds\n\n 世界 ";
    reply.choices[2].message.content = "  原样  ";
    EXPECT_EQ(ChatGPTAnswerText(reply), "你好\n世界\n  原样  ");
    EXPECT_EQ(ChatAnswerText(reply, true),
              "你好\nThought\nReasoned for a couple of seconds\n\n 世界 \n  原样  ");
    EXPECT_EQ(ChatAnswerText(reply, false).substr(0, 7), "<think>");
}

TEST(ChatAnswer, DecodeReplyTypes)
{
    auto r = DecodeChatGPTNLPResponse(
        R"({"id":"x","created":1,"choices":[{"index":0,"message":{"role":"assistant","content":"你好"},
            "finish_reason":"stop"},{"message":null}],"error":null,"usage":{"total_tokens":3}})");
    ASSERT_TRUE(r.Ok()) << r.error.Text();
    ASSERT_EQ(r.value.choices.size(), 2u);
    EXPECT_EQ(r.value.choices[0].message.content, "你好");
    EXPECT_TRUE(r.value.error_message.empty());

    r = DecodeChatGPTNLPResponse(R"({"error":{"message":"Rate limit reached for x","type":"requests"}})");
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.value.error_message, "Rate limit reached for x");

    for (const char* bad : {"<html>502</html>", "", "[1]", R"({"choices":{}})", R"({"error":"quota"})",
                            R"({"choices":[{"message":{"content":5}}]})", R"({"created":"now"})"}) {
        r = DecodeChatGPTNLPResponse(bad);
        EXPECT_FALSE(r.Ok()) << bad;
        EXPECT_EQ(r.error.Kind(), ErrorKind::Decode) << bad;
    }
}

TEST(ChatText, WhiteSpaceAndLength)
{
    EXPECT_EQ(TrimSpace("\u3000 \t你好\u00a0\n"), "你好");
    EXPECT_TRUE(IsBlank(" \u3000\r\n\u2003"));
    EXPECT_FALSE(IsBlank(" 。"));
    EXPECT_EQ(CutAfterThink("a</think>\u3000 b \n"), "b");

    // Ten characters of one, three and four bytes: counting bytes or UTF-16 units gives more.
    const std::string source = "ab日本語😀😀cde";
    EXPECT_EQ(CodePointCount(source), 10u);
    EXPECT_EQ(CodePointCount("\xff\xfe"
                             "a\xe6\x97"),
              5u)
        << "each invalid byte counts once";

    std::string answer;
    for (int i = 0; i < 35; ++i) {
        answer += i % 2 ? "译" : "😀";
    }
    EXPECT_FALSE(IsDegenerate(source, answer)) << "25 more is accepted";
    EXPECT_TRUE(IsDegenerate(source, answer + "a")) << "26 more is degenerate";
}

TEST(ChatContext, KeepsTheNewestExchanges)
{
    ExchangeHistory history;
    for (int i = 1; i <= 4; ++i) {
        history.Append({{"user", "q" + std::to_string(i)}, {"assistant", "a" + std::to_string(i)}}, 2);
    }
    const auto messages = history.Messages();
    const std::vector<ChatGPTMessages> want = {
        {"user", "q3"}, {"assistant", "a3"}, {"user", "q4"}, {"assistant", "a4"}};
    EXPECT_EQ(messages, want);
    history.Append({{"user", "q5"}, {"assistant", "a5"}}, 0);
    EXPECT_TRUE(history.Exchanges().empty()) << "a count of 0 keeps nothing";
}

class ChatPacing : public ::testing::Test {
protected:
    using Clock = ChatGPTState::Clock;
    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    std::vector<Clock::duration> waits;
    ChatGPTState state{{[this] { return now; },
                        [this](Clock::duration d) {
                            waits.push_back(d);
                            now += d;
                        }}};

    void Succeed()
    {
        auto slot = state.Reserve(0);
        state.Accept(slot, {{"user", "q"}, {"assistant", "a"}}, 5);
    }
};

TEST_F(ChatPacing, WaitsForTheMissingWholeSeconds)
{
    EXPECT_EQ(state.Reserve(5).Wait(), Clock::duration::zero()) << "no success yet";
    Succeed();
    now += std::chrono::milliseconds(3700);
    EXPECT_EQ(state.Reserve(0).Wait(), Clock::duration::zero());
    {
        auto slot = state.Reserve(5);
        EXPECT_EQ(slot.Wait(), std::chrono::seconds(2));
        state.Sleep(slot.Wait());
        EXPECT_EQ(waits, std::vector<Clock::duration>{std::chrono::seconds(2)});
    }
    now += std::chrono::seconds(10);
    EXPECT_EQ(state.Reserve(5).Wait(), Clock::duration::zero());
}

TEST_F(ChatPacing, OverlappingCallsAreSpaced)
{
    Succeed();
    now += std::chrono::seconds(30);
    auto first = state.Reserve(5);
    EXPECT_EQ(first.Wait(), Clock::duration::zero());
    auto second = state.Reserve(5);
    EXPECT_EQ(second.Wait(), std::chrono::seconds(5)) << "the first call is still in flight";
    auto third = state.Reserve(5);
    EXPECT_EQ(third.Wait(), std::chrono::seconds(10));
    {
        auto gone = std::move(third); // a failed call releases its slot
    }
    {
        auto fourth = state.Reserve(5);
        EXPECT_EQ(fourth.Wait(), std::chrono::seconds(10)) << "spaced after the second slot";
    }
    const auto before = state.ChatGPTLastTime();
    {
        auto failed = std::move(first);
    }
    {
        auto failed = std::move(second);
    }
    EXPECT_EQ(state.ChatGPTLastTime(), before) << "only an accepted answer moves the last success";
    EXPECT_EQ(state.Reserve(5).Wait(), Clock::duration::zero());
}

TEST(LocalLLMPrompts, MessagesPerEngine)
{
    const std::vector<ChatGPTMessages> context = {{"user", "u1"}, {"assistant", "a1"}};
    auto llama = LlamaMessages("{1}です", true, context);
    ASSERT_EQ(llama.size(), 4u);
    EXPECT_EQ(llama[0].role, "system");
    EXPECT_NE(llama[0].content.find("占位符"), std::string::npos);
    EXPECT_EQ(llama[1], context[0]);
    EXPECT_EQ(llama[3].content, "将下面文本翻译成中文：{1}です");
    EXPECT_EQ(LlamaMessages("x", false, {})[0].content.find("占位符"), std::string::npos);

    const auto eng = TgwMessages("Hi", "ENG", context);
    const auto kor = TgwMessages("안녕", "KOR", {});
    EXPECT_EQ(eng.size(), 13 * 2 + 2 + 1u);
    EXPECT_EQ(kor.size(), 10 * 2 + 1u);
    for (const auto* list : {&eng, &kor}) {
        for (size_t i = 0; i < list->size(); ++i) {
            EXPECT_EQ((*list)[i].role, i % 2 ? "assistant" : "user");
            EXPECT_EQ((*list)[i].content.find("占位符"), std::string::npos);
        }
    }
    EXPECT_EQ(kor.back().content,
              "将这段文本直接翻译成中文, 不要进行任何额外的格式修改. 如果遇到大量语气词, 请直接将语气词保留. "
              "这里是你需要翻译的文本: 안녕");
    EXPECT_EQ(eng[26], context[0]);
    EXPECT_EQ(TgwEnglishExamples().back().content, TgwJapaneseExamples().back().content)
        << "both lists end with the placeholder sample";
}

TEST(LocalLLMPrompts, RequestBodies)
{
    LlamaRequest llama;
    llama.messages = {{"user", "u"}};
    EXPECT_EQ(json::parse(EncodeLlamaRequest(llama)),
              json::parse(R"({"model":"","messages":[{"role":"user","content":"u"}],"max_tokens":2048,
                              "temperature":0.1,"top_p":0.3,"n":1,"frequency_penalty":0.05,"user":"user"})"));
    llama.frequency_penalty = 0;
    llama.user.clear();
    const json trimmed = json::parse(EncodeLlamaRequest(llama));
    EXPECT_FALSE(trimmed.contains("frequency_penalty"));
    EXPECT_FALSE(trimmed.contains("user"));
    EXPECT_TRUE(trimmed.contains("model"));

    TgwRequest tgw;
    const json body = json::parse(EncodeTgwRequest(tgw));
    EXPECT_EQ(body["frequency_penalty"], 0) << "every tgw key is sent, zero included";
    EXPECT_EQ(body["mode"], "instruct");
    EXPECT_EQ(body["instruction_template"], "ChatML");
    EXPECT_EQ(body["stop"], json::parse(R"(["\n###","\n\n","[PAD151645]","<|im_end|>"])"));
    EXPECT_EQ(body["negative_prompt"].get<std::string>().substr(0, 15), "你是一个翻");
}
