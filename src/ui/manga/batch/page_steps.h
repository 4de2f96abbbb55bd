#pragma once

// The last three steps of a page: erasing the recognised text (the inpainting service),
// translating the page's blocks in one request (or from the translation memory), and typesetting
// the translations into the erased page (renderer v2, then v1, then the online render).
//
//   if (Error err = Ipt(page, settings)) ...   // writes only the erased page
//   if (Error err = Nlp(page, settings)) ...   // reads and writes only the store
//   if (Error err = Rdr(page, settings)) ...   // the store and the rendered page

#include "core/model/manga_records.h"
#include "core/result.h"
#include "ui/manga/batch/batch_env.h"

#include <string>
#include <vector>

namespace tolvi::manga {

Error Ipt(const std::string& page, const MangaSettings& settings);
Error Nlp(const std::string& page, const MangaSettings& settings);
Error Rdr(const std::string& page, const MangaSettings& settings);

// The erasing request for a picture and its mask (standard base64): the erased picture in base64.
Result<std::string> InpaintImage(std::string imageBase64, std::string maskBase64, const MangaSettings& s);

// The typesetting request of `blocks` with the global style stamped on each, one font entry per
// translation.
MangaRdrRequest TypesetRequest(std::vector<MangaTextBlock> blocks, std::vector<std::string> translations,
                               std::string inpaintedBase64, const MangaSettings& s);

// The parts of a text between its "\n"s (one empty part for an empty text).
std::vector<std::string> SplitLines(const std::string& text);

// The page's source text: each block's lines joined (with a blank for "ENG"), blocks joined
// with "\n".
std::string PageSourceText(const std::vector<MangaTextBlock>& blocks, const std::string& language);

// True when both texts have as many "\n"-separated parts.
bool CheckLineNumber(const std::string& source, const std::string& translation);

// Translates `source` with the workbench's engine ("mangaTrans"): from the translation memory when
// it holds a result of that engine, else by one engine request whose result is stored; the result
// passes the word table. With `checkLineCount`, an answer of a language model whose line count
// differs from the source is repaired line by line (or refused) as for a whole page. Any thread.
Result<std::string> TranslateMangaText(const std::string& source, const MangaSettings& s,
                                       bool checkLineCount);

// One request to the engine `engineKey` (the chat engines with `delay` seconds between calls).
Result<std::string> TranslateWith(const std::string& engineKey, const std::string& text,
                                  const MangaSettings& s, int delay);

// The line-by-line repair of a language model's answer with the wrong line count.
Result<std::string> AfterCure(const std::string& engineKey, const std::string& source,
                              const MangaSettings& s);

} // namespace tolvi::manga
