#include "ui/range/range_frame.h"

#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "image/pixel_match.h"
#include "ui/platform/compositing.h"
#include "ui/platform/desktop_session.h"
#include "ui/platform/overlay_window.h"
#include "ui/platform/screen_grabber.h"
#include "ui/platform/show_without_focus.h"
#include "ui/platform/window_hints.h"
#include "ui/range/multi_range.h"
#include "ui/screen/placement.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QSizeGrip>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>

namespace tolvi {

namespace {

constexpr const char* kFrameColor = "#1E90FF";
constexpr const char* kDragHovered = "background-color: rgba(62, 62, 62, 0.3);";
constexpr const char* kDragIdle = "background-color: none;";

// How long the screen may take to show the overlay boxes once they are put up, how often it is
// looked at meanwhile, and how long past that the frame is still drawn anew for them.
constexpr auto kOverlayShowLimit = std::chrono::seconds(1);
constexpr auto kOverlayShowPoll = std::chrono::milliseconds(100);
constexpr auto kOverlayShowGiveUp = std::chrono::seconds(10);
// The screen and the frame's own pixels differ by the compositor's rounding of the blend only.
constexpr int kOverlayShowTolerance = 8;
constexpr double kOverlayShownShare = 0.9;
constexpr const char* kOverlayNotShown =
    "贴图未显示: 译文框一秒内没有出现在屏幕上 (被别的窗口挡住, 或窗口管理器没有画出)";

// The window's geometry while it stands in for a stored active range that the screens do not
// show (GUI thread). The stored range is kept for its screen's return; only what the user does
// with the frame is stored.
std::optional<QRect> g_standIn;

Range LocalYamlConfig::*RangeField(int64_t index)
{
    switch (index) {
    case 1:
        return &LocalYamlConfig::Range1;
    case 2:
        return &LocalYamlConfig::Range2;
    case 3:
        return &LocalYamlConfig::Range3;
    case 4:
        return &LocalYamlConfig::Range4;
    default:
        return nullptr;
    }
}

// The window's margins around the stored range: the ring outside the border on every side, and
// room for the hide button above and the size grip below.
struct FrameMargins {
    int Left, Top, Right, Bottom;
};

QSize HideButtonSize()
{
    const double rate = ScreenRate.load();
    return {static_cast<int>(40 * rate), static_cast<int>(30 * rate)};
}

int GripSide()
{
    return std::max(kRangeFrameRing, static_cast<int>(16 * ScreenRate.load()));
}

FrameMargins Margins()
{
    const int ring = kRangeFrameRing - kRangeFrameBorder;
    return {ring, std::max(ring, HideButtonSize().height() - kRangeFrameBorder), ring,
            std::max(ring, GripSide() - kRangeFrameBorder)};
}

// The grab area in the window's own coordinates.
QRect GrabAreaInWindow(QSize window)
{
    const FrameMargins m = Margins();
    const int b = kRangeFrameBorder;
    return QRect(QPoint(m.Left + b, m.Top + b),
                 QPoint(window.width() - 1 - m.Right - b, window.height() - 1 - m.Bottom - b));
}

// Where the program puts the window: at the stored active range, or where it stands in for one
// off the screens.
QRect FramePlace()
{
    if (g_standIn) {
        return *g_standIn;
    }
    const Range r = StoredRange(ActiveRangeIndex());
    return FrameWindowGeometry(
        QRect(static_cast<int>(r.X), static_cast<int>(r.Y), static_cast<int>(r.W), static_cast<int>(r.H)));
}

void SetHovered(bool on)
{
    RangeFrame& f = GlobalRangeFrame();
    f.Hovered = on;
    f.HideButton->setVisible(on);
    f.DragLabel->setStyleSheet(QString::fromLatin1(on ? kDragHovered : kDragIdle));
    UpdateRangeFrameMask();
}

// Screens come and go while the program runs (a monitor unplugged, a resolution changed): the
// frame is placed again once Qt has settled its list of screens.
void WatchScreens(QWidget* window)
{
    const auto later = [window] { QTimer::singleShot(0, window, &KeepRangeFrameOnScreens); };
    const auto watch = [window, later](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, window, later);
    };
    for (QScreen* screen : QGuiApplication::screens()) {
        watch(screen);
    }
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    QObject::connect(app, &QGuiApplication::screenAdded, window, [watch, later](QScreen* screen) {
        watch(screen);
        later();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, window, later);
}

// Stores the range of the frame window at `window` as range `index`.
void StoreFramePlace(int64_t index, const QRect& window)
{
    // Where the program put the frame in for a range off the screens is no choice of the user's.
    if (g_standIn && window == *g_standIn && index == ActiveRangeIndex()) {
        return;
    }
    const QRect g = RangeOfFrameWindow(window);
    StoreRange(index, Range{g.height(), g.width(), g.x(), g.y()});
}

// Whether the screen shows each overlay box that is up, over whatever lies below it.
bool OverlayBoxesOnScreen(const RangeFrame& f)
{
    const std::shared_ptr<ScreenGrabber> grabber = CurrentScreenGrabber();
    const std::optional<QRect> at = grabber->ShownPlace(f.Window);
    if (!at) {
        return false;
    }
    for (const QPointer<QTextEdit>& box : f.TransImageOverlayTexts) {
        if (box == nullptr || box->isHidden()) {
            continue;
        }
        const QRect local = box->geometry();
        const Result<QImage> shown = grabber->Grab(local.translated(at->topLeft()));
        if (!shown.Ok() || ShareShownOverAnything(shown.value, f.Window->grab(local).toImage(),
                                                  kOverlayShowTolerance) < kOverlayShownShare) {
            return false;
        }
    }
    return true;
}

// A compositing manager can miss a drawing of a window it has just taken up again: mutter under
// load goes on showing the frame as it was first drawn after a cover-mode grab, without the boxes
// drawn a moment later, until the frame draws anew. Each look that does not find the boxes on the
// screen draws the whole frame again.
class OverlayShowWatch : public QObject {
public:
    explicit OverlayShowWatch(QObject* parent) : QObject(parent)
    {
        m_timer.setInterval(kOverlayShowPoll);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { Look(); });
    }

