#include "core/config/local_yaml_config.h"

#include "core/atomic_file.h"
#include "core/config/config_files.h"
#include "core/config/yaml_error.h"
#include "core/failure_notice.h"
#include "core/logger/logger.h"
#include "core/run_folder.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <tuple>

namespace tolvi {

ConfigStore<LocalYamlConfig> GlobalLocalYamlConfig;

namespace {

// One key of a YAML mapping and the member it fills; the lists below are in file order.
template <typename Record, typename T> struct Field {
    const char* key;
    T Record::*member;
};

template <typename Record> struct Fields;

// clang-format off
template <> struct Fields<Range> {
    static constexpr auto list = std::tuple{
        Field{"h", &Range::H},
        Field{"w", &Range::W},
        Field{"x", &Range::X},
        Field{"y", &Range::Y},
    };
};

template <> struct Fields<Coordinate> {
    static constexpr auto list = std::tuple{
        Field{"x", &Coordinate::X},
        Field{"y", &Coordinate::Y},
        Field{"w", &Coordinate::W},
    };
};

// The keys are the field names in lower case.
template <> struct Fields<MangaStyleTemplate> {
    using M = MangaStyleTemplate;
    static constexpr auto list = std::tuple{
        Field{"name", &M::Name},
        Field{"fonttype", &M::FontType},
        Field{"fontsizeuse", &M::FontSizeUse},
        Field{"fontsize", &M::FontSize},
        Field{"fontcoloruse", &M::FontColorUse},
        Field{"fontcolor", &M::FontColor},
        Field{"shadowsize", &M::ShadowSize},
        Field{"bgcoloruse", &M::BgColorUse},
        Field{"shadowcolortype", &M::ShadowColorType},
        Field{"shadowcolor", &M::ShadowColor},
        Field{"alignment", &M::Alignment},
        Field{"textlineheight", &M::TextLineHeight},
        Field{"textspacing", &M::TextSpacing},
        Field{"layouthor", &M::LayoutHor},
        Field{"layoutver", &M::LayoutVer},
        Field{"fontbold", &M::FontBold},
    };
};

template <> struct Fields<LocalYamlConfig> {
    using C = LocalYamlConfig;
    static constexpr auto list = std::tuple{
        Field{"auto_login", &C::AutoLogin},
        Field{"manga_dir_path", &C::MangaDirPath},
        Field{"last_manga_dir_path", &C::LastMangaDirPath},
        Field{"ocr_cmd_path", &C::OCRCommandPath},
        Field{"password", &C::Password},
        Field{"range1", &C::Range1},
        Field{"range2", &C::Range2},
        Field{"range3", &C::Range3},
        Field{"range4", &C::Range4},
        Field{"screen_scale_rate", &C::ScreenScaleRate},
        Field{"translation_ui_coordinate", &C::TranslationUICoordinate},
        Field{"user", &C::User},
        Field{"version", &C::Version},
        Field{"sync_db", &C::SyncDB},
        Field{"similar_score", &C::SimilarScore},
        Field{"user_token", &C::UserToken},
        Field{"range_index", &C::RangeIndex},
        Field{"tts_cmd_path", &C::TTSCommandPath},
        Field{"rdr_cmd_path", &C::RDRCommandPath},
        Field{"llamacommandpath", &C::LlamaCommandPath},
        Field{"tgwcommandpath", &C::TgwCommandPath},
        Field{"ppc_cmd_path", &C::PPCCommandPath},
        Field{"manga_debug", &C::MangaDebug},
        Field{"mobile", &C::Mobile},
        Field{"email", &C::Email},
        Field{"refresh_token", &C::RefreshToken},
        Field{"isr_use", &C::ISRUse},
        Field{"isr_cmd_path", &C::ISRCommandPath},
        Field{"isr_device_id", &C::ISRDeviceID},
        Field{"denoising_use", &C::DenoisingUse},
        Field{"denoising_level", &C::DenoisingLevel},
        Field{"isr_level", &C::ISRLevel},
        Field{"rdr_v2_cmd_path", &C::RdrV2CommandPath},
        Field{"mode_keep_choose", &C::ModeKeepChoose},
        Field{"manga_style_template_list", &C::MangaStyleTemplateList},
        Field{"manga_rdr_browser", &C::MangaRdrBrowser},
        Field{"real_time_guide_displayed", &C::RealTimeGuideDisplayed},
        Field{"manga_guide_displayed", &C::MangaGuideDisplayed},
        Field{"cover_switch_tip_displayed", &C::CoverSwitchTipDisplayed},
        Field{"screen_cast_restore_token", &C::ScreenCastRestoreToken},
    };
};
// clang-format on

template <typename T, typename = void> constexpr bool kIsRecord = false;
template <typename T> constexpr bool kIsRecord<T, std::void_t<decltype(Fields<T>::list)>> = true;

template <typename T> constexpr bool kIsList = false;
template <typename T> constexpr bool kIsList<std::vector<T>> = true;

template <typename Record, typename Visit> void ForEachField(Visit&& visit)
{
    std::apply([&](const auto&... field) { (visit(field), ...); }, Fields<Record>::list);
}

// ---- Writing -------------------------------------------------------------------------------

// Whether a plain scalar `text` would read back as something other than that text in a YAML 1.1
// reader (PyYAML's resolvers, with the short booleans y/n of YAML 1.1) or a YAML 1.2 core
// reader: booleans, nulls, integers in any base, floats, sexagesimals, dates and the merge and
// value keys. yaml-cpp quotes only some of them on its own.
bool ResolvesToAnotherType(const std::string& text)
{
    static const std::regex other(
        // null
        "~|null|Null|NULL|"
        // booleans
        "y|Y|n|N|yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF|"
        // integers: 1.1 binary, octal, decimal, hex, sexagesimal; 1.2 octal
        "[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|"
        "[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+|0o[0-7]+|[-+]?[0-9]+|"
        // floats: 1.1 and 1.2
        "[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+]?[0-9]+)?|[-+]?[0-9][0-9_]*([eE][-+]?[0-9]+)|"
        "[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)|"
        // timestamps
        "[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?"
        "(([Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](\\.[0-9]*)?([ "
        "\\t]*(Z|[-+][0-9][0-9]?(:[0-9][0-9])?))?)?|"
        // merge and value keys
        "<<|=");
    return std::regex_match(text, other);
}

// The shortest exact form of a double in a spelling every YAML reader types as a float: YAML 1.1
// wants a dot in the mantissa and a sign in the exponent ("1.0e-07", not "1e-07", which such a
// reader takes for a string), and the special values are ".inf", "-.inf" and ".nan".
std::string YamlFloatText(double value)
{
    if (std::isnan(value)) {
        return ".nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? ".inf" : "-.inf";
    }
    char buf[64];
    std::string text(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
    const size_t exponent = text.find('e');
    if (exponent == std::string::npos) {
        return text;
    }
    if (text.find('.') == std::string::npos) {
        text.insert(exponent, ".0");
    }
    const size_t sign = text.find('e') + 1;
    if (text[sign] != '-' && text[sign] != '+') {
        text.insert(sign, "+");
    }
    return text;
}

// Mappings in block style, an empty list as "[]", numbers in their shortest exact form ("0.7",
// not "0.69999999999999996"); the emitter quotes whatever text would read back as another value.
template <typename T> void Emit(YAML::Emitter& out, const T& value)
{
    if constexpr (kIsRecord<T>) {
        out << YAML::BeginMap;
        ForEachField<T>([&](const auto& field) {
            out << YAML::Key << field.key << YAML::Value;
            Emit(out, value.*field.member);
        });
        out << YAML::EndMap;
    } else if constexpr (kIsList<T>) {
        if (value.empty()) {
            out << YAML::Flow;
        }
        out << YAML::BeginSeq;
        for (const auto& item : value) {
            Emit(out, item);
        }
        out << YAML::EndSeq;
    } else if constexpr (std::is_same_v<T, double>) {
        out << YamlFloatText(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (ResolvesToAnotherType(value)) {
            out << YAML::DoubleQuoted;
        }
        out << value;
    } else {
        out << value;
    }
}

// ---- Reading -------------------------------------------------------------------------------

// What decoding noticed: keys whose values could not be decoded (logged) and keys present without
// a value. Both count as absent for the defaults that test for a key.
struct DecodeNotes {
    std::vector<std::string> failed;
    std::vector<std::string> empty;
};

template <typename Record>
void DecodeRecord(const YAML::Node& node, Record& record, const std::string& prefix, DecodeNotes& notes);

// Decodes one value; false when it has the wrong shape. A list item that is not a mapping where
// templates belong is dropped on its own, and a null text item is skipped.
template <typename T>
bool Decode(const YAML::Node& node, T& value, const std::string& key, DecodeNotes& notes)
{
    if constexpr (kIsRecord<T>) {
        if (!node.IsMap()) {
            return false;
        }
        DecodeRecord(node, value, key + ".", notes);
        return true;
    } else if constexpr (kIsList<T>) {
        if (!node.IsSequence()) {
            return false;
        }
        T decoded;
        for (size_t i = 0; i < node.size(); ++i) {
            if (node[i].IsNull()) {
                continue;
            }
            const std::string itemKey = key + "[" + std::to_string(i) + "]";
            typename T::value_type item{};
            if (!Decode(node[i], item, itemKey, notes)) {
                if constexpr (kIsRecord<typename T::value_type>) {
                    notes.failed.push_back(itemKey);
                    continue;
                }
                return false;
            }
            decoded.push_back(std::move(item));
        }
        value = std::move(decoded);
        return true;
    } else {
        T decoded{};
        if (!node.IsScalar() || !YAML::convert<T>::decode(node, decoded)) {
            return false;
        }
        value = std::move(decoded);
        return true;
    }
}

// Decodes every key on its own, so that one bad value costs only its own field. A key without a
// value (null) leaves the field as it is.
template <typename Record>
void DecodeRecord(const YAML::Node& node, Record& record, const std::string& prefix, DecodeNotes& notes)
{
    ForEachField<Record>([&](const auto& field) {
        const YAML::Node value = node[field.key];
        if (!value.IsDefined()) {
            return;
        }
        const std::string key = prefix + field.key;
        if (value.IsNull()) {
            notes.empty.push_back(key);
            return;
        }
        auto& member = record.*field.member;
        if (!Decode(value, member, key, notes)) {
            member = std::remove_reference_t<decltype(member)>{};
            notes.failed.push_back(key);
        }
    });
}

// Where a save that was cut short stops: the key from which on its settings are lost, how many
// bytes at the start of the file hold whole entries, and how many whole items of the list at the
// cut they hold (the items after them are lost).
struct CutShort {
    std::string key;
    size_t whole = 0;
    size_t items = 0;
};

// Whether `line` is the entry of `key` ("key:" alone, or "key: value").
bool IsEntryLine(std::string_view line, std::string_view key)
{
    return line.starts_with(key) && line.substr(key.size(), 1) == ":" &&
           (line.size() == key.size() + 1 || line[key.size() + 1] == ' ');
}

// Whether the entry line of `key` holds a value after its colon.
bool HasValue(std::string_view line, std::string_view key)
{
    return line.substr(key.size() + 1).find_first_not_of(' ') != std::string_view::npos;
}

// How the items of an entry's list end, as every save writes them: each item starts with "  - ", a
// text item is that one line, and a template's last line is its last key. `list` is false for an
// entry that is no list.
struct ListShape {
    bool list = false;
    bool records = false;
    std::string_view lastKey; // of each record item
};

template <typename T> ListShape ShapeOf()
{
    if constexpr (kIsList<T>) {
        using Item = typename T::value_type;
        if constexpr (kIsRecord<Item>) {
            constexpr auto& keys = Fields<Item>::list;
            return {true, true,
                    std::get<std::tuple_size_v<std::remove_cvref_t<decltype(keys)>> - 1>(keys).key};
        } else {
            return {true, false, {}};
        }
    } else {
        return {};
    }
}

// The whole items of the list entry at `entry` that a cut left at the end of `raw`: how many, and
// where the last of them ends. An item before another one was written to its end; the last one
// only when its last line is there with its newline.
std::pair<size_t, size_t> WholeItems(std::string_view raw, size_t entry, const ListShape& shape)
{
    std::vector<size_t> items; // where each item begins
    size_t lastLine = std::string_view::npos;
    for (size_t at = raw.find('\n', entry); at != std::string_view::npos && at + 1 < raw.size();
         at = raw.find('\n', at + 1)) {
        lastLine = at + 1;
        if (raw.substr(lastLine).starts_with("  - ")) {
            items.push_back(lastLine);
        }
    }
    if (items.empty()) {
        return {0, 0};
    }
    bool lastWhole = raw.ends_with('\n');
    if (lastWhole) {
        const std::string_view line = raw.substr(lastLine, raw.size() - 1 - lastLine);
        if (!shape.records) {
            lastWhole = lastLine == items.back();
        } else {
            // "    key: value", or "  - key: value" for a record of one key.
            const bool indented = line.starts_with("  - ") || line.starts_with("    ");
            const std::string_view inside = indented ? line.substr(4) : std::string_view();
            lastWhole = IsEntryLine(inside, shape.lastKey) && HasValue(inside, shape.lastKey);
        }
    }
    if (lastWhole) {
        return {items.size(), raw.size()};
    }
    return {items.size() - 1, items.back()};
}

// Every save writes each key of the table on a line of its own, in the table's order, and nothing
// else at the start of a line: a file that begins with the table's keys in that order and stops
// before its last key, or right after the last key's colon, is a save that was cut short (a copy
// broken off, a file system that lost its end), whether or not it ends with a newline. A file
// written by hand seldom starts that way and is read as it is. No version of the program wrote
// fewer keys: the table has held all of them since it was first kept, so no earlier end of it
// reads as whole. Should a key ever be added at the end, the files of the versions before it stop
// where the table ended then, and that end is whole.
// The last keys of the table of earlier versions, whose files end there whole.
constexpr std::string_view kEarlierTableEnds[] = {"cover_switch_tip_displayed"};

std::optional<CutShort> CutShortAt(std::string_view raw)
{
    std::vector<std::string_view> order;
    std::vector<ListShape> shapes;
    ForEachField<LocalYamlConfig>([&](const auto& field) {
        order.push_back(field.key);
        shapes.push_back(ShapeOf<std::remove_cvref_t<decltype(LocalYamlConfig{}.*field.member)>>());
    });
    std::vector<size_t> starts; // where each entry begins, one per key of the table found
    size_t at = 0;
    while (at < raw.size()) {
        const size_t end = raw.find('\n', at);
        const std::string_view line = raw.substr(at, end == std::string_view::npos ? end : end - at);
        if (line.starts_with(' ')) {
            if (starts.empty()) {
                return std::nullopt;
            }
        } else if (starts.size() == order.size()) {
            return std::nullopt;
        } else {
            const std::string_view key = order[starts.size()];
            if (IsEntryLine(line, key)) {
                starts.push_back(at);
            } else if (end == std::string_view::npos && !line.empty() && key.starts_with(line)) {
                return CutShort{std::string(key), at}; // cut in the name of the next key
            } else {
                return std::nullopt;
            }
        }
        at = end == std::string_view::npos ? raw.size() : end + 1;
    }
    if (starts.empty()) {
        return std::nullopt;
    }
    const size_t last = starts.back();
    const std::string_view key = order[starts.size() - 1];
    const size_t lineEnd = raw.find('\n', last);
    const std::string_view line =
        raw.substr(last, lineEnd == std::string_view::npos ? lineEnd : lineEnd - last);
    if (starts.size() == order.size()) {
        // A cut inside the last value shows as a value of the wrong type; one right after its colon
        // leaves no value at all.
        const bool alone = lineEnd == std::string_view::npos || lineEnd == raw.size() - 1;
        if (alone && !HasValue(line, key)) {
            return CutShort{std::string(key), last};
        }
        return std::nullopt;
    }
    // The last entry is whole when it is one line and its newline is there; any other may have
    // lost its end (the rest of a range, of a list, of a value). Of a list, the items written to
    // their end are kept.
    const bool alone = lineEnd == std::string_view::npos || lineEnd == raw.size() - 1;
    if (alone && HasValue(line, key) &&
        std::find(std::begin(kEarlierTableEnds), std::end(kEarlierTableEnds), key) !=
            std::end(kEarlierTableEnds)) {
        return std::nullopt;
    }
    if (lineEnd == raw.size() - 1 && HasValue(line, key)) {
        return CutShort{std::string(order[starts.size()]), raw.size()};
    }
    const ListShape& shape = shapes[starts.size() - 1];
    if (shape.list && !HasValue(line, key)) {
        if (const auto [items, end] = WholeItems(raw, last, shape); items > 0) {
            return CutShort{std::string(key), end, items};
        }
    }
    return CutShort{std::string(key), last};
}

bool Contains(const std::vector<std::string>& keys, std::string_view key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void ApplyDefaults(LocalYamlConfig& c, const std::string& raw, const DecodeNotes& notes)
{
    auto defaultPath = [](std::string& value, const char* fallback) {
        if (value.empty()) {
            value = fallback;
        }
    };
    defaultPath(c.OCRCommandPath, kDefaultOCRCommandPath);
    defaultPath(c.TTSCommandPath, kDefaultTTSCommandPath);
    defaultPath(c.RDRCommandPath, kDefaultRDRCommandPath);
    defaultPath(c.PPCCommandPath, kDefaultPPCCommandPath);
    defaultPath(c.ISRCommandPath, kDefaultISRCommandPath);
    defaultPath(c.RdrV2CommandPath, kDefaultRdrV2CommandPath);

    if (c.SimilarScore == 0) {
        c.SimilarScore = 100;
    }
    if (c.RangeIndex < 1 || c.RangeIndex > 4) {
        c.RangeIndex = 1;
    }

    // Zero is a meaningful value of these three (device 0, no denoising), so only a key missing
    // from the file, or present without a usable number, gets the default.
    auto absent = [&](std::string_view probe, std::string_view key) {
        return raw.find(probe) == std::string::npos || Contains(notes.failed, key) ||
               Contains(notes.empty, key);
    };
    if (absent("isr_device", "isr_device_id")) {
        c.ISRDeviceID = -1;
    }
    if (absent("denoising_level", "denoising_level")) {
        c.DenoisingLevel = 1;
    }
    if (absent("isr_level", "isr_level")) {
        c.ISRLevel = 2;
    }

    if (c.MangaStyleTemplateList.size() > kMaxMangaStyleTemplates) {
        c.MangaStyleTemplateList.resize(kMaxMangaStyleTemplates);
    }
    for (MangaStyleTemplate& t : c.MangaStyleTemplateList) {
        if (t.ShadowColorType.empty()) {
            t.ShadowColorType = t.BgColorUse ? "固定颜色" : "自动识别";
        }
    }

    std::vector<std::string> folders;
    for (const std::string& path : c.MangaDirPath) {
        std::string clean = CleanPath(path);
        if (std::find(folders.begin(), folders.end(), clean) == folders.end()) {
            folders.push_back(std::move(clean));
        }
    }
    c.MangaDirPath = std::move(folders);
}

// ---- Password scramble ---------------------------------------------------------------------

constexpr char32_t kReplacement = 0xFFFD;

bool IsCodePoint(int64_t cp)
{
    return cp >= 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

// Decodes UTF-8; every byte of a broken sequence becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view s)
{
    std::u32string out;
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        int len = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            len = 1;
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            cp = b & 0x07;
        }
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && cp >= kMin[len] && IsCodePoint(cp);
        if (!ok) {
            out += kReplacement;
            ++i;
            continue;
        }
        out += cp;
        i += static_cast<size_t>(len);
    }
    return out;
}

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::mutex g_saveMutex;

} // namespace

bool IsValidPasswordKey(std::string_view key)
{
    if (key.size() != kDefaultPasswordKey.size()) {
        return false;
    }
    for (const char ch : key) {
        if (ch < 33 || ch > 126) {
            return false;
        }
    }
    return true;
}

std::string_view PasswordKey()
{
    static const std::string key = [] {
        const char* env = std::getenv(std::string(kPasswordKeyVariable).c_str());
        if (env == nullptr || *env == '\0') {
            return std::string(kDefaultPasswordKey);
        }
        if (!IsValidPasswordKey(env)) {
            LogWarning(std::string(kPasswordKeyVariable) +
                       " is not 40 printable ASCII characters; using the built-in key");
            return std::string(kDefaultPasswordKey);
        }
        return std::string(env);
    }();
    return key;
}

std::string EncryStr(std::string_view plain, std::string_view key)
{
    std::string out;
    size_t i = 0;
    for (const char32_t cp : DecodeUtf8(plain)) {
        const auto k = static_cast<unsigned char>(key[i++ % key.size()]);
        out += std::to_string(static_cast<uint32_t>(cp) + k);
        out += kPasswordSeparator;
    }
    return out;
}

std::string DecryStr(std::string_view scrambled, std::string_view key)
{
    if (scrambled.find(kPasswordSeparator) == std::string_view::npos) {
        return std::string(scrambled);
    }
    std::string out;
    size_t i = 0;
    size_t at = 0;
    for (;;) {
        const size_t end = scrambled.find(kPasswordSeparator, at);
        if (end == std::string_view::npos) {
            break; // the piece after the last separator is not part of the password
        }
        const std::string_view piece = scrambled.substr(at, end - at);
        at = end + kPasswordSeparator.size();
        int64_t number = 0;
        const bool digits = !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
        if (!digits || std::from_chars(piece.data(), piece.data() + piece.size(), number).ec != std::errc()) {
            number = 0;
        }
        const int64_t cp = number - static_cast<unsigned char>(key[i++ % key.size()]);
        AppendUtf8(out, IsCodePoint(cp) ? static_cast<char32_t>(cp) : kReplacement);
    }
    return out;
}

Error ReadLocalYamlConfig(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        if (Error err = CreateFolders(folder.string(), kConfigFolderMode)) {
            return err;
        }
    }

    RemoveLeftoverTemporaries(folder.empty() ? "." : folder.string());
    std::string raw;
    Result<std::string> read = ReadWholeFile(path);
    if (read.error.Kind() == ErrorKind::NotFound) {
        if (Error err = WriteFileAtomic(path, "", kConfigFileMode)) {
            return err;
        }
    } else if (!read.Ok()) {
        return read.error.WithText("读取配置文件 " + path + " 失败: " + read.error.Text());
    } else {
        raw = std::move(read.value);
    }

    // A save cut short is read as far as its entries are whole: the login above the cut stays.
    const std::optional<CutShort> cut = CutShortAt(raw);
    const std::string_view text = cut ? std::string_view(raw).substr(0, cut->whole) : std::string_view(raw);
    YAML::Node root;
    std::string parseError;
    try {
        // The parser takes a NUL byte for the end of the text and would drop the rest unsaid.
        if (raw.find('\0') != std::string::npos) {
            parseError = "文件中含有空字符 (NUL)";
        } else if (root = YAML::Load(std::string(text)); !root.IsNull() && !root.IsMap()) {
            parseError = "文件内容不是键值表";
        }
    } catch (const YAML::Exception& e) {
        parseError = YamlErrorText(e);
    } catch (const std::exception& e) {
        parseError = "格式有误";
        LogWarning(std::string("reading the settings file failed: ") + e.what());
    }
    if (!parseError.empty()) {
        LogError("解析配置文件 " + path + " 失败: " + parseError);
        root = YAML::Node();
    } else if (cut) {
        LogError("解析配置文件 " + path + " 失败: 文件不完整, 在 " + cut->key + " 处中断");
    }

    std::vector<std::string> failed;
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
        DecodeNotes notes;
        if (root.IsMap()) {
            DecodeRecord(root, c, "", notes);
        }
        failed = notes.failed;
        c.Password = DecryStr(c.Password);
        // A file that is read as empty gives no key to the defaults that look for one either.
        ApplyDefaults(c, parseError.empty() ? std::string(text) : std::string(), notes);
    });

