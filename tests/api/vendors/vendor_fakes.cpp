/*
 * Runs loopback HTTP servers that check requests as the translation vendors would and answer in
 * their JSON shapes. A fake's constructor starts the shared server and then adds its routes, so
 * requests may come only once construction is finished. Each handler records the request,
 * validates it in a fixed order that decides which error the client sees, and recomputes any
 * signature from the bytes received. An accepted text comes back prefixed with its target
 * language, which shows the test what really arrived. The scoped helpers at the end redirect an
 * endpoint to a fake and control the clock and random numbers used for signing.
 */
#include "vendor_fakes.h"

#include "api/signing/sources.h"
#include "core/config/endpoints.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <iomanip>
#include <sstream>

namespace tolvi::testing {

using nlohmann::json;

// ---- codecs -------------------------------------------------------------------------------

namespace {

// The buffer fits the largest digest OpenSSL knows, and size reports how much was written: 16
// bytes for MD5 or 32 for SHA-256, giving 32 or 64 lower-case hex digits.
std::string DigestHex(const EVP_MD* md, const std::string& data)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr);
    return HexOf(std::string(reinterpret_cast<const char*>(out.data()), size));
}

// Returns -1 for anything but a hex digit, which lets the decoder tell a real escape from a stray
// percent sign.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// An incomplete or malformed escape is copied through unchanged instead of failing. For example
// "%2B" gives 2 * 16 + 11 = 43, a plus sign, while "%4" at the end stays as it is.
std::string PercentDecode(const std::string& text, bool plusIsBlank)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+' && plusIsBlank) {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            // Skips the two digits; the loop's own step moves past the percent sign.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Lower(std::string text)
{
    // The lambda takes an unsigned char because tolower is undefined for negative values, which
    // UTF-8 bytes would be where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t");
    // Text of blanks only has no start position, and substr would throw on npos.
    if (begin == std::string::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Empty pieces are kept, so n separators always give n + 1 pieces: "a;;b" gives "a", "" and "b",
// and an empty text gives one empty piece. Callers rely on this when they check the number of
// parts. The separator must not be empty, or the loop would not advance.
std::vector<std::string> Split(const std::string& text, const std::string& by)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(by, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return out;
        }
        start = at + by.size();
    }
}

// A missing header reads as an empty string, so the comparisons in the handlers refuse it without
// a separate check.
std::string Header(const httplib::Request& req, const std::string& name)
{
    return req.get_header_value(name);
}

std::string HostWithoutPort(const std::string& host)
{
    const auto colon = host.rfind(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

std::string RawQuery(const std::string& target)
{
    // The part after the question mark stays encoded; callers decode it or canonicalise it
    // themselves.
    const auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// The query as the vendors canonicalise it: decoded, RFC 3986 encoded, sorted by name (and by
// value within a name for Volcengine).
std::string SortedQuery(const std::string& raw, bool byValue = false)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [k, v] : DecodeForm(raw)) {
        // Decoding and encoding again removes differences in spelling: a blank sent as + or as %20
        // ends up as %20 either way.
        pairs.emplace_back(Rfc3986(k), Rfc3986(v));
    }
    if (byValue) {
        std::sort(pairs.begin(), pairs.end());
    } else {
        // The stable sort leaves values of one name in the order they were sent.
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    std::string out;
    for (const auto& [k, v] : pairs) {
        out += (out.empty() ? "" : "&") + k + "=" + v;
    }
    return out;
}

std::int64_t Seconds(std::chrono::system_clock::time_point t)
{
    // Drops the fraction of a second, since the signed timestamps have whole seconds.
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string Utc(std::int64_t seconds, const char* format)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // Handlers run on server threads, so the result goes into a local tm instead of the static
    // buffer that gmtime shares.
    gmtime_r(&t, &tm);
    // strftime needs the whole result to fit; the one format used here, a plain date, takes 10
    // characters.
    char buffer[64];
    std::strftime(buffer, sizeof buffer, format, &tm);
    return buffer;
}

// Parses "2024-01-02T03:04:05Z" or "20240102T030405Z"; -1 when malformed.
std::int64_t ParseUtc(const std::string& text, const char* format)
{
    // Zeroed first because get_time sets just the fields named in the format.
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, format);
    // Only a mismatch with the format counts as a failure; text left over after it is not looked
    // at.
    if (in.fail()) {
        return -1;
    }
    // timegm reads the fields as UTC. mktime would apply the local time zone and make a fresh
    // signature look hours old.
    return static_cast<std::int64_t>(timegm(&tm));
}

// "Credential=a/b, SignedHeaders=c;d, Signature=e" → {Credential: a/b, ...}.
std::map<std::string, std::string> AuthorizationFields(const std::string& rest, const std::string& separator)
{
    std::map<std::string, std::string> out;
    for (const auto& part : Split(rest, separator)) {
        // Cuts at the first equals sign, so any later ones stay in the value. A part without one
        // is dropped, and a repeated name keeps its last value.
        const auto eq = part.find('=');
        if (eq != std::string::npos) {
            out[Trim(part.substr(0, eq))] = Trim(part.substr(eq + 1));
        }
    }
    return out;
}

// Joins the target language and the text the server decoded, so one comparison in a test covers
// both: "cht" and "abc" give "cht:abc".
std::string Mark(const std::string& to, const std::string& text)
{
    return to + ":" + text;
}

// The strings in the body must be valid UTF-8, because dump throws on anything else.
void JsonReply(httplib::Response& res, int status, const json& body)
{
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

} // namespace

std::string Sha256HexOf(const std::string& data)
{
    return DigestHex(EVP_sha256(), data);
}

std::string Md5HexOf(const std::string& data)
{
    return DigestHex(EVP_md5(), data);
}

// Returns the 32 raw bytes, not hex, because the key derivations below feed one result in as the
// key of the next. Callers encode just the final signature.
std::string HmacOf(const std::string& key, const std::string& data)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &size);
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

