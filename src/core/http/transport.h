#pragma once

// The libcurl request engine under the operations of http.h (internal to src/core/http).

#include "core/http/http.h"

#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

namespace tolvi::detail {

struct TransportRequest {
    std::string op;     // "Get" or "Post", the verb of transport error texts
    std::string method; // "GET" or "POST"
    std::string url;
    // The headers as sent, in order, names already canonical; "Host" is not among them.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string hostHeader; // the Host header to send instead of the URL's authority, or empty
    RequestBody body;
    // Requests to an OCR node: the name TLS uses instead of the URL's host (empty: the URL's
    // host). The connection still goes to the URL's host.
    std::string verifyName;
    // Every hop must be https: a redirect elsewhere is refused before it is followed.
    bool httpsOnly = false;
    // Sent on a new connection. libcurl sends a request again, once, on a fresh connection when
    // a pooled one dies before any byte of the answer; a peer that read the request and then
    // broke the connection would see it twice. For requests that are billed per call.
    bool freshConnection = false;
};

struct TransportOutcome {
    HttpResponse response;
    Error error; // transport failures only; every status is a response
    // The failure is the expiry of the client's overall time-out (not the 5 s connect limit).
    bool clientTimeout = false;
    // libcurl's code of a failed exchange and OpenSSL's verdict on the peer's certificate
    // (X509_V_OK when it passed or none was seen), for callers that explain a failure in words.
    CURLcode code = CURLE_OK;
    long verifyResult = 0;
};

TransportOutcome Perform(const TransportRequest& request, const HttpClient& client);

// The transport of the DNS-over-HTTPS client: system resolver only.
HttpTransport& DohTransport();

// The kind of a libcurl failure; `proxied` tells a refused proxy from a refused peer.
ErrorKind KindOf(CURLcode rc, bool proxied);

// A transport failure in the shape users see everywhere: `<op> "<redacted url>": <cause>`.
Error TransportError(const std::string& op, const std::string& url, std::string_view cause, ErrorKind kind);

} // namespace tolvi::detail
