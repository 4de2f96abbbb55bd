#pragma once

// What kind of desktop session the program runs in, read once from the environment the session
// manager gave it. A Wayland session keeps the program's windows on Xwayland (their places and
// stacking need X11), but the pixels of the screen and the global hotkeys must come from the
// compositor: Xwayland's root window holds no picture of what the compositor shows, and it sees
// a key only while one of its own windows has the focus.
//
//   if (CurrentDesktopSession().Wayland) { ... }
//   LogInfo(DescribeDesktopSession(CurrentDesktopSession()));

#include <map>
#include <string>

namespace tolvi {

// The desktops whose facilities differ: which screen cast, which shortcut service, which rules
// for placing windows.
enum class DesktopFamily { Other, Gnome, Kde, Wlroots };

struct DesktopSession {
    // A Wayland session: XDG_SESSION_TYPE says so, or WAYLAND_DISPLAY is set.
    bool Wayland = false;
    // Xwayland (or an X server) is reachable: DISPLAY is set.
    bool HasX11 = false;
    DesktopFamily Family = DesktopFamily::Other;
    // XDG_CURRENT_DESKTOP as the session set it ("GNOME", "KDE", "sway", "ubuntu:GNOME"...).
    std::string Desktop;
};

// Reads a session from environment entries (a test's table); `env` maps a name to its value.
DesktopSession ReadDesktopSession(const std::map<std::string, std::string>& env);
// The program's session, read from its environment on first use.
const DesktopSession& CurrentDesktopSession();
// One line for the log: "X11", "Wayland (GNOME) on Xwayland", ...
std::string DescribeDesktopSession(const DesktopSession& session);

} // namespace tolvi
