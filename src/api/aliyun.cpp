/*
 * Sends one text to Aliyun's translation service as a signed form and returns the translated
 * string. AliyunNLP gives CallCloudEngine the process-wide client cache and two callbacks, one
 * that makes a client for the key pair and one that uses it. The second runs the text through the
 * word filter, lets Translate sign, post and decode, and runs the result through the same filter
 * table. Failures travel back as the error of a Result.
 */
#include "api/aliyun.h"

#include "api/engine_http.h"
#include "api/engine_maps.h"
#include "api/signing/digest.h"
#include "api/signing/sources.h"
#include "core/config/endpoints.h"
#include "core/failure.h"

#include <nlohmann/json.hpp>

namespace tolvi::api {

namespace {

// The SDK's default time-out: the transport connects within 5 s, the whole call within 10 s.
constexpr std::chrono::seconds AliyunTimeout{10};

// The text and the target are percent-encoded, so "a&b" goes out as "a%26b" and cannot start a new
// form field.
std::string Form(const std::string& target, const std::string& text)
{
    using signing::UriEscape;
    return "FormatType=text&Scene=general&SourceLanguage=auto&SourceText=" + UriEscape(text) +
           "&TargetLanguage=" + UriEscape(target);
}

// A missing key and a value that is not a string both give an empty text, so callers test for
// emptiness and need no exception handling.
std::string TextOf(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Expects `text` already filtered and `target` as a system language, which is mapped to Aliyun's
// own value here.
Result<std::string> Translate(const CloudClient& client, const std::string& target, const std::string& text)
{
    const std::string body = Form(std::string(LanguageValue(AliyunLanguageMap, target)), text);
    const auto sources = signing::CurrentSigningSources();
    signing::Acs3Request request;
    request.accessKeyId = client.key;
    request.secret = client.secret;
    request.method = "POST";
    request.path = "/";
    request.headers = {{"Host", client.host},
                       {"Content-Type", "application/x-www-form-urlencoded"},
                       {"Accept", "application/json"},
                       {"x-acs-action", "TranslateGeneral"},
                       {"x-acs-version", "2018-10-12"}};
    // The signature covers this body, and the same string is posted below. Changing or re-encoding
    // it in between would make the service refuse the request.
    request.body = body;
    request.timestamp = signing::UnixSeconds(sources->Now());
    request.nonce = sources->Nonce();
    // The signed headers must also be sent, so the list starts as a copy of them and the ones
    // SignAcs3 returns are appended.
    signing::NameValues headers = request.headers;
    for (auto& header : signing::SignAcs3(request)) {
        headers.push_back(std::move(header));
    }

    auto reply = PostSigned(client.baseURL + "/", headers, body, AliyunTimeout);
    if (reply.error) {
        return reply.error;
    }
    // With exceptions turned off, malformed JSON comes back as a discarded value. An HTML page
    // with status 502 then becomes a status failure, and the same page with status 200 a decode
    // failure.
    const nlohmann::json json = nlohmann::json::parse(reply.value.body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        if (reply.value.status >= 400) {
            return StatusFailure(reply.value.status);
        }
        return Error("内部错误", ErrorKind::Decode);
    }
    // A refusal (4xx or 5xx) is the vendor's service error: the user sees its code alone.
    if (reply.value.status >= 400) {
        const std::string code = TextOf(json, "Code");
        return code.empty() ? StatusFailure(reply.value.status)
                            : Error(code, ErrorKind::Refused, reply.value.status);
    }
    // Below status 400 a refusal can still arrive: without a Data object, the reply's Message is
    // what the user gets.
    const auto data = json.find("Data");
    if (data == json.end() || !data->is_object()) {
        const std::string message = TextOf(json, "Message");
        // Without the translation or a message of its own the reply is not the vendor's answer.
        return message.empty() ? Error("内部错误", ErrorKind::Decode) : Error(message, ErrorKind::Refused);
    }
    const auto translated = data->find("Translated");
    // Only the type is checked, so an empty string counts as a valid translation.
    if (translated == data->end() || !translated->is_string()) {
        return Error("内部错误", ErrorKind::Decode);
    }
    return translated->get<std::string>();
}

} // namespace

ClientCache& AliyunClientCache()
{
    // Made on the first call, which C++ guarantees to be thread-safe, and shared by all later
    // callers.
    static ClientCache cache;
    return cache;
}

Result<std::shared_ptr<const CloudClient>> CreateAliyunClient(const std::string& accessKeyId,
                                                              const std::string& accessKeySecret)
{
    return MakeCloudClient(Endpoints::AliyunMtURL, accessKeyId, accessKeySecret);
}

Result<std::string> AliyunNLP(const std::string& accessKeyId, const std::string& accessKeySecret,
                              const std::string& target, const std::string& text, const WordTable& filter)
{
    // Both callbacks capture the arguments by reference, so they must be run before this call
    // returns and never be stored.
    return CallCloudEngine(
        AliyunClientCache(), "阿里翻译失败: %v", text, accessKeyId, accessKeySecret,
        [&] { return CreateAliyunClient(accessKeyId, accessKeySecret); },
        [&](const CloudClient& client) -> Result<std::string> {
            auto translated = Translate(client, target, SrcFilterFormat(text, filter));
            if (translated.error) {
                return translated.error;
            }
            return TgtFilterFormat(translated.value, filter);
        });
}

} // namespace tolvi::api
