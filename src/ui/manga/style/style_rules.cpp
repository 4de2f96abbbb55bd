/*
 * Turns style settings into concrete values on a text block, and checks and changes the stored
 * list of style templates. ApplyGlobalStyle draws on ParseHexColor and OutlineColour for its
 * colours and leaves recognised values alone where the style does not set them. The template
 * functions work through GlobalLocalYamlConfig: reading gives a copy, while each change is checked
 * and made within one Update call and saved only if it happened. A refusal comes back as a
 * non-empty text, or as false where a row is addressed.
 */
#include "ui/manga/style/style_rules.h"

#include "core/logger/logger.h"

#include <cstdlib>

namespace tolvi::manga {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Only the number of channels is checked, not their values; anything after the third is ignored.
bool IsRgb(const std::vector<int>& colour)
{
    return colour.size() >= 3;
}

void SaveTemplates()
{
    // A failed save is only logged. The change stays in memory, and the calling function still
    // reports success.
    if (Error err = SaveLocalYamlConfig()) {
        LogError("保存样式模版失败: " + err.Text());
    }
}

} // namespace

std::optional<std::array<int, 3>> ParseHexColor(std::string_view text)
{
    // Only the form "#RRGGBB" passes; a short "#FFF", an empty text or one with an alpha part
    // gives nothing.
    if (text.size() != 7 || text[0] != '#') {
        return std::nullopt;
    }
    std::array<int, 3> rgb{};
    for (size_t i = 0; i < 3; ++i) {
        const int hi = HexDigit(text[1 + 2 * i]);
        const int lo = HexDigit(text[2 + 2 * i]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        // "#2F54EB" gives 2 * 16 + 15 = 47, then 84 and 235.
        rgb[i] = hi * 16 + lo;
    }
    return rgb;
}

int LayoutId(std::string_view layout)
{
    if (layout == "start") {
        return 0;
    }
    if (layout == "end") {
        return 2;
    }
    // Any other value, an empty one included, counts as the middle position.
    return 1;
}

std::vector<int> OutlineColour(std::string_view rule, const std::vector<int>& font,
                               const std::vector<int>& bg, std::string_view fixedBg)
{
    // The fixed colour applies only if it parses; otherwise the block keeps the background colour
    // it had.
    if (rule == "固定颜色") {
        if (const auto rgb = ParseHexColor(fixedBg)) {
            return {(*rgb)[0], (*rgb)[1], (*rgb)[2]};
        }
        return bg;
    }
    if (rule == "字体色相反" && IsRgb(font)) {
        // Each channel is mirrored: a font of 47, 84, 235 gets an outline of 208, 171, 20.
        return {255 - font[0], 255 - font[1], 255 - font[2]};
    }
    if (rule == "字体色极端色" && IsRgb(font)) {
        // Weighted brightness decides between black and white. For 47, 84, 235 it is about 87, so
        // the outline is white; exactly 128 still gives white.
        const double luminance = 0.2126 * font[0] + 0.7152 * font[1] + 0.0722 * font[2];
        return luminance > 128 ? std::vector<int>{0, 0, 0} : std::vector<int>{255, 255, 255};
    }
    // Reached by an unknown rule, or by a font colour with fewer than three channels.
    return bg;
}

void ApplyGlobalStyle(MangaTextBlock& block, const UserConfig& style)
{
    if (style.MangaFontSizeUse) {
        block.TextSize = static_cast<int>(style.MangaFontSize);
    }
    // Any other value, such as "自动", keeps the direction the block already has.
    if (style.MangaAlignment == "竖向") {
        block.IsVertical = true;
    } else if (style.MangaAlignment == "横向") {
        block.IsVertical = false;
    }
    // A colour that does not parse (an empty one from an old template) keeps the recognised one.
    if (style.MangaFontColorUse) {
        if (const auto rgb = ParseHexColor(style.MangaFontColor)) {
            block.ForegroundColor = {(*rgb)[0], (*rgb)[1], (*rgb)[2]};
        }
    }
    // Has to follow the font colour above, because the opposite and extreme rules work from the
    // colour the block will really have.
    block.BackgroundColor = OutlineColour(style.MangaShadowColorType, block.ForegroundColor,
                                          block.BackgroundColor, style.MangaBgColor);
    block.ShadowSize = style.MangaShadowSize;
    block.FontSelector = style.MangaFontType;
    block.LineHeight = style.MangaTextLineHeight;
    block.LetterSpacing = style.MangaTextSpacing;
    block.LayoutMethodHor = style.MangaLayoutMethodHor;
    block.LayoutMethodVer = style.MangaLayoutMethodVer;
    block.FontBold = style.MangaFontBold;
    block.FontWeight = style.MangaFontBold ? 700 : 400;
}

std::vector<MangaStyleTemplate> StyleTemplates()
{
    // The lambda returns by value, so callers get their own copy and can't change the stored list
    // through it.
    return GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.MangaStyleTemplateList; });
}

