#pragma once

// Every outside address the program talks to, with its default, in one table. The environment
// variable TOLVI_ENDPOINTS_FILE names a YAML file of `key: value` lines that override entries;
// tests and the local stand-in point everything at loopback with it. Values may carry a port
// ("127.0.0.1:8443"), so a loopback peer on an ephemeral port can stand in for any of them.
//
//   const std::string host = GetEndpoint(Endpoints::DohResolverHost);
//
// Adding an address is one line in the table of endpoints.cpp plus its key here.

#include "core/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace tolvi {

namespace Endpoints {
// The public DNS-over-HTTPS resolver: its host name and its IP address (both may carry a port).
inline constexpr std::string_view DohResolverHost = "doh_resolver_host";
inline constexpr std::string_view DohResolverIP = "doh_resolver_ip";
// The name server of plain DNS look-ups (the config-centre TXT record, and host names when
// DNS-over-HTTPS finds nothing): "system" for the system's own configuration, or an IPv4
// address with an optional port ("127.0.0.1:5353"). Empty asks nobody.
inline constexpr std::string_view SystemResolver = "system_resolver";
inline constexpr std::string_view SystemResolverDefault = "system";
// The DNS name whose TXT record lists the config-centre URLs.
inline constexpr std::string_view ConfigCentreTxtName = "config_centre_txt_name";
// The built-in config-centre URL, tried when discovery finds nothing that works.
inline constexpr std::string_view ConfigCentreFallbackURL = "config_centre_fallback_url";
// A PEM file whose certificates alone the updater trusts for TLS instead of the system store (a
// local release server), or "system" for the system store.
inline constexpr std::string_view UpdateCaFile = "update_ca_file";
// The web site whose home page probes the system trust store at start-up.
inline constexpr std::string_view ZelquornWebSite = "zelquorn_web_site";
// The outside translation engines and Baidu OCR: the base URL of each vendor's API.
inline constexpr std::string_view AliyunMtURL = "aliyun_mt_url";
inline constexpr std::string_view TencentTmtURL = "tencent_tmt_url";
inline constexpr std::string_view HuoshanTranslateURL = "huoshan_translate_url";
inline constexpr std::string_view BaiduTranslateURL = "baidu_translate_url";
inline constexpr std::string_view BaiduAipURL = "baidu_aip_url"; // the OCR token and OCR
inline constexpr std::string_view YoudaoURL = "youdao_url";
inline constexpr std::string_view MicrosoftTranslatorURL = "microsoft_translator_url";
inline constexpr std::string_view CaiyunURL = "caiyun_url";
inline constexpr std::string_view XiaoniuURL = "xiaoniu_url";
} // namespace Endpoints

struct EndpointEntry {
    std::string key;
    std::string value;
    std::string defaultValue;
};

// The current value of an entry: the override when one is set, else the default. An unknown key
// gives an empty text. When TOLVI_ENDPOINTS_FILE names a file that cannot be read or parsed,
// every entry is empty (logged once), so that a broken test set-up never reaches the public
// defaults.
std::string GetEndpoint(std::string_view key);

// Every entry in table order, with its current value.
std::vector<EndpointEntry> ListEndpoints();

// Reads overrides from a YAML file (a map of key to text); unknown keys are an error, so a typo
// does not silently leave a public default in place. Replaces the overrides read before.
Error LoadEndpointsFile(const std::string& path);

// Sets or (with an empty value) clears one override in this process.
void SetEndpointOverride(std::string_view key, std::string value);

// Drops every override and forgets the file, as at process start before the environment is read.
void ResetEndpoints();

} // namespace tolvi
