// Cover-mode cycles on the desktops users run, over a game stand-in whose every pixel tells where
// on the screen it lies: the real range frame with its overlay boxes over the game, real cycles
// through the loopback OCR, and every core kept busy meanwhile. No grab that reaches the OCR holds
// a pixel the program drew: neither the overlay boxes, which a compositor still shows for a while
// after the frame is hidden, nor the selection overlay that the first cycle after a range drag
// starts under. A clean grab is the game's own picture, so each upload must equal that picture
// through the same JPEG encoding. With TOLVI_SCREENSHOT_DIR set, the test writes a picture of the
// overlay on the screen and of the last grab of each case there.

#include "../cycle/cover_checks.h"
#include "../cycle/cycle_fixture.h"

#include "core/background.h"
#include "core/config/local_yaml_config.h"
#include "core/model/flags.h"
#include "fakes/busy_machine.h"
#include "fakes/private_display.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/range/range_frame.h"
#include "ui/range/range_wiring.h"
#include "ui/range/screenshot.h"
#include "ui/realtime/process.h"
#include "ui/realtime/realtime_state.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/windows/handoff.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Xlib's macros clash with the test framework's: included last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

using namespace tolvi;
using namespace tolvi::cycletest;
using test::BusyMachine;
using test::GameWindow;
using test::PumpUntil;

namespace {

using namespace std::chrono_literals;

constexpr int kCycles = 10;
// The game leaves the right of the screen to a window of the program, which the user clicks.
constexpr int kGameWidth = 1400;
constexpr const char* kSkipped = "贴图下的画面未刷新, 已跳过本次识别...";
constexpr const char* kNotShown =
    "贴图未显示: 译文框一秒内没有出现在屏幕上 (被别的窗口挡住, 或窗口管理器没有画出)";

QImage RootGrab(const QRect& rect)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The share of the pixels of `rect` that the screen shows other than the game's picture there.
double ShareCovered(const QRect& rect, QPoint game)
{
    const QImage shown = RootGrab(rect);
    const long long all = static_cast<long long>(rect.width()) * rect.height();
    return all == 0 ? 0 : static_cast<double>(Strays(shown, GamePicture(rect, game), kJpegTolerance)) / all;
}

// Where a picture of a case goes: a file in TOLVI_SCREENSHOT_DIR; empty when it is not set.
QString PicturePath(const char* name, const char* what)
{
    const QString pictures = qEnvironmentVariable("TOLVI_SCREENSHOT_DIR");
    if (pictures.isEmpty()) {
        return {};
    }
    return pictures + QStringLiteral("/cover_%1_%2_%3.png")
                          .arg(QLatin1String(test::WindowManagerName(test::TestWindowManager())),
                               QLatin1String(name), QLatin1String(what));
}

// What the screen shows over `rect`, as a picture of a case.
void Picture(const char* name, const char* what, const QRect& rect)
{
    if (const QString path = PicturePath(name, what); !path.isEmpty()) {
        RootGrab(rect).save(path);
    }
}

// An exposure of the whole of `window`, which its program answers with a repaint.
void AskToRepaint(unsigned long window)
{
    ::Display* x = XOpenDisplay(nullptr);
    if (x == nullptr) {
        return;
    }
    XClearArea(x, window, 0, 0, 0, 0, True);
    XSync(x, False);
    XCloseDisplay(x);
}

// Where the game's inside lies on the screen, as the server has it, once its picture shows there.
QPoint GameOnScreen(const GameWindow& game)
{
    QPoint at;
    auto again = std::chrono::steady_clock::now() + 3s;
    const bool shown = PumpUntil(
        [&] {
            const test::WindowPlace place = test::ServerPlace({}, game.Window());
            at = QPoint(place.X, place.Y);
            const QRect probe(at + QPoint(600, 300), QSize(64, 64));
            if (place.W > 0 && ShareCovered(probe, at) == 0) {
                return true;
            }
            // Under load mutter has shown a new game black after the window manager resized it
            // under its first paint: asked again, it paints.
            if (std::chrono::steady_clock::now() > again) {
                AskToRepaint(game.Window());
                again = std::chrono::steady_clock::now() + 3s;
            }
            return false;
        },
        60s);
    if (!shown) {
        Picture("game", "missing", QRect(0, 0, 1920, 1080));
    }
    return shown ? at : QPoint(-1, -1);
}

// A click of the user at `at` (screen coordinates), through the server as a real one.
void UserClick(QPoint at)
{
    ::Display* x = XOpenDisplay(nullptr);
    if (x == nullptr) {
        return;
    }
    XTestFakeMotionEvent(x, -1, at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
    XCloseDisplay(x);
}

struct Case {
    const char* name;
    std::vector<std::string> options; // the game's
    // The X server puts the game's picture back itself: without a compositor nothing needs to be
    // drawn for the screen to show the game again, so no cycle after a drag may give up.
    bool serverDrawn = false;
};

// A failing case is named, not dumped as bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// Where the uploads and skipped cycles stood when a drag's selection opened.
struct DragStart {
    size_t Uploads = 0;
    int Skipped = 0;
};

class CoverDesktop : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ResetRealTime();
        UseServices(services);
        GlobalUserConfig.Update([](UserConfig& c) {
            c.FontType = "DejaVu Sans";
            c.FontColor.Tolvi = "#FF69B4";
        });
        services.SetOcrBoxes({Box(10, 10, 330, 60, "Nice weather"), Box(10, 80, 280, 130, "today")});
        QObject::connect(
            Hub(), &SignalHub::StatusBarSignal, &context,
            [this](const QString& text) {
                skipped += text == QString::fromUtf8(kSkipped);
                notShown += text == QString::fromUtf8(kNotShown);
            },
            Qt::DirectConnection);
        static bool wired = false;
        if (!wired) {
            wired = true;
            WireRangeWindows();
            handoff::BuildRangeFrame();
            handoff::BuildScreenshot();
            // The program's own wiring of the cycle a range drag starts.
            handoff::StartProcess.Set([] { RunBackground([] { Process(); }, "process"); });
            handoff::GrabOnceGone.Set(&GrabOnceGone);
        }
    }
    void TearDown() override
    {
        // A cycle that a range drag started may still be translating; it needs the GUI thread.
        EXPECT_TRUE(PumpUntil([] { return !RealTime.CycleRunning(); }, 60s));
        // A drag that failed half-way leaves the selection open over the next case's game.
        if (GlobalScreenshot().ScreenshotOpen) {
            GlobalScreenshot().ScreenshotOverlay->close();
        }
        RealTime.SetCoverMode(false);
        HideRangeFrame();
        HideOverlayTexts();
    }

