#pragma once

// Reads a multipart body (RFC 2046, as the manga services answer with multipart/form-data) that
// is already in memory, part by part and without copying the part contents:
//
//   const auto boundary = MultipartBoundary(reply.Get("Content-Type"));
//   MultipartReader reader(reply.Body, *boundary);
//   MultipartPart part;
//   while (reader.Next(part)) { ... part.Name, part.Body ... }
//   if (reader.LastError()) return reader.LastError();
//
// The reader is strict about bounds: a body cut off before its closing delimiter, a part header
// block that never ends or is oversized, and too many parts are errors, never a silent end.

#include "core/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvi::api {

// Limits that keep a hostile or broken reply from costing more than its own size.
inline constexpr size_t kMultipartMaxBoundary = 200;
inline constexpr size_t kMultipartMaxHeaderBytes = 16 * 1024; // one part's header block
inline constexpr size_t kMultipartMaxHeaderLines = 64;
inline constexpr size_t kMultipartMaxParts = 10000;

struct MultipartPart {
    std::string Disposition; // the disposition type in lower case ("form-data"); "" without one
    std::string Name;        // the disposition's "name" parameter
    std::string FileName;    // the disposition's "filename" parameter
    std::string ContentType; // the part's Content-Type header, as sent
    std::string_view Body;   // the part's bytes; a view into the reader's input
};

// The boundary of a multipart content type: what follows the first "boundary=", with enclosing
// double quotes removed and cut at the next ";" (so `boundary="x"; charset=utf-8` gives x).
// No value when "boundary=" does not occur.
std::optional<std::string> MultipartBoundary(std::string_view contentType);

class MultipartReader {
public:
    // `body` must outlive the reader and the parts it hands out.
    MultipartReader(std::string_view body, std::string boundary);

    // Fills `part` with the next part. False at the closing delimiter (LastError() empty) or on a
    // malformed body (LastError() set); after that it stays false.
    bool Next(MultipartPart& part);

    const Error& LastError() const { return m_error; }

private:
    bool Fail(std::string text);
    bool Start();
    // For a delimiter at `at`: true when it ends its line (optional blanks, then a line break) or
    // is the closing "--"; `next` is where the following line starts.
    bool DelimiterLineEnd(size_t at, size_t& next, bool& closing) const;
    bool ReadHeaders(MultipartPart& part);

    std::string_view m_body;
    std::string m_delimiter; // "--" + boundary
    std::string m_newline;   // "\r\n", or "\n" when the peer writes bare line feeds
    size_t m_pos = 0;
    size_t m_parts = 0;
    bool m_started = false;
    bool m_done = false;
    Error m_error;
};

} // namespace tolvi::api
