#pragma once

// What the keep-on-top loop needs of the window system: the foreground window and whether it is
// a full-screen window (a game), and keeping our own windows above it without taking the
// keyboard focus from it.

#include <QRect>

#include <memory>

class QWidget;

namespace tolvi {

// The foreground window as the window system describes it.
struct ForegroundWindow {
    bool exists = false;  // a window is active
    bool desktop = false; // it is the desktop
    bool own = false;     // it is one of this program's windows
    QRect window;         // its frame in screen coordinates
    QRect monitor;        // the whole area of the monitor nearest to it
    unsigned long id = 0; // its native window (an X window id)
};

// Whether the foreground window is a full-screen window of another program: as large as its
// monitor (one pixel less in either direction still counts). A window that large is one the
// window manager shows as full-screen, stacked above the windows kept above others: one that asked
// for _NET_WM_STATE_FULLSCREEN (most games), one the manager made so (wmctrl -b add,fullscreen),
// or one without a frame as large as its monitor (openbox takes it for full-screen).
bool IsTopMostFullScreen(const ForegroundWindow& w);

class WindowStacking {
public:
    virtual ~WindowStacking() = default;
    virtual ForegroundWindow Foreground() = 0;
    // Marks a window as kept above others and as not taking the focus, or (off) lets it take the
    // focus again as it could before; a shown window stays shown, with its native window.
    virtual void SetHolding(QWidget* window, bool on) = 0;
    // Puts a shown window on top of the stack, kept above the foreground window `over` (its id;
    // 0: none) where the window manager stacks that one above every other. While windows are kept
    // above it, the program's windows that show come up above it too.
    virtual void Raise(QWidget* window, unsigned long over) = 0;
    // Keeps a shown window above the foreground window `over` (its id; 0: none), as Raise does, but
    // leaves it as it is otherwise: it still takes the focus when the user clicks it. While windows
    // are kept above it, the program's windows that show come up above it too.
    virtual void KeepAbove(QWidget* window, unsigned long over) = 0;
    // Ends keeping windows above the foreground window; the windows the window manager minimised
    // with it come back.
    virtual void LetGo() = 0;
};

// EWMH on the X display the program runs on (_NET_ACTIVE_WINDOW, _NET_WM_STATE). A window is kept
// above a full-screen one as its transient (WM_TRANSIENT_FOR): kwin and openbox stack an active
// full-screen window above every window kept above others, but keep a transient above its main
// window; mutter and xfwm4 keep such windows above it anyway.
std::unique_ptr<WindowStacking> MakeX11WindowStacking();

} // namespace tolvi
