#pragma once

// Decoding and encoding of the image formats the program handles: JPEG, PNG, BMP and TIFF through
// Qt's image readers and writers, WebP through libwebp. Everything here works on QImage only
// (never QPixmap), so it may run on any thread.
//
// Images come from outside (comic pages chosen by the user, pages returned by a service), so
// every decoder reads the declared size from the header first and refuses a picture above the
// limits below before allocating anything; a 30000 x 30000 PNG of a few kilobytes would
// otherwise ask for 3.6 GB. EXIF orientation is never applied (setAutoTransform(false)), so that
// OCR coordinates mean the same pixels in every decoder.

#include "core/result.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvi {

// At most 200 million pixels (800 MB decoded) and 65535 pixels on a side: far above a
// super-resolved comic page, far below what would exhaust memory.
inline constexpr int64_t kMaxImagePixels = 200'000'000;
inline constexpr int kMaxImageSide = 65535;
// libwebp cannot encode a side longer than this.
inline constexpr int kMaxWebpSide = 16383;

enum class ImageFormat { Jpeg, Png, Webp, Bmp, Tiff };

// The extension of a path: from its last "." after the last "/" to the end, or empty. "\\" is a
// character of a file name here, as in GetFileNameNoExt.
std::string ImagePathExt(std::string_view path);

// Decodes an image whose format is told by its content (JPEG, PNG, WebP, BMP or TIFF).
Result<QImage> DecodeImage(const QByteArray& bytes);
// Decodes an image as the given format; other content fails.
Result<QImage> DecodeImageAs(const QByteArray& bytes, ImageFormat format);
// Reads a file and decodes it by content.
Result<QImage> LoadImageFile(const std::string& path);

// Encodes an image. `quality` (1 to 100) applies to JPEG and WebP; PNG is written with the
// fastest compression.
Result<QByteArray> EncodeImage(const QImage& image, ImageFormat format, int quality);

} // namespace tolvi
