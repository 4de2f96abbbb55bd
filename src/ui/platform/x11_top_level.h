#pragma once

// The window that puts a window of the program on the screen, for the grabber and its watches.
// Xlib's macros (None, Bool, ...) clash with Qt's headers: include this after them.

#include <X11/Xlib.h>

namespace tolvi {

// What covers the screen for `window`: its ancestor just below the root, the frame a window
// manager put around it, or the window itself. 0 when the window is gone (errors are the
// caller's to trap).
::Window TopLevelOf(Display* display, ::Window window);

} // namespace tolvi
