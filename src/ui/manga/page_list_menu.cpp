/*
 * Turns menu picks and button clicks on the page list into work on the rows chosen at that moment.
 * Row numbers come from the list widget and index ImagePathList, so the two must stay in step and
 * a removal has to touch both. Handlers read widgets and settings on the GUI thread, then copy
 * paths and options into a background task for a batch or an export. The export task reports
 * through the shared progress bar, watches the shared StopSign and returns to the GUI thread for
 * its error box.
 */
#include "ui/manga/page_list_menu.h"

#include "core/background.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/logger/logger.h"
#include "core/model/language_tables.h"
#include "image/image_utils.h"
#include "ui/manga/manga.h"
#include "ui/manga/manga_handoff.h"
#include "ui/manga/page_export.h"
#include "ui/manga/page_store.h"
#include "ui/message/message.h"
#include "ui/progress_bar/progress_bar.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"

#include <QCheckBox>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <set>

namespace tolvi::manga {
namespace {

// ImageListWidgetMenu cuts a label after its first "]", so this text must end in that character
// and hold no earlier one.
const char* const kChosenPrefix = "[选中的图片]";

bool MultiSelection()
{
    const QListWidget* list = GlobalManga().ImageListWidget;
    return list != nullptr && list->selectionMode() == QAbstractItemView::MultiSelection;
}

} // namespace

void ShowInFileManager(const QString& path)
{
    // The page travels as a file URI argument of a D-Bus call: no shell, no option parsing.
    const QString uri = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup ID; both arguments must be present for the call
    // to match its signature.
    call << QStringList{uri} << QString();
    // The call blocks the calling thread for at most 3000 ms; an error or a timeout then falls
    // through to opening the parent folder.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    }
}

std::function<void(const QString&)> RevealInFileManager = ShowInFileManager;

std::vector<int> ChosenRows()
{
    std::vector<int> rows;
    QListWidget* list = GlobalManga().ImageListWidget;
    if (list == nullptr) {
        return rows;
    }
    if (MultiSelection()) {
        for (const QModelIndex& index : list->selectionModel()->selectedRows()) {
            rows.push_back(index.row());
        }
        // selectedRows promises no list order, so the rows are sorted here.
        std::sort(rows.begin(), rows.end());
    } else if (list->currentRow() >= 0) {
        rows.push_back(list->currentRow());
    }
    // Drops rows that have no path, which keeps the indexing in ChosenPages in range. With three
    // paths, rows 0, 2 and 5 become 0 and 2.
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](int r) { return r >= ImagePathList.size(); }),
               rows.end());
    return rows;
}

QStringList ChosenPages()
{
    QStringList pages;
    for (int row : ChosenRows()) {
        pages << ImagePathList[row];
    }
    return pages;
}

void ImageListWidgetMenu(const QPoint&)
{
    Manga& m = GlobalManga();
    QMenu menu(m.Window);
    const QString prefix = QString::fromUtf8(kChosenPrefix);
    for (const QString& mode : TransModes) {
        menu.addAction(prefix + mode);
    }
    menu.addSeparator();
    for (const char* action : {"导出译图", "打开图片所在位置", "删除"}) {
        menu.addAction(prefix + QString::fromUtf8(action));
    }
    // exec waits until the menu closes and returns null when it is dismissed. The action belongs
    // to the local menu, so its text is copied while that menu still exists.
    if (QAction* chosen = menu.exec(QCursor::pos())) {
        const QString text = chosen->text();
        // For "[选中的图片]删除" the bracket is at index 6, so mid(7) leaves "删除", the bare name the
        // dispatcher compares.
        ImageListWidgetMenuAction(text.mid(text.indexOf(QLatin1Char(']')) + 1));
    }
}

void ImageListWidgetMenuAction(const QString& action)
{
    if (action == QStringLiteral("删除")) {
        ClearSelectedImageListWidget();
        return;
    }
    // Checked before the pages are gathered, so the message appears even when nothing is chosen.
    if (action == QStringLiteral("只进行原图超分") &&
        !GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.ISRUse; })) {
        CreateMessageBox("翻译失败", "请先于漫画翻译高级设置中启用超分辨率功能");
        return;
    }
    if (action == QStringLiteral("导出译图")) {
        OutPutImageToFile();
        return;
    }
    const QStringList pages = ChosenPages();
    if (pages.isEmpty()) {
        return;
    }
    if (action == QStringLiteral("打开图片所在位置")) {
        RevealInFileManager(pages.front());
        return;
    }
    // From here on the action has to be a batch mode; text that matches none is ignored.
    if (!TransModes.contains(action)) {
        return;
    }
    if (ModeTranslates(action) && !MangaTransKeysReady()) {
        return;
    }
    std::vector<std::string> list;
    for (const QString& p : pages) {
        list.push_back(p.toStdString());
    }
    RunBackground([list, mode = action.toStdString()] { manga_handoff::BatchTransProcess(list, mode); },
                  "manga-batch");
}