    // The user works with the program, as when switching cover mode on: a window of the program,
    // away from the range, has been clicked and is the active one, so that the window manager
    // stacks the program's windows above the game. False when it does not become active.
    bool UseTheProgram()
    {
        if (!m_program) {
            m_program = std::make_unique<QWidget>();
            m_program->setWindowTitle(QStringLiteral("program"));
            m_program->setGeometry(1500, 850, 300, 150);
        }
        m_program->show();
        if (!PumpUntil(
                [&] {
                    return m_program->windowHandle() != nullptr && m_program->windowHandle()->isExposed();
                },
                60s)) {
            return false;
        }
        return PumpUntil(
            [&] {
                if (m_program->isActiveWindow()) {
                    return true;
                }
                const test::WindowPlace place = test::ServerPlace({}, m_program->winId());
                UserClick(QPoint(place.X + place.W / 2, place.Y + place.H / 2));
                return PumpUntil([&] { return m_program->isActiveWindow(); }, 1s);
            },
            60s);
    }

    // The game of the case, the program in use and the range frame over the game: where the
    // game's inside lies; (-1, -1), with a failure that says why, when one of them does not show.
    QPoint GameUnderTheFrame()
    {
        m_game = std::make_unique<GameWindow>(test::WindowPlace{0, 40, kGameWidth, 1040}, GetParam().options);
        const QPoint nowhere(-1, -1);
        if (!m_game->Shown()) {
            ADD_FAILURE() << "the game does not start";
            return nowhere;
        }
        const QPoint at = GameOnScreen(*m_game);
        if (at == nowhere) {
            ADD_FAILURE() << "the game's picture does not show";
            return nowhere;
        }
        if (!UseTheProgram()) {
            ADD_FAILURE() << "the program's window does not become the active one";
            return nowhere;
        }
        if (!ShowRangeFrameAt(QRect(at + QPoint(300, 260), QSize(420, 200)))) {
            ADD_FAILURE() << "the range frame does not stay where it was put";
            return nowhere;
        }
        return at;
    }

