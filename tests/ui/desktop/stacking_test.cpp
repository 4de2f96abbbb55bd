// The program's windows beside a game under each window manager: over a full-screen game the
// translation window, the range frame and an open quit box stay in sight and the game keeps the
// keyboard through the keep-on-top loop's holding and the frame's hiding and showing; a cover
// translation made while another program is active stays on the screen and takes no key from
// it; and the range frame still drags, resizes and hides as the user handles it. What is seen is
// checked twice: by the server's stacking and by the pixels on the screen against the game's
// picture. With TOLVI_SHOT_DIR set, the screens are saved there.

#include "../cycle/cycle_fixture.h"
#include "desktop_shot.h"

#include "core/config/local_yaml_config.h"
#include "core/model/flags.h"
#include "fakes/private_display.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/message/message.h"
#include "ui/platform/window_stacking.h"
#include "ui/range/range_frame.h"
#include "ui/range/range_wiring.h"
#include "ui/realtime/process.h"
#include "ui/realtime/realtime_state.h"
#include "ui/translation/translation.h"
#include "ui/window_top/window_top.h"
#include "ui/windows/handoff.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTextEdit>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Xlib's macros clash with the test framework and Qt: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace tolvi;
using namespace std::chrono_literals;
using test::GameWindow;
using test::PumpUntil;

namespace {

const char* Wm()
{
    return test::WindowManagerName(test::TestWindowManager());
}

// One connection of the test's own, as another program (a pager, a keyboard) has.
class X {
public:
    X() : d(XOpenDisplay(nullptr)) {}
    ~X()
    {
        if (d != nullptr) {
            XCloseDisplay(d);
        }
    }
    X(const X&) = delete;
    X& operator=(const X&) = delete;

    // What a pager or wmctrl asks of the window manager about another client's window.
    void Ask(unsigned long window, const char* message, std::vector<long> data)
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(d, message, False);
        e.xclient.format = 32;
        data.resize(5);
        for (int i = 0; i < 5; ++i) {
            e.xclient.data.l[i] = data[static_cast<size_t>(i)];
        }
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(d, False);
    }
    void Activate(unsigned long window) { Ask(window, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0}); }
    // wmctrl -i -r <window> -b add,fullscreen
    void MakeFullScreen(unsigned long window)
    {
        Ask(window, "_NET_WM_STATE",
            {1, static_cast<long>(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False)), 0, 2});
    }
    // What a game does that minimises itself when it loses the focus (XIconifyWindow).
    void Minimise(unsigned long window) { Ask(window, "WM_CHANGE_STATE", {IconicState}); }

    void Key(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(d, sym);
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        XSync(d, False);
    }
    void Pointer(QPoint at)
    {
        XTestFakeMotionEvent(d, -1, at.x(), at.y(), CurrentTime);
        XSync(d, False);
    }
    void Button(bool down)
    {
        XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
        XSync(d, False);
    }

    // The window's state as the window manager keeps it (WM_STATE): NormalState, IconicState, or
    // WithdrawnState when it has none.
    long State(unsigned long window)
    {
        const Atom wmState = XInternAtom(d, "WM_STATE", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        long state = WithdrawnState;
        if (XGetWindowProperty(d, window, wmState, 0, 2, False, wmState, &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr) {
            if (count > 0) {
                state = reinterpret_cast<long*>(data)[0];
            }
            XFree(data);
        }
        return state;
    }

    // Whether `ours` stands above `theirs` in the server's stacking of the top-level windows (the
    // window managers' frames).
    bool StackedAbove(unsigned long ours, unsigned long theirs)
    {
        const int a = StackingIndex(ours);
        const int b = StackingIndex(theirs);
        return a >= 0 && b >= 0 && a > b;
    }

    Display* d;

private:
    int StackingIndex(unsigned long window)
    {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        // The child of the root that holds the window.
        Window top = window;
        for (;;) {
            if (XQueryTree(d, top, &root, &parent, &children, &count) == 0) {
                return -1;
            }
            if (children != nullptr) {
                XFree(children);
            }
            if (parent == root) {
                break;
            }
            top = parent;
        }
        if (XQueryTree(d, root, &root, &parent, &children, &count) == 0) {
            return -1;
        }
        int index = -1;
        for (unsigned i = 0; i < count; ++i) {
            if (children[i] == top) {
                index = static_cast<int>(i);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
        return index;
    }
};

QRect ServerRect(unsigned long window)
{
    const test::WindowPlace p = test::ServerPlace({}, window);
    return {p.X, p.Y, p.W, p.H};
}

// The share of the pixels of `area` (screen coordinates) on the screen that are not the game's
// picture there: 0 where the game is seen, near 1 where a window of ours covers it.
double NotTheGame(const QRect& area, const GameWindow& game)
{
    const QRect g = ServerRect(game.Window());
    const QRect inside = area.intersected(g);
    if (inside.isEmpty()) {
        return 0;
    }
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, inside.x(), inside.y(), inside.width(), inside.height())
                            .toImage();
    if (shot.isNull()) {
        return 0;
    }
    long long other = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const unsigned long picture =
                GameWindow::WherePixel(inside.x() + x - g.x(), inside.y() + y - g.y());
            other += (shot.pixel(x, y) & 0xFFFFFF) != picture;
        }
    }
    return static_cast<double>(other) / (static_cast<double>(shot.width()) * shot.height());
}

