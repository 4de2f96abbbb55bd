/*
 * Binds global hotkeys to the translation windows and ties their registration to one login at a
 * time. A fixed table pairs each of five actions with its settings fields; registration walks it
 * over a settings snapshot, then adds the F1 to F4 range keys if they are switched on. When a key
 * fires, its action posts a lambda to the GUI thread, and the window checks run there. The login
 * counter and HotkeysRegistered decide whether a registration may run: take HotkeyLogin() when the
 * login succeeds and pass that same number on, since a logout moves the counter.
 */
#include "ui/shortcut_key/hotkey_actions.h"

#include "core/logger/logger.h"
#include "ui/hotkeys/hotkey.h"
#include "ui/setting/setting.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/switch_button/switch_button.h"
#include "ui/translation/translation.h"
#include "ui/windows/handoff.h"

#include <QCoreApplication>
#include <QPushButton>

#include <mutex>

namespace tolvi {

std::atomic<std::uint64_t> HotkeysRegistered{0};

namespace {

// Logins count from 1, so 0 in HotkeysRegistered means none.
std::atomic<std::uint64_t> g_login{1};

// A login's registration and a logout's release never interleave: a release must not leave
// half of a registration behind, nor a registration run on the flag the release has just cleared.
std::mutex g_registrationMutex;

bool MangaHidden()
{
    return !handoff::IsMangaWindowVisible();
}

// Without an application object, before start-up or after its destruction, the work is dropped
// silently.
void OnGui(std::function<void()> fn)
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        RunOnGui(app, std::move(fn));
    }
}

void RegisterLogged(const std::string& modifier, const std::string& key, std::function<void()> action,
                    const std::string& name)
{
    if (Error err = RegisterHotkey(modifier, key, std::move(action), name)) {
        LogError(err.Text());
    }
}

} // namespace

// Every gate reads the windows on the GUI thread, which owns them.
void TranslateHotkeyAction()
{
    OnGui([] {
        if (MangaHidden()) {
            handoff::StartProcess();
        }
    });
}

void SelectRangeHotkeyAction()
{
    OnGui([] {
        if (MangaHidden()) {
            RaiseScreenshot();
        }
    });
}

void ChangeRangeFrameWindowStatus()
{
    OnGui([] {
        if (!MangaHidden()) {
            return;
        }
        if (handoff::IsRangeFrameHidden()) {
            handoff::ShowRangeFrame();
        } else {
            handoff::HideRangeFrame();
        }
    });
}

void TTSHotkeyAction()
{
    OnGui([] {
        if (MangaHidden()) {
            handoff::ClickPlayVoiceButton();
        }
    });
}

void ChangeTransModeSwitchStatus()
{
    OnGui([] {
        // The window can be gone or hidden by the time this runs, so the checks sit inside the
        // posted work and come before the button is touched.
        Translation& t = GlobalTranslation();
        if (t.Window.isNull() || t.Window->isHidden() || !t.TransModeButton) {
            return;
        }
        t.TransModeButton->Press();
        t.TransModeButton->UpdateValue();
    });
}

// Unlike the first four actions, this one has no check for the comic workbench here.
void ChoiceRangeHotkeyAction(int n)
{
    OnGui([n] { handoff::SwitchRange(n); });
}

