/*
 * Holds the rules shared by the Zelquorn calls: request headers, which URLs may receive
 * credentials, how large a reply may be, and how failures and debug dumps are written.
 * CheckCredentialURL is the gate before sending; it splits the URL into scheme and host and asks
 * IsLoopbackHost about plain http. The other functions serve the reading side, mostly through the
 * ReadReply and DecodeReply templates.
 */
#include "api/zelquorn_service.h"

#include "core/atomic_file.h"
#include "core/http/resolve.h"
#include "core/logger/logger.h"
#include "core/redact.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace tolvi::api {

namespace {

std::string Lower(std::string_view text)
{
    std::string out(text);
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can hold for non-ASCII bytes.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The scheme and host of an absolute URL ("" when it has none); brackets of an IPv6 host are
// dropped.
void SplitSchemeHost(std::string_view url, std::string& scheme, std::string& host)
{
    // Cleared first so that a text without "://" leaves both empty, which CheckCredentialURL
    // refuses.
    scheme.clear();
    host.clear();
    const size_t colon = url.find("://");
    if (colon == std::string_view::npos) {
        return;
    }
    scheme = Lower(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 3);
    // The path is cut off before the search for '@', so an '@' inside a path or query cannot shift
    // the host.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    // An IPv6 host contains colons, so it must be handled before the port is cut at ':'. For
    // "[::1]:80" the bracket closes at index 4, and the 3 characters from index 1 give "::1".
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        host =
            std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        return;
    }
    host = Lower(rest.substr(0, rest.find(':')));
}

// Loopback literals, and "localhost", which the shared dialers resolve without DNS.
bool IsLoopbackHost(const std::string& host)
{
    if (IsLocalhostName(host)) {
        return true;
    }
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

} // namespace

HeaderMap ZelquornHeaders(std::string_view tokenHeader, std::string_view token)
{
    HeaderMap headers{{"User-Agent", kZelquornUserAgent}};
    if (!tokenHeader.empty()) {
        headers.emplace(std::string(tokenHeader), std::string(token));
    }
    return headers;
}

Error CheckCredentialURL(const std::string& url)
{
    std::string scheme;
    std::string host;
    SplitSchemeHost(url, scheme, host);
    if (scheme == "https" || (scheme == "http" && IsLoopbackHost(host))) {
        return {};
    }
    return Error("不安全的服务地址, 已拒绝发送账号信息: " + RedactUrl(url), ErrorKind::Invalid);
}

Error CheckReplySize(size_t bytes)
{
    // The limit itself is still accepted.
    if (bytes <= kMaxReplyBytes) {
        return {};
    }
    return Error("响应过大: " + std::to_string(bytes) + " 字节, 上限 " + std::to_string(kMaxReplyBytes) +
                     " 字节",
                 ErrorKind::Decode);
}

bool ReplyHasCode(const nlohmann::json& reply)
{
    const auto it = json_record::FindKey(reply, "Code");
    // A null counts as missing, so {"code": null} is rejected like an object without the key.
    return it != reply.end() && !it->is_null();
}

Error WithReplyBody(const Error& decodeError, std::string_view body)
{
    return decodeError.WithText(decodeError.Text() + "\n" + RedactText(CutText(body)));
}

Error RefusedByService(const std::string& message)
{
    // The Refused kind lets callers such as ZelquornNLP tell the service's own message from a
    // decoding failure.
    return Error(message, ErrorKind::Refused);
}

void WriteDebugDump(const std::string& fileName, const std::string& json)
{
    // Mode 0600 limits the dump to its owner. A failed write is only logged, so debugging cannot
    // make the request itself fail.
    if (Error err = WriteFileAtomic("./" + fileName, json, 0600)) {
        LogWarning("写入调试文件失败: " + err.Text(), {{"file", fileName}});
    }
}

} // namespace tolvi::api
