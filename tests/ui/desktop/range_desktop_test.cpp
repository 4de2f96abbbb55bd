// The range selection and the range frame's grab on the desktops users run, with a panel, over the
// game stand-in whose every pixel tells where it lies: a range dragged with the X server's own
// pointer is grabbed where the frozen picture showed what the user dragged around (also over the
// panel's strip), and a frame hidden and shown again, as a settings visit does through the
// translation window, is grabbed where it stands every time. With TOLVI_SCREENSHOT_DIR set, the
// selection is written as the screen showed it.

#include "cycle_fixture.h"

#include "core/config/local_yaml_config.h"
#include "fakes/private_display.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/platform/screen_grabber.h"
#include "ui/range/range_frame.h"
#include "ui/range/range_wiring.h"
#include "ui/range/screenshot.h"
#include "ui/realtime/process.h"
#include "ui/realtime/realtime_state.h"
#include "ui/translation/translation.h"
#include "ui/windows/handoff.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// Xlib's macros (None, Bool, ...) clash with Qt's and gtest's names: included last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tolvi {
namespace {

using namespace std::chrono_literals;
using cycletest::FakeServices;
using test::GameWindow;
using test::PumpUntil;

// The test's own connection to the X server, past Qt.
::Display* X()
{
    static ::Display* display = XOpenDisplay(nullptr);
    return display;
}

// `rect` of the root window as the X server holds it (what the screen shows).
QImage RootCrop(const QRect& rect)
{
    XImage* image =
        XGetImage(X(), DefaultRootWindow(X()), rect.x(), rect.y(), static_cast<unsigned>(rect.width()),
                  static_cast<unsigned>(rect.height()), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return {};
    }
    QImage out(rect.size(), QImage::Format_RGB32);
    for (int y = 0; y < rect.height(); ++y) {
        for (int x = 0; x < rect.width(); ++x) {
            out.setPixel(x, y, 0xff000000u | static_cast<QRgb>(XGetPixel(image, x, y)));
        }
    }
    XDestroyImage(image);
    return out;
}

QRect Desktop()
{
    QRect all;
    for (const QScreen* screen : QGuiApplication::screens()) {
        all |= screen->geometry();
    }
    return all;
}

// The X server's pointer: moves there, with the left button pressed or released on arrival.
void Pointer(QPoint to, std::optional<bool> press = std::nullopt)
{
    XTestFakeMotionEvent(X(), -1, to.x(), to.y(), CurrentTime);
    if (press) {
        XTestFakeButtonEvent(X(), 1, *press ? True : False, CurrentTime);
    }
    XFlush(X());
}

// What the screen makes of a colour channel's value: unchanged, or dimmed as the selection dims
// the frozen picture (Qt's own painting, so the same rounding).
using Look = std::array<int, 256>;

Look Unchanged()
{
    Look look{};
    for (int c = 0; c < 256; ++c) {
        look[c] = c;
    }
    return look;
}

Look Dimmed()
{
    QImage ramp(256, 1, QImage::Format_RGB32);
    for (int c = 0; c < 256; ++c) {
        ramp.setPixel(c, 0, qRgb(c, c, c));
    }
    QPainter(&ramp).fillRect(ramp.rect(), QColor(0, 0, 0, kSelectionDimAlpha));
    Look look{};
    for (int c = 0; c < 256; ++c) {
        look[c] = qRed(ramp.pixel(c, 0));
    }
    return look;
}

// How far `image` is from the game's picture at `at` (its window's coordinates) as `look` shows
// it: the mean difference per channel over the closer four fifths of a grid of samples, so that a
// few lines of something else across the image do not count, while a picture one pixel off does.
double DifferenceAt(const QImage& image, const Look& look, QPoint at)
{
    std::vector<double> errors;
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 16; ++j) {
            const QPoint sample(i * (image.width() - 1) / 15, j * (image.height() - 1) / 15);
            const unsigned long want = GameWindow::WherePixel(at.x() + sample.x(), at.y() + sample.y());
            const QRgb got = image.pixel(sample);
            errors.push_back((std::abs(look[(want >> 16) & 0xFF] - qRed(got)) +
                              std::abs(look[(want >> 8) & 0xFF] - qGreen(got)) +
                              std::abs(look[want & 0xFF] - qBlue(got))) /
                             3.0);
        }
    }
    std::sort(errors.begin(), errors.end());
    const size_t kept = errors.size() * 4 / 5;
    double sum = 0;
    for (size_t i = 0; i < kept; ++i) {
        sum += errors[i];
    }
    return sum / static_cast<double>(kept);
}

