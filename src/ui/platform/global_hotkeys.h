#pragma once

// System-wide hotkeys: a modifier set and a key, held for this program however the focus lies.
// A registration gives an id back; the callback runs on the service's own thread at every press
// (holding the key repeats it), so a callback hands widget work to the GUI thread.
//
//   std::shared_ptr<GlobalHotkeyService> service = DefaultGlobalHotkeyService();
//   Result<int> id = service->Register(kHotkeyControl, XK_d, "translate", [] { ... });
//   service->Unregister(id.value);
//
// In a Wayland session a key reaches Xwayland only while one of its windows has the focus, so
// the hotkeys go through the desktop instead: KDE's shortcut service where it runs, else the
// desktop portal's global shortcuts where the portal offers them, else each action offered as a
// command the desktop binds (`TolviTranslator --action <name>`).

#include "core/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvi {

// Modifier flags of a hotkey; at most one is used by the settings, the service takes any set.
inline constexpr unsigned kHotkeyAlt = 1;
inline constexpr unsigned kHotkeyControl = 2;
inline constexpr unsigned kHotkeyShift = 4;
inline constexpr unsigned kHotkeyWin = 8;

// How a registered hotkey reaches the program.
enum class HotkeyDelivery {
    // The service itself sees the key wherever the focus is (X11 grabs, the desktop's shortcut
    // service).
    Direct,
    // Only a desktop shortcut the user binds to the action's command runs it: the page that
    // edits hotkeys says so, and how.
    DesktopCommand,
    // The desktop portal holds the keys: the desktop may ask the user, give the action another
    // key or none, or refuse, some time after the registration. The page shows its answer for
    // each hotkey (HotkeyBindingOf) and, where a key cannot fire, the commands as with
    // DesktopCommand, which keep working beside the portal.
    DesktopPortal,
};

// What the desktop made of an action's hotkey, for a service whose desktop answers later.
enum class HotkeyBindingState {
    Waiting,    // asked, no answer yet
    Bound,      // fires on the binding's Trigger
    Unassigned, // the desktop gave it no key
    Cancelled,  // the user cancelled the desktop's question
    Refused,    // the desktop refused the shortcuts
    Ended,      // the desktop ended the shortcuts' session
};

struct HotkeyBinding {
    HotkeyBindingState State = HotkeyBindingState::Waiting;
    // The desktop's own words for the key that fires the action ("Ctrl+D"), when Bound.
    std::string Trigger;
};

class GlobalHotkeyService {
public:
    virtual ~GlobalHotkeyService() = default;

    // Holds `modifiers` + the key of `keysym` (an X keysym; a letter's case does not matter) for
    // the action named `action` (the hotkey's name: "translate", "choice_range_1"...; services
    // that see the key themselves only use it as a label). The error text is the window
    // system's own reason (the combination held by another program). Two registrations of one
    // combination share it: a press runs both callbacks, and the combination is let go when the
    // last of them is unregistered.
    virtual Result<int> Register(unsigned modifiers, unsigned long keysym, const std::string& action,
                                 std::function<void()> callback) = 0;
    // Lets a registration go; an unknown id does nothing.
    virtual void Unregister(int id) = 0;
    virtual HotkeyDelivery Delivery() const { return HotkeyDelivery::Direct; }
    // The desktop's answer for the action's registration; nothing for a service that knows at
    // Register whether the key is held, or for an action not registered.
    virtual std::optional<HotkeyBinding> BindingOf(const std::string& /*action*/) const
    {
        return std::nullopt;
    }
};

// The X11 service: one thread with its own connection to `displayName` (null: $DISPLAY) grabs
// the keys on the root window, with the Caps Lock and Num Lock variants. Without a display every
// Register fails.
std::shared_ptr<GlobalHotkeyService> MakeX11HotkeyService(const char* displayName = nullptr);

// KDE's shortcut service (org.kde.kglobalaccel) on the session bus, or on the bus at
// `busAddress` (tests). Its daemon sees the keys in an X11 and a Wayland session alike, and
// refuses a combination another program holds.
std::shared_ptr<GlobalHotkeyService> MakeKGlobalAccelHotkeyService(const std::string& busAddress = {});

// The desktop portal's global shortcuts (org.freedesktop.portal.GlobalShortcuts) on the session
// bus, or on the bus at `busAddress` (tests). The registrations made in one go are bound in one
// portal session, and each later change binds the whole set again in a new one, since a session
// takes its shortcuts once. An action's id on the portal is its name. The action commands of
// MakeDesktopCommandHotkeyService are served beside it, for the keys the desktop does not bind.
std::shared_ptr<GlobalHotkeyService> MakePortalHotkeyService(const std::string& busAddress = {});
// The interface version of the portal's global shortcuts on the session bus (or the bus at
// `busAddress`), 0 when the portal there does not offer them.
unsigned PortalGlobalShortcutsVersion(const std::string& busAddress = {});

// The words the desktop shows for an action's hotkey, from the function set once at start; the
// action's name when none is set.
void SetHotkeyActionDescriber(std::function<std::string(const std::string&)> describe);
std::string HotkeyActionDescription(const std::string& action);
// Runs the function set (GUI thread) whenever a service's bindings change.
void SetHotkeyBindingsListener(std::function<void()> changed);
void NotifyHotkeyBindingsChanged();

// The service of a desktop that binds commands: a registration makes its action runnable by
// `TolviTranslator --action <name>` (HandHotkeyActionToRunningProgram), which reaches this
// program over the session bus (or the bus at `busAddress`). Register fails when the program
// cannot take the bus name, since no command could reach it then.
std::shared_ptr<GlobalHotkeyService> MakeDesktopCommandHotkeyService(const std::string& busAddress = {});

// The client half of `--action <name>`: hands the action to the running program and starts
// nothing. 0 when the program ran it; 1 when no program of this user runs; 2 when it knows no
// such action or its hotkey is switched off. A line for the user goes to stderr.
int HandHotkeyActionToRunningProgram(const std::string& action, const std::string& busAddress = {});

// Chooses the program's service for the session, once at start (GUI thread): X11 outside a
// Wayland session; in one, KDE's service when it runs on the bus, else the portal's global
// shortcuts when the portal offers them, else the command service.
void ChooseGlobalHotkeyService();

// How the program's hotkeys reach it: the chosen service's delivery, Direct before any is made.
HotkeyDelivery CurrentHotkeyDelivery();
// The chosen service's answer for an action (BindingOf).
std::optional<HotkeyBinding> CurrentHotkeyBinding(const std::string& action);

// The program's service, made on first use (X11 on $DISPLAY) unless one was set.
std::shared_ptr<GlobalHotkeyService> DefaultGlobalHotkeyService();
// Replaces the program's service (tests); null makes the next use create the default again.
void SetGlobalHotkeyService(std::shared_ptr<GlobalHotkeyService> service);

} // namespace tolvi
