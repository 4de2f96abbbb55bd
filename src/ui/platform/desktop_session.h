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

// The Qt platform the program asks for when the user chose none (`userChoice`, QT_QPA_PLATFORM,
// empty): "xcb" in a Wayland session with Xwayland, since the windows' places and stacking need
// X11; "wayland" in one without, only so that the box saying why the program cannot run there
// can show. Empty otherwise: Qt's own choice, or the user's.
std::string QtPlatformFor(const DesktopSession& session, const std::string& userChoice);
// A Wayland session without Xwayland: the program's windows cannot work there.
bool WindowsCannotWork(const DesktopSession& session);
// The title and text of the box that says so, and what to do.
inline constexpr const char* kNoXwaylandTitle = "无法在此桌面运行";
inline constexpr const char* kNoXwaylandText =
    "当前桌面是 Wayland 会话, 但没有 Xwayland (环境变量 DISPLAY 未设置).\n"
    "翻译器的范围框和贴图需要 X11 才能放在屏幕上的正确位置.\n\n"
    "请注销后在登录界面选择 X11 会话 (例如 \"GNOME on Xorg\"), "
    "或安装 Xwayland (Debian/Ubuntu: sudo apt install xwayland) 后重新登录, 再启动翻译器.";

} // namespace tolvi
