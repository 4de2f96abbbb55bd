#pragma once

// Handing the translated pages to the user: the export menu's three forms (a folder per source
// folder, a zip of pages per source folder, a project zip per source folder), the removal of the
// page folders after an export, and the Up and Down keys of the page list.
//
//   std::vector<std::string> images = RenderedImages(ImagePathList);   // GUI thread
//   Error err = OutPutImageToDir("/home/u/out", images);                // background
//
// Export names never overwrite each other: when two images of one export would get the same
// target name, the later ones get "_2", "_3", ... before the extension; two source folders of one
// name get "tolvi_NAME", "tolvi_NAME_2", ...

#include "core/result.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tolvi::manga {

// The rendered images of `pages` that exist, in list order.
std::vector<std::string> RenderedImages(const QStringList& pages);

// The name of a rendered image's source folder: the base name of the folder that holds its
// "tolvi_manga" folder.
std::string SourceFolderName(const std::string& rendered);
// The source folder itself (the page's folder).
std::string SourceFolder(const std::string& rendered);

// `name` when it is not in `taken`, else "stem_2.ext", "stem_3.ext", ...; the result is added to
// `taken`.
std::string UniqueName(const std::string& name, std::set<std::string>& taken);

// Converts `image` into `folder` under `name`, or under the first of "stem_2.ext", "stem_3.ext",
// ... that is neither in `taken` nor a file there nor one of `pages` (absolute paths of imported
// pages, which stay untouched even when their file is gone). The converted file is moved into
// place with a rename that never replaces, so nothing at the target is ever overwritten. Gives the
// path written; the name is added to `taken`.
Result<std::string> ExportImageNoReplace(const std::string& image, const std::string& folder,
                                         const std::string& name, int quality, std::set<std::string>& taken,
                                         const std::set<std::string>& pages);

// The form of a path that ExportImageNoReplace compares with the imported pages: absolute, with
// its existing folders' links and ".." resolved.
std::string ComparablePath(const std::string& path);

// One export folder or archive: its name ("tolvi_NAME" without ".zip") and its images with their
// file names inside, in list order.
struct ExportGroup {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Images; // rendered image, target file name
};
// Groups images by source folder, in list order of their first image. Each distinct source folder
// is its own group; `rename` names files "%d%s" by position, else STEM + `ext`.
std::vector<ExportGroup> GroupForExport(const std::vector<std::string>& images, const std::string& ext,
                                        bool rename);

// The three forms; each reports progress per image (per folder for the project) and ends after
// the item in hand when StopSign is set. They return the first error.
Error OutPutImageToDir(const std::string& target, const std::vector<std::string>& images);
Error OutPutImageToZip(const std::string& target, const std::vector<std::string>& images);
Error OutPutImageToProject(const std::string& target, const std::vector<std::string>& images);

// Removes the "tolvi_manga" folder of every given rendered image: only a real folder (not a link)
// with exactly that name, and the walk never follows links. Failures are ignored.
void ClearTolviMangaCache(const std::vector<std::string>& images);
// Removes `folder` and everything below it without following links; a link itself is removed as a
// link. Returns false when something could not be removed.
bool RemoveTreeNoFollow(const std::string& folder);

// The toast after a finished export: the folder or archive made (`archives`: ".zip" files) for
// the first source folder of `images` in `target`, with the count when there are more.
QString ExportedToastText(const std::string& target, const std::vector<std::string>& images, bool archives);

// The export menu's handler (GUI thread).
void ClickOutputImageMenu(const QString& entry);
// The folder chooser of the exports; tests replace it. Empty on cancel.
extern std::function<QString(const QString& title, const QString& start)> PickExportFolder;

// Up ("last") and Down ("next") through the page list (GUI thread).
void ChangeImageListWidgetItem(const QString& direction);

// Connects the export menu and the page keys to the window (once).
void InitPageExport();

} // namespace tolvi::manga
