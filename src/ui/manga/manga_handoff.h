#pragma once

// What the workbench calls in modules built elsewhere: the local engine programs, the hotkeys,
// the settings window and its engine pages, the history and word-table windows and the manga
// settings pages. Each module registers its function once at start-up (src/app/wiring.cpp); until
// it does, a call does nothing and returns the default (false, an empty text), so the workbench
// opens and closes before those modules exist. Tests register recorders.
//
// Functions marked "GUI" run on the GUI thread; the workbench starts the ones marked
// "background" on their own task (RunBackground) itself.

#include "core/model/manga_records.h"
#include "ui/manga/editor/text_block_data.h"
#include "ui/windows/handoff.h"

#include <optional>
#include <string>
#include <vector>

namespace tolvi::manga_handoff {

// The image-translation accelerator (PPC) and the two renderers.
extern Handoff<bool()> CheckIsUpdatePPC;        // GUI: an update offer is due this run
extern Handoff<void()> CreateInstallPPCMessage; // GUI: the non-modal install offer
extern Handoff<void()> UpdatePPC;               // GUI: the non-modal update offer
extern Handoff<void()> RunPPC;                  // background: starts the accelerator
extern Handoff<void()> ShowInstallRdrV2MsgBox;  // GUI: the renderer v2 install offer
extern Handoff<void()> RunRDR;                  // background: starts renderer v1
extern Handoff<void()> RunRdrV2;                // background: starts renderer v2
extern Handoff<bool()> RDRRunning;              // any thread: renderer v1 runs
extern Handoff<bool()> RdrV2Ready;              // any thread: renderer v2 is ready
// Renderer v2: renders a page from its request and erased image into outputPath on slot 1 (the
// batch) or 2 (edits), growing the request's boxes where a rotated page needs it; checks that a font under
// "rdr/fonts/" loads; repairs a font file through the font service. Background.
extern Handoff<Error(MangaRdrRequest& request, const std::string& erasedImagePath,
                     const std::string& outputPath, int slot)>
    RdrV2;
extern Handoff<bool(const std::string& fontPath)> RdrV2CheckFontAvailable;
extern Handoff<Error(const std::string& fontPath)> RdrV2FixFont;

// The batch pipeline over `pages` in one run mode of "一键翻译" (background).
extern Handoff<void(const std::vector<std::string>& pages, const std::string& mode)> BatchTransProcess;

// Hotkeys: clears the once-flag of InitRegisterHotkey (handoff.h) if it is still that login's,
// so that the next call for it registers every enabled hotkey again. Any thread.
extern Handoff<void(std::uint64_t login)> ClearHotkeysRegistered;

// Saves the user's settings locally and uploads them (background).
extern Handoff<void()> SaveUserConfig;

// The settings window opened from the workbench (ShowWindowFromType 1) on a tab: "manga" or
// "translate" (GUI).
extern Handoff<void(const std::string& tab)> ShowSettingWindow;
// The history window shown, activated and reloaded; the word table shown, activated and refilled
// from the settings (GUI).
extern Handoff<void()> ShowHistoryWindow;
extern Handoff<void()> ShowTextLibWindow;

// The status chip of a translation engine on the settings window's translation page, by display
// name ("可使用", "未配置", ...); empty when there is none (GUI).
extern Handoff<std::string(const std::string& engine)> TransEngineStatus;
// Opens the key dialog of a translation engine, by display name (GUI).
extern Handoff<void(const std::string& engine)> OpenTransKeyDialog;

// The manga advanced-settings pages in the settings window: built once by the workbench's Init
// (after the settings window), and filled from the stored settings by SetConfig (GUI).
extern Handoff<void()> InitMangaSetting;
extern Handoff<void()> MangaSettingSetConfig;

// The page editor's region tools, started by a left-button release in their edit mode on the
// translated view with the dragged rectangle. ManualOCR and AreaRecover run on a task of their
// own, AddTextBlock on the GUI thread; the editor shows the error each returns, clears
// EditOperationRunning and removes the rubber band after a failure.
struct EditRegion {
    std::string Page;  // the page path
    QRect View;        // the rubber band, in shown pixels
    bool Shown = true; // the rubber band was visible at the release
    double RateW = 1;  // the translated view's rates
    double RateH = 1;
    int ImageWidth = 0; // the shown image's size in page pixels
    int ImageHeight = 0;
};
extern Handoff<Error(const EditRegion& region)> ManualOCR;
extern Handoff<Error(const EditRegion& region)> AreaRecover;
extern Handoff<Error(const EditRegion& region)> AddTextBlock;
// The text-block panel takes the block just selected on the translated view (GUI).
extern Handoff<void(const manga::TextBlockData& block)> FillTextBlockPanel;
// The text-block panel hands over, once, what was typed or set for its block since the block was
// selected or last handed over; nothing when it holds what the block had (GUI).
extern Handoff<std::optional<manga::BlockEdit>()> TakeBlockEdit;
// How the save of an edit it handed over ended: the block's outline after it, or why it failed;
// a failed edit is the panel's to save again while it still shows that block (GUI).
extern Handoff<void(const manga::BlockEdit& edit, const Result<QRect>& saved)> BlockEditSaved;
// Saves what the text-block panel holds and its page does not, before the workbench closes or the
// program ends; with `wait`, also while another task holds the page. The error, already shown,
// when it could not be saved (GUI).
extern Handoff<Error(bool wait)> SaveBlockEdits;

} // namespace tolvi::manga_handoff
