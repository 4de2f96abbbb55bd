#pragma once

// Windows the program draws over other programs while those are in use (the range frame with the
// overlay boxes of cover mode), and windows the program shows again by itself: the window
// managers users run must neither hide them with the program while another program is active nor
// give them the keyboard focus that program (a game) has.
//
//   MakeOverlayWindow(frame);        // once, before it is first shown
//   ShowWithoutActivating(window);   // a window the program brings back by itself

class QWidget;

namespace tolvi {

// Marks `window` as drawn over other programs: it never takes the keyboard focus (a click on it
// leaves the focus where it is, and no window manager gives it the focus), and at every showing it
// is described to the window manager as a normal window kept out of the taskbar and the pager. As
// a utility window (Qt::Tool) kwin would minimise it whenever another program is active.
void MakeOverlayWindow(QWidget* window);

// Shows `window` without the window manager giving it the focus. A native window that exists
// already no longer reads the widget's attribute: Qt's X11 window takes the wish from its own
// property at each show.
void ShowWithoutActivating(QWidget* window);

} // namespace tolvi
