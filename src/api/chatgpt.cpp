/*
 * Carries one translation through an OpenAI-compatible chat endpoint. The source lines, as plain
 * text or as the keys of a JSON object, get their fixed words replaced and go out behind an
 * instruction and, when asked for, the kept conversation. Before posting, the call books a slot in
 * the shared state and sleeps; the slot stays in flight until the answer is accepted or the call
 * returns. Only an accepted answer enters the conversation and moves the last-success moment, so a
 * failed call leaves both as they were.
 */
#include "api/chatgpt.h"

#include "api/engine_failure.h"
#include "api/engine_http.h"
#include "api/engine_maps.h"
#include "api/llm_chat.h"
#include "api/placeholders.h"
#include "api/translation_bound.h"
#include "core/http/http.h"
#include "core/model/json_record.h"
#include "core/redact.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>
#include <utility>

namespace tolvi::api {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kPlaceholderNote =
    "\n请注意, 如果原文中含有{1}、{2}、{3}...这样的内容, 它们为占位符, 请保持原样不要翻译";
constexpr std::string_view kReasoned = "Reasoned for a couple of seconds";

// Bytes that are not valid UTF-8 come out as the replacement character; the library's default
// handler would throw on them.
std::string Dump(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The search goes on past a "/v" without a digit, so "/vision/v4" matches while "/vision" alone
// does not.
bool ContainsVersionSegment(std::string_view addr)
{
    for (size_t at = addr.find("/v"); at != std::string_view::npos; at = addr.find("/v", at + 1)) {
        if (at + 2 < addr.size() && addr[at + 2] >= '0' && addr[at + 2] <= '9') {
            return true;
        }
    }
    return false;
}

// "scheme://" at the start, the scheme being a letter followed by letters, digits, "+", "-", ".".
bool HasScheme(std::string_view url)
{
    const auto at = url.find("://");
    if (at == std::string_view::npos || at == 0) {
        return false;
    }
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(url[0])) {
        return false;
    }
    return std::all_of(url.begin() + 1, url.begin() + static_cast<std::ptrdiff_t>(at), [&](char c) {
        return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

} // namespace

// Empty hooks are filled in here, so the other methods call them without a null check.
ChatGPTState::ChatGPTState(Hooks hooks) : m_hooks(std::move(hooks))
{
    if (!m_hooks.now) {
        m_hooks.now = [] { return Clock::now(); };
    }
    if (!m_hooks.sleep) {
        m_hooks.sleep = [](Clock::duration wait) { std::this_thread::sleep_for(wait); };
    }
}

// The source loses its state pointer, so only one of the two slots erases the entry. The copied
// iterator stays valid because a multiset keeps its iterators through other insertions and
// erasures.
ChatGPTState::Slot::Slot(Slot&& other) noexcept
    : m_state(std::exchange(other.m_state, nullptr)), m_it(other.m_it), m_wait(other.m_wait)
{
}

// Covers every early return of a call: its place is given back and the last-success moment stays
// untouched.
ChatGPTState::Slot::~Slot()
{
    if (m_state) {
        m_state->Release(*this);
    }
}

ChatGPTState::Slot ChatGPTState::Reserve(int delay_seconds)
{
    std::lock_guard lock(m_mutex);
    const auto now = m_hooks.now();
    // The base is the later of the last success and the latest booking, and a booking may still
    // lie in the future.
    std::optional<Clock::time_point> base = m_lastTime;
    if (!m_inFlight.empty()) {
        const auto latest = *m_inFlight.rbegin();
        base = base ? std::max(*base, latest) : latest;
    }
    Clock::duration wait{};
    if (delay_seconds > 0 && base) {
        // Whole seconds, fractions cut off: 3.7 s since the last success count as 3.
        const auto elapsed = std::chrono::floor<std::chrono::seconds>(now - *base);
        const std::chrono::seconds delay(delay_seconds);
        // With a delay of 5 s and a success 3.7 s ago, 3 s count and the wait is 2 s. With the
        // latest booking 1.3 s ahead, the floor gives -2 and the wait is 7 s, so the new call
        // still lands at least 5 s after that booking.
        if (elapsed < delay) {
            wait = delay - elapsed;
        }
    }
    // Booked even when the wait is zero, so that later calls with a delay see this one. Two calls
    // may book the same moment, hence a multiset, and erasing by iterator removes just the slot's
    // own entry.
    const auto it = m_inFlight.insert(now + wait);
    return Slot(this, it, wait);
}

// Takes no lock, so other threads can book and finish while this one waits.
void ChatGPTState::Sleep(Clock::duration wait) const
{
    if (wait > Clock::duration::zero()) {
        m_hooks.sleep(wait);
    }
}

// The append, the new last-success moment and the removal of the booking share one lock; otherwise
// another call could find the booking gone and the success not yet recorded, and send too early.
void ChatGPTState::Accept(Slot& slot, ChatExchange exchange, int keep)
{
    std::lock_guard lock(m_mutex);
    m_context.Append(std::move(exchange), keep);
    m_lastTime = m_hooks.now();
    // Erased here and not through Release, which would lock the same non-recursive mutex again.
    // Clearing the pointer keeps the slot's destructor from erasing a second time.
    if (slot.m_state == this) {
        m_inFlight.erase(slot.m_it);
        slot.m_state = nullptr;
    }
}

void ChatGPTState::Release(Slot& slot)
{
    std::lock_guard lock(m_mutex);
    m_inFlight.erase(slot.m_it);
    slot.m_state = nullptr;
}

std::vector<ChatGPTMessages> ChatGPTState::ContextMessages() const
{
    std::lock_guard lock(m_mutex);
    return m_context.Messages();
}

std::vector<ChatExchange> ChatGPTState::ChatGPTContext() const
{
    std::lock_guard lock(m_mutex);
    return m_context.Exchanges();
}

std::optional<ChatGPTState::Clock::time_point> ChatGPTState::ChatGPTLastTime() const
{
    std::lock_guard lock(m_mutex);
    return m_lastTime;
}

ChatGPTState& SharedChatGPTState()
{
    // Never destroyed, so a thread still translating while the program exits does not meet a dead
    // mutex.
    static auto* state = new ChatGPTState();
    return *state;
}

std::string ChatGPTRequestURL(std::string_view api_addr)
{
    // The settings' default for the general slots is a full chat-completions address without a
    // version segment; completing it again would post to ".../chat/completions/v1/chat/completions".
    if (ContainsVersionSegment(api_addr) || api_addr.find("chat/completions") != std::string_view::npos) {
        return std::string(api_addr);
    }
    std::string url(api_addr);
    // "host/api" and "host/api/" both end up as "host/api/v1/chat/completions".
    if (url.empty() || url.back() != '/') {
        url += '/';
    }
    return url + "v1/chat/completions";
}

Result<std::string> ChatGPTProxyURL(std::string_view proxy)
{
    // An address that names its own scheme (https, socks5...) is taken as it is.
    std::string url = HasScheme(proxy) ? std::string(proxy) : "http://" + std::string(proxy);
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    if (!handle) {
        return Error("out of memory", ErrorKind::Other);
    }
    // The flag admits schemes that libcurl does not support, so this step checks only the form of
    // the address. The parsed parts are dropped and the text built above is returned.
    const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
        // The parser's message never quotes the address, so a proxy password stays out of it.
        return Error(curl_url_strerror(rc), ErrorKind::Invalid);
    }
    return url;
}

std::string ChatGPTInstruction(std::string_view instruction, std::string_view sent_text,
                               std::string_view language)
{
    std::string out(instruction);
    if (ContainsPlaceholder(sent_text)) {
        out += kPlaceholderNote;
    }
    // A code the table lacks keeps the instruction's own wording rather than dropping the
    // language from it.
    const auto name = LanguageValue(LLMLanguageNameMap, language);
    if (!name.empty()) {
        out = ReplaceAll(out, "简体中文", name);
    }
    return out;
}

std::string ChatGPTInstructionRole(std::string_view model)
{
    // Matched anywhere in the name, so a prefixed one such as "vendor/o1-mini" counts too.
    const bool no_system =
        model.find("o1-") != std::string_view::npos || model.find("o3-") != std::string_view::npos;
    return no_system ? "user" : "system";
}

std::string ChatGPTRequestBody(std::string_view model, const std::vector<ChatGPTMessages>& messages,
                               std::string_view parse_format)
{
    json list = json::array();
    for (const auto& m : messages) {
        list.push_back({{"role", m.role}, {"content", m.content}});
    }
    json body = {{"model", model}, {"messages", std::move(list)}, {"stream", false}};
    if (!parse_format.empty()) {
        // This parse does not throw: malformed text yields a discarded value, which is no object,
        // so it adds nothing to the body.
        const json extra = json::parse(parse_format, nullptr, false);
        if (extra.is_object()) {
            for (const auto& [key, value] : extra.items()) {
                // Members already set win: {"stream": true, "temperature": 0.2} adds the
                // temperature, while stream stays false.
                if (!body.contains(key)) {
                    body[key] = value;
                }
            }
        }
    }
    return Dump(body);
}

std::string JsonModeText(std::string_view text)
{
    // "b\na\nb" becomes {"a":"","b":""}. JsonModeAnswer calls this again to recover the same key
    // order.
    json object = json::object(); // std::map underneath: keys in byte order, repeats merged
    for (auto& line : SplitLines(text)) {
        object[std::move(line)] = "";
    }
    return Dump(object);
}

Result<std::string> JsonModeAnswer(std::string_view answer, std::string_view source_text,
                                   std::string_view sent_text)
{
    // The stretch from the first "{" to the last "}" with at least one character inside; found
    // by two scans, since a backtracking regex engine can exhaust the stack on a long answer.
    std::string_view stretch;
    const auto first = answer.find('{');
    const auto last = answer.rfind('}');
    // Without such a stretch, as for "{}" or a plain sentence, the view stays empty; parsing it
    // throws and the call ends in the decode error below.
    if (first != std::string_view::npos && last != std::string_view::npos && last > first + 1) {
        stretch = answer.substr(first, last - first + 1);
    }
    json object;
    try {
        object = json::parse(stretch);
    } catch (const json::exception& e) {
        return Error(json_record::ErrorText(e), ErrorKind::Decode);
    }
    if (!object.is_object()) {
        return Error(fmt::format("json: cannot decode {} into an object of texts", object.type_name()),
                     ErrorKind::Decode);
    }
    for (const auto& [key, value] : object.items()) {
        // A null passes and later yields an empty line; any other value that is not text fails the
        // whole answer.
        if (!value.is_string() && !value.is_null()) {
            return Error(
                fmt::format("json: cannot decode {} into the text of \"{}\"", value.type_name(), key),
                ErrorKind::Decode);
        }
    }

    // The keys as the model saw them, in the order of the object that was built from the source
    // lines: a line holding a fixed word was sent with its placeholder.
    std::map<std::string, std::string, std::less<>> sent_key;
    const ordered_json sent = ordered_json::parse(sent_text, nullptr, false);
    const json source_object = json::parse(JsonModeText(source_text));
    // Keys are paired by position, which holds only while both objects have the same number of
    // them. If replacing fixed words made two keys equal, they would merge, the counts would
    // differ, and each line would be looked up by its own text instead.
    if (sent.is_object() && sent.size() == source_object.size()) {
        auto s = sent.items().begin();
        for (const auto& [key, unused] : source_object.items()) {
            // If "a cat" was sent as "a {1}", the map leads from "a cat" to "a {1}", the key under
            // which the model should have answered.
            sent_key.emplace(key, s.key());
            ++s;
        }
    }

    const auto lookup = [&](std::string_view key) -> const json* {
        const auto it = object.find(std::string(key));
        return it == object.end() ? nullptr : &*it;
    };
    std::string out;
    bool first_line = true;
    // Walking the source and not the answer restores the line order and gives a repeated line its
    // translation each time, though it was sent once.
    for (const auto& line : SplitLines(source_text)) {
        if (!first_line) {
            out += '\n';
        }
        first_line = false;
        const json* value = nullptr;
        if (const auto k = sent_key.find(line); k != sent_key.end()) {
            value = lookup(k->second);
        }
        if (!value) {
            value = lookup(line);
        }
        if (!value) {
            out += line;
        } else if (value->is_string()) {
            out += value->get<std::string>();
        }
    }
    return out;
}

std::string ChatGPTAnswerText(const ChatGPTNLPResponse& reply)
{
    std::string out;
    for (size_t i = 0; i < reply.choices.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        std::string content = CutAfterThink(reply.choices[i].message.content);
        // Runs on what is left after the think part is cut. Searching from the end drops
        // everything up to the last marker, and a reply without the marker passes unchanged.
        if (const auto at = content.rfind(kReasoned); at != std::string::npos) {
            content = TrimSpace(std::string_view(content).substr(at + kReasoned.size()));
        }
        out += content;
    }
    return out;
}

} // namespace tolvi::api

namespace tolvi::api {

namespace {

// "错误的返回结构..." with the body: with a proxy set the address is the likely fault, without one
// the user is also pointed at the proxy setting.
Error UndecodableReply(bool proxied, const std::string& body)
{
    const char* format = proxied ? "错误的返回结构, 请检查API地址是否完整\n\n%v"
                                 : "错误的返回结构, 请检查API地址是否完整, 并尝试使用代理连接\n\n%v";
    return Error(Error::FormatV(format, RedactText(CutText(body))), ErrorKind::Decode);
}

Result<std::string> Translate(const ChatGPTNLPArgs& args, ChatGPTState& state)
{
    const bool json_mode = args.IsJsonParseFormat == ChatGPTJsonParseFormat;
    const std::string text = json_mode ? JsonModeText(args.Text) : args.Text;
    // Runs after the JSON object is built, so in that form the placeholders land inside its keys.
    const std::string sent = SrcFilterFormat(text, args.Filter);
    const std::string instruction =
        ChatGPTInstruction(json_mode ? args.JsonPrompt : args.Prompt, sent, args.Language);

    std::vector<ChatGPTMessages> messages;
    messages.push_back({ChatGPTInstructionRole(args.Model), instruction});
    if (args.ContextUse) {
        // Kept messages go between the instruction and the new text, so the model reads them as
        // earlier turns.
        const auto kept = state.ContextMessages();
        messages.insert(messages.end(), kept.begin(), kept.end());
    }
    ChatGPTMessages user{"user", sent};
    messages.push_back(user);
    const std::string body = ChatGPTRequestBody(args.Model, messages, args.ParseFormat);

    std::string proxy;
    // Checked before a slot is booked, so a bad proxy setting fails at once without sleeping or
    // delaying other calls.
    if (!args.Proxy.empty()) {
        auto parsed = ChatGPTProxyURL(args.Proxy);
        if (parsed.error) {
            return parsed.error;
        }
        proxy = std::move(parsed.value);
    }
    // Its own client on the platform's resolution, not the DNS-over-HTTPS dialer: the address is
    // the user's, often behind the user's proxy.
    const HttpClient client = TranslationClient(state.Timeout(), proxy, PlatformTransport());
    const std::string url = ChatGPTRequestURL(args.ApiAddr);

    // The slot has to outlive the request: while it exists, overlapping calls with a delay space
    // themselves after it.
    auto slot = state.Reserve(args.DelayTime);
    state.Sleep(slot.Wait());

    const HeaderMap headers = {{"Content-Type", "application/json"},
                               {"Authorization", "Bearer " + args.ApiKey}};
    auto posted = EnginePost(url, body, headers, client, true);
    if (posted.error) {
        return ChatPostFailure(
            posted, [](std::string_view m) { return ChatGPTReplyErrorMessage(m); },
            [](const Error& e) { return ChatGPTTransportError(e); });
    }
    auto reply = DecodeChatGPTNLPResponse(posted.value);
    if (reply.error) {
        return UndecodableReply(!proxy.empty(), posted.value);
    }
    // A reply can decode well and still carry the peer's error message, so this is checked before
    // its choices are read.
    if (!reply.value.error_message.empty()) {
        return Error(ChatGPTReplyErrorMessage(reply.value.error_message), ErrorKind::Refused);
    }
    std::string answer = ChatGPTAnswerText(reply.value);
    if (json_mode) {
        auto rebuilt = JsonModeAnswer(answer, args.Text, sent);
        if (rebuilt.error) {
            return rebuilt.error;
        }
        answer = std::move(rebuilt.value);
    }

    // A blank answer is a failure: it neither enters the conversation nor counts as a success
    // for the spacing.
    std::string translation = TgtFilterFormat(answer, args.Filter);
    if (IsBlank(translation)) {
        return Error("空内容, 无效的翻译结果");
    }
    // The conversation keeps the text as sent and the answer as it was before TgtFilterFormat; in
    // the JSON form that answer is the rebuilt lines, not the model's object.
    state.Accept(slot, {std::move(user), {"assistant", std::move(answer)}}, args.ContextCount);
    return translation;
}

} // namespace

Result<std::string> ChatGPTNLP(const ChatGPTNLPArgs& args)
{
    return ChatGPTNLP(args, SharedChatGPTState());
}

Result<std::string> ChatGPTNLP(const ChatGPTNLPArgs& args, ChatGPTState& state)
{
    // The slots share the prefix but not the server: each address waits out its own 429.
    return WithEngineFailure(
        "ChatGPT翻译失败: %v", args.Text, [&] { return Translate(args, state); }, "ChatGPT " + args.ApiAddr);
}

ChatGPTNLPArgs ChatArgsFromKey(const GeneralLLMKey& key)
{
    // Fields not set below keep their defaults, so until the caller fills them the text is empty
    // and no delay applies.
    ChatGPTNLPArgs a;
    a.ApiKey = key.ApiKey;
    a.Proxy = key.Proxy;
    a.ApiAddr = key.ApiAddr;
    a.Model = key.Model;
    a.Prompt = key.Prompt;
    a.ContextUse = key.ContextUse;
    a.ContextCount = static_cast<int>(key.ContextCount);
    a.IsJsonParseFormat = static_cast<int>(key.IsJsonParseFormat);
    a.JsonPrompt = key.JsonPrompt;
    a.ParseFormat = key.ParseFormat;
    return a;
}

} // namespace tolvi::api
