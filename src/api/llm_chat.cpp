/*
 * Decodes chat-completion replies, reduces them to answer text and keeps the recent conversation.
 * The decoder walks the JSON through ReadField and ReadObject, which let absent and null fields
 * pass and stop at the first wrong type. ChatAnswerText then joins the choices, cutting the
 * reasoning from each if asked. Trimming, blank tests and character counts all step through UTF-8
 * with DecodeAt, which consumes at least one byte per call, so their loops end even on broken
 * text. SharedExchangeHistory puts a mutex around the unsynchronised ExchangeHistory.
 */
#include "api/llm_chat.h"

#include "core/model/json_record.h"
#include "core/text.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <type_traits>
#include <utility>

namespace tolvi::api {

namespace {

using nlohmann::json;

constexpr std::string_view kThinkEnd = "</think>";

// One decoded character: its code point (U+FFFD for an invalid byte) and its length in bytes.
struct Decoded {
    char32_t cp;
    size_t len;
};

// Needs i < text.size(). The bytes E3 80 80 give U+3000 with length 3: the lead byte leaves 3, and
// two shifts by six bits make 0x3000.
Decoded DecodeAt(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) {
        return {c, 1};
    }
    size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // C0 and C1 could only begin overlong forms, F5 and above would pass U+10FFFF, and 80 to BF
    // are continuation bytes, so none of them may lead. `min` is the smallest code point that
    // needs the chosen length.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return {0xFFFD, 1};
    }
    // A sequence cut off by the end of the text gives up its first byte only; the rest are decoded
    // on the next steps.
    if (i + len > text.size()) {
        return {0xFFFD, 1};
    }
    for (size_t k = 1; k < len; ++k) {
        const unsigned char cc = byte(i + k);
        // Consuming just the lead byte keeps the character after a broken sequence: E3 41 gives
        // U+FFFD and then "A".
        if ((cc & 0xC0) != 0x80) {
            return {0xFFFD, 1};
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid: each byte counts alone.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return {0xFFFD, 1};
    }
    return {cp, len};
}

// An "id" sent as 5 reads: json: cannot decode number into the text field "id".
Error TypeError(const json& value, std::string_view what, std::string_view key)
{
    return Error(fmt::format("json: cannot decode {} into {} \"{}\"", value.type_name(), what, key),
                 ErrorKind::Decode);
}

// A text or integer field; absent and null leave `out` as it is.
template <typename T> Error ReadField(const json& object, const char* key, T& out)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        // An empty Error tests false, which is how the callers' if statements tell success from
        // failure.
        return {};
    }
    constexpr bool text = std::is_same_v<T, std::string>;
    // A number written with a fraction is a float to the parser, so even 1.0 is refused for an
    // integer field.
    if (text ? !it->is_string() : !it->is_number_integer()) {
        return TypeError(*it, text ? "the text field" : "the integer field", key);
    }
    out = it->get<T>();
    return {};
}

// The object under `key`, or null when it is absent or null; anything else is a decode error.
Result<const json*> ReadObject(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        // A null pointer without an error means "nothing to read"; callers test the error first
        // and then the pointer.
        return static_cast<const json*>(nullptr);
    }
    if (!it->is_object()) {
        return TypeError(*it, "the object field", key);
    }
    // The pointer leads into the caller's document and is valid only as long as that document is
    // alive and unchanged.
    return &*it;
}

// Fills `choice` field by field, so after an error it may be half filled; the caller then drops it
// with the whole reply.
Error DecodeChoice(const json& value, ChatGPTNLPResponse::Choice& choice)
{
    if (!value.is_object()) {
        return Error(fmt::format("json: cannot decode {} into a choice", value.type_name()),
                     ErrorKind::Decode);
    }
    if (auto err = ReadField(value, "index", choice.index)) {
        return err;
    }
    auto message = ReadObject(value, "message");
    if (message.error) {
        return message.error;
    }
    if (message.value) {
        if (auto err = ReadField(*message.value, "role", choice.message.role)) {
            return err;
        }
        if (auto err = ReadField(*message.value, "content", choice.message.content)) {
            return err;
        }
    }
    auto delta = ReadObject(value, "delta");
    if (delta.error) {
        return delta.error;
    }
    // Streamed text has its own field and is not part of what ChatAnswerText joins.
    if (delta.value) {
        if (auto err = ReadField(*delta.value, "content", choice.delta_content)) {
            return err;
        }
    }
    return ReadField(value, "finish_reason", choice.finish_reason);
}

} // namespace

