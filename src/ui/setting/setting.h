#pragma once

// The settings window: a fixed 800 x 420 window with a column of five page buttons (开始使用,
// 实时翻译 with its menu, 漫画翻译 with its menu, 翻译源设定, 我的) and one page area beside them.
// It is built once at start-up, hidden, and only shown and hidden afterwards.
//
//   InitSetting();                           // CreateUI, once
//   SettingSetConfig();                      // after every login: every control gets its value
//   GlobalSetting().Window->show();          // the translation window's settings button
//
// Every control writes its setting at once into GlobalUserConfig (the similarity score and the
// default mode into GlobalLocalYamlConfig) and saves nothing; closing the window saves and
// uploads the user's settings (save_user_config.h).
//
// Switch handlers run as background tasks (SwitchButton); the ones here that touch widgets or
// hotkeys hand that part to the GUI thread, in press order. The periodic status lines of the
// local OCR and read-aloud pages are GUI-thread timers that run only while their page is shown.

#include "ui/switch_button/switch_button.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QColor;
class QComboBox;
class QDoubleSpinBox;
class QFontComboBox;
class QLabel;
class QMenu;
class QAction;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTimer;
class QToolButton;

namespace tolvi {

class GuiSignal;

// The window: its show and close run the handlers of the settings window.
class SettingWindow : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(SettingWindow)

public:
    SettingWindow() = default;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

// The node map of the online OCR page: display name to node URL; the probe writes it on its
// own task, the node choice reads it on the GUI thread.
class NodeInfoMap {
public:
    void Store(const std::string& name, const std::string& url);
    std::optional<std::string> Load(const std::string& name) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_map;
};

struct Setting {
    QPointer<SettingWindow> Window;
    QPointer<QToolButton> RealTimeTabButton;
    QPointer<QTabWidget> OCRTab;
    QPointer<QPushButton> TransTabButton;
    QPointer<QTabWidget> TransTab;
    QPointer<QTabWidget> StyleTab;
    QPointer<QTabWidget> FunctionTab;
    QPointer<QPushButton> MyTabButton;
    QPointer<QTabWidget> MyTab;

    // Recognition (实时翻译 → 识别设定).
    QPointer<QLabel> OCRLabel;
    QPointer<QDoubleSpinBox> OcrConfidenceBox;
    QPointer<QComboBox> TextMergeTypeBox;
    QPointer<QDoubleSpinBox> MergeThresholdBox;
    QPointer<QWidget> OnlineOCRTab;
    std::unique_ptr<SwitchButton> OnlineOCRSwitch;
    QPointer<QComboBox> NodeInfoBox;
    QPointer<QPushButton> RefreshNodeInfoButton;
    NodeInfoMap OnlineOCRNodeInfoMap;
    std::unique_ptr<SwitchButton> ShowOriginalButton;
    QPointer<QPushButton> OriginalColorButton;
    QPointer<QWidget> OfflineOCRTab;
    std::unique_ptr<SwitchButton> OfflineOCRSwitch;
    std::unique_ptr<SwitchButton> AutoRunOfflineOCRButton;
    QPointer<QWidget> BaiduOCRTab;
    QPointer<QPushButton> ExpandButton;
    QPointer<QMenu> ExpandMenu;
    QPointer<QAction> BaiduOCRAction;
    std::unique_ptr<SwitchButton> BaiduOCRSwitch;
    std::unique_ptr<SwitchButton> BaiduOCRHighPrecisionButton;

    // Translation sources (翻译源设定): the three pages; their rows are built by the
    // translation-source page (trans_tab.cpp).
    QPointer<QWidget> NormalTransTab;
    QPointer<QWidget> OnlineAITransTab;
    QPointer<QWidget> OfflineAITransTab;
    QPointer<QLabel> MicrosoftStatusLabel, TolviStatusLabel, TencentStatusLabel, BaiduStatusLabel,
        CaiyunStatusLabel, AliyunStatusLabel, YoudaoStatusLabel, XiaoniuStatusLabel, HuoshanStatusLabel;
    std::unique_ptr<SwitchButton> MicrosoftUseButton, TolviUseButton, TencentUseButton, BaiduUseButton,
        CaiyunUseButton, AliyunUseButton, YoudaoUseButton, XiaoniuUseButton, HuoshanUseButton;
    std::unique_ptr<SwitchButton> ChatgptUseButton, GeneralLLMUseButton_1, GeneralLLMUseButton_2,
        LlamaUseButton, TgwUseButton;
    QPointer<QPushButton> MicrosoftTransColorButton, TolviTransColorButton, TencentTransColorButton,
        BaiduTransColorButton, CaiyunTransColorButton, AliyunTransColorButton, YoudaoTransColorButton,
        XiaoniuTransColorButton, HuoshanTransColorButton, ChatGPTTransColorButton,
        GeneralLLMTransColorButton_1, GeneralLLMTransColorButton_2, LlamaTransColorButton,
        TgwTransColorButton;

