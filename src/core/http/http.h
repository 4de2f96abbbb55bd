#pragma once

// All HTTP of the program goes through the clients and operations here (libcurl underneath).
//
// Every request: HTTP/1.1, no "Expect: 100-continue", gzip accepted and decoded, only the
// schemes http and https, no proxy unless the client names one (proxy variables of the
// environment are ignored), certificates always verified against SharedTlsConfig, redirects
// (at most 10) followed here so that every hop is resolved the transport's way. On a redirect to
// another host every credential header (IsSecretHeader) is dropped, and a request that still
// carries one never follows a hop from https to plain http.
//
//   auto r = Post(url, body, {{"token", token}});            // DefaultClient, 5 s
//   if (r.error) return r.error.Wrap("用户登录失败: %v");
//   auto reply = nlohmann::json::parse(r.value);
//
//   HttpClient slow(DefaultTransport(), std::chrono::seconds(180));  // a client of one's own
//   auto r2 = Post(url, body, {}, slow);
//
// Errors carry a kind beside their text (Connect, Resolve, Timeout, TimeoutRewritten, Tls,
// Status with the HTTP status, EmptyBody, Cancelled, ProxyConnect, TooLarge for a reply body over
// the client's bound, Other); classify failures by
// kind, never by text. Texts never carry secrets: URLs in them are redacted and reply bodies
// quoted in them are cut to about 2 KB. None of the operations logs; callers wrap and log.

#include "core/result.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi {

// Request headers: name -> one value. The operations put names into their canonical form
// ("content-type" is sent as "Content-Type"); the exact name "Host" sets the Host header.
using HeaderMap = std::map<std::string, std::string>;
// Response headers: canonical name -> every value received, in order.
using ResponseHeaders = std::map<std::string, std::vector<std::string>>;
// URL-encoded form values; encoded sorted by name, values of one name in insertion order.
using FormValues = std::multimap<std::string, std::string>;

// A whole response, its body already read.
struct HttpResponse {
    int StatusCode = 0;
    ResponseHeaders Header;
    std::string Body;
    std::string Url; // the URL of the last hop after redirects

    // The first value of a header (any case), or an empty text.
    std::string Get(std::string_view name) const;
};

// A request body: bytes, or a reader that is drained before the request goes out.
struct RequestBody {
    RequestBody() = default;
    RequestBody(std::string_view b) : bytes(b) {}   // NOLINT(google-explicit-constructor)
    RequestBody(const std::string& b) : bytes(b) {} // NOLINT(google-explicit-constructor)
    RequestBody(const char* b) : bytes(b) {}        // NOLINT(google-explicit-constructor)
    RequestBody(std::istream& r) : reader(&r) {}    // NOLINT(google-explicit-constructor)

    std::string_view bytes;
    std::istream* reader = nullptr;
};

// The largest reply body any client takes (a whole comic page with its mask in base64 fits
// well); a client may set a lower bound of its own.
inline constexpr size_t kMaxReplyBodyBytes = size_t{512} << 20;

// How a transport finds the addresses of a host.
enum class DialMode {
    DoResolve,      // DoResolve: DNS-over-HTTPS while DohEnabled, else the system resolver
    SystemResolver, // the system resolver only
    Platform,       // libcurl's own resolution (the platform default), also through a proxy
};

// A transport: how connections are made (resolution, TLS store) and the pool of idle
// connections that its requests share. Safe for concurrent use.
class HttpTransport {
public:
    // `connectTimeout` bounds each dial (TCP and TLS set-up); a dial that runs out of it fails
    // with ErrorKind::Connect, unlike the client's overall time-out (ErrorKind::Timeout).
    explicit HttpTransport(DialMode mode, std::chrono::milliseconds connectTimeout = std::chrono::seconds(5));
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    DialMode Mode() const { return m_mode; }
    std::chrono::milliseconds ConnectTimeout() const { return m_connectTimeout; }

    struct Pool;
    Pool& GetPool() const { return *m_pool; }

private:
    DialMode m_mode;
    std::chrono::milliseconds m_connectTimeout;
    std::unique_ptr<Pool> m_pool;
};

// A client: a transport, the overall time-out of one request (connect, send, headers, body and
// redirects), an optional proxy ("http://host:port", "socks5://host:port") and the largest reply
// body it takes (at most kMaxReplyBodyBytes). A longer body stops the transfer as it arrives, so a
// hostile peer cannot fill the memory before any caller's check runs.
class HttpClient {
public:
    HttpClient(HttpTransport& transport, std::chrono::milliseconds timeout, std::string proxy = {},
               size_t maxReplyBytes = kMaxReplyBodyBytes)
        : m_transport(&transport), m_timeout(timeout), m_proxy(std::move(proxy)),
          m_maxReplyBytes(std::min(maxReplyBytes, kMaxReplyBodyBytes))
    {
    }

