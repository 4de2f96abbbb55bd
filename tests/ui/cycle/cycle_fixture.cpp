#include "cycle_fixture.h"

#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/model/flags.h"
#include "ui/display/display.h"
#include "ui/realtime/process.h"
#include "ui/realtime/realtime_state.h"
#include "ui/translation/translation.h"
#include "ui/windows/handoff.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace tolvi::cycletest {

using nlohmann::json;

namespace {

// Leaves res.status alone: a refusal is reported by Code in the JSON body, not by the HTTP status,
// so a client has to read the body to notice it.
void Envelope(httplib::Response& res, int code, const json& data, const std::string& message = "")
{
    res.set_content(json{{"Code", code}, {"Message", message}, {"Data", data}}.dump(), "application/json");
}

} // namespace

// Registers every route before starting the server. The handlers that depend on test settings read
// them under m_mutex at each request, so a test may change an answer between requests without a
// restart.
FakeServices::FakeServices()
{
    m_server.Post("/ocr/v3/recognize", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("X-Zelquorn-Auth") != kToken) {
            return Envelope(res, 401, json::array(), "登录已失效");
        }
        // The part must be named image.png although its content is decoded as JPEG below; name and
        // format are checked apart.
        if (!req.has_file("image") || req.get_file_value("image").filename != "image.png") {
            return Envelope(res, 400, json::array(), "参数缺失: image");
        }
        for (const char* field : {"language", "merge_threshold", "recognize_conf"}) {
            if (!req.has_file(field)) {
                return Envelope(res, 400, json::array(), std::string("参数缺失: ") + field);
            }
        }
        const std::string bytes = req.get_file_value("image").content;
        OcrUpload upload;
        upload.source = "online";
        // Records whether the bytes begin with the JPEG marker FF D8, so a test can check the
        // format itself and not just that the picture decodes. The size test keeps the two index
        // reads within the data.
        upload.jpeg = bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                      static_cast<unsigned char>(bytes[1]) == 0xD8;
        const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                                              static_cast<int>(bytes.size()), "JPG");
        // An upload that does not decode is refused before it is recorded, so it never appears in
        // Uploads().
        if (image.isNull()) {
            return Envelope(res, 400, json::array(), "图片格式错误");
        }
        upload.size = image.size();
        upload.centre = image.pixel(image.width() / 2, image.height() / 2);
        upload.image = image;
        upload.language = req.get_file_value("language").content;
        upload.mergeThreshold = req.get_file_value("merge_threshold").content;
        upload.recognizeConf = req.get_file_value("recognize_conf").content;
        std::vector<ZelquornOCRData> boxes;
        std::chrono::milliseconds delay{};
        std::string failure;
        {
            // One lock covers recording the upload and copying the settings, so a request works
            // with one consistent set even if the test changes them meanwhile. The upload is
            // stored before the delay and the failure: a slow or failed recognition still shows in
            // Uploads().
            std::lock_guard lock(m_mutex);
            m_uploads.push_back(upload);
            boxes = m_boxes;
            delay = m_delay;
            failure = m_ocrFailure;
        }
        // Waits without the lock, so setters and Uploads() are not held up by a slow answer.
        m_server.SleepUnlessStopping(delay);
        if (!failure.empty()) {
            return Envelope(res, 2002, json::array(), failure);
        }
        json data = json::array();
        for (const auto& b : boxes) {
            data.push_back({{"Coordinate",
                             {{"UpperLeft", b.Coordinate.UpperLeft},
                              {"UpperRight", b.Coordinate.UpperRight},
                              {"LowerRight", b.Coordinate.LowerRight},
                              {"LowerLeft", b.Coordinate.LowerLeft}}},
                            {"Words", b.Words},
                            {"Score", 0.98}});
        }
        Envelope(res, 0, data);
    });
    // The local recogniser receives a file path in JSON instead of the picture's bytes, so the
    // file must still exist when the request is handled. It uses the boxes from SetOcrBoxes but
    // neither the delay nor the failure set for the online service.
    m_server.Post("/ocr/api", [this](const httplib::Request& req, httplib::Response& res) {
        // With exceptions turned off, malformed JSON gives a value that is not an object; the path
        // then stays empty and the request is answered as a missing picture.
        const json body = json::parse(req.body, nullptr, false);
        const std::string path = body.is_object() ? body.value("ImagePath", "") : "";
        QFile file(QString::fromStdString(path));
        if (path.empty() || !file.open(QIODevice::ReadOnly)) {
            res.set_content(json{{"Code", -1}, {"Message", "图片不存在"}, {"Data", json::array()}}.dump(),
                            "application/json");
            return;
        }
        const QByteArray bytes = file.readAll();
        // Unlike the online route, a file that does not decode is recorded all the same, with an
        // empty size. The picture itself and its centre pixel are not filled in here.
        const QImage image = QImage::fromData(bytes, "JPG");
        OcrUpload upload;
        upload.source = "local";
        upload.jpeg = bytes.startsWith("\xFF\xD8");
        upload.size = image.size();
        upload.language = body.value("Language", "");
        std::vector<ZelquornOCRData> boxes;
        {
            std::lock_guard lock(m_mutex);
            m_uploads.push_back(upload);
            boxes = m_boxes;
        }
        json data = json::array();
        for (const auto& b : boxes) {
            // Sends fractional coordinates, so the client must accept numbers that are not
            // integers: a corner at 10, 80 goes out as 10.7, 80.7.
            auto real = [](const std::vector<int>& p) { return json::array({p[0] + 0.7, p[1] + 0.7}); };
            data.push_back({{"Coordinate",
                             {{"UpperLeft", real(b.Coordinate.UpperLeft)},
                              {"UpperRight", real(b.Coordinate.UpperRight)},
                              {"LowerRight", real(b.Coordinate.LowerRight)},
                              {"LowerLeft", real(b.Coordinate.LowerLeft)}}},
                            {"Words", b.Words},
                            {"Score", 0.9}});
        }
        res.set_content(json{{"Code", 0}, {"Message", ""}, {"RequestId", "r1"}, {"Data", data}}.dump(),
                        "application/json");
    });
    m_server.Get("/oauth/2.0/token", [](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("grant_type") != "client_credentials" ||
            req.get_param_value("client_id") != "ocr-key" ||
            req.get_param_value("client_secret") != "ocr-secret") {
            res.status = 401;
            res.set_content(R"({"error":"invalid_client","error_description":"unknown client id"})",
                            "application/json");
            return;
        }
        res.set_content(R"({"access_token":"bd-token","expires_in":2592000})", "application/json");
    });
    // The answer is fixed: it ignores the boxes set by the test and records no upload, so only
    // BaiduOcrRequests() shows that this route was used.
    m_server.Post("/rest/2.0/ocr/v1/general_basic", [](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("access_token") != "bd-token" || req.get_param_value("image").empty()) {
            res.set_content(R"({"error_code":110,"error_msg":"Access token invalid or no longer valid"})",
                            "application/json");
            return;
        }
        res.set_content(
            R"({"log_id":1,"words_result_num":2,"words_result":[{"words":"first"},{"words":"second"}]})",
            "application/json");
    });
    m_server.Post("/tolvi_trans/translate", [this](const httplib::Request& req, httplib::Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || body.value("token", "") != kToken || body.value("from", "") != "auto" ||
            body.value("to", "") != "CHS" || !body.contains("texts") || !body["texts"].is_array()) {
            return Envelope(res, 400, json::object(), "参数错误");
        }
        {
            // A status other than 0 replaces the whole translation with the canned answer. The
            // block ends the lock before the loop below takes it again; m_mutex must not be locked
            // twice by one thread.
            std::lock_guard lock(m_mutex);
            if (m_answerStatus != 0) {
                res.status = m_answerStatus;
                if (!m_answerRetryAfter.empty()) {
                    res.set_header("Retry-After", m_answerRetryAfter);
                }
                res.set_content(m_answerBody, "application/json");
                return;
            }
        }
        json texts = json::array();
        for (const auto& line : body["texts"]) {
            {
                // One matching line fails the whole batch with an empty 500 answer, and the lines
                // already translated are dropped. The comparison is with the complete line, not a
                // part of it.
                std::lock_guard lock(m_mutex);
                if (!m_failLine.empty() && line == m_failLine) {
                    res.status = 500;
                    return;
                }
            }
            // The prefix makes each result traceable to its source: "today" comes back as
            // "译:today", in the order of the request.
            texts.push_back("译:" + line.get<std::string>());
        }
        Envelope(res, 0, {{"texts", texts}});
    });
    m_server.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        if (req.get_header_value("Authorization") != "Bearer sk-chat" || !body.is_object() ||
            !body.contains("messages") || body["messages"].empty()) {
            res.status = 401;
            return;
        }
        // Echoes the last message only, so earlier context and the prompt do not show in the
        // answer.
        std::string content = "聊:" + body["messages"].back().value("content", "");
        {
            std::lock_guard lock(m_mutex);
            // A set answer replaces the content entirely, prefix included, which lets a test send
            // back text of any form.
            if (!m_chatAnswer.empty()) {
                content = m_chatAnswer;
            }
        }
        const json reply = {{"id", "c1"},
                            {"object", "chat.completion"},
                            {"choices",
                             {{{"index", 0},
                               {"message", {{"role", "assistant"}, {"content", content}}},
                               {"finish_reason", "stop"}}}}};
        res.set_content(reply.dump(), "application/json");
    });
    // A local model's server (llama.cpp, text-generation-webui): the OpenAI form without a key.
    m_server.Post("/local/v1/chat/completions", [](const httplib::Request& req, httplib::Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("messages") || body["messages"].empty()) {
            res.status = 400;
            return;
        }
        // The text after the instruction that some clients put before it, as a model would answer.
        std::string text = body["messages"].back().value("content", "");
        // Cuts after the last colon and space: "Translate: today" is answered as "本:today". Text
        // without that pair is kept whole.
        const auto colon = text.rfind(": ");
        text = colon == std::string::npos ? text : text.substr(colon + 2);
        const json reply = {{"id", "l1"},
                            {"object", "chat.completion"},
                            {"choices",
                             {{{"index", 0},
                               {"message", {{"role", "assistant"}, {"content", "本:" + text}}},
                               {"finish_reason", "stop"}}}}};
        res.set_content(reply.dump(), "application/json");
    });
    m_server.Start();
}

