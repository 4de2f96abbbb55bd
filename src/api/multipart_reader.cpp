/*
 * Reads a multipart body held in memory and hands out its parts one at a time. The first request
 * for a part finds the opening delimiter line and learns the line break in use; each request then
 * reads a header block and searches for the delimiter that ends the content. Between calls the
 * read position stands just after the last delimiter line, where the next header block begins. The
 * closing delimiter and any failure both stop the reader for good, and only a failure sets the
 * error.
 */
#include "api/multipart_reader.h"

#include <algorithm>
#include <cctype>

namespace tolvi::api {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A trailing carriage return goes too, but a leading one stays.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && Lower(a) == Lower(b);
}

// One parameter value of a header such as Content-Disposition: a token, or a quoted string in
// which a backslash takes the next character literally. `text` starts at the value; it is moved
// past it.
std::string ParamValue(std::string_view& text)
{
    std::string value;
    if (!text.empty() && text.front() == '"') {
        size_t i = 1;
        for (; i < text.size() && text[i] != '"'; ++i) {
            // A backslash that is the last character has nothing to escape and is kept as itself.
            // Otherwise the next character is taken as it is, so an escaped quote does not end the
            // value.
            if (text[i] == '\\' && i + 1 < text.size()) {
                ++i;
            }
            value.push_back(text[i]);
        }
        // In an unclosed string i stops at the end, and i + 1 would step past it; min keeps the
        // removal within the text.
        text.remove_prefix(std::min(text.size(), i + 1));
        return value;
    }
    // The semicolon is left in place, since the caller searches for it to find the next parameter.
    size_t end = text.find(';');
    if (end == std::string_view::npos) {
        end = text.size();
    }
    value = std::string(Trim(text.substr(0, end)));
    text.remove_prefix(end);
    return value;
}

// Splits "form-data; name=\"x\"; filename=\"y\"" into its type and the two parameters the
// reader hands out. Other parameters are skipped; of a repeated one the first counts.
void ParseDisposition(std::string_view value, MultipartPart& part)
{
    size_t semi = value.find(';');
    part.Disposition = Lower(Trim(value.substr(0, semi)));
    bool haveName = false;
    bool haveFile = false;
    // On each pass semi is the position, within what is left of value, of the semicolon before the
    // next parameter.
    while (semi != std::string_view::npos) {
        value.remove_prefix(semi + 1);
        while (!value.empty() && IsBlank(value.front())) {
            value.remove_prefix(1);
        }
        const size_t eq = value.find('=');
        const size_t nextSemi = value.find(';');
        // A semicolon before the equals sign means this parameter has no value. In "x; name=a" the
        // semicolon is at 1 and the equals sign at 7, so "x" is skipped and "name" is read next.
        if (eq == std::string_view::npos || (nextSemi != std::string_view::npos && nextSemi < eq)) {
            semi = nextSemi;
            continue;
        }
        const std::string key = Lower(Trim(value.substr(0, eq)));
        value.remove_prefix(eq + 1);
        while (!value.empty() && IsBlank(value.front())) {
            value.remove_prefix(1);
        }
        std::string param = ParamValue(value);
        if (key == "name" && !haveName) {
            part.Name = std::move(param);
            haveName = true;
        } else if (key == "filename" && !haveFile) {
            part.FileName = std::move(param);
            haveFile = true;
        }
        // The search starts behind the value just read, so a semicolon inside quotes, as in
        // filename="a;b.png", does not split it.
        semi = value.find(';');
    }
}

} // namespace

// No boundary parameter gives nullopt, while an empty one gives an empty string, which Start later
// refuses for its length. A quoted boundary without a closing quote runs to the end of the header.
std::optional<std::string> MultipartBoundary(std::string_view contentType)
{
    static constexpr std::string_view key = "boundary=";
    const size_t at = contentType.find(key);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = contentType.substr(at + key.size());
    if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        const size_t close = rest.find('"');
        return std::string(rest.substr(0, close));
    }
    const size_t semi = rest.find(';');
    return std::string(Trim(rest.substr(0, semi)));
}

// The reader works on views into the body, so those bytes must outlive it. The boundary is not
// checked until the first call of Next.
MultipartReader::MultipartReader(std::string_view body, std::string boundary)
    : m_body(body), m_delimiter("--" + std::move(boundary))
{
}

// Returns false so that a caller can report and leave in one statement; setting m_done makes every
// later Next return false as well.
bool MultipartReader::Fail(std::string text)
{
    m_error = Error("multipart: " + std::move(text), ErrorKind::Decode);
    m_done = true;
    return false;
}

