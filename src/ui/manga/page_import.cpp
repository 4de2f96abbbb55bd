/*
 * Brings pages into the page list from chosen files, a folder, a list file, the history or a drop.
 * Each source ends in a list of paths for StartImport, which filters it on the GUI thread, reports
 * what it refused and claims ImportRunning. InputImageProcess then sorts the pages in the
 * background and adds the rows, as text through PendingRows for large imports, else one by one
 * with thumbnails. Row i of the widget and entry i of ImagePathList belong to the same page, and
 * code that adds rows must keep it so. InitPageImport needs the window, list and signals to exist.
 */
#include "ui/manga/page_import.h"

#include "core/background.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/file_utils.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "core/model/language_tables.h"
#include "core/natural_order.h"
#include "core/system_error.h"
#include "image/image_utils.h"
#include "ui/manga/manga.h"
#include "ui/manga/page_store.h"
#include "ui/message/message.h"
#include "ui/progress_bar/progress_bar.h"
#include "ui/screen/placement.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QSplitter>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace tolvi::manga {

// True from the claim in StartImport until the import task ends. It keeps two imports from adding
// rows, and numbering them from ImportRowBase, at the same time.
std::atomic<bool> ImportRunning{false};

namespace {

// The form in which page paths are compared: absolute, with "." and ".." and doubled slashes
// removed by text. Duplicates are found by comparing strings, so a path that skips this step could
// enter the list twice. Links are not resolved; a page reached through a link counts as another
// page.
QString Clean(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QStringList CleanAll(const QStringList& paths)
{
    QStringList out;
    for (const QString& p : paths) {
        out << Clean(p);
    }
    return out;
}

// Falls back step by step: the folder of the last import, its parent when that is gone, then the
// general start folder. With "/m/vol3" deleted the dialog opens in "/m"; the search goes no
// further up than that.
QString StartFolder()
{
    const QString last = QString::fromStdString(
        GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.LastMangaDirPath; }));
    if (!last.isEmpty() && QFileInfo::exists(last)) {
        return last;
    }
    const QString parent = QFileInfo(last).absolutePath();
    if (!last.isEmpty() && QFileInfo(parent).isDir()) {
        return parent;
    }
    return QString::fromStdString(GetDialogStartFolder());
}

// Builds the form Qt expects, a label with the patterns in brackets and spaces between them:
// entries ".png" and ".jpg" give "图片类型(*.png *.jpg)". The entries carry their own dot, so just the
// star is added.
QString PageFilter()
{
    QStringList patterns;
    for (const std::string& ext : ImageExtSet) {
        patterns << QStringLiteral("*") + QString::fromStdString(ext);
    }
    return QStringLiteral("图片类型(%1)").arg(patterns.join(QLatin1Char(' ')));
}