std::string HexOf(const std::string& bytes)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Bytes are taken as unsigned so that the shift gives an index from 0 to 15: 0xfb becomes "f"
    // and "b".
    for (unsigned char c : bytes) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string Base64Of(const std::string& bytes)
{
    // Four characters for each started group of three bytes, plus one for the null that
    // EVP_EncodeBlock writes. Ten bytes give 4 * 4 + 1 = 17, and the resize below cuts this to 16.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string Unbase64(const std::string& text)
{
    // Bad input yields a marker text instead of an exception, so the handler simply finds that the
    // image differs.
    if (text.size() % 4 != 0) {
        return "<not base64>";
    }
    std::string out(text.size() / 4 * 3 + 1, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) {
        return "<not base64>";
    }
    out.resize(static_cast<std::size_t>(n));
    // EVP_DecodeBlock counts padding as zero bytes. Sixteen characters ending in two equals signs
    // decode to 12 bytes, and removing one per sign leaves the real 10.
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) {
        out.pop_back();
    }
    return out;
}

std::string Rfc3986(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Everything but the unreserved characters is escaped byte by byte with upper-case digits,
        // so a blank becomes %20 and a slash %2F. The case matters, as the result goes into hashed
        // text.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The text is split before it is decoded, so an escaped & or = inside a value does not break the
// field apart. A multimap keeps repeated names, which lets a handler refuse duplicates.
std::multimap<std::string, std::string> DecodeForm(const std::string& text)
{
    std::multimap<std::string, std::string> out;
    // Without this, splitting an empty text would produce one field with an empty name.
    if (text.empty()) {
        return out;
    }
    for (const auto& pair : Split(text, "&")) {
        const auto eq = pair.find('=');
        // For a field without an equals sign, the whole piece becomes the name and the value is
        // empty.
        out.emplace(PercentDecode(pair.substr(0, eq), true),
                    eq == std::string::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true));
    }
    return out;
}

std::string FormValue(const std::multimap<std::string, std::string>& form, const std::string& name)
{
    const auto it = form.find(name);
    // The marker makes an absent field fail comparisons and number parsing, and it names the field
    // in a test's failure output. It is not empty, so an emptiness check does not catch an absent
    // field.
    return it == form.end() ? "<missing " + name + ">" : it->second;
}

// ---- the server ---------------------------------------------------------------------------

