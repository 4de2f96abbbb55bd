/*
 * Translates a list of lines through Caiyun's JSON interface and returns them as one joined text.
 * The request is taken by value, and its lines, language and detect flag are rewritten in that
 * copy before posting, so the caller's object stays as it was. The reply is judged in a fixed
 * order: a message means refusal, then a non-zero rc means failure, and only then are the target
 * lines used.
 */
#include "api/caiyun.h"

#include "api/engine_failure.h"
#include "api/engine_http.h"
#include "api/engine_maps.h"
#include "api/translation_bound.h"
#include "core/config/endpoints.h"
#include "core/http/http.h"
#include "core/model/json_record.h"

#include <nlohmann/json.hpp>

namespace tolvi::api {

Result<std::string> CaiyunNLP(const std::string& token, CaiyunNLPRequest request)
{
    // Joined before the lambda rewrites request.Source, so the failure handling gets the
    // unfiltered text.
    const std::string source = JoinLines(request.Source);
    return WithEngineFailure("彩云翻译失败: %v", source, [&]() -> Result<std::string> {
        auto base = EngineBaseURL(Endpoints::CaiyunURL);
        if (base.error) {
            return base.error;
        }
        // The filter works on one text, so the lines are joined for it and split again for the
        // JSON array.
        request.Source = SplitLines(SrcFilterFormat(JoinLines(request.Source), request.Filter));
        // Comes in as a system language and is overwritten with Caiyun's own value, so this
        // mapping must run only once per request.
        request.TransType = std::string(LanguageValue(CaiyunLanguageMap, request.TransType));
        request.Detect = true;
        const nlohmann::json body = {{"source", request.Source},
                                     {"trans_type", request.TransType},
                                     {"request_id", request.RequestId},
                                     {"detect", request.Detect}};
        const HeaderMap headers = {{"content-type", "application/json"},
                                   {"x-authorization", "token " + token}};
        // Invalid UTF-8 in the source is replaced while dumping; the default handler would throw
        // here, outside the try below.
        auto reply = EnginePost(base.value + "/v1/translator",
                                body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), headers,
                                DefaultTranslationClient());
        if (reply.error) {
            return reply.error;
        }
        CaiyunNLPResponse response;
        try {
            const auto json = nlohmann::json::parse(reply.value);
            response.message = FieldText(json, "message");
            // The reply promises a numeric rc and the target lines as texts: anything else is no
            // translation, however much of it arrived.
            if (response.message.empty()) {
                // at() throws on a missing key and get() on a wrong type, so {"rc": 0} without a
                // target ends in the catch. With a message present both reads are skipped, or the
                // exception would hide the service's own reason.
                response.rc = json.at("rc").get<int>();
                response.target = json.at("target").get<std::vector<std::string>>();
            }
        } catch (const nlohmann::json::exception& e) {
            return DecodeFailure(json_record::ErrorText(e), reply.value);
        }
        if (!response.message.empty()) {
            return Error(CaiyunErrorMessage(response.message), ErrorKind::Refused);
        }
        // Reached only without a message, so the number is the only reason left: an rc of 3 is
        // reported as "rc 3".
        if (response.rc != 0) {
            return DecodeFailure("rc " + std::to_string(response.rc), reply.value);
        }
        return TgtFilterFormat(JoinLines(response.target), request.Filter);
    });
}

} // namespace tolvi::api
