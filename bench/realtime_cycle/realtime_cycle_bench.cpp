// One real-time cycle, end to end, against loopback peers that answer at once: the OCR service
// and fourteen engines (the vendors played by the fakes of their client tests, the chat models
// by one OpenAI-style route). For a 1920x1080 and an 800x200 range it prints, from one run:
//   - the time of each part: grab, JPEG encode (with the write and read back), hash, OCR call,
//     memory lookup, fan-out, display hand-off;
//   - (a) the cycle outside the OCR call and the longest engine call, over grabbing and
//     JPEG-encoding the same range alone, back to back;
//   - (p) the same cycle cost over that grab and JPEG each after a pause as long as a cycle's
//     waits, the way the cycle runs them (goal <= 1.5 at 1920x1080, <= 2.0 at 800x200, where the
//     fixed cost of handing the text to fourteen engines weighs more);
//     the cycles are those after a range's first one, whose thread starts and connections are
//     printed apart;
//   - (b) an auto-mode poll of an unchanged 800x200 range over a full cycle (goal < 0.1).

#include "api/aliyun.h"
#include "api/huoshan.h"
#include "api/tencent.h"
#include "api/vendors/vendor_fakes.h"
#include "core/config/dict_info_config.h"
#include "core/config/endpoints.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/db/sqlite.h"
#include "core/http/http.h"
#include "fakes/test_server.h"
#include "image/image_codec.h"
#include "ui/platform/screen_grabber.h"
#include "ui/realtime/process.h"
#include "ui/realtime/realtime_state.h"
#include "ui/realtime/result_queue.h"
#include "ui/realtime/translate.h"
#include "ui/windows/handoff.h"

#include <QGuiApplication>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

using namespace tolvi;
using nlohmann::json;
using Ns = std::chrono::nanoseconds;

namespace {

constexpr const char* kToken = "bench-token";

// The peers for the whole run.
struct Peers {
    testkit::TestServer zelquorn;
    testing::TencentFake tencent{"AKID-bench", "tencent-secret"};
    testing::HuoshanFake huoshan{"AKID-bench", "huoshan-secret"};
    testing::AliyunFake aliyun{"AKID-bench", "aliyun-secret"};
    testing::BaiduFake baidu{"baidu-app", "baidu-key", "", "", "", ""};
    testing::YoudaoFake youdao{"youdao-app", "youdao-secret"};
    testing::MicrosoftFake microsoft{std::string(64, 'k')};
    testing::CaiyunFake caiyun{"caiyun-token"};
    testing::XiaoniuFake xiaoniu{"niu-key"};
    std::atomic<int> ocrCalls{0};

    Peers()
    {
        // A new line per recognition, so that every cycle reaches every engine (the memory only
        // looks up, it never answers).
        zelquorn.Post("/ocr/v3/recognize", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("X-Zelquorn-Auth") != kToken || !req.has_file("image")) {
                res.status = 401;
                return;
            }
            const int n = ++ocrCalls;
            json box = {{"Coordinate",
                         {{"UpperLeft", {4, 4}},
                          {"UpperRight", {300, 4}},
                          {"LowerRight", {300, 30}},
                          {"LowerLeft", {4, 30}}}},
                        {"Words", "The lamp is lit " + std::to_string(n)},
                        {"Score", 0.98}};
            res.set_content(json{{"Code", 0}, {"Data", json::array({box})}}.dump(), "application/json");
        });
        zelquorn.Post("/tolvi_trans/translate", [](const httplib::Request& req, httplib::Response& res) {
            const json body = json::parse(req.body);
            json texts = json::array();
            for (const auto& t : body["texts"]) {
                texts.push_back("译:" + t.get<std::string>());
            }
            res.set_content(json{{"Code", 0}, {"Data", {{"texts", texts}}}}.dump(), "application/json");
        });
        zelquorn.Post("/v1/chat/completions", [](const httplib::Request& req, httplib::Response& res) {
            const json body = json::parse(req.body);
            const std::string last = body["messages"].back().value("content", "");
            res.set_content(json{{"id", "c"},
                                 {"object", "chat.completion"},
                                 {"choices",
                                  {{{"index", 0},
                                    {"message", {{"role", "assistant"}, {"content", "聊:" + last}}},
                                    {"finish_reason", "stop"}}}}}
                                .dump(),
                            "application/json");
        });
        zelquorn.KeepAlive(true);
        zelquorn.Start();
        SetEndpointOverride(Endpoints::TencentTmtURL, tencent.BaseURL());
        SetEndpointOverride(Endpoints::HuoshanTranslateURL, huoshan.BaseURL());
        SetEndpointOverride(Endpoints::AliyunMtURL, aliyun.BaseURL());
        SetEndpointOverride(Endpoints::BaiduTranslateURL, baidu.BaseURL());
        SetEndpointOverride(Endpoints::YoudaoURL, youdao.BaseURL());
        SetEndpointOverride(Endpoints::MicrosoftTranslatorURL, microsoft.BaseURL());
        SetEndpointOverride(Endpoints::CaiyunURL, caiyun.BaseURL());
        SetEndpointOverride(Endpoints::XiaoniuURL, xiaoniu.BaseURL());
        setenv("TOLVI_MICROSOFT_SIGNING_KEY", testing::Base64Of(std::string(64, 'k')).c_str(), 1);
    }
};

