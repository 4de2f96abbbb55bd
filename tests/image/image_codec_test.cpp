/*
 * Runs decoding, conversion, saving, shrinking and resizing against small pictures made on the
 * spot. The helpers encode a picture with Qt's writer or with EncodeImage, and patch or build
 * headers where a file must declare a size it does not have. The tests feed those bytes in
 * directly or through files in the working directory, then read the results back with
 * LoadImageFile or ReadBytes. An Error converts to true when something failed, so an ASSERT_FALSE
 * around a call demands success. Tests that need a directory delete and recreate it first, so
 * files from an earlier run cannot satisfy or break a check.
 */
#include "core/file_utils.h"
#include "image/image_codec.h"
#include "image/image_test_support.h"
#include "image/image_utils.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageWriter>

#include <cmath>
#include <filesystem>
#include <zlib.h>

using namespace tolvi;
using namespace tolvi::test;
namespace fs = std::filesystem;

namespace {

std::string Encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value. A failed write is reported and the test goes on with whatever bytes were
    // produced.
    EXPECT_TRUE(writer.write(image)) << format;
    return bytes.toStdString();
}

std::string PalettePng()
{
    QImage image(40, 30, QImage::Format_Indexed8);
    // Index 0 is red and fills columns 0 to 19, index 1 is blue and fills columns 20 to 39. The
    // decode test relies on this split when it probes single pixels.
    image.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            image.setPixel(x, y, x < 20 ? 0 : 1);
        }
    }
    std::string png = Encode(image, "png");
    // Byte 25 is the colour type: 8 bytes of signature, 4 of chunk length, 4 of chunk type, 4 of
    // width, 4 of height and 1 of bit depth come before it. The check proves that the writer kept
    // the palette and did not expand the picture to RGB.
    EXPECT_EQ(png[25], 3) << "colour type 3 (palette) in IHDR";
    return png;
}

// Appends the value with its highest byte first, as PNG wants its numbers: 30000 is 0x7530 and
// becomes 00 00 75 30. The shift has to be signed, since the loop ends when it drops from 0 to -8.
void Be32(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((v >> shift) & 0xFF);
    }
}

// The length field counts the data alone, while the CRC covers the type and the data. With a wrong
// CRC a decoder could refuse the file for that reason, and the declared size would no longer be
// what is tested.
void PngChunk(std::string& out, const std::string& type, const std::string& data)
{
    const std::string chunk = type + data;
    Be32(out, static_cast<uint32_t>(data.size()));
    out += chunk;
    Be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), chunk.size())));
}

// A PNG that declares its size and holds no pixels.
std::string PngHeaderOnly(uint32_t width, uint32_t height)
{
    std::string header;
    Be32(header, width);
    Be32(header, height);
    // Bit depth 8, colour type 2 (RGB), then zero for compression, filter and interlace. The
    // explicit length is needed because the literal contains zero bytes, at which a plain
    // conversion from a C string would stop.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    PngChunk(out, "IHDR", header);
    PngChunk(out, "IDAT", "");
    PngChunk(out, "IEND", "");
    return out;
}

// A real JPEG whose frame header is changed to declare another size.
std::string JpegDeclaring(uint16_t width, uint16_t height)
{
    std::string jpeg = Encode(TestPicture(16, 16), "jpeg");
    // FF C0 marks a baseline frame header. Two length bytes and one precision byte follow, so the
    // height sits at offsets 5 and 6 and the width at 7 and 8, high byte first: 60000 is 0xEA60
    // and is stored as EA 60.
    const size_t sof = jpeg.find("\xFF\xC0");
    EXPECT_NE(sof, std::string::npos);
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

std::string Webp(const QImage& image)
{
    // Made by the codec's own EncodeImage and not by Qt's writer, so the WebP cases also exercise
    // the encoder.
    auto bytes = EncodeImage(image, ImageFormat::Webp, 80);
    EXPECT_TRUE(bytes.Ok()) << bytes.error.Text();
    return bytes.value.toStdString();
}

// A real lossy WebP whose frame header is changed to declare 16383 x 16383.
std::string WebpDeclaringLargest()
{
    std::string webp = Webp(TestPicture(16, 16));
    // The fixed offsets below hold just for the simple lossy layout: a 12-byte RIFF header, the
    // chunk name and size up to byte 19, a 3-byte frame tag, then the start code at byte 23. Both
    // checks confirm that layout before the size is patched.
    EXPECT_EQ(webp.substr(12, 4), "VP8 ");
    EXPECT_EQ(webp.substr(23, 3), "\x9d\x01\x2a");
    // Width is at byte 26 and height at byte 28, each 14 bits with the low byte first. 16383 is
    // 0x3FFF, hence FF followed by 3F; the two top bits stay clear because they hold a scaling
    // hint.
    for (const size_t at : {26, 28}) {
        webp[at] = '\xFF';
        webp[at + 1] = '\x3F';
    }
    return webp;
}

std::string Cut(const std::string& bytes)
{
    // Keeps the first 60 percent, so the header survives and the pixel data ends early.
    // Multiplying before dividing matters in integer arithmetic, as 6 / 10 alone would be 0.
    return bytes.substr(0, bytes.size() * 6 / 10);
}

// The smallest GIF: one transparent pixel.
const std::string
    kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00\x00"
         "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
         43);

} // namespace

