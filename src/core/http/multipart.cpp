/*
 * Builds a multipart/form-data body in memory. The boundary is settled at construction, each added
 * part is appended to one buffer in call order, and the finished body is a copy of that buffer
 * with the closing delimiter behind it. Since the buffer itself is never closed, parts may still
 * be added after a body was taken. The content type and the body must come from the same writer,
 * because both carry its boundary.
 */
#include "core/http/multipart.h"

#include <openssl/rand.h>

namespace tolvi {

namespace {

// Names and file names go into a quoted header parameter: quotes and line breaks are escaped as
// browsers do, so that a name cannot end the header early.
std::string Quoted(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '"':
            out += "%22";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

MultipartWriter::MultipartWriter(std::string boundary) : m_boundary(std::move(boundary))
{
    if (!m_boundary.empty()) {
        return;
    }
    unsigned char random[30] = {};
    RAND_bytes(random, sizeof random);
    static constexpr char hex[] = "0123456789abcdef";
    // Each byte gives two hex digits, high half first (0xA7 becomes "a7"), so 30 bytes make 60
    // characters, within the 70 that the multipart format allows.
    for (unsigned char b : random) {
        m_boundary.push_back(hex[b >> 4]);
        m_boundary.push_back(hex[b & 0xF]);
    }
}

void MultipartWriter::AddField(std::string_view name, std::string_view value)
{
    m_parts +=
        "--" + m_boundary + "\r\nContent-Disposition: form-data; name=\"" + Quoted(name) + "\"\r\n\r\n";
    m_parts.append(value);
    // This line break belongs to the delimiter that follows, not to the value.
    m_parts += "\r\n";
}

void MultipartWriter::AddFile(std::string_view name, std::string_view fileName, std::string_view contentType,
                              std::string_view bytes)
{
    m_parts += "--" + m_boundary + "\r\nContent-Disposition: form-data; name=\"" + Quoted(name) +
               "\"; filename=\"" + Quoted(fileName) + "\"\r\nContent-Type: " +
               std::string(contentType.empty() ? "application/octet-stream" : contentType) + "\r\n\r\n";
    m_parts.append(bytes);
    m_parts += "\r\n";
}

std::string MultipartWriter::ContentType() const
{
    return "multipart/form-data; boundary=" + m_boundary;
}

std::string MultipartWriter::Body() const
{
    return m_parts + "--" + m_boundary + "--\r\n";
}

} // namespace tolvi