QStringList RunQtDialog(const PathAsk& ask)
{
    QFileDialog dialog(GlobalManga().Window, ask.title, ask.startDir, ask.filter);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    switch (ask.kind) {
    case PathAsk::Files:
        dialog.setFileMode(QFileDialog::ExistingFiles);
        break;
    case PathAsk::File:
    case PathAsk::ListFile:
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case PathAsk::Folder:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    // Qt sizes its own dialog in unscaled pixels, which cuts its side panel at a larger scale.
    const QWidget* parent = GlobalManga().Window;
    dialog.resize(
        CapToArea(CustomResize(760, 480),
                  AvailableAreaAt(parent != nullptr ? parent->frameGeometry().center() : QPoint(-1, -1))));
    // Object names Qt uses inside its own dialog. If either part is not found, the default widths
    // stay.
    auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"));
    auto* side = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
    if (splitter != nullptr && side != nullptr) {
        // The size hint depends on font and style, which polishing applies, so this comes before
        // the measuring.
        dialog.ensurePolished();
        // Widest entry, both frame edges and a scaled margin. With a hint of 150, a frame of 1, a
        // margin of 10 and a dialog 760 wide, the side panel gets 162 and the file list 598.
        const int sideW = side->sizeHintForColumn(0) + 2 * side->frameWidth() + CustomResize(10, 0).width();
        splitter->setSizes({sideW, std::max(dialog.width() - sideW, 0)});
    }
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

// The reason is fixed to ENOENT, so this fits only where an exists() test has just failed, as it
// has at each call here.
Error StatusError(const QString& path)
{
    return Error("stat " + path.toStdString() + ": " + SystemErrorReason(ENOENT), ErrorKind::NotFound);
}

void SetProgress(int done, int total)
{
    // Page 1 of 3 shows 33 on the bar beside "1/3" and "33.33%"; a total of zero gives 0.
    const double percent = total > 0 ? done * 100.0 / total : 0.0;
    GlobalProgressBar()->Update(static_cast<int>(percent), QStringLiteral("%1/%2").arg(done).arg(total),
                                QString::asprintf("%.2f%%", percent));
}

} // namespace

// The choices of files, folders and list files all go through this variable, so another function
// stored here answers them without a dialog.
std::function<QStringList(const PathAsk&)> PickPaths = RunQtDialog;

namespace {

// The rows of a text-only import, handed from the import task to ImageListWidgetAddItems.
struct TextOnlyRows {
    // Entries at the same index in the two lists describe one row, so both must grow in step.
    QStringList Paths;
    QStringList Texts;
};
// Guards PendingRows, which the import task fills and the GUI thread empties.
std::mutex PendingRowsMutex;
TextOnlyRows PendingRows;

// The page files of each folder, read once per import.
class FolderListing {
public:
    // Reading once also gives all checks of one import the same picture of the folder. The
    // returned reference stays valid when more folders are added, since std::map does not move its
    // entries.
    const QStringList& Pages(const QString& folder)
    {
        auto it = m_folders.find(folder);
        if (it == m_folders.end()) {
            it = m_folders.emplace(folder, FolderPages(folder)).first;
        }
        return it->second;
    }

private:
    std::map<QString, QStringList> m_folders;
};

// True when another page file of the page's folder would share its store. Copies of the rendered
// page do not count: an export into the pages' own folder is the page's result, not a page.
bool HasNamesake(const std::string& page, FolderListing& listing)
{
    // The listing holds cleaned paths, so this one must be cleaned too, or the page would be found
    // as its own namesake. With "001.jpg" and "001.png" side by side, each is the other's
    // namesake.
    const QString path = Clean(QString::fromStdString(page));
    const std::string key = PageStoreKey(page);
    for (const QString& other : listing.Pages(QFileInfo(path).absolutePath())) {
        if (other != path && PageStoreKey(other.toStdString()) == key &&
            !IsCopyOfRenderedPage(other.toStdString())) {
            return true;
        }
    }
    return false;
}

// An export of the page list into the pages' own folder lies beside its page under the page's
// stem. It is left out before the namesakes are split, so the page itself is imported with its
// store whatever the two names sort like.
std::vector<std::string> TakeExportsBesideTheirPage(std::vector<std::string>& incoming,
                                                    FolderListing& listing)
{
    std::vector<std::string> exports;
    std::erase_if(incoming, [&](const std::string& page) {
        // Both tests are needed: a copy of a rendered page with no original beside it stands for
        // no other page here and goes on to the next checks like any page.
        const bool isExport = IsCopyOfRenderedPage(page) && HasNamesake(page, listing);
        if (isExport) {
            exports.push_back(page);
        }
        return isExport;
    });
    return exports;
}

// A store in the folder's project folder does not record which page made it. When another page
// file of the same stem lies beside an accepted page, the results there may be that page's, so
// the page is refused rather than inheriting them (the list is usually empty at import, which
// leaves the folder as the only witness of an earlier import).
void RefuseStoresOfUnknownPage(StemCollisionSplit& split, FolderListing& listing)
{
    std::vector<std::string> accepted;
    for (const std::string& page : split.Accepted) {
        // A page without stored results has nothing to mix up and passes. "001.jpg" with results
        // is refused when "001.png" lies beside it, even if that one was not chosen.
        const bool shared = HasStoredResults(page) && HasNamesake(page, listing);
        (shared ? split.Refused : accepted).push_back(page);
    }
    split.Accepted = std::move(accepted);
}

QString PathLines(const std::vector<std::string>& paths)
{
    QStringList names;
    for (const std::string& p : paths) {
        names << QString::fromStdString(p);
    }
    return names.join(QLatin1Char('\n'));
}

} // namespace

// Judges the name alone and does not look at the disk, so callers that can meet a folder test for
// that first. The comparison respects case: ".PNG" matches only if the set has it in that
// spelling.
bool IsPageFile(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // No dot, or just a leading one as in ".png", means there is no extension.
    if (dot <= 0) {
        return false;
    }
    return ImageExtSet.count(name.mid(dot).toStdString()) > 0;
}

// Matches the project folder and the work folder directly inside it. The images there are the
// program's own output and must not come back as pages. A folder elsewhere that merely shares the
// work folder's name is an ordinary one.
bool IsWorkFolder(const QString& folder)
{
    const QFileInfo info(QDir::cleanPath(folder));
    const QString name = info.fileName();
    if (name == QLatin1String(kProjectFolderName)) {
        return true;
    }
    return name == QLatin1String(kWorkFolderName) &&
           QFileInfo(info.absolutePath()).fileName() == QLatin1String(kProjectFolderName);
}

// Does not enter subfolders, and hidden files stay out, as is QDir's default. A folder that cannot
// be read gives an empty list, not an error. The order by name is provisional, since
// InputImageProcess sorts again.
QStringList FolderPages(const QString& folder)
{
    QStringList pages;
    const QDir dir(folder);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        if (IsPageFile(entry.fileName())) {
            pages << Clean(entry.absoluteFilePath());
        }
    }
    return pages;
}

