#pragma once

// The clients of the two language-model servers the user runs: "llama" speaks the
// OpenAI-compatible chat route of a llama-style server, "tgw" the chat route of a
// text-generation server with its own sampling and template parameters. Both translate into
// Chinese with fixed prompts, keep their last three exchanges as conversation, and guard against a
// degenerate model: an answer far longer than the source is asked for once more with other
// sampling, and refused when it is still too long.
//
//   auto r = LlamaNLP(cfg.LlamaApiAddr, source, cfg.Filter);
//   auto t = TgwNLP(cfg.TgwApiAddr, source, cfg.Language, cfg.Filter);
//   if (r.error) show(r.error.Text()); // "llama翻译失败: ..." (already logged)

#include "api/chatgpt.h"
#include "api/llm_chat.h"
#include "api/llm_local_prompts.h"
#include "core/result.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi {
class HttpClient;
}

namespace tolvi::api {

// Exchanges each engine keeps as conversation.
inline constexpr int LocalLLMContextCount = 3;

// How far an answer may outgrow its source (in characters) before the model counts as degenerate.
inline constexpr size_t DegenerateMargin = 25;

// The llama request body; a number that is 0 and an empty `user` are left out of the JSON.
struct LlamaRequest {
    std::string model; // always sent, also empty
    std::vector<ChatGPTMessages> messages;
    int max_tokens = 2048;
    double temperature = 0.1;
    double top_p = 0.3;
    int n = 1;
    double frequency_penalty = 0.05;
    std::string user = "user";
};

// The text-generation request body; every key is always sent.
struct TgwRequest {
    std::vector<ChatGPTMessages> messages;
    int max_tokens = 350;
    double temperature = 0.6;
    std::string mode = "instruct";
    std::string instruction_template = "ChatML";
    std::string negative_prompt{TgwNegativePrompt};
    std::vector<std::string> stop{"\n###", "\n\n", "[PAD151645]", std::string(ImEnd)};
    double frequency_penalty = 0;
};

std::string EncodeLlamaRequest(const LlamaRequest& request);
std::string EncodeTgwRequest(const TgwRequest& request);

// The conversations of the running program.
SharedExchangeHistory& LlamaContext();
SharedExchangeHistory& TgwContext();

// Time-outs of the local clients (seams for tests).
struct LocalLLMTimeouts {
    std::chrono::milliseconds request = std::chrono::seconds(180);
    std::chrono::milliseconds tgwRetry = std::chrono::seconds(60);
};

// The translation, or an error "llama翻译失败: ..." / "tgw翻译失败: ..." (already logged).
Result<std::string> LlamaNLP(std::string_view addr, std::string_view text, const WordTable& filter);
Result<std::string> LlamaNLP(std::string_view addr, std::string_view text, const WordTable& filter,
                             SharedExchangeHistory& context, const LocalLLMTimeouts& timeouts);
// `source_language` picks the example conversation: "ENG" the English one, any other the Japanese.
Result<std::string> TgwNLP(std::string_view addr, std::string_view text, std::string_view source_language,
                           const WordTable& filter);
Result<std::string> TgwNLP(std::string_view addr, std::string_view text, std::string_view source_language,
                           const WordTable& filter, SharedExchangeHistory& context,
                           const LocalLLMTimeouts& timeouts);

// The second try of a degenerate answer, with looser sampling; its errors end the translation
// unchanged. The llama retry cuts reasoning like the first try; the tgw retry (on a client of its
// own) only removes "<|im_end|>".
Result<std::string> LlamaDegenerativeRetry(const std::string& url, const HttpClient& client,
                                           LlamaRequest request);
Result<std::string> TgwDegenerativeRetry(const std::string& url, TgwRequest request,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The steps of a call, for tests.

// The llama address posted to: as it is when it names "chat/completions", else with "/" (when
// missing) and "v1/chat/completions" added.
std::string LlamaRequestURL(std::string_view addr);

// The llama messages: the system prompt (with the placeholder note when the word table has any
// row), the kept exchanges, and the request for `prepared`.
std::vector<ChatGPTMessages> LlamaMessages(std::string_view prepared, bool has_word_table,
                                           const std::vector<ChatGPTMessages>& context);

// The tgw messages: the example conversation for the source language, the kept exchanges, and
// the request for `prepared`. No system message.
std::vector<ChatGPTMessages> TgwMessages(std::string_view prepared, std::string_view source_language,
                                         const std::vector<ChatGPTMessages>& context);

// The example conversations of the text-generation server: user and assistant messages in turn.
const std::vector<ChatGPTMessages>& TgwJapaneseExamples();
const std::vector<ChatGPTMessages>& TgwEnglishExamples();

// True when `answer` is at least DegenerateMargin + 1 characters longer than `source`.
bool IsDegenerate(std::string_view source, std::string_view answer);

} // namespace tolvi::api
