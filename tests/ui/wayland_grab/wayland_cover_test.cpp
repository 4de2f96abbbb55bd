// Cover-mode cycles in a Wayland session, on the headless GNOME and sway desktops: the real range
// frame with its overlay boxes over a game, a native Wayland one and an X11 one on Xwayland, real
// cycles through the loopback OCR and every core kept busy meanwhile. The screen is read through
// the compositor (its screen cast, or grim on sway), which shows the program's overlay like any
// other window: no grab that reaches the OCR may hold a pixel of it, so each upload must equal the
// game's own picture there through the same JPEG encoding, and no cycle reads its own translation
// back. With TOLVI_SCREENSHOT_DIR set, the overlay as the screen showed it and the last grab of
// each case are written there.

#include "wayland_grab_fixture.h"

#include "../cycle/cover_checks.h"
#include "../cycle/cycle_fixture.h"

#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "fakes/busy_machine.h"
#include "fakes/private_display.h"
#include "fakes/wayland_desktop.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/range/range_frame.h"
#include "ui/realtime/process.h"
#include "ui/realtime/realtime_state.h"
#include "ui/signal_hub/signal_hub.h"

#include <QCursor>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

namespace tolvi {
namespace {

using namespace std::chrono_literals;
using namespace cycletest;
using test::GameWindow;
using test::NativeGameWindow;
using test::PumpUntil;
using test::WaylandDesktop;
using test::WindowPlace;

constexpr int kCycles = 10;
constexpr int kGameWidth = 1200;
constexpr int kGameHeight = 800;
constexpr const char* kSkipped = "贴图下的画面未刷新, 已跳过本次识别...";
struct Case {
    const char* name;
    bool native; // a native Wayland window, else an X11 one on Xwayland
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class WaylandCover : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        m_desk = test::TestWaylandDesktop();
        ASSERT_NE(m_desk, nullptr) << "the Wayland desktop did not start (see above)";
        ASSERT_NE(ChosenGrabber(*m_desk), nullptr);
        WireRangeWindowsOnce();
        // The program's own wiring of the cycle a range drag starts is not needed: the cycles are
        // run here one after another.
        ResetRealTime();
        UseServices(m_services);
        GlobalUserConfig.Update([](UserConfig& c) {
            c.FontType = "DejaVu Sans";
            c.FontColor.Tolvi = "#FF69B4";
        });
        m_services.SetOcrBoxes({Box(10, 10, 330, 60, "Nice weather"), Box(10, 80, 280, 130, "today")});
        QObject::connect(
            Hub(), &SignalHub::StatusBarSignal, &m_context,
            [this](const QString& text) { m_skipped += text == QString::fromUtf8(kSkipped); },
            Qt::DirectConnection);
    }
    void TearDown() override
    {
        EXPECT_TRUE(PumpUntil([] { return !RealTime.CycleRunning(); }, 60s));
        RealTime.SetCoverMode(false);
        HideRangeFrame();
        HideOverlayTexts();
        ExpectTheStream(CurrentScreenGrabber().get());
        if (HasFailure() && m_desk != nullptr) {
            std::fprintf(stderr, "the session's log:\n%s\n", m_desk->Log().c_str());
        }
    }

    // The game of the case on the screen: where its inside stands; (-1, -1) when it does not show.
    QPoint GameOnScreen()
    {
        if (GetParam().native) {
            m_native = std::make_unique<NativeGameWindow>(*m_desk, kGameWidth, kGameHeight);
            return m_native->Shown() ? QPoint(m_native->Place().X, m_native->Place().Y) : QPoint(-1, -1);
        }
        m_x11 = std::make_unique<GameWindow>(WindowPlace{100, 100, kGameWidth, kGameHeight});
        if (!m_x11->Shown()) {
            return {-1, -1};
        }
        // Its place is the compositor's.
        WindowPlace place;
        PumpUntil(
            [&] {
                place = test::FindGamePicture(m_desk->Screen(), kGameWidth, kGameHeight);
                return place.W > 0;
            },
            60s);
        return place.W > 0 ? QPoint(place.X, place.Y) : QPoint(-1, -1);
    }

    // The share of the pixels of `rect` that `screen` shows other than the game's picture there.
    static double ShareCovered(const QImage& screen, const QRect& rect, QPoint game)
    {
        const long long all = static_cast<long long>(rect.width()) * rect.height();
        if (screen.isNull() || all == 0) {
            return 0;
        }
        return static_cast<double>(Strays(screen.copy(rect), GamePicture(rect, game), kJpegTolerance)) / all;
    }

