#pragma once

// What the keep-on-top loop needs of the window system: the foreground window and whether it is
// a full-screen window kept above the others (a game), and keeping our own windows above it
// without taking the keyboard focus from it.

#include <QRect>

#include <memory>

class QWidget;

namespace tolvi {

// The foreground window as the window system describes it.
struct ForegroundWindow {
    bool exists = false;  // a window is active
    bool desktop = false; // it is the desktop
    QRect window;         // its frame in screen coordinates
    QRect monitor;        // the whole area of the monitor nearest to it
    bool fullscreen = false;
    bool above = false; // kept above normal windows
};

// Whether the foreground window is a full-screen window kept above the others: as large as its
// monitor (one pixel less in either direction still counts), full-screen and above.
bool IsTopMostFullScreen(const ForegroundWindow& w);

class WindowStacking {
public:
    virtual ~WindowStacking() = default;
    virtual ForegroundWindow Foreground() = 0;
    // Marks a window as kept above others and as not taking the focus, or (off) lets it take the
    // focus again; a shown window stays shown.
    virtual void SetHolding(QWidget* window, bool on) = 0;
    // Puts a shown window on top of the stack.
    virtual void Raise(QWidget* window) = 0;
};

// EWMH on the X display the program runs on (_NET_ACTIVE_WINDOW, _NET_WM_STATE); the windows are
// stacked through the toolkit. Window managers that keep a full-screen active window above every
// other one win: keeping above is best effort there.
std::unique_ptr<WindowStacking> MakeX11WindowStacking();

} // namespace tolvi
