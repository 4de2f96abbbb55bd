// A real grab on an X server: a painted window inside the range reaches the OCR service as a
// JPEG of the range's size showing the window's colour.

#include "cycle_fixture.h"

#include "ui/realtime/process.h"
#include "ui/realtime/realtime_state.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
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

    QWidget game;
    game.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    game.setAutoFillBackground(true);
    QPalette palette = game.palette();
    palette.setColor(QPalette::Window, QColor(200, 30, 40));
    game.setPalette(palette);
    game.setGeometry(120, 140, 320, 160);
    game.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&game));
    const QRect range(game.geometry().adjusted(20, 20, -20, -20));
    // Exposed is not yet painted: the X server shows the colour a moment later.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QPoint centre = range.center();
            const QImage pixel =
                QGuiApplication::primaryScreen()->grabWindow(0, centre.x(), centre.y(), 1, 1).toImage();
            const QColor c = pixel.pixelColor(0, 0);
            return qAbs(c.red() - 200) <= 8 && qAbs(c.green() - 30) <= 8 && qAbs(c.blue() - 40) <= 8;
        },
        30000));
    RangeFrameStandIn frame{range};
    RunWhileServingGui([] { Process(); });

    const auto uploads = services.Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].jpeg);
    EXPECT_EQ(uploads[0].size, range.size());
    const QColor centre(uploads[0].centre);
    EXPECT_NEAR(centre.red(), 200, 8);
    EXPECT_NEAR(centre.green(), 30, 8);
    EXPECT_NEAR(centre.blue(), 40, 8);
    ASSERT_TRUE(display.WaitFor(2));
    EXPECT_EQ(display.Items()[0], (DisplayTextArgs{"painted", "original"}));
}
