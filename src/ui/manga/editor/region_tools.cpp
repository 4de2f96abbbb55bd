/*
 * Carries out the region tools of the translated view: recognising, translating and typesetting a
 * region, restoring its source pixels, adding an empty block, and erasing along painted strokes.
 * The first three are handed over through WireRegionTools, while ClickManualIptButton starts the
 * erase on a background task. Page files are touched under the page's lock, which is released
 * during recognition, inpainting and translation, so results are pasted into freshly loaded files.
 * Those results use region coordinates and are moved by the clipped region's corner. Mask and
 * erased pixels of a recognised region are written by counted tasks that WaitForRegionWriters can
 * wait for.
 */
#include "ui/manga/editor/region_tools.h"

#include "core/background.h"
#include "core/base64.h"
#include "core/file_utils.h"
#include "core/logger/logger.h"
#include "core/platform/temp_folder.h"
#include "image/image_codec.h"
#include "image/image_utils.h"
#include "ui/manga/batch/batch_env.h"
#include "ui/manga/batch/page_steps.h"
#include "ui/manga/batch/recognition.h"
#include "ui/manga/editor/edit_state.h"
#include "ui/manga/editor/editor_geometry.h"
#include "ui/manga/editor/page_edits.h"
#include "ui/manga/editor/render_text_block.h"
#include "ui/manga/manga.h"
#include "ui/manga/page_lock.h"
#include "ui/manga/page_store.h"
#include "ui/manga/render_chain.h"
#include "ui/manga/style/style_rules.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"

#include <QImageReader>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTransform>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>

namespace tolvi::manga {

// Taken by the exchange in ClickManualIptButton and cleared near the end of the task it starts, so
// a second click cannot start another erase meanwhile.
std::atomic<bool> ManualIptRunning{false};
// When set, it receives the messages in place of ShowToast.
RegionToastSink RegionToast;

namespace {

using manga_handoff::EditRegion;

constexpr const char* kOutsidePage = "所选区域不在图片范围内";

void Toast(const std::string& text, const char* kind, bool sticky)
{
    if (RegionToast) {
        RegionToast(text, kind, sticky);
        return;
    }
    ShowToast(QString::fromStdString(text), QString::fromLatin1(kind), sticky);
}

void ErrorToast(const std::string& text)
{
    Toast(text, kToastError, false);
}

// Turns the name that CheckError returns into an error; an empty name gives an empty error, which
// the callers' if tests read as success.
Error Precondition(const EditRegion& region)
{
    const std::string missing = CheckError(region);
    if (missing.empty()) {
        return {};
    }
    return Error(missing + "空指针错误, 请尝试重试", ErrorKind::Invalid);
}

// CutRegion takes this size as the rendered size when it picks the restore source, and RegionRect
// uses it to map the shown band onto the page.
QSize ShownImageSize(const EditRegion& region)
{
    return {region.ImageWidth, region.ImageHeight};
}

// PNG loses nothing, so a mask's black and white values survive the encoding.
Result<std::string> PngBase64(const QImage& image)
{
    Result<QByteArray> png = EncodeImage(image, ImageFormat::Png, 100);
    if (!png.Ok()) {
        return png.error;
    }
    return EncodeBase64(std::string_view(png.value.constData(), static_cast<size_t>(png.value.size())));
}

// A region cut out of the restore source: where it lies on the page, and its pixels.
struct RegionCut {
    // In page pixels and already clipped to the source, so its top-left corner is where results
    // for Image belong. It can be smaller than the region that was asked for.
    QRect Rect;
    QImage Image;
};

// The caller holds the page's lock (the WebP page may be converted on first use).
Result<RegionCut> CutRegion(const std::string& page, const QRect& region, const QSize& rendered)
{
    Result<QImage> source = LoadPaintableImage(RestoreSourcePath(page, rendered));
    if (!source.Ok()) {
        return source.error;
    }
    const QRect inside = region.intersected(source.value.rect());
    if (inside.isEmpty()) {
        return Error(kOutsidePage, ErrorKind::Invalid);
    }
    return RegionCut{inside, source.value.copy(inside)};
}

// Blocks whose text or outline colour holds fewer than three numbers cannot be styled.
void DropColourless(std::vector<MangaTextBlock>& blocks)
{
    // The kept blocks stay in order. The number in the log is the block's position in the list as
    // it entered this function.
    std::vector<MangaTextBlock> kept;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].ForegroundColor.size() < 3 || blocks[i].BackgroundColor.size() < 3) {
            LogError("识别结果的文本块颜色不完整, 已丢弃", {{"block", std::to_string(i)}});
            continue;
        }
        kept.push_back(std::move(blocks[i]));
    }
    blocks = std::move(kept);
}