Result<QStringList> PagesOfChosenFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists()) {
        return StatusError(folder);
    }
    // An error here because the user chose the folder directly; in a list file or a drop a work
    // folder is passed over without a message.
    if (IsWorkFolder(folder)) {
        return Error("不能选择" + info.fileName().toStdString() + "目录");
    }
    return FolderPages(folder);
}

Result<QStringList> PagesOfListFile(const QString& listFile, QStringList& failed)
{
    Result<std::vector<std::string>> lines = ReadLines(listFile.toStdString());
    if (!lines.Ok()) {
        return lines.error;
    }
    const QDir base = QFileInfo(listFile).absoluteDir();
    QStringList pages;
    for (const std::string& raw : lines.value) {
        const QString line = QString::fromStdString(raw);
        // The first empty line ends the list; lines below it are not read.
        if (line.isEmpty()) {
            break;
        }
        // Relative lines count from the list file's own folder: "vol1" in "/m/list.txt" means
        // "/m/vol1". Absolute lines stay as they are.
        const QFileInfo info(QDir::cleanPath(base.absoluteFilePath(line)));
        if (!info.exists()) {
            // A missing path does not end the import. It is numbered by its place among the
            // failures, not by its line, and InputImageFromTxt shows the collected texts.
            failed << QStringLiteral("%1. %2").arg(failed.size() + 1).arg(line);
        } else if (info.isDir()) {
            if (!IsWorkFolder(info.absoluteFilePath())) {
                pages << FolderPages(info.absoluteFilePath());
            }
        } else if (IsPageFile(info.fileName())) {
            pages << Clean(info.absoluteFilePath());
        }
    }
    return pages;
}

// Folders and files may be mixed and are taken in the order of the drop. Paths that are gone and
// files that are not pages are skipped in silence, and the rest is still imported.
QStringList PagesOfDrop(const QStringList& paths)
{
    QStringList pages;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.exists()) {
            continue;
        }
        if (info.isDir()) {
            if (!IsWorkFolder(path)) {
                pages << FolderPages(path);
            }
        } else if (IsPageFile(path)) {
            pages << Clean(path);
        }
    }
    return pages;
}

Result<QStringList> InputImageFromFile()
{
    const bool single = IsVoVev.load();
    PathAsk ask;
    ask.kind = single ? PathAsk::File : PathAsk::Files;
    ask.title = single ? QStringLiteral("选择要翻译的生肉漫画原图")
                       : QStringLiteral("选择要翻译的生肉漫画原图（可多选）");
    ask.filter = PageFilter();
    ask.startDir = StartFolder();
    QStringList pages;
    for (const QString& path : PickPaths(ask)) {
        // A missing file is an error only when a single file is chosen; with several, existence is
        // not tested here.
        if (single && !QFileInfo::exists(path)) {
            return Error("无效的路径: " + StatusError(path).Text());
        }
        // Qt's filter ignores case; only the exact extensions become pages.
        if (IsPageFile(path)) {
            pages << Clean(path);
        }
    }
    return pages;
}

