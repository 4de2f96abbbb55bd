/*
 * Reads, completes and saves the settings of one user, driven by one field table per record type.
 * Each table row becomes a descriptor of JSON key, member pointer and default rule, and
 * ForEachField walks these for encoding, decoding, defaults and boolean repair alike. A read
 * parses the text to an object, resolves the defaults that other modules supply, then decodes and
 * converts GlobalUserConfig in one Update. DecodeNotes carries the decoded keys from decoding to
 * the rules, which need them to tell a missing key from a zero. Saves and the removal of the local
 * copy share g_saveMutex.
 */
#include "core/config/user_config.h"

#include "core/atomic_file.h"
#include "core/config/config_files.h"
#include "core/failure_notice.h"
#include "core/logger/logger.h"
#include "core/run_folder.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <tuple>
#include <type_traits>

namespace tolvi {

ConfigStore<UserConfig> GlobalUserConfig;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 3> kTextMergeTypes = {"智能合并", "全部合并一起", "不合并全部拆分"};

// ---- Default rules (see user_config_fields.h) ----------------------------------------------

// What a rule may look at besides its own field.
struct RuleContext {
    // The top-level record even while a nested record's rules run, so a rule that reaches for a
    // sibling through it touches UserConfig, not the nested record.
    UserConfig& config;
    const std::set<std::string, std::less<>>* present; // decoded top-level keys; null in nested records
    std::string_view key;
    const std::string& nodeURL;
    const std::function<bool(std::string_view)>& isEngineDisplayName;

