#pragma once

// Small generated fixtures for the image tests: no binary files in the repository.

#include <QImage>
#include <QPainter>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace tolvi::test {

// A picture with gradients and shapes, so that scaling and hashing have something to see.
inline QImage TestPicture(int width, int height, bool alpha = false)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            line[x] = qRgba(x * 255 / width, y * 255 / height, (x + y) % 256, alpha ? 128 + (x % 128) : 255);
        }
    }
    QPainter painter(&image);
    painter.setBrush(Qt::white);
    painter.drawEllipse(width / 4, height / 4, width / 3, height / 3);
    painter.setBrush(Qt::black);
    painter.drawRect(width * 2 / 3, height / 2, width / 5, height / 3);
    return image;
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string ToString(const QByteArray& bytes)
{
    return bytes.toStdString();
}

} // namespace tolvi::test
