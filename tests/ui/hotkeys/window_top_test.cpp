// The keep-on-top loop: the full-screen decision, the watch/hold steps, the loop over real
// windows with a recording stacking, and the EWMH reading of the foreground window.

#include "core/model/flags.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/window_top/window_top.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

// Xlib's macros clash with the test framework and Qt: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <map>

namespace tolvi {
namespace {

using test::PumpUntil;

TEST(WindowTop, TopMostFullScreenDecision)
{
    const QRect monitor(0, 0, 1920, 1080);
    const struct {
        const char* name;
        ForegroundWindow w;
        bool full;
    } cases[] = {
        {"whole monitor", {true, false, QRect(0, 0, 1920, 1080), monitor, true, true}, true},
        {"one pixel less", {true, false, QRect(0, 0, 1919, 1079), monitor, true, true}, true},
        {"two pixels narrower", {true, false, QRect(0, 0, 1918, 1080), monitor, true, true}, false},
        {"two pixels lower", {true, false, QRect(0, 0, 1920, 1078), monitor, true, true}, false},
        {"full screen, not above", {true, false, QRect(0, 0, 1920, 1080), monitor, true, false}, false},
        {"above, not full screen", {true, false, QRect(0, 0, 1920, 1080), monitor, false, true}, false},
        {"desktop", {true, true, QRect(0, 0, 1920, 1080), monitor, true, true}, false},
        {"no window", {false, false, QRect(0, 0, 1920, 1080), monitor, true, true}, false},
        {"second monitor",
         {true, false, QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024), true, true},
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsTopMostFullScreen(c.w), c.full) << c.name;
    }
}

TEST(WindowTop, StepsBetweenWatchingAndHolding)
{
    const struct {
        bool holding, setTop, mangaHidden, full;
        TopStep step;
    } cases[] = {
        {false, true, true, true, TopStep::Hold},    {false, false, true, true, TopStep::Wait},
        {false, true, false, true, TopStep::Wait},   {false, true, true, false, TopStep::Wait},
        {true, true, true, true, TopStep::Raise},    {true, false, true, true, TopStep::Release},
        {true, true, false, true, TopStep::Release}, {true, true, true, false, TopStep::Release},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NextTopStep(c.holding, c.setTop, c.mangaHidden, c.full), c.step)
            << c.holding << c.setTop << c.mangaHidden << c.full;
    }
}

// Plays the window system: a foreground window of the test's choice, and a log of what was done.
class RecordingStacking : public WindowStacking {
public:
    explicit RecordingStacking(ForegroundWindow* foreground) : m_foreground(foreground) {}
    ForegroundWindow Foreground() override
    {
        ++asked;
        return *m_foreground;
    }
    void SetHolding(QWidget* window, bool on) override { held[window] = on; }
    void Raise(QWidget* window) override
    {
        ++raised[window];
        order.push_back(window);
    }

    int asked = 0;
    std::map<QWidget*, bool> held;
    std::map<QWidget*, int> raised;
    std::vector<QWidget*> order; // every raise, in turn

private:
    ForegroundWindow* m_foreground;
};