    // What a failure to show the overlay may come from.
    std::string Situation() const
    {
        const QWidget* frame = GlobalRangeFrame().Window;
        const std::vector<unsigned long> stacking = test::ManagedStacking();
        const auto level = [&](unsigned long window) {
            return std::find(stacking.begin(), stacking.end(), window) - stacking.begin();
        };
        return std::to_string(services.Uploads().size()) + " uploads, " + std::to_string(skipped.load()) +
               " skipped, the frame " + (frame != nullptr && frame->isVisible() ? "shown" : "hidden") +
               " at level " + std::to_string(frame != nullptr ? level(frame->winId()) : -1) +
               " of the managed windows, the game at " + std::to_string(level(m_game->Window())) +
               ", the program " + (m_program->isActiveWindow() ? "active" : "inactive") + Drawing();
    }

    // What Qt, the server and the screen hold of the frame and its first box: a compositor that
    // shows the frame without the boxes it holds (its own pixel there is the box's, the screen's the
    // game's) missed their drawing.
    std::string Drawing() const
    {
        const RangeFrame& f = GlobalRangeFrame();
        if (f.Window == nullptr || f.Window->windowHandle() == nullptr) {
            return ", no frame";
        }
        int shown = 0;
        for (const QPointer<QTextEdit>& box : f.TransImageOverlayTexts) {
            shown += box != nullptr && box->isVisible();
        }
        std::string out = std::string(", exposed ") + (f.Window->windowHandle()->isExposed() ? "yes" : "no") +
                          ", " + std::to_string(shown) + " boxes visible";
        ::Display* x = XOpenDisplay(nullptr);
        if (x == nullptr) {
            return out;
        }
        XWindowAttributes attributes{};
        XGetWindowAttributes(x, f.Window->winId(), &attributes);
        out += attributes.map_state == IsViewable ? ", viewable" : ", not viewable";
        const QRect box = QRect(QPoint(10, 10), QPoint(330, 60)).translated(RangeFrameGrabRect().topLeft());
        const QPoint local = box.center() - f.Window->geometry().topLeft();
        char pixel[96];
        // A redirected window's own picture, as the compositor takes it.
        if (XImage* own = XGetImage(x, f.Window->winId(), local.x(), local.y(), 1, 1, AllPlanes, ZPixmap)) {
            std::snprintf(pixel, sizeof pixel, ", its own pixel at the box %08lx", XGetPixel(own, 0, 0));
            out += pixel;
            XDestroyImage(own);
        }
        XCloseDisplay(x);
        const QRgb seen = RootGrab(QRect(box.center(), QSize(1, 1))).pixel(0, 0);
        const auto [gx, gy] = GameWindow::WhereFrom(seen & 0xFFFFFF);
        std::snprintf(pixel, sizeof pixel, ", the screen's %06x (the game's %d,%d)", seen & 0xFFFFFF, gx, gy);
        return out + pixel;
    }

    // Whether the screen shows the first overlay box over the range.
    bool OverlayShown(QPoint game) const
    {
        const QRect box = QRect(QPoint(10, 10), QPoint(330, 60)).translated(RangeFrameGrabRect().topLeft());
        return ShareCovered(box, game) > 0.9;
    }

    // Every upload since `from` against the game's picture where it was grabbed.
    void ExpectCleanUploads(size_t from, QRect rect, QPoint game, const char* name, const char* what) const
    {
        const QImage expected = ThroughJpeg(GamePicture(rect, game));
        const std::vector<OcrUpload> uploads = services.Uploads();
        for (size_t i = from; i < uploads.size(); ++i) {
            // Where its middle pixel comes from says what it holds instead.
            const QImage& image = uploads[i].image;
            const auto [x, y] = GameWindow::WhereFrom(image.pixel(image.rect().center()) & 0xFFFFFF);
            EXPECT_EQ(Strays(image, expected, kJpegTolerance), 0)
                << name << ": grab " << i - from
                << " holds pixels the program drew; its middle shows the game's " << x + game.x() << ","
                << y + game.y() << " at " << rect.center().x() << "," << rect.center().y();
        }
        if (const QString path = PicturePath(name, what); !path.isEmpty() && uploads.size() > from) {
            uploads.back().image.save(path);
        }
    }

    // Opens the range selection for drag `drag` once no cycle runs, and waits until it is up: the
    // frozen, dimmed screen covers the game at `at`.
    testing::AssertionResult OpenSelection(QWidget* overlay, QPoint at, int drag, DragStart& start)
    {
        if (!PumpUntil([] { return !RealTime.CycleRunning(); }, 60s)) {
            return testing::AssertionFailure() << "drag " << drag << ": the cycle before it does not end";
        }
        start = {services.Uploads().size(), skipped.load()};
        Screenshot(ActiveRangeIndex());
        if (!PumpUntil(
                [&] {
                    return overlay->windowHandle() != nullptr && overlay->windowHandle()->isExposed() &&
                           ShareCovered(QRect(at + QPoint(100, 700), QSize(64, 64)), at) > 0.9;
                },
                60s)) {
            return testing::AssertionFailure()
                   << "drag " << drag << ": the selection does not cover the game";
        }
        return testing::AssertionSuccess();
    }

