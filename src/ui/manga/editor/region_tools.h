#pragma once

// The region tools of the translated view: a dragged region recognised, erased, translated and
// typeset into the page (ManualOCR); the source picture put back into a region (AreaRecover); an
// empty text block added at a region (AddTextBlock); and the strokes of the manual-erase mode
// erased ("擦除", ClickManualIptButton).
//
//   WireRegionTools();   // once at start-up: the editor's release handler then calls the tools
//
// What a tool needs of the widgets is taken on the GUI thread before it starts (EditRegion,
// EraseRequest); the tools themselves touch no widget and report through toasts, message boxes
// and TgtViewSignal. A region is cut to the part inside the page before any image work, and the
// services' replies are checked as the batch checks them (malformed blocks dropped, pictures of
// the wrong size refused before they are decoded). Every read-modify-write of the page's files
// holds the page's lock, never across a service call. Scratch files live in a folder of their own
// per operation inside the process's private temporary folder.

#include "core/config/user_config.h"
#include "core/model/manga_records.h"
#include "core/result.h"
#include "ui/manga/manga_handoff.h"

#include <QPainterPath>
#include <QRect>
#include <QSize>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace tolvi::manga {

// A manual erase runs; set on the GUI thread by the "擦除" button before its task starts.
extern std::atomic<bool> ManualIptRunning;

// Where the tools' toasts go: the workbench toast unless a test set a recorder (set it before a
// tool starts).
using RegionToastSink = std::function<void(const std::string& text, const std::string& kind, bool sticky)>;
extern RegionToastSink RegionToast;

// The empty text when the tool can go on, else the name of what it misses: "ShowImageWidget" (no
// translated page), "ShowTgtImageWidget.PaintButton" (no rubber band) or
// "ShowTgtImageWidget.PaintButton.Window.IsVisible()" (a band that was not shown).
std::string CheckError(const manga_handoff::EditRegion& region);

// The dragged region in page pixels, cut to the part inside the shown image.
QRect RegionRect(const manga_handoff::EditRegion& region);

// The block of a new text box at `rect` (page pixels) under the global style: vertical, size 36,
// white text and outline unless the style fixes them, no text.
MangaTextBlock NewTextBlock(const QRect& rect, const UserConfig& style);

// The three release tools (ManualOCR and AreaRecover on a task of their own, AddTextBlock on the
// GUI thread). Each ends with a rebuilt translated view on success and returns its failure.
Error ManualOCR(const manga_handoff::EditRegion& region);
Error AreaRecover(const manga_handoff::EditRegion& region);
Error AddTextBlock(const manga_handoff::EditRegion& region);

// One stroke of the manual-erase mode in page pixels, with its pen width in page pixels.
struct EraseStroke {
    QPainterPath Path;
    double Width = 1;
};
struct EraseRequest {
    std::string Page;
    std::vector<EraseStroke> Strokes;
    QSize ImageSize; // the rendered image's size
};

// Returns once the mask and erased-image writers that recognitions left running have finished.
void WaitForRegionWriters();

// Adds the strokes to the page's mask (at full resolution) and erases the box around them again
// in the erased and the rendered image. Any thread but the GUI's.
Error ManualErase(const EraseRequest& request);

// The "擦除" button (GUI thread): erases the strokes drawn on the translated view since it was
// built, on a task of its own; a press while one runs, or with nothing drawn, does nothing.
void ClickManualIptButton();

// Registers the three release tools as the editor's hand-offs.
void WireRegionTools();

} // namespace tolvi::manga
