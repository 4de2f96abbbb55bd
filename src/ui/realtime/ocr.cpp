/*
 * Turns one screen grab into text and boxes through the recognition source that the settings
 * switch on. RecogniseGrab picks the source; the online and local ones yield boxes, which Shape
 * joins into text and, in merge-all mode, collapses into one, while Baidu's lines go straight to
 * JoinOcrPieces. Paragraph merging by geometry runs here for the local engine alone, before Shape.
 * Each source works on its own snapshot of the settings. The state shared between calls is Baidu's
 * access token, kept in the user config and fetched under a mutex.
 */
#include "ui/realtime/ocr.h"

#include "api/baidu.h"
#include "api/local_engines.h"
#include "api/zelquorn_ocr.h"
#include "core/base64.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string_view>

namespace tolvi {

namespace {

// A point with too few coordinates reads as 0 on the missing axis, so a short or empty corner is
// never indexed out of bounds.
int Corner(const std::vector<int>& point, size_t axis)
{
    return point.size() > axis ? point[axis] : 0;
}

// The four edges come from two opposite corners, upper left and lower right; for a slanted box the
// other two corners do not count.
int Left(const ZelquornOCRData& b)
{
    return Corner(b.Coordinate.UpperLeft, 0);
}
int Top(const ZelquornOCRData& b)
{
    return Corner(b.Coordinate.UpperLeft, 1);
}
int Right(const ZelquornOCRData& b)
{
    return Corner(b.Coordinate.LowerRight, 0);
}
int Bottom(const ZelquornOCRData& b)
{
    return Corner(b.Coordinate.LowerRight, 1);
}

// The corners run clockwise from the upper left, the same order in which OfflineOCR fills the
// coordinate. Swapping two of them would still compile, since each is a plain list of ints.
ZelquornOCRDataCoordinate Quad(int left, int top, int right, int bottom)
{
    return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

// The languages whose words are separated by spaces.
bool SpacedLanguage(std::string_view language)
{
    return language == "RU" || language == "ENG" || language == "KOR" || language == "auto";
}

std::string Join(const std::vector<std::string>& pieces, std::string_view separator)
{
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += pieces[i];
    }
    return out;
}

std::vector<std::string> WordsOf(const std::vector<ZelquornOCRData>& boxes)
{
    std::vector<std::string> words;
    words.reserve(boxes.size());
    for (const auto& box : boxes) {
        words.push_back(box.Words);
    }
    return words;
}

// White space at both ends, the ideographic and no-break spaces included.
std::string_view TrimSpace(std::string_view text)
{
    constexpr std::array<std::string_view, 2> wide = {"\u3000", "\u00a0"};
    // Repeats until a whole pass removes nothing, because taking off a wide space can uncover an
    // ASCII one and the reverse.
    for (bool changed = true; changed && !text.empty();) {
        changed = false;
        // The range from '\t' to '\r' takes in tab, line feed, vertical tab, form feed and
        // carriage return.
        while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r'))) {
            text.remove_prefix(1);
            changed = true;
        }
        while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) {
            text.remove_suffix(1);
            changed = true;
        }
        for (std::string_view w : wide) {
            if (text.starts_with(w)) {
                text.remove_prefix(w.size());
                changed = true;
            }
            if (text.ends_with(w)) {
                text.remove_suffix(w.size());
                changed = true;
            }
        }
    }
    return text;
}

// Tests the end of the trimmed text, so "Hello. " still ends a sentence. Blank text matches no
// mark and lets the paragraph go on.
bool EndsSentence(std::string_view words)
{
    constexpr std::array<std::string_view, 13> marks = {".",      "。", "?", "？", "!",  "！", "...",
                                                        "。。。", "❤",  "♥", "♡",  "」", "「"};
    const std::string_view trimmed = TrimSpace(words);
    return std::any_of(marks.begin(), marks.end(), [&](std::string_view m) { return trimmed.ends_with(m); });
}

// The box's own height plus a reach below it of heightFactor times the right edge's height. A
// level box from y 100 to 120 with factor 1.5 gives 20 * 1.5 + 20 = 50, so the rectangle runs from
// 100 to 150, 30 px past the line.
Rectangular SearchRect(const ZelquornOCRData& box, double heightFactor)
{
    const auto& c = box.Coordinate;
    Rectangular r;
    r.X = Corner(c.UpperLeft, 0);
    r.Y = Corner(c.UpperLeft, 1);
    r.Width = Corner(c.UpperRight, 0) - r.X;
    r.Height = static_cast<int>((Corner(c.LowerRight, 1) - Corner(c.UpperRight, 1)) * heightFactor) +
               (Corner(c.LowerLeft, 1) - r.Y);
    return r;
}

