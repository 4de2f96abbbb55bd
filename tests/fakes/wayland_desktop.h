#pragma once

// Headless Wayland desktops for tests: GNOME Shell (mutter) or sway, each with Xwayland, a session
// and a system bus of its own, PipeWire with WirePlumber and the desktop portal, driven through
// the compositor's own input, so that what a test does reaches native Wayland windows, Xwayland
// windows and the desktop's dialogs alike, as a user's hands do.
//
// A test program that uses one runs, from its first instruction, in private namespaces: its own
// process tree (everything the desktop and the test started ends with it), its own mounts (a
// private /tmp, with the folders of the test bound back, and an empty /run/systemd) and its own
// network (only loopback, brought up, so loopback peers answer and the X server's abstract sockets
// are its own). That happens before main when TOLVI_TEST_WAYLAND is set (tolvi_add_wayland_test
// sets it), in any program that links this file: the program forks, and the child runs the
// program inside the namespaces while the parent waits for it and gives its exit status.
//
//   const tolvi::test::WaylandDesktop* desk = tolvi::test::UseTestWaylandDesktop();
//   ASSERT_NE(desk, nullptr);
//   tolvi::test::NativeGameWindow game(*desk, 800, 600);
//   ASSERT_TRUE(game.Shown()) << desk->Log();
//   desk->Chord({XK_Control_L, XK_d});
//   EXPECT_TRUE(game.WaitForLine("key d"));

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QImage>

#include "fakes/private_display.h"

namespace tolvi::test {

enum class WaylandCompositor { Gnome, Sway };

// The compositor named by TOLVI_TEST_WAYLAND ("gnome", "sway"); GNOME when it is unset or names
// neither.
WaylandCompositor TestWaylandCompositor();
// "gnome", "sway".
const char* WaylandCompositorName(WaylandCompositor compositor);
// Whether this process runs in the private namespaces a Wayland desktop needs (see the top).
bool InWaylandNamespace();

// One desktop session: the compositor on a virtual 1920x1080 screen, Xwayland, the buses,
// PipeWire, WirePlumber, the portal and what the desktop runs besides (GNOME: the settings
// daemon's media-keys part, which runs the custom keyboard shortcuts). Everything it started ends,
// and its folder goes, with the object. Its settings (GSettings) live in dconf under the session's
// own config folder (Environment's XDG_CONFIG_HOME), served by the session bus's dconf service, so
// every program of the session sees the same settings and none of them reaches the user's.
//
// Starting takes a few seconds to half a minute on a busy machine; a start that fails is tried once
// more before the desktop gives up with Problem().
class WaylandDesktop {
public:
    // `xwayland` false: a session without Xwayland (GNOME Shell's --no-x11, sway's `xwayland
    // disable`), whose Environment() has no DISPLAY, as a user's desktop without the xwayland package.
    explicit WaylandDesktop(WaylandCompositor compositor = TestWaylandCompositor(), bool xwayland = true);
    // Ends the input session, the portal, PipeWire, the compositor and the buses, removes the folder.
    ~WaylandDesktop();
    WaylandDesktop(const WaylandDesktop&) = delete;
    WaylandDesktop& operator=(const WaylandDesktop&) = delete;

    bool Ready() const { return m_ready; }
    // What did not start and why (the program, its exit status, its last lines of output), when it
    // is not ready.
    const std::string& Problem() const { return m_problem; }
    WaylandCompositor Compositor() const { return m_compositor; }
    // Its private folder (home/, run/, the log), removed with it.
    const std::string& Folder() const { return m_folder; }
    // The screen's size (1920x1080).
    static constexpr int Width = 1920;
    static constexpr int Height = 1080;

    // The environment of a program started in the session ("NAME=value"; "NAME=" removes NAME):
    // WAYLAND_DISPLAY, DISPLAY and XAUTHORITY of Xwayland (sway's Xwayland needs no cookie),
    // XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS, XDG_SESSION_TYPE=wayland,
    // XDG_CURRENT_DESKTOP (GNOME, sway), SWAYSOCK on sway, XDG_CONFIG_HOME and GSETTINGS_BACKEND=dconf
    // (the session's settings), and no QT_QPA_PLATFORM, so that Qt picks its platform the way it
    // does for a user of that desktop (xcb on GNOME, wayland on sway): a test that wants another
    // one sets it after Use.
    std::vector<std::string> Environment() const;
    // Points this process at the desktop as a program started in it (setenv of Environment), before
    // the application is made.
    void Use() const;

    // Input through the compositor (GNOME: a session of org.gnome.Mutter.RemoteDesktop, made while
    // the desktop starts; sway: a virtual pointer device of its seat, tolvi-test-pointer, for the
    // pointer, `wtype` for keys), which reaches native windows, Xwayland windows and dialogs alike.
    // Coordinates are the screen's. Each returns false when the compositor refused or did not
    // answer. On sway, Click and Drag leave the pointer in the screen's bottom-right corner.
    bool PointerTo(int x, int y);
    // `button` 1 left, 2 middle, 3 right.
    bool Button(bool press, int button = 1);
    // Moves there, presses and releases the left button.
    bool Click(int x, int y);
    // Moves to x1,y1, presses, moves to x2,y2 in steps, releases.
    bool Drag(int x1, int y1, int x2, int y2);
    // One key by its keysym (XK_d, XK_Control_L), pressed or released. On sway every call is a
    // virtual keyboard of its own, which releases what it pressed when it goes: use Chord there
    // for keys held together.
    bool Key(unsigned long keysym, bool press);
    // Presses the keys in order and releases them in reverse ({XK_Control_L, XK_d} is Ctrl+D).
    bool Chord(const std::vector<unsigned long>& keysyms);

