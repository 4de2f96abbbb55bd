/*
 * Turns manga page work into HTTP calls: recognising text, erasing it, typesetting a translation
 * and repairing fonts. Each of these service calls runs inside WithFailurePrefix and takes one of
 * two paths: PostJson, where the token travels inside the JSON body, or PostForm, where it travels
 * in a header beside a multipart body. Both paths check the URL before anything is sent. A form
 * reply may arrive as JSON or as multipart, so PostForm is handed a reader, and ReadFormReply
 * deals with both shapes for both record types. What a success must hold beyond that, such as an
 * image, is checked by the calls themselves.
 */
#include "api/zelquorn_manga.h"

#include "api/multipart_reader.h"
#include "api/zelquorn_service.h"
#include "core/base64.h"
#include "core/failure.h"
#include "core/http/multipart.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "core/model/json_record.h"
#include "core/redact.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>

namespace tolvi::api {

namespace {

// Shared by the JSON and the multipart recognition, so the failure text does not tell which of the
// two was used.
constexpr const char* kOcrPrefix = "Manga文字识别失败: %v";
constexpr const char* kIptPrefix = "Manga文字消除失败: %v";
constexpr const char* kRdrPrefix = "Manga文字渲染失败: %v";
constexpr const char* kFontFixPrefix = "Manga文字修复失败: %v";
// Kept as text because the forced values are sent as form fields, which are strings.
constexpr const char* kForcedInpaintSize = "1024";
constexpr const char* kForcedCoordinateType = "1";

// A success reply without the image the call exists for would hand an empty page on.
Error RequireImage(const std::string& image, const char* field)
{
    if (!image.empty()) {
        return {};
    }
    return Error(fmt::format("错误的响应, 缺少{}字段", field), ErrorKind::Decode);
}

// The JSON debug dump of a request, with the token left empty. The token is moved out and back
// so that the page image is not copied for the dump.
template <typename Request> void DumpWithoutToken(const char* fileName, Request& request)
{
    if (!IsMangaDebug) {
        return;
    }
    // Moving out leaves the member in an unspecified state, so it is cleared explicitly before the
    // dump. The token must be back in place before this returns, because callers encode the same
    // request for sending right after.
    std::string token = std::move(request.Token);
    request.Token.clear();
    WriteDebugDump(fileName, EncodeJsonRecord(request, true));
    request.Token = std::move(token);
}

// POSTs a JSON request and decodes the reply with the envelope rules: "%v\n%s" for a reply that
// does not decode, `Message` for a non-zero Code.
template <typename Reply>
Result<Reply> PostJson(const std::string& url, const std::string& body, const HttpClient& client)
{
    // The body already carries the token, so the URL has to pass before Post is reached.
    if (Error err = CheckCredentialURL(url)) {
        return err;
    }
    // No token header is given here, since the token is a member of the JSON. The `true` asks for
    // the reply to be quoted after a decode error.
    return ReadReply<Reply>(Post(url, body, ZelquornHeaders(), client), true);
}

// POSTs a multipart form and reads the reply (JSON or multipart) with `read`.
template <typename Reply>
Result<Reply> PostForm(const std::string& url, const std::string& token, const MultipartWriter& form,
                       const HttpClient& client, Error (*read)(const HttpResponse&, Reply&))
{
    if (Error err = CheckCredentialURL(url)) {
        return err;
    }
    HeaderMap headers = ZelquornHeaders("X-Zelquorn-Auth", token);
    // ContentType and Body must come from the same writer: the header names the boundary that
    // separates the parts in the body.
    headers["Content-Type"] = form.ContentType();
    Result<HttpResponse> sent = PostReturnHttpResponse(url, form.Body(), headers, client);
    if (sent.error) {
        return sent.error;
    }
    Reply reply;
    // What was read before the failure goes back together with the error, as ReadReply does for
    // the JSON calls.
    if (Error err = read(sent.value, reply)) {
        return {std::move(reply), std::move(err)};
    }
    // The readers only fill the record and do not judge the Code, so a refusal is detected here
    // for JSON and multipart replies alike.
    if (reply.Code != 0) {
        Error err = RefusedByService(reply.Message);
        return {std::move(reply), std::move(err)};
    }
    return reply;
}

// Adds a file part holding the decoded bytes of a base64 text.
Error AddBase64File(MultipartWriter& form, const char* name, const char* fileName, const std::string& base64)
{
    Result<std::string> bytes = DecodeBase64(base64);
    // Bad base64 returns before AddFile, so the form gains no half-made part.
    if (bytes.error) {
        return bytes.error;
    }
    form.AddFile(name, fileName, "application/octet-stream", bytes.value);
    return {};
}

// Renders response headers as one line of JSON for an error text, each name with the list of its
// values. Values pass through RedactHeaderValue first, because the text ends up in errors that are
// logged.
std::string HeadersJson(const ResponseHeaders& headers)
{
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, values] : headers) {
        auto& list = out[name] = nlohmann::json::array();
        for (const auto& value : values) {
            list.push_back(RedactHeaderValue(name, value));
        }
    }
    // Header bytes need not be valid UTF-8. With the default strict handler dump would throw on
    // them; `replace` puts in a substitute character instead.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The "code" part: a decimal number, 0 when it is none.
int PartCode(std::string_view text)
{
    int code = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
    // from_chars stops at the first character that does not fit, so "12a" gives 12 with `end`
    // short of the text's end; the second test catches that. An empty text, a leading blank or
    // plus sign, and a value beyond int's range are caught by `ec`.
    if (ec != std::errc() || end != text.data() + text.size()) {
        LogWarning("表单响应的code不是数字, 按0处理", {{"code", std::string(CutText(text, 64))}});
        return 0;
    }
    return code;
}

// The steps both form readers share; `payloadPart` handles the parts of the reply's own payload
// (names it does not know are skipped).
template <typename Reply>
Error ReadFormReply(const HttpResponse& response, Reply& reply,
                    const std::function<void(const MultipartPart&, Reply&)>& payloadPart)
{
    const std::string& body = response.Body;
    if (Error err = CheckReplySize(body.size())) {
        return err;
    }
    // An empty body has nothing to decode, so the headers are put in the error as the only clue to
    // what answered.
    if (body.empty()) {
        return Error("body is empty, response headers: " + HeadersJson(response.Header),
                     ErrorKind::EmptyBody);
    }
    const std::string contentType = response.Get("Content-Type");
    if (contentType.empty()) {
        return Error("Content-Type doesn't exist", ErrorKind::Decode);
    }
    // Searched as a substring so that parameters do not matter: "application/json; charset=utf-8"
    // also takes this branch. DecodeReply then applies its own missing-Code rule, which is why
    // `sawCode` is needed only for multipart.
    if (contentType.find("application/json") != std::string::npos) {
        return DecodeReply(body, reply);
    }
    const std::optional<std::string> boundary = MultipartBoundary(contentType);
    if (!boundary) {
        return Error(fmt::format("内部错误, 无法解析{}类型的响应", contentType), ErrorKind::Decode);
    }
    MultipartReader reader(body, *boundary);
    MultipartPart part;
    bool sawCode = false;
    while (reader.Next(part)) {
        if (part.Disposition != "form-data") {
            continue;
        }
        if (part.Name == "code") {
            // If a part name is repeated, the later one overwrites the earlier one.
            reply.Code = PartCode(part.Body);
            sawCode = true;
        } else if (part.Name == "status") {
            reply.Status = std::string(part.Body);
        } else if (part.Name == "message") {
            reply.Message = std::string(part.Body);
        } else if (part.Name == "request_id") {
            reply.RequestID = std::string(part.Body);
        } else {
            payloadPart(part, reply);
        }
    }
    // Next ends the loop both at the end of the form and on a malformed one, so only LastError
    // tells them apart. It is tested before the missing code, because a form that broke off early
    // may lack the code for that very reason.
    if (reader.LastError()) {
        return reader.LastError();
    }
    // Code keeps its initial value when no such part came, so the flag is what distinguishes a
    // reply that named its code from one that did not.
    if (!sawCode) {
        return Error(kReplyWithoutCode, ErrorKind::Decode);
    }
    return {};
}

} // namespace

