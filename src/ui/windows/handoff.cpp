/*
 * Defines the global hand-off objects and the registry that can tell which hand-offs are not set.
 * Add records a name with a predicate; Unset runs the predicates later and reports the names for
 * which the answer is false. The list and its mutex are function-local statics because Add may be
 * called during static initialisation, before this file's own globals exist. Callers such as
 * CreateUI and the window-top loop invoke the objects like functions, and the template argument
 * gives the signature of that call.
 */
#include "ui/windows/handoff.h"

namespace tolvi::handoff_registry {

namespace {

// Only the pointer to the name is kept, so the text must live as long as the registry; a string
// literal does. Entries are not removed either, so whatever a predicate refers to must stay alive
// while Unset can still be called.
struct Entry {
    const char* Name;
    std::function<bool()> IsSet;
};

// Made on first use: hand-offs of other files may be made before this file's globals.
std::mutex& RegistryMutex()
{
    // The language makes this initialisation happen once even when several threads arrive
    // together. Entries has no lock of its own: both of its users, Add and Unset, take this mutex
    // first.
    static std::mutex mutex;
    return mutex;
}

std::vector<Entry>& Entries()
{
    static std::vector<Entry> entries;
    return entries;
}

} // namespace

// Appends without looking for the name, so adding one twice gives two entries, and Unset may then
// list it twice.
void Add(const char* name, std::function<bool()> isSet)
{
    std::lock_guard lock(RegistryMutex());
    Entries().push_back({name, std::move(isSet)});
}

// Gives the names in the order they were added, as copies that stay valid after the lock is
// released. An empty result means that every recorded predicate answered true.
std::vector<std::string> Unset()
{
    // Held while the predicates run. The mutex is not recursive, so a predicate must not call Add
    // or Unset itself.
    std::lock_guard lock(RegistryMutex());
    std::vector<std::string> out;
    for (const Entry& e : Entries()) {
        // Asked now rather than when the entry was added, so the answer follows what has been set
        // in the meantime. A predicate that is an empty std::function would throw here.
        if (!e.IsSet()) {
            out.emplace_back(e.Name);
        }
    }
    return out;
}

} // namespace tolvi::handoff_registry