FakeServer::FakeServer()
{
    // One request per connection: a kept-alive connection would hold the server's stop() until
    // its read time-out.
    m_server.set_keep_alive_max_count(1);
    // The system picks a free port, so several fakes can run side by side. Binding happens before
    // the thread starts, which makes the port known to BaseURL at once.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    // The thread and the handlers hold a pointer to this object, so it must stay at one address
    // while the server runs.
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // Requests wait in the listen queue until the loop runs, so the port is usable at once; the
    // wait only keeps stop() from racing the start of the loop.
    for (int i = 0; i < 2000 && !m_server.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeServer::~FakeServer()
{
    // Stopping makes the listening call return, and joining waits for that. The thread still uses
    // the server until then, and destroying a joinable thread would end the program.
    m_server.stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::string FakeServer::BaseURL() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

// Called from server threads while the test reads the list, hence the lock. The target is stored
// as received, still encoded, so tests can inspect it and Replay can send the same bytes.
void FakeServer::Record(const httplib::Request& req)
{
    std::lock_guard lock(m_mutex);
    m_seen.push_back({req.method, req.target, req.headers, req.body});
}

std::vector<SeenRequest> FakeServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock, so the caller can walk it while further requests arrive.
    return m_seen;
}

void FakeServer::ClearRequests()
{
    std::lock_guard lock(m_mutex);
    m_seen.clear();
}

SeenRequest FakeServer::Last() const
{
    std::lock_guard lock(m_mutex);
    // With nothing recorded this gives an empty request, not an error.
    return m_seen.empty() ? SeenRequest{} : m_seen.back();
}

// Sends a recorded request again with its original signature, date and nonce headers. A test that
// edits the target or body first can thereby show that the signature covers the edited part.
std::string FakeServer::Replay(const SeenRequest& request)
{
    httplib::Client client("127.0.0.1", m_port);
    httplib::Headers headers;
    std::string contentType = "application/octet-stream";
    for (const auto& [name, value] : request.headers) {
        const std::string lower = Lower(name);
        // The length is worked out again from the body, which may have been changed. The address
        // and port entries are added by the HTTP library on the receiving side and were not sent
        // by the client.
        if (lower == "content-length" || lower == "remote_addr" || lower == "remote_port" ||
            lower == "local_addr" || lower == "local_port") {
            continue;
        }
        if (lower == "content-type") {
            contentType = value;
        }
        headers.emplace(name, value);
    }
    // Any method other than GET is sent as a POST.
    auto result = request.method == "GET" ? client.Get(request.target, headers)
                                          : client.Post(request.target, headers, request.body, contentType);
    // The body is returned whatever the status code; the marker stands for a failed exchange.
    return result ? result->body : "<no reply>";
}

// ---- Tencent Cloud --------------------------------------------------------------------------

TencentFake::TencentFake(std::string id, std::string key) : secretId(std::move(id)), secretKey(std::move(key))
{
    m_server.Post("/", [this](const httplib::Request& req, httplib::Response& res) {
        Record(req);
        // Refusals also use status 200, with the error inside Response, so the client has to read
        // the body to notice one.
        auto refuse = [&](const std::string& code, const std::string& message) {
            JsonReply(
                res, 200,
                {{"Response", {{"Error", {{"Code", code}, {"Message", message}}}, {"RequestId", "r-1"}}}});
        };
        if (Header(req, "X-TC-Action") != "TextTranslate" || Header(req, "X-TC-Version") != "2018-03-21" ||
            Header(req, "X-TC-Region") != "ap-guangzhou" || Header(req, "X-TC-Language") != "zh-CN") {
            return refuse("InvalidParameter", "bad X-TC headers");
        }
        const std::string auth = Header(req, "Authorization");
        const std::string algorithm = "TC3-HMAC-SHA256 ";
        if (auth.rfind(algorithm, 0) != 0) {
            return refuse("AuthFailure.InvalidAuthorization", "Authorization is not TC3-HMAC-SHA256");
        }
        // Reading a missing field from this map creates an empty string, which then fails the
        // checks below.
        auto fields = AuthorizationFields(auth.substr(algorithm.size()), ",");
        // The scope has four parts: id, date, service and the closing tc3_request.
        const auto credential = Split(fields["Credential"], "/");
        if (credential.size() != 4 || credential[2] != "tmt" || credential[3] != "tc3_request") {
            return refuse("AuthFailure.InvalidAuthorization", "bad credential scope");
        }
        if (credential[0] != secretId) {
            return refuse("AuthFailure.SecretIdNotFound",
                          "The SecretId is not found, please ensure that your SecretId is correct.");
        }
        std::int64_t timestamp = 0;
        try {
            // stoll throws on an empty or non-numeric header, and the catch turns this into a
            // refusal.
            timestamp = std::stoll(Header(req, "X-TC-Timestamp"));
        } catch (...) {
            return refuse("AuthFailure.InvalidAuthorization", "bad X-TC-Timestamp");
        }
        // Accepts up to 300 seconds in either direction from the fake's own clock.
        if (std::llabs(timestamp - Seconds(now)) > 300) {
            return refuse("AuthFailure.SignatureExpire", "The Signature expired, please check the clock.");
        }
        // The date is derived from the timestamp in UTC. At 23:30 UTC on 1 January a clock eight
        // hours ahead already shows the 2nd, and a client using that local date is refused.
        const std::string date = Utc(timestamp, "%Y-%m-%d");
        if (credential[1] != date) {
            return refuse("AuthFailure.SignatureFailure", "credential date is not the timestamp's date");
        }
        const auto signedList = Split(fields["SignedHeaders"], ";");
        if (std::find(signedList.begin(), signedList.end(), "content-type") == signedList.end() ||
            std::find(signedList.begin(), signedList.end(), "host") == signedList.end()) {
            return refuse("AuthFailure.SignatureFailure", "content-type and host must be signed");
        }
        // The third line is the query string, empty for this call but still part of the hashed
        // text.
        std::string canonical = "POST\n/\n\n";
        for (const auto& name : signedList) {
            std::string value = Trim(Header(req, name));
            if (name == "host") {
                // The port is dropped before hashing, so the client must sign the bare host name
                // although the fake listens on a chosen port.
                value = HostWithoutPort(value);
            }
            // Headers follow the order of the client's own list; only the names are lower-cased,
            // not the values.
            canonical += Lower(name) + ":" + value + "\n";
        }
        // Each header line already ends in a line break, so the one added here makes the blank
        // line between headers and list.
        canonical += "\n" + fields["SignedHeaders"] + "\n" + Sha256HexOf(req.body);
        const std::string toSign = "TC3-HMAC-SHA256\n" + std::to_string(timestamp) + "\n" + date +
                                   "/tmt/tc3_request\n" + Sha256HexOf(canonical);
        // Each step uses the previous raw result as its key: first date, then service, then the
        // closing word. Another order gives another key.
        const std::string kSigning = HmacOf(HmacOf(HmacOf("TC3" + secretKey, date), "tmt"), "tc3_request");
        if (HexOf(HmacOf(kSigning, toSign)) != fields["Signature"]) {
            return refuse(
                "AuthFailure.SignatureFailure",
                "The provided credentials could not be validated. Please check your signature is correct.");
        }
        // Parsing without exceptions gives a discarded value for bad JSON, which is not an object
        // and so is refused.
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || body.value("Source", "") != "auto" || body.value("ProjectId", -1) != 0 ||
            !body.contains("SourceText")) {
            return refuse("InvalidParameter", "bad body");
        }
        // Comes after all checks, so a test with a canned reply still needs a correctly signed
        // request.
        if (!cannedReply.empty()) {
            res.set_content(cannedReply, "application/json");
            return;
        }
        const std::string target = body.value("Target", "");
        JsonReply(res, 200,
                  {{"Response",
                    {{"TargetText", Mark(target, body["SourceText"].get<std::string>())},
                     {"Source", "ja"},
                     {"Target", target},
                     {"RequestId", "r-2"}}}});
    });
}

// ---- Volcengine ----------------------------------------------------------------------------

HuoshanFake::HuoshanFake(std::string ak, std::string sk) : accessKey(std::move(ak)), secretKey(std::move(sk))
{
    m_server.Post("/", [this](const httplib::Request& req, httplib::Response& res) {
        Record(req);
        auto refuse = [&](int status, int codeN, const std::string& code, const std::string& message) {
            JsonReply(res, status,
                      {{"ResponseMetadata",
                        {{"RequestId", "r-1"},
                         {"Action", "TranslateText"},
                         {"Version", "2020-06-01"},
                         {"Service", "translate"},
                         {"Region", "cn-north-1"},
                         {"Error", {{"Code", code}, {"CodeN", codeN}, {"Message", message}}}}}});
        };
        // Compared as a whole after sorting, so the parameters may come in either order but an
        // extra one is refused.
        const std::string query = SortedQuery(RawQuery(req.target), true);
        if (query != "Action=TranslateText&Version=2020-06-01") {
            return refuse(400, 100002, "MissingParameter", "Action or Version is missing");
        }
        const std::string auth = Header(req, "Authorization");
        if (auth.rfind("HMAC-SHA256 ", 0) != 0) {
            return refuse(401, 100003, "MissingAuthenticationToken", "no authorization");
        }
        // The scheme name and its blank take 12 characters: 4 for HMAC, 1 for the hyphen, 6 for
        // SHA256 and 1 for the blank.
        auto fields = AuthorizationFields(auth.substr(12), ",");
        const auto credential = Split(fields["Credential"], "/");
        // Five parts here: key, date, region, service and the closing word.
        if (credential.size() != 5 || credential[2] != "cn-north-1" || credential[3] != "translate" ||
            credential[4] != "request") {
            return refuse(400, 100004, "InvalidCredential", "bad credential scope");
        }
        if (credential[0] != accessKey) {
            return refuse(401, 100009, "InvalidAccessKey", "The AccessKey is invalid");
        }
        const std::string xDate = Header(req, "X-Date");
        const std::int64_t signedAt = ParseUtc(xDate, "%Y%m%dT%H%M%SZ");
        // A malformed date parses to -1 and is refused first. Otherwise it may be up to 900
        // seconds off, and its first eight characters must equal the date in the credential.
        if (signedAt < 0 || std::llabs(signedAt - Seconds(now)) > 900 ||
            credential[1] != xDate.substr(0, 8)) {
            return refuse(401, 100006, "SignatureExpired", "The request has expired");
        }
        // The declared hash must fit the body before it is used, because the canonical text below
        // takes the hash from this header.
        if (Header(req, "X-Content-Sha256") != Sha256HexOf(req.body)) {
            return refuse(400, 100010, "SignatureDoesNotMatch", "body hash does not match");
        }
        // The vendor honours the client's list of signed headers, whatever it holds.
        std::string canonical = "POST\n/\n" + query + "\n";
        for (const auto& name : Split(fields["SignedHeaders"], ";")) {
            // An absent header would otherwise be hashed as an empty value. An empty list is
            // refused here too, since it splits into one empty name.
            if (!req.has_header(name)) {
                return refuse(400, 100010, "SignatureDoesNotMatch", "a signed header is missing");
            }
            // Values are used as received, so a signed host includes its port, unlike in the
            // Tencent check.
            canonical += Lower(name) + ":" + Trim(Header(req, name)) + "\n";
        }
        canonical += "\n" + fields["SignedHeaders"] + "\n" + Header(req, "X-Content-Sha256");
        const std::string date = credential[1];
        // Four steps, starting from the secret itself without a prefix: date, region, service and
        // the closing word.
        const std::string key =
            HmacOf(HmacOf(HmacOf(HmacOf(secretKey, date), "cn-north-1"), "translate"), "request");
        const std::string toSign = "HMAC-SHA256\n" + xDate + "\n" + date + "/cn-north-1/translate/request\n" +
                                   Sha256HexOf(canonical);
        if (HexOf(HmacOf(key, toSign)) != fields["Signature"]) {
            return refuse(401, 100010, "SignatureDoesNotMatch",
                          "The request signature we calculated does not match");
        }
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("TextList") || !body["TextList"].is_array()) {
            return refuse(400, 0, "InvalidParameter", "TextList is missing");
        }
        if (!cannedReply.empty()) {
            res.set_content(cannedReply, "application/json");
            return;
        }
        const std::string target = body.value("TargetLanguage", "");
        json list = json::array();
        // One result per input text, in the same order, so the client can match them by position.
        for (const auto& text : body["TextList"]) {
            list.push_back(
                {{"Translation", Mark(target, text.get<std::string>())}, {"DetectedSourceLanguage", "ja"}});
        }
        JsonReply(res, 200,
                  {{"TranslationList", list},
                   {"ResponseMetadata", {{"RequestId", "r-2"}, {"Action", "TranslateText"}}}});
    });
}

