#pragma once

// The comic workbench: the one window of the manga mode. This file holds the window record
// `Manga`, the workbench's package state, and the handlers the workbench owns itself: layout,
// keeping the window on the screens, show and close, the toast, the engine choice with its key
// check, and applying the stored settings after a login.
//
//   manga::Init();                       // the window builder, once, after the settings window
//   manga::SetConfig();                  // after every login (GUI thread)
//   handoff::ShowMangaWindow();          // the mode choice, the kept mode, the comic button
//   manga::ShowMangaWindow(opener);      // what that hand-off runs: on the opener's screen
//   manga::ShowToast("识别失败", "error", false);                       // any thread
//
// The modules built on the workbench hang their work on its public fields and on the signals of
// MangaWindow: the page import connects InputMenuTriggered and PathsDropped, the batch
// TransModeTriggered, the export OutputMenuTriggered, the page list PageStepRequested, the
// text-block overlays TabKeyPressed, and the style panels register their scroll areas with
// SetStylePanel. Background tasks reach the GUI thread through the GuiSignal fields (queued, in
// order) or RunOnGui.
//
// ImagePathList is the GUI thread's: row i of ImageListWidget is page ImagePathList[i]. Imports
// append a row and its path in one queued call; background readers (the batch, exports) take a
// copy on the GUI thread before they start.

#include <QCursor>
#include <QIcon>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QColorDialog;
class QComboBox;
class QFileDialog;
class QGraphicsDropShadowEffect;
class QLabel;
class QListWidget;
class QMenu;
class QMimeData;
class QPushButton;
class QRadioButton;
class QTimer;

namespace tolvi {
class GuiSignal;
struct ScreenBounds;
} // namespace tolvi

