/*
 * Scales design sizes to the screen, keeps windows reachable while they are moved, and holds
 * copies of screen and window geometry behind mutexes. GetScreenRate stores the factor that
 * CustomSetGeometry and CustomResize multiply by, so it has to run before they can follow the
 * current scale. GetCombinedScreenBounds fills the screen list and connects the signals that
 * refresh it; QWidgetSafeMove limits its targets with that list and limits nothing while it is
 * empty. The watchers copy the geometry of two windows into a cache on their events, and
 * RangeFrameIsCollision compares the copies without touching a widget.
 */
#include "ui/screen/screen.h"

#include <QMouseEvent>

#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "ui/platform/x_resources.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPen>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

namespace tolvi {

namespace {

// Guards the screen list and the bounds below, which are replaced together so that they describe
// the same screens.
std::mutex g_boundsMutex;
std::vector<QRect> g_screens;
ScreenBounds g_bounds;
// Lives as long as the Qt application: the screen signals that keep the screens above current.
QPointer<QObject> g_screenFollower;

// The last known places of the two windows that RangeFrameIsCollision compares. An empty optional
// means that the window is not tracked or is gone, and then there is no collision.
struct CollisionCache {
    std::optional<QRect> window;
    // Height of the strip at the top of the window that does not count for a collision; 0 without
    // a tool bar.
    int toolBarHeight = 0;
    std::optional<QRect> frame;
};
std::mutex g_cacheMutex;
CollisionCache g_cache;

// Keeps one cached geometry current from the watched window's events.
class GeometryWatcher : public QObject {
public:
    // The watcher is a child of the window and dies with it. It stores once right away, so the
    // cache is filled before the first event arrives.
    GeometryWatcher(QWidget* window, QWidget* toolBar, bool isFrame)
        : QObject(window), m_window(window), m_toolBar(toolBar), m_isFrame(isFrame)
    {
        window->installEventFilter(this);
        if (toolBar != nullptr) {
            toolBar->installEventFilter(this);
        }
        Store();
    }

    // Clears the cached entry, so a destroyed window can no longer collide.
    ~GeometryWatcher() override
    {
        if (m_isFrame) {
            SetRangeFrameGeometry(std::nullopt);
        } else {
            SetTranslationGeometry(std::nullopt, 0);
        }
    }

protected:
    // The sender is not checked: an event of the window or of its tool bar stores the same pair,
    // so a tool bar that changes height updates the cache too. Qt sets a new geometry before it
    // sends the move or resize, so the values read here are current. Returning false lets the
    // event through.
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            Store();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Store()
    {
        if (m_window.isNull()) {
            return;
        }
        // The geometry leaves out the window manager's frame. A hidden window keeps its last
        // rectangle in the cache, since hiding stores it again and does not clear it.
        const QRect rect = m_window->geometry();
        if (m_isFrame) {
            SetRangeFrameGeometry(rect);
        } else {
            // The tool bar may be destroyed before the window; the strip then counts as 0 high.
            SetTranslationGeometry(rect, m_toolBar.isNull() ? 0 : m_toolBar->height());
        }
    }

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_toolBar;
    bool m_isFrame;
};

} // namespace

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int RoundHalfAway(double value)
{
    return static_cast<int>(std::lround(value));
}

// Has to run before the QApplication is created, because Qt reads the variable while it starts up.
// A failure is only logged.
void DisableAutoScreenScaleFactor()
{
    if (!qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "0")) {
        LogError("设置环境变量 QT_AUTO_SCREEN_SCALE_FACTOR 参数为 0 失败: qputenv failed");
    }
}

// Also needed before the QApplication exists. Qt would otherwise apply its own factor on top of
// the screen rate, and sizes would be scaled twice.
void IgnoreQtScaleFactors()
{
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS"}) {
        if (!qEnvironmentVariableIsSet(name)) {
            continue;
        }
        // Logged before the variable is removed, while its value can still be read.
        LogWarning("Qt scale factor ignored: windows follow the screen scale",
                   {{"variable", name}, {"value", qEnvironmentVariable(name).toStdString()}});
        qunsetenv(name);
    }
}

