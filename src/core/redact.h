#pragma once

// The one redaction helper: everything that goes into a log line, an error text or a debug dump
// and may carry a secret passes through here first. Secrets are masked, not removed, so a reader
// still sees that a value was there ("access_token=***").
//
//   LogError("下载文件失败: " + err.Text(), {{"url", RedactUrl(url)}});
//   Error(fmt::format("Post \"{}\": {}", RedactUrl(url), cause));

#include <string>
#include <string_view>

namespace tolvi {

// What a masked value becomes.
inline constexpr std::string_view RedactedMark = "***";

// True for parameter and field names that hold a secret: names containing "key", "token",
// "secret", "sign", "password" or "passwd" in any case (apikey, appKey, access_token,
// client_secret, sign, refresh_token...).
bool IsSecretName(std::string_view name);

// True for header names whose values are secrets: Authorization, Proxy-Authorization, Token,
// X-Zelquorn-Auth, Cookie and Set-Cookie (in any case).
bool IsSecretHeader(std::string_view name);

// Masks, anywhere in `text`, the user information of URLs ("http://user:pass@host" becomes
// "http://***@host") and the values of query or form parameters with secret names
// ("?a=1&access_token=xyz" becomes "?a=1&access_token=***") and the text values of JSON members
// with secret names ("\"token\":\"xyz\"" becomes "\"token\":\"***\"", also when the value is cut
// off). Works on URLs, proxy addresses, reply bodies and on free text that quotes them.
std::string RedactText(std::string_view text);

// RedactText for one URL or proxy address.
inline std::string RedactUrl(std::string_view url)
{
    return RedactText(url);
}

// The value of a header as it may be shown: the mark for secret headers, the value otherwise.
std::string RedactHeaderValue(std::string_view name, std::string_view value);

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence; a cut text ends in
// "...". Used for reply bodies quoted in error texts.
std::string CutText(std::string_view text, size_t limit = 2048);

} // namespace tolvi
