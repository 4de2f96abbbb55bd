/*
 * Reaches two separate Baidu services, text recognition and translation. Recognition takes three
 * steps: BaiduGetAccessToken trades the key pair for a token, BaiduOCRURL picks the address, and
 * BaiduOCR posts the image with both. No token is kept here, so the caller has to carry it from
 * one step to the next. BaiduNLP needs no token and signs each request with a new salt instead.
 * Exceptions from reading the JSON are caught and returned as errors.
 */
#include "api/baidu.h"

#include "api/engine_failure.h"
#include "api/engine_http.h"
#include "api/engine_maps.h"
#include "api/signing/digest.h"
#include "api/signing/simple_signs.h"
#include "api/signing/sources.h"
#include "api/translation_bound.h"
#include "core/config/endpoints.h"
#include "core/failure.h"
#include "core/http/http.h"
#include "core/model/json_record.h"

#include <nlohmann/json.hpp>

namespace tolvi::api {

namespace {

using signing::QueryEscape;

// Chinese in either script and "auto" share the mixed Chinese and English model; "RU" becomes
// "RUS". Other values pass through unchanged, so "JP" stays "JP".
std::string BaiduOCRLanguage(const std::string& language)
{
    if (language == "RU") {
        return "RUS";
    }
    if (language == "CHS" || language == "TC" || language == "auto") {
        return "CHN_ENG";
    }
    return language;
}

} // namespace

Result<std::string> BaiduGetAccessToken(const std::string& apiKey, const std::string& secretKey)
{
    constexpr const char* prefix = "百度云获取Token失败: %v";
    auto base = EngineBaseURL(Endpoints::BaiduAipURL);
    if (base.error) {
        return base.error.Wrap(prefix);
    }
    // The keys are user input: encoded, so that "&" or "#" in them cannot add or cut parameters.
    const std::string url =
        base.value + "/oauth/2.0/token?grant_type=client_credentials&client_id=" + QueryEscape(apiKey) +
        "&client_secret=" + QueryEscape(secretKey);
    auto reply = Get(url);
    if (reply.error) {
        return reply.error.Wrap(prefix);
    }
    BaiduGetAccessTokenResponse response;
    try {
        const auto json = nlohmann::json::parse(reply.value);
        response.access_token = FieldText(json, "access_token");
        response.error_description = FieldText(json, "error_description");
        response.error = FieldText(json, "error");
    } catch (const nlohmann::json::exception& e) {
        return Error(json_record::ErrorText(e), ErrorKind::Decode).Wrap(prefix);
    }
    // The token alone decides success. A reply holding only the error_description "unknown client
    // id" ends as "百度云获取Token失败: unknown client id".
    if (response.access_token.empty()) {
        return Error(response.error_description, ErrorKind::Refused).Wrap(prefix);
    }
    return response.access_token;
}

Result<std::string> BaiduOCRURL(bool highPrecision)
{
    auto base = EngineBaseURL(Endpoints::BaiduAipURL);
    if (base.error) {
        return base.error;
    }
    return base.value +
           (highPrecision ? "/rest/2.0/ocr/v1/accurate_basic" : "/rest/2.0/ocr/v1/general_basic");
}

Result<BaiduOCRResponse> BaiduOCR(const std::string& endpointURL, const std::string& accessToken,
                                  const std::string& imageBase64, const std::string& language)
{
    // The errors inside are returned bare, because the wrapper puts the prefix on them; wrapping
    // them here as well would show it twice.
    return WithFailurePrefix("百度OCR失败: %v", [&]() -> Result<BaiduOCRResponse> {
        // Base64 holds "+" and "/": unencoded, the service would read a "+" as a blank.
        const std::string body =
            "image=" + QueryEscape(imageBase64) + "&language_type=" + QueryEscape(BaiduOCRLanguage(language));
        const HeaderMap headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                                   {"Accept", "application/json"}};
        // The token travels in the query and the image in the form body.
        auto reply = Post(endpointURL + "?access_token=" + QueryEscape(accessToken), body, headers);
        if (reply.error) {
            return reply.error;
        }
        // Declared outside the try so that the catch can still hand it back: whatever was read
        // before an exception reaches the caller along with the error.
        BaiduOCRResponse response;
        try {
            const auto json = nlohmann::json::parse(reply.value);
            response.log_id = FieldInt(json, "log_id");
            response.words_result_num = static_cast<int>(FieldInt(json, "words_result_num"));
            response.error_code = static_cast<int>(FieldInt(json, "error_code"));
            response.error_msg = FieldText(json, "error_msg");
            // A missing or non-array words_result leaves the list empty and is no error by itself.
            if (const auto it = json.find("words_result"); it != json.end() && it->is_array()) {
                for (const auto& item : *it) {
                    response.words_result.push_back({FieldText(item, "words")});
                }
            }
        } catch (const nlohmann::json::exception& e) {
            return {std::move(response), Error(json_record::ErrorText(e), ErrorKind::Decode)};
        }
        // A refusal is recognised by its message, not by error_code; the code is still in the
        // returned reply for the caller.
        if (!response.error_msg.empty()) {
            // Built before the reply is moved away: created inside the return expression, it could
            // read error_msg from an already moved object.
            Error refused(response.error_msg, ErrorKind::Refused);
            return {std::move(response), std::move(refused)};
        }
        return response;
    });
}

