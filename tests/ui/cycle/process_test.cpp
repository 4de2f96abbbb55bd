// Whole cycles from a fake grab through the loopback OCR and engines to ResultQueue.

#include "cycle_fixture.h"

#include "../foundation/gui_test_util.h"

#include "api/local_engines.h"
#include "core/atomic_file.h"
#include "core/config/endpoints.h"
#include "core/config/local_yaml_config.h"
#include "core/db/sqlite.h"
#include "core/model/flags.h"
#include "fakes/scratch_folder.h"
#include "ui/platform/screen_grabber.h"
#include "ui/realtime/process.h"
#include "ui/realtime/realtime_state.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/windows/handoff.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>

#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tolvi;
using namespace tolvi::cycletest;

namespace {

const QRect kRange(100, 200, 400, 120);

// A desktop whose range shows a dark bar on its left half, or on its top half.
QImage Desktop(bool top = false)
{
    QImage desktop(1280, 720, QImage::Format_RGB32);
    desktop.fill(Qt::white);
    QPainter painter(&desktop);
    const QRect bar = top ? QRect(kRange.topLeft(), QSize(kRange.width(), kRange.height() / 2))
                          : QRect(kRange.topLeft(), QSize(kRange.width() / 2, kRange.height()));
    painter.fillRect(bar, Qt::darkBlue);
    return desktop;
}

// Serves the GUI thread's events until `done` holds; false after a generous limit.
bool ServeGuiUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(180))
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The cycle's clock in a test: time moves only when the auto loop sleeps, so a minute of polls
// runs in moments. A sleep that would pass the horizon waits there until the test moves it on
// or lets the loop go.
class SteppedClock {
public:
    using Clock = std::chrono::steady_clock;

    SteppedClock()
    {
        SetCycleClockForTest({[this] { return Now(); }, [this](Clock::duration span) { Sleep(span); }});
    }
    ~SteppedClock() { SetCycleClockForTest({}); }
    SteppedClock(const SteppedClock&) = delete;
    SteppedClock& operator=(const SteppedClock&) = delete;

    // Lets the loop run until its clock stands at `at` after the start and it waits there.
    bool RunTo(Clock::duration at)
    {
        {
            std::lock_guard lock(m_mutex);
            m_horizon = kStart + at;
            m_parked = false;
        }
        m_moved.notify_all();
        return ServeGuiUntil([this] {
            std::lock_guard lock(m_mutex);
            return m_parked;
        });
    }

    // Every sleep returns at once from now on.
    void Release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_moved.notify_all();
    }

private:
    static constexpr Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

    Clock::time_point Now() const
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

    void Sleep(Clock::duration span)
    {
        std::unique_lock lock(m_mutex);
        while (!m_released && m_now + span > m_horizon) {
            m_parked = true;
            m_moved.wait(lock);
        }
        if (!m_released) {
            m_now += span;
        }
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_moved;
    Clock::time_point m_now = kStart;
    Clock::time_point m_horizon = kStart;
    bool m_parked = false;
    bool m_released = false;
};

// The auto loop on a thread of its own and on a stepped clock, stopped however the test ends.
class SteppedAutoLoop {
public:
    SteppedAutoLoop()
    {
        RealTime.SetAutoTransMode(true);
        m_thread = std::thread([this] {
            AutoProcess();
            m_ended = true;
        });
    }
    ~SteppedAutoLoop()
    {
        RealTime.SetAutoTransMode(false);
        m_clock.Release();
        ServeGuiUntil([this] { return m_ended.load(); });
        m_thread.join();
    }
    SteppedAutoLoop(const SteppedAutoLoop&) = delete;
    SteppedAutoLoop& operator=(const SteppedAutoLoop&) = delete;

