#pragma once

// What a top-level window tells the window manager about how to map it, where Qt leaves it wrong.
//
//   ClearIconicStart(window);   // before the window is shown again (its show event)

class QWidget;

namespace tolvi {

// Has the next map of the top-level `window` show it normal. Qt asks for a minimise by setting the
// initial state of the window's WM_HINTS to iconic too, and never sets it back when the window is
// restored: a window manager then maps the window minimised again at its next show after a hide
// (the hand-offs to the settings window and the workbench hide and show it). Nothing before the
// native window exists, or on a platform other than X11.
void ClearIconicStart(QWidget* window);

} // namespace tolvi