Result<std::string> BaiduNLP(const std::string& appId, const std::string& key, const std::string& target,
                             const std::string& text, const WordTable& filter)
{
    return WithEngineFailure("百度翻译失败: %v", text, [&]() -> Result<std::string> {
        auto base = EngineBaseURL(Endpoints::BaiduTranslateURL);
        if (base.error) {
            return base.error;
        }
        // The filtered text is what gets signed and sent. Using `text` in one of the two places
        // would break the signature as soon as the filter changes something.
        const std::string source = SrcFilterReplace(text, filter);
        // The same salt goes into the signature and into the URL, since the service needs it to
        // compute the signature again.
        const std::int64_t salt = signing::CurrentSigningSources()->Uniform(32768, 65536);
        // Signed over the plain source; the percent-encoding is applied only when the URL is
        // built. Signing the encoded form would not match what the service decodes.
        const std::string sign = signing::BaiduSign(appId, source, salt, key);
        const std::string url = base.value + "/api/trans/vip/translate?q=" + QueryEscape(source) +
                                "&from=auto&to=" + QueryEscape(LanguageValue(BaiduLanguageMap, target)) +
                                "&appid=" + QueryEscape(appId) + "&salt=" + std::to_string(salt) +
                                "&sign=" + sign;
        // Sent with the translation client, unlike the token and OCR calls above, which use the
        // plain Get and Post.
        auto reply = EngineGet(url, DefaultTranslationClient());
        if (reply.error) {
            return reply.error;
        }
        BaiduNLPResponse response;
        try {
            const auto json = nlohmann::json::parse(reply.value);
            // Read as text, so that an absent code shows up as an empty string and can be told
            // from a refusal below.
            response.error_code = FieldText(json, "error_code");
            response.error_msg = FieldText(json, "error_msg");
            if (const auto it = json.find("trans_result"); it != json.end() && it->is_array()) {
                for (const auto& item : *it) {
                    response.trans_result.push_back({FieldText(item, "src"), FieldText(item, "dst")});
                }
            }
        } catch (const nlohmann::json::exception& e) {
            return DecodeFailure(json_record::ErrorText(e), reply.value);
        }
        if (!response.error_code.empty()) {
            return Error(BaiduNLPErrorMessage(response.error_code, response.error_msg), ErrorKind::Refused);
        }
        std::vector<std::string> lines;
        // Only the translated side is used. The entries are joined in the order of the reply,
        // which keeps the lines in the order of the source.
        for (const auto& item : response.trans_result) {
            lines.push_back(item.dst);
        }
        return JoinLines(lines);
    });
}

} // namespace tolvi::api
