/*
 * Exports the rendered pages as folders, page archives or project archives. A menu entry reaches
 * ClickOutputImageMenu on the GUI thread, which picks the form, collects the images that exist,
 * asks for a target and runs the form in the background. StopSign and the progress bar are shared
 * with the import. Source folders get their names from NamedSourceFolders alone, so the closing
 * toast arrives at the same names as the export. A stopped export ends without an error, so
 * StopSign has to be read again before the toast is shown or page folders are deleted.
 * InitPageExport needs the window to exist.
 */
#include "ui/manga/page_export.h"

#include "core/atomic_file.h"
#include "core/background.h"
#include "core/config/user_config.h"
#include "core/logger/logger.h"
#include "core/model/language_tables.h"
#include "core/system_error.h"
#include "core/zip/zip_writer.h"
#include "image/image_utils.h"
#include "ui/manga/manga.h"
#include "ui/manga/page_store.h"
#include "ui/message/message.h"
#include "ui/progress_bar/progress_bar.h"
#include "ui/signal_hub/gui_call.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QTemporaryDir>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace tolvi::manga {
namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Progress over one export: k of n items done.
void Report(int k, int n)
{
    // An empty export gives 0 instead of dividing by zero. The bar takes whole percent and the
    // text two decimals: 3 of 8 items is 37.5, so the bar stands at 37 beside "3/8" and "37.50%".
    const double percent = n > 0 ? k * 100.0 / n : 0.0;
    GlobalProgressBar()->Update(static_cast<int>(percent), QStringLiteral("%1/%2").arg(k).arg(n),
                                QString::asprintf("%.2f%%", percent));
}

bool Stopped()
{
    return GlobalManga().StopSign.load();
}

Error AlreadyExists(const std::string& path)
{
    return Error("file already exists: " + path);
}

// The export settings as they were when the export began. A form reads them once, so a change made
// meanwhile cannot mix two formats in one export.
struct ExportSettings {
    std::string Ext;
    int Quality = 100;
    // True names the files 1, 2, 3, ... within each group instead of by their stems.
    bool Rename = false;
};

ExportSettings ReadSettings()
{
    return GlobalUserConfig.Read([](const UserConfig& c) {
        return ExportSettings{c.OutputExt, static_cast<int>(c.OutputQuality), c.MangaOutputRenameUse};
    });
}

// Source folders in list order of their first image, each with a distinct "tolvi_NAME".
std::vector<std::pair<std::string, std::string>> NamedSourceFolders(const std::vector<std::string>& images)
{
    // A plain search keeps the order of first appearance, which a map keyed by folder would lose.
    // Folders are told apart by full path, names by `taken`: /a/vol1 and /b/vol1 become
    // "tolvi_vol1" and "tolvi_vol1_2".
    std::vector<std::pair<std::string, std::string>> folders; // folder, export name
    std::set<std::string> taken;
    for (const std::string& image : images) {
        const std::string folder = SourceFolder(image);
        const bool known =
            std::any_of(folders.begin(), folders.end(), [&](const auto& f) { return f.first == folder; });
        if (!known) {
            folders.emplace_back(folder, UniqueName("tolvi_" + SourceFolderName(image), taken));
        }
    }
    return folders;
}

