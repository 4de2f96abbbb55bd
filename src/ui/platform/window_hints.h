#pragma once

// What a top-level window tells the window manager about how to map it, where Qt leaves it wrong.
//
//   ClearIconicStart(window);   // before the window is shown again (its show event)
//   RaiseAsTold(window);        // once the window manager shows it (its first expose)
//   window->setWindowFlags(AtOwnPlace(Qt::Window | Qt::FramelessWindowHint));

#include <Qt>

class QWidget;

namespace tolvi {

// Has the next map of the top-level `window` show it normal. Qt asks for a minimise by setting the
// initial state of the window's WM_HINTS to iconic too, and never sets it back when the window is
// restored: a window manager then maps the window minimised again at its next show after a hide
// (the hand-offs to the settings window and the workbench hide and show it). Nothing before the
// native window exists, or on a platform other than X11.
void ClearIconicStart(QWidget* window);

// Asks the window manager to put the shown top-level `window` on top of its layer as a pager or a
// taskbar asks (_NET_RESTACK_WINDOW): mutter ignores a raise a window asks for itself while
// another program's window took the user's last input, and stacks a window it maps then just
// below that one. Nothing on a platform other than X11.
void RaiseAsTold(QWidget* window);

// The flags of a window that must stand where the program puts it, over other programs (the
// translation window, the range frame). A wlroots compositor (sway) tiles every managed Xwayland
// window, and floats one only centred, re-centring it at every move the program asks for: in
// such a session the window goes past the window manager, which sway draws at its own place and
// above a full-screen window too. Elsewhere the flags are left as they are.
Qt::WindowFlags AtOwnPlace(Qt::WindowFlags flags);

} // namespace tolvi
