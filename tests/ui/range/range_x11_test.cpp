// The range frame on a real X server: a grab of the root window over the frame's grab area shows
// the window underneath, not the frame, because the frame is masked to its border. With
// TOLVI_SCREENSHOT_DIR set, the second test also writes pictures of the windows for a person to
// look at.

#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/model/flags.h"
#include "ui/display/display.h"
#include "ui/edit/edit.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/range/multi_range.h"
#include "ui/range/range_frame.h"
#include "ui/range/screenshot.h"
#include "ui/realtime/realtime_state.h"
#include "ui/screen/screen.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Xlib's macros clash with the test framework and Qt: included last.
#include <X11/Xlib.h>

namespace tolvi {
namespace {

using test::PumpUntil;

// A plain window painted in one colour.
class Painted : public QWidget {
public:
    explicit Painted(QColor color) : m_color(color) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_color); }

private:
    QColor m_color;
};

QImage Grab(const QRect& rect)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
        .toImage();
}

void Settle(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Every pixel of the grab of `rect` is `color`.
bool AllPixels(const QRect& rect, QColor color)
{
    const QImage image = Grab(rect);
    if (image.isNull()) {
        return false;
    }
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).rgb() != color.rgb()) {
                return false;
            }
        }
    }
    return true;
}

void Prepare()
{
    ScreenRate.store(1.0);
    LocalYamlConfig c;
    c.Range1 = {150, 200, 150, 150};
    c.Range2 = {80, 120, 400, 500};
    c.RangeIndex = 1;
    GlobalLocalYamlConfig.Set(c);
    UserConfig u;
    u.ChoiceRangeHotkeyValue = "Ctrl";
    u.FontType = "DejaVu Sans";
    u.FontColor.Tolvi = "#FF69B4";
    GlobalUserConfig.Set(u);
    GlobalRangeFrame().RangeFrameUI();
    // Away from the frame, so that it is not hovered.
    QCursor::setPos(5, 5);
}

// A frameless red window at (100, 100, 400, 300), under what the test shows next; true once mapped.
bool ShowBelow(Painted& below)
{
    below.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    below.setGeometry(100, 100, 400, 300);
    below.show();
    return PumpUntil([&] { return below.windowHandle()->isExposed(); });
}

TEST(RangeFrameX11, ARootGrabSeesThroughTheMaskedFrame)
{
    if (QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "needs an X server";
    }
    Prepare();
    Painted below(QColor(200, 30, 40));
    ASSERT_TRUE(ShowBelow(below));

    RangeFrame& f = GlobalRangeFrame();
    UpdateRangeFrame();
    ASSERT_TRUE(PumpUntil(
        [&] { return f.Window->windowHandle() != nullptr && f.Window->windowHandle()->isExposed(); }));
    Settle(200);
    const QRect grab = RangeFrameGrabRect();
    ASSERT_EQ(grab, QRect(152, 152, 196, 146));
    EXPECT_TRUE(PumpUntil([&] { return AllPixels(grab, QColor(200, 30, 40)); }));

    // Without the mask the frame's own inside is what a grab sees.
    f.Window->clearMask();
    EXPECT_TRUE(PumpUntil([&] { return !AllPixels(grab, QColor(200, 30, 40)); }));
    UpdateRangeFrameMask();
    EXPECT_TRUE(PumpUntil([&] { return AllPixels(grab, QColor(200, 30, 40)); }));
    HideRangeFrame();
}

// Counts the resizes the window system reports of the window it watches.
class SpontaneousResizes : public QObject {
public:
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && event->spontaneous()) {
            ++Count;
        }
        return false;
    }
};

// A busy window manager can report the frame's old size after the program put the frame at a
// new range: the range the program chose stays stored, and the frame goes back to it.
TEST(RangeFrameX11, ALateReportOfTheOldSizeKeepsTheRangeTheProgramChose)
{
    if (QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "needs an X server";
    }
    Prepare();
    RangeFrame& f = GlobalRangeFrame();
    UpdateRangeFrame();
    ASSERT_TRUE(PumpUntil(
        [&] { return f.Window->windowHandle() != nullptr && f.Window->windowHandle()->isExposed(); }));
    const QRect before = f.Window->geometry();
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.Range1 = {260, 500, 700, 120}; });
    const Range chosen = StoredRange(1);
    SetWindowInitSize();
    const QRect asked = FrameWindowGeometry(QRect(700, 120, 500, 260));
    ASSERT_EQ(f.Window->geometry(), asked);

    // What the manager sends for the window's place (ICCCM 4.1.5), here with the old geometry.
    SpontaneousResizes seen;
    f.Window->installEventFilter(&seen);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XEvent e{};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.event = e.xconfigure.window = static_cast<Window>(f.Window->winId());
    e.xconfigure.x = before.x();
    e.xconfigure.y = before.y();
    e.xconfigure.width = before.width();
    e.xconfigure.height = before.height();
    XSendEvent(d, e.xconfigure.window, False, StructureNotifyMask, &e);
    XSync(d, False);
    XCloseDisplay(d);

    ASSERT_TRUE(PumpUntil([&] { return seen.Count > 0; }, std::chrono::seconds(60)))
        << "the late report did not arrive";
    EXPECT_TRUE(PumpUntil([&] { return f.Window->geometry() == asked; }, std::chrono::seconds(60)));
    EXPECT_EQ(StoredRange(1), chosen);
    HideRangeFrame();
}

