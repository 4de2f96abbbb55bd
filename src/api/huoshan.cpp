/*
 * Sends text to the Volcengine translation API as a signed JSON POST and turns the reply into
 * translated text or an error. HuoshanNLP gives CallCloudEngine the process-wide cache, a way to
 * build a client and a callback that does the work. The callback runs the text through the word
 * table, splits it into request lines, calls Translate and applies the table again to the result.
 * Translate signs and sends one and the same body, then reads the reply in a fixed order: JSON
 * shape, error message, HTTP status, translated lines.
 */
#include "api/huoshan.h"

#include "api/engine_http.h"
#include "api/engine_maps.h"
#include "api/signing/sources.h"
#include "core/config/endpoints.h"
#include "core/failure.h"
#include "core/model/json_record.h"

#include <nlohmann/json.hpp>

namespace tolvi::api {

namespace {

// HuoshanServiceInfo: time-out, Accept header, service and region.
constexpr std::chrono::seconds HuoshanTimeout{5};
// Service and region are inputs of the signature, so they must be the values the server signs
// with.
constexpr const char* HuoshanService = "translate";
constexpr const char* HuoshanRegion = "cn-north-1";

Result<std::string> Translate(const CloudClient& client, const HuoshanNLPRequest& request)
{
    const nlohmann::json json = {{"TargetLanguage", request.TargetLanguage}, {"TextList", request.TextList}};
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw. The text is kept in a variable because the signature must cover the very bytes that
    // are posted.
    const std::string body = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    signing::VolcengineRequest sign;
    sign.accessKeyId = client.key;
    sign.secretKey = client.secret;
    sign.region = HuoshanRegion;
    sign.service = HuoshanService;
    sign.method = "POST";
    sign.path = "/";
    // This list is both signed and turned into the URL below; a parameter given to just one of the
    // two would break the signature.
    sign.query = {{"Action", "TranslateText"}, {"Version", "2020-06-01"}};
    sign.headers = {
        {"Host", client.host}, {"Accept", "application/json"}, {"Content-Type", "application/json"}};
    sign.body = body;
    sign.timestamp = signing::UnixSeconds(signing::CurrentSigningSources()->Now());
    // The signed headers are sent with the values that were signed, followed by the ones the
    // signer returns.
    signing::NameValues headers = sign.headers;
    for (auto& header : signing::SignVolcengine(sign)) {
        headers.push_back(std::move(header));
    }

    // The URL ends in "/?Action=TranslateText&Version=2020-06-01": the slash is the signed path,
    // and the query is built from the signed list.
    auto reply = PostSigned(client.baseURL + "/?" +
                                signing::CanonicalQuery(sign.query, signing::QueryOrder::ByNameThenValue),
                            headers, body, HuoshanTimeout);
    if (reply.error) {
        return reply.error;
    }
    // Refusals come with a 4xx status and the error inside the body, so the body is read first.
    nlohmann::json decoded;
    try {
        decoded = nlohmann::json::parse(reply.value.body);
    } catch (const nlohmann::json::exception& e) {
        // An error status explains more than a parse failure, so a 502 with an HTML page is
        // reported by its status, while the same page under 200 is a decode failure.
        if (reply.value.status >= 400) {
            return StatusFailure(reply.value.status);
        }
        return DecodeFailure(json_record::ErrorText(e), reply.value.body);
    }
    // Without the two object checks, a reply of [] would seem to hold neither an error nor a list
    // and would pass as an empty translation.
    if (!decoded.is_object() && reply.value.status >= 400) {
        return StatusFailure(reply.value.status);
    }
    if (!decoded.is_object()) {
        return DecodeFailure(std::string("json: cannot decode ") + decoded.type_name() + " into the reply",
                             reply.value.body);
    }
    int codeN = 0;
    std::string code;
    std::string message;
    std::vector<std::string> lines;
    try {
        // Absent fields fall back to 0 or empty text. A field of the wrong type, such as a CodeN
        // sent as text, makes value() throw and ends in the decode failure below.
        if (decoded.contains("ResponseMetadata") && decoded["ResponseMetadata"].contains("Error")) {
            const auto& error = decoded["ResponseMetadata"]["Error"];
            codeN = error.value("CodeN", 0);
            code = error.value("Code", std::string());
            message = error.value("Message", std::string());
        }
        if (message.empty() && decoded.contains("TranslationList") && !decoded["TranslationList"].is_null()) {
            for (const auto& item : decoded["TranslationList"]) {
                // An item without a Translation still adds an empty line, so the later lines keep
                // their places.
                lines.push_back(item.value("Translation", std::string()));
            }
        }
    } catch (const nlohmann::json::exception& e) {
        return DecodeFailure(json_record::ErrorText(e), reply.value.body);
    }
    // A non-empty message alone marks a refusal, whatever the status; the status is passed along
    // in the error.
    if (!message.empty()) {
        return Error(HuoshanErrorMessage(codeN, code, message), ErrorKind::Refused, reply.value.status);
    }
    // Reached by an error status whose JSON body had no message, so the status is all there is to
    // report.
    if (reply.value.status >= 400) {
        return StatusFailure(reply.value.status);
    }
    return JoinLines(lines);
}

} // namespace

ClientCache& HuoshanClientCache()
{
    // Built on the first call; the language makes that safe when several threads arrive together.
    static ClientCache cache;
    return cache;
}

Result<std::string> HuoshanNLP(const std::string& accessKeyId, const std::string& secretAccessKey,
                               const std::string& target, const std::string& text, const WordTable& filter)
{
    // Both callbacks capture the arguments by reference, so they may run only while this call
    // lasts.
    return CallCloudEngine(
        HuoshanClientCache(), "火山翻译失败: %v", text, accessKeyId, secretAccessKey,
        [&] { return MakeCloudClient(Endpoints::HuoshanTranslateURL, accessKeyId, secretAccessKey); },
        [&](const CloudClient& client) -> Result<std::string> {
            HuoshanNLPRequest request;
            request.TargetLanguage = std::string(LanguageValue(HuoshanLanguageMap, target));
            // The word table is applied to the whole text before the split, and to the joined
            // lines again on the way back.
            request.TextList = SplitLines(SrcFilterFormat(text, filter));
            auto translated = Translate(client, request);
            if (translated.error) {
                return translated.error;
            }
            return TgtFilterFormat(translated.value, filter);
        });
}

} // namespace tolvi::api
