/*
 * Downloads a URL into a file with libcurl, continuing a partial file when a validator saved
 * beside it allows that. Run sends one request per round through Perform and handles redirects and
 * restarts itself. During a transfer OnHeader collects the reply's headers and, at the blank line
 * that ends them, Accept either opens the destination for OnBody or stops the transfer and leaves
 * the reason in the shared Request. A monitor thread passes the atomic counters on to the
 * ProgressWriter, and Run joins it before reporting the final state. The validator is stored
 * before the first body byte and removed only after success, so a failed download can be continued
 * later.
 */
#include "core/http/downloader.h"
#include "core/http/transport.h"

#include "core/atomic_file.h"
#include "core/http/http.h"
#include "core/http/resolve.h"
#include "core/http/tls_config.h"
#include "core/logger/logger.h"
#include "core/redact.h"
#include "core/zip/fd_util.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace tolvi {

namespace {

// One wait of the monitor: the longest gap between progress updates, and about the longest Run
// waits for the thread at the end.
constexpr std::chrono::milliseconds kTick(50);
constexpr long kConnectTimeoutMs = 5000;
// Covers only the lookup in ResolveEntry, which runs before libcurl starts, so neither the connect
// timeout nor the stall limit applies to it.
constexpr auto kResolveBudget = std::chrono::seconds(30);
// Run's error text spells out this number; change both together.
constexpr int kMaxRedirects = 10;
constexpr long kReceiveBuffer = 256 * 1024;
constexpr size_t kFileBuffer = 256 * 1024;

// What the monitor reads while a request runs.
struct Counters {
    std::atomic<bool> started{false}; // a reply was accepted and its body goes to the destination
    // Bytes kept from an earlier attempt. They are held apart from `received` and added to it
    // wherever progress or the full size matters.
    std::atomic<int64_t> resumed{0};
    std::atomic<int64_t> received{0};
};

struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One request of a download and the state its libcurl callbacks share.
struct Request {
    // Redirect and Restart are set by Accept together with stopping the transfer, and Run acts on
    // them. Done is also the value after a failure, so the error has to be checked first.
    enum class Next { Done, Redirect, Restart };

    // Borrowed from Perform, which frees the handle on return; usable only inside the callbacks.
    CURL* curl = nullptr;
    std::string url;
    std::string destination;
    int64_t offset = 0;  // where the range asked for starts; 0 asks for the whole file
    std::string ifRange; // the validator of the partial file, sent with the range
    ProgressWriter* writer = nullptr;
    Counters* counters = nullptr;

    // Headers of the reply, reset by every status line.
    int64_t contentLength = -1;
    // -1 stands for a header that is absent or cannot be parsed, here as for the total and the
    // content length.
    int64_t rangeStart = -1;
    int64_t rangeTotal = -1;
    std::string location;
    std::string etag;
    std::string lastModified;

    Next next = Next::Done;
    Error failure; // why a callback stopped the transfer
    // Null until Accept has taken the reply; OnBody refuses data while it is.
    std::unique_ptr<FILE, FileCloser> file;
    int64_t expected = -1; // the full size, when the server announced it
};

// Copies the string libcurl allocated and frees it. A missing part gives "", which the scheme
// checks below refuse like any other wrong scheme.
std::string Part(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* out = nullptr;
    if (curl_url_get(url, part, &out, flags) != CURLUE_OK || out == nullptr) {
        return {};
    }
    std::string text(out);
    curl_free(out);
    return text;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// The whole text must be a number: " 1000 " gives 1000, while "", "*", "12x", "-5" and a value too
// large for int64_t give -1.
int64_t ParseSize(std::string_view text)
{
    text = Trim(text);
    int64_t value = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 0 ? value : -1;
}

// The value of the header `name` (lower case) in one header line.
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name)
{
    // The length test comes first so that the colon's index exists. The colon must follow the name
    // directly.
    if (line.size() <= name.size() || line[name.size()] != ':') {
        return std::nullopt;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) {
            return std::nullopt;
        }
    }
    return Trim(line.substr(name.size() + 1));
}

