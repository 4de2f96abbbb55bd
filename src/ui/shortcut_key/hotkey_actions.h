#pragma once

// What the five global hotkeys and the four range hotkeys do, and their registration after a
// login. The actions run on the hotkey service's thread; each hands its widget work to the GUI
// thread. The first four do nothing while the comic workbench is shown, the mode switch nothing
// while the translation window is hidden.
//
//   const auto login = HotkeyLogin();   // when the login succeeds
//   InitRegisterHotkey(login);          // background task; once per login until cleared
//   ClearHotkeysRegistered(login);      // the workbench's close, before InitRegisterHotkey again
//   ReleaseUserHotkeys();               // logout: nothing held, the next login registers its own

#include "core/config/user_config.h"

#include <QPointer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QPushButton;

namespace tolvi {

struct Setting;

void TranslateHotkeyAction();        // a real-time cycle
void SelectRangeHotkeyAction();      // the range selection (ScreenshotSignal)
void ChangeRangeFrameWindowStatus(); // shows the range frame when hidden, else hides it
void TTSHotkeyAction();              // the translation window's PlayVoiceButton
void ChangeTransModeSwitchStatus();  // presses the translation window's TransModeButton
void ChoiceRangeHotkeyAction(int n); // SwitchRange n

// One of the five hotkey functions: its dialog type and title, its stored pair and switch in the
// settings, the settings window's button that shows it, and its action.
struct HotkeyFunction {
    const char* keyType;
    const char* title;
    std::string UserConfig::*modifier;
    std::string UserConfig::*key;
    bool UserConfig::*flag;
    QPointer<QPushButton> Setting::*button;
    void (*action)();
};
// In registration order: translate, select range, range frame, read aloud, translation mode.
const std::vector<HotkeyFunction>& HotkeyFunctions();
// The keyType of the function whose action `action` is; empty for another callable.
std::string HotkeyActionName(const std::function<void()>& action);
// The function of a dialog type; null for another text.
const HotkeyFunction* HotkeyFunctionOf(const std::string& keyType);

// The action name of the hotkey choosing range n: "choice_range_<n>".
std::string ChoiceRangeActionName(int n);
// Modifier + "F1".."F4", choosing ranges 1..4; each failure is logged and the next key tried.
void RegisterChoiceRangeHotkey(const std::string& modifier);
void UnRegisterChoiceRangeHotkey(const std::string& modifier);

// The login whose hotkeys are registered, 0 for none: set by InitRegisterHotkey, cleared by the
// workbench's close and by a logout.
extern std::atomic<std::uint64_t> HotkeysRegistered;
// The current login; each logout starts the next.
std::uint64_t HotkeyLogin();
// Registers every hotkey whose switch is on (failures logged), unless already done for `login`.
// A registration for an earlier login does nothing: it was asked for before a logout and would
// otherwise run on the emptied settings and mark the next account's as done.
void InitRegisterHotkey(std::uint64_t login);
// Clears HotkeysRegistered if it is still `login`'s.
void ClearHotkeysRegistered(std::uint64_t login);
// Releases every held hotkey, starts the next login and clears HotkeysRegistered, after any
// registration in progress.
void ReleaseUserHotkeys();

} // namespace tolvi
