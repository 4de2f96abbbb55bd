#pragma once

// Renderer v2: the typesetting renderer (zelquorn-manga-renderer-v2) bound into the program.
// Three instances on one Chromium: the batch pages (slot 1), re-renders after edits (slot 2) and
// font checks, started when the workbench opens and ended at shut-down.
//
//   if (Error err = offline::RunRdrV2()) { ... }           // background
//   Error err = offline::RdrV2(request, erased, out, 1);    // "rdr_v2失败: %v"; the caller falls back
//   offline::CloseRdrV2();
//
// A page with a rotated block is laid out once, measured, has the boxes of overflowing blocks
// grown (in the request too) and is laid out again before the capture.

#include "core/model/manga_records.h"
#include "core/result.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace tolvi {

extern std::atomic<bool> RdrV2Ready;      // the three instances run; renders and font checks may go
extern std::atomic<bool> RdrV2FontFixing; // a font repair runs

namespace offline {

// The install offer (non-modal, "安装" downloads and unpacks the browser).
void ShowInstallRdrV2MsgBox();
void InstallRdrV2();

// Starts the three instances; nothing while quitting or when ready. Errors are logged here.
Error RunRdrV2();

// Renders `request` over the erased page into `outputPath`; slot 2 is the editor's instance.
// The request's blocks may come back grown, with their fitted text size, after a rotated page.
Error RdrV2(MangaRdrRequest& request, const std::string& inpaintedImagePath, const std::string& outputPath,
            int slot);
Error StepBreakdownRdrV2(MangaRdrRequest& request, const std::string& inpaintedImagePath,
                         const std::string& outputPath, int slot);

// The file under "rdr/fonts/" (with extension) of a font name (without it), or "".
std::string CompleteFontExt(const std::string& name);

// False only when Chromium positively fails to load the font.
bool RdrV2CheckFontAvailable(const std::string& fontFile);
// Repairs a font through the font service; the original stays beside it as "<font>.bak".
Error RdrV2FixFont(const std::string& fontFile);

// Ends the three instances (when started); RdrV2Ready stays as it is.
void CloseRdrV2();

// Runs on a successful start (the workbench then checks its chosen font). Any thread.
void SetRdrV2StartedHook(std::function<void()> hook);

// The page's time and the browser call margin (15 s and 5 s; tests shorten them).
void SetRdrV2Timeouts(std::chrono::milliseconds javaScript, std::chrono::milliseconds callMargin);

// The font file's first bytes fit its extension (".ttf", ".otf", ".ttc", ".woff", ".woff2").
bool FontMagicMatches(const std::string& extension, std::string_view bytes);

} // namespace offline
} // namespace tolvi