// Without a compositing manager a translucent overlay is drawn black: the selection paints the
// screen it grabbed at its opening, dimmed, and a drag opens a clear hole in it.
TEST(RangeFrameX11, TheSelectionShowsTheGrabbedScreenDimmed)
{
    if (QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "needs an X server";
    }
    Prepare();
    Painted below(QColor(200, 30, 40));
    ASSERT_TRUE(ShowBelow(below));
    Settle(200);
    const auto pixel = [](QPoint at) { return Grab(QRect(at, QSize(1, 1))).pixelColor(0, 0); };
    const auto dimmed = [](QColor c) {
        return c.red() > 20 && c.red() < 150 && c.red() > 3 * c.green() && c.red() > 3 * c.blue();
    };

    BuildScreenshotOverlay();
    Screenshot(2);
    QWidget* overlay = GlobalScreenshot().ScreenshotOverlay;
    ASSERT_TRUE(PumpUntil([&] { return overlay->windowHandle()->isExposed(); }));
    ASSERT_TRUE(PumpUntil([&] { return dimmed(pixel(QPoint(150, 150))); })) << "the window under it, dimmed";
    EXPECT_EQ(pixel(QPoint(150, 150)), pixel(QPoint(450, 350)));

    const QPoint o = overlay->mapToGlobal(QPoint(0, 0));
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, QPointF(at - o), QPointF(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(overlay, &event);
    };
    send(QEvent::MouseButtonPress, QPoint(200, 150), Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(300, 250), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(PumpUntil([&] { return pixel(QPoint(250, 200)) == QColor(200, 30, 40); })) << "the hole";
    EXPECT_TRUE(dimmed(pixel(QPoint(150, 150))));
    send(QEvent::MouseButtonRelease, QPoint(300, 250), Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(PumpUntil([&] { return !overlay->isVisible(); }));
    const Range stored = StoredRange(2);
    EXPECT_EQ(QRect(int(stored.X), int(stored.Y), int(stored.W), int(stored.H)), QRect(200, 150, 100, 100));
    EXPECT_TRUE(GlobalScreenshot().Frozen.isNull()) << "the picture goes with the selection";
}

TEST(RangeFrameX11, PicturesOfTheWindows)
{
    const QString dir = qEnvironmentVariable("TOLVI_SCREENSHOT_DIR");
    if (QGuiApplication::platformName() != "xcb" || dir.isEmpty()) {
        GTEST_SKIP() << "pictures only on request";
    }
    Prepare();
    Painted below(QColor(240, 240, 220));
    below.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    below.setGeometry(0, 0, 900, 700);
    below.show();
    Settle(300);

    UpdateRangeFrame();
    Settle(300);
    const QRect area(0, 0, 900, 700);
    Grab(area).save(dir + "/frame.png");

    // On the border ring: the inside lets the pointer through.
    QCursor::setPos(RangeFrameGrabRect().topRight() + QPoint(4, -4));
    Settle(300);
    Grab(area).save(dir + "/frame_hover.png");
    QCursor::setPos(5, 5);

    std::vector<ZelquornOCRData> boxes(2);
    boxes[0].Coordinate.UpperLeft = {10, 10};
    boxes[0].Coordinate.LowerRight = {190, 50};
    boxes[1].Coordinate.UpperLeft = {10, 80};
    boxes[1].Coordinate.LowerRight = {120, 95};
    TransImageOverlay(boxes, "你好，世界 <b>\n很小的框里的字", "tolvi");
    Settle(300);
    Grab(area).save(dir + "/overlay.png");
    HideOverlayTexts();

    GlobalMultiRange().MultiRangeUI();
    ClickMultiRangeButton();
    Settle(300);
    GlobalMultiRange().Window->grab().save(dir + "/multi_range.png");
    GlobalMultiRange().Window->hide();

    GlobalEdit().UI();
    RealTime.SetLastSourceText("こんにちは、世界\n<ruby>二行目</ruby>");
    ShowEditWindow();
    Settle(300);
    GlobalEdit().Window->grab().save(dir + "/edit.png");
    GlobalEdit().Window->hide();

    BuildScreenshotOverlay();
    Screenshot(2);
    Settle(200);
    QWidget* overlay = GlobalScreenshot().ScreenshotOverlay;
    const QPoint o = overlay->mapToGlobal(QPoint(0, 0));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(400, 100), QPointF(o + QPoint(400, 100)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(overlay, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(700, 400), QPointF(o + QPoint(700, 400)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(overlay, &move);
    Settle(300);
    Grab(area).save(dir + "/selection.png");
    overlay->close();
    HideRangeFrame();
}

} // namespace
} // namespace tolvi