// Stops the server in the body, while the mutex and the settings that its handlers reach through
// this still exist.
FakeServices::~FakeServices()
{
    m_server.Stop();
}

void FakeServices::SetOcrBoxes(std::vector<ZelquornOCRData> boxes)
{
    std::lock_guard lock(m_mutex);
    m_boxes = std::move(boxes);
}

// Applies to online recognition requests that have not yet copied their settings; one already
// waiting keeps its old delay.
void FakeServices::SetOcrDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_delay = delay;
}

// An empty message switches recognition back to success.
void FakeServices::FailOcr(std::string message)
{
    std::lock_guard lock(m_mutex);
    m_ocrFailure = std::move(message);
}

// Status 0 restores normal translation, whatever the body. An empty retryAfter leaves the header
// out.
void FakeServices::AnswerTranslationWith(int status, std::string body, std::string retryAfter)
{
    std::lock_guard lock(m_mutex);
    m_answerStatus = status;
    m_answerBody = std::move(body);
    m_answerRetryAfter = std::move(retryAfter);
}

void FakeServices::FailTranslationOf(std::string line)
{
    std::lock_guard lock(m_mutex);
    m_failLine = std::move(line);
}

void FakeServices::SetChatAnswer(std::string content)
{
    std::lock_guard lock(m_mutex);
    m_chatAnswer = std::move(content);
}