// Where in the game's picture (of `game`'s size) `image` was taken: the top-left corner that
// DifferenceAt finds nearest, and how near. A JPEG's few levels of error, or a screen's, still
// find it. A dimmed picture can be told from its place only roughly (dimming makes neighbouring
// levels one): there it says whether the picture is shown at all.
struct Found {
    QPoint at;
    double error = 1e9;
};

Found FoundInGame(const QImage& image, const Look& look, QSize game)
{
    Found best;
    if (image.isNull() || image.width() > game.width() || image.height() > game.height()) {
        return best;
    }
    // Only the places whose centre pixel is near the image's are tried.
    const QPoint centre(image.width() / 2, image.height() / 2);
    const QRgb seen = image.pixel(centre);
    const auto near = [&](int value, int channel) { return std::abs(look[value % 256] - channel) <= 8; };
    std::vector<int> xs;
    for (int x = 0; x + image.width() <= game.width(); ++x) {
        if (near(x + centre.x(), qRed(seen))) {
            xs.push_back(x);
        }
    }
    std::vector<int> ys;
    for (int y = 0; y + image.height() <= game.height(); ++y) {
        if (near(y + centre.y(), qGreen(seen))) {
            ys.push_back(y);
        }
    }
    for (const int x : xs) {
        for (const int y : ys) {
            const double error = DifferenceAt(image, look, QPoint(x, y));
            if (error < best.error) {
                best = {QPoint(x, y), error};
            }
        }
    }
    return best;
}

// A game's picture on the screen: where its window's inside stands.
QRect GamePlace(const GameWindow& game)
{
    const test::WindowPlace p = test::ServerPlace({}, game.Window());
    return {p.X, p.Y, p.W, p.H};
}

// Waits until the screen shows the game's picture unchanged over `rect` (global), with the
// game's window where it stands once the window manager has done with it: a loaded manager may
// still move a window it has just mapped (kwin places it anew), and a place read before that is
// not where the game is drawn a moment later. That place, or an empty one.
QRect WaitForGameOver(const GameWindow& game, const QRect& rect)
{
    QRect place;
    const bool shown = PumpUntil(
        [&] {
            place = GamePlace(game);
            if (!place.contains(rect)) {
                return false;
            }
            const Found found = FoundInGame(RootCrop(rect), Unchanged(), place.size());
            return found.error < 0.5 && found.at == rect.topLeft() - place.topLeft() &&
                   test::WindowManagerCaughtUp() && GamePlace(game) == place;
        },
        60s);
    return shown ? place : QRect();
}

void SaveScreen(const std::string& name)
{
    const char* folder = std::getenv("TOLVI_SCREENSHOT_DIR");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    RootCrop(Desktop()).save(QString::fromStdString(std::string(folder) + "/" + name + "_" +
                                                    test::WindowManagerName(test::TestWindowManager()) +
                                                    ".png"));
}

QRect AsRect(const Range& r)
{
    return {static_cast<int>(r.X), static_cast<int>(r.Y), static_cast<int>(r.W), static_cast<int>(r.H)};
}

// The program's windows and cycle as the program wires them, with the loopback services; the
// release of a drag only counts the cycle it would start, so that each test runs its cycles when
// the screen is ready for them.
class RangeDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(X(), nullptr);
        cycletest::ResetRealTime();
        cycletest::UseServices(services);
        services.SetOcrBoxes({cycletest::Box(2, 2, 120, 30, "Pi")});
        WireRangeWindows();
        handoff::Process.Set(&Process);
        handoff::StartProcess.Set([this] { ++started; });
        handoff::TranslationWindow.Set([]() -> QWidget* { return GlobalTranslation().Window; });
        handoff::TranslationFrameRect.Set(&TranslationFrameRect);
        handoff::BuildRangeFrame();
        handoff::BuildScreenshot();
        QCursor::setPos(5, 5);
    }
    void TearDown() override
    {
        if (GlobalScreenshot().ScreenshotOpen) {
            GlobalScreenshot().ScreenshotOverlay->close();
        }
        HideRangeFrame();
        if (GlobalTranslation().Window != nullptr) {
            GlobalTranslation().Window->hide();
        }
        handoff::StartProcess.Set({});
        // Gone from the screen before the next test's pictures are read.
        PumpUntil([] { return !CurrentScreenGrabber()->ShownPlace(GlobalRangeFrame().Window); }, 60s);
    }

    // Runs one cycle anew (as after a change of the picture) and returns what it uploaded.
    std::optional<cycletest::OcrUpload> Cycle()
    {
        const size_t before = services.Uploads().size();
        RealTime.Reset();
        cycletest::RunWhileServingGui([] { Process(); });
        const auto uploads = services.Uploads();
        if (uploads.size() <= before) {
            return std::nullopt;
        }
        return uploads.back();
    }

    FakeServices services;
    cycletest::Display display;
    std::atomic<int> started{0};
};