    // The whole screen as the compositor shows it, from a fresh capture each time (GNOME: a new
    // org.gnome.Mutter.ScreenCast stream of the monitor, one frame read through GStreamer's
    // pipewiresrc; sway: grim), without the pointer. Independent of the program's own grabber.
    // Null when it failed (Log() says why).
    QImage Screen();

    // Answers the portal's screen choice as a user does at a first start, waiting for it to be
    // asked (within a generous deadline). GNOME: in its "Screen Share" chooser, found on the screen
    // by its look, clicks the monitor, keeps "Remember this selection" ticked and clicks Share, or
    // Cancel when `share` is false, through the compositor's input; it asks at Start. sway:
    // xdg-desktop-portal-wlr runs the session's chooser command at SelectSources, which waits for
    // this answer (HEADLESS-1, or none when `share` is false). Since the request that asks blocks
    // until the answer, call it from another thread while the program asks (std::async). False
    // when no choice was asked or the answer did not reach it. On sway the portal keeps the choice
    // for a restore token, and a start given the token asks nothing.
    bool AnswerScreenChoice(bool share);
    // On GNOME, when the latest AnswerScreenChoice answered: just before its click on Share (or
    // Cancel), which a figure of the first grab after the choice is timed from.
    std::chrono::steady_clock::time_point ChoiceClickedAt() const { return m_choiceClickedAt; }

    // What the session's programs (compositor, portal, PipeWire, ...) have said, for a failing
    // test to print.
    std::string Log() const;

    // swaymsg with `args` against the session's sway ("-t", "get_tree"); its output, empty when it
    // failed or the desktop is GNOME's.
    std::string SwayMsg(const std::vector<std::string>& args) const;

    struct Input;    // the compositor's input session
    struct Programs; // what the session runs

private:
    bool Start();
    bool StartGnome();
    bool StartSway();
    bool AnswerGnomeChooser(bool share);
    void Stop();

    WaylandCompositor m_compositor;
    bool m_xwayland = true;
    bool m_ready = false;
    std::string m_problem;
    std::string m_folder;
    std::string m_wayland;  // WAYLAND_DISPLAY
    std::string m_display;  // Xwayland's ":N"
    std::string m_xauth;    // its cookie file (GNOME)
    std::string m_bus;      // session bus address
    std::string m_system;   // system bus address
    std::string m_swaysock; // sway's IPC socket
    std::unique_ptr<Programs> m_programs;
    std::unique_ptr<Input> m_input;
    std::chrono::steady_clock::time_point m_choiceClickedAt{};
};

// For a test program whose windows all live in one session: starts the desktop of
// TestWaylandCompositor() on first use and points the program at it (WaylandDesktop::Use). Null,
// said on stderr with the reason, when it could not start. Ended at exit.
const WaylandDesktop* UseTestWaylandDesktop();
// The same desktop, for the input and screen calls (null when it could not start).
WaylandDesktop* TestWaylandDesktop();

// A native Wayland window that stands in for a game: tolvi-test-window --game started in the
// session with QT_QPA_PLATFORM=wayland, its pixels telling their own place in the window as
// GameWindow's do (GameWindow::WherePixel / WhereFrom), without decorations. It says when it gets
// or loses the keyboard focus and which keys reach it. The compositor places it (sway floats it);
// Place() is where it stands. Ended with the object.
//
//   tolvi::test::NativeGameWindow game(desk, 800, 600);
//   ASSERT_TRUE(game.Shown());
//   QImage shot = desk.Screen();  // its pixels at game.Place()
class NativeGameWindow {
public:
    // Starts it with `width` x `height` and `options` ("--fullscreen") and waits until it shows
    // and its place is known (sway: `swaymsg -t get_tree`; GNOME: found in a screen picture).
    NativeGameWindow(WaylandDesktop& desktop, int width, int height,
                     const std::vector<std::string>& options = {});
    ~NativeGameWindow();
    NativeGameWindow(const NativeGameWindow&) = delete;
    NativeGameWindow& operator=(const NativeGameWindow&) = delete;

    bool Shown() const { return m_place.W > 0; }
    // Where it stands on the screen: its top-left corner and its size.
    const WindowPlace& Place() const { return m_place; }
    pid_t Pid() const { return m_pid; }
    // Whether its last word on the keyboard focus was that it has it.
    bool Focused() const;
    // Every line it has printed so far ("window shown", "focus in", "key d", ...).
    std::vector<std::string> Lines() const;
    // Waits up to `seconds` for a line `line` after the first `from` lines; true when it came.
    bool WaitForLine(const std::string& line, size_t from = 0, int seconds = 60) const;

private:
    pid_t m_pid = -1;
    WindowPlace m_place;
    std::shared_ptr<GameOutput> m_output;
};

// Where the picture of a game window (GameWindow, NativeGameWindow) of `width` x `height` stands in
// `screen`: found by its pixels, which tell their place in it. All 0 when it is not there.
WindowPlace FindGamePicture(const QImage& screen, int width, int height);

} // namespace tolvi::test