    // Display (实时翻译 → 显示设定).
    QPointer<QWidget> FontStyleTab;
    QPointer<QSpinBox> FontSizeSpinBox;
    QPointer<QFontComboBox> FontTypeComboBox;
    std::unique_ptr<SwitchButton> ShowColorTypeButton;
    QPointer<QRadioButton> FixedOutlineColorUseRadioButton1;
    QPointer<QRadioButton> FixedOutlineColorUseRadioButton2;
    QPointer<QPushButton> FixedOutlineColorButton;
    QPointer<QPushButton> FixedInlineColorButton;
    QPointer<QDoubleSpinBox> FixedOutlineWidthSpinBox;
    QPointer<QWidget> TranslationStyleTab;
    QPointer<QSlider> HorizontalSlider;
    QPointer<QLabel> HorizontalLabel;
    std::unique_ptr<SwitchButton> TextAlignmentButton;
    std::unique_ptr<SwitchButton> ShowStatusbarUseButton;
    std::unique_ptr<SwitchButton> FixedHeightButton;
    // Where the translation window stood when the settings window was last shown from it.
    int64_t TranslationUIX = 0;
    int64_t TranslationUIY = 0;

    // Functions (实时翻译 → 功能设定).
    QPointer<QWidget> ShortcutKeyTab;
    std::unique_ptr<SwitchButton> TranslateHotKeySwitch;
    QPointer<QPushButton> TranslateHotKeyButton;
    std::unique_ptr<SwitchButton> SelectRangeHotKeySwitch;
    QPointer<QPushButton> SelectRangeHotKeyButton;
    std::unique_ptr<SwitchButton> ShowRangeFrameHotKeySwitch;
    QPointer<QPushButton> ShowRangeFrameHotKeyButton;
    std::unique_ptr<SwitchButton> TTSHotKeySwitch;
    QPointer<QPushButton> TTSHotKeyButton;
    // On a desktop that binds commands (a Wayland session without a shortcut service): what the
    // hotkeys need there, each row's state on that desktop, the button that adds them to GNOME's
    // shortcuts or the lines to copy into sway's configuration.
    QPointer<QLabel> DesktopHotkeyNote;
    std::vector<QPointer<QLabel>> DesktopHotkeyStates;
    QPointer<QPushButton> AddGnomeShortcutsButton;
    QPointer<QPlainTextEdit> DesktopHotkeyLines;
    QPointer<QDoubleSpinBox> TranslateSpeedSpinBox;
    QPointer<QDoubleSpinBox> ImageSimilaritySpinBox;
    QPointer<QDoubleSpinBox> TextSimilaritySpinBox;
    QPointer<QWidget> TransHistoryTab;
    std::unique_ptr<SwitchButton> TransHistoryUseButton;
    QPointer<QRadioButton> TransHistoryPerfectUseRadioButton1;
    QPointer<QRadioButton> TransHistoryPerfectUseRadioButton2;
    QPointer<QSpinBox> SimilarScoreSpinBox;
    QPointer<QWidget> SpeakersTab;
    QPointer<QRadioButton> SpeakersIsTransRadioButton1;
    QPointer<QRadioButton> SpeakersIsTransRadioButton2;
    QPointer<QSlider> SpeakersSpeedSlider;
    QPointer<QLabel> SpeakersSpeedLabel;
    QPointer<QComboBox> SpeakersSpeakerComboBox;
    QPointer<QLabel> OfflineOCRLabel;
    QPointer<QPushButton> OfflineOCRRunButton;
    QPointer<QLabel> OfflineTTSLabel;
    QPointer<QPushButton> OfflineTTSRunButton;
    QPointer<QRadioButton> CpuRadioButton;
    QPointer<QRadioButton> GpuRadioButton;
    std::unique_ptr<SwitchButton> AutoPlaySoundUseButton;
    std::unique_ptr<SwitchButton> AutoRunOfflineTTSButton;
    QPointer<QWidget> OtherTab;
    std::unique_ptr<SwitchButton> SetTopUseButton;
    std::unique_ptr<SwitchButton> WindowTransparentForInputUseButton;
    std::unique_ptr<SwitchButton> ShowClipboardButton;
    std::unique_ptr<SwitchButton> TransModeHotKeySwitch;
    QPointer<QPushButton> TransModeHotKeyButton;

