#pragma once

// Catching X protocol errors of one display connection. Xlib reports errors through one
// process-wide handler whose default ends the program, and Qt, the hotkey thread and the window
// stacking each talk to the server on their own connection. The first trap installs a dispatcher
// once; it hands an error of a trapped display to that trap and every other error to the handler
// that was there before.
//
//   XErrorTrap trap(display);
//   XGrabKey(display, ...);
//   XSync(display, False);
//   if (trap.Failed()) { ... trap.Code() == BadAccess ... }

#include <string>

struct _XDisplay;

namespace tolvi {

class XErrorTrap {
public:
    explicit XErrorTrap(_XDisplay* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Whether an error arrived since the trap was set (or last Reset); XSync first.
    bool Failed() const { return m_code != 0; }
    // The first error's code (BadAccess, BadWindow, ...), 0 when none.
    int Code() const { return m_code; }
    // Xlib's text for the first error ("BadAccess (attempt to access private resource denied)").
    std::string Text() const;
    void Reset() { m_code = 0; }

private:
    friend struct XErrorTrapDispatch;
    _XDisplay* m_display;
    XErrorTrap* m_outer = nullptr; // a trap of the same display set earlier on this thread
    int m_code = 0;
};

} // namespace tolvi