// The function-local static is built on the first call, once even if several threads arrive
// together, and the same client is returned from then on.
const HttpClient& MangaHttpClient()
{
    static const HttpClient client(DefaultTransport(), std::chrono::seconds(180));
    return client;
}

// Spacing only works through one shared object: a second spacer would know nothing of the calls
// that passed the first.
CallSpacer& MangaOcrFormSpacer()
{
    static CallSpacer spacer(std::chrono::milliseconds(1500));
    return spacer;
}

// Reads the envelope through ReadFormReply and adds the two recognition parts. A text_block that
// does not parse is logged rather than returned, so the envelope and the mask of the same reply
// are still used.
Error FormDataMangaOcrResp(const HttpResponse& response, MangaOCRResponse& reply)
{
    return ReadFormReply<MangaOCRResponse>(
        response, reply, [](const MultipartPart& part, MangaOCRResponse& r) {
            if (part.Name == "text_block") {
                std::vector<MangaTextBlock> blocks;
                try {
                    // Parsed into a local list and moved over only when complete, so a block that
                    // fails halfway cannot leave a partial list in the reply.
                    nlohmann::json::parse(part.Body.begin(), part.Body.end()).get_to(blocks);
                    r.Data.TextBlock = std::move(blocks);
                } catch (const std::exception& e) {
                    // The list stays as it was, so such a page has no blocks: warn so the log shows why.
                    LogWarning(std::string("表单响应的text_block无法解析: ") + json_record::ErrorText(e));
                }
            } else if (part.Name == "mask") {
                // The part holds raw bytes. Encoding them gives the base64 text that
                // ZelquornMangaIptForm expects for its own mask.
                r.Data.Mask = EncodeBase64(part.Body);
            }
        });
}