std::string TemplateNameRefusal(const std::vector<MangaStyleTemplate>& list, const std::string& name)
{
    if (name.empty()) {
        return "模版名字不能为空";
    }
    // Tested before duplicates, so a full list reports the limit even for a name that is already
    // taken.
    if (list.size() >= kMaxMangaStyleTemplates) {
        return "模板数不能超过10";
    }
    for (const MangaStyleTemplate& t : list) {
        if (t.Name == name) {
            return "重复的模版名称";
        }
    }
    return {};
}

MangaStyleTemplate TemplateFromGlobalStyle(const UserConfig& style, const std::string& name)
{
    MangaStyleTemplate t;
    t.Name = name;
    t.FontType = style.MangaFontType;
    t.FontSizeUse = style.MangaFontSizeUse;
    t.FontSize = style.MangaFontSize;
    t.FontColorUse = style.MangaFontColorUse;
    t.FontColor = style.MangaFontColor;
    t.ShadowSize = style.MangaShadowSize;
    t.BgColorUse = false;
    t.ShadowColorType = style.MangaShadowColorType;
    // MangaBgColor is the fixed outline colour, the same value ApplyGlobalStyle hands to
    // OutlineColour.
    t.ShadowColor = style.MangaBgColor;
    t.Alignment = style.MangaAlignment;
    t.TextLineHeight = style.MangaTextLineHeight;
    t.TextSpacing = style.MangaTextSpacing;
    t.LayoutHor = style.MangaLayoutMethodHor;
    t.LayoutVer = style.MangaLayoutMethodVer;
    t.FontBold = style.MangaFontBold;
    return t;
}

std::string AddStyleTemplate(const MangaStyleTemplate& tpl)
{
    std::string refusal = GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
        // The rules run again on the list being changed, whatever was checked before the user
        // confirmed.
        std::string why = TemplateNameRefusal(c.MangaStyleTemplateList, tpl.Name);
        if (why.empty()) {
            c.MangaStyleTemplateList.push_back(tpl);
        }
        return why;
    });
    if (refusal.empty()) {
        SaveTemplates();
    }
    return refusal;
}

bool ModifyStyleTemplate(int row, const MangaStyleTemplate& values)
{
    const bool done = GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
        if (row < 0 || static_cast<size_t>(row) >= c.MangaStyleTemplateList.size()) {
            return false;
        }
        MangaStyleTemplate& stored = c.MangaStyleTemplateList[static_cast<size_t>(row)];
        // The new values are completed on a copy and then stored in one step. Name and BgColorUse
        // always come from the stored template, so a modify can't rename it or create a duplicate.
        MangaStyleTemplate next = values;
        next.Name = stored.Name;
        next.BgColorUse = stored.BgColorUse;
        // An empty layout means no choice was given, so the stored one stays.
        if (next.LayoutHor.empty()) {
            next.LayoutHor = stored.LayoutHor;
        }
        if (next.LayoutVer.empty()) {
            next.LayoutVer = stored.LayoutVer;
        }
        stored = std::move(next);
        return true;
    });
    if (done) {
        SaveTemplates();
    }
    return done;
}

bool DeleteStyleTemplate(int row)
{
    const bool done = GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
        if (row < 0 || static_cast<size_t>(row) >= c.MangaStyleTemplateList.size()) {
            return false;
        }
        // Later templates move up by one: after row 1 of three is erased, the former row 2 is row
        // 1. Rows read from a list before this no longer match until it is refilled.
        c.MangaStyleTemplateList.erase(c.MangaStyleTemplateList.begin() + row);
        return true;
    });
    if (done) {
        SaveTemplates();
    }
    return done;
}

} // namespace tolvi::manga
