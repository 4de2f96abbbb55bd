// A real grab on an X server: another program's window inside the range reaches the OCR service as
// a JPEG of the range's size showing what the window shows at the range's place.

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

    // Another program's window: the program's own windows are painted out of every grab.
    const QRect place(120, 140, 320, 160);
    test::GameWindow game({place.x(), place.y(), place.width(), place.height()}, {"--borderless"});
    ASSERT_TRUE(game.Shown());
    const QRect range(place.adjusted(20, 20, -20, -20));
    // What the window shows at the range's centre: its picture tells each pixel's place.
    const QPoint inWindow = range.center() - place.topLeft();
    const QColor expected(static_cast<QRgb>(test::GameWindow::WherePixel(inWindow.x(), inWindow.y())));
    const auto near = [&](const QColor& c) {
        return qAbs(c.red() - expected.red()) <= 8 && qAbs(c.green() - expected.green()) <= 8 &&
               qAbs(c.blue() - expected.blue()) <= 8;
    };
    // Mapped is not yet painted: the X server shows the picture a moment later.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QPoint centre = range.center();
            const QImage pixel =
                QGuiApplication::primaryScreen()->grabWindow(0, centre.x(), centre.y(), 1, 1).toImage();
            return near(pixel.pixelColor(0, 0));
        },
        60000));
    RangeFrameStandIn frame{range};
    RunWhileServingGui([] { Process(); });

    const auto uploads = services.Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].jpeg);
    EXPECT_EQ(uploads[0].size, range.size());
    // The JPEG keeps the picture's smooth run of colours within a few steps.
    EXPECT_TRUE(near(QColor(uploads[0].centre))) << QColor(uploads[0].centre).name().toStdString();
    ASSERT_TRUE(display.WaitFor(2));
    EXPECT_EQ(display.Items()[0], (DisplayTextArgs{"painted", "original"}));
}
