#pragma once

// System-wide hotkeys: a modifier set and a key, held for this program however the focus lies.
// A registration gives an id back; the callback runs on the service's own thread at every press
// (holding the key repeats it), so a callback hands widget work to the GUI thread.
//
//   std::shared_ptr<GlobalHotkeyService> service = DefaultGlobalHotkeyService();
//   Result<int> id = service->Register(kHotkeyControl, XK_d, [] { ... });
//   service->Unregister(id.value);

#include "core/result.h"

#include <functional>
#include <memory>

namespace tolvi {

// Modifier flags of a hotkey; at most one is used by the settings, the service takes any set.
inline constexpr unsigned kHotkeyAlt = 1;
inline constexpr unsigned kHotkeyControl = 2;
inline constexpr unsigned kHotkeyShift = 4;
inline constexpr unsigned kHotkeyWin = 8;

class GlobalHotkeyService {
public:
    virtual ~GlobalHotkeyService() = default;

    // Holds `modifiers` + the key of `keysym` (an X keysym; a letter's case does not matter).
    // The error text is the window system's own reason (the combination held by another program).
    // Two registrations of one combination share it: a press runs both callbacks, and the
    // combination is let go when the last of them is unregistered.
    virtual Result<int> Register(unsigned modifiers, unsigned long keysym,
                                 std::function<void()> callback) = 0;
    // Lets a registration go; an unknown id does nothing.
    virtual void Unregister(int id) = 0;
};

// The X11 service: one thread with its own connection to `displayName` (null: $DISPLAY) grabs
// the keys on the root window, with the Caps Lock and Num Lock variants. Without a display every
// Register fails.
std::shared_ptr<GlobalHotkeyService> MakeX11HotkeyService(const char* displayName = nullptr);

// The program's service, made on first use (X11 on $DISPLAY) unless one was set.
std::shared_ptr<GlobalHotkeyService> DefaultGlobalHotkeyService();
// Replaces the program's service (tests); null makes the next use create the default again.
void SetGlobalHotkeyService(std::shared_ptr<GlobalHotkeyService> service);

} // namespace tolvi
