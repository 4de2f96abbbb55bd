/*
 * Turns a page's picture into a stored list of text blocks and a mask image saved beside it. The
 * recognition step sends the working image out, checks the returned mask against that image's
 * size, drops malformed blocks, filters what is left, then saves the mask and finally the block
 * list. The malformed blocks must go before the filter runs, because the filter indexes corner
 * points without checking them again. Filtering edits blocks and mask together: text that is
 * dropped is also blacked out, so the two keep telling the same story. The super-resolution step
 * runs separately and shares only the page path and settings.
 */
#include "ui/manga/batch/recognition.h"

#include "api/local_engines.h"
#include "api/zelquorn_manga.h"
#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/logger/logger.h"
#include "engines/engine_flags.h"
#include "engines/offline.h"
#include "image/image_codec.h"
#include "image/image_utils.h"
#include "ui/manga/page_store.h"
#include "ui/realtime/text_filter.h"

#include <QBuffer>
#include <QImageReader>
#include <QString>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace tolvi::manga {

namespace {

namespace fs = std::filesystem;

// Normalising is purely textual, so "/a/b/../c.png" becomes "/a/c.png" without the file having to
// exist. When the absolute path cannot be formed, the path is returned as it was given.
std::string Absolute(const std::string& path)
{
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec);
    return ec ? path : abs.lexically_normal().string();
}

bool HasPoint(const std::vector<int>& corner)
{
    return corner.size() >= 2;
}

// A corner is a list of numbers, so each of the four must hold x and y before anything reads index
// 0 or 1.
bool QuadUsable(const MangaTextBlockCoordinate& q)
{
    return HasPoint(q.UpperLeft) && HasPoint(q.UpperRight) && HasPoint(q.LowerRight) && HasPoint(q.LowerLeft);
}

// Counts characters, not UTF-8 bytes: "你好" is six bytes but counts as 2, and a character outside
// the basic plane counts once because UCS-4 has no surrogate pairs.
int CodePoints(const std::string& text)
{
    return static_cast<int>(QString::fromStdString(text).toUcs4().size());
}