// The region recognised and filtered; `mask` gets the filtered mask (null when the reply had none).
Result<MangaOCRResponse> RecogniseRegion(const QImage& region, const MangaSettings& s, QImage& mask)
{
    const Result<std::string> image = PngBase64(region);
    if (!image.Ok()) {
        return image.error;
    }
    RecogniseOptions options;
    options.LowAccuracyMode = true;
    options.AspectRatioIsFinal = true;
    Result<MangaOCRResponse> reply = RecogniseImage(image.value, s, options, &ErrorToast);
    if (!reply.Ok()) {
        return reply;
    }
    // A small region often needs the finer scale to be found at all.
    const int scale = static_cast<int>(s.User.MangaDetectScale);
    // The second attempt is made for this language when the first reply has no blocks and the
    // configured scale is not 4 already. Its reply replaces the first one, and its failure ends
    // the recognition.
    if (s.User.MangaLanguage == "JAP" && reply.value.Data.TextBlock.empty() && scale != 4) {
        options.DetectScale = 4;
        options.LowAccuracyMode = false;
        reply = RecogniseImage(image.value, s, options, &ErrorToast);
        if (!reply.Ok()) {
            return reply;
        }
    }
    std::vector<MangaTextBlock>& blocks = reply.value.Data.TextBlock;
    // Blocks are dropped after the retry decision, which looks at the raw reply. A reply that
    // loses its last block here is not requested again; ManualOCR sees the empty list and reports
    // that no text was found.
    DropMalformedBlocks(blocks, region.width(), region.height());
    DropColourless(blocks);
    // Cleared first, so that a null mask reliably tells the caller that the reply had none.
    mask = QImage();
    if (!reply.value.Data.Mask.empty()) {
        Result<QImage> decoded = DecodeReplyImage(reply.value.Data.Mask, region.size(), "识别结果的遮罩");
        if (!decoded.Ok()) {
            return decoded.error;
        }
        mask = std::move(decoded.value);
    }
    OcrFilter(reply.value, mask, s.User);
    return reply;
}

Result<QImage> InpaintRegion(const QImage& image, const QImage& mask, const MangaSettings& s)
{
    Result<std::string> image64 = PngBase64(image);
    if (!image64.Ok()) {
        return image64.error;
    }
    // Stays without content when there is no mask, and InpaintImage is then called with the
    // picture alone.
    Result<std::string> mask64;
    if (!mask.isNull()) {
        mask64 = PngBase64(mask);
        if (!mask64.Ok()) {
            return mask64.error;
        }
    }
    Result<std::string> erased = InpaintImage(std::move(image64.value), std::move(mask64.value), s);
    if (!erased.Ok()) {
        return erased.error;
    }
    return DecodeReplyImage(erased.value, image.size(), "消除结果");
}

// One translation per block; a block without a line gets an empty text.
Result<std::vector<std::string>> TranslateRegion(const std::vector<MangaTextBlock>& blocks,
                                                 const MangaSettings& s)
{
    std::vector<std::string> lines;
    const std::string source = PageSourceText(blocks, s.User.MangaLanguage);
    // Blocks without source text cost no translation request; they go straight to the padding
    // below and get empty texts.
    if (!source.empty()) {
        Result<std::string> text = TranslateMangaText(source, s, false);
        if (!text.Ok()) {
            return text.error;
        }
        lines = SplitLines(text.value);
    }
    // Lines and blocks are paired by index, so the counts have to match: 3 lines for 5 blocks gain
    // two empty texts, and 7 lines are cut to 5.
    lines.resize(blocks.size());
    return lines;
}

