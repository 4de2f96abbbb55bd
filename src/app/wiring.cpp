#include "wiring.h"

#include "start_up.h"

#include "core/background.h"
#include "core/config/dict_info_config.h"
#include "core/config/user_config.h"
#include "core/model/language_tables.h"
#include "engines/engine_flags.h"
#include "engines/offline.h"
#include "engines/rdr_v2.h"
#include "ui/guide/guide.h"
#include "ui/guide/guide_manga.h"
#include "ui/history/history.h"
#include "ui/key/my_tab/account_windows.h"
#include "ui/manga/batch/batch.h"
#include "ui/manga/editor/region_tools.h"
#include "ui/manga/manga.h"
#include "ui/manga/manga_handoff.h"
#include "ui/manga/manga_setting.h"
#include "ui/manga/style/style_panels.h"
#include "ui/manga/style/text_block_tab.h"
#include "ui/message/message.h"
#include "ui/mode/mode.h"
#include "ui/offline_model/engine_ui_bridge.h"
#include "ui/range/range_wiring.h"
#include "ui/realtime/process.h"
#include "ui/realtime/translate.h"
#include "ui/register/register.h"
#include "ui/setting/setting.h"
#include "ui/setting/setting_wiring.h"
#include "ui/setting/trans_tab.h"
#include "ui/shortcut_key/hotkey_wiring.h"
#include "ui/translation/translation.h"
#include "ui/windows/handoff.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QTabWidget>
#include <QUuid>
#include <QWidget>

#include <memory>

