#pragma once

// The translation window of real-time mode: small, frameless, always on top and translucent. It
// shows the recognised text and each engine's result (the result display writes into
// TranslateText with TextFormat), a tool bar that appears while the mouse is over the window, a
// status bar, and a lock mode in which clicks pass through to the program underneath.
//
//   InitTranslation();                         // CreateUI, once: built hidden, notice requested
//   GlobalTranslation().Window->show();        // after login, by the mode window, ...
//   SetOutlineFont(t.TranslateText, t.TextFormat, text, fill, outline, 0.7, centred);
//
// The window's modes (auto, lock, cover, hidden) live in RealTime (ui/realtime/
// realtime_state.h), which the cycle and the hotkeys read from their own tasks; the record below
// holds only widgets and GUI-thread state. Every widget is touched on the GUI thread.

#include "core/config/local_yaml_config.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/switch_button/switch_button.h"

#include <QMainWindow>
#include <QMetaObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTextCharFormat>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QStatusBar;
class QTextBrowser;
class QTextDocument;
class QTimer;

namespace tolvi {

// The main window: reports its mouse, resize, show and hide events to the record's handlers and
// drags itself with the left button (never while locked).
class TranslationWindow : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY(TranslationWindow)

public:
    TranslationWindow() = default;

signals:
    // The mouse left the window. The record's MouseLeaveEvent is connected to it; the real-time
    // guide disconnects it so the tool bar stays while the guide runs.
    void MouseLeft();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    // Watches the native window for its first exposure after a show.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowDrag m_drag;
    bool m_inResize = false;
    // Where the program last put the window while it is being mapped (see showEvent).
    std::optional<QPoint> m_placedAt;
    bool m_raiseWhenExposed = false; // a show by the program raises it once it is on the screen
};

struct Translation {
    QPointer<TranslationWindow> Window;
    QPointer<QLabel> ToolLabel;           // the tool bar strip, 30 design px high
    QPointer<QTextBrowser> TranslateText; // read-only; the result display appends to it
    QTextCharFormat TextFormat;           // shared by every SetOutlineFont into TranslateText
    QPointer<QTextDocument> Document;     // TranslateText's document
    QPointer<QLabel> DragLabel;           // over the whole window while hovered
    QPointer<QPushButton> TransButton;
    QPointer<QPushButton> EditTransButton;
    QPointer<QPushButton> SettingButton;
    QPointer<QPushButton> RangeButton;
    QPointer<QPushButton> MultiRangeButton;
    std::unique_ptr<SwitchButton> TransModeButton; // manual / auto; pressed by the hotkeys
    QPointer<QPushButton> PlayVoiceButton;         // clicked by the read-aloud hotkey
    QPointer<QPushButton> HistoryButton;
    QPointer<QPushButton> LockButton;
    QPointer<QPushButton> ImageTransButton;
    QPointer<QPushButton> MinimizeButton;
    QPointer<QPushButton> QuitButton;
    QPointer<QStatusBar> StatusBar; // its texts come through StatusBarSignal
    QPointer<QWidget> SrcToTgtWidget;
    QPointer<QComboBox> SrcLanguageBox;        // the OCR language: every entry of LanguageBoxMap
    QPointer<QComboBox> TgtLanguageBox;        // the target: all but "TC" and "auto"
    QPointer<QLabel> ToLabel;                  // the "to" between the two boxes
    std::unique_ptr<SwitchButton> CoverButton; // separate / cover

    // The quit box ("退出", "登出", "取消") and the one-time tip of the cover switch.
    QPointer<QMessageBox> TransQuitBox;
    QPointer<QMessageBox> CoverTipBox;

    // Raised from any task; runs TextAreaChanged on the GUI thread.
    QPointer<GuiSignal> TextHeightSignal;
    // The 200 ms hover poll of lock mode (CheckMousePosInLock); runs only while locked.
    QPointer<QTimer> LockHoverTimer;

    // Whether the range frame was already hidden when this window was last hidden (GUI thread).
    bool RangeFrameWasHidden = false;
    // Hidden or minimised since the last showing: a hide that follows a minimise keeps what the
    // minimise found of the range frame.
    bool Away = false;
    // Where the height fit last moved the window to, and where it had been put before (by a drag,
    // the stored place or the first start): while it still stands there, a shorter text takes it
    // back, and a quit stores that place (PutPlace).
    std::optional<QPoint> FittedAt;
    QPoint PutAt;
    // The stored place the window stands in for, while it lies where the screens do not show the
    // whole tool row (a monitor unplugged) and the user has not moved the window since: a quit
    // keeps it for that screen's return.
    std::optional<QPoint> StandsInFor;
    // The first showing of the run has happened.
    bool ShownOnce = false;
    // The kept connections of the two handlers that others switch off and on again.
    QMetaObject::Connection LeaveConnection;
    QMetaObject::Connection TextAreaConnection;

    // Builds the hidden window and its boxes and connects the handlers (GUI thread; a second
    // call changes nothing).
    void UI();
};

// The process-wide record.
Translation& GlobalTranslation();

// Where the window was put: where the height fit moved it from while it stands where the fit put
// it, else where it stands.
QPoint PutPlace(const Translation& t);

