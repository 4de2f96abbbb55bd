/*
 * Builds request signatures by joining the caller's fields into one message and hashing it, with
 * plain MD5 for two services and HMAC-SHA256 for the third.
 */
#include "api/signing/simple_signs.h"

#include "api/signing/digest.h"
#include "api/signing/sources.h"

#include <algorithm>
#include <cctype>

namespace tolvi::api::signing {

namespace {

std::string Md5Of(std::string_view id, std::string_view text, std::int64_t salt, std::string_view key)
{
    std::string message;
    // The parts follow each other without a separator, so their order alone fixes the signed text.
    // The 20 extra bytes hold the longest 64-bit salt, sign included.
    message.reserve(id.size() + text.size() + key.size() + 20);
    message.append(id).append(text).append(std::to_string(salt)).append(key);
    return Md5Hex(message);
}

} // namespace

std::string BaiduSign(std::string_view appId, std::string_view text, std::int64_t salt, std::string_view key)
{
    return Md5Of(appId, text, salt, key);
}

std::string YoudaoSign(std::string_view appKey, std::string_view text, std::int64_t salt,
                       std::string_view appSecret)
{
    return Md5Of(appKey, text, salt, appSecret);
}

std::string MicrosoftSignature(std::string_view url, std::string_view key, std::int64_t unixSeconds,
                               std::string_view uuid)
{
    const std::string date = UtcRfc1123(unixSeconds);
    std::string message = std::string(MicrosoftAppId) + UriEscape(url) + date + std::string(uuid);
    // Lower-casing comes after escaping, so "%2F" is signed as "%2f". The returned value keeps the
    // original case of the date and id, which is why both are used again below.
    std::transform(message.begin(), message.end(), message.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string signature = Base64Encode(HmacSha256(key, message));
    return std::string(MicrosoftAppId) + "::" + signature + "::" + date + "::" + std::string(uuid);
}

} // namespace tolvi::api::signing
