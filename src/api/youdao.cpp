/*
 * Translates a text with one signed form POST. The filtered source and a random salt go into both
 * the form and the signature, and the JSON reply is reduced to an error code and the first
 * translation. The code is judged before the translation is used, and TgtFilterFormat then
 * finishes the text with the filter that prepared the source.
 */
#include "api/youdao.h"

#include "api/engine_failure.h"
#include "api/engine_http.h"
#include "api/engine_maps.h"
#include "api/signing/simple_signs.h"
#include "api/signing/sources.h"
#include "api/translation_bound.h"
#include "core/config/endpoints.h"
#include "core/http/http.h"
#include "core/model/json_record.h"

#include <nlohmann/json.hpp>

namespace tolvi::api {

Result<std::string> YoudaoNLP(const std::string& appKey, const std::string& appSecret,
                              const std::string& target, const std::string& text, const WordTable& filter)
{
    return WithEngineFailure("有道翻译失败: %v", text, [&]() -> Result<std::string> {
        auto base = EngineBaseURL(Endpoints::YoudaoURL);
        if (base.error) {
            return base.error;
        }
        // Kept in a variable because `q` and the signature must be made from the same string.
        const std::string source = SrcFilterFormat(text, filter);
        // Drawn once per request; the form and the signature have to carry the same number.
        const std::int64_t salt = signing::CurrentSigningSources()->Uniform(1, 65536);
        const FormValues form = {{"q", source},
                                 {"from", "auto"},
                                 {"to", std::string(LanguageValue(YoudaoLanguageMap, target))},
                                 {"appKey", appKey},
                                 {"salt", std::to_string(salt)},
                                 {"sign", signing::YoudaoSign(appKey, source, salt, appSecret)}};
        auto reply = EnginePostForm(base.value + "/api", form, DefaultTranslationClient());
        if (reply.error) {
            return reply.error;
        }
        std::string errorCode;
        std::string first;
        try {
            const auto json = nlohmann::json::parse(reply.value);
            errorCode = FieldText(json, "errorCode");
            // A missing or empty list is no error yet, so that a refusal without a translation
            // still reaches the code check below. A first element that is not a string throws and
            // ends as a decode failure.
            if (const auto it = json.find("translation");
                it != json.end() && it->is_array() && !it->empty()) {
                first = it->front().get<std::string>();
            }
        } catch (const nlohmann::json::exception& e) {
            return DecodeFailure(json_record::ErrorText(e), reply.value);
        }
        // A reply without its code is none of the vendor's answers.
        if (errorCode.empty()) {
            return DecodeFailure("errorCode missing", reply.value);
        }
        if (errorCode != "0") {
            return Error(YoudaoErrorMessage(errorCode), ErrorKind::Refused);
        }
        return TgtFilterFormat(first, filter);
    });
}

} // namespace tolvi::api