const std::vector<HotkeyFunction>& HotkeyFunctions()
{
    // Built on the first call and never changed, so the row pointers HotkeyFunctionOf returns stay
    // valid. The member pointers let one row read its fields from whichever UserConfig copy the
    // caller holds.
    static const std::vector<HotkeyFunction> functions = {
        {"translate", "翻译快捷键设定", &UserConfig::TranslateHotkeyValue1,
         &UserConfig::TranslateHotkeyValue2, &UserConfig::ShowHotKey1, &Setting::TranslateHotKeyButton,
         &TranslateHotkeyAction},
        {"select_range", "选定范围快捷键设定", &UserConfig::RangeHotkeyValue1, &UserConfig::RangeHotkeyValue2,
         &UserConfig::ShowHotKey2, &Setting::SelectRangeHotKeyButton, &SelectRangeHotkeyAction},
        {"show_range_frame", "显示/隐藏范围框快捷键设定", &UserConfig::HideRangeHotkeyValue1,
         &UserConfig::HideRangeHotkeyValue2, &UserConfig::ShowHotKey3, &Setting::ShowRangeFrameHotKeyButton,
         &ChangeRangeFrameWindowStatus},
        {"tts", "朗读快捷键设定", &UserConfig::TTSHotkeyValue1, &UserConfig::TTSHotkeyValue2,
         &UserConfig::TTSHotKeyUse, &Setting::TTSHotKeyButton, &TTSHotkeyAction},
        {"trans_mode", "翻译模式快捷键设定", &UserConfig::TransModeHotkeyValue1,
         &UserConfig::TransModeHotkeyValue2, &UserConfig::TransModeHotKeyUse, &Setting::TransModeHotKeyButton,
         &ChangeTransModeSwitchStatus},
    };
    return functions;
}

std::string HotkeyActionName(const std::function<void()>& action)
{
    // target() matches only a callable stored as a plain function pointer, as InitRegisterHotkey
    // passes them. A lambda, such as those of the range hotkeys, gives null and ends in the empty
    // name.
    if (const auto* pointer = action.target<void (*)()>()) {
        for (const HotkeyFunction& f : HotkeyFunctions()) {
            if (f.action == *pointer) {
                return f.keyType;
            }
        }
    }
    return {};
}

const HotkeyFunction* HotkeyFunctionOf(const std::string& keyType)
{
    for (const HotkeyFunction& f : HotkeyFunctions()) {
        if (keyType == f.keyType) {
            return &f;
        }
    }
    return nullptr;
}

std::string ChoiceRangeActionName(int n)
{
    return "choice_range_" + std::to_string(n);
}

void RegisterChoiceRangeHotkey(const std::string& modifier)
{
    for (int n = 1; n <= 4; ++n) {
        // For n = 3 this registers modifier + F3 under the name "choice_range_3".
        RegisterLogged(
            modifier, "F" + std::to_string(n), [n] { ChoiceRangeHotkeyAction(n); }, ChoiceRangeActionName(n));
    }
}

// Pass the modifier the keys were registered with; after a settings change that is the old value,
// not the new one.
void UnRegisterChoiceRangeHotkey(const std::string& modifier)
{
    for (int n = 1; n <= 4; ++n) {
        UnRegisterHotkey(modifier, "F" + std::to_string(n));
    }
}

std::uint64_t HotkeyLogin()
{
    return g_login.load();
}

void InitRegisterHotkey(std::uint64_t login)
{
    std::lock_guard lock(g_registrationMutex);
    // Checked under the lock, so the counter can't move during the registration. A task queued for
    // login 1 that gets the lock after a logout finds 2 here and stops.
    if (login != g_login.load()) {
        LogInfo("hotkey registration of an earlier login dropped");
        return;
    }
    // Marks the login before any key is tried, so a key that fails is not retried by a second call
    // until the mark is cleared.
    if (HotkeysRegistered.exchange(login) == login) {
        return;
    }
    const UserConfig c = GlobalUserConfig.Snapshot();
    for (const HotkeyFunction& f : HotkeyFunctions()) {
        if (c.*f.flag) {
            RegisterLogged(c.*f.modifier, c.*f.key, f.action, f.keyType);
        }
    }
    if (c.ChoiceRangeHotKeyUse) {
        RegisterChoiceRangeHotkey(c.ChoiceRangeHotkeyValue);
    }
}

void ClearHotkeysRegistered(std::uint64_t login)
{
    // Swaps only on a match: a late call for login 1 leaves a mark of 2 alone. The held keys are
    // not released here; only the mark goes, which lets InitRegisterHotkey run again for the same
    // login.
    HotkeysRegistered.compare_exchange_strong(login, 0);
}

void ReleaseUserHotkeys()
{
    std::lock_guard lock(g_registrationMutex);
    ReleaseHotkeys();
    // Advanced while the lock is held, so a registration waiting on it sees the new number and
    // drops out instead of taking the keys again.
    ++g_login;
    HotkeysRegistered.store(0);
}

} // namespace tolvi