// Matches the path exactly, so a call to /local/v1/chat/completions is not counted by
// ChatRequests(). The counts come from the server's record, not from m_uploads, and so need not
// equal the number of uploads.
static size_t CountPath(const std::vector<testkit::RecordedRequest>& requests, const std::string& path)
{
    size_t n = 0;
    for (const auto& r : requests) {
        n += r.path == path ? 1 : 0;
    }
    return n;
}

size_t FakeServices::OcrRequests() const
{
    return CountPath(m_server.Requests(), "/ocr/v3/recognize");
}

size_t FakeServices::LocalOcrRequests() const
{
    return CountPath(m_server.Requests(), "/ocr/api");
}

size_t FakeServices::BaiduTokenRequests() const
{
    return CountPath(m_server.Requests(), "/oauth/2.0/token");
}

size_t FakeServices::BaiduOcrRequests() const
{
    return CountPath(m_server.Requests(), "/rest/2.0/ocr/v1/general_basic");
}

size_t FakeServices::TranslationRequests() const
{
    return CountPath(m_server.Requests(), "/tolvi_trans/translate");
}

size_t FakeServices::ChatRequests() const
{
    return CountPath(m_server.Requests(), "/v1/chat/completions");
}

std::vector<OcrUpload> FakeServices::Uploads() const
{
    std::lock_guard lock(m_mutex);
    return m_uploads;
}