    // Waits until the cycle that drag `drag`'s release started has uploaded its grab or skipped it.
    testing::AssertionResult TheDragsCycleEnded(const DragStart& start, int drag) const
    {
        if (!PumpUntil(
                [&] { return services.Uploads().size() > start.Uploads || skipped.load() > start.Skipped; },
                60s)) {
            return testing::AssertionFailure() << "drag " << drag << ": no cycle";
        }
        return testing::AssertionSuccess();
    }

    std::unique_ptr<QWidget> m_program;
    std::unique_ptr<GameWindow> m_game;
    FakeServices services;
    cycletest::Display display;
    QObject context;
    std::atomic<int> skipped{0};
    std::atomic<int> notShown{0};
};

TEST_P(CoverDesktop, NoCoverGrabHoldsTheOverlay)
{
    const Case& c = GetParam();
    const QPoint at = GameUnderTheFrame();
    ASSERT_NE(at, QPoint(-1, -1));
    const QRect rect = RangeFrameGrabRect();
    RealTime.SetCoverMode(true);
    // The first cycle puts the overlay up; each of the next ones starts with it on the screen. A
    // cycle gives up on a screen that took longer than a second to clear: another one is run.
    const bool shown = PumpUntil(
        [&] {
            if (services.Uploads().empty()) {
                RunWhileServingGui([] { Process(); });
            }
            return OverlayShown(at);
        },
        60s);
    Picture(c.name, "overlay", rect.adjusted(-60, -60, 60, 60));
    ASSERT_TRUE(shown) << "the overlay does not show: " << Situation();
    const size_t from = services.Uploads().size();
    skipped = 0;
    notShown = 0;
    std::chrono::nanoseconds longest{0};
    // From the end of a cycle until the screen shows its boxes.
    std::chrono::nanoseconds latest{0};
    {
        BusyMachine busy;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            RunWhileServingGui([] { Process(); });
            longest = std::max(longest, LastCycleTimings().Grab);
            const auto translated = std::chrono::steady_clock::now();
            ASSERT_TRUE(PumpUntil([&] { return OverlayShown(at); }, 60s))
                << "cycle " << cycle << ": " << Situation();
            latest = std::max(latest, std::chrono::steady_clock::now() - translated);
        }
    }
    ExpectCleanUploads(from, rect, at, c.name, "grab");
    const size_t uploads = services.Uploads().size() - from;
    const auto ms = [](std::chrono::nanoseconds d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::printf(
        "%s, %s game: %zu grabs, %d skipped, the longest took %lld ms; the boxes showed %lld ms after "
        "their cycle at the latest, %d times said not to show\n",
        test::WindowManagerName(test::TestWindowManager()), c.name, uploads, skipped.load(), ms(longest),
        ms(latest), notShown.load());
    EXPECT_EQ(static_cast<int>(uploads) + skipped.load(), kCycles);
    // A cycle may give up on a screen that took longer than a second, but not most of them.
    EXPECT_GE(uploads, static_cast<size_t>(kCycles / 2)) << skipped.load() << " skipped";
}

TEST_P(CoverDesktop, TheFirstGrabAfterARangeDragHoldsNoSelectionOverlay)
{
    const Case& c = GetParam();
    const QPoint at = GameUnderTheFrame();
    ASSERT_NE(at, QPoint(-1, -1));
    QWidget* overlay = GlobalScreenshot().ScreenshotOverlay;
    ASSERT_NE(overlay, nullptr);
    constexpr int kDrags = 5;
    skipped = 0;
    size_t grabbed = 0;
    {
        BusyMachine busy;
        for (int drag = 0; drag < kDrags; ++drag) {
            DragStart start;
            ASSERT_TRUE(OpenSelection(overlay, at, drag, start));
            // A new range each time, over the game; the release starts a cycle of its own.
            const QPoint from = QPoint(700 + 40 * drag, 300 + 20 * drag) - overlay->geometry().topLeft();
            const QPoint to = from + QPoint(380, 160);
            QTest::mousePress(overlay, Qt::LeftButton, {}, from);
            QTest::mouseMove(overlay, to);
            QTest::mouseRelease(overlay, Qt::LeftButton, {}, to);
            const QRect rect = RangeFrameGrabRect();
            ASSERT_TRUE(TheDragsCycleEnded(start, drag));
            if (services.Uploads().size() > start.Uploads) {
                ++grabbed;
                ExpectCleanUploads(start.Uploads, rect, at, c.name, "drag_grab");
            }
        }
    }
    if (c.serverDrawn && !test::Composites(test::TestWindowManager())) {
        EXPECT_EQ(grabbed, static_cast<size_t>(kDrags)) << skipped.load() << " skipped";
    }
    // A cycle may give up on a screen that took longer than a second, but not most of them.
    EXPECT_GE(grabbed, static_cast<size_t>(kDrags / 2)) << skipped.load() << " skipped";
}

