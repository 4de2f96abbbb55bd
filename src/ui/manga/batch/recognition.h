#pragma once

// The first two steps of a page: super-resolution with the local program, and recognition by
// the manga recognition service (or the local accelerator for Japanese pages), with the filters
// that decide which recognised blocks a page keeps.
//
//   if (Error err = ISR(page, settings)) { ... recognition still runs ... }
//   Result<MangaOCRResponse> r = OCR(page, settings);   // mask and store written on success
//
// Replies come from the network, so every block is checked before its numbers are used: a block
// whose corners hold fewer than two numbers, or with fewer line outlines than lines, is dropped
// and logged, corners are clamped to the working image, and block and line counts are bounded.

#include "core/model/manga_records.h"
#include "core/result.h"
#include "ui/manga/batch/batch_env.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::manga {

// Above this many bytes the super-resolved page is shrunk (20 MiB).
inline constexpr int64_t kIsrSizeLimit = 20971520;
// The largest mask a reply may carry, as base64 text.
inline constexpr size_t kMaxMaskBase64 = 96 * 1024 * 1024;

// The super-resolution program's arguments for a page, every path absolute.
std::vector<std::string> IsrArguments(const std::string& page, const LocalYamlConfig& local);
// Runs the super-resolution program for the page and shrinks an output above kIsrSizeLimit.
Error ISR(const std::string& page, const MangaSettings& settings);

// How one recognition request differs from the page step's: the region tools ask in the
// low-accuracy mode first and may ask again at another detect scale, and take an aspect-ratio
// refusal of the accelerator as final.
struct RecogniseOptions {
    bool LowAccuracyMode = false;
    int DetectScale = -1; // below 0: the stored detect scale
    bool AspectRatioIsFinal = false;
};

// One recognition request for a picture (standard base64): the JSON service, or for Japanese
// the accelerator while it runs, falling back to the service with `toast` telling why; other
// languages the form service. Any thread.
Result<MangaOCRResponse> RecogniseImage(const std::string& imageBase64, const MangaSettings& settings,
                                        const RecogniseOptions& options,
                                        const std::function<void(const std::string& text)>& toast);

// A picture of a reply in base64, refused unless it decodes to exactly `size` (the header is read
// first, so a picture of another size is never decoded); the error texts start with `what`.
Result<QImage> DecodeReplyImage(const std::string& base64, QSize size, std::string_view what);
// The reply's mask checked against the picture's size, or an all-black one when there is none.
Result<QImage> ReplyMask(const std::string& base64, QSize size);

// Recognises the page's working image, stores the mask, filters the blocks and writes the store
// with no translations. Nothing is written when the request fails.
Result<MangaOCRResponse> OCR(const std::string& page, const MangaSettings& settings);

// Drops the blocks that cannot be used safely (see above), logging each; keeps at most
// kMaxPageBlocks blocks and kMaxBlockLines lines per block, and clamps the rest to the image.
void DropMalformedBlocks(std::vector<MangaTextBlock>& blocks, int width, int height);

// Filters the reply's blocks in place (word table, "<skip>", short texts, digits only), blacking
// out what is dropped in `mask`, stamps the global style on the kept ones and aligns their rows.
void OcrFilter(MangaOCRResponse& reply, QImage& mask, const UserConfig& user);
// The same on a mask file: the mask is read once and saved once (losslessly).
void OcrFilter(MangaOCRResponse& reply, const std::string& maskPath, const UserConfig& user);

// Fills the box from the upper-left corner up to (not including) the lower-right corner with
// black, clipped to the image.
void MaskBlackFilter(QImage& mask, const MangaTextBlockCoordinate& quad);
// The same on a mask file, read and saved back (losslessly) in one call.
void MaskBlackFilter(const std::string& maskPath, const MangaTextBlockCoordinate& quad);

// Puts blocks whose tops lie within 20 pixels of a member of an earlier group on that group's
// first top; the line outlines stay.
std::vector<MangaTextBlock> TextBlockAlign(std::vector<MangaTextBlock> blocks);

// Writes a mask as PNG, whatever the path's extension says: a lossy mask would turn black
// into "erase".
Error SaveMask(const QImage& mask, const std::string& path);
// Reads a mask file whatever its name says.
Result<QImage> LoadMask(const std::string& path);

} // namespace tolvi::manga