    void Start()
    {
        m_start = std::chrono::steady_clock::now();
        m_told = false;
        m_timer.start();
    }

private:
    void Look()
    {
        const RangeFrame& f = GlobalRangeFrame();
        const auto waited = std::chrono::steady_clock::now() - m_start;
        if (f.Window == nullptr || f.Window->isHidden() || OverlayBoxesOnScreen(f) ||
            waited > kOverlayShowGiveUp) {
            m_timer.stop();
            return;
        }
        if (waited > kOverlayShowLimit && !m_told) {
            m_told = true;
            LogInfo(kOverlayNotShown);
            RaiseStatusBar(QString::fromUtf8(kOverlayNotShown));
        }
        f.Window->update();
    }

    QTimer m_timer;
    std::chrono::steady_clock::time_point m_start;
    bool m_told = false;
};

// A range never chosen (a first start, an empty slot of the four) has no frame to show: shown, it
// would be a sliver of border at the top-left corner of the screen.
bool ActiveRangeChosen()
{
    const Range r = StoredRange(ActiveRangeIndex());
    return r.W > 0 && r.H > 0;
}

} // namespace

RangeFrame& GlobalRangeFrame()
{
    static RangeFrame record;
    return record;
}

// ---- Stored ranges

Range StoredRange(int64_t index)
{
    const auto field = RangeField(index);
    if (field == nullptr) {
        return {};
    }
    return GlobalLocalYamlConfig.Read([field](const LocalYamlConfig& c) { return c.*field; });
}

void StoreRange(int64_t index, const Range& range)
{
    if (const auto field = RangeField(index); field != nullptr) {
        GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) { c.*field = range; });
        if (index == ActiveRangeIndex()) {
            g_standIn.reset();
        }
    }
}

int64_t ActiveRangeIndex()
{
    return GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.RangeIndex; });
}

void SetActiveRangeIndex(int64_t index)
{
    GlobalLocalYamlConfig.Update([index](LocalYamlConfig& c) { c.RangeIndex = index; });
}

// ---- The window's events