// A dpi of 144 gives 144 / 96 = 1.5. A valid override replaces that value, and either result is
// raised to at least 1, so an override of "0.5" ends as 1.
double ScreenRateFrom(double logicalDpi, const char* overrideText)
{
    double rate = logicalDpi / 96.0;
    if (overrideText != nullptr && *overrideText != '\0') {
        char* end = nullptr;
        const double forced = std::strtod(overrideText, &end);
        // The whole text must be a number: "1.25" counts, "1.25x" and "abc" do not. strtod also
        // accepts "inf" and "nan", which the finite check refuses.
        if (end != overrideText && *end == '\0' && std::isfinite(forced) && forced > 0) {
            rate = forced;
        }
    }
    // The finite check comes first because NaN compares false with everything and would pass the
    // test against 1.
    if (!std::isfinite(rate) || rate < 1.0) {
        rate = 1.0;
    }
    return rate;
}

// Works out the rate and also stores it in ScreenRate, so a call changes what the scaling
// functions below return from then on.
double GetScreenRate()
{
    double dpi = 96.0;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Without Xft.dpi, Qt derives a dpi from the physical size the X server reports (about
        // 100 on a virtual one), which would make every window a few percent larger than its
        // design; the user's scale on X is Xft.dpi alone. Read once per run, as Qt reads it: every
        // window asks for the rate, and each read opens a connection to the X server.
        static const double xftDpi = ReadXftDpi().value_or(96.0);
        dpi = xftDpi;
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        dpi = screen->logicalDotsPerInch();
    }
    const double rate = ScreenRateFrom(dpi, std::getenv("TOLVI_SCREEN_RATE"));
    ScreenRate.store(rate);
    return rate;
}

QRect CustomSetGeometry(double x, double y, double w, double h)
{
    // Read once, so both axes use the same rate even if another one is stored meanwhile.
    const double r = ScreenRate.load();
    return CustomSetGeometry2(x, y, w, h, r, r);
}

// Position and size are rounded separately. At a rate of 1.5, x 1 with width 1 becomes x 2 with
// width 2 and ends at 4, while a neighbour designed at x 2 starts at 3; touching items can overlap
// by a pixel.
QRect CustomSetGeometry2(double x, double y, double w, double h, double rx, double ry)
{
    return QRect(RoundHalfAway(x * rx), RoundHalfAway(y * ry), RoundHalfAway(w * rx), RoundHalfAway(h * ry));
}

QSize CustomResize(double w, double h)
{
    const double r = ScreenRate.load();
    return CustomResize2(w, h, r, r);
}

QSize CustomResize2(double w, double h, double rw, double rh)
{
    return QSize(RoundHalfAway(w * rw), RoundHalfAway(h * rh));
}

// The full screen size, panels included. Without any screen the result is an invalid QSize, not a
// 0 x 0 one.
QSize GetScreenSize(const QWidget* widget)
{
    QScreen* screen = widget != nullptr ? widget->screen() : nullptr;
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen != nullptr ? screen->geometry().size() : QSize();
}

// Right and Bottom are the last pixels inside: screens 1920 and 1280 wide side by side from x 0
// give Right 3199. The box can hold points that no screen shows when the screens differ in size or
// are offset. Without screens the default bounds come back.
ScreenBounds UnionOfScreens(const std::vector<QRect>& screens)
{
    ScreenBounds b;
    if (screens.empty()) {
        return b;
    }
    b = {screens[0].left(), screens[0].top(), screens[0].right(), screens[0].bottom()};
    for (size_t i = 1; i < screens.size(); ++i) {
        b.Left = std::min(b.Left, screens[i].left());
        b.Top = std::min(b.Top, screens[i].top());
        b.Right = std::max(b.Right, screens[i].right());
        b.Bottom = std::max(b.Bottom, screens[i].bottom());
    }
    return b;
}

namespace {

// Takes the screens from the Qt application; `leaving` is one that is being removed.
void RefreshScreens(const QScreen* leaving = nullptr)
{
    std::vector<QRect> rects;
    for (QScreen* screen : QGuiApplication::screens()) {
        // Skipped by pointer, so the result does not depend on whether Qt still lists the screen
        // while it announces the removal.
        if (screen != leaving) {
            rects.push_back(screen->geometry());
        }
    }
    SetCombinedScreens(std::move(rects));
}

// Needs g_screenFollower to exist, as it is the context that ends the connection when it is
// destroyed. Call it once per screen, since every call adds a connection.
void FollowScreen(QScreen* screen)
{
    QObject::connect(screen, &QScreen::geometryChanged, g_screenFollower, [](const QRect& geometry) {
        RefreshScreens();
        LogInfo("screen geometry changed", {{"geometry", QStringLiteral("%1x%2+%3+%4")
                                                             .arg(geometry.width())
                                                             .arg(geometry.height())
                                                             .arg(geometry.x())
                                                             .arg(geometry.y())
                                                             .toStdString()}});
    });
}

} // namespace

