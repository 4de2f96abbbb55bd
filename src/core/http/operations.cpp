// The request operations: the common headers, the status and empty-body checks and their texts.

#include "core/http/http.h"
#include "core/http/resolve.h"
#include "core/http/transport.h"
#include "core/redact.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>

namespace tolvi {

namespace {

using detail::Perform;
using detail::TransportOutcome;
using detail::TransportRequest;

constexpr std::string_view kJsonContentType = "application/json;charset=utf-8";
constexpr std::string_view kTimeoutText = "调用超时, 请尝试重试";

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// holding a UTF-8 byte can have.
bool IsTokenChar(unsigned char c)
{
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Headers of a request in the order they are sent; setting a name again replaces its value.
class HeaderSet {
public:
    // Names are compared byte for byte, so two spellings meet only once both are canonical. A
    // replaced header keeps its first position.
    void Set(const std::string& name, std::string value)
    {
        for (auto& [n, v] : m_list) {
            if (n == name) {
                v = std::move(value);
                return;
            }
        }
        m_list.emplace_back(name, std::move(value));
    }

    // Applies a caller's map: the exact name "Host" sets the Host header, every other name is
    // set in its canonical form. A "Host" in any other case would only be an ordinary header that
    // fights the real one, so it is dropped.
    void Apply(const HeaderMap& map, std::string& hostHeader)
    {
        // The map is walked in byte order, capitals first. If it holds both "Accept" and "accept",
        // the two become one header and the value of "accept" wins, being set last.
        for (const auto& [name, value] : map) {
            if (name == "Host") {
                hostHeader = value;
                continue;
            }
            const std::string canonical = CanonicalHeaderKey(name);
            if (canonical == "Host") {
                continue;
            }
            Set(canonical, value);
        }
    }

    // Moves the list out, so it is the last call on a set.
    std::vector<std::pair<std::string, std::string>> Take() { return std::move(m_list); }

private:
    std::vector<std::pair<std::string, std::string>> m_list;
};

std::string HeadersJson(const ResponseHeaders& headers)
{
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, values] : headers) {
        auto& list = out[name] = nlohmann::json::array();
        for (const auto& v : values) {
            list.push_back(RedactHeaderValue(name, v));
        }
    }
    // Header values may hold bytes that are not valid UTF-8, on which dump would throw by default;
    // the replace handler puts a substitute character there, so building an error text cannot fail
    // that way.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Other client errors pass as ordinary replies: 400, 401 and 429 reach the caller as success with
// their body, while 404, 500 and 503 are errors.
bool IsBadStatus(int status)
{
    return status == 404 || status >= 500;
}

Error LongStatusError(const HttpResponse& r)
{
    return Error(fmt::format("错误的响应码: {}; body: {}; headers: {}", r.StatusCode,
                             RedactText(CutText(r.Body)), HeadersJson(r.Header)),
                 ErrorKind::Status, r.StatusCode);
}

Error EmptyBodyError(const HttpResponse& r)
{
    return Error(
        fmt::format("body is empty. http_code: {}, headers: {}", r.StatusCode, HeadersJson(r.Header)),
        ErrorKind::EmptyBody, r.StatusCode);
}

// The checks of Get and Post on a sent request: a transport failure comes back without a body.
Result<std::string> CheckedBody(TransportOutcome&& sent, bool rewriteTimeout)
{
    if (sent.error) {
        // Only the client's overall time-out is rewritten; every other transport failure keeps its
        // own kind and text.
        if (rewriteTimeout && sent.clientTimeout) {
            return Error(std::string(kTimeoutText), ErrorKind::TimeoutRewritten);
        }
        return sent.error;
    }
    HttpResponse& r = sent.response;
    if (IsBadStatus(r.StatusCode)) {
        // The error text quotes the body, so it must be built before the body is moved into the
        // result. The caller gets both the error and the full body.
        Error err = LongStatusError(r);
        return {std::move(r.Body), std::move(err)};
    }
    // Tested after the status, so an empty 500 reply is reported as a Status error and not as
    // EmptyBody.
    if (r.Body.empty()) {
        return EmptyBodyError(r);
    }
    return std::move(r.Body);
}

// The body is not copied here: RequestBody holds a view or a pointer to a reader, so the caller's
// bytes must stay alive until Perform has returned.
TransportRequest MakeRequest(const char* op, const char* method, const std::string& url,
                             const RequestBody& body = {})
{
    TransportRequest req;
    req.op = op;
    req.method = method;
    req.url = url;
    req.body = body;
    return req;
}

TransportRequest MakeGet(const std::string& url)
{
    return MakeRequest("Get", "GET", url);
}

// The request of Post, SkipTlsPost and PostReturnHttpResponse: the caller's headers, then the
// default content type unless the map names exactly "Content-Type", then the fixed
// Idempotency-Key.
TransportRequest MakePost(const std::string& url, const RequestBody& body, const HeaderMap& map)
{
    TransportRequest req = MakeRequest("Post", "POST", url, body);
    HeaderSet set;
    set.Apply(map, req.hostHeader);
    // The test uses the caller's spelling, not the canonical one. A map with "content-type:
    // text/plain" is therefore overwritten by the JSON type, while "Content-Type: text/plain" is
    // kept.
    if (map.find("Content-Type") == map.end()) {
        set.Set("Content-Type", std::string(kJsonContentType));
    }
    // Set after the caller's map, so a key given there is replaced.
    set.Set("Idempotency-Key", "123");
    req.headers = set.Take();
    return req;
}

// GET with the short status check ("错误的响应码: %d").
Result<std::string> GetChecked(const TransportRequest& request, const HttpClient& client)
{
    TransportOutcome sent = Perform(request, client);
    if (sent.error) {
        return sent.error;
    }
    // Unlike CheckedBody, a bad status here drops the reply body, and an empty body counts as
    // success.
    if (IsBadStatus(sent.response.StatusCode)) {
        return Error(fmt::format("错误的响应码: {}", sent.response.StatusCode), ErrorKind::Status,
                     sent.response.StatusCode);
    }
    return std::move(sent.response.Body);
}

} // namespace

// Keys of the header map are canonical, so the name is converted before the look-up. An absent
// header and one with an empty value look the same to the caller.
std::string HttpResponse::Get(std::string_view name) const
{
    auto it = Header.find(CanonicalHeaderKey(name));
    if (it == Header.end() || it->second.empty()) {
        return {};
    }
    return it->second.front();
}

// Turns "x-request-id" into "X-Request-Id" and "ETAG" into "Etag". All characters are checked
// before any is changed, so a name such as "bad name" comes back untouched and not half converted.
std::string CanonicalHeaderKey(std::string_view name)
{
    std::string out(name);
    for (unsigned char c : out) {
        if (!IsTokenChar(c)) {
            return out;
        }
    }
    bool upper = true;
    for (char& c : out) {
        c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                    : std::tolower(static_cast<unsigned char>(c)));
        upper = c == '-';
    }
    return out;
}

