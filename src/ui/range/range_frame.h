#pragma once

// The range frame: the borderless, always-on-top frame that marks the active screen range. The
// user drags it by its border, resizes it with the size grip at the bottom right and hides it
// with the button that appears in its top-right corner on hover. Every move or resize is stored
// in the active range (Range1..Range4 of the local settings). In cover mode the overlay text
// boxes of the result display are its children.
//
//   GlobalRangeFrame().RangeFrameUI(); // CreateUI, once: built hidden at the active range
//   UpdateRangeFrame();               // moved to the stored active range and shown
//   const QRect grab = RangeFrameGrabRect();   // what a cycle grabs
//
// On X11 a translucent window is not see-through for a screen grab, so the window is masked to
// a ring around the grab area (plus the hide button and the size grip while hovered, and the
// overlay boxes while shown): a grab of its inside sees the program underneath. The grab area is
// the stored range less its 2 px dashed border; the ring takes the mouse for kRangeFrameRing
// pixels outside the grab area, and the window reaches that far beyond the stored range (further
// above and below, where the hide button and the size grip sit, outside the grab area too).

#include "core/config/local_yaml_config.h"
#include "ui/screen/screen.h"

#include <QImage>
#include <QMainWindow>
#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QTextCharFormat>

#include <cstdint>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QStatusBar;
class QTextEdit;

namespace tolvi {

// The width of the dashed border, in pixels.
inline constexpr int kRangeFrameBorder = 2;
// How far outside the grab area the frame takes the mouse, in pixels (the border included).
inline constexpr int kRangeFrameRing = 8;

// The frame's main window: drags itself with the left button and reports hover and resizes.
class RangeFrameWindow : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY(RangeFrameWindow)

public:
    RangeFrameWindow() = default;

    // Puts the window at `window` (screen coordinates) for a range the program chose, not the
    // user: a notification the window system sends late of the size before it is not taken for a
    // resize by the user.
    void PlaceForRange(const QRect& window);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    // Watches the native window's exposure.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Puts the shown window where the program put it, when Qt takes it for standing elsewhere.
    void KeepPlace();

    WindowDrag m_drag;
    bool m_inResize = false;
    // Where the program last put the window's top-left corner.
    std::optional<QPoint> m_placedAt;
    // The program's own change of the window's size not yet confirmed by the window system: the
    // size before it and the one asked for.
    struct AskedSize {
        QSize Before;
        QRect Asked;
        int Tries = 0;
    };
    std::optional<AskedSize> m_askedSize;
};

struct RangeFrame {
    QPointer<RangeFrameWindow> Window;
    QPointer<QLabel> FrameLabel; // the dashed border
    QPointer<QLabel> DragLabel;  // over the whole window; tinted while hovered
    QPointer<QPushButton> HideButton;
    QPointer<QStatusBar> StatusBar; // carries the size grip
    // The overlay text boxes of cover mode, made and filled by the result display; never shrunk.
    std::vector<QPointer<QTextEdit>> TransImageOverlayTexts;
    // The character format the result display writes the overlay text with.
    QTextCharFormat TextFormat;
    bool Hovered = false;

    // Builds the hidden window at the stored active range (GUI thread; a second call changes
    // nothing).
    void RangeFrameUI();
};

// The process-wide record.
RangeFrame& GlobalRangeFrame();

// The stored ranges and the active index (local settings, in memory). An index outside 1..4
// reads as an empty range and is not written.
Range StoredRange(int64_t index);
void StoreRange(int64_t index, const Range& range);
int64_t ActiveRangeIndex();
void SetActiveRangeIndex(int64_t index);

// Where the frame stands for `range` when the screens show less than half of it (a screen
// unplugged since it was chosen): of its size, cut to the nearest screen, moved onto that screen
// with `around` (the frame's ring, its hide button and size grip) on the screen too. None while the
// range is mostly on the screens, or empty.
std::optional<QRect> RangeStandIn(const QRect& range, const std::vector<QRect>& screens,
                                  const QMargins& around = {});

// Places the window at the stored range of the active index, as stored (unscaled). A range that
// lies mostly off the screens is not stored anew: the window stands in for it on a screen, the
// status bar asks for a new selection, and cycles refuse it until the user drags, resizes or
// selects (then that is stored) or its screen returns.
void SetWindowInitSize();
// Places the window again after the screens changed, when it stands in for a range or the
// screens no longer show it.
void KeepRangeFrameOnScreens();
// Whether a cycle must refuse the frame: it stands in for a range that is off the screens, or the
// screens show less than half of its inside.
bool RangeFrameOffScreen();
// Places the window at the stored active range and shows it.
void UpdateRangeFrame();
// Stores the window's x, y, width and height as range `index` (1..4; others: nothing).
void SaveWindowSize(int64_t index);

// The window's geometry that shows the range `range` (global coordinates), and back.
QRect FrameWindowGeometry(const QRect& range);
QRect RangeOfFrameWindow(const QRect& window);
// What a cycle grabs: the inside of the stored active range (of where the frame stands in for one
// off the screens), border excluded, in global screen coordinates; empty before the frame is built.
QRect RangeFrameGrabRect();
// Where a point of the grab (an OCR coordinate) lies in the window's own coordinates.
QPoint GrabOffsetInFrame();
// What the shown frame puts on the screen over `area` (global coordinates), as a picture of
// `area`'s size: opaque where the frame's own pixels are seen (the visible overlay boxes; the mask
// lets the rest through), transparent elsewhere. A translucent frame, which a compositing manager
// blends with what lies below, is seen as the screen shows it now. Null when it shows nothing
// there.
QImage RangeFrameDrawnOver(const QRect& area);

// Showing, hiding and the input-transparent flag (GUI thread).
void ShowRangeFrame();
void HideRangeFrame();
bool IsRangeFrameHidden();
void SetRangeFrameTransparentForInput(bool on);
bool IsRangeFrameTransparentForInput();
// Hides every overlay text box.
void HideOverlayTexts();
// Looks at the screen, once the overlay boxes are put up, until it shows them: the frame is drawn
// anew meanwhile, and the status says so when they are not shown within a second (X11).
void WatchOverlayShown();

// Lays the children out for the window's size and applies the mask (the resize handler).
void LayoutRangeFrame();
// Recomputes the see-through mask: the border ring, the visible overlay boxes and, while
// hovered, the hide button and the size grip.
void UpdateRangeFrameMask();

} // namespace tolvi