void RangeFrameWindow::mousePressEvent(QMouseEvent* event)
{
    m_drag.Press(event, pos());
    QMainWindow::mousePressEvent(event);
}

void RangeFrameWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (const std::optional<QPoint> to = m_drag.Target(event)) {
        QMainWindowSafeMove(this, *to);
    }
    QMainWindow::mouseMoveEvent(event);
}

void RangeFrameWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_drag.Release(event)) {
        SaveWindowSize(ActiveRangeIndex());
        RefreshRectLabelText();
    }
    QMainWindow::mouseReleaseEvent(event);
}

void RangeFrameWindow::enterEvent(QEvent* event)
{
    SetHovered(true);
    QMainWindow::enterEvent(event);
}

void RangeFrameWindow::leaveEvent(QEvent* event)
{
    SetHovered(false);
    QMainWindow::leaveEvent(event);
}

void RangeFrameWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The first showing makes the native window: the mask must reach it now.
    UpdateRangeFrameMask();
    // Shown again, the window may have a new native window (a change of its flags makes one).
    if (QWindow* native = windowHandle()) {
        native->installEventFilter(this);
    }
}

bool RangeFrameWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
        KeepPlace();
    }
    return QMainWindow::eventFilter(watched, event);
}

void RangeFrameWindow::moveEvent(QMoveEvent* event)
{
    // The program's own moves arrive at once; the window system's come as spontaneous events.
    if (!event->spontaneous()) {
        m_placedAt = geometry().topLeft();
    }
    QMainWindow::moveEvent(event);
}

void RangeFrameWindow::KeepPlace()
{
    // Qt takes every configure notification for where the window stands. One that it reads while a
    // window manager puts the window into a new frame, still at 0,0 (each showing does), says 0,0
    // until the next one, and nothing may follow: a drag of the frame would start from there and
    // a resize would store it. Once the window is on the screen it is put where the program put it,
    // through the window manager, whose answer tells Qt where it stands.
    if (m_placedAt && pos() != *m_placedAt) {
        MoveThroughWindowSystem(this, *m_placedAt);
    }
}

void RangeFrameWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Cutting the window back to its screen resizes it again.
    if (m_inResize) {
        return;
    }
    m_inResize = true;
    LayoutRangeFrame();
    m_inResize = false;
    // A busy window manager (kwin, xfwm4) can report the size the window had before the program's
    // own resize after that resize: the range the program chose stands, and is asked for again (a
    // few times, in case the manager keeps the window at that size).
    if (event->spontaneous() && m_askedSize) {
        if (size() == m_askedSize->Before && m_askedSize->Tries < 3) {
            ++m_askedSize->Tries;
            setGeometry(m_askedSize->Asked);
            return;
        }
        m_askedSize.reset();
    }
    // A resize from the window system is the size grip's (the window manager carries it out) on a
    // frame it shows; one while the manager is putting the window into a frame is the manager's.
    const std::optional<QRect> shown = CurrentScreenGrabber()->ShownPlace(this);
    if (event->spontaneous() && !shown) {
        return;
    }
    // The notification of the program's own resize of a hidden frame can come with the place the
    // window had before the window manager carried out the move (mutter under load): Qt takes
    // that old place, with the new size, for where the window stands. The server's place is the
    // one stored, and Qt is told it.
    QRect window = geometry();
    if (event->spontaneous() && shown->topLeft() != pos()) {
        window.moveTopLeft(shown->topLeft());
        KeepPlace();
    }
    // An empty stored range puts the window at its smallest size; the range stays empty, so
    // that a cycle still refuses it.
    const Range stored = StoredRange(ActiveRangeIndex());
    const QRect range = RangeOfFrameWindow(window);
    if ((stored.W < 1 || stored.H < 1) && range.width() <= 1 && range.height() <= 1) {
        return;
    }
    StoreFramePlace(ActiveRangeIndex(), window);
    RefreshRectLabelText();
}

void RangeFrameWindow::PlaceForRange(const QRect& window)
{
    if (window.size() != size()) {
        m_askedSize = AskedSize{size(), window};
    }
    setGeometry(window);
}

// ---- Building