void Configure(Peers& peers)
{
    GlobalDictInfoConfig.Update([&](DictInfoConfig& c) {
        c.OnlineOcrV3 = peers.zelquorn.Url("/ocr/v3/recognize");
        c.TolviTrans = peers.zelquorn.Url("/tolvi_trans/translate");
    });
    GlobalLocalYamlConfig.Update([](auto& c) { c.UserToken = kToken; });
    const std::string chat = peers.zelquorn.Url("/v1/chat/completions");
    UserConfig c;
    c.OnlineOCR = true;
    c.ShowOriginal = true;
    c.ShowStatusbarUse = true;
    c.TransHistoryUse = true;
    c.TransHistoryPerfectUse = true;
    c.Language = "ENG";
    c.TransLanguage = "CHS";
    c.TextMergeType = "智能合并";
    c.MergeThreshold = 1;
    c.RecognizeConf = 0.25;
    c.ImageSimilarity = 98;
    c.TextSimilarity = 98;
    c.TranslateSpeed = 0;
    c.MicrosoftUse = c.TolviUse = c.TencentUse = c.BaiduUse = c.CaiyunPrivateUse = c.ChatgptPrivateUse = true;
    c.AliyunPrivateUse = c.YoudaoPrivateUse = c.XiaoniuPrivateUse = c.HuoshanPrivateUse = c.TgwUse =
        c.LlamaUse = true;
    c.TencentAPI = {"AKID-bench", "tencent-secret"};
    c.HuoshanAPI = {"AKID-bench", "huoshan-secret"};
    c.AliyunAPI = {"AKID-bench", "aliyun-secret"};
    c.BaiduAPI = {"baidu-app", "baidu-key"};
    c.YoudaoAPI = {"youdao-app", "youdao-secret"};
    c.CaiyunAPI = "caiyun-token";
    c.XiaoniuAPI = "niu-key";
    c.ChatgptAPI = "sk-bench";
    c.ChatgptApiAddr = chat;
    c.ChatgptModel = "m";
    c.ChatgptPrompt = "p";
    c.ChatgptIsJsonParseFormat = 1;
    c.ChatgptContextCount = 1;
    c.TgwApiAddr = chat;
    c.LlamaApiAddr = peers.zelquorn.Url("/");
    for (GeneralLLMKey* slot : {&c.GeneralLLMKey_1, &c.GeneralLLMKey_2}) {
        slot->SwitchUse = true;
        slot->ApiKey = "sk-bench";
        slot->ApiAddr = chat;
        slot->Model = "m";
        slot->Prompt = "p";
        slot->IsJsonParseFormat = 1;
        slot->ContextCount = 1;
    }
    GlobalUserConfig.Set(c);
}

