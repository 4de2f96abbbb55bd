#pragma once

// JSON forms of the wire records. A record lists its fields once, with their JSON keys, and gets
// both directions from that list:
//
//   #define TOLVI_LOGIN_RESULT_FIELDS(X) X(User, "User") X(Token, "Token")
//   struct LoginResult { std::string User; std::string Token; };
//   TOLVI_JSON_RECORD(LoginResult, TOLVI_LOGIN_RESULT_FIELDS)
//
// Encoding writes every field, in list order when the target is an ordered_json (requests and
// debug dumps are built that way, so a dump reads like the record). Decoding is lenient the way
// the services expect: keys the record does not name are ignored, a missing or null key leaves
// the field as it was, and a key that differs only in letter case still counts. A value of the
// wrong type is a decode error.

#include "core/result.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tolvi {

using OrderedJson = nlohmann::ordered_json;

namespace json_record {

// The text of a decoder failure without the reply's own bytes: nlohmann's parse errors quote what
// they last read (a cut-off token, a password) and its number errors the number, so those parts
// are dropped and only the position and the kind of fault stay.
inline std::string ErrorText(const std::exception& e)
{
    std::string text = e.what();
    if (dynamic_cast<const nlohmann::json::parse_error*>(&e) != nullptr) {
        const size_t quoted = text.find("; last read: ");
        if (quoted != std::string::npos) {
            text.erase(quoted);
        }
        return text;
    }
    if (dynamic_cast<const nlohmann::json::out_of_range*>(&e) != nullptr) {
        const size_t quoted = text.find(" '");
        if (quoted != std::string::npos) {
            text.erase(quoted);
        }
    }
    return text;
}

// The member of `object` named `key`: the exact name, else the first name that equals it without
// regard to ASCII case, as the services' own decoders match keys ("code" fills `Code`).
template <typename Json> typename Json::const_iterator FindKey(const Json& object, std::string_view key)
{
    const auto exact = object.find(key);
    if (exact != object.end()) {
        return exact;
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& name = it.key();
        if (name.size() == key.size() &&
            std::equal(name.begin(), name.end(), key.begin(),
                       [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); })) {
            return it;
        }
    }
    return object.end();
}

// A whole-number field takes only a JSON integer that fits it: nlohmann would turn false, 0.9
// or 4294967296 into some int, and a `Code` of 0 made that way would count as success.
template <typename Json, typename T> void ReadInteger(const Json& value, const char* key, T& field)
{
    if (value.is_number_float() || value.is_boolean()) {
        throw std::invalid_argument(std::string("json: cannot decode ") +
                                    (value.is_boolean() ? "a boolean" : "a fraction") +
                                    " into the integer field \"" + key + "\"");
    }
    if (!value.is_number_integer()) {
        value.get_to(field); // nlohmann's own type error for texts, lists and objects
        return;
    }
    const bool fits = value.is_number_unsigned() ? std::in_range<T>(value.template get<std::uint64_t>())
                                                 : std::in_range<T>(value.template get<std::int64_t>());
    if (!fits) {
        throw std::out_of_range(std::string("json: the integer field \"") + key + "\" is out of range");
    }
    field = value.template get<T>();
}

template <typename Json, typename T> void Read(const Json& object, const char* key, T& field)
{
    const auto it = FindKey(object, key);
    if (it == object.end() || it->is_null()) {
        return;
    }
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        ReadInteger(*it, key, field);
    } else {
        it->get_to(field);
    }
}

template <typename Json> void RequireObject(const Json& value, const char* record)
{
    if (!value.is_object()) {
        throw std::invalid_argument(std::string("json: cannot decode ") + value.type_name() + " into " +
                                    record);
    }
}

} // namespace json_record

#define TOLVI_JSON_PUT(field, key) json[key] = value.field;
#define TOLVI_JSON_GET(field, key) ::tolvi::json_record::Read(json, key, value.field);

// Defines to_json and from_json of `Type` (found by nlohmann through argument-dependent lookup)
// from a field list macro whose entries are X(field, "key").
#define TOLVI_JSON_RECORD(Type, FIELDS)                                                                      \
    template <typename BasicJson> void to_json(BasicJson& json, const Type& value)                           \
    {                                                                                                        \
        json = BasicJson::object();                                                                          \
        FIELDS(TOLVI_JSON_PUT)                                                                               \
    }                                                                                                        \
    template <typename BasicJson> void from_json(const BasicJson& json, Type& value)                         \
    {                                                                                                        \
        ::tolvi::json_record::RequireObject(json, #Type);                                                    \
        FIELDS(TOLVI_JSON_GET)                                                                               \
    }

// The same for a class template of one type parameter (`Template<P>` for every P).
#define TOLVI_JSON_TEMPLATE_RECORD(Template, FIELDS)                                                         \
    template <typename BasicJson, typename Param>                                                            \
    void to_json(BasicJson& json, const Template<Param>& value)                                              \
    {                                                                                                        \
        json = BasicJson::object();                                                                          \
        FIELDS(TOLVI_JSON_PUT)                                                                               \
    }                                                                                                        \
    template <typename BasicJson, typename Param>                                                            \
    void from_json(const BasicJson& json, Template<Param>& value)                                            \
    {                                                                                                        \
        ::tolvi::json_record::RequireObject(json, #Template);                                                \
        FIELDS(TOLVI_JSON_GET)                                                                               \
    }

// Decodes `text` into `out` over the values it holds. A text that is no JSON, or no object, or
// holds a value of the wrong type gives an ErrorKind::Decode error with the decoder's message.
template <typename T> Error DecodeJsonRecord(std::string_view text, T& out)
{
    try {
        const nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end());
        json_record::RequireObject(parsed, "record");
        parsed.get_to(out);
    } catch (const std::exception& e) {
        return Error(json_record::ErrorText(e), ErrorKind::Decode);
    }
    return {};
}

// The JSON text of a record, compact or indented by four spaces, keys in field order.
template <typename T> std::string EncodeJsonRecord(const T& value, bool indented = false)
{
    const OrderedJson json = value;
    // Text that is not valid UTF-8 (a cut-off OCR line) is replaced, never a reason to fail.
    return json.dump(indented ? 4 : -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace tolvi
