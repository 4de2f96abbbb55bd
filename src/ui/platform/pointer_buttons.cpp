#include "ui/platform/pointer_buttons.h"

#include <QGuiApplication>

// Xlib's macros (None, Bool, ...) clash with Qt's headers: included last.
#include <X11/Xlib.h>

namespace tolvi {

namespace {

// Opened once and kept: every motion of a drag asks.
Display* ServerConnection()
{
    static Display* const display =
        QGuiApplication::platformName() == QLatin1String("xcb") ? XOpenDisplay(nullptr) : nullptr;
    return display;
}

unsigned int ServerMask(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return Button1Mask;
    case Qt::MiddleButton:
        return Button2Mask;
    case Qt::RightButton:
        return Button3Mask;
    default:
        return 0;
    }
}

} // namespace

bool PointerButtonHeld(Qt::MouseButton button)
{
    Display* display = ServerConnection();
    if (display == nullptr) {
        return true; // nothing to ask: the events alone tell
    }
    ::Window root = 0;
    ::Window child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    // The mask holds also when the pointer is on another screen of the display.
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
    return (mask & ServerMask(button)) != 0;
}

} // namespace tolvi