// The range frame's dashed top border in screen coordinates.
QRect FrameBorder()
{
    const QRect grab = RangeFrameGrabRect();
    return {grab.left() - kRangeFrameBorder, grab.top() - kRangeFrameBorder,
            grab.width() + 2 * kRangeFrameBorder, kRangeFrameBorder};
}

bool Exposed(const QWidget* w)
{
    return w != nullptr && w->windowHandle() != nullptr && w->windowHandle()->isExposed();
}

// The translation window and the range frame as the program builds them, on a range the test
// chooses; hidden again at the end.
class ProgramWindows {
public:
    explicit ProgramWindows(const Range& range)
    {
        GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
            c.RangeIndex = 1;
            c.Range1 = range;
        });
        WireRangeWindows();
        handoff::BuildRangeFrame();
        GlobalTranslation().UI();
        Translation = GlobalTranslation().Window;
        Frame = GlobalRangeFrame().Window;
        Translation->show();
        UpdateRangeFrame();
        ok = PumpUntil([&] { return Exposed(Translation) && Exposed(Frame); }, 60s);
        // A window manager places a window at its first mapping as it likes: it is moved back.
        SetWindowInitSize();
    }
    ~ProgramWindows()
    {
        RealTime.SetCoverMode(false);
        HideOverlayTexts();
        if (QMessageBox* box = GlobalTranslation().TransQuitBox) {
            box->hide();
        }
        Translation->hide();
        HideRangeFrame();
        PumpUntil([] { return false; }, 300ms);
    }
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    bool ok = false;
    QWidget* Translation = nullptr;
    QWidget* Frame = nullptr;
};

// The program's keep-on-top loop over `windows`, with the user's SetTop as `setTop`.
std::unique_ptr<WindowTopLoop> StartLoop(std::vector<QWidget*> windows, bool setTop = true)
{
    WindowTopLoop::Inputs inputs;
    inputs.setTop = [setTop] { return setTop; };
    inputs.mangaHidden = [] { return true; };
    inputs.windows = [windows] { return windows; };
    inputs.above = &OpenMessageBoxes;
    auto loop = std::make_unique<WindowTopLoop>(MakeX11WindowStacking(), std::move(inputs));
    loop->Start(100);
    return loop;
}

// Whether the game has lost the keyboard since line `from` of what it said.
bool LostFocusSince(const GameWindow& game, size_t from)
{
    const std::vector<std::string> lines = game.Lines();
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i] == "focus out") {
            return true;
        }
    }
    return false;
}

// A window of the program over the game, where it shows on the screen and how much of that it
// covers at least when seen.
struct Seen {
    const char* name;
    QWidget* window;
    QRect seen;
    double share;
};