QString QuickPickFolder(const QString& title, const QString& start)
{
    return QFileDialog::getExistingDirectory(GlobalManga().Window, title, start,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

} // namespace

std::function<QString(const QString&, const QString&)> PickExportFolder = QuickPickFolder;

// A page without a rendered file is left out without a notice, so the result can be shorter than
// `pages` and positions in the two lists need not match.
std::vector<std::string> RenderedImages(const QStringList& pages)
{
    std::vector<std::string> images;
    for (const QString& page : pages) {
        const std::string rendered = GetRdrImagePath(page.toStdString());
        if (QFileInfo(Q(rendered)).isFile()) {
            images.push_back(rendered);
        }
    }
    return images;
}

// Cuts two levels off the path without looking at the disk: "/m/vol1/tolvi_manga/001.png" gives
// "/m/vol1/tolvi_manga" and then "/m/vol1". Callers must therefore hand in rendered images, not
// pages.
std::string SourceFolder(const std::string& rendered)
{
    // rendered = <source>/tolvi_manga/<stem>.png
    return QFileInfo(QFileInfo(Q(rendered)).absolutePath()).absolutePath().toStdString();
}

std::string SourceFolderName(const std::string& rendered)
{
    return QFileInfo(Q(SourceFolder(rendered))).fileName().toStdString();
}

std::string UniqueName(const std::string& name, std::set<std::string>& taken)
{
    // insert tells whether the name was new, so the test and the entry into `taken` are one step.
    if (taken.insert(name).second) {
        return name;
    }
    const size_t dot = name.rfind('.');
    // A dot at the start belongs to the stem: ".png" has no extension here and becomes ".png_2",
    // while "a.b.png" splits into "a.b" and ".png".
    const bool hasExt = dot != std::string::npos && dot > 0;
    const std::string stem = hasExt ? name.substr(0, dot) : name;
    const std::string ext = hasExt ? name.substr(dot) : std::string();
    // Ends because `taken` is finite: with "p.png" and "p_2.png" taken, n = 2 fails and n = 3
    // gives "p_3.png".
    for (int n = 2;; ++n) {
        std::string candidate = stem + "_" + std::to_string(n) + ext;
        if (taken.insert(candidate).second) {
            return candidate;
        }
    }
}

std::string ComparablePath(const std::string& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    const fs::path resolved = fs::weakly_canonical(absolute, ec);
    // When the links cannot be resolved, the absolute path is tidied by its text alone, so there
    // is still a form to compare.
    return (ec ? absolute.lexically_normal() : resolved).string();
}

// Converts once and then tries names until a rename succeeds, so a used name costs another rename
// and not another conversion. `pages` must hold paths in the form ComparablePath gives, or the
// lookup misses them.
Result<std::string> ExportImageNoReplace(const std::string& image, const std::string& folder,
                                         const std::string& name, int quality, std::set<std::string>& taken,
                                         const std::set<std::string>& pages)
{
    // Written beside the target under a name of its own first, with the target's extension so
    // the conversion picks the same format.
    const std::string scratch = folder + "/.tolvi-export-" +
                                QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString() +
                                fs::path(name).extension().string();
    // A failed conversion can leave part of a file, so the scratch is removed before the error
    // goes back.
    if (Error err = ImageExtConvert(image, scratch, quality)) {
        std::error_code ec;
        fs::remove(scratch, ec);
        return err;
    }
    // Each round adds the name it tried to `taken`, so the next one gets a new name. With "a.png"
    // on disk and "a_2.png" among `pages`, the result is "a_3.png".
    for (;;) {
        const std::string target = folder + "/" + UniqueName(name, taken);
        if (pages.count(ComparablePath(target)) > 0) {
            continue;
        }
        if (RenameNoReplace(scratch, target) == 0) {
            return target;
        }
        // errno is copied before another call can change it. EEXIST means the name is in use on
        // disk and the loop goes on; any other error ends the attempt.
        if (const int err = errno; err != EEXIST) {
            const Error failed(WriteErrorText("rename " + target, err));
            std::error_code ec;
            fs::remove(scratch, ec);
            return failed;
        }
    }
}

std::vector<ExportGroup> GroupForExport(const std::vector<std::string>& images, const std::string& ext,
                                        bool rename)
{
    std::vector<ExportGroup> groups;
    std::map<std::string, size_t> byFolder;
    // One set of names per group, at the same index as in `groups`. Equal file names from
    // different folders do not meet and so stay as they are.
    std::vector<std::set<std::string>> taken;
    const auto named = NamedSourceFolders(images);
    for (const auto& [folder, name] : named) {
        byFolder[folder] = groups.size();
        groups.push_back(ExportGroup{name, {}});
        taken.emplace_back();
    }
    for (const std::string& image : images) {
        const size_t g = byFolder[SourceFolder(image)];
        ExportGroup& group = groups[g];
        // Numbers follow the images already in the group: with `ext` ".jpg" the first is "1.jpg".
        // Without `rename` only the last extension is cut, so "p.01.png" becomes "p.01.jpg". An
        // image listed twice gets "_2" from UniqueName.
        const std::string base = rename ? std::to_string(group.Images.size() + 1) + ext
                                        : QFileInfo(Q(image)).completeBaseName().toStdString() + ext;
        group.Images.emplace_back(image, UniqueName(base, taken[g]));
    }
    return groups;
}

Error OutPutImageToDir(const std::string& target, const std::vector<std::string>& images)
{
    const ExportSettings s = ReadSettings();
    const int n = static_cast<int>(images.size());
    int k = 0;
    for (const ExportGroup& group : GroupForExport(images, s.Ext, s.Rename)) {
        const std::string folder = target + "/" + group.Name;
        std::error_code ec;
        // A folder that is already there is no error, so a repeated export goes on in the same
        // folder.
        fs::create_directories(folder, ec);
        if (ec) {
            return Error(SystemErrorText("mkdir " + folder, ec));
        }
        for (const auto& [image, name] : group.Images) {
            if (Error err = ImageExtConvert(image, folder + "/" + name, s.Quality)) {
                return err;
            }
            Report(++k, n);
            if (Stopped()) {
                return {};
            }
        }
    }
    return {};
}

// Works group by group: all images of a group are converted into a scratch folder before its
// archive is opened, so a failed conversion or a stop leaves no archive for that group. Archives
// of earlier groups stay.
Error OutPutImageToZip(const std::string& target, const std::vector<std::string>& images)
{
    const ExportSettings s = ReadSettings();
    const int n = static_cast<int>(images.size());
    int k = 0;
    for (const ExportGroup& group : GroupForExport(images, s.Ext, s.Rename)) {
        const std::string archive = target + "/" + group.Name + ".zip";
        // symlink_status looks at the entry itself, so a link whose target is gone also counts as
        // existing.
        if (fs::exists(fs::symlink_status(archive))) {
            return AlreadyExists(archive);
        }
        // Removed with everything in it on every way out.
        QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/tolvi_XXXXXX"));
        if (!scratch.isValid()) {
            return Error("创建临时文件夹失败: " + scratch.errorString().toStdString());
        }
        const std::string dir = scratch.path().toStdString();
        for (const auto& [image, name] : group.Images) {
            if (Error err = ImageExtConvert(image, dir + "/" + name, s.Quality)) {
                return err;
            }
            Report(++k, n);
            if (Stopped()) {
                return {};
            }
        }
        ZipWriter zip;
        if (Error err = zip.Open(archive)) {
            return err;
        }
        // Entries have no folder in front; their names cannot clash because GroupForExport made
        // them distinct within the group.
        for (const auto& entry : group.Images) {
            if (Error err = zip.AddFile(entry.second, dir + "/" + entry.second)) {
                return zip.Close();
            }
        }
        if (Error err = zip.Close()) {
            return err;
        }
    }
    return {};
}

// Uses `images` just to find the source folders. The archive takes the folder's own files whether
// or not they belong to a rendered page, so progress and stop go by folder.
Error OutPutImageToProject(const std::string& target, const std::vector<std::string>& images)
{
    const auto folders = NamedSourceFolders(images);
    const int f = static_cast<int>(folders.size());
    int i = 0;
    for (const auto& [folder, exportName] : folders) {
        const std::string archive = target + "/" + exportName + ".zip";
        if (fs::exists(fs::symlink_status(archive))) {
            return AlreadyExists(archive);
        }
        // Entries begin with the folder's real name, not the export name: "tolvi_vol1.zip" holds
        // "vol1/001.jpg" and "vol1/tolvi_manga/001.png".
        const std::string top = QFileInfo(Q(folder)).fileName().toStdString();
        ZipWriter zip;
        if (Error err = zip.Open(archive)) {
            return err;
        }
        // The folder's own files and its page folder; other subfolders and links stay out.
        std::error_code ec;
        std::vector<std::pair<std::string, std::string>> entries;
        for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
            // is_regular_file follows links, so a link to a file would pass without the second
            // test.
            if (e.is_regular_file(ec) && !e.is_symlink(ec)) {
                entries.emplace_back(top + "/" + e.path().filename().string(), e.path().string());
            }
        }
        const fs::path project = fs::path(folder) / kProjectFolderName;
        // Read without following, so a link that bears the project folder's name is not walked.
        if (fs::is_directory(fs::symlink_status(project, ec))) {
            for (auto it = fs::recursive_directory_iterator(project, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (it->is_symlink(ec) || !it->is_regular_file(ec)) {
                    continue;
                }
                entries.emplace_back(top + "/" + fs::relative(it->path(), folder).generic_string(),
                                     it->path().string());
            }
        }
        if (ec) {
            return Error(
                SystemErrorText("failed to walk directory", ec)); // the unfinished archive is discarded
        }
        // The order of a directory walk is unspecified; sorting gives the same files the same
        // entry order each time.
        std::sort(entries.begin(), entries.end());
        for (const auto& [name, path] : entries) {
            if (Error err = zip.AddFile(name, path)) {
                return zip.Close();
            }
        }
        if (Error err = zip.Close()) {
            return err;
        }
        Report(++i, f);
        if (Stopped()) {
            return {};
        }
    }
    return {};
}

bool RemoveTreeNoFollow(const std::string& folder)
{
    std::error_code ec;
    // symlink_status reports the entry itself, so a missing folder, a plain file or a link gives
    // false here and nothing is removed.
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (ec || !fs::is_directory(status)) {
        return false;
    }
    // remove_all removes links as links and never walks through them.
    fs::remove_all(folder, ec);
    return !ec;
}

void ClearTolviMangaCache(const std::vector<std::string>& images)
{
    std::set<std::string> folders;
    for (const std::string& image : images) {
        folders.insert(QFileInfo(Q(image)).absolutePath().toStdString());
    }
    for (const std::string& folder : folders) {
        // Guards the recursive removal: a path that does not lie directly in a project folder
        // deletes nothing.
        if (fs::path(folder).filename() == kProjectFolderName) {
            RemoveTreeNoFollow(folder);
        }
    }
}

QString ExportedToastText(const std::string& target, const std::vector<std::string>& images, bool archives)
{
    const auto named = NamedSourceFolders(images);
    if (named.empty()) {
        return {};
    }
    // The path shown is that of the first folder, while the count below includes it: three source
    // folders give the first path and the number 3.
    const QString first = Q(target + "/" + named.front().second + (archives ? ".zip" : ""));
    if (named.size() == 1) {
        return QStringLiteral("已导出到 %1").arg(first);
    }
    return QStringLiteral("已导出到 %1 等 %2 个%3")
        .arg(first)
        .arg(named.size())
        .arg(archives ? QStringLiteral("压缩包") : QStringLiteral("文件夹"));
}

void ClickOutputImageMenu(const QString& entry)
{
    Manga& m = GlobalManga();
    // Cleared before the export starts, or a stop from an earlier run would end this one after its
    // first item.
    m.StopSign = false;
    Error (*form)(const std::string&, const std::vector<std::string>&) = nullptr;
    if (entry == QStringLiteral("导出到指定文件夹")) {
        form = OutPutImageToDir;
    } else if (entry == QStringLiteral("导出为压缩包")) {
        form = OutPutImageToZip;
    } else if (entry == QStringLiteral("导出工程文件压缩包")) {
        form = OutPutImageToProject;
    } else {
        return;
    }
    const std::vector<std::string> images = RenderedImages(ImagePathList);
    if (images.empty()) {
        CreateMessageBox("导出失败", "没有可以导出的译图文件");
        return;
    }
    const QString target = PickExportFolder(QStringLiteral("选择要导出的位置"), Q(GetDialogStartFolder()));
    if (target.isEmpty()) {
        return;
    }
    GlobalProgressBar()->Start(QStringLiteral("导出译图 -- 导出中请勿关闭此窗口"),
                               QStringLiteral("manga_output_image"));
    // The task owns copies of the image list and the target, so changes to the page list during
    // the export do not reach it.
    RunBackground(
        [form, images, target = target.toStdString()] {
            const Error err = form(target, images);
            if (err) {
                LogError("导出译图失败: " + err.Text());
                RunOnGui(GlobalManga().Window, [text = err.Text()] { CreateMessageBox("导出失败", text); });
            } else if (!Stopped()) {
                // The page folders hold the very images the form reads, so they go only after a
                // full export; after a stop, images not yet exported would be lost with them.
                if (DeleteProcessFilesOnExport) {
                    ClearTolviMangaCache(images);
                }
                ShowToast(ExportedToastText(target, images, form != OutPutImageToDir),
                          QString::fromLatin1(kToastRight), false);
            }
            // Reached after success, error and stop alike, so the bar is closed in each case.
            GlobalProgressBar()->Finish();
        },
        "manga-export");
}

void ChangeImageListWidgetItem(const QString& direction)
{
    QListWidget* list = GlobalManga().ImageListWidget;
    if (list == nullptr || ImagePathList.isEmpty()) {
        return;
    }
    // currentRow is -1 when nothing is chosen: "next" then goes to the first row and "last" does
    // nothing. At either end of the list the row stays, without wrapping round.
    const int row = list->currentRow();
    if (direction == QStringLiteral("next")) {
        if (row < 0) {
            list->setCurrentRow(0);
        } else if (row < list->count() - 1) {
            list->setCurrentRow(row + 1);
        }
    } else if (direction == QStringLiteral("last")) {
        if (row > 0) {
            list->setCurrentRow(row - 1);
        }
    }
}

void InitPageExport()
{
    static std::once_flag once;
    // A second connection would run each handler twice for one menu choice or key.
    std::call_once(once, [] {
        MangaWindow* window = GlobalManga().Window.data();
        QObject::connect(window, &MangaWindow::OutputMenuTriggered, window, &ClickOutputImageMenu);
        QObject::connect(window, &MangaWindow::PageStepRequested, window, &ChangeImageListWidgetItem);
    });
}

} // namespace tolvi::manga
