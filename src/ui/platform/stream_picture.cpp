/*
 * Composes the picture of a desktop range from the latest frames of several monitors, and tests a
 * picture for being all black. The cut first checks that streams with a frame cover the on-screen
 * part of the range, then paints each stream's share over black. Neither function keeps state
 * between calls.
 */
#include "ui/platform/stream_picture.h"

#include <QPainter>
#include <QRegion>

namespace tolvi {

Result<QImage> CutFromStreams(const QRect& rect, const std::vector<StreamPicture>& pictures,
                              const std::vector<QRect>& screens)
{
    QRegion onScreens;
    for (const QRect& screen : screens) {
        onScreens += screen;
    }
    QRegion shown;
    for (const StreamPicture& picture : pictures) {
        // A stream without a frame counts as showing nothing, so a range on its screen fails
        // instead of coming out black.
        if (!picture.Frame.isNull()) {
            shown += picture.Place;
        }
    }
    if (!(onScreens & rect).subtracted(shown).isEmpty()) {
        return Error(kRangeNotShared);
    }
    QImage out(rect.size(), QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter painter(&out);
    for (const StreamPicture& picture : pictures) {
        const QRect part = rect & picture.Place;
        if (part.isEmpty() || picture.Frame.isNull() || picture.Place.isEmpty()) {
            continue;
        }
        // The part in the stream's pixels: the same share of the frame as of the place.
        const double sx = double(picture.Frame.width()) / picture.Place.width();
        const double sy = double(picture.Frame.height()) / picture.Place.height();
        // With a place 1920 wide and a frame 3840 wide, sx is 2: a part 100 right of the place's
        // left edge and 50 wide is read from x 200, 100 wide.
        const QRectF source((part.x() - picture.Place.x()) * sx, (part.y() - picture.Place.y()) * sy,
                            part.width() * sx, part.height() * sy);
        const QRect target = part.translated(-rect.topLeft());
        if (source.size() == QSizeF(part.size())) {
            painter.drawImage(target.topLeft(), picture.Frame, source.toAlignedRect());
        } else {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRectF(target), picture.Frame, source);
        }
    }
    painter.end();
    return out;
}

bool IsBlackPicture(const QImage& image)
{
    if (image.isNull()) {
        return true;
    }
    const QImage rgb = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                           ? image
                           : image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            // The mask drops the top byte, alpha in ARGB32, so opaque black 0xff000000 still
            // counts as black.
            if ((line[x] & 0x00ffffffU) != 0) {
                return false;
            }
        }
    }
    return true;
}

} // namespace tolvi
