#include "ui/platform/wayland_screen_grabber.h"

#include "core/config/local_yaml_config.h"
#include "core/logger/logger.h"
#include "ui/platform/desktop_session.h"
#include "ui/platform/pipewire_frames.h"
#include "ui/platform/screen_cast_portal.h"
#include "ui/platform/stream_picture.h"
#include "ui/platform/x_error_trap.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <optional>

// Xlib's macros (None, Bool, ...) clash with Qt's headers: included last.
#include "ui/platform/x11_top_level.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace tolvi {

namespace {

using Clock = PipeWireFrames::Clock;

// The user may take a while over the desktop's screen chooser.
constexpr auto kChoiceLimit = std::chrono::minutes(2);
// From the start of the streams to their first frames (about a third of a second here).
constexpr auto kFirstFrameLimit = std::chrono::seconds(3);
// A wlroots compositor sends a stream's first frame only once it draws the screen again: a still
// screen is nudged when none came within this.
constexpr auto kFirstFrameNudge = std::chrono::milliseconds(300);
// How long a grab on a wlroots desktop waits for the frame a nudge hands on.
constexpr auto kNudgedFrameLimit = std::chrono::seconds(1);
// After the window left the X server, the compositor handles the unmap within this.
constexpr auto kUncoverSettle = std::chrono::milliseconds(250);

constexpr const char* kChoiceLate =
    "截图失败: 没有等到桌面的屏幕选择. 请在桌面的 \"共享屏幕\" 对话框中选择屏幕, 或再按 ▶ 重新请求";
constexpr const char* kStillChoosing =
    "截图失败: 正在等待桌面的屏幕选择. 请先在桌面的 \"共享屏幕\" 对话框中选择要共享的屏幕";

std::vector<QRect> ScreenPlaces()
{
    std::vector<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens.push_back(screen->geometry());
    }
    return screens;
}

// Where each stream's monitor lies: as the portal said, else the screen of the same index (or the
// primary one) when it said nothing.
std::vector<QRect> PlacesOf(const std::vector<ScreenCastPortal::Stream>& streams)
{
    const std::vector<QRect> screens = ScreenPlaces();
    const QScreen* primary = QGuiApplication::primaryScreen();
    std::vector<QRect> places;
    for (size_t i = 0; i < streams.size(); ++i) {
        QRect place = streams[i].Place;
        if (place.isEmpty()) {
            place = streams.size() == screens.size() ? screens[i]
                                                     : (primary != nullptr ? primary->geometry() : QRect());
        }
        places.push_back(place);
    }
    return places;
}

// A one-pixel window on Xwayland, fully transparent and not there for the pointer, which the
// watch maps to have the compositor draw a frame on a still screen. The compositor handles the X
// server's events in order, so the frame it draws for this window comes after it handled the
// hiding that reached the server before.
class NudgeWindow {
public:
    NudgeWindow() = default;
    ~NudgeWindow()
    {
        if (m_display != nullptr) {
            if (m_window != 0) {
                XDestroyWindow(m_display, m_window);
            }
            if (m_colormap != 0) {
                XFreeColormap(m_display, m_colormap);
            }
            XCloseDisplay(m_display);
        }
    }
    NudgeWindow(const NudgeWindow&) = delete;
    NudgeWindow& operator=(const NudgeWindow&) = delete;

    void MapAt(QPoint at)
    {
        if (m_display == nullptr && (m_display = XOpenDisplay(nullptr)) == nullptr) {
            return;
        }
        if (m_window == 0) {
            XVisualInfo visual{};
            const ::Window root = DefaultRootWindow(m_display);
            if (XMatchVisualInfo(m_display, DefaultScreen(m_display), 32, TrueColor, &visual) == 0) {
                return;
            }
            m_colormap = XCreateColormap(m_display, root, visual.visual, AllocNone);
            XSetWindowAttributes clear{};
            clear.override_redirect = True;
            clear.colormap = m_colormap;
            m_window = XCreateWindow(m_display, root, at.x(), at.y(), 1, 1, 0, 32, InputOutput, visual.visual,
                                     CWOverrideRedirect | CWColormap | CWBackPixel | CWBorderPixel, &clear);
            XShapeCombineRectangles(m_display, m_window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        } else {
            XUnmapWindow(m_display, m_window);
            XMoveWindow(m_display, m_window, at.x(), at.y());
        }
        XMapRaised(m_display, m_window);
        XFlush(m_display);
    }

private:
    Display* m_display = nullptr;
    ::Window m_window = 0;
    Colormap m_colormap = 0;
};

// A corner of a screen outside the area.
QPoint OutsideOf(const QRegion& area)
{
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        for (const QPoint corner : {g.topLeft(), g.topRight(), g.bottomLeft(), g.bottomRight()}) {
            if (!area.contains(corner)) {
                return corner;
            }
        }
    }
    return {};
}

