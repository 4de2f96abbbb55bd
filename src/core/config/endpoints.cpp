/*
 * Resolves each named outside address to a text: an override if one is stored, else the built-in
 * default. Overrides, the read-once flag and the broken flag sit in one process-wide State behind
 * a mutex. The first lookup, listing or single override reads the file named by the environment,
 * while loading a file explicitly takes the place of that read. Functions ending in Locked expect
 * the caller to hold the mutex.
 */
#include "core/config/endpoints.h"

#include "core/logger/logger.h"

#include <yaml-cpp/yaml.h>

#include <array>
#include <cstdlib>
#include <map>
#include <mutex>

namespace tolvi {

namespace {

// Both views point at string literals or constexpr constants, so the table can be built at compile
// time and owns no text.
struct Default {
    std::string_view key;
    std::string_view value;
};

// Service hosts sit under the reserved ".example" domain until real ones are configured through
// TOLVI_ENDPOINTS_FILE. The resolver is a public one that offers both the JSON interface
// (/resolve) and RFC 8484 (/dns-query), and whose certificate names its IP address as well.
constexpr std::array kDefaults = {
    Default{Endpoints::DohResolverHost, "dns.alidns.com"},
    Default{Endpoints::DohResolverIP, "223.5.5.5"},
    Default{Endpoints::SystemResolver, Endpoints::SystemResolverDefault},
    Default{Endpoints::ConfigCentreTxtName, "_dictinfo.zelquorn.example"},
    Default{Endpoints::ConfigCentreFallbackURL, "https://api.zelquorn.example/tolvi_user_v2/get_dict_info"},
    Default{Endpoints::UpdateCaFile, "system"},
    Default{Endpoints::ZelquornWebSite, "https://www.zelquorn.example/"},
    Default{Endpoints::AliyunMtURL, "https://mt.cn-hangzhou.aliyuncs.com"},
    Default{Endpoints::TencentTmtURL, "https://tmt.tencentcloudapi.com"},
    Default{Endpoints::HuoshanTranslateURL, "https://translate.volcengineapi.com"},
    Default{Endpoints::BaiduTranslateURL, "https://fanyi-api.baidu.com"},
    Default{Endpoints::BaiduAipURL, "https://aip.baidubce.com"},
    Default{Endpoints::YoudaoURL, "https://openapi.youdao.com"},
    Default{Endpoints::MicrosoftTranslatorURL, "https://api.cognitive.microsofttranslator.com"},
    Default{Endpoints::CaiyunURL, "https://api.interpreter.caiyunai.com"},
    Default{Endpoints::XiaoniuURL, "https://api.niutrans.com"},
};

// The transparent comparator std::less<> lets overrides be searched with a string_view without
// building a std::string.
struct State {
    std::mutex mutex;
    bool environmentRead = false;
    bool broken = false;
    std::map<std::string, std::string, std::less<>> overrides;
};

State& GetState()
{
    static State state;
    return state;
}

bool IsKnown(std::string_view key)
{
    for (const auto& d : kDefaults) {
        if (d.key == key) {
            return true;
        }
    }
    return false;
}

// Fills a map of its own, so an error on the last entry leaves nothing of the file half applied.
Result<std::map<std::string, std::string, std::less<>>> ParseFile(const std::string& path)
{
    std::map<std::string, std::string, std::less<>> out;
    try {
        const YAML::Node root = YAML::LoadFile(path);
        if (!root.IsMap()) {
            if (root.IsNull()) {
                // An empty file, or one with only comments, parses as null and counts as a valid
                // file without overrides.
                return out;
            }
            return Error("endpoints file " + path + ": not a map", ErrorKind::Decode);
        }
        for (const auto& item : root) {
            const auto key = item.first.as<std::string>();
            if (!IsKnown(key)) {
                return Error("endpoints file " + path + ": unknown entry \"" + key + "\"", ErrorKind::Decode);
            }
            // A key without a value is stored as an empty override, which hides the default;
            // leaving the key out keeps the default.
            out[key] = item.second.IsNull() ? std::string() : item.second.as<std::string>();
        }
    } catch (const YAML::BadFile&) {
        // BadFile also derives from std::exception, so this handler must come first for an
        // unreadable file to be reported as NotFound.
        return Error("endpoints file " + path + ": cannot be read", ErrorKind::NotFound);
    } catch (const std::exception& e) {
        return Error("endpoints file " + path + ": " + e.what(), ErrorKind::Decode);
    }
    return out;
}

// Reads TOLVI_ENDPOINTS_FILE once; the caller holds the lock.
void ReadEnvironmentLocked(State& s)
{
    if (s.environmentRead) {
        return;
    }
    // Set before the file is opened, so a failing file is tried and logged once, not on every
    // lookup.
    s.environmentRead = true;
    const char* path = std::getenv("TOLVI_ENDPOINTS_FILE");
    if (path == nullptr || *path == '\0') {
        return;
    }
    auto parsed = ParseFile(path);
    if (!parsed.Ok()) {
        s.broken = true;
        LogError(parsed.error.Text());
        return;
    }
    for (auto& [k, v] : parsed.value) {
        s.overrides.insert_or_assign(k, v);
    }
}

std::string ValueLocked(const State& s, const Default& d)
{
    // Tested before the overrides, so a broken file blanks entries set by SetEndpointOverride too,
    // until LoadEndpointsFile succeeds or ResetEndpoints runs.
    if (s.broken) {
        return {};
    }
    if (auto it = s.overrides.find(d.key); it != s.overrides.end()) {
        return it->second;
    }
    return std::string(d.value);
}

} // namespace

std::string GetEndpoint(std::string_view key)
{
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    ReadEnvironmentLocked(s);
    for (const auto& d : kDefaults) {
        if (d.key == key) {
            return ValueLocked(s, d);
        }
    }
    return {};
}

std::vector<EndpointEntry> ListEndpoints()
{
    // One lock covers the whole loop, so the list is a consistent snapshot.
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    ReadEnvironmentLocked(s);
    std::vector<EndpointEntry> out;
    for (const auto& d : kDefaults) {
        out.push_back({std::string(d.key), ValueLocked(s, d), std::string(d.value)});
    }
    return out;
}

Error LoadEndpointsFile(const std::string& path)
{
    // Parsed before the lock is taken, so slow file access does not hold up lookups in other
    // threads.
    auto parsed = ParseFile(path);
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    // Keeps a later lookup from merging the environment's file over the overrides loaded here.
    s.environmentRead = true;
    if (!parsed.Ok()) {
        return parsed.error;
    }
    s.broken = false;
    s.overrides = std::move(parsed.value);
    return {};
}

void SetEndpointOverride(std::string_view key, std::string value)
{
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    // The environment's file must go in first; read later, it would overwrite the value set here.
    ReadEnvironmentLocked(s);
    // Clearing brings back the table's default, not the file's value: with doh_resolver_ip
    // overridden by a file, an empty value here makes GetEndpoint return 223.5.5.5.
    if (value.empty()) {
        if (auto it = s.overrides.find(key); it != s.overrides.end()) {
            s.overrides.erase(it);
        }
        return;
    }
    s.overrides.insert_or_assign(std::string(key), std::move(value));
}

void ResetEndpoints()
{
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    // The next lookup reads the environment variable again, so a changed path takes effect.
    s.environmentRead = false;
    s.broken = false;
    s.overrides.clear();
}

} // namespace tolvi
