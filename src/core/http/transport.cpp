/*
 * Performs HTTP requests over libcurl with its own name resolution, redirect handling and handle
 * pool. For each hop, detail::Perform checks the URL and headers, resolves the host through
 * ResolveHop, borrows a handle from the transport's Pool, lets RunOnce make one exchange and gives
 * the handle back. A redirect changes the URL and, where needed, the method, headers and body
 * before the loop goes round again; other replies are returned. The deadline is fixed at the start
 * and shared by all hops. Each named transport is created on first use and differs from the others
 * in its DialMode or just in having its own pool.
 */
#include "core/http/transport.h"

#include "core/http/resolve.h"
#include "core/http/tls_config.h"
#include "core/redact.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <istream>
#include <iterator>
#include <mutex>

namespace tolvi {

namespace {

using std::chrono::milliseconds;

constexpr int kMaxRedirects = 10;
constexpr size_t kMaxIdleHandles = 32;
constexpr long kMaxConnectionAge = 600; // seconds an idle connection may be kept

std::once_flag g_curlInit;

// curl_global_init must come before other use of curl and is not thread-safe in every build.
// Whichever of HttpGlobalInit and the first Pool gets here first runs it, and concurrent callers
// wait until it is done.
void EnsureCurl()
{
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns a curl_slist. Curl stores the pointer and does not copy the list, so an SList must outlive
// the curl_easy_perform that uses it; those in Perform live for one hop.
struct SList {
    curl_slist* list = nullptr;
    SList() = default;
    SList(const SList&) = delete;
    SList& operator=(const SList&) = delete;
    ~SList() { curl_slist_free_all(list); }
    void Add(const std::string& s) { list = curl_slist_append(list, s.c_str()); }
};

// Owns a parsed URL handle. Copying duplicates the handle, so a copy can be rewritten without
// changing the original, as Perform does for the wire URL.
struct Url {
    CURLU* handle = curl_url();
    Url() = default;
    explicit Url(const Url& other) : handle(curl_url_dup(other.handle)) {}
    Url& operator=(const Url&) = delete;
    ~Url() { curl_url_cleanup(handle); }

    std::string Part(CURLUPart part, unsigned flags = 0) const
    {
        char* out = nullptr;
        // A part the URL does not have and a failed read both give an empty string.
        if (curl_url_get(handle, part, &out, flags) != CURLUE_OK || out == nullptr) {
            return {};
        }
        std::string s(out);
        curl_free(out);
        return s;
    }
    // Setting CURLUPART_URL on a handle that already holds a URL resolves a relative reference
    // against it. The redirect step relies on this for locations such as "/login". On failure it
    // returns false.
    bool Set(CURLUPart part, const std::string& value)
    {
        return curl_url_set(handle, part, value.c_str(), 0) == CURLUE_OK;
    }
    std::string Text() const { return Part(CURLUPART_URL); }
    std::string Scheme() const { return Part(CURLUPART_SCHEME); }
    // The host as the URL writes it (an IPv6 literal keeps its brackets).
    std::string Host() const { return Part(CURLUPART_HOST); }
    std::string Port() const { return Part(CURLUPART_PORT, CURLU_DEFAULT_PORT); }
    std::string Authority() const { return Scheme() + "://" + Host() + ":" + Port(); }
};

std::string StripBrackets(const std::string& host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

// Takes a colon as the mark of an IPv6 address, so "::1" becomes "[::1]". The input must come
// without brackets, or it would get a second pair.
std::string Bracketed(const std::string& address)
{
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Whether a redirect stays on the host, for keeping credentials (names compare without regard to
// case and to a final dot).
bool SameHost(std::string a, std::string b)
{
    for (std::string* s : {&a, &b}) {
        *s = StripBrackets(*s);
        std::transform(s->begin(), s->end(), s->begin(), ::tolower);
        if (!s->empty() && s->back() == '.') {
            s->pop_back();
        }
    }
    return a == b;
}

bool HasScheme(std::string_view location)
{
    const size_t colon = location.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    for (size_t i = 0; i < colon; ++i) {
        const char c = location[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return std::isalpha(static_cast<unsigned char>(location[0]));
}

bool SupportedScheme(const std::string& scheme)
{
    return scheme == "http" || scheme == "https";
}

bool ValidHeaderText(std::string_view s)
{
    // The explicit length of 3 keeps the NUL in the set. A CR or LF would start a new header line,
    // and a NUL would cut the text short once it is passed on as a C string.
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Collects one reply through the two curl callbacks below. RunOnce sets `limit` from the client
// before the transfer starts.
struct Received {
    ResponseHeaders headers;
    std::string body;
    size_t limit = kMaxReplyBodyBytes;
    bool tooLarge = false;
};

size_t OnBody(char* data, size_t size, size_t n, void* user)
{
    auto* got = static_cast<Received*>(user);
    // Counted after gzip decoding, so a small compressed bomb is stopped too.
    if (size * n > got->limit - got->body.size()) {
        got->tooLarge = true;
        return 0;
    }
    got->body.append(data, size * n);
    return size * n;
}

// Called by curl once per header line. It must return the full length even for lines it ignores,
// since curl treats another value as a failure and ends the transfer.
size_t OnHeader(char* data, size_t size, size_t n, void* user)
{
    auto* got = static_cast<Received*>(user);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    // A new status line (after "100 Continue" or a proxy's CONNECT reply) starts a new set.
    if (line.substr(0, 5) == "HTTP/") {
        got->headers.clear();
        return size * n;
    }
    const size_t colon = line.find(':');
    // The blank line that closes the header block ends up here as well.
    if (colon == std::string_view::npos) {
        return size * n;
    }
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
            s.remove_prefix(1);
        }
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
            s.remove_suffix(1);
        }
        return s;
    };
    // Repeated fields are appended under one canonical name, so values such as several cookies
    // stay separate and in order of arrival.
    got->headers[CanonicalHeaderKey(trim(line.substr(0, colon)))].emplace_back(trim(line.substr(colon + 1)));
    return size * n;
}

// The addresses the connection of one hop goes to, or none when curl may resolve the host itself.
Result<std::vector<std::string>> ResolveHop(DialMode mode, const std::string& host,
                                            Clock::time_point deadline)
{
    // For a literal address the empty list means that there is nothing to look up.
    if (mode == DialMode::Platform || IsDirectIP(host)) {
        return std::vector<std::string>{};
    }
    if (mode == DialMode::DoResolve) {
        return DoResolveAll(host, deadline);
    }
    auto found = GetSystemResolver()->LookupHost(host, deadline);
    if (found.Ok() && found.value.empty()) {
        return Error("lookup " + host + ": no such host", ErrorKind::Resolve);
    }
    return found;
}

} // namespace

// Keeps a transport's idle curl handles and the TLS session cache they share. Between Take and
// Give a handle belongs to one request alone. `mutex` guards just the idle list; `locks` are for
// curl, which takes them through the static callbacks.
struct HttpTransport::Pool {
    std::mutex mutex;
    // Idle handles with the authority of their last request: a handle keeps its open
    // connections, so a request prefers one that last talked to the same peer.
    std::vector<std::pair<std::string, CURL*>> idle;
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by curl_lock_data.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    milliseconds connectTimeout{5000};

    Pool()
    {
        EnsureCurl();
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::Lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::Unlock);
        // Curl keeps this address for its lock callbacks, so a Pool must stay where it was built;
        // that is why it cannot be copied.
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        // TLS sessions are shared between handles; connections are not (libcurl does not
        // support a connection cache shared between threads), so each handle keeps its own.
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    ~Pool()
    {
        // Handles go before the share object, because curl refuses to clean up a share that a
        // handle is still attached to.
        for (auto& [key, handle] : idle) {
            curl_easy_cleanup(handle);
        }
        curl_share_cleanup(share);
    }

    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* user)
    {
        static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].unlock();
    }

    // Looks for the most recently returned handle with the same key, then takes the newest one of
    // any key, and creates one only when none is idle. The result is null if curl cannot create a
    // handle.
    CURL* Take(const std::string& key)
    {
        std::lock_guard lock(mutex);
        for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
            if (it->first == key) {
                CURL* h = it->second;
                // The base() of a reverse iterator points one past its element, so advancing first
                // yields the forward iterator to the element just found.
                idle.erase(std::next(it).base());
                return h;
            }
        }
        if (!idle.empty()) {
            CURL* h = idle.back().second;
            idle.pop_back();
            return h;
        }
        return curl_easy_init();
    }

    void Give(std::string key, CURL* handle)
    {
        std::lock_guard lock(mutex);
        // Handles are added at the back, so the front one has been idle longest. When a 33rd would
        // be added, that one is closed together with its connections.
        if (idle.size() >= kMaxIdleHandles) {
            curl_easy_cleanup(idle.front().second);
            idle.erase(idle.begin());
        }
        idle.emplace_back(std::move(key), handle);
    }
};

HttpTransport::HttpTransport(DialMode mode, milliseconds connectTimeout)
    : m_mode(mode), m_connectTimeout(connectTimeout), m_pool(std::make_unique<Pool>())
{
    m_pool->connectTimeout = connectTimeout;
}

HttpTransport::~HttpTransport() = default;

void HttpGlobalInit()
{
    EnsureCurl();
}

namespace detail {

ErrorKind KindOf(CURLcode rc, bool proxied)
{
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
        return ErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
        return ErrorKind::Resolve;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
        return ErrorKind::ProxyConnect;
    case CURLE_COULDNT_CONNECT:
        // With a proxy configured curl dials the proxy, so a refused connection is the proxy's
        // failure and not the server's.
        return proxied ? ErrorKind::ProxyConnect : ErrorKind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return ErrorKind::Tls;
    case CURLE_ABORTED_BY_CALLBACK:
        return ErrorKind::Cancelled;
    case CURLE_FILESIZE_EXCEEDED:
        return ErrorKind::TooLarge;
    default:
        return ErrorKind::Other;
    }
}

Error TransportError(const std::string& op, const std::string& url, std::string_view cause, ErrorKind kind)
{
    return Error(fmt::format("{} \"{}\": {}", op, RedactUrl(url), RedactText(cause)), kind);
}

namespace {

// One exchange on one handle: no redirect handling, every status is a response.
struct Exchange {
    CURLcode rc = CURLE_OK;
    std::string errorText;
    long status = 0;
    bool sent = false; // a request went out, so the dial had succeeded
    long verifyResult = 0;
    Received got;
};

Exchange RunOnce(CURL* h, HttpTransport::Pool& pool, const HttpClient& client, const std::string& wireUrl,
                 const std::string& method, std::string_view body, const SList& headers, const SList& resolve,
                 const SList& connectTo, milliseconds remaining, bool fresh)
{
    Exchange ex;
    char errbuf[CURL_ERROR_SIZE] = {};
    // The handle still carries the options of its last request, among them pointers to lists that
    // have been freed since. Reset clears the options but keeps open connections, which is what
    // makes pooling worthwhile.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_SHARE, pool.share);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, wireUrl.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // An empty proxy disables every proxy, also those named by the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, client.Proxy().c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    // Without this, curl may use signals for time-outs, which does not work reliably in a program
    // with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kMaxConnectionAge);
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
    // To curl a time-out of 0 means no limit, so `remaining` must be positive; Perform returns
    // before this call when it is not.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    // The connect limit never exceeds the time left: a limit of 5000 ms with 3000 ms remaining
    // becomes 3000.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(pool.connectTimeout, remaining).count()));
    ex.got.limit = client.MaxReplyBytes();
    // Lets curl refuse a reply whose declared length is already too large. OnBody covers replies
    // that declare no length or grow while being decompressed.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(ex.got.limit));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // This local reference keeps the PEM text alive until the exchange is over. CURL_BLOB_NOCOPY
    // needs that, because curl then holds just the pointer, even if the trust store is switched
    // meanwhile.
    const auto bundle = SharedTlsConfig().Bundle();
    if (bundle) {
        curl_blob blob{const_cast<char*>(bundle->data()), bundle->size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        // Clearing curl's default file and directory leaves the bundle as the sole source of root
        // certificates.
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    if (resolve.list != nullptr) {
        curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.list);
    }
    if (connectTo.list != nullptr) {
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, connectTo.list);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // Curl does not copy these bytes, so the caller's body must stay unchanged until the
        // transfer ends. The explicit size lets it contain NUL bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex.got);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex.got);
    ex.rc = curl_easy_perform(h);
    curl_off_t requestSize = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestSize);
    ex.sent = requestSize > 0;
    // Exceeding the limit shows up either as curl's own size error or as the write error caused by
    // OnBody. Both become one code with one message.
    if (ex.got.tooLarge || ex.rc == CURLE_FILESIZE_EXCEEDED) {
        ex.rc = CURLE_FILESIZE_EXCEEDED;
        ex.errorText = fmt::format("reply body larger than {} bytes", ex.got.limit);
    } else if (ex.rc != CURLE_OK) {
        ex.errorText = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(ex.rc);
        long connectCode = 0;
        curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        // A CONNECT status of 300 or more, for example 407, means that the proxy refused the
        // tunnel. The code is replaced so that KindOf reports ProxyConnect and not a general
        // failure.
        if (!client.Proxy().empty() && connectCode >= 300) {
            ex.rc = CURLE_PROXY;
        }
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &ex.status);
    if (ex.rc != CURLE_OK) {
        curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &ex.verifyResult);
    }
    // The buffer is a local of this function, so the handle must forget it before returning to the
    // pool.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    return ex;
}

} // namespace

TransportOutcome Perform(const TransportRequest& request, const HttpClient& client)
{
    TransportOutcome out;
    const auto start = Clock::now();
    const auto deadline = start + client.Timeout();
    HttpTransport& transport = client.Transport();

    std::string body;
    // The stream is read in full before the first hop, since a 307 or 308 redirect may need the
    // same bytes again.
    if (request.body.reader != nullptr) {
        body.assign(std::istreambuf_iterator<char>(*request.body.reader), std::istreambuf_iterator<char>());
        if (request.body.reader->bad()) {
            out.error =
                TransportError(request.op, request.url, "reading the request body failed", ErrorKind::Other);
            return out;
        }
    } else {
        body.assign(request.body.bytes);
    }

    Url url;
    if (!url.Set(CURLUPART_URL, request.url)) {
        out.error = TransportError(request.op, request.url, "invalid URL", ErrorKind::Invalid);
        return out;
    }
    std::string method = request.method;
    auto headers = request.headers;
    std::string hostHeader = request.hostHeader;
    // Remembered because `verifyName` applies to the authority first asked for and must not be
    // carried over to a server that a redirect names.
    const std::string origin = url.Authority();

    for (int hop = 0;; ++hop) {
        const std::string current = url.Text();
        const std::string scheme = url.Scheme();
        // These checks sit inside the loop so that redirect targets have to pass them too.
        if (!SupportedScheme(scheme)) {
            out.error = TransportError(request.op, current, "unsupported protocol scheme \"" + scheme + "\"",
                                       ErrorKind::Invalid);
            return out;
        }
        if (request.httpsOnly && scheme != "https") {
            out.error =
                TransportError(request.op, current, "refused a non-https address", ErrorKind::Invalid);
            return out;
        }
        for (const auto& [name, value] : headers) {
            if (!ValidHeaderText(name) || !ValidHeaderText(value)) {
                out.error = TransportError(request.op, current, "invalid header field", ErrorKind::Invalid);
                return out;
            }
        }
        if (!ValidHeaderText(hostHeader)) {
            out.error = TransportError(request.op, current, "invalid Host header", ErrorKind::Invalid);
            return out;
        }

        const std::string host = url.Host();
        const std::string port = url.Port();
        auto addresses = ResolveHop(transport.Mode(), host, deadline);
        if (!addresses.Ok()) {
            // An error that arrives after the deadline is reported as a time-out whatever its own
            // kind, because the caller's budget is gone either way.
            const bool late = addresses.error.Kind() == ErrorKind::Timeout || Clock::now() >= deadline;
            out.error = TransportError(request.op, current, addresses.error.Text(),
                                       late ? ErrorKind::Timeout : addresses.error.Kind());
            out.clientTimeout = late;
            return out;
        }
        // If the first hop used 2 s of a 5 s budget, 3 s are left here. The cast rounds down, so
        // less than a millisecond counts as nothing left.
        const auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0) {
            out.error = TransportError(
                request.op, current, "timed out while resolving " + StripBrackets(host), ErrorKind::Timeout);
            out.clientTimeout = true;
            return out;
        }

        SList resolve;
        SList connectTo;
        std::string wireUrl = current;
        auto joined = [&](const std::string& name) {
            std::string list;
            for (const auto& a : addresses.value) {
                list += (list.empty() ? "" : ",") + Bracketed(a);
            }
            return StripBrackets(name) + ":" + port + ":" + list;
        };
        std::string verifyHost;
        if (!request.verifyName.empty() && url.Authority() == origin) {
            std::string name;
            int ignoredPort = 0;
            SplitHostPort(request.verifyName, name, ignoredPort);
            verifyHost = name;
        }
        if (!verifyHost.empty() && verifyHost != StripBrackets(host)) {
            // The URL is rewritten to the name the certificate must be valid for (so curl sends
            // it as SNI and verifies against it) while the connection goes to the node.
            Url wire(url);
            wire.Set(CURLUPART_HOST, Bracketed(verifyHost));
            wire.Set(CURLUPART_PORT, port);
            wireUrl = wire.Text();
            // The entry reads name, port, target, port: curl treats the connection as one to
            // `verifyHost` but dials `host`. The resolve entry below is therefore made for `host`,
            // the name actually dialled.
            connectTo.Add(Bracketed(verifyHost) + ":" + port + ":" + host + ":" + port);
            if (!addresses.value.empty()) {
                resolve.Add(joined(host));
            }
            // Curl would otherwise derive Host from the rewritten URL and send `verifyHost`. The
            // port is added only when it is not the scheme's default: https on 443 gives just the
            // host, on 8443 the host followed by ":8443".
            if (hostHeader.empty()) {
                hostHeader = host + (port == (scheme == "https" ? "443" : "80") ? "" : ":" + port);
            }
        } else if (!addresses.value.empty()) {
            resolve.Add(joined(host));
        }

        SList headerList;
        bool hasContentType = false;
        bool hasAccept = false;
        for (const auto& [name, value] : headers) {
            headerList.Add(name + ": " + value);
            hasContentType = hasContentType || name == "Content-Type";
            hasAccept = hasAccept || name == "Accept";
        }
        if (!hostHeader.empty()) {
            headerList.Add("Host: " + hostHeader);
        }
        // Send only what was asked for: no "Expect: 100-continue" (curl waits up to a second for
        // it on larger bodies), no default Accept and no default form content type.
        headerList.Add("Expect:");
        if (!hasAccept) {
            headerList.Add("Accept:");
        }
        if (!hasContentType) {
            headerList.Add("Content-Type:");
        }

        HttpTransport::Pool& pool = transport.GetPool();
        // The certificate name is part of the key, so a request prefers a handle whose open
        // connections were made for the same peer and the same name.
        const std::string key = url.Authority() + "|" + verifyHost;
        CURL* h = pool.Take(key);
        if (h == nullptr) {
            out.error = TransportError(request.op, current, "out of memory", ErrorKind::Other);
            return out;
        }
        Exchange ex = RunOnce(h, pool, client, wireUrl, method, body, headerList, resolve, connectTo,
                              remaining, request.freshConnection);
        // The handle is returned after a failed exchange as well. Nothing below touches it, since
        // `ex` holds its own copies of the status, text, headers and body.
        pool.Give(key, h);

        if (ex.rc != CURLE_OK) {
            // Take a connect limit of 5 s. Under a 900 s client, a stalled dial ends after 5 s, is
            // no client time-out and becomes Connect or ProxyConnect. Under a 5 s client the limit
            // is at least the time left, so the same stall counts as the client's time-out. The 50
            // ms margin covers a time-out that fires just short of the deadline.
            ErrorKind kind = KindOf(ex.rc, !client.Proxy().empty());
            // The connect limit is not the client's time-out: it ends well before the deadline.
            out.clientTimeout = kind == ErrorKind::Timeout && (transport.ConnectTimeout() >= remaining ||
                                                               Clock::now() >= deadline - milliseconds(50));
            // A dial that ran out of the connect limit failed to connect; it did not time out.
            if (kind == ErrorKind::Timeout && !out.clientTimeout && !ex.sent) {
                kind = client.Proxy().empty() ? ErrorKind::Connect : ErrorKind::ProxyConnect;
            }
            out.error = TransportError(request.op, current, ex.errorText, kind);
            out.code = ex.rc;
            out.verifyResult = ex.verifyResult;
            return out;
        }

        out.response.StatusCode = static_cast<int>(ex.status);
        out.response.Header = std::move(ex.got.headers);
        out.response.Body = std::move(ex.got.body);
        // The logical address of this hop, not the wire URL that may carry the certificate name.
        out.response.Url = current;

        const int status = out.response.StatusCode;
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        const std::string location = out.response.Get("Location");
        // A redirect status without a Location is handed to the caller like any other reply.
        if (!redirect || location.empty()) {
            return out;
        }
        // `hop` starts at 0, so hops 0 to 9 may each lead on and a redirect from hop 10, the
        // eleventh exchange, fails. The response is cleared so that the error does not come with a
        // leftover redirect reply.
        if (hop + 1 > kMaxRedirects) {
            out.error = TransportError(request.op, current, "stopped after 10 redirects", ErrorKind::Other);
            out.response = {};
            return out;
        }
        // Has to be read before the next call replaces the URL.
        const bool wasHttps = url.Scheme() == "https";
        if (!url.Set(CURLUPART_URL, location)) {
            out.error =
                TransportError(request.op, current, "failed to parse Location header \"" + location + "\"",
                               ErrorKind::Other);
            out.response = {};
            return out;
        }
        // As browsers and common clients do: 301, 302 and 303 turn a POST into a GET without a
        // body; 307 and 308 repeat the request as it was.
        if (status != 307 && status != 308 && method != "GET" && method != "HEAD") {
            method = "GET";
            body.clear();
            // These two fields describe the body that has just been dropped.
            std::erase_if(headers, [](const auto& kv) {
                return kv.first == "Content-Type" || kv.first == "Content-Length";
            });
        }
        // A Host of the caller's survives only a redirect on the same server.
        if (HasScheme(location) || location.rfind("//", 0) == 0) {
            hostHeader.clear();
        }
        const auto isCredential = [](const auto& kv) {
            return IsSecretHeader(kv.first) || kv.first == "Www-Authenticate" || kv.first == "Cookie2";
        };
        // Credentials are not handed to another host, nor sent in clear text after https.
        if (!SameHost(url.Host(), host)) {
            std::erase_if(headers, isCredential);
        }
        // Runs after the host check, so a step from https to http on another host has already lost
        // its credentials and may go on, while on the same host it is refused if there are
        // credentials to send.
        if (wasHttps && url.Scheme() == "http" && std::any_of(headers.begin(), headers.end(), isCredential)) {
            out.error = TransportError(request.op, current,
                                       "refused to follow a redirect from https to http with credentials",
                                       ErrorKind::Invalid);
            out.response = {};
            return out;
        }
    }
}

