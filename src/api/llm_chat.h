#pragma once

// Pieces shared by the chat-model clients (the OpenAI-compatible slots and the two local model
// servers): the chat wire records, the kept conversation, the reading of an answer, and the text
// helpers their answers need (reasoning cut, white-space trim, code-point length).

#include "core/result.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::api {

// One chat message.
struct ChatGPTMessages {
    std::string role;
    std::string content;

    bool operator==(const ChatGPTMessages&) const = default;
};

// One exchange of a kept conversation: the user message as it was sent and the model's answer.
struct ChatExchange {
    ChatGPTMessages user;
    ChatGPTMessages assistant;
};

// The reply of a chat-completion route.
struct ChatGPTNLPResponse {
    struct Choice {
        long long index = 0;
        ChatGPTMessages message;
        std::string delta_content;
        std::string finish_reason;
    };
    std::string id;
    std::string object;
    long long created = 0;
    std::string model;
    std::vector<Choice> choices;
    std::string error_message;
};

// Decodes a reply body. A body that is not a JSON object, or whose fields have the wrong types,
// fails with the decoder's message (kind Decode); null fields count as absent.
Result<ChatGPTNLPResponse> DecodeChatGPTNLPResponse(std::string_view body);

// The failure of a chat POST: a refused status whose body is a chat reply with an error message
// becomes that message (`lookup` maps it, the status kept); anything else goes to `transport`.
template <typename Lookup, typename Transport>
Error ChatPostFailure(const Result<std::string>& posted, Lookup&& lookup, Transport&& transport)
{
    if (posted.error.Kind() == ErrorKind::Status) {
        auto reply = DecodeChatGPTNLPResponse(posted.value);
        if (!reply.error && !reply.value.error_message.empty()) {
            return Error(lookup(reply.value.error_message), ErrorKind::Refused, posted.error.HttpStatus());
        }
    }
    return transport(posted.error);
}

// The answer of a reply: each choice's message content, cut to what follows the last "</think>"
// when `cut_think` is set, joined with "\n".
std::string ChatAnswerText(const ChatGPTNLPResponse& reply, bool cut_think);

// What follows the last "</think>", trimmed; the text unchanged when it has no such tag.
std::string CutAfterThink(std::string_view text);

// Every occurrence of `from` replaced by `to`, left to right without overlap.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// The text without white space at both ends (ASCII blanks and the Unicode space characters, among
// them the ideographic space U+3000).
std::string TrimSpace(std::string_view text);

// True when the text is empty or only white space.
bool IsBlank(std::string_view text);

// The number of characters (Unicode code points) of UTF-8 text; each byte of an invalid sequence
// counts as one character.
size_t CodePointCount(std::string_view text);

// True when the text holds a placeholder: "{", one or more ASCII digits, "}".
bool ContainsPlaceholder(std::string_view text);

// A kept conversation of at most a given number of exchanges, oldest first. Not synchronised:
// the owner guards it.
class ExchangeHistory {
public:
    // Adds one exchange, then drops the oldest until at most `keep` remain (none when `keep` <= 0).
    void Append(ChatExchange exchange, int keep);
    // Both messages of every exchange, oldest first.
    std::vector<ChatGPTMessages> Messages() const;
    std::vector<ChatExchange> Exchanges() const;

private:
    std::deque<ChatExchange> m_exchanges;
};

// A kept conversation shared by every call of one engine: calls may overlap, so each reads a copy
// and exchanges enter in the order the calls finish.
class SharedExchangeHistory {
public:
    explicit SharedExchangeHistory(int keep) : m_keep(keep) {}

    std::vector<ChatGPTMessages> Messages() const;
    std::vector<ChatExchange> Exchanges() const;
    void Append(ChatExchange exchange);

private:
    mutable std::mutex m_mutex;
    ExchangeHistory m_history;
    int m_keep;
};

} // namespace tolvi::api