// A range dragged on the selection is grabbed at the place whose picture the selection showed
// there: on a full-screen game, on a window the manager put below the panel, over the panel's
// strip, in either direction, and on the second screen.
TEST_F(RangeDesktop, TheDragGrabsWhatTheSelectionShowedThere)
{
    const bool twoScreens = QGuiApplication::screens().size() > 1;
    const struct {
        const char* name;
        test::WindowPlace game;
        const char* option; // of the game
        QRect drag;
        bool backwards;
        bool second;
    } cases[] = {
        {"fullscreen", {0, 0, 1920, 1080}, "--fullscreen", {600, 400, 400, 120}, false, false},
        {"over_the_panel", {0, 0, 1920, 1080}, "--fullscreen", {100, 6, 500, 30}, true, false},
        {"below_the_panel", {0, 0, 1920, 1080}, nullptr, {700, 500, 420, 130}, true, false},
        // A full-screen game there covers both screens under some managers.
        {"second_screen", {2000, 100, 900, 500}, "--borderless", {2300, 200, 400, 120}, false, true},
    };
    int index = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.second && !twoScreens) {
            continue;
        }
        // Each case starts from a range elsewhere, on the first screen.
        GlobalLocalYamlConfig.Update([&](LocalYamlConfig& l) {
            l.Range1 = {100, 200, 1400, 800 + 10 * index++};
            l.RangeIndex = 1;
        });
        UpdateRangeFrame();
        HideRangeFrame();
        const std::vector<std::string> options =
            c.option != nullptr ? std::vector<std::string>{c.option} : std::vector<std::string>{};
        GameWindow game(c.game, options);
        ASSERT_TRUE(game.Shown());
        const QRect place = WaitForGameOver(game, c.drag);
        ASSERT_FALSE(place.isEmpty())
            << "the game does not show over the drag; it stands at " << GamePlace(game).x() << ","
            << GamePlace(game).y() << " " << GamePlace(game).width() << "x" << GamePlace(game).height();

        ScreenshotState& s = GlobalScreenshot();
        Screenshot(1);
        ASSERT_TRUE(s.ScreenshotOpen);
        // What the selection shows where the user is about to drag: the frozen picture, dimmed.
        ASSERT_TRUE(
            PumpUntil([&] { return FoundInGame(RootCrop(c.drag), Dimmed(), place.size()).error < 1.0; }, 60s))
            << "the selection does not show the frozen picture";
        const QImage shown = RootCrop(c.drag);
        SaveScreen(std::string("selection_") + c.name);

        const QPoint from = c.backwards ? c.drag.bottomRight() + QPoint(1, 1) : c.drag.topLeft();
        const QPoint to = c.backwards ? c.drag.topLeft() : c.drag.bottomRight() + QPoint(1, 1);
        Pointer(from);
        Pointer(from, true);
        Pointer((from + to) / 2);
        Pointer(to);
        Pointer(to, false);
        ASSERT_TRUE(PumpUntil([&] { return !s.ScreenshotOpen; }, 60s))
            << "the release did not reach the selection";
        Pointer(QPoint(5, 5));
        EXPECT_EQ(AsRect(StoredRange(1)), c.drag);
        EXPECT_EQ(started.load(), index - 1);

        // The picture the selection showed at the drag is that of the drag's own place.
        const Found roughly = FoundInGame(shown, Dimmed(), place.size());
        EXPECT_LT(DifferenceAt(shown, Dimmed(), c.drag.topLeft() - place.topLeft()), 1.0)
            << "the selection showed there about the picture of " << (place.topLeft() + roughly.at).x() << ","
            << (place.topLeft() + roughly.at).y();
        const QRect inside =
            c.drag.adjusted(kRangeFrameBorder, kRangeFrameBorder, -kRangeFrameBorder, -kRangeFrameBorder);
        const QRect now = WaitForGameOver(game, inside);
        ASSERT_FALSE(now.isEmpty()) << "the selection stays on the screen";
        EXPECT_EQ(now, place) << "the window manager moved the game during the drag";
        EXPECT_EQ(RangeFrameGrabRect(), inside);
        const std::optional<cycletest::OcrUpload> upload = Cycle();
        ASSERT_TRUE(upload.has_value());
        ASSERT_EQ(upload->size, inside.size());
        const Found grabbed = FoundInGame(upload->image, Unchanged(), place.size());
        EXPECT_LT(grabbed.error, 4.0);
        // The upload is a JPEG: its error can make the neighbouring pixel's place the nearer one.
        EXPECT_LE((place.topLeft() + grabbed.at - inside.topLeft()).manhattanLength(), 1)
            << "the grab came from " << (place.topLeft() + grabbed.at).x() << ","
            << (place.topLeft() + grabbed.at).y();
    }
}