// Uses the system resolver, because DoResolve mode would lead back into the DNS-over-HTTPS client
// that sends its queries through this transport.
HttpTransport& DohTransport()
{
    static auto* transport = new HttpTransport(DialMode::SystemResolver);
    return *transport;
}

} // namespace detail

HttpTransport& DefaultTransport()
{
    // Never destroyed, so threads that still send requests during process exit do not meet a dead
    // pool.
    static auto* transport = new HttpTransport(DialMode::DoResolve);
    return *transport;
}

// Set up just like DefaultTransport, with a separate pool. RunOnce verifies certificates for this
// transport as well.
HttpTransport& SkipTlsHttpTransport()
{
    static auto* transport = new HttpTransport(DialMode::DoResolve);
    return *transport;
}

HttpTransport& DownloadHttpTransport()
{
    static auto* transport = new HttpTransport(DialMode::DoResolve);
    return *transport;
}

// In Platform mode ResolveHop returns no addresses, so curl resolves host names by itself.
HttpTransport& PlatformTransport()
{
    static auto* transport = new HttpTransport(DialMode::Platform);
    return *transport;
}

const HttpClient& DefaultClient()
{
    static const HttpClient client(DefaultTransport(), std::chrono::seconds(5));
    return client;
}

const HttpClient& SkipTlsHttpClient()
{
    static const HttpClient client(SkipTlsHttpTransport(), std::chrono::seconds(5));
    return client;
}

const HttpClient& DownloadHttpClient()
{
    // The 900 s cover the entire request with its redirects and body, not just the wait for a
    // first byte, so they also cap how long a download may take.
    static const HttpClient client(DownloadHttpTransport(), std::chrono::seconds(900));
    return client;
}

} // namespace tolvi
