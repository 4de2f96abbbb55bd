#include "core/redact.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tolvi {

namespace {

std::string Lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// Where a URL part or a parameter value ends inside free text.
bool EndsValue(char c)
{
    return c == '&' || c == '#' || c == '"' || c == '\'' || c == '<' || c == '>' ||
           std::isspace(static_cast<unsigned char>(c));
}

// Masks the user information of every "scheme://user@host" in `text`.
std::string MaskUserInfo(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        const size_t sep = text.find("://", pos);
        if (sep == std::string_view::npos) {
            break;
        }
        const size_t start = sep + 3;
        size_t end = start;
        while (end < text.size() && !EndsValue(text[end]) && text[end] != '/' && text[end] != '?') {
            ++end;
        }
        const std::string_view authority = text.substr(start, end - start);
        const size_t at = authority.rfind('@');
        out.append(text.substr(pos, start - pos));
        if (at != std::string_view::npos) {
            out.append(RedactedMark);
            out.append(authority.substr(at));
        } else {
            out.append(authority);
        }
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

// The end of the JSON string that opens at `open` (the index after its closing quote), or npos
// when it is cut off.
size_t JsonStringEnd(std::string_view text, size_t open)
{
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

size_t SkipSpace(std::string_view text, size_t i)
{
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    return i;
}

// Masks the text values of JSON members with secret names (`"token":"abc"` becomes
// `"token":"***"`); a value cut off by the end of the text is masked to the end.
std::string MaskJsonSecrets(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out.push_back(text[i++]);
            continue;
        }
        const size_t keyEnd = JsonStringEnd(text, i);
        if (keyEnd == std::string_view::npos) {
            break;
        }
        const std::string_view name = text.substr(i + 1, keyEnd - i - 2);
        out.append(text.substr(i, keyEnd - i));
        i = keyEnd;
        size_t k = SkipSpace(text, i);
        if (k >= text.size() || text[k] != ':') {
            continue;
        }
        k = SkipSpace(text, k + 1);
        if (k >= text.size() || text[k] != '"' || !IsSecretName(name)) {
            continue;
        }
        out.append(text.substr(i, k - i));
        const size_t valueEnd = JsonStringEnd(text, k);
        out.push_back('"');
        out.append(RedactedMark);
        if (valueEnd == std::string_view::npos) {
            return out;
        }
        out.push_back('"');
        i = valueEnd;
    }
    out.append(text.substr(i));
    return out;
}

} // namespace

bool IsSecretName(std::string_view name)
{
    static constexpr std::array<std::string_view, 6> parts = {"key",  "token",    "secret",
                                                              "sign", "password", "passwd"};
    const std::string lower = Lower(name);
    return std::any_of(parts.begin(), parts.end(),
                       [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

bool IsSecretHeader(std::string_view name)
{
    static constexpr std::array<std::string_view, 6> names = {
        "authorization", "proxy-authorization", "token", "x-zelquorn-auth", "cookie", "set-cookie"};
    const std::string lower = Lower(name);
    return std::find(names.begin(), names.end(), lower) != names.end();
}

std::string RedactText(std::string_view input)
{
    const std::string text = MaskJsonSecrets(MaskUserInfo(input));
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        out.push_back(c);
        ++i;
        if (c != '?' && c != '&') {
            continue;
        }
        size_t nameEnd = i;
        while (nameEnd < text.size() && IsNameChar(text[nameEnd])) {
            ++nameEnd;
        }
        if (nameEnd == i || nameEnd >= text.size() || text[nameEnd] != '=') {
            continue;
        }
        const std::string_view name(text.data() + i, nameEnd - i);
        out.append(name);
        out.push_back('=');
        i = nameEnd + 1;
        size_t valueEnd = i;
        while (valueEnd < text.size() && !EndsValue(text[valueEnd])) {
            ++valueEnd;
        }
        if (IsSecretName(name)) {
            if (valueEnd > i) {
                out.append(RedactedMark);
            }
        } else {
            out.append(text, i, valueEnd - i);
        }
        i = valueEnd;
    }
    return out;
}

std::string RedactHeaderValue(std::string_view name, std::string_view value)
{
    if (IsSecretHeader(name)) {
        return std::string(RedactedMark);
    }
    return RedactText(value);
}

std::string CutText(std::string_view text, size_t limit)
{
    if (text.size() <= limit) {
        return std::string(text);
    }
    size_t end = limit;
    // Step back over continuation bytes so that no UTF-8 sequence is split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    std::string out(text.substr(0, end));
    out += "...";
    return out;
}

} // namespace tolvi