// The X window manager's word that it has handled the hiding of a window it manages, asked once
// the window has left the X server: a window of the barrier's own asks for its frame extents
// (_NET_REQUEST_FRAME_EXTENTS), which the manager answers after what reached it before. GNOME's
// compositor stops drawing an Xwayland window as soon as its surface goes, before its window
// manager has handled the unmap; a window shown again before that is let go by the manager
// afterwards, with its states, and taken up anew without them: the range frame came back without
// "above" and below the native game that had the focus. Nothing is asked of a window past the
// manager (sway's) or of a manager that does not answer such requests.
class ManagerBarrier {
public:
    explicit ManagerBarrier(QWidget* window)
    {
        if (window == nullptr || window->internalWinId() == 0 ||
            QGuiApplication::platformName() != QLatin1String("xcb") ||
            (m_display = XOpenDisplay(nullptr)) == nullptr) {
            return;
        }
        m_window = static_cast<::Window>(window->internalWinId());
        m_trap = std::make_unique<XErrorTrap>(m_display);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(m_display, m_window, &attributes) == 0 || attributes.override_redirect ||
            attributes.map_state != IsViewable ||
            !ManagerSupports(m_display, XInternAtom(m_display, "_NET_REQUEST_FRAME_EXTENTS", False))) {
            return;
        }
        // The unmap is seen on this connection, and the request sent after it.
        XSelectInput(m_display, m_window, StructureNotifyMask);
        XSetWindowAttributes probe{};
        probe.event_mask = PropertyChangeMask;
        m_probe = XCreateWindow(m_display, DefaultRootWindow(m_display), -100, -100, 1, 1, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWEventMask, &probe);
        m_extents = XInternAtom(m_display, "_NET_FRAME_EXTENTS", False);
        // Before the caller hides the window.
        XSync(m_display, False);
        m_passed = m_trap->Failed();
    }
    ~ManagerBarrier()
    {
        if (m_display == nullptr) {
            return;
        }
        if (m_probe != 0) {
            XDestroyWindow(m_display, m_probe);
        }
        XSync(m_display, False);
        m_trap.reset();
        XCloseDisplay(m_display);
    }
    ManagerBarrier(const ManagerBarrier&) = delete;
    ManagerBarrier& operator=(const ManagerBarrier&) = delete;

    // Whether the manager has answered after the window left the server; at once where nothing is
    // asked. Never blocks.
    bool Passed()
    {
        while (!m_passed && XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if ((event.type == UnmapNotify || event.type == DestroyNotify) && event.xany.window == m_window &&
                !m_asked) {
                m_asked = true;
                RequestFrameExtents(m_display, m_probe);
            } else if (event.type == PropertyNotify && event.xproperty.window == m_probe &&
                       event.xproperty.atom == m_extents && m_asked) {
                m_passed = true;
            }
        }
        return m_passed;
    }

private:
    Display* m_display = nullptr;
    std::unique_ptr<XErrorTrap> m_trap;
    ::Window m_window = 0;
    ::Window m_probe = 0;
    Atom m_extents = 0;
    bool m_asked = false;
    bool m_passed = true;
};

class StreamUncoverWatch final : public UncoverWatch {
public:
    StreamUncoverWatch(QWidget* window, std::shared_ptr<PipeWireFrames> frames, std::vector<QRect> places)
        : m_window(window), m_barrier(window), m_frames(std::move(frames)), m_places(std::move(places))
    {
    }

