#pragma once

// What the outside translation engines share: the target-language value each engine's request
// carries for a system language code, the language names of the chat prompts, the engines' error
// tables, and the rules that turn an engine's failure into the text the user sees. Built once when
// the program loads and only read afterwards, so the engine tasks read them without a lock.

#include "core/model/language_tables.h"
#include "core/result.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi {

// Target-language maps: system code ("JAP", "ENG", "KOR", "CHS", "TC", "RU") → engine value.
extern const TextMap AliyunLanguageMap;
extern const TextMap BaiduLanguageMap;
extern const TextMap CaiyunLanguageMap; // "auto2<target>": the request asks for detection
extern const TextMap HuoshanLanguageMap;
extern const TextMap MicrosoftLanguageMap;
extern const TextMap TencentLanguageMap;
extern const TextMap XiaoniuLanguageMap;
extern const TextMap YoudaoLanguageMap;
// System code → the language name the chat prompt names ("CHS" → "简体中文").
extern const TextMap LLMLanguageNameMap;

// The value of `code` in a language map; a code the map lacks (the empty code too) gives the empty
// text, which the client sends unchanged.
std::string_view LanguageValue(const TextMap& map, std::string_view code);

// Engine error tables: the code an engine's reply carries → the message shown to the user.
extern const TextMap BaiduNLPErrorCodeMap;                   // key: the reply's error_code
extern const std::map<int, std::string> HuoshanErrorCodeMap; // key: Error.CodeN of ResponseMetadata
extern const TextMap XIAONIU_ERROR_CODE_MAP;                 // key: the reply's error_code
extern const TextMap YOUDAO_ERROR_CODE_MAP;                  // key: the reply's errorCode
extern const TextMap CaiyunNLPErrorCodeMap;                  // key: the reply's whole message

// The message of a failed engine reply. Each is called once the reply reports a failure (a
// non-empty error_code, an errorCode other than "0", a non-empty Message or message); the client
// wraps the result with its own prefix.
// Baidu translation: the table message, else "<error_code>-<error_msg>".
std::string BaiduNLPErrorMessage(std::string_view error_code, std::string_view error_msg);
// NiuTrans: the same rule on its own table.
std::string XiaoniuErrorMessage(std::string_view error_code, std::string_view error_msg);
// Youdao: the table message, else "errorCode-<errorCode>".
std::string YoudaoErrorMessage(std::string_view error_code);
// Volcengine: the table message for CodeN; else "<CodeN>-<Message>" when CodeN is not 0; else
// "<Code>-<Message>".
std::string HuoshanErrorMessage(int code_n, std::string_view code, std::string_view message);
// Caiyun: the table message when `message` is exactly a key, else `message` itself.
std::string CaiyunErrorMessage(std::string_view message);

// The chat models' error tables, tried in the order listed.
struct ChatGPTErrorRow {
    std::string key;     // a text that may occur anywhere in the reply's error message
    std::string message; // what the user sees
};
extern const std::vector<ChatGPTErrorRow> ChatGPTErrorCodeMap;

// A pattern of literal text where "." stands for any one character but a line break and ".+?" for
// a run of at least one such character. It matches anywhere in a text.
class ErrorPattern {
public:
    explicit ErrorPattern(std::string pattern);
    const std::string& Text() const { return m_pattern; }
    bool Matches(std::string_view text) const;

private:
    // Runs of literal text (with "." wildcards) that ".+?" separates.
    std::vector<std::string> m_pieces;
    std::string m_pattern;
};

struct ChatGPTErrorRegexpRow {
    ErrorPattern pattern;
    std::string message;
    // The transport failures the pattern stands for: our HTTP layer words its failures in its own
    // way, so a failure of one of these kinds counts as a match too.
    std::vector<ErrorKind> kinds;
};
extern const std::vector<ChatGPTErrorRegexpRow> ChatGPTErrorRegexp;

// The text of a chat reply that decoded and carries a non-empty error message: the first row of
// ChatGPTErrorCodeMap whose key occurs in it, else the first matching pattern's message, else the
// message unchanged.
std::string ChatGPTReplyErrorMessage(std::string_view message);

// A failed chat request's transport error: the first row of ChatGPTErrorRegexp that matches the
// failure (by kind or by text) turns it into "<row message>: <failure text>", kind and status kept;
// otherwise the failure is returned unchanged. A rewritten time-out ("调用超时, 请尝试重试") is not
// a match.
Error ChatGPTTransportError(const Error& failure);

} // namespace tolvi
