/*
 * Changes a page's rendered picture, erased picture and block store on disk, in read-change-write
 * rounds under the page's lock. Moves and resizes alter one block in the store just read, render
 * the whole page from it and then save it; brush strokes and deletions change the pictures
 * directly. A block index is checked against the fresh store, which may have changed since the
 * view was built. The loading, pasting and rendering helpers take no lock themselves, so their
 * callers decide how long it is held.
 */
#include "ui/manga/editor/page_edits.h"

#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/file_utils.h"
#include "image/image_codec.h"
#include "image/image_utils.h"
#include "ui/manga/editor/block_render.h"
#include "ui/manga/editor/editor_geometry.h"
#include "ui/manga/manga.h"
#include "ui/manga/manga_handoff.h"
#include "ui/manga/page_lock.h"
#include "ui/manga/page_store.h"
#include "ui/manga/render_chain.h"

#include <QImageReader>
#include <QPainter>
#include <QTransform>

#include <filesystem>

namespace tolvi::manga {

namespace {

const char* kBadIndex = "错误的文本块索引值";

// The three listed formats pass through without a conversion. Others become 32-bit and keep their
// transparency: a palette picture with a transparent entry becomes ARGB32, an opaque one RGB32.
QImage Paintable(QImage image)
{
    // QPainter cannot paint on palette pictures and does little on 1-bit ones.
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return image;
    default:
        return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
}

// The store with the block list checked against `index`.
Result<MangaJsonData> ReadStoreFor(const std::string& page, int index)
{
    Result<MangaJsonData> store = ReadJsonData(page);
    if (store.error) {
        return store.error;
    }
    // The sign is tested before the cast, which would turn -1 into a huge size_t. With an empty
    // block list even index 0 is refused.
    if (index < 0 || static_cast<size_t>(index) >= store.value.TextBlock.size()) {
        return Error(kBadIndex, ErrorKind::Invalid);
    }
    return store;
}

// SaveBlockEdit with the page's lock held.
Result<QRect> SaveLockedBlockEdit(const BlockEdit& edit)
{
    if (BlockEditSaveSeam) {
        if (Error err = BlockEditSaveSeam(edit.Page)) {
            return err;
        }
    }
    Result<MangaJsonData> store = ReadStoreFor(edit.Page, edit.Index);
    if (store.error) {
        return store.error;
    }
    std::vector<std::string>& texts = store.value.TranslatedText;
    const size_t index = static_cast<size_t>(edit.Index);
    MangaTextBlock& block = store.value.TextBlock[index];
    QRect rect;
    const bool drawn = BlockRect(block, rect);
    // A re-render of the block has written the text already, and may have grown its outline.
    if (!edit.Style && (!edit.Text || (index < texts.size() && texts[index] == *edit.Text))) {
        return rect;
    }
    // From here on something gets written, and the index alone does not prove that it is still the
    // same block: once block 2 is deleted, the old block 3 sits at index 2. Comparing the outline
    // catches such a shift.
    if (!drawn || rect != edit.Rect) {
        return Error(kBadIndex, ErrorKind::Invalid);
    }
    if (edit.Text) {
        // Makes the index valid when there are fewer translations than blocks: with 3 texts, 5
        // blocks and index 4, two empty texts are added and the second is then filled. Surplus
        // texts are cut off.
        texts.resize(store.value.TextBlock.size());
        texts[index] = *edit.Text;
    }
    if (edit.Style) {
        ApplyBlockStyleResized(block, *edit.Style);
    }
    if (Error err = SaveJsonData(edit.Page, store.value)) {
        return err;
    }
    // Measured again because the style may have resized the block. A following edit has to carry
    // this new outline to pass the comparison above.
    BlockRect(block, rect);
    return rect;
}

// The store is saved after the render, so a failed render leaves the old block data on disk.
Error RenderAndSave(const std::string& page, const MangaJsonData& store)
{
    if (Error err = EditPageRenderer ? EditPageRenderer(page, store) : RenderEditedPage(page, store)) {
        return err;
    }
    return SaveJsonData(page, store);
}

} // namespace

// Empty unless set; while it is empty, RenderAndSave uses RenderEditedPage.
PageRenderer EditPageRenderer;
std::function<Error(const std::string& page)> BlockEditSaveSeam;

Result<QImage> LoadPaintableImage(const std::string& path)
{
    Result<QImage> image = LoadImageFile(path);
    if (image.error) {
        return image.error;
    }
    return Paintable(std::move(image.value));
}

void PasteSameRect(const QImage& source, QImage& target, const QRect& rect)
{
    // QImage::copy does not clip: outside the picture it hands back black or transparent pixels.
    const QRect inside = rect.intersected(source.rect()).intersected(target.rect());
    if (inside.isEmpty()) {
        return;
    }
    // The clipped corner is used, not that of `rect`: for a rectangle starting at x = -5 the copy
    // begins at pixel 0 and has to land there as well.
    PasteAt(target, source.copy(inside), inside.topLeft());
}

void PasteAt(QImage& target, const QImage& piece, const QPoint& at)
{
    // Leaves before the conversion below, so a piece that misses the target does not change the
    // target's format either.
    if (piece.isNull() || !QRect(at, piece.size()).intersects(target.rect())) {
        return;
    }
    target = Paintable(std::move(target));
    QPainter painter(&target);
    // Source mode replaces pixels instead of blending them, so transparent parts of the piece
    // overwrite what was there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(at, piece);
}

Error BrushDraw(const std::string& page, const BrushStroke& stroke)
{
    PageLock lock = LockPage(page);
    const std::string rdrPath = GetRdrImagePath(page);
    const std::string iptPath = GetIptImagePath(page);
    Result<QImage> rdr = LoadPaintableImage(rdrPath);
    if (rdr.error) {
        return rdr.error;
    }
    Result<QImage> ipt = LoadPaintableImage(iptPath);
    if (ipt.error) {
        return ipt.error;
    }
    // The stroke is painted at the page's own resolution, so nothing away from it is resampled.
    const QTransform toImage = QTransform::fromScale(1.0 / stroke.RateW, 1.0 / stroke.RateH);
    const QPainterPath path = toImage.map(stroke.Path);
    QPen pen = stroke.Pen;
    pen.setWidthF(stroke.Pen.widthF() / stroke.RateH);
    for (QImage* image : {&rdr.value, &ipt.value}) {
        // The painter lives for one turn of the loop, so painting on each image has ended before
        // it is saved.
        QPainter painter(image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
    if (Error err = SaveImage(rdr.value, rdrPath)) {
        return err;
    }
    return SaveImage(ipt.value, iptPath);
}

Error RenderEditedPage(const std::string& page, const MangaJsonData& store)
{
    return RenderEditedPage(page, store, [](const std::string& text) {
        ShowToast(QString::fromStdString(text), QString::fromLatin1(kToastError), false);
    });
}

Error RenderEditedPage(const std::string& page, const MangaJsonData& store,
                       const std::function<void(const std::string& text)>& fallback)
{
    MangaRdrRequest request;
    request.Token = GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.UserToken; });
    const std::string iptPath = GetIptImagePath(page);
    request.InpaintedImage = GetFileBase64Str(iptPath);
    // An empty string is taken as a failed read and ends the edit before a renderer is asked.
    if (request.InpaintedImage.empty()) {
        return Error("读取消除图片失败: " + iptPath, ErrorKind::NotFound);
    }
    request.TranslatedText = store.TranslatedText;
    request.TextBlock = store.TextBlock;
    request.FastRender = false;
    for (const MangaTextBlock& block : store.TextBlock) {
        // One entry per block in block order, so that fonts, blocks and translations share the
        // same index.
        request.FontSelector.push_back(MangaFontSelectorEntry{{block.FontSelector}});
    }
    const std::string url =
        GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.MangaTextRender; });
    return RenderPage(request, iptPath, GetRdrImagePath(page), 2, url, fallback);
}