Result<QStringList> InputImageFromDir()
{
    PathAsk ask;
    ask.kind = PathAsk::Folder;
    ask.title = QStringLiteral("选择要翻译的生肉漫画文件夹");
    ask.startDir = StartFolder();
    const QStringList chosen = PickPaths(ask);
    // Cancelling counts as a success with an empty list, so no error box appears and StartImport
    // returns at once.
    if (chosen.isEmpty() || chosen.front().isEmpty()) {
        return QStringList();
    }
    return PagesOfChosenFolder(chosen.front());
}

Result<QStringList> InputImageFromTxt()
{
    PathAsk ask;
    ask.kind = PathAsk::ListFile;
    ask.title = QStringLiteral("选择含图片目录列表的.txt文档(文档需遵循一行一目录格式)");
    ask.filter = QStringLiteral("文件类型(*.txt)");
    ask.startDir = StartFolder();
    const QStringList chosen = PickPaths(ask);
    if (chosen.isEmpty() || chosen.front().isEmpty()) {
        return QStringList();
    }
    QStringList failed;
    Result<QStringList> pages = PagesOfListFile(chosen.front(), failed);
    // The pages that were found are imported even when some lines failed; the box just tells which
    // ones are missing.
    if (pages.Ok() && !failed.isEmpty()) {
        CreateMessageBox(QStringLiteral("部分目录导入失败"), failed.join(QLatin1Char('\n')));
    }
    return pages;
}

Result<QStringList> InputImageFromHistoryPath(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        return StatusError(path);
    }
    // The folder test comes first, because IsPageFile would accept a folder whose name ends like
    // an image.
    if (info.isDir()) {
        return FolderPages(path);
    }
    // An edited history names any file; only page files are imported all the same.
    return IsPageFile(path) ? QStringList{Clean(path)} : QStringList();
}

void ClickInputImageMean(const QString& entry)
{
    Result<QStringList> pages;
    if (entry == QStringLiteral("导入文件")) {
        pages = InputImageFromFile();
    } else if (entry == QStringLiteral("导入文件夹")) {
        pages = InputImageFromDir();
    } else if (entry == QStringLiteral("导入文件路径")) {
        pages = InputImageFromTxt();
    } else if (entry == QStringLiteral("每次导入清除已导入的图片")) {
        ClearListOnImport = !ClearListOnImport;
        RefreshInputImageMenu();
        return;
    } else {
        // Any other text is taken for a history path. Both sides are cleaned before they are
        // compared, and text that is not in the history is ignored.
        const std::string wanted = QDir::cleanPath(entry).toStdString();
        const auto history =
            GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.MangaDirPath; });
        bool found = false;
        for (const std::string& path : history) {
            if (QDir::cleanPath(QString::fromStdString(path)).toStdString() == wanted) {
                found = true;
            }
        }
        if (!found) {
            return;
        }
        pages = InputImageFromHistoryPath(entry);
        // The path no longer exists, so its entries leave the history and the menu is rebuilt
        // before the error is shown below.
        if (!pages.Ok()) {
            GlobalLocalYamlConfig.Update([&wanted](LocalYamlConfig& c) {
                std::erase_if(c.MangaDirPath, [&wanted](const std::string& p) {
                    return QDir::cleanPath(QString::fromStdString(p)).toStdString() == wanted;
                });
            });
            RefreshInputImageMenu();
        }
    }
    if (!pages.Ok()) {
        LogError("导入失败: " + pages.error.Text());
        CreateMessageBox("导入失败", pages.error.Text());
        return;
    }
    // `entry` goes along because AddHistoryInputPath decides by its text whether the import is
    // remembered.
    StartImport(entry, pages.value);
}

void DropEvent(const QStringList& paths)
{
    // The empty entry keeps a drop out of the history.
    StartImport(QString(), PagesOfDrop(paths));
}