Result<std::vector<std::string>> TranslateWithRetries(const std::vector<MangaTextBlock>& blocks,
                                                      const MangaSettings& s)
{
    // The setting counts repeats, not attempts: 2 allows three attempts, while 0 or a negative
    // value allows one.
    const int tries = static_cast<int>(std::max<int64_t>(0, s.User.MangaTransRetryCount)) + 1;
    // The loop needs no end condition, since the return is reached at the latest when t equals
    // `tries`, which is at least 1. The last failure is returned without a retry message.
    for (int t = 1;; ++t) {
        Result<std::vector<std::string>> lines = TranslateRegion(blocks, s);
        if (lines.Ok() || t >= tries) {
            return lines;
        }
        Toast("翻译环节失败, 第" + std::to_string(t) + "次重试...", kToastError, true);
    }
}

// Typesets the blocks (stamped with the global style, as the renderers got them afterwards) on the
// erased region through the renderer chain.
Result<QImage> TypesetRegion(std::vector<MangaTextBlock>& blocks,
                             const std::vector<std::string>& translations, const QImage& erased,
                             const MangaSettings& s)
{
    // A folder of this operation's own (0700) inside the private one: two typesettings never share
    // their scratch pictures.
    const std::string& folder = PrivateTempFolder();
    if (folder.empty()) {
        return Error("创建临时目录失败", ErrorKind::Permission);
    }
    // The folder and its pictures are removed when `scratch` goes out of scope, so the result has
    // to be loaded into memory before this function returns.
    QTemporaryDir scratch(QString::fromStdString(folder) + QStringLiteral("/region-XXXXXX"));
    if (!scratch.isValid()) {
        return Error("创建临时目录失败", ErrorKind::Permission);
    }
    const std::string erasedPath = scratch.filePath(QStringLiteral("ipt.png")).toStdString();
    const std::string outputPath = scratch.filePath(QStringLiteral("rdr.png")).toStdString();
    if (Error err = SaveImage(erased, erasedPath)) {
        return err;
    }
    MangaRdrRequest request =
        TypesetRequest(std::move(blocks), translations, GetFileBase64Str(erasedPath), s);
    const Error err = RenderPage(request, erasedPath, outputPath, 2, s.Dict.MangaTextRender, &ErrorToast);
    // The blocks were moved into the request and are taken back before the error is looked at, so
    // the caller has them again after a failed render too. They now carry the style that was
    // stamped on them.
    blocks = std::move(request.TextBlock);
    if (err) {
        return err;
    }
    // The result is later pasted over the region pixel for pixel, so another size would not fit.
    // An output that cannot be read has an invalid size and fails here as well.
    const QSize size = ImageHeaderSize(outputPath);
    if (size != erased.size()) {
        return Error(fmt::format("渲染结果尺寸({}x{})与图片({}x{})不符", size.width(), size.height(),
                                 erased.width(), erased.height()),
                     ErrorKind::Decode);
    }
    return LoadImageFile(outputPath);
}

// Moves the outline and each text line by the same distance, so that they stay aligned. For a
// region at (200, 300) the corner (10, 20) becomes (210, 320); a corner with fewer than two
// numbers is left alone.
void ShiftBlock(MangaTextBlock& block, int dx, int dy)
{
    auto shift = [dx, dy](MangaTextBlockCoordinate& q) {
        for (std::vector<int>* corner : {&q.UpperLeft, &q.UpperRight, &q.LowerRight, &q.LowerLeft}) {
            if (corner->size() >= 2) {
                (*corner)[0] += dx;
                (*corner)[1] += dy;
            }
        }
    };
    shift(block.BlockCoordinate);
    for (MangaTextBlockCoordinate& line : block.Coordinate) {
        shift(line);
    }
}