// Forgets what was recorded but keeps the configured answers. The two records are cleared one
// after the other, so call it when no request is under way, or a request may remain in just one of
// them.
void FakeServices::Clear()
{
    m_server.ClearRequests();
    std::lock_guard lock(m_mutex);
    m_uploads.clear();
}

// Takes over as the reader of the global ResultQueue and keeps each item for the test. Reopening
// comes first because an earlier reader may have left the queue closed, which would end the loop
// at once. Do not run it beside a DisplayLoop: the two would share out the items between them.
Display::Display()
{
    ResultQueue.Reopen();
    m_thread = std::thread([this] {
        while (auto item = ResultQueue.Take()) {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(*item));
        }
    });
}

// Closing lets the thread leave its loop, and the join waits for that. The queue is reopened only
// afterwards; done earlier, the thread could go back to waiting and the join would hang.
Display::~Display()
{
    ResultQueue.Close();
    m_thread.join();
    ResultQueue.Reopen();
}

// Polls every 5 ms for up to 10 seconds and returns as soon as at least count items have been
// collected since the last Clear(), so more than count also passes. The lock is dropped before
// each sleep, or the reader could not add items.
bool Display::WaitFor(size_t count) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        {
            std::lock_guard lock(m_mutex);
            if (m_items.size() >= count) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::vector<DisplayTextArgs> Display::Items() const
{
    std::lock_guard lock(m_mutex);
    return m_items;
}

void Display::Clear()
{
    std::lock_guard lock(m_mutex);
    m_items.clear();
}

// Runs the program's own display loop on the queue, where Display merely collects the items.
DisplayLoop::DisplayLoop()
{
    ResultQueue.Reopen();
    m_thread = std::thread([] { DisplayTextForLoop(); });
}

// Unlike Display, this leaves the queue closed; the constructors of both readers reopen it.
DisplayLoop::~DisplayLoop()
{
    ResultQueue.Close();
    m_thread.join();
}

struct GuiDelayMeter::Timer {
    static constexpr std::chrono::milliseconds kTick{5};
    // The GUI thread's time on a CPU and waiting for one, in nanoseconds, from the kernel's
    // scheduler statistics; zeros where they cannot be read.
    struct Account {
        int64_t running = 0;
        int64_t waiting = 0;
    };
    // Reads from offset 0 each time, so one descriptor gives fresh figures at every tick. One byte
    // of the buffer is kept for the terminator that sscanf needs.
    Account Read() const
    {
        char text[128];
        const ssize_t n = schedstat >= 0 ? pread(schedstat, text, sizeof text - 1, 0) : -1;
        Account a;
        if (n > 0) {
            text[n] = '\0';
            std::sscanf(text, "%" SCNd64 " %" SCNd64, &a.running, &a.waiting);
        }
        return a;
    }
    // Starts a new measurement: extremes and histogram are emptied, and the present account and
    // time become the baseline for the next tick. The histogram keeps its length, on which the
    // overflow bin depends.
    void Restart()
    {
        longest = {};
        longestHeld = {};
        histogram.assign(histogram.size(), 0);
        last = Read();
        since.restart();
    }
    QTimer timer;
    QElapsedTimer since;
    int schedstat = -1;
    Account last;
    Wait longest;
    Wait longestHeld;
    std::vector<uint64_t> histogram = std::vector<uint64_t>(2001); // per millisecond, the last for more
};

// Must run on the GUI thread: thread-self names the thread that opens the file, and the timer
// fires in the event loop of the thread that creates it. Each tick compares the time since the
// previous one with the nominal interval; whatever exceeds it counts as delay.
GuiDelayMeter::GuiDelayMeter() : m_timer(std::make_unique<Timer>())
{
    Timer* t = m_timer.get();
    t->schedstat = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    t->timer.setInterval(Timer::kTick);
    t->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&t->timer, &QTimer::timeout, [t] {
        // The wait beyond the tick itself is the time the loop was kept from the timer.
        const std::chrono::milliseconds late{std::max<int64_t>(0, t->since.restart() - Timer::kTick.count())};
        // For example, 48 ms between ticks of 5 ms is a delay of 43 ms; if the account shows 46 ms
        // of waiting for a CPU, 43 ms of it are counted.
        const Timer::Account now = t->Read();
        // A delay of 2 ms goes into bin 2; one of 3500 ms goes into the last bin, 2000.
        ++t->histogram[std::min<size_t>(static_cast<size_t>(late.count()), t->histogram.size() - 1)];
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        using std::chrono::nanoseconds;
        // The account spans the tick as well as the wait: no more than the wait itself counts as
        // waiting for a CPU.
        const Wait wait{
            late, duration_cast<milliseconds>(nanoseconds(now.running - t->last.running)),
            std::min(late, duration_cast<milliseconds>(nanoseconds(now.waiting - t->last.waiting)))};
        if (wait.total > t->longest.total) {
            t->longest = wait;
        }
        // Kept apart from the longest wait, since the tick with the greatest total need not be the
        // one with the greatest Held().
        if (wait.Held() > t->longestHeld.Held()) {
            t->longestHeld = wait;
        }
        t->last = now;
    });
    t->Restart();
    t->timer.start();
}