// Returns true only when a background task was started. Belongs on the GUI thread, since it reads
// and clears the page list and hides a label.
bool StartImport(const QString& entry, QStringList paths)
{
    if (paths.isEmpty()) {
        return false;
    }
    // exchange tests and claims in one step. From here on, a return without a started task has to
    // reset the flag itself.
    if (ImportRunning.exchange(true)) {
        ShowToast(QStringLiteral("正在导入图片，请等待当前导入完成"), QString::fromLatin1(kToastError),
                  false);
        return false;
    }
    paths = CleanAll(paths);
    paths.removeDuplicates();
    // When the list is about to be cleared, its pages do not count: they are neither skipped as
    // duplicates here nor handed to SplitStemCollisions below, so the same pages can be imported
    // afresh.
    if (!ClearListOnImport) {
        paths.erase(std::remove_if(paths.begin(), paths.end(),
                                   [](const QString& p) { return ImagePathList.contains(p); }),
                    paths.end());
    }
    std::vector<std::string> existing;
    if (!ClearListOnImport) {
        for (const QString& p : ImagePathList) {
            existing.push_back(p.toStdString());
        }
    }
    std::vector<std::string> incoming;
    for (const QString& p : paths) {
        incoming.push_back(p.toStdString());
    }
    FolderListing listing;
    const std::vector<std::string> exports = TakeExportsBesideTheirPage(incoming, listing);
    StemCollisionSplit split = SplitStemCollisions(existing, incoming);
    RefuseStoresOfUnknownPage(split, listing);
    QStringList notices;
    if (!split.Refused.empty()) {
        notices << QStringLiteral("以下图片与已导入或同一文件夹中的图片同名（扩展名不同），"
                                  "会共用同一份翻译记录，未导入：\n") +
                       PathLines(split.Refused);
    }
    if (!exports.empty()) {
        notices << QStringLiteral("以下图片是同一文件夹中同名原图导出的译图，已跳过，"
                                  "原图及其翻译记录保持不变：\n") +
                       PathLines(exports);
    }
    if (!notices.isEmpty()) {
        CreateMessageBox(QStringLiteral("部分图片未导入"), notices.join(QStringLiteral("\n\n")));
    }
    paths.clear();
    for (const std::string& p : split.Accepted) {
        paths << QString::fromStdString(p);
    }
    // The claim is given back here because no task will do it. The list has not been cleared yet,
    // so an import with nothing left to add keeps the old pages.
    if (paths.isEmpty()) {
        ImportRunning = false;
        return false;
    }
    // A stop from an earlier run would otherwise end the thumbnail import before its first page.
    GlobalManga().StopSign = false;
    // The number of rows before this import. With 12 pages in the list the base becomes 12 and the
    // first new row reads "13. ..."; after clearing it is 0.
    ImportRowBase = 0;
    if (ClearListOnImport) {
        ClearImageListWidget();
    } else {
        ImportRowBase = static_cast<int>(ImagePathList.size());
    }
    if (GlobalManga().BgLabel) {
        GlobalManga().BgLabel->hide();
    }
    const int64_t threshold =
        GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaInputThumbnailImageCount; });
    // With a setting of 50, 50 pages still get thumbnails and 51 are listed as text. A setting of
    // 0 means text for any import, since `paths` is not empty here.
    const bool thumbnails = paths.size() <= threshold;
    // Comes last, because the task reads the row base and adds to the list as soon as it runs.
    RunBackground([entry, paths, thumbnails] { InputImageProcess(entry, paths, thumbnails); },
                  "manga-import");
    return true;
}

// Gives the path of the page's thumbnail, or an empty string when it could not be made. Runs on
// several threads at once, so it must not touch widgets. Files left by an earlier import are used
// again without checking whether the page has changed.
QString PreparePageRow(const QString& page)
{
    const std::string path = page.toStdString();
    const QFileInfo info(page);
    const QString ext = info.suffix();
    std::string source = path;
    if (ext != QLatin1String("webp") && ext != QLatin1String("WEBP") && info.size() > kPageSizeLimit) {
        const std::string reduced = GetReducedImagePath(path);
        if (!QFileInfo::exists(QString::fromStdString(reduced))) {
            // The user's file stays as it is: the reduced image is a copy in the work folder.
            Error err = ImageExtConvert(path, reduced, 100);
            if (!err) {
                err = ImageCompress(reduced, kPageSizeLimit);
            }
            if (err) {
                LogError("缩小原图失败: " + err.Text(), {{"path", path}});
                // An unfinished copy would pass the exists test just below and again in later
                // imports. Without it the thumbnail is made from the page itself.
                QFile::remove(QString::fromStdString(reduced));
            }
        }
        if (QFileInfo::exists(QString::fromStdString(reduced))) {
            source = reduced;
        }
    }
    const std::string thumb = GetThumbImagePath(path);
    if (!QFileInfo::exists(QString::fromStdString(thumb))) {
        const int side = ThumbnailSide.load();
        if (Error err = ImageResize(source, thumb, side, side)) {
            LogError("生成缩略图失败: " + err.Text(), {{"path", path}});
            return QString();
        }
    }
    return QString::fromStdString(thumb);
}