// ---- Aliyun --------------------------------------------------------------------------------

AliyunFake::AliyunFake(std::string id, std::string s) : accessKeyId(std::move(id)), secret(std::move(s))
{
    m_server.Post("/", [this](const httplib::Request& req, httplib::Response& res) {
        Record(req);
        auto refuse = [&](int status, const std::string& code, const std::string& message) {
            JsonReply(res, status, {{"Code", code}, {"Message", message}, {"RequestId", "r-1"}});
        };
        if (Header(req, "x-acs-action") != "TranslateGeneral" ||
            Header(req, "x-acs-version") != "2018-10-12") {
            return refuse(400, "InvalidAction.NotFound", "bad action or version");
        }
        const std::string auth = Header(req, "Authorization");
        const std::string algorithm = "ACS3-HMAC-SHA256 ";
        // The fields must be joined by a bare comma; a blank after one is refused as malformed.
        if (auth.rfind(algorithm, 0) != 0 || auth.find(", ") != std::string::npos) {
            return refuse(400, "InvalidAuthorization", "malformed Authorization");
        }
        auto fields = AuthorizationFields(auth.substr(algorithm.size()), ",");
        // The credential is the plain key id, with no date or service scope attached.
        if (fields["Credential"] != accessKeyId) {
            return refuse(404, "InvalidAccessKeyId.NotFound", "Specified access key is not found.");
        }
        const std::int64_t signedAt = ParseUtc(Header(req, "x-acs-date"), "%Y-%m-%dT%H:%M:%SZ");
        if (signedAt < 0 || std::llabs(signedAt - Seconds(now)) > 900) {
            return refuse(400, "InvalidTimeStamp.Expired", "Specified time stamp or date value is expired.");
        }
        if (Header(req, "x-acs-content-sha256") != Sha256HexOf(req.body)) {
            return refuse(400, "ContentSHA256NotMatched",
                          "The x-acs-content-sha256 does not match the body.");
        }
        const auto signedList = Split(fields["SignedHeaders"], ";");
        // The client chooses its list of signed headers, but leaving out one of these six is
        // refused, and the error names it.
        for (const char* required : {"host", "x-acs-action", "x-acs-version", "x-acs-date",
                                     "x-acs-signature-nonce", "x-acs-content-sha256"}) {
            if (std::find(signedList.begin(), signedList.end(), required) == signedList.end()) {
                return refuse(400, "IncompleteSignature", std::string(required) + " is not signed");
            }
        }
        std::string canonical = "POST\n/\n" + SortedQuery(RawQuery(req.target)) + "\n";
        for (const auto& name : signedList) {
            // Names are taken as written in the client's list, with no lower-casing here.
            canonical += name + ":" + Trim(Header(req, name)) + "\n";
        }
        canonical += "\n" + fields["SignedHeaders"] + "\n" + Sha256HexOf(req.body);
        // The secret is the key directly, with no derived keys, and the signed text is just the
        // algorithm name and the hash of the canonical request.
        if (HexOf(HmacOf(secret, "ACS3-HMAC-SHA256\n" + Sha256HexOf(canonical))) != fields["Signature"]) {
            return refuse(400, "SignatureDoesNotMatch",
                          "Specified signature is not matched with our calculation.");
        }
        {
            std::lock_guard lock(m_nonceMutex);
            // insert reports false when the nonce is already in the set, so an accepted request
            // sent again unchanged is refused. The check follows the signature check, so a wrongly
            // signed request does not use up its nonce.
            if (!m_nonces.insert(Header(req, "x-acs-signature-nonce")).second) {
                return refuse(400, "SignatureNonceUsed", "Specified signature nonce was used already.");
            }
        }
        const auto form = DecodeForm(req.body);
        if (FormValue(form, "FormatType") != "text" || FormValue(form, "Scene") != "general" ||
            FormValue(form, "SourceLanguage") != "auto") {
            return refuse(400, "InvalidParameter", "bad form");
        }
        JsonReply(res, 200,
                  {{"Code", "200"},
                   {"Data",
                    {{"Translated", Mark(FormValue(form, "TargetLanguage"), FormValue(form, "SourceText"))},
                     {"WordCount", "1"}}},
                   {"RequestId", "r-2"}});
    });
}

