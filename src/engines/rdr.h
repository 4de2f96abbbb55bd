#pragma once

// The older renderer's command protocol. The program, started once with "--keep-alive", reads
// one command line at a time on its standard input and prints "Input arguments:" when it is ready
// for the next one. A page is rendered by writing its request to a command file and sending
//
//   -f "<command file>" -o "<output image>"
//
// then waiting at most 10 s for the next prompt. One command is in flight at a time: a second
// caller meanwhile fails at once.
//
//   if (Error err = offline::RDR(out, token, inpainted, texts, blocks, false, fonts)) {
//       ... fall back to the online render ...
//   }
//
// The command file holds the user's token: it is made 0600 in a folder only this user may write,
// and lives only for the one command. The program renders to a temporary name beside the output
// that is renamed over the output only when the command finished in time, so a render that comes
// late never replaces what the fallback wrote meanwhile.

#include "core/model/manga_records.h"
#include "core/result.h"

#include <chrono>
#include <string>
#include <vector>

namespace tolvi::offline {

// Renders one page synchronously. Errors are "本地RDR失败: %v".
Error RDR(const std::string& outputPath, const std::string& token, const std::string& inpaintedImage,
          const std::vector<std::string>& translatedText, const std::vector<MangaTextBlock>& textBlock,
          bool fastRender, const std::vector<MangaFontSelectorEntry>& fontSelector);

// Asks the program to read its fonts again, synchronously ("--refresh"); nothing while it does not
// run.
Error RefreshFontList();

// The folder of the command files: "rdr" under the engine root.
std::string RdrCommandFolder();

// How long a command waits for the program's next prompt (10 s; tests shorten it).
void SetRdrCommandTimeout(std::chrono::milliseconds timeout);

} // namespace tolvi::offline