namespace tolvi::handoff {

Handoff<void()> EnsureWindowsBuilt("EnsureWindowsBuilt");
// From here to InitGuide the objects stand in the order in which CreateUI calls them, but that
// order is fixed by the calls there, not by these definitions. The login, offline-model and
// progress-bar windows are missing because CreateUI builds them directly.
Handoff<void()> BuildRegister("BuildRegister");
Handoff<void()> BuildMode("BuildMode");
Handoff<void()> InitTranslation("InitTranslation");
Handoff<void()> BuildRangeFrame("BuildRangeFrame");
Handoff<void()> InitSetting("InitSetting");
Handoff<void()> BuildTextLib("BuildTextLib");
Handoff<void()> BuildDesc("BuildDesc");
Handoff<void()> BuildEdit("BuildEdit");
Handoff<void()> BuildHistory("BuildHistory");
Handoff<void()> BuildKeyDialogs("BuildKeyDialogs");
Handoff<void()> InitAccount("InitAccount");
Handoff<void()> BuildMultiRange("BuildMultiRange");
Handoff<void()> BuildShortcutKey("BuildShortcutKey");
Handoff<void()> InitManga("InitManga");
Handoff<void()> BuildScreenshot("BuildScreenshot");
Handoff<void()> InitGuide("InitGuide");

Handoff<void()> ShowMangaWindow("ShowMangaWindow");
Handoff<void()> ShowMangaGuide("ShowMangaGuide");
Handoff<void()> ShowTranslationWindow("ShowTranslationWindow");
Handoff<void()> ShowCoverRangeFrame("ShowCoverRangeFrame");
Handoff<void()> ShowRealTimeGuide("ShowRealTimeGuide");
Handoff<void()> ShowModeWindow("ShowModeWindow");
Handoff<void()> ShowTransQuitBox("ShowTransQuitBox");
Handoff<void()> KeepForNextStart("KeepForNextStart");
Handoff<void()> Process("Process");
Handoff<void()> AutoProcess("AutoProcess");
Handoff<void()> OfflineTTS("OfflineTTS");
Handoff<bool()> IsTTSRunning("IsTTSRunning");
Handoff<void()> ShowSettingWindow("ShowSettingWindow");
Handoff<void()> ShowEditWindow("ShowEditWindow");
Handoff<void()> ShowHistoryWindow("ShowHistoryWindow");
Handoff<void()> ShowMultiRangeWindow("ShowMultiRangeWindow");
Handoff<void()> HideMangaWindow("HideMangaWindow");
Handoff<void(const std::string&, const std::string&)> DisplayText("DisplayText");
Handoff<void()> ShowRangeFrame("ShowRangeFrame");
Handoff<void()> HideRangeFrame("HideRangeFrame");
Handoff<bool()> IsRangeFrameHidden("IsRangeFrameHidden");
Handoff<void(bool)> SetRangeFrameTransparentForInput("SetRangeFrameTransparentForInput");
Handoff<void()> HideOverlayTexts("HideOverlayTexts");
Handoff<QRect()> RangeFrameGrabRect("RangeFrameGrabRect");
Handoff<QImage(const QRect&)> RangeFrameDrawnOver("RangeFrameDrawnOver");
Handoff<bool()> RangeFrameOffScreen("RangeFrameOffScreen");
Handoff<QRect()> TranslationFrameRect("TranslationFrameRect");
Handoff<void(const std::string&)> Translate("Translate");
Handoff<void(int)> SwitchRange("SwitchRange");
Handoff<void(const std::string&)> RegisterChoiceRangeHotkey("RegisterChoiceRangeHotkey");
Handoff<void(const std::string&)> UnRegisterChoiceRangeHotkey("UnRegisterChoiceRangeHotkey");
Handoff<void(const std::string&)> SetVerifyCodeKeyType("SetVerifyCodeKeyType");
Handoff<void(const std::string&)> ShowRegisterWindow("ShowRegisterWindow");

// ConnectLoginRefresh wraps the twelve objects from here to RefreshTolviStatus by reference. At
// namespace scope they last until static destruction, which the stored steps rely on.
Handoff<void()> RefreshTranslationStyleSheet("RefreshTranslationStyleSheet");
Handoff<void()> ConnectTextAreaChanged("ConnectTextAreaChanged");
Handoff<void()> SettingSetConfig("SettingSetConfig");
Handoff<void()> MangaSetConfig("MangaSetConfig");
Handoff<void()> RefreshAliyunStatus("RefreshAliyunStatus");
Handoff<void()> RefreshTencentStatus("RefreshTencentStatus");
Handoff<void()> RefreshBaiduStatus("RefreshBaiduStatus");
Handoff<void()> RefreshCaiyunStatus("RefreshCaiyunStatus");
Handoff<void()> RefreshYoudaoStatus("RefreshYoudaoStatus");
Handoff<void()> RefreshXiaoniuStatus("RefreshXiaoniuStatus");
Handoff<void()> RefreshHuoshanStatus("RefreshHuoshanStatus");
Handoff<void()> RefreshTolviStatus("RefreshTolviStatus");

Handoff<std::uint64_t()> HotkeyLogin("HotkeyLogin");
Handoff<void(std::uint64_t login)> InitRegisterHotkey("InitRegisterHotkey");
Handoff<void()> ReleaseUserHotkeys("ReleaseUserHotkeys");
// The Error returned tests true on failure, as in ClickUpdateButton, so a caller that drops it
// loses the reason.
Handoff<Error(bool)> RunOCR("RunOCR");
Handoff<Error(bool)> RunTTS("RunTTS");
Handoff<void(bool)> SetOfflineOCRRunButtonEnabled("SetOfflineOCRRunButtonEnabled");
Handoff<void(bool)> SetOfflineTTSRunButtonEnabled("SetOfflineTTSRunButtonEnabled");

Handoff<void()> DisplayTextForLoop("DisplayTextForLoop");
// Inside this namespace the plain name means this object and hides the function
// tolvi::WindowTopForLoop, which needs its qualified name here.
Handoff<void()> WindowTopForLoop("WindowTopForLoop");

Handoff<void()> CloseOCR("CloseOCR");
Handoff<void()> CloseTTS("CloseTTS");
Handoff<void()> CloseRDR("CloseRDR");
Handoff<void()> ClosePPC("ClosePPC");
Handoff<void()> CloseRdrV2("CloseRdrV2");
Handoff<void()> ReleaseHotkeys("ReleaseHotkeys");

Handoff<void(const std::string&)> ShowAccountWindow("ShowAccountWindow");
Handoff<void(const std::string&)> SetMyTabEmailLabel("SetMyTabEmailLabel");
Handoff<void(const std::string&)> SetMyTabMobileLabel("SetMyTabMobileLabel");
Handoff<void()> CloseSettingWindow("CloseSettingWindow");
Handoff<void()> HideTranslationWindow("HideTranslationWindow");
// This and RangeFrameWindow may give null: KeptOnTopWindows leaves such an entry out of its list.
Handoff<QWidget*()> TranslationWindow("TranslationWindow");
Handoff<QWidget*()> RangeFrameWindow("RangeFrameWindow");
Handoff<void(const std::string&, const std::string&)>
    SetTranslationLanguageBoxes("SetTranslationLanguageBoxes");
Handoff<void()> DisconnectTextAreaChanged("DisconnectTextAreaChanged");
Handoff<void()> RefreshStatusBarStyleSheet("RefreshStatusBarStyleSheet");
Handoff<void()> StartProcess("StartProcess");
// The watch is passed as a shared_ptr, so the receiver can keep it alive after the caller has
// returned.
Handoff<void(QWidget*, std::shared_ptr<UncoverWatch>)> GrabOnceGone("GrabOnceGone");
// The window-top loop asks this at each tick, every 500 ms by default, and negates the answer.
// What is set here therefore runs often on the GUI thread and has to be quick.
Handoff<bool()> IsMangaWindowVisible("IsMangaWindowVisible");
// The callback is taken by value, so the receiver can keep its own copy beyond the call.
Handoff<Error(const std::string&, const std::string&, std::function<void()>)>
    RegisterHotkey("RegisterHotkey");
Handoff<void(const std::string&, const std::string&)> UnRegisterHotkey("UnRegisterHotkey");
Handoff<void()> ChangeRangeFrameWindowStatus("ChangeRangeFrameWindowStatus");
Handoff<void()> ChangeTransModeSwitchStatus("ChangeTransModeSwitchStatus");
Handoff<void()> ClickPlayVoiceButton("ClickPlayVoiceButton");
Handoff<void(const std::string&)> ShowShortcutKey("ShowShortcutKey");
Handoff<void()> ShowTextLib("ShowTextLib");
Handoff<void()> ShowHistory("ShowHistory");
Handoff<void()> ShowModifyPassword("ShowModifyPassword");
Handoff<void()> ShowModifyEmail("ShowModifyEmail");
Handoff<void()> ShowModifyMobile("ShowModifyMobile");
Handoff<void()> ShowDelAccount("ShowDelAccount");
Handoff<bool()> CheckOfflineOCRIsInstall("CheckOfflineOCRIsInstall");
Handoff<bool()> IsOCRRunning("IsOCRRunning");
Handoff<void()> InstallOCR("InstallOCR");
Handoff<bool()> CheckIsUpdateOCR("CheckIsUpdateOCR");
Handoff<void()> UpdateOCR("UpdateOCR");
Handoff<void()> InstallTTS("InstallTTS");
Handoff<bool()> CheckIsUpdateTTS("CheckIsUpdateTTS");
Handoff<void()> UpdateTTS("UpdateTTS");
Handoff<void(const std::string&)> ShowDesc("ShowDesc");
Handoff<void()> TestOnlineOCR("TestOnlineOCR");
Handoff<void()> TestOfflineOCR("TestOfflineOCR");
Handoff<void()> TestBaiduOCR("TestBaiduOCR");
Handoff<void()> TestOfflineTTS("TestOfflineTTS");
Handoff<void()> ShowQQGroup("ShowQQGroup");
Handoff<void()> ShowCSRqq("ShowCSRqq");
Handoff<void()> ClickBaiduOCRConfigButton("ClickBaiduOCRConfigButton");
Handoff<void(const std::string&)> ShowSettingWindowFromManga("ShowSettingWindowFromManga");
Handoff<void()> SaveUserConfig("SaveUserConfig");

} // namespace tolvi::handoff
