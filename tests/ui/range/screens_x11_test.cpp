// Two screens side by side, the second taller than the first (Xephyr with Xinerama on an Xvfb of
// its own), with QT_SCALE_FACTOR set as a user's desktop may set it: Qt is started as the program
// starts it, a range is dragged with the X server's own pointer, and every grab is compared with a
// crop of the root window read past Qt.

#include "app/start_up.h"
#include "core/config/local_yaml_config.h"
#include "core/model/flags.h"
#include "fakes/private_display.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/platform/screen_grabber.h"
#include "ui/range/range_frame.h"
#include "ui/range/screenshot.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

// Xlib's macros (None, Bool, ...) clash with Qt's and gtest's names: included last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tolvi {
namespace {

using test::PumpUntil;

const std::vector<test::Head> kHeads{{0, 0, 1280, 800}, {1280, 0, 1024, 1000}};

// The colour every desktop pixel is painted in: no two neighbours alike, so that a grab shifted
// or scaled by even one pixel differs.
QRgb PatternAt(int x, int y)
{
    return qRgb((x * 7 + y) & 255, (y * 5 + x / 3) & 255, ((x / 16 + y / 16) * 40) & 255);
}

// The X server's own connection for the test, past Qt.
Display* X()
{
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

// Makes the pattern the root window's background, drawn by the X server itself wherever no
// window covers it, whatever Qt makes of its own coordinates.
void PaintDesktop()
{
    Display* x = X();
    const ::Window root = DefaultRootWindow(x);
    XWindowAttributes attributes;
    XGetWindowAttributes(x, root, &attributes);
    const int w = attributes.width;
    const int h = attributes.height;
    XImage* image = XCreateImage(x, DefaultVisual(x, DefaultScreen(x)), DefaultDepth(x, DefaultScreen(x)),
                                 ZPixmap, 0, nullptr, w, h, 32, 0);
    image->data = static_cast<char*>(std::malloc(size_t(image->bytes_per_line) * h));
    for (int py = 0; py < h; ++py) {
        for (int px = 0; px < w; ++px) {
            XPutPixel(image, px, py, PatternAt(px, py) & 0xffffff);
        }
    }
    const ::Pixmap pixmap = XCreatePixmap(x, root, w, h, DefaultDepth(x, DefaultScreen(x)));
    const GC gc = XCreateGC(x, pixmap, 0, nullptr);
    XPutImage(x, pixmap, gc, image, 0, 0, 0, 0, w, h);
    XSetWindowBackgroundPixmap(x, root, pixmap);
    XClearWindow(x, root);
    XFreeGC(x, gc);
    XFreePixmap(x, pixmap);
    XDestroyImage(image);
    XSync(x, False);
}

// `rect` of the root window as the X server holds it.
QImage RootCrop(const QRect& rect)
{
    XImage* image = XGetImage(X(), DefaultRootWindow(X()), rect.x(), rect.y(), rect.width(), rect.height(),
                              AllPlanes, ZPixmap);
    if (image == nullptr) {
        return {};
    }
    QImage out(rect.size(), QImage::Format_RGB32);
    for (int y = 0; y < rect.height(); ++y) {
        for (int x = 0; x < rect.width(); ++x) {
            out.setPixel(x, y, 0xff000000u | static_cast<QRgb>(XGetPixel(image, x, y)));
        }
    }
    XDestroyImage(image);
    return out;
}

// Whether the root window shows the pattern all over `rect`.
bool ShowsPattern(const QRect& rect)
{
    const QImage crop = RootCrop(rect);
    for (int y = 0; y < crop.height(); ++y) {
        for (int x = 0; x < crop.width(); ++x) {
            if (crop.pixel(x, y) != PatternAt(rect.x() + x, rect.y() + y)) {
                return false;
            }
        }
    }
    return !crop.isNull();
}

// The pixels of the grab that differ from the root window's.
int Differences(const QImage& grab, const QRect& rect)
{
    const QImage crop = RootCrop(rect);
    if (grab.size() != crop.size()) {
        return rect.width() * rect.height();
    }
    int differ = 0;
    for (int y = 0; y < crop.height(); ++y) {
        for (int x = 0; x < crop.width(); ++x) {
            differ += (grab.pixel(x, y) & 0xffffff) != (crop.pixel(x, y) & 0xffffff);
        }
    }
    return differ;
}

// The X server's pointer: moves there, with the left button pressed or released on arrival.
void Pointer(QPoint to, std::optional<bool> press = std::nullopt)
{
    XTestFakeMotionEvent(X(), -1, to.x(), to.y(), CurrentTime);
    if (press) {
        XTestFakeButtonEvent(X(), 1, *press ? True : False, CurrentTime);
    }
    XFlush(X());
}

// Where the X server has put a top-level window's top-left corner.
QPoint PlacedAt(const QWidget* window)
{
    int x = 0;
    int y = 0;
    ::Window child = 0;
    XTranslateCoordinates(X(), static_cast<::Window>(window->winId()), DefaultRootWindow(X()), 0, 0, &x, &y,
                          &child);
    return {x, y};
}

class TwoScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(X(), nullptr);
        ScreenRate.store(1.0);
        PaintDesktop();
        ASSERT_TRUE(PumpUntil(
            [&] {
                for (const test::Head& h : kHeads) {
                    if (!ShowsPattern(QRect(h.X, h.Y, h.W, h.H))) {
                        return false;
                    }
                }
                return true;
            },
            std::chrono::seconds(60)));
    }
};