// Returns nothing; the results are read through CombinedScreenBounds and CombinedScreens. The
// first call with an application connects the signals, and later calls only take the screens
// again.
void GetCombinedScreenBounds()
{
    if (g_screenFollower.isNull() && qApp != nullptr) {
        // Owned by the application. When that goes, the QPointer turns null, and a later
        // application gets a follower of its own.
        g_screenFollower = new QObject(qApp);
        for (QScreen* screen : QGuiApplication::screens()) {
            FollowScreen(screen);
        }
        QObject::connect(qApp, &QGuiApplication::screenAdded, g_screenFollower, [](QScreen* screen) {
            // A screen plugged in later needs its own geometry connection, as the loop above
            // covered only those present at the time.
            FollowScreen(screen);
            RefreshScreens();
            LogInfo("screen added", {{"screens", std::to_string(CombinedScreens().size())}});
        });
        QObject::connect(qApp, &QGuiApplication::screenRemoved, g_screenFollower, [](QScreen* screen) {
            RefreshScreens(screen);
            LogInfo("screen removed", {{"screens", std::to_string(CombinedScreens().size())}});
        });
    }
    RefreshScreens();
}

ScreenBounds CombinedScreenBounds()
{
    std::lock_guard lock(g_boundsMutex);
    return g_bounds;
}

// Returns a copy made under the lock, so the caller can walk it while the screens change.
std::vector<QRect> CombinedScreens()
{
    std::lock_guard lock(g_boundsMutex);
    return g_screens;
}

void SetCombinedScreens(std::vector<QRect> screens)
{
    // Worked out before locking, because the list is moved away below and the lock is then held
    // only for the two assignments.
    const ScreenBounds bounds = UnionOfScreens(screens);
    std::lock_guard lock(g_boundsMutex);
    g_screens = std::move(screens);
    g_bounds = bounds;
}

// Each screen is tried on its own rather than their common box, so a window cannot end in a corner
// of the box that no screen shows. For a 300 x 150 window on a 1920 x 1080 screen at 0,0, x may
// run from -200 to 1819 and y from -100 to 1079, so a target of -500,50 becomes -200,50.
QPoint SafeMovePoint(QPoint target, QSize size, const std::vector<QRect>& screens)
{
    const int w = size.width();
    const int h = size.height();
    std::optional<QPoint> nearest;
    int64_t nearestDistance = 0;
    for (const QRect& screen : screens) {
        // Where the top-left corner may stand on this screen: two thirds of the width may leave it
        // on either side and two thirds of the height at the top; at the bottom the top row stays.
        const int left = screen.left() - (2 * w) / 3;
        // std::clamp is undefined when its lower bound is above the upper one; the max rules that
        // out here and for the bottom.
        const int right = std::max(left, screen.right() - w / 3);
        const int top = screen.top() - (2 * h) / 3;
        const int bottom = std::max(top, screen.bottom());
        const QPoint allowed(std::clamp(target.x(), left, right), std::clamp(target.y(), top, bottom));
        const int64_t dx = allowed.x() - target.x();
        const int64_t dy = allowed.y() - target.y();
        const int64_t distance = dx * dx + dy * dy;
        // A target already allowed on some screen has distance 0 there and comes back unchanged.
        if (!nearest || distance < nearestDistance) {
            nearest = allowed;
            nearestDistance = distance;
        }
    }
    // Without screens there is nothing to measure against, and the target is used as it is.
    return nearest.value_or(target);
}

void QWidgetSafeMove(QWidget* widget, QPoint target)
{
    if (widget != nullptr) {
        widget->move(SafeMovePoint(target, widget->size(), CombinedScreens()));
    }
}

void QMainWindowSafeMove(QMainWindow* window, QPoint target)
{
    QWidgetSafeMove(window, target);
}

void WindowDrag::Press(const QMouseEvent* event, QPoint windowPos)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_windowStart = windowPos;
        // Global coordinates, because the window moves under the cursor and positions relative to
        // it would shift along.
        m_cursorStart = event->globalPos();
    }
}

