#pragma once

// The error value every operation returns next to its result. Nothing throws across module
// borders: library exceptions are caught at the edge and turned into an Error.

#include <string>
#include <string_view>
#include <utility>

namespace tolvi {

// What kind of failure an error is. Callers that react to a failure (retry a transport error,
// stay silent on a cancellation, map an engine error to its message) test the kind, never the text.
enum class ErrorKind {
    Other,
    Connect,          // could not connect
    ProxyConnect,     // a proxy was set and the connection or tunnel to it failed
    Resolve,          // the host name could not be resolved
    Timeout,          // a client time-out, text not rewritten
    TimeoutRewritten, // a client time-out whose text became the user-facing rewrite
    Tls,              // certificate or handshake failure
    Status,           // the peer answered with a status that counts as an error
    EmptyBody,        // the peer answered with an empty body where one is required
    Cancelled,        // the caller cancelled the operation
    Decode,           // a reply or file could not be decoded
    TooLarge,         // a reply was longer than the client takes; no more of it was read
    Refused,          // the peer understood the request and refused it (a non-zero Code)
    Permission,       // the operating system refused access
    NotFound,         // a file, key or process that was asked for does not exist
    Invalid,          // the caller's input was refused before anything was done
};

class Error {
public:
    Error() = default;
    explicit Error(std::string text, ErrorKind kind = ErrorKind::Other, int status = 0)
        : m_set(true), m_kind(kind), m_status(status), m_text(std::move(text))
    {
    }

    // True when this holds an error: `if (err) return err;`.
    explicit operator bool() const { return m_set; }
    bool Ok() const { return !m_set; }

    const std::string& Text() const { return m_text; }
    ErrorKind Kind() const { return m_kind; }
    // The HTTP status of a Status error (0 otherwise).
    int HttpStatus() const { return m_status; }

    // The same error with its text put into a prefix format: the first "%v" in `format` is
    // replaced by the text ("用户登录失败: %v"); a format without "%v" gets ": " and the text.
    Error Wrap(std::string_view format) const
    {
        if (!m_set) {
            return *this;
        }
        Error out = *this;
        out.m_text = FormatV(format, m_text);
        return out;
    }

    // The same error with its text replaced, kind and status kept.
    Error WithText(std::string text) const
    {
        Error out = *this;
        out.m_text = std::move(text);
        return out;
    }

    // Fills the first "%v" of `format` with `value`.
    static std::string FormatV(std::string_view format, std::string_view value)
    {
        const auto at = format.find("%v");
        if (at == std::string_view::npos) {
            std::string out(format);
            out += ": ";
            out += value;
            return out;
        }
        std::string out;
        out.reserve(format.size() + value.size());
        out.append(format.substr(0, at));
        out.append(value);
        out.append(format.substr(at + 2));
        return out;
    }

private:
    bool m_set = false;
    ErrorKind m_kind = ErrorKind::Other;
    int m_status = 0;
    std::string m_text;
};

// A value and an error, as a pair: an operation may hand back a value even when it fails (a
// similarity of 0 next to the decode failure), so the value is always there.
template <typename T> struct Result {
    T value{};
    Error error;

    Result() = default;
    Result(T v) : value(std::move(v)) {}     // NOLINT(google-explicit-constructor): `return value;`
    Result(Error e) : error(std::move(e)) {} // NOLINT(google-explicit-constructor): `return err;`
    Result(T v, Error e) : value(std::move(v)), error(std::move(e)) {}

    bool Ok() const { return !error; }
};

} // namespace tolvi