TEST_F(TwoScreens, QtSeesEveryScreenInItsOwnPixelsWhateverQtScaleFactorSays)
{
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_SCALE_FACTOR"));
    std::vector<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens.push_back(screen->geometry());
        EXPECT_EQ(screen->devicePixelRatio(), 1.0) << screen->name().toStdString();
    }
    EXPECT_EQ(screens, (std::vector<QRect>{{0, 0, 1280, 800}, {1280, 0, 1024, 1000}}));
}

// The grab is the root window's own pixels at the range's full size, on either screen, across
// their boundary and on the part of the taller screen below the first one.
TEST_F(TwoScreens, AGrabIsTheRootWindowsPixelsAtFullSizeOnEitherScreen)
{
    X11ScreenGrabber grabber;
    const struct {
        const char* name;
        QRect rect;
    } cases[] = {
        {"first screen", {100, 120, 620, 160}},
        {"second screen", {1500, 300, 620, 160}},
        {"across the boundary", {1100, 200, 400, 120}},
        {"below the first screen", {1400, 850, 620, 140}},
    };
    for (const auto& c : cases) {
        const Result<QImage> grab = grabber.Grab(c.rect);
        ASSERT_TRUE(grab.Ok()) << c.name << ": " << grab.error.Text();
        EXPECT_EQ(grab.value.size(), c.rect.size()) << c.name;
        EXPECT_EQ(Differences(grab.value, c.rect), 0) << c.name;
    }
}

// A drag on the second screen becomes the stored range in screen pixels, the frame stands there,
// and its grab is what the root window shows inside it.
TEST_F(TwoScreens, ARangeDraggedOnTheSecondScreenIsFramedAndGrabbedWhereItWasDragged)
{
    LocalYamlConfig c;
    c.Range1 = {100, 300, 50, 50};
    c.RangeIndex = 1;
    GlobalLocalYamlConfig.Set(c);
    RangeFrame& f = GlobalRangeFrame();
    f.RangeFrameUI();
    BuildScreenshotOverlay();
    ScreenshotState& s = GlobalScreenshot();
    Screenshot(1);
    ASSERT_TRUE(PumpUntil([&] { return s.ScreenshotOverlay->windowHandle()->isExposed(); }));

    const QRect dragged(1400, 850, 620, 120);
    Pointer(dragged.topLeft());
    Pointer(dragged.topLeft(), true);
    Pointer(dragged.center());
    Pointer(dragged.topLeft() + QPoint(dragged.width(), dragged.height()));
    Pointer(dragged.topLeft() + QPoint(dragged.width(), dragged.height()), false);
    ASSERT_TRUE(PumpUntil([&] { return !s.ScreenshotOpen; }));
    Pointer(QPoint(5, 5));

    const Range stored = StoredRange(1);
    EXPECT_EQ(QRect(int(stored.X), int(stored.Y), int(stored.W), int(stored.H)), dragged);
    EXPECT_FALSE(RangeFrameOffScreen());
    EXPECT_TRUE(PumpUntil([&] { return PlacedAt(f.Window) == FrameWindowGeometry(dragged).topLeft(); }))
        << PlacedAt(f.Window).x() << "," << PlacedAt(f.Window).y();
    const QRect inside = RangeFrameGrabRect();
    EXPECT_EQ(inside,
              dragged.adjusted(kRangeFrameBorder, kRangeFrameBorder, -kRangeFrameBorder, -kRangeFrameBorder));
    // Once the overlay has gone the masked frame lets the desktop through.
    ASSERT_TRUE(PumpUntil([&] { return ShowsPattern(inside); }));
    const Result<QImage> grab = CurrentScreenGrabber()->Grab(inside);
    ASSERT_TRUE(grab.Ok()) << grab.error.Text();
    EXPECT_EQ(grab.value.size(), inside.size());
    EXPECT_EQ(Differences(grab.value, inside), 0);
    HideRangeFrame();
}

} // namespace
} // namespace tolvi

int main(int argc, char** argv)
{
    tolvi::test::PrivateScreens desk(tolvi::kHeads);
    if (desk.Display().empty()) {
        std::fprintf(stderr, "no desktop of two screens (Xephyr on Xvfb): %s\n", desk.Problem().c_str());
        return 1;
    }
    setenv("DISPLAY", desk.Display().c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "xcb");
    // As the program does before its Qt application exists.
    tolvi::SetQtAttributes();
    // The application goes before the desktop does.
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        tolvi::InitStaticImages();
        tolvi::CreateSignalObject();
        tolvi::GetCombinedScreenBounds();
        status = RUN_ALL_TESTS();
        // The grabber's own connection goes before the server does.
        tolvi::SetScreenGrabber(nullptr);
    }
    return status;
}