// Full-width digits do not match, since their UTF-8 bytes lie outside '0' to '9'. The empty text
// is excluded explicitly because all_of is true for an empty range.
bool OnlyAsciiDigits(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The box around every corner of the given lines.
MangaTextBlockCoordinate BoxAround(const std::vector<MangaTextBlockCoordinate>& lines)
{
    // The first corner seeds all four limits. Without that, the zeros would stay as the minimum
    // and pull every box to the picture's origin. Each corner must already hold two numbers.
    int minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool first = true;
    for (const MangaTextBlockCoordinate& q : lines) {
        for (const std::vector<int>* c : {&q.UpperLeft, &q.UpperRight, &q.LowerRight, &q.LowerLeft}) {
            const int x = (*c)[0], y = (*c)[1];
            if (first) {
                minX = maxX = x;
                minY = maxY = y;
                first = false;
            }
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    return {{minX, minY}, {maxX, minY}, {maxX, maxY}, {minX, maxY}};
}

// Overwrites the recognised style with the user's global one. Size and direction are conditional:
// the recognised size stays unless a fixed size is switched on, and any alignment other than the
// two tested values keeps the recognised direction.
void StampRecognisedStyle(MangaTextBlock& block, const UserConfig& user)
{
    if (user.MangaFontSizeUse) {
        block.TextSize = static_cast<int>(user.MangaFontSize);
    }
    if (user.MangaAlignment == "竖向") {
        block.IsVertical = true;
    } else if (user.MangaAlignment == "横向") {
        block.IsVertical = false;
    }
    block.LineHeight = user.MangaTextLineHeight;
    block.LetterSpacing = user.MangaTextSpacing;
    block.LayoutMethodHor = user.MangaLayoutMethodHor;
    block.ShadowSize = user.MangaShadowSize;
    block.FontBold = user.MangaFontBold;
    block.FontWeight = user.MangaFontBold ? 700 : 400;
}

// Asks the reader for the size alone, so no pixels have to be decoded by the caller. The result is
// invalid for an unreadable picture, which OCR tests before it sends a request.
QSize ImageSize(const std::string& path)
{
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(false);
    return reader.size();
}

} // namespace

Result<QImage> DecodeReplyImage(const std::string& base64, QSize size, std::string_view what)
{
    auto refused = [&](const std::string& why) {
        return Result<QImage>(QImage(), Error(std::string(what) + why, ErrorKind::Decode));
    };
    // Checked on the text before decoding, which bounds the memory used: base64 shrinks to three
    // quarters, so the limit of 96 MiB of text allows at most 72 MiB of image bytes.
    if (base64.size() > kMaxMaskBase64) {
        return refused("过大");
    }
    const Result<std::string> bytes = DecodeBase64(base64);
    if (!bytes.Ok()) {
        return refused("无法解码");
    }
    const QByteArray data = QByteArray::fromStdString(bytes.value);
    // The header tells the size: a picture of another size is refused before it is decoded.
    QBuffer buffer;
    buffer.setData(data);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    QSize declared = reader.size();
    Result<QImage> image;
    // Some pictures do not reveal their size through the header. Those have to be decoded first,
    // and the real size then replaces the invalid one for the comparison below. A known but
    // different size skips decoding and falls straight through to the refusal.
    if (!declared.isValid() || declared == size) {
        image = DecodeImage(data);
        if (!image.Ok()) {
            return refused("无法解码");
        }
        declared = image.value.size();
    }
    if (declared != size) {
        return refused(fmt::format("尺寸({}x{})与图片({}x{})不符", declared.width(), declared.height(),
                                   size.width(), size.height()));
    }
    return image;
}

Result<QImage> ReplyMask(const std::string& base64, QSize size)
{
    // Black means "do not erase", so a reply without a mask yields one that erases nothing. RGB32
    // is a format MaskBlackFilter can draw on without converting.
    if (base64.empty()) {
        QImage black(size, QImage::Format_RGB32);
        black.fill(Qt::black);
        return black;
    }
    return DecodeReplyImage(base64, size, "识别结果的遮罩");
}

Result<MangaOCRResponse> RecogniseImage(const std::string& imageBase64, const MangaSettings& s,
                                        const RecogniseOptions& options,
                                        const std::function<void(const std::string& text)>& toast)
{
    const UserConfig& user = s.User;
    if (user.MangaLanguage == "JAP") {
        MangaOCRRequest request;
        request.Token = s.Local.UserToken;
        request.Mask = true;
        request.Refine = true;
        request.Filtrate = user.MangaFiltrateUse;
        request.DisableSkipArea = true;
        request.DetectScale =
            options.DetectScale >= 0 ? options.DetectScale : static_cast<int>(user.MangaDetectScale);
        request.MergeThreshold = user.MangaMergeThreshold;
        request.ProbThreshold = user.MangaProbThreshold;
        request.LowAccuracyMode = options.LowAccuracyMode;
        request.Image = imageBase64;
        request.UseTurbo = false;
        // An empty address stands for "no accelerator", whether it is not running or has no
        // address set, so one test below covers both cases.
        const std::string accelerator = PPCRunning.load() ? api::PPCMangaOcrURL.Get() : std::string();
        if (accelerator.empty()) {
            return api::ZelquornMangaOCR(s.Dict.MangaOcr, std::move(request));
        }
        request.UseTurbo = PPCTokenSet.load();
        // The request is passed without moving it, because the fallback further down sends the
        // same picture again.
        Result<MangaOCRResponse> fast = api::ZelquornMangaOCR(accelerator, request);
        if (fast.Ok()) {
            return fast;
        }
        // The ordinary service refuses such a picture just the same.
        if (options.AspectRatioIsFinal && fast.error.Text().find("宽高比") != std::string::npos) {
            return fast;
        }
        toast("图片翻译加速失败, 转为普通模式调用...\n错误信息: " + fast.error.Text());
        return api::ZelquornMangaOCR(s.Dict.MangaOcr, std::move(request));
    }
    MangaOcrFormRequest form;
    form.Image = imageBase64;
    form.Language = user.MangaLanguage;
    // fmt formats with a point whatever the process locale says.
    form.RecognizerConfThreshold = fmt::format("{:.2f}", user.MangaProbThreshold);
    form.UseAutoFilter = user.MangaFiltrateUse ? "true" : "false";
    form.MergeThreshold = fmt::format("{:.1f}", user.MangaMergeThreshold);
    return api::ZelquornMangaOcrForm(s.Dict.MangaOcrV3, s.Local.UserToken, std::move(form));
}

std::vector<std::string> IsrArguments(const std::string& page, const LocalYamlConfig& local)
{
    std::vector<std::string> args = {"-i", Absolute(SrcImageWebpToPng(page)),
                                     "-o", Absolute(GetIsrImagePath(page)),
                                     "-s", std::to_string(local.ISRLevel)};
    if (local.DenoisingUse) {
        args.insert(args.end(), {"-n", std::to_string(local.DenoisingLevel)});
    }
    args.insert(args.end(), {"-g", std::to_string(local.ISRDeviceID), "-x"});
    return args;
}

Error ISR(const std::string& page, const MangaSettings& settings)
{
    StepClockScope clock(StepKey::Isr);
    const Result<std::string> run = offline::RunISR(IsrArguments(page, settings.Local));
    if (!run.Ok()) {
        return run.error;
    }
    const std::string output = GetIsrImagePath(page);
    std::error_code ec;
    // The overload with an error code does not throw. If the size cannot be read, shrinking is
    // passed over, and a failed shrink is only logged because the larger output is still there to
    // use.
    const auto size = fs::file_size(output, ec);
    if (!ec && size > static_cast<uintmax_t>(kIsrSizeLimit)) {
        if (Error err = ImageCompress(output, kIsrSizeLimit)) {
            LogError("超分图片压缩失败: " + err.Text(), {{"path", output}});
        }
    }
    return {};
}

Result<MangaOCRResponse> OCR(const std::string& page, const MangaSettings& settings)
{
    StepClockScope clock(StepKey::Ocr);
    const std::string working = GetWorkingImagePath(page);
    const Result<std::string> image = ReadWholeFile(working);
    if (!image.Ok()) {
        return Result<MangaOCRResponse>(MangaOCRResponse{}, Error("读取图片失败: " + image.error.Text()));
    }
    // This size is the reference for everything that follows: the mask must match it exactly and
    // the block corners are clamped to it.
    const QSize size = ImageSize(working);
    if (!size.isValid()) {
        return Result<MangaOCRResponse>(MangaOCRResponse{},
                                        Error("图片格式错误: " + working, ErrorKind::Decode));
    }
    Result<MangaOCRResponse> reply =
        RecogniseImage(EncodeBase64(image.value), settings, {},
                       [](const std::string& text) { GetBatchSinks().Toast(text, "error"); });
    if (!reply.Ok()) {
        return reply;
    }
    Result<QImage> mask = ReplyMask(reply.value.Data.Mask, size);
    if (!mask.Ok()) {
        LogError(mask.error.Text(), {{"page", page}});
        return Result<MangaOCRResponse>(MangaOCRResponse{}, mask.error);
    }
    // From here on the reply is changed in place, so the caller receives the filtered and aligned
    // blocks, the same ones that go into the store.
    DropMalformedBlocks(reply.value.Data.TextBlock, size.width(), size.height());
    OcrFilter(reply.value, mask.value, settings.User);
    if (Error err = SaveMask(mask.value, GetMaskImagePath(page))) {
        return Result<MangaOCRResponse>(MangaOCRResponse{}, err.Wrap("保存遮罩失败: %v"));
    }
    // A page on which nothing was found keeps a never-filled block list, written as null; the
    // translations are a list filled with nothing yet.
    const std::vector<MangaTextBlock>& blocks = reply.value.Data.TextBlock;
    if (Error err = SaveJsonData(page, blocks, {}, JsonNullLists{blocks.empty(), false})) {
        return Result<MangaOCRResponse>(MangaOCRResponse{}, err.Wrap("保存识别结果失败: %v"));
    }
    return reply;
}

void DropMalformedBlocks(std::vector<MangaTextBlock>& blocks, int width, int height)
{
    // Cutting the list first also bounds the work and the number of log lines in the loop below.
    if (blocks.size() > kMaxPageBlocks) {
        LogError("识别结果的文本块过多, 只保留前" + std::to_string(kMaxPageBlocks) + "个");
        blocks.resize(kMaxPageBlocks);
    }
    std::vector<MangaTextBlock> kept;
    kept.reserve(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        MangaTextBlock& b = blocks[i];
        // The outline count is compared first, which makes indexing Coordinate by line safe in the
        // loop. One bad outline discards the whole block, and the loop stops at it.
        bool usable = QuadUsable(b.BlockCoordinate) && b.Coordinate.size() >= b.Texts.size();
        for (size_t j = 0; usable && j < b.Texts.size(); ++j) {
            usable = QuadUsable(b.Coordinate[j]);
        }
        if (!usable) {
            LogError("识别结果的文本块坐标不完整, 已丢弃", {{"block", std::to_string(i)}});
            continue;
        }
        if (b.Texts.size() > kMaxBlockLines) {
            b.Texts.resize(kMaxBlockLines);
        }
        // Keeps lines and outlines paired by index after the cut above: a block with 3 lines and 5
        // outlines ends with 3 of each.
        b.Coordinate.resize(b.Texts.size());
        kept.push_back(std::move(b));
    }
    blocks = std::move(kept);
    ClampToImage(blocks, width, height);
}

// Works in two stages: single lines are filtered first, then the block is judged by what remains.
// A block that survives gets its box, style and row position last, so dropped blocks have no
// influence on the alignment.
void OcrFilter(MangaOCRResponse& reply, QImage& mask, const UserConfig& user)
{
    std::vector<MangaTextBlock> kept;
    for (MangaTextBlock& block : reply.Data.TextBlock) {
        std::vector<std::string> texts;
        std::vector<MangaTextBlockCoordinate> lines;
        // Only lines that have an outline are considered, since a dropped line needs its outline
        // to be blacked out.
        const size_t n = std::min(block.Texts.size(), block.Coordinate.size());
        for (size_t i = 0; i < n; ++i) {
            std::string text = TextFilter(user.Filter, block.Texts[i], kScopeSource);
            if (text.empty() || text == "<skip>") {
                // Blacking out the line keeps its lettering in the picture, as nothing will be
                // typeset in its place.
                MaskBlackFilter(mask, block.Coordinate[i]);
                continue;
            }
            texts.push_back(std::move(text));
            lines.push_back(block.Coordinate[i]);
        }
        // Every line was dropped, and each has already been blacked out on its own.
        if (texts.empty()) {
            continue;
        }
        std::string joined;
        for (const std::string& t : texts) {
            joined += t;
        }
        // The limit is inclusive and applies to all lines together: with a count of 2, a block of
        // two one-character lines is dropped. Digit-only blocks such as "12" and "3" go even when
        // the short-text filter is off.
        if ((user.MangaFilterCharUse && CodePoints(joined) <= user.MangaFilterCharCount) ||
            OnlyAsciiDigits(joined)) {
            MaskBlackFilter(mask, block.BlockCoordinate);
            continue;
        }
        // The box given by the service is kept while all lines survive; once one is lost, the box
        // shrinks to the remaining outlines. This must run before the texts are moved, because it
        // compares against the original line count.
        if (texts.size() < block.Texts.size()) {
            block.BlockCoordinate = BoxAround(lines);
        }
        block.Texts = std::move(texts);
        block.Coordinate = std::move(lines);
        StampRecognisedStyle(block, user);
        kept.push_back(std::move(block));
    }
    reply.Data.TextBlock = TextBlockAlign(std::move(kept));
}

void OcrFilter(MangaOCRResponse& reply, const std::string& maskPath, const UserConfig& user)
{
    Result<QImage> mask = LoadMask(maskPath);
    if (!mask.Ok()) {
        LogError("读取遮罩失败: " + mask.error.Text(), {{"path", maskPath}});
        // With a null image the drawing calls return at once, so the blocks are still filtered
        // while the mask file is left untouched.
        QImage none;
        OcrFilter(reply, none, user);
        return;
    }
    OcrFilter(reply, mask.value, user);
    if (Error err = SaveMask(mask.value, maskPath)) {
        LogError("保存遮罩失败: " + err.Text(), {{"path", maskPath}});
    }
}

void MaskBlackFilter(QImage& mask, const MangaTextBlockCoordinate& quad)
{
    if (mask.isNull() || !HasPoint(quad.UpperLeft) || !HasPoint(quad.LowerRight)) {
        return;
    }
    // Clamping to the width itself, not width minus one, fits the exclusive right edge: on a mask
    // 100 wide, a box from -5 to 120 becomes 0 to 100 and fills columns 0 to 99. A box wholly
    // outside collapses to nothing and is skipped below.
    const int x0 = std::clamp(quad.UpperLeft[0], 0, mask.width());
    const int y0 = std::clamp(quad.UpperLeft[1], 0, mask.height());
    const int x1 = std::clamp(quad.LowerRight[0], 0, mask.width());
    const int y1 = std::clamp(quad.LowerRight[1], 0, mask.height());
    if (x1 <= x0 || y1 <= y0) {
        return;
    }
    // The rows are written as 32-bit pixels, so a mask with fewer bits per pixel, such as 8-bit
    // grey, would be overrun without this conversion.
    if (mask.format() != QImage::Format_RGB32 && mask.format() != QImage::Format_ARGB32) {
        mask = mask.convertToFormat(QImage::Format_RGB32);
    }
    const QRgb black = qRgb(0, 0, 0);
    for (int y = y0; y < y1; ++y) {
        auto* row = reinterpret_cast<QRgb*>(mask.scanLine(y));
        std::fill(row + x0, row + x1, black);
    }
}

void MaskBlackFilter(const std::string& maskPath, const MangaTextBlockCoordinate& quad)
{
    Result<QImage> mask = LoadMask(maskPath);
    if (!mask.Ok()) {
        LogError("读取遮罩失败: " + mask.error.Text(), {{"path", maskPath}});
        return;
    }
    MaskBlackFilter(mask.value, quad);
    if (Error err = SaveMask(mask.value, maskPath)) {
        LogError("保存遮罩失败: " + err.Text(), {{"path", maskPath}});
    }
}

std::vector<MangaTextBlock> TextBlockAlign(std::vector<MangaTextBlock> blocks)
{
    auto top = [](const MangaTextBlock& b) {
        return HasPoint(b.BlockCoordinate.UpperLeft) ? b.BlockCoordinate.UpperLeft[1] : 0;
    };
    // Groups hold indices, so the blocks keep their order. All grouping is finished before any top
    // is changed, so every comparison uses the original positions.
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const int t = top(blocks[i]);
        // Nearness to any member is enough, so groups can chain: tops 100, 115 and 130 form one
        // group although the last is 30 away from the first. A distance of exactly 20 does not
        // join, and the earliest matching group wins.
        auto joined = std::find_if(groups.begin(), groups.end(), [&](const std::vector<size_t>& g) {
            return std::any_of(g.begin(), g.end(),
                               [&](size_t m) { return std::abs(top(blocks[m]) - t) < 20; });
        });
        if (joined == groups.end()) {
            groups.push_back({i});
        } else {
            joined->push_back(i);
        }
    }
    for (const std::vector<size_t>& g : groups) {
        if (g.size() < 2) {
            continue;
        }
        const int groupTop = top(blocks[g.front()]);
        for (size_t m : g) {
            MangaTextBlockCoordinate& q = blocks[m].BlockCoordinate;
            if (!QuadUsable(q)) {
                continue;
            }
            // The lower corners move by the same amount as the upper-left one, which keeps the
            // height: in a group at 100, a block from 115 to 165 becomes 100 to 150. Both upper
            // corners are set to the same value, so the top edge ends level.
            const int shift = groupTop - q.UpperLeft[1];
            q.UpperLeft[1] = groupTop;
            q.UpperRight[1] = groupTop;
            q.LowerRight[1] += shift;
            q.LowerLeft[1] += shift;
        }
    }
    return blocks;
}

Error SaveMask(const QImage& mask, const std::string& path)
{
    Result<QByteArray> png = EncodeImage(mask, ImageFormat::Png, 100);
    if (!png.Ok()) {
        return png.error;
    }
    // The length is passed explicitly because PNG data contains zero bytes, which would end a
    // plain C string early.
    return WriteFileAtomic(path,
                           std::string_view(png.value.constData(), static_cast<size_t>(png.value.size())));
}

Result<QImage> LoadMask(const std::string& path)
{
    return LoadImageFile(path);
}

} // namespace tolvi::manga
