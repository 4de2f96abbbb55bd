#include "api/llm_local.h"

#include "api/llm_local_prompts.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace tolvi::api {

namespace {

using nlohmann::json;

json EncodeMessages(const std::vector<ChatGPTMessages>& messages)
{
    json list = json::array();
    for (const auto& m : messages) {
        list.push_back({{"role", m.role}, {"content", m.content}});
    }
    return list;
}

std::string Dump(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

std::string EncodeLlamaRequest(const LlamaRequest& request)
{
    json body = {{"model", request.model}, {"messages", EncodeMessages(request.messages)}};
    // The server takes an absent key for its own default, so zero values are not sent.
    const auto put = [&](const char* key, auto value) {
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
    static auto* context = new SharedExchangeHistory(LocalLLMContextCount);
    return *context;
}

SharedExchangeHistory& TgwContext()
{
    static auto* context = new SharedExchangeHistory(LocalLLMContextCount);
    return *context;
}

std::string LlamaRequestURL(std::string_view addr)
{
    if (addr.find("chat/completions") != std::string_view::npos) {
        return std::string(addr);
    }
    std::string url(addr);
    if (url.empty() || url.back() != '/') {
        url += '/';
    }
    return url + "v1/chat/completions";
}

std::vector<ChatGPTMessages> LlamaMessages(std::string_view prepared, bool has_word_table,
                                           const std::vector<ChatGPTMessages>& context)
{
    std::string system(LlamaSystemPrompt);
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
    std::vector<ChatGPTMessages> out =
        source_language == "ENG" ? TgwEnglishExamples() : TgwJapaneseExamples();
    out.insert(out.end(), context.begin(), context.end());
    out.push_back({"user", std::string(TgwInstruction) + std::string(prepared)});
    return out;
}

bool IsDegenerate(std::string_view source, std::string_view answer)
{
    return CodePointCount(answer) > CodePointCount(source) + DegenerateMargin;
}

} // namespace tolvi::api