// Works on bytes, not characters: "a b&c" becomes "a+b%26c", and a two-byte UTF-8 letter such as
// "é" becomes "%C3%A9".
std::string QueryEscape(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

std::string EncodeForm(const FormValues& form)
{
    std::string out;
    for (const auto& [name, value] : form) {
        // Each pair adds at least "=", so the text is empty only before the first pair, even when
        // a name is empty. The values a=1, a=2 and b="x y" give "a=1&a=2&b=x+y".
        if (!out.empty()) {
            out.push_back('&');
        }
        out += QueryEscape(name) + "=" + QueryEscape(value);
    }
    return out;
}

Result<std::string> Get(const std::string& url, const HttpClient& client)
{
    if (!DohEnabled) {
        return NormalGet(url, client);
    }
    // The time-out is not rewritten for a GET; only the POST operations that pass true, and
    // PostReturnHttpResponse, do that.
    return CheckedBody(Perform(MakeGet(url), client), false);
}

Result<std::string> NormalGet(const std::string& url, const HttpClient& client)
{
    return GetChecked(MakeGet(url), client);
}

Result<std::string> HttpsOnlyGet(const std::string& url, const HttpClient& client)
{
    TransportRequest request = MakeGet(url);
    request.httpsOnly = true;
    return GetChecked(request, client);
}

Result<std::string> Post(const std::string& url, const RequestBody& body, const HeaderMap& headers,
                         const HttpClient& client)
{
    // The fallback changes more than the resolution: in NormalPost the caller's map wins over both
    // common headers and a time-out keeps its original error, so callers must expect either kind
    // of time-out.
    if (!DohEnabled) {
        return NormalPost(url, body, headers, client);
    }
    return CheckedBody(Perform(MakePost(url, body, headers), client), true);
}

Result<std::string> NormalPost(const std::string& url, const RequestBody& body, const HeaderMap& headers,
                               const HttpClient& client)
{
    TransportRequest req = MakeRequest("Post", "POST", url, body);
    HeaderSet set;
    set.Set("Content-Type", std::string(kJsonContentType));
    set.Set("Idempotency-Key", "123");
    // Applied after the defaults, the reverse of MakePost, so that a caller's value replaces them
    // in any spelling of the name.
    set.Apply(headers, req.hostHeader);
    req.headers = set.Take();
    return CheckedBody(Perform(req, client), false);
}

Result<HttpResponse> PostReturnHttpResponse(const std::string& url, const RequestBody& body,
                                            const HeaderMap& headers, const HttpClient& client)
{
    TransportOutcome sent = Perform(MakePost(url, body, headers), client);
    if (sent.error) {
        if (sent.clientTimeout) {
            return Error(std::string(kTimeoutText), ErrorKind::TimeoutRewritten);
        }
        return sent.error;
    }
    if (IsBadStatus(sent.response.StatusCode)) {
        Error err = LongStatusError(sent.response);
        // The whole response travels beside the error, so a caller can still read the status,
        // headers and body of a failed request.
        return {std::move(sent.response), std::move(err)};
    }
    return std::move(sent.response);
}

Result<std::string> PostForm(const std::string& url, const FormValues& form, const HttpClient& client)
{
    // Kept in a named local because the request only views these bytes; a temporary would be gone
    // before Perform reads them.
    const std::string encoded = EncodeForm(form);
    TransportRequest req = MakeRequest("Post", "POST", url, encoded);
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    return CheckedBody(Perform(req, client), false);
}

Result<std::string> SkipTlsPost(const std::string& url, const RequestBody& body, const HeaderMap& headers,
                                const HttpClient& client)
{
    TransportRequest req = MakePost(url, body, headers);
    // Without a "Host" entry this stays empty, and the URL's host is the name to verify.
    req.verifyName = req.hostHeader;
    // Only the time-out and the proxy are taken from the caller's client; its transport is
    // replaced by the one for OCR nodes.
    const HttpClient viaNode(SkipTlsHttpTransport(), client.Timeout(), client.Proxy());
    return CheckedBody(Perform(req, viaNode), true);
}

Result<std::string> SkipTlsGet(const std::string& url, const HttpClient& client,
                               const std::string& serverName)
{
    TransportRequest req = MakeGet(url);
    req.verifyName = serverName;
    const HttpClient viaNode(SkipTlsHttpTransport(), client.Timeout(), client.Proxy());
    TransportOutcome sent = Perform(req, viaNode);
    // Only a transport failure is an error here. A 404 or 500 reply returns its body as success,
    // and the status is lost to the caller.
    if (sent.error) {
        return sent.error;
    }
    return std::move(sent.response.Body);
}

} // namespace tolvi