TEST(ImageCodec, DecodesByContentAndRefusesBrokenOrOversizedFiles)
{
    const QImage picture = TestPicture(64, 48);
    const QImage withAlpha = TestPicture(64, 48, true);
    struct Case {
        std::string name;
        std::string bytes;
        int width; // 0: must be refused
        ErrorKind kind = ErrorKind::Decode;
    };
    // Broken or unknown content must give Decode, an excessive declared size Invalid. The files
    // with false sizes lack the pixels they declare, so the size has to be judged before the
    // missing data is noticed. 70000 x 1 has a small area, so that case rests on the length of a
    // side and not on the pixel count.
    const Case cases[] = {
        {"jpeg", Encode(picture, "jpeg"), 64},
        {"png", Encode(picture, "png"), 64},
        {"palette png", PalettePng(), 40},
        {"webp", Webp(picture), 64},
        {"webp with alpha", Webp(withAlpha), 64},
        {"bmp", Encode(picture, "bmp"), 64},
        {"tiff", Encode(picture, "tiff"), 64},
        {"gif is not among the formats", kGif, 0},
        {"truncated jpeg", Cut(Encode(picture, "jpeg")), 0},
        {"truncated png", Cut(Encode(picture, "png")), 0},
        {"truncated webp", Cut(Webp(picture)), 0},
        {"truncated bmp", Cut(Encode(picture, "bmp")), 0},
        {"truncated tiff", Cut(Encode(picture, "tiff")), 0},
        {"png declaring 30000 x 30000", PngHeaderOnly(30000, 30000), 0, ErrorKind::Invalid},
        {"png declaring 70000 x 1", PngHeaderOnly(70000, 1), 0, ErrorKind::Invalid},
        {"jpeg declaring 60000 x 60000", JpegDeclaring(60000, 60000), 0, ErrorKind::Invalid},
        {"webp declaring 16383 x 16383", WebpDeclaringLargest(), 0, ErrorKind::Invalid},
        {"text", "hello, not an image", 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name gives no hint of the format, so IsImageValid has to go by content, just as
        // DecodeImage does with the bare bytes. Both must agree on every case.
        WriteBytes("decode.bin", c.bytes);
        const auto decoded = DecodeImage(QByteArray::fromStdString(c.bytes));
        const Error valid = IsImageValid("decode.bin");
        if (c.width > 0) {
            ASSERT_TRUE(decoded.Ok()) << decoded.error.Text();
            EXPECT_EQ(decoded.value.width(), c.width);
            EXPECT_FALSE(valid) << valid.Text();
        } else {
            EXPECT_FALSE(decoded.Ok());
            EXPECT_EQ(decoded.error.Kind(), c.kind) << decoded.error.Text();
            EXPECT_TRUE(valid);
        }
    }
    EXPECT_EQ(IsImageValid("no/such/file.png").Kind(), ErrorKind::NotFound);

    const auto palette = DecodeImage(QByteArray::fromStdString(PalettePng()));
    // Column 5 lies in the red half and column 35 in the blue one. Exact equality is fair because
    // PNG is lossless.
    EXPECT_EQ(palette.value.pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(palette.value.pixel(35, 5), qRgb(0, 0, 255));
    // Lossy coding may shift the pixel values, so the check is only that an alpha channel
    // survives.
    const auto alpha = DecodeImage(QByteArray::fromStdString(Webp(withAlpha)));
    EXPECT_TRUE(alpha.value.hasAlphaChannel());
}

TEST(ImageCodec, PathExtensionIsTakenAfterTheLastSeparator)
{
    EXPECT_EQ(ImagePathExt("C:\\a.b\\page.PNG"), ".PNG");
    EXPECT_EQ(ImagePathExt("/x/y.tar.webp"), ".webp");
    // The last dot belongs to a directory name before the last slash, so it does not start an
    // extension.
    EXPECT_EQ(ImagePathExt("/x.d/file"), "");
    EXPECT_EQ(ImagePathExt("/x/a.d\\file"), ".d\\file") << "a backslash separates nothing here";
    EXPECT_EQ(GetFileNameNoExt("/x/a.d\\file"), "a") << "the same extension as ImagePathExt finds";
    EXPECT_EQ(ImagePathExt("file"), "");
}

TEST(ImageExtConvert, ConvertsByExtensionAndRefusesUnknownFormatsBeforeWriting)
{
    fs::remove_all("convert");
    fs::create_directory("convert");
    const QImage picture = TestPicture(120, 80);
    WriteBytes("convert/a.webp", Webp(picture));
    WriteBytes("convert/a.png", Encode(picture, "png"));
    WriteBytes("convert/a.gif", kGif);
    // PNG bytes under a .jpg name. DecodeImage would accept them, but the conversion trusts the
    // source's extension, and the table expects a decoding error.
    WriteBytes("convert/fake.jpg", Encode(picture, "png"));

    struct Case {
        std::string source;
        std::string destination;
        std::string error; // empty: success
    };
    // Extensions are matched by exact case here, so .PNG is refused although SaveImage accepts it.
    // The refused cases share the destinations c.*, and each run checks that nothing was left
    // there.
    const Case cases[] = {
        {"convert/a.webp", "convert/from-webp.png", ""},
        {"convert/a.png", "convert/b.jpg", ""},
        {"convert/a.png", "convert/b.jpeg", ""},
        {"convert/a.png", "convert/b.webp", ""},
        {"convert/a.gif", "convert/c.png", "不被允许的图片格式 .gif"},
        {"convert/a.png", "convert/c.PNG", "不被允许的图片格式 .PNG"},
        {"convert/a.png", "convert/c.bmp", "不被允许的图片格式 .bmp"},
        {"convert/a.png", "convert/c", "不被允许的图片格式 "},
        {"convert/fake.jpg", "convert/c.png", "图片解码失败"},
        {"convert/missing.png", "convert/c.jpg", "open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.destination);
        const Error err = ImageExtConvert(c.source, c.destination, 90);
        if (c.error.empty()) {
            ASSERT_FALSE(err) << err.Text();
            const auto written = LoadImageFile(c.destination);
            ASSERT_TRUE(written.Ok()) << written.error.Text();
            EXPECT_EQ(written.value.size(), picture.size());
        } else {
            ASSERT_TRUE(err);
            // rfind with position 0 can match just at the start, so this tests for a prefix and
            // leaves the rest of the message free.
            EXPECT_EQ(err.Text().rfind(c.error, 0), 0u) << err.Text();
            EXPECT_FALSE(fs::exists(c.destination));
        }
    }
    // LoadImageFile recognises content, so it would not notice a PNG written under a .webp name.
    // The signature bytes show that the output format really follows the destination's extension.
    EXPECT_EQ(ReadBytes("convert/from-webp.png").substr(1, 3), "PNG");
    EXPECT_EQ(ReadBytes("convert/b.webp").substr(8, 4), "WEBP");

    // Same extension: the bytes are copied unchanged, also onto the file itself.
    const std::string original = ReadBytes("convert/a.png");
    ASSERT_FALSE(ImageExtConvert("convert/a.png", "convert/copy.png", 10));
    EXPECT_EQ(ReadBytes("convert/copy.png"), original);
    // A copy that truncated its destination before reading the source would leave an empty file
    // here.
    ASSERT_FALSE(ImageExtConvert("convert/a.png", "convert/a.png", 10));
    EXPECT_EQ(ReadBytes("convert/a.png"), original);

    // A failed conversion leaves an existing destination as it was.
    WriteBytes("convert/keep.png", "old");
    EXPECT_TRUE(ImageExtConvert("convert/fake.jpg", "convert/keep.png", 90));
    EXPECT_EQ(ReadBytes("convert/keep.png"), "old");

    // WebP cannot hold a side above 16383 pixels: a tall strip fails instead of writing junk.
    WriteBytes("convert/strip.png", Encode(QImage(8, 17000, QImage::Format_RGB32), "png"));
    const Error tall = ImageExtConvert("convert/strip.png", "convert/strip.webp", 90);
    EXPECT_EQ(tall.Kind(), ErrorKind::Invalid) << tall.Text();
    EXPECT_FALSE(fs::exists("convert/strip.webp"));
}

TEST(SaveImage, EncodesByExtensionInAnyCaseAndWritesNothingForOthers)
{
    fs::remove_all("save");
    fs::create_directory("save");
    const QImage picture = TestPicture(90, 60);
    for (const std::string name : {"a.png", "a.PNG", "a.jpg", "a.JPEG", "a.bmp", "a.tiff"}) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(SaveImage(picture, "save/" + name));
        const auto back = LoadImageFile("save/" + name);
        ASSERT_TRUE(back.Ok()) << back.error.Text();
        EXPECT_EQ(back.value.size(), picture.size());
    }
    // Lossless formats give the pixels back.
    EXPECT_EQ(LoadImageFile("save/a.png").value.convertToFormat(QImage::Format_RGB32), picture);
    // The loaded picture may come back in another pixel format, so it is converted to the
    // fixture's RGB32 before the comparison.
    EXPECT_EQ(LoadImageFile("save/a.bmp").value.convertToFormat(QImage::Format_RGB32), picture);
    // PNG at the fastest zlib level that compresses (the header's level class 0 is levels 0-1,
    // and level 0 would store the rows uncompressed).
    const std::string png = ReadBytes("save/a.png");
    const size_t idat = png.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // The chunk name takes four bytes and the first zlib header byte one more, which puts the
    // flags byte at offset 5. Its two top bits are the level class.
    EXPECT_EQ(static_cast<unsigned char>(png[idat + 5]) >> 6, 0);
    // The raw pixels take 90 * 60 * 3 = 16200 bytes. Stored rows would need more than that, so a
    // smaller file rules out level 0, which the level class cannot do.
    EXPECT_LT(png.size(), static_cast<size_t>(90 * 60 * 3));

    // WebP is refused here although ImageExtConvert writes it: the two functions accept different
    // sets of extensions.
    for (const std::string name : {"a.gif", "a.jpe", "a.webp", "a"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(SaveImage(picture, "save/" + name));
        EXPECT_FALSE(fs::exists("save/" + name));
    }
    EXPECT_TRUE(SaveImage(QImage(), "save/null.png"));
    EXPECT_FALSE(fs::exists("save/null.png"));
}

// The sizes come in pairs around each threshold, to pin down which side owns the boundary. At 20
// MiB exactly the factor is already 0.9, one byte less gives 0; at 30 MiB it is 0.75, one byte
// less gives 0.9. From 50 MiB on it stays at 0.5.
TEST(ImageCompress, FactorFollowsTheDistanceAboveTheLimit)
{
    constexpr int64_t kMiB = 1024 * 1024;
    constexpr int64_t limit = 20 * kMiB;
    const std::pair<int64_t, double> cases[] = {
        {0, 0},
        {limit - 1, 0},
        {limit, 0.9},
        {limit + 10 * kMiB - 1, 0.9},
        {limit + 10 * kMiB, 0.75},
        {limit + 20 * kMiB - 1, 0.75},
        {limit + 20 * kMiB, 0.6},
        {limit + 30 * kMiB - 1, 0.6},
        {limit + 30 * kMiB, 0.5},
        {limit + 500 * kMiB, 0.5},
    };
    for (const auto& [size, factor] : cases) {
        EXPECT_EQ(CompressFactor(size, limit), factor) << size;
    }
}

TEST(ImageCompress, ShrinksTheWidthByStepsUntilTheFileIsBelowTheLimit)
{
    fs::remove_all("compress");
    fs::create_directory("compress");
    // An uncompressed bitmap, so that its size follows its pixels: 600 x 600 x 3 bytes is about
    // 1.03 MiB, so with a 0.8 MiB limit every pass is a 0.9 pass (width 600 -> 540 -> 486).
    ASSERT_FALSE(SaveImage(TestPicture(600, 600), "compress/page.bmp"));
    // The limit is 819200 bytes. At width 540 the pixels still take 540 * 540 * 3 = 874800 bytes,
    // so a second pass is needed; at 486 they take about 709000 and the loop stops.
    const int64_t limit = 800 * 1024;
    // Guards the premise: a file that started below the limit would be left alone and the test
    // would prove nothing about shrinking.
    ASSERT_GE(static_cast<int64_t>(fs::file_size("compress/page.bmp")), limit);
    ASSERT_FALSE(ImageCompress("compress/page.bmp", limit));
    EXPECT_LT(static_cast<int64_t>(fs::file_size("compress/page.bmp")), limit);
    const auto shrunk = LoadImageFile("compress/page.bmp");
    ASSERT_TRUE(shrunk.Ok());
    EXPECT_EQ(shrunk.value.width(), 486);
    EXPECT_EQ(shrunk.value.height(), 486);

    // Below the limit: untouched.
    const std::string before = ReadBytes("compress/page.bmp");
    EXPECT_FALSE(ImageCompress("compress/page.bmp", limit));
    EXPECT_EQ(ReadBytes("compress/page.bmp"), before);
}

TEST(ImageCompress, StopsWithAnErrorWhenThePageCannotBeSaved)
{
    fs::remove_all("compress-fail");
    fs::create_directory("compress-fail");
    // ".jpe" pages load (by content) but cannot be written back: one pass fails and the loop ends
    // with the original page intact.
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(TestPicture(300, 200));
    WriteBytes("compress-fail/page.jpe", jpeg.toStdString());
    EXPECT_TRUE(ImageCompress("compress-fail/page.jpe", 1000));
    EXPECT_EQ(ReadBytes("compress-fail/page.jpe"), jpeg.toStdString());

    // A page that cannot be loaded, and a page that cannot get smaller than one pixel.
    WriteBytes("compress-fail/broken.png", std::string(4000, 'x'));
    // The 4000 bytes matter as well as their content: a file under the 1000-byte limit would not
    // be opened for shrinking, and no error would be expected.
    EXPECT_TRUE(ImageCompress("compress-fail/broken.png", 1000));
    ASSERT_FALSE(SaveImage(TestPicture(1, 1), "compress-fail/dot.png"));
    // No picture file fits below one byte, so this loop can end only through its error path.
    EXPECT_TRUE(ImageCompress("compress-fail/dot.png", 1));
    EXPECT_TRUE(ImageCompress("compress-fail/missing.png", 1000));
}

TEST(ImageResize, ScalesByOrientationAndCopiesWhatItCannotScale)
{
    fs::remove_all("resize");
    fs::create_directory("resize");
    ASSERT_FALSE(SaveImage(TestPicture(1000, 500), "resize/wide.png"));
    ASSERT_FALSE(SaveImage(TestPicture(500, 1000), "resize/tall.png"));
    ASSERT_FALSE(ImageResize("resize/wide.png", "resize/wide-thumb.jpg", 200, 120));
    ASSERT_FALSE(ImageResize("resize/tall.png", "resize/tall-thumb.png", 200, 120));
    // The orientation picks which number becomes the new width, and the height follows the aspect
    // ratio. 1000 x 500 is wide and gets width 200, so height 100; 500 x 1000 is tall and gets
    // width 120, so height 240, which neither number limits.
    EXPECT_EQ(LoadImageFile("resize/wide-thumb.jpg").value.size(), QSize(200, 100));
    EXPECT_EQ(LoadImageFile("resize/tall-thumb.png").value.size(), QSize(120, 240));

    WriteBytes("resize/broken.png", "not an image");
    // A source that cannot be decoded still counts as success, with its bytes copied as they are.
    // A missing source has nothing to copy and fails.
    ASSERT_FALSE(ImageResize("resize/broken.png", "resize/broken-thumb.png", 200, 120));
    EXPECT_EQ(ReadBytes("resize/broken-thumb.png"), "not an image");
    EXPECT_TRUE(ImageResize("resize/missing.png", "resize/missing-thumb.png", 200, 120));
}
