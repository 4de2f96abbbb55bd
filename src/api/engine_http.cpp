/*
 * Sends the engines' requests through the transport and turns each outcome into a body or an error
 * that can be explained to the user. The plain POST, form POST and GET go through Checked, which
 * accepts only a 2xx with a body; PostSigned calls Send itself and leaves every status but 429 to
 * its caller. Both paths meet in Send, which overwrites the thread's exchange note, so a call and
 * the explanation of its failure belong on one thread. The other functions keep no state and
 * prepare addresses and texts or read replies.
 */
#include "api/engine_http.h"

#include "api/engine_failure.h"
#include "api/translation_bound.h"
#include "core/config/endpoints.h"
#include "core/http/http.h"
#include "core/http/transport.h"
#include "core/redact.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace tolvi::api {

namespace {

constexpr const char* kJsonContentType = "application/json;charset=utf-8";

// The wait a 429's Retry-After asks for: seconds, or an HTTP-date against the system clock (one
// already past is no wait); negative when there is none that reads.
std::chrono::seconds RetryAfterOf(const HttpResponse& response)
{
    const std::string value = response.Get("Retry-After");
    // An empty value has to leave here: all_of is true for an empty range, and std::stol would
    // then throw.
    if (value.empty()) {
        return std::chrono::seconds(-1);
    }
    // Anything above a day is a peer's mistake, not a wait to honour to the second.
    constexpr long kDay = 86400;
    if (std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        // More than six digits count as a day without being parsed, so std::stol never meets a
        // number too long for it. "120" gives 120 seconds, "100000" is cut to 86400.
        return std::chrono::seconds(value.size() > 6 ? kDay : std::min(std::stol(value), kDay));
    }
    const time_t at = curl_getdate(value.c_str(), nullptr);
    if (at < 0) {
        return std::chrono::seconds(-1);
    }
    const time_t now = std::time(nullptr);
    // A date 90 seconds ahead gives 90. A past one gives 0, which still says that the peer named a
    // time, unlike -1.
    return std::chrono::seconds(at > now ? std::min<long>(at - now, kDay) : 0);
}

// Sends a request and notes what it went through for the failure's line.
tolvi::detail::TransportOutcome Send(const tolvi::detail::TransportRequest& request, const HttpClient& client)
{
    tolvi::detail::TransportOutcome sent = tolvi::detail::Perform(request, client);
    // A failure the transport found before or after libcurl (an address it refuses, a loop of
    // redirects) is noted too, with a code libcurl never uses.
    const int code = sent.error && sent.code == CURLE_OK ? kRefusedByTransport : static_cast<int>(sent.code);
    // Written after a success too, so a call of several requests is explained by its last one, not
    // by an earlier failure. Retry-After is read on a 429 alone.
    NoteExchange(code, sent.verifyResult,
                 sent.response.StatusCode == 429 ? RetryAfterOf(sent.response) : std::chrono::seconds(-1));
    return sent;
}

// Every status outside 2xx and an empty body fail; a failing status hands its body back too.
Result<std::string> Checked(const tolvi::detail::TransportRequest& request, const HttpClient& client)
{
    tolvi::detail::TransportOutcome sent = Send(request, client);
    if (sent.error) {
        return sent.error;
    }
    HttpResponse& r = sent.response;
    if (r.StatusCode < 200 || r.StatusCode > 299) {
        // The error takes its excerpt before the body is moved out below; the other way round it
        // would quote a moved-from string.
        Error err(fmt::format("错误的响应码: {}; body: {}", r.StatusCode, RedactText(CutText(r.Body))),
                  ErrorKind::Status, r.StatusCode);
        return {std::move(r.Body), std::move(err)};
    }
    // Tested after the status, so an empty 500 is a Status failure, while an empty 204 fails here.
    if (r.Body.empty()) {
        return Error(fmt::format("body is empty. http_code: {}", r.StatusCode), ErrorKind::EmptyBody,
                     r.StatusCode);
    }
    return std::move(r.Body);
}

// Headers in the order they are sent; setting a name again replaces its value.
void SetHeader(std::vector<std::pair<std::string, std::string>>& list, const std::string& name,
               std::string value)
{
    // Names are compared byte for byte, so callers pass the canonical spelling; "content-type"
    // would be added beside "Content-Type".
    for (auto& [n, v] : list) {
        if (n == name) {
            v = std::move(value);
            return;
        }
    }
    list.emplace_back(name, std::move(value));
}

tolvi::detail::TransportRequest Request(const char* op, const char* method, const std::string& url,
                                        const RequestBody& body = {})
{
    tolvi::detail::TransportRequest request;
    request.op = op;
    request.method = method;
    request.url = url;
    request.body = body;
    // An engine's call is billed: never sent twice behind the caller's back.
    request.freshConnection = true;
    return request;
}

} // namespace

