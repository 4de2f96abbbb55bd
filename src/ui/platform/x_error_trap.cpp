/*
 * Routes Xlib errors to the trap set on the display they came from. One table, guarded by a mutex,
 * maps a display to its innermost trap: making a trap puts it on top, and ending it puts the outer
 * one back. Traps of one display must therefore end in the reverse order of their making, as
 * scoped objects do.
 */
#include "ui/platform/x_error_trap.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace tolvi {

struct XErrorTrapDispatch {
    std::mutex mutex;
    std::map<Display*, XErrorTrap*> traps; // the innermost trap of each display
    XErrorHandler previous = nullptr;
    bool installed = false;

    static XErrorTrapDispatch& Get()
    {
        static XErrorTrapDispatch dispatch;
        return dispatch;
    }

    static int Handle(Display* display, XErrorEvent* event)
    {
        XErrorTrapDispatch& d = Get();
        XErrorHandler previous = nullptr;
        {
            std::lock_guard lock(d.mutex);
            if (auto it = d.traps.find(display); it != d.traps.end()) {
                if (it->second->m_code == 0) {
                    it->second->m_code = event->error_code;
                }
                return 0;
            }
            // Copied so that the lock is released before the earlier handler runs: the mutex is
            // not recursive, and a handler that set a trap would deadlock.
            previous = d.previous;
        }
        // Not ours: what the handler before ours would have done (Qt ignores its own errors).
        return previous != nullptr ? previous(display, event) : 0;
    }
};

XErrorTrap::XErrorTrap(Display* display) : m_display(display)
{
    XErrorTrapDispatch& d = XErrorTrapDispatch::Get();
    std::lock_guard lock(d.mutex);
    if (!d.installed) {
        d.installed = true;
        d.previous = XSetErrorHandler(&XErrorTrapDispatch::Handle);
    }
    // A display without a trap gets a null entry here, so m_outer is null for the outermost trap,
    // which tells the destructor to erase the entry.
    auto& slot = d.traps[display];
    m_outer = slot;
    slot = this;
}

XErrorTrap::~XErrorTrap()
{
    XErrorTrapDispatch& d = XErrorTrapDispatch::Get();
    std::lock_guard lock(d.mutex);
    if (m_outer != nullptr) {
        d.traps[m_display] = m_outer;
    } else {
        d.traps.erase(m_display);
    }
}

std::string XErrorTrap::Text() const
{
    if (m_code == 0) {
        return {};
    }
    char text[256] = {};
    XGetErrorText(m_display, m_code, text, sizeof text);
    return text;
}

} // namespace tolvi