    bool RunTo(std::chrono::milliseconds at) { return m_clock.RunTo(at); }

private:
    SteppedClock m_clock; // first made, last gone: the loop never sleeps on a clock that is gone
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

// What the range frame shows over kRange in cover mode, in range coordinates: two grey overlay
// boxes with white letter strokes where the service's two boxes are, transparent elsewhere.
QImage CoverOverlay()
{
    QImage drawn(kRange.size(), QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    for (const QRect& box : {QRect(QPoint(5, 5), QPoint(200, 25)), QRect(QPoint(5, 35), QPoint(180, 55))}) {
        painter.fillRect(box, QColor(97, 97, 97));
        for (int x = box.left() + 4; x < box.right() - 4; x += 7) {
            painter.fillRect(QRect(x, box.top() + 4, 2, box.height() - 8), Qt::white);
        }
    }
    return drawn;
}

// The screen below a hidden overlay as a window system that repaints late leaves it: the watch of
// the frame says the screen is not yet drawn anew for the first `unclearedLooks` looks, and the
// first `staleGrabs` grabs still show the overlay over the desktop.
class LateRepaint : public FakeScreenGrabber {
public:
    LateRepaint(QImage desktop, int unclearedLooks, int staleGrabs)
        : FakeScreenGrabber(desktop), m_clean(desktop), m_stale(desktop), m_staleGrabs(staleGrabs)
    {
        QPainter(&m_stale).drawImage(kRange.topLeft(), CoverOverlay());
        SetUncoverLooks(unclearedLooks);
    }
    Result<QImage> Grab(const QRect& rect) override
    {
        SetDesktop(GrabCount() < m_staleGrabs ? m_stale : m_clean);
        return FakeScreenGrabber::Grab(rect);
    }

private:
    QImage m_clean;
    QImage m_stale;
    int m_staleGrabs;
};

// Whether `image` shows the desktop's dark bar, not an overlay box, where the first box lies.
bool ShowsTheBarUnderTheFirstBox(const QImage& image)
{
    const QColor c = image.pixelColor(100, 15);
    return c.blue() > 100 && c.red() < 40 && c.green() < 40;
}

class Cycle : public testing::Test {
protected:
    void SetUp() override
    {
        ResetRealTime();
        UseServices(services);
        grabber = std::make_shared<FakeScreenGrabber>(Desktop());
        SetScreenGrabber(grabber);
        services.SetOcrBoxes({Box(5, 5, 200, 25, "Hello there"), Box(5, 35, 180, 55, "general")});
        QObject::connect(
            Hub(), &SignalHub::StatusBarSignal, &context,
            [this](const QString& text) {
                std::lock_guard lock(m_mutex);
                m_status.push_back(text.toStdString());
            },
            Qt::DirectConnection);
        QObject::connect(
            Hub(), &SignalHub::TransImageOverlaySignal, &context, [this] { ++overlays; },
            Qt::DirectConnection);
    }
    void TearDown() override { SetScreenGrabber(nullptr); }

    std::vector<std::string> Status() const
    {
        std::lock_guard lock(m_mutex);
        return m_status;
    }

    // What the text box was sent so far: a marker put after it comes out last.
    std::vector<DisplayTextArgs> Shown()
    {
        ResultQueue.Put({"", "marker"});
        std::vector<DisplayTextArgs> items;
        EXPECT_TRUE(ServeGuiUntil([&] {
            items = display.Items();
            return !items.empty() && items.back().TransType == "marker";
        }));
        if (!items.empty()) {
            items.pop_back();
        }
        display.Clear();
        return items;
    }

    FakeServices services;
    Display display;
    RangeFrameStandIn frame{kRange};
    std::shared_ptr<FakeScreenGrabber> grabber;
    QObject context;
    std::atomic<int> overlays{0};

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_status;
};

} // namespace

TEST_F(Cycle, OneCycleShowsTheOriginalAndTheEngineLineStoresItAndTheMemoryServesTheNext)
{
    RunWhileServingGui([] { Process(); });
    ASSERT_TRUE(display.WaitFor(2));
    const auto items = display.Items();
    ASSERT_EQ(items.size(), 2u);
    // The service merged the lines already; they are joined by line.
    EXPECT_EQ(items[0], (DisplayTextArgs{"Hello there\ngeneral", "original"}));
    EXPECT_EQ(items[1], (DisplayTextArgs{"译:Hello there\n译:general", "tolvi"}));

    // The upload: a JPEG of the range's size with the form's fields.
    const auto uploads = services.Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].jpeg);
    EXPECT_EQ(uploads[0].size, kRange.size());
    EXPECT_EQ(uploads[0].language, "ENG");
    EXPECT_EQ(uploads[0].mergeThreshold, "1.00");
    EXPECT_EQ(uploads[0].recognizeConf, "0.25");
    EXPECT_EQ(SelectTranslations("Hello there\ngeneral").at("tolvi"), "译:Hello there\n译:general");
    EXPECT_EQ(RealTime.LastSourceText(), "Hello there\ngeneral");
    EXPECT_EQ(RealTime.LastOCRBoxes().size(), 2u);
    const auto status = Status();
    ASSERT_GE(status.size(), 3u);
    EXPECT_EQ(status[status.size() - 2], "翻译中...");
    EXPECT_EQ(status.back().rfind("翻译结束, 耗时: ", 0), 0u);
    EXPECT_FALSE(RealTime.CycleRunning());

    display.Clear();
    RunWhileServingGui([] { Process(); });
    ASSERT_TRUE(display.WaitFor(2));
    EXPECT_EQ(display.Items()[1], (DisplayTextArgs{"译:Hello there\n译:general", "tolvi"}));
    EXPECT_EQ(services.TranslationRequests(), 1u);
    EXPECT_EQ(overlays.load(), 0);
}

