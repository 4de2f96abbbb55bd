#pragma once

// Request signing of the three cloud vendors whose translation APIs take a canonical-request
// signature: Tencent Cloud (TC3-HMAC-SHA256), Volcengine (HMAC-SHA256) and Aliyun
// (ACS3-HMAC-SHA256). Each signer is a pure function of the request and the time (and nonce) it is
// given; the callers draw those from the signing sources. None of these values may be logged:
// the canonical texts and keys reveal as much as the secret.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tolvi::api::signing {

// One request header or query parameter, in the order the request carries it.
using NameValue = std::pair<std::string, std::string>;
using NameValues = std::vector<NameValue>;

// The canonical request shared by the three schemes: method, path, canonical query, the signed
// headers as "name:value\n" lines, a blank line, the signed-header list and the payload hash.
// `headers` are already lower-case, trimmed and in their final order.
std::string CanonicalRequest(const std::string& method, const std::string& path, const std::string& query,
                             const NameValues& headers, const std::string& payloadHash);

// How a canonical query is ordered: by encoded name with repeated names in the order given
// (Aliyun), or by raw name and repeated names by raw value, compared before encoding, as
// Volcengine's own signer sorts them.
enum class QueryOrder { KeepValueOrder, ByNameThenValue };

// "k1=v1&k2=v2" with keys sorted as `order` says and keys and values percent-encoded ("%20" for
// a blank).
std::string CanonicalQuery(NameValues query, QueryOrder order = QueryOrder::KeepValueOrder);

struct Tc3Request {
    std::string secretId;
    std::string secretKey;
    std::string service;     // "tmt"
    std::string host;        // the Host header; the port, if any, is not signed
    std::string contentType; // the Content-Type header
    std::string body;
    std::int64_t timestamp = 0; // the X-TC-Timestamp value
};

// The Authorization header of a TC3-HMAC-SHA256 POST to "/".
std::string Tc3Authorization(const Tc3Request& request);

struct VolcengineRequest {
    std::string accessKeyId;
    std::string secretKey;
    std::string region;  // "cn-north-1"
    std::string service; // "translate"
    std::string method;
    std::string path;
    NameValues query;
    NameValues headers; // every header sent apart from those the signer adds
    std::string body;
    std::int64_t timestamp = 0;
};

// The headers to add: "X-Date", "X-Content-Sha256" and "Authorization". Every header of the
// request is signed except the ones the vendor leaves out (content type and length, user agent).
NameValues SignVolcengine(const VolcengineRequest& request);

struct Acs3Request {
    std::string accessKeyId;
    std::string secret;
    std::string method;
    std::string path;
    NameValues query;
    NameValues headers; // host, content-type, x-acs-action, x-acs-version and whatever else is sent
    std::string body;
    std::int64_t timestamp = 0;
    std::string nonce;
};

// The headers to add: "x-acs-date", "x-acs-signature-nonce", "x-acs-content-sha256" and
// "Authorization". Host, content type and every "x-acs-" header are signed.
NameValues SignAcs3(const Acs3Request& request);

} // namespace tolvi::api::signing
