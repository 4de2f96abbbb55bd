#pragma once

// The window that puts a window of the program on the screen, and what the window manager
// offers, for the grabbers and their watches. Xlib's macros (None, Bool, ...) clash with Qt's
// headers: include this after them.

#include <X11/Xlib.h>

namespace tolvi {

// What covers the screen for `window`: its ancestor just below the root, the frame a window
// manager put around it, or the window itself. 0 when the window is gone (errors are the
// caller's to trap).
::Window TopLevelOf(Display* display, ::Window window);

// Whether the window manager lists `hint` among the ones it supports (_NET_SUPPORTED).
bool ManagerSupports(Display* display, Atom hint);

// Asks the window manager for the frame extents of `window` (_NET_REQUEST_FRAME_EXTENTS), which it
// answers by setting _NET_FRAME_EXTENTS on the window once it has handled what reached it before:
// a barrier. Flushed.
void RequestFrameExtents(Display* display, ::Window window);

} // namespace tolvi