Error MoveTextBlock(const std::string& page, int index, const QPoint& topLeft)
{
    PageLock lock = LockPage(page);
    Result<MangaJsonData> store = ReadStoreFor(page, index);
    if (store.error) {
        return store.error;
    }
    MangaTextBlock& block = store.value.TextBlock[static_cast<size_t>(index)];
    QRect rect;
    // A block without an outline has no starting corner to measure the move from.
    if (!BlockRect(block, rect)) {
        return Error(kBadIndex, ErrorKind::Invalid);
    }
    // MoveBlock takes a distance, not a position: an outline at (40, 60) moved to (50, 55) is
    // shifted by +10 and -5.
    block = MoveBlock(block, topLeft.x() - rect.x(), topLeft.y() - rect.y());
    return RenderAndSave(page, store.value);
}

Error ResizeTextBlock(const std::string& page, int index, const QRect& box)
{
    PageLock lock = LockPage(page);
    Result<MangaJsonData> store = ReadStoreFor(page, index);
    if (store.error) {
        return store.error;
    }
    MangaTextBlock& block = store.value.TextBlock[static_cast<size_t>(index)];
    // The resized block comes back as a new value, so a refused box returns before the store or
    // the picture is touched.
    Result<MangaTextBlock> resized = ResizeBlock(block, box);
    if (resized.error) {
        return resized.error;
    }
    block = std::move(resized.value);
    return RenderAndSave(page, store.value);
}

