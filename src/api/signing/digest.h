#pragma once

// The hashes, MACs and encodings the engine signers are built from (OpenSSL underneath).

#include <string>
#include <string_view>

namespace tolvi::api::signing {

// Lower-case hexadecimal of raw bytes.
std::string HexEncode(std::string_view bytes);

std::string Sha256Hex(std::string_view data);
std::string Md5Hex(std::string_view data);

// The raw 32-byte HMAC-SHA256 of `data` under `key`.
std::string HmacSha256(std::string_view key, std::string_view data);

// Standard base64 with "=" padding, and its inverse (false on malformed input).
std::string Base64Encode(std::string_view bytes);
bool Base64Decode(std::string_view text, std::string& bytes);

// Percent-encoding of a query component: every byte but ASCII letters, digits, "-", "_", "." and
// "~" becomes "%XX" (upper-case hex), except a blank, which becomes "+".
std::string QueryEscape(std::string_view text);

// The same with a blank written "%20", the form the vendors canonicalise query strings to.
std::string UriEscape(std::string_view text);

} // namespace tolvi::api::signing
