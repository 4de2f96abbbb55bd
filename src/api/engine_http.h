#pragma once

// What the outside-engine clients share on the wire: the base URLs from the endpoints table, the
// signed POST of the cloud vendors (whose reply bodies carry their own errors whatever the HTTP
// status), and the decode-failure text "<decoder error>\n<body>".

#include "api/signing/vendor_signers.h"
#include "core/result.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::api {

// The base URL ("https://host[:port]", no trailing "/") of an engine's API, from the endpoints
// table. An entry that is empty or not http(s) is an error: nothing is sent then.
Result<std::string> EngineBaseURL(std::string_view endpointKey);

// The authority ("host[:port]") of a base URL, the Host header the signers sign.
std::string UrlAuthority(std::string_view baseURL);

// A reply of a cloud vendor: its status and its whole body.
struct EngineReply {
    int status = 0;
    std::string body;
};

// POSTs `body` to `url` with exactly `headers` (the "Host" entry sets the Host header) under an
// overall time-out of `timeout`. Any status comes back with its body; only transport failures
// are errors. Adds no header of its own, so that what was signed is what is sent.
Result<EngineReply> PostSigned(const std::string& url, const signing::NameValues& headers,
                               const std::string& body, std::chrono::milliseconds timeout);

// The lines of a text split at "\n" (an empty text is one empty line), as the engines that take
// one request entry per line want them.
std::vector<std::string> SplitLines(std::string_view text);

// A field of a decoded reply as text: a text as it is, a number in decimal, anything else (and
// a missing field) empty. Vendors send some codes as texts in one reply and numbers in another.
std::string FieldText(const nlohmann::json& object, std::string_view key);

// A whole-number field, 0 when missing or not a number.
std::int64_t FieldInt(const nlohmann::json& object, std::string_view key);

// The lines joined with "\n".
std::string JoinLines(const std::vector<std::string>& lines);

// The error of a reply that did not decode: the decoder's message, a line break and the body.
Error DecodeFailure(std::string_view what, std::string_view body);

// The error of a reply whose status says it failed but whose body names no error of its own.
Error StatusFailure(int status);

} // namespace tolvi::api