// Builds the record once (UI) and starts ShowInform as a background task.
void InitTranslation();

// The service notice (background task): fetched for this version; on success the text box is
// cleared, the notice is queued as "original" (waiting for the display loop) and the height is
// fitted. A failure or an empty notice changes nothing.
void ShowInform();

// The handlers (GUI thread unless said otherwise).
void EditOriginal();
void ClickPlayVoiceButton();
void ClickHistoryButton();
void ClickLockButton();
// Background tasks started by the two switches with the new state.
void ClickTransModeButton(bool on);
void ClickCoverSwitch(bool on);
// Stores the window's place and width, hides the working windows and the tray icon and leaves the
// event loop with 0. The place is where the window was put, not where the height fit moved it,
// and a place it stands in for is kept.
// Stores the window's place and saves the settings, the ranges chosen since the last save among
// them: on every way out, a quit by a signal (a logout) too (GUI thread).
void KeepForNextStart();
void Quit();
// Shows the window again as a hand-back does (the settings window, the workbench, the multi-range
// window, a login): normal even when it was minimised before it was hidden, mapped and raised,
// with the range frame it was hidden with. It takes no focus.
void ShowTranslationWindow();
// Clears the user's settings in memory and the stored tokens on disk, hides every working
// window and shows the login window.
void LogOut();

// The style of the text box and of the status bar from the user settings.
void RefreshTranslationStyleSheet();
void RefreshStatusBarStyleSheet();

// Fits the window's height to the text (see the layout in translation.cpp), within the available
// area of its screen and clear of the range (FittedTranslationGeometry).
void TextAreaChanged();
// Connects or disconnects TextAreaChanged to the document's changes; connecting twice keeps one
// connection.
void ConnectTextAreaChanged(bool on);
// The same for the mouse-leave handler (the real-time guide).
void ConnectMouseLeave(bool on);

// Hover: the tool bar and its background appear and disappear. In lock mode only the mode switch
// and the lock button appear. Leaving does nothing while a language list is open.
void MouseEnterEvent();
void MouseLeaveEvent();
// The lock-mode poll: makes the window take input only over the mode switch and the lock button.
void CheckMousePosInLock();
// Whether the window lets input through; changed only when it differs, without re-creating the
// native window.
bool IsTransparentForInput();
void SetTransparentForInput(bool on);

// The narrowest the window gets at `rate`: the 670-px tool row with a 5-px margin on either side.
int ToolRowWidth(double rate);

// The tool row in the window's own coordinates, for a window `width` wide at `rate`: the tool strip's
// height, and the buttons' width centred (from the left edge in a window narrower than the row).
QRect ToolRowRect(int width, double rate);
// Where a drag toward `target` takes a window of `size`: the nearest place that keeps its whole
// tool row on one of `areas` (the screens' available areas) and, where the window is no taller
// than that area, its bottom edge too. Unchanged without areas.
QPoint TranslationDragPoint(QPoint target, QSize size, double rate, const std::vector<QRect>& areas);
// Where the window first goes without a stored place: across the middle of `area` (the available
// area of the login window's screen) with its own middle a quarter down it; where it would cover
// `range` (the range to be grabbed; empty: none), the nearest free place `gap` px from it.
QPoint FirstTranslationPlace(QSize size, const QRect& area, const QRect& range, int gap);
// The window's geometry for a text that wants it `wanted` large, put at `home`: its top stays there
// unless the window would reach past the bottom of `area` (its screen's available area, panels left
// out; it grows upward then) or cover `range` with `gap` px around it. Then it grows away from the
// range on its own side of it, as far as the area lets it (the text scrolls in what there is), or
// on the other side where its own has less than `least` px. A window put over the range already
// (the user's choice) stays; the grab paints it out.
QRect FittedTranslationGeometry(QPoint home, QSize wanted, const QRect& range, const QRect& area, int gap,
                                int least);

// Where the window comes back from the stored coordinate at `rate`. A stored width above 0 and
// below the width of `loginScreen` gives that width, at least ToolRowWidth, by 130 design px;
// anything else gives 800 x 130 design px at the first start's place. With a valid width the window
// goes to the stored point when that is above 0 (the login screen's own rule, which marks an
// unstored place by 0) or inside one of `screens`; a point on no screen any more is then brought
// onto the nearest one. The stored height is never used.
struct TranslationPlace {
    QSize Size;
    std::optional<QPoint> Pos;
};
TranslationPlace RestoredTranslationPlace(const Coordinate& stored, QSize loginScreen,
                                          const std::vector<QRect>& screens, double rate);
// Sizes and places the window as above, against the screens that exist now, with its tool row
// whole on one of them (a place moved for that is one the window stands in for); without a place,
// at FirstTranslationPlace on the login window's screen, clear of the active range.
void PlaceTranslationWindow();
// The window's frame in global coordinates, without the tool strip while it is hidden; empty
// before the window is built.
QRect TranslationFrameRect();

// Places every child for the window's size (the resize handler).
void LayoutTranslation();

// The welcome lines written into a fresh text box.
void WriteWelcomeLines();

} // namespace tolvi