// The window that has the keyboard, as the X server holds it.
::Window KeyboardFocus()
{
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(X(), &focus, &revert);
    return focus;
}

// Escape cancels the selection as a right click does: the range stays as it was, no cycle starts,
// and the key never reaches the game, whose window keeps the keyboard (a window past the window
// manager that took the focus would leave it to nobody when it goes).
TEST_F(RangeDesktop, EscapeOrARightClickCancelsTheSelectionAndTheGameKeepsTheKeyboard)
{
    const QRect range(300, 300, 500, 150);
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& l) {
        l.Range1 = {range.height(), range.width(), range.x(), range.y()};
        l.RangeIndex = 1;
    });
    UpdateRangeFrame();
    HideRangeFrame();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    GameWindow game({screen.x() + 100, screen.y() + 100, 1200, 700}, {"--borderless"});
    ASSERT_TRUE(game.Shown());
    ASSERT_TRUE(PumpUntil([&] { return game.Focused() && KeyboardFocus() == game.Window(); }, 60s))
        << "the game never had the keyboard; it is with window " << KeyboardFocus();
    const QRect over = range.translated(0, 200);
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "right click");
        // A compositing manager fades a window in: the selection freezes the game once it shows.
        const QRect place = WaitForGameOver(game, over);
        ASSERT_FALSE(place.isEmpty());
        const size_t from = game.Lines().size();
        ScreenshotState& s = GlobalScreenshot();
        Screenshot(1);
        ASSERT_TRUE(s.ScreenshotOpen);
        ASSERT_TRUE(PumpUntil(
            [&] { return CurrentScreenGrabber()->ShownPlace(s.ScreenshotOverlay).has_value(); }, 60s));
        // Where the user is about to drag, the selection shows the frozen picture, dimmed.
        ASSERT_TRUE(
            PumpUntil([&] { return FoundInGame(RootCrop(over), Dimmed(), place.size()).error < 1.0; }, 60s));
        if (escape) {
            const KeyCode code = XKeysymToKeycode(X(), XK_Escape);
            XTestFakeKeyEvent(X(), code, True, CurrentTime);
            XTestFakeKeyEvent(X(), code, False, CurrentTime);
        } else {
            Pointer(over.center());
            XTestFakeButtonEvent(X(), 3, True, CurrentTime);
            XTestFakeButtonEvent(X(), 3, False, CurrentTime);
        }
        XFlush(X());
        EXPECT_TRUE(PumpUntil([&] { return !s.ScreenshotOpen; }, 60s)) << "the selection stays open";
        ASSERT_TRUE(PumpUntil([&] { return !CurrentScreenGrabber()->ShownPlace(s.ScreenshotOverlay); }, 60s));
        EXPECT_EQ(AsRect(StoredRange(1)), range);
        EXPECT_EQ(started.load(), 0);
        EXPECT_TRUE(PumpUntil([&] { return game.Focused() && KeyboardFocus() == game.Window(); }, 60s))
            << "the keyboard is with window " << KeyboardFocus() << ", not the game's " << game.Window();
        const std::vector<std::string> lines = game.Lines();
        for (size_t i = from; i < lines.size(); ++i) {
            EXPECT_NE(lines[i], "key Escape");
            EXPECT_NE(lines[i], "focus out");
        }
        Pointer(QPoint(5, 5));
        if (GlobalScreenshot().ScreenshotOpen) {
            GlobalScreenshot().ScreenshotOverlay->close();
        }
    }
}