TEST_F(Cycle, TwoCyclesStartedAtOnceMakeOneOcrRequest)
{
    services.SetOcrBoxes({Box(5, 5, 200, 25, "started twice")});
    services.SetOcrDelay(std::chrono::milliseconds(200));
    RunWhileServingGui([] {
        std::thread first([] { Process(); });
        std::thread second([] { Process(); });
        first.join();
        second.join();
    });
    EXPECT_EQ(services.OcrRequests(), 1u);
    EXPECT_EQ(grabber->GrabCount(), 1);
}

TEST_F(Cycle, AutoModeMakesNoOcrRequestWhileTheImageIsUnchanged)
{
    services.SetOcrBoxes({Box(5, 5, 200, 25, "auto mode words")});
    RealTime.SetAutoTransMode(true);
    RunWhileServingGui([] { Process(); });
    ASSERT_TRUE(display.WaitFor(2));
    EXPECT_EQ(services.TranslationRequests(), 1u);
    const size_t statusAfterFirst = Status().size();
    for (int i = 0; i < 3; ++i) {
        RunWhileServingGui([] { Process(); });
    }
    EXPECT_EQ(services.OcrRequests(), 1u);
    EXPECT_EQ(grabber->GrabCount(), 4);
    EXPECT_EQ(Status().size(), statusAfterFirst);

    // A new picture is recognised; the same text then ends the cycle before the engines.
    grabber->SetDesktop(Desktop(true));
    RunWhileServingGui([] { Process(); });
    EXPECT_EQ(services.OcrRequests(), 2u);
    EXPECT_EQ(services.TranslationRequests(), 1u);
    RealTime.SetAutoTransMode(false);
}

// The loop itself on a still screen: after a change of picture that left the text as it was, the
// polls that follow compare with the new picture and recognise nothing more.
TEST_F(Cycle, AutoLoopRecognisesARangeOnceAfterAChangeThatKeptItsText)
{
    services.SetOcrBoxes({Box(5, 5, 200, 25, "still words")});
    RealTime.SetAutoTransMode(true);
    std::atomic<bool> ended{false};
    std::thread loop([&] {
        AutoProcess();
        ended = true;
    });
    struct Stop {
        std::thread& loop;
        std::atomic<bool>& ended;
        ~Stop()
        {
            RealTime.SetAutoTransMode(false);
            test::PumpUntil([this] { return ended.load(); });
            loop.join();
        }
    } stop{loop, ended};

    ASSERT_TRUE(test::PumpUntil([&] { return services.TranslationRequests() == 1; }));
    grabber->SetDesktop(Desktop(true));
    ASSERT_TRUE(test::PumpUntil([&] { return services.OcrRequests() == 2; }));
    const int grabs = grabber->GrabCount();
    ASSERT_TRUE(test::PumpUntil([&] { return grabber->GrabCount() >= grabs + 20; }));
    EXPECT_EQ(services.OcrRequests(), 2u);
    EXPECT_EQ(services.TranslationRequests(), 1u);
}