    // A key that was null or of the wrong type is not in the set either, so it counts as absent.
    // In nested records the answer is false, which means that rules built on it cannot notice a
    // missing nested key.
    bool Absent() const { return present != nullptr && present->find(key) == present->end(); }
};

struct None {
    template <typename T> void Apply(T&, const RuleContext&) const {}
};

// For texts whose empty value means "not set": a text the user emptied on purpose gets the default
// back too.
struct Empty {
    const char* value;
    explicit Empty(const char* v) : value(v) {}
    void Apply(std::string& field, const RuleContext&) const
    {
        if (field.empty()) {
            field = value;
        }
    }
};

// For fields where zero, false or empty is a real choice, so the value alone cannot show that it
// is missing. It replaces whatever the record held before, not just a fresh zero.
template <typename V> struct Absent {
    V value;
    explicit Absent(V v) : value(v) {}
    template <typename T> void Apply(T& field, const RuleContext& ctx) const
    {
        if (ctx.Absent()) {
            field = value;
        }
    }
};

// Both limits are allowed values: Within(1, 10, 5) keeps 1 and 10 and turns 0 or 11 into 5. An
// outlier is replaced by the default, not clamped to the nearer limit. The three arguments must
// have one type for V to be deduced.
template <typename V> struct Within {
    V low, high, value;
    Within(V l, V h, V v) : low(l), high(h), value(v) {}
    template <typename T> void Apply(T& field, const RuleContext&) const
    {
        if (field < low || field > high) {
            field = value;
        }
    }
};

template <typename V> struct AtLeast {
    V low, value;
    AtLeast(V l, V v) : low(l), value(v) {}
    template <typename T> void Apply(T& field, const RuleContext&) const
    {
        if (field < low) {
            field = value;
        }
    }
};

// The lower limit itself is refused and the upper one allowed: with (0, 2, 1) the value 0 becomes
// 1, while 2 stays. This suits sizes and rates for which zero means unset.
template <typename V> struct AboveUpTo {
    V low, high, value;
    AboveUpTo(V l, V h, V v) : low(l), high(h), value(v) {}
    template <typename T> void Apply(T& field, const RuleContext&) const
    {
        if (field <= low || field > high) {
            field = value;
        }
    }
};

// Needed when zero lies inside the range, since Within would then accept the zero of a missing
// key. The default comes first here, unlike in Within: AbsentOrOutside(5, 0, 10) sets 5 for a
// missing key or for 11, and keeps a stored 0.
template <typename V> struct AbsentOrOutside {
    V value, low, high;
    AbsentOrOutside(V v, V l, V h) : value(v), low(l), high(h) {}
    template <typename T> void Apply(T& field, const RuleContext& ctx) const
    {
        if (ctx.Absent() || field < low || field > high) {
            field = value;
        }
    }
};

// A hotkey with only one of its texts set is the user's choice and stays as it is.
struct HotkeyPair {
    std::string UserConfig::*second;
    const char* firstValue;
    const char* secondValue;
    HotkeyPair(std::string UserConfig::*s, const char* v1, const char* v2)
        : second(s), firstValue(v1), secondValue(v2)
    {
    }
    void Apply(std::string& field, const RuleContext& ctx) const
    {
        // Reached through the context, because the rule is handed just its own field but must
        // judge and fill both as a unit.
        std::string& other = ctx.config.*second;
        if (field.empty() && other.empty()) {
            field = firstValue;
            other = secondValue;
        }
    }
};

struct EngineName {
    const char* value;
    explicit EngineName(const char* v) : value(v) {}
    void Apply(std::string& field, const RuleContext& ctx) const
    {
        // Without a lookup function no name can be checked, so any text that is not empty is
        // accepted. With one, an empty or outdated name is replaced as soon as the function
        // refuses it.
        const bool known = ctx.isEngineDisplayName ? ctx.isEngineDisplayName(field) : !field.empty();
        if (!known) {
            field = value;
        }
    }
};

struct NodeDefault {
    void Apply(std::string& field, const RuleContext& ctx) const
    {
        // The URL is empty when no source for it was set, and the field then stays empty.
        if (field.empty()) {
            field = ctx.nodeURL;
        }
    }
};

struct ShadowByBgUse {
    void Apply(std::string& field, const RuleContext& ctx) const
    {
        if (field.empty()) {
            // The default follows the switch as it stands after decoding: with MangaBgColorUse on,
            // an empty field becomes "固定颜色", otherwise "自动识别".
            field = ctx.config.MangaBgColorUse ? "固定颜色" : "自动识别";
        }
    }
};

// Holds a reference to the list, while the descriptors live in a static table until the program
// ends. The list must therefore have static lifetime too. The comparison is exact, so a differing
// case or a stray space gives the default.
template <typename List> struct OneOf {
    const List& list;
    const char* value;
    OneOf(const List& l, const char* v) : list(l), value(v) {}
    void Apply(std::string& field, const RuleContext&) const
    {
        for (std::string_view choice : list) {
            if (field == choice) {
                return;
            }
        }
        field = value;
    }
};

// ---- Field tables --------------------------------------------------------------------------

template <typename Record, typename T, typename Rule> struct Field {
    const char* key;
    T Record::*member;
    Rule rule;
};

// The rule is taken as variadic arguments because the commas in one such as Within(1, 10, 5) would
// otherwise split it. The comma at the end joins the rows of a table, and the braces of std::tuple
// accept the last one.
#define TOLVI_FIELD(type, name, key, ...) Field<R, type, decltype(__VA_ARGS__)>{key, &R::name, __VA_ARGS__},

// Declared without a definition on purpose: kIsRecord tells records from plain values by whether
// Fields<T>::List() exists.
template <typename Record> struct Fields;

// The descriptors of one record, built once from its table.
#define TOLVI_FIELDS_OF(Record, TABLE)                                                                       \
    template <> struct Fields<Record> {                                                                      \
        using R = Record;                                                                                    \
        static const auto& List()                                                                            \
        {                                                                                                    \
            static const auto list = std::tuple{TABLE(TOLVI_FIELD)};                                         \
            return list;                                                                                     \
        }                                                                                                    \
    };

// A record type nested in another needs its own line here. Without it kIsRecord is false for the
// type, and its members are neither walked by Encode nor given their defaults by ApplyRules.
TOLVI_FIELDS_OF(KeyPair, TOLVI_KEY_PAIR_FIELDS)
TOLVI_FIELDS_OF(OCRKeyPair, TOLVI_OCR_KEY_PAIR_FIELDS)
TOLVI_FIELDS_OF(FontColorSet, TOLVI_FONT_COLOR_SET_FIELDS)
TOLVI_FIELDS_OF(SpeakersConfig, TOLVI_SPEAKERS_CONFIG_FIELDS)
TOLVI_FIELDS_OF(GeneralLLMKey, TOLVI_GENERAL_LLM_KEY_FIELDS)
TOLVI_FIELDS_OF(UserConfig, TOLVI_USER_CONFIG_FIELDS)

#undef TOLVI_FIELDS_OF
#undef TOLVI_FIELD

template <typename T, typename = void> constexpr bool kIsRecord = false;
template <typename T> constexpr bool kIsRecord<T, std::void_t<decltype(Fields<T>::List())>> = true;

template <typename Record, typename Visit> void ForEachField(Visit&& visit)
{
    // The fold over the comma operator visits the fields strictly in table order. As Json is an
    // ordered type, this is also the key order of the written text.
    std::apply([&](const auto&... field) { (visit(field), ...); }, Fields<Record>::List());
}

// ---- Encoding ------------------------------------------------------------------------------

template <typename T> Json Encode(const T& value)
{
    if constexpr (kIsRecord<T>) {
        Json out = Json::object();
        ForEachField<T>([&](const auto& field) { out[field.key] = Encode(value.*field.member); });
        return out;
    } else if constexpr (std::is_same_v<T, WordTable>) {
        Json out = Json::array(); // an empty table is [], never null
        for (const auto& row : value) {
            out.push_back(row);
        }
        return out;
    } else {
        // Plain values use the library's own conversion; a text is not checked for valid UTF-8
        // until the result is dumped.
        return Json(value);
    }
}

// ---- Decoding ------------------------------------------------------------------------------

struct DecodeNotes {
    std::set<std::string, std::less<>> present; // top-level keys that decoded
    std::vector<std::string> failed;            // keys (and rows) of the wrong type
};

// Declared ahead because records nest: the DecodeValue for records calls this, and this calls
// DecodeValue for each member.
template <typename Record>
void DecodeRecord(const Json& object, Record& record, const std::string& prefix, DecodeNotes& notes);

bool DecodeValue(const Json& j, bool& value, const std::string&, DecodeNotes&)
{
    if (!j.is_boolean()) {
        return false;
    }
    value = j.get<bool>();
    return true;
}

// Integral floats ("fontSize": 15.0) are accepted: other writers of the service copy may store
// every number as a float.
bool DecodeValue(const Json& j, int64_t& value, const std::string&, DecodeNotes&)
{
    // Must come before the signed test, since is_number_integer is true for unsigned numbers as
    // well. A value such as 9223372036854775808, one above the int64_t maximum, would otherwise be
    // converted to a wrong number instead of being refused.
    if (j.is_number_unsigned()) {
        const auto u = j.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return false;
        }
        value = static_cast<int64_t>(u);
        return true;
    }
    if (j.is_number_integer()) {
        value = j.get<int64_t>();
        return true;
    }
    if (j.is_number_float()) {
        const double d = j.get<double>();
        // Slightly below 2^63 (about 9.223e18), so the cast below stays defined. 15.0 passes and
        // gives 15; 15.5 and 1e19 are refused.
        constexpr double kLimit = 9.2e18;
        if (!std::isfinite(d) || d != std::trunc(d) || d < -kLimit || d > kLimit) {
            return false;
        }
        value = static_cast<int64_t>(d);
        return true;
    }
    return false;
}