// The comparisons are strict: rectangles that merely touch vertically do not overlap, and sideways
// a gap of 19 px passes while 20 px does not. With a rectangle from y 100 to 150, a line starting
// at 149 is reached and one at 150 is not.
bool Overlaps(const Rectangular& c, const Rectangular& r)
{
    constexpr int slack = 20;
    return c.Y < r.Y + r.Height && r.Y < c.Y + c.Height && c.X < r.X + r.Width + slack &&
           r.X < c.X + c.Width + slack;
}

// Measured on the left edge, and returned as a double so that HeightsAlike divides without cutting
// the ratio to a whole number.
double LineHeight(const ZelquornOCRData& box)
{
    return static_cast<double>(Corner(box.Coordinate.LowerLeft, 1) - Corner(box.Coordinate.UpperLeft, 1));
}

// The limit itself is excluded: heights 20 and 30 give 1.5 and fail a limit of 1.5. A zero height
// is handled first to avoid dividing by it, and is alike only to another zero.
bool HeightsAlike(double h0, double h1, double limit)
{
    if (h0 == 0 || h1 == 0) {
        return h0 == h1;
    }
    return std::max(h0, h1) / std::min(h0, h1) < limit;
}

// Extends `paragraph` (indices into `boxes`) from box `start` with search rectangle `rect`:
// each step takes the first later box that is not taken yet and passes the tests, then searches
// on from it. A loop, so a long column of lines costs no stack.
void findRectangularTD(Rectangular rect, const std::vector<ZelquornOCRData>& boxes, size_t start,
                       std::vector<size_t>& paragraph, std::vector<bool>& taken, double heightFactor,
                       double ratioLimit)
{
    // Heights are compared with the paragraph's first line, not the latest, so sizes cannot drift.
    // With limit 1.5 and lines of 20, 28 and 40, the 28 joins (1.4) but the 40 does not (2.0),
    // though it is within 1.5 of the 28.
    const double h0 = LineHeight(boxes[paragraph.front()]);
    for (;;) {
        // Checked before each search, so a first line that ends a sentence stays a paragraph of
        // its own.
        if (EndsSentence(boxes[paragraph.back()].Words)) {
            return;
        }
        bool found = false;
        for (size_t j = start + 1; j < boxes.size(); ++j) {
            if (taken[j] || !HeightsAlike(h0, LineHeight(boxes[j]), ratioLimit)) {
                continue;
            }
            const Rectangular candidate = SearchRect(boxes[j], heightFactor);
            if (!Overlaps(candidate, rect)) {
                continue;
            }
            paragraph.push_back(j);
            taken[j] = true;
            // The search moves on from the box just taken, both in place and in index. Boxes
            // passed over before it are not tried again for this paragraph, but stay untaken and
            // can start or join a later one.
            rect = candidate;
            start = j;
            found = true;
            break;
        }
        if (!found) {
            return;
        }
    }
}

std::string Format2(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Text and boxes of the online and local sources: the joining rule, and the union box when
// everything is merged into one.
OcrText Shape(std::vector<ZelquornOCRData> boxes, const UserConfig& cfg)
{
    OcrText out;
    // The text is joined while the boxes are still separate: UnionBox runs the words together
    // without a separator, so joining afterwards would lose the spaces between them.
    out.Text = JoinOcrPieces(WordsOf(boxes), cfg.TextMergeType, cfg.Language);
    if (cfg.TextMergeType == kMergeAll && boxes.size() >= 2) {
        boxes = {UnionBox(boxes)};
    }
    out.Boxes = std::move(boxes);
    return out;
}

// Token fetches of Baidu OCR take turns, so two cycles never ask for two tokens.
std::mutex g_baiduTokenMutex;

} // namespace

std::string JoinOcrPieces(const std::vector<std::string>& pieces, const std::string& mergeType,
                          const std::string& language)
{
    if (mergeType != kMergeAll) {
        return Join(pieces, "\n");
    }
    if (SpacedLanguage(language)) {
        return Join(pieces, " ");
    }
    if (language == "JAP" || language == "CHS" || language == "TC") {
        return Join(pieces, "");
    }
    // An unlisted language gives empty text in merge-all mode, which Process reports as no text
    // found.
    return {};
}

