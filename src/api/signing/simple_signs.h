#pragma once

// The plain signatures of the engines that sign with a hash of their own fields: Baidu and Youdao
// (an MD5 over id, text, salt and key) and Microsoft (an HMAC over the request URL, the date and a
// UUID in the "X-MT-Signature" header).

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvi::api::signing {

// MD5 of app id, source text (not percent-encoded), salt and key, as 32 lower-case hex digits.
std::string BaiduSign(std::string_view appId, std::string_view text, std::int64_t salt, std::string_view key);

// MD5 of app key, source text, salt and app secret, as 32 lower-case hex digits.
std::string YoudaoSign(std::string_view appKey, std::string_view text, std::int64_t salt,
                       std::string_view appSecret);

// The application identity the Microsoft signature is made for.
inline constexpr std::string_view MicrosoftAppId = "MSTranslatorAndroidApp";

// The "X-MT-Signature" value for `url` (the request URL without its scheme), signed with `key` at
// `unixSeconds` with the UUID text `uuid` (32 lower-case hex digits):
// "<app id>::<base64 HMAC>::<RFC 1123 date>::<uuid>".
std::string MicrosoftSignature(std::string_view url, std::string_view key, std::int64_t unixSeconds,
                               std::string_view uuid);

} // namespace tolvi::api::signing
