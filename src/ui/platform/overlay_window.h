#pragma once

// Windows the program draws over other programs while those are in use (the range frame with the
// overlay boxes of cover mode): the window managers users run must neither hide them with the
// program while another program is active nor give them the keyboard focus that program (a game)
// has. Showing any other window without the focus is ShowWithoutActivating (show_without_focus.h).
//
//   MakeOverlayWindow(frame);   // once, before it is first shown

class QWidget;

namespace tolvi {

// Marks `window` as drawn over other programs: it never takes the keyboard focus (a click on it
// leaves the focus where it is, and no window manager gives it the focus), and at every showing it
// is kept out of the taskbar and the pager. As a utility window (Qt::Tool) kwin would minimise it
// whenever another program is active: there it is described as a normal window, which mutter
// would animate off the screen at every hiding, so elsewhere it stays a utility one.
void MakeOverlayWindow(QWidget* window);

} // namespace tolvi