bool DecodeValue(const Json& j, double& value, const std::string&, DecodeNotes&)
{
    if (!j.is_number()) {
        return false;
    }
    value = j.get<double>();
    return true;
}

bool DecodeValue(const Json& j, std::string& value, const std::string&, DecodeNotes&)
{
    if (!j.is_string()) {
        return false;
    }
    value = j.get<std::string>();
    return true;
}

// A row that is not a list of texts is dropped on its own; the rest of the table stays.
bool DecodeValue(const Json& j, WordTable& value, const std::string& key, DecodeNotes& notes)
{
    if (!j.is_array()) {
        return false;
    }
    // Filled on the side, so the field changes in one step and old rows do not mix with new ones.
    // From [["a","b"], 3, ["c",1]] one row remains, and "[1]" and "[2]" are noted after the key.
    // The key still counts as decoded.
    WordTable table;
    for (size_t i = 0; i < j.size(); ++i) {
        const Json& row = j[i];
        bool ok = row.is_array();
        for (size_t k = 0; ok && k < row.size(); ++k) {
            ok = row[k].is_string();
        }
        if (!ok) {
            notes.failed.push_back(key + "[" + std::to_string(i) + "]");
            continue;
        }
        table.push_back(row.get<std::vector<std::string>>());
    }
    value = std::move(table);
    return true;
}

