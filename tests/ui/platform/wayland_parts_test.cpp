/*
 * Checks screenshot cutting and desktop session choices on made-up data: pictures painted in
 * memory and environments given as maps, so no live desktop is needed. The cutting tests paint
 * each monitor's stream with Coded, pass the streams and the screen layout to CutFromStreams, and
 * let Holds work out from a pixel's colour whether it came from the right monitor and spot. The
 * remaining tests compare the black check, the platform and grabber choice, and the failure text
 * with expected values.
 */
#include "ui/platform/desktop_session.h"
#include "ui/platform/screen_grabber.h"
#include "ui/platform/stream_picture.h"
#include "ui/realtime/process.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tolvi {
namespace {

// A picture whose every pixel tells where it lies: red the x, green the y (each modulo 256), blue
// which picture.
QImage Coded(QSize size, int tag, int scale = 1)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // With scale 2 a block of 2x2 pixels shares one colour, that of its desktop point:
            // stream pixels 160 and 161 both give red 80.
            image.setPixel(x, y, qRgb((x / scale) % 256, (y / scale) % 256, tag));
        }
    }
    return image;
}

// Whether `cut` at (cx, cy) is what the coded picture `tag` holds at desktop point (x, y) of a
// place starting at `origin`.
bool Holds(const QImage& cut, QPoint at, QPoint desktop, QPoint origin, int tag)
{
    // The colours must match exactly, so a cut shifted by one desktop point fails. Coordinates
    // repeat every 256 points, so a shift by a multiple of 256 would go unnoticed.
    const QRgb pixel = cut.pixel(at);
    const QPoint local = desktop - origin;
    return qRed(pixel) == local.x() % 256 && qGreen(pixel) == local.y() % 256 && qBlue(pixel) == tag;
}

