/*
 * Turns the renderer's JSON input into typed blocks, texts and font selectors, and writes them
 * back out as JSON. Parsing reads field by field over default-constructed structs, then fills in
 * typesetting defaults, then pads and checks the font selector against the number of translated
 * texts, which must be known by then. The helpers report a value of the wrong type by throwing;
 * NewInputDictFromJson catches this and returns a Decode error, so the helpers need a caller that
 * catches. Output keeps an absent list as null, which parses back as absent.
 */
#include "engines/renderer/webserver/input_dict.h"

#include <algorithm>
#include <set>

namespace tolvi::rdrv2::webserver {

namespace {

// A missing corner or axis reads as 0, so the geometry below never indexes past a short point.
int Corner(const std::vector<int>& point, size_t i)
{
    return point.size() > i ? point[i] : 0;
}

OrderedJson CoordinateJson(const Coordinate& c)
{
    OrderedJson out = OrderedJson::object();
    out["upper_left"] = c.UpperLeft;
    out["upper_right"] = c.UpperRight;
    out["lower_right"] = c.LowerRight;
    out["lower_left"] = c.LowerLeft;
    return out;
}

// An absent or null key leaves the default already in `out`; a value of an incompatible type
// throws from the JSON library.
template <typename T> void Read(const OrderedJson& object, const char* key, T& out)
{
    auto it = object.find(key);
    if (it != object.end() && !it->is_null()) {
        it->get_to(out);
    }
}

void ReadPoint(const OrderedJson& object, const char* key, std::vector<int>& out)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return;
    }
    // The given point replaces the old one even when it is empty, so an empty array yields a
    // corner with no axes.
    out.clear();
    for (const auto& v : *it) {
        // Reading as double accepts fractional pixels; the cast drops the fraction towards zero,
        // so 12.7 becomes 12 and -0.5 becomes 0.
        out.push_back(static_cast<int>(v.get<double>()));
    }
}

Coordinate CoordinateFrom(const OrderedJson& j)
{
    Coordinate c;
    if (!j.is_object()) {
        return c;
    }
    ReadPoint(j, "upper_left", c.UpperLeft);
    ReadPoint(j, "upper_right", c.UpperRight);
    ReadPoint(j, "lower_right", c.LowerRight);
    ReadPoint(j, "lower_left", c.LowerLeft);
    return c;
}

void ReadColor(const OrderedJson& object, const char* key, std::array<int, 3>& out)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) {
        return;
    }
    // Extra channels are ignored and missing ones keep their default: [255, 128] changes the first
    // two and leaves the third alone.
    for (size_t i = 0; i < 3 && i < it->size(); ++i) {
        out[i] = static_cast<int>((*it)[i].get<double>());
    }
}

TextBlock BlockFrom(const OrderedJson& j)
{
    TextBlock b;
    if (!j.is_object()) {
        // Unlike a malformed coordinate, which falls back to an empty one, a malformed block ends
        // the whole parse.
        throw std::invalid_argument("text_block entry is not an object");
    }
    if (auto it = j.find("block_coordinate"); it != j.end()) {
        b.BlockCoordinate = CoordinateFrom(*it);
    }
    // The optional is set only for an array, so an empty list stays distinct from an absent one.
    if (auto it = j.find("coordinate"); it != j.end() && it->is_array()) {
        std::vector<Coordinate> list;
        for (const auto& c : *it) {
            list.push_back(CoordinateFrom(c));
        }
        b.CoordinateList = std::move(list);
    }
    Read(j, "is_vertical", b.IsVertical);
    Read(j, "text_size", b.TextSize);
    // A direction that is not a number is skipped and the default kept, whereas the fields that go
    // through Read throw on a wrong type.
    if (auto it = j.find("direction"); it != j.end() && it->is_number()) {
        b.Direction = static_cast<int>(it->get<double>());
    }
    if (auto it = j.find("texts"); it != j.end() && it->is_array()) {
        b.Texts = it->get<std::vector<std::string>>();
    }
    ReadColor(j, "foreground_color", b.ForegroundColor);
    ReadColor(j, "background_color", b.BackgroundColor);
    Read(j, "shadow_size", b.ShadowSize);
    Read(j, "margin_policy", b.MarginPolicy);
    Read(j, "letter_spacing", b.LetterSpacing);
    ReadColor(j, "container_background_color", b.ContainerBackgroundColor);
    if (auto it = j.find("layout_method"); it != j.end() && it->is_object()) {
        Read(*it, "vertical", b.LayoutMethod.Vertical);
        Read(*it, "horizontal", b.LayoutMethod.Horizontal);
    }
    Read(j, "line_height", b.LineHeight);
    Read(j, "align_method", b.AlignMethod);
    Read(j, "disable_auto_font_size", b.DisableAutoFontSize);
    Read(j, "font_weight", b.FontWeight);
    return b;
}