// The translation window hidden and shown again, as each settings visit does, hides and shows the
// frame; the window manager puts the frame into a new frame of its own each time. Every time, at
// every moment, the grab is the frame's inside where it stands, and the range stays stored as it
// was.
TEST_F(RangeDesktop, AFrameShownAgainIsGrabbedWhereItStands)
{
    constexpr int kVisits = 24;
    const QList<QScreen*> screens = QGuiApplication::screens();
    const QRect screen = screens.back()->geometry();
    GameWindow game({screen.x() + 200, screen.y() + 200, 900, 500}, {"--borderless"});
    ASSERT_TRUE(game.Shown());
    QRect place;
    ASSERT_TRUE(PumpUntil(
        [&] {
            place = GamePlace(game);
            return !place.isEmpty() && screen.contains(place) && test::WindowManagerCaughtUp() &&
                   GamePlace(game) == place;
        },
        60s));
    const QRect range(place.x() + 120, place.y() + 100, 400, 120);
    const QRect inside =
        range.adjusted(kRangeFrameBorder, kRangeFrameBorder, -kRangeFrameBorder, -kRangeFrameBorder);
    ASSERT_EQ(WaitForGameOver(game, range), place) << "the window manager moved the game";
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& l) {
        l.Range1 = {range.height(), range.width(), range.x(), range.y()};
        l.RangeIndex = 1;
        // Away from 0,0 and from the range, on the first screen.
        l.TranslationUICoordinate = {1100, 600, 0};
    });
    GlobalTranslation().UI();
    QWidget* translation = GlobalTranslation().Window;
    RangeFrame& f = GlobalRangeFrame();
    UpdateRangeFrame();
    translation->show();
    // A manager places a window at its first mapping as it likes: it is put back.
    ASSERT_TRUE(PumpUntil([&] { return f.Window->windowHandle()->isExposed(); }, 60s));
    SetWindowInitSize();
    const QRect window = FrameWindowGeometry(range);
    ASSERT_TRUE(PumpUntil(
        [&] {
            const test::WindowPlace p = test::ServerPlace({}, f.Window->winId());
            return QRect(p.X, p.Y, p.W, p.H) == window;
        },
        60s));

    std::vector<std::string> wrong;
    for (int visit = 0; visit < kVisits; ++visit) {
        const auto check = [&](const char* when) {
            const QRect grab = RangeFrameGrabRect();
            const QRect stored = AsRect(StoredRange(1));
            if (grab != inside || stored != range) {
                wrong.push_back("visit " + std::to_string(visit) + " " + when + ": grab at " +
                                std::to_string(grab.x()) + "," + std::to_string(grab.y()) + ", stored at " +
                                std::to_string(stored.x()) + "," + std::to_string(stored.y()));
                return false;
            }
            return true;
        };
        translation->hide();
        ASSERT_TRUE(PumpUntil(
            [&] { return !CurrentScreenGrabber()->ShownPlace(f.Window) && test::WindowManagerCaughtUp(); },
            60s))
            << "visit " << visit << ": the frame stays on the screen; visible " << f.Window->isVisible()
            << " viewable " << CurrentScreenGrabber()->ShownPlace(f.Window).has_value()
            << " translation visible " << translation->isVisible() << " shows "
            << CurrentScreenGrabber()->ShownPlace(translation).has_value();
        check("hidden");
        translation->show();
        // While the manager frames it, and once it stands on the screen again.
        ASSERT_TRUE(PumpUntil(
            [&] {
                check("shown");
                const test::WindowPlace p = test::ServerPlace({}, f.Window->winId());
                return f.Window->windowHandle()->isExposed() && QRect(p.X, p.Y, p.W, p.H) == window &&
                       CurrentScreenGrabber()->ShownPlace(f.Window).has_value();
            },
            60s))
            << "exposed " << f.Window->windowHandle()->isExposed() << " visible " << f.Window->isVisible()
            << " shows " << CurrentScreenGrabber()->ShownPlace(f.Window).has_value() << " at "
            << test::ServerPlace({}, f.Window->winId()).X << "," << test::ServerPlace({}, f.Window->winId()).Y
            << " viewable " << CurrentScreenGrabber()->ShownPlace(f.Window).has_value();
        ASSERT_TRUE(test::WindowManagerCaughtUp());
        QCoreApplication::processEvents();
        if (!check("settled")) {
            continue;
        }
        // What the toolkit takes the frame's place for: a drag of the frame starts from it.
        if (f.Window->geometry() != window) {
            wrong.push_back("visit " + std::to_string(visit) + ": the frame is taken for standing at " +
                            std::to_string(f.Window->x()) + "," + std::to_string(f.Window->y()));
        }
        const std::optional<cycletest::OcrUpload> upload = Cycle();
        ASSERT_TRUE(upload.has_value()) << "visit " << visit;
        const Found grabbed = FoundInGame(upload->image, Unchanged(), place.size());
        if (grabbed.error >= 4.0 || (place.topLeft() + grabbed.at - inside.topLeft()).manhattanLength() > 1) {
            wrong.push_back("visit " + std::to_string(visit) + ": the grab came from " +
                            std::to_string(place.x() + grabbed.at.x()) + "," +
                            std::to_string(place.y() + grabbed.at.y()));
        }
    }
    std::string told;
    for (const std::string& w : wrong) {
        told += w + "\n";
    }
    EXPECT_TRUE(wrong.empty()) << told;
}

} // namespace
} // namespace tolvi