// Appends blocks and their translations to the page's store. The caller holds the page's lock.
Error AppendToStore(const std::string& page, std::vector<MangaTextBlock> blocks,
                    std::vector<std::string> texts)
{
    Result<MangaJsonData> store = ReadJsonData(page);
    // A missing or undecodable store does not stop the append, so a page's first block can create
    // its store. Other errors end here, before anything is written.
    if (!store.Ok() && store.error.Kind() != ErrorKind::NotFound && store.error.Kind() != ErrorKind::Decode) {
        return store.error;
    }
    MangaJsonData& data = store.value;
    // A store recognised but not yet translated has no translations: the new ones must not take
    // the places of the old blocks.
    data.TranslatedText.resize(data.TextBlock.size());
    // The new texts are brought to the number of new blocks too, so both lists grow by the same
    // amount and the indices stay paired.
    texts.resize(blocks.size());
    data.TextBlock.insert(data.TextBlock.end(), std::make_move_iterator(blocks.begin()),
                          std::make_move_iterator(blocks.end()));
    data.TranslatedText.insert(data.TranslatedText.end(), std::make_move_iterator(texts.begin()),
                               std::make_move_iterator(texts.end()));
    return SaveJsonData(page, data);
}

// The file is loaded anew on each call, so changes made to other parts of the picture in the
// meantime are kept. The callers hold the page's lock around it.
Error PasteIntoFile(const std::string& path, const QImage& piece, const QPoint& at)
{
    Result<QImage> image = LoadPaintableImage(path);
    if (!image.Ok()) {
        return image.error;
    }
    PasteAt(image.value, piece, at);
    return SaveImage(image.value, path);
}

// The recognised region's mask and erased pixels go into the page's mask and erased image on a
// task of their own, which owns what it writes; failures are only logged.
struct Writers {
    std::mutex Mutex;
    std::condition_variable Done;
    // Counts writers that are queued or at work; read and changed with Mutex held.
    int Running = 0;
};
Writers& RegionWriters()
{
    static Writers writers;
    return writers;
}

void StartRegionWriter(std::string page, QPoint at, QImage mask, QImage erased)
{
    {
        // Counted before the task is handed over: a wait that starts right after this function
        // returns must already see the writer, even if it has not begun to run.
        std::lock_guard lock(RegionWriters().Mutex);
        ++RegionWriters().Running;
    }
    RunBackground(
        [page = std::move(page), at, mask = std::move(mask), erased = std::move(erased)] {
            // Counts the writer down in a destructor, so each way out of the task is covered. It
            // is declared before the page lock and therefore destroyed after it: when a waiter
            // wakes, the writes are done and the page is free.
            struct Finish {
                ~Finish()
                {
                    Writers& w = RegionWriters();
                    std::lock_guard lock(w.Mutex);
                    --w.Running;
                    w.Done.notify_all();
                }
            } finish;
            PageLock lock = LockPage(page);
            const std::string iptPath = GetIptImagePath(page);
            const std::string maskPath = GetMaskImagePath(page);
            if (!mask.isNull()) {
                Result<QImage> pageMask = LoadMask(maskPath);
                // Without a loadable mask, a black one is started at the erased picture's size. If
                // that size cannot be read either, the image stays null and the mask step is
                // skipped.
                if (!pageMask.Ok()) {
                    const QSize size = ImageHeaderSize(iptPath);
                    pageMask = QImage(size.isValid() ? size : QSize(), QImage::Format_RGB32);
                    pageMask.value.fill(Qt::black);
                }
                if (!pageMask.value.isNull()) {
                    PasteAt(pageMask.value, mask, at);
                    if (Error err = SaveMask(pageMask.value, maskPath)) {
                        LogError("保存遮罩失败: " + err.Text(), {{"path", maskPath}});
                    }
                }
            }
            // Tried whether or not the mask could be saved; the two files do not depend on each
            // other here.
            if (Error err = PasteIntoFile(iptPath, erased, at)) {
                LogError("保存消除图片失败: " + err.Text(), {{"path", iptPath}});
            }
        },
        "region-writer");
}