// A minute of auto mode on a still range: its picture is read once whether it shows text or
// none; when every reading fails it is tried again only after growing pauses, and the error is
// shown once (a rate-limit error never).
TEST_F(Cycle, AMinuteOfAutoModeOnAStillRangeReadsItOnceAndAFailingReadingOnlyAfterGrowingPauses)
{
    constexpr const char* kMissingData =
        "本机的tesseract没有韩语的识别数据(kor), 请安装软件包tesseract-ocr-kor后重试";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        size_t fewestOcr;
        size_t mostOcr;
        std::vector<std::string> shown; // the texts' starts
    };
    const std::vector<Case> cases = {
        {"text", [] {}, 1, 1, {"still words", "译:still words"}},
        {"no text", [this] { services.SetOcrBoxes({}); }, 1, 1, {}},
        {"every reading fails",
         [this] { services.FailOcr(kMissingData); },
         2,
         6,
         {std::string("在线OCR失败: ") + kMissingData}},
        {"rate limited", [this] { services.FailOcr("请求速率过快, 请稍后再试"); }, 2, 6, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRealTime();
        UseServices(services);
        services.SetOcrBoxes({Box(5, 5, 200, 25, "still words")});
        services.FailOcr("");
        services.Clear();
        display.Clear();
        c.arrange();
        {
            SteppedAutoLoop loop;
            ASSERT_TRUE(loop.RunTo(std::chrono::seconds(60)));
            EXPECT_GE(services.OcrRequests(), c.fewestOcr);
            EXPECT_LE(services.OcrRequests(), c.mostOcr);
            const auto shown = Shown();
            ASSERT_EQ(shown.size(), c.shown.size());
            for (size_t i = 0; i < shown.size(); ++i) {
                EXPECT_EQ(shown[i].Text.rfind(c.shown[i], 0), 0u) << shown[i].Text;
            }
        }
    }
}

// After a failed reading a changed picture, and a picture under another language, is read at
// once and its error shown; the unchanged one waits out its pause, and a reading that answers
// ends the pauses, so the next failure is tried again after 2 s.
TEST_F(Cycle, AfterAFailedReadingAChangeIsReadAtOnceAndAnAnswerEndsThePause)
{
    using std::chrono::milliseconds;
    services.FailOcr("识别服务暂不可用");
    SteppedAutoLoop loop;
    ASSERT_TRUE(loop.RunTo(milliseconds(1000)));
    EXPECT_EQ(services.OcrRequests(), 1u);
    EXPECT_EQ(Shown().size(), 1u);

    grabber->SetDesktop(Desktop(true));
    ASSERT_TRUE(loop.RunTo(milliseconds(1200)));
    EXPECT_EQ(services.OcrRequests(), 2u) << "a changed picture";
    EXPECT_EQ(Shown().size(), 1u);

    GlobalUserConfig.Update([](UserConfig& c) { c.Language = "JAP"; });
    ASSERT_TRUE(loop.RunTo(milliseconds(1400)));
    EXPECT_EQ(services.OcrRequests(), 3u) << "another language";
    EXPECT_EQ(Shown().size(), 1u);

    // Three failures in a row: the unchanged picture waits 8 s, and is then read.
    services.FailOcr("");
    services.SetOcrBoxes({Box(5, 5, 200, 25, "back again")});
    ASSERT_TRUE(loop.RunTo(milliseconds(9000)));
    EXPECT_EQ(services.OcrRequests(), 3u);
    ASSERT_TRUE(loop.RunTo(milliseconds(9500)));
    EXPECT_EQ(services.OcrRequests(), 4u);
    EXPECT_EQ(Shown().size(), 2u) << "the source and its translation";

    services.FailOcr("识别服务暂不可用");
    grabber->SetDesktop(Desktop());
    ASSERT_TRUE(loop.RunTo(milliseconds(9700)));
    EXPECT_EQ(services.OcrRequests(), 5u);
    EXPECT_EQ(Shown().size(), 1u);
    ASSERT_TRUE(loop.RunTo(milliseconds(11000)));
    EXPECT_EQ(services.OcrRequests(), 5u);
    ASSERT_TRUE(loop.RunTo(milliseconds(12000)));
    EXPECT_EQ(services.OcrRequests(), 6u) << "2 s after the first failure since the answer";
    EXPECT_TRUE(Shown().empty()) << "the same error of the same picture";
}

TEST_F(Cycle, CoverModeHidesTheFrameForTheGrabAndRaisesTheOverlay)
{
    services.SetOcrBoxes({Box(5, 5, 200, 25, "cover one"), Box(5, 35, 180, 55, "cover two")});
    RealTime.SetCoverMode(true);
    RunWhileServingGui([] { Process(); });
    ASSERT_TRUE(display.WaitFor(2));
    EXPECT_EQ(frame.hidden.load(), 1);
    EXPECT_EQ(frame.shown.load(), 1);
    EXPECT_EQ(overlays.load(), 1);
    const auto boxes = RealTime.LastOCRBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Coordinate.UpperLeft, (std::vector<int>{5, 5}));
    EXPECT_EQ(RealTime.Snapshot().LastTranslationType, "tolvi");
    RealTime.SetCoverMode(false);
}

