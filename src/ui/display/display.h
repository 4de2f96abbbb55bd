#pragma once

// The result display of real-time mode. The display loop is the one consumer of ResultQueue: it
// hands each result to the GUI thread, where DisplayText appends it to the translation window's
// text box in its engine's colour; in cover mode it keeps the results instead and shows a notice.
// After a cover-mode cycle TransImageOverlay draws the last translation line by line into text
// boxes over the recognised text inside the range frame.
//
//   RunBackground(&DisplayTextForLoop, "display");       // once, after the first login
//   DisplayText("译文", "baidu");                         // GUI thread
//   TransImageOverlay(boxes, "line 1\nline 2", "tolvi");  // GUI thread
//
// Texts from outside (OCR, engines, the service notice) are inserted as text, never as markup.

#include "core/config/user_config.h"
#include "core/model/zelquorn_ocr_records.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QTextEdit;

namespace tolvi {

// The most of one result the display lays out, in characters: a translation window full of
// small text. Translations arrive bounded already; this holds for every text (an error reply, a
// recognised line). Taking one result costs the GUI thread about 2 ms per 1000 characters beside
// the repaint (bench/display_text), so this keeps it near a frame.
inline constexpr size_t kMaxShownChars = 4000;

// `text` cut to kMaxShownChars, a cut text ending in "…".
std::string ShownPart(std::string text);

inline constexpr const char* kCoverNotice = "已开启贴图翻译, 译文请见贴图区域, 此框可最小化隐藏";

// The colour of an identifier ("original" or an engine's); nothing for any other identifier.
std::optional<std::string> EngineColor(const FontColorSet& colors, std::string_view transType);

// The display loop: runs until ResultQueue is closed (background task).
void DisplayTextForLoop();

// Appends one result to the translation window's text box (GUI thread). An identifier without a
// colour changes nothing, not even a pending clear.
void DisplayText(const std::string& text, const std::string& transType);

// Cover mode: the notice, shown once (GUI thread).
void ShowCoverNotice();

// Draws `text`, one non-empty line per recognised box, over the range frame (GUI thread).
void TransImageOverlay(const std::vector<ZelquornOCRData>& boxes, const std::string& text,
                       const std::string& transType);
// The handler of TransImageOverlaySignal: the overlay of the last cycle's boxes and translation,
// copied at once because the next cycle clears them.
void TransImageOverlayFromLastCycle();

// The overlay box's text: white, outlined in the identifier's colour (an invalid colour for one
// without), through the range frame's shared format.
void SetOutlineFont(QTextEdit* box, const QString& line, const std::string& transType);
// The largest point size from 6 to 50 (in `FontType`) at which the text fits the box; 6 when
// nothing fits.
void AdjustFontSizeToFit(QTextEdit* box);

} // namespace tolvi
