#pragma once

// The program's global hotkeys: stored key names turned into registrations with the platform's
// hotkey service, and the table of the ones held.
//
//   Error err = RegisterHotkey("Ctrl", "D", [] { ... }, "translate");   // "已经注册的键位: Ctrl+D", ...
//   UnRegisterHotkey("Ctrl", "D");
//   ReleaseHotkeys();                                      // the workbench's show, shut-down
//
// A hotkey is a modifier name ("", "Alt", "Ctrl", "Shift", "Win", or lower case) and a key name
// ("0".."9", "A".."Z" in either case, "F1".."F12", and the US punctuation keys). The callback runs
// on the hotkey service's thread.

#include "core/result.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvi {

// Modifier name → the service's modifier flags (global_hotkeys.h); nothing for an unknown name.
std::optional<unsigned> HotkeyModifier(std::string_view name);
// Key name → X keysym; nothing for an unknown name. "d" and "D" give the same key.
std::optional<unsigned long> HotkeyKey(std::string_view name);
// A key code of the toolkit (Qt::Key) → the key name the capture dialog stores ("A", "F5", "`");
// empty when the key cannot be a hotkey.
std::string CaptureKeyName(int qtKey);

// The held registrations, "<modifier><key>" ("CtrlD") → the service's id: a copy taken under the
// table's lock.
std::map<std::string, int> HeldHotkeys();

// Registers a pair with `callback` for the action named `action` (a hotkey function's keyType,
// "choice_range_<n>"; the name a desktop's command runs it by). Errors: "无效的键位: %s" (an
// unknown modifier or key name), "已经注册的键位: %s+%s" (the pair is held), "快捷键注册失败: %v"
// (the window system refused).
Error RegisterHotkey(const std::string& modifier, const std::string& key, std::function<void()> callback,
                     const std::string& action = {});
// Releases a held pair; nothing when it is not held.
void UnRegisterHotkey(const std::string& modifier, const std::string& key);
// Releases every held pair and empties the table.
void ReleaseHotkeys();

} // namespace tolvi