TEST_F(Cycle, ACoverGrabIsTakenOnceTheScreenBelowNoLongerShowsTheOverlay)
{
    struct Case {
        const char* name;
        bool drawn; // the frame showed overlay boxes over the range
        int unclearedLooks;
        int staleGrabs;
        int grabs; // what it takes: one grab a look once the watch says the screen is drawn anew
    };
    const Case cases[] = {
        {"nothing of the frame over the range", false, 0, 0, 1},
        {"nothing over the range, the frame not gone for two looks", false, 2, 0, 1},
        {"an overlay the screen below has repainted already", true, 0, 0, 1},
        {"the screen not drawn anew for two looks", true, 2, 0, 1},
        // A window system that showed the overlay again after the watch saw it drawn anew.
        {"the overlay left for three grabs all the same", true, 2, 3, 4},
    };
    RealTime.SetCoverMode(true);
    for (const Case& c : cases) {
        services.Clear();
        frame.drawn = c.drawn ? CoverOverlay() : QImage();
        const auto late = std::make_shared<LateRepaint>(Desktop(), c.unclearedLooks, c.staleGrabs);
        SetScreenGrabber(late);
        RunWhileServingGui([] { Process(); });
        const auto uploads = services.Uploads();
        ASSERT_EQ(uploads.size(), 1u) << c.name;
        EXPECT_TRUE(ShowsTheBarUnderTheFirstBox(uploads[0].image)) << c.name;
        EXPECT_EQ(late->GrabCount(), c.grabs) << c.name;
        EXPECT_EQ(late->UncoverLooks(), c.unclearedLooks + c.grabs) << c.name;
        EXPECT_EQ(frame.hidden.load(), frame.shown.load()) << c.name;
        EXPECT_FALSE(Shown().empty()) << c.name;
    }
    RealTime.SetCoverMode(false);
}

TEST_F(Cycle, ACoverGrabThatStillShowsTheOverlayAfterASecondSkipsTheCycleQuietly)
{
    struct Case {
        const char* name;
        int unclearedLooks;
        int staleGrabs;
    };
    constexpr int kEver = std::numeric_limits<int>::max();
    const Case cases[] = {
        {"the screen never drawn anew", kEver, 0},
        {"drawn anew, and every grab holds the overlay", 0, kEver},
    };
    RealTime.SetCoverMode(true);
    frame.drawn = CoverOverlay();
    for (const Case& c : cases) {
        ResetRealTime();
        RealTime.SetCoverMode(true);
        services.Clear();
        frame.hidden = 0;
        frame.shown = 0;
        SetScreenGrabber(std::make_shared<LateRepaint>(Desktop(), c.unclearedLooks, c.staleGrabs));
        RunWhileServingGui([] { Process(); });
        EXPECT_EQ(services.OcrRequests(), 0u) << c.name;
        EXPECT_TRUE(Shown().empty()) << c.name << ": nothing in the text box, which auto mode would fill";
        EXPECT_FALSE(RealTime.IsTransError()) << c.name;
        ASSERT_FALSE(Status().empty()) << c.name;
        EXPECT_EQ(Status().back(), "贴图下的画面未刷新, 已跳过本次识别...") << c.name;
        EXPECT_EQ(frame.hidden.load(), 1) << c.name;
        EXPECT_EQ(frame.shown.load(), 1) << c.name;
        EXPECT_TRUE(RealTime.LastGrabTime().has_value())
            << c.name << ": the next cover auto grab keeps its spacing";
    }
    RealTime.SetCoverMode(false);
}

