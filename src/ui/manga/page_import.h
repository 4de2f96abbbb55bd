#pragma once

// Bringing comic pages into the workbench and keeping its page list: the import menu's sources
// (files, a folder, a list file, a history entry), drops, the import task with its progress
// window, the rows with their thumbnails, the import history, the page label and the selection
// handler. InitPageImport connects them to the workbench window once.
//
//   InitPageImport();                                 // after manga::Init (GUI thread)
//   ClickInputImageMean("导入文件夹");                 // the import menu's handler (GUI thread)
//   StartImport("", {"/home/u/ch1/001.png"});          // the drop and the menu end here
//
// Every source keeps only files whose extension is in ImageExtSet, and never a work folder
// ("tolvi_manga", or "tmp" inside one). One import runs at a time; a second is refused.

#include "core/result.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

namespace tolvi::manga {

// The size above which a page gets a reduced working copy for the pipeline.
inline constexpr int64_t kPageSizeLimit = 20971520;

// What a file dialog of the import is asked for; tests replace PickPaths.
struct PathAsk {
    enum Kind { Files, File, Folder, ListFile } kind = Files;
    QString title;
    QString filter;
    QString startDir;
};
// Runs Qt's own dialog (never the native one) and returns the chosen paths; empty on cancel.
extern std::function<QStringList(const PathAsk&)> PickPaths;

// True when an import task is running (any thread).
extern std::atomic<bool> ImportRunning;

// The path's extension is one of ImageExtSet, matched exactly.
bool IsPageFile(const QString& path);
// A folder that is never imported: named "tolvi_manga", or "tmp" inside a "tolvi_manga" folder.
bool IsWorkFolder(const QString& folder);
// The page files directly in `folder`, in the folder's order; an unreadable folder gives none.
QStringList FolderPages(const QString& folder);

// The import sources. Each returns the page paths (cleaned and absolute) or the error for the box
// "导入失败"; an empty list without an error means cancel or nothing found.
Result<QStringList> InputImageFromFile();
Result<QStringList> InputImageFromDir();
Result<QStringList> InputImageFromTxt();
Result<QStringList> InputImageFromHistoryPath(const QString& path);

// The pages of a chosen folder: its status error, "不能选择%s目录" for a work folder, else its
// page files.
Result<QStringList> PagesOfChosenFolder(const QString& folder);
// The pages of a list file, one folder or file per line. Relative lines are taken from the list
// file's folder; an empty line ends the list; lines naming nothing are collected in `failed` as
// "%d. %s".
Result<QStringList> PagesOfListFile(const QString& listFile, QStringList& failed);
// The pages of dropped paths: folders one level deep (work folders skipped), page files as they
// are; unreadable paths are skipped.
QStringList PagesOfDrop(const QStringList& paths);

// The import menu's handler (GUI thread).
void ClickInputImageMean(const QString& entry);
// The window's drop handler (GUI thread).
void DropEvent(const QStringList& paths);
// Starts the import task for `paths` (GUI thread): refused with a toast while one runs; with
// ClearListOnImport off the pages already listed are left out; a copy of a page's rendered page
// beside that page (the page list's export into the pages' own folder) is skipped, and pages that
// would share another page's store are refused; one box names both. Returns false when nothing
// was started.
bool StartImport(const QString& entry, QStringList paths);
// The import task (background): natural order, progress, rows, history, page label, last folder.
// A text-only import hands its rows to ImageListWidgetAddItems through ImageListFillSignal.
void InputImageProcess(const QString& entry, QStringList paths, bool thumbnails);
// The slot of ImageListFillSignal (GUI thread; the payload is ignored): adds the rows the import
// task left for it, without thumbnails.
void ImageListWidgetAddItems(const QString& signal);

// Prepares one thumbnail row of `page` (any thread): a page file over kPageSizeLimit that is not
// WebP gets a reduced working copy; the thumbnail is made once. Returns the thumbnail's path, or
// an empty text when there is none.
QString PreparePageRow(const QString& page);

// Puts the import's first page into the history for "导入文件" (the file) and "导入文件夹" (its
// folder): at most 10 entries, newest first, an entry already there stays where it is.
void AddHistoryInputPath(const QString& first, const QString& entry);

// "当前页：%d/%d" on the page label (GUI thread).
void RefreshPageLabel();
// The page list's selection change: page label, then both page views (GUI thread).
void ClickImageListWidgetItem();

// Connects the import menu, drops, the page list and the label signal to the window (once).
void InitPageImport();

} // namespace tolvi::manga
