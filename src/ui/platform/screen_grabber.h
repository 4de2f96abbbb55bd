#pragma once

// Reading pixels off the screen. The real-time cycle grabs the inside of the range frame through
// the grabber in use: on X11 the root window of the primary screen; in tests a fake that cuts
// the rectangle out of a picture it was given (an offscreen platform has no desktop to read).
// Before a grab under a window it has just hidden, the cycle asks the grabber whether the window
// system still shows that window, and after a grab where the screen showed the program's own
// windows over it, so that they are painted out of the picture.
//
//   Result<QImage> grab = CurrentScreenGrabber()->Grab(rect);    // GUI thread
//   while (CurrentScreenGrabber()->StillShows(frame)) { ... }    // GUI thread
//   QRegion ours = CurrentScreenGrabber()->ShownOwnWindows(rect, {{settings, {}}});
//   SetScreenGrabber(std::make_shared<FakeScreenGrabber>(picture)); // a test, before the cycle

#include "core/result.h"

#include <QImage>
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
    // Whether the window system still shows `window` after it was hidden: the toolkit's unmap
    // may not have reached the server yet, and a window manager takes its frame away only after
    // it. False once neither is on the screen, or for no window; GUI thread.
    virtual bool StillShows(QWidget* window) = 0;
    // The parts of `area` where the screen shows `windows` (every shown window of the program):
    // what each draws, less what windows of other programs stacked above it cover. The program's
    // windows are not taken to cover one another: each is painted out on its own, and some are
    // see-through where they lie. GUI thread.
    virtual QRegion ShownOwnWindows(const QRect& area, const std::vector<OwnWindow>& windows) = 0;
};

// The desktop as the window system shows it (the root window on X11), through Qt's screen.
class X11ScreenGrabber : public ScreenGrabber {
public:
    X11ScreenGrabber() = default;
    ~X11ScreenGrabber() override;
    X11ScreenGrabber(const X11ScreenGrabber&) = delete;
    X11ScreenGrabber& operator=(const X11ScreenGrabber&) = delete;
    Result<QImage> Grab(const QRect& rect) override;
    // Asks the server on a connection of its own, opened on first use.
    bool StillShows(QWidget* window) override;
    // From the server's stacking of the windows on the root window, on the same connection.
    QRegion ShownOwnWindows(const QRect& area, const std::vector<OwnWindow>& windows) override;

private:
    _XDisplay* Connection();

    _XDisplay* m_display = nullptr;
    bool m_opened = false;
};

// A picture standing for the desktop: a grab is the rectangle cut from it (parts outside it are
// black). The picture may be replaced at any time; grabs are counted. A hidden window is gone at
// once, and a shown one is seen whole where Qt puts it (an offscreen platform has no stacking).
class FakeScreenGrabber : public ScreenGrabber {
public:
    explicit FakeScreenGrabber(QImage desktop = {});
    void SetDesktop(QImage desktop);
    Result<QImage> Grab(const QRect& rect) override;
    bool StillShows(QWidget*) override { return false; }
    QRegion ShownOwnWindows(const QRect& area, const std::vector<OwnWindow>& windows) override;
    int GrabCount() const { return m_grabs.load(); }

private:
    mutable std::mutex m_mutex;
    QImage m_desktop;
    std::atomic<int> m_grabs{0};
};

// The grabber in use: X11ScreenGrabber unless one was set.
std::shared_ptr<ScreenGrabber> CurrentScreenGrabber();
// Replaces it (null restores the default).
void SetScreenGrabber(std::shared_ptr<ScreenGrabber> grabber);

} // namespace tolvi
