/*
 * Connects callers that know a feature only by its hand-off slot with the function that does the
 * work, so it has to run before such a caller does. Most slots take the function's address as it
 * is. Registering a hotkey and describing it to the desktop go through lambdas, because they
 * translate between an action, its name and the title the user reads.
 */
#include "ui/shortcut_key/hotkey_wiring.h"

#include "ui/hotkeys/hotkey.h"
#include "ui/manga/manga_handoff.h"
#include "ui/platform/global_hotkeys.h"
#include "ui/shortcut_key/hotkey_actions.h"
#include "ui/shortcut_key/shortcut_key.h"
#include "ui/text_lib/text_lib.h"
#include "ui/window_top/window_top.h"
#include "ui/windows/handoff.h"

namespace tolvi {

void WireHotkeys()
{
    // The settings rows hand over their function's action; the desktop knows it by its name.
    handoff::RegisterHotkey.Set(
        [](const std::string& modifier, const std::string& key, std::function<void()> action) {
            // The name has to be taken while action still holds its target, since the next
            // statement moves it away.
            const std::string name = HotkeyActionName(action);
            return RegisterHotkey(modifier, key, std::move(action), name);
        });
    handoff::UnRegisterHotkey.Set(&UnRegisterHotkey);
    // What a desktop that binds the keys itself shows the user for each action.
    SetHotkeyActionDescriber([](const std::string& name) -> std::string {
        if (const HotkeyFunction* f = HotkeyFunctionOf(name)) {
            std::string title = f->title;
            const std::string suffix = "设定";
            // Sizes count bytes, and the suffix is compared whole, so no character is cut in half.
            // A title "X设定" is shown as "X"; a title that is nothing but the suffix stays as it
            // is.
            if (title.size() > suffix.size() &&
                title.compare(title.size() - suffix.size(), suffix.size(), suffix) == 0) {
                title.resize(title.size() - suffix.size());
            }
            return "Tolvi翻译器: " + title;
        }
        // The range-choice hotkeys are not looked up as functions but matched by their generated
        // names: the one for n = 2 reads "选择第2个范围框".
        for (int n = 1; n <= 4; ++n) {
            if (name == ChoiceRangeActionName(n)) {
                return "Tolvi翻译器: 选择第" + std::to_string(n) + "个范围框";
            }
        }
        return {};
    });
    handoff::RegisterChoiceRangeHotkey.Set(&RegisterChoiceRangeHotkey);
    handoff::UnRegisterChoiceRangeHotkey.Set(&UnRegisterChoiceRangeHotkey);
    handoff::HotkeyLogin.Set(&HotkeyLogin);
    handoff::InitRegisterHotkey.Set(&InitRegisterHotkey);
    handoff::ReleaseHotkeys.Set(&ReleaseHotkeys);
    handoff::ReleaseUserHotkeys.Set(&ReleaseUserHotkeys);
    manga_handoff::ClearHotkeysRegistered.Set(&ClearHotkeysRegistered);
    handoff::ChangeRangeFrameWindowStatus.Set(&ChangeRangeFrameWindowStatus);
    handoff::ChangeTransModeSwitchStatus.Set(&ChangeTransModeSwitchStatus);

    handoff::BuildShortcutKey.Set(&BuildShortcutKey);
    handoff::ShowShortcutKey.Set(&ShowShortcutKey);

    handoff::BuildTextLib.Set([] { GlobalTextLib().UI(); });
    handoff::ShowTextLib.Set(&ShowTextLib);
    manga_handoff::ShowTextLibWindow.Set(&ShowTextLib);

    handoff::WindowTopForLoop.Set(&WindowTopForLoop);
}

} // namespace tolvi