GuiDelayMeter::~GuiDelayMeter()
{
    if (m_timer->schedstat >= 0) {
        close(m_timer->schedstat);
    }
}

std::chrono::milliseconds GuiDelayMeter::Longest() const
{
    return m_timer->longest.total;
}

GuiDelayMeter::Wait GuiDelayMeter::LongestWait() const
{
    return m_timer->longest;
}

GuiDelayMeter::Wait GuiDelayMeter::LongestHeld() const
{
    return m_timer->longestHeld;
}

// Finds the smallest delay that covers the given share of ticks by adding up bins. With 7 ticks at
// 0 ms, 2 at 3 ms and 1 at 40 ms, a share of 0.75 needs 8 of the 10, so the sum passes from 7 to 9
// and the result is 3 ms. With no ticks it is 0; a result of 2000 ms means that much or more.
std::chrono::milliseconds GuiDelayMeter::Percentile(double share) const
{
    const std::vector<uint64_t>& h = m_timer->histogram;
    uint64_t ticks = 0;
    for (const uint64_t n : h) {
        ticks += n;
    }
    const auto within = static_cast<uint64_t>(std::ceil(share * static_cast<double>(ticks)));
    uint64_t seen = 0;
    for (size_t ms = 0; ms < h.size(); ++ms) {
        seen += h[ms];
        if (seen >= within) {
            return std::chrono::milliseconds(ms);
        }
    }
    return std::chrono::milliseconds(h.size() - 1);
}

