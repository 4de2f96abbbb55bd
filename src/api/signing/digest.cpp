/*
 * Computes hashes, MACs and text encodings of byte strings, mostly through OpenSSL. The hash
 * functions share one helper that runs the digest and passes the raw bytes to the hex encoder, and
 * the two percent-encoders share another that differs only in how a blank comes out. No state is
 * kept between calls.
 */
#include "api/signing/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <utility>

namespace tolvi::api::signing {

namespace {

// An OpenSSL failure gives an empty string, which a caller can tell from a real digest: 32 hex
// digits for MD5, 64 for SHA-256.
std::string Digest(const EVP_MD* md, std::string_view data)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) != 1) {
        return {};
    }
    return HexEncode(std::string_view(reinterpret_cast<const char*>(out.data()), size));
}

bool Unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

std::string Escape(std::string_view text, bool blankAsPlus)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        // A byte above 0x7F can be negative as a plain char and would index outside the table; as
        // unsigned, 0xE5 gives "%E5".
        const auto c = static_cast<unsigned char>(ch);
        if (Unreserved(c)) {
            out += ch;
        } else if (c == ' ' && blankAsPlus) {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

} // namespace

std::string HexEncode(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += hex[c >> 4];
        out += hex[c & 0x0F];
    }
    return out;
}

std::string Sha256Hex(std::string_view data)
{
    return Digest(EVP_sha256(), data);
}

std::string Md5Hex(std::string_view data)
{
    return Digest(EVP_md5(), data);
}

std::string HmacSha256(std::string_view key, std::string_view data)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
             &size) == nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::string Base64Encode(std::string_view bytes)
{
    // Every started group of 3 bytes takes 4 characters, so 4 bytes need 4 * ((4 + 2) / 3) = 8.
    // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
    return out;
}

bool Base64Decode(std::string_view text, std::string& bytes)
{
    // Cleared first, so a false return leaves the output empty instead of holding an earlier
    // result.
    bytes.clear();
    if (text.size() % 4 != 0) {
        return false;
    }
    std::string out(3 * (text.size() / 4), '\0');
    const int written =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (written < 0) {
        return false;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(written);
    // Each trailing "=" stands for one byte to drop: "QQ==" decodes to 3 bytes and keeps 1. The
    // check on size stops it from wrapping below zero.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) {
        --size;
    }
    out.resize(size);
    bytes = std::move(out);
    return true;
}

std::string QueryEscape(std::string_view text)
{
    return Escape(text, true);
}

std::string UriEscape(std::string_view text)
{
    return Escape(text, false);
}

} // namespace tolvi::api::signing