ZelquornOCRData UnionBox(const std::vector<ZelquornOCRData>& boxes)
{
    ZelquornOCRData out;
    if (boxes.empty()) {
        return out;
    }
    // The extremes start from the first box rather than from 0, which would otherwise win every
    // minimum and pull the union to the grab's top left corner.
    int left = Left(boxes.front());
    int top = Top(boxes.front());
    int right = Right(boxes.front());
    int bottom = Bottom(boxes.front());
    for (const auto& b : boxes) {
        left = std::min(left, Left(b));
        top = std::min(top, Top(b));
        right = std::max(right, Right(b));
        bottom = std::max(bottom, Bottom(b));
        out.Words += b.Words;
    }
    out.Coordinate = Quad(left, top, right, bottom);
    return out;
}

std::vector<ZelquornOCRData> MergeZelquornOcrTextLines(const std::vector<ZelquornOCRData>& boxes,
                                                       const std::string& language)
{
    std::vector<ZelquornOCRData> out;
    if (boxes.empty()) {
        return out;
    }
    // How far below a line the next may start, as a multiple of the line height, and how much the
    // heights may differ. ENG and RU reach least far, and ENG tolerates the largest difference in
    // height.
    const double heightFactor = (language == "RU" || language == "ENG") ? 1.2 : language == "KOR" ? 1.3 : 1.5;
    const double ratioLimit = language == "ENG" ? 2.0 : 1.5;
    const std::string_view separator = SpacedLanguage(language) ? " " : "";

    // Shared by all the searches below, so a box claimed by one paragraph can neither join nor
    // start another.
    std::vector<bool> taken(boxes.size(), false);
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (taken[i]) {
            continue;
        }
        taken[i] = true;
        std::vector<size_t> paragraph{i};
        // Only boxes after i are searched. That loses nothing, as every earlier box is already
        // taken by the time the loop gets here.
        findRectangularTD(SearchRect(boxes[i], heightFactor), boxes, i, paragraph, taken, heightFactor,
                          ratioLimit);

        ZelquornOCRData merged;
        int left = Left(boxes[i]);
        int top = Top(boxes[i]);
        int right = Right(boxes[i]);
        int bottom = Bottom(boxes[i]);
        std::vector<std::string> words;
        for (size_t index : paragraph) {
            const auto& b = boxes[index];
            left = std::min(left, Left(b));
            top = std::min(top, Top(b));
            right = std::max(right, Right(b));
            bottom = std::max(bottom, Bottom(b));
            words.push_back(b.Words);
        }
        merged.Coordinate = Quad(left, top, right, bottom);
        merged.Words = Join(words, separator);
        out.push_back(std::move(merged));
    }
    return out;
}

Result<OcrText> ZelquornOCR(const std::string& imageBytes)
{
    const UserConfig cfg = GlobalUserConfig.Snapshot();
    const auto [onlineOcrV3, ocrHost] = GlobalDictInfoConfig.Read([](const DictInfoConfig& c) {
        return std::pair{c.OnlineOcrV3, c.OcrHost};
    });
    const std::string token = GlobalLocalYamlConfig.Read([](const auto& c) { return c.UserToken; });

    // A node address set by the user takes the place of the configured service URL. The host is
    // passed along only when the two differ; otherwise it stays empty.
    const std::string url = cfg.NodeURL.empty() ? onlineOcrV3 : cfg.NodeURL;
    const std::string host = url != onlineOcrV3 ? ocrHost : std::string();
    // The merge threshold goes out with the request, since MergeZelquornOcrTextLines is not run on
    // this source's boxes. Outside smart merge it is sent as "0".
    const std::string threshold = cfg.TextMergeType == kMergeSmart ? Format2(cfg.MergeThreshold) : "0";
    auto reply = api::ZelquornOcrForm(url, host, token, EncodeBase64(imageBytes), cfg.Language, threshold,
                                      Format2(cfg.RecognizeConf));
    if (reply.error) {
        return reply.error;
    }
    return Shape(std::move(reply.value.Data), cfg);
}