TEST(CutFromStreams, TakesEachPartFromItsStreamAtTheDesktopsScale)
{
    const QRect left(0, 0, 1920, 1080);
    const QRect right(1920, 0, 1280, 1024);
    // The right monitor at scale 2: its stream has twice the pixels of its place.
    const std::vector<StreamPicture> pictures{{left, Coded(left.size(), 1)},
                                              {right, Coded(right.size() * 2, 2, 2)}};
    const std::vector<QRect> screens{left, right};

    struct Case {
        const char* name;
        QRect range;
    };
    // The last range covers x 1800 to 2099, so its first 120 columns come from the left stream and
    // the other 180 from the scaled right one.
    const Case cases[] = {
        {"inside the first", QRect(100, 200, 800, 200)},
        {"inside the scaled one", QRect(2000, 300, 800, 200)},
        {"across both", QRect(1800, 100, 300, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<QImage> cut = CutFromStreams(c.range, pictures, screens);
        ASSERT_TRUE(cut.Ok()) << cut.error.Text();
        // The cut is measured in desktop points, not stream pixels: 800x200 on the scaled monitor
        // stays 800x200, though its stream holds 1600x400 there.
        ASSERT_EQ(cut.value.size(), c.range.size());
        for (const QPoint at : {QPoint(0, 0), QPoint(c.range.width() - 1, c.range.height() - 1),
                                QPoint(c.range.width() / 2, 7)}) {
            // For the scaled case, (0, 0) is desktop (2000, 300), local (80, 300), so red 80 and
            // green 300 % 256 = 44 are expected.
            const QPoint desktop = c.range.topLeft() + at;
            const bool onLeft = left.contains(desktop);
            EXPECT_TRUE(
                Holds(cut.value, at, desktop, onLeft ? left.topLeft() : right.topLeft(), onLeft ? 1 : 2))
                << desktop.x() << "," << desktop.y();
        }
    }
}

TEST(CutFromStreams, BlackOffTheScreensAndToldOnAScreenNotShared)
{
    const QRect left(0, 0, 1920, 1080);
    const QRect right(1920, 0, 1280, 1024);
    const std::vector<StreamPicture> both{{left, Coded(left.size(), 1)}, {right, Coded(right.size(), 2)}};

    // Below the shorter right screen lies no screen at all.
    const Result<QImage> below = CutFromStreams(QRect(2000, 1000, 100, 60), both, {left, right});
    ASSERT_TRUE(below.Ok()) << below.error.Text();
    // Row 50 is desktop y 1050, past the right screen's last row 1023, while row 10 is y 1010 and
    // still on it.
    EXPECT_EQ(below.value.pixel(10, 50), qRgb(0, 0, 0));
    EXPECT_TRUE(Holds(below.value, QPoint(10, 10), QPoint(2010, 1010), right.topLeft(), 2));

    // The user shared only the left monitor.
    const std::vector<StreamPicture> leftOnly{{left, Coded(left.size(), 1)}};
    const Result<QImage> unshared = CutFromStreams(QRect(1900, 10, 100, 10), leftOnly, {left, right});
    // Columns 1920 to 1999 lie on a listed screen that has no picture. That is an error, unlike a
    // spot on no screen, which is just black.
    ASSERT_FALSE(unshared.Ok());
    EXPECT_EQ(unshared.error.Text(), kRangeNotShared);
    EXPECT_TRUE(CutFromStreams(QRect(10, 10, 100, 10), leftOnly, {left, right}).Ok());
}

TEST(IsBlackPicture, OnlyWhenEveryPixelIsBlack)
{
    QImage black(800, 200, QImage::Format_RGB32);
    black.fill(Qt::black);
    EXPECT_TRUE(IsBlackPicture(black));
    // A null image has no pixel that isn't black, so it counts as black.
    EXPECT_TRUE(IsBlackPicture(QImage()));
    QImage dot = black;
    // The very last pixel, one step off black in blue alone, catches a scan that stops early or
    // allows a tolerance. Writing to the copy detaches it, so `black` stays unchanged.
    dot.setPixel(799, 199, qRgb(0, 0, 1));
    EXPECT_FALSE(IsBlackPicture(dot));
    // RGB888 packs three bytes per pixel, so the answer must not depend on a 32-bit layout.
    EXPECT_FALSE(IsBlackPicture(dot.convertToFormat(QImage::Format_RGB888)));
}

TEST(DesktopSession, ChoosesThePlatformAndTheGrabber)
{
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Env env;
        std::string userPlatform;
        // Empty means there is no platform to set: on plain X11, or when the user has already
        // chosen one.
        std::string platform;
        // True just for the Wayland case without DISPLAY, where there is no Xwayland to fall back
        // on.
        bool cannotWork;
        GrabberKind grabber;
    };
    const Case cases[] = {
        {"X11", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, "", "", false, GrabberKind::X11},
        {"GNOME Wayland with Xwayland",
         {{"XDG_SESSION_TYPE", "wayland"},
          {"WAYLAND_DISPLAY", "wayland-0"},
          {"DISPLAY", ":0"},
          {"XDG_CURRENT_DESKTOP", "GNOME"}},
         "",
         "xcb",
         false,
         GrabberKind::WaylandScreenCast},
        {"only WAYLAND_DISPLAY tells",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":1"}},
         "",
         "xcb",
         false,
         GrabberKind::WaylandScreenCast},
        {"the user's platform stays",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}},
         "wayland",
         "",
         false,
         GrabberKind::WaylandScreenCast},
        {"sway without Xwayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/sway"}},
         "",
         "wayland",
         true,
         GrabberKind::WaylandScreenCast},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DesktopSession session = ReadDesktopSession(c.env);
        EXPECT_EQ(QtPlatformFor(session, c.userPlatform), c.platform);
        EXPECT_EQ(WindowsCannotWork(session), c.cannotWork);
        EXPECT_EQ(GrabberKindFor(session), c.grabber);
    }
}

TEST(GrabFailedText, NamesWhatWentWrongAndNeverTheWindowsInstruction)
{
    struct Case {
        std::string why;
        std::string told;
    };
    // A plain reason gains the prefix, while the not-shared text and a reason that already opens
    // with "截屏失败" pass unchanged, so the failure isn't announced twice.
    const Case cases[] = {
        {"写入文件失败: /tmp/x/grab.jpg: 磁盘已满", "截图失败: 写入文件失败: /tmp/x/grab.jpg: 磁盘已满"},
        {kRangeNotShared, kRangeNotShared},
        {"截屏失败: 程序正在退出", "截屏失败: 程序正在退出"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GrabFailedText(Error(c.why)), c.told);
        EXPECT_EQ(GrabFailedText(Error(c.why)).find("管理员"), std::string::npos);
    }
}

} // namespace
} // namespace tolvi