TEST_F(Cycle, TheGrabAfterARangeDragWaitsUntilTheSelectionHasLeftTheScreen)
{
    struct Case {
        const char* name;
        int unclearedLooks;
        bool grabbed;
    };
    const Case cases[] = {
        {"gone at once", 0, true},
        {"the screen drawn anew after three looks", 3, true},
        {"never drawn anew: the cycle is skipped", std::numeric_limits<int>::max(), false},
    };
    for (const Case& c : cases) {
        services.Clear();
        const auto late = std::make_shared<LateRepaint>(Desktop(), c.unclearedLooks, 0);
        SetScreenGrabber(late);
        QWidget selection;
        selection.setGeometry(0, 0, 640, 480);
        GrabOnceGone(&selection);
        RunWhileServingGui([] { Process(); });
        EXPECT_EQ(services.OcrRequests(), c.grabbed ? 1u : 0u) << c.name;
        EXPECT_EQ(late->GrabCount(), c.grabbed ? 1 : 0) << c.name << ": no grab before the screen cleared";
        if (c.grabbed) {
            EXPECT_EQ(late->UncoverLooks(), c.unclearedLooks + 1) << c.name;
        } else {
            ASSERT_FALSE(Status().empty()) << c.name;
            EXPECT_EQ(Status().back(), "贴图下的画面未刷新, 已跳过本次识别...") << c.name;
        }
        // The watch is for one grab only.
        const int looks = late->UncoverLooks();
        RunWhileServingGui([] { Process(); });
        EXPECT_EQ(late->UncoverLooks(), looks) << c.name;
    }
}

TEST_F(Cycle, ErrorsBeforeTheEnginesShowTheirTextAndSetTheFlags)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string shown; // empty: nothing shown
        std::string status;
        bool error;
    };
    const std::vector<Case> cases = {
        {"no OCR source", [] { GlobalUserConfig.Update([](UserConfig& c) { c.OnlineOCR = false; }); },
         "OCR错误: 未开启任何OCR, 请在[设置]-[识别设定]内开启要使用的OCR", "", true},
        {"no range", [] { handoff::RangeFrameGrabRect.Set([] { return QRect(); }); },
         "无效的翻译范围, 还未选取翻译范围, 请先使用范围键框选要翻译的屏幕区域", "", true},
        {"range on a screen that is gone", [] { handoff::RangeFrameOffScreen.Set([] { return true; }); },
         "翻译范围不在屏幕内, 请重新框选", "", true},
        {"no text", [this] { services.SetOcrBoxes({}); }, "", "未识别到文字内容...", false},
        {"OCR refused", [] { GlobalLocalYamlConfig.Update([](auto& c) { c.UserToken = "stale"; }); },
         "在线OCR失败: 登录已失效", "OCR识别失败...", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRealTime();
        UseServices(services);
        services.SetOcrBoxes({Box(5, 5, 200, 25, "Hello there")});
        handoff::RangeFrameGrabRect.Set([] { return kRange; });
        handoff::RangeFrameOffScreen.Set({});
        display.Clear();
        c.arrange();
        RunWhileServingGui([] { Process(); });
        if (!c.shown.empty()) {
            ASSERT_TRUE(display.WaitFor(1));
            EXPECT_EQ(display.Items()[0].TransType, "original");
            EXPECT_EQ(display.Items()[0].Text.rfind(c.shown, 0), 0u) << display.Items()[0].Text;
        } else {
            EXPECT_TRUE(display.Items().empty());
        }
        if (!c.status.empty()) {
            EXPECT_EQ(Status().back(), c.status);
        }
        EXPECT_EQ(RealTime.IsTransError(), c.error);
        EXPECT_FALSE(RealTime.CycleRunning());
    }
}

