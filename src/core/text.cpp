/*
 * Stateless helpers over UTF-8 bytes. They work byte by byte without decoding, which holds because
 * UTF-8 never uses an ASCII byte inside a longer character. CountCharacters and CutToCharacters
 * find character borders through the same test, StartsCharacter, so their counts agree.
 */
#include "core/text.h"

namespace tolvi {

std::string Strip(std::string_view text)
{
    constexpr std::string_view cut = "/ \n\r\t";
    const size_t first = text.find_first_not_of(cut);
    // Text made up of nothing but cut characters ends here; substr would throw on npos.
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(cut);
    return std::string(text.substr(first, last - first + 1));
}

std::string ReplaceAll(std::string_view text, std::string_view word, std::string_view replacement)
{
    // An empty word is found at every position and would never move `from` on, so the loop would
    // not end.
    if (word.empty()) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, from)) {
        out.append(text.substr(from, at - from));
        out.append(replacement);
        // The search goes on behind the match, so matches never overlap: "aaa" with "aa" replaced
        // by "b" gives "ba".
        from = at + word.size();
    }
    out.append(text.substr(from));
    return out;
}

bool IsUnicodeSpace(char32_t cp)
{
    switch (cp) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string HtmlEscape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        // One pass over the input, so the "&" of an entity just written is not escaped again.
        default:
            out += c;
        }
    }
    return out;
}

namespace {

bool StartsCharacter(char c)
{
    // Continuation bytes have the form 10xxxxxx. Of the bytes C3 A9 ("é") only C3 passes, so the
    // pair counts once.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

} // namespace

size_t CountCharacters(std::string_view text)
{
    size_t n = 0;
    for (const char c : text) {
        n += StartsCharacter(c) ? 1 : 0;
    }
    return n;
}

bool CutToCharacters(std::string& text, size_t limit)
{
    // A character takes at least one byte: a text of no more bytes than the limit fits.
    if (text.size() <= limit) {
        return false;
    }
    size_t chars = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        // The cut falls at the first byte of character limit + 1. With "aéb" and limit 2, bytes 0
        // and 1 start characters, byte 3 starts the third, and three bytes are kept.
        if (StartsCharacter(text[at]) && chars++ == limit) {
            text.resize(at);
            return true;
        }
    }
    // More bytes than the limit, but not more characters.
    return false;
}

} // namespace tolvi