template <typename Record, std::enable_if_t<kIsRecord<Record>, int> = 0>
bool DecodeValue(const Json& j, Record& value, const std::string& key, DecodeNotes& notes)
{
    if (!j.is_object()) {
        return false;
    }
    // True even when members inside failed: those are noted under "key.member" and reset on their
    // own, while the rest of the nested record is kept.
    DecodeRecord(j, value, key + ".", notes);
    return true;
}

// Each key on its own: a key the text lacks keeps the field's value, a null keeps it too (a null
// word table empties it), and a value of the wrong type resets the field so that it takes its
// default.
template <typename Record>
void DecodeRecord(const Json& object, Record& record, const std::string& prefix, DecodeNotes& notes)
{
    ForEachField<Record>([&](const auto& field) {
        const auto it = object.find(field.key);
        if (it == object.end()) {
            return;
        }
        auto& member = record.*field.member;
        using T = std::remove_reference_t<decltype(member)>;
        if (it->is_null()) {
            if constexpr (std::is_same_v<T, WordTable>) {
                member.clear();
            }
            return;
        }
        const std::string key = prefix + field.key;
        if (DecodeValue(*it, member, key, notes)) {
            // Nested keys are left out, as a nested key with the same name as a top-level one
            // would make that one look present.
            if (prefix.empty()) {
                notes.present.insert(field.key);
            }
        } else {
            // Clears the old value first: rules that test for empty or out of range would
            // otherwise see a valid earlier value and leave it.
            member = T{};
            notes.failed.push_back(key);
        }
    });
}

void LogFailedKeys(const std::string& where, const DecodeNotes& notes)
{
    if (!notes.failed.empty()) {
        LogWarning(where + ": values of the wrong type take their defaults: " + JoinKeys(notes.failed));
    }
}

// ---- Defaults ------------------------------------------------------------------------------

template <typename Record>
void ApplyRules(Record& record, UserConfig& config, const std::set<std::string, std::less<>>* present,
                const std::string& nodeURL, const std::function<bool(std::string_view)>& isEngineDisplayName)
{
    ForEachField<Record>([&](const auto& field) {
        auto& member = record.*field.member;
        const RuleContext ctx{config, present, field.key, nodeURL, isEngineDisplayName};
        field.rule.Apply(member, ctx);
        if constexpr (kIsRecord<std::remove_reference_t<decltype(member)>>) {
            // Nested records get null for the key set, since it holds only top-level names.
            ApplyRules(member, config, nullptr, nodeURL, isEngineDisplayName);
        }
    });
}

ConfigStore<UserConfigDefaultSources> g_sources;

// The defaults of other modules, looked up before the record's lock is taken.
struct ResolvedSources {
    std::string nodeURL;
    std::function<bool(std::string_view)> isEngineDisplayName;
};

ResolvedSources ResolveSources()
{
    const UserConfigDefaultSources sources = g_sources.Snapshot();
    // nodeURL is called here and only its result kept; isEngineDisplayName is merely copied and
    // gets called later, while the rules run inside Update.
    return {sources.nodeURL ? sources.nodeURL() : std::string(), sources.isEngineDisplayName};
}

// The rules do not read each other's fields, so the table's order serves for the documented one;
// the Microsoft switch comes last because it looks at every engine switch.
void Convert(UserConfig& c, const std::set<std::string, std::less<>>& present, const ResolvedSources& sources)
{
    ApplyRules(c, c, &present, sources.nodeURL, sources.isEngineDisplayName);
    const bool anyEngine = c.MicrosoftUse || c.TolviUse || c.TencentUse || c.BaiduUse || c.CaiyunPrivateUse ||
                           c.ChatgptPrivateUse || c.AliyunPrivateUse || c.YoudaoPrivateUse ||
                           c.XiaoniuPrivateUse || c.HuoshanPrivateUse || c.TgwUse || c.LlamaUse ||
                           c.GeneralLLMKey_1.SwitchUse || c.GeneralLLMKey_2.SwitchUse;
    if (!anyEngine) {
        c.MicrosoftUse = true;
    }
}