// callerHeadersWin works by order, since a later SetHeader replaces an earlier one. When true, the
// defaults go in first and the caller's entries overwrite them. When false, the caller's
// Content-Type is kept if there is one, but Idempotency-Key is set last, over the caller's.
Result<std::string> EnginePost(const std::string& url, const RequestBody& body, const HeaderMap& headers,
                               const HttpClient& client, bool callerHeadersWin)
{
    tolvi::detail::TransportRequest request = Request("Post", "POST", url, body);
    auto& list = request.headers;
    if (callerHeadersWin) {
        SetHeader(list, "Content-Type", kJsonContentType);
        SetHeader(list, "Idempotency-Key", "123");
    }
    // The exact name "Host" sets the Host header; in any other case it would only fight it.
    for (const auto& [name, value] : headers) {
        if (name == "Host") {
            request.hostHeader = value;
        } else if (const std::string canonical = CanonicalHeaderKey(name); canonical != "Host") {
            SetHeader(list, canonical, value);
        }
    }
    if (!callerHeadersWin) {
        if (headers.find("Content-Type") == headers.end()) {
            SetHeader(list, "Content-Type", kJsonContentType);
        }
        SetHeader(list, "Idempotency-Key", "123");
    }
    return Checked(request, client);
}

Result<std::string> EnginePostForm(const std::string& url, const FormValues& form, const HttpClient& client)
{
    // A named string that lives until Checked returns, so the body stays valid even if the request
    // only refers to it.
    const std::string encoded = EncodeForm(form);
    tolvi::detail::TransportRequest request = Request("Post", "POST", url, encoded);
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    return Checked(request, client);
}

Result<std::string> EngineGet(const std::string& url, const HttpClient& client)
{
    return Checked(Request("Get", "GET", url), client);
}

Result<std::string> EngineBaseURL(std::string_view endpointKey)
{
    std::string url = GetEndpoint(endpointKey);
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
        return Error("服务地址未配置: " + std::string(endpointKey), ErrorKind::Invalid);
    }
    return url;
}

// Keeps what stands between "://" and the first "/", "?" or "#", port included: "host:8443/v1"
// after the scheme gives "host:8443".
std::string UrlAuthority(std::string_view baseURL)
{
    const auto scheme = baseURL.find("://");
    std::string_view rest = scheme == std::string_view::npos ? baseURL : baseURL.substr(scheme + 3);
    const auto end = rest.find_first_of("/?#");
    return std::string(end == std::string_view::npos ? rest : rest.substr(0, end));
}

Result<EngineReply> PostSigned(const std::string& url, const signing::NameValues& headers,
                               const std::string& body, std::chrono::milliseconds timeout)
{
    tolvi::detail::TransportRequest request;
    request.op = "Post";
    request.method = "POST";
    request.url = url;
    // Appended one by one, not through SetHeader: no default is mixed in and a repeated name is
    // not merged.
    for (const auto& [name, value] : headers) {
        if (name == "Host") {
            request.hostHeader = value;
        } else {
            request.headers.emplace_back(CanonicalHeaderKey(name), value);
        }
    }
    request.body = RequestBody(body);
    request.freshConnection = true;
    const HttpClient client = TranslationClient(timeout);
    tolvi::detail::TransportOutcome sent = Send(request, client);
    if (sent.error) {
        return sent.error;
    }
    // FinishEngineCall starts the back-off only for an error that carries 429; Send has already
    // noted the Retry-After. A 500 or an empty body goes back as a normal reply.
    if (sent.response.StatusCode == 429) {
        return StatusFailure(429);
    }
    return EngineReply{sent.response.StatusCode, std::move(sent.response.Body)};
}

// n line breaks give n + 1 lines, so "a\n" becomes "a" and an empty line, and JoinLines restores
// the text exactly. A "\r" stays with its line.
std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        out += lines[i];
    }
    return out;
}

std::string FieldText(const nlohmann::json& object, std::string_view key)
{
    if (!object.is_object()) {
        return {};
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        return {};
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    // An integer is dumped without quotes, so a code sent as 52003 finds the same table row as
    // "52003".
    if (it->is_number()) {
        return it->dump();
    }
    return {};
}

std::int64_t FieldInt(const nlohmann::json& object, std::string_view key)
{
    if (!object.is_object()) {
        return 0;
    }
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return 0;
    }
    // A fraction is truncated, 3.7 to 3. The caller can't tell a real 0 from a missing field or a
    // number sent as text.
    return it->get<std::int64_t>();
}

Error DecodeFailure(std::string_view what, std::string_view body)
{
    return Error(std::string(what) + "\n" + RedactText(CutText(body)), ErrorKind::Decode);
}

// LineOf has no line for Refused, so after a completed exchange the peer's own message reaches the
// user. The status stays on the error, so a 429 still starts the back-off.
Error PeerRefusal(const Error& failure, std::string message)
{
    if (failure.Kind() != ErrorKind::Status || message.empty()) {
        return failure;
    }
    return Error(std::move(message), ErrorKind::Refused, failure.HttpStatus());
}

Error StatusFailure(int status)
{
    return Error("错误的响应码: " + std::to_string(status), ErrorKind::Status, status);
}

} // namespace tolvi::api