    // Whether the compositor shows the first overlay box over the range; the screen it showed goes
    // to `screen`.
    bool OverlayShown(QPoint game, QImage* screen = nullptr)
    {
        const QRect box = QRect(QPoint(10, 10), QPoint(330, 60)).translated(RangeFrameGrabRect().topLeft());
        const QImage shown = m_desk->Screen();
        if (screen != nullptr) {
            *screen = shown;
        }
        return ShareCovered(shown, box, game) > 0.9;
    }

    // Where a picture of the case goes: a file in TOLVI_SCREENSHOT_DIR; empty when it is not set.
    QString PicturePath(const char* what) const
    {
        const QString pictures = qEnvironmentVariable("TOLVI_SCREENSHOT_DIR");
        if (pictures.isEmpty()) {
            return {};
        }
        return pictures + QStringLiteral("/wayland_cover_%1_%2_%3.png")
                              .arg(QLatin1String(test::WaylandCompositorName(m_desk->Compositor())),
                                   QLatin1String(GetParam().name), QLatin1String(what));
    }

    std::string Situation() const
    {
        const QWidget* frame = GlobalRangeFrame().Window;
        return std::to_string(m_services.Uploads().size()) + " uploads, " + std::to_string(m_skipped.load()) +
               " skipped, the frame " + (frame != nullptr && frame->isVisible() ? "shown" : "hidden");
    }

    WaylandDesktop* m_desk = nullptr;
    std::unique_ptr<NativeGameWindow> m_native;
    std::unique_ptr<GameWindow> m_x11;
    FakeServices m_services;
    cycletest::Display m_display;
    QObject m_context;
    std::atomic<int> m_skipped{0};
};

TEST_P(WaylandCover, TenCoverCyclesShowTheirBoxesAndNoGrabHoldsThem)
{
    const QPoint at = GameOnScreen();
    ASSERT_NE(at, QPoint(-1, -1)) << "the game does not show";
    ASSERT_TRUE(ShowRangeFrameAt(QRect(at + QPoint(300, 260), QSize(420, 200))))
        << "the range frame does not stay where it was put";
    const QRect rect = RangeFrameGrabRect();
    RealTime.SetCoverMode(true);
    // The first cycle puts the overlay up; each of the next ones starts with it on the screen. A
    // cycle gives up on a screen that took longer than a second to clear: another one is run.
    QImage screen;
    const bool shown = PumpUntil(
        [&] {
            if (m_services.Uploads().empty()) {
                RunWhileServingGui([] { Process(); });
            }
            return OverlayShown(at, &screen);
        },
        60s);
    if (const QString path = PicturePath("overlay"); !path.isEmpty() && !screen.isNull()) {
        screen.copy(rect.adjusted(-60, -60, 60, 60)).save(path);
    }
    ASSERT_TRUE(shown) << "the overlay does not show: " << Situation();
    const size_t from = m_services.Uploads().size();
    m_skipped = 0;
    std::chrono::nanoseconds longest{0};
    {
        test::BusyMachine busy;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            RunWhileServingGui([] { Process(); });
            longest = std::max(longest, LastCycleTimings().Grab);
            ASSERT_TRUE(PumpUntil([&] { return OverlayShown(at); }, 60s))
                << "cycle " << cycle << ": the overlay does not show again: " << Situation();
        }
    }
    const QImage expected = ThroughJpeg(GamePicture(rect, at));
    const std::vector<OcrUpload> uploads = m_services.Uploads();
    for (size_t i = from; i < uploads.size(); ++i) {
        // Where its middle pixel comes from says what it holds instead.
        const QImage& image = uploads[i].image;
        const auto [x, y] = GameWindow::WhereFrom(image.pixel(image.rect().center()) & 0xFFFFFF);
        EXPECT_EQ(Strays(image, expected, kJpegTolerance), 0)
            << "grab " << i - from << " holds pixels the program drew; its middle shows the game's "
            << x + at.x() << "," << y + at.y() << " at " << rect.center().x() << "," << rect.center().y();
    }
    if (const QString path = PicturePath("grab"); !path.isEmpty() && uploads.size() > from) {
        uploads.back().image.save(path);
    }
    const size_t grabbed = uploads.size() - from;
    std::printf(
        "%s, %s game: %zu grabs, %d skipped, the longest took %lld ms\n",
        test::WaylandCompositorName(m_desk->Compositor()), GetParam().name, grabbed, m_skipped.load(),
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
    EXPECT_EQ(static_cast<int>(grabbed) + m_skipped.load(), kCycles);
    // A cycle may give up on a screen that took longer than a second, but not most of them.
    EXPECT_GE(grabbed, static_cast<size_t>(kCycles / 2)) << m_skipped.load() << " skipped";
}

INSTANTIATE_TEST_SUITE_P(Games, WaylandCover,
                         ::testing::Values(Case{"native", true}, Case{"xwayland", false}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tolvi