// Writes the keys that BlockFrom reads; a key renamed in one must be renamed in the other or the
// field is lost on a round trip.
OrderedJson BlockJson(const TextBlock& b)
{
    OrderedJson out = OrderedJson::object();
    out["block_coordinate"] = CoordinateJson(b.BlockCoordinate);
    if (b.CoordinateList) {
        OrderedJson list = OrderedJson::array();
        for (const Coordinate& c : *b.CoordinateList) {
            list.push_back(CoordinateJson(c));
        }
        out["coordinate"] = std::move(list);
    } else {
        out["coordinate"] = nullptr;
    }
    out["is_vertical"] = b.IsVertical;
    out["text_size"] = b.TextSize;
    out["direction"] = b.Direction;
    out["texts"] = b.Texts ? OrderedJson(*b.Texts) : OrderedJson(nullptr);
    out["foreground_color"] = b.ForegroundColor;
    out["background_color"] = b.BackgroundColor;
    out["shadow_size"] = b.ShadowSize;
    out["margin_policy"] = b.MarginPolicy;
    out["letter_spacing"] = b.LetterSpacing;
    out["container_background_color"] = b.ContainerBackgroundColor;
    // The JSON library turns a braced list of pairs that each start with a string into an object,
    // not into nested arrays.
    out["layout_method"] =
        OrderedJson{{"vertical", b.LayoutMethod.Vertical}, {"horizontal", b.LayoutMethod.Horizontal}};
    out["line_height"] = b.LineHeight;
    out["align_method"] = b.AlignMethod;
    out["disable_auto_font_size"] = b.DisableAutoFontSize;
    out["font_weight"] = b.FontWeight;
    return out;
}

} // namespace

// Signed distance between opposite corners: upper left [10, 20] and lower right [110, 70] give
// width 100 and height 50. It is negative when the corners are swapped.
int Coordinate::Width() const
{
    return Corner(LowerRight, 0) - Corner(UpperLeft, 0);
}

int Coordinate::Height() const
{
    return Corner(LowerRight, 1) - Corner(UpperLeft, 1);
}

// Takes the horizontal extent from the two upper corners and the vertical one from upper right and
// lower left; the lower right corner is not consulted. Min and max keep X0 <= X1 and Y0 <= Y1 even
// for swapped corners.
Coordinate::Rect Coordinate::ToRect() const
{
    Rect r;
    r.X0 = std::min(Corner(UpperLeft, 0), Corner(UpperRight, 0));
    r.X1 = std::max(Corner(UpperLeft, 0), Corner(UpperRight, 0));
    r.Y0 = std::min(Corner(UpperRight, 1), Corner(LowerLeft, 1));
    r.Y1 = std::max(Corner(UpperRight, 1), Corner(LowerLeft, 1));
    return r;
}

// Tells a real corner at 0 from a missing one, which the measurements above cannot do.
bool Coordinate::Complete() const
{
    return UpperLeft.size() == 2 && UpperRight.size() == 2 && LowerRight.size() == 2 && LowerLeft.size() == 2;
}

// Zero and the empty string count as "not given", so an explicit letter_spacing of 0 also becomes
// 1.0. Applying it twice changes nothing more.
void ApplyTextBlockDefaults(TextBlock& block)
{
    if (block.MarginPolicy.empty()) {
        block.MarginPolicy = "follow-font";
    }
    if (block.LetterSpacing == 0) {
        block.LetterSpacing = 1.0;
    }
    if (block.LayoutMethod.Vertical.empty()) {
        block.LayoutMethod.Vertical = "middle";
    }
    if (block.LayoutMethod.Horizontal.empty()) {
        block.LayoutMethod.Horizontal = "middle";
    }
    if (block.LineHeight == 0) {
        block.LineHeight = 1.2;
    }
    if (block.AlignMethod.empty()) {
        block.AlignMethod = "left";
    }
    if (block.FontWeight == 0) {
        block.FontWeight = 400;
    }
}

