/*
 * Turns one block of a page's store into the record an overlay works on, replacing style values
 * that are out of range and refusing an index or a block that cannot be used.
 */
#include "ui/manga/editor/text_block_data.h"

#include "image/color.h"
#include "ui/manga/editor/editor_geometry.h"

#include <QStringList>

namespace tolvi::manga {

QString JoinBlockLines(const MangaTextBlock& block, const std::string& sourceLanguage)
{
    // The lines "AB" and "CD" join to "AB CD" for "ENG" and to "ABCD" for any other code.
    const QString gap = sourceLanguage == "ENG" ? QStringLiteral(" ") : QString();
    QStringList lines;
    for (const std::string& line : block.Texts) {
        lines << QString::fromStdString(line);
    }
    return lines.join(gap);
}

std::optional<TextBlockData> MakeTextBlockData(const QString& page, int index, const MangaJsonData& store,
                                               const std::string& sourceLanguage, double globalLineHeight,
                                               double globalSpacing)
{
    if (index < 0 || static_cast<size_t>(index) >= store.TextBlock.size()) {
        return std::nullopt;
    }
    const MangaTextBlock& b = store.TextBlock[static_cast<size_t>(index)];
    TextBlockData d;
    // BlockRect fills d.Rect while it checks the outline; the two size tests cover the reads of
    // elements 0 to 2 below.
    if (!BlockRect(b, d.Rect) || b.ForegroundColor.size() < 3 || b.BackgroundColor.size() < 3) {
        return std::nullopt;
    }
    d.ImagePath = page;
    d.Index = index;
    const auto& fg = b.ForegroundColor;
    const auto& bg = b.BackgroundColor;
    d.FontColor = QString::fromStdString(GetColorHexFromRgb(fg[0], fg[1], fg[2]));
    d.BgColor = QString::fromStdString(GetColorHexFromRgb(bg[0], bg[1], bg[2]));
    d.ShadowSize = b.ShadowSize;
    d.FontBold = b.FontBold;
    d.FontSize = b.TextSize;
    d.FontType = QString::fromStdString(b.FontSelector);
    d.Original = JoinBlockLines(b, sourceLanguage);
    // The translations can be fewer than the blocks; Trans then stays empty.
    if (static_cast<size_t>(index) < store.TranslatedText.size()) {
        d.Trans = QString::fromStdString(store.TranslatedText[static_cast<size_t>(index)]);
    }
    d.Alignment = b.IsVertical ? QStringLiteral("竖向") : QStringLiteral("横向");
    // A stored 0 or 5 gives way to the global value, while 0.1 and 3 themselves are kept.
    d.LineHeight = (b.LineHeight < 0.1 || b.LineHeight > 3) ? globalLineHeight : b.LineHeight;
    // Here 0 counts as not set, and 15 is still kept.
    d.TextSpacing = (b.LetterSpacing <= 0 || b.LetterSpacing > 15) ? globalSpacing : b.LetterSpacing;
    d.LayoutMethodHor =
        b.LayoutMethodHor.empty() ? QStringLiteral("middle") : QString::fromStdString(b.LayoutMethodHor);
    d.LayoutMethodVer =
        b.LayoutMethodVer.empty() ? QStringLiteral("middle") : QString::fromStdString(b.LayoutMethodVer);
    return d;
}

} // namespace tolvi::manga