    bool Cleared(const QRegion& area) override
    {
        if (!m_gone) {
            if (m_window != nullptr && m_window->isVisible() &&
                m_window->geometry().intersects(QGuiApplication::primaryScreen()->virtualGeometry())) {
                return false;
            }
            m_gone = Clock::now();
            m_hidden = m_window == nullptr || !m_window->isVisible();
        }
        // Shown again before its window manager let it go, the window would come back without its
        // states. One moved off the screens stays managed.
        if (m_hidden && !m_barrier.Passed()) {
            return false;
        }
        if (area.isEmpty()) {
            return true;
        }
        const Clock::time_point settled = *m_gone + kUncoverSettle;
        if (Clock::now() < settled) {
            return false;
        }
        // Without a stream the grab opens a new one, whose frames all come after the hiding (or
        // reads a shot taken now); a stopped one is told by the grab.
        if (!m_frames || !m_frames->Stopped().empty()) {
            return true;
        }
        // A frame the compositor drew a while after the hiding reached the server shows the
        // screen without the window: the frames it sent meanwhile may have been drawn before it
        // handled the hiding. A still screen sends none: the nudge has it draw one, again while
        // none comes, since a wlroots portal hands a frame it copied on only at the next change.
        if (FramesSince(area, settled)) {
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (!m_nudged) {
            m_nudged = now;
        }
        if (!m_lastNudge || now - *m_lastNudge >= kFirstFrameNudge) {
            m_lastNudge = now;
            m_nudge.MapAt(OutsideOf(area));
        }
        return FramesSince(area, *m_nudged);
    }

private:
    bool FramesSince(const QRegion& area, Clock::time_point since) const
    {
        for (size_t i = 0; i < m_frames->Count() && i < m_places.size(); ++i) {
            if (area.intersects(m_places[i]) && m_frames->Latest(i).At < since) {
                return false;
            }
        }
        return true;
    }

    QPointer<QWidget> m_window;
    ManagerBarrier m_barrier;
    std::shared_ptr<PipeWireFrames> m_frames;
    std::vector<QRect> m_places;
    std::optional<Clock::time_point> m_gone;
    bool m_hidden = false;
    std::optional<Clock::time_point> m_nudged;
    std::optional<Clock::time_point> m_lastNudge;
    NudgeWindow m_nudge;
};

} // namespace

WaylandScreenGrabber::WaylandScreenGrabber() : m_portal(std::make_unique<ScreenCastPortal>()) {}

WaylandScreenGrabber::~WaylandScreenGrabber() = default;

Error WaylandScreenGrabber::Open()
{
    if (m_frames) {
        const std::string stopped = m_frames->Stopped();
        if (stopped.empty()) {
            return {};
        }
        // Told once; the next grab asks the desktop again.
        Release();
        return Error(stopped);
    }
    if (m_opening) {
        return Error(kStillChoosing);
    }
    m_opening = true;
    const std::string token =
        GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.ScreenCastRestoreToken; });
    std::optional<Result<ScreenCastPortal::Started>> started;
    QEventLoop loop;
    m_portal->Start(token, [&](Result<ScreenCastPortal::Started> result) {
        started = std::move(result);
        loop.quit();
    });
    if (!started) {
        QTimer::singleShot(kChoiceLimit, &loop, &QEventLoop::quit);
        m_waiting = &loop;
        loop.exec();
        m_waiting = nullptr;
    }
    m_opening = false;
    if (!started) {
        m_portal->Close();
        return Error(kChoiceLate);
    }
    if (started->error) {
        return started->error;
    }
    ScreenCastPortal::Started& streams = started->value;
    if (!streams.RestoreToken.empty() && streams.RestoreToken != token) {
        GlobalLocalYamlConfig.Update(
            [&](LocalYamlConfig& c) { c.ScreenCastRestoreToken = streams.RestoreToken; });
        SaveLocalYamlConfig();
    }
    std::vector<uint32_t> nodes;
    for (const ScreenCastPortal::Stream& stream : streams.Streams) {
        nodes.push_back(stream.Node);
    }
    Result<std::shared_ptr<PipeWireFrames>> frames = PipeWireFrames::Open(streams.Fd, nodes);
    if (frames.error) {
        m_portal->Close();
        return frames.error;
    }
    const std::vector<QRect> places = PlacesOf(streams.Streams);
    const auto until = Clock::now() + kFirstFrameLimit;
    NudgeWindow nudge;
    for (size_t i = 0; i < frames.value->Count(); ++i) {
        // Nudged again at every round: the drawing of one nudge may be taken by a capture the
        // compositor had already been asked for, as by the portal's stream of an earlier session
        // that is still ending.
        while (!frames.value->WaitNewer(i, 0, std::min(until, Clock::now() + kFirstFrameNudge)) &&
               Clock::now() < until && frames.value->Stopped().empty()) {
            nudge.MapAt(i < places.size() ? places[i].topLeft() : QPoint());
        }
        if (frames.value->Sequence(i) == 0) {
            const std::string stopped = frames.value->Stopped();
            m_portal->Close();
            return Error(stopped.empty() ? kNoFirstFrame : stopped);
        }
    }
    m_places = places;
    m_frames = std::move(frames.value);
    m_streamed = true;
    LogInfo("screen cast open", {{"streams", std::to_string(m_places.size())}});
    m_portal->OnClosed = [weak = std::weak_ptr<PipeWireFrames>(m_frames)] {
        if (const std::shared_ptr<PipeWireFrames> frames = weak.lock()) {
            frames->Stop(kScreenCastStopped);
        }
    };
    return {};
}

