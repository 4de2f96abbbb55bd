#pragma once

// What the cover-mode tests on a desktop share: the range frame shown where a test puts it, and
// the measure of a grab, the game stand-in's own picture over a rectangle as the OCR service sees
// it and how many pixels of a grab lie off it.

#include "core/config/local_yaml_config.h"
#include "fakes/private_display.h"
#include "image/image_codec.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/range/range_frame.h"

#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdlib>

namespace tolvi::cycletest {

// A clean grab and the game's picture go through the same JPEG encoding: they come out equal, but
// for the rounding of a compositor that copies the game's pixels. Any pixel of an overlay box (a
// dark grey at 80 % over the game, white letters) lies far beyond this in some channel.
inline constexpr int kJpegTolerance = 8;

// The game's picture over `rect` (screen coordinates), its window's inside starting at `game`.
inline QImage GamePicture(const QRect& rect, QPoint game)
{
    QImage out(rect.size(), QImage::Format_RGB32);
    for (int y = 0; y < rect.height(); ++y) {
        for (int x = 0; x < rect.width(); ++x) {
            out.setPixel(x, y,
                         0xFF000000u |
                             test::GameWindow::WherePixel(rect.x() + x - game.x(), rect.y() + y - game.y()));
        }
    }
    return out;
}

// `image` as the OCR service sees it: the cycle's JPEG, decoded.
inline QImage ThroughJpeg(const QImage& image)
{
    const Result<QByteArray> jpeg = EncodeImage(image, ImageFormat::Jpeg, 100);
    return jpeg.Ok() ? QImage::fromData(jpeg.value, "JPG").convertToFormat(QImage::Format_RGB32) : QImage();
}

// The pixels of `shown` further than `tolerance` in some channel from `expected` (all of them when
// the sizes differ).
inline long long Strays(const QImage& shown, const QImage& expected, int tolerance)
{
    if (shown.size() != expected.size()) {
        return static_cast<long long>(expected.width()) * expected.height();
    }
    const QImage a = shown.convertToFormat(QImage::Format_RGB32);
    long long strays = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            strays += std::abs(qRed(p[x]) - qRed(q[x])) > tolerance ||
                      std::abs(qGreen(p[x]) - qGreen(q[x])) > tolerance ||
                      std::abs(qBlue(p[x]) - qBlue(q[x])) > tolerance;
        }
    }
    return strays;
}

// Puts the range at `range` (screen coordinates) and shows the frame there, where the X server
// has it; false when the window manager keeps it elsewhere.
inline bool ShowRangeFrameAt(const QRect& range)
{
    using namespace std::chrono_literals;
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
        c.Range1 = {range.height(), range.width(), range.x(), range.y()};
        c.RangeIndex = 1;
    });
    QCursor::setPos(5, 500);
    UpdateRangeFrame();
    RangeFrame& f = GlobalRangeFrame();
    if (!test::PumpUntil(
            [&] { return f.Window->windowHandle() != nullptr && f.Window->windowHandle()->isExposed(); },
            60s)) {
        return false;
    }
    // A window manager places a window at its first mapping as it likes: it is moved back.
    SetWindowInitSize();
    const QRect window = FrameWindowGeometry(range);
    return test::PumpUntil(
        [&] {
            const test::WindowPlace place = test::ServerPlace({}, f.Window->winId());
            return QRect(place.X, place.Y, place.W, place.H) == window && f.Window->geometry() == window;
        },
        60s);
}

} // namespace tolvi::cycletest
