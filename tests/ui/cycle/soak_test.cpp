// Real-time auto mode for minutes with every engine on, against the loopback services and vendor
// fakes, over a range whose picture and text change at every cycle, while one engine (彩云,
// behind a misbehaving peer) fails a different way every few cycles. It checks what a long
// session must keep: memory and open files flat after the warm-up, every translation that
// succeeded in the history once, every failure told and never stored, and a GUI thread that
// answers in time. TOLVI_SOAK_SECONDS sets the length (a minute by default; 1800 for the long run);
// TOLVI_SOAK_GUI_LIMIT_MS bounds the GUI thread's whole waits too, for a machine kept quiet.

#include "cycle_fixture.h"

#include "../../api/vendors/vendor_fakes.h"

#include "api/translation_bound.h"
#include "core/config/endpoints.h"
#include "core/db/sqlite.h"
#include "fakes/engine_door.h"
#include "ui/display/display.h"
#include "ui/platform/screen_grabber.h"
#include "ui/realtime/process.h"
#include "ui/realtime/realtime_state.h"
#include "ui/realtime/result_queue.h"
#include "ui/realtime/translate.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/translation/translation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <vector>

using namespace tolvi;
using namespace tolvi::cycletest;
using tolvi::testing::ScopedEndpoint;
using Clock = std::chrono::steady_clock;