namespace tolvi::manga {

// The workbench window. Its event handlers run the record's handlers below; its signals are the
// places where the modules built on the workbench connect.
class MangaWindow : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(MangaWindow)

public:
    MangaWindow() = default;

signals:
    // An entry of the import menu was chosen ("导入文件", "导入文件夹", "导入文件路径", or a
    // history path).
    void InputMenuTriggered(const QString& entry);
    // A run mode of "一键翻译" was chosen ("跳过已翻译的", "全部重新翻译", ...).
    void TransModeTriggered(const QString& mode);
    // An entry of the export menu was chosen ("导出到指定文件夹", "导出为压缩包", "导出工程文件压缩包").
    void OutputMenuTriggered(const QString& entry);
    // Files or folders were dropped on the window, as local paths.
    void PathsDropped(const QStringList& paths);
    // Up ("last") or Down ("next") was pressed.
    void PageStepRequested(const QString& direction);
    // Tab was pressed.
    void TabKeyPressed();
    // The window is being shown, after the hotkeys were released and before the engines are
    // prepared: the font list and the template list refresh themselves here when needed.
    void WindowShown();
    // SetConfig applies the stored global style: the global style panel sets itself here.
    void ApplyStoredStyle();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// A page view's scroll area: wheel events go on to the window, where the page views zoom.
class PageScrollArea : public QScrollArea {
    Q_OBJECT
    Q_DISABLE_COPY(PageScrollArea)

public:
    explicit PageScrollArea(QWidget* parent) : QScrollArea(parent) {}

protected:
    void wheelEvent(QWheelEvent* event) override;
};

// The toast kinds of ShowToast.
inline constexpr const char* kToastError = "error";
inline constexpr const char* kToastRight = "right";
inline constexpr const char* kToastNormal = "normal";

// The view modes of ShowModeBox.
inline constexpr const char* kViewCompare = "对照查看";
inline constexpr const char* kViewSource = "仅看原图";
inline constexpr const char* kViewTarget = "仅看译图";

// The run modes of "一键翻译", in menu order.
extern const QStringList TransModes;
// Whether a run mode translates text (the first three modes), and so needs the engine's keys.
bool ModeTranslates(const QString& mode);

// The workbench window record: one instance for the life of the process, built hidden by Init.
// Widgets belong to the GUI thread.
struct Manga {
    QPointer<MangaWindow> Window;
    QPointer<QPushButton> UserButton;
    QPointer<QComboBox> ShowModeBox;
    QPointer<QComboBox> SrcLanguageBox;
    QPointer<QComboBox> TgtLanguageBox;
    QPointer<QPushButton> TgtFromButton;
    QPointer<QListWidget> ImageListWidget;
    QPointer<QPushButton> InputButton;
    QPointer<QMenu> InputMenu;
    QPointer<QFileDialog> FileDialog;
    QPointer<QPushButton> TransButton;
    QPointer<QLabel> PageLabel;
    QPointer<GuiSignal> RefreshPageLabelSignal;
    QPointer<PageScrollArea> ShowSrcImageScrollArea;
    QPointer<PageScrollArea> ShowTgtImageScrollArea;
    // The stop request of the progress window for a running import or export; imports and
    // exports clear it when they start. Any thread.
    std::atomic<bool>& StopSign;
    QPointer<QButtonGroup> TabGroup;
    QPointer<QRadioButton> TextBlockButton;
    QPointer<QRadioButton> GlobalButton;
    QPointer<QRadioButton> TemplateButton;
    // Raised by renderer v2 once it has started; the global style panel checks its font then.
    QPointer<GuiSignal> FixFontSignalEdit;
    QPointer<QLabel> BgLabel;
    QPointer<QPushButton> ToastButton;
    QPointer<QCheckBox> SelectAllButton;
    QPointer<QCheckBox> EditStatusButton;
    QPointer<QCheckBox> ManualOCRButton;
    QPointer<QCheckBox> AreaRecoverButton;
    QPointer<QCheckBox> ManualIptButton;
    QPointer<QCheckBox> BrushDrawButton;
    QPointer<QCheckBox> AddTextBlockButton;
    QPointer<QPushButton> ManualIptExecButton;
    QPointer<QPushButton> BrushDrawColorButton;
    QPointer<QMenu> OutputImageMenu;
    QPointer<QPushButton> HotkeyButton;
    QPointer<QPushButton> LogButton;
    QPointer<QPushButton> HistoryButton;
    QPointer<QPushButton> TextLibButton;
    QPointer<QLabel> StyleTitleLabel;
    QPointer<QPushButton> OutputButton;
    QPointer<QPushButton> SettingButton;
    QPointer<QLabel> ImageListTitleLabel;
    QPointer<QPushButton> TrashCanButton;
    QPointer<QPushButton> MultipleChoiceButton;
    QPointer<QLabel> ShowModeLabel;
    QPointer<QLabel> CutLineLabel1;
    QPointer<QLabel> CutLineLabel2;
    QPointer<QLabel> CutLineLabel3;
    QPointer<QLabel> CutLineLabel4;
    QPointer<QLabel> SrcLanguageLabel;
    QPointer<QLabel> TgtLanguageLabel;
    QPointer<QLabel> TgtFromLabel;
    QPointer<QPushButton> OpenTransSettingButton;
    QPointer<QLabel> DropLabel;
    // A translucent grey layer over the whole window, hidden; the comic first-use guide shows it.
    QPointer<QLabel> GuideMask;

    // The queued signals of the page views and the page list (any thread raises them).
    QPointer<GuiSignal> SrcViewSignal;       // rebuild the source view's text blocks
    QPointer<GuiSignal> TgtViewSignal;       // rebuild the translated view's text blocks
    QPointer<GuiSignal> ImageListFillSignal; // the text-only bulk fill of the page list

    // The style column: the scroll areas of the text-block, global and template panels (ids 0, 1,
    // 2). Empty placeholders until the panels register theirs with SetStylePanel.
    std::array<QPointer<QScrollArea>, 3> StylePanels;

    // Made by Init for the edit tools: the shared colour dialog and two cursors.
    QPointer<QColorDialog> ColorDialog;
    QCursor CrossCursor{Qt::CrossCursor};
    QCursor OpenHandCursor{Qt::OpenHandCursor};

    Manga();
    Manga(const Manga&) = delete;
    Manga& operator=(const Manga&) = delete;

    // Builds and wires the whole window, hidden (GUI thread, once).
    void UI();