// A desktop with text on it, so the JPEG costs what a real screen costs.
QImage Desktop()
{
    QImage desktop(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&desktop);
    QLinearGradient gradient(0, 0, 1920, 1080);
    gradient.setColorAt(0, QColor(30, 60, 90));
    gradient.setColorAt(1, QColor(200, 170, 120));
    painter.fillRect(desktop.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(22);
    painter.setFont(font);
    for (int y = 30; y < 1080; y += 36) {
        painter.drawText(
            20, y, QStringLiteral("The lamp is lit, the road is long, line %1 of the screen text").arg(y));
    }
    return desktop;
}

// Takes every result as the display loop would; counts the errors.
struct Drain {
    std::atomic<int> items{0};
    std::mutex mutex;
    std::map<std::string, std::string> errors; // engine -> last error seen
    std::thread thread{[this] {
        while (auto item = ResultQueue.Take()) {
            ++items;
            if (item->Text.find("失败") != std::string::npos) {
                std::lock_guard lock(mutex);
                errors[item->TransType] = item->Text;
            }
        }
    }};
    ~Drain()
    {
        ResultQueue.Close();
        thread.join();
    }
};

struct Measured {
    double grabEncode = 0;       // ns per grab + JPEG of the range alone
    double grabEncodePaused = 0; // the same, each after a pause as long as a cycle's waits
    CycleTimings parts;          // summed
    double firstOutside = 0;     // ms outside the waits of the range's first cycle, not in `parts`
    Ns lookup{0};
    Ns engineWait{0};
    int cycles = 0;
    double poll = 0; // ns per unchanged auto poll
};
std::map<std::string, Measured> g_results;

std::shared_ptr<FakeScreenGrabber> g_grabber;

double Ms(Ns v, int n)
{
    return n > 0 ? static_cast<double>(v.count()) / 1e6 / n : 0;
}

QRect RangeOf(const benchmark::State& state)
{
    return QRect(0, 0, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

std::string Name(const QRect& r)
{
    return std::to_string(r.width()) + "x" + std::to_string(r.height());
}

void BM_GrabAndEncode(benchmark::State& state)
{
    const QRect rect = RangeOf(state);
    auto start = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        auto grab = g_grabber->Grab(rect);
        auto jpeg = EncodeImage(grab.value, ImageFormat::Jpeg, 100);
        benchmark::DoNotOptimize(jpeg.value.size());
        ++n;
    }
    g_results[Name(rect)].grabEncode =
        static_cast<double>((std::chrono::steady_clock::now() - start).count()) / static_cast<double>(n);
}

// A cycle grabs and encodes after its waits, with the caches and the core gone cold; this is
// what that alone costs, the figure ratio p divides by.
void BM_GrabAndEncodeAfterPause(benchmark::State& state)
{
    const QRect rect = RangeOf(state);
    Ns spent{0};
    int64_t n = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(90));
        const auto start = std::chrono::steady_clock::now();
        auto grab = g_grabber->Grab(rect);
        auto jpeg = EncodeImage(grab.value, ImageFormat::Jpeg, 100);
        benchmark::DoNotOptimize(jpeg.value.size());
        spent += std::chrono::steady_clock::now() - start;
        ++n;
    }
    g_results[Name(rect)].grabEncodePaused = static_cast<double>(spent.count()) / static_cast<double>(n);
}

void BM_Cycle(benchmark::State& state)
{
    const QRect rect = RangeOf(state);
    handoff::RangeFrameGrabRect.Set([rect] { return rect; });
    RealTime.SetAutoTransMode(false);
    Measured& m = g_results[Name(rect)];
    // The first cycle of a run also starts the engines' threads and opens their connections; it
    // is shown on its own, and the figures are of the cycles a user repeats after it.
    Process();
    {
        const CycleTimings t = LastCycleTimings();
        m.firstOutside = Ms(t.Total - t.Ocr - LastFanOutTimings().LongestCall, 1);
    }
    for (auto _ : state) {
        Process();
        const CycleTimings t = LastCycleTimings();
        const FanOutTimings f = LastFanOutTimings();
        m.parts.Grab += t.Grab;
        m.parts.Hash += t.Hash;
        m.parts.Encode += t.Encode;
        m.parts.Ocr += t.Ocr;
        m.parts.FanOut += t.FanOut;
        m.parts.Display += t.Display;
        m.parts.Total += t.Total;
        m.lookup += f.Lookup;
        m.engineWait += f.LongestCall;
        ++m.cycles;
    }
}

