#pragma once

// The clients of the local engine programs: the OCR program, the read-aloud program and the
// manga accelerator (PPC). They talk JSON over loopback HTTP to process-wide addresses that the
// engine module rewrites when it starts a program on another port; each call reads its address
// at the moment of the call. Unlike the Zelquorn calls they send no User-Agent and no token
// header. Every failure is wrapped once with the call's prefix and logged.
//
// The real-time cycle has steps of its own named OfflineOCR and OfflineTTS; these are
// api::OfflineOCR and api::OfflineTTS.

#include "core/http/http.h"
#include "core/model/local_engine_records.h"
#include "core/result.h"

#include <memory>
#include <mutex>
#include <string>

namespace tolvi::api {

// A text that any thread may read and replace at any time.
class SharedURL {
public:
    explicit SharedURL(std::string initial = {}) : m_value(std::move(initial)) {}
    std::string Get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void Set(std::string value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_mutex;
    std::string m_value;
};

extern SharedURL OCRApiURL;      // starts as "http://127.0.0.1:6666/ocr/api"
extern SharedURL TTSApiURL;      // starts as "http://127.0.0.1:6676/api/generate"
extern SharedURL PPCSetTokenURL; // starts empty; set once the accelerator runs
extern SharedURL PPCMangaOcrURL; // starts empty; set once the accelerator runs

// The client of OfflineTTS: 30 s, over DefaultTransport.
const HttpClient& OfflineTTSClient();

// Recognises the image file at `imagePath` with the local OCR program. The language code is
// mapped for the program ("CHS" and "TC" to "ZH", "auto" to "JAP"); boxes scored below
// `minScore` are dropped. Errors are wrapped "本地OCR失败: %v".
Result<OfflineOCRResponse> OfflineOCR(const std::string& imagePath, const std::string& language,
                                      double minScore, const HttpClient& client = DefaultClient());

// Reads `text` aloud with the local program: runs of white space become "." before it is sent.
// The WAV reply is written to TempAudioPath() (atomically, so playback never reads half a file)
// and that path is returned; a reply that is not a WAV file is an error quoting the reply.
// Errors are wrapped "本地TTS失败: %v".
Result<std::string> OfflineTTS(const std::string& text, const std::string& speaker,
                               const std::string& language, bool isSymbol, double speed,
                               const HttpClient& client = OfflineTTSClient());

// Hands the user's token to the accelerator. Errors are wrapped "本地ppc设置token失败: %v".
Result<MangaPPCSetTokenResponse> OfflinePPCSetToken(const std::string& token,
                                                    const HttpClient& client = DefaultClient());

// The read-aloud text: runs of white space (ASCII and Unicode spaces) joined by "."; leading and
// trailing white space disappear.
std::string JoinWordsForSpeech(std::string_view text);

} // namespace tolvi::api