Result<OcrText> OfflineOCR(const std::string& imagePath)
{
    const UserConfig cfg = GlobalUserConfig.Snapshot();
    auto reply = api::OfflineOCR(imagePath, cfg.Language, cfg.RecognizeConf);
    if (reply.error) {
        return reply.error;
    }
    std::vector<ZelquornOCRData> boxes;
    for (const auto& item : reply.value.Data) {
        // Written as a negated comparison so that a NaN score is dropped too; a score equal to the
        // limit is kept.
        if (!(item.Score >= cfg.RecognizeConf)) {
            continue;
        }
        // Corners are cut toward zero to whole pixels.
        auto whole = [](const std::vector<double>& point) {
            std::vector<int> out;
            for (double v : point) {
                out.push_back(static_cast<int>(v));
            }
            return out;
        };
        ZelquornOCRData box;
        box.Coordinate = {whole(item.Coordinate.UpperLeft), whole(item.Coordinate.UpperRight),
                          whole(item.Coordinate.LowerRight), whole(item.Coordinate.LowerLeft)};
        box.Words = item.Words;
        box.Score = item.Score;
        boxes.push_back(std::move(box));
    }
    // Must come before Shape, which builds the text from the boxes it is given: merged first, each
    // paragraph becomes one line of the text instead of several.
    if (cfg.TextMergeType == kMergeSmart) {
        boxes = MergeZelquornOcrTextLines(boxes, cfg.Language);
    }
    return Shape(std::move(boxes), cfg);
}

Result<OcrText> BaiduOCR(const std::string& imageBytes)
{
    const UserConfig cfg = GlobalUserConfig.Snapshot();
    std::string token;
    {
        // Held across the fetch, so a second caller waits and then finds the token the first one
        // stored. That is why the token is read again under the lock and not taken from cfg, whose
        // snapshot may predate it.
        std::lock_guard lock(g_baiduTokenMutex);
        token = GlobalUserConfig.Read([](const UserConfig& c) { return c.AccessToken; });
        if (token.empty()) {
            auto fetched = api::BaiduGetAccessToken(cfg.OCR.Key, cfg.OCR.Secret);
            if (fetched.error) {
                return fetched.error;
            }
            token = fetched.value;
            // Stored only after a successful fetch; a failed one leaves the token empty and the
            // next call asks again.
            GlobalUserConfig.Update([&](UserConfig& c) { c.AccessToken = token; });
        }
    }
    auto url = api::BaiduOCRURL(cfg.OCR.HighPrecision);
    if (url.error) {
        return url.error;
    }
    auto reply = api::BaiduOCR(url.value, token, EncodeBase64(imageBytes), cfg.Language);
    if (reply.error) {
        return reply.error;
    }
    std::vector<std::string> lines;
    for (const auto& line : reply.value.words_result) {
        lines.push_back(line.words);
    }
    // Smart merge and no merge read the same here: there are no boxes to merge.
    OcrText out;
    out.Text = JoinOcrPieces(lines, cfg.TextMergeType, cfg.Language);
    return out;
}

Result<OcrText> RecogniseGrab(const std::string& imagePath, const std::string& imageBytes)
{
    // The switches are read in one go, so the choice rests on a single state of the settings. The
    // local program gets the file's path, the other two the bytes.
    const auto [online, offline, baidu] = GlobalUserConfig.Read([](const UserConfig& c) {
        return std::tuple{c.OnlineOCR, c.OfflineOCR, c.BaiduOCR};
    });
    if (online) {
        return ZelquornOCR(imageBytes);
    }
    if (offline) {
        return OfflineOCR(imagePath);
    }
    if (baidu) {
        return BaiduOCR(imageBytes);
    }
    return OcrText{};
}

uint64_t RecognitionKey(const UserConfig& cfg)
{
    // The login is not part of cfg, so it is read from its own store and added as the last field.
    const std::string token = GlobalLocalYamlConfig.Read([](const auto& c) { return c.UserToken; });
    std::string text;
    for (const std::string& part :
         {std::string{cfg.OnlineOCR ? '1' : '0', cfg.OfflineOCR ? '1' : '0', cfg.BaiduOCR ? '1' : '0',
                      cfg.OCR.HighPrecision ? '1' : '0'},
          cfg.Language, cfg.TextMergeType, std::to_string(cfg.MergeThreshold),
          std::to_string(cfg.RecognizeConf), cfg.NodeURL, cfg.OCR.Key, cfg.OCR.Secret, token}) {
        text += part;
        // The separator keeps neighbouring fields apart: without it "ab" followed by "c" and "a"
        // followed by "bc" would give the same text and so the same key.
        text += '\x1f';
    }
    // std::hash promises equal results only within one run of the program, so the key is fit for
    // comparing in memory, as Process does, and not for storing.
    return std::hash<std::string>{}(text);
}

} // namespace tolvi