Result<QRect> SaveBlockEdit(const BlockEdit& edit)
{
    PageLock lock = LockPage(edit.Page);
    return SaveLockedBlockEdit(edit);
}

std::optional<Result<QRect>> TrySaveBlockEdit(const BlockEdit& edit)
{
    PageLock lock = TryLockPage(edit.Page);
    // An empty optional means that nothing was tried and the edit is still pending, whereas an
    // error inside the result means that the save ran and failed.
    if (!lock.OwnsLock()) {
        return std::nullopt;
    }
    return SaveLockedBlockEdit(edit);
}

QSize ImageHeaderSize(const std::string& path)
{
    QImageReader reader(QString::fromStdString(path));
    // The size wanted is that of the stored pixels, without a rotation from an orientation tag.
    reader.setAutoTransform(false);
    return reader.size();
}

std::string RestoreSourcePath(const std::string& page, const QSize& rendered)
{
    // For a rendered page of 2000x3000, a super-resolved copy of 4000x6000 is passed over and a
    // reduced copy of 2000x3000 is taken. The error_code overload reports a missing file as false
    // instead of throwing.
    for (const std::string& candidate : {GetIsrImagePath(page), GetReducedImagePath(page)}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && ImageHeaderSize(candidate) == rendered) {
            return candidate;
        }
    }
    // This last choice is not compared with `rendered`, so callers clip their rectangle to the
    // picture they load.
    return SrcImageWebpToPng(page);
}

Error DeleteTextBlock(const std::string& page, int index, const QRect& rect)
{
    PageLock lock = LockPage(page);
    // The store is checked first: a page whose store changed behind the view loses nothing.
    Result<MangaJsonData> store = ReadStoreFor(page, index);
    if (store.error) {
        return store.error;
    }
    const std::string rdrPath = GetRdrImagePath(page);
    const std::string iptPath = GetIptImagePath(page);
    Result<QImage> rdr = LoadPaintableImage(rdrPath);
    if (rdr.error) {
        return rdr.error;
    }
    // Block coordinates are in the pixels of the picture the page was processed at.
    Result<QImage> source = LoadPaintableImage(RestoreSourcePath(page, rdr.value.size()));
    if (source.error) {
        return source.error;
    }
    Result<QImage> ipt = LoadPaintableImage(iptPath);
    if (ipt.error) {
        return ipt.error;
    }
    // Both pictures are patched in memory before either is written, and the store is saved last:
    // when a picture cannot be saved, the block stays in the store.
    PasteSameRect(source.value, rdr.value, rect);
    PasteSameRect(source.value, ipt.value, rect);
    if (Error err = SaveImage(rdr.value, rdrPath)) {
        return err;
    }
    if (Error err = SaveImage(ipt.value, iptPath)) {
        return err;
    }
    auto& blocks = store.value.TextBlock;
    blocks.erase(blocks.begin() + index);
    auto& texts = store.value.TranslatedText;
    // The translation list may be shorter than the block list. Erasing the same index in both
    // keeps them paired: deleting 1 from [a, b, c] leaves [a, c], and c moves to index 1 along
    // with its block.
    if (static_cast<size_t>(index) < texts.size()) {
        texts.erase(texts.begin() + index);
    }
    return SaveJsonData(page, store.value);
}

} // namespace tolvi::manga
