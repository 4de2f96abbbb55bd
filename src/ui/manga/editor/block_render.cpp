/*
 * Turns one edited block into changed page pictures and a changed store entry. RenderOneBlock
 * takes the page's lock, reads the store and compares text sizes: an equal size goes to
 * RenderSameSize, which works on a cut-out passed through two scratch files, and another size goes
 * to RdrChangeFontSize, which edits the boxes first and then hands over the whole store. Both
 * paths save the store last, so an error on the way leaves the JSON on disk as it was read.
 */
#include "ui/manga/editor/block_render.h"

#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/file_utils.h"
#include "core/platform/temp_folder.h"
#include "image/color.h"
#include "image/image_utils.h"
#include "ui/manga/editor/editor_geometry.h"
#include "ui/manga/editor/page_edits.h"
#include "ui/manga/page_lock.h"
#include "ui/manga/page_store.h"
#include "ui/manga/render_chain.h"

#include <QDir>
#include <QPainter>
#include <QTemporaryFile>

#include <algorithm>

namespace tolvi::manga {

namespace {

std::vector<int> Rgb(const std::string& hex)
{
    const RgbColor c = GetColorRgbFromHex(hex);
    return {c.R, c.G, c.B};
}

// How far a box of `extent` pixels may move each side by `d`: a shrink keeps it one pixel across.
int SideStep(int d, int extent)
{
    if (d >= 0) {
        return d;
    }
    // (extent - 1) / 2 is the most each side can give up: an extent of 5 with d = -4 yields -2 and
    // leaves 1 pixel, an extent of 4 yields -1 and leaves 2. The inner max turns a zero or
    // reversed extent into a step of 0.
    return std::max(d, -std::max(0, (extent - 1) / 2));
}

bool HasPoint(const std::vector<int>& corner)
{
    return corner.size() >= 2;
}

void GrowQuad(int d, MangaTextBlockCoordinate& q)
{
    // All four corners are checked before the first is changed, so a quad with a short corner
    // stays untouched rather than half grown.
    if (!HasPoint(q.UpperLeft) || !HasPoint(q.UpperRight) || !HasPoint(q.LowerRight) ||
        !HasPoint(q.LowerLeft)) {
        return;
    }
    // The shorter of two opposite sides sets the limit, so shrinking a slanted quad cannot make
    // its narrow side cross over. Widths of 30 and 5 with d = -10 give dx = -2, and the sides end
    // at 26 and 1.
    const int width = std::min(q.UpperRight[0] - q.UpperLeft[0], q.LowerRight[0] - q.LowerLeft[0]);
    const int height = std::min(q.LowerLeft[1] - q.UpperLeft[1], q.LowerRight[1] - q.UpperRight[1]);
    const int dx = SideStep(d, width);
    const int dy = SideStep(d, height);
    q.UpperLeft[0] -= dx;
    q.UpperLeft[1] -= dy;
    q.UpperRight[0] += dx;
    q.UpperRight[1] -= dy;
    q.LowerRight[0] += dx;
    q.LowerRight[1] += dy;
    q.LowerLeft[0] -= dx;
    q.LowerLeft[1] += dy;
}

// A scratch file of its own in the process's private folder, removed with the object.
class ScratchFile {
public:
    explicit ScratchFile(const char* stem)
        : m_file(QDir(QString::fromStdString(PrivateTempFolder())).filePath(QString::fromLatin1(stem)) +
                 QStringLiteral("-XXXXXX.png"))
    {
    }
    Result<std::string> Open()
    {
        // QDir takes an empty path for the current directory, so an empty folder name is refused
        // before a file can land there.
        if (PrivateTempFolder().empty() || !m_file.open()) {
            return Error("创建临时文件失败");
        }
        // Callers need only the path. QTemporaryFile keeps its name and the file after close() and
        // deletes the file in its destructor, so this object must outlive every use of the
        // returned path.
        m_file.close();
        return m_file.fileName().toStdString();
    }

private:
    QTemporaryFile m_file;
};

// The index must already be checked against TextBlock; the padding then makes the write valid.
// Three blocks with one stored text and index 2 give {old, "", new}. A list that is already long
// enough keeps its length.
std::vector<std::string> PaddedTranslations(const MangaJsonData& store, int index, const std::string& text)
{
    std::vector<std::string> texts = store.TranslatedText;
    if (texts.size() < store.TextBlock.size()) {
        texts.resize(store.TextBlock.size());
    }
    texts[static_cast<size_t>(index)] = text;
    return texts;
}

std::string OnlineRenderURL()
{
    // The lambda returns by value, so the string stays valid after Read has returned.
    return GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.MangaTextRender; });
}

std::string Token()
{
    return GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.UserToken; });
}