void RangeFrame::RangeFrameUI()
{
    if (Window != nullptr) {
        return;
    }
    auto* window = new RangeFrameWindow;
    Window = window;
    window->setWindowFlags(AtOwnPlace(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint));
    // Shown again after every cover-mode grab and by hotkey while a game has the keyboard: it
    // never takes the focus, and no window manager hides it while another program is active.
    MakeOverlayWindow(window);
    UseTranslucentBackground(window);
    window->setWindowIcon(AppIcon());
    window->setCursor(AppCursor());
    window->setStyleSheet(QStringLiteral("font: 12pt %1;").arg(AppFontFamily()));
    // Without an own minimum the main window's layout would keep the frame at least as large as
    // its status bar, and a small selection could not be followed.
    window->setMinimumSize(1, 1);

    FrameLabel = new QLabel(window);
    FrameLabel->setStyleSheet(
        QStringLiteral("border-width: 1; border: 2px dashed %1; background-color: rgba(62, 62, 62, 0.01);")
            .arg(QLatin1String(kFrameColor)));
    DragLabel = new QLabel(window);
    DragLabel->setStyleSheet(QString::fromLatin1(kDragIdle));

    StatusBar = new QStatusBar(window);
    StatusBar->setStyleSheet(QStringLiteral("background: transparent;"));
    window->setStatusBar(StatusBar);
    StatusBar->raise();

    HideButton = new QPushButton(QStringLiteral("隐藏"), window);
    HideButton->setStyleSheet(QStringLiteral("background-color: rgba(62, 62, 62, 0.3); color: %1;")
                                  .arg(QLatin1String(kFrameColor)));
    HideButton->setCursor(HideCursor());
    HideButton->hide();
    QObject::connect(HideButton, &QPushButton::clicked, window, [window] { window->close(); });

    TextFormat = QTextCharFormat();
    TrackRangeFrameGeometry(window);
    WatchScreens(window);
    SetWindowInitSize();
    LayoutRangeFrame();
}

std::optional<QRect> RangeStandIn(const QRect& range, const std::vector<QRect>& screens,
                                  const QMargins& around)
{
    if (!MostlyOffScreens(range, screens)) {
        return std::nullopt;
    }
    const QRect screen = NearestScreen(range, screens).marginsRemoved(around);
    if (screen.isEmpty()) {
        return std::nullopt;
    }
    const QRect cut(range.topLeft(), range.size().boundedTo(screen.size()));
    return QRect(ClampIntoArea(cut, screen), cut.size());
}

void SetWindowInitSize()
{
    RangeFrame& f = GlobalRangeFrame();
    if (f.Window == nullptr) {
        return;
    }
    const Range r = StoredRange(ActiveRangeIndex());
    const QRect range(static_cast<int>(r.X), static_cast<int>(r.Y), static_cast<int>(r.W),
                      static_cast<int>(r.H));
    const FrameMargins m = Margins();
    const std::optional<QRect> standIn =
        RangeStandIn(range, ScreenGeometries(), QMargins(m.Left, m.Top, m.Right, m.Bottom));
    if (!standIn) {
        g_standIn.reset();
        f.Window->PlaceForRange(FrameWindowGeometry(range));
        return;
    }
    const bool told = g_standIn.has_value();
    g_standIn = FrameWindowGeometry(*standIn);
    f.Window->PlaceForRange(*g_standIn);
    if (!told) {
        RaiseStatusBar(QString::fromUtf8(handoff::kRangeOffScreen));
    }
}

void KeepRangeFrameOnScreens()
{
    const RangeFrame& f = GlobalRangeFrame();
    if (f.Window == nullptr) {
        return;
    }
    // A frame the user left on a screen stays where it is.
    if (g_standIn || MostlyOffScreens(RangeOfFrameWindow(f.Window->geometry()), ScreenGeometries())) {
        SetWindowInitSize();
    }
}

bool RangeFrameOffScreen()
{
    if (GlobalRangeFrame().Window == nullptr) {
        return false;
    }
    return g_standIn.has_value() || MostlyOffScreens(RangeFrameGrabRect(), ScreenGeometries());
}