// "bytes 100-199/1000", "bytes 100-199/*" or "bytes */1000".
void ParseContentRange(std::string_view value, int64_t& start, int64_t& total)
{
    // The three forms above give start 100 and total 1000, start 100 and total -1, and start -1
    // and total 1000. In the last, find returns npos, so the whole "*" is parsed and fails.
    start = total = -1;
    if (!value.starts_with("bytes ")) {
        return;
    }
    value.remove_prefix(6);
    const size_t slash = value.find('/');
    if (slash == std::string_view::npos) {
        return;
    }
    total = ParseSize(value.substr(slash + 1));
    const std::string_view range = value.substr(0, slash);
    start = ParseSize(range.substr(0, range.find('-')));
}

// What identifies the body of a reply for a later If-Range: a strong ETag, else Last-Modified (a
// weak ETag never matches a range request).
std::string ValidatorOf(const Request& r)
{
    if (!r.etag.empty() && !r.etag.starts_with("W/")) {
        return r.etag;
    }
    return r.lastModified;
}

// Other 3xx codes, 304 among them, end as a status error in Accept.
bool IsRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Opens the destination for the accepted reply, keeping the first `keep` bytes
// of a partial file.
std::unique_ptr<FILE, FileCloser> OpenDestination(const std::string& path, int64_t keep, Error& failure)
{
    // There is no O_TRUNC because ftruncate does the cutting: 0 empties an old file, a larger
    // `keep` leaves that many bytes, and lseek then puts the first write right behind them.
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd || ftruncate(fd.Get(), keep) != 0 || lseek(fd.Get(), keep, SEEK_SET) < 0) {
        failure = ErrnoFailure("写入文件失败", path, errno);
        return nullptr;
    }
    // fdopen with "w" does not truncate, unlike fopen, so the kept bytes and the position survive.
    std::unique_ptr<FILE, FileCloser> file(fdopen(fd.Get(), "wb"));
    if (!file) {
        failure = ErrnoFailure("写入文件失败", path, errno);
        return nullptr;
    }
    // From here fclose closes the descriptor; without the release it would be closed twice.
    fd.Release();
    setvbuf(file.get(), nullptr, _IOFBF, kFileBuffer);
    return file;
}

// Runs when the final reply's headers are in; false stops the transfer before
// any byte of its body reaches the destination.
bool Accept(Request& r)
{
    long status = 0;
    curl_easy_getinfo(r.curl, CURLINFO_RESPONSE_CODE, &status);
    // A redirect code without a Location is not followed and falls through to the status error.
    if (IsRedirect(status) && !r.location.empty()) {
        r.next = Request::Next::Redirect;
        return false;
    }
    // The range must start exactly where the file ends. For offset 500, "bytes 500-999/1000" fits
    // and "bytes 0-999/1000" does not; an unknown total is accepted.
    const bool rightRange =
        status == 206 && r.rangeStart == r.offset && (r.rangeTotal < 0 || r.rangeStart < r.rangeTotal);
    // A 416 can mean that the partial file is already as long as the server's file or longer.
    // Asking for a restart needs an offset above 0 and Run then sets it to 0, so this cannot
    // repeat.
    if (r.offset > 0 && (status == 416 || (status == 206 && !rightRange))) {
        r.next = Request::Next::Restart;
        return false;
    }
    if (status < 200 || status >= 300 || (status == 206 && !rightRange)) {
        r.failure =
            Error(fmt::format("错误的响应码: {}", status), ErrorKind::Status, static_cast<int>(status));
        return false;
    }
    const bool resume = status == 206;
    // A server that ignores the range or finds the validator outdated answers 200 with the whole
    // file. The old bytes then have to go, or the new body would be appended to them.
    const int64_t keep = resume ? r.offset : 0;
    if (!resume) {
        // A fresh body: its validator goes beside the file before the first byte, so a partial
        // file is only ever continued from the same version of the file.
        const std::string validator = ValidatorOf(r);
        const std::string path = PartialValidatorPath(r.destination);
        // WriteFileAtomic yields an error on failure. Without a validator, or when it cannot be
        // stored, an older one is removed too, so the next attempt starts from zero rather than
        // trust a mismatch.
        if (validator.empty() || WriteFileAtomic(path, validator)) {
            unlink(path.c_str());
        }
    }
    r.file = OpenDestination(r.destination, keep, r.failure);
    if (!r.file) {
        return false;
    }
    // `expected` is the size of the whole file, not of this reply. With 400 bytes kept, an unknown
    // total and a Content-Length of 600 it is 1000.
    if (resume) {
        r.expected = r.rangeTotal >= 0 ? r.rangeTotal : (r.contentLength >= 0 ? keep + r.contentLength : -1);
    } else {
        r.expected = r.contentLength;
    }
    // `started` is set last: a monitor that sees it also sees the two values stored before it.
    r.counters->resumed = keep;
    r.counters->received = 0;
    r.counters->started = true;
    // The total is -1 when the server gave no size.
    r.writer->SetTotal(r.expected);
    return true;
}

