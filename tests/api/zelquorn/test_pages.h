#pragma once

// Small pages for the OCR and manga tests: white paper with black "text" bars, encoded as files.

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <string>
#include <vector>

namespace tolvi::testpages {

inline std::string Encode(const QImage& image, const char* format = "PNG")
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return std::string(out.constData(), static_cast<size_t>(out.size()));
}

inline QImage Page(int width, int height, const std::vector<QRect>& ink)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (const QRect& r : ink) {
        painter.fillRect(r, Qt::black);
    }
    return image;
}

inline QImage Decode(const std::string& bytes)
{
    QImage image;
    image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
    return image;
}

} // namespace tolvi::testpages
