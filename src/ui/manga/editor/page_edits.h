#pragma once

// The page editor's changes to a page's files, without widgets: one brush stroke, moving,
// resizing and deleting a text block. Each holds the page's lock (page_lock.h) from the first read
// to the last write and writes nothing when it fails before its first write. Any thread.
//
//   BrushStroke stroke{path, pen, view.RateW, view.RateH};
//   if (Error err = BrushDraw(page, stroke)) { ... }

#include "core/result.h"
#include "ui/manga/editor/text_block_data.h"
#include "ui/manga/page_store.h"

#include <QImage>
#include <QPainterPath>
#include <QPen>
#include <QPoint>
#include <QRect>

#include <functional>
#include <optional>
#include <string>

namespace tolvi::manga {

// Reads an image by content (Qt's readers, then the program's own codecs), converted to a format
// QPainter can paint on (palette and 1-bit pictures come back as 32-bit).
Result<QImage> LoadPaintableImage(const std::string& path);

// The picture whose pixels a block or region is cut from, for a page whose rendered image has the
// size `rendered`: the super-resolved page, then the reduced copy, when its size is that size;
// else the page (its PNG copy for WebP). A super-resolved page made after the page was processed
// has another size and is not used.
std::string RestoreSourcePath(const std::string& page, const QSize& rendered);
// An image file's size from its header, without decoding it (invalid when unreadable).
QSize ImageHeaderSize(const std::string& path);

// Cuts `rect` out of `source` and pastes it at the same place into `target`; only the part of the
// rectangle inside both images is touched.
void PasteSameRect(const QImage& source, QImage& target, const QRect& rect);

// Pastes `piece` with its top-left pixel at `at` of `target`; what falls outside is left out.
void PasteAt(QImage& target, const QImage& piece, const QPoint& at);

// One brush stroke as the view drew it: the path in shown pixels, the pen (its width in shown
// pixels) and the view's rates.
struct BrushStroke {
    QPainterPath Path;
    QPen Pen;
    double RateW = 1;
    double RateH = 1;
};

// Paints the stroke into the page's rendered and erased images at their own resolution (the path
// and pen mapped into page pixels), both read before either is written.
Error BrushDraw(const std::string& page, const BrushStroke& stroke);

// Renders a whole page from its erased image and `store` into its rendered image. The page's lock
// is held by the caller.
using PageRenderer = std::function<Error(const std::string& page, const MangaJsonData& store)>;

// The renderer chain of the editor: renderer v2 (edit slot 2), then renderer v1, then the online
// renderer; a failure that the next renderer makes good is shown as an error toast.
Error RenderEditedPage(const std::string& page, const MangaJsonData& store);
// The same with each failure that the next renderer makes good handed to `fallback`.
Error RenderEditedPage(const std::string& page, const MangaJsonData& store,
                       const std::function<void(const std::string& text)>& fallback);

// What the move and resize use to render; tests replace it.
extern PageRenderer EditPageRenderer;

// Moves block `index` to the page top-left `topLeft`, re-renders the page and saves the store.
Error MoveTextBlock(const std::string& page, int index, const QPoint& topLeft);
// Fits block `index` to `box` (page pixels), re-renders the page and saves the store.
Error ResizeTextBlock(const std::string& page, int index, const QRect& box);
// Writes an edit of the text-block panel into its block while the store's block at that index
// still has the outline the edit was made for (otherwise nothing is written and the error is
// "错误的文本块索引值"): the translation into the block's entry of the page's translations (the
// list padded to the block count), the style into the block, whose boxes grow or shrink with a
// changed text size as a re-render at that size makes them. A translation the entry holds
// already, with no style, writes nothing. Returns the block's outline after the edit.
Result<QRect> SaveBlockEdit(const BlockEdit& edit);
// The same, only when the page's lock is free now; nothing when it is held elsewhere.
std::optional<Result<QRect>> TrySaveBlockEdit(const BlockEdit& edit);
// Run by the two under the page's lock before the store is read; tests make the save slow or fail.
extern std::function<Error(const std::string& page)> BlockEditSaveSeam;
// Puts the source pixels under `rect` back into the rendered and erased images, then removes the
// block and its translation from the store.
Error DeleteTextBlock(const std::string& page, int index, const QRect& rect);

} // namespace tolvi::manga
