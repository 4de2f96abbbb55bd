// A real grab on an X server: another program's window inside the range reaches the OCR service
// as a JPEG of the range's size showing the window's picture.

#include "cycle_fixture.h"

#include "fakes/private_display.h"
#include "ui/realtime/process.h"
#include "ui/realtime/realtime_state.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace tolvi;
using namespace tolvi::cycletest;

TEST(X11Grab, APaintedWindowReachesTheOcrAsAJpegOfTheRange)
{
    if (QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "needs an X server";
    }
    ResetRealTime();
    FakeServices services;
    UseServices(services);
    services.SetOcrBoxes({Box(1, 1, 50, 20, "painted")});
    Display display;

    // Another program's window: the program's own windows are painted out of a grab.
    const QRect place(120, 140, 320, 160);
    test::GameWindow game({place.x(), place.y(), place.width(), place.height()}, {"--borderless"});
    ASSERT_TRUE(game.Shown());
    const QRect range(place.adjusted(20, 20, -20, -20));
    const QPoint inGame = range.center() - place.topLeft();
    const QColor expected(static_cast<QRgb>(test::GameWindow::WherePixel(inGame.x(), inGame.y())));
    // Shown is not yet painted: the X server shows its picture a moment later.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QPoint centre = range.center();
            const QImage pixel =
                QGuiApplication::primaryScreen()->grabWindow(0, centre.x(), centre.y(), 1, 1).toImage();
            return pixel.pixelColor(0, 0) == expected;
        },
        30000));
    RangeFrameStandIn frame{range};
    RunWhileServingGui([] { Process(); });

    const auto uploads = services.Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].jpeg);
    EXPECT_EQ(uploads[0].size, range.size());
    const QColor centre(uploads[0].centre);
    EXPECT_NEAR(centre.red(), expected.red(), 8);
    EXPECT_NEAR(centre.green(), expected.green(), 8);
    EXPECT_NEAR(centre.blue(), expected.blue(), 8);
    ASSERT_TRUE(display.WaitFor(2));
    EXPECT_EQ(display.Items()[0], (DisplayTextArgs{"painted", "original"}));
}
