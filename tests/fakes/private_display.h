#pragma once

// A private X server (Xvfb) for one test program, so that what the tests do to the server (key
// grabs, lock keys, root-window properties) never reaches the tests that share the run's server.

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fakes/game_output.h"

namespace tolvi::test {

// Starts Xvfb with one screen of `screen` ("1280x800x24") on first use and returns its display
// name (":N"); empty when it could not start. Later calls return the same display.
const std::string& PrivateDisplay(const char* screen = "1280x800x24");
// Starts openbox on the private display on first use and waits until it manages the screen;
// false when it could not start. Window managers move, frame and focus windows on their own, so
// only a private display gets one.
bool PrivateWindowManager();
// Both, for a test program's windows: starts them and points the program at them ($DISPLAY and
// Qt's xcb platform), before the application is made. False, said on stderr, when either could
// not start.
bool UsePrivateDesktop(const char* screen = "1920x1080x24");
// Replaces the resource database of the private display (its root window's RESOURCE_MANAGER, as
// `xrdb` sets it), such as "Xft.dpi:\t144\n"; programs read it when they connect. False when the
// display could not be opened.
bool SetPrivateResources(const std::string& resources);
// The windows the window manager manages, bottom to top, as it announces them
// (_NET_CLIENT_LIST_STACKING on the display of DISPLAY); empty without a window manager.
std::vector<unsigned long> ManagedStacking();
// Returns once the window manager has handled every request that reached the server before the
// call (flush the toolkit's first): it answers a request of this call's own, which it handles
// after them. False when it has not answered after a generous limit.
bool WindowManagerCaughtUp();
// Ends the window manager, then the server, so that it removes its lock and socket (at the end
// of the test program).
void StopPrivateDisplay();

// A window's place as the X server holds it, whatever the toolkit believes: its top-left corner
// in root coordinates and its size.
struct WindowPlace {
    int X = 0;
    int Y = 0;
    int W = 0;
    int H = 0;
    bool operator==(const WindowPlace&) const = default;
};
// The place of `window` on `display` (":N"; empty for DISPLAY); all 0 when the display does not
// answer.
WindowPlace ServerPlace(const std::string& display, unsigned long window);

// One screen of a desktop: where its top-left corner stands and its size.
struct Head {
    int X = 0;
    int Y = 0;
    int W = 0;
    int H = 0;
};

// The window managers a desktop test can run: openbox, and those of the desktops most users run
// (GNOME's mutter, KDE's kwin, Xfce's xfwm4), which composite, keep windows out of panels, hide
// the utility windows of inactive programs, prevent focus stealing and place windows their own way.
enum class WindowManager { Unmanaged, Openbox, Mutter, Kwin, Xfwm4 };

// "openbox", "mutter", "kwin", "xfwm4" ("none" for Unmanaged).
const char* WindowManagerName(WindowManager wm);
// The manager named by TOLVI_TEST_WM (one of the names above); openbox when it is unset or names
// none of them.
WindowManager TestWindowManager();
// Whether `wm` draws the screen through a compositor (it owns _NET_WM_CM_S0 once it runs).
bool Composites(WindowManager wm);

struct DesktopOptions {
    // The screens; one head at 0,0 is a plain Xvfb, more are Xephyr heads with Xinerama. The first
    // head is the primary screen.
    std::vector<Head> Heads{{0, 0, 1920, 1080}};
    WindowManager Wm = WindowManager::Unmanaged;
    // The height of a top panel on the primary head, as a desktop's top bar or panel: a dock window
    // whose strut keeps other windows below it (0: no panel).
    int Panel = 0;
    // The resource database (Xft.dpi) the desktop starts with; empty for none.
    std::string Resources;
};

// A desktop for one test or test program: its own X server, its own session bus, a window manager
// and a panel stand-in, all of them ended, and their files removed, with it. The window manager
// runs with a home folder of its own, so that nothing it writes outlives the desktop, and it
// manages the screen (and composites, where it does) before the constructor returns.
//
//   tolvi::test::PrivateDesktop desk({.Wm = tolvi::test::WindowManager::Kwin, .Panel = 40});
//   ASSERT_TRUE(desk.Ready()) << desk.Problem();
class PrivateDesktop {
public:
    explicit PrivateDesktop(DesktopOptions options);
    // Ends the panel, the window manager, the bus with what it started, then the servers.
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    bool Ready() const { return !m_display.empty(); }
    // What did not start, when it is not ready, at each try: which program, how it ended or that
    // it runs on without answering, and the last lines it wrote. A start that fails is tried
    // again, twice at most, on another display number.
    const std::string& Problem() const { return m_problem; }
    // ":N"; empty when the desktop could not start.
    const std::string& Display() const { return m_display; }
    // The address of its session bus.
    const std::string& Bus() const { return m_busAddress; }
    const DesktopOptions& Options() const { return m_options; }
    // Its private folder (the window manager's home and the runtime folder), removed with it.
    const std::string& Folder() const { return m_folder; }
    // Points this process at the desktop, as a program started in its session: DISPLAY, the session
    // bus, Qt's xcb platform, and a runtime folder of the desktop's. Before the application is made.
    void Use() const;
    // The environment entries of Use, for a program started on the desktop ("NAME=value").
    std::vector<std::string> Environment() const;

private:
    bool Start();
    void Stop();
    bool StartBus();
    bool StartWindowManager();
    bool StartPanel();
    // The file that takes what the program `name` writes (server, host, bus, wm, panel).
    std::string Log(const char* name) const { return m_folder + "/" + name + ".log"; }