// What of the translation window, the range frame and `others` the screen does not show over the
// game, by the server's stacking and by the pixels; empty when all are in sight and the frame's
// inside lets the game through.
std::string Unseen(X& x, const GameWindow& game, const ProgramWindows& program, std::vector<Seen> others = {})
{
    std::vector<Seen> ours = {
        {"translation window", program.Translation, ServerRect(program.Translation->winId()), 0.5},
        {"range frame", program.Frame, FrameBorder(), 0.25},
    };
    ours.insert(ours.end(), others.begin(), others.end());
    std::string why;
    for (const Seen& w : ours) {
        const double share = NotTheGame(w.seen, game);
        const bool above = x.StackedAbove(w.window->winId(), game.Window());
        if (!above || share < w.share) {
            why += std::string(w.name) + (above ? "" : " stacked below") + " (" + std::to_string(share) +
                   " of it seen); ";
        }
    }
    const QRect inside = RangeFrameGrabRect().adjusted(10, 10, -10, -10);
    if (NotTheGame(inside, game) > 0.02) {
        why += "the frame's inside covers the game; ";
    }
    return why;
}

// A full-screen game as large as the screen, which asked for it at its start, active with the
// keyboard; null, with a failure, when it does not get there.
std::unique_ptr<GameWindow> ActiveFullScreenGame(X& x)
{
    auto game = std::make_unique<GameWindow>(test::WindowPlace{0, 0, 1920, 1080},
                                             std::vector<std::string>{"--fullscreen"});
    if (!game->Shown() ||
        !PumpUntil([&] { return ServerRect(game->Window()) == QRect(0, 0, 1920, 1080); }, 60s)) {
        ADD_FAILURE() << Wm() << ": the game is not full-screen";
        return nullptr;
    }
    x.Activate(game->Window());
    if (!PumpUntil([&] { return game->Focused() && QApplication::activeWindow() == nullptr; }, 60s)) {
        ADD_FAILURE() << Wm() << ": the game does not take the keyboard";
        return nullptr;
    }
    return game;
}

// How the game came to be full-screen.
enum class FullScreenBy { AskingAtStart, TheManagerLater };

class OverAFullScreenGame : public testing::TestWithParam<FullScreenBy> {};

