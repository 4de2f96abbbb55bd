#pragma once

// The range selection: a window over every screen that shows the screen as it was grabbed when
// the selection opened, dimmed (the same with or without a compositing manager), each pixel where
// it was grabbed, on which the user drags a rectangle with the left button; the rectangle is a
// clear hole while dragging and becomes range i, in the screen pixels the pointer passed, when the
// button is released. For the active range the range frame follows the drag live and the release
// starts a real-time cycle; a right press or Escape cancels. While it is up the selection holds the
// keyboard, and the window that had the focus before keeps it.
//
//   BuildScreenshotOverlay();     // CreateUI, once, hidden
//   Screenshot(ActiveRangeIndex());   // ScreenshotSignal: the range button, the hotkey
//   Screenshot(3);                    // the multi-range window's "框选范围" of row 3

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QWidget>

#include <cstdint>
#include <memory>

class QLabel;

namespace tolvi {

class UncoverWatch;

// How dark the frozen screen is drawn under the selection: the alpha of the black laid over it.
inline constexpr int kSelectionDimAlpha = 160;

// The overlay window: hands its mouse, paint and close events to the selection.
class ScreenshotOverlayWindow : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(ScreenshotOverlayWindow)

public:
    ScreenshotOverlayWindow() = default;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

// The selection state (GUI thread).
struct ScreenshotState {
    QPointer<ScreenshotOverlayWindow> ScreenshotOverlay;
    QRegion FullMask;                     // the whole overlay
    QImage Frozen;                        // the screen under the overlay, grabbed at the opening
    QPoint FrozenAt;                      // where on the screen the picture was grabbed
    QPoint Origin;                        // where the overlay stands on the screen
    QPointer<QLabel> ScreenshotRectLabel; // the red dashed rectangle of a range that is not active
    QPointF Start;                        // global coordinates
    QPointF End;
    bool Pressed = false;
    bool ScreenshotOpen = false;
    int64_t ScreenshotRangeIndex = 0;
    // What the screen shows of the overlay, watched from the press of a drag over the active range
    // on, so that the cycle the release starts knows what the windows below drew in the hole.
    std::shared_ptr<UncoverWatch> DragWatch;
};

ScreenshotState& GlobalScreenshot();

// The overlay's place: the union of all screens, so that every screen, stacked ones included,
// can be selected on.
QRect ScreenshotOverlayGeometry();

// Builds the hidden overlay (GUI thread; a second call changes nothing).
void BuildScreenshotOverlay();

// Opens the selection for range `index` (1..4); nothing while it is open.
void Screenshot(int64_t index);

// The current drag's rectangle in global coordinates: the smaller x and y, the absolute
// differences as width and height, each truncated. The same for a drag in any direction.
QRect GetRange();
QRect GetRange(QPointF start, QPointF end);

// Stores a rectangle as range `index` (1..4; others: nothing).
void SaveSize(int64_t index, int x, int y, int w, int h);

} // namespace tolvi
