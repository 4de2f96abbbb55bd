/*
 * Sends one signed translation request per call and sorts the answer into a translation, a refusal
 * by the service or another failure. TencentNLP gets the client for the key pair from the
 * process-wide cache and hands it to Translate, which builds the JSON body, signs it, posts it and
 * reads the reply. Which of the two errors comes back decides the fate of the cached client. Body
 * and timestamp have to be fixed before the headers, since the signature in Authorization is
 * computed from both.
 */
#include "api/tencent.h"

#include "api/engine_failure.h"
#include "api/engine_http.h"
#include "api/engine_maps.h"
#include "api/signing/sources.h"
#include "core/config/endpoints.h"
#include "core/model/json_record.h"

#include <nlohmann/json.hpp>

namespace tolvi::api {

namespace {

constexpr std::chrono::seconds TencentTimeout{60};
constexpr const char* TencentPrefix = "腾讯翻译失败: %v";

// The outcome of one call: a translation, a refusal by the service, or another failure.
struct Outcome {
    std::string text;
    // Set only for an Error object inside Response; both errors empty with an empty text means a
    // reply without a TargetText.
    Error serviceError;
    Error error;
};

Outcome Translate(const CloudClient& client, const std::string& target, const std::string& text)
{
    const nlohmann::json request = {{"SourceText", text},
                                    {"Source", "auto"},
                                    {"Target", std::string(LanguageValue(TencentLanguageMap, target))},
                                    {"ProjectId", 0}};
    // Serialized once, because the signed bytes and the posted bytes must be the same. Invalid
    // UTF-8 in the source becomes U+FFFD; the strict default would throw here, outside the try
    // below.
    const std::string body = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Read once, so that the signature and X-TC-Timestamp carry the same second.
    const std::int64_t timestamp = signing::UnixSeconds(signing::CurrentSigningSources()->Now());
    signing::Tc3Request sign;
    sign.secretId = client.key;
    sign.secretKey = client.secret;
    sign.service = "tmt";
    sign.host = client.host;
    sign.contentType = "application/json";
    sign.body = body;
    sign.timestamp = timestamp;
    const signing::NameValues headers = {{"Host", client.host},
                                         {"Content-Type", "application/json"},
                                         {"X-TC-Action", "TextTranslate"},
                                         {"X-TC-Version", "2018-03-21"},
                                         {"X-TC-Region", "ap-guangzhou"},
                                         {"X-TC-Timestamp", std::to_string(timestamp)},
                                         {"X-TC-Language", "zh-CN"},
                                         {"Authorization", signing::Tc3Authorization(sign)}};

    Outcome out;
    auto reply = PostSigned(client.baseURL + "/", headers, body, TencentTimeout);
    if (reply.error) {
        out.error = reply.error;
        return out;
    }
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(reply.value.body);
    } catch (const nlohmann::json::exception& e) {
        // The status says more than a parse error: an HTML page with 502 gives StatusFailure(502),
        // the same page with 200 a Decode error.
        out.error = reply.value.status >= 400 ? StatusFailure(reply.value.status)
                                              : Error(json_record::ErrorText(e), ErrorKind::Decode);
        return out;
    }
    // find returns end() on an array or a string, so without this check a reply of [] would pass
    // as an empty translation.
    if (!json.is_object()) {
        out.error =
            reply.value.status >= 400
                ? StatusFailure(reply.value.status)
                : DecodeFailure(std::string("json: cannot decode ") + json.type_name() + " into the reply",
                                reply.value.body);
        return out;
    }
    const auto response = json.find("Response");
    // Looked at before the status, so a refusal sent with status 400 keeps the service's own
    // message and its Refused kind.
    if (response != json.end() && response->is_object()) {
        const auto error = response->find("Error");
        if (error != response->end() && error->is_object()) {
            const auto message = error->find("Message");
            out.serviceError =
                Error(message != error->end() && message->is_string() ? message->get<std::string>() : "",
                      ErrorKind::Refused, reply.value.status);
            return out;
        }
    }
    if (reply.value.status >= 400) {
        out.error = StatusFailure(reply.value.status);
        return out;
    }
    // Read as the SDK's reply record: absent fields are empty, a field of the wrong type fails.
    if (response != json.end() && response->is_object()) {
        const auto targetText = response->find("TargetText");
        // Null is treated as absent, because get<std::string> would throw on it.
        if (targetText != response->end() && !targetText->is_null()) {
            try {
                out.text = targetText->get<std::string>();
            } catch (const nlohmann::json::exception& e) {
                out.error = Error(json_record::ErrorText(e), ErrorKind::Decode);
            }
        }
    }
    return out;
}

} // namespace

ClientCache& TencentClientCache()
{
    static ClientCache cache;
    return cache;
}

Result<std::string> TencentNLP(const std::string& secretId, const std::string& secretKey,
                               const std::string& text, const std::string& target, const WordTable& filter)
{
    // Lives outside the lambda so that the client can be dropped after the call; it is still null
    // when Acquire failed.
    std::shared_ptr<const CloudClient> used;
    bool refusedByService = false;
    auto result = WithEngineFailure(TencentPrefix, text, [&]() -> Result<std::string> {
        auto client = TencentClientCache().Acquire(secretId, secretKey, [&] {
            return MakeCloudClient(Endpoints::TencentTmtURL, secretId, secretKey);
        });
        if (client.error) {
            return client.error;
        }
        used = client.value;
        Outcome outcome = Translate(*used, target, SrcFilterReplace(text, filter));
        if (outcome.serviceError) {
            // Carries the distinction out of the lambda, past the wrapping of the error.
            refusedByService = true;
            return outcome.serviceError;
        }
        if (outcome.error) {
            return outcome.error;
        }
        return outcome.text;
    });
    // The service's own refusal (a wrong key, a quota) is the user's matter: the client stays.
    if (result.error && !refusedByService) {
        TencentClientCache().Drop(used);
        result.value.clear();
    }
    return result;
}

} // namespace tolvi::api
