#pragma once

// The batch pipeline: the run modes of "一键翻译", the per-page decision over the five steps
// (erasing on a task of its own beside translation), the batch loop with its log lines, auto
// export, progress, stop, tally and end sound.
//
//   manga::InitBatch();                                   // once: menu and hand-off
//   manga_handoff::BatchTransProcess(pages, "全部重新翻译"); // background
//
// One batch runs at a time: a second start while one runs is refused with a box. The batch stops
// between pages when the panel's stop box was used or the program is shutting down; a page
// checks for shut-down between its steps.

#include "core/result.h"
#include "ui/manga/batch/batch_env.h"

#include <QString>

#include <string>
#include <vector>

namespace tolvi::manga {

// The six run modes.
enum class RunMode { SkipDone, RedoAll, RedoTranslation, RedoErase, RedoRender, IsrOnly };
// The mode of a menu text; any other text behaves like "只重新渲染".
RunMode ParseRunMode(const std::string& text);

struct PageResult {
    bool Skipped = true; // no step ran
    Error error;
};

// Runs the steps of one page in a mode.
PageResult TransProcess(const std::string& page, const std::string& mode);

// Runs the batch over `pages` (background).
void BatchTransProcess(const std::vector<std::string>& pages, const std::string& mode);

// The run menu's handler (GUI thread): checks the page list and the super-resolution switch,
// then starts the batch over a copy of the page list.
void ClickTransButton(const QString& mode);

// Exports one finished page into "tolvi_<folder name>" beside its folder; `position` counts from
// 1 in the batch and names the file when renaming is on. Failures are silent.
void AutoExportPage(const std::string& page, int position, const UserConfig& user);

// True while a batch runs.
bool BatchRunning();

// Registers BatchTransProcess and connects the workbench's run menu (GUI thread, once, after
// the workbench window exists).
void InitBatch();

} // namespace tolvi::manga