QRect FrameWindowGeometry(const QRect& range)
{
    const FrameMargins m = Margins();
    return QRect(range.x() - m.Left, range.y() - m.Top, std::max(range.width(), 0) + m.Left + m.Right,
                 std::max(range.height(), 0) + m.Top + m.Bottom);
}

QRect RangeOfFrameWindow(const QRect& window)
{
    const FrameMargins m = Margins();
    return QRect(window.x() + m.Left, window.y() + m.Top, std::max(window.width() - m.Left - m.Right, 0),
                 std::max(window.height() - m.Top - m.Bottom, 0));
}

void UpdateRangeFrame()
{
    RangeFrame& f = GlobalRangeFrame();
    if (f.Window == nullptr) {
        return;
    }
    SetWindowInitSize();
    if (ActiveRangeChosen()) {
        f.Window->show();
    } else {
        f.Window->hide();
    }
}

void SaveWindowSize(int64_t index)
{
    if (const RangeFrame& f = GlobalRangeFrame(); f.Window != nullptr) {
        StoreFramePlace(index, f.Window->geometry());
    }
}

// ---- Layout and mask

void LayoutRangeFrame()
{
    RangeFrame& f = GlobalRangeFrame();
    if (f.Window == nullptr) {
        return;
    }
    // The range, not the window with its margins, is cut back to the screen.
    const FrameMargins m = Margins();
    const QSize screen = GetScreenSize(f.Window);
    const QSize extra(m.Left + m.Right, m.Top + m.Bottom);
    int w = f.Window->width();
    int h = f.Window->height();
    if (screen.isValid()) {
        w = std::min(w, screen.width() + extra.width());
        h = std::min(h, screen.height() + extra.height());
    }
    w = std::max(w, extra.width());
    h = std::max(h, extra.height());
    if (w != f.Window->width() || h != f.Window->height()) {
        const bool standingIn = g_standIn && f.Window->geometry() == *g_standIn;
        f.Window->resize(w, h);
        if (standingIn) {
            g_standIn = f.Window->geometry();
        }
    }
    const QRect range(m.Left, m.Top, w - extra.width(), h - extra.height());
    f.FrameLabel->setGeometry(range);
    f.DragLabel->setGeometry(0, 0, w, h);
    // Above the grab area's top-right corner, and the grip below its bottom-right one.
    const QSize button = HideButtonSize();
    const QRect grab = GrabAreaInWindow(QSize(w, h));
    f.HideButton->setGeometry(grab.right() + 1 + kRangeFrameRing - button.width(),
                              grab.top() - button.height(), button.width(), button.height());
    f.HideButton->raise();
    f.StatusBar->setFixedHeight(GripSide());
    if (QSizeGrip* grip = f.StatusBar->findChild<QSizeGrip*>()) {
        grip->setFixedSize(GripSide(), GripSide());
    }
    UpdateRangeFrameMask();
}

void UpdateRangeFrameMask()
{
    RangeFrame& f = GlobalRangeFrame();
    if (f.Window == nullptr) {
        return;
    }
    const QRect grab = GrabAreaInWindow(f.Window->size());
    const QRect ring = grab.adjusted(-kRangeFrameRing, -kRangeFrameRing, kRangeFrameRing, kRangeFrameRing);
    QRegion region = QRegion(ring).subtracted(QRegion(grab.isValid() ? grab : QRect()));
    for (const QPointer<QTextEdit>& box : f.TransImageOverlayTexts) {
        if (box != nullptr && !box->isHidden()) {
            region += box->geometry();
        }
    }
    if (f.Hovered) {
        region += f.HideButton->geometry();
        if (const QSizeGrip* grip = f.StatusBar->findChild<QSizeGrip*>()) {
            region += QRect(grip->mapTo(f.Window, QPoint(0, 0)), grip->size());
        }
    }
    // A mask set before the native window exists does not reach it when it is made, and setting
    // the same mask again changes nothing: cleared first, the window always gets it.
    f.Window->clearMask();
    f.Window->setMask(region);
}

// ---- What the other windows use

