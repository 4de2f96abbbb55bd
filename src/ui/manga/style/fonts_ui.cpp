/*
 * Handles fonts for the style panels: importing files, refilling the font boxes, and testing and
 * repairing the chosen font. An import copies the files into the font folder and then rebuilds the
 * map and the boxes from it. Picking another font in the global box stores its name and starts a
 * check, which can lead to a repair offer and, if accepted, a repair. The check and the repair run
 * on background tasks and return to the widgets through RunOnGui, and one atomic flag admits a
 * single repair at a time and holds back new checks meanwhile.
 */
#include "core/background.h"
#include "core/config/user_config.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "core/model/language_tables.h"
#include "core/system_error.h"
#include "engines/rdr.h"
#include "ui/manga/manga.h"
#include "ui/manga/manga_handoff.h"
#include "ui/manga/style/font_map.h"
#include "ui/manga/style/style_panels.h"
#include "ui/message/message.h"
#include "ui/signal_hub/gui_call.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>

namespace tolvi::manga {

namespace {

// Set when a repair starts and cleared by the progress task after it has reported the outcome, so
// it stays true slightly longer than the repair itself.
std::atomic<bool> g_fixing{false};
// Kept so that RefreshFontBox can cut the old handler before it empties the box; otherwise the
// texts passing through during a refill would be stored as the user's font.
QMetaObject::Connection g_fontBoxHandler;
std::mutex g_pickerMutex;
FontFilePicker g_picker;

QStringList RunPicker(const QString& title, const QString& filter, const QString& folder, bool multi)
{
    // The picker is copied under the lock and called after it is released, so a dialog that stays
    // open does not block SetFontFilePicker.
    FontFilePicker picker;
    {
        std::lock_guard lock(g_pickerMutex);
        picker = g_picker;
    }
    if (picker) {
        return picker(title, filter, folder, multi);
    }
    QWidget* parent = GlobalManga().Window.data();
    if (multi) {
        return QFileDialog::getOpenFileNames(parent, title, folder, filter);
    }
    const QString one = QFileDialog::getOpenFileName(parent, title, folder, filter);
    // A cancelled dialog gives an empty text. Returned as a list of one it would look like a
    // chosen file to AddFont, which takes only an empty list as a cancel.
    return one.isEmpty() ? QStringList() : QStringList{one};
}

QString DesktopFolder()
{
    return QString::fromStdString(GetDialogStartFolder());
}

// Why the file's status cannot be read ("文件或文件夹不存在", "没有访问权限", ...); empty when it
// can.
std::string StatusError(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        return {};
    }
    return SystemErrorText({}, errno);
}

// CheckIsFixFont leaves collections out, so no repair is offered for them. The extension is
// compared as written, in these two spellings.
bool IsCollection(const std::string& path)
{
    const std::string_view ext = FontExtension(path);
    return ext == ".ttc" || ext == ".TTC";
}

// The repair's result, handed from the repair task to the progress task.
struct RepairHandOver {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Error> result;
};

void RunRepair(const std::string& path)
{
    // The exchange tests and sets the flag in one step, so of two offers accepted together only
    // one starts a repair.
    if (g_fixing.exchange(true)) {
        return;
    }
    // Both tasks hold the shared pointer, so the hand-over lives until the later of them ends.
    auto handOver = std::make_shared<RepairHandOver>();
    RunBackground(
        [path, handOver] {
            Error err = manga_handoff::RdrV2FixFont(path);
            {
                std::lock_guard lock(handOver->mutex);
                // Stored under the mutex, so the result cannot slip in between the waiter's test
                // and its sleep and have its notification missed.
                handOver->result = std::move(err);
            }
            handOver->done.notify_all();
        },
        "manga-font-fix");
    RunBackground(
        [handOver] {
            QPushButton* toast = GlobalManga().ToastButton.data();
            const auto start = std::chrono::steady_clock::now();
            std::optional<Error> result;
            for (;;) {
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const QString text =
                    QString::asprintf("正在执行字体修复, 请勿进行翻译操作, 此过程可能会持续几十秒, "
                                      "请耐心等待... 已耗时: %.1f 秒\n",
                                      seconds);
                RunOnGui(toast, [text] { ShowToast(text, QString::fromLatin1(kToastNormal), true); });
                std::unique_lock lock(handOver->mutex);
                // Each wait ends after 100 ms at the latest, which refreshes the elapsed time
                // about ten times a second. The predicate also catches a result that arrived
                // before the wait began and ignores spurious wake-ups.
                if (handOver->done.wait_for(lock, std::chrono::milliseconds(100),
                                            [&] { return handOver->result.has_value(); })) {
                    result = std::move(handOver->result);
                    break;
                }
            }
            // The loop ends only with a result, so the optional is filled here. The Error inside
            // tests true when the repair failed.
            if (*result) {
                CreateMessageBox("字体修复", "修复失败: " + result->Text());
            } else {
                CreateMessageBox("字体修复", "修复成功");
            }
            RunOnGui(toast, [] {
                if (QPushButton* button = GlobalManga().ToastButton.data()) {
                    button->hide();
                }
            });
            g_fixing.store(false);
        },
        "manga-font-fix-toast");
}

} // namespace

void SetFontFilePicker(FontFilePicker picker)
{
    std::lock_guard lock(g_pickerMutex);
    g_picker = std::move(picker);
}

QString FontFileFilter()
{
    QStringList patterns;
    for (const std::string& ext : FontExtMap) {
        // Extensions ".ttf" and ".otf" would give "字体类型(*.ttf *.otf)".
        patterns << QStringLiteral("*") + QString::fromStdString(ext);
    }
    return QStringLiteral("字体类型(%1)").arg(patterns.join(QLatin1Char(' ')));
}