std::optional<QPoint> WindowDrag::Target(const QMouseEvent* event) const
{
    if (!m_dragging) {
        return std::nullopt;
    }
    // Measured from the press and not from the previous move, so no error builds up. A window at
    // 100,100 pressed at 150,120 with the cursor now at 170,110 goes to 120,90.
    return m_windowStart + (event->globalPos() - m_cursorStart);
}

// True only when this release ends a drag. Releasing another button leaves the drag running.
bool WindowDrag::Release(const QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_dragging) {
        return false;
    }
    m_dragging = false;
    return true;
}

// Appends the text as a new paragraph at the end of the box. The caller's format is changed as
// well: it keeps the fill and outline set here.
void SetOutlineFont(QTextEdit* box, QTextCharFormat& format, const QString& text, const QString& fill,
                    const QString& outline, double width, bool centred)
{
    if (box == nullptr) {
        return;
    }
    format.setForeground(QBrush(QColor(fill), Qt::SolidPattern));
    format.setTextOutline(
        QPen(QBrush(QColor(outline), Qt::SolidPattern), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    box->mergeCurrentCharFormat(format);

    QScrollBar* bar = box->verticalScrollBar();
    // Must be read before the insertion, which raises the maximum and would make a view at the
    // bottom look scrolled up.
    const bool atBottom = bar == nullptr || bar->value() >= bar->maximum();

    // A separate cursor, so the box's own cursor and selection are not moved to the end.
    QTextCursor cursor(box->document());
    cursor.movePosition(QTextCursor::End);
    // Starts from the last paragraph's format, so without centring the new paragraph takes over
    // the alignment of the one before.
    QTextBlockFormat block = cursor.blockFormat();
    if (centred) {
        block.setAlignment(Qt::AlignCenter);
    }
    // An empty document already holds one block. Inserting another would leave a blank line above
    // the first text.
    if (box->document()->isEmpty()) {
        cursor.setBlockFormat(block);
    } else {
        cursor.insertBlock(block, format);
    }
    cursor.insertText(text, format);
    if (centred) {
        // This acts on the paragraph of the box's own cursor, which need not be the one just
        // added.
        box->setAlignment(Qt::AlignCenter);
    }
    // Follows the new text only if the view was at the bottom, so a reader who scrolled up is not
    // pulled away.
    if (atBottom && bar != nullptr) {
        bar->setValue(bar->maximum());
    }
}

// Both values change under one lock, so a collision test never pairs a new window with an old tool
// bar height.
void SetTranslationGeometry(std::optional<QRect> window, int toolBarHeight)
{
    std::lock_guard lock(g_cacheMutex);
    g_cache.window = window;
    g_cache.toolBarHeight = toolBarHeight;
}

void SetRangeFrameGeometry(std::optional<QRect> frame)
{
    std::lock_guard lock(g_cacheMutex);
    g_cache.frame = frame;
}

// The watcher belongs to the window, so the pointer is not kept and nobody has to delete it.
void TrackTranslationGeometry(QWidget* window, QWidget* toolBar)
{
    if (window != nullptr) {
        new GeometryWatcher(window, toolBar, false);
    }
}

void TrackRangeFrameGeometry(QWidget* frame)
{
    if (frame != nullptr) {
        new GeometryWatcher(frame, nullptr, true);
    }
}

// The top b pixels of t are left out. With t at 100,100, 400 x 200 in size and b 30, an r within
// its width that ends at y 120 does not collide, while one that ends at 130 touches and does.
bool RectsCollide(const QRect& t, int b, const QRect& r)
{
    // Edges that only touch count as an overlap.
    return r.x() + r.width() >= t.x() && t.x() + t.width() >= r.x() && r.y() + r.height() >= t.y() + b &&
           t.y() + t.height() >= r.y();
}

// Holds the lock through the comparison, so both rectangles come from one state of the cache.
bool RangeFrameIsCollision()
{
    std::lock_guard lock(g_cacheMutex);
    if (!g_cache.window || !g_cache.frame) {
        return false;
    }
    return RectsCollide(*g_cache.window, g_cache.toolBarHeight, *g_cache.frame);
}

QString AppFontFamily()
{
    return QApplication::font().family();
}

} // namespace tolvi
