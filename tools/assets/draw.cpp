/*
 * Builds blank images, painter settings, pens and fonts, and writes finished images to disk. The
 * savers end the process with exit status 1 when a write fails, so their callers have no result to
 * check. Nothing is kept between calls, and CentredText hands the painter back with its former pen
 * and font.
 */
#include "draw.h"

#include <QImageWriter>

#include <cstdio>
#include <cstdlib>

namespace assets {

QImage Canvas(int w, int h, QColor fill)
{
    // A new QImage has uninitialised pixels, so the fill must come before any painting.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

void Prepare(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::TextAntialiasing);
}

QPen Stroke(const QColor& c, double w)
{
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QFont Sans(double px, bool bold)
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    // The cast drops the fraction: 13.9 gives 13 pixels.
    font.setPixelSize(static_cast<int>(px));
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

void CentredText(QPainter& p, const QRectF& rect, const QString& text, const QFont& font, const QColor& c)
{
    p.save();
    p.setFont(font);
    p.setPen(c);
    p.drawText(rect, Qt::AlignCenter, text);
    p.restore();
}

void SavePng(const QImage& image, const QString& path)
{
    QImageWriter writer(path, "png");
    if (!writer.write(image.convertToFormat(QImage::Format_ARGB32))) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        std::exit(1);
    }
}

void SaveJpeg(const QImage& image, const QString& path)
{
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    writer.setOptimizedWrite(true);
    // RGB32 carries no alpha, matching what JPEG can store.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        std::exit(1);
    }
}

} // namespace assets