void ClearSelectedImageListWidget()
{
    Manga& m = GlobalManga();
    std::vector<int> rows = ChosenRows();
    if (rows.empty()) {
        return;
    }
    // Choosing every row is handed to the full clear, which also happens in single selection when
    // the list holds one page.
    if (static_cast<int>(rows.size()) == ImagePathList.size()) {
        ClearImageListWidget();
        return;
    }
    // Read before the loop, because taking items out can move the current row.
    const int current = m.ImageListWidget->currentRow();
    bool currentGone = false;
    // Descending order keeps the remaining numbers valid. Removing rows 1 and 3 in ascending order
    // would shift old row 3 to 2 before its turn.
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows) {
        currentGone = currentGone || row == current;
        // takeItem passes ownership to the caller, so the item must be deleted here.
        delete m.ImageListWidget->takeItem(row);
        ImagePathList.removeAt(row);
    }
    // The page views are hidden only if the current row was among those removed; in
    // multi-selection it may not be.
    if (currentGone) {
        m.ShowSrcImageScrollArea->hide();
        m.ShowTgtImageScrollArea->hide();
    }
    RefreshBgLabel();
    if (m.RefreshPageLabelSignal) {
        m.RefreshPageLabelSignal->Raise(QString());
    }
}

void OutPutImageToFile()
{
    const QString folder =
        PickExportFolder(QStringLiteral("选择要导出的位置"), QString::fromStdString(GetDialogStartFolder()));
    if (folder.isEmpty()) {
        return;
    }
    const std::vector<std::string> images = RenderedImages(ChosenPages());
    if (images.empty()) {
        CreateMessageBox("导出失败", "没有可以导出的译图文件");
        return;
    }
    Manga& m = GlobalManga();
    // Reset before the task starts, or a stop left from earlier work would end this export after
    // its first image.
    m.StopSign = false;
    GlobalProgressBar()->Start(QStringLiteral("导出译图 -- 导出中请勿关闭此窗口"),
                               QStringLiteral("manga_output_image"));
    const auto [ext, quality] = GlobalUserConfig.Read(
        [](const UserConfig& c) { return std::make_pair(c.OutputExt, c.OutputQuality); });
    // The folder may be the pages' own: neither an imported page nor any file there is replaced.
    std::set<std::string> pages;
    // Collects every listed page, not just the chosen ones, since the target folder may hold any
    // of them.
    for (const QString& page : ImagePathList) {
        pages.insert(ComparablePath(page.toStdString()));
    }
    RunBackground(
        [images, target = folder.toStdString(), ext, quality, pages] {
            Manga& gui = GlobalManga();
            // One set serves the whole run, because pages from different folders can share a name:
            // a/001.png and b/001.png both give "001" plus ext.
            std::set<std::string> taken;
            const int n = static_cast<int>(images.size());
            for (int i = 1; i <= n; ++i) {
                const std::string& image = images[i - 1];
                // No dot is added between base name and ext, so the setting has to bring its own.
                const std::string name =
                    QFileInfo(QString::fromStdString(image)).completeBaseName().toStdString() + ext;
                const Result<std::string> written =
                    ExportImageNoReplace(image, target, name, static_cast<int>(quality), taken, pages);
                // The first failure ends the run and leaves images already written in place. This
                // path closes the progress bar itself because it returns before the common Finish.
                if (const Error& err = written.error) {
                    LogError("导出译图失败: " + err.Text());
                    GlobalProgressBar()->Finish();
                    RunOnGui(gui.Window, [text = err.Text()] { CreateMessageBox("导出失败", text); });
                    return;
                }
                // i counts from 1, so the last image reaches 100. With three images the first
                // gives 33.33% as text and 33 on the bar.
                const double percent = i * 100.0 / n;
                GlobalProgressBar()->Update(static_cast<int>(percent), QStringLiteral("%1/%2").arg(i).arg(n),
                                            QString::asprintf("%.2f%%", percent));
                // Tested after each write, so a stop never interrupts an image and the loop still
                // reaches Finish.
                if (gui.StopSign) {
                    break;
                }
            }
            GlobalProgressBar()->Finish();
        },
        "manga-export");
}

void ClickMultipleChoiceButton()
{
    Manga& m = GlobalManga();
    // The widget's selection mode is the only record of the state; the icon and the select-all box
    // are set to follow it.
    if (!MultiSelection()) {
        m.ImageListWidget->setSelectionMode(QAbstractItemView::MultiSelection);
        m.MultipleChoiceButton->setIcon(Icon(QStringLiteral("manga_multiple_choice_on")));
        m.SelectAllButton->show();
    } else {
        m.ImageListWidget->setSelectionMode(QAbstractItemView::SingleSelection);
        m.MultipleChoiceButton->setIcon(Icon(QStringLiteral("manga_multiple_choice_off")));
        m.SelectAllButton->hide();
    }
}

void ClickSelectAllButton(bool checked)
{
    QListWidget* list = GlobalManga().ImageListWidget;
    if (checked) {
        list->selectAll();
    } else {
        list->clearSelection();
    }
}

void InitPageListMenu()
{
    static std::once_flag once;
    // A second round of connections would run each handler twice per click. The window and its
    // widgets must exist by the first call, as their pointers are read here and there is no later
    // attempt.
    std::call_once(once, [] {
        Manga& m = GlobalManga();
        MangaWindow* window = m.Window.data();
        QObject::connect(m.ImageListWidget.data(), &QWidget::customContextMenuRequested, window,
                         &ImageListWidgetMenu);
        QObject::connect(m.TrashCanButton.data(), &QPushButton::clicked, window,
                         [] { ClearSelectedImageListWidget(); });
        QObject::connect(m.MultipleChoiceButton.data(), &QPushButton::clicked, window,
                         [] { ClickMultipleChoiceButton(); });
        QObject::connect(m.SelectAllButton.data(), &QCheckBox::toggled, window, &ClickSelectAllButton);
    });
}

} // namespace tolvi::manga
