#pragma once

// What the tests of the screen in a Wayland session share: the grabber with its screen chosen as
// a user chooses it, and the range windows wired as the program wires them.

#include "core/config/local_yaml_config.h"
#include "fakes/wayland_desktop.h"
#include "ui/platform/screen_grabber.h"
#include "ui/platform/wayland_screen_grabber.h"
#include "ui/range/range_wiring.h"
#include "ui/range/screenshot.h"
#include "ui/realtime/process.h"
#include "ui/windows/handoff.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

namespace tolvi {

// Runs a grab on the GUI thread while the screen choice is answered beside it, as the user does
// while the program waits.
inline Result<QImage> GrabAnswering(test::WaylandDesktop& desk, ScreenGrabber& grabber, const QRect& rect,
                                    bool share, bool* asked)
{
    std::future<bool> answered =
        std::async(std::launch::async, [&desk, share] { return desk.AnswerScreenChoice(share); });
    Result<QImage> grab = grabber.Grab(rect);
    *asked = answered.get();
    return grab;
}

inline void ForgetChoice()
{
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.ScreenCastRestoreToken.clear(); });
}

inline std::string KeptToken()
{
    return GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.ScreenCastRestoreToken; });
}

// Fails the test when the grabs of `grabber` are grim's shots: both desktops' portals cast, and a
// grab read past their stream (as after a stream that stopped) would pass unseen otherwise.
inline void ExpectTheStream(const ScreenGrabber* grabber)
{
    const auto* wayland = dynamic_cast<const WaylandScreenGrabber*>(grabber);
    EXPECT_FALSE(wayland != nullptr && wayland->ReadsThroughGrim())
        << "the grabs fell back to grim where the portal's stream should be read";
}

// The grabber of the tests, made the one in use, its screen chosen once; null, with a failure,
// when no choice came.
inline std::shared_ptr<WaylandScreenGrabber> ChosenGrabber(test::WaylandDesktop& desk)
{
    static std::shared_ptr<WaylandScreenGrabber> grabber;
    if (grabber && grabber->Grab(QRect(0, 0, 8, 8)).Ok()) {
        SetScreenGrabber(grabber);
        return grabber;
    }
    grabber = std::make_shared<WaylandScreenGrabber>();
    bool asked = false;
    const Result<QImage> grab = KeptToken().empty()
                                    ? GrabAnswering(desk, *grabber, QRect(0, 0, 8, 8), true, &asked)
                                    : grabber->Grab(QRect(0, 0, 8, 8));
    if (!grab.Ok()) {
        ADD_FAILURE() << "no screen cast: " << grab.error.Text();
        grabber.reset();
    }
    ExpectTheStream(grabber.get());
    SetScreenGrabber(grabber);
    return grabber;
}

// The range frame, the selection and their hand-offs, as the program wires them, once.
inline void WireRangeWindowsOnce()
{
    static bool wired = false;
    if (!wired) {
        wired = true;
        WireRangeWindows();
        handoff::BuildRangeFrame();
        handoff::BuildScreenshot();
        handoff::GrabOnceGone.Set(&GrabOnceGone);
    }
}

} // namespace tolvi