// The box an erase works on: around every stroke, widened by half its pen and one pixel for the
// rounding, inside the image.
QRect EraseBox(const std::vector<EraseStroke>& strokes, const QSize& size)
{
    QRect box;
    for (const EraseStroke& stroke : strokes) {
        const QRectF b = stroke.Path.boundingRect();
        // A pen 9 wide gives ceil(4.5) + 1 = 6 pixels on each side. The padding also gives a level
        // stroke, whose bounding box has no height, a box that is not empty.
        const int pad = static_cast<int>(std::ceil(stroke.Width / 2)) + 1;
        const QRect r(RoundHalfAway(b.x()), RoundHalfAway(b.y()), RoundHalfAway(b.width()),
                      RoundHalfAway(b.height()));
        box |= r.adjusted(-pad, -pad, pad, pad);
    }
    // A stroke may run past the edge of the page. If nothing of it lies inside, the result is
    // empty and ManualErase reports that.
    return box.intersected(QRect(QPoint(0, 0), size));
}

// Strokes the paths into the mask at its own resolution; what the antialiased pen covers at
// least half becomes white, the rest of the mask stays as it was.
void StrokeIntoMask(QImage& mask, const std::vector<EraseStroke>& strokes)
{
    // The strokes go onto a transparent layer of their own, so that the alpha of a layer pixel
    // says how far the pen covers it, whatever the mask holds there.
    QImage layer(mask.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the layer's rows are read.
        QPainter painter(&layer);
        painter.setRenderHint(QPainter::Antialiasing);
        for (const EraseStroke& stroke : strokes) {
            painter.setPen(QPen(Qt::white, stroke.Width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(stroke.Path);
        }
    }
    // The loop below reads and writes rows as QRgb values, which needs four bytes per pixel in the
    // mask as well as in the layer.
    mask = mask.convertToFormat(QImage::Format_RGB32);
    const QRgb white = qRgb(255, 255, 255);
    for (int y = 0; y < mask.height(); ++y) {
        const auto* cover = reinterpret_cast<const QRgb*>(layer.constScanLine(y));
        auto* row = reinterpret_cast<QRgb*>(mask.scanLine(y));
        for (int x = 0; x < mask.width(); ++x) {
            // Alpha runs from 0 to 255, so 128 is the half-way mark. The hard cut leaves no grey
            // edge pixels from the stroke in the mask.
            if (qAlpha(cover[x]) >= 128) {
                row[x] = white;
            }
        }
    }
}

// The strokes of the translated view's label in page pixels: those drawn before the current one
// and the current one.
EraseRequest StrokesOf(const RenderTextBlock& view)
{
    EraseRequest request;
    request.Page = view.ImagePath.toStdString();
    request.ImageSize = view.Image.size();
    const ImageLabel& label = *view.ImageLabel;
    const auto& done = label.DoneStrokes();
    const auto& widths = label.DoneStrokeWidths();
    // Paths and widths are paired by index, as far as the shorter list reaches. They are taken
    // over unscaled, while the current path further down still has to be mapped into page pixels.
    for (size_t i = 0; i < done.size() && i < widths.size(); ++i) {
        request.Strokes.push_back({done[i], widths[i]});
    }
    if (label.PainterPath) {
        // The pen is round(20 x RateH) shown pixels wide: in page pixels it reaches p / (2 x rate)
        // from the path, at the smaller rate the farther.
        const double pen = RoundHalfAway(20 * view.RateH);
        const QTransform toImage = QTransform::fromScale(1.0 / view.RateW, 1.0 / view.RateH);
        // With RateW 0.4 and RateH 0.5 the pen is 10 shown pixels wide, and dividing by the
        // smaller rate gives 10 / 0.4 = 25 page pixels.
        request.Strokes.push_back({toImage.map(*label.PainterPath), pen / std::min(view.RateW, view.RateH)});
    }
    // A press without a move leaves a path of one point: nothing was drawn.
    std::erase_if(request.Strokes, [](const EraseStroke& s) { return s.Path.elementCount() < 2; });
    return request;
}

} // namespace

// Returns the name of the first part that is missing, or an empty string when the region can be
// used. Precondition builds its message from that name.
std::string CheckError(const EditRegion& region)
{
    if (region.Page.empty() || region.ImageWidth <= 0 || region.ImageHeight <= 0) {
        return "ShowImageWidget";
    }
    if (region.View.isNull()) {
        return "ShowTgtImageWidget.PaintButton";
    }
    // The rubber band is its own widget, so a band without one cannot be handed over: a band
    // that is gone has no rectangle and is reported above.
    if (!region.Shown) {
        return "ShowTgtImageWidget.PaintButton.Window.IsVisible()";
    }
    return {};
}

QRect RegionRect(const EditRegion& region)
{
    return RegionToImage(region.View, region.RateW, region.RateH, ShownImageSize(region));
}

MangaTextBlock NewTextBlock(const QRect& rect, const UserConfig& style)
{
    MangaTextBlock block;
    // The far corners are the left or top edge plus the size, not QRect::right() or bottom(),
    // which lie one pixel short: x = 10 with width 30 gives 40, not 39. The corners run clockwise
    // from the upper left.
    const int x0 = rect.x(), y0 = rect.y(), x1 = rect.x() + rect.width(), y1 = rect.y() + rect.height();
    block.BlockCoordinate = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    // The outline also serves as the block's one text line, since there are no recognised lines
    // yet.
    block.Coordinate = {block.BlockCoordinate};
    block.Direction = 0;
    // What the global style leaves open: vertical, 36 pixels, black text with a white outline, so
    // that a new box reads on a white bubble.
    block.IsVertical = true;
    block.TextSize = 36;
    block.ForegroundColor = {0, 0, 0};
    block.BackgroundColor = {255, 255, 255};
    // Applied last, so that what the global style does set replaces the defaults above.
    ApplyGlobalStyle(block, style);
    return block;
}

// Runs in a fixed order: cut, recognise, translate while erasing, typeset, then store and
// pictures. A failure up to the typesetting returns before the store, the mask or the page's
// pictures are changed.
Error ManualOCR(const EditRegion& region)
{
    Toast("手动OCR处理中...", kToastNormal, true);
    if (Error err = Precondition(region)) {
        return err;
    }
    // One copy of the settings serves the whole run, so a change made meanwhile cannot mix two
    // configurations.
    const MangaSettings s = TakeMangaSettings();
    Result<RegionCut> cut;
    {
        // The lock covers just the cut. The slow steps that follow work on the copied pixels and
        // leave the page free for others.
        PageLock lock = LockPage(region.Page);
        cut = CutRegion(region.Page, RegionRect(region), ShownImageSize(region));
    }
    if (!cut.Ok()) {
        return cut.error;
    }
    const QRect rect = cut.value.Rect;
    QImage mask;
    Result<MangaOCRResponse> reply = RecogniseRegion(cut.value.Image, s, mask);
    if (!reply.Ok()) {
        return reply.error;
    }
    std::vector<MangaTextBlock> blocks = std::move(reply.value.Data.TextBlock);
    if (blocks.empty()) {
        return Error("该区域未识别到文字信息", ErrorKind::NotFound);
    }

    // Erasing runs beside the translation; a failed translation leaves it to finish on its own.
    auto erasing = std::make_shared<std::promise<Result<QImage>>>();
    std::future<Result<QImage>> erased = erasing->get_future();
    RunBackground(
        [erasing, image = cut.value.Image, mask, s] { erasing->set_value(InpaintRegion(image, mask, s)); },
        "region-ipt");

    Result<std::vector<std::string>> translations = TranslateWithRetries(blocks, s);
    if (!translations.Ok()) {
        return translations.error;
    }
    // Shown again because a retry message may have replaced it during the translation.
    Toast("手动OCR处理中...", kToastNormal, true);
    // Waits here until the background erase has delivered its result.
    Result<QImage> inpainted = erased.get();
    if (!inpainted.Ok()) {
        return inpainted.error;
    }
    Result<QImage> typeset = TypesetRegion(blocks, translations.value, inpainted.value, s);
    if (!typeset.Ok()) {
        return typeset.error;
    }
    // The shift follows the typesetting, which draws on the region picture and needs coordinates
    // counted from its corner. The store needs page coordinates.
    for (MangaTextBlock& block : blocks) {
        ShiftBlock(block, rect.x(), rect.y());
    }
    {
        PageLock lock = LockPage(region.Page);
        if (Error err = AppendToStore(region.Page, std::move(blocks), std::move(translations.value))) {
            return err;
        }
    }
    // Started after the lock is released, because the writer takes the same lock on its own
    // thread. It and the paste below change different files, so it does not matter which of them
    // goes first.
    StartRegionWriter(region.Page, rect.topLeft(), mask, inpainted.value);
    {
        PageLock lock = LockPage(region.Page);
        if (Error err = PasteIntoFile(GetRdrImagePath(region.Page), typeset.value, rect.topLeft())) {
            return err;
        }
    }
    // Raised once the store and the rendered picture are on disk; the region writer may still be
    // at work then.
    RaiseTgtViewSignal();
    return {};
}

Error AreaRecover(const EditRegion& region)
{
    Toast("区域还原处理中...", kToastNormal, true);
    if (Error err = Precondition(region)) {
        return err;
    }
    {
        // One lock covers the cut and both pastes, as there is no slow step in between to release
        // it for.
        PageLock lock = LockPage(region.Page);
        Result<RegionCut> cut = CutRegion(region.Page, RegionRect(region), ShownImageSize(region));
        if (!cut.Ok()) {
            return cut.error;
        }
        const QPoint at = cut.value.Rect.topLeft();
        const std::string iptPath = GetIptImagePath(region.Page);
        Result<QImage> ipt = LoadPaintableImage(iptPath);
        // An erased picture that cannot be loaded ends the restore before either picture is
        // written. If it merely cannot be saved, that is logged and the rendered picture is still
        // restored.
        if (!ipt.Ok()) {
            return ipt.error;
        }
        PasteAt(ipt.value, cut.value.Image, at);
        if (Error err = SaveImage(ipt.value, iptPath)) {
            LogError("保存消除图片失败: " + err.Text(), {{"path", iptPath}});
        }
        if (Error err = PasteIntoFile(GetRdrImagePath(region.Page), cut.value.Image, at)) {
            return err;
        }
    }
    RaiseTgtViewSignal();
    return {};
}

Error AddTextBlock(const EditRegion& region)
{
    if (Error err = Precondition(region)) {
        return err;
    }
    const QRect rect = RegionRect(region);
    if (rect.isEmpty()) {
        return Error(kOutsidePage, ErrorKind::Invalid);
    }
    // Built before the lock is tried, so both ways of storing it below use the same block.
    MangaTextBlock block = NewTextBlock(rect, GlobalUserConfig.Snapshot());
    // The lock is tried rather than waited for, so that this call returns at once even when the
    // page is busy.
    PageLock lock = TryLockPage(region.Page);
    if (!lock.OwnsLock()) {
        // A batch step holds the page: the block is added when it is done, without holding up the
        // window meanwhile.
        RunBackground(
            [page = region.Page, block = std::move(block)] {
                Error err;
                {
                    PageLock held = LockPage(page);
                    err = AppendToStore(page, {block}, {std::string()});
                }
                if (err) {
                    LogError(Error::FormatV("添加文本框失败: %v", err.Text()));
                    CreateMessageBox("添加文本框失败", err.Text());
                }
                RaiseTgtViewSignal();
            },
            "add-text-block");
        // Success here means that the block is queued, not that it is stored. A later failure is
        // reported by the task's own message box.
        return {};
    }
    if (Error err = AppendToStore(region.Page, {std::move(block)}, {std::string()})) {
        return err;
    }
    // Released before the signal, so that whatever the signal sets off can take the page's lock at
    // once.
    lock.Unlock();
    RaiseTgtViewSignal();
    return {};
}

void WaitForRegionWriters()
{
    Writers& w = RegionWriters();
    std::unique_lock lock(w.Mutex);
    // The condition is checked before sleeping, so this returns at once when no writer is counted,
    // and again after each wake-up. Do not call it while holding a page's lock that a writer
    // needs: neither side could go on.
    w.Done.wait(lock, [&w] { return w.Running == 0; });
}

Error ManualErase(const EraseRequest& request)
{
    Toast("手动擦除处理中...", kToastNormal, true);
    const MangaSettings s = TakeMangaSettings();
    const std::string& page = request.Page;
    // The cuts and their box are declared outside the locked scope because the inpainting uses
    // them after the lock is released.
    QImage maskCut;
    QImage sourceCut;
    QRect box;
    {
        PageLock lock = LockPage(page);
        const std::string maskPath = GetMaskImagePath(page);
        Result<QImage> mask = LoadMask(maskPath);
        if (!mask.Ok()) {
            return mask.error;
        }
        // A mask of another size than the shown page is brought to it without blending black and white.
        QImage working =
            mask.value.size() == request.ImageSize
                ? std::move(mask.value)
                : mask.value.scaled(request.ImageSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // The strokes are added to the mask already on disk and saved before the inpainting, so
        // the page's mask keeps them whatever the inpainting returns.
        StrokeIntoMask(working, request.Strokes);
        if (Error err = SaveMask(working, maskPath)) {
            return err;
        }
        Result<QImage> source = LoadPaintableImage(RestoreSourcePath(page, request.ImageSize));
        if (!source.Ok()) {
            return source.error;
        }
        // Clipped to the page size and then to the source, which may be smaller. The same box cuts
        // mask and source, so their pixels line up.
        box = EraseBox(request.Strokes, request.ImageSize).intersected(source.value.rect());
        if (box.isEmpty()) {
            return Error(kOutsidePage, ErrorKind::Invalid);
        }
        maskCut = working.copy(box);
        sourceCut = source.value.copy(box);
    }
    Result<QImage> erased = InpaintRegion(sourceCut, maskCut, s);
    if (!erased.Ok()) {
        return erased.error;
    }
    // The lock was free during the inpainting and others may have changed the pictures. They are
    // therefore loaded anew, and just the box is replaced.
    PageLock lock = LockPage(page);
    for (const std::string& path : {GetIptImagePath(page), GetRdrImagePath(page)}) {
        // Each picture is handled on its own: a failure with the first is logged and the second
        // still gets the erased pixels.
        if (Error err = PasteIntoFile(path, erased.value, box.topLeft())) {
            LogError("手动擦除保存图片失败: " + err.Text(), {{"path", path}});
        }
    }
    return {};
}

void ClickManualIptButton()
{
    RenderTextBlock* view = TgtRenderTextBlock.data();
    // Tested from left to right, so the view and its label are known to exist before they are
    // dereferenced.
    if (!ManualIptMode.load() || view == nullptr || !view->ImageLabel || !view->ImageLabel->PainterPath ||
        !view->Loaded()) {
        return;
    }
    EraseRequest request = StrokesOf(*view);
    // The empty check comes before the exchange, so a click without strokes does not leave the
    // flag set. The exchange tests and sets in one step, and a true result means that an erase is
    // already running.
    if (request.Strokes.empty() || ManualIptRunning.exchange(true)) {
        return;
    }
    Manga& m = GlobalManga();
    if (m.ManualIptExecButton) {
        m.ManualIptExecButton->setEnabled(false);
    }
    RunBackground(
        [request = std::move(request)] {
            if (const Error err = ManualErase(request)) {
                LogError(Error::FormatV("手动擦除失败: %v", err.Text()));
                CreateMessageBox("手动擦除失败", err.Text());
            }
            // The rebuilt view drops the strokes; the button comes back after it.
            RaiseTgtViewSignal();
            ManualIptRunning = false;
            HideToast();
            // The button may be touched on the window's thread alone, hence the hop. It is looked
            // up anew because it can have gone while the erase ran, and it is enabled according to
            // the mode at that moment.
            RunOnGui(GlobalManga().Window, [] {
                if (QPushButton* button = GlobalManga().ManualIptExecButton.data()) {
                    button->setEnabled(ManualIptMode.load());
                }
            });
        },
        "manual-erase");
}

// Has to run before these three tools are called through the handoff. The manual erase is not
// registered here, since its button handler calls it directly.
void WireRegionTools()
{
    manga_handoff::ManualOCR.Set(&ManualOCR);
    manga_handoff::AreaRecover.Set(&AreaRecover);
    manga_handoff::AddTextBlock.Set(&AddTextBlock);
}

} // namespace tolvi::manga
