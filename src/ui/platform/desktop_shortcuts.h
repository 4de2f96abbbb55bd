#pragma once

// A hotkey as a shortcut of the desktop that binds commands: the texts GNOME and sway name a key
// by, the command that runs a hotkey's action, and GNOME's own list of custom keyboard shortcuts
// (the settings gnome-settings-daemon's media-keys part reads and binds).
//
//   const std::string command = HotkeyActionCommand(ProgramPath(), "translate");
//   WriteGnomeCustomShortcut("translate", {"Tolvi 翻译", command, GnomeBinding(kHotkeyControl, XK_d)});
//   SwayBindsymLine(kHotkeyControl, XK_d, command);   // "bindsym Ctrl+d exec '/opt/…' --action translate"

#include "core/result.h"

#include <optional>
#include <string>

namespace tolvi {

// GNOME's accelerator text: "<Control>d", "<Alt>F5", "<Super>grave".
std::string GnomeBinding(unsigned modifiers, unsigned long keysym);
// sway's key combination: "Ctrl+d", "Mod1+F5", "Mod4+grave".
std::string SwayBinding(unsigned modifiers, unsigned long keysym);
// The shortcuts portal's trigger: "CTRL+d", "ALT+F5", "LOGO+grave".
std::string PortalTrigger(unsigned modifiers, unsigned long keysym);
// `program` quoted for a shell, then "--action <action>": what GNOME and sway run (both split
// it as a shell would).
std::string HotkeyActionCommand(const std::string& program, const std::string& action);
// "bindsym <SwayBinding> exec <command>".
std::string SwayBindsymLine(unsigned modifiers, unsigned long keysym, const std::string& command);
// This program's executable, as an absolute path.
std::string ProgramPath();

struct GnomeCustomShortcut {
    std::string Name;
    std::string Command;
    std::string Binding;
    bool operator==(const GnomeCustomShortcut&) const = default;
};

// GNOME's settings schemas for custom shortcuts are installed.
bool GnomeCustomShortcutsAvailable();
// Writes the shortcut of the program's action `id` (its own entry, the same on every call) and
// puts it in GNOME's list, keeping the user's other entries; waits until the settings are
// written.
Error WriteGnomeCustomShortcut(const std::string& id, const GnomeCustomShortcut& shortcut);
// The program's shortcut for `id` as GNOME has it; nothing when it is not in GNOME's list.
std::optional<GnomeCustomShortcut> ReadGnomeCustomShortcut(const std::string& id);

} // namespace tolvi