TEST_P(OverAFullScreenGame, TheProgramsWindowsStayInSightAndTheGameKeepsTheKeys)
{
    cycletest::ResetRealTime();
    // The range on the right, clear of the quit box in the middle of the screen.
    ProgramWindows program(Range{260, 500, 1300, 120});
    ASSERT_TRUE(program.ok);
    // The translation window below the range, where it covers none of it.
    program.Translation->move(100, 700);
    ASSERT_TRUE(PumpUntil(
        [&] { return !ServerRect(program.Translation->winId()).intersects(RangeFrameGrabRect()); }, 60s))
        << Wm();
    X x;
    const bool atStart = GetParam() == FullScreenBy::AskingAtStart;
    // As large as the screen, so that its picture fills it once it is full-screen; asked for
    // without the state, the manager frames and places it as a plain window first.
    GameWindow game({0, 0, 1920, 1080},
                    atStart ? std::vector<std::string>{"--fullscreen"} : std::vector<std::string>{});
    ASSERT_TRUE(game.Shown());
    if (!atStart) {
        ASSERT_TRUE(test::WindowManagerCaughtUp());
        ASSERT_NE(ServerRect(game.Window()), QRect(0, 0, 1920, 1080)) << Wm();
        x.MakeFullScreen(game.Window());
    }
    ASSERT_TRUE(PumpUntil([&] { return ServerRect(game.Window()) == QRect(0, 0, 1920, 1080); }, 60s))
        << Wm() << ": the game is not full-screen";
    x.Activate(game.Window());
    ASSERT_TRUE(PumpUntil([&] { return game.Focused(); }, 60s)) << Wm();

    // The program sees that it is no longer the active one.
    ASSERT_TRUE(PumpUntil([] { return QApplication::activeWindow() == nullptr; }, 60s)) << Wm();
    const std::unique_ptr<WindowTopLoop> loop = StartLoop({program.Translation, program.Frame});
    ASSERT_TRUE(PumpUntil([&] { return loop->Holding(); }, 60s)) << Wm() << ": the loop did not see the game";
    const size_t from = game.Lines().size();
    // The user opens the quit box with a click on the translation window, as the game runs.
    QMessageBox* quit = GlobalTranslation().TransQuitBox;
    ASSERT_NE(quit, nullptr);
    ShowMessageBox(quit);

    const auto inSight = [&](std::string* why) {
        *why = Unseen(x, game, program, {{"quit box", quit, ServerRect(quit->winId()), 0.9}});
        return why->empty();
    };
    std::string why;
    EXPECT_TRUE(PumpUntil([&] { return inSight(&why); }, 60s)) << Wm() << ": " << why;
    PumpUntil([] { return false; }, 1s);
    test::Shot(atStart ? "fullscreen-game" : "made-fullscreen-game");

    // Each cover-mode grab hides the frame and shows it again; the loop raises the windows every
    // tick meanwhile.
    for (int grab = 0; grab < 3; ++grab) {
        HideRangeFrame();
        PumpUntil([] { return false; }, 150ms);
        ShowRangeFrame();
        EXPECT_TRUE(PumpUntil([&] { return inSight(&why); }, 60s))
            << Wm() << " after grab " << grab << ": " << why;
    }
    x.Key(XK_a);
    EXPECT_TRUE(game.WaitForLine("key a", from)) << Wm() << ": the key did not reach the game";
    EXPECT_FALSE(LostFocusSince(game, from)) << Wm();
    EXPECT_TRUE(game.Focused());

    // A game that minimises itself takes none of the program's windows with it.
    x.Minimise(game.Window());
    EXPECT_TRUE(PumpUntil([&] { return !loop->Holding(); }, 60s)) << Wm();
    for (QWidget* w : {program.Translation, program.Frame, static_cast<QWidget*>(quit)}) {
        EXPECT_TRUE(PumpUntil([&] { return x.State(w->winId()) == NormalState && Exposed(w); }, 60s))
            << Wm() << ": " << w->metaObject()->className() << " state " << x.State(w->winId());
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop, OverAFullScreenGame,
                         testing::Values(FullScreenBy::AskingAtStart, FullScreenBy::TheManagerLater),
                         [](const testing::TestParamInfo<FullScreenBy>& info) {
                             return info.param == FullScreenBy::AskingAtStart ? "AskingAtStart"
                                                                              : "TheManagerLater";
                         });

// Without the user's SetTop the program's windows are not held, but a translation the user asks
// for with the hotkey while a full-screen game is active still shows over it: kwin and openbox
// stack an active full-screen window above the windows kept above others.
TEST(OverAFullScreenGameWithoutKeepOnTop, ATranslationByHotkeyShowsOverIt)
{
    cycletest::ResetRealTime();
    cycletest::FakeServices services;
    cycletest::UseServices(services);
    services.SetOcrBoxes({cycletest::Box(10, 10, 330, 60, "Nice weather")});
    cycletest::Display display;
    ProgramWindows program(Range{260, 500, 1300, 120});
    ASSERT_TRUE(program.ok);
    program.Translation->move(100, 700);
    X x;
    const std::unique_ptr<GameWindow> game = ActiveFullScreenGame(x);
    ASSERT_NE(game, nullptr);
    const size_t from = game->Lines().size();
    const std::unique_ptr<WindowTopLoop> loop =
        StartLoop({program.Translation, program.Frame}, /*setTop=*/false);
    // What the translation hotkey starts.
    cycletest::RunWhileServingGui([] { Process(); });
    EXPECT_GE(services.OcrRequests(), 1u);
    std::string why;
    EXPECT_TRUE(PumpUntil(
        [&] {
            why = Unseen(x, *game, program);
            return why.empty();
        },
        60s))
        << Wm() << ": " << why;
    EXPECT_FALSE(loop->Holding());
    test::Shot("translation-over-fullscreen-game");
    x.Key(XK_c);
    EXPECT_TRUE(game->WaitForLine("key c", from)) << Wm() << ": the key did not reach the game";
    EXPECT_FALSE(LostFocusSince(*game, from)) << Wm();
}

TEST(WhilePlaying, ACoverTranslationWithAnotherProgramActiveStaysOnScreenAndTakesNoKey)
{
    cycletest::ResetRealTime();
    cycletest::FakeServices services;
    cycletest::UseServices(services);
    GlobalUserConfig.Update([](UserConfig& c) {
        c.FontType = "DejaVu Sans";
        c.FontColor.Tolvi = "#FF69B4";
    });
    services.SetOcrBoxes(
        {cycletest::Box(10, 10, 330, 60, "Nice weather"), cycletest::Box(10, 80, 280, 130, "today")});
    cycletest::Display display;
    ProgramWindows program(Range{200, 420, 560, 420});
    ASSERT_TRUE(program.ok);
    X x;
    GameWindow game({100, 300, 1200, 700});
    ASSERT_TRUE(game.Shown());
    x.Activate(game.Window());
    ASSERT_TRUE(PumpUntil([&] { return game.Focused(); }, 60s)) << Wm();
    // The frame stands over the game, where the range was put.
    ASSERT_TRUE(PumpUntil(
        [&] { return ServerRect(game.Window()).intersected(RangeFrameGrabRect()) == RangeFrameGrabRect(); },
        60s))
        << Wm() << ": the game stands at " << test::Describe(ServerRect(game.Window())) << ", the range at "
        << test::Describe(RangeFrameGrabRect());
    const size_t from = game.Lines().size();
    RealTime.SetCoverMode(true);

    RangeFrame& f = GlobalRangeFrame();
    for (int cycle = 0; cycle < 3; ++cycle) {
        cycletest::RunWhileServingGui([] { Process(); });
        std::string why;
        EXPECT_TRUE(PumpUntil(
            [&] {
                why.clear();
                if (x.State(program.Frame->winId()) != NormalState) {
                    why = "the frame is not in its normal state: " +
                          std::to_string(x.State(program.Frame->winId()));
                    return false;
                }
                // Under mutter a grab of the root sees the composited screen only in part: the
                // stacking tells there too that the boxes stand above the game.
                if (!x.StackedAbove(program.Frame->winId(), game.Window())) {
                    why = "the frame is stacked below the game";
                    return false;
                }
                for (const QPointer<QTextEdit>& box : f.TransImageOverlayTexts) {
                    if (box == nullptr || box->isHidden()) {
                        continue;
                    }
                    const QRect at(box->mapToGlobal(QPoint(0, 0)), box->size());
                    const double share = NotTheGame(at, game);
                    if (share < 0.9) {
                        why += "a cover box shows " + std::to_string(share) + " of itself; ";
                    }
                }
                return why.empty() && NotTheGame(FrameBorder(), game) > 0.25;
            },
            60s))
            << Wm() << " cycle " << cycle << ": " << why;
    }
    EXPECT_FALSE(f.TransImageOverlayTexts.empty());
    test::Shot("cover-over-active-game");
    x.Key(XK_b);
    EXPECT_TRUE(game.WaitForLine("key b", from)) << Wm() << ": the key did not reach the game";
    EXPECT_FALSE(LostFocusSince(game, from)) << Wm() << ": the game lost the keyboard in a cover cycle";
    EXPECT_GE(services.OcrRequests(), 1u);
}

TEST(TheRangeFrame, StillDragsResizesAndHidesByTheUsersHand)
{
    cycletest::ResetRealTime();
    ProgramWindows program(Range{360, 400, 600, 300});
    ASSERT_TRUE(program.ok);
    X x;
    RangeFrame& f = GlobalRangeFrame();
    ASSERT_TRUE(PumpUntil(
        [&] { return ServerRect(program.Frame->winId()).topLeft() == program.Frame->geometry().topLeft(); },
        60s))
        << Wm();
    const QRect start = RangeFrameGrabRect();
    const auto glide = [&](QPoint from, QPoint to) {
        x.Pointer(from);
        PumpUntil([] { return false; }, 200ms);
        x.Button(true);
        for (int step = 1; step <= 10; ++step) {
            x.Pointer(from + (to - from) * step / 10);
            PumpUntil([] { return false; }, 30ms);
        }
        x.Button(false);
    };

    // Dragged by its left border.
    const QPoint border(start.left() - kRangeFrameBorder - 2, start.center().y());
    glide(border, border + QPoint(60, 40));
    EXPECT_TRUE(
        PumpUntil([&] { return RangeFrameGrabRect().topLeft() == start.topLeft() + QPoint(60, 40); }, 60s))
        << Wm() << ": at " << RangeFrameGrabRect().x() << "," << RangeFrameGrabRect().y();
    // Stored once the button is let go.
    EXPECT_TRUE(PumpUntil([&] { return StoredRange(1).X == start.x() - kRangeFrameBorder + 60; }, 60s))
        << Wm() << ": stored at " << StoredRange(1).X;

    // Resized with the size grip, which shows while the pointer is over the frame.
    const QRect moved = RangeFrameGrabRect();
    QSizeGrip* grip = f.StatusBar->findChild<QSizeGrip*>();
    ASSERT_NE(grip, nullptr);
    x.Pointer(border + QPoint(60, 40));
    ASSERT_TRUE(PumpUntil([&] { return f.Hovered; }, 60s)) << Wm();
    const QPoint gripAt = grip->mapToGlobal(grip->rect().center());
    glide(gripAt, gripAt + QPoint(80, 50));
    EXPECT_TRUE(PumpUntil([&] { return RangeFrameGrabRect().size() == moved.size() + QSize(80, 50); }, 60s))
        << Wm() << ": " << RangeFrameGrabRect().width() << "x" << RangeFrameGrabRect().height();
    EXPECT_EQ(RangeFrameGrabRect().topLeft(), moved.topLeft());
    EXPECT_TRUE(
        PumpUntil([&] { return ServerRect(program.Frame->winId()).size() == program.Frame->size(); }, 60s));
    test::Shot("range-frame-handled");

    // Hidden with its button, which takes the mouse once the pointer on the frame's top border has
    // shown it. The pointer leaves the frame first, so that no leaving seen late hides it again.
    x.Pointer({5, 1000});
    ASSERT_TRUE(PumpUntil([&] { return !f.Hovered; }, 60s)) << Wm();
    const QRect grab = RangeFrameGrabRect();
    const QPoint top(grab.center().x(), grab.top() - kRangeFrameBorder - 2);
    int nudge = 0;
    // Over the top border until the frame has seen it: an entering the server reported while the
    // frame's mask was changing may not reach it, and a hand goes on moving.
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (f.Hovered && f.HideButton->isVisible()) {
                return true;
            }
            nudge = 1 - nudge;
            x.Pointer(top + QPoint(nudge, 0));
            PumpUntil([] { return false; }, 30ms);
            return f.Hovered && f.HideButton->isVisible();
        },
        60s))
        << Wm();
    // A pointer that jumps may reach the button before the server has the frame's mask grown
    // around it, and leave the frame instead: it goes on as a hand does, back over the border
    // while the button is gone, and a pixel either way over it once it shows.
    ASSERT_TRUE(PumpUntil(
        [&] {
            if (f.HideButton->underMouse()) {
                return true;
            }
            nudge = 1 - nudge;
            x.Pointer(f.HideButton->isVisible()
                          ? f.HideButton->mapToGlobal(f.HideButton->rect().center()) + QPoint(nudge, 0)
                          : top + QPoint(nudge, 0));
            PumpUntil([] { return false; }, 30ms);
            return f.HideButton->underMouse();
        },
        60s))
        << Wm();
    // Let go once the button is seen down, as a hand does.
    x.Button(true);
    EXPECT_TRUE(PumpUntil([&] { return f.HideButton->isDown(); }, 60s))
        << Wm() << ": the press did not reach it";
    x.Button(false);
    EXPECT_TRUE(PumpUntil([&] { return IsRangeFrameHidden(); }, 60s)) << Wm();
    x.Pointer({5, 1000});
}

} // namespace
