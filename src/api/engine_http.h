#pragma once

// What the outside-engine clients share on the wire: the base URLs from the endpoints table, the
// signed POST of the cloud vendors (whose reply bodies carry their own errors whatever the HTTP
// status), and the decode-failure text "<decoder error>\n<body>".

#include "api/signing/vendor_signers.h"
#include "core/http/http.h"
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

// The requests of the engine clients: sent as Post, PostForm and Get of http.h send them (the same
// headers; `callerHeadersWin` gives the caller's map the last word, as NormalPost does), but every
// status outside 2xx fails ("错误的响应码: %d; body: %s", the body also handed back beside the
// error, for a peer that names its refusal in it), as does an empty body: an engine's 4xx is a
// refusal, never a translation. What the exchange went through (libcurl's code, the certificate
// check, a Retry-After) is noted for the failure's line (engine_failure.h).
Result<std::string> EnginePost(const std::string& url, const RequestBody& body, const HeaderMap& headers = {},
                               const HttpClient& client = DefaultClient(), bool callerHeadersWin = false);
Result<std::string> EnginePostForm(const std::string& url, const FormValues& form,
                                   const HttpClient& client = DefaultClient());
Result<std::string> EngineGet(const std::string& url, const HttpClient& client = DefaultClient());

// A reply of a cloud vendor: its status and its whole body.
struct EngineReply {
    int status = 0;
    std::string body;
};

// POSTs `body` to `url` with exactly `headers` (the "Host" entry sets the Host header) under an
// overall time-out of `timeout`. Any status comes back with its body, which carries the vendor's
// own refusal, but 429: that one fails at once with the peer's Retry-After. Transport failures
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

// A failure whose status came with the peer's own message in the body: that message as a
// refusal, the status and its Retry-After kept. Any other failure, or an empty message, comes
// back as it is.
Error PeerRefusal(const Error& failure, std::string message);

// The error of a reply whose status says it failed but whose body names no error of its own.
Error StatusFailure(int status);

} // namespace tolvi::api
