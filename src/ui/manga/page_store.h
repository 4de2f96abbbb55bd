#pragma once

// The page folder store: every result of a comic page lives in "tolvi_manga" beside the page
// image, with a work folder "tmp" inside it. The page path is the only key; every intermediate
// file's path is derived from it here, and nothing else keeps an index of page folders.
//
//   <folder>/p01.jpg                         the page, as the user has it
//   <folder>/tolvi_manga/p01.png             the rendered page (".jpeg" when that file exists)
//   <folder>/tolvi_manga/tmp/p01.json        the JSON store (text blocks and translations)
//   <folder>/tolvi_manga/tmp/p01_isr.png     super-resolved page
//   <folder>/tolvi_manga/tmp/p01_mask.png    text mask (".jpeg" when that file exists)
//   <folder>/tolvi_manga/tmp/p01_ipt.png     erased page (".jpeg" when that file exists)
//   <folder>/tolvi_manga/tmp/p01_thumb.png   page-list thumbnail
//   <folder>/tolvi_manga/tmp/p01.png         PNG copy of a WebP page
//   <folder>/tolvi_manga/tmp/p01_reduced.png reduced copy of a page over the size limit
//
// Every getter creates the folders it needs (0755, one level each), so callers never create them
// themselves. Stores may come from elsewhere (a shared comic folder), so reading checks types,
// sizes and list lengths; coordinates are clamped to the image with ClampToImage before any
// pixel work. Every read-modify-write of one page's files holds that page's lock (page_lock.h).
//
//   PageLock lock = LockPage(page);
//   Result<MangaJsonData> store = ReadJsonData(page);   // store.value is empty when missing
//   store.value.TranslatedText = translations;
//   if (Error err = SaveJsonData(page, store.value)) { ... the step fails with err ... }

#include "core/model/manga_records.h"
#include "core/result.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tolvi {

// The page's JSON store. "translated_text" is empty (recognised, not yet translated) or exactly as
// long as "text_block"; ReadJsonData keeps that true for stores written elsewhere.
struct MangaJsonData {
    std::vector<MangaTextBlock> TextBlock;
    std::vector<std::string> TranslatedText;
    bool operator==(const MangaJsonData&) const = default;
};

// How SaveJsonData writes an empty list: as [] (a list filled with nothing, such as the
// translations right after recognition), or as null (a list that was never filled, such as the
// blocks of a page on which recognition found nothing). Both read back as empty lists.
struct JsonNullLists {
    bool TextBlock = false;
    bool TranslatedText = false;
};

// Limits on a store read from disk; a store beyond them is refused like one that does not parse.
inline constexpr size_t kMaxStoreBytes = 32 * 1024 * 1024;
inline constexpr size_t kMaxPageBlocks = 2000;
inline constexpr size_t kMaxBlockLines = 500;
// The folder names of the store.
inline constexpr const char* kProjectFolderName = "tolvi_manga";
inline constexpr const char* kWorkFolderName = "tmp";

// The project folder "<page folder>/tolvi_manga", created (one level) when missing.
std::string GetTolviMangaPath(const std::string& page);
// The work folder "<project folder>/tmp", created with the project folder when missing.
std::string GetTmpPath(const std::string& page);

// Paths of the page's files in the work folder (which they create).
std::string GetJsonFilePath(const std::string& page);
std::string GetIsrImagePath(const std::string& page);
std::string GetMaskImagePath(const std::string& page); // "_mask.jpeg" when it exists, else "_mask.png"
std::string GetIptImagePath(const std::string& page);  // "_ipt.jpeg" when it exists, else "_ipt.png"
std::string GetThumbImagePath(const std::string& page);
std::string GetWebpToPngImagePath(const std::string& page);
// The reduced working copy of a page file over the import's size limit (the page stays as it is).
std::string GetReducedImagePath(const std::string& page);
// The rendered page in the project folder (only that folder is created): "<stem>.jpeg" when it
// exists, else "<stem>.png".
std::string GetRdrImagePath(const std::string& page);

// For a page whose extension is exactly ".webp" or ".WEBP", the path of its PNG copy, converted
// once at quality 100 when the copy is missing; any other page path comes back unchanged. A failed
// conversion is logged and the PNG path returned all the same: the step that reads it fails.
std::string SrcImageWebpToPng(const std::string& page);

// The working image that recognition and erasing read: the super-resolved page when its file
// exists, else the reduced copy of a page over the size limit, else the page (its PNG copy for
// WebP).
std::string GetWorkingImagePath(const std::string& page);

// Reads the page's store. A missing store gives ErrorKind::NotFound and empty lists. A store that
// does not parse, holds a value of the wrong type or breaks the limits above gives
// ErrorKind::Decode and empty lists, and so does one that is no regular file (a FIFO, a device, a
// link out of the work folder) or is over kMaxStoreBytes, which is refused before it is read.
// Such a store is moved aside to "<store>.bad" ("<store>.bad.1" and up when that name is taken),
// so the page reads as never recognised and is recognised again. An unreadable file gives its
// read error.
Result<MangaJsonData> ReadJsonData(const std::string& page);

// True when the page has a store that reads (the pipeline's "already recognised" test).
bool HasJsonData(const std::string& page);

// Replaces the page's store atomically (0644): four-space indent, no final line break, keys in
// field order, "<", ">" and "&" escaped as \u003c, \u003e and \u0026, numbers in their shortest
// form (700, not 700.0). A failed write returns the error and leaves the old store whole.
Error SaveJsonData(const std::string& page, const MangaJsonData& data, JsonNullLists nulls = {});
Error SaveJsonData(const std::string& page, const std::vector<MangaTextBlock>& blocks,
                   const std::vector<std::string>& translations, JsonNullLists nulls = {});

// The store's text exactly as SaveJsonData writes it.
std::string EncodeMangaJsonData(const MangaJsonData& data, JsonNullLists nulls = {});
// Decodes a store's text under the limits above (the checks of ReadJsonData without the file).
Result<MangaJsonData> DecodeMangaJsonData(const std::string& text);

// Moves every corner of every block and line into the image (0..width, 0..height). Run it on a
// store before cutting, masking or drawing pixels of a page of that size.
void ClampToImage(std::vector<MangaTextBlock>& blocks, int width, int height);

// The key two pages share when they would share one store: the cleaned page folder joined with the
// page's stem. "p.jpg" and "p.png" of one folder have the same key, and so do "a.png" and
// "a.png.png".
std::string PageStoreKey(const std::string& page);

// Splits `incoming` pages into those whose store key is new (among `existing` and the earlier
// accepted ones) and those that would share another page's store, keeping their order. The same
// path again is the same page and is accepted.
struct StemCollisionSplit {
    std::vector<std::string> Accepted;
    std::vector<std::string> Refused;
};
StemCollisionSplit SplitStemCollisions(const std::vector<std::string>& existing,
                                       const std::vector<std::string>& incoming);

// True when the page's project folder already holds results under the page's store key: its JSON
// store or its rendered page. Creates no folder.
bool HasStoredResults(const std::string& page);

// True when `file` holds exactly the bytes of the rendered page under its store key, as the page
// list's export leaves it beside the pages in the render's own format. Creates no folder.
bool IsCopyOfRenderedPage(const std::string& file);

} // namespace tolvi
