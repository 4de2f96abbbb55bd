/*
 * Turns bytes into base64 text and back. Encoding walks the input three bytes at a time and pads a
 * shorter tail with "=". Decoding looks each character up in a table built at compile time from
 * the same alphabet, gathers four sextets into a group and writes three bytes per full group. An
 * error discards the bytes decoded so far.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace tolvi {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable()
{
    std::array<int8_t, 256> table{};
    for (auto& entry : table) {
        entry = -1;
    }
    // Characters left at -1 are the ones DecodeBase64 rejects; int8_t holds both that mark and the
    // values 0 to 63.
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
    return table;
}

constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

Error DecodeError(size_t at)
{
    return Error("illegal base64 data at input byte " + std::to_string(at), ErrorKind::Decode);
}

} // namespace

std::string EncodeBase64(std::string_view bytes)
{
    std::string out;
    // Rounds up to whole groups, which is the exact output length: 4 bytes give (4 + 2) / 3 * 4 =
    // 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
        out += kAlphabet[n & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing low bytes count as zero bits: the single byte 0x4D gives n = 0x4D0000,
        // sextets 19 and 16, and so "TQ==".
        uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::string> DecodeBase64(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t group = 0;
    int filled = 0;  // sextets in the current group
    int padding = 0; // "=" seen; only more "=" and line breaks may follow
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            continue;
        }
        if (c == '=') {
            // Padding completes a group of two or three sextets, never starts or ends early.
            if (filled + padding < 2 || filled + padding >= 4) {
                return DecodeError(i);
            }
            ++padding;
            continue;
        }
        const int8_t value = kDecode[static_cast<unsigned char>(c)];
        // Data after "=" is refused too, so two padded texts joined together do not decode.
        if (value < 0 || padding > 0) {
            return DecodeError(i);
        }
        group = group << 6 | static_cast<uint32_t>(value);
        if (++filled == 4) {
            out += static_cast<char>(group >> 16 & 0xFF);
            out += static_cast<char>(group >> 8 & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            filled = 0;
        }
    }
    if (padding > 0) {
        if (filled + padding != 4) {
            return DecodeError(text.size());
        }
        // Moves a short group up to where a full one would sit: "TQ==" leaves 19 << 6 | 16 =
        // 0x4D0, and 12 more bits give 0x4D0000, whose top byte is 0x4D.
        group <<= 6 * padding;
        out += static_cast<char>(group >> 16 & 0xFF);
        if (filled == 3) {
            out += static_cast<char>(group >> 8 & 0xFF);
        }
    } else if (filled != 0) {
        return DecodeError(text.size());
    }
    return out;
}

} // namespace tolvi