    // The start's save writes the whole record at once, so what the file held must be copied
    // aside now, and the user told which settings fell back to their defaults.
    const std::string key = "read:" + path;
    if (!parseError.empty()) {
        RaiseFailureNotice({key, "读取设置失败",
                            "设置文件 " + path + " 无法解析 (" + parseError + "), 现在使用全部默认设置.\n" +
                                KeepCopyForNotice(path, raw)});
    } else if (cut) {
        std::string told = "设置文件 " + path + " 不完整, 在 " + cut->key + " 处中断: 此前的设置照常读取, " +
                           cut->key +
                           (cut->items == 0 ? std::string(" 及其后的设置已改用默认值")
                                            : " 中完整的 " + std::to_string(cut->items) +
                                                  " 项已读取, 这个列表可能不全, 其后的设置已改用默认值");
        if (!failed.empty()) {
            told += ", " + JoinKeys(failed) + " 的值无法识别, 也已改用默认值";
        }
        RaiseFailureNotice({key, "读取设置失败", told + ".\n" + KeepCopyForNotice(path, raw)});
    } else if (!failed.empty()) {
        LogError("解析配置文件 " + path + " 失败: bad value for " + JoinKeys(failed));
        RaiseFailureNotice({key, "读取设置失败",
                            "设置文件 " + path + " 中 " + JoinKeys(failed) +
                                " 的值无法识别, 已改用默认值, 其余设置照常读取.\n" +
                                KeepCopyForNotice(path, raw)});
    } else {
        ClearFailureNotice(key);
    }
    return {};
}