Result<ChatGPTNLPResponse> DecodeChatGPTNLPResponse(std::string_view body)
{
    json doc;
    try {
        doc = json::parse(body);
    } catch (const json::exception& e) {
        return Error(json_record::ErrorText(e), ErrorKind::Decode);
    }
    ChatGPTNLPResponse out;
    // The bare JSON value null gives an empty reply without an error.
    if (doc.is_null()) {
        return out;
    }
    if (!doc.is_object()) {
        return Error(fmt::format("json: cannot decode {} into a chat reply", doc.type_name()),
                     ErrorKind::Decode);
    }
    for (auto [key, field] : {std::pair{"id", &out.id}, {"object", &out.object}, {"model", &out.model}}) {
        if (auto err = ReadField(doc, key, *field)) {
            return err;
        }
    }
    if (auto err = ReadField(doc, "created", out.created)) {
        return err;
    }
    if (const auto it = doc.find("choices"); it != doc.end() && !it->is_null()) {
        if (!it->is_array()) {
            return TypeError(*it, "the list", "choices");
        }
        for (const auto& value : *it) {
            ChatGPTNLPResponse::Choice choice;
            // One malformed choice fails the whole reply, even if earlier choices were good.
            if (auto err = DecodeChoice(value, choice)) {
                return err;
            }
            out.choices.push_back(std::move(choice));
        }
    }
    // Two errors meet here: error.error is a failure to decode, error.value the object the server
    // sent. A server error still counts as a successful decode, so callers must check
    // error_message themselves.
    auto error = ReadObject(doc, "error");
    if (error.error) {
        return error.error;
    }
    if (error.value) {
        if (auto err = ReadField(*error.value, "message", out.error_message)) {
            return err;
        }
    }
    return out;
}

std::string ChatAnswerText(const ChatGPTNLPResponse& reply, bool cut_think)
{
    std::string out;
    for (size_t i = 0; i < reply.choices.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        const std::string& content = reply.choices[i].message.content;
        // The cut is made per choice, so a tag in one choice cannot remove the text of another.
        out += cut_think ? CutAfterThink(content) : content;
    }
    return out;
}

std::string CutAfterThink(std::string_view text)
{
    // Searching from the end drops everything up to the last tag: "a</think>b</think> c" becomes
    // "c".
    const auto at = text.rfind(kThinkEnd);
    if (at == std::string_view::npos) {
        return std::string(text);
    }
    return TrimSpace(text.substr(at + kThinkEnd.size()));
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to)
{
    // An empty `from` would be found at every position without moving `pos` forward, and the loop
    // would never end.
    if (from.empty()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        const auto at = text.find(from, pos);
        if (at == std::string_view::npos) {
            break;
        }
        out.append(text.substr(pos, at - pos));
        out.append(to);
        // The search goes on behind the match and never looks into inserted text: "aaa" with "aa"
        // replaced by "b" gives "ba".
        pos = at + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string TrimSpace(std::string_view text)
{
    // The start values cross on purpose: if no character moves them, begin >= end holds and the
    // result is empty. For U+3000 followed by "ab ", begin becomes 3 and end 5, which leaves "ab".
    size_t begin = text.size();
    size_t end = 0;
    for (size_t i = 0; i < text.size();) {
        const Decoded d = DecodeAt(text, i);
        if (!IsUnicodeSpace(d.cp)) {
            begin = std::min(begin, i);
            end = i + d.len;
        }
        i += d.len;
    }
    if (begin >= end) {
        return {};
    }
    return std::string(text.substr(begin, end - begin));
}

bool IsBlank(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const Decoded d = DecodeAt(text, i);
        if (!IsUnicodeSpace(d.cp)) {
            return false;
        }
        i += d.len;
    }
    return true;
}

size_t CodePointCount(std::string_view text)
{
    size_t count = 0;
    // Steps by whole characters: "a" followed by U+3000 is four bytes but counts as 2.
    for (size_t i = 0; i < text.size(); i += DecodeAt(text, i).len) {
        ++count;
    }
    return count;
}

bool ContainsPlaceholder(std::string_view text)
{
    // After a failed try the search resumes at the next brace, so "{{12}" is still recognised at
    // its second one.
    for (size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
        size_t k = at + 1;
        while (k < text.size() && text[k] >= '0' && text[k] <= '9') {
            ++k;
        }
        // The first test refuses "{}", the second keeps an unclosed "{12" from being read past its
        // end.
        if (k > at + 1 && k < text.size() && text[k] == '}') {
            return true;
        }
    }
    return false;
}

void ExchangeHistory::Append(ChatExchange exchange, int keep)
{
    m_exchanges.push_back(std::move(exchange));
    // Negative values become 0 before the cast, which would otherwise turn them into a huge limit.
    const size_t limit = keep > 0 ? static_cast<size_t>(keep) : 0;
    while (m_exchanges.size() > limit) {
        m_exchanges.pop_front();
    }
}

std::vector<ChatGPTMessages> ExchangeHistory::Messages() const
{
    std::vector<ChatGPTMessages> out;
    out.reserve(m_exchanges.size() * 2);
    for (const auto& exchange : m_exchanges) {
        // Each user message is directly followed by its answer, so the roles alternate when the
        // list is put into a request.
        out.push_back(exchange.user);
        out.push_back(exchange.assistant);
    }
    return out;
}

std::vector<ChatExchange> ExchangeHistory::Exchanges() const
{
    return {m_exchanges.begin(), m_exchanges.end()};
}

std::vector<ChatGPTMessages> SharedExchangeHistory::Messages() const
{
    // The copy is complete before the lock is released, so callers can use it without holding
    // anything.
    std::lock_guard lock(m_mutex);
    return m_history.Messages();
}

std::vector<ChatExchange> SharedExchangeHistory::Exchanges() const
{
    std::lock_guard lock(m_mutex);
    return m_history.Exchanges();
}

void SharedExchangeHistory::Append(ChatExchange exchange)
{
    // Adding and trimming share one lock, so no reader sees more than m_keep exchanges.
    std::lock_guard lock(m_mutex);
    m_history.Append(std::move(exchange), m_keep);
}

} // namespace tolvi::api

#include "core/model/json_record.h"
