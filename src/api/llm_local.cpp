/*
 * Translates text through two kinds of local chat server, llama and tgw, each with its own request
 * fields, prompts and kept conversation. LlamaNLP and TgwNLP apply the word table, build the
 * messages from prompt, history and new text, post them and hand the answer to Accept. Accept asks
 * once more when the answer is far too long, restores the table's words, refuses blank results and
 * only then adds the exchange to the history. The short overloads use the process-wide histories
 * and default time-outs; the long ones take both from the caller.
 */
#include "api/llm_local.h"

#include "api/engine_failure.h"
#include "api/engine_http.h"
#include "api/engine_maps.h"
#include "api/llm_local_prompts.h"
#include "api/placeholders.h"
#include "api/translation_bound.h"
#include "core/http/http.h"
#include "core/logger/logger.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace tolvi::api {

namespace {

using nlohmann::json;

json EncodeMessages(const std::vector<ChatGPTMessages>& messages)
{
    // Starting from an array makes an empty message list encode as [] and not as null.
    json list = json::array();
    for (const auto& m : messages) {
        list.push_back({{"role", m.role}, {"content", m.content}});
    }
    return list;
}

std::string Dump(const json& value)
{
    // Invalid UTF-8 in the text is replaced by U+FFFD, where the default handler would throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

std::string EncodeLlamaRequest(const LlamaRequest& request)
{
    json body = {{"model", request.model}, {"messages", EncodeMessages(request.messages)}};
    // The server takes an absent key for its own default, so zero values are not sent.
    const auto put = [&](const char* key, auto value) {
        // decltype(value){} is the zero of whatever type is passed, 0, 0.0 or empty text, so one
        // lambda serves the numbers and the user name alike.
        if (value != decltype(value){}) {
            body[key] = value;
        }
    };
    put("max_tokens", request.max_tokens);
    put("temperature", request.temperature);
    put("top_p", request.top_p);
    put("n", request.n);
    put("frequency_penalty", request.frequency_penalty);
    put("user", request.user);
    return Dump(body);
}

std::string EncodeTgwRequest(const TgwRequest& request)
{
    // Unlike the llama request, every key is sent here, zero and empty values included.
    const json body = {
        {"messages", EncodeMessages(request.messages)},
        {"max_tokens", request.max_tokens},
        {"temperature", request.temperature},
        {"mode", request.mode},
        {"instruction_template", request.instruction_template},
        {"negative_prompt", request.negative_prompt},
        {"stop", request.stop},
        {"frequency_penalty", request.frequency_penalty},
    };
    return Dump(body);
}

SharedExchangeHistory& LlamaContext()
{
    // Allocated once and never destroyed, so a call still running while the program exits does not
    // meet a dead history.
    static auto* context = new SharedExchangeHistory(LocalLLMContextCount);
    return *context;
}

SharedExchangeHistory& TgwContext()
{
    // A separate object from the llama history, so the two engines' conversations never mix.
    static auto* context = new SharedExchangeHistory(LocalLLMContextCount);
    return *context;
}

std::string LlamaRequestURL(std::string_view addr)
{
    // An address that already names the route is used as it stands, whatever follows the route.
    if (addr.find("chat/completions") != std::string_view::npos) {
        return std::string(addr);
    }
    std::string url(addr);
    // The empty test must come first, since back() on an empty string is undefined. Both "host"
    // and "host/" end up as "host/v1/chat/completions".
    if (url.empty() || url.back() != '/') {
        url += '/';
    }
    return url + "v1/chat/completions";
}

// Order matters: the system prompt first, then the history from oldest to newest, the new text
// last. LlamaNLP takes the last message as the one to keep in the history.
std::vector<ChatGPTMessages> LlamaMessages(std::string_view prepared, bool has_word_table,
                                           const std::vector<ChatGPTMessages>& context)
{
    std::string system(LlamaSystemPrompt);
    // The note on placeholders is added only when there is a word table that can produce them.
    if (has_word_table) {
        system += LlamaPlaceholderNote;
    }
    std::vector<ChatGPTMessages> out;
    out.reserve(context.size() + 2);
    out.push_back({"system", std::move(system)});
    out.insert(out.end(), context.begin(), context.end());
    out.push_back({"user", std::string(LlamaUserPrefix) + std::string(prepared)});
    return out;
}

std::vector<ChatGPTMessages> TgwMessages(std::string_view prepared, std::string_view source_language,
                                         const std::vector<ChatGPTMessages>& context)
{
    // The examples stand before the real history as if they were earlier turns. Any source
    // language other than "ENG" gets the Japanese set.
    std::vector<ChatGPTMessages> out =
        source_language == "ENG" ? TgwEnglishExamples() : TgwJapaneseExamples();
    out.insert(out.end(), context.begin(), context.end());
    // Must stay last, because TgwNLP keeps the back of this list as the user's side of the
    // exchange.
    out.push_back({"user", std::string(TgwInstruction) + std::string(prepared)});
    return out;
}

bool IsDegenerate(std::string_view source, std::string_view answer)
{
    // Counts characters, not bytes, so a script with three bytes per character is not taken for a
    // longer text. A source of 10 characters allows an answer of up to 10 + DegenerateMargin. The
    // margin is added to the source, because subtracting the unsigned counts would wrap when the
    // answer is the shorter one.
    return CodePointCount(answer) > CodePointCount(source) + DegenerateMargin;
}

} // namespace tolvi::api

namespace tolvi::api {

namespace {

// A llama reply: the server's failures come back unchanged.
Result<std::string> LlamaAnswer(const std::string& url, const HttpClient& client, const LlamaRequest& request)
{
    auto posted = EnginePost(url, EncodeLlamaRequest(request), {}, client, true);
    if (posted.error) {
        // Both callbacks pass their input through, so the user sees the server's own message or
        // the plain transport error.
        return ChatPostFailure(
            posted, [](std::string_view m) { return std::string(m); }, [](const Error& e) { return e; });
    }
    auto reply = DecodeChatGPTNLPResponse(posted.value);
    if (reply.error) {
        return reply.error;
    }
    // Some failures arrive with a successful status and an error object in the body; this check
    // keeps them from being read as an answer without choices.
    if (!reply.value.error_message.empty()) {
        return Error(reply.value.error_message, ErrorKind::Refused);
    }
    return ChatAnswerText(reply.value, true);
}

// A tgw reply: failures go through the chat-model error tables.
Result<ChatGPTNLPResponse> TgwReply(const std::string& url, const HttpClient& client,
                                    const TgwRequest& request)
{
    auto posted = EnginePost(url, EncodeTgwRequest(request), {}, client);
    if (posted.error) {
        // A message from the reply body is looked up in one table, a transport failure in the
        // other.
        return ChatPostFailure(
            posted, [](std::string_view m) { return ChatGPTReplyErrorMessage(m); },
            [](const Error& e) { return ChatGPTTransportError(e); });
    }
    auto reply = DecodeChatGPTNLPResponse(posted.value);
    if (reply.error) {
        return reply.error.WithText(Error::FormatV("错误的返回结构: %v", reply.error.Text()));
    }
    if (!reply.value.error_message.empty()) {
        // The same lookup as for a refused status, so the user's text does not depend on which
        // status the server chose.
        return Error(ChatGPTReplyErrorMessage(reply.value.error_message), ErrorKind::Refused);
    }
    return reply;
}

// The answer checked for degeneration (with one retry), restored, and kept in the conversation
// when it is accepted.
template <typename Retry>
Result<std::string> Accept(std::string_view engine, const std::string& prepared, std::string answer,
                           Retry&& retry, const WordTable& filter, ChatGPTMessages user,
                           SharedExchangeHistory& context)
{
    // Compared with the prepared text, since that is what the model saw; the answer still holds
    // its placeholders at this point.
    if (IsDegenerate(prepared, answer)) {
        LogError(std::string(engine) + "翻译模型出现了退化, 尝试重新翻译",
                 {{"src", prepared}, {"tgt", answer}});
        // The callback runs at most once. If it fails, its error is returned and the first,
        // overlong answer is given up.
        auto retried = retry();
        if (retried.error) {
            return retried.error;
        }
        answer = std::move(retried.value);
        // A second overlong answer ends the call before anything is kept, so runaway text does not
        // enter later prompts.
        if (IsDegenerate(prepared, answer)) {
            return Error("模型退化, 请尝试重新翻译");
        }
    }
    // An empty answer is a failure, not the source handed back as if it were translated.
    std::string translation = ReplaceAll(TgtFilterFormat(answer, filter), ImEnd, "");
    // Tested after the end marker is removed, so an answer made of nothing but markers and white
    // space counts as empty.
    if (IsBlank(translation)) {
        return Error("空内容, 无效的翻译结果");
    }
    // Keeps the answer as the model gave it, before the table's words were restored, to match the
    // user message, which is also kept as it was sent. This comes last because the answer is moved
    // away here and because failed calls must leave no trace in the history.
    context.Append({std::move(user), {"assistant", std::move(answer)}});
    return translation;
}

} // namespace

Result<std::string> LlamaDegenerativeRetry(const std::string& url, const HttpClient& client,
                                           LlamaRequest request)
{
    // The request is a by-value copy, so the caller's stays as it was. The messages are the same;
    // only the sampling changes, with a positive frequency penalty that works against repetition.
    // All three values are non-zero and so do reach the server.
    request.temperature = 0.4;
    request.top_p = 0.95;
    request.frequency_penalty = 0.3;
    return LlamaAnswer(url, client, request);
}

Result<std::string> TgwDegenerativeRetry(const std::string& url, TgwRequest request,
                                         std::chrono::milliseconds timeout)
{
    // The changes stay in this call's own copy of the request.
    request.temperature = 0.1;
    request.frequency_penalty = 0.15;
    // The retry gets its own client because its time-out is separate from that of the first
    // request.
    const HttpClient client = TranslationClient(timeout);
    auto reply = TgwReply(url, client, request);
    if (reply.error) {
        return reply.error;
    }
    std::string answer;
    for (size_t i = 0; i < reply.value.choices.size(); ++i) {
        if (i > 0) {
            answer += '\n';
        }
        answer += reply.value.choices[i].message.content;
    }
    // Markers are removed before Accept measures the answer again, so they do not add to its
    // length.
    return ReplaceAll(answer, ImEnd, "");
}

Result<std::string> LlamaNLP(std::string_view addr, std::string_view text, const WordTable& filter)
{
    return LlamaNLP(addr, text, filter, LlamaContext(), LocalLLMTimeouts{});
}

Result<std::string> LlamaNLP(std::string_view addr, std::string_view text, const WordTable& filter,
                             SharedExchangeHistory& context, const LocalLLMTimeouts& timeouts)
{
    // Errors returned inside the lambda go to WithEngineFailure, which is given the prefix and the
    // source text, so the steps below add no engine name themselves.
    return WithEngineFailure("llama翻译失败: %v", text, [&]() -> Result<std::string> {
        const std::string prepared = SrcFilterFormat(text, filter);
        const std::string url = LlamaRequestURL(addr);
        const HttpClient client = TranslationClient(timeouts.request);
        LlamaRequest request;
        // Messages() copies the history and releases its lock before the request goes out.
        // Overlapping calls can therefore start from the same history, and none waits for
        // another's reply.
        request.messages = LlamaMessages(prepared, !filter.empty(), context.Messages());
        auto answer = LlamaAnswer(url, client, request);
        if (answer.error) {
            return answer.error;
        }
        // The last message is the prefixed, prepared text, exactly as sent. The retry callback
        // refers to locals of this lambda, which is sound because Accept calls it before
        // returning.
        return Accept(
            "llama", prepared, std::move(answer.value),
            [&] { return LlamaDegenerativeRetry(url, client, request); }, filter, request.messages.back(),
            context);
    });
}

Result<std::string> TgwNLP(std::string_view addr, std::string_view text, std::string_view source_language,
                           const WordTable& filter)
{
    return TgwNLP(addr, text, source_language, filter, TgwContext(), LocalLLMTimeouts{});
}

Result<std::string> TgwNLP(std::string_view addr, std::string_view text, std::string_view source_language,
                           const WordTable& filter, SharedExchangeHistory& context,
                           const LocalLLMTimeouts& timeouts)
{
    return WithEngineFailure("tgw翻译失败: %v", text, [&]() -> Result<std::string> {
        const std::string prepared = SrcFilterFormat(text, filter);
        const std::string url(addr); // the server's chat route, as the user entered it
        const HttpClient client = TranslationClient(timeouts.request);
        TgwRequest request;
        // The source language selects only the example turns; it is not a field of the request.
        request.messages = TgwMessages(prepared, source_language, context.Messages());
        auto reply = TgwReply(url, client, request);
        if (reply.error) {
            return reply.error;
        }
        // The reasoning is cut before the length check, so a long chain of thought does not make a
        // good answer look degenerate. The retry uses timeouts.tgwRetry in place of the first
        // request's limit.
        return Accept(
            "tgw", prepared, ChatAnswerText(reply.value, true),
            [&] { return TgwDegenerativeRetry(url, request, timeouts.tgwRetry); }, filter,
            request.messages.back(), context);
    });
}

} // namespace tolvi::api