    // Account (我的).
    QPointer<QPushButton> UpdateVersionButton;
    QPointer<QLabel> MyTabUserLabel;
    QPointer<QLabel> MyTabEmailLabel;
    QPointer<QLabel> MyTabMobileLabel;
    QPointer<QButtonGroup> ModeGroup;
    QPointer<QRadioButton> RealTimeModeButton;
    QPointer<QRadioButton> MangaModeButton;

    QPointer<QPushButton> StartUseTabButton;
    QPointer<QTabWidget> StartUseTab;
    QPointer<QToolButton> MangaTabButton;
    QPointer<QTabWidget> MangaTab;
    // Where the window was opened from: 1 the manga workbench, 0 anywhere else.
    std::atomic<int64_t> ShowWindowFromType{0};
    QPointer<QMenu> RealTimeMenu;
    QPointer<QMenu> MangaMenu;

    // The boxes made once at build time.
    QPointer<QMessageBox> OfflineOCRStopBox;
    QPointer<QMessageBox> OfflineOCRInstallBox;
    QPointer<QMessageBox> OfflineTTSStopBox;
    QPointer<QMessageBox> OfflineTTSInstallBox;

    // The window's own queued signals (GUI thread handlers, raised from any task).
    QPointer<GuiSignal> NodeInfoRefreshSignal;
    QPointer<GuiSignal> OfflineOCRLabelSignal;
    QPointer<GuiSignal> OfflineOCRRunButtonSignal;
    QPointer<GuiSignal> OfflineTTSLabelSignal;
    QPointer<GuiSignal> OfflineTTSRunButtonSignal;