// Renders the block's rectangle alone and pastes it into the rendered page.
Error RenderSameSize(const BlockRenderInput& in, MangaJsonData& store, const MangaTextBlock& stored,
                     const std::function<void(const std::string&)>& fallback)
{
    Result<QImage> ipt = LoadPaintableImage(GetIptImagePath(in.Page));
    if (ipt.error) {
        return ipt.error;
    }
    const std::string rdrPath = GetRdrImagePath(in.Page);
    Result<QImage> rdr = LoadPaintableImage(rdrPath);
    if (rdr.error) {
        return rdr.error;
    }
    // The store read under the page's lock decides where the block is; the overlay's rectangle
    // stands in only for a block whose outline is too short to read.
    QRect rect = in.Rect;
    // On failure BlockRect leaves rect as it was, so its result needs no check.
    BlockRect(stored, rect);
    // Every cut is clipped to the image: QImage::copy would fill the part outside with black.
    rect = rect.intersected(ipt.value.rect());
    // Must come before the cut: QImage::copy takes a null rectangle, which is what a miss leaves
    // here, for the whole image.
    if (rect.isEmpty()) {
        return Error("所选区域不在图片范围内", ErrorKind::Invalid);
    }
    const QImage cut = ipt.value.copy(rect);
    ScratchFile cutFile("ipt");
    ScratchFile renderedFile("rdr");
    Result<std::string> cutPath = cutFile.Open();
    if (cutPath.error) {
        return cutPath.error;
    }
    Result<std::string> renderedPath = renderedFile.Open();
    if (renderedPath.error) {
        return renderedPath.error;
    }
    if (Error err = SaveImage(cut, cutPath.value)) {
        return err;
    }

    // Shifts by the clipped corner, not by the block's own. A block at x = -8 and 40 wide is cut
    // at x = 0 with width 32, moves by 0 and still starts at -8, so its text keeps its place on
    // the page.
    MangaTextBlock copy = MoveBlock(stored, -rect.x(), -rect.y());
    ApplyBlockStyle(copy, in.Style);
    MangaRdrRequest request;
    request.Token = Token();
    request.InpaintedImage = GetFileBase64Str(cutPath.value);
    request.TranslatedText = {in.TgtText};
    request.TextBlock = {copy};
    request.FastRender = false;
    request.FontSelector = {MangaFontSelectorEntry{{in.Style.FontType}}};
    if (Error err = RenderPage(request, cutPath.value, renderedPath.value, 2, OnlineRenderURL(), fallback)) {
        return err;
    }
    Result<QImage> region = LoadPaintableImage(renderedPath.value);
    if (region.error) {
        return region.error;
    }
    // Only the block's rectangle of the page changes, whatever size the renderer answered with.
    const QRect target = rect.intersected(rdr.value.rect());
    // The painter lives only inside this branch, so it has finished with the image before
    // SaveImage reads it.
    if (!target.isEmpty()) {
        QPainter painter(&rdr.value);
        // Source replaces pixels together with their alpha; the default mode would let the old
        // text show through transparent parts.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // The last argument is the target in the cut-out's own pixels: for a cut at (100, 50) it
        // starts at (0, 0). Nothing is scaled.
        painter.drawImage(target.topLeft(), region.value, target.translated(-rect.topLeft()));
    }
    if (Error err = SaveImage(rdr.value, rdrPath)) {
        return err;
    }
    // Only the style goes into the store's entry. The shifted copy is not written back, since its
    // coordinates belong to the cut-out.
    ApplyBlockStyle(store.TextBlock[static_cast<size_t>(in.Index)], in.Style);
    store.TranslatedText = PaddedTranslations(store, in.Index, in.TgtText);
    return SaveJsonData(in.Page, store);
}

// Grows the block by the size difference and renders the whole page.
Error RdrChangeFontSize(const BlockRenderInput& in, MangaJsonData& store,
                        const std::function<void(const std::string&)>& fallback)
{
    // The render is given this store, so style, boxes and text have to be in it beforehand.
    ApplyBlockStyleResized(store.TextBlock[static_cast<size_t>(in.Index)], in.Style);
    store.TranslatedText = PaddedTranslations(store, in.Index, in.TgtText);

    if (Error err = RenderEditedPage(in.Page, store, fallback)) {
        return err;
    }
    return SaveJsonData(in.Page, store);
}

} // namespace

void ApplyBlockStyle(MangaTextBlock& block, const BlockStyle& s)
{
    block.FontBold = s.FontBold;
    block.FontWeight = s.FontBold ? 700 : 400;
    block.TextSize = s.FontSize;
    block.ForegroundColor = Rgb(s.FontColor);
    block.BackgroundColor = Rgb(s.ShadowColor);
    block.ShadowSize = s.ShadowSize;
    block.FontSelector = s.FontType;
    block.IsVertical = s.Alignment == "竖向";
    block.LineHeight = s.LineHeight;
    block.LetterSpacing = s.LetterSpacing;
    block.LayoutMethodHor = s.LayoutMethodHor;
    block.LayoutMethodVer = s.LayoutMethodVer;
}

void ApplyBlockStyleResized(MangaTextBlock& block, const BlockStyle& style)
{
    // Taken before ApplyBlockStyle overwrites TextSize. Going from 20 to 24 gives d = 4, and a 100
    // x 40 box becomes 108 x 48.
    const int d = style.FontSize - block.TextSize;
    ApplyBlockStyle(block, style);
    ModifyTextBlockSize(d, block);
}

void ModifyTextBlockSize(int d, MangaTextBlock& block)
{
    GrowQuad(d, block.BlockCoordinate);
    // Each line is limited by its own size, so in a shrink a small line may stop earlier than the
    // outline.
    for (MangaTextBlockCoordinate& line : block.Coordinate) {
        GrowQuad(d, line);
    }
}

Error RenderOneBlock(const BlockRenderInput& in, const std::function<void(const std::string&)>& fallback)
{
    if (in.TgtText.empty()) {
        return Error("要渲染的译文为空", ErrorKind::Invalid);
    }
    // Taken before the read, so that the store saved at the end is based on what was read under
    // the same lock.
    PageLock lock = LockPage(in.Page);
    Result<MangaJsonData> store = ReadJsonData(in.Page);
    if (store.error) {
        return store.error;
    }
    if (in.Index < 0 || static_cast<size_t>(in.Index) >= store.value.TextBlock.size()) {
        return Error("错误的文本块索引值", ErrorKind::Invalid);
    }
    const MangaTextBlock stored = store.value.TextBlock[static_cast<size_t>(in.Index)];
    if (in.Style.FontSize == stored.TextSize) {
        return RenderSameSize(in, store.value, stored, fallback);
    }
    return RdrChangeFontSize(in, store.value, fallback);
}

} // namespace tolvi::manga