QRect RangeFrameGrabRect()
{
    const RangeFrame& f = GlobalRangeFrame();
    if (f.Window == nullptr) {
        return {};
    }
    // The range the user chose, not where the toolkit takes the window for standing: that can be a
    // place a window manager had the window in for a moment (0,0, while it puts it into a new
    // frame), and a manager may keep the window itself off a panel or the screen's edge.
    const QRect range = RangeOfFrameWindow(FramePlace());
    const QRect inside =
        range.adjusted(kRangeFrameBorder, kRangeFrameBorder, -kRangeFrameBorder, -kRangeFrameBorder);
    return inside.isValid() ? inside : QRect(range.topLeft(), QSize(0, 0));
}

QPoint GrabOffsetInFrame()
{
    const FrameMargins m = Margins();
    return {m.Left + kRangeFrameBorder, m.Top + kRangeFrameBorder};
}

QImage RangeFrameDrawnOver(const QRect& area)
{
    const RangeFrame& f = GlobalRangeFrame();
    if (f.Window == nullptr || f.Window->isHidden()) {
        return {};
    }
    const QRect local = area.translated(-f.Window->geometry().topLeft()).intersected(f.Window->rect());
    const QRegion mask = f.Window->mask();
    const QRegion seen = (mask.isEmpty() ? QRegion(f.Window->rect()) : mask).intersected(local);
    if (seen.isEmpty()) {
        return {};
    }
    QImage drawn(area.size(), QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    const QPoint offset = area.topLeft() - f.Window->geometry().topLeft();
    QPainter painter(&drawn);
    painter.setClipRegion(seen.translated(-offset));
    const QRect target(local.topLeft() - offset, local.size());
    // A compositing manager blends the translucent boxes with what lies below them: the screen
    // shows neither alone, so its own pixels there are what the frame put on it.
    const Result<QImage> screen = f.Window->testAttribute(Qt::WA_TranslucentBackground)
                                      ? CurrentScreenGrabber()->Grab(area)
                                      : Result<QImage>();
    if (screen.Ok() && !screen.value.isNull()) {
        painter.drawImage(QPoint(0, 0), screen.value);
    } else {
        // Opaque where seen, whatever the frame's own alpha.
        painter.fillRect(drawn.rect(), Qt::black);
        painter.drawPixmap(target, f.Window->grab(local));
    }
    return drawn;
}

void ShowRangeFrame()
{
    // Shown again after every cover-mode grab, while a game may have the keyboard.
    if (QWidget* window = GlobalRangeFrame().Window; window != nullptr && ActiveRangeChosen()) {
        ShowWithoutActivating(window);
    }
}

void HideRangeFrame()
{
    if (QWidget* window = GlobalRangeFrame().Window) {
        window->hide();
    }
}

bool IsRangeFrameHidden()
{
    const QWidget* window = GlobalRangeFrame().Window;
    return window == nullptr || window->isHidden();
}

bool IsRangeFrameTransparentForInput()
{
    const QWidget* window = GlobalRangeFrame().Window;
    return window != nullptr && window->windowFlags().testFlag(Qt::WindowTransparentForInput);
}

void SetRangeFrameTransparentForInput(bool on)
{
    QWidget* window = GlobalRangeFrame().Window;
    if (window == nullptr || IsRangeFrameTransparentForInput() == on) {
        return;
    }
    // As for the translation window: the native window is told directly, so that it is not
    // re-created (and hidden) by QWidget::setWindowFlags.
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::WindowTransparentForInput, on);
    window->overrideWindowFlags(flags);
    if (QWindow* native = window->windowHandle()) {
        native->setFlags(flags);
    }
}

void WatchOverlayShown()
{
    const RangeFrame& f = GlobalRangeFrame();
    // Only an X server's root window holds what the screen shows.
    if (f.Window == nullptr || QGuiApplication::platformName() != QLatin1String("xcb") ||
        CurrentDesktopSession().Wayland) {
        return;
    }
    static QPointer<OverlayShowWatch> watch;
    if (watch == nullptr) {
        watch = new OverlayShowWatch(f.Window);
    }
    watch->Start();
}

void HideOverlayTexts()
{
    for (const QPointer<QTextEdit>& box : GlobalRangeFrame().TransImageOverlayTexts) {
        if (box != nullptr) {
            box->hide();
        }
    }
    UpdateRangeFrameMask();
}

} // namespace tolvi
