/*
 * Turns a request into authorization headers for three signing schemes that share one pattern.
 * Headers and query are brought into a canonical form, joined with the body hash into one text,
 * and that text is hashed into a shorter string to sign. The HMAC of that string, in hex, goes
 * into the Authorization value next to the list of signed headers. The schemes differ in which
 * headers they sign, how they order the query and whether they derive a key first. Timestamps and
 * nonces come in with the request, so equal input gives equal output.
 */
#include "api/signing/vendor_signers.h"

#include "api/signing/digest.h"
#include "api/signing/sources.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace tolvi::api::signing {

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A fixed set, unlike std::isspace, whose answer depends on the C locale.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string Trim(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Runs of white space inside a value count as one blank (Volcengine's canonical header form).
std::string CollapseBlanks(const std::string& text)
{
    std::string out;
    bool inBlank = false;
    // Trimming first means no blank can remain at either end; "a \t b" becomes "a b".
    for (const char c : Trim(text)) {
        if (IsBlank(c)) {
            if (!inBlank) {
                out += ' ';
            }
            inBlank = true;
        } else {
            out += c;
            inBlank = false;
        }
    }
    return out;
}

std::string StripPort(const std::string& host)
{
    // Colons inside brackets belong to an IPv6 address, so this case comes before the search for a
    // port: "[::1]:443" gives "[::1]", while "host:443" gives "host". Text with no closing bracket
    // is returned unchanged.
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        return close == std::string::npos ? host : host.substr(0, close + 1);
    }
    const auto colon = host.rfind(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

// The signers use this list twice, inside the canonical request and in the Authorization value.
// Both must come from the same headers in the same order, or the receiver rebuilds a different
// text.
std::string SignedList(const NameValues& headers)
{
    std::string out;
    for (const auto& [name, value] : headers) {
        if (!out.empty()) {
            out += ';';
        }
        out += name;
    }
    return out;
}

// Lower-cases the names, keeps those `keep` accepts and sorts them; repeated names are joined
// with "," in sorted order of their values, as the vendors do.
template <typename Keep> NameValues CanonicalHeaders(const NameValues& headers, Keep&& keep, bool collapse)
{
    // The map sorts names by byte value and gathers repeated ones whatever their case: "X-A: 2"
    // and "x-a: 1" become the single entry "x-a" with the value "1,2".
    std::map<std::string, std::vector<std::string>> byName;
    for (const auto& [name, value] : headers) {
        std::string lower = Lower(name);
        if (keep(lower)) {
            byName[lower].push_back(collapse ? CollapseBlanks(value) : Trim(value));
        }
    }
    NameValues out;
    for (auto& [name, values] : byName) {
        std::sort(values.begin(), values.end());
        std::string joined;
        for (const auto& v : values) {
            if (!joined.empty()) {
                joined += ',';
            }
            joined += v;
        }
        out.emplace_back(name, joined);
    }
    return out;
}

} // namespace

std::string CanonicalRequest(const std::string& method, const std::string& path, const std::string& query,
                             const NameValues& headers, const std::string& payloadHash)
{
    std::string out = method + "\n" + path + "\n" + query + "\n";
    for (const auto& [name, value] : headers) {
        out += name + ":" + value + "\n";
    }
    // Each header line already ends in a line break, so this one makes the blank line after them.
    // The payload hash closes the text without a line break, and adding one would change the
    // signature.
    out += "\n" + SignedList(headers) + "\n" + payloadHash;
    return out;
}

std::string CanonicalQuery(NameValues query, QueryOrder order)
{
    if (order == QueryOrder::ByNameThenValue) {
        // Volcengine's signer sorts the raw names and values and encodes afterwards; encoding
        // first reorders names such as "a b" and "a-b" or non-ASCII ones.
        std::sort(query.begin(), query.end());
    }
    for (auto& [name, value] : query) {
        name = UriEscape(name);
        value = UriEscape(value);
    }
    // Here the encoded names are compared, so "é", encoded as "%C3%A9", sorts before "z" although
    // its raw bytes sort after it. The sort must be stable: a=2 followed by a=1 stays in that
    // order.
    if (order == QueryOrder::KeepValueOrder) {
        std::stable_sort(query.begin(), query.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    std::string out;
    for (const auto& [name, value] : query) {
        if (!out.empty()) {
            out += '&';
        }
        out += name + "=" + value;
    }
    return out;
}

std::string Tc3Authorization(const Tc3Request& request)
{
    // This list bypasses CanonicalHeaders, so the names must be written in lower case and in
    // sorted order here. Just these two headers are signed.
    const NameValues headers = {{"content-type", Trim(request.contentType)},
                                {"host", StripPort(Trim(request.host))}};
    const std::string canonical = CanonicalRequest("POST", "/", "", headers, Sha256Hex(request.body));
    // The date is taken from the same timestamp that is signed below, so the scope and the signed
    // time cannot disagree around midnight UTC.
    const std::string date = UtcDate(request.timestamp);
    const std::string scope = date + "/" + request.service + "/tc3_request";
    const std::string toSign =
        "TC3-HMAC-SHA256\n" + std::to_string(request.timestamp) + "\n" + scope + "\n" + Sha256Hex(canonical);
    // Each HMAC result is the raw key of the next step, which ties the final key to one day and
    // one service. Only the last signature is hex-encoded; encoding a key in between would change
    // everything after it.
    const std::string kDate = HmacSha256("TC3" + request.secretKey, date);
    const std::string kService = HmacSha256(kDate, request.service);
    const std::string kSigning = HmacSha256(kService, "tc3_request");
    return "TC3-HMAC-SHA256 Credential=" + request.secretId + "/" + scope +
           ", SignedHeaders=" + SignedList(headers) +
           ", Signature=" + HexEncode(HmacSha256(kSigning, toSign));
}

NameValues SignVolcengine(const VolcengineRequest& request)
{
    const std::string dateTime = UtcCompactDateTime(request.timestamp);
    // The first eight characters of "20240102T030405Z" are the date, "20240102", used in both the
    // scope and the key derivation.
    const std::string date = dateTime.substr(0, 8);
    const std::string bodyHash = Sha256Hex(request.body);

    // The added headers join the caller's before canonicalisation so that they are signed too. If
    // the caller had already passed an X-Date, the two values would be joined with a comma and no
    // longer match the header returned below.
    NameValues all = request.headers;
    all.emplace_back("X-Date", dateTime);
    all.emplace_back("X-Content-Sha256", bodyHash);
    static const std::vector<std::string> unsignable = {
        "authorization", "content-type", "content-length", "user-agent", "presigned-expires", "expect"};
    const NameValues headers = CanonicalHeaders(
        all,
        [](const std::string& name) {
            // The names arrive here already in lower case, so the entries of the list must be
            // lower case to match.
            return std::find(unsignable.begin(), unsignable.end(), name) == unsignable.end();
        },
        true);

    const std::string canonical =
        CanonicalRequest(request.method, request.path,
                         CanonicalQuery(request.query, QueryOrder::ByNameThenValue), headers, bodyHash);
    const std::string scope = date + "/" + request.region + "/" + request.service + "/request";
    const std::string toSign = "HMAC-SHA256\n" + dateTime + "\n" + scope + "\n" + Sha256Hex(canonical);
    // The chain starts from the secret without a prefix and has a step for the region, unlike the
    // TC3 one. Its inputs must repeat the parts of the scope in the same order.
    const std::string kDate = HmacSha256(request.secretKey, date);
    const std::string kRegion = HmacSha256(kDate, request.region);
    const std::string kService = HmacSha256(kRegion, request.service);
    const std::string kSigning = HmacSha256(kService, "request");
    const std::string authorization = "HMAC-SHA256 Credential=" + request.accessKeyId + "/" + scope +
                                      ", SignedHeaders=" + SignedList(headers) +
                                      ", Signature=" + HexEncode(HmacSha256(kSigning, toSign));
    // These are the very strings that were signed; the caller must send them unchanged.
    return {{"X-Date", dateTime}, {"X-Content-Sha256", bodyHash}, {"Authorization", authorization}};
}

NameValues SignAcs3(const Acs3Request& request)
{
    const std::string dateTime = UtcIsoDateTime(request.timestamp);
    const std::string bodyHash = Sha256Hex(request.body);

    NameValues all = request.headers;
    all.emplace_back("x-acs-date", dateTime);
    all.emplace_back("x-acs-signature-nonce", request.nonce);
    all.emplace_back("x-acs-content-sha256", bodyHash);
    const NameValues headers = CanonicalHeaders(
        all,
        [](const std::string& name) {
            // rfind with position 0 can only match at the start, so it tests for the prefix
            // without searching the rest of the name.
            return name.rfind("x-acs-", 0) == 0 || name == "host" || name == "content-type";
        },
        false);

    const std::string canonical =
        CanonicalRequest(request.method, request.path, CanonicalQuery(request.query), headers, bodyHash);
    // No date or scope appears here. The time and the nonce are covered through their "x-acs-"
    // headers, which the filter above keeps and the canonical request includes.
    const std::string toSign = "ACS3-HMAC-SHA256\n" + Sha256Hex(canonical);
    // The secret signs directly, with no derived key, and the fields are separated by a comma
    // without the blank that the other two schemes put after it.
    const std::string authorization = "ACS3-HMAC-SHA256 Credential=" + request.accessKeyId +
                                      ",SignedHeaders=" + SignedList(headers) +
                                      ",Signature=" + HexEncode(HmacSha256(request.secret, toSign));
    return {{"x-acs-date", dateTime},
            {"x-acs-signature-nonce", request.nonce},
            {"x-acs-content-sha256", bodyHash},
            {"Authorization", authorization}};
}

} // namespace tolvi::api::signing
