/*
 * Fills the hand-off slots through which other windows reach the settings window: building,
 * filling, showing and saving it, and enabling its two run buttons. The handlers look the widgets
 * up in GlobalSetting when they are called, so they can be registered before the window is built,
 * and those for showing and for the run buttons do nothing while their widget is null.
 */
#include "ui/setting/setting_wiring.h"

#include "ui/screen/placement.h"
#include "ui/setting/save_user_config.h"
#include "ui/setting/setting.h"
#include "ui/windows/handoff.h"

#include <QApplication>
#include <QPushButton>
#include <QToolButton>

namespace tolvi {

void WireSettingWindow()
{
    handoff::InitSetting.Set([] { InitSetting(); });
    handoff::SettingSetConfig.Set([] { SettingSetConfig(); });
    handoff::ShowSettingWindow.Set([] {
        if (QWidget* window = GlobalSetting().Window) {
            // A window already on screen keeps its place; centring it again would undo a move by
            // the user.
            if (window->isHidden()) {
                QWidget* opener = QApplication::activeWindow();
                CentreOnScreenOf(window, opener != nullptr ? opener : handoff::TranslationWindow());
            }
            window->show();
            window->activateWindow();
        }
    });
    handoff::ShowSettingWindowFromManga.Set([](const std::string& page) {
        Setting& s = GlobalSetting();
        if (s.Window.isNull()) {
            return;
        }
        // Stored before the show, because StartUseTabShowEvent reads it to choose the manga
        // sub-page.
        s.ShowWindowFromType.store(1);
        if (s.Window->isHidden()) {
            CentreOnScreenOf(s.Window, QApplication::activeWindow());
        }
        s.Window->show();
        s.Window->activateWindow();
        if (page == "translate") {
            ClickTransTabButton();
        } else {
            ClickMangaTabButton();
        }
    });
    handoff::SaveUserConfig.Set([] { StartSaveUserConfig(); });
    // A start of the local OCR or speech program, from this window or at a login, holds its run
    // button until it ends.
    handoff::SetOfflineOCRRunButtonEnabled.Set([](bool enabled) {
        if (QPushButton* button = GlobalSetting().OfflineOCRRunButton) {
            button->setEnabled(enabled);
        }
    });
    handoff::SetOfflineTTSRunButtonEnabled.Set([](bool enabled) {
        if (QPushButton* button = GlobalSetting().OfflineTTSRunButton) {
            button->setEnabled(enabled);
        }
    });
}

} // namespace tolvi