// Called by libcurl once per header line. A return value other than `length` ends the transfer
// with CURLE_WRITE_ERROR, which Perform interprets through `failure` and `next`.
size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto& r = *static_cast<Request*>(user);
    const size_t length = size * count;
    const std::string_view line = Trim(std::string_view(data, length));
    // A transfer can bring several header blocks, such as a 100 before the 200; values of an
    // earlier one must not leak into the next.
    if (line.starts_with("HTTP/")) {
        r.contentLength = r.rangeStart = r.rangeTotal = -1;
        r.location.clear();
        r.etag.clear();
        r.lastModified.clear();
        return length;
    }
    if (line.empty()) {
        long status = 0;
        curl_easy_getinfo(r.curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) { // an interim reply; the real one follows
            return length;
        }
        // Returning 0 here stops before the body, so an error page or a redirect's text never gets
        // into the file.
        return Accept(r) ? length : 0;
    }
    if (auto value = HeaderValue(line, "content-length")) {
        // A length that cannot be parsed becomes -1 and counts as unknown.
        r.contentLength = ParseSize(*value);
    } else if (auto value = HeaderValue(line, "content-range")) {
        ParseContentRange(*value, r.rangeStart, r.rangeTotal);
    } else if (auto value = HeaderValue(line, "location")) {
        r.location = *value;
    } else if (auto value = HeaderValue(line, "etag")) {
        r.etag = *value;
    } else if (auto value = HeaderValue(line, "last-modified")) {
        r.lastModified = *value;
    }
    return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto& r = *static_cast<Request*>(user);
    const size_t length = size * count;
    if (!r.file) {
        return 0;
    }
    // Data goes through the stdio buffer, so a full disk may show up only in a later call or in
    // the final flush in Perform.
    if (fwrite(data, 1, length, r.file.get()) != length) {
        r.failure = ErrnoFailure("写入文件失败", r.destination, errno);
        return 0;
    }
    r.counters->received += static_cast<int64_t>(length);
    return length;
}

// A non-zero result makes curl_easy_perform return CURLE_ABORTED_BY_CALLBACK. libcurl also calls
// this about once a second while no data arrives, so a stalled transfer can be cancelled too.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const CancelContext*>(user)->IsCancelled() ? 1 : 0;
}

Error TransportFailure(const std::string& url, std::string_view cause, ErrorKind kind)
{
    return detail::TransportError("Get", url, cause, kind);
}