size_t CodePointCount(const std::string& text)
{
    size_t n = 0;
    for (unsigned char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx; counting the other bytes counts
        // characters. "aé" is the bytes 61 C3 A9 and gives 2.
        if ((c & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

// Brings the selector list to one entry per text. Null stays null, a list longer than the texts is
// an error, and absent texts count as zero. An entry maps keys to lists of character positions in
// the text of the same index.
Result<OrderedJson> AutofillFontSelector(const OrderedJson& selectors,
                                         const std::optional<std::vector<std::string>>& texts)
{
    if (selectors.is_null()) {
        return selectors;
    }
    if (!selectors.is_array()) {
        return Error("font_selector参数非法", ErrorKind::Invalid);
    }
    const size_t textCount = texts ? texts->size() : 0;
    // A list of matching length is returned as it came; the entry checks below run only for a list
    // that had to be padded.
    if (selectors.size() == textCount) {
        return selectors;
    }
    if (selectors.size() > textCount) {
        return Error("翻译后文本参数非法", ErrorKind::Invalid);
    }
    OrderedJson out = selectors;
    while (out.size() < textCount) {
        out.push_back(nullptr);
    }
    for (size_t i = 0; i < out.size(); ++i) {
        const OrderedJson& entry = out[i];
        if (entry.is_null()) {
            continue;
        }
        if (!entry.is_object()) {
            return Error("font_selector参数非法", ErrorKind::Invalid);
        }
        // Dereferencing `texts` is valid here: padding happens only when textCount is above zero,
        // and `out` now has exactly textCount entries. Positions count code points, not bytes, so
        // a three-character Chinese text allows 0 to 2.
        const size_t length = CodePointCount((*texts)[i]);
        std::vector<long long> positions;
        for (const auto& [key, list] : entry.items()) {
            if (list.is_null()) {
                continue;
            }
            if (!list.is_array()) {
                return Error("font_selector参数非法", ErrorKind::Invalid);
            }
            for (const auto& p : list) {
                // A number written as 1.0 is a float to the JSON library and is refused. The sign
                // is tested before the cast to size_t, where a negative would wrap.
                if (!p.is_number_integer() || p.get<long long>() < 0 ||
                    static_cast<size_t>(p.get<long long>()) >= length) {
                    return Error("font_selector参数非法", ErrorKind::Invalid);
                }
                positions.push_back(p.get<long long>());
            }
        }
        // Positions from all keys of the entry are pooled, so one character cannot be claimed
        // twice: [0, 2] under one key and [2] under another sort to 0, 2, 2 and fail.
        std::sort(positions.begin(), positions.end());
        if (std::adjacent_find(positions.begin(), positions.end()) != positions.end()) {
            return Error("font_selector参数非法", ErrorKind::Invalid);
        }
    }
    return out;
}

// Malformed JSON or a wrong type gives a Decode error, a bad font selector an Invalid one. A
// top-level list that is absent or not an array is left unset.
Result<RenderInputDict> NewInputDictFromJson(const std::string& bytes)
{
    RenderInputDict dict;
    try {
        const OrderedJson j = OrderedJson::parse(bytes);
        if (!j.is_object()) {
            return Error("render input is not a JSON object", ErrorKind::Decode);
        }
        if (auto it = j.find("text_block"); it != j.end() && it->is_array()) {
            std::vector<TextBlock> blocks;
            for (const auto& b : *it) {
                blocks.push_back(BlockFrom(b));
            }
            dict.TextBlockList = std::move(blocks);
        }
        if (auto it = j.find("translated_text"); it != j.end() && it->is_array()) {
            dict.TranslatedText = it->get<std::vector<std::string>>();
        }
        if (auto it = j.find("font_selector"); it != j.end()) {
            // Copied whatever its type; AutofillFontSelector judges it once the texts are known.
            dict.FontSelector = *it;
        }
    } catch (const std::exception& e) {
        std::string text = e.what();
        // Parse errors of the JSON library quote the input after this marker; cutting there keeps
        // the input's text out of the message.
        if (const size_t cut = text.find("; last read: "); cut != std::string::npos) {
            text.erase(cut);
        }
        return Error(text, ErrorKind::Decode);
    }
    if (dict.TextBlockList) {
        for (TextBlock& b : *dict.TextBlockList) {
            ApplyTextBlockDefaults(b);
        }
    }
    auto filled = AutofillFontSelector(dict.FontSelector, dict.TranslatedText);
    if (!filled.Ok()) {
        // The parsed blocks and texts travel with the error, with the selector still as given, so
        // a caller must check the error before relying on the value.
        return {std::move(dict), filled.error};
    }
    dict.FontSelector = std::move(filled.value);
    return dict;
}

OrderedJson ToJson(const RenderInputDict& dict)
{
    OrderedJson out = OrderedJson::object();
    if (dict.TextBlockList) {
        OrderedJson list = OrderedJson::array();
        for (const TextBlock& b : *dict.TextBlockList) {
            list.push_back(BlockJson(b));
        }
        out["text_block"] = std::move(list);
    } else {
        out["text_block"] = nullptr;
    }
    out["translated_text"] = dict.TranslatedText ? OrderedJson(*dict.TranslatedText) : OrderedJson(nullptr);
    out["font_selector"] = dict.FontSelector;
    return out;
}

std::string Marshal(const RenderInputDict& dict)
{
    // Compact output with non-ASCII text left as UTF-8. With `replace`, an invalid byte sequence
    // becomes U+FFFD; the default handler would throw.
    return ToJson(dict).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace tolvi::rdrv2::webserver
