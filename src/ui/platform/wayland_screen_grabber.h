#pragma once

// The screen of a Wayland session, read through the compositor's screen cast. The program's
// windows stay on Xwayland, whose root window holds no picture of what the compositor shows, so
// only the pixels come from the desktop portal's ScreenCast: a session for every monitor, its
// PipeWire streams held open from the first grab until Release (the real-time window closed), so
// that a grab needs no round trip. GNOME shows its screen-sharing indicator meanwhile. The user
// chooses the screens once; the portal's restore token, kept in the local settings, starts every
// later session without asking.
//
// A grab cuts the latest frame: the compositor sends one whenever the screen changes, so the latest
// is what the screen shows, as fresh as the root window of a compositing X server, which holds the
// compositor's last frame too. Where the program itself just changed the screen (hid its windows
// for the grab) the uncover watch waits for frames made after the change. Where the program's
// windows stand, and which of them the screen shows, stay the X11 answers: the windows are
// Xwayland's. A wlroots compositor whose portal never cast (none, or one that starts no stream)
// is read through grim (its screencopy protocol), one shot per grab; once the portal cast, a stream
// that stopped is told, never read past.
//
//   SetScreenGrabber(std::make_shared<WaylandScreenGrabber>());

#include "ui/platform/screen_grabber.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class QEventLoop;

namespace tolvi {

class PipeWireFrames;
class ScreenCastPortal;

// A shot of `rect` through grim (wlroots' screencopy), the desktop's own pixels scaled to `rect`'s
// size: the way to the screen of a wlroots compositor without the portal.
Result<QImage> GrimShot(const QRect& rect);

class WaylandScreenGrabber : public ScreenGrabber {
public:
    WaylandScreenGrabber();
    ~WaylandScreenGrabber() override;
    WaylandScreenGrabber(const WaylandScreenGrabber&) = delete;
    WaylandScreenGrabber& operator=(const WaylandScreenGrabber&) = delete;

    // Opens the streams first when none is open (the desktop may ask the user to choose, which
    // the call waits for while the event loop runs), then cuts `rect` out of the latest frames. A
    // stream that stopped since is told once, and the next grab asks again.
    Result<QImage> Grab(const QRect& rect) override;
    // Cleared once every stream over the area sent a frame a short settle after the window left
    // the X server, or, on a still screen, one drawn for a nudge mapped after that: the X Damage
    // of Xwayland's root says nothing of the screen.
    std::unique_ptr<UncoverWatch> WatchUncover(QWidget* window) override;
    QRegion ShownOwnWindows(const QRect& area, const std::vector<OwnWindow>& windows) override;
    std::optional<QRect> ShownPlace(QWidget* window) override;
    void Release() override;
    // Whether the grabs are grim's shots: a wlroots desktop whose portal never cast.
    bool ReadsThroughGrim() const { return m_shots; }

private:
    Error Open();
    Result<QImage> Cut(const QRect& rect);
    void TakeHeldFrames(const QRect& rect);

    X11ScreenGrabber m_x11;
    std::unique_ptr<ScreenCastPortal> m_portal;
    std::shared_ptr<PipeWireFrames> m_frames;
    std::vector<QRect> m_places;
    bool m_opening = false;
    bool m_shots = false;            // no portal on a wlroots desktop: each grab is a shot of grim's
    bool m_streamed = false;         // a stream of the portal ran: its errors are told, never read past
    QEventLoop* m_waiting = nullptr; // while the desktop asks the user
};

} // namespace tolvi