bool FontFixRunning()
{
    return g_fixing.load();
}

void GlobalTab::RefreshFontBox()
{
    // The published map is emptied first, so if the listing below fails, no name resolves to a
    // file from an earlier listing.
    SetFontPathMap({});
    QObject::disconnect(g_fontBoxHandler);
    FontBox->clear();
    const std::string root = FontRoot();
    // With an error code, exists returns false instead of throwing when the folder's status cannot
    // be read.
    std::error_code missing;
    // A folder that is not there holds no font: an empty box, not a failure.
    Result<FontMap> map = std::filesystem::exists(root, missing) ? BuildFontPathMap(root) : FontMap{};
    if (!map.Ok()) {
        const std::string text = "刷新字体列表失败: " + map.error.Text();
        LogError(text);
        ShowToast(QString::fromStdString(text), QString::fromLatin1(kToastError), false);
        return;
    }
    // The names are taken before the next line moves the map away.
    const std::vector<std::string> names = SortedFontNames(map.value);
    SetFontPathMap(std::move(map.value));
    // A box with a placeholder does not pick its first entry by itself: it shows one only while empty.
    FontBox->setPlaceholderText(names.empty() ? QStringLiteral("没有字体, 请先添加字体") : QString());
    for (const std::string& name : names) {
        FontBox->addItem(QString::fromStdString(name));
    }
    if (names.empty()) {
        // The list is read again each time the workbench is shown with an empty box; the flag
        // keeps this message to one per run.
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) {
            LogInfo("字体目录 " + root + " 中没有字体, 请先添加字体");
        }
    } else if (FontBox->currentIndex() < 0) {
        FontBox->setCurrentIndex(0);
    }
    // A stored font that is not in the map gives way to the default, or where that is missing too,
    // to the font the box shows, so that the font in use is always one the box lists.
    const std::string shown = FontBox->currentText().toStdString();
    // Example: the stored font is "Old", which has no file. With the default present the default
    // is stored; without it and with the box showing "A1", "A1" is stored; with an empty box the
    // default name is stored although no file matches it.
    const std::string font = GlobalUserConfig.Update([&shown](UserConfig& c) {
        if (FontFileForName(c.MangaFontType).empty()) {
            c.MangaFontType =
                !FontFileForName(kDefaultFontName).empty() || shown.empty() ? kDefaultFontName : shown;
        }
        return c.MangaFontType;
    });
    // Done before the handler is connected, so restoring the stored font neither writes the
    // settings again nor starts a check.
    FontBox->setCurrentText(QString::fromStdString(font));
    g_fontBoxHandler =
        QObject::connect(FontBox, &QComboBox::currentTextChanged, Window, [](const QString& text) {
            const std::string name = text.toStdString();
            GlobalUserConfig.Update([&](UserConfig& c) { c.MangaFontType = name; });
            CheckIsFixFont(name);
        });
    // The other two boxes are refilled last, once the new map is published.
    RefreshTextBlockFontBox();
    GlobalTemplateTab().RefreshFontBox();
}

void GlobalTab::AddFont()
{
    const bool single = IsVoVev.load();
    const QStringList files = RunPicker(single ? QStringLiteral("选择要添加的字体文件")
                                               : QStringLiteral("选择要添加的字体文件（可多选）"),
                                        FontFileFilter(), DesktopFolder(), !single);
    if (files.isEmpty()) {
        return;
    }
    // The first file that fails ends the import with a message; files copied before it stay in the
    // font folder.
    for (const QString& file : files) {
        if (const std::string why = StatusError(file); !why.empty()) {
            CreateMessageBox(
                QStringLiteral("导入字体"),
                QStringLiteral("添加失败\n\n无效的路径: %1: %2").arg(file, QString::fromStdString(why)));
            return;
        }
        if (Error err = InstallFontFile(file.toStdString(), FontRoot())) {
            CreateMessageBox("添加失败", err.Text());
            return;
        }
    }
    RunBackground([] { offline::RefreshFontList(); }, "rdr-refresh-fonts");
    RefreshFontBox();
    CreateMessageBox("导入字体", "添加成功");
}

void CheckIsFixFont(const std::string& name)
{
    // Nothing is tested while the renderer is not ready or a repair is running.
    if (!manga_handoff::RdrV2Ready() || g_fixing.load()) {
        return;
    }
    const std::string path = FontFileForName(name);
    // An empty path means that the name is not in the map, so there is no file to test.
    if (path.empty() || IsCollection(path)) {
        return;
    }
    QWidget* window = GlobalGlobalTab().Window.data();
    // The check talks to the renderer: it runs on its own task and comes back for the offer.
    RunBackground(
        [path, window] {
            if (manga_handoff::RdrV2CheckFontAvailable(path)) {
                return;
            }
            RunOnGui(window, [path] {
                // Tested again because a repair may have started while the check was running.
                if (!g_fixing.load()) {
                    FixFont(path);
                }
            });
        },
        "manga-font-check");
}

void FixFont(const std::string& path)
{
    QMessageBox* box = MessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("字体修复"));
    box->setText(QStringLiteral("当前选择的字体 [%1] 存在问题, 是否要进行修复处理?")
                     .arg(QString::fromStdString(path)));
    QPushButton* repair = box->addButton(QStringLiteral("修复"), QMessageBox::YesRole);
    box->addButton(QStringLiteral("忽略"), QMessageBox::NoRole);
    // The box is the connection's context, so the handler goes away when the box deletes itself on
    // closing.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [repair, path](QAbstractButton* pressed) {
        // Only the repair button starts the repair; any other button changes nothing.
        if (pressed == repair) {
            RunRepair(path);
        }
    });
    ShowMessageBox(box);
}

} // namespace tolvi::manga
