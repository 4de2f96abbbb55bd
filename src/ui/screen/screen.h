#pragma once

// Screen scaling and window placement. Windows are laid out in design pixels times ScreenRate
// (model/flags.h), measured once at start-up; dragged windows are kept reachable on the screens
// that exist now.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

class QMouseEvent;

class QMainWindow;
class QTextCharFormat;
class QTextEdit;
class QWidget;

namespace tolvi {

// Rounds half away from zero (2.5 → 3, −2.5 → −3).
int RoundHalfAway(double value);

// Sets QT_AUTO_SCREEN_SCALE_FACTOR to "0" for this process (before the Qt application exists).
void DisableAutoScreenScaleFactor();
// Removes QT_SCALE_FACTOR and QT_SCREEN_SCALE_FACTORS from this process's environment (before
// the Qt application exists) and logs each one that was set: Qt would scale every window and
// coordinate by them even with its high-DPI scaling off, while the program scales its windows
// itself by ScreenRate and keeps ranges and grabs in the screen's own pixels.
void IgnoreQtScaleFactors();

// The scale for a logical dpi and an optional override text (TOLVI_SCREEN_RATE): the override
// when it is a positive number, else dpi / 96; never below 1.0.
double ScreenRateFrom(double logicalDpi, const char* overrideText);
// Measures the scale (after the Qt application exists, before any window) and stores it in
// ScreenRate: on X from the display's Xft.dpi (none: 96; read at the first call), elsewhere from
// the primary screen's logical dpi.
double GetScreenRate();

// Design pixels times ScreenRate, rounded half away from zero.
QRect CustomSetGeometry(double x, double y, double w, double h);
QRect CustomSetGeometry2(double x, double y, double w, double h, double rx, double ry);
QSize CustomResize(double w, double h);
QSize CustomResize2(double w, double h, double rw, double rh);

// The size of the screen that holds `widget`.
QSize GetScreenSize(const QWidget* widget);

// The union of all screens; Right and Bottom are inclusive (the last pixel column and row).
struct ScreenBounds {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    bool operator==(const ScreenBounds&) const = default;
};

ScreenBounds UnionOfScreens(const std::vector<QRect>& screens);
// Fills the process-wide screens (their geometries) and their union from the Qt application's
// screens, and from then on keeps both current when a screen is added, removed or changes its
// geometry. GUI thread.
void GetCombinedScreenBounds();
ScreenBounds CombinedScreenBounds();
std::vector<QRect> CombinedScreens();
// Sets the screens and their union by hand (tests).
void SetCombinedScreens(std::vector<QRect> screens);

// Clamps a target top-left point so that a third of the width and the top edge stay on one of
// `screens`: the allowed point nearest to the target. Measured on each screen rather than on
// their bounding box, so that no window ends in desktop area that no screen shows. Unchanged
// without screens.
QPoint SafeMovePoint(QPoint target, QSize size, const std::vector<QRect>& screens);
void QWidgetSafeMove(QWidget* widget, QPoint target);
void QMainWindowSafeMove(QMainWindow* window, QPoint target);

// The left-button drag of a frameless window: where the window and the cursor stood at the press.
//
//   m_drag.Press(event, pos());                                        // mousePressEvent
//   if (auto to = m_drag.Target(event)) QWidgetSafeMove(this, *to);    // mouseMoveEvent
//   if (m_drag.Release(event)) { ...the drag ended... }                // mouseReleaseEvent
class WindowDrag {
public:
    // Starts a drag on a left-button press.
    void Press(const QMouseEvent* event, QPoint windowPos);
    // The window's top-left for the cursor of `event` while a drag runs.
    std::optional<QPoint> Target(const QMouseEvent* event) const;
    // Ends the drag on a left-button release; true when one was running.
    bool Release(const QMouseEvent* event);

private:
    bool m_dragging = false;
    QPoint m_windowStart;
    QPoint m_cursorStart;
};

// Appends `text` as a new paragraph of `box`, filled with `fill` and outlined with `outline` of
// `width`. `format` is the window's shared character format, updated in place. The text is
// inserted as plain text: markup in OCR results or translations is shown, not rendered.
void SetOutlineFont(QTextEdit* box, QTextCharFormat& format, const QString& text, const QString& fill,
                    const QString& outline, double width, bool centred);

// The geometry of the translation window (with its tool bar height) and of the range frame, kept
// by the GUI thread from their move and resize events so that the screen grab can test them from
// its own task.
void SetTranslationGeometry(std::optional<QRect> window, int toolBarHeight);
void SetRangeFrameGeometry(std::optional<QRect> frame);
// Installs event filters that keep the cache above current for the two windows.
void TrackTranslationGeometry(QWidget* window, QWidget* toolBar);
void TrackRangeFrameGeometry(QWidget* frame);

// Whether two rectangles touch or overlap below the tool bar strip of `window`.
bool RectsCollide(const QRect& window, int toolBarHeight, const QRect& frame);
// The test on the cached geometries; false while either window is unknown. Any thread.
bool RangeFrameIsCollision();

// The font family of the program's style sheets (the application font set at start-up).
QString AppFontFamily();

} // namespace tolvi
