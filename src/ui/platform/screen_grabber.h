#pragma once

// Reading pixels off the screen. The real-time cycle grabs the inside of the range frame through
// the grabber in use: on X11 the root window of the primary screen; in tests a fake that cuts
// the rectangle out of a picture it was given (an offscreen platform has no desktop to read).
// Before a grab under a window it hides, the cycle has the grabber watch that window, and grabs
// once the watch says the screen shows nothing of it any more; after a grab where the screen
// showed the program's own windows over it, it asks where, so that they are painted out of the
// picture. The grabber also tells where the window system shows a window of the program.
//
//   std::unique_ptr<UncoverWatch> watch = CurrentScreenGrabber()->WatchUncover(frame); // GUI thread
//   frame->hide();
//   while (!watch->Cleared(area)) { ... }                          // GUI thread
//   Result<QImage> grab = CurrentScreenGrabber()->Grab(rect);    // GUI thread
//   QRegion ours = CurrentScreenGrabber()->ShownOwnWindows(rect, {{settings, {}}});
//   std::optional<QRect> at = CurrentScreenGrabber()->ShownPlace(overlay);   // GUI thread
//   SetScreenGrabber(std::make_shared<FakeScreenGrabber>(picture)); // a test, before the cycle

#include "core/result.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <QRegion>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QWidget;
struct _XDisplay;

namespace tolvi {

// Whether the screen still shows a window of the program that was hidden. The window system takes
// its time: the toolkit's unmap reaches the server later, a window manager takes its frame away
// after it, and the screen below changes only when it is drawn anew there. Without a compositing
// manager the windows below repaint the uncovered area when they get to it (a busy game after
// half a second); with one, the compositor keeps showing its last picture, the window's boxes
// blended with what lies below, until it has handled the unmap and drawn its next frame.
class UncoverWatch {
public:
    virtual ~UncoverWatch() = default;
    // Whether the screen over `area` (global coordinates) holds nothing of the window any more:
    // the window has left the server, and the area has been drawn anew since, by the compositor
    // after it handled the unmap or, without one, by the windows below, which have finished. At
    // once for an empty area once the window has left. Asked again and again while the caller
    // waits (it never blocks); GUI thread.
    virtual bool Cleared(const QRegion& area) = 0;
    // The window, still shown, covers nothing of `hole` (global coordinates) from now on: the
    // selection cuts the range the user drags out of itself. Without a compositing manager what
    // the windows below draw there from then on counts as drawn anew, as after the window has
    // left, so that a picture they put there while the user dragged is not waited for again when
    // the window goes: a window whose picture the server puts back itself, or one that repaints
    // later than a grab waits, draws nothing new then. Replaces the hole told before; GUI thread,
    // right after the window's shape was set.
    virtual void SetHole(const QRegion& hole) { (void)hole; }
};

// A top-level window of this program and what it draws on the screen, in global coordinates: the
// whole frame the window system has around it when unset; nothing when empty, for a window that is
// see-through where it lies over a grab (the range frame around the range).
struct OwnWindow {
    QWidget* Window = nullptr;
    std::optional<QRect> Drawn;
};

class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;
    // The pixels of `rect` (global coordinates) of the primary screen, `rect`'s size; GUI thread.
    virtual Result<QImage> Grab(const QRect& rect) = 0;
    // Starts watching what the screen shows of `window`, which the caller hides right after (the
    // watch must see everything that happens from the hiding on); GUI thread. For no window, or
    // one that was never shown, the watch is cleared at once.
    virtual std::unique_ptr<UncoverWatch> WatchUncover(QWidget* window) = 0;
    // The parts of `area` where the screen shows `windows` (every shown window of the program):
    // what each draws, less what windows of other programs stacked above it cover. The program's
    // windows are not taken to cover one another: each is painted out on its own, and some are
    // see-through where they lie. GUI thread.
    virtual QRegion ShownOwnWindows(const QRect& area, const std::vector<OwnWindow>& windows) = 0;
    // Where the window system shows the top-level `window`: its top-left corner in global
    // coordinates and its size. None while the window, or a window manager's frame around it, is
    // not on the screen (hidden, or being put into a new frame), or for no window. The toolkit's
    // own geometry can be stale: it takes every configure notification for where a window stands,
    // and one it reads while a manager puts the window into a new frame still at 0,0 says 0,0 until
    // the next one. GUI thread.
    virtual std::optional<QRect> ShownPlace(QWidget* window) = 0;
    // The screen will not be read for a while (the real-time window closed): a grabber that holds
    // a stream of the screen lets it go. GUI thread.
    virtual void Release() {}
};

