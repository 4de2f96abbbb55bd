// Cover-mode cycles with the real range frame and overlay over a window that repaints slowly,
// as a busy game does, while every core is kept busy: before each cycle the overlay is on the
// screen, and no grab that reaches the OCR holds any of it. With TOLVI_SCREENSHOT_DIR set, the
// test also writes a picture of the overlay on the screen and of the last grab.

#include "cycle_fixture.h"

#include "core/config/local_yaml_config.h"
#include "fakes/busy_machine.h"
#include "image/pixel_match.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/range/range_frame.h"
#include "ui/range/range_wiring.h"
#include "ui/realtime/process.h"
#include "ui/realtime/realtime_state.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/windows/handoff.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

using namespace tolvi;
using namespace tolvi::cycletest;
using test::BusyMachine;
using test::PumpUntil;

namespace {

const QRect kSlowWindow(60, 60, 760, 420);
const QColor kSlowColour(240, 140, 20);
constexpr int kCycles = 12;

// The slow window's program, ended however the test ends.
class SlowWindow {
public:
    SlowWindow(QRect at, int minMs, int maxMs)
    {
        m_process.start(QStringLiteral(TOLVI_BINARY_DIR "/bin/tolvi-slow-window"),
                        {QString::number(at.x()), QString::number(at.y()), QString::number(at.width()),
                         QString::number(at.height()), QString::number(minMs), QString::number(maxMs),
                         kSlowColour.name().mid(1)});
        m_process.waitForStarted(30000);
    }
    ~SlowWindow()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }
    SlowWindow(const SlowWindow&) = delete;
    SlowWindow& operator=(const SlowWindow&) = delete;
    bool Running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

QImage RootGrab(const QRect& rect)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
        .toImage();
}

// The share of the pixels of `image` within `tolerance` of `colour` in each channel.
double ShareOf(const QImage& image, QColor colour, int tolerance)
{
    if (image.isNull()) {
        return 0;
    }
    long long near = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            near += std::abs(c.red() - colour.red()) <= tolerance &&
                    std::abs(c.green() - colour.green()) <= tolerance &&
                    std::abs(c.blue() - colour.blue()) <= tolerance;
        }
    }
    return static_cast<double>(near) / (static_cast<double>(image.width()) * image.height());
}

TEST(CoverX11, NoGrabUnderASlowlyRepaintingWindowHoldsTheOverlay)
{
    ResetRealTime();
    FakeServices services;
    UseServices(services);
    GlobalUserConfig.Update([](UserConfig& c) {
        c.FontType = "DejaVu Sans";
        c.FontColor.Tolvi = "#FF69B4";
    });
    services.SetOcrBoxes({Box(10, 10, 330, 60, "Nice weather"), Box(10, 80, 280, 130, "today")});
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
        c.Range1 = {170, 460, 180, 160};
        c.RangeIndex = 1;
    });
    Display display;
    std::atomic<int> skipped{0};
    QObject context;
    QObject::connect(
        Hub(), &SignalHub::StatusBarSignal, &context,
        [&](const QString& text) {
            skipped += text == QStringLiteral("贴图下的画面未刷新, 已跳过本次识别...");
        },
        Qt::DirectConnection);

    SlowWindow slow(kSlowWindow, 200, 500);
    ASSERT_TRUE(slow.Running());
    const QRect probe(200, 200, 40, 40);
    ASSERT_TRUE(
        PumpUntil([&] { return ShareOf(RootGrab(probe), kSlowColour, 0) == 1.0; }, std::chrono::seconds(60)));

    WireRangeWindows();
    handoff::BuildRangeFrame();
    QCursor::setPos(5, 5);
    UpdateRangeFrame();
    RangeFrame& f = GlobalRangeFrame();
    ASSERT_TRUE(PumpUntil(
        [&] { return f.Window->windowHandle() != nullptr && f.Window->windowHandle()->isExposed(); },
        std::chrono::seconds(60)));
    // A window manager places a window at its first mapping as it likes: it is moved back.
    SetWindowInitSize();
    ASSERT_TRUE(
        PumpUntil([&] { return RangeOfFrameWindow(f.Window->geometry()).topLeft() == QPoint(180, 160); }));
    const QRect range = RangeFrameGrabRect();
    ASSERT_TRUE(kSlowWindow.contains(range));
    RealTime.SetCoverMode(true);

    const QString pictures = qEnvironmentVariable("TOLVI_SCREENSHOT_DIR");
    {
        BusyMachine busy;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            RunWhileServingGui([] { Process(); });
            // The next cycle starts with the overlay back on the screen over the range.
            ASSERT_TRUE(PumpUntil(
                [&] {
                    const QImage drawn = RangeFrameDrawnOver(range);
                    return !drawn.isNull() && ShareOfDrawnPixels(RootGrab(range), drawn, 8) > 0.9;
                },
                std::chrono::seconds(60)))
                << "cycle " << cycle;
        }
    }
    if (!pictures.isEmpty()) {
        RootGrab(kSlowWindow.adjusted(-40, -40, 40, 40)).save(pictures + "/cover_overlay.png");
    }
    RealTime.SetCoverMode(false);
    HideRangeFrame();
    HideOverlayTexts();

    const auto uploads = services.Uploads();
    for (size_t i = 0; i < uploads.size(); ++i) {
        EXPECT_EQ(uploads[i].size, range.size());
        // JPEG keeps a plain colour within a level or two; any of the overlay is far from it.
        EXPECT_GE(ShareOf(uploads[i].image, kSlowColour, 12), 0.999) << "grab " << i << " holds the overlay";
    }
    if (!pictures.isEmpty() && !uploads.empty()) {
        uploads.back().image.save(pictures + "/cover_grab.png");
    }
    EXPECT_EQ(static_cast<int>(uploads.size()) + skipped.load(), kCycles);
    // A cycle may give up on a window that took longer than a second, but not most of them.
    EXPECT_GE(uploads.size(), static_cast<size_t>(kCycles / 2)) << skipped.load() << " skipped";
}

} // namespace