void BM_UnchangedAutoPoll(benchmark::State& state)
{
    const QRect rect = RangeOf(state);
    handoff::RangeFrameGrabRect.Set([rect] { return rect; });
    RealTime.SetAutoTransMode(true);
    Process(); // the cycle the polls compare with
    int64_t n = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Process();
        ++n;
    }
    g_results[Name(rect)].poll =
        static_cast<double>((std::chrono::steady_clock::now() - start).count()) / static_cast<double>(n);
    RealTime.SetAutoTransMode(false);
}

} // namespace

BENCHMARK(BM_GrabAndEncode)->Args({1920, 1080})->Args({800, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrabAndEncodeAfterPause)
    ->Args({1920, 1080})
    ->Args({800, 200})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_Cycle)->Args({1920, 1080})->Args({800, 200})->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_UnchangedAutoPoll)->Args({800, 200})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The store and the grab file live in a scratch folder of this run.
    const auto scratch =
        std::filesystem::temp_directory_path() / ("tolvi-cycle-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    std::filesystem::current_path(scratch);
    HttpGlobalInit();
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    SqliteInit();
    Peers peers;
    Configure(peers);
    g_grabber = std::make_shared<FakeScreenGrabber>(Desktop());
    SetScreenGrabber(g_grabber);
    {
        Drain drain;
        benchmark::RunSpecifiedBenchmarks();
        std::lock_guard lock(drain.mutex);
        for (const auto& [engine, text] : drain.errors) {
            std::printf("engine error: %s: %s\n", engine.c_str(), text.c_str());
        }
    }

    // Ratio p's goal per range: the small range may carry one fixed hand-out to the engines.
    const std::map<std::string, double> goalP{{"1920x1080", 1.5}, {"800x200", 2.0}};
    std::printf("\n%-10s %8s %8s %8s %8s %8s %8s %8s %8s %8s | %9s %7s | %7s %7s %5s\n", "range", "grab",
                "encode", "hash", "ocr", "lookup", "fan-out", "engines", "display", "cycle", "grab+jpeg",
                "ratio a", "paused", "ratio p", "goal");
    bool allMet = true;
    for (const auto& [name, m] : g_results) {
        if (m.cycles == 0) {
            continue;
        }
        const double outside = Ms(m.parts.Total - m.parts.Ocr - m.engineWait, m.cycles);
        const double paused = m.grabEncodePaused / 1e6;
        const double ratioP = paused > 0 ? outside / paused : 0;
        const auto goal = goalP.find(name);
        const bool met = goal == goalP.end() || (paused > 0 && ratioP <= goal->second);
        allMet = allMet && met;
        std::printf(
            "%-10s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f | %9.2f %7.2f | %7.2f %7.2f %5s\n",
            name.c_str(), Ms(m.parts.Grab, m.cycles), Ms(m.parts.Encode, m.cycles),
            Ms(m.parts.Hash, m.cycles), Ms(m.parts.Ocr, m.cycles), Ms(m.lookup, m.cycles),
            Ms(m.parts.FanOut, m.cycles), Ms(m.engineWait, m.cycles), Ms(m.parts.Display, m.cycles),
            Ms(m.parts.Total, m.cycles), m.grabEncode / 1e6, outside / (m.grabEncode / 1e6), paused, ratioP,
            met ? "met" : "NOT");
    }
    std::printf(
        "(times in ms per cycle; \"engines\" is the longest engine call of each fan-out; ratio a = the "
        "cycle without the OCR call and that wait, over grab+jpeg back to back; ratio p = the same over "
        "grab+jpeg after a 90 ms pause, as a cycle runs them; goal of ratio p <= 1.5 at 1920x1080, "
        "<= 2.0 at 800x200)\n");
    std::printf("ratio p goals: %s\n", allMet ? "met" : "not met");
    for (const auto& [name, m] : g_results) {
        if (m.cycles > 0) {
            std::printf("first cycle of the run, %s (threads started, connections opened; not in the table): "
                        "%.2f ms outside the waits\n",
                        name.c_str(), m.firstOutside);
        }
    }
    const Measured& small = g_results["800x200"];
    if (small.cycles > 0 && small.poll > 0) {
        std::printf("ratio b (unchanged 800x200 auto poll / full cycle): %.3f (poll %.2f ms; goal < 0.1)\n",
                    small.poll / 1e6 / Ms(small.parts.Total, small.cycles), small.poll / 1e6);
    }
    std::filesystem::current_path("/");
    std::filesystem::remove_all(scratch);
    return 0;
}
