#pragma once

// The OpenAI-compatible chat client behind three engines: "chatgpt" and the general slots
// "general_llm_1" and "general_llm_2" differ only in the settings the caller puts into the
// argument record.
//
//   ChatGPTNLPArgs args;
//   args.ApiKey = cfg.ChatgptAPI; args.ApiAddr = cfg.ChatgptApiAddr; ... args.Text = source;
//   auto r = ChatGPTNLP(args);
//   if (r.error) show(r.error.Text()); // "ChatGPT翻译失败: ..."
//
// Every call shares one kept conversation and one "last success" moment (ChatGPTState), whichever
// slot, window or pipeline makes it.

#include "api/llm_chat.h"
#include "api/placeholders.h"
#include "core/config/user_config.h"
#include "core/result.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::api {

// The request form that sends the lines as one JSON object.
inline constexpr int ChatGPTJsonParseFormat = 2;

struct ChatGPTNLPArgs {
    std::string ApiKey;  // sent as the bearer token
    std::string Proxy;   // empty for a direct connection
    std::string ApiAddr; // as the user entered it
    std::string Model;
    std::string Prompt; // the instruction of the line form
    bool ContextUse = false;
    int ContextCount = 0; // exchanges the kept conversation holds at most
    std::string Text;     // the source, lines separated by "\n"
    int DelayTime = 0;    // seconds between successful requests; 0 for none
    WordTable Filter;
    std::string Language;      // target language code
    int IsJsonParseFormat = 0; // ChatGPTJsonParseFormat for the JSON form, anything else the line form
    std::string JsonPrompt;    // the instruction of the JSON form
    std::string ParseFormat;   // a JSON object whose members the request body gains, or empty
};

// The request fields a chat-model slot sets: key, proxy, address, model, context and the two
// request forms. Text, delay, word table and language stay for the caller.
ChatGPTNLPArgs ChatArgsFromKey(const GeneralLLMKey& key);

// Seams of ChatGPTState for tests: the clock, the wait, and the client's time-out.
struct ChatGPTHooks {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::steady_clock::duration)> sleep;
    std::chrono::milliseconds timeout = std::chrono::seconds(180);
};

// The conversation and the pacing shared by every ChatGPTNLP call, behind one lock.
class ChatGPTState {
public:
    using Clock = std::chrono::steady_clock;
    using Hooks = ChatGPTHooks;

    ChatGPTState() : ChatGPTState(Hooks{}) {}
    explicit ChatGPTState(Hooks hooks);
    ChatGPTState(const ChatGPTState&) = delete;
    ChatGPTState& operator=(const ChatGPTState&) = delete;

    // A request's place in time. While a call holds one, later calls space themselves after it
    // as if it had already succeeded, so calls that overlap do not all fire at once. Released when
    // it goes out of scope.
    class Slot {
    public:
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&&) = delete;
        ~Slot();
        // How long the call waits before it sends.
        Clock::duration Wait() const { return m_wait; }

    private:
        friend class ChatGPTState;
        Slot(ChatGPTState* state, std::multiset<Clock::time_point>::iterator it, Clock::duration wait)
            : m_state(state), m_it(it), m_wait(wait)
        {
        }
        ChatGPTState* m_state;
        std::multiset<Clock::time_point>::iterator m_it;
        Clock::duration m_wait;
    };

    // Reserves the next request: with `delay_seconds` above 0 the wait is what is missing from
    // that many whole seconds since the last success (or the latest slot still in flight).
    Slot Reserve(int delay_seconds);
    // Waits on the calling thread.
    void Sleep(Clock::duration wait) const;
    // An accepted answer: the exchange enters the conversation, which is then cut to `keep`
    // exchanges, and the last-success moment becomes now. Releases the slot.
    void Accept(Slot& slot, ChatExchange exchange, int keep);

    // Both messages of every kept exchange, oldest first.
    std::vector<ChatGPTMessages> ContextMessages() const;
    std::vector<ChatExchange> ChatGPTContext() const;
    std::optional<Clock::time_point> ChatGPTLastTime() const;
    std::chrono::milliseconds Timeout() const { return m_hooks.timeout; }

private:
    void Release(Slot& slot);

    Hooks m_hooks;
    mutable std::mutex m_mutex;
    ExchangeHistory m_context;
    std::optional<Clock::time_point> m_lastTime;
    std::multiset<Clock::time_point> m_inFlight;
};

// The state of the running program.
ChatGPTState& SharedChatGPTState();

// One translation: the translation, or an error "ChatGPT翻译失败: ..." (already logged).
Result<std::string> ChatGPTNLP(const ChatGPTNLPArgs& args);
Result<std::string> ChatGPTNLP(const ChatGPTNLPArgs& args, ChatGPTState& state);

// The steps of a call, for the callers that need one and for tests.

// The address posted to: an address with "/v" and a digit anywhere, or one already naming
// "chat/completions", is used as it is; any other gets "/" (when missing) and
// "v1/chat/completions".
std::string ChatGPTRequestURL(std::string_view api_addr);

// The proxy URL of a proxy setting: "http://" in front unless it names a scheme; an address that
// does not parse fails with the parser's message.
Result<std::string> ChatGPTProxyURL(std::string_view proxy);

// The instruction as sent: the placeholder note added when `sent_text` holds a placeholder, and
// "简体中文" replaced by the target language's name.
std::string ChatGPTInstruction(std::string_view instruction, std::string_view sent_text,
                               std::string_view language);

// "user" for the models that take no system message ("o1-", "o3-"), else "system".
std::string ChatGPTInstructionRole(std::string_view model);

// The request body: model, messages, stream false, plus every member of `parse_format` (a JSON
// object text) that the body does not have yet.
std::string ChatGPTRequestBody(std::string_view model, const std::vector<ChatGPTMessages>& messages,
                               std::string_view parse_format);

// The JSON form's request text: a compact object whose keys are the distinct lines of `text` in
// byte order, every value empty.
std::string JsonModeText(std::string_view text);

// The JSON form's answer rebuilt line by line from `source_text`: each line becomes the answer
// object's value for the key the model was sent (`sent_text` is the object as sent, placeholders
// and all), or for the line itself, and stays as it is when the object has neither. The object is
// the stretch of `answer` from its first "{" to its last "}"; an answer without a decodable
// object of texts fails with the decoder's message.
Result<std::string> JsonModeAnswer(std::string_view answer, std::string_view source_text,
                                   std::string_view sent_text);

// A reply's answer: per choice, what follows the last "</think>" and then what follows the last
// "Reasoned for a couple of seconds", each trimmed; the choices joined with "\n".
std::string ChatGPTAnswerText(const ChatGPTNLPResponse& reply);

} // namespace tolvi::api
