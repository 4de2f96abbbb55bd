#pragma once

// Re-rendering one text block with the style and translation edited in the text-block panel,
// without widgets. At the block's stored text size only the block's rectangle is cut out of the
// erased page, rendered and pasted back into the rendered page; at another size every box of the
// block grows (or shrinks) by the difference and the whole page is rendered again. Either way the
// block's style and translation are then written to the store. Any thread; holds the page's lock
// from the first read to the last write.
//
//   BlockRenderInput in = panel.RenderInput();   // taken on the GUI thread
//   if (Error err = RenderOneBlock(in, logRed)) ...

#include "core/model/manga_records.h"
#include "core/result.h"

#include <QRect>

#include <functional>
#include <string>

namespace tolvi::manga {

// The style values of one block as the panel edits them.
struct BlockStyle {
    std::string FontType;
    bool FontBold = false;
    int FontSize = 0;
    std::string FontColor;   // "#RRGGBB"
    double ShadowSize = 0;   // outline width
    std::string ShadowColor; // outline colour, "#RRGGBB"
    std::string Alignment;   // "竖向" or "横向"
    double LineHeight = 0;
    double LetterSpacing = 0;
    std::string LayoutMethodHor;
    std::string LayoutMethodVer;
    bool operator==(const BlockStyle&) const = default;
};

struct BlockRenderInput {
    std::string Page;
    int Index = 0; // the block's position in the store
    QRect Rect;    // the block's rectangle in page pixels, as the overlay showed it (the stored
                   // outline wins when it differs)
    BlockStyle Style;
    std::string TgtText; // the translation, plain text
};

// Writes the style fields of `style` into `block` (its coordinates and texts stay).
void ApplyBlockStyle(MangaTextBlock& block, const BlockStyle& style);

// The same, with the block's boxes grown (or shrunk) by the change of its text size, as a re-render
// at the new size grows them.
void ApplyBlockStyleResized(MangaTextBlock& block, const BlockStyle& style);

// Moves every corner of the block's outline and of each line outward by d on both axes (inward
// for a negative d). A shrink stops where a box would fall below one pixel across.
void ModifyTextBlockSize(int d, MangaTextBlock& block);

// The re-render. `fallback` gets each renderer failure that the next renderer makes good.
Error RenderOneBlock(const BlockRenderInput& in,
                     const std::function<void(const std::string& text)>& fallback);

} // namespace tolvi::manga
