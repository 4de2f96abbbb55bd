/*
 * Converts, saves, shrinks and checks image files by path. Each operation that writes takes the
 * target format from the path's extension, looked up in a small table, and hands the finished
 * bytes to one atomic write. Reading goes by content, except in the conversion, where the source
 * extension decides. Shrinking to a file size repeats scaling and saving until the file on disk is
 * below the limit.
 */
#include "image/image_utils.h"

#include "core/atomic_file.h"
#include "image/image_codec.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <sys/stat.h>

namespace tolvi {

namespace {

constexpr int64_t kMiB = 1024 * 1024;
// Each pass takes at least a tenth off the width; far more passes than any real page needs.
constexpr int kMaxCompressPasses = 32;

Error NotAllowed(const std::string& ext)
{
    return Error("不被允许的图片格式 " + ext, ErrorKind::Invalid);
}

struct ExtFormat {
    std::string_view ext;
    ImageFormat format;
};

// What ImageExtConvert reads and writes, and what SaveImage writes (after lower-casing).
constexpr ExtFormat kConvertSources[] = {
    {".jpg", ImageFormat::Jpeg},  {".JPG", ImageFormat::Jpeg},  {".jpe", ImageFormat::Jpeg},
    {".JPE", ImageFormat::Jpeg},  {".jpeg", ImageFormat::Jpeg}, {".JPEG", ImageFormat::Jpeg},
    {".png", ImageFormat::Png},   {".PNG", ImageFormat::Png},   {".webp", ImageFormat::Webp},
    {".WEBP", ImageFormat::Webp},
};
constexpr ExtFormat kConvertDestinations[] = {{".jpg", ImageFormat::Jpeg},
                                              {".jpeg", ImageFormat::Jpeg},
                                              {".png", ImageFormat::Png},
                                              {".webp", ImageFormat::Webp}};
constexpr ExtFormat kSaveFormats[] = {{".png", ImageFormat::Png},
                                      {".jpg", ImageFormat::Jpeg},
                                      {".jpeg", ImageFormat::Jpeg},
                                      {".bmp", ImageFormat::Bmp},
                                      {".tiff", ImageFormat::Tiff}};

// Compares exactly, so letter case matters: ".Jpg" is in no table. A path without an extension
// gives an empty text, which is not found either.
std::optional<ImageFormat> FormatOf(std::span<const ExtFormat> table, std::string_view ext)
{
    for (const auto& entry : table) {
        if (entry.ext == ext) {
            return entry.format;
        }
    }
    return std::nullopt;
}

Error WriteImageBytes(const std::string& path, const QByteArray& bytes)
{
    // The length is passed explicitly because image bytes contain zeros.
    return WriteFileAtomic(path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                           0644);
}

// The source is read completely before the write begins, so both paths may name the same file.
Error CopyBytes(const std::string& source, const std::string& destination)
{
    auto bytes = ReadWholeFile(source);
    if (!bytes.Ok()) {
        return bytes.error;
    }
    return WriteFileAtomic(destination, bytes.value, 0644);
}

// Scales to `width` keeping the aspect ratio (height rounded, at least 1); null when impossible.
QImage ScaleToWidth(const QImage& image, int width)
{
    if (image.isNull() || width <= 0) {
        return {};
    }
    // 1600 x 1200 at width 800 gives height 600. A flat 1000 x 3 at width 100 would round to 0,
    // hence the minimum of 1. The product is formed in double because two large sides can exceed
    // an int.
    const auto height =
        std::max<long>(1, std::lround(static_cast<double>(image.height()) * width / image.width()));
    // Narrow images can grow past the limit when widened: 10 x 60000 at width 20 would be 120000
    // high.
    if (height > kMaxImageSide || width > kMaxImageSide) {
        return {};
    }
    return image.scaled(width, static_cast<int>(height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

Error ImageExtConvert(const std::string& source, const std::string& destination, int quality)
{
    const std::string sourceExt = ImagePathExt(source);
    const std::string destinationExt = ImagePathExt(destination);
    // Equal extensions mean a plain copy: nothing is decoded, quality has no effect and even an
    // extension outside the tables is accepted. The comparison is exact, so ".JPG" to ".jpg" is
    // encoded again.
    if (sourceExt == destinationExt) {
        return CopyBytes(source, destination);
    }
    auto bytes = ReadWholeFile(source);
    if (!bytes.Ok()) {
        return bytes.error;
    }
    const auto from = FormatOf(kConvertSources, sourceExt);
    if (!from) {
        return NotAllowed(sourceExt);
    }
    // An unknown target is refused before anything is written, so an export never leaves an
    // empty file behind as if it had succeeded.
    const auto to = FormatOf(kConvertDestinations, destinationExt);
    if (!to) {
        return NotAllowed(destinationExt);
    }
    // The content must match the source extension; a PNG named ".jpg" fails here.
    auto image = DecodeImageAs(QByteArray::fromStdString(bytes.value), *from);
    if (!image.Ok()) {
        return image.error;
    }
    auto encoded = EncodeImage(image.value, *to, quality);
    if (!encoded.Ok()) {
        return encoded.error;
    }
    return WriteImageBytes(destination, encoded.value);
}

// The extension may be in any letter case, while the error shows it as the caller wrote it.
// Quality is fixed at 100, which affects only JPEG among these formats.
Error SaveImage(const QImage& image, const std::string& path)
{
    const std::string ext = ImagePathExt(path);
    std::string lower = ext;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const auto format = FormatOf(kSaveFormats, lower);
    if (!format) {
        return NotAllowed(ext);
    }
    auto encoded = EncodeImage(image, *format, 100);
    if (!encoded.Ok()) {
        return encoded.error;
    }
    return WriteImageBytes(path, encoded.value);
}

// The further the size is above the limit, the stronger the reduction; 0 means that no more is
// needed. With a limit of 5 MiB, a file of 16 MiB gets 0.75 and one of exactly 5 MiB still gets
// 0.9. The tests must run from the largest step down, since a large size meets all of them.
double CompressFactor(int64_t size, int64_t limit)
{
    if (size >= limit + 30 * kMiB) {
        return 0.5;
    }
    if (size >= limit + 20 * kMiB) {
        return 0.6;
    }
    if (size >= limit + 10 * kMiB) {
        return 0.75;
    }
    if (size >= limit) {
        return 0.9;
    }
    return 0;
}

// Overwrites the file in each pass, so an error in a later pass does not bring the original back.
Error ImageCompress(const std::string& path, int64_t limit)
{
    // The image stays in memory between passes, so a lossy format loses quality once per pass
    // only through scaling, not through decoding its own output again.
    QImage image;
    for (int pass = 0; pass < kMaxCompressPasses; ++pass) {
        struct stat st {};
        // Asked anew in every pass, because the save at the end of the previous one changed the
        // size.
        if (stat(path.c_str(), &st) != 0) {
            return Error("无法读取图片文件: " + path, ErrorKind::NotFound);
        }
        const double factor = CompressFactor(static_cast<int64_t>(st.st_size), limit);
        if (factor == 0) {
            return {};
        }
        // Loaded only once the file proves too large; a small file is accepted without being
        // decoded.
        if (image.isNull()) {
            auto loaded = LoadImageFile(path);
            if (!loaded.Ok()) {
                return loaded.error;
            }
            image = std::move(loaded.value);
        }
        const auto width = static_cast<int>(std::lround(image.width() * factor));
        // Rounding can stop the progress: a width of 4 times 0.9 is 3.6, which rounds back to 4.
        // That ends in an error instead of repeating the same pass.
        QImage smaller = width < image.width() ? ScaleToWidth(image, width) : QImage();
        if (smaller.isNull()) {
            return Error("图片无法再缩小: " + path);
        }
        if (Error err = SaveImage(smaller, path)) {
            return err;
        }
        // The next factor applies to the reduced width: 1000 pixels at 0.75 and then 0.9 become
        // 750 and then 675.
        image = std::move(smaller);
    }
    return Error("图片缩小次数超出限制: " + path);
}

// A square image counts as tall. When the source cannot be decoded or scaled, its bytes are copied
// unchanged under the destination name; a failed save is returned as an error without that
// fallback.
Error ImageResize(const std::string& source, const std::string& destination, int wideWidth, int tallWidth)
{
    auto image = LoadImageFile(source);
    if (image.Ok()) {
        const QImage& img = image.value;
        const QImage scaled = ScaleToWidth(img, img.height() < img.width() ? wideWidth : tallWidth);
        if (!scaled.isNull()) {
            return SaveImage(scaled, destination);
        }
    }
    return CopyBytes(source, destination);
}

Error IsImageValid(const std::string& path)
{
    // Decodes the whole image, not just the header. The result tests true when the image is bad,
    // the reverse of what a call reads like.
    return LoadImageFile(path).error;
}

} // namespace tolvi