void GuiDelayMeter::Reset()
{
    m_timer->Restart();
}

// Points the program at these services, which must outlive their use. The user configuration is
// replaced as a whole, so a test makes its own changes after this call; in the other two only the
// named fields change.
void UseServices(const FakeServices& services)
{
    GlobalDictInfoConfig.Update([&](DictInfoConfig& c) {
        c.OnlineOcrV3 = services.OcrUrl();
        c.OcrHost = "ocr.zelquorn.test";
        c.TolviTrans = services.TranslateUrl();
    });
    GlobalLocalYamlConfig.Update([](auto& c) {
        c.UserToken = kToken;
        c.SimilarScore = 80;
    });
    UserConfig cfg;
    cfg.OnlineOCR = true;
    cfg.TolviUse = true;
    cfg.ShowOriginal = true;
    cfg.ShowStatusbarUse = true;
    cfg.TransHistoryUse = true;
    cfg.TransHistoryPerfectUse = true;
    cfg.Language = "ENG";
    // The translation handler refuses any other target language, just as it refuses a token other
    // than kToken.
    cfg.TransLanguage = "CHS";
    cfg.TextMergeType = "智能合并";
    cfg.MergeThreshold = 1.0;
    cfg.RecognizeConf = 0.25;
    cfg.ImageSimilarity = 98;
    cfg.TextSimilarity = 98;
    cfg.TranslateSpeed = 0;
    // Must equal the key in the chat handler's Authorization check, or that route answers 401.
    cfg.ChatgptAPI = "sk-chat";
    cfg.ChatgptApiAddr = services.ChatUrl();
    cfg.ChatgptModel = "chat-test";
    cfg.ChatgptPrompt = "translate";
    cfg.ChatgptIsJsonParseFormat = 1;
    cfg.ChatgptContextCount = 1;
    cfg.Speakers.Speed = 1;
    GlobalUserConfig.Set(cfg);
}

// Replaces the range frame's hooks with ones that count calls and return fixed values. They hold
// this, so the object must stay in place while they are set.
RangeFrameStandIn::RangeFrameStandIn(QRect rect)
{
    handoff::RangeFrameGrabRect.Set([rect] { return rect; });
    handoff::TranslationFrameRect.Set(&TranslationFrameRect);
    handoff::HideRangeFrame.Set([this] { ++hidden; });
    handoff::ShowRangeFrame.Set([this] { ++shown; });
    handoff::RangeFrameDrawnOver.Set([this](const QRect&) { return drawn; });
}

RangeFrameStandIn::~RangeFrameStandIn()
{
    handoff::RangeFrameGrabRect.Set({});
    handoff::RangeFrameOffScreen.Set({});
    handoff::TranslationFrameRect.Set({});
    handoff::HideRangeFrame.Set({});
    handoff::ShowRangeFrame.Set({});
    handoff::RangeFrameDrawnOver.Set({});
}

void ResetRealTime()
{
    RealTime.Reset();
    IsCoverMode.store(false);
}

// Lists the corners clockwise from the upper left: 10, 10, 330, 60 becomes (10,10), (330,10),
// (330,60), (10,60).
ZelquornOCRData Box(int left, int top, int right, int bottom, std::string words)
{
    ZelquornOCRData b;
    b.Coordinate = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    b.Words = std::move(words);
    return b;
}

// Runs fn on a thread of its own while the caller, which must be the GUI thread, keeps handling
// events. Work in fn that waits for the GUI can therefore finish instead of blocking for good.
// Events that fn posts at its very end may still be pending on return.
void RunWhileServingGui(const std::function<void()>& fn)
{
    std::atomic<bool> done{false};
    std::thread task([&] {
        fn();
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // The flag is set just before the thread ends, so the join is still needed: destroying a
    // joinable std::thread terminates the program.
    task.join();
}

} // namespace tolvi::cycletest