// A reply without an inpainted_image part is still read without error here; ZelquornMangaIptForm
// turns the missing image into a failure.
Error FormDataMangaIptResp(const HttpResponse& response, MangaIptResponse& reply)
{
    return ReadFormReply<MangaIptResponse>(response, reply,
                                           [](const MultipartPart& part, MangaIptResponse& r) {
                                               if (part.Name == "inpainted_image") {
                                                   r.Data.InpaintedImage = EncodeBase64(part.Body);
                                               }
                                           });
}

Result<MangaOCRResponse> ZelquornMangaOCR(const std::string& url, MangaOCRRequest request,
                                          const HttpClient& client)
{
    return WithFailurePrefix(kOcrPrefix, [&]() -> Result<MangaOCRResponse> {
        DumpWithoutToken("ocr.json", request);
        std::string body = EncodeJsonRecord(request);
        // The page image now also sits in `body`. Resetting the request drops the second copy
        // instead of keeping it for the whole call, which may last minutes.
        request = MangaOCRRequest{};
        Result<MangaOCRResponse> reply = PostJson<MangaOCRResponse>(url, body, client);
        // Only a successful reply is reversed: blocks received as 1, 2, 3 are returned as 3, 2, 1.
        // The multipart recognition leaves its order alone, so block indexes of the two calls do
        // not correspond.
        if (reply.Ok()) {
            std::reverse(reply.value.Data.TextBlock.begin(), reply.value.Data.TextBlock.end());
        }
        return reply;
    });
}

Result<MangaOCRResponse> ZelquornMangaOcrForm(const std::string& url, const std::string& token,
                                              MangaOcrFormRequest form, const HttpClient& client)
{
    return WithFailurePrefix(kOcrPrefix, [&]() -> Result<MangaOCRResponse> {
        // Comes before any other work, so a call whose image then fails to decode has waited its
        // turn as well.
        MangaOcrFormSpacer().Wait();
        // Dumped before the two forced values are set, so the file shows what the caller asked
        // for.
        if (IsMangaDebug) {
            WriteDebugDump("ocr.json", EncodeJsonRecord(form, true));
        }
        form.InpaintSize = kForcedInpaintSize;
        form.CoordinateType = kForcedCoordinateType;
        MultipartWriter body;
        if (Error err = AddBase64File(body, "image", "image.png", form.Image)) {
            return err;
        }
        // The image is already a file part. Emptying the member keeps its base64 text out of the
        // fields made from the record below.
        form.Image = std::string();
        const OrderedJson fields = form;
        // Each member of the record becomes a field under its JSON name. They all have to be
        // strings, as get<std::string> throws on another JSON type; a new numeric member would
        // need converting first.
        for (const auto& [name, value] : fields.items()) {
            body.AddField(name, value.get<std::string>());
        }
        return PostForm<MangaOCRResponse>(url, token, body, client, FormDataMangaOcrResp);
    });
}