INSTANTIATE_TEST_SUITE_P(Games, CoverDesktop,
                         testing::Values(Case{"still", {}}, Case{"slow", {"--slow", "200", "500"}},
                                         Case{"server_drawn", {"--server-drawn"}, true}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Windows that draw nothing new when the selection leaves: one whose picture the X server keeps
// (backing store), and one that repaints an exposed part only after longer than a grab waits.
using DragOverAStillWindow = CoverDesktop;

// The user drags and holds the button until the range shows the window below through the
// selection's hole, as a drag of a moment or more does: the cycle the release starts reads that
// picture at once, whether or not the window draws again when the selection goes. None is
// skipped, and none holds the selection.
TEST_P(DragOverAStillWindow, TheFirstGrabReadsWhatTheRangeShowedAtTheRelease)
{
    const Case& c = GetParam();
    const QPoint at = GameUnderTheFrame();
    ASSERT_NE(at, QPoint(-1, -1));
    QWidget* overlay = GlobalScreenshot().ScreenshotOverlay;
    ASSERT_NE(overlay, nullptr);
    constexpr int kDrags = 3;
    skipped = 0;
    size_t grabbed = 0;
    for (int drag = 0; drag < kDrags; ++drag) {
        DragStart start;
        ASSERT_TRUE(OpenSelection(overlay, at, drag, start));
        const QPoint from = QPoint(700 + 40 * drag, 300 + 20 * drag) - overlay->geometry().topLeft();
        const QPoint to = from + QPoint(380, 160);
        QTest::mousePress(overlay, Qt::LeftButton, {}, from);
        // A move with the button held, as the drag's own (QTest's would move the server's pointer
        // with no button down).
        QMouseEvent move(QEvent::MouseMove, to, overlay->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(overlay, &move);
        const QRect range(overlay->mapToGlobal(from), QSize(380, 160));
        const QRect inside =
            range.adjusted(kRangeFrameBorder, kRangeFrameBorder, -kRangeFrameBorder, -kRangeFrameBorder);
        // Without a compositor the range then shows the game whole: a window below that has not
        // repainted the hole yet leaves it as the selection showed it. A compositor may still show
        // a strip of the selection's last picture along the hole's edge (mutter), and the watch
        // waits for its frame anyway: most of the range is enough there.
        const double left = test::Composites(test::TestWindowManager()) ? 0.5 : 1e-9;
        const bool shown =
            PumpUntil([&] { return GetRange() == range && ShareCovered(inside, at) < left; }, 60s);
        Picture(c.name, "held_drag", inside.adjusted(-60, -60, 60, 60));
        ASSERT_TRUE(shown) << "drag " << drag << ": the range does not show the game through the selection: "
                           << ShareCovered(inside, at) << " of it differs, the drag stands at "
                           << GetRange().x() << "," << GetRange().y() << " " << GetRange().width() << "x"
                           << GetRange().height();
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, to);
        const QRect rect = RangeFrameGrabRect();
        ASSERT_TRUE(TheDragsCycleEnded(start, drag));
        if (services.Uploads().size() > start.Uploads) {
            ++grabbed;
            ExpectCleanUploads(start.Uploads, rect, at, c.name, "held_drag_grab");
        }
    }
    EXPECT_EQ(grabbed, static_cast<size_t>(kDrags)) << skipped.load() << " skipped";
}

INSTANTIATE_TEST_SUITE_P(StillWindows, DragOverAStillWindow,
                         testing::Values(Case{"backing_store", {"--backing-store"}},
                                         Case{"slower_than_a_grab_waits", {"--slow", "1500", "2000"}}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
