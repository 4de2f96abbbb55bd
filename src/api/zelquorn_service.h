#pragma once

// What every call to a Zelquorn service shares: the User-Agent, the envelope rule (a reply must be
// a JSON object with a `Code`; a non-zero `Code` is a failure whose text is `Message`), the
// refusal to send a password or token over plain http to anything but this machine, and the
// upper bound on a reply's size.

#include "core/http/http.h"
#include "core/model/json_record.h"
#include "core/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvi::api {

inline constexpr const char* kZelquornUserAgent = "TolviTranslator/" TOLVI_VERSION;

// The largest reply a client accepts: a whole comic page in base64 with its mask fits well.
inline constexpr size_t kMaxReplyBytes = kMaxReplyBodyBytes;

// The headers of a Zelquorn call: User-Agent, and the token under `tokenHeader` when that is set
// ("token" for the signed-in account calls, "X-Zelquorn-Auth" for the multipart image calls).
HeaderMap ZelquornHeaders(std::string_view tokenHeader = {}, std::string_view token = {});

// Calls that carry a password or a token only go to https URLs, or to http on this machine
// (127.0.0.0/8, ::1, localhost): the config-centre table decides the URLs, and a wrong entry must
// not send credentials in clear text. An ErrorKind::Invalid error otherwise.
Error CheckCredentialURL(const std::string& url);

// An ErrorKind::Decode error when a reply is larger than kMaxReplyBytes.
Error CheckReplySize(size_t bytes);

// Whether a decoded JSON reply object names `Code` (in any letter case, not null).
bool ReplyHasCode(const nlohmann::json& reply);

// Decodes a Zelquorn reply over `out`: the decoder's error for text that is no JSON object or
// holds a value of the wrong type, and "错误的响应, 缺少Code字段" for an object without `Code`.
// A gateway's JSON error page thus never passes for a success.
template <typename Reply> Error DecodeReply(std::string_view body, Reply& out);

// The error of a reply that did not decode, with the reply quoted after a line break (cut to a
// readable length): "%v\n%s".
Error WithReplyBody(const Error& decodeError, std::string_view body);

// The failure of a reply whose `Code` is not 0: its `Message`, as an ErrorKind::Refused error.
Error RefusedByService(const std::string& message);

// The reply of a POST read the way every JSON call reads it: the transport's failure as it came,
// the size bound, DecodeReply (with the reply quoted after a decode error when `quoteBody`, as
// the OCR, translation and manga calls report it), then the Code rule. The reply comes back as
// far as it decoded, also with an error.
template <typename Reply> Result<Reply> ReadReply(const Result<std::string>& sent, bool quoteBody);

// The text of the missing-Code failure.
inline constexpr const char* kReplyWithoutCode = "错误的响应, 缺少Code字段";

// Writes a debug dump of a request to `fileName` in the working directory, replacing it
// atomically; a failed dump is ignored. Callers leave the token empty in what they pass.
void WriteDebugDump(const std::string& fileName, const std::string& json);

template <typename Reply> Error DecodeReply(std::string_view body, Reply& out)
{
    try {
        const nlohmann::json parsed = nlohmann::json::parse(body.begin(), body.end());
        json_record::RequireObject(parsed, "reply");
        if (!ReplyHasCode(parsed)) {
            return Error(kReplyWithoutCode, ErrorKind::Decode);
        }
        parsed.get_to(out);
    } catch (const std::exception& e) {
        return Error(json_record::ErrorText(e), ErrorKind::Decode);
    }
    return {};
}

template <typename Reply> Result<Reply> ReadReply(const Result<std::string>& sent, bool quoteBody)
{
    if (sent.error) {
        return sent.error;
    }
    if (Error err = CheckReplySize(sent.value.size())) {
        return err;
    }
    Reply reply;
    if (Error err = DecodeReply(sent.value, reply)) {
        return {std::move(reply), quoteBody ? WithReplyBody(err, sent.value) : std::move(err)};
    }
    if (reply.Code != 0) {
        Error err = RefusedByService(reply.Message);
        return {std::move(reply), std::move(err)};
    }
    return reply;
}

} // namespace tolvi::api
