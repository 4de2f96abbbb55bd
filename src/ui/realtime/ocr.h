#pragma once

// The recognition step of a real-time cycle: one of three sources reads the grab, the user's
// merge mode shapes its boxes, and the text is joined from them.
//
//   Result<OcrText> r = RecogniseGrab(TempImagePath(), jpegBytes);   // the cycle's task
//   if (r.error) ...;                 // shown unless rate-limited; no other source is tried
//   RealTime.SetLastOCRBoxes(r.value.Boxes);
//
// The boxes are in pixels of the grab (origin top left). Baidu OCR gives lines without boxes.

#include "core/config/user_config.h"
#include "core/model/zelquorn_ocr_records.h"
#include "core/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvi {

inline constexpr const char* kMergeSmart = "智能合并";
inline constexpr const char* kMergeAll = "全部合并一起";
inline constexpr const char* kMergeNone = "不合并全部拆分";

struct OcrText {
    std::string Text;
    std::vector<ZelquornOCRData> Boxes;
};

// The search rectangle of the smart merge.
struct Rectangular {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
};

// The pieces joined for the merge mode: "全部合并一起" joins with a space for RU, ENG, KOR and
// auto, with nothing for JAP, CHS and TC, and gives "" for any other language; the other modes
// join with "\n".
std::string JoinOcrPieces(const std::vector<std::string>& pieces, const std::string& mergeType,
                          const std::string& language);

// One box covering all of `boxes` (at least one), its words run together.
ZelquornOCRData UnionBox(const std::vector<ZelquornOCRData>& boxes);

// Line boxes joined into paragraph boxes: a box joins the paragraph above it when their heights
// are alike, the paragraph's last line does not end a sentence, and the box lies within the
// reach below that line (with 20 px of horizontal slack). Every box ends in exactly one
// paragraph; paragraphs keep the order of their first lines.
std::vector<ZelquornOCRData> MergeZelquornOcrTextLines(const std::vector<ZelquornOCRData>& boxes,
                                                       const std::string& language);

// The three sources with the user's settings. `imageBytes` is the grab file's content.
Result<OcrText> ZelquornOCR(const std::string& imageBytes);
Result<OcrText> OfflineOCR(const std::string& imagePath);
Result<OcrText> BaiduOCR(const std::string& imageBytes);

// The first source switched on, in the order online service, local program, Baidu; none on
// gives an empty result (the cycle checks that before).
Result<OcrText> RecogniseGrab(const std::string& imagePath, const std::string& imageBytes);

// A fingerprint of what RecogniseGrab reads besides the picture: the sources switched on, their
// settings and keys, and the login. The same picture under another key may read differently.
uint64_t RecognitionKey(const UserConfig& cfg);

} // namespace tolvi
