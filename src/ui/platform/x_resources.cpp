/*
 * Finds the Xft.dpi setting in an X display's resource text. ReadXftDpi opens a short-lived
 * connection to get the text, and XftDpiFromResources scans it line by line without needing a
 * display.
 */
#include "ui/platform/x_resources.h"

#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace tolvi {

namespace {

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::optional<double> XftDpiFromResources(std::string_view resources)
{
    std::optional<double> found;
    while (!resources.empty()) {
        const size_t end = resources.find('\n');
        const std::string_view line = resources.substr(0, end);
        // A last line without a newline was taken whole above; emptying the rest ends the loop.
        resources = end == std::string_view::npos ? std::string_view() : resources.substr(end + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || Trim(line.substr(0, colon)) != "Xft.dpi") {
            continue;
        }
        const std::string value(Trim(line.substr(colon + 1)));
        char* stop = nullptr;
        // The number must fill the whole value: "120" gives 120, "120dpi" gives nothing. A later
        // bad line also clears an earlier good one, so "96" followed by "abc" ends as nullopt.
        const double dpi = std::strtod(value.c_str(), &stop);
        // The last setting wins, as in the resource manager.
        found = !value.empty() && *stop == '\0' && std::isfinite(dpi) && dpi > 0 ? std::optional(dpi)
                                                                                 : std::nullopt;
    }
    return found;
}

std::optional<double> ReadXftDpi(const char* displayName)
{
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr) {
        return std::nullopt;
    }
    // The string belongs to the display, so it is parsed before XCloseDisplay.
    const char* resources = XResourceManagerString(display);
    std::optional<double> dpi = resources ? XftDpiFromResources(resources) : std::nullopt;
    XCloseDisplay(display);
    return dpi;
}

} // namespace tolvi
