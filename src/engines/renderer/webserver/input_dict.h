#pragma once

// The render input of one page: its text blocks, the translation of each and the fonts each is
// set in. The server hands it to the typesetting page as JSON (keys in this order).
//
//   auto dict = webserver::NewInputDictFromJson(bytes);   // defaults applied, selectors checked
//   if (dict.error) { ... }
//   std::string json = webserver::Marshal(dict.value);

#include "core/result.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tolvi::rdrv2::webserver {

using OrderedJson = nlohmann::ordered_json;

// A block outline in page pixels; each corner is [x, y].
struct Coordinate {
    std::vector<int> UpperLeft;
    std::vector<int> UpperRight;
    std::vector<int> LowerRight;
    std::vector<int> LowerLeft;

    int Width() const;  // lower_right x - upper_left x
    int Height() const; // lower_right y - upper_left y
    struct Rect {
        int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0; // X1, Y1 exclusive
    };
    // From the smaller to the larger of upper_left/upper_right x and of upper_right/lower_left y.
    Rect ToRect() const;
    // True when every corner holds two numbers.
    bool Complete() const;
    bool operator==(const Coordinate&) const = default;
};

struct LayoutMethodInd {
    std::string Vertical;   // "start", "middle" or "end"
    std::string Horizontal; // "start", "middle" or "end"
    bool operator==(const LayoutMethodInd&) const = default;
};

struct TextBlock {
    Coordinate BlockCoordinate;
    std::optional<std::vector<Coordinate>> CoordinateList; // "coordinate"
    bool IsVertical = false;
    double TextSize = 0;
    int Direction = 0;
    std::optional<std::vector<std::string>> Texts;
    std::array<int, 3> ForegroundColor{};
    std::array<int, 3> BackgroundColor{};
    double ShadowSize = 0;
    std::string MarginPolicy;
    double LetterSpacing = 0;
    std::array<int, 3> ContainerBackgroundColor{};
    LayoutMethodInd LayoutMethod;
    double LineHeight = 0;
    std::string AlignMethod;
    bool DisableAutoFontSize = false;
    double FontWeight = 0;
    bool operator==(const TextBlock&) const = default;
};

struct RenderInputDict {
    std::optional<std::vector<TextBlock>> TextBlockList; // "text_block"
    std::optional<std::vector<std::string>> TranslatedText;
    // null, or a list whose entries are null or an object: font file name -> list of code point
    // positions, or null for the whole text.
    OrderedJson FontSelector;
};

// The defaults a block decoded from JSON gets for zero or empty values.
void ApplyTextBlockDefaults(TextBlock& block);

// Pads a shorter selector list with nulls and checks every entry against its text; see the
// error texts "翻译后文本参数非法" and "font_selector参数非法".
Result<OrderedJson> AutofillFontSelector(const OrderedJson& selectors,
                                         const std::optional<std::vector<std::string>>& texts);

// Decodes, applies the block defaults and checks the selectors. The record comes back with the
// first error.
Result<RenderInputDict> NewInputDictFromJson(const std::string& bytes);

OrderedJson ToJson(const RenderInputDict& dict);
std::string Marshal(const RenderInputDict& dict);

// The number of Unicode code points of UTF-8 text.
size_t CodePointCount(const std::string& text);

} // namespace tolvi::rdrv2::webserver