namespace {

const std::string kSaveNoticeKey = std::string("save:") + kLocalYamlConfigPath;

// Every caller may ignore a failed save: the user hears of it here, once until a save succeeds,
// and in the box of its cause (a disk that takes no writes) while one stands.
void RaiseSaveNotice(const Error& err, std::string cause = {})
{
    RaiseFailureNotice({kSaveNoticeKey, "保存设置失败",
                        err.Text() + "\n本次运行中的修改仍然有效, 文件中仍是上次保存的设置",
                        std::move(cause)});
}

} // namespace

Error SaveLocalYamlConfig()
{
    std::lock_guard lock(g_saveMutex);
    LocalYamlConfig copy = GlobalLocalYamlConfig.Snapshot();
    copy.Password = EncryStr(copy.Password);

    YAML::Emitter out;
    Emit(out, copy);
    out << YAML::Newline;
    if (!out.good()) {
        LogError("yaml-cpp error", {{"text", out.GetLastError()}});
        const Error err("保存配置文件失败: 设置无法写成文件的格式");
        LogError(err.Text());
        RaiseSaveNotice(err);
        return err;
    }

    const std::string path = kLocalYamlConfigPath;
    const std::string folder = std::filesystem::path(path).parent_path().string();
    Error err = CreateFolders(folder, kConfigFolderMode);
    if (!err) {
        RemoveLeftoverTemporaries(folder);
        err = WriteFileAtomic(path, std::string_view(out.c_str(), out.size()), kConfigFileMode);
    }
    if (err) {
        err = err.WithText("保存配置文件 " + path + " 失败: " + err.Text());
        LogError(err.Text());
        RaiseSaveNotice(err, FolderWriteCause(folder));
    } else {
        ClearFailureNotice(kSaveNoticeKey);
    }
    return err;
}

} // namespace tolvi
