/*
 * Turns log values, times and source locations into the text pieces of log lines, and reads a
 * rotation stamp back into a time. The quoting side runs through one escaping loop whose mode
 * picks the JSON or logfmt rules; it appends to the caller's string and leaves what is already
 * there. The time side splits a time point into local calendar fields and prints them in several
 * layouts. Nothing is kept between calls, so no order is needed; the stamp writer and its parser
 * must agree on one layout.
 */
#include "core/logger/log_format.h"

#include <cctype>
#include <ctime>
#include <fmt/format.h>

namespace tolvi::logformat {

namespace {

// Length of the valid UTF-8 sequence at `i` (its code point in `cp`), or 0 when the byte there
// does not start one. Overlong forms, surrogates and values past U+10FFFF are invalid.
size_t Utf8Sequence(std::string_view s, size_t i, char32_t& cp)
{
    // Lead bytes 0xC0, 0xC1 and those above 0xF4 match no branch, since they could only start
    // overlong or too large values. `min` is the smallest code point that needs `len` bytes. For
    // E2 82 AC, `cp` goes 0x02, 0x82, 0x20AC, which passes the 0x800 minimum.
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this also keeps the loop below inside
    // the view.
    if (i + len > s.size()) {
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

// Bytes that a logfmt value may hold without quotes. Space, '=', quotes, controls and every byte
// from 0x80 up fall outside, so non-ASCII text is quoted too.
bool IsLogfmtPlain(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

enum class Quoting { Json, Logfmt };

// The short backslash escape of an ASCII byte, or nothing.
const char* ShortEscape(unsigned char c, Quoting quoting)
{
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        break;
    }
    if (quoting == Quoting::Logfmt) {
        switch (c) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\v':
            return "\\v";
        default:
            break;
        }
    }
    return nullptr;
}

// A quoted text. JSON writes other controls and <>& as \uXXXX and an invalid byte as U+FFFD; the
// engine logs write a control or invalid byte as \xNN, since engine programs may print in a legacy
// code page and the byte should stay visible.
void AppendQuoted(std::string& out, std::string_view text, Quoting quoting)
{
    const bool json = quoting == Quoting::Json;
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (const char* escape = ShortEscape(c, quoting)) {
                out += escape;
            } else if (c < 0x20 || c == 0x7F || (json && (c == '<' || c == '>' || c == '&'))) {
                out += json ? fmt::format("\\u{:04x}", c) : fmt::format("\\x{:02x}", c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t len = Utf8Sequence(text, i, cp);
        // An invalid lead skips one byte only, so decoding picks up again at the next byte and a
        // valid character after a broken one survives.
        if (len == 0) {
            out += json ? std::string("\\ufffd") : fmt::format("\\x{:02x}", c);
            ++i;
        } else if (cp == 0x2028 || cp == 0x2029 || cp < 0xA0) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
            i += len;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    out += '"';
}

// Uses the reentrant localtime_r with its own buffer, so threads logging at once don't share a
// result.
std::tm LocalTm(TimePoint t)
{
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}

int Millis(TimePoint t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    // C++ remainders keep the sign of the dividend; adding 1000 keeps times before the epoch in 0
    // to 999, so -1 ms gives 999.
    return static_cast<int>(((ms % 1000) + 1000) % 1000);
}

} // namespace

void AppendJsonString(std::string& out, std::string_view text)
{
    AppendQuoted(out, text, Quoting::Json);
}

void AppendLogfmtValue(std::string& out, std::string_view text)
{
    // Empty text counts as plain and appends nothing, not even a pair of quotes.
    bool plain = true;
    for (const char ch : text) {
        if (!IsLogfmtPlain(static_cast<unsigned char>(ch))) {
            plain = false;
            break;
        }
    }
    if (plain) {
        out.append(text);
    } else {
        AppendQuoted(out, text, Quoting::Logfmt);
    }
}

// Reduces a compiler's function signature to the bare name by cutting from the end, so the order
// of the steps matters. "void ns::A<int>::f(int) const" loses "(int) const", then the last scan
// stops at ':' and leaves "f". The result is a view into `s`, except for the literal "lambda", and
// must not outlive the text behind it.
std::string_view BareFunctionName(std::string_view s)
{
    // "T f(T) [with T = int]": the template arguments come last.
    if (const auto with = s.find(" [with "); with != std::string_view::npos) {
        s = s.substr(0, with);
    }
    // "tolvi::Ret()::<lambda()>": a lambda is named after the function around it.
    while (!s.empty() && s.back() == '>') {
        const auto at = s.rfind("::<lambda");
        if (at == std::string_view::npos) {
            break;
        }
        s = s.substr(0, at);
    }
    if (s.starts_with("<lambda")) {
        return "lambda";
    }
    // Drop the parameter list and any qualifiers after it.
    if (const auto close = s.rfind(')'); close != std::string_view::npos) {
        int depth = 0;
        // Walks back from the last ')' to its partner, so nested parentheses as in "f(int
        // (*)(char))" go as one group. For "operator()(int)" only "(int)" goes.
        for (size_t i = close + 1; i-- > 0;) {
            if (s[i] == ')') {
                ++depth;
            } else if (s[i] == '(' && --depth == 0) {
                s = s.substr(0, i);
                break;
            }
        }
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    // Operators keep their whole name ("operator()", "operator<", "operator bool").
    if (const auto op = s.rfind("operator"); op != std::string_view::npos) {
        if (op == 0 || s[op - 1] == ':' || s[op - 1] == ' ') {
            const auto rest = s.substr(op + 8);
            const bool word_follows =
                !rest.empty() && (std::isalnum(static_cast<unsigned char>(rest[0])) || rest[0] == '_');
            if (!word_follows) {
                return s.substr(op);
            }
        }
    }
    // Template arguments of the name itself ("Foo<int>").
    if (!s.empty() && s.back() == '>') {
        int depth = 0;
        // Counting depth finds the outer '<', so "Foo<Bar<int>>" becomes "Foo".
        for (size_t i = s.size(); i-- > 0;) {
            if (s[i] == '>') {
                ++depth;
            } else if (s[i] == '<' && --depth == 0) {
                s = s.substr(0, i);
                break;
            }
        }
    }
    size_t start = s.size();
    while (start > 0) {
        const auto c = static_cast<unsigned char>(s[start - 1]);
        if (!(std::isalnum(c) || c == '_' || c == '~' || c == '$')) {
            break;
        }
        --start;
    }
    return s.substr(start);
}

std::string_view LastTwoPathParts(std::string_view path)
{
    const auto last = path.rfind('/');
    // A slash at index 0 must stop here, since `last - 1` would wrap round and search the whole
    // path again. "src/core/logger/a.cpp" gives "logger/a.cpp"; a path with fewer than two slashes
    // comes back whole.
    if (last == std::string_view::npos || last == 0) {
        return path;
    }
    const auto before = path.rfind('/', last - 1);
    if (before == std::string_view::npos) {
        return path;
    }
    return path.substr(before + 1);
}

std::string SourcePlace(const std::source_location& where)
{
    return fmt::format("{}:{}:{}()", LastTwoPathParts(where.file_name()), where.line(),
                       BareFunctionName(where.function_name()));
}

std::string MainLogTime(TimePoint t)
{
    const std::tm tm = LocalTm(t);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string Rfc3339Time(TimePoint t)
{
    const std::tm tm = LocalTm(t);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    // Seconds east of UTC. The sign is taken off first so that the division works on a positive
    // number: -12600 gives "-03:30".
    long offset = tm.tm_gmtoff;
    if (offset == 0) {
        return out + "Z";
    }
    const char sign = offset < 0 ? '-' : '+';
    offset = offset < 0 ? -offset : offset;
    return out + fmt::format("{}{:02}:{:02}", sign, offset / 3600, (offset / 60) % 60);
}

std::string LocalDate(TimePoint t)
{
    const std::tm tm = LocalTm(t);
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// ParseRotationStamp accepts exactly this layout, so a change here needs the same change in its
// `shape` and field positions.
std::string RotationStamp(TimePoint t)
{
    const std::tm tm = LocalTm(t);
    return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, Millis(t));
}

std::optional<TimePoint> ParseRotationStamp(std::string_view s)
{
    // YYYY-MM-DDTHH-MM-SS.mmm
    static constexpr std::string_view shape = "dddd-dd-ddTdd-dd-dd.ddd";
    if (s.size() != shape.size()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < s.size(); ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        // A 'd' in the shape stands for any digit; other characters must match exactly. Once this
        // loop passes, `num` can convert without checks.
        if (shape[i] == 'd' ? !digit : s[i] != shape[i]) {
            return std::nullopt;
        }
    }
    auto num = [&](size_t at, size_t len) {
        int v = 0;
        for (size_t i = at; i < at + len; ++i) {
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    std::tm tm{};
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(5, 2) - 1;
    tm.tm_mday = num(8, 2);
    tm.tm_hour = num(11, 2);
    tm.tm_min = num(14, 2);
    tm.tm_sec = num(17, 2);
    // The stamp carries no offset, so mktime is left to work out whether daylight saving time
    // applied; a fixed 0 would shift summer times in zones that have it.
    tm.tm_isdst = -1;
    const std::time_t secs = mktime(&tm);
    if (secs == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    // Calendar fields stop at whole seconds, so the milliseconds are added afterwards.
    return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(num(20, 3));
}

} // namespace tolvi::logformat