// Where a redirect of `url` to `location` leads, or nothing when it cannot be
// followed.
Result<std::string> RedirectTarget(const std::string& url, const std::string& location)
{
    // Setting a second URL on the same handle resolves it against the first: from the path "/x/y",
    // "z" leads to "/x/z" and "/z" to "/z", on the same host.
    std::unique_ptr<CURLU, CurlFree> target(curl_url());
    if (curl_url_set(target.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_set(target.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
        return TransportFailure(url, "failed to parse Location header \"" + location + "\"",
                                ErrorKind::Other);
    }
    // What is downloaded here is run later: a redirect may not leave https.
    if (Part(target.get(), CURLUPART_SCHEME) != "https") {
        return TransportFailure(url, "拒绝跳转到非HTTPS地址: " + RedactUrl(location), ErrorKind::Invalid);
    }
    return Part(target.get(), CURLUPART_URL);
}

// The addresses the connection to the URL's host must use
// ("host:port:addr,addr"), or nothing when libcurl may resolve it itself.
Result<std::string> ResolveEntry(const GrabClient& client, CURLU* url)
{
    const std::string host = Part(url, CURLUPART_HOST);
    // An empty string without an error means no override; a failed lookup is returned as an error,
    // so it does not fall back to libcurl's own resolver.
    if (client.Http->Transport().Mode() != DialMode::DoResolve || IsDirectIP(host)) {
        return std::string();
    }
    auto addresses = DoResolveAll(host, Clock::now() + kResolveBudget);
    if (!addresses.Ok()) {
        return addresses.error;
    }
    // The port has to be the one libcurl will connect to, or the entry is not used. The flag fills
    // in the scheme's default, 443 for https, when the URL names none.
    std::string entry = host + ":" + Part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT) + ":";
    for (size_t i = 0; i < addresses.value.size(); ++i) {
        const std::string& address = addresses.value[i];
        // IPv6 addresses are put in brackets because their colons would clash with the separators
        // of the entry.
        entry +=
            (i > 0 ? "," : "") + (address.find(':') != std::string::npos ? "[" + address + "]" : address);
    }
    return entry;
}

// Runs one request; a redirect or a refused range is reported through `r.next`.
Error Perform(const GrabClient& client, Request& r, const CancelContext& ctx)
{
    std::unique_ptr<CURLU, CurlFree> url(curl_url());
    if (curl_url_set(url.get(), CURLUPART_URL, r.url.c_str(), 0) != CURLUE_OK) {
        return TransportFailure(r.url, "invalid URL", ErrorKind::Invalid);
    }
    const std::string scheme = Part(url.get(), CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") {
        return TransportFailure(r.url, "unsupported protocol scheme \"" + scheme + "\"", ErrorKind::Invalid);
    }
    auto entry = ResolveEntry(client, url.get());
    if (!entry.Ok()) {
        return TransportFailure(r.url, entry.error.Text(), entry.error.Kind());
    }
    // libcurl keeps pointers to its lists without copying them. Both lists are declared before the
    // handle and so are freed after it.
    std::unique_ptr<curl_slist, CurlFree> resolve(
        entry.value.empty() ? nullptr : curl_slist_append(nullptr, entry.value.c_str()));
    std::unique_ptr<curl_slist, CurlFree> headers;
    // If-Range asks for the range only if the validator still matches; otherwise the server sends
    // the whole file with 200, which Accept handles.
    if (r.offset > 0) {
        headers.reset(curl_slist_append(nullptr, ("If-Range: " + r.ifRange).c_str()));
    }

    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        return TransportFailure(r.url, "out of memory", ErrorKind::Other);
    }
    CURL* h = curl.get();
    r.curl = h;
    char errbuf[CURL_ERROR_SIZE] = {};
    // Open-ended: "500-" asks for everything from byte 500 on. It is set only when there is
    // something to continue.
    const std::string range = fmt::format("{}-", r.offset);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects come back to Run, so each hop passes the https check in RedirectTarget and gets
    // its own ResolveEntry for the new host.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // An empty proxy disables every proxy, also those named by the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, client.Http->Proxy().c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, client.UserAgent.c_str());
    // Keeps libcurl from using signals for timeouts, which does not work in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    // Less than 1 byte per second for the whole stall time ends the transfer. There is no limit on
    // the total time, so a large file may take as long as it keeps moving.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(client.StallTimeout.count()));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const auto bundle = SharedTlsConfig().Bundle();
    if (bundle) {
        // NOCOPY leaves the certificate bytes in `bundle`, which has to live through the transfer.
        // The small blob struct itself is copied by curl_easy_setopt and may go out of scope.
        curl_blob blob{const_cast<char*>(bundle->data()), bundle->size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
        // Clears the default certificate locations, so that only the bundle decides which issuers
        // are accepted.
        curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    if (resolve) {
        curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
    }
    if (r.offset > 0) {
        curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
    // The progress callback, and with it cancellation, works only when this is 0.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ctx);

    const CURLcode rc = curl_easy_perform(h);
    if (r.file) {
        // Flushed by hand because the deleter drops fclose's result, which would hide a failed
        // last write. errno is saved before closing can change it, and a transfer error takes
        // precedence over the flush error.
        const bool flushed = fflush(r.file.get()) == 0;
        const int err = errno;
        r.file.reset();
        if (!flushed && rc == CURLE_OK) {
            return ErrnoFailure("写入文件失败", r.destination, err);
        }
    }
    // The order of these checks matters: cancellation first, then the reason a callback recorded,
    // and only then libcurl's code, which for a stopped callback is just a general write error.
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
        return CancelContext::CancelledError();
    }
    if (r.failure) {
        return r.failure;
    }
    // Accept stopped the transfer on purpose; this counts as success and Run goes on from
    // `r.next`.
    if (rc == CURLE_WRITE_ERROR && r.next != Request::Next::Done) {
        return {};
    }
    const int64_t done = r.counters->resumed + r.counters->received;
    // The sum includes the kept bytes: 400 kept and 600 received match an announced 1000. With an
    // unknown size a normal end is accepted as complete.
    if (rc == CURLE_PARTIAL_FILE || (rc == CURLE_OK && r.expected >= 0 && done != r.expected)) {
        return TransportFailure(r.url,
                                fmt::format("服务器提前结束了传输, 已收到{}字节, 共{}字节", done, r.expected),
                                ErrorKind::Connect);
    }
    if (rc != CURLE_OK) {
        return TransportFailure(r.url, errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc),
                                detail::KindOf(rc, false));
    }
    return {};
}

// The value comes from a file and is put into a request header, where a line break would start
// another header and a zero byte would cut the text. The explicit 3 is needed because the literal
// contains a zero itself.
bool ValidHeaderValue(std::string_view value)
{
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The size of a partial file left at the destination by an earlier attempt.
int64_t PartialSize(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

} // namespace

std::string PartialValidatorPath(const std::string& destination)
{
    return destination + ".validator";
}

GrabDownloader NewGrabDownloader(std::shared_ptr<ProgressWriter> writer)
{
    GrabDownloader downloader;
    downloader.Client.Http = &DownloadHttpClient();
    downloader.Client.UserAgent = "TolviTranslator-Downloader/" TOLVI_VERSION;
    // The client's timeout serves as the stall limit, not as a limit on the whole download; the
    // cast drops fractions of a second.
    downloader.Client.StallTimeout =
        std::chrono::duration_cast<std::chrono::seconds>(DownloadHttpClient().Timeout());
    // Run dereferences Progress without a check, so a null writer is replaced by a fresh one.
    downloader.Progress = writer ? std::move(writer) : std::make_shared<ProgressWriter>();
    return downloader;
}

Error DownloadWithGrab(const std::string& url, const std::string& destination,
                       std::shared_ptr<ProgressWriter> writer)
{
    return NewGrabDownloader(std::move(writer)).DownloadWithGrab(url, destination);
}

// Adds logging around Run; a cancelled download is logged as well, and the caller gets the error
// unchanged.
Error GrabDownloader::DownloadWithGrab(const std::string& url, const std::string& destination)
{
    Error err = Run(url, destination);
    if (err) {
        LogError(Error::FormatV("下载文件失败: %v", err.Text()), {{"url", RedactUrl(url)}});
    }
    return err;
}

Error GrabDownloader::Run(const std::string& url, const std::string& destination)
{
    HttpGlobalInit();
    ProgressWriter& writer = *Progress;
    const CancelContext& ctx = *writer.Ctx();
    if (ctx.IsCancelled()) {
        writer.SetError(CancelContext::CancelledError());
        return CancelContext::CancelledError();
    }
    {
        // Refuses a bad URL before the monitor starts and before the files on disk are looked at.
        std::unique_ptr<CURLU, CurlFree> parsed(curl_url());
        if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
            Error err = TransportFailure(url, "invalid URL", ErrorKind::Invalid);
            writer.SetError(err);
            return err;
        }
    }

    Counters counters;
    std::atomic<bool> ended{false};
    std::thread monitor;
    // If the thread cannot start there is nothing to join, and no request has been sent yet.
    try {
        monitor = std::thread([&] {
            while (!ended) {
                if (ctx.WaitFor(kTick)) {
                    return; // cancelled: the record is left as it is
                }
                // Until a reply is accepted there is no byte count to report, so the writer's
                // value is left alone.
                if (counters.started) {
                    writer.SetCompleted(counters.resumed + counters.received);
                }
            }
        });
    } catch (const std::system_error& e) {
        Error err(fmt::format("下载监控任务无法启动: {}", e.what()));
        writer.SetEnded(err);
        return err;
    }

    Error err;
    std::string current = url;
    const std::string validatorPath = PartialValidatorPath(destination);
    // A partial file is continued only with the validator of the reply that wrote it; one
    // without (a stale file of another origin, a server that names no version) starts over.
    Result<std::string> validator = ReadWholeFile(validatorPath);
    int64_t offset = PartialSize(destination);
    // With offset 0 Perform sends neither Range nor If-Range, so an unusable validator never
    // reaches a header.
    if (!validator.Ok() || validator.value.empty() || !ValidHeaderValue(validator.value)) {
        offset = 0;
    }
    for (int hops = 0;;) {
        // A new Request each round keeps headers, `next` and `failure` from carrying over. The
        // offset does carry over a redirect, so the final host gets the range request.
        Request r;
        r.url = current;
        r.destination = destination;
        r.offset = offset;
        r.ifRange = validator.value;
        r.writer = &writer;
        r.counters = &counters;
        err = Perform(Client, r, ctx);
        if (err || r.next == Request::Next::Done) {
            break;
        }
        if (r.next == Request::Next::Restart) {
            // The partial file is not a prefix of what the server serves now.
            unlink(destination.c_str());
            // File and validator go together, as either is useless without the other. The next
            // round asks the same URL for the whole file and does not count as a redirect.
            unlink(validatorPath.c_str());
            offset = 0;
            continue;
        }
        // The tenth redirect is still followed; the eleventh ends the download.
        if (++hops > kMaxRedirects) {
            err = TransportFailure(current, "stopped after 10 redirects", ErrorKind::Other);
            break;
        }
        auto target = RedirectTarget(current, r.location);
        if (!target.Ok()) {
            err = target.error;
            break;
        }
        current = target.value;
    }
    // The thread uses locals of this function by reference, so it must be joined before they go.
    // Joining here also keeps a late update from overwriting the final values set below.
    ended = true;
    monitor.join();
    // A validator left beside a finished file would make the next download treat that file as
    // partial. After a failure it stays, so that the next run can continue.
    if (!err) {
        unlink(validatorPath.c_str());
    }

    // A cancelled download ends with SetError alone; neither the final count nor SetEnded follows.
    if (err.Kind() == ErrorKind::Cancelled) {
        writer.SetError(err);
        return err;
    }
    // Reports the bytes that arrived after the monitor's last tick, also when the download failed
    // halfway.
    if (counters.started) {
        writer.SetCompleted(counters.resumed + counters.received);
    }
    writer.SetEnded(err);
    return err;
}

} // namespace tolvi