Result<QImage> WaylandScreenGrabber::Cut(const QRect& rect)
{
    if (const std::string stopped = m_frames->Stopped(); !stopped.empty()) {
        Release();
        return Error(stopped);
    }
    if (CurrentDesktopSession().Family == DesktopFamily::Wlroots) {
        TakeHeldFrames(rect);
    }
    std::vector<StreamPicture> pictures;
    for (size_t i = 0; i < m_frames->Count() && i < m_places.size(); ++i) {
        pictures.push_back({m_places[i], m_frames->Latest(i).Picture});
    }
    return CutFromStreams(rect, pictures, ScreenPlaces());
}

void WaylandScreenGrabber::TakeHeldFrames(const QRect& rect)
{
    // xdg-desktop-portal-wlr hands a frame it copied on to the stream only when the next screen
    // change starts its next copy, and may hold two: on a still screen the latest frame here is
    // the screen before its last changes. Two nudges, each waited for, bring the frames of every
    // change before the grab.
    NudgeWindow nudge;
    for (int round = 0; round < 2; ++round) {
        std::vector<uint64_t> before;
        for (size_t i = 0; i < m_frames->Count(); ++i) {
            before.push_back(m_frames->Sequence(i));
        }
        nudge.MapAt(OutsideOf(rect));
        const auto until = Clock::now() + kNudgedFrameLimit;
        for (size_t i = 0; i < m_frames->Count() && i < m_places.size(); ++i) {
            if (m_places[i].intersects(rect)) {
                m_frames->WaitNewer(i, before[i], until);
            }
        }
    }
}

Result<QImage> WaylandScreenGrabber::Grab(const QRect& rect)
{
    if (m_shots) {
        return GrimShot(rect);
    }
    if (Error err = Open()) {
        // A wlroots compositor without a portal that casts (none, or one whose stream does not
        // start: xdg-desktop-portal-wlr 0.7 where the compositor renders in software) still
        // answers wlr-screencopy, which grim reads. A choice the user refused or has not made yet
        // stays the user's, and once the portal cast, a stream that stopped is told and the next
        // grab starts one again.
        if (!m_streamed && err.Kind() != ErrorKind::Cancelled && err.Text() != kChoiceLate &&
            err.Text() != kStillChoosing && CurrentDesktopSession().Family == DesktopFamily::Wlroots &&
            !QStandardPaths::findExecutable(QStringLiteral("grim")).isEmpty()) {
            LogInfo("no screen cast from the portal: the screen is read with grim", {{"why", err.Text()}});
            m_shots = true;
            return GrimShot(rect);
        }
        return err;
    }
    return Cut(rect);
}

Result<QImage> GrimShot(const QRect& rect)
{
    QProcess grim;
    grim.start(
        QStringLiteral("grim"),
        {QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-g"),
         QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()),
         QStringLiteral("-")});
    if (!grim.waitForFinished(5000) || grim.exitStatus() != QProcess::NormalExit || grim.exitCode() != 0) {
        grim.kill();
        grim.waitForFinished(1000);
        return Error("截图失败: grim 没能读取屏幕 (" +
                     QString::fromUtf8(grim.readAllStandardError()).trimmed().toStdString() +
                     "). 请安装 xdg-desktop-portal-wlr, 或确认合成器支持 wlr-screencopy");
    }
    QImage shot;
    if (!shot.loadFromData(grim.readAllStandardOutput(), "PPM")) {
        return Error("截图失败: grim 返回的图像无法读取");
    }
    if (shot.size() != rect.size()) {
        shot = shot.scaled(rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return shot.convertToFormat(QImage::Format_RGB32);
}

std::unique_ptr<UncoverWatch> WaylandScreenGrabber::WatchUncover(QWidget* window)
{
    return std::make_unique<StreamUncoverWatch>(window, m_frames, m_places);
}

QRegion WaylandScreenGrabber::ShownOwnWindows(const QRect& area, const std::vector<OwnWindow>& windows)
{
    return m_x11.ShownOwnWindows(area, windows);
}

std::optional<QRect> WaylandScreenGrabber::ShownPlace(QWidget* window)
{
    return m_x11.ShownPlace(window);
}

void WaylandScreenGrabber::Release()
{
    if (m_waiting != nullptr) {
        m_waiting->quit();
    }
    m_frames.reset();
    m_places.clear();
    m_portal->Close();
}

} // namespace tolvi
