#pragma once

// A private X server (Xvfb) for one test program, so that what the tests do to the server (key
// grabs, lock keys, root-window properties) never reaches the tests that share the run's server.

#include <sys/types.h>

#include <string>
#include <vector>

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
    // Ends the window manager, then the servers.
    ~PrivateScreens();
    PrivateScreens(const PrivateScreens&) = delete;
    PrivateScreens& operator=(const PrivateScreens&) = delete;

    // ":N"; empty when the desktop could not start.
    const std::string& Display() const { return m_display; }

private:
    pid_t m_host = -1;
    pid_t m_server = -1;
    pid_t m_wm = -1;
    std::string m_display;
};

} // namespace tolvi::test