// ---- Baidu ---------------------------------------------------------------------------------

BaiduFake::BaiduFake(std::string id, std::string k, std::string ocrKey, std::string ocrSec, std::string tok,
                     std::string img)
    : appId(std::move(id)), key(std::move(k)), ocrApiKey(std::move(ocrKey)), ocrSecret(std::move(ocrSec)),
      token(std::move(tok)), image(std::move(img))
{
    m_server.Get("/api/trans/vip/translate", [this](const httplib::Request& req, httplib::Response& res) {
        Record(req);
        auto refuse = [&](const std::string& code, const std::string& message) {
            JsonReply(res, 200, {{"error_code", code}, {"error_msg", message}});
        };
        const auto query = DecodeForm(RawQuery(req.target));
        const std::string q = FormValue(query, "q");
        long salt = 0;
        try {
            // A missing salt reads as the marker text, which is not a number, so stol throws and
            // the request is refused.
            salt = std::stol(FormValue(query, "salt"));
        } catch (...) {
            return refuse("54000", "PARAM_FROM_TO_OR_Q_EMPTY");
        }
        if (salt < 32768 || salt > 65536 || FormValue(query, "from") != "auto") {
            return refuse("54000", "bad salt or from");
        }
        if (FormValue(query, "appid") != appId ||
            Md5HexOf(appId + q + std::to_string(salt) + key) != FormValue(query, "sign")) {
            return refuse("54001", "Invalid Sign");
        }
        JsonReply(res, 200,
                  {{"from", "jp"},
                   {"to", FormValue(query, "to")},
                   {"trans_result", json::array({{{"src", q}, {"dst", Mark(FormValue(query, "to"), q)}}})}});
    });
    m_server.Get("/oauth/2.0/token", [this](const httplib::Request& req, httplib::Response& res) {
        Record(req);
        const auto query = DecodeForm(RawQuery(req.target));
        // The id is checked before the secret, so a wrong id gives its own message even when the
        // secret is right.
        if (FormValue(query, "grant_type") != "client_credentials" ||
            FormValue(query, "client_id") != ocrApiKey) {
            return JsonReply(res, 401,
                             {{"error", "invalid_client"}, {"error_description", "unknown client id"}});
        }
        if (FormValue(query, "client_secret") != ocrSecret) {
            return JsonReply(
                res, 401,
                {{"error", "invalid_client"}, {"error_description", "Client authentication failed"}});
        }
        JsonReply(res, 200, {{"access_token", token}, {"expires_in", 2592000}, {"scope", "brain_all_scope"}});
    });
    // One handler serves both accuracy routes; tests tell them apart by the recorded target.
    auto ocr = [this](const httplib::Request& req, httplib::Response& res) {
        Record(req);
        auto refuse = [&](int code, const std::string& message) {
            // The error code is a number here, while the translation route above sends it as a
            // string.
            JsonReply(res, 200, {{"error_code", code}, {"error_msg", message}, {"log_id", 7}});
        };
        if (FormValue(DecodeForm(RawQuery(req.target)), "access_token") != token) {
            return refuse(110, "Access token invalid or no longer valid");
        }
        // An exact comparison: a charset added to the content type would be refused.
        if (Header(req, "Content-Type") != "application/x-www-form-urlencoded" ||
            Header(req, "Accept") != "application/json") {
            return refuse(216100, "invalid param");
        }
        const auto form = DecodeForm(req.body);
        // Compares decoded bytes, so damage to the base64 on the way counts as a wrong image.
        if (Unbase64(FormValue(form, "image")) != image) {
            return refuse(216201, "image format error");
        }
        JsonReply(res, 200,
                  {{"log_id", 1234567890123LL},
                   {"words_result_num", 2},
                   {"words_result",
                    json::array({{{"words", FormValue(form, "language_type")}}, {{"words", "第二行"}}})}});
    };
    m_server.Post("/rest/2.0/ocr/v1/general_basic", ocr);
    m_server.Post("/rest/2.0/ocr/v1/accurate_basic", ocr);
}

