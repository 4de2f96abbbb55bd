#include "ui/range/screenshot.h"

#include "core/config/local_yaml_config.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "ui/platform/desktop_session.h"
#include "ui/platform/screen_grabber.h"
#include "ui/range/multi_range.h"
#include "ui/range/range_frame.h"
#include "ui/realtime/realtime_state.h"
#include "ui/realtime/result_queue.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/windows/handoff.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tolvi {

namespace {

constexpr int kKeyboardRetryMs = 50;

// Where the window system has the overlay: overlay coordinates plus it are screen pixels. Read
// from the server, since a window manager may keep the window off a panel or move it after Qt
// placed it, and Qt's own idea of the place can lag behind.
QPoint ShownOrigin()
{
    const ScreenshotState& s = GlobalScreenshot();
    if (s.ScreenshotOverlay == nullptr) {
        return {};
    }
    const std::optional<QRect> shown = CurrentScreenGrabber()->ShownPlace(s.ScreenshotOverlay);
    return shown ? shown->topLeft() : s.ScreenshotOverlay->geometry().topLeft();
}

bool SelectsActiveRange()
{
    return GlobalScreenshot().ScreenshotRangeIndex == ActiveRangeIndex();
}

// The overlay with the rectangle cut out. For a range that is not active the cut stops short of
// the rectangle's 2 px edge, so that the dashed label stays visible around the hole; for the
// active range the frame's own border shows through it.
void ApplyHole(const QRect& global, bool active)
{
    ScreenshotState& s = GlobalScreenshot();
    const QRect rect = global.translated(-s.Origin);
    QRegion mask = s.FullMask;
    if (active) {
        mask -= QRegion(rect);
    } else if (rect.width() > 4 && rect.height() > 4) {
        mask -= QRegion(rect.adjusted(2, 2, -2, -2));
    }
    s.ScreenshotOverlay->setMask(mask);
    if (active && s.DragWatch != nullptr) {
        s.DragWatch->SetHole(QRegion(global));
    }
}

// The overlay takes no focus (a window past the window manager is never given it back, so the
// window the user was in would be left without the keyboard): it holds the keyboard for Escape
// with a grab instead, which ends when it leaves the screen. A hotkey that opened it may still
// hold the keyboard until its key is let go: the grab is tried again until it takes.
void TakeKeyboard()
{
    ScreenshotOverlayWindow* overlay = GlobalScreenshot().ScreenshotOverlay;
    if (overlay == nullptr || !GlobalScreenshot().ScreenshotOpen || overlay->windowHandle() == nullptr) {
        return;
    }
    // Qt's own keyboard grabber gets the keys whichever of the program's windows has the focus.
    overlay->grabKeyboard();
    if (!overlay->windowHandle()->setKeyboardGrabEnabled(true)) {
        QTimer::singleShot(kKeyboardRetryMs, overlay, &TakeKeyboard);
    }
}

void FollowDrag()
{
    ScreenshotState& s = GlobalScreenshot();
    const QRect rect = GetRange();
    const bool active = SelectsActiveRange();
    ApplyHole(rect, active);
    if (!active) {
        s.ScreenshotRectLabel->setGeometry(rect.translated(-s.Origin));
    } else if (RangeFrameWindow* frame = GlobalRangeFrame().Window) {
        frame->setGeometry(FrameWindowGeometry(rect));
        if (frame->isHidden()) {
            frame->show();
            // Shown again, the frame must stay under the overlay.
            s.ScreenshotOverlay->raise();
        }
    }
    s.ScreenshotOverlay->update();
}

} // namespace

ScreenshotState& GlobalScreenshot()
{
    static ScreenshotState state;
    return state;
}

QRect ScreenshotOverlayGeometry()
{
    std::vector<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens.push_back(screen->geometry());
    }
    const ScreenBounds b = UnionOfScreens(screens);
    return QRect(QPoint(b.Left, b.Top), QPoint(b.Right, b.Bottom));
}

// ---- The overlay's events

void ScreenshotOverlayWindow::mousePressEvent(QMouseEvent* event)
{
    ScreenshotState& s = GlobalScreenshot();
    if (event->button() == Qt::LeftButton) {
        // Where the pointer is on the screen, as the server tells it: the pixels the user sees
        // there, wherever the window stands.
        s.Origin = ShownOrigin();
        s.Start = event->screenPos();
        s.End = s.Start;
        s.Pressed = true;
        if (SelectsActiveRange()) {
            s.DragWatch = CurrentScreenGrabber()->WatchUncover(this);
        }
    } else if (event->button() == Qt::RightButton) {
        close();
    }
}

void ScreenshotOverlayWindow::mouseMoveEvent(QMouseEvent* event)
{
    ScreenshotState& s = GlobalScreenshot();
    if (!s.Pressed) {
        return;
    }
    s.End = event->screenPos();
    FollowDrag();
}

void ScreenshotOverlayWindow::mouseReleaseEvent(QMouseEvent* event)
{
    ScreenshotState& s = GlobalScreenshot();
    if (event->button() != Qt::LeftButton || !s.Pressed) {
        return;
    }
    s.End = event->screenPos();
    // The release point may lie beyond the last move: the frame ends where the range is stored.
    FollowDrag();
    const QRect rect = GetRange();
    const int64_t index = s.ScreenshotRangeIndex;
    SaveSize(index, rect.x(), rect.y(), rect.width(), rect.height());
    RefreshRectLabelText();
    s.Start = s.End = QPointF();
    s.Pressed = false;
    update();
    const bool active = index == ActiveRangeIndex();
    if (active) {
        // The cycle's grab waits until the overlay has left the screen over the range. It goes
        // off every screen first (root coordinates are never negative): a compositing manager
        // takes a move off its picture at once, but a window it does not manage only a moment
        // after an unmap (kwin, on a timer of its own), which its next frame may beat. It keeps
        // its hole until then: the range shows what lies below, not the overlay's old picture.
        handoff::GrabOnceGone(this, std::move(s.DragWatch));
        move(-width() - 16, -height() - 16);
    }
    s.DragWatch.reset();
    setMask(s.FullMask);
    close();
    if (active) {
        handoff::StartProcess();
    }
}

void ScreenshotOverlayWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ScreenshotOverlayWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    ScreenshotState& s = GlobalScreenshot();
    if (s.Frozen.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // Each pixel of the picture goes where it was grabbed, wherever the window stands: a window
    // kept below a panel would otherwise show everything that much lower than it is.
    s.Origin = ShownOrigin();
    const QRect picture(s.FrozenAt - s.Origin, s.Frozen.size());
    if (!picture.contains(rect())) {
        painter.fillRect(rect(), Qt::black);
    }
    painter.drawImage(picture.topLeft(), s.Frozen);
    painter.fillRect(rect(), QColor(0, 0, 0, kSelectionDimAlpha));
}

void ScreenshotOverlayWindow::closeEvent(QCloseEvent* event)
{
    ScreenshotState& s = GlobalScreenshot();
    s.ScreenshotOpen = false;
    s.Frozen = QImage();
    s.Pressed = false;
    s.Start = s.End = QPointF();
    s.DragWatch.reset();
    setMask(s.FullMask);
    if (s.ScreenshotRectLabel != nullptr) {
        s.ScreenshotRectLabel->hide();
    }
    releaseKeyboard();
    QWidget::closeEvent(event);
}

// ---- Building and opening

void BuildScreenshotOverlay()
{
    ScreenshotState& s = GlobalScreenshot();
    if (s.ScreenshotOverlay != nullptr) {
        return;
    }
    auto* overlay = new ScreenshotOverlayWindow;
    s.ScreenshotOverlay = overlay;
    // Past the window manager: a managed window is kept out of a panel's strip (and even
    // maximised), and a full-screen game stays above it; the selection covers every screen whole.
    overlay->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::BypassWindowManagerHint);
    // Opaque: the frozen grab is its picture, so no compositing manager is needed to dim.
    overlay->setAttribute(Qt::WA_OpaquePaintEvent);
    overlay->setCursor(Qt::CrossCursor);
    const QRect area = ScreenshotOverlayGeometry();
    overlay->setGeometry(area);
    s.FullMask = QRegion(0, 0, area.width(), area.height());
    overlay->setMask(s.FullMask);

    s.ScreenshotRectLabel = new QLabel(overlay);
    s.ScreenshotRectLabel->resize(0, 0);
    s.ScreenshotRectLabel->setStyleSheet(
        QStringLiteral("border-width:1; border:2px dashed red; background-color: rgba(62, 62, 62, 0.01);"));
    s.ScreenshotRectLabel->hide();
}

void Screenshot(int64_t index)
{
    ScreenshotState& s = GlobalScreenshot();
    if (s.ScreenshotOverlay == nullptr || s.ScreenshotOpen || index < 1 || index > 4) {
        return;
    }
    s.ScreenshotOpen = true;
    s.ScreenshotRangeIndex = index;
    // Screens may have come or gone since the last selection.
    const QRect area = ScreenshotOverlayGeometry();
    if (area != s.ScreenshotOverlay->geometry()) {
        s.ScreenshotOverlay->setGeometry(area);
        s.FullMask = QRegion(0, 0, area.width(), area.height());
    }
    s.ScreenshotOverlay->setMask(s.FullMask);
    // Grab first, then show the frozen picture: the overlay never sees itself.
    const Result<QImage> grab = CurrentScreenGrabber()->Grab(area);
    if (!grab.Ok() && CurrentDesktopSession().Wayland) {
        // Without the compositor's picture the selection would be a black field: what went wrong
        // is told instead, in the status and the text box, as a cycle tells it.
        LogError("选取范围时截图失败: " + grab.error.Text());
        s.ScreenshotOpen = false;
        RaiseStatusBar(QString::fromStdString(grab.error.Text()));
        RealTime.RequestClearBeforeNext();
        RealTime.MarkTransError();
        ResultQueue.Post({grab.error.Text(), "original"});
        return;
    }
    s.Frozen = grab.Ok() ? grab.value : QImage();
    s.FrozenAt = area.topLeft();
    s.Origin = area.topLeft();
    if (SelectsActiveRange()) {
        ShowRangeFrame();
    } else {
        s.ScreenshotRectLabel->setGeometry(0, 0, 0, 0);
        s.ScreenshotRectLabel->show();
    }
    if (IsCoverMode.load()) {
        HideOverlayTexts();
    }
    s.ScreenshotOverlay->show();
    s.ScreenshotOverlay->raise();
    TakeKeyboard();
}

QRect GetRange(QPointF start, QPointF end)
{
    const auto x = static_cast<int>(std::min(start.x(), end.x()));
    const auto y = static_cast<int>(std::min(start.y(), end.y()));
    const auto w = static_cast<int>(std::abs(end.x() - start.x()));
    const auto h = static_cast<int>(std::abs(end.y() - start.y()));
    return {x, y, w, h};
}

QRect GetRange()
{
    const ScreenshotState& s = GlobalScreenshot();
    return GetRange(s.Start, s.End);
}

void SaveSize(int64_t index, int x, int y, int w, int h)
{
    StoreRange(index, Range{h, w, x, y});
}

} // namespace tolvi
