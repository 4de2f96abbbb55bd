#pragma once

// Showing a window that the program brings up by itself, while the user may be typing into
// another one: window managers with focus-stealing prevention (mutter, kwin, xfwm4) and openbox
// give the keyboard to a new window unless it says it was not asked for by the user.
//
//   ShowWithoutActivating(box);   // the box comes up; the keyboard stays where it is

class QWidget;

namespace tolvi {

// Shows `window` without the window manager giving it the focus; a click on it gives it the
// focus as usual. A native window that exists already no longer reads the widget's attribute:
// Qt's X11 window takes the wish from its own property at each show, so both are set for this
// show and put back after it.
void ShowWithoutActivating(QWidget* window);

} // namespace tolvi
