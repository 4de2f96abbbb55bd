/*
 * Builds the constant lookup tables for language codes, engine identifiers and font extensions,
 * and works out where the desktop folder is. TransTypeMap is the source of the derived tables:
 * Reverse turns it round and Group picks subsets by identifier, so it has to be defined above
 * them. The desktop search asks the environment, then user-dirs.dirs, then falls back to a folder
 * under the home folder; DesktopPath keeps the result from load time.
 */
#include "core/model/language_tables.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace tolvi {

const TextMap LanguageBoxMap = {
    {"JAP", "日文"}, {"ENG", "英文"}, {"KOR", "韩文"},  {"RU", "俄文"},
    {"CHS", "简中"}, {"TC", "繁中"},  {"auto", "自动"},
};

// Display names must stay distinct, because they become the keys of TransTypeReverseMap and a
// second engine with the same name would be dropped there.
const TextMap TransTypeMap = {
    {"microsoft", "微软"},      {"huoshan", "火山"},        {"xiaoniu", "小牛"}, {"tencent", "腾讯"},
    {"baidu", "百度"},          {"aliyun", "阿里"},         {"youdao", "有道"},  {"caiyun", "彩云"},
    {"tolvi", "栗糕"},          {"chatgpt", "chatgpt"},     {"llama", "llama"},  {"tgw", "tgw"},
    {"general_llm_1", "通用1"}, {"general_llm_2", "通用2"},
};

namespace {

TextMap Reverse(const TextMap& forward)
{
    TextMap reverse;
    for (const auto& [id, name] : forward) {
        reverse.emplace(name, id);
    }
    return reverse;
}

// The members of a group by identifier; their names come from TransTypeMap so the two never drift.
TextMap Group(std::initializer_list<const char*> ids)
{
    TextMap group;
    for (const char* id : ids) {
        // at() throws on an identifier missing from TransTypeMap, and as the groups are built
        // during program load, that exception would end the program.
        group.emplace(id, TransTypeMap.at(id));
    }
    return group;
}

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    // pw_dir points into this buffer, so the return below copies it into a string before the
    // buffer goes away.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The value of XDG_DESKTOP_DIR in user-dirs.dirs: a quoted "$HOME/…" or absolute path.
std::string DesktopFromUserDirs(const std::string& home)
{
    std::string config;
    // A relative XDG_CONFIG_HOME is ignored, and the search moves on to .config under the home
    // folder.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        config = xdg;
    } else if (!home.empty()) {
        config = home + "/.config";
    } else {
        return {};
    }
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    static constexpr std::string_view key = "XDG_DESKTOP_DIR=";
    while (std::getline(in, line)) {
        std::string_view rest = line;
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
            rest.remove_prefix(1);
        }
        if (!rest.starts_with(key)) {
            continue;
        }
        rest.remove_prefix(key.size());
        if (rest.size() < 2 || rest.front() != '"') {
            continue;
        }
        std::string value;
        size_t i = 1;
        for (; i < rest.size() && rest[i] != '"'; ++i) {
            // A backslash takes the next character literally, so an escaped quote does not end the
            // value.
            if (rest[i] == '\\' && i + 1 < rest.size()) {
                ++i;
            }
            value += rest[i];
        }
        if (i >= rest.size()) {
            continue; // no closing quote
        }
        // With home "/home/u", "$HOME/Desk/" gives "/home/u/Desk"; the test of character 5 turns
        // away longer names such as "$HOMEPAGE".
        if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/')) {
            return WithoutTrailingSlash(home + value.substr(5));
        }
        if (value.starts_with("/")) {
            return WithoutTrailingSlash(value);
        }
    }
    return {};
}

} // namespace

const TextMap TransTypeReverseMap = Reverse(TransTypeMap);

const std::map<std::string, TextMap, std::less<>> TransTypeGroupMap = {
    {"常规翻译",
     Group({"microsoft", "huoshan", "xiaoniu", "tencent", "baidu", "aliyun", "youdao", "caiyun", "tolvi"})},
    {"在线AI翻译", Group({"chatgpt", "general_llm_1", "general_llm_2"})},
    {"本地AI翻译", Group({"llama", "tgw"})},
};

const std::set<std::string, std::less<>> FontExtMap = {
    ".ttf", ".TTF", ".otf", ".OTF", ".ttc", ".TTC", ".woff", ".WOFF", ".woff2", ".WOFF2",
};

// Unlike LanguageBoxMap this has no entry for "CHS", "TC" or "auto", so a lookup must allow for
// finding nothing.
const TextMap SpeakersLanguageMap = {
    {"", "简体中文"}, {"JAP", "日本語"}, {"ENG", "English"}, {"KOR", "朝鲜语"}, {"RU", "俄语"},
};

std::string GetDesktopPath()
{
    const std::string home = HomeFolder();
    if (const char* env = std::getenv("XDG_DESKTOP_DIR"); env && *env == '/') {
        return WithoutTrailingSlash(env);
    }
    if (std::string desktop = DesktopFromUserDirs(home); !desktop.empty()) {
        return desktop;
    }
    return home + "/Desktop";
}

std::string GetDialogStartFolder()
{
    std::error_code ec;
    const std::string desktop = GetDesktopPath();
    // With an error_code, a missing or unreadable folder counts as false instead of throwing.
    if (std::filesystem::is_directory(desktop, ec)) {
        return desktop;
    }
    const std::string home = HomeFolder();
    return home.empty() ? std::string("/") : home;
}

const std::string DesktopPath = GetDesktopPath();

} // namespace tolvi