void InputImageProcess(const QString& entry, QStringList paths, bool thumbnails)
{
    // The destructor gives the claim back on every way out, also when an exception ends the
    // function.
    struct Done {
        ~Done() { ImportRunning = false; }
    } done;
    std::vector<std::string> sorted;
    for (const QString& p : paths) {
        sorted.push_back(p.toStdString());
    }
    // Sorted once, so row order, row numbers and `first` agree. `paths` must not be empty, or
    // front() further down has nothing to read; StartImport sees to that.
    NaturalSort(sorted);
    const int n = static_cast<int>(sorted.size());
    const int base = ImportRowBase.load();
    Manga& m = GlobalManga();
    GlobalProgressBar()->Start(QStringLiteral("导入原图 -- 导入中请勿关闭此窗口"),
                               QStringLiteral("manga_input_image"));
    if (!thumbnails) {
        TextOnlyRows rows;
        for (int k = 0; k < n; ++k) {
            const QString path = QString::fromStdString(sorted[k]);
            rows.Paths << path;
            rows.Texts << QStringLiteral("%1. %2").arg(base + k + 1).arg(QFileInfo(path).fileName());
        }
        {
            // Appended rather than assigned, so rows not yet fetched by ImageListWidgetAddItems
            // are kept. They must be in place before the signal is raised, because the signal
            // carries no rows itself.
            const std::lock_guard<std::mutex> lock(PendingRowsMutex);
            PendingRows.Paths << rows.Paths;
            PendingRows.Texts << rows.Texts;
        }
        if (m.ImageListFillSignal) {
            m.ImageListFillSignal->Raise(QString());
        }
    } else {
        // Thumbnails are made a few at a time on their own threads; rows are added in page order.
        const int width = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
        for (int start = 0; start < n && !m.StopSign; start += width) {
            const int end = std::min(n, start + width);
            // A page listed twice is prepared once, so two threads never write one thumbnail.
            std::map<std::string, std::shared_future<QString>> thumbs;
            for (int k = start; k < end; ++k) {
                if (!thumbs.count(sorted[k])) {
                    // Shared, because a page listed twice has its result fetched once per row, and
                    // a plain future allows get just once.
                    thumbs[sorted[k]] =
                        std::async(std::launch::async, [path = QString::fromStdString(sorted[k])] {
                            return PreparePageRow(path);
                        }).share();
                }
            }
            // A stop ends the import after the current page, also inside a group; the group's
            // thumbnails still being made are waited for when `thumbs` goes.
            for (int k = start; k < end && !m.StopSign; ++k) {
                const QString path = QString::fromStdString(sorted[k]);
                // Waits for this page even when later ones are ready, which keeps the rows in page
                // order.
                const QString thumb = thumbs[sorted[k]].get();
                // A page whose thumbnail failed still gets its row, without an icon.
                ImageListWidgetAddItem(
                    QStringLiteral("%1. %2").arg(base + k + 1).arg(QFileInfo(path).fileName()), path,
                    thumb.isEmpty() ? QIcon() : QIcon(thumb));
                SetProgress(k + 1, n);
            }
        }
    }
    GlobalProgressBar()->Finish();
    const QString first = QString::fromStdString(sorted.front());
    RunOnGui(m.Window, [entry, first, base] {
        AddHistoryInputPath(first, entry);
        // The first imported page is shown, so the middle is not left blank.
        if (QListWidget* list = GlobalManga().ImageListWidget; list != nullptr && list->count() > base) {
            list->setCurrentRow(base);
        }
        if (GlobalManga().RefreshPageLabelSignal) {
            GlobalManga().RefreshPageLabelSignal->Raise(QString());
        }
    });
    const std::string folder = QFileInfo(first).absolutePath().toStdString();
    // StartFolder opens the next dialog here. The folder is stored after a stopped import too.
    GlobalLocalYamlConfig.Update([&folder](LocalYamlConfig& c) { c.LastMangaDirPath = folder; });
}

