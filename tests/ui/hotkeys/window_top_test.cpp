// The keep-on-top loop: the full-screen decision, the watch/hold steps, the loop over real
// windows with a recording stacking, and the EWMH reading of the foreground window. What the
// window managers do with held windows is tried on the desktops (tests/ui/desktop).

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
#include <string>
#include <vector>

namespace tolvi {
namespace {

using test::PumpUntil;

TEST(WindowTop, TopMostFullScreenDecision)
{
    const QRect monitor(0, 0, 1920, 1080);
    // exists, desktop, own, window, monitor.
    const struct {
        const char* name;
        ForegroundWindow w;
        bool full;
    } cases[] = {
        {"whole monitor", {true, false, false, QRect(0, 0, 1920, 1080), monitor}, true},
        {"one pixel less", {true, false, false, QRect(0, 0, 1919, 1079), monitor}, true},
        {"two pixels narrower", {true, false, false, QRect(0, 0, 1918, 1080), monitor}, false},
        {"two pixels lower", {true, false, false, QRect(0, 0, 1920, 1078), monitor}, false},
        {"maximised below a panel", {true, false, false, QRect(0, 40, 1920, 1040), monitor}, false},
        {"one of the program's own", {true, false, true, QRect(0, 0, 1920, 1080), monitor}, false},
        {"desktop", {true, true, false, QRect(0, 0, 1920, 1080), monitor}, false},
        {"no window", {false, false, false, QRect(0, 0, 1920, 1080), monitor}, false},
        {"second monitor",
         {true, false, false, QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)},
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
    void SetHolding(QWidget* window, bool on) override
    {
        held[window] = on;
        order.push_back(on ? "hold" : "free");
    }
    void Raise(QWidget* window, unsigned long over) override
    {
        ++raised[window];
        above[window] = over;
        raisedOrder.push_back(window);
    }
    void KeepAbove(QWidget* window, unsigned long over) override
    {
        ++keptAbove[window];
        above[window] = over;
    }
    void LetGo() override { order.push_back("let go"); }

    int asked = 0;
    std::map<QWidget*, int> keptAbove;
    std::map<QWidget*, bool> held;
    std::map<QWidget*, int> raised;
    std::map<QWidget*, unsigned long> above; // the window each was last kept above
    std::vector<QWidget*> raisedOrder;       // every raise, in turn
    std::vector<std::string> order;          // holding, freeing and letting go, in turn

private:
    ForegroundWindow* m_foreground;
};

TEST(WindowTop, LoopHoldsRaisesShownWindowsAndReleases)
{
    const QRect screen(0, 0, 1920, 1080);
    ForegroundWindow game{true, false, false, screen, screen, 0x400001};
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

    // Holding raises the shown windows above the game at once, the open boxes last.
    loop.Tick();
    ASSERT_TRUE(loop.Holding());
    EXPECT_TRUE(stacking->held[&shown]);
    EXPECT_TRUE(stacking->held[&later]) << "hidden windows are marked too";
    EXPECT_EQ(stacking->raisedOrder, (std::vector<QWidget*>{&shown, &box}));
    EXPECT_EQ(stacking->above[&shown], 0x400001u);
    EXPECT_EQ(stacking->above[&box], 0x400001u);

    loop.Tick();
    EXPECT_EQ(stacking->raised[&shown], 2);
    EXPECT_EQ(stacking->raised.count(&later), 0u);
    later.show();
    // Another full-screen window in front: the windows go above that one.
    game.id = 0x600001;
    loop.Tick();
    EXPECT_EQ(stacking->raised[&later], 1) << "a window shown later comes up at the next tick";
    EXPECT_EQ(stacking->above[&shown], 0x600001u);
    EXPECT_EQ(stacking->above[&later], 0x600001u);

    // The switch off ends holding at the next tick; the windows are let go before they take the
    // focus again, and are still kept above the game, without holding.
    setTop = false;
    loop.Tick();
    EXPECT_FALSE(loop.Holding());
    EXPECT_FALSE(stacking->held[&shown]);
    EXPECT_FALSE(stacking->held[&later]);
    EXPECT_EQ(stacking->order, (std::vector<std::string>{"hold", "hold", "let go", "free", "free"}));
    EXPECT_EQ(stacking->keptAbove[&shown], 1);
    EXPECT_EQ(stacking->keptAbove[&box], 1);
    loop.Tick();
    EXPECT_EQ(stacking->keptAbove[&later], 2);
    EXPECT_EQ(stacking->raised[&later], 1) << "kept above, not raised";
    // Once no full-screen window is in front, they are let go, once.
    game.window = QRect(0, 40, 1920, 1040);
    loop.Tick();
    loop.Tick();
    EXPECT_EQ(stacking->order,
              (std::vector<std::string>{"hold", "hold", "let go", "free", "free", "let go"}));
    EXPECT_EQ(stacking->keptAbove[&shown], 2);
    game.window = screen;

    // The workbench shown ends holding too; a window that does not cover its monitor, or one of
    // the program's own, never starts it.
    setTop = true;
    loop.Tick();
    ASSERT_TRUE(loop.Holding());
    mangaHidden = false;
    loop.Tick();
    EXPECT_FALSE(loop.Holding());
    mangaHidden = true;
    for (const ForegroundWindow& other :
         {ForegroundWindow{true, false, false, QRect(0, 40, 1920, 1040), screen, 0x400001},
          ForegroundWindow{true, false, true, screen, screen, shown.winId()}}) {
        game = other;
        loop.Tick();
        EXPECT_FALSE(loop.Holding());
    }

    // Quitting stops the loop.
    game = ForegroundWindow{true, false, false, screen, screen, 0x400001};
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
    const Window root = DefaultRootWindow(d);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Another program's window, as large as the screen but for a pixel.
    const Window game =
        XCreateSimpleWindow(d, root, screen.x(), screen.y(), static_cast<unsigned>(screen.width() - 1),
                            static_cast<unsigned>(screen.height() - 1), 0, 0, 0);
    XMapWindow(d, game);
    SetProperty(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {game});
    XSync(d, False);

    const std::unique_ptr<WindowStacking> stacking = MakeX11WindowStacking();
    ForegroundWindow seen = stacking->Foreground();
    EXPECT_TRUE(seen.exists);
    EXPECT_FALSE(seen.own);
    EXPECT_EQ(seen.id, game);
    EXPECT_EQ(seen.window, QRect(screen.topLeft(), screen.size() - QSize(1, 1)));
    EXPECT_EQ(seen.monitor, screen);
    EXPECT_TRUE(IsTopMostFullScreen(seen)) << "no state asked for: as large as its monitor";
    EXPECT_TRUE(NewCheckIsFull());

    XResizeWindow(d, game, static_cast<unsigned>(screen.width()),
                  static_cast<unsigned>(screen.height() - 40));
    XSync(d, False);
    EXPECT_FALSE(IsTopMostFullScreen(stacking->Foreground()));

    // One of the program's own windows (the selection overlay covers every screen) is no game.
    QWidget own;
    own.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    own.setGeometry(screen);
    own.show();
    ASSERT_TRUE(PumpUntil([&] { return own.windowHandle() != nullptr && own.windowHandle()->isExposed(); }));
    SetProperty(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {own.winId()});
    XSync(d, False);
    seen = stacking->Foreground();
    EXPECT_TRUE(seen.own);
    EXPECT_FALSE(IsTopMostFullScreen(seen));

    // An active window that no longer exists reads as none, without an X error ending the test.
    SetProperty(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {0x7ffffff});
    XSync(d, False);
    EXPECT_FALSE(stacking->Foreground().exists);

    // Holding marks the window as not taking the focus on the native window it has, which stays
    // shown; release lets it take the focus, and one that never took it keeps not taking it.
    QWidget kept;
    QWidget frame;
    frame.setWindowFlags(Qt::Tool | Qt::WindowDoesNotAcceptFocus);
    for (QWidget* w : {&kept, &frame}) {
        w->show();
    }
    const WId native = kept.winId();
    for (QWidget* w : {&kept, &frame}) {
        stacking->SetHolding(w, true);
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    }
    EXPECT_EQ(kept.winId(), native);
    for (QWidget* w : {&kept, &frame}) {
        stacking->SetHolding(w, false);
        EXPECT_TRUE(w->isVisible());
    }
    EXPECT_FALSE(kept.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(frame.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_EQ(kept.winId(), native);

    XDeleteProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False));
    XDestroyWindow(d, game);
    XCloseDisplay(d);
}

} // namespace
} // namespace tolvi
