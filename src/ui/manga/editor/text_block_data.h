#pragma once

// What an overlay shows and the text-block panel edits of one block: the block's rectangle and
// style as the page editor derives them from the page's store.
//
//   std::optional<TextBlockData> data = MakeTextBlockData(page, i, store, "ENG", 1.2, 0.1);

#include "ui/manga/editor/block_render.h"
#include "ui/manga/page_store.h"

#include <QRect>
#include <QString>

#include <optional>
#include <string>

namespace tolvi::manga {

struct TextBlockData {
    QString ImagePath; // the page the block belongs to
    int Index = 0;     // position in the page's "text_block" list
    QRect Rect;        // x, y, width, height in page pixels
    QString FontColor; // "#rrggbb", lower case
    QString BgColor;   // outline colour, the same form
    double ShadowSize = 0;
    bool FontBold = false;
    int FontSize = 0;
    QString FontType;
    QString Original;  // the lines joined (one blank between them on an English page)
    QString Trans;     // the block's translation, empty when there is none
    QString Alignment; // "竖向" or "横向"
    double LineHeight = 0;
    double TextSpacing = 0;
    QString LayoutMethodHor;
    QString LayoutMethodVer;
};

// What the text-block panel holds for one block and the page's store does not yet: a typed
// translation, an edited style, or both. The block is named by its page, its index and the
// outline it had when it was selected, so that a store changed behind the panel (a block deleted
// before it, the page processed again) takes the edit nowhere.
struct BlockEdit {
    std::string Page;
    int Index = 0;
    QRect Rect; // the block's outline in page pixels when it was selected
    std::optional<std::string> Text;
    std::optional<BlockStyle> Style;
};

// The block at `index` of `store`, with the global line height and letter spacing standing in for
// stored values outside 0.1 ... 3 and above 0 ... 15. Empty for a block whose outline corners or
// colours are too short to draw (the other blocks keep their indexes).
std::optional<TextBlockData> MakeTextBlockData(const QString& page, int index, const MangaJsonData& store,
                                               const std::string& sourceLanguage, double globalLineHeight,
                                               double globalSpacing);

// The lines of a block joined for the overlay: one blank between them when the source language is
// "ENG", nothing otherwise.
QString JoinBlockLines(const MangaTextBlock& block, const std::string& sourceLanguage);

} // namespace tolvi::manga