// Expects the delimiter to have matched at `at`, which keeps i within the body. Two dashes
// directly behind it mark the closing delimiter, blanks may stand before a line break, and
// anything else means this is no delimiter line: with boundary "ab", "--abc" is ordinary content.
bool MultipartReader::DelimiterLineEnd(size_t at, size_t& next, bool& closing) const
{
    size_t i = at + m_delimiter.size();
    closing = false;
    if (m_body.compare(i, 2, "--") == 0) {
        closing = true;
        next = i + 2;
        return true;
    }
    while (i < m_body.size() && IsBlank(m_body[i])) {
        ++i;
    }
    if (m_body.compare(i, 2, "\r\n") == 0) {
        next = i + 2;
        return true;
    }
    if (i < m_body.size() && m_body[i] == '\n') {
        next = i + 1;
        return true;
    }
    return false;
}

bool MultipartReader::Start()
{
    m_started = true;
    // The two dashes added by the constructor do not count towards the boundary's length.
    const size_t boundaryLength = m_delimiter.size() - 2;
    if (boundaryLength == 0 || boundaryLength > kMultipartMaxBoundary) {
        return Fail("invalid boundary length " + std::to_string(boundaryLength));
    }
    // Lines before the first delimiter line are a preamble and are skipped.
    size_t at = 0;
    for (;;) {
        if (m_body.compare(at, m_delimiter.size(), m_delimiter) == 0) {
            size_t next = 0;
            bool closing = false;
            if (DelimiterLineEnd(at, next, closing)) {
                // A body that opens with the closing delimiter has no parts; this ends the reading
                // without an error.
                if (closing) {
                    m_done = true;
                    return false;
                }
                // The first delimiter line decides the line break that must stand before every
                // later delimiter. The delimiter has at least three characters here, so next - 2
                // cannot fall below zero.
                m_newline = m_body.compare(next - 2, 2, "\r\n") == 0 ? "\r\n" : "\n";
                m_pos = next;
                return true;
            }
        }
        // Only line starts are tried, so a delimiter in the middle of a preamble line is passed
        // over.
        const size_t lineEnd = m_body.find('\n', at);
        if (lineEnd == std::string_view::npos) {
            return Fail("no delimiter line in the body");
        }
        at = lineEnd + 1;
    }
}

bool MultipartReader::ReadHeaders(MultipartPart& part)
{
    size_t lines = 0;
    const size_t start = m_pos;
    for (;;) {
        const size_t lineEnd = m_body.find('\n', m_pos);
        // The size limit is measured from the start of the block, so it bounds all header lines
        // together, not each one.
        if (lineEnd == std::string_view::npos || lineEnd - start > kMultipartMaxHeaderBytes) {
            return Fail(lineEnd == std::string_view::npos ? "part header block cut off"
                                                          : "part header block too large");
        }
        std::string_view line = m_body.substr(m_pos, lineEnd - m_pos);
        m_pos = lineEnd + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // The empty line ends the block and leaves m_pos at the first content byte. A part may
        // have no headers at all.
        if (line.empty()) {
            return true;
        }
        if (++lines > kMultipartMaxHeaderLines) {
            return Fail("too many part header lines");
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return Fail("malformed part header line");
        }
        const std::string_view name = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        // Headers other than these two must still be well formed but are ignored. When
        // Content-Type is repeated, the last one counts.
        if (EqualsNoCase(name, "Content-Disposition")) {
            ParseDisposition(value, part);
        } else if (EqualsNoCase(name, "Content-Type")) {
            part.ContentType = std::string(value);
        }
    }
}

bool MultipartReader::Next(MultipartPart& part)
{
    if (m_done) {
        return false;
    }
    if (!m_started && !Start()) {
        return false;
    }
    // Counted before the part is read, so exactly kMultipartMaxParts parts are accepted and one
    // more fails.
    if (++m_parts > kMultipartMaxParts) {
        return Fail("too many parts");
    }
    // Clears what the caller's object held from the previous part, since a header that is absent
    // leaves its fields untouched.
    part = MultipartPart{};
    if (!ReadHeaders(part)) {
        return false;
    }
    // The part ends at the next line break followed by the delimiter and a proper end of that
    // line; the same bytes followed by anything else are part of the content.
    const std::string separator = m_newline + m_delimiter;
    size_t search = m_pos;
    for (;;) {
        const size_t at = m_body.find(separator, search);
        if (at == std::string_view::npos) {
            return Fail("body cut off before the closing delimiter");
        }
        size_t next = 0;
        bool closing = false;
        if (DelimiterLineEnd(at + m_newline.size(), next, closing)) {
            // The line break before the delimiter belongs to the separator, not to the content.
            // For content "hi", CRLF, "--ab", CRLF, the separator is found at 2 and the body is
            // "hi"; the next header block starts at 10.
            part.Body = m_body.substr(m_pos, at - m_pos);
            m_pos = next;
            m_done = closing;
            return true;
        }
        // Moving on by one byte rather than by the whole separator cannot jump over a real
        // delimiter that begins inside the rejected match.
        search = at + 1;
    }
}

} // namespace tolvi::api
