/*
 * Translates text by posting it, one JSON object per line, to a translation service that wants
 * each request signed. The source passes through the word table, is split into lines and sent; the
 * translations are joined again and passed through the same table. The signature covers the
 * address without its scheme, so that address is built once and used both for signing and for
 * posting. A reply is first read as a list of translations, and only when that yields nothing as
 * an error record.
 */
#include "api/microsoft.h"

#include "api/engine_failure.h"
#include "api/engine_http.h"
#include "api/engine_maps.h"
#include "api/signing/digest.h"
#include "api/signing/simple_signs.h"
#include "api/signing/sources.h"
#include "api/translation_bound.h"
#include "core/atomic_file.h"
#include "core/config/endpoints.h"
#include "core/http/http.h"
#include "core/model/json_record.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace tolvi::api {

namespace {

constexpr const char* SigningKeyVariable = "TOLVI_MICROSOFT_SIGNING_KEY";
// A relative path, so it is looked up from the working directory of the process.
constexpr const char* SigningKeyFile = "./config/microsoft_signing.key";

// Removes the line break an editor tends to leave at the end of a key file; white space inside the
// text stays.
std::string Trimmed(std::string text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    // Without this exit, substr would throw for a text of nothing but white space.
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// "https://host:port" → "host:port".
std::string WithoutScheme(const std::string& url)
{
    const auto at = url.find("://");
    return at == std::string::npos ? url : url.substr(at + 3);
}

// Falls back to "https" for an address without "://", which WithoutScheme returns whole, so the
// two results can always be joined again with "://".
std::string SchemeOf(const std::string& url)
{
    const auto at = url.find("://");
    return at == std::string::npos ? "https" : url.substr(0, at);
}

} // namespace

// A non-empty environment variable wins outright: if its value is not valid base64 the result is
// empty and the file is not tried. A variable set to nothing counts as not set.
std::string MicrosoftSigningKey()
{
    std::string encoded;
    if (const char* value = std::getenv(SigningKeyVariable); value != nullptr && *value != '\0') {
        encoded = value;
    } else if (auto file = ReadWholeFile(SigningKeyFile); file.Ok()) {
        encoded = std::move(file.value);
    }
    std::string key;
    if (!signing::Base64Decode(Trimmed(std::move(encoded)), key)) {
        // Drops whatever a failed decode may have left, so callers can test for a usable key with
        // empty().
        key.clear();
    }
    return key;
}

// The time and UUID go into the result, so a signature belongs to one request and must not be kept
// for another.
std::string GetSignature(const std::string& urlWithoutScheme)
{
    const auto sources = signing::CurrentSigningSources();
    return signing::MicrosoftSignature(urlWithoutScheme, MicrosoftSigningKey(),
                                       signing::UnixSeconds(sources->Now()), sources->Uuid());
}

Result<std::string> MicrosoftNLP(const std::string& target, const std::string& text, const WordTable& filter)
{
    return WithEngineFailure("微软翻译失败: %v", text, [&]() -> Result<std::string> {
        if (MicrosoftSigningKey().empty()) {
            return Error("未配置", ErrorKind::Invalid);
        }
        auto base = EngineBaseURL(Endpoints::MicrosoftTranslatorURL);
        if (base.error) {
            return base.error;
        }
        // The language is escaped before signing; changing this string between signing and posting
        // would make the signature cover another address.
        const std::string url = WithoutScheme(base.value) + "/translate?api-version=3.0&to=" +
                                signing::QueryEscape(LanguageValue(MicrosoftLanguageMap, target));
        nlohmann::json body = nlohmann::json::array();
        // The word table is applied to the whole text before it is split. A source of "a" and "b"
        // on two lines becomes [{"Text":"a"},{"Text":"b"}].
        for (const auto& line : SplitLines(SrcFilterFormat(text, filter))) {
            body.push_back({{"Text", line}});
        }
        const HeaderMap headers = {{"Content-Type", "application/json;charset=utf-8"},
                                   {"X-MT-Signature", GetSignature(url)}};
        // With the replace handler, invalid UTF-8 in the source is sent as U+FFFD; the default
        // handler would throw from dump.
        auto reply = EnginePost(SchemeOf(base.value) + "://" + url,
                                body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), headers,
                                DefaultTranslationClient());
        if (reply.error) {
            // This parse does not throw: a body that is not JSON gives a discarded value, which is
            // no object, and the refusal then carries an empty message.
            const auto json = nlohmann::json::parse(reply.value, nullptr, false);
            const auto error = json.is_object() ? json.find("error") : json.end();
            return PeerRefusal(reply.error, error != json.end() ? FieldText(*error, "message") : "");
        }

        std::vector<MicrosoftNLPResponse> list;
        // Stays true only if the reply is an array whose elements are all objects with a usable
        // "translations" field; one bad element ends the reading.
        bool listDecoded = false;
        try {
            const auto json = nlohmann::json::parse(reply.value);
            if (json.is_array()) {
                listDecoded = true;
                for (const auto& element : json) {
                    if (!element.is_object()) {
                        listDecoded = false;
                        break;
                    }
                    // An element without translations (or with null) has none, as for any record.
                    const auto translations = element.find("translations");
                    const bool present = translations != element.end() && !translations->is_null();
                    if (present && !translations->is_array()) {
                        listDecoded = false;
                        break;
                    }
                    MicrosoftNLPResponse item;
                    if (present) {
                        for (const auto& t : *translations) {
                            item.translations.push_back({FieldText(t, "text"), FieldText(t, "to")});
                        }
                    }
                    list.push_back(std::move(item));
                }
            }
        } catch (const nlohmann::json::exception&) {
            listDecoded = false;
        }
        // An empty array also comes here. Being no object, "[]" ends as a decode failure naming a
        // JSON array, while {"error":{"message":"x"}} ends as a refusal with the text "x". A body
        // that is not JSON throws again in the second parse and is reported from its catch.
        if (!listDecoded || list.empty()) {
            MicrosoftNLPErrorResponse error;
            try {
                const auto json = nlohmann::json::parse(reply.value);
                if (!json.is_object()) {
                    return DecodeFailure(std::string("cannot decode a JSON ") + json.type_name() +
                                             " as an error record",
                                         reply.value);
                }
                if (const auto it = json.find("error"); it != json.end() && it->is_object()) {
                    error.code = FieldInt(*it, "code");
                    error.message = FieldText(*it, "message");
                }
            } catch (const nlohmann::json::exception& e) {
                return DecodeFailure(json_record::ErrorText(e), reply.value);
            }
            if (!error.message.empty()) {
                return Error(error.message, ErrorKind::Refused);
            }
        }
        // Reply order is kept, and an element without translations adds no line.
        std::vector<std::string> lines;
        for (const auto& item : list) {
            for (const auto& translation : item.translations) {
                lines.push_back(translation.text);
            }
        }
        return TgtFilterFormat(JoinLines(lines), filter);
    });
}

} // namespace tolvi::api
