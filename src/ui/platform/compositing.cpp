/*
 * Finds out whether the X11 screen is composited and sets a window's background to match.
 * UseTranslucentBackground asks afresh on each call, so a window keeps the state found at that
 * moment.
 */
#include "ui/platform/compositing.h"

#include <QGuiApplication>
#include <QWidget>

#include <X11/Xlib.h>

#include <string>

namespace tolvi {

bool CompositingManagerRunning()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return true;
    }
    // Uses a short-lived connection of its own, separate from Qt's.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    // For screen 0 the selection is "_NET_WM_CM_S0"; a running manager holds it.
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    const bool owned = XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
    return owned;
}

void UseTranslucentBackground(QWidget* window)
{
    if (window == nullptr) {
        return;
    }
    const bool composited = CompositingManagerRunning();
    window->setAttribute(Qt::WA_TranslucentBackground, composited);
    if (!composited) {
        window->setAttribute(Qt::WA_NoSystemBackground, false);
        window->setAutoFillBackground(true);
    }
}

} // namespace tolvi
