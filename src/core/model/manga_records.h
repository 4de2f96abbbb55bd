#pragma once

// The records that carry a comic page's text blocks through the whole system (the page store,
// the page editor, both renderers) and the requests and replies of the Zelquorn manga services.
// JSON keys are snake_case as the services and the page store write them.

#include "core/model/zelquorn_envelope.h"

#include <string>
#include <vector>

namespace tolvi {

// A quadrilateral in page pixels, origin top-left; each corner is [x, y].
struct MangaTextBlockCoordinate {
    std::vector<int> UpperLeft;
    std::vector<int> UpperRight;
    std::vector<int> LowerRight;
    std::vector<int> LowerLeft;
    bool operator==(const MangaTextBlockCoordinate&) const = default;
};
// clang-format off
#define TOLVI_MANGA_COORDINATE_FIELDS(X) \
    X(UpperLeft, "upper_left")           \
    X(UpperRight, "upper_right")         \
    X(LowerRight, "lower_right")         \
    X(LowerLeft, "lower_left")
// clang-format on
TOLVI_JSON_RECORD(MangaTextBlockCoordinate, TOLVI_MANGA_COORDINATE_FIELDS)

// One text block (speech bubble or caption). The OCR fills the geometry, the direction, the texts,
// the colours and the outline width; the page editor edits every field.
struct MangaTextBlock {
    MangaTextBlockCoordinate BlockCoordinate;         // the block's outline
    std::vector<MangaTextBlockCoordinate> Coordinate; // one outline per text line
    bool IsVertical = false;
    int TextSize = 0;  // character size in pixels
    int Direction = 0; // the OCR service's writing-direction code, carried along
    std::vector<std::string> Texts;
    std::vector<int> ForegroundColor; // text colour [r, g, b]
    std::vector<int> BackgroundColor; // outline colour [r, g, b]
    double ShadowSize = 0;            // outline width
    std::string FontSelector;         // font family of the block
    double LetterSpacing = 0;
    double LineHeight = 0;
    std::string LayoutMethodHor; // "start", "middle" or "end"
    std::string LayoutMethodVer; // "start", "middle" or "end"
    bool FontBold = false;
    double FontWeight = 0; // 400 regular, 700 bold
    bool operator==(const MangaTextBlock&) const = default;
};
// clang-format off
#define TOLVI_MANGA_TEXT_BLOCK_FIELDS(X)    \
    X(BlockCoordinate, "block_coordinate")  \
    X(Coordinate, "coordinate")             \
    X(IsVertical, "is_vertical")            \
    X(TextSize, "text_size")                \
    X(Direction, "direction")               \
    X(Texts, "texts")                       \
    X(ForegroundColor, "foreground_color")  \
    X(BackgroundColor, "background_color")  \
    X(ShadowSize, "shadow_size")            \
    X(FontSelector, "font_selector")        \
    X(LetterSpacing, "letter_spacing")      \
    X(LineHeight, "line_height")            \
    X(LayoutMethodHor, "layout_method_hor") \
    X(LayoutMethodVer, "layout_method_ver") \
    X(FontBold, "font_bold")                \
    X(FontWeight, "font_weight")
// clang-format on
TOLVI_JSON_RECORD(MangaTextBlock, TOLVI_MANGA_TEXT_BLOCK_FIELDS)

// The JSON body of the manga OCR (service and local accelerator).
struct MangaOCRRequest {
    std::string Token;
    bool Mask = false;            // also return the text mask
    bool Refine = false;          // refine the mask
    bool Filtrate = false;        // leave out sound-effect words
    bool DisableSkipArea = false; // switch off the service's skipped areas
    int DetectScale = 0;
    double MergeThreshold = 0;
    bool LowAccuracyMode = false;
    std::string Image;     // the page in standard base64
    bool UseTurbo = false; // accelerated mode, local accelerator only
    double ProbThreshold = 0;
};
// clang-format off
#define TOLVI_MANGA_OCR_REQUEST_FIELDS(X)   \
    X(Token, "token")                       \
    X(Mask, "mask")                         \
    X(Refine, "refine")                     \
    X(Filtrate, "filtrate")                 \
    X(DisableSkipArea, "disable_skip_area") \
    X(DetectScale, "detect_scale")          \
    X(MergeThreshold, "merge_threshold")    \
    X(LowAccuracyMode, "low_accuracy_mode") \
    X(Image, "image")                       \
    X(UseTurbo, "use_turbo")                \
    X(ProbThreshold, "prob_threshold")
// clang-format on
TOLVI_JSON_RECORD(MangaOCRRequest, TOLVI_MANGA_OCR_REQUEST_FIELDS)

struct MangaOCRData {
    std::vector<MangaTextBlock> TextBlock; // "text_block"
    std::string Mask;                      // "mask": the text mask in standard base64, may be empty
};
#define TOLVI_MANGA_OCR_DATA_FIELDS(X) X(TextBlock, "text_block") X(Mask, "mask")
TOLVI_JSON_RECORD(MangaOCRData, TOLVI_MANGA_OCR_DATA_FIELDS)

using MangaOCRResponse = ZelquornDataReply<MangaOCRData>;

// The form of the multipart manga OCR; every value is text.
struct MangaOcrFormRequest {
    std::string Image;                   // page in base64; sent as the file part "image"
    std::string Language;                // the page's source language code
    std::string RecognizerConfThreshold; // two decimal places
    std::string InpaintSize;             // always sent as "1024"
    std::string CoordinateType;          // always sent as "1"
    std::string UseAutoFilter;           // "true" or "false"
    std::string MergeThreshold;          // one decimal place
};
// The text fields of the form (the debug dump and the sent fields; the image travels apart).
// clang-format off
#define TOLVI_MANGA_OCR_FORM_FIELDS(X)                      \
    X(Language, "language")                                 \
    X(RecognizerConfThreshold, "recognizer_conf_threshold") \
    X(InpaintSize, "inpaint_size")                          \
    X(CoordinateType, "coordinate_type")                    \
    X(UseAutoFilter, "use_auto_filter")                     \
    X(MergeThreshold, "merge_threshold")
// clang-format on
TOLVI_JSON_RECORD(MangaOcrFormRequest, TOLVI_MANGA_OCR_FORM_FIELDS)

// The form of the multipart text erasing; every value is text.
struct MangaIptFormRequest {
    std::string Mask;          // the text mask in base64; sent as the file part "mask"
    std::string Image;         // the page in base64; sent as the file part "image"
    std::string InpaintSize;   // always sent as "1024"
    std::string UseLargeModel; // "true" for the high-quality model, else empty
};
#define TOLVI_MANGA_IPT_FORM_FIELDS(X) X(InpaintSize, "inpaint_size") X(UseLargeModel, "use_large_model")
TOLVI_JSON_RECORD(MangaIptFormRequest, TOLVI_MANGA_IPT_FORM_FIELDS)

struct MangaIptData {
    std::string InpaintedImage; // "inpainted_image": the erased page in standard base64
};
#define TOLVI_MANGA_IPT_DATA_FIELDS(X) X(InpaintedImage, "inpainted_image")
TOLVI_JSON_RECORD(MangaIptData, TOLVI_MANGA_IPT_DATA_FIELDS)

using MangaIptResponse = ZelquornDataReply<MangaIptData>;

// One entry of the render request's "font_selector": an object whose keys are font families,
// each mapped to null (the whole text in that font).
struct MangaFontSelectorEntry {
    std::vector<std::string> Fonts;
    bool operator==(const MangaFontSelectorEntry&) const = default;
};
template <typename BasicJson> void to_json(BasicJson& json, const MangaFontSelectorEntry& value)
{
    json = BasicJson::object();
    for (const std::string& font : value.Fonts) {
        json[font] = nullptr;
    }
}
template <typename BasicJson> void from_json(const BasicJson& json, MangaFontSelectorEntry& value)
{
    value.Fonts.clear();
    if (json.is_null()) {
        return;
    }
    json_record::RequireObject(json, "MangaFontSelectorEntry");
    for (auto it = json.begin(); it != json.end(); ++it) {
        value.Fonts.push_back(it.key());
    }
}

// The JSON body of the online typesetting; also the command of the older local renderer.
struct MangaRdrRequest {
    std::string Token;
    std::string InpaintedImage;                       // the erased page in standard base64
    std::vector<std::string> TranslatedText;          // one per block, in block order
    std::vector<MangaTextBlock> TextBlock;            // the page's blocks
    bool FastRender = false;                          // quick rendering
    std::vector<MangaFontSelectorEntry> FontSelector; // one per translated text
};
// clang-format off
#define TOLVI_MANGA_RDR_REQUEST_FIELDS(X) \
    X(Token, "token")                     \
    X(InpaintedImage, "inpainted_image")  \
    X(TranslatedText, "translated_text")  \
    X(TextBlock, "text_block")            \
    X(FastRender, "fast_render")          \
    X(FontSelector, "font_selector")
// clang-format on
TOLVI_JSON_RECORD(MangaRdrRequest, TOLVI_MANGA_RDR_REQUEST_FIELDS)

struct MangaRdrData {
    std::string RenderedImage; // "rendered_image": the typeset page in standard base64
};
#define TOLVI_MANGA_RDR_DATA_FIELDS(X) X(RenderedImage, "rendered_image")
TOLVI_JSON_RECORD(MangaRdrData, TOLVI_MANGA_RDR_DATA_FIELDS)

using MangaRdrResponse = ZelquornDataReply<MangaRdrData>;

struct ZelquornFontFixManagerConfig {
    std::vector<std::string> Formats; // the wanted output formats
};
#define TOLVI_FONT_FIX_MANAGER_FIELDS(X) X(Formats, "formats")
TOLVI_JSON_RECORD(ZelquornFontFixManagerConfig, TOLVI_FONT_FIX_MANAGER_FIELDS)

struct ZelquornFontFixRequest {
    std::string Token;
    std::string FontName;   // the font file's name
    std::string FontBase64; // the font file in standard base64
    ZelquornFontFixManagerConfig ManagerConfig;
};
// clang-format off
#define TOLVI_FONT_FIX_REQUEST_FIELDS(X)                                                                                                     \
    X(Token, "token")                                                                                                                        \
    X(FontName, "font_name")                                                                                                                 \
    X(FontBase64, "font_base64")                                                                                                             \
    X(ManagerConfig, "manager_"                                                                                                    "config")
// clang-format on
TOLVI_JSON_RECORD(ZelquornFontFixRequest, TOLVI_FONT_FIX_REQUEST_FIELDS)

struct ZelquornFontFixTargetFile {
    std::string FileName; // "file_name"
    std::string Content;  // "content": the file in standard base64
};
#define TOLVI_FONT_FIX_FILE_FIELDS(X) X(FileName, "file_name") X(Content, "content")
TOLVI_JSON_RECORD(ZelquornFontFixTargetFile, TOLVI_FONT_FIX_FILE_FIELDS)

struct ZelquornFontFixRunInfo {
    std::string Status;
    double MemoryUsage = 0;
    double ExecutionTime = 0;
};
// clang-format off
#define TOLVI_FONT_FIX_RUN_FIELDS(X)   \
    X(Status, "status")                \
    X(MemoryUsage, "memory_usage")     \
    X(ExecutionTime, "execution_time")
// clang-format on
TOLVI_JSON_RECORD(ZelquornFontFixRunInfo, TOLVI_FONT_FIX_RUN_FIELDS)

struct ZelquornFontFixData {
    std::string Status;
    // One repaired file per requested format, plus one style sheet whose name contains ".css".
    std::vector<ZelquornFontFixTargetFile> TargetFiles;
    ZelquornFontFixRunInfo Response;
    std::string Message;
};
// clang-format off
#define TOLVI_FONT_FIX_DATA_FIELDS(X) \
    X(Status, "status")               \
    X(TargetFiles, "target_files")    \
    X(Response, "response")           \
    X(Message, "message")
// clang-format on
TOLVI_JSON_RECORD(ZelquornFontFixData, TOLVI_FONT_FIX_DATA_FIELDS)

using ZelquornFontFixResponse = ZelquornDataReply<ZelquornFontFixData>;

} // namespace tolvi