// Parses a settings text that must be a JSON object. The parser's own message quotes the text
// it stopped at, which may be a key or token, so the error names only the place.
Result<Json> ParseObject(std::string_view text)
{
    try {
        Json j = Json::parse(text);
        // Valid JSON such as [] or null is refused here, because the decoding that follows looks
        // up keys and needs an object.
        if (!j.is_object()) {
            return Error("the settings text is not a JSON object", ErrorKind::Decode);
        }
        return j;
    } catch (const Json::parse_error& e) {
        return Error("invalid JSON at byte " + std::to_string(e.byte), ErrorKind::Decode);
    } catch (const std::exception&) {
        // Failures other than a syntax error arrive here, for example a number too large for a
        // double such as 1e400, which the library reports as an out_of_range exception.
        return Error("invalid JSON", ErrorKind::Decode);
    }
}

const std::set<std::string>& QuotedBooleans()
{
    static const std::set<std::string> words = {"true", "True", "false", "False"};
    return words;
}

// Turns quoted booleans into real ones in place and returns whether it changed something. Only
// members of type bool are touched, so a text field holding "true" stays a text. Other spellings
// such as "TRUE" stay as well and later fail in DecodeValue.
template <typename Record> bool NormaliseBooleans(Json& object)
{
    bool changed = false;
    ForEachField<Record>([&](const auto& field) {
        using T = std::remove_reference_t<decltype(std::declval<Record&>().*field.member)>;
        const auto it = object.find(field.key);
        if (it == object.end()) {
            return;
        }
        if constexpr (std::is_same_v<T, bool>) {
            if (it->is_string() && QuotedBooleans().count(it->template get<std::string>()) > 0) {
                const std::string word = it->template get<std::string>();
                *it = (word == "true" || word == "True");
                changed = true;
            }
        } else if constexpr (kIsRecord<T>) {
            if (it->is_object()) {
                // The recursive call stands on the left of || so that it runs for every nested
                // record; the other way round, an earlier change would skip it.
                changed = NormaliseBooleans<T>(*it) || changed;
            }
        }
    });
    return changed;
}

// Held while the local file is written or removed, so that a removal cannot fall into the middle
// of a save.
std::mutex g_saveMutex;

} // namespace

void SetUserConfigDefaultSources(UserConfigDefaultSources sources)
{
    g_sources.Set(std::move(sources));
}

