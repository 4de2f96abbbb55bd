#pragma once

// The peers and stand-ins of the cycle tests: one loopback server that plays the OCR service
// (multipart, token header), the translation service, an OpenAI-style chat route and a local
// model's chat route; the range
// frame's hand-offs; and a display that drains ResultQueue into a list.

#include "core/config/user_config.h"
#include "core/model/zelquorn_ocr_records.h"
#include "fakes/testkit.h"
#include "ui/realtime/result_queue.h"

#include <QImage>
#include <QRect>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvi::cycletest {

inline constexpr const char* kToken = "user-token-1";

// What the fake OCR service saw of one upload.
struct OcrUpload {
    QSize size;           // of the decoded image
    bool jpeg = false;    // the bytes start as a JPEG does
    QRgb centre = 0;      // the pixel at the image's centre
    QImage image;         // the picture itself (online uploads)
    std::string source;   // "online" or "local"
    std::string language; // the form's fields
    std::string mergeThreshold;
    std::string recognizeConf;
};

class FakeServices {
public:
    FakeServices();
    ~FakeServices();
    FakeServices(const FakeServices&) = delete;
    FakeServices& operator=(const FakeServices&) = delete;

    // The boxes the OCR service answers with from now on; a reply delay.
    void SetOcrBoxes(std::vector<ZelquornOCRData> boxes);
    void SetOcrDelay(std::chrono::milliseconds delay);
    // From now on the OCR service answers every upload with this error (as the service reports
    // a recognition that failed); empty: it reads again.
    void FailOcr(std::string message);
    // The translation service answers 500 for this source line.
    void FailTranslationOf(std::string line);
    // The chat route answers every request with this content from now on (a runaway model);
    // empty: it answers "聊:" and the last message again.
    void SetChatAnswer(std::string content);
    // From now on the translation service answers every request with this status, body and
    // Retry-After (none when empty); a status of 0 lets it translate again.
    void AnswerTranslationWith(int status, std::string body = {}, std::string retryAfter = {});

    size_t OcrRequests() const;
    // The local OCR program's route (it reads the image file named in the request) and Baidu's
    // token and recognition routes.
    size_t LocalOcrRequests() const;
    size_t BaiduTokenRequests() const;
    size_t BaiduOcrRequests() const;
    size_t TranslationRequests() const;
    size_t ChatRequests() const;
    std::vector<OcrUpload> Uploads() const;
    void Clear();

    std::string OcrUrl() const { return m_server.Url("/ocr/v3/recognize"); }
    std::string TranslateUrl() const { return m_server.Url("/tolvi_trans/translate"); }
    std::string ChatUrl() const { return m_server.Url("/v1/chat/completions"); }
    std::string LocalChatUrl() const { return m_server.Url("/local/v1/chat/completions"); }
    std::string LocalOcrUrl() const { return m_server.Url("/ocr/api"); }
    std::string BaiduBase() const { return m_server.Url(""); }

private:
    mutable std::mutex m_mutex;
    std::vector<ZelquornOCRData> m_boxes;
    std::chrono::milliseconds m_delay{0};
    std::string m_ocrFailure;
    std::string m_failLine;
    std::string m_chatAnswer;
    int m_answerStatus = 0;
    std::string m_answerBody;
    std::string m_answerRetryAfter;
    std::vector<OcrUpload> m_uploads;
    testkit::TestServer m_server;
};

// Drains ResultQueue on a thread of its own, as the display loop would.
class Display {
public:
    Display();
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    // Waits until at least `count` results arrived; false after a few seconds.
    bool WaitFor(size_t count) const;
    std::vector<DisplayTextArgs> Items() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<DisplayTextArgs> m_items;
    std::thread m_thread;
};

// The program's display loop (DisplayTextForLoop) on a thread of its own, closed and joined
// however the test ends.
class DisplayLoop {
public:
    DisplayLoop();
    ~DisplayLoop();
    DisplayLoop(const DisplayLoop&) = delete;
    DisplayLoop& operator=(const DisplayLoop&) = delete;

private:
    std::thread m_thread;
};

// Measures how late the GUI thread's event loop runs a timer of a few milliseconds, from its
// construction on: the longest wait is how long something held the GUI thread. The kernel's
// account of the thread tells what a wait was made of: the thread's own work, a wait for a CPU
// while the machine was busy, and sleep (on a lock, say). What is not the wait for a CPU is what
// the program held the thread for itself.
class GuiDelayMeter {
public:
    struct Wait {
        std::chrono::milliseconds total{0};
        std::chrono::milliseconds running{0};
        std::chrono::milliseconds waitingForCpu{0};
        std::chrono::milliseconds Held() const { return std::max(total - waitingForCpu, decltype(total){0}); }
    };
    GuiDelayMeter();
    ~GuiDelayMeter();
    GuiDelayMeter(const GuiDelayMeter&) = delete;
    GuiDelayMeter& operator=(const GuiDelayMeter&) = delete;
    std::chrono::milliseconds Longest() const;
    Wait LongestWait() const;
    // The wait whose Held() was the longest.
    Wait LongestHeld() const;
    // The wait that this share of the ticks did not exceed (0.99: the 99th percentile).
    std::chrono::milliseconds Percentile(double share) const;
    void Reset();

private:
    struct Timer;
    std::unique_ptr<Timer> m_timer;
};

// Points the settings at the services: online OCR on, "tolvi" on, originals shown, memory on,
// English source into Chinese; the chat slot reaches the fake chat route.
void UseServices(const FakeServices& services);

// The range frame's hand-offs, standing in for the frame: the grab rectangle, what it shows over
// the range (set by a test; the GUI thread reads it), and counts of its hiding and showing.
struct RangeFrameStandIn {
    explicit RangeFrameStandIn(QRect rect);
    ~RangeFrameStandIn();
    QImage drawn;
    std::atomic<int> hidden{0};
    std::atomic<int> shown{0};
};

// The real-time state and flags back to the start of a run.
void ResetRealTime();

// A box in grab pixels.
ZelquornOCRData Box(int left, int top, int right, int bottom, std::string words);

// Runs `fn` on a task while the GUI thread keeps its events going (the cycle's window reads are
// blocking calls into it).
void RunWhileServingGui(const std::function<void()>& fn);

} // namespace tolvi::cycletest