    // The status loops of the local OCR and read-aloud pages (3 s, GUI thread).
    QPointer<QTimer> OCRStatusTimer;
    QPointer<QTimer> TTSStatusTimer;
};

// The process-wide record; its widgets are null until InitSetting.
Setting& GlobalSetting();

// Builds the window once (a second call does nothing), shows the start-use page and installs the
// switch-guard context that answers the engine tests' results. GUI thread.
void InitSetting();

// Puts the stored settings into every control (after each login; GUI thread).
void SettingSetConfig();
void SetOCRTabConfig();
void SetTransTabConfig();
void SetStyleTabConfig();
void SetFunctionTabConfig();

// The test-passed flags of the LLM dialogs' tests: set by a passing test, never cleared during a
// run; the LLM switch guards read them.
extern std::atomic<bool> ChatGPTTestPassed;
extern std::atomic<bool> GeneralLLMTestPassed_1;
extern std::atomic<bool> GeneralLLMTestPassed_2;
extern std::atomic<bool> LlamaTestPassed;
extern std::atomic<bool> TgwTestPassed;

// Frame: page switch and menus (GUI thread).
void ClickStartUseTabButton();
void ClickRealTimeTabButton();
void ClickMangaTabButton();
void ClickTransTabButton();
void ClickMyTabButton();
void ClickRealTimeMenu(const QString& text);
void ClickMangaMenu(const QString& text);
void HideAllTab();
void ResetTabButtonStyleSheet();

// The colour choice: runs the chooser with the stored colour, stores the chosen one in lower
// case under the key's setting and recolours the key's button. Returns whether a colour was
// stored.
bool ChangeColor(const std::string& key, const std::string& current);
// The chooser ChangeColor runs: initial colour, parent; an invalid colour means cancelled.
// Tests replace the modal dialog with an answer of their own; empty restores it.
using ColorChooser = std::function<QColor(const QColor& initial, QWidget* parent)>;
void SetColorChooser(ColorChooser chooser);

// Widget helpers shared by every page.
void CreateHorizontalLine(QWidget* page);
void CreateFuzzyBackground(QWidget* page);
QPushButton* CreateDescButton(QWidget* page, std::function<void()> handler, double x, double y, double w,
                              double h);
// A page area: a tab widget at (100, 0), 800 x 420, tabs on top, hidden.
QTabWidget* CreatePageArea(QWidget* parent, bool whitePane = false);
// A caption label at a design position.
QLabel* CreateCaption(QWidget* page, const QString& text, double x, double y, double w = 600, double h = 20);
// A push button at a design rectangle.
QPushButton* CreateButton(QWidget* page, const QString& text, double x, double y, double w, double h);
// Swallows the wheel over a spin box or combo box.
void IgnoreWheel(QWidget* widget);

// Builds a switch once on `parent` at (x, y, 65, 20) and later gives it the new state; the press
// behaviour becomes `guard` (or the plain toggle). Texts empty keep "关闭" / "打开".
void PlaceSwitch(SwitchButton& sw, QWidget* parent, double x, double y, bool checked,
                 std::function<void()> guard = {}, const QString& textOff = {}, const QString& textOn = {});
// Turns a switch to `checked` without running its handler (a refused change put back).
void SetSwitchState(SwitchButton& sw, bool checked);

// The pages (each builds its page area and pages; GUI thread, from the window's build).
void StartUseTab();
void RealTimeTab();
void MangaTab();
void TransTab();
void MyTab();
void OCRTab();
void StyleTab();
void FunctionTab();

// Recognition page.
void ChangeOnlineOCRSwitch(bool on);
void ChangeOfflineOCRSwitch(bool on);
void ChangeBaiduOCRSwitch(bool on);
void ResetOCRSwitch(const std::string& source);
void RefreshOCRLabel();
QString RefreshOCRLabelText(bool online, bool offline, bool baidu);
void RefreshOnlineOCRNodeInfo();
void ChangeOnlineOCRNodeInfo(const QString& name);
void ClickOfflineOCRRunButton();
void ClickExpandButton(); // pops up the menu that reveals the Baidu page
void ClickExpandMenu();
void OfflineOCRTabShowEvent(); // the local OCR page is shown
void CheckOCRRunning();        // one round of the local OCR status loop
// The node URLs of `ocrNode` (a JSON object text): the service URL with its host replaced by
// each member's value; empty when the URL yields no host ("http.://(.+?)/") or the text is no
// object of texts.
std::vector<std::pair<std::string, std::string>> BuildNodeList(const std::string& onlineOcrV3,
                                                               const std::string& ocrNode);

// Function pages.
void SetFunctionTabTabEnabled(const std::vector<int>& pages);
void ChangeSpeed(int value);
void ClickCpuRadioButton();
void ClickGpuRadioButton();
void ClickOfflineTTSRunButton();
void CheckTTSRunning();      // one round of the read-aloud status loop
void SpeakersTabShowEvent(); // the read-aloud page is shown
void ClickWindowTransparentForInputSwitch(bool on);
// The TTS program counts as old when its file exists and was last written before the age limit.
bool IsOldTTSProgram();
// Fills the hotkey page's desktop note and row states from the settings and, on GNOME, from
// GNOME's own shortcut list (GUI thread; nothing outside a desktop that binds commands).
void RefreshDesktopHotkeyNote();
// Adds every switched-on hotkey to GNOME's custom shortcuts (the note's button), then refreshes.
void ClickAddGnomeShortcutsButton();
// "%s+%s" of the two parts; every "+" is removed when either part is empty.
QString HotkeyCaption(const std::string& modifier, const std::string& key);
// The voice names of the local read-aloud program, in their fixed order.
const QStringList& SpeakerNames();

// Display pages.
void ChangeHorizontal(int value);
void RefreshHorizontalLabel();
// The display preview: the pointer's enter shows the translation window beside the settings
// window (inside the screen's available area) and hides the range frame; its leave, and every
// close or hide of the settings window, ends it: the translation window is hidden again at its
// own place and the range frame is back. Ending a preview that is not running does nothing.
void HorizontalSliderEnterEvent();
void HorizontalSliderLeaveEvent();
void EndDisplayPreview();

// Account, about and default mode.
void MyTabShowEvent();
void ChangeDefaultMode(int id);

// Start-use pages: the page that matches ShowWindowFromType.
void StartUseTabShowEvent();

} // namespace tolvi