void ImageListWidgetAddItems(const QString&)
{
    TextOnlyRows rows;
    {
        // The swap leaves PendingRows empty and keeps the lock short, as the widget is filled
        // outside it. A signal that arrives after the rows were taken adds nothing.
        const std::lock_guard<std::mutex> lock(PendingRowsMutex);
        std::swap(rows, PendingRows);
    }
    // One call, updates off: a large import opens no page file.
    QListWidget* list = GlobalManga().ImageListWidget;
    list->setUpdatesEnabled(false);
    list->addItems(rows.Texts);
    ImagePathList << rows.Paths;
    list->setUpdatesEnabled(true);
    RefreshBgLabel();
}

void AddHistoryInputPath(const QString& first, const QString& entry)
{
    QString path;
    if (entry == QStringLiteral("导入文件")) {
        path = first;
    } else if (entry == QStringLiteral("导入文件夹")) {
        // The chosen folder is not passed along, but FolderPages takes only files directly in it,
        // so the first page's folder is the same one.
        path = QFileInfo(first).absolutePath();
    } else {
        // Imports from a list file, the history or a drop add nothing.
        return;
    }
    const std::string cleaned = QDir::cleanPath(path).toStdString();
    const bool added = GlobalLocalYamlConfig.Update([&cleaned](LocalYamlConfig& c) {
        for (const std::string& p : c.MangaDirPath) {
            // A known path keeps its place instead of moving to the front, and the false result
            // spares the menu rebuild.
            if (QDir::cleanPath(QString::fromStdString(p)).toStdString() == cleaned) {
                return false;
            }
        }
        // Newest first, ten at most: an eleventh path pushes the oldest off the end.
        c.MangaDirPath.insert(c.MangaDirPath.begin(), cleaned);
        if (c.MangaDirPath.size() > 10) {
            c.MangaDirPath.resize(10);
        }
        return true;
    });
    if (added) {
        RefreshInputImageMenu();
    }
}

void RefreshPageLabel()
{
    Manga& m = GlobalManga();
    if (!m.PageLabel || !m.ImageListWidget) {
        return;
    }
    // Without a selection currentRow is -1, so the label shows page 0, as in "0/12".
    const int current = m.ImageListWidget->currentRow() + 1;
    m.PageLabel->setText(QStringLiteral("当前页：%1/%2").arg(current).arg(ImagePathList.size()));
    PlaceBottomBar();
}

// Connected to two signals of the list, so one click can run it twice; whatever is added here must
// bear repeating.
void ClickImageListWidgetItem()
{
    Manga& m = GlobalManga();
    // Emptying the list on import hid the views; choosing a page shows them again.
    if (m.ImageListWidget && m.ImageListWidget->currentRow() >= 0) {
        ChangeImageScrollAreaGeometry();
    }
    for (GuiSignal* signal :
         {m.RefreshPageLabelSignal.data(), m.SrcViewSignal.data(), m.TgtViewSignal.data()}) {
        if (signal != nullptr) {
            signal->Raise(QString());
        }
    }
}

void InitPageImport()
{
    static std::once_flag once;
    // Connecting again would run the handlers twice for one menu choice or drop.
    std::call_once(once, [] {
        Manga& m = GlobalManga();
        MangaWindow* window = m.Window.data();
        QObject::connect(window, &MangaWindow::InputMenuTriggered, window, &ClickInputImageMean);
        QObject::connect(window, &MangaWindow::PathsDropped, window, &DropEvent);
        QObject::connect(m.ImageListWidget.data(), &QListWidget::itemSelectionChanged, window,
                         &ClickImageListWidgetItem);
        QObject::connect(m.ImageListWidget.data(), &QListWidget::currentRowChanged, window,
                         [] { ClickImageListWidgetItem(); });
        m.RefreshPageLabelSignal->Connect(window, [](const QString&) { RefreshPageLabel(); });
        m.ImageListFillSignal->Connect(window, &ImageListWidgetAddItems);
    });
}

} // namespace tolvi::manga