Result<MangaIptResponse> ZelquornMangaIptForm(const std::string& url, const std::string& token,
                                              MangaIptFormRequest form, const HttpClient& client)
{
    return WithFailurePrefix(kIptPrefix, [&]() -> Result<MangaIptResponse> {
        // Set before the dump, so the file shows the size that is really sent.
        form.InpaintSize = kForcedInpaintSize;
        if (IsMangaDebug) {
            WriteDebugDump("ipt.json", EncodeJsonRecord(form, true));
        }
        MultipartWriter body;
        if (Error err = AddBase64File(body, "image", "image.png", form.Image)) {
            return err;
        }
        if (Error err = AddBase64File(body, "mask", "mask.png", form.Mask)) {
            return err;
        }
        // Both images are in the form as bytes by now, so their base64 copies are released before
        // the upload.
        form.Image = std::string();
        form.Mask = std::string();
        body.AddField("inpaint_size", form.InpaintSize);
        body.AddField("use_large_model", form.UseLargeModel);
        Result<MangaIptResponse> reply =
            PostForm<MangaIptResponse>(url, token, body, client, FormDataMangaIptResp);
        // Checked only on success, since the assignment would otherwise replace the real failure
        // with the result of the image check.
        if (reply.Ok()) {
            reply.error = RequireImage(reply.value.Data.InpaintedImage, "inpainted_image");
        }
        return reply;
    });
}

Result<MangaRdrResponse> ZelquornMangaRdr(const std::string& url, const std::string& token,
                                          std::string inpaintedImage, std::vector<std::string> translatedText,
                                          std::vector<MangaTextBlock> textBlock, bool fastRender,
                                          std::vector<MangaFontSelectorEntry> fontSelector,
                                          const HttpClient& client)
{
    return WithFailurePrefix(kRdrPrefix, [&]() -> Result<MangaRdrResponse> {
        // The values are matched to the record's members by position, so their order here must
        // follow the declaration of MangaRdrRequest.
        MangaRdrRequest request{
            token,      std::move(inpaintedImage), std::move(translatedText), std::move(textBlock),
            fastRender, std::move(fontSelector)};
        DumpWithoutToken("rdr.json", request);
        const std::string body = EncodeJsonRecord(request);
        // `body` holds everything that is sent, so the page image inside the request is released
        // before the call.
        request = MangaRdrRequest{};
        Result<MangaRdrResponse> reply = PostJson<MangaRdrResponse>(url, body, client);
        if (reply.Ok()) {
            reply.error = RequireImage(reply.value.Data.RenderedImage, "rendered_image");
        }
        return reply;
    });
}

// Hands the reply out through a parameter, so the caller can look at it even when an error is
// returned. Whatever `reply` held before the call is overwritten.
Error ZelquornFontFix(const std::string& url, const std::string& token, const std::string& fontName,
                      const std::string& fontBase64, const std::vector<std::string>& formats,
                      ZelquornFontFixResponse& reply, const HttpClient& client)
{
    return WithFailurePrefix(kFontFixPrefix, [&]() -> Error {
        ZelquornFontFixRequest request{token, fontName, fontBase64, {formats}};
        DumpWithoutToken("rdr_v2.json", request);
        Result<ZelquornFontFixResponse> sent =
            PostJson<ZelquornFontFixResponse>(url, EncodeJsonRecord(request), client);
        // Moved out before the error test, so that a refused or partly decoded reply reaches the
        // caller too.
        reply = std::move(sent.value);
        if (sent.error) {
            return sent.error;
        }
        // One file per format and one style sheet: two formats need 3 target files, and an empty
        // format list still needs 1.
        const size_t expected = formats.size() + 1;
        if (reply.Data.TargetFiles.size() != expected) {
            return Error(
                fmt::format("target_files长度错误, 预期{}, 实际{}", expected, reply.Data.TargetFiles.size()),
                ErrorKind::Decode);
        }
        return {};
    });
}

} // namespace tolvi::api
