/*
 * Sends an image to the OCR service as a multipart form, and text lines to the translation service
 * as JSON. Both calls check the URL first, then post, then let ReadReply judge the envelope, and
 * both run inside a wrapper that adds the failure prefix. Recognition has two routes, chosen by
 * whether a host name is given, and finishes by dropping empty boxes. Translation swaps fixed
 * words for placeholders on the way out and back again on the way in, using the same filter both
 * times.
 */
#include "api/zelquorn_ocr.h"

#include "api/engine_failure.h"
#include "api/engine_http.h"
#include "api/placeholders.h"
#include "api/zelquorn_service.h"
#include "core/base64.h"
#include "core/failure.h"
#include "core/http/multipart.h"

#include <algorithm>

namespace tolvi::api {

namespace {

constexpr const char* kNodeTimeoutHint =
    "调用超时, 请尝试在【设置-识别设定-在线OCR】页面, 更换其他节点后重试";

// Covers a plain time-out and one whose text the transport has already replaced.
bool IsTimeout(const Error& err)
{
    return err.Kind() == ErrorKind::Timeout || err.Kind() == ErrorKind::TimeoutRewritten;
}

} // namespace

Result<ZelquornOCRResponse> ZelquornOcrForm(const std::string& url, const std::string& host,
                                            const std::string& token, const std::string& image,
                                            const std::string& language, const std::string& mergeThreshold,
                                            const std::string& recognizeConf, const HttpClient* client)
{
    return WithFailurePrefix("在线OCR失败: %v", [&]() -> Result<ZelquornOCRResponse> {
        if (Error err = CheckCredentialURL(url)) {
            return err;
        }
        Result<std::string> bytes = DecodeBase64(image);
        if (bytes.error) {
            return bytes.error;
        }
        MultipartWriter form;
        form.AddFile("image", "image.png", "application/octet-stream", bytes.value);
        // The form has taken the image in, so the decoded bytes are not held through the upload.
        bytes.value = std::string();
        form.AddField("language", language);
        form.AddField("merge_threshold", mergeThreshold);
        form.AddField("recognize_conf", recognizeConf);

        HeaderMap headers = ZelquornHeaders("X-Zelquorn-Auth", token);
        headers["Content-Type"] = form.ContentType();
        const std::string body = form.Body();
        Result<std::string> sent;
        // An empty host means `url` is the service itself. Otherwise `url` is a node, and the Host
        // header names the service behind it. A null `client` selects the default of the route
        // taken.
        if (host.empty()) {
            sent = Post(url, body, headers, client ? *client : DefaultClient());
        } else {
            headers["Host"] = host;
            sent = SkipTlsPost(url, body, headers, client ? *client : SkipTlsHttpClient());
        }
        // Every time-out of this upload points at the node, whether or not the transport
        // rewrote its text already.
        if (sent.error) {
            return IsTimeout(sent.error) ? sent.error.WithText(kNodeTimeoutHint) : sent.error;
        }
        Result<ZelquornOCRResponse> reply = ReadReply<ZelquornOCRResponse>(sent, true);
        if (reply.Ok()) {
            std::erase_if(reply.value.Data, [](const ZelquornOCRData& box) { return box.Words.empty(); });
        }
        return reply;
    });
}

Result<std::string> ZelquornNLP(const std::string& url, ZelquornNLPRequest request, const HttpClient& client)
{
    // Joined before the texts are replaced below, so the failure wrapper gets the caller's wording
    // and not the placeholders.
    const std::string source = JoinLines(request.Texts);
    return WithEngineFailure("栗糕翻译失败: %v", source, [&]() -> Result<std::string> {
        if (Error err = CheckCredentialURL(url)) {
            return err;
        }
        // Fixed words travel as placeholders; a text holding line breaks becomes several entries.
        request.Texts = SplitLines(SrcFilterFormat(JoinLines(request.Texts), request.Filter));
        // Overrides whatever languages the caller set. Splitting above can change the number of
        // entries: the texts "a\nb" and "c" are sent as three.
        request.From = "auto";
        request.To = "CHS";
        const Result<std::string> sent =
            EnginePost(url, EncodeJsonRecord(request), ZelquornHeaders(), client);
        // Passing the bare body wraps it as a sent reply without an error, so that ReadReply
        // decodes it instead of returning the transport's failure at once. Only a Refused result
        // carries the service's own message; a body that is no proper reply contributes an empty
        // reason.
        if (sent.error) {
            // A refusal with a status still names its reason in the service's reply.
            const Result<ZelquornNLPResponse> refusal = ReadReply<ZelquornNLPResponse>(sent.value, false);
            return PeerRefusal(sent.error,
                               refusal.error.Kind() == ErrorKind::Refused ? refusal.error.Text() : "");
        }
        const Result<ZelquornNLPResponse> reply = ReadReply<ZelquornNLPResponse>(sent, true);
        if (reply.error) {
            return reply.error;
        }
        // Must use the filter that made the placeholders, or they could not be matched to the
        // user's words.
        return TgtFilterFormat(JoinLines(reply.value.Data.Texts), request.Filter);
    });
}

} // namespace tolvi::api
