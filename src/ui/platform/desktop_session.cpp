/*
 * Condenses a few environment variables into a DesktopSession and derives the program's display
 * decisions from it. ReadDesktopSession does the interpretation on a plain map, so it gives the
 * same answer for the same entries whatever the process environment holds. CurrentDesktopSession
 * feeds it the real environment once and keeps the result. The remaining functions look only at
 * the session passed to them, and Wayland together with HasX11 settles both the Qt platform and
 * whether windows can work.
 */
#include "desktop_session.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tolvi {

namespace {

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Value(const std::map<std::string, std::string>& env, const char* name)
{
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
}

// XDG_CURRENT_DESKTOP is a colon-separated list, most specific first ("ubuntu:GNOME").
DesktopFamily FamilyOf(const std::string& desktop)
{
    // Colons at both ends let whole entries be matched: "ubuntu:GNOME" becomes ":ubuntu:gnome:",
    // which contains ":gnome:". An empty variable gives "::" and falls through to Other.
    std::string list = ":" + Lower(desktop) + ":";
    auto has = [&](const char* name) {
        return list.find(std::string(":") + name + ":") != std::string::npos;
    };
    if (has("gnome") || has("gnome-classic") || has("unity")) {
        return DesktopFamily::Gnome;
    }
    if (has("kde")) {
        return DesktopFamily::Kde;
    }
    if (has("sway") || has("hyprland") || has("wlroots") || has("river") || has("wayfire") || has("labwc")) {
        return DesktopFamily::Wlroots;
    }
    return DesktopFamily::Other;
}

} // namespace

DesktopSession ReadDesktopSession(const std::map<std::string, std::string>& env)
{
    DesktopSession session;
    session.Wayland =
        Lower(Value(env, "XDG_SESSION_TYPE")) == "wayland" || !Value(env, "WAYLAND_DISPLAY").empty();
    session.HasX11 = !Value(env, "DISPLAY").empty();
    session.Desktop = Value(env, "XDG_CURRENT_DESKTOP");
    session.Family = FamilyOf(session.Desktop);
    // SWAYSOCK only fills in for a desktop name that was not recognised; it never overrides Gnome
    // or Kde.
    if (session.Family == DesktopFamily::Other && !Value(env, "SWAYSOCK").empty()) {
        session.Family = DesktopFamily::Wlroots;
    }
    return session;
}

const DesktopSession& CurrentDesktopSession()
{
    // Initialised once, even with concurrent first callers; later changes to the environment are
    // not seen.
    static const DesktopSession session = [] {
        std::map<std::string, std::string> env;
        for (const char* name :
             {"XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "DISPLAY", "XDG_CURRENT_DESKTOP", "SWAYSOCK"}) {
            // getenv returns null for an unset variable, which must not be assigned to a
            // std::string. Leaving the entry out reads back as empty through Value.
            if (const char* value = std::getenv(name)) {
                env[name] = value;
            }
        }
        return ReadDesktopSession(env);
    }();
    return session;
}

std::string DescribeDesktopSession(const DesktopSession& session)
{
    std::string text = session.Wayland ? "Wayland" : "X11";
    if (!session.Desktop.empty()) {
        text += " (" + session.Desktop + ")";
    }
    if (session.Wayland) {
        text += session.HasX11 ? " on Xwayland" : " without Xwayland";
    }
    return text;
}

std::string QtPlatformFor(const DesktopSession& session, const std::string& userChoice)
{
    if (!userChoice.empty() || !session.Wayland) {
        return {};
    }
    return session.HasX11 ? "xcb" : "wayland";
}

bool WindowsCannotWork(const DesktopSession& session)
{
    return session.Wayland && !session.HasX11;
}

} // namespace tolvi
