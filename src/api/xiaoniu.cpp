/*
 * Translates a text with one form POST and a JSON reply. The source goes out through
 * SrcFilterFormat and the translation comes back through TgtFilterFormat, both with the same
 * filter. Each failure leaves the lambda as an Error, and WithEngineFailure puts the prefix on it.
 */
#include "api/xiaoniu.h"

#include "api/engine_failure.h"
#include "api/engine_http.h"
#include "api/engine_maps.h"
#include "api/translation_bound.h"
#include "core/config/endpoints.h"
#include "core/http/http.h"
#include "core/model/json_record.h"

#include <nlohmann/json.hpp>

namespace tolvi::api {

Result<std::string> XiaoniuNLP(const std::string& apiKey, const std::string& text, const std::string& target,
                               const WordTable& filter)
{
    return WithEngineFailure("小牛翻译失败: %v", text, [&]() -> Result<std::string> {
        auto base = EngineBaseURL(Endpoints::XiaoniuURL);
        if (base.error) {
            return base.error;
        }
        const FormValues form = {{"from", "auto"},
                                 {"to", std::string(LanguageValue(XiaoniuLanguageMap, target))},
                                 {"apikey", apiKey},
                                 {"src_text", SrcFilterFormat(text, filter)}};
        auto reply =
            EnginePostForm(base.value + "/NiuTransServer/translation", form, DefaultTranslationClient());
        if (reply.error) {
            return reply.error;
        }
        XiaoniuNLPResponse response;
        try {
            const auto json = nlohmann::json::parse(reply.value);
            // The translation is a text; a number or a list in its place is no translation.
            if (const auto it = json.find("tgt_text"); it != json.end()) {
                // A null throws here just as a number does, and the catch below turns it into a
                // decode failure with the reply attached.
                response.tgt_text = it->get<std::string>();
            }
            response.error_code = FieldText(json, "error_code");
            response.error_msg = FieldText(json, "error_msg");
        } catch (const nlohmann::json::exception& e) {
            return DecodeFailure(json_record::ErrorText(e), reply.value);
        }
        // Unlike Youdao, no code value stands for success: a non-empty error_code is a refusal,
        // even next to a tgt_text. With neither field filled, the translation is an empty string.
        if (!response.error_code.empty()) {
            return Error(XiaoniuErrorMessage(response.error_code, response.error_msg), ErrorKind::Refused);
        }
        return TgtFilterFormat(response.tgt_text, filter);
    });
}

} // namespace tolvi::api