TEST(WindowTop, LoopHoldsRaisesShownWindowsAndReleases)
{
    ForegroundWindow game{true, false, QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), true, true};
    auto owned = std::make_unique<RecordingStacking>(&game);
    RecordingStacking* stacking = owned.get();
    bool setTop = true;
    bool mangaHidden = true;
    QWidget shown;
    QWidget later;
    QWidget box;
    shown.show();
    WindowTopLoop::Inputs inputs;
    inputs.setTop = [&] { return setTop; };
    inputs.mangaHidden = [&] { return mangaHidden; };
    inputs.windows = [&] { return std::vector<QWidget*>{&shown, &later}; };
    inputs.above = [&] { return std::vector<QWidget*>{&box}; };
    WindowTopLoop loop(std::move(owned), std::move(inputs));

    loop.Tick();
    ASSERT_TRUE(loop.Holding());
    EXPECT_TRUE(stacking->held[&shown]);
    EXPECT_TRUE(stacking->held[&later]) << "hidden windows are marked too";
    EXPECT_TRUE(stacking->raised.empty());

    loop.Tick();
    EXPECT_EQ(stacking->raised[&shown], 1);
    EXPECT_EQ(stacking->raised.count(&later), 0u);
    EXPECT_EQ(stacking->order, (std::vector<QWidget*>{&shown, &box})) << "the open boxes come up last";
    later.show();
    loop.Tick();
    EXPECT_EQ(stacking->raised[&later], 1) << "a window shown later comes up at the next tick";

    // The switch off ends holding at the next tick, without asking the window system.
    setTop = false;
    const int asked = stacking->asked;
    loop.Tick();
    EXPECT_FALSE(loop.Holding());
    EXPECT_FALSE(stacking->held[&shown]);
    EXPECT_FALSE(stacking->held[&later]);
    EXPECT_EQ(stacking->asked, asked);

    // The workbench shown ends holding too; a game that is not above never starts it.
    setTop = true;
    loop.Tick();
    ASSERT_TRUE(loop.Holding());
    mangaHidden = false;
    loop.Tick();
    EXPECT_FALSE(loop.Holding());
    mangaHidden = true;
    game.above = false;
    loop.Tick();
    EXPECT_FALSE(loop.Holding());

    // Quitting stops the loop.
    game.above = true;
    IsQuitting.store(true);
    loop.Tick();
    EXPECT_FALSE(loop.Holding());
    IsQuitting.store(false);
}

// Sets a 32-bit property of atoms or windows, as a window manager would.
void SetProperty(Display* d, Window w, const char* name, Atom type, const std::vector<unsigned long>& items)
{
    XChangeProperty(d, w, XInternAtom(d, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
}

TEST(WindowTop, ReadsTheForegroundWindowFromEwmh)
{
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    QWidget game;
    game.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    game.setGeometry(screen.x(), screen.y(), screen.width() - 1, screen.height() - 1);
    game.show();
    ASSERT_TRUE(
        PumpUntil([&] { return game.windowHandle() != nullptr && game.windowHandle()->isExposed(); }));
    const Window window = game.winId();
    const Window root = DefaultRootWindow(d);
    const Atom fullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    SetProperty(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {window});
    SetProperty(d, window, "_NET_WM_STATE", XA_ATOM, {fullscreen, above});
    XSync(d, False);

    const std::unique_ptr<WindowStacking> stacking = MakeX11WindowStacking();
    ForegroundWindow seen = stacking->Foreground();
    EXPECT_TRUE(seen.exists);
    EXPECT_EQ(seen.window.size(), game.size());
    EXPECT_EQ(seen.monitor, screen);
    EXPECT_TRUE(seen.fullscreen && seen.above);
    EXPECT_TRUE(IsTopMostFullScreen(seen));
    EXPECT_TRUE(NewCheckIsFull());

    SetProperty(d, window, "_NET_WM_STATE", XA_ATOM, {fullscreen});
    XSync(d, False);
    EXPECT_FALSE(IsTopMostFullScreen(stacking->Foreground()));

    // An active window that no longer exists reads as none, without an X error ending the test.
    SetProperty(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {0x7ffffff});
    XSync(d, False);
    EXPECT_FALSE(stacking->Foreground().exists);

    // Holding marks the window as not taking the focus and keeps it shown; release lets it.
    QWidget kept;
    kept.show();
    stacking->SetHolding(&kept, true);
    EXPECT_TRUE(kept.isVisible());
    EXPECT_TRUE(kept.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(kept.windowFlags() & Qt::WindowStaysOnTopHint);
    stacking->SetHolding(&kept, false);
    EXPECT_TRUE(kept.isVisible());
    EXPECT_FALSE(kept.windowFlags() & Qt::WindowDoesNotAcceptFocus);

    XDeleteProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False));
    XCloseDisplay(d);
}

} // namespace
} // namespace tolvi