namespace tolvi {

void WireModules()
{
    UserConfigDefaultSources sources;
    sources.nodeURL = [] {
        return GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.OnlineOcrV3; });
    };
    sources.isEngineDisplayName = [](std::string_view name) {
        return TransTypeReverseMap.find(name) != TransTypeReverseMap.end();
    };
    SetUserConfigDefaultSources(std::move(sources));

    // The windows and engines of other modules register their hand-offs (ui/windows/handoff.h)
    // here as they join the program.

    handoff::EnsureWindowsBuilt.Set(&BuildLaterWindows);

    // Real-time mode: the translation window, the mode choice and the first-use guide.
    handoff::BuildMode.Set([] { GlobalMode().UI(); });
    handoff::InitTranslation.Set(&InitTranslation);
    handoff::InitGuide.Set(&InitGuide);
    handoff::ShowTranslationWindow.Set(&ShowTranslationWindow);
    handoff::ShowModeWindow.Set([] {
        if (QWidget* window = GlobalMode().Window) {
            window->show();
            window->activateWindow();
        }
    });
    handoff::ShowTransQuitBox.Set([] { ShowMessageBox(GlobalTranslation().TransQuitBox); });
    handoff::KeepForNextStart.Set(&KeepForNextStart);
    handoff::ShowRealTimeGuide.Set(&ShowRealTimeGuide);
    // The range frame, the multi-range window and the selection, the result display and the
    // edit-original window.
    WireRangeWindows();
    handoff::RefreshTranslationStyleSheet.Set(&RefreshTranslationStyleSheet);
    handoff::ConnectTextAreaChanged.Set([] { ConnectTextAreaChanged(true); });
    handoff::DisconnectTextAreaChanged.Set([] { ConnectTextAreaChanged(false); });
    handoff::RefreshStatusBarStyleSheet.Set(&RefreshStatusBarStyleSheet);
    handoff::ClickPlayVoiceButton.Set([] { ClickPlayVoiceButton(); });
    handoff::TranslationWindow.Set([]() -> QWidget* { return GlobalTranslation().Window; });
    handoff::TranslationFrameRect.Set(&TranslationFrameRect);
    handoff::HideTranslationWindow.Set([] {
        if (QWidget* window = GlobalTranslation().Window) {
            window->hide();
        }
    });
    handoff::SetTranslationLanguageBoxes.Set([](const std::string& source, const std::string& target) {
        const Translation& t = GlobalTranslation();
        for (const auto& [box, label] :
             {std::pair{t.SrcLanguageBox.data(), source}, {t.TgtLanguageBox.data(), target}}) {
            if (box != nullptr && !label.empty()) {
                box->setCurrentText(QString::fromStdString(label));
            }
        }
    });

    // The real-time cycle and the translation fan-out.
    handoff::Process.Set(&Process);
    handoff::AutoProcess.Set(&AutoProcess);
    handoff::StartProcess.Set([] { RunBackground([] { Process(); }, "process"); });
    handoff::GrabOnceGone.Set(&GrabOnceGone);
    handoff::OfflineTTS.Set([] { tolvi::OfflineTTS(); });
    handoff::Translate.Set([](const std::string& sourceText) { Translate(sourceText); });

    // The comic workbench, with its first-use guide built right after it: the guide's bubbles
    // are children of the workbench window.
    handoff::InitManga.Set([] {
        manga::Init();
        manga::InitTextBlockPanel();
        manga::InitStylePanels();
        MangaUI();
        manga::InitBatch();
    });
    // The workbench opens on the screen of the window the user opened it from.
    handoff::ShowMangaWindow.Set([] {
        const QWidget* opener = QApplication::activeWindow();
        manga::ShowMangaWindow(opener != nullptr ? opener : handoff::TranslationWindow());
    });
    handoff::MangaSetConfig.Set([] { manga::SetConfig(); });
    // The workbench's advanced pages live in the settings window's comic area (built before it).
    manga_handoff::InitMangaSetting.Set(
        [] { manga::GlobalMangaSetting().UI(GlobalSetting().MangaTab.data()); });
    manga_handoff::MangaSettingSetConfig.Set([] { manga::GlobalMangaSetting().SettingSetConfig(); });
    handoff::ShowMangaGuide.Set([] { ShowMangaGuide(); });
    // The page editor's region tools (recognise, restore, new text box); the "擦除" button is the
    // editor's own.
    manga::WireRegionTools();

    // Registration, history and the account windows.
    handoff::BuildRegister.Set([] { GlobalRegister().UI(); });
    handoff::SetVerifyCodeKeyType.Set(&SetVerifyCodeKeyType);
    handoff::ShowRegisterWindow.Set(&ShowRegisterWindow);
    handoff::BuildHistory.Set([] { GlobalHistory().UI(); });
    handoff::ShowHistoryWindow.Set(&ShowHistoryWindow);
    handoff::InitAccount.Set(&InitAccount);
    handoff::ShowAccountWindow.Set(&ShowAccountWindow);

    // The local engine programs and their windows.
    offline::SetEngineUi(std::make_shared<EngineUiBridge>());
    handoff::RunOCR.Set(offline::RunOCR);
    handoff::RunTTS.Set(offline::RunTTS);
    handoff::CloseOCR.Set(offline::CloseOCR);
    handoff::CloseTTS.Set(offline::CloseTTS);
    handoff::CloseRDR.Set(offline::CloseRDR);
    handoff::ClosePPC.Set(offline::ClosePPC);
    manga_handoff::CheckIsUpdatePPC.Set(offline::CheckIsUpdatePPC);
    manga_handoff::CreateInstallPPCMessage.Set(offline::CreateInstallPPCMessage);
    manga_handoff::UpdatePPC.Set([] { offline::UpdatePPC(); });
    manga_handoff::RunPPC.Set([] { offline::RunPPC(); });
    manga_handoff::RunRDR.Set([] { offline::RunRDR(); });
    manga_handoff::RDRRunning.Set([] { return RDRRunning.load(); });
    manga_handoff::ShowHistoryWindow.Set([] { handoff::ShowHistoryWindow(); });

    // The global hotkeys and their dialog, the word table and the keep-on-top loop.
    WireHotkeys();

    // Renderer v2: the boxes a rotated page grows come back in the caller's request.
    manga_handoff::ShowInstallRdrV2MsgBox.Set(offline::ShowInstallRdrV2MsgBox);
    manga_handoff::RunRdrV2.Set([] { offline::RunRdrV2(); });
    manga_handoff::RdrV2Ready.Set([] { return RdrV2Ready.load(); });
    manga_handoff::RdrV2.Set(offline::RdrV2);
    manga_handoff::RdrV2CheckFontAvailable.Set(offline::RdrV2CheckFontAvailable);
    manga_handoff::RdrV2FixFont.Set(offline::RdrV2FixFont);
    handoff::CloseRdrV2.Set(offline::CloseRdrV2);
    offline::SetRdrV2StartedHook([] {
        if (GuiSignal* signal = manga::GlobalManga().FixFontSignalEdit.data()) {
            signal->Raise(QUuid::createUuid().toString(QUuid::WithoutBraces));
        }
    });

    // The settings window, and what it opens in the modules above.
    WireSettingWindow();
    // The translation-source page's probes, the help popup with the engine tests, and the key
    // and LLM dialogs.
    WireEnginePage();
    handoff::ShowHistory.Set([] { handoff::ShowHistoryWindow(); });
    handoff::ShowModifyPassword.Set([] { ShowAccountWindow("ModifyPassword"); });
    handoff::ShowModifyEmail.Set([] { ShowAccountWindow("ModifyEmail"); });
    handoff::ShowModifyMobile.Set([] { ShowAccountWindow("ModifyMobile"); });
    handoff::ShowDelAccount.Set([] { ShowAccountWindow("DelAccount"); });
    handoff::SetMyTabEmailLabel.Set([](const std::string& text) {
        if (QLabel* label = GlobalSetting().MyTabEmailLabel) {
            label->setText(QString::fromStdString(text));
        }
    });
    handoff::SetMyTabMobileLabel.Set([](const std::string& text) {
        if (QLabel* label = GlobalSetting().MyTabMobileLabel) {
            label->setText(QString::fromStdString(text));
        }
    });
    handoff::CloseSettingWindow.Set([] {
        if (QWidget* window = GlobalSetting().Window) {
            window->close();
        }
    });
    handoff::CheckOfflineOCRIsInstall.Set(offline::CheckOfflineOCRIsInstall);
    handoff::IsOCRRunning.Set([] { return OCRRunning.load(); });
    handoff::InstallOCR.Set(offline::InstallOCR);
    handoff::CheckIsUpdateOCR.Set(offline::CheckIsUpdateOCR);
    handoff::UpdateOCR.Set([] { offline::UpdateOCR(); });
    handoff::IsTTSRunning.Set([] { return TTSRunning.load(); });
    handoff::InstallTTS.Set(offline::InstallTTS);
    handoff::CheckIsUpdateTTS.Set(offline::CheckIsUpdateTTS);
    handoff::UpdateTTS.Set([] { offline::UpdateTTS(); });
    manga_handoff::ShowSettingWindow.Set(
        [](const std::string& tab) { handoff::ShowSettingWindowFromManga(tab); });
    manga_handoff::SaveUserConfig.Set([] { handoff::SaveUserConfig(); });
    handoff::IsMangaWindowVisible.Set([] {
        const QWidget* window = manga::GlobalManga().Window.data();
        return window != nullptr && window->isVisible();
    });
    handoff::HideMangaWindow.Set([] {
        if (QWidget* window = manga::GlobalManga().Window.data()) {
            window->hide();
        }
    });
}

} // namespace tolvi