    HttpTransport& Transport() const { return *m_transport; }
    std::chrono::milliseconds Timeout() const { return m_timeout; }
    const std::string& Proxy() const { return m_proxy; }
    size_t MaxReplyBytes() const { return m_maxReplyBytes; }

private:
    HttpTransport* m_transport;
    std::chrono::milliseconds m_timeout;
    std::string m_proxy;
    size_t m_maxReplyBytes;
};

// The shared transports: DoResolve dialing, a 5 s connect time-out, SharedTlsConfig, no proxy.
HttpTransport& DefaultTransport();
HttpTransport& SkipTlsHttpTransport(); // for requests to an OCR node (SkipTlsPost, SkipTlsGet)
HttpTransport& DownloadHttpTransport();
// A transport on the platform's own resolution, for clients with a user's proxy (the LLM
// clients); still no environment proxies.
HttpTransport& PlatformTransport();

// The shared clients: DefaultClient (5 s), SkipTlsHttpClient (5 s), DownloadHttpClient (900 s).
const HttpClient& DefaultClient();
const HttpClient& SkipTlsHttpClient();
const HttpClient& DownloadHttpClient();

// Prepares libcurl; main calls it first, before any thread exists (tests call it too). Safe to
// call more than once.
void HttpGlobalInit();

// GET with the status check (404 or >= 500) and the empty-body check while DohEnabled; without
// DNS-over-HTTPS it is NormalGet.
Result<std::string> Get(const std::string& url, const HttpClient& client = DefaultClient());
// GET with the short status check only ("错误的响应码: %d", no body); an empty body is no error.
Result<std::string> NormalGet(const std::string& url, const HttpClient& client = DefaultClient());
// NormalGet whose every hop must be https: a plain-http address, also one a redirect leads to, is
// refused (ErrorKind::Invalid) before anything is sent there. For what decides what runs here.
Result<std::string> HttpsOnlyGet(const std::string& url, const HttpClient& client = DefaultClient());
// POST with the common headers (Content-Type "application/json;charset=utf-8" unless the map
// names exactly "Content-Type"; "Idempotency-Key: 123" always) and every check; a client time-out
// becomes "调用超时, 请尝试重试". Without DNS-over-HTTPS it is NormalPost.
Result<std::string> Post(const std::string& url, const RequestBody& body, const HeaderMap& headers = {},
                         const HttpClient& client = DefaultClient());
// POST whose common headers the caller's map may replace; a time-out comes through unchanged.
Result<std::string> NormalPost(const std::string& url, const RequestBody& body, const HeaderMap& headers = {},
                               const HttpClient& client = DefaultClient());
// Post's headers and time-out rewrite, whatever DohEnabled says; the whole response comes back
// (also with a status error), with no empty-body check.
Result<HttpResponse> PostReturnHttpResponse(const std::string& url, const RequestBody& body,
                                            const HeaderMap& headers = {},
                                            const HttpClient& client = DefaultClient());
// POST of an URL-encoded form, with no header but its content type; Get's checks.
Result<std::string> PostForm(const std::string& url, const FormValues& form,
                             const HttpClient& client = DefaultClient());
// Post to an OCR node: the connection goes to the URL's host, while TLS (server name and the
// name the certificate must be valid for) uses the map's "Host" entry, or the URL's host when
// there is none. Runs on SkipTlsHttpTransport with the client's time-out.
Result<std::string> SkipTlsPost(const std::string& url, const RequestBody& body,
                                const HeaderMap& headers = {},
                                const HttpClient& client = SkipTlsHttpClient());
// GET to an OCR node whose certificate must be valid for `serverName` (the URL's host when
// empty); no status or empty-body check.
Result<std::string> SkipTlsGet(const std::string& url, const HttpClient& client = SkipTlsHttpClient(),
                               const std::string& serverName = {});

// The canonical form of a header name: first letter and every letter after "-" upper case, the
// rest lower case; a name with characters outside the token set is returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// Percent-encodes for a query component (space as "+").
std::string QueryEscape(std::string_view text);
// The URL-encoded text of a form.
std::string EncodeForm(const FormValues& form);

} // namespace tolvi
