// The translation window on the desktops users run, under each window manager: a first start puts
// it in the upper middle of the screen, clear of the range, and a text that makes it grow never
// takes it over the range, so a grab holds only the game; the program's other windows over the
// range are painted out of a grab unless another program's window is above them; after a minimise
// and a restore every hand-back shows it normal with its range frame; and it comes back exactly
// where it was from the settings window, the history and the workbench. With TOLVI_SHOT_DIR set,
// the tests leave pictures of the desktop there.

#include "core/config/local_yaml_config.h"
#include "desktop_shot.h"
#include "fakes/private_display.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/history/history.h"
#include "ui/login/login.h"
#include "ui/manga/manga.h"
#include "ui/manga/style/style_panels.h"
#include "ui/progress_bar/progress_bar.h"
#include "ui/range/range_frame.h"
#include "ui/range/range_wiring.h"
#include "ui/realtime/process.h"
#include "ui/screen/placement.h"
#include "ui/screen/screen.h"
#include "ui/setting/setting.h"
#include "ui/translation/translation.h"
#include "ui/windows/handoff.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Xlib's macros (None, Bool, Status, ...) clash with the test framework and Qt: included last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tolvi {
namespace {

using namespace std::chrono_literals;
using test::PumpUntil;

// The active range the user drew before: below where a first start puts the window.
const QRect kRange(560, 520, 800, 150);

// What the X server holds of a window, whatever Qt believes, on a connection of its own.
class Server {
public:
    Server() : m_display(XOpenDisplay(nullptr)) {}
    ~Server()
    {
        if (m_display != nullptr) {
            XCloseDisplay(m_display);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    QRect Geometry(const QWidget& window) const
    {
        const test::WindowPlace p = test::ServerPlace({}, window.winId());
        return {p.X, p.Y, p.W, p.H};
    }

    bool Viewable(const QWidget& window) const
    {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(m_display, static_cast<::Window>(window.winId()), &attributes) != 0 &&
               attributes.map_state == IsViewable;
    }

    // The state the window manager gives the window in WM_STATE: 1 normal, 3 minimised, 0 none
    // (withdrawn).
    long WmState(const QWidget& window) const
    {
        const Atom state = XInternAtom(m_display, "WM_STATE", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        long out = 0;
        if (XGetWindowProperty(m_display, static_cast<::Window>(window.winId()), state, 0, 2, False, state,
                               &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            if (format == 32 && count > 0) {
                out = reinterpret_cast<const long*>(data)[0];
            }
            XFree(data);
        }
        return out;
    }

    // Shown normal and on the screen, as the window manager has it.
    bool ShownNormal(const QWidget& window) const { return WmState(window) == 1 && Viewable(window); }

    // A restore from a task bar, or a click on a window: the window activated on the user's behalf.
    void Activate(unsigned long window) const
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = static_cast<::Window>(window);
        e.xclient.message_type = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2; // from a pager or the user
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, DefaultRootWindow(m_display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(m_display);
    }

    // Where the window (its window manager's frame) stands among the root window's children, bottom
    // first, as the server stacks them; -1 when it is not there.
    int StackingIndex(unsigned long window) const
    {
        ::Window top = window;
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;
        while (XQueryTree(m_display, top, &root, &parent, &children, &count) != 0) {
            if (children != nullptr) {
                XFree(children);
            }
            if (parent == 0 || parent == root) {
                break;
            }
            top = parent;
        }
        int at = -1;
        if (XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count) != 0) {
            for (unsigned int i = 0; i < count; ++i) {
                at = children[i] == top ? static_cast<int>(i) : at;
            }
            if (children != nullptr) {
                XFree(children);
            }
        }
        return at;
    }

private:
    Display* m_display;
};

bool Exposed(const QWidget& window)
{
    return window.isVisible() && window.windowHandle() != nullptr && window.windowHandle()->isExposed();
}

using test::Shot;

// The game under the program's windows: a normal window over the whole desktop below the panel,
// whose every pixel tells where it lies.
test::GameWindow& Game()
{
    static test::GameWindow game({0, 40, 1920, 1040}, {"--borderless"});
    return game;
}

// The pixels of `grab` (taken of `rect`) that are not the game's own at their place.
int NotTheGame(const QImage& grab, const QRect& rect)
{
    const test::WindowPlace game = test::ServerPlace({}, Game().Window());
    int wrong = 0;
    for (int y = 0; y < grab.height(); ++y) {
        for (int x = 0; x < grab.width(); ++x) {
            const auto [gx, gy] = test::GameWindow::WhereFrom(grab.pixel(x, y) & 0xFFFFFF);
            if (gx != (rect.x() + x - game.X) % 4096 || gy != (rect.y() + y - game.Y) % 4096) {
                ++wrong;
            }
        }
    }
    return wrong;
}

// The program's windows as a first start builds them for a user with a range and no stored place
// of the translation window, the translation window shown as the login shows it. Where the window
// manager first put it is kept for the first test.
struct Started {
    QRect firstPlace;
    QRect firstServerPlace;
};

const Started& Start()
{
    static const Started started = [] {
        Started s;
        EXPECT_TRUE(Game().Shown());
        GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
            c.RangeIndex = 1;
            c.Range1 = Range{kRange.height(), kRange.width(), kRange.x(), kRange.y()};
        });
        GlobalLogin().UI();
        WireRangeWindows();
        handoff::BuildRangeFrame();
        Translation& t = GlobalTranslation();
        t.UI();
        handoff::TranslationWindow.Set([]() -> QWidget* { return GlobalTranslation().Window; });
        handoff::TranslationFrameRect.Set(&TranslationFrameRect);
        handoff::ShowTranslationWindow.Set(&ShowTranslationWindow);
        handoff::HideTranslationWindow.Set([] { GlobalTranslation().Window->hide(); });
        ConnectTextAreaChanged(true);
        s.firstPlace = t.Window->geometry();
        ShowTranslationWindow();
        const Server server;
        EXPECT_TRUE(PumpUntil([&] { return Exposed(*t.Window) && server.ShownNormal(*t.Window); }, 60s));
        EXPECT_TRUE(test::WindowManagerCaughtUp());
        EXPECT_TRUE(PumpUntil([&] { return server.Viewable(*GlobalRangeFrame().Window); }, 60s));
        s.firstServerPlace = server.Geometry(*t.Window);
        return s;
    }();
    return started;
}

// The text box filled with `lines` lines, as results come in.
void Write(int lines)
{
    Translation& t = GlobalTranslation();
    t.TranslateText->clear();
    for (int i = 0; i < lines; ++i) {
        SetOutlineFont(t.TranslateText, t.TextFormat, QStringLiteral("今日は良い天気ですね。第%1行").arg(i),
                       QStringLiteral("#FFFFFF"), QStringLiteral("#1E90FF"), 0.7, false);
    }
}

TEST(TranslationDesktop, AFirstStartPutsTheWindowInTheUpperMiddleOfTheScreenClearOfTheRange)
{
    const Started& s = Start();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Across the middle, a quarter down: where the program put it, and the manager left it.
    EXPECT_EQ(s.firstPlace.topLeft(), QPoint(560, 235));
    EXPECT_EQ(s.firstServerPlace.topLeft(), s.firstPlace.topLeft());
    EXPECT_TRUE(area.contains(s.firstServerPlace));
    EXPECT_FALSE(s.firstServerPlace.intersects(kRange));
    Shot("translation-first-start");
}

// A result of several lines for a window that stands above the range: it grows upward, not over
// the range, and the next grab holds the game alone; a short one takes it back where it was.
TEST(TranslationDesktop, AGrowingWindowStaysClearOfTheRangeAndAGrabHoldsOnlyTheGame)
{
    const Started& s = Start();
    Translation& t = GlobalTranslation();
    const Server server;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const int lines : {16, 2, 16}) {
        SCOPED_TRACE(lines);
        Write(lines);
        ASSERT_TRUE(test::WindowManagerCaughtUp());
        ASSERT_TRUE(PumpUntil([&] { return server.Geometry(*t.Window) == t.Window->geometry(); }, 60s))
            << "Qt " << t.Window->geometry().y() << ", server " << server.Geometry(*t.Window).y();
        const QRect shown = server.Geometry(*t.Window);
        EXPECT_FALSE(shown.intersects(kRange)) << shown.y() << " + " << shown.height();
        EXPECT_TRUE(area.contains(shown)) << shown.y() << " + " << shown.height();
        if (lines == 2) {
            EXPECT_EQ(shown.topLeft(), s.firstPlace.topLeft());
        } else {
            // Grown where it was put, it would have reached over the range.
            EXPECT_GT(s.firstPlace.y() + shown.height(), kRange.y());
        }
        // A compositing manager shows the move a little later; a window over the range would stay
        // in every grab.
        const QRect grab = RangeFrameGrabRect();
        ASSERT_TRUE(grab.isValid());
        int wrong = -1;
        EXPECT_TRUE(PumpUntil(
            [&] {
                const Result<QImage> image = GrabRange(grab);
                wrong = image.Ok() ? NotTheGame(image.value, grab) : -1;
                return wrong == 0;
            },
            60s))
            << wrong << " pixels are not the game's";
    }
    Shot("translation-grown");
}

// A window of the program that the user put over the range (a box, the history) is painted out
// of a grab where the screen shows it, and left in where another program's window lies above it.
TEST(TranslationDesktop, TheProgramsOtherWindowsOverTheRangeArePaintedOutUnlessAnotherProgramCoversThem)
{
    Start();
    const Server server;
    const QRect grab = RangeFrameGrabRect();
    QLabel box(QStringLiteral("未识别到文字内容"));
    box.setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    box.setStyleSheet(QStringLiteral("background: white; color: black; font: 20pt;"));
    box.setGeometry(QRect(grab.center() - QPoint(150, 30), QSize(300, 60)));
    box.show();
    ASSERT_TRUE(PumpUntil([&] { return Exposed(box); }, 60s));
    ASSERT_TRUE(test::WindowManagerCaughtUp());
    QRect frame;
    ASSERT_TRUE(PumpUntil(
        [&] {
            frame = SeenFrame(&box);
            return FrameKnown(&box) || server.Geometry(box) == box.geometry();
        },
        60s));
    Shot("translation-box-over-range");
    Result<QImage> image = GrabRange(grab);
    ASSERT_TRUE(image.Ok()) << image.error.Text();
    // All of the box inside the range (its edge aside, where Qt and the manager may differ by a
    // pixel) is painted out, and away from it (and the shadow a manager draws) the game is whole.
    const QRect inside = frame.intersected(grab).translated(-grab.topLeft()).adjusted(2, 2, -2, -2);
    const QRect around = frame.adjusted(-30, -30, 30, 30).translated(-grab.topLeft());
    ASSERT_FALSE(inside.isEmpty());
    const test::WindowPlace game = test::ServerPlace({}, Game().Window());
    int lit = 0;
    int notGame = 0;
    for (int y = 0; y < image.value.height(); ++y) {
        for (int x = 0; x < image.value.width(); ++x) {
            const QRgb pixel = image.value.pixel(x, y) & 0xFFFFFF;
            const auto [gx, gy] = test::GameWindow::WhereFrom(pixel);
            lit += inside.contains(x, y) && pixel != 0 ? 1 : 0;
            notGame += !around.contains(x, y) &&
                               (gx != (grab.x() + x - game.X) % 4096 || gy != (grab.y() + y - game.Y) % 4096)
                           ? 1
                           : 0;
        }
    }
    EXPECT_EQ(lit, 0);
    EXPECT_EQ(notGame, 0);

    // Another box of the program's there, and a click on the game: the game is above it, and the
    // grab is the game's.
    box.hide();
    QLabel under(box.text());
    under.setStyleSheet(box.styleSheet());
    under.setGeometry(box.geometry());
    under.show();
    ASSERT_TRUE(PumpUntil([&] { return Exposed(under); }, 60s));
    server.Activate(Game().Window());
    ASSERT_TRUE(PumpUntil(
        [&] {
            const int at = server.StackingIndex(under.winId());
            return at >= 0 && at < server.StackingIndex(Game().Window());
        },
        60s))
        << "the manager keeps the box above the game";
    int wrong = -1;
    EXPECT_TRUE(PumpUntil(
        [&] {
            image = GrabRange(grab);
            wrong = image.Ok() ? NotTheGame(image.value, grab) : -1;
            return wrong == 0;
        },
        60s))
        << wrong << " pixels are not the game's";
}

// The minimise button, a restore from a task bar, then the hand-offs: the settings window hides the
// window and gives it back, a logout hides it while minimised and the next login shows it.
TEST(TranslationDesktop, AfterAMinimiseAndARestoreEveryHandBackShowsTheWindowNormalWithItsFrame)
{
    Start();
    Translation& t = GlobalTranslation();
    QWidget* frame = GlobalRangeFrame().Window;
    const Server server;
    for (const bool hiddenMinimised : {false, false, true}) {
        SCOPED_TRACE(hiddenMinimised ? "hidden while minimised" : "hidden after a restore");
        t.MinimizeButton->click();
        ASSERT_TRUE(
            PumpUntil([&] { return server.WmState(*t.Window) == 3 && t.Window->isMinimized(); }, 60s));
        EXPECT_FALSE(frame->isVisible());
        if (!hiddenMinimised) {
            // Qt reads WM_STATE when it handles the notification: had the restore come first, it
            // would read it normal and never hear of the minimise.
            QApplication::sync();
            QCoreApplication::processEvents();
            server.Activate(t.Window->winId());
            ASSERT_TRUE(
                PumpUntil([&] { return server.ShownNormal(*t.Window) && !t.Window->isMinimized(); }, 60s))
                << "WM_STATE " << server.WmState(*t.Window) << " viewable " << server.Viewable(*t.Window)
                << " minimised " << t.Window->isMinimized();
            ASSERT_TRUE(PumpUntil([&] { return server.Viewable(*frame); }, 60s));
        }
        handoff::HideTranslationWindow();
        ASSERT_TRUE(
            PumpUntil([&] { return server.WmState(*t.Window) == 0 && !server.Viewable(*t.Window); }, 60s));
        EXPECT_FALSE(frame->isVisible());

        handoff::ShowTranslationWindow();
        ASSERT_TRUE(PumpUntil([&] { return server.ShownNormal(*t.Window); }, 60s))
            << "WM_STATE " << server.WmState(*t.Window);
        // Not minimised a moment later either.
        ASSERT_TRUE(test::WindowManagerCaughtUp());
        PumpUntil([until = std::chrono::steady_clock::now() + 300ms] {
            return std::chrono::steady_clock::now() > until;
        });
        EXPECT_TRUE(server.ShownNormal(*t.Window)) << "WM_STATE " << server.WmState(*t.Window);
        EXPECT_FALSE(t.Window->isMinimized());
        EXPECT_TRUE(PumpUntil([&] { return server.Viewable(*frame); }, 60s));
        EXPECT_GT(server.StackingIndex(t.Window->winId()), server.StackingIndex(Game().Window()));
    }
    Shot("translation-handed-back");
}

// From the settings window three times, from the history and from the workbench: the window comes
// back exactly where it was when it was handed off.
TEST(TranslationDesktop, TheWindowComesBackWhereItWasFromTheSettingsWindowTheHistoryAndTheWorkbench)
{
    Start();
    Translation& t = GlobalTranslation();
    const Server server;
    Write(2);
    ASSERT_TRUE(test::WindowManagerCaughtUp());
    ASSERT_TRUE(PumpUntil(
        [&] { return Exposed(*t.Window) && server.Geometry(*t.Window) == t.Window->geometry(); }, 60s));
    const QPoint home = server.Geometry(*t.Window).topLeft();
    const auto cameBack = [&](const char* from) {
        SCOPED_TRACE(from);
        ASSERT_TRUE(PumpUntil([&] { return server.ShownNormal(*t.Window); }, 60s));
        ASSERT_TRUE(test::WindowManagerCaughtUp());
        EXPECT_TRUE(PumpUntil([&] { return server.Geometry(*t.Window).topLeft() == home; }, 60s))
            << "at " << server.Geometry(*t.Window).x() << "," << server.Geometry(*t.Window).y() << ", was at "
            << home.x() << "," << home.y();
        EXPECT_EQ(t.Window->pos(), home);
    };

    InitSetting();
    QWidget* settings = GlobalSetting().Window;
    for (int i = 0; i < 3; ++i) {
        settings->show();
        ASSERT_TRUE(PumpUntil([&] { return Exposed(*settings) && !server.Viewable(*t.Window); }, 60s));
        settings->close();
        cameBack("the settings window");
    }

    GlobalHistory().UI();
    ShowHistoryWindow();
    ASSERT_TRUE(PumpUntil([&] { return Exposed(*GlobalHistory().Window); }, 60s));
    GlobalHistory().Window->close();
    cameBack("the history");

    GlobalProgressBar()->UI();
    manga::Init();
    manga::InitStylePanels();
    QWidget* workbench = manga::GlobalManga().Window;
    handoff::ShowMangaWindow.Set([] { manga::ShowMangaWindow(GlobalTranslation().Window); });
    t.ImageTransButton->click();
    ASSERT_TRUE(PumpUntil([&] { return Exposed(*workbench) && !server.Viewable(*t.Window); }, 60s));
    manga::ClickCloseButton();
    cameBack("the workbench");
    Shot("translation-back-from-workbench");
}

} // namespace
} // namespace tolvi