bool IsPlainUserName(std::string_view user)
{
    // The length 3 is needed because the list contains a NUL: without it the view would end there
    // and names with an embedded NUL would pass. "a.b" is accepted, while "..", "a/b" and "a\b"
    // are refused, which keeps the path inside ./config.
    return !user.empty() && user != "." && user != ".." &&
           user.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<std::string> LocalUserConfigPath(std::string_view user)
{
    if (!IsPlainUserName(user)) {
        return Error("用户名不能用作配置文件名", ErrorKind::Invalid);
    }
    return "./config/" + std::string(user) + ".json";
}

std::string UserConfigJson(const UserConfig& config, bool indented)
{
    // An indent of -1 gives a single line. The replace handler puts U+FFFD for invalid UTF-8
    // bytes, where the default handler would throw and the save would be lost.
    return Encode(config).dump(indented ? 4 : -1, ' ', false, Json::error_handler_t::replace);
}

// Hands back the very same text when nothing needed repair, and also when the text cannot be
// parsed, leaving the error to ParseObject. ReadLocalUserConfig does not call it, so a quoted
// boolean in the local file counts as a wrong type.
std::string UserConfigFilter(std::string_view text)
{
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !NormaliseBooleans<UserConfig>(j)) {
        return std::string(text);
    }
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Takes no values from the text: it is decoded into a scratch record only to learn which keys it
// holds, and the rules then run on GlobalUserConfig. If parsing fails the set stays empty, so the
// rules for absent keys set all their defaults.
void UserConfigConvert(std::string_view text)
{
    DecodeNotes notes;
    const Result<Json> parsed = ParseObject(text);
    if (parsed.Ok()) {
        UserConfig scratch;
        DecodeRecord(parsed.value, scratch, "", notes);
    } else {
        LogError(parsed.error.Text());
    }
    const ResolvedSources sources = ResolveSources();
    GlobalUserConfig.Update([&](UserConfig& c) { Convert(c, notes.present, sources); });
}

// Returns before GlobalUserConfig is touched when the name, the read or the parse fails, so the
// record in memory survives these errors. Values of the wrong type are no error: they are reset,
// logged and told in a notice.
Error ReadLocalUserConfig(std::string_view user)
{
    const Result<std::string> path = LocalUserConfigPath(user);
    if (!path.Ok()) {
        return path.error;
    }
    RemoveLeftoverTemporaries(std::filesystem::path(path.value).parent_path().string());
    const Result<std::string> read = ReadWholeFile(path.value);
    if (!read.Ok()) {
        return read.error;
    }
    const Result<Json> parsed = ParseObject(read.value);
    if (!parsed.Ok()) {
        const Result<std::string> kept = KeepUnreadableCopy(path.value, read.value);
        if (kept.Ok()) {
            LogWarning("the unreadable user settings file is kept as " + kept.value);
        } else {
            LogError("keeping the unreadable user settings file failed: " + kept.error.Text());
        }
        return parsed.error;
    }
    const ResolvedSources sources = ResolveSources();
    DecodeNotes notes;
    // Decoding and defaults share one Update, so the record is not released half done, with reset
    // fields still lacking their defaults. Decoding goes over the current record: a key the file
    // lacks keeps its present value unless its rule replaces it.
    GlobalUserConfig.Update([&](UserConfig& c) {
        DecodeRecord(parsed.value, c, "", notes);
        Convert(c, notes.present, sources);
    });
    LogFailedKeys(path.value, notes);
    // The next save writes the whole record with the defaults in place of the wrong values, so
    // the file as it was is copied aside now, and the user told which settings were reset.
    const std::string key = "read:" + path.value;
    // A read without wrong values withdraws the notice that an earlier read of the same file may
    // have raised.
    if (notes.failed.empty()) {
        ClearFailureNotice(key);
    } else {
        RaiseFailureNotice({key, "读取用户设置失败",
                            "用户设置文件 " + path.value + " 中 " + JoinKeys(notes.failed) +
                                " 的值无法识别, 已改用默认值, 其余设置照常读取.\n" +
                                KeepCopyForNotice(path.value, read.value)});
    }
    return {};
}

Error ReadUserConfig(const UserConfigFetch& fetch)
{
    const Result<std::string> fetched = fetch();
    if (!fetched.Ok()) {
        return fetched.error;
    }
    const ResolvedSources sources = ResolveSources();
    if (fetched.value.empty()) {
        // The braces make an empty set, not a null one: each top-level key counts as absent, so
        // rules such as Absent overwrite what the record holds, while the others only fill gaps.
        GlobalUserConfig.Update([&](UserConfig& c) { Convert(c, {}, sources); });
        return {};
    }
    const Result<Json> parsed = ParseObject(UserConfigFilter(fetched.value));
    if (!parsed.Ok()) {
        const Error err = parsed.error.Wrap("获取用户配置失败: %v");
        LogError(err.Text());
        return err;
    }
    DecodeNotes notes;
    GlobalUserConfig.Update([&](UserConfig& c) {
        DecodeRecord(parsed.value, c, "", notes);
        Convert(c, notes.present, sources);
    });
    // Wrong types in the service copy are only logged; unlike for the local file, no copy is kept
    // and no notice raised.
    LogFailedKeys("the service copy of the user settings", notes);
    return {};
}

Error SaveLocalUserConfig(std::string_view user)
{
    return SaveLocalUserConfig(user, GlobalUserConfig.Snapshot());
}

Error SaveLocalUserConfig(std::string_view user, const UserConfig& config)
{
    Error err = WriteLocalUserConfig(user, config);
    // Callers may ignore the error: the user hears of it here, once until a save succeeds.
    if (err) {
        TellFailedUserConfigSave(user, err, "本次运行中的设置仍然有效, 但没有保存到本机");
    }
    return err;
}

namespace {

// Built from the name directly and not through LocalUserConfigPath, which gives no path for a
// refused name, although that failure needs a key too. Clearing and raising must both use this
// key, or a notice would outlive the next successful save.
std::string SaveNoticeKey(std::string_view user)
{
    return "save:./config/" + std::string(user) + ".json";
}

} // namespace

// Logs a failure but raises no notice, so a caller that uses this directly must tell the user
// itself, with TellFailedUserConfigSave. A success clears the notice of earlier failures.
Error WriteLocalUserConfig(std::string_view user, const UserConfig& config)
{
    const Result<std::string> path = LocalUserConfigPath(user);
    Error err = path.error;
    if (path.Ok()) {
        std::lock_guard lock(g_saveMutex);
        const std::string text = UserConfigJson(config, true) + "\n";
        const std::string folder = std::filesystem::path(path.value).parent_path().string();
        err = CreateFolders(folder, kConfigFolderMode);
        if (!err) {
            // Done under the lock, so the cleanup cannot take away a temporary that another save
            // through this method is still writing.
            RemoveLeftoverTemporaries(folder);
            err = WriteFileAtomic(path.value, text, kConfigFileMode);
        }
    }
    if (!err) {
        ClearFailureNotice(SaveNoticeKey(user));
        return {};
    }
    err = err.WithText("保存用户配置失败: " + err.Text());
    LogError(err.Text());
    return err;
}

void TellFailedUserConfigSave(std::string_view user, const Error& err, const std::string& afterwards)
{
    const std::string key = SaveNoticeKey(user);
    const std::string ending = "\n" + afterwards;
    for (const FailureNotice& notice : RaisedFailureNotices()) {
        // The same failure can have different consequences, given in `afterwards`. A raised notice
        // with another ending is cleared first, so the new one does not meet an outdated text
        // under its key; one with the same ending is left alone.
        if (notice.key == key && !notice.text.ends_with(ending)) {
            ClearFailureNotice(key);
        }
    }
    RaiseFailureNotice({key, "保存用户设置失败", err.Text() + ending, FolderWriteCause("./config")});
}

// Returns false only when the removal itself fails. A name that cannot be a file name has no copy
// and gives true. symlink_status looks at the link itself, so a symbolic link does not count as a
// file and is left in place.
bool DropLocalUserConfig(std::string_view user)
{
    const Result<std::string> path = LocalUserConfigPath(user);
    if (!path.Ok()) {
        return true;
    }
    std::lock_guard lock(g_saveMutex);
    std::error_code ec;
    // Only a file is a copy: whatever else stands at its place (and made the save fail) stays.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path.value, ec))) {
        return true;
    }
    // A file that vanished since the check makes remove return false without setting an error; the
    // goal is reached then, and the method returns true.
    if (std::filesystem::remove(path.value, ec)) {
        LogWarning("the outdated local copy of the user settings is removed", {{"path", path.value}});
    } else if (ec) {
        LogError("removing the outdated local copy of the user settings failed: " + ec.message());
        return false;
    }
    return true;
}

// Presents the separate Chatgpt fields in the shape of a general LLM key. SwitchUse is not filled
// in and keeps its initial value, so whether the engine is on must be read from the config, not
// from the result.
GeneralLLMKey ChatgptKey(const UserConfig& config)
{
    GeneralLLMKey key;
    key.ApiKey = config.ChatgptAPI;
    key.Proxy = config.ChatgptProxy;
    key.ApiAddr = config.ChatgptApiAddr;
    key.Model = config.ChatgptModel;
    key.ContextUse = config.ChatgptContextUse;
    key.ContextCount = config.ChatgptContextCount;
    key.Prompt = config.ChatgptPrompt;
    key.JsonPrompt = config.ChatgptJsonPrompt;
    key.ParseFormat = config.ChatgptParseFormat;
    key.IsJsonParseFormat = config.ChatgptIsJsonParseFormat;
    return key;
}

} // namespace tolvi