// The desktop as the window system shows it (the root window on X11), through Qt's screen. In a
// Wayland session it reads nothing: Xwayland's root window holds no picture of what the
// compositor shows.
class X11ScreenGrabber : public ScreenGrabber {
public:
    X11ScreenGrabber() = default;
    ~X11ScreenGrabber() override;
    X11ScreenGrabber(const X11ScreenGrabber&) = delete;
    X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;
    Result<QImage> Grab(const QRect& rect) override;
    // Each watch asks the server on a connection of its own (x11_uncover_watch.cpp).
    std::unique_ptr<UncoverWatch> WatchUncover(QWidget* window) override;
    // From the server's stacking of the windows on the root window, on a connection of its own
    // opened on first use.
    QRegion ShownOwnWindows(const QRect& area, const std::vector<OwnWindow>& windows) override;
    // On a platform other than X11 (the offscreen one of the tests) a shown window is where the
    // toolkit has it.
    std::optional<QRect> ShownPlace(QWidget* window) override;

private:
    _XDisplay* Connection();
    void Close();

    _XDisplay* m_display = nullptr;
    bool m_opened = false;
    // Closes the connection with the application object (see Connection()).
    std::unique_ptr<QObject> m_sessionEnd;
};

// A picture standing for the desktop: a grab is the rectangle cut from it (parts outside it are
// black). The picture may be replaced at any time; grabs are counted. A hidden window is gone at
// once, unless a test says how many looks of a watch its screen takes to clear, and a shown one
// is seen whole where Qt puts it (an offscreen platform has no stacking).
class FakeScreenGrabber : public ScreenGrabber {
public:
    explicit FakeScreenGrabber(QImage desktop = {});
    void SetDesktop(QImage desktop);
    Result<QImage> Grab(const QRect& rect) override;
    std::unique_ptr<UncoverWatch> WatchUncover(QWidget* window) override;
    QRegion ShownOwnWindows(const QRect& area, const std::vector<OwnWindow>& windows) override;
    std::optional<QRect> ShownPlace(QWidget* window) override;
    int GrabCount() const { return m_grabs.load(); }
    // Each watch made from now on answers "not cleared" to its first `looks` questions.
    void SetUncoverLooks(int looks) { m_uncoverLooks = looks; }
    // The questions every watch was asked so far.
    int UncoverLooks() const { return m_looks->load(); }

private:
    mutable std::mutex m_mutex;
    QImage m_desktop;
    std::atomic<int> m_grabs{0};
    std::atomic<int> m_uncoverLooks{0};
    std::shared_ptr<std::atomic<int>> m_looks = std::make_shared<std::atomic<int>>(0);
};

struct DesktopSession;
// Which grabber serves a session: the screen cast of the compositor in a Wayland session, the
// root window elsewhere.
enum class GrabberKind { X11, WaylandScreenCast };
GrabberKind GrabberKindFor(const DesktopSession& session);

// The grabber in use, unless one was set: WaylandScreenGrabber in a Wayland session
// (wayland_screen_grabber.h), X11ScreenGrabber elsewhere.
std::shared_ptr<ScreenGrabber> CurrentScreenGrabber();
// Replaces it (null restores the default).
void SetScreenGrabber(std::shared_ptr<ScreenGrabber> grabber);

} // namespace tolvi
