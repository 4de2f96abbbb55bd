#pragma once

// The per-user settings: OCR source, engine switches and keys, LLM settings, the word table,
// hotkeys, colours and fonts, read-aloud and the manga workbench's settings. A local copy lives
// in ./config/<user>.json and a copy on the account service.
//
// At login the record is read with ReadLocalUserConfig, or with ReadUserConfig from the service
// copy; every module then reads and changes it through GlobalUserConfig (see config_store.h).
// Engine tasks take what they need once per cycle:
//
//   const UserConfig cfg = GlobalUserConfig.Snapshot();
//   GlobalUserConfig.Update([](UserConfig& c) { c.BaiduUse = true; });
//   SaveLocalUserConfig(GlobalLocalYamlConfig.Read([](const auto& c) { return c.User; }));
//   const std::string upload = UserConfigJson(GlobalUserConfig.Snapshot()); // the service copy
//
// Logging out resets it: GlobalUserConfig.Set(UserConfig{}).

#include "core/config/config_store.h"
#include "core/config/user_config_fields.h"
#include "core/result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi {

// The word table: rows of source word, replacement and scope ("原文", "译文" or "固定翻译"; a row
// without a scope counts as "原文"). Rows may be shorter than three texts.
using WordTable = std::vector<std::vector<std::string>>;

#define TOLVI_DECLARE_FIELD(type, name, key, ...) type name{};

struct KeyPair {
    TOLVI_KEY_PAIR_FIELDS(TOLVI_DECLARE_FIELD)
    bool operator==(const KeyPair&) const = default;
};

struct OCRKeyPair {
    TOLVI_OCR_KEY_PAIR_FIELDS(TOLVI_DECLARE_FIELD)
    bool operator==(const OCRKeyPair&) const = default;
};

// The display colour of each engine's result and of the source text ("#RRGGBB").
struct FontColorSet {
    TOLVI_FONT_COLOR_SET_FIELDS(TOLVI_DECLARE_FIELD)
    bool operator==(const FontColorSet&) const = default;
};

struct SpeakersConfig {
    TOLVI_SPEAKERS_CONFIG_FIELDS(TOLVI_DECLARE_FIELD)
    bool operator==(const SpeakersConfig&) const = default;
};

// One general (OpenAI-compatible) chat-model slot.
struct GeneralLLMKey {
    TOLVI_GENERAL_LLM_KEY_FIELDS(TOLVI_DECLARE_FIELD)
    bool operator==(const GeneralLLMKey&) const = default;
};

struct UserConfig {
    TOLVI_USER_CONFIG_FIELDS(TOLVI_DECLARE_FIELD)
    bool operator==(const UserConfig&) const = default;
};

#undef TOLVI_DECLARE_FIELD

inline constexpr const char* kDefaultEngineColor = "#5B8FF9";
inline constexpr const char* kDefaultSpeaker = "特别周 Special Week (Umamusume Pretty Derby)";
inline constexpr const char* kDefaultChatgptApiAddr = "https://api.openai.com/v1/chat/completions";
inline constexpr const char* kDefaultGeneralLLMApiAddr = "https://api.deepseek.com/chat/completions";
inline constexpr const char* kDefaultGeneralLLMPrompt =
    "将我给的原文翻译为为简体中文, 注意保留换行符和格式, 不要解释直接给出译文";
// The system prompt of the line-by-line request form.
inline constexpr const char* kDefaultChatgptPrompt =
    "你是一个翻译引擎。\n根据原文逐行翻译，将每行原文翻译为简体中文。\n保留每行文本的原始格式，"
    "并根据所需格式输出翻译后的文本。\n在翻译文本时，请严格注意以下几个方面：\n首先，"
    "一些完整的文本可能会被分成不同的行。请严格按照每行的原始文本进行翻译，不要偏离原文。\n其次，"
    "无论句子的长度如何，每行都是一个独立的句子，确保不要将多行合并成一个翻译。\n第三，"
    "在每行文本中，转义字符（例如\\, \r, 和\n）等特殊符号不需要翻译或更改，应保持原样。";
// The prompt of the JSON request form.
inline constexpr const char* kDefaultJsonPrompt =
    "我将给你发送JSON格式的内容, 每个key都是一段待翻译文本内容, value都是空字符串. \n"
    "我需要你把每个key的原文内容翻译为简体中文, 然后填到value里, 请注意不要对翻译做解释, "
    "直接给出译文即可. \n然后保持原JSON格式字符串返回给我, ";