    // Internal state of the toast and of the window's handlers.
    QPointer<QTimer> ToastTimer;
    QPointer<QGraphicsDropShadowEffect> ToastShadow;
    bool Moving = false;
};

// The process-wide record.
Manga& GlobalManga();

// Package state. GUI thread unless said otherwise.
extern QStringList ImagePathList;
// Source and target language names with their codes, in box order.
extern const std::vector<std::pair<QString, QString>> SrcLanguageMap;
extern const std::vector<std::pair<QString, QString>> TgtLanguageMap;
// The file extensions accepted as comic pages, matched exactly (any thread).
extern const std::set<std::string, std::less<>> ImageExtSet;
extern QString ViewMode;
extern std::atomic<bool> ClearListOnImport;          // any thread
extern std::atomic<bool> DeleteProcessFilesOnExport; // any thread
extern std::atomic<int> ImportRowBase;               // any thread
extern std::atomic<int> ThumbnailSide;               // any thread: 50 x ScreenRate, rounded
// When the last non-sticky toast was shown.
extern std::chrono::steady_clock::time_point ToastStamp;
// The toast's clock and hide delay; tests replace them.
extern std::function<std::chrono::steady_clock::time_point()> ToastClock;
extern std::chrono::milliseconds ToastHideDelay;

// Builds the window record and the manga settings record once each, sets ThumbnailSide, makes the
// colour dialog and the two cursors (GUI thread, after the settings window).
void Init();

// Where the workbench stands on a screen's available area: inset by half of u200 on every side.
QRect MangaWindowGeometry(const QRect& available);
// Shows and activates the workbench. A hidden one first moves onto the screen of `opener` (the
// window that opens it; the primary screen without one), at the inset it is built with, unless it
// stands on that screen already (GUI thread).
void ShowMangaWindow(const QWidget* opener);

// Handlers of the window (GUI thread).
void ResizeEvent();
// Lays out the bottom bar with the page label on it (on as many lines as the window's width needs)
// and returns its top.
int PlaceBottomBar();
void MoveEvent();
void ShowEvent();
void ClickCloseButton();
void SetConfig();
void ClickSettingButton();
void ClickOpenTransSettingButton();
void ClickHistoryButton();
void TextLibButton();
// Where a window of `size` moved to `target` is put back onto the screens `bounds`: more than two
// thirds of it left of them → their left edge; less than a third of it left on them at the right →
// its right edge on theirs; its top above them → their top; its top below them → its bottom on
// their bottom.
QPoint SnapToScreens(QPoint target, QSize size, const ScreenBounds& bounds);
// The local paths of dropped file URLs, decoded by Qt; other URLs are left out.
QStringList DroppedPaths(const QMimeData* data);
// Appends one page: its row (text and optional icon) and its path together, on the GUI thread, so
// row i always names ImagePathList[i]. Any thread; queued calls keep their order.
void ImageListWidgetAddItem(const QString& text, const QString& path, const QIcon& icon = QIcon());
// Empties the page list and ImagePathList (GUI thread).
void ClearImageListWidget();
// The background picture shows while the page list is empty (GUI thread).
void RefreshBgLabel();
// Places the page views for ViewMode.
void ChangeImageScrollAreaGeometry();
// Shows the style panel `id` (0 text block, 1 global, 2 template) and hides the others.
void ChangeStyleTab(int id);
// A style panel hands over its scroll area; the column lays it out and ChangeStyleTab shows it.
void SetStylePanel(int id, QScrollArea* area);
// Rebuilds the import menu from the import history (paths that no longer exist are left out of
// the menu and of the history in memory) and the export menu.
void RefreshInputImageMenu();
void RefreshOutputImageMenu();

// Turns a label into a 1-pixel divider line.

// Shows `text` on the toast: kind "error", "right" or "normal" sets its icon and colours (any
// other kind keeps them). A non-sticky toast hides 5 s after the last non-sticky toast; a sticky
// one stays until something hides it. Any thread.
void ShowToast(const QString& text, const QString& kind, bool sticky);
// The toast's hide check (the toast timer runs it): hides the toast once ToastHideDelay has passed
// since ToastStamp, else waits for the rest.
void CheckToastHide();

// Chooses the translation engine by display name; an engine without its keys (or whose status
// chip reads "未配置") is refused with the key-missing box and the stored engine stays.
void ChangeTgtLanguage(const QString& name);
// The key-missing box "使用失败" whose "去设置" runs `opener`.
void OpenKeySettingMessage(std::function<void()> opener);
// Before a run that translates with the stored engine (GUI): false, with the key-missing box, when
// that engine's keys are missing (the refusal of ChangeTgtLanguage, and for 微软 the installation's
// signing key, whose "去设置" opens the settings window's translation page).
bool MangaTransKeysReady();

} // namespace tolvi::manga