namespace {

const QRect kRange(100, 200, 400, 120);

long EnvNumber(const char* name, long fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

long RssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// What the heap holds allocated, apart from the freed memory that the allocator keeps for reuse
// (which RSS counts too).
long HeapKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

int OpenFiles()
{
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            n += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return n - 1; // the listing's own
}

// A desktop whose range differs from the last cycle's picture as a new page of text would.
QImage Page(int n)
{
    QImage desktop(1280, 720, QImage::Format_RGB32);
    desktop.fill(Qt::white);
    QPainter painter(&desktop);
    const int stripes = 2 + n % 7;
    for (int i = 0; i < stripes; ++i) {
        const QColor ink = QColor::fromHsv((n * 47 + i * 31) % 360, 255, n % 2 ? 90 : 200);
        painter.fillRect(QRect(kRange.left() + i * kRange.width() / stripes, kRange.top(),
                               kRange.width() / stripes / 2 + 4, kRange.height()),
                         ink);
    }
    return desktop;
}

// The failures 彩云 takes turns at, one every few cycles.
constexpr testkit::Misbehaviour kFailures[] = {
    testkit::Misbehaviour::Huge,    testkit::Misbehaviour::Reset,      testkit::Misbehaviour::Html500,
    testkit::Misbehaviour::TooMany, testkit::Misbehaviour::WrongShape, testkit::Misbehaviour::Hang,
};
constexpr int kCyclesPerFailure = 4;
// The longest the program may hold the GUI thread: a wait the user notices begins about there.
// Under AddressSanitizer every step costs two to three times as much, and the bound with it (a
// hold of 149 ms was seen there on eight busy cores); the plain run keeps the user's bound.
#ifdef __SANITIZE_ADDRESS__
constexpr long kGuiHeldLimitMs = 300;
#else
constexpr long kGuiHeldLimitMs = 100;
#endif
// What the heap may grow by per row of the history: the store keeps an index of its rows in
// memory (their ids, the sources for the similarity lookup).
constexpr long kHeapPerRowBytes = 64;
struct Shown {
    std::string text;
    std::string type;
};

TEST(Soak, AutoModeWithEveryEngineOnAndOneMisbehavingStaysFlatStoresSuccessesOnceAndTellsFailures)
{
    const auto length = std::chrono::seconds(EnvNumber("TOLVI_SOAK_SECONDS", 60));
    const auto warmUp = std::min<Clock::duration>(std::chrono::seconds(60), length / 3);
    const long guiLimitMs = EnvNumber("TOLVI_SOAK_GUI_LIMIT_MS", 0);

    ResetRealTime();
    FakeServices services;
    UseServices(services);
    using namespace tolvi::testing;
    TencentFake tencent("tc-id", "tc-key");
    HuoshanFake huoshan("hs-ak", "hs-sk");
    AliyunFake aliyun("al-id", "al-secret");
    BaiduFake baidu("bd-app", "bd-key", "", "", "", "");
    YoudaoFake youdao("yd-app", "yd-secret");
    std::string microsoftKey(64, '\0');
    for (int i = 0; i < 64; ++i) {
        microsoftKey[static_cast<size_t>(i)] = static_cast<char>(i * 7 + 3);
    }
    setenv("TOLVI_MICROSOFT_SIGNING_KEY", Base64Of(microsoftKey).c_str(), 1);
    MicrosoftFake microsoft(microsoftKey);
    CaiyunFake caiyun("cy-token");
    XiaoniuFake xiaoniu("xn-key");
    testkit::EngineDoor door(caiyun.BaseURL());
    const ScopedEndpoint endpoints[] = {
        {std::string(Endpoints::TencentTmtURL), tencent.BaseURL()},
        {std::string(Endpoints::HuoshanTranslateURL), huoshan.BaseURL()},
        {std::string(Endpoints::AliyunMtURL), aliyun.BaseURL()},
        {std::string(Endpoints::BaiduTranslateURL), baidu.BaseURL()},
        {std::string(Endpoints::YoudaoURL), youdao.BaseURL()},
        {std::string(Endpoints::MicrosoftTranslatorURL), microsoft.BaseURL()},
        {std::string(Endpoints::CaiyunURL), door.Url()},
        {std::string(Endpoints::XiaoniuURL), xiaoniu.BaseURL()},
    };
    GlobalUserConfig.Update([&](UserConfig& c) {
        c.ShowColorType = false;
        c.MicrosoftUse = true;
        c.TencentUse = true;
        c.TencentAPI = {"tc-id", "tc-key"};
        c.BaiduUse = true;
        c.BaiduAPI = {"bd-app", "bd-key"};
        c.CaiyunPrivateUse = true;
        c.CaiyunAPI = "cy-token";
        c.ChatgptPrivateUse = true;
        c.AliyunPrivateUse = true;
        c.AliyunAPI = {"al-id", "al-secret"};
        c.YoudaoPrivateUse = true;
        c.YoudaoAPI = {"yd-app", "yd-secret"};
        c.XiaoniuPrivateUse = true;
        c.XiaoniuAPI = "xn-key";
        c.HuoshanPrivateUse = true;
        c.HuoshanAPI = {"hs-ak", "hs-sk"};
        c.TgwUse = true;
        c.TgwApiAddr = services.LocalChatUrl();
        c.LlamaUse = true;
        c.LlamaApiAddr = services.LocalChatUrl();
        // Only the very same text counts as the last one: every cycle's line is new.
        c.TextSimilarity = 100;
        for (GeneralLLMKey* slot : {&c.GeneralLLMKey_1, &c.GeneralLLMKey_2}) {
            slot->SwitchUse = true;
            slot->ApiKey = "sk-chat";
            slot->ApiAddr = services.ChatUrl();
            slot->Model = "chat-test";
            slot->Prompt = "translate";
            slot->IsJsonParseFormat = 1;
            slot->ContextCount = 1;
        }
    });
    const UserConfig cfg = GlobalUserConfig.Snapshot();
    std::set<std::string> engines;
    for (const TranslationEngine& e : TranslationEngines()) {
        if (e.IsOn(cfg)) {
            engines.insert(e.Id);
        }
    }

    auto grabber = std::make_shared<FakeScreenGrabber>(Page(0));
    SetScreenGrabber(grabber);
    RangeFrameStandIn frame{kRange};
    GlobalTranslation().UI();
    GlobalTranslation().Window->show();
    std::mutex shownMutex;
    std::vector<Shown> shown;
    SetDisplayTextHandler([&](const std::string& text, const std::string& type) {
        {
            std::lock_guard lock(shownMutex);
            shown.push_back({text, type});
        }
        DisplayText(text, type);
    });
    DisplayLoop display;
    RealTime.SetAutoTransMode(true);
    std::atomic<bool> loopEnded{false};
    std::thread loop([&] {
        AutoProcess();
        loopEnded = true;
    });
    struct Stop {
        std::atomic<bool>& loopEnded;
        std::thread& loop;
        ~Stop()
        {
            RealTime.SetAutoTransMode(false);
            while (!loopEnded) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
            loop.join();
            SetDisplayTextHandler(&DisplayText);
            SetScreenGrabber(nullptr);
            unsetenv("TOLVI_MICROSOFT_SIGNING_KEY");
        }
    } stop{loopEnded, loop};

    // Line n is on the range from cycle n on; what 彩云 did in that cycle. The test keeps a few
    // bytes per cycle only: what it held of every cycle would grow with the run and hide the
    // program's own memory.
    const auto lineOf = [](int n) { return "soak line " + std::to_string(n) + " reads on"; };
    const std::vector<std::string> engineIds(engines.begin(), engines.end());
    std::vector<testkit::Misbehaviour> doorOf;
    std::vector<uint32_t> succeededOf; // per cycle, a bit per engine of engineIds
    const auto showCycle = [&](int n) {
        const testkit::Misbehaviour mode = n % kCyclesPerFailure == kCyclesPerFailure - 1
                                               ? kFailures[(n / kCyclesPerFailure) % std::size(kFailures)]
                                               : testkit::Misbehaviour::Pass;
        // The vendor fakes' clocks stand where they were made; their windows for a signature's
        // time are minutes long.
        for (FakeServer* fake : std::initializer_list<FakeServer*>{&tencent, &huoshan, &aliyun, &baidu,
                                                                   &youdao, &microsoft, &caiyun, &xiaoniu}) {
            fake->now = std::chrono::system_clock::now();
            fake->ClearRequests();
        }
        // The peers' records of what they saw (every upload's picture among them) would grow
        // with the run and hide the program's own memory.
        services.Clear();
        doorOf.push_back(mode);
        door.SetMode(mode);
        services.SetOcrBoxes({Box(5, 5, 390, 40, lineOf(n))});
        grabber->SetDesktop(Page(n));
    };
    // The engines' items of line n, once every engine has one; what was shown before goes then.
    const auto itemsOf = [&](int n, std::map<std::string, std::string>& out) {
        std::lock_guard lock(shownMutex);
        out.clear();
        bool after = false;
        for (const Shown& s : shown) {
            if (s.type == "original") {
                after = s.text == lineOf(n);
            } else if (after) {
                out[s.type] = s.text;
            }
        }
        if (out.size() != engines.size()) {
            return false;
        }
        shown.clear();
        return true;
    };

    // The figures of the run every half minute: a growth shows when it started and whether it
    // levels off.
    struct Sample {
        long seconds;
        long rssKiB;
        long heapKiB;
        int files;
    };
    std::vector<Sample> samples;
    GuiDelayMeter meter;
    const auto start = Clock::now();
    const auto secondsSinceStart = [&] {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
    };
    long rssWarm = 0;
    long heapWarm = 0;
    size_t successesWarm = 0;
    int filesWarm = 0;
    GuiDelayMeter::Wait guiInWarmUp;
    bool warm = false;
    int cycles = 0;
    size_t successes = 0;
    size_t failures = 0;
    std::vector<std::string> untold;
    std::map<std::string, int> failuresOf;       // per engine
    std::map<std::string, std::string> sampleOf; // an engine's first failure
    showCycle(0);
    while (Clock::now() - start < length) {
        std::map<std::string, std::string> items;
        const auto cycleStart = Clock::now();
        // The loop sleeps between events as the program's own does (the meter's timer wakes it
        // every few milliseconds): a thread that spins counts as busy with the scheduler and waits
        // longer for a CPU whenever the machine is full.
        while (!itemsOf(cycles, items) && Clock::now() - cycleStart < std::chrono::seconds(60)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        ASSERT_EQ(items.size(), engines.size())
            << "cycle " << cycles << " (" << MisbehaviourName(doorOf[cycles])
            << ") did not show every engine";
        const std::string line = lineOf(cycles);
        uint32_t succeeded = 0;
        for (size_t e = 0; e < engineIds.size(); ++e) {
            const std::string& engine = engineIds[e];
            const std::string& text = items[engine];
            if (text.find(line) != std::string::npos) {
                ++successes;
                succeeded |= uint32_t{1} << e;
            } else {
                ++failures;
                if (failuresOf[engine]++ == 0) {
                    sampleOf[engine] = text.substr(0, 160) + " (" + MisbehaviourName(doorOf[cycles]) + ")";
                }
                if (text.empty()) {
                    const std::string kind = MisbehaviourName(doorOf[cycles]);
                    untold.push_back(line + " " + engine + " (" + kind + ")");
                }
            }
        }
        succeededOf.push_back(succeeded);
        if (samples.empty() || secondsSinceStart() >= samples.back().seconds + 30) {
            samples.push_back({secondsSinceStart(), RssKiB(), HeapKiB(), OpenFiles()});
        }
        if (!warm && Clock::now() - start >= warmUp) {
            warm = true;
            rssWarm = RssKiB();
            heapWarm = HeapKiB();
            successesWarm = successes;
            filesWarm = OpenFiles();
            guiInWarmUp = meter.LongestWait();
            meter.Reset();
        }
        ++cycles;
        showCycle(cycles);
    }
    RealTime.SetAutoTransMode(false);
    const long rssEnd = RssKiB();
    const long heapEnd = HeapKiB();
    const int filesEnd = OpenFiles();
    samples.push_back({secondsSinceStart(), rssEnd, heapEnd, filesEnd});
    const GuiDelayMeter::Wait guiLongest = meter.LongestWait();
    const GuiDelayMeter::Wait guiHeld = meter.LongestHeld();
    const long guiP99 = meter.Percentile(0.99).count();

    // The history: every success once, nothing of a failure.
    const Result<std::vector<Translations>> rows = SelectTranslationsAfter(0, 1 << 30);
    ASSERT_TRUE(rows.error.Ok()) << rows.error.Text();
    std::map<std::string, int> stored;
    for (const Translations& row : rows.value) {
        ++stored[row.Src + "\x1f" + row.TransType];
    }
    size_t missing = 0;
    size_t twice = 0;
    std::map<std::string, int> failureStored; // per kind of failure
    for (int n = 0; n < cycles; ++n) {
        for (size_t e = 0; e < engineIds.size(); ++e) {
            const auto row = stored.find(lineOf(n) + "\x1f" + engineIds[e]);
            if ((succeededOf[n] >> e & 1) != 0) {
                missing += row == stored.end() ? 1 : 0;
                twice += row != stored.end() && row->second != 1 ? 1 : 0;
            } else if (row != stored.end() && doorOf[n] != testkit::Misbehaviour::Pass) {
                ++failureStored[MisbehaviourName(doorOf[n])];
            }
        }
    }

    std::printf(
        "soak: %ld s, %d cycles, %zu engines on, %zu successes, %zu failures shown, %zu history rows\n",
        secondsSinceStart(), cycles, engines.size(), successes, failures, rows.value.size());
    std::printf(
        "soak: RSS %ld KiB after the warm-up, %ld KiB at the end; heap %ld KiB after the warm-up, %ld "
        "KiB at the end; open files %d after the warm-up, %d at the end\n",
        rssWarm, rssEnd, heapWarm, heapEnd, filesWarm, filesEnd);
    std::printf("soak: by second, RSS KiB / heap KiB / open files:");
    for (const Sample& s : samples) {
        std::printf(" %ld:%ld/%ld/%d", s.seconds, s.rssKiB, s.heapKiB, s.files);
    }
    std::printf("\n");
    const auto printWait = [](const char* what, const GuiDelayMeter::Wait& w) {
        std::printf("soak: %s %lld ms (the thread running %lld ms, waiting for a CPU %lld ms)\n", what,
                    static_cast<long long>(w.total.count()), static_cast<long long>(w.running.count()),
                    static_cast<long long>(w.waitingForCpu.count()));
    };
    printWait("longest GUI-thread wait in the warm-up", guiInWarmUp);
    printWait("longest GUI-thread wait after it", guiLongest);
    printWait("longest GUI-thread wait after it not for a CPU", guiHeld);
    std::printf("soak: GUI-thread wait after the warm-up, 99th percentile %ld ms\n", guiP99);
    for (const auto& [engine, n] : failuresOf) {
        std::printf("soak: %s failed %d times, first: %s\n", engine.c_str(), n, sampleOf[engine].c_str());
    }
    for (const auto& [kind, n] : failureStored) {
        std::printf("soak: %d failed answers of kind \"%s\" were stored as translations\n", n, kind.c_str());
    }

    EXPECT_GT(cycles, static_cast<int>(std::size(kFailures)) * kCyclesPerFailure / 2);
    EXPECT_EQ(missing, 0u) << "successes shown but not in the history";
    EXPECT_EQ(twice, 0u) << "successes stored more than once";
    EXPECT_TRUE(untold.empty()) << untold.size()
                                << " failures shown as an empty row, first: " << untold.front();
    EXPECT_TRUE(failureStored.empty()) << "failed answers in the history (see the lines above)";
#ifndef __SANITIZE_ADDRESS__
    // Under AddressSanitizer freed memory waits in its quarantine, so the figures say nothing. The
    // heap grows with the history only; RSS also holds what the allocator keeps of freed blocks
    // in each thread's arena, which a runaway answer's reply buffer grows now and then by a few MB.
    const long rowsAfterWarm = static_cast<long>(successes - successesWarm);
    EXPECT_LT(heapEnd - heapWarm, 8 * 1024 + rowsAfterWarm * kHeapPerRowBytes / 1024)
        << "the heap grew after the warm-up by more than the history's index (" << rowsAfterWarm << " rows)";
    EXPECT_LT(rssEnd - rssWarm, 32 * 1024) << "memory grew after the warm-up";
#endif
    EXPECT_LE(filesEnd - filesWarm, 8) << "open files grew after the warm-up";
    // A wait for a CPU is the machine's, not the program's: on a machine full of other work the
    // GUI thread waited over a second for one while it held itself for a few milliseconds.
    EXPECT_LE(guiHeld.Held().count(), kGuiHeldLimitMs) << "the program held the GUI thread";
    if (guiLimitMs > 0) {
        EXPECT_LT(guiLongest.total.count(), guiLimitMs) << "the GUI thread was kept waiting";
    }
}

} // namespace
