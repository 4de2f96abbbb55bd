/*
 * Turns encoded bytes into QImage pixels and back, sending WebP to libwebp and the other formats
 * to Qt. Both decoding paths read the header, check the declared size and only then decode the
 * pixels; the Qt path also checks that JPEG and BMP data reach their end. Failures come back as
 * error values with a message. No state is shared between calls.
 */
#include "image/image_codec.h"

#include "core/atomic_file.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstring>

namespace tolvi {

namespace {

Error DecodeError(const std::string& why)
{
    return Error("图片解码失败: " + why, ErrorKind::Decode);
}

// An unreadable size also ends here, since Qt reports it as -1 x -1. The limits are inclusive:
// 20000 x 10000 is exactly 200 million pixels and passes. Both sides are 64-bit, so the product
// cannot wrap as a 32-bit one could.
Error CheckSize(int64_t width, int64_t height)
{
    if (width <= 0 || height <= 0) {
        return DecodeError("无法读取图片尺寸");
    }
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
        return Error("图片尺寸过大: " + std::to_string(width) + "x" + std::to_string(height) + " (最多" +
                         std::to_string(kMaxImagePixels) + "像素, 每边最多" + std::to_string(kMaxImageSide) +
                         "像素)",
                     ErrorKind::Invalid);
    }
    return {};
}

// Both callers deal with WebP before they get here, so the last return only completes the switch.
const char* QtFormatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Jpeg:
        return "jpeg";
    case ImageFormat::Png:
        return "png";
    case ImageFormat::Bmp:
        return "bmp";
    case ImageFormat::Tiff:
        return "tiff";
    case ImageFormat::Webp:
        break;
    }
    return "webp";
}

bool LooksLikeWebp(const QByteArray& bytes)
{
    // Bytes 4 to 7 hold the RIFF length, which differs from file to file and is therefore not
    // compared.
    return bytes.size() >= 12 && std::memcmp(bytes.constData(), "RIFF", 4) == 0 &&
           std::memcmp(bytes.constData() + 8, "WEBP", 4) == 0;
}

// Qt's JPEG reader fills a cut-off file with grey and reports success. Walk the markers to the
// end-of-image marker instead: through every segment by its length and through the entropy-coded
// data of every scan.
bool JpegIsComplete(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const size_t n = static_cast<size_t>(bytes.size());
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) {
        return false;
    }
    size_t pos = 2;
    for (;;) {
        if (pos >= n || p[pos] != 0xFF) {
            return false;
        }
        while (pos < n && p[pos] == 0xFF) {
            ++pos; // fill bytes
        }
        if (pos >= n) {
            return false;
        }
        // Markers inside a segment, such as those of an embedded thumbnail, are never seen here,
        // because whole segments are jumped over by length.
        const unsigned char marker = p[pos++];
        if (marker == 0xD9) {
            return true;
        }
        // These markers stand alone. Reading a length after them would take the next marker's
        // bytes for a number.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            continue;
        }
        if (pos + 2 > n) {
            return false;
        }
        // The length is big-endian and counts its own two bytes: 00 10 means 16, which moves pos
        // past the length and 14 bytes of payload. A value below 2 is therefore impossible.
        const size_t length = (static_cast<size_t>(p[pos]) << 8) | p[pos + 1];
        if (length < 2 || pos + length > n) {
            return false;
        }
        pos += length;
        // Only a start-of-scan segment is followed by data without a length; after any other
        // segment the next marker comes at once.
        if (marker != 0xDA) {
            continue;
        }
        // Entropy-coded data ends at the first marker that is neither a stuffed zero nor a restart.
        while (pos + 1 < n) {
            if (p[pos] == 0xFF && p[pos + 1] != 0x00 && !(p[pos + 1] >= 0xD0 && p[pos + 1] <= 0xD7) &&
                p[pos + 1] != 0xFF) {
                break;
            }
            // One byte at a time, so that in a run of FF bytes the last one is still paired with
            // the byte after it. On leaving the loop at a marker, pos is on its FF, as the outer
            // loop expects.
            ++pos;
        }
        if (pos + 1 >= n) {
            return false;
        }
    }
}

uint32_t ReadLe32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Qt's BMP reader also accepts a file whose pixel rows were cut off. For uncompressed bitmaps the
// header tells how many bytes the rows take.
bool BmpIsComplete(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto n = static_cast<int64_t>(bytes.size());
    // The compression field at bytes 30 to 33 is the last one read below.
    if (n < 34) {
        return false;
    }
    const int64_t offset = ReadLe32(p + 10);
    const auto width = static_cast<int32_t>(ReadLe32(p + 18));
    const auto height = static_cast<int32_t>(ReadLe32(p + 22));
    const int64_t bits = static_cast<int64_t>(p[28]) | (static_cast<int64_t>(p[29]) << 8);
    const uint32_t compression = ReadLe32(p + 30);
    if (compression != 0 && compression != 3) {
        return true; // run-length data: its length is not known beforehand
    }
    // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits give (72 + 31) / 32 = 3 words,
    // or 12 bytes. With 2 rows and an offset of 54 the file needs 78 bytes. A negative height
    // means rows stored from the top down, so its absolute value counts.
    const int64_t stride = ((std::abs(static_cast<int64_t>(width)) * bits + 31) / 32) * 4;
    return offset + stride * std::abs(static_cast<int64_t>(height)) <= n;
}