TEST_F(Cycle, TheLocalProgramReadsTheGrabFileAndBaiduFetchesItsTokenOnce)
{
    api::OCRApiURL.Set(services.LocalOcrUrl());
    SetEndpointOverride(Endpoints::BaiduAipURL, services.BaiduBase());
    services.SetOcrBoxes({Box(5, 5, 200, 25, "local line"), Box(5, 30, 180, 50, "joined")});
    GlobalUserConfig.Update([](UserConfig& c) {
        c.OnlineOCR = false;
        c.OfflineOCR = true;
    });
    RunWhileServingGui([] { Process(); });
    ASSERT_TRUE(display.WaitFor(2));
    // The local program's lines are merged here: one paragraph, corners cut to whole pixels.
    EXPECT_EQ(display.Items()[0], (DisplayTextArgs{"local line joined", "original"}));
    const auto uploads = services.Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].source, "local");
    EXPECT_TRUE(uploads[0].jpeg);
    EXPECT_EQ(uploads[0].size, kRange.size());
    const auto boxes = RealTime.LastOCRBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Coordinate.LowerRight, (std::vector<int>{200, 50}));

    GlobalUserConfig.Update([](UserConfig& c) {
        c.OfflineOCR = false;
        c.BaiduOCR = true;
        c.OCR.Key = "ocr-key";
        c.OCR.Secret = "ocr-secret";
        c.AccessToken.clear();
    });
    for (int i = 0; i < 2; ++i) {
        display.Clear();
        RunWhileServingGui([] { Process(); });
        // The line and the engine's result: a result still being recorded must not land in the
        // next round's list.
        ASSERT_TRUE(display.WaitFor(2));
        EXPECT_EQ(display.Items()[0], (DisplayTextArgs{"first\nsecond", "original"}));
        EXPECT_TRUE(RealTime.LastOCRBoxes().empty());
    }
    EXPECT_EQ(services.BaiduTokenRequests(), 1u);
    EXPECT_EQ(services.BaiduOcrRequests(), 2u);
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.AccessToken; }), "bd-token");
    EXPECT_EQ(services.OcrRequests(), 0u);
    SetEndpointOverride(Endpoints::BaiduAipURL, "http://127.0.0.1:9");
    api::OCRApiURL.Set("http://127.0.0.1:6666/ocr/api");
}

TEST_F(Cycle, TheProgramsWindowsOverTheRangeArePaintedOutOfTheGrab)
{
    services.SetOcrBoxes({Box(5, 5, 200, 25, "painted out")});
    grabber->SetDesktop([] {
        QImage white(1280, 720, QImage::Format_RGB32);
        white.fill(Qt::white);
        return white;
    }());
    // The translation window covers the middle of the range.
    QWidget translation;
    QWidget* window = &translation;
    handoff::TranslationWindow.Set([window]() -> QWidget* { return window; });
    handoff::TranslationFrameRect.Set([window] { return window->geometry(); });
    const QRect over(kRange.center() - QPoint(50, 20), QSize(100, 40));
    window->setGeometry(over);
    window->show();
    SetTranslationGeometry(window->geometry(), 0);
    SetRangeFrameGeometry(kRange);
    const auto centreOfNextGrab = [this] {
        services.Clear();
        RunWhileServingGui([] { Process(); });
        const auto uploads = services.Uploads();
        return uploads.size() == 1 ? qGray(uploads[0].centre) : -1;
    };
    EXPECT_LT(centreOfNextGrab(), 30);

    // In cover mode the window is not painted out.
    RealTime.SetCoverMode(true);
    EXPECT_GT(centreOfNextGrab(), 225);
    RealTime.SetCoverMode(false);

    // Hidden, it is not on the screen, though its last place is still known.
    window->hide();
    EXPECT_GT(centreOfNextGrab(), 225);

    // Any other window of the program there is painted out too.
    QLabel box(QStringLiteral("未识别到文字内容"));
    box.setGeometry(over);
    box.show();
    EXPECT_LT(centreOfNextGrab(), 30);
    box.hide();

    handoff::TranslationWindow.Set({});
    handoff::TranslationFrameRect.Set({});
    SetTranslationGeometry(std::nullopt, 0);
    SetRangeFrameGeometry(std::nullopt);
}

TEST(GrabFile, IsTheJpegReadBackAndNeverWrittenThroughWhatElseIsAtItsName)
{
    namespace fs = std::filesystem;
    const testkit::ScratchFolder scratch("tolvi-grab-file");
    const fs::path& dir = scratch.Path();
    ASSERT_FALSE(dir.empty());
    const std::string path = (dir / "tolvi_image.jpg").string();
    const std::string victim = (dir / "victim").string();
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"nothing there", [] {}},
        {"the last cycle's bigger file", [&] { WriteFileAtomic(path, std::string(200000, 'x')); }},
        {"a link to another file", [&] { fs::create_symlink(victim, path); }},
        {"a second name of another file", [&] { fs::create_hard_link(victim, path); }},
        {"a pipe with no reader", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        WriteFileAtomic(victim, "keep");
        c.arrange();
        const Result<std::string> bytes = SaveGrab(image, path);
        ASSERT_TRUE(bytes.Ok()) << bytes.error.Text();
        EXPECT_EQ(ReadWholeFile(path).value, bytes.value);
        EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(bytes.value), "JPG").size(), image.size());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(fs::hard_link_count(path), 1u);
        EXPECT_EQ(ReadWholeFile(victim).value, "keep");
    }
}