// ---- Youdao --------------------------------------------------------------------------------

YoudaoFake::YoudaoFake(std::string k, std::string s) : appKey(std::move(k)), secret(std::move(s))
{
    m_server.Post("/api", [this](const httplib::Request& req, httplib::Response& res) {
        Record(req);
        // A request with an idempotency header is refused. The content type is matched by its
        // beginning only, so a charset may follow.
        if (req.has_header("Idempotency-Key") ||
            Header(req, "Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
            return JsonReply(res, 200, {{"errorCode", "101"}});
        }
        const auto form = DecodeForm(req.body);
        for (const char* field : {"q", "from", "to", "appKey", "salt", "sign"}) {
            // Demands each field exactly once, so a text that leaks a second field into the form
            // is refused as well.
            if (form.count(field) != 1) {
                return JsonReply(res, 200, {{"errorCode", "101"}});
            }
        }
        long salt = 0;
        try {
            // A salt that is not a number leaves the variable at 0, which the range check below
            // refuses.
            salt = std::stol(FormValue(form, "salt"));
        } catch (...) {
        }
        if (salt < 1 || salt > 65536) {
            return JsonReply(res, 200, {{"errorCode", "101"}});
        }
        if (FormValue(form, "appKey") != appKey) {
            return JsonReply(res, 200, {{"errorCode", "108"}});
        }
        // Hashes the salt exactly as it was sent. The app key was checked before, so a mismatch
        // here points to the secret, the text or the sign.
        if (Md5HexOf(appKey + FormValue(form, "q") + FormValue(form, "salt") + secret) !=
            FormValue(form, "sign")) {
            return JsonReply(res, 200, {{"errorCode", "202"}});
        }
        JsonReply(res, 200,
                  {{"errorCode", "0"},
                   {"query", FormValue(form, "q")},
                   {"translation", json::array({Mark(FormValue(form, "to"), FormValue(form, "q"))})},
                   {"l", "ja2" + FormValue(form, "to")}});
    });
}

// ---- Microsoft ------------------------------------------------------------------------------

MicrosoftFake::MicrosoftFake(std::string k) : key(std::move(k))
{
    m_server.Post("/translate", [this](const httplib::Request& req, httplib::Response& res) {
        Record(req);
        auto refuse = [&](int status, int code, const std::string& message) {
            JsonReply(res, status, {{"error", {{"code", code}, {"message", message}}}});
        };
        // The four parts are the app name, the base64 signature, the date and 32 hex digits.
        // Base64 has no colon and the time has only single ones, so the double colon splits
        // cleanly.
        const auto parts = Split(Header(req, "X-MT-Signature"), "::");
        if (parts.size() != 4 || parts[0] != "MSTranslatorAndroidApp" || parts[3].size() != 32 ||
            parts[3].find_first_not_of("0123456789abcdef") != std::string::npos || parts[2].size() < 4 ||
            parts[2].substr(parts[2].size() - 4) != " GMT") {
            return refuse(401, 401000,
                          "The request is not authorized because credentials are missing or invalid.");
        }
        const std::int64_t signedAt = ParseUtc(parts[2], "%a, %d %b %Y %H:%M:%S GMT");
        // Covers both a date that does not parse, given as -1, and one more than 300 seconds from
        // the fake's clock.
        if (signedAt < 0 || std::llabs(signedAt - Seconds(now)) > 300) {
            return refuse(401, 401000, "The request is not authorized because the signature has expired.");
        }
        // The signature covers the URL without its scheme: the Host header, the path and the raw query.
        const std::string url = Header(req, "Host") + req.target;
        // Lower-casing comes after the encoding, so it also changes the escapes, %2F to %2f, and
        // the names in the date. The key and the resulting signature keep their case.
        const std::string message = Lower("MSTranslatorAndroidApp" + Rfc3986(url) + parts[2] + parts[3]);
        if (Base64Of(HmacOf(key, message)) != parts[1]) {
            return refuse(401, 401000,
                          "The request is not authorized because credentials are missing or invalid.");
        }
        const auto query = DecodeForm(RawQuery(req.target));
        const json body = json::parse(req.body, nullptr, false);
        if (FormValue(query, "api-version") != "3.0" || !body.is_array()) {
            return refuse(400, 400000, "One of the request inputs is not valid.");
        }
        const std::string to = FormValue(query, "to");
        json reply = json::array();
        for (const auto& item : body) {
            // Each item must be an object with Text as its sole member; one bad item refuses the
            // whole request.
            if (!item.is_object() || item.size() != 1 || !item.contains("Text")) {
                return refuse(400, 400000, "One of the request inputs is not valid.");
            }
            reply.push_back(
                {{"detectedLanguage", {{"language", "ja"}, {"score", 1.0}}},
                 {"translations",
                  json::array({{{"text", Mark(to, item["Text"].get<std::string>())}, {"to", to}}})}});
        }
        // By now the signature and each item have been checked, so a canned reply answers only a
        // request that was in order.
        if (!cannedReply.empty()) {
            res.set_content(cannedReply, "application/json");
            return;
        }
        JsonReply(res, 200, reply);
    });
}

// ---- Caiyun --------------------------------------------------------------------------------

CaiyunFake::CaiyunFake(std::string t) : token(std::move(t))
{
    m_server.Post("/v1/translator", [this](const httplib::Request& req, httplib::Response& res) {
        Record(req);
        // The word token and a blank must precede the value. A refusal has status 200 and carries
        // only a message.
        if (Header(req, "x-authorization") != "token " + token) {
            return JsonReply(res, 200, {{"message", "Invalid token"}});
        }
        const json body = json::parse(req.body, nullptr, false);
        if (Header(req, "Content-Type").rfind("application/json", 0) != 0 || !body.is_object() ||
            body.size() != 4 || !body.contains("source") || !body.contains("trans_type") ||
            !body.contains("request_id") || body.value("detect", false) != true) {
            return JsonReply(res, 200, {{"message", "Invalid request"}});
        }
        const std::string transType = body["trans_type"].get<std::string>();
        json target = json::array();
        // Each source line gets its own entry and prefix, in the order sent.
        for (const auto& line : body["source"]) {
            target.push_back(Mark(transType, line.get<std::string>()));
        }
        JsonReply(res, 200, {{"target", target}, {"rc", 0}, {"confidence", 0.8}});
    });
}

// ---- NiuTrans ------------------------------------------------------------------------------

XiaoniuFake::XiaoniuFake(std::string k) : apiKey(std::move(k))
{
    m_server.Post("/NiuTransServer/translation", [this](const httplib::Request& req, httplib::Response& res) {
        Record(req);
        const auto form = DecodeForm(req.body);
        // Catches a key that was sent empty. One left out altogether reads as the marker text and
        // gets 13001 from the next check.
        if (FormValue(form, "apikey").empty()) {
            return JsonReply(res, 200, {{"error_code", "13002"}, {"error_msg", "apikey is empty"}});
        }
        if (FormValue(form, "apikey") != apiKey) {
            return JsonReply(res, 200, {{"error_code", "13001"}, {"error_msg", "apikey is invalid"}});
        }
        if (FormValue(form, "from") != "auto") {
            return JsonReply(res, 200, {{"error_code", "13007"}, {"error_msg", "language not supported"}});
        }
        // A success has no error_code member, so its presence is what marks a refusal.
        JsonReply(res, 200,
                  {{"from", "ja"},
                   {"to", FormValue(form, "to")},
                   {"src_text", FormValue(form, "src_text")},
                   {"tgt_text", Mark(FormValue(form, "to"), FormValue(form, "src_text"))}});
    });
}

// ---- test seams -----------------------------------------------------------------------------

namespace {

class ShiftedSources : public api::signing::SigningSources {
public:
    ShiftedSources(std::chrono::seconds shift, ScopedSources::Salt salt) : m_shift(shift), m_salt(salt) {}
    // Adds the shift to the running clock, so time still passes during a test.
    std::chrono::system_clock::time_point Now() override { return SigningSources::Now() + m_shift; }
    std::int64_t Uniform(std::int64_t low, std::int64_t high) override
    {
        // Low and High return the ends of whatever range the caller asks for, so a test need not
        // know each vendor's limits. The default case keeps real random numbers for Random.
        switch (m_salt) {
        case ScopedSources::Salt::Low:
            return low;
        case ScopedSources::Salt::High:
            return high;
        default:
            return SigningSources::Uniform(low, high);
        }
    }

private:
    std::chrono::seconds m_shift;
    ScopedSources::Salt m_salt;
};

} // namespace

ScopedSources::ScopedSources(std::chrono::seconds shift, Salt salt)
{
    // Replaces the sources for all signing code, so this affects every client call made while the
    // object lives.
    api::signing::SetSigningSources(std::make_shared<ShiftedSources>(shift, salt));
}

ScopedSources::~ScopedSources()
{
    // Does not put back the sources that were set before. If two of these are nested, the end of
    // the inner one also ends the outer one's effect.
    api::signing::SetSigningSources(nullptr);
}

ScopedEndpoint::ScopedEndpoint(std::string key, const std::string& url) : m_key(std::move(key))
{
    // The key is kept as a member because the destructor needs it to clear the same entry.
    SetEndpointOverride(m_key, url);
}

ScopedEndpoint::~ScopedEndpoint()
{
    // Clears the entry and does not restore an earlier URL, so after two overrides of one key,
    // ending either of them removes whatever is set.
    SetEndpointOverride(m_key, "");
}

} // namespace tolvi::testing