extern ConfigStore<UserConfig> GlobalUserConfig;

// Defaults that come from tables kept by other modules, handed in once at start-up (before the
// first login). Without `nodeURL` an empty NodeURL stays empty; without `isEngineDisplayName` a
// non-empty MangaTrans is kept and an empty one becomes "微软". `isEngineDisplayName` runs under
// GlobalUserConfig's lock and must not touch that record.
struct UserConfigDefaultSources {
    std::function<std::string()> nodeURL;                      // the config centre's OCR endpoint
    std::function<bool(std::string_view)> isEngineDisplayName; // a display name of TransTypeMap
};
void SetUserConfigDefaultSources(UserConfigDefaultSources sources);

// The ChatGPT settings in the shape of a general chat-model slot.
GeneralLLMKey ChatgptKey(const UserConfig& config);

// True when `user` can name a file directly in ./config: not empty, not "." or "..", and without
// "/", "\" or NUL (the name may come from a service reply).
bool IsPlainUserName(std::string_view user);
// "./config/<user>.json", or an ErrorKind::Invalid error for a name that is not plain.
Result<std::string> LocalUserConfigPath(std::string_view user);

// Reads the user's local copy into GlobalUserConfig and applies UserConfigConvert with the file's
// own text, so that keys the file lacks get the same defaults as in a service copy. A missing
// file (ErrorKind::NotFound), an unreadable one (ErrorKind::Permission when access was refused)
// and one that is no JSON object (ErrorKind::Decode; kept as "<path>.bad") are errors and leave
// the record unchanged. A value of the wrong type is no error: its field takes its default, the
// file as read is kept as "<path>.bad" before a save can write over it, and the failure notice
// "read:<path>" tells which settings were reset and where the copy is.
Error ReadLocalUserConfig(std::string_view user);

// The service fetch: the settings JSON text of the service copy (empty when the service holds
// none), or the client's error. Start-up binds it to the account client.
using UserConfigFetch = std::function<Result<std::string>()>;

// Reads the service copy into GlobalUserConfig: the fetch's error is returned unchanged, an empty
// copy gives all defaults, a copy that is no JSON object gives "获取用户配置失败: %v".
Error ReadUserConfig(const UserConfigFetch& fetch);

// Writes GlobalUserConfig to the user's local copy atomically (0600, indented by four spaces).
// A failure is logged, raised as the failure notice "save:./config/<user>.json" (cleared by the
// next success; see TellFailedUserConfigSave) and returned; the old file stays whole and callers
// may ignore the error.
Error SaveLocalUserConfig(std::string_view user);
// The same for a record taken earlier.
Error SaveLocalUserConfig(std::string_view user, const UserConfig& config);

// The same write without the notice of a failure, for a caller that tells it once it knows what
// becomes of the change (a save that uploads the snapshot it writes); a success still clears it.
Error WriteLocalUserConfig(std::string_view user, const UserConfig& config);

// Raises the notice of the failed save `err` of the user's local copy, ending with `afterwards`:
// what becomes of the change. A standing notice that ends otherwise is replaced, so the user
// hears when that changes; none is raised while a notice of the same cause stands (a disk that
// takes no writes, see FolderWriteCause).
void TellFailedUserConfigSave(std::string_view user, const Error& err, const std::string& afterwards);

// Removes the user's local copy when it is a file (not whatever else stands at its place): a
// copy that a failed save left older than the service's must not be read first at the next login.
// True when no such copy is left: removed, or none was there.
bool DropLocalUserConfig(std::string_view user);

// The JSON text of a record, keys in field order: compact (the service copy) or indented by four
// spaces (the local copy).
std::string UserConfigJson(const UserConfig& config, bool indented = false);

// Turns the quoted booleans "true", "True", "false" and "False" into JSON booleans where the
// record's field is a boolean. Text anywhere else (prompts, word-table rows) is left alone, and a
// text that is no JSON object comes back unchanged.
std::string UserConfigFilter(std::string_view text);

// Applies the defaults to GlobalUserConfig; keys missing from `text` (or holding a value of the
// wrong type) get their absent-key defaults.
void UserConfigConvert(std::string_view text);

} // namespace tolvi