    DesktopOptions m_options;
    std::string m_folder; // the private folder: home/ and run/ (0700)
    pid_t m_host = -1;    // the Xvfb that holds Xephyr's heads
    pid_t m_server = -1;
    pid_t m_busGroup = -1; // the leader of the bus's process group
    pid_t m_wm = -1;
    pid_t m_panel = -1;
    std::string m_display;
    std::string m_busAddress;
    std::string m_problem;
    bool m_retry = true; // whether the last start failed for what may be the machine's reasons
};

// For a test program whose windows all live on one desktop: starts it on first use with the
// manager of TestWindowManager(), `panel`, `screen` ("1920x1080") and `resources` (see
// DesktopOptions), and points the program at it (PrivateDesktop::Use). Null, said on stderr, when
// it could not start. Ended at exit.
const PrivateDesktop* UseTestDesktop(int panel = 40, const char* screen = "1920x1080",
                                     const std::string& resources = {});

// A program that stands in for a game on a test desktop (tolvi-test-window --game): its window
// shows a picture whose every pixel tells where in the window it lies (WherePixel), and it says
// when it gets or loses the keyboard focus and which keys reach it. Ended with the object.
//
//   tolvi::test::GameWindow game({0, 0, 1920, 1080}, {"--fullscreen"});
//   ASSERT_TRUE(game.Shown());
//   EXPECT_TRUE(game.Focused());
class GameWindow {
public:
    // Starts it at `place` on the display of DISPLAY with `options` ("--fullscreen", "--borderless",
    // "--slow", "200", "500") and waits until its window shows.
    explicit GameWindow(const WindowPlace& place, const std::vector<std::string>& options = {});
    ~GameWindow();
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;

    bool Shown() const { return m_window != 0; }
    unsigned long Window() const { return m_window; }
    // Whether its last word on the keyboard focus was that it has it.
    bool Focused() const;
    // Every line it has printed so far ("focus in", "key a", ...).
    std::vector<std::string> Lines() const;
    // Waits up to `seconds` for a line `line` after the first `from` lines; true when it came.
    bool WaitForLine(const std::string& line, size_t from = 0, int seconds = 60) const;

    // Where the pixel `rgb` (0xRRGGBB) of its picture lies in its window, as the picture is made.
    static std::pair<int, int> WhereFrom(unsigned long rgb);
    // The pixel of its picture at `x`, `y` of its window.
    static unsigned long WherePixel(int x, int y);

private:
    pid_t m_pid = -1;
    unsigned long m_window = 0;
    std::shared_ptr<GameOutput> m_output;
};

// A desktop of several screens for one test: Xephyr with Xinerama, one head a screen at its place,
// nested in an Xvfb of its own (plain Xvfb +xinerama stacks every head at 0,0). The first head is
// the primary screen. Layouts can follow one another in one test program, so that a test can
// unplug a screen between two runs of the program.
//
//   tolvi::test::PrivateScreens desk({{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}});
//   ASSERT_FALSE(desk.Display().empty());
class PrivateScreens {
public:
    // With `windowManager`, openbox manages the desktop before the constructor returns.
    explicit PrivateScreens(const std::vector<Head>& heads, bool windowManager = false);
    PrivateScreens(const PrivateScreens&) = delete;
    PrivateScreens& operator=(const PrivateScreens&) = delete;

    // ":N"; empty when the desktop could not start.
    const std::string& Display() const { return m_desktop.Display(); }
    // Why it did not start (PrivateDesktop::Problem).
    const std::string& Problem() const { return m_desktop.Problem(); }

private:
    PrivateDesktop m_desktop;
};

} // namespace tolvi::test
