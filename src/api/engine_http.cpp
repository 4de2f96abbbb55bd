#include "api/engine_http.h"

#include "api/translation_bound.h"

#include "core/config/endpoints.h"
#include "core/http/http.h"
#include "core/http/transport.h"
#include "core/redact.h"

#include <nlohmann/json.hpp>

namespace tolvi::api {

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
    detail::TransportRequest request;
    request.op = "Post";
    request.method = "POST";
    request.url = url;
    for (const auto& [name, value] : headers) {
        if (name == "Host") {
            request.hostHeader = value;
        } else {
            request.headers.emplace_back(CanonicalHeaderKey(name), value);
        }
    }
    request.body = RequestBody(body);
    const HttpClient client = TranslationClient(timeout);
    detail::TransportOutcome sent = detail::Perform(request, client);
    if (sent.error) {
        return sent.error;
    }
    return EngineReply{sent.response.StatusCode, std::move(sent.response.Body)};
}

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
    return it->get<std::int64_t>();
}

Error DecodeFailure(std::string_view what, std::string_view body)
{
    return Error(std::string(what) + "\n" + RedactText(CutText(body)), ErrorKind::Decode);
}

Error StatusFailure(int status)
{
    return Error("错误的响应码: " + std::to_string(status), ErrorKind::Status, status);
}

} // namespace tolvi::api
