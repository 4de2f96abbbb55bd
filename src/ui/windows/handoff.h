#pragma once

// Calls from the shell (start-up, login, shut-down) into windows and engines that other modules
// build. Each module registers its function once at start-up; until it does, a call does nothing
// but log at debug level, so the shell starts, logs in and shuts down before those modules exist.
//
//   handoff::ShowModeWindow.Set([] { GlobalMode().Window->show(); });   // the mode window's wiring
//   handoff::ShowModeWindow();                                           // the login, later
//
// A hand-off may be called from any thread; whether its function must run on the GUI thread is
// said at each declaration below. Set it before the first call (start-up, GUI thread).

#include "core/logger/logger.h"
#include "core/result.h"

#include <QImage>
#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class QWidget;

namespace tolvi {

class UncoverWatch;

// Every hand-off of the program enters itself here when it is made (they all live as long as the
// program), so a check can list the ones no module has registered.
namespace handoff_registry {
void Add(const char* name, std::function<bool()> isSet);
// The names of the hand-offs that have no function, in the order they were made.
std::vector<std::string> Unset();
} // namespace handoff_registry

template <typename Signature> class Handoff;

template <typename R, typename... Args> class Handoff<R(Args...)> {
public:
    using Function = std::function<R(Args...)>;

    explicit Handoff(const char* name) : m_name(name)
    {
        handoff_registry::Add(name, [this] { return IsSet(); });
    }
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;

    // Registers the function; an empty one restores the default.
    void Set(Function fn)
    {
        std::lock_guard lock(m_mutex);
        m_fn = std::move(fn);
    }

    bool IsSet() const
    {
        std::lock_guard lock(m_mutex);
        return static_cast<bool>(m_fn);
    }

    const char* Name() const { return m_name; }

    // Runs the registered function, or logs and returns a default value. The lock is not held
    // during the call: a function may run for minutes or register another hand-off.
    R operator()(Args... args) const
    {
        Function fn;
        {
            std::lock_guard lock(m_mutex);
            fn = m_fn;
        }
        if (!fn) {
            LogDebug(std::string(m_name) + " is not part of this build yet");
            if constexpr (!std::is_void_v<R>) {
                return R{};
            } else {
                return;
            }
        }
        return fn(std::forward<Args>(args)...);
    }

private:
    const char* m_name;
    mutable std::mutex m_mutex;
    Function m_fn;
};

namespace handoff {

// Every window that is not built yet, built now. The start-up builds only the login window before
// it shows and the others right after; a path that can reach another window before that calls
// this first. On the GUI thread it builds them at once; on any other thread it has the GUI thread
// build them and waits until they are (or the program quits). Built windows make it a no-op.
extern Handoff<void()> EnsureWindowsBuilt;

// Window builders that CreateUI runs once, hidden, in its fixed order (GUI thread).
extern Handoff<void()> BuildRegister;    // registration and password reset
extern Handoff<void()> BuildMode;        // mode choice
extern Handoff<void()> InitTranslation;  // translation window
extern Handoff<void()> BuildRangeFrame;  // range frame with an empty list of overlay text boxes
extern Handoff<void()> InitSetting;      // settings window
extern Handoff<void()> BuildTextLib;     // word table
extern Handoff<void()> BuildDesc;        // help popup
extern Handoff<void()> BuildEdit;        // edit-original window
extern Handoff<void()> BuildHistory;     // history
extern Handoff<void()> BuildKeyDialogs;  // the engine key dialogs and the two general-LLM dialogs
extern Handoff<void()> InitAccount;      // the account windows
extern Handoff<void()> BuildMultiRange;  // multi-range window
extern Handoff<void()> BuildShortcutKey; // hotkey dialog
extern Handoff<void()> InitManga;        // manga workbench
extern Handoff<void()> BuildScreenshot;  // screenshot overlay
extern Handoff<void()> InitGuide;        // first-use guides

// The working windows opened after a login (GUI thread).
extern Handoff<void()> ShowMangaWindow;       // show and activate the workbench
extern Handoff<void()> ShowMangaGuide;        // ShowMangaGuide of the guides
extern Handoff<void()> ShowTranslationWindow; // show the translation window
// Gives the range-frame window the flag WindowTransparentForInput and shows it (cover mode).
extern Handoff<void()> ShowCoverRangeFrame;
extern Handoff<void()> ShowRealTimeGuide; // ShowRealTimeGuide of the guides
extern Handoff<void()> ShowModeWindow;    // the mode choice

// The translation window's quit box TransQuitBox, activated and shown (tray menu; GUI thread).
extern Handoff<void()> ShowTransQuitBox;
// KeepForNextStart of the translation window: its place and the settings saved (GUI thread).
extern Handoff<void()> KeepForNextStart;

// What the translation window's buttons and switches reach in other modules.
// The real-time cycle, run on the calling background task; it keeps one cycle at a time with
// RealTime.TryBeginCycle (ui/realtime/realtime_state.h) and returns at once while one runs.
extern Handoff<void()> Process;
// The auto loop, run on the calling background task (the mode switch's handler) while
// RealTime.AutoLoopShouldRun; it keeps its own guard with RealTime.TryBeginAutoLoop.
extern Handoff<void()> AutoProcess;
// Reads the last source text aloud (background task); IsTTSRunning: the local TTS program runs.
extern Handoff<void()> OfflineTTS;
extern Handoff<bool()> IsTTSRunning;
// Windows opened by the tool bar (GUI thread): the settings window; the edit-original window; the
// history window, shown, activated and refreshed (ShowHistoryWindow also serves the workbench and
// the settings window); the multi-range window with its hotkey text.
extern Handoff<void()> ShowSettingWindow;
extern Handoff<void()> ShowEditWindow;
extern Handoff<void()> ShowHistoryWindow;
extern Handoff<void()> ShowMultiRangeWindow;
extern Handoff<void()> HideMangaWindow;
// Shows one result in the translation window the way the display does (GUI thread).
extern Handoff<void(const std::string& text, const std::string& transType)> DisplayText;
// The range-frame window (GUI thread): show, hide, whether it is hidden, the flag
// WindowTransparentForInput, and hiding every overlay text box on it.
extern Handoff<void()> ShowRangeFrame;
extern Handoff<void()> HideRangeFrame;
extern Handoff<bool()> IsRangeFrameHidden;
extern Handoff<void(bool on)> SetRangeFrameTransparentForInput;
extern Handoff<void()> HideOverlayTexts;
// The inside of the range frame in global screen coordinates, border excluded: the area a cycle
// grabs (GUI thread). Empty before the frame is built.
extern Handoff<QRect()> RangeFrameGrabRect;
// What the shown range frame itself puts on the screen over an area (global coordinates): a
// picture of the area, opaque where the frame's pixels are seen (as the screen shows them, blended
// by a compositing manager), transparent elsewhere; null when none are (GUI thread). A cover-mode
// grab must never contain them.
extern Handoff<QImage(const QRect& area)> RangeFrameDrawnOver;
// Whether the range frame marks no range on the screens: it stands in for a range whose screen
// is gone, or the screens show less than half of its inside (GUI thread). A cycle then tells the
// user this text instead of reading a black picture.
extern Handoff<bool()> RangeFrameOffScreen;
inline constexpr const char* kRangeOffScreen = "翻译范围不在屏幕内, 请重新框选";
// The translation window's frame in global screen coordinates, without the tool strip while it
// is hidden: where a cycle must not grab (GUI thread). Empty before the window is built.
extern Handoff<QRect()> TranslationFrameRect;
// The translation fan-out for one source text (every enabled engine, with the memory); returns
// when every engine has finished, its results sent on ResultQueue. Any thread but the GUI thread.
extern Handoff<void(const std::string& sourceText)> Translate;
// The multi-range window's switch n (1..4) pressed when it is off, making range n active (GUI).
extern Handoff<void(int n)> SwitchRange;
// The four range hotkeys modifier+F1..F4 (register logs each failure and goes on); any thread.
extern Handoff<void(const std::string& modifier)> RegisterChoiceRangeHotkey;
extern Handoff<void(const std::string& modifier)> UnRegisterChoiceRangeHotkey;

// The registration window (GUI thread): the verification way chosen in the login window's
// "选择验证方式" box ("Mobile" or "Email"), and showing it for a purpose ("Register" or
// "ModifyPassword").
extern Handoff<void(const std::string&)> SetVerifyCodeKeyType;
extern Handoff<void(const std::string&)> ShowRegisterWindow;

// The post-login refresh steps (GUI thread, in this order) and the eight engine status probes
// (background tasks, started after the first login only).
extern Handoff<void()> RefreshTranslationStyleSheet;
extern Handoff<void()> ConnectTextAreaChanged; // skipped here when FixedHeightUse is on
extern Handoff<void()> SettingSetConfig;
extern Handoff<void()> MangaSetConfig;
extern Handoff<void()> RefreshAliyunStatus;
extern Handoff<void()> RefreshTencentStatus;
extern Handoff<void()> RefreshBaiduStatus;
extern Handoff<void()> RefreshCaiyunStatus;
extern Handoff<void()> RefreshYoudaoStatus;
extern Handoff<void()> RefreshXiaoniuStatus;
extern Handoff<void()> RefreshHuoshanStatus;
extern Handoff<void()> RefreshTolviStatus;

// Started by every login as background tasks.
// The login a hotkey registration asked for now is for; a logout starts the next one.
extern Handoff<std::uint64_t()> HotkeyLogin;
extern Handoff<void(std::uint64_t login)> InitRegisterHotkey; // once per login, none for an old one
// The logout: every global hotkey released and the once-flag cleared for the next login.
extern Handoff<void()> ReleaseUserHotkeys;
// The local OCR and TTS programs (interactive: may ask the user); no error when already running.
extern Handoff<Error(bool interactive)> RunOCR;
extern Handoff<Error(bool interactive)> RunTTS;
// The settings window's run buttons of the OCR and speech pages, disabled while a start runs
// (GUI thread).
extern Handoff<void(bool enabled)> SetOfflineOCRRunButtonEnabled;
extern Handoff<void(bool enabled)> SetOfflineTTSRunButtonEnabled;

// Loops started once per process after the first login, each on its own background task; they
// return only when the process quits.
extern Handoff<void()> DisplayTextForLoop;
extern Handoff<void()> WindowTopForLoop; // starts its timer on the GUI thread and returns

// The six stop tasks of shut-down; they run in parallel and each returns within its own bounds.
extern Handoff<void()> CloseOCR;
extern Handoff<void()> CloseTTS;
extern Handoff<void()> CloseRDR;
extern Handoff<void()> ClosePPC;
extern Handoff<void()> CloseRdrV2;
extern Handoff<void()> ReleaseHotkeys; // unregisters every held global hotkey

// The history and account windows, opened from the translation window, the workbench and the
// settings window (GUI thread). ShowAccountWindow takes "ModifyPassword", "ModifyEmail",
// "ModifyMobile" or "DelAccount".
extern Handoff<void(const std::string&)> ShowAccountWindow;

// What the account windows need of the settings, translation and range-frame windows (GUI
// thread): the account page's two labels (the text is the label's full rich text), and the
// logout after a password change or a deletion application. CloseSettingWindow runs the settings
// window's close handler as any close does; its settings save must copy GlobalUserConfig before
// it returns, because the logout empties that record right after it.
extern Handoff<void(const std::string&)> SetMyTabEmailLabel;
extern Handoff<void(const std::string&)> SetMyTabMobileLabel;
extern Handoff<void()> CloseSettingWindow;
extern Handoff<void()> HideTranslationWindow; // HideRangeFrame: see the range-frame calls above

// What the settings window reaches of windows and engines that other modules build. Unless said
// otherwise, GUI thread.
//
// The translation window and the range frame (null until built): the settings window hides,
// shows and moves them, and the display preview shows the translation window above itself.
extern Handoff<QWidget*()> TranslationWindow;
extern Handoff<QWidget*()> RangeFrameWindow;
// Puts the labels of LanguageBoxMap into the translation window's source and target boxes; an
// empty label leaves its box unchanged.
extern Handoff<void(const std::string& source, const std::string& target)> SetTranslationLanguageBoxes;
// Detaches TextAreaChanged from the translation text (the reverse of ConnectTextAreaChanged).
extern Handoff<void()> DisconnectTextAreaChanged;
extern Handoff<void()> RefreshStatusBarStyleSheet;
// One real-time cycle (Process), started as a background task; any thread.
extern Handoff<void()> StartProcess;
// The next cycle's grab waits until `window`, which the caller hides right after, has left the
// screen (GrabOnceGone; GUI thread): the selection overlay that a range drag ends on, with the
// watch it began at the press when it has one.
extern Handoff<void(QWidget* window, std::shared_ptr<UncoverWatch> watch)> GrabOnceGone;
// Whether the manga workbench is shown; any thread.
extern Handoff<bool()> IsMangaWindowVisible;

// Global hotkeys: register a pair with the action that a press runs, and release a pair (nothing
// when it is not held). The hotkey actions of the settings window's rows.
extern Handoff<Error(const std::string& modifier, const std::string& key, std::function<void()> action)>
    RegisterHotkey;
extern Handoff<void(const std::string& modifier, const std::string& key)> UnRegisterHotkey;
extern Handoff<void()> ChangeRangeFrameWindowStatus;
extern Handoff<void()> ChangeTransModeSwitchStatus;
extern Handoff<void()> ClickPlayVoiceButton; // the translation window's PlayVoiceButton
// The hotkey editor, shown for one row ("translate", "select_range", "show_range_frame", "tts",
// "trans_mode"); on confirmation it stores the pair and sets the row's button caption.
extern Handoff<void(const std::string& keyType)> ShowShortcutKey;
// The word table (shown, activated, refilled with SetFilter) and the history (shown, activated,
// its current page reloaded with RefreshWindow).
extern Handoff<void()> ShowTextLib;
extern Handoff<void()> ShowHistory;
// The account windows: change password, e-mail, mobile, and the account deletion.
extern Handoff<void()> ShowModifyPassword;
extern Handoff<void()> ShowModifyEmail;
extern Handoff<void()> ShowModifyMobile;
extern Handoff<void()> ShowDelAccount;

// The local OCR and TTS programs: installed, running (any thread), the install and the once per
// run update offer.
extern Handoff<bool()> CheckOfflineOCRIsInstall;
extern Handoff<bool()> IsOCRRunning;
extern Handoff<void()> InstallOCR;
extern Handoff<bool()> CheckIsUpdateOCR;
extern Handoff<void()> UpdateOCR;
extern Handoff<void()> InstallTTS;
extern Handoff<bool()> CheckIsUpdateTTS;
extern Handoff<void()> UpdateTTS;

// The settings window's explanation popups, engine tests and key dialogs: the help popup for a
// topic ("OcrConfidenceSpinBox", "MergeThresholdBox", "TransHistory"), the four tests of the
// recognition and read-aloud pages, the contact popups and the Baidu OCR key dialog (filled from
// the OCR key pair and shown).
extern Handoff<void(const std::string& topic)> ShowDesc;
extern Handoff<void()> TestOnlineOCR;
extern Handoff<void()> TestOfflineOCR;
extern Handoff<void()> TestBaiduOCR;
extern Handoff<void()> TestOfflineTTS;
extern Handoff<void()> ShowQQGroup;
extern Handoff<void()> ShowCSRqq;
extern Handoff<void()> ClickBaiduOCRConfigButton;

// The settings window, for the windows that open it and the places that save the user settings
// (GUI thread): shown from the workbench on its "manga" or
// "translate" page; the settings save and upload started as a background task (any thread).
extern Handoff<void(const std::string& page)> ShowSettingWindowFromManga; // ShowSettingWindow above
extern Handoff<void()> SaveUserConfig;

} // namespace handoff

} // namespace tolvi
