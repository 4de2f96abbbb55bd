/*
 * Three clients that post JSON to programs on this machine and turn the replies into results. Each
 * call takes its address from a SharedURL when it posts, so a port changed between two calls is
 * picked up by the second. Recognition and token hand-over share one post-and-decode helper;
 * speech posts by itself because its good reply is audio, not JSON. Each body runs as a lambda
 * inside the failure wrapper, so an early return from any step gets the same prefix.
 */
#include "api/local_engines.h"

#include "api/zelquorn_service.h"
#include "core/atomic_file.h"
#include "core/failure.h"
#include "core/platform/temp_folder.h"
#include "core/redact.h"

#include <algorithm>

namespace tolvi::api {

SharedURL OCRApiURL("http://127.0.0.1:6666/ocr/api");
SharedURL TTSApiURL("http://127.0.0.1:6676/api/generate");
SharedURL PPCSetTokenURL;
SharedURL PPCMangaOcrURL;

namespace {

// The length of the white-space character at `at` (0 when there is none): the ASCII blanks and
// the Unicode space separators a Japanese or Chinese text may hold (U+3000 above all).
size_t SpaceLength(std::string_view text, size_t at)
{
    // Without the cast, a signed char would make bytes from 0x80 up negative and no comparison
    // with 0xC2 or 0xE3 could match.
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        return 1;
    }
    // Reads beyond the end give 0, so looking ahead never leaves the text.
    auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0; };
    if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) {
        return 2; // U+0085, U+00A0
    }
    if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) {
        return 3; // U+1680
    }
    if (c == 0xE2 && byte(1) == 0x80 &&
        (byte(2) <= 0x8A || byte(2) == 0xA8 || byte(2) == 0xA9 || byte(2) == 0xAF)) {
        return 3; // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) {
        return 3; // U+205F
    }
    if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) {
        return 3; // U+3000
    }
    return 0;
}

// A RIFF file opens with its tag, a four-byte length and the form type at offset 8. The length
// field is not compared with the real size.
bool IsWav(std::string_view body)
{
    return body.size() >= 12 && body.substr(0, 4) == "RIFF" && body.substr(8, 4) == "WAVE";
}

// Codes other than these three go to the program unchanged.
std::string OCRLanguage(const std::string& language)
{
    if (language == "CHS" || language == "TC") {
        return "ZH";
    }
    if (language == "auto") {
        return "JAP";
    }
    return language;
}

// POSTs a JSON request to a local program and decodes its reply with the envelope rule.
template <typename Reply, typename Request>
Result<Reply> CallLocal(const std::string& url, const Request& request, const HttpClient& client)
{
    return ReadReply<Reply>(Post(url, EncodeJsonRecord(request), {}, client), false);
}

} // namespace

const HttpClient& OfflineTTSClient()
{
    static const HttpClient client(DefaultTransport(), std::chrono::seconds(30));
    return client;
}

// A dot is only noted when white space is met and written when the next word begins: "  a  b "
// becomes "a.b". Other text is copied byte by byte, which is sound in UTF-8 because the lead bytes
// SpaceLength looks for cannot occur inside a character.
std::string JoinWordsForSpeech(std::string_view text)
{
    std::string out;
    bool pendingDot = false;
    for (size_t i = 0; i < text.size();) {
        if (const size_t n = SpaceLength(text, i)) {
            pendingDot = !out.empty();
            i += n;
            continue;
        }
        if (pendingDot) {
            out.push_back('.');
            pendingDot = false;
        }
        out.push_back(text[i++]);
    }
    return out;
}

Result<OfflineOCRResponse> OfflineOCR(const std::string& imagePath, const std::string& language,
                                      double minScore, const HttpClient& client)
{
    return WithFailurePrefix("本地OCR失败: %v", [&]() -> Result<OfflineOCRResponse> {
        const OfflineOCRRequest request{imagePath, OCRLanguage(language)};
        Result<OfflineOCRResponse> reply = CallLocal<OfflineOCRResponse>(OCRApiURL.Get(), request, client);
        if (reply.Ok()) {
            // The comparison is strict, so a box scored exactly minScore stays.
            std::erase_if(reply.value.Data, [&](const OfflineOCRData& box) { return box.Score < minScore; });
        }
        return reply;
    });
}

Result<std::string> OfflineTTS(const std::string& text, const std::string& speaker,
                               const std::string& language, bool isSymbol, double speed,
                               const HttpClient& client)
{
    // The explicit return type is needed: the branches return an Error or a string, from which no
    // common type could be deduced.
    return WithFailurePrefix("本地TTS失败: %v", [&]() -> Result<std::string> {
        const OfflineTTSRequest request{JoinWordsForSpeech(text), speaker, language, speed, isSymbol};
        Result<std::string> sent = Post(TTSApiURL.Get(), EncodeJsonRecord(request), {}, client);
        if (sent.error) {
            return sent.error;
        }
        if (Error err = CheckReplySize(sent.value.size())) {
            return err;
        }
        // The program answers errors with a JSON or text body and a 4xx status that the
        // transport lets through: only a WAV file is speech.
        if (!IsWav(sent.value)) {
            return Error("返回的不是WAV音频: " + RedactText(CutText(sent.value)), ErrorKind::Decode);
        }
        // The path is asked for only after the reply has proved to be speech, so a failed request
        // writes no file.
        const std::string path = TempAudioPath();
        if (path.empty()) {
            return Error("没有可用的临时文件夹", ErrorKind::NotFound);
        }
        // Mode 0600 lets only the owner read and write the recording.
        if (Error err = WriteFileAtomic(path, sent.value, 0600)) {
            return err;
        }
        return path;
    });
}

Result<MangaPPCSetTokenResponse> OfflinePPCSetToken(const std::string& token, const HttpClient& client)
{
    return WithFailurePrefix("本地ppc设置token失败: %v", [&]() -> Result<MangaPPCSetTokenResponse> {
        return CallLocal<MangaPPCSetTokenResponse>(PPCSetTokenURL.Get(), MangaPPCSetTokenRequest{token},
                                                   client);
    });
}

} // namespace tolvi::api