Result<QImage> DecodeWebp(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const auto size = static_cast<size_t>(bytes.size());
    WebPBitstreamFeatures features;
    // Reads the header only, so animation and size can be refused before any pixel memory is
    // taken.
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) {
        return DecodeError("无效的WebP数据");
    }
    if (features.has_animation) {
        return DecodeError("不支持动画WebP");
    }
    if (Error err = CheckSize(features.width, features.height)) {
        return err;
    }
    // Decoded straight into the image's own rows; without alpha the fourth byte is 255.
    QImage image(features.width, features.height,
                 features.has_alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    if (image.isNull()) {
        return DecodeError("内存不足");
    }
    // libwebp writes bytes in the order R, G, B, A, which is how both chosen formats lie in memory
    // on every platform. The stride is passed along because Qt decides the row length.
    if (WebPDecodeRGBAInto(data, size, image.bits(), static_cast<size_t>(image.sizeInBytes()),
                           image.bytesPerLine()) == nullptr) {
        return DecodeError("无效的WebP数据");
    }
    return image;
}

Result<QImage> DecodeWithQt(const QByteArray& bytes, const char* format)
{
    QByteArray copy = bytes; // shared, not copied
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoTransform(false);
    // Without a given format the content alone decides; with one, only that format's reader is
    // used.
    reader.setDecideFormatFromContent(format == nullptr);
    const QByteArray found = reader.format();
    // Qt may have plugins for further formats, such as GIF; these are refused here rather than
    // decoded.
    if (format == nullptr && found != "jpeg" && found != "png" && found != "bmp" && found != "tiff") {
        return DecodeError("未知的图片格式");
    }
    if (!reader.canRead()) {
        return DecodeError(reader.errorString().toStdString());
    }
    const QSize size = reader.size();
    if (Error err = CheckSize(size.width(), size.height())) {
        return err;
    }
    // Comes after the size check and before the read, so a cut-off file costs a walk over its
    // bytes but no decoding.
    if ((found == "jpeg" && !JpegIsComplete(bytes)) || (found == "bmp" && !BmpIsComplete(bytes))) {
        return DecodeError("图片数据不完整");
    }
    QImage image;
    if (!reader.read(&image)) {
        return DecodeError(reader.errorString().toStdString());
    }
    return image;
}

} // namespace

std::string ImagePathExt(std::string_view path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot in a directory name does not count: "a.b/c" has no extension, while "a/b.tar.gz" gives
    // ".gz".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return {};
    }
    return std::string(path.substr(dot));
}

Result<QImage> DecodeImage(const QByteArray& bytes)
{
    // WebP is picked out first because the Qt path does not accept it when it goes by content.
    if (LooksLikeWebp(bytes)) {
        return DecodeWebp(bytes);
    }
    return DecodeWithQt(bytes, nullptr);
}

Result<QImage> DecodeImageAs(const QByteArray& bytes, ImageFormat format)
{
    if (format == ImageFormat::Webp) {
        return DecodeWebp(bytes);
    }
    return DecodeWithQt(bytes, QtFormatName(format));
}

Result<QImage> LoadImageFile(const std::string& path)
{
    auto bytes = ReadWholeFile(path);
    if (!bytes.Ok()) {
        return bytes.error;
    }
    return DecodeImage(QByteArray::fromStdString(bytes.value));
}

Result<QByteArray> EncodeImage(const QImage& image, ImageFormat format, int quality)
{
    if (image.isNull()) {
        return Error("图片编码失败: 图片为空");
    }
    quality = std::clamp(quality, 1, 100);
    if (format == ImageFormat::Webp) {
        if (image.width() > kMaxWebpSide || image.height() > kMaxWebpSide) {
            return Error("图片编码失败: WebP每边最多" + std::to_string(kMaxWebpSide) + "像素, 此图为" +
                             std::to_string(image.width()) + "x" + std::to_string(image.height()),
                         ErrorKind::Invalid);
        }
        const bool alpha = image.hasAlphaChannel();
        // libwebp expects colours not multiplied by alpha, in R, G, B order; the conversion
        // provides this whatever format the image had. Without alpha, three bytes per pixel are
        // enough.
        const QImage pixels = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        uint8_t* out = nullptr;
        const size_t size = alpha ? WebPEncodeRGBA(pixels.constBits(), pixels.width(), pixels.height(),
                                                   pixels.bytesPerLine(), static_cast<float>(quality), &out)
                                  : WebPEncodeRGB(pixels.constBits(), pixels.width(), pixels.height(),
                                                  pixels.bytesPerLine(), static_cast<float>(quality), &out);
        if (size == 0) {
            WebPFree(out);
            return Error("图片编码失败: WebP编码出错");
        }
        // QByteArray makes its own copy, so the buffer that libwebp allocated can be released
        // right after. It must go back through WebPFree, on the failure path as well.
        QByteArray bytes(reinterpret_cast<const char*>(out), static_cast<int>(size));
        WebPFree(out);
        return bytes;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, QtFormatName(format));
    if (format == ImageFormat::Jpeg) {
        writer.setQuality(quality);
    } else if (format == ImageFormat::Png) {
        // Qt turns a PNG quality q into zlib level (100 - q) * 9 / 91: 85 gives level 1, the
        // fastest level that still compresses.
        writer.setQuality(85);
    }
    if (!writer.write(image)) {
        return Error("图片编码失败: " + writer.errorString().toStdString());
    }
    return bytes;
}

} // namespace tolvi
