/*
 * Builds and runs the manga workbench window. UI() creates the widgets once on the record from
 * GlobalManga(), ResizeEvent() places them by hand, and small slots pass clicks on as signals of
 * MangaWindow or as calls into manga_handoff. Init() has to come first, since the layout does
 * nothing while Window is null. A layout pass works down from the top bar, asks PlaceBottomBar()
 * where the bottom bar begins, and leaves the room for the page views in g_middle, which
 * ChangeImageScrollAreaGeometry() reads. Showing and closing the window drive the hotkeys and the
 * renderers, partly on background tasks, while choices made in the boxes go to GlobalUserConfig.
 */
#include "ui/manga/manga.h"

#include "api/microsoft.h"
#include "core/background.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/file_utils.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "core/model/language_tables.h"
#include "core/platform/heap_policy.h"
#include "core/platform/program_path.h"
#include "core/version.h"
#include "ui/manga/editor/edit_modes.h"
#include "ui/manga/manga_handoff.h"
#include "ui/manga/page_export.h"
#include "ui/manga/page_import.h"
#include "ui/manga/page_list_menu.h"
#include "ui/manga/trans_process_tab.h"
#include "ui/message/message.h"
#include "ui/offline_model/offline_model.h"
#include "ui/progress_bar/progress_bar.h"
#include "ui/screen/placement.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"
#include "ui/static/styles.h"
#include "ui/windows/handoff.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>

namespace tolvi::manga {

namespace {

constexpr const char* kMenuStyle = "QMenu {font-size: 11pt; color: #5B8FF9; background-color: #FFFFFF}"
                                   "QMenu::item:selected, QMenu::item:checked {background-color: #E5F5FF}";
constexpr const char* kTitleStyle = "background-color: #FFF1F0; color: #262626";
// Design width of the page list on the left and of the style column on the right; the middle is
// what remains after taking it off twice.
constexpr double kListWidth = 250;
constexpr double kStylePanelMinHeight = 1500;

// Converts a design length to pixels with the current ScreenRate: at a rate of 1.5, U(30) is 45.
// The rate is read on each call, while g_units keeps the values from the time the window was
// built.
int U(double design)
{
    return RoundHalfAway(design * ScreenRate.load());
}

// The layout units, fixed when the window is built.
struct Units {
    int u40 = 40, u10 = 10, u5 = 5, u30 = 30, u200 = 200;
};
// Holds the unscaled defaults until UI() replaces them, so code that sizes from it gives scaled
// results only after that point.
Units g_units;

// Declared early because UI() calls it, while its definition needs to stand further down beside
// the layout helpers.
void StackOverlays();

// The engine menu's groups and engines, in menu order.
const std::vector<std::pair<const char*, std::vector<const char*>>>& EngineGroups()
{
    // The strings are keys of TransTypeMap, not display names; UI() looks each one up and puts the
    // name it finds in the menu.
    static const std::vector<std::pair<const char*, std::vector<const char*>>> groups = {
        {"常规翻译",
         {"microsoft", "huoshan", "xiaoniu", "tencent", "baidu", "aliyun", "youdao", "caiyun", "tolvi"}},
        {"在线AI翻译", {"chatgpt", "general_llm_1", "general_llm_2"}},
        {"本地AI翻译", {"llama", "tgw"}},
    };
    return groups;
}

QString StyleSheet()
{
    // Relative paths, so the arrows are found only while the process's working directory is the
    // one that holds config.
    const QString down = QStringLiteral("./config/icon/manga_down_arrow.png");
    const QString up = QStringLiteral("./config/icon/manga_up_arrow.png");
    // %1 is the font family, %2 the down arrow and %3 the up arrow. The three go in through one
    // arg() call, which replaces them in a single pass, so a percent sign inside the font name is
    // not taken for a further marker.
    return QStringLiteral(
               "QWidget { font: 11pt '%1'; color: #434343; }"
               "#MangaWindow, QListWidget { background-color: #FFFFFF; }"
               "QPushButton { background: transparent; color: #2F54EB; border: none; }"
               "QPushButton:hover { background-color: #F2F3F5; }"
               "QPushButton:pressed { background-color: #F2F3F5; padding-left: 3px; padding-top: 3px; }"
               "QPushButton:disabled { color: #BFBFBF; }"
               "QPushButton::menu-indicator { image: url(%2); width: 10px; height: 10px;"
               " subcontrol-origin: padding; subcontrol-position: right center; right: 6px; }"
               "QComboBox, QSpinBox, QDoubleSpinBox { background-color: #F2F3F5; border: none;"
               " border-radius: 3px; padding-left: 10px; }"
               "QComboBox::drop-down { border: none; width: 20px; subcontrol-origin: padding;"
               " subcontrol-position: right center; }"
               "QComboBox::down-arrow { image: url(%2); width: 10px; height: 10px; }"
               "QSpinBox::up-button, QDoubleSpinBox::up-button { image: url(%3); width: 10px; height: 10px; "
               "border: none; }"
               "QSpinBox::down-button, QDoubleSpinBox::down-button { image: url(%2); width: 10px; height: "
               "10px; border: none; }"
               "QListWidget::item:selected { background-color: #F0F5FF; border: 1px solid #2F54EB; color: "
               "#434343; }"
               "QMenu { color: #5B8FF9; background-color: #FFFFFF; }"
               "QMenu::item:selected, QMenu::item:checked { background-color: #E5F5FF; }"
               "QScrollBar:vertical { width: 10px; background: transparent; }"
               "QScrollBar:horizontal { height: 10px; background: transparent; }"
               "QScrollBar::handle { background: #949494; border-radius: 5px; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }"
               "QScrollArea { background-color: #F2F3F5; border: none; }"
               "QRadioButton::indicator { width: 0px; height: 0px; }"
               "QTextBrowser, QTextEdit, QLineEdit { background-color: #F2F3F5; }"
               "QCheckBox { color: #434343; }"
               "QCheckBox:checked { color: #2F54EB; }")
        .arg(AppFontFamily(), down, up);
}

// The button takes no keyboard focus, so a click on it leaves the focus where it was. The size is
// set here once; ResizeEvent() only moves the button and adds up its width.
QPushButton* MenuButton(QWidget* parent, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->resize(CustomResize(100, 30));
    button->setCursor(HideCursor());
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QPushButton* IconButton(QWidget* parent, const QString& icon, const QString& tip)
{
    auto* button = new QPushButton(parent);
    button->setIcon(Icon(icon));
    // The picture takes two thirds of the button's side: 20 in a button of 30.
    button->setIconSize(QSize(g_units.u30 * 2 / 3, g_units.u30 * 2 / 3));
    button->resize(g_units.u30, g_units.u30);
    button->setToolTip(tip);
    button->setCursor(HideCursor());
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QLabel* Label(QWidget* parent, const QString& text, const QString& style = {})
{
    auto* label = new QLabel(text, parent);
    if (!style.isEmpty()) {
        label->setStyleSheet(style);
    }
    // Measured after the style is set, because a style can change the text's size. The flow layout
    // relies on width() being final when it plans the lines.
    label->adjustSize();
    return label;
}

QCheckBox* EditBox(QWidget* parent, const QString& text, const QString& tip)
{
    auto* box = new QCheckBox(text, parent);
    box->setToolTip(tip);
    box->adjustSize();
    // adjustSize() has fitted the width to the text; only the height is then fixed to one row, so
    // that the box lines up with its neighbours.
    box->setFixedHeight(g_units.u30);
    box->setCursor(HideCursor());
    box->setFocusPolicy(Qt::NoFocus);
    return box;
}

// Eats wheel events: turning the wheel over the view and language boxes changes nothing.
class WheelBlocker : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel) {
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Fills a box with the display names only. The code that belongs to a name is not kept in the box,
// so the slots look it up again with CodeOf(). The box does not own the blocker, which has to live
// as long as the box does.
QComboBox* LanguageBox(QWidget* parent, const std::vector<std::pair<QString, QString>>& names,
                       QObject* blocker)
{
    auto* box = new QComboBox(parent);
    for (const auto& [name, code] : names) {
        box->addItem(name);
    }
    box->resize(U(100), g_units.u30);
    box->setCursor(EditCursor());
    box->setFocusPolicy(Qt::NoFocus);
    box->installEventFilter(blocker);
    return box;
}

// Finds the code by exact display name; an unknown name gives an empty string. IndexOfCode() goes
// the other way, from a stored code to the row in the box.
QString CodeOf(const std::vector<std::pair<QString, QString>>& map, const QString& name)
{
    for (const auto& [n, code] : map) {
        if (n == name) {
            return code;
        }
    }
    return {};
}

// The workbench's hotkey steps (the release on showing, the re-registration on closing) run on
// one background task in the order they were asked for, so a close right after a show cannot
// have its re-registration overtaken by the show's release.
void RunHotkeyStep(std::function<void()> step)
{
    static std::mutex lock;
    static std::deque<std::function<void()>> steps;
    static bool draining = false;
    {
        // The push and the test of draining happen under one lock. If a task is already draining,
        // it will find this step in the queue, so no second task is started and the steps cannot
        // run side by side.
        std::lock_guard guard(lock);
        steps.push_back(std::move(step));
        if (draining) {
            return;
        }
        draining = true;
    }
    // Started after the lock is released, since the task takes the same lock for each step it
    // fetches.
    RunBackground(
        [] {
            for (;;) {
                std::function<void()> next;
                {
                    std::lock_guard guard(lock);
                    // Emptiness is tested and draining cleared under the same lock. Were the flag
                    // cleared after unlocking, a step pushed in between would see a running
                    // drainer, start no task, and wait until some later step came along.
                    if (steps.empty()) {
                        draining = false;
                        return;
                    }
                    // Moved out of the queue so that the step runs without the lock; a slow step
                    // does not hold up callers on the GUI thread that want to queue another.
                    next = std::move(steps.front());
                    steps.pop_front();
                }
                // A step that throws is logged and the loop goes on, so that a failed release does
                // not keep the next registration from running.
                try {
                    next();
                } catch (const std::exception& e) {
                    LogError(std::string("快捷键任务异常: ") + e.what());
                }
            }
        },
        "manga-hotkeys");
}

// Row of the code in the map, which is also the row in the box because LanguageBox() adds the
// names in map order; -1 when the code is not listed.
int IndexOfCode(const std::vector<std::pair<QString, QString>>& map, const QString& code)
{
    for (size_t i = 0; i < map.size(); ++i) {
        if (map[i].second == code) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool ProgramExists(const std::string& program)
{
    std::error_code ec;
    // An empty setting is refused before the path is resolved. The overload with an error code
    // does not throw, and a path that cannot be examined counts as not there.
    return !program.empty() && std::filesystem::exists(ResolveProgramPath(program), ec);
}

// The engines whose keys the user supplies: the key fields that must not be empty.
bool EngineKeysMissing(const std::string& name, const UserConfig& c)
{
    if (name == "小牛") {
        return c.XiaoniuAPI.empty();
    }
    if (name == "彩云") {
        return c.CaiyunAPI.empty();
    }
    // The remaining engines need a key and a secret, and one empty half is enough to count as
    // missing. A name outside the list gives a null pair and so is never reported as missing.
    const KeyPair* pair = name == "有道"   ? &c.YoudaoAPI
                          : name == "火山" ? &c.HuoshanAPI
                          : name == "百度" ? &c.BaiduAPI
                          : name == "腾讯" ? &c.TencentAPI
                          : name == "阿里" ? &c.AliyunAPI
                                           : nullptr;
    return pair != nullptr && (pair->Key.empty() || pair->Secret.empty());
}

bool NeedsKeys(const std::string& name)
{
    // These are display names as stored in MangaTrans, and they have to match the names tested in
    // EngineKeysMissing(): an engine added to only one of the two would not have its key fields
    // checked.
    static const std::set<std::string> keyed = {"小牛", "彩云", "有道", "火山", "百度", "腾讯", "阿里"};
    return keyed.count(name) > 0;
}

// Set by the first offer in ShowEvent() and not reset there, so hiding and showing the window
// again does not bring the box back.
std::atomic<bool> g_rdrV2InstallOffered{false};

} // namespace

// The order carries meaning: ModeTranslates() takes the first three entries as the ones that
// translate. The texts are also what the menu sends in TransModeTriggered, so changing one changes
// the value its receivers get.
const QStringList TransModes = {QStringLiteral("跳过已翻译的"),     QStringLiteral("全部重新翻译"),
                                QStringLiteral("只重新翻译和渲染"), QStringLiteral("只重新消除和渲染"),
                                QStringLiteral("只重新渲染"),       QStringLiteral("只进行原图超分")};

bool ModeTranslates(const QString& mode)
{
    // A text that is not in the list gives -1 and so counts as not translating. The third mode has
    // index 2 and translates; the fourth has index 3 and does not.
    const int index = static_cast<int>(TransModes.indexOf(mode));
    return index >= 0 && index <= 2;
}

// Runs parallel to the rows of ImageListWidget: entry i is the path of row i. Adding and clearing
// change both in the same step, and any other change has to do so too.
QStringList ImagePathList;
// Pairs of display name and stored code. The row order is the order in the box, and the code is
// what goes into MangaLanguage.
const std::vector<std::pair<QString, QString>> SrcLanguageMap = {
    {QStringLiteral("日语"), QStringLiteral("JAP")},     {QStringLiteral("英语"), QStringLiteral("ENG")},
    {QStringLiteral("韩语"), QStringLiteral("KOR")},     {QStringLiteral("繁体中文"), QStringLiteral("TC")},
    {QStringLiteral("简体中文"), QStringLiteral("CHS")}, {QStringLiteral("自动识别"), QStringLiteral("auto")},
};
const std::vector<std::pair<QString, QString>> TgtLanguageMap = {
    {QStringLiteral("简体中文"), QStringLiteral("CHS")}, {QStringLiteral("日语"), QStringLiteral("JAP")},
    {QStringLiteral("英语"), QStringLiteral("ENG")},     {QStringLiteral("韩语"), QStringLiteral("KOR")},
    {QStringLiteral("俄语"), QStringLiteral("RU")},
};
// The comparator std::less<> allows a lookup with a string view or a literal without building a
// std::string first.
const std::set<std::string, std::less<>> ImageExtSet = {".png",  ".PNG",  ".jpg",  ".JPG", ".jpeg",
                                                        ".JPEG", ".webp", ".WEBP", ".jpe", ".JPE"};
// Starts as the compare view, which is also the first entry of ShowModeBox, so the box and the
// layout agree before the user has chosen anything.
QString ViewMode = QString::fromUtf8(kViewCompare);
std::atomic<bool> ClearListOnImport{true};
std::atomic<bool> DeleteProcessFilesOnExport{false};
std::atomic<int> ImportRowBase{0};
std::atomic<int> ThumbnailSide{50};
std::chrono::steady_clock::time_point ToastStamp{};
// ShowToast() and CheckToastHide() both take the time from here, so ToastStamp is compared with
// the clock that set it. A replacement has to keep to one time line for the same reason.
std::function<std::chrono::steady_clock::time_point()> ToastClock = [] {
    return std::chrono::steady_clock::now();
};
std::chrono::milliseconds ToastHideDelay{5000};

Manga::Manga() : StopSign(MangaStopSign) {}

// Created on the first call and kept until the program ends. The free functions reach the widgets
// through it, so UI() has to run on this record: the layout it triggers works on GlobalManga(),
// not on `this`.
Manga& GlobalManga()
{
    static Manga record;
    return record;
}

void PageScrollArea::wheelEvent(QWheelEvent* event)
{
    // Ignoring the event hands it on to the parent widget instead of scrolling here, so the wheel
    // does not move one page view on its own.
    event->ignore();
}

void MangaWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    ShowEvent();
}

void MangaWindow::closeEvent(QCloseEvent* event)
{
    // What the text-block panel holds for its block is saved first; a failed save keeps the window
    // open, with the edit in the panel.
    if (manga_handoff::SaveBlockEdits(false)) {
        event->ignore();
        return;
    }
    event->accept();
    ClickCloseButton();
}

void MangaWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ResizeEvent();
}

void MangaWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    MoveEvent();
}

void MangaWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepts whatever is dragged in without looking at it; what can be used is sorted out at the
    // drop by DroppedPaths().
    event->acceptProposedAction();
}

void MangaWindow::dropEvent(QDropEvent* event)
{
    const QStringList paths = DroppedPaths(event->mimeData());
    event->acceptProposedAction();
    // A drop without local files, such as selected text, ends here without a signal.
    if (!paths.isEmpty()) {
        emit PathsDropped(paths);
    }
}

QStringList DroppedPaths(const QMimeData* data)
{
    QStringList paths;
    if (data == nullptr) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        // Decoded by Qt: "%20" becomes a blank, and no "\r" or "file://" is left on a path.
        const QString path = url.toLocalFile();
        if (!path.isEmpty()) {
            paths << path;
        }
    }
    return paths;
}

// Can be called again: UI() is skipped once the window exists, the settings are set up once per
// process, and the colour dialog is made only when there is none. The window comes first because
// the dialog takes it as its parent.
void Init()
{
    Manga& m = GlobalManga();
    if (!m.Window) {
        m.UI();
    }
    static std::once_flag settingOnce;
    std::call_once(settingOnce, [] { manga_handoff::InitMangaSetting(); });
    ThumbnailSide = U(50);
    if (!m.ColorDialog) {
        m.ColorDialog = new QColorDialog(m.Window);
    }
    m.CrossCursor = QCursor(Qt::CrossCursor);
    m.OpenHandCursor = QCursor(Qt::OpenHandCursor);
    InitPageImport();
    InitPageListMenu();
    InitPageExport();
    InitPageEditor();
}

// Builds the widgets once; a second call returns at once. The order matters: g_units is set before
// the builders that size from it, the page list exists before the progress panel receives it, and
// StackOverlays() and ResizeEvent() come last because they use the widgets without testing them
// for null.
void Manga::UI()
{
    if (Window) {
        return;
    }
    // 1. Units, window basics, place.
    g_units = Units{U(40), U(10), U(5), U(30), U(200)};
    Window = new MangaWindow;
    Window->setObjectName(QStringLiteral("MangaWindow"));
    Window->setAttribute(Qt::WA_StyledBackground, true);
    Window->setWindowIcon(AppIcon());
    Window->setCursor(AppCursor());
    Window->setAcceptDrops(true);
    QRect available(0, 0, 1600, 900);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        available = screen->availableGeometry();
    }
    Window->setGeometry(MangaWindowGeometry(available));

    // 2, 3. Title and style sheet.
    Window->setWindowTitle(QStringLiteral("   栗糕翻译器-漫画翻译     版本号: %1     更新时间: %2")
                               .arg(QString::fromUtf8(kAppVersion), QString::fromUtf8(kAppBuildDate)));
    // Set before the children are made, so that labels and check boxes measure their text in the
    // font they will be drawn with.
    Window->setStyleSheet(StyleSheet());
    ToastShadow = new QGraphicsDropShadowEffect(Window);
    ToastShadow->setColor(QColor(0, 0, 0, 127));
    ToastShadow->setOffset(3, 3);
    ToastShadow->setBlurRadius(10);
    // One filter serves the three boxes. It belongs to the window and so lives as long as they do.
    auto* wheelBlocker = new WheelBlocker(Window);

    // 4. The top bar's menu buttons.
    InputButton = MenuButton(Window, QStringLiteral(" 导入原图"));
    InputMenu = new QMenu(Window);
    InputMenu->setStyleSheet(QString::fromLatin1(kMenuStyle));
    InputButton->setMenu(InputMenu);
    TransButton = MenuButton(Window, QStringLiteral("一键翻译"));
    auto* transMenu = new QMenu(Window);
    transMenu->setStyleSheet(QString::fromLatin1(kMenuStyle));
    for (const QString& mode : TransModes) {
        // An entry does no work itself; it sends its text as a signal. The window is also the
        // context of the connection, so the slot is gone before the captured raw pointer could
        // outlive the window.
        QObject::connect(transMenu->addAction(mode), &QAction::triggered, Window,
                         [w = Window.data(), mode] { emit w->TransModeTriggered(mode); });
    }
    TransButton->setMenu(transMenu);
    OutputButton = MenuButton(Window, QStringLiteral("导出译图"));
    OutputImageMenu = new QMenu(Window);
    OutputImageMenu->setStyleSheet(QString::fromLatin1(kMenuStyle));
    OutputButton->setMenu(OutputImageMenu);
    SettingButton = MenuButton(Window, QStringLiteral("高级设置"));
    QObject::connect(SettingButton, &QPushButton::clicked, Window, [] { ClickSettingButton(); });
    FileDialog = new QFileDialog(Window);
    FileDialog->setFileMode(QFileDialog::ExistingFiles);
    // Fills InputMenu, so both the menu and the window have to exist by now. The export menu is
    // left empty on purpose for ShowEvent(), which fills a menu that has no actions.
    RefreshInputImageMenu();

    // 5. User button and the four icon buttons.
    UserButton = new QPushButton(Window);
    UserButton->setIcon(CreateIcon(CreatePixmap(QStringLiteral("./config/background/register.png"),
                                                StaticResourcePath(QStringLiteral("background/register.png")),
                                                50, 50, true)));
    UserButton->setIconSize(QSize(g_units.u30, g_units.u30));
    UserButton->resize(U(200), g_units.u30);
    UserButton->setFocusPolicy(Qt::NoFocus);
    HotkeyButton = IconButton(Window, QStringLiteral("manga_hotkey"), QStringLiteral("<b>快捷键提示</b>"));
    LogButton = IconButton(Window, QStringLiteral("manga_log"), QStringLiteral("<b>本地模型运行日志</b>"));
    QObject::connect(LogButton, &QPushButton::clicked, Window, [] {
        // The log window may not exist yet; the click then does nothing.
        if (QWidget* log = GlobalOfflineModel().Window.data()) {
            log->show();
            log->activateWindow();
        }
    });
    HistoryButton = IconButton(Window, QStringLiteral("manga_history"), QStringLiteral("<b>翻译历史</b>"));
    QObject::connect(HistoryButton, &QPushButton::clicked, Window, [] { ClickHistoryButton(); });
    TextLibButton = IconButton(Window, QStringLiteral("text_lib"), QStringLiteral("<b>词库</b>"));
    // The qualifier picks the free function. Inside a member of Manga the plain name would find
    // the button of the same name.
    QObject::connect(TextLibButton, &QPushButton::clicked, Window, [] { manga::TextLibButton(); });

    // 6. The list bar.
    ImageListTitleLabel = Label(Window, QStringLiteral("    图片列表"), QString::fromLatin1(kTitleStyle));
    TrashCanButton =
        IconButton(Window, QStringLiteral("manga_trash_can"), QStringLiteral("<b>清除选中的图片</b>"));
    MultipleChoiceButton = IconButton(Window, QStringLiteral("manga_multiple_choice_off"),
                                      QStringLiteral("<b>开启的图片多选</b>"));
    // Hidden at first, but ResizeEvent() places it on every pass all the same, so it is in the
    // right spot whenever it is shown.
    SelectAllButton = new QCheckBox(QStringLiteral("全选"), Window);
    SelectAllButton->resize(5 * g_units.u10, g_units.u30);
    SelectAllButton->setFocusPolicy(Qt::NoFocus);
    SelectAllButton->hide();

    // 7. The view bar and the edit check boxes.
    ShowModeLabel = Label(Window, QStringLiteral("查看模式"));
    ShowModeBox = new QComboBox(Window);
    ShowModeBox->addItems(
        {QString::fromUtf8(kViewCompare), QString::fromUtf8(kViewSource), QString::fromUtf8(kViewTarget)});
    ShowModeBox->resize(U(100), U(20));
    ShowModeBox->setFocusPolicy(Qt::NoFocus);
    ShowModeBox->installEventFilter(wheelBlocker);
    // Connected after the entries are in, because adding the first entry to an empty box already
    // reports a change of text.
    QObject::connect(ShowModeBox, &QComboBox::currentTextChanged, Window, [](const QString& text) {
        ViewMode = text;
        ChangeImageScrollAreaGeometry();
    });
    EditStatusButton = EditBox(Window, QStringLiteral("编辑状态"),
                               QStringLiteral("<b>开启后译图会显示文本框, 可自由编辑文本框样式和文字</b>"));
    ManualOCRButton = EditBox(
        Window, QStringLiteral("手动识别"),
        QStringLiteral(
            "<b>手动绘制文字识别框, 点击后可通过长按鼠标左键在译图上拉取新的识别框, 再次点击按钮释放</b>"));
    AreaRecoverButton =
        EditBox(Window, QStringLiteral("区域还原"),
                QStringLiteral("<b>通过在编辑图上长按鼠标左键, 框出一个区域, 该区域会恢复原图的摸样</b>"));
    ManualIptButton =
        EditBox(Window, QStringLiteral("手动擦除"),
                QStringLiteral(
                    "<b>通过在编辑图上长按鼠标左键, 绘制需要擦除原文的区域, 之后点击擦除键触发原文擦除</b>"));
    BrushDrawButton = EditBox(Window, QStringLiteral("笔刷填涂"),
                              QStringLiteral("<b>通过在编辑图上长按鼠标左键, 绘制需要填涂的区域</b>"));
    AddTextBlockButton = EditBox(Window, QStringLiteral("添加文本框"),
                                 QStringLiteral("<b>通过在编辑图上长按鼠标左键, 绘制一个空白的文本框</b>"));
    const QString execStyle = QStringLiteral("background: #F2F3F5; border: none");
    ManualIptExecButton = new QPushButton(QStringLiteral("擦除"), Window);
    ManualIptExecButton->resize(CustomResize(50, 20));
    ManualIptExecButton->setStyleSheet(execStyle);
    ManualIptExecButton->setEnabled(false);
    BrushDrawColorButton = new QPushButton(Window);
    BrushDrawColorButton->resize(CustomResize(20, 20));
    BrushDrawColorButton->setStyleSheet(execStyle);
    BrushDrawColorButton->setEnabled(false);

    // 8. The bottom bar.
    SrcLanguageLabel = Label(Window, QStringLiteral("原文语种"));
    // LanguageBox() fills the box before the slot below is connected. In the other order, adding
    // the first name would report a change and write JAP over the language the user had stored.
    SrcLanguageBox = LanguageBox(Window, SrcLanguageMap, wheelBlocker);
    QObject::connect(SrcLanguageBox, &QComboBox::currentTextChanged, Window, [](const QString& name) {
        // The name comes from the same map that filled the box, so a code is found. SetConfig()
        // also passes through here when it moves the box to another row; it then writes back the
        // code it has just read.
        const std::string code = CodeOf(SrcLanguageMap, name).toStdString();
        GlobalUserConfig.Update([&](UserConfig& c) { c.MangaLanguage = code; });
    });
    TgtLanguageLabel = Label(Window, QStringLiteral("译文语种"));
    TgtLanguageBox = LanguageBox(Window, TgtLanguageMap, wheelBlocker);
    QObject::connect(TgtLanguageBox, &QComboBox::currentTextChanged, Window, [](const QString& name) {
        const std::string code = CodeOf(TgtLanguageMap, name).toStdString();
        GlobalUserConfig.Update([&](UserConfig& c) { c.MangaTransLanguage = code; });
    });
    TgtFromLabel = Label(Window, QStringLiteral("翻译源"));
    TgtFromButton = new QPushButton(Window);
    TgtFromButton->resize(U(100), g_units.u30);
    TgtFromButton->setStyleSheet(QStringLiteral("background-color: #F2F3F5; border: none"));
    TgtFromButton->setCursor(EditCursor());
    TgtFromButton->setFocusPolicy(Qt::NoFocus);
    auto* engineMenu = new QMenu(Window);
    engineMenu->setStyleSheet(QString::fromLatin1(kMenuStyle));
    for (const auto& [group, engines] : EngineGroups()) {
        QMenu* sub = engineMenu->addMenu(QString::fromUtf8(group));
        sub->setStyleSheet(QString::fromLatin1(kMenuStyle));
        for (const char* key : engines) {
            const auto it = TransTypeMap.find(key);
            // A key without a display name is left out of the menu rather than shown as an empty
            // entry.
            if (it == TransTypeMap.end()) {
                continue;
            }
            const QString name = QString::fromStdString(it->second);
            // The name is captured by value, since the loop variable is long gone when the entry
            // is chosen.
            QObject::connect(sub->addAction(name), &QAction::triggered, Window,
                             [name] { ChangeTgtLanguage(name); });
        }
    }
    TgtFromButton->setMenu(engineMenu);
    OpenTransSettingButton = new QPushButton(QStringLiteral("打开翻译设置"), Window);
    OpenTransSettingButton->resize(U(120), g_units.u30);
    OpenTransSettingButton->setCursor(HideCursor());
    OpenTransSettingButton->setFocusPolicy(Qt::NoFocus);
    QObject::connect(OpenTransSettingButton, &QPushButton::clicked, Window,
                     [] { ClickOpenTransSettingButton(); });

    // 9. The page list and the queued signals.
    ImageListWidget = new QListWidget(Window);
    ImageListWidget->setIconSize(QSize(200, 200));
    ImageListWidget->setSpacing(5);
    ImageListWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    ImageListWidget->setFocusPolicy(Qt::NoFocus);
    ImageListFillSignal = new GuiSignal(Window);
    PageLabel = Label(Window, QStringLiteral("当前页：0/0"));
    RefreshPageLabelSignal = new GuiSignal(Window);
    SrcViewSignal = new GuiSignal(Window);
    TgtViewSignal = new GuiSignal(Window);
    FixFontSignalEdit = new GuiSignal(Window);

    // 10. The two page views.
    for (QPointer<PageScrollArea>* area : {&ShowSrcImageScrollArea, &ShowTgtImageScrollArea}) {
        *area = new PageScrollArea(Window);
        (*area)->setWidgetResizable(true);
        (*area)->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        (*area)->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

    // 11. The style column.
    StyleTitleLabel = Label(Window, QStringLiteral("    样式编辑"), QString::fromLatin1(kTitleStyle));
    TabGroup = new QButtonGroup(Window);
    // Exclusive, so checking one tab unchecks the others and checkedId() names at most one.
    TabGroup->setExclusive(true);
    const QString tabStyle = QStringLiteral("QRadioButton { background: transparent; }"
                                            "QRadioButton:checked { color: #2F54EB; }");
    int id = 0;
    for (auto [field, text] :
         {std::pair{&TextBlockButton, "     文本框"}, std::pair{&GlobalButton, "     全局"},
          std::pair{&TemplateButton, "     模版"}}) {
        *field = new QRadioButton(QString::fromUtf8(text), Window);
        (*field)->setStyleSheet(tabStyle);
        (*field)->setCursor(HideCursor());
        (*field)->setFocusPolicy(Qt::NoFocus);
        // The ids run 0, 1, 2 in the order of the list above and serve as indexes into
        // StylePanels, so the tabs and the panels have to keep the same order.
        TabGroup->addButton(*field, id++);
    }
    TextBlockButton->setEnabled(false);
    // idClicked comes from clicks, including a click() made in code, but not from setChecked().
    // Code that merely checks a tab has to call ChangeStyleTab() itself to change the panel.
    QObject::connect(TabGroup, &QButtonGroup::idClicked, Window, [](int which) { ChangeStyleTab(which); });
    for (QPointer<QLabel>* line : {&CutLineLabel1, &CutLineLabel2, &CutLineLabel3, &CutLineLabel4}) {
        *line = new QLabel(Window);
        CreateCutLine(*line);
    }
    for (QPointer<QScrollArea>& panel : StylePanels) {
        panel = new QScrollArea(Window);
        panel->setWidgetResizable(true);
        panel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        panel->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        auto* content = new QWidget;
        // The panel stretches its content to the visible size but not below this height, which is
        // what makes the column scroll on a normal screen.
        content->setMinimumHeight(U(kStylePanelMinHeight));
        // The scroll area takes ownership of the content here, which is why it was created without
        // a parent.
        panel->setWidget(content);
        panel->hide();
    }

    // 12. Background, drop hint, progress panel, toast.
    BgLabel = new QLabel(Window);
    BgLabel->setStyleSheet(QStringLiteral("background-color: #F5F5F5"));
    BgLabel->setAlignment(Qt::AlignCenter);
    // A child of BgLabel, not of the window: it appears and disappears with the background, and
    // its coordinates count from there.
    DropLabel = new QLabel(
        QStringLiteral(
            "请先导入需要翻译的图片, 可在操作栏点击【导入原图】, 或直接将图片/图片文件夹拖拽到软件界面"),
        BgLabel);
    DropLabel->setAlignment(Qt::AlignCenter);
    DropLabel->setWordWrap(true);
    DropLabel->setStyleSheet(QStringLiteral("background: transparent; font-size: 20pt; font-weight: bold"));
    GlobalTransProcessTab().NewTransProcessTab(Window, ImageListWidget);
    ToastButton = new QPushButton(Window);
    // The button takes over the effect, and an effect serves one widget at a time, so the same
    // shadow cannot be put on a second widget.
    ToastButton->setGraphicsEffect(ToastShadow);
    ToastButton->setFocusPolicy(Qt::NoFocus);
    ToastButton->hide();
    ToastTimer = new QTimer(Window);
    // Single shot, because CheckToastHide() starts it again itself when a newer toast needs more
    // time.
    ToastTimer->setSingleShot(true);
    QObject::connect(ToastTimer, &QTimer::timeout, Window, [] { CheckToastHide(); });

    // 13. Shortcuts.
    auto shortcut = [this](Qt::Key key, std::function<void()> fn) {
        auto* s = new QShortcut(QKeySequence(key), Window);
        s->setContext(Qt::WindowShortcut);
        QObject::connect(s, &QShortcut::activated, Window, std::move(fn));
    };
    shortcut(Qt::Key_Up, [w = Window.data()] { emit w->PageStepRequested(QStringLiteral("last")); });
    shortcut(Qt::Key_Down, [w = Window.data()] { emit w->PageStepRequested(QStringLiteral("next")); });
    shortcut(Qt::Key_Tab, [w = Window.data()] { emit w->TabKeyPressed(); });

    // 14. The guide's mask, over everything.
    GuideMask = new QLabel(Window);
    GuideMask->setStyleSheet(QStringLiteral("background: rgba(134, 134, 134, 0.3)"));
    GuideMask->hide();
    // Needs the background, the tools, the toast and the mask, so it runs only now that the last
    // of them has been created.
    StackOverlays();

    // A real click rather than setChecked(), so that idClicked fires and ChangeStyleTab(1) shows
    // the matching panel; all panels were hidden when they were made.
    GlobalButton->click();
    // A hidden window gets its resize event only when it is about to be shown, so the first layout
    // is asked for here.
    ResizeEvent();
    Window->hide();
}

namespace {

// Widgets laid out left to right that stay together on one line (a tool and its button).
using Group = std::vector<QWidget*>;

// Sum of the widths with a gap between neighbours: widgets of 60 and 100 with a gap of 10 take
// 170. The gap before or after the group is the caller's to add.
int GroupWidth(const Group& group, int gap)
{
    int width = 0;
    for (const QWidget* widget : group) {
        width += widget->width() + (width > 0 ? gap : 0);
    }
    return width;
}

// Which line of a row `width` wide each group goes on, and the gap between widgets: the design gap
// while everything fits on one line, else the smaller gap, and a group that no longer fits on the
// rest of a line starts the next one. A row never runs under what lies beside it.
struct Flow {
    int gap = 0;
    std::vector<int> line;
    int lines = 1;
};

// With three groups of 100, a width of 250 and gaps of 20 or 10, the total of 340 is too wide, so
// the gap becomes 10. The first two groups take 210, the third would reach 320 and moves on: line
// is {0, 0, 1} and lines is 2. At a width of 325 the smaller gap alone is enough, with 320 on one
// line.
Flow PlanFlow(const std::vector<Group>& groups, int width, int gap, int minGap)
{
    Flow flow;
    int total = 0;
    for (const Group& group : groups) {
        total += GroupWidth(group, gap) + (total > 0 ? gap : 0);
    }
    flow.gap = total <= width ? gap : minGap;
    int x = 0;
    int line = 0;
    for (const Group& group : groups) {
        const int w = GroupWidth(group, flow.gap);
        // The test for x > 0 keeps a group at the start of a line even if it is wider than the
        // whole row; without it such a group would leave an empty line above itself.
        if (x > 0 && x + flow.gap + w > width) {
            ++line;
            x = 0;
        }
        x += (x > 0 ? flow.gap : 0) + w;
        flow.line.push_back(line);
    }
    flow.lines = line + 1;
    return flow;
}

// Places the planned groups from (left, top), each widget centred on its line.
void PlaceFlow(const std::vector<Group>& groups, const Flow& flow, int left, int top, int lineH)
{
    // Has to be given the same groups, at the same widths, that PlanFlow() measured, since
    // flow.line is read by group index and a widget that has grown in between would pass the
    // planned width.
    int x = left;
    int line = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (flow.line[i] != line) {
            line = flow.line[i];
            x = left;
        }
        for (QWidget* widget : groups[i]) {
            // The gap goes in front of every widget except the first on its line, within a group
            // and between groups alike, as PlanFlow() counted it.
            if (x > left) {
                x += flow.gap;
            }
            // A widget of 20 on a line of 30 sits 5 below the line's top.
            widget->move(x, top + line * lineH + (lineH - widget->height()) / 2);
            x += widget->width();
        }
    }
}

// The middle between the two columns where the page views lie, set by every layout.
QRect g_middle;

// The background, the progress panel, the toast and the guide's mask above the columns, in this
// order; the tools that wrap onto further lines lie over the empty page's picture.
void StackOverlays()
{
    Manga& m = GlobalManga();
    // raise() puts a widget above its siblings, so the sequence of calls is the stacking order and
    // the last one ends on top.
    m.BgLabel->raise();
    for (QWidget* tool : std::initializer_list<QWidget*>{
             m.ShowModeLabel, m.ShowModeBox, m.EditStatusButton, m.ManualOCRButton, m.AreaRecoverButton,
             m.ManualIptButton, m.ManualIptExecButton, m.BrushDrawButton, m.BrushDrawColorButton,
             m.AddTextBlockButton}) {
        tool->raise();
    }
    if (QWidget* panel = GlobalTransProcessTab().Window.data()) {
        panel->raise();
    }
    m.ToastButton->raise();
    m.GuideMask->raise();
}

} // namespace

// Lays out the controls at the lower edge and returns the y where they begin, which ResizeEvent()
// uses as the lower limit of the list and the views. Gives 0 when there is no window.
int PlaceBottomBar()
{
    Manga& m = GlobalManga();
    if (!m.Window) {
        return 0;
    }
    const Units& u = g_units;
    const int W = m.Window->width();
    // It grows upward when it needs more lines; the page label keeps the middle of the window
    // where that is free, else it follows the last control.
    const std::vector<Group> bar = {{m.SrcLanguageLabel, m.SrcLanguageBox},
                                    {m.TgtLanguageLabel, m.TgtLanguageBox},
                                    {m.TgtFromLabel, m.TgtFromButton},
                                    {m.OpenTransSettingButton},
                                    {m.PageLabel}};
    // The label's text changes with the page, so its width is taken afresh before the lines are
    // planned.
    m.PageLabel->adjustSize();
    // Both gaps are the same here: the row does not tighten, it only wraps.
    const Flow flow = PlanFlow(bar, std::max(W - 2 * u.u10, 0), u.u10, u.u10);
    const int top = m.Window->height() - flow.lines * u.u30;
    PlaceFlow(bar, flow, u.u10, top, u.u30);
    const int centred = (W - m.PageLabel->width()) / 2;
    // Compares the line of the label, the last group, with that of the group before it.
    const bool ownLine = flow.line[flow.line.size() - 2] != flow.line.back();
    // In a window of 1400 a label of 100 is centred at 650. If the controls before it push it to
    // 700, it stays at 700, since moving it back would cover them; on a line of its own nothing is
    // in the way.
    m.PageLabel->move(ownLine ? centred : std::max(centred, m.PageLabel->x()), m.PageLabel->y());
    return top;
}

// Computes every position from the window's current size and keeps nothing but g_middle, so it can
// be run again at any time. Lengths that could drop below zero in a small window are held at 0.
void ResizeEvent()
{
    Manga& m = GlobalManga();
    if (!m.Window) {
        return;
    }
    const Units& u = g_units;
    const int W = m.Window->width();
    const int H = m.Window->height();

    // Top bar. The user button gives way to the menu buttons and the icons on a narrow window.
    const int topY = u.u5;
    int x = u.u10;
    for (QPushButton* button :
         {m.InputButton.data(), m.TransButton.data(), m.OutputButton.data(), m.SettingButton.data()}) {
        button->move(x, topY);
        x += button->width();
    }
    const int iconsW = 4 * U(40);
    // At a rate of 1 with four menu buttons of 100, x is 410 and the icons need 160, so the user
    // button starts at 580 or further right. A window of 1400 gives 1100; one of 700 gives 580.
    const int userX = std::max(W - U(300), x + u.u10 + iconsW);
    // In the window of 700 only 120 remain to the right of 580, so the button shrinks from 200 to
    // 120; with nothing left it gets width 0.
    m.UserButton->setGeometry(userX, topY, std::max(std::min(U(200), W - userX), 0), u.u30);
    // The icons are laid from the user button to the left. userX has set aside their 160 and a
    // gap, so the leftmost one still clears the menu buttons.
    int iconX = userX;
    for (QPushButton* button :
         {m.HotkeyButton.data(), m.LogButton.data(), m.HistoryButton.data(), m.TextLibButton.data()}) {
        iconX -= U(40);
        button->move(iconX, topY);
    }

    // List bar: the tools between the two column titles, on as many lines as they need.
    const int listW = U(kListWidth);
    const int barY = topY + u.u30 + u.u5;
    m.CutLineLabel1->setGeometry(0, barY, W, 1);
    m.ImageListTitleLabel->setGeometry(0, barY, listW, u.u30);
    m.TrashCanButton->move(listW - u.u30, barY);
    m.MultipleChoiceButton->move(listW - 2 * u.u30, barY);
    m.SelectAllButton->move(m.MultipleChoiceButton->x() - 5 * u.u10, barY);
    const std::vector<Group> tools = {{m.ShowModeLabel, m.ShowModeBox},
                                      {m.EditStatusButton},
                                      {m.ManualOCRButton},
                                      {m.AreaRecoverButton},
                                      {m.ManualIptButton, m.ManualIptExecButton},
                                      {m.BrushDrawButton, m.BrushDrawColorButton},
                                      {m.AddTextBlockButton}};
    const int toolsX = listW + 2 * u.u10;
    // The row ends one small gap before the style column: in a window of 1400 at a rate of 1 it
    // starts at 270 and has 870 to fill.
    const Flow toolFlow = PlanFlow(tools, std::max(W - listW - u.u10 - toolsX, 0), 2 * u.u10, u.u10);
    PlaceFlow(tools, toolFlow, toolsX, barY, u.u30);

    // Has to come before the list is sized, because the bar grows upward when its controls wrap,
    // and the list and the views must end above it.
    const int bottomY = PlaceBottomBar();

    // Left column.
    const int listY = barY + u.u30;
    const int listH = std::max(bottomY - u.u10 - listY, 0);
    m.ImageListWidget->setGeometry(0, listY, listW, listH);

    // Right column.
    const int columnX = W - listW;
    m.StyleTitleLabel->setGeometry(columnX, barY, listW, u.u30);
    const int tabW = listW / 3;
    int tabX = columnX;
    for (QRadioButton* tab : {m.TextBlockButton.data(), m.GlobalButton.data(), m.TemplateButton.data()}) {
        tab->setGeometry(tabX, listY, tabW, u.u30);
        tabX += tabW;
    }
    m.CutLineLabel2->setGeometry(columnX + tabW, listY + u.u5, 1, u.u30 - 2 * u.u5);
    m.CutLineLabel3->setGeometry(columnX + 2 * tabW, listY + u.u5, 1, u.u30 - 2 * u.u5);
    m.CutLineLabel4->setGeometry(columnX, listY + u.u30, listW, 1);
    const int panelY = listY + u.u30 + 1;
    // A slot can be empty, since its scroll area may have been deleted elsewhere; the others are
    // still placed.
    for (QScrollArea* panel : m.StylePanels) {
        if (panel == nullptr) {
            continue;
        }
        panel->setGeometry(columnX, panelY, listW, std::max(listH - u.u30, 0));
        if (QWidget* content = panel->widget()) {
            // Taking the larger value keeps a taller minimum that the content has set for itself.
            content->setMinimumHeight(std::max(content->minimumHeight(), U(kStylePanelMinHeight)));
        }
    }

    // Middle: below the tool lines, down to the list's end.
    const int middleY = barY + toolFlow.lines * u.u30;
    const int middleH = std::max(listY + listH - middleY, 0);
    g_middle = QRect(listW, middleY, std::max(W - 2 * listW, 0), middleH);
    // Reaches from the list to the right edge of the window, so while the list is empty the
    // background covers the style column too.
    m.BgLabel->setGeometry(listW, listY, std::max(W - listW, 0), listH);
    const QPixmap bg = Pixmap(QStringLiteral("background/manga_trans.png"));
    // The picture is scaled to half the label's size, and at a size of 1 that half would be 0.
    if (!bg.isNull() && m.BgLabel->width() > 1 && m.BgLabel->height() > 1) {
        m.BgLabel->setPixmap(bg.scaled(m.BgLabel->width() / 2, m.BgLabel->height() / 2, Qt::KeepAspectRatio,
                                       Qt::SmoothTransformation));
    }
    // The hint stays whole on a low window: it rises from four fifths of the picture's height.
    const int dropH = std::max(u.u40 * 2, m.DropLabel->heightForWidth(m.BgLabel->width()));
    m.DropLabel->setGeometry(0,
                             std::max(std::min(m.BgLabel->height() * 4 / 5, m.BgLabel->height() - dropH), 0),
                             m.BgLabel->width(), dropH);
    const int middleW = g_middle.width();
    if (QWidget* panel = GlobalTransProcessTab().Window.data()) {
        panel->setGeometry(listW, middleY, middleW, middleH / 4);
    }
    // Both columns are equally wide, so centring on the window also centres the toast on the
    // middle.
    const int toastW = std::max(middleW - 20 * u.u10, 0);
    m.ToastButton->setGeometry((W - toastW) / 2, middleY, toastW, middleH / 8);
    // Reads g_middle and so has to follow its assignment above.
    ChangeImageScrollAreaGeometry();
    m.GuideMask->setGeometry(0, 0, W, H);
}

void ImageListWidgetAddItem(const QString& text, const QString& path, const QIcon& icon)
{
    Manga& m = GlobalManga();
    // The row, its path and the background change in one step on the GUI thread, so nothing there
    // sees a row without its path. The lambda holds its own copies of the arguments and does not
    // depend on the caller's variables.
    RunOnGui(m.Window, [text, path, icon] {
        Manga& gui = GlobalManga();
        gui.ImageListWidget->addItem(new QListWidgetItem(icon, text));
        ImagePathList << path;
        RefreshBgLabel();
    });
}

// Empties the rows and the paths together, then raises RefreshPageLabelSignal for the page label.
// Both views are hidden, as they would go on showing a page that is no longer listed.
void ClearImageListWidget()
{
    Manga& m = GlobalManga();
    if (!m.ImageListWidget) {
        return;
    }
    m.ImageListWidget->clear();
    ImagePathList.clear();
    if (m.RefreshPageLabelSignal) {
        m.RefreshPageLabelSignal->Raise(QString());
    }
    RefreshBgLabel();
    m.ShowSrcImageScrollArea->hide();
    m.ShowTgtImageScrollArea->hide();
}

void RefreshBgLabel()
{
    Manga& m = GlobalManga();
    if (m.BgLabel && m.ImageListWidget) {
        // Shown exactly while there are no rows, so each change in the number of rows has to be
        // followed by a call.
        m.BgLabel->setVisible(m.ImageListWidget->count() == 0);
    }
}

// Sizes and shows the views that belong to ViewMode inside g_middle. It runs after each layout and
// each change of mode; a mode text it does not know leaves both views as they are.
void ChangeImageScrollAreaGeometry()
{
    Manga& m = GlobalManga();
    if (!m.Window || !m.ImageListWidget) {
        return;
    }
    const QRect& mid = g_middle;
    const int g = U(2.5);
    if (ViewMode == QString::fromUtf8(kViewSource)) {
        m.ShowSrcImageScrollArea->setGeometry(mid);
        m.ShowSrcImageScrollArea->show();
        m.ShowTgtImageScrollArea->hide();
    } else if (ViewMode == QString::fromUtf8(kViewTarget)) {
        m.ShowTgtImageScrollArea->setGeometry(mid);
        m.ShowTgtImageScrollArea->show();
        m.ShowSrcImageScrollArea->hide();
    } else if (ViewMode == QString::fromUtf8(kViewCompare)) {
        // At a rate of 2 the half gap g is 5. A middle of 900 gives two views of 445, the second
        // one starting 455 to the right of the first, which adds up to 900 again.
        const int half = mid.width() / 2 - g;
        m.ShowSrcImageScrollArea->setGeometry(mid.x(), mid.y(), half, mid.height());
        m.ShowTgtImageScrollArea->setGeometry(mid.x() + half + 2 * g, mid.y(), half, mid.height());
        m.ShowSrcImageScrollArea->show();
        m.ShowTgtImageScrollArea->show();
    }
}

// Hides the panels first and then shows at most one. An id of -1, which the group reports when no
// tab is checked, leaves them all hidden.
void ChangeStyleTab(int id)
{
    for (QScrollArea* panel : GlobalManga().StylePanels) {
        if (panel != nullptr) {
            panel->hide();
        }
    }
    if (id >= 0 && id < 3) {
        if (QScrollArea* panel = GlobalManga().StylePanels[id]) {
            panel->show();
        }
    }
}

// Puts the caller's scroll area in place of a panel and hands it to the window, which owns it from
// then on. A null area, an id outside 0 to 2 or a missing window changes nothing, and the area
// stays the caller's.
void SetStylePanel(int id, QScrollArea* area)
{
    Manga& m = GlobalManga();
    if (id < 0 || id >= 3 || area == nullptr || !m.Window) {
        return;
    }
    // Passing the present panel again must not delete it. An old one is deleted only once control
    // is back in the event loop, so a slot of that panel can still be running now.
    if (QScrollArea* old = m.StylePanels[id]; old != nullptr && old != area) {
        old->deleteLater();
    }
    area->setParent(m.Window);
    m.StylePanels[id] = area;
    // A newly adopted child lies on top of its siblings, so the background and the toast have to
    // be raised above it again.
    StackOverlays();
    ResizeEvent();
    const int checked = m.TabGroup->checkedId();
    // Changing the parent hides a widget, so the panel of the checked tab is shown again here.
    ChangeStyleTab(checked);
}

// Works on the top left corner alone. With bounds from 0 to 1920 and a window 900 wide, an x of
// -500 is left as it is and -700 becomes 0; on the right 1600 is left and 1700 becomes 1020. So up
// to two thirds may hang over a side. Upward there is no such slack: a y above b.Top is set to
// b.Top.
QPoint SnapToScreens(QPoint target, QSize size, const ScreenBounds& b)
{
    int x = target.x();
    int y = target.y();
    const int w = size.width();
    const int h = size.height();
    if (x < b.Left - 2 * w / 3) {
        x = b.Left;
    }
    if (x > b.Right - w / 3) {
        x = b.Right - w;
    }
    if (y < b.Top) {
        y = b.Top;
    }
    if (y > b.Bottom) {
        y = b.Bottom - h;
    }
    return {x, y};
}

QRect MangaWindowGeometry(const QRect& available)
{
    // Leaves a margin of half of u200 on every side: an area of 1600 by 900 at the origin gives a
    // window of 1400 by 700 at (100, 100).
    return QRect(available.x() + g_units.u200 / 2, available.y() + g_units.u200 / 2,
                 available.width() - g_units.u200, available.height() - g_units.u200);
}

void ShowMangaWindow(const QWidget* opener)
{
    Manga& m = GlobalManga();
    if (!m.Window) {
        return;
    }
    // Only a hidden window is placed; one that is already visible stays where the user has it and
    // just comes to the front.
    if (m.Window->isHidden()) {
        const QPoint from = opener != nullptr ? opener->frameGeometry().center() : QPoint(-1, -1);
        const QRect available = AvailableAreaAt(from);
        // If the window's centre already lies on the opener's screen, the position and size from
        // last time are kept. Otherwise it gets the default geometry there.
        if (!available.isEmpty() && !available.contains(m.Window->frameGeometry().center())) {
            m.Window->setGeometry(MangaWindowGeometry(available));
        }
    }
    m.Window->show();
    m.Window->activateWindow();
}

// Runs on each move of the window and pulls it back when too little of it would be left on the
// screens.
void MoveEvent()
{
    Manga& m = GlobalManga();
    if (!m.Window || m.Moving) {
        return;
    }
    const ScreenBounds bounds = CombinedScreenBounds();
    // Empty bounds mean there is no usable screen to measure against, so the window is left alone.
    if (bounds.Right <= bounds.Left || bounds.Bottom <= bounds.Top) {
        return;
    }
    const QPoint snapped = SnapToScreens(m.Window->pos(), m.Window->size(), bounds);
    // The move() below can bring this function up again before it returns; Moving makes that inner
    // call leave at the top.
    if (snapped != m.Window->pos()) {
        // One correction per move: the window manager's answer to it does not start another one.
        m.Moving = true;
        m.Window->move(snapped);
        m.Moving = false;
    }
}

void ShowEvent()
{
    Manga& m = GlobalManga();
    // 1. The global hotkeys belong to the real-time mode.
    RunHotkeyStep([] { handoff::ReleaseHotkeys(); });
    // 2. The export menu, filled on the first show.
    if (m.OutputImageMenu && m.OutputImageMenu->actions().isEmpty()) {
        RefreshOutputImageMenu();
    }
    // 3, 4. The font and template lists of the style panels.
    if (m.Window) {
        emit m.Window->WindowShown();
    }
    // 5. The accelerator; without it (or while its update is offered) no local renderer starts.
    const LocalYamlConfig local = GlobalLocalYamlConfig.Snapshot();
    if (!ProgramExists(local.PPCCommandPath)) {
        manga_handoff::CreateInstallPPCMessage();
        // Leaving here also skips the renderer v2 offer, whose flag stays unset, so the offer can
        // still come on a later show.
        return;
    }
    if (manga_handoff::CheckIsUpdatePPC()) {
        manga_handoff::UpdatePPC();
        return;
    }
    RunBackground([] { manga_handoff::RunPPC(); }, "manga-ppc");
    // 6. The renderer v2 install offer, once per run.
    const bool rdrV2Exists = ProgramExists(local.RdrV2CommandPath);
    // The file is tested first, so the flag is used up only when the box is really shown.
    if (!rdrV2Exists && !g_rdrV2InstallOffered.exchange(true)) {
        manga_handoff::ShowInstallRdrV2MsgBox();
    }
    // 7, 8. The renderers.
    if (!manga_handoff::RDRRunning()) {
        RunBackground([] { manga_handoff::RunRDR(); }, "manga-rdr");
    }
    // Uses the answer from before the offer, so a program installed through that box is not
    // started in this pass but on a later show.
    if (!manga_handoff::RdrV2Ready() && rdrV2Exists) {
        RunBackground([] { manga_handoff::RunRdrV2(); }, "manga-rdr-v2");
    }
}

void ClickCloseButton()
{
    Manga& m = GlobalManga();
    // The translation window comes up before this one is hidden, so the screen does not go without
    // both in between.
    handoff::ShowTranslationWindow();
    if (m.Window) {
        m.Window->hide();
    }
    // Taken now: a logout before the step runs must not let it register for the next account.
    RunHotkeyStep([login = handoff::HotkeyLogin()] {
        manga_handoff::ClearHotkeysRegistered(login);
        handoff::InitRegisterHotkey(login);
    });
    // The save takes its snapshot here, before anything after the close can change the settings,
    // and uploads in the background.
    manga_handoff::SaveUserConfig();
    // What the session's pages freed goes back to the system while the workbench is closed.
    ReturnFreedMemory();
}

void ShowToast(const QString& text, const QString& kind, bool sticky)
{
    Manga& m = GlobalManga();
    // Can be called from any thread: off the GUI thread it sends copies of its arguments there and
    // runs again, and the widgets are touched only in that second call.
    if (!IsGuiThread()) {
        RunOnGui(m.Window, [text, kind, sticky] { ShowToast(text, kind, sticky); });
        return;
    }
    if (!m.ToastButton) {
        return;
    }
    // A button reads "&" as a mnemonic marker; a toast shows its text as it is.
    m.ToastButton->setText(QStringLiteral("   ") +
                           QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
    const QString icon = kind == QLatin1String(kToastError)    ? QStringLiteral("toast_error")
                         : kind == QLatin1String(kToastRight)  ? QStringLiteral("toast_right")
                         : kind == QLatin1String(kToastNormal) ? QStringLiteral("toast_normal")
                                                               : QString();
    // A kind that matches none of the three keeps the icon and the colour of the toast before it;
    // only the text changes.
    if (!icon.isEmpty()) {
        const QString background = kind == QLatin1String(kToastError)   ? QStringLiteral("#FFF1F0")
                                   : kind == QLatin1String(kToastRight) ? QStringLiteral("#F6FFED")
                                                                        : QStringLiteral("#E6F7FF");
        m.ToastButton->setIcon(Icon(icon));
        m.ToastButton->setIconSize(QSize(g_units.u30 * 2 / 3, g_units.u30 * 2 / 3));
        m.ToastButton->setStyleSheet(QStringLiteral("background-color: %1; border: none").arg(background));
    }
    // Clear of the batch progress panel while it shows, so that its title and bars stay readable.
    if (const QWidget* panel = GlobalTransProcessTab().Window.data()) {
        // A panel at y 100 with a height of 150 has its bottom() at 249, so the toast starts at
        // 250. When the panel is hidden the toast goes back to the panel's own top.
        const int y = panel->isVisible() ? panel->geometry().bottom() + 1 : panel->y();
        m.ToastButton->move(m.ToastButton->x(), y);
    }
    m.ToastButton->show();
    m.ToastButton->raise();
    // A sticky toast neither moves the stamp nor starts the timer.
    if (sticky) {
        return;
    }
    const auto now = ToastClock();
    const bool idle = !m.ToastTimer->isActive();
    ToastStamp = now;
    // A running timer is not restarted; the new stamp is enough, because CheckToastHide() works
    // out the time still to wait from it.
    if (idle) {
        m.ToastTimer->start(ToastHideDelay);
    }
}

// With a delay of 5 seconds, a toast at 0 s and another at 3 s, the timer ends at 5 s and finds
// only 2 s gone by. It starts again for the remaining 3 s, and the toast is hidden at 8 s.
void CheckToastHide()
{
    Manga& m = GlobalManga();
    if (!m.ToastButton) {
        return;
    }
    const auto elapsed = ToastClock() - ToastStamp;
    if (elapsed >= ToastHideDelay) {
        m.ToastButton->hide();
        m.ToastTimer->stop();
        return;
    }
    // A later toast moved the stamp: wait for the rest, still one hide task.
    m.ToastTimer->start(std::chrono::duration_cast<std::chrono::milliseconds>(ToastHideDelay - elapsed));
}

// Tells the user that a key is missing and runs `opener` if the button is pressed. The box deletes
// itself on closing, and the opener is stored in the connection; an empty one is allowed and does
// nothing.
void OpenKeySettingMessage(std::function<void()> opener)
{
    QMessageBox* box = MessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("使用失败"));
    box->setText(QStringLiteral(
        "未设置密钥, 请先完成注册并填入密钥后再使用      \n\n注册即有大厂赠送的免费额度, 不会涉及付费"));
    QPushButton* go = box->addButton(QStringLiteral("去设置"), QMessageBox::ActionRole);
    QObject::connect(go, &QPushButton::clicked, box, [opener = std::move(opener)] {
        if (opener) {
            opener();
        }
    });
    ShowMessageBox(box);
}

// Checks the engine stored in MangaTrans. False means that a message has already been shown, so a
// caller only has to stop.
bool MangaTransKeysReady()
{
    const std::string engine = GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaTrans; });
    if (engine == "微软") {
        if (!api::MicrosoftSigningKey().empty()) {
            return true;
        }
        OpenKeySettingMessage([] { manga_handoff::ShowSettingWindow("translate"); });
        return false;
    }
    // An engine that needs no keys from the user passes without its status being asked for.
    if (!NeedsKeys(engine)) {
        return true;
    }
    // Either sign is enough to refuse: the engine's status says it is not configured, or one of
    // its key fields is empty. ChangeTgtLanguage() applies the same pair of tests before it
    // accepts an engine.
    const bool unconfigured = manga_handoff::TransEngineStatus(engine) == "未配置";
    const bool missing =
        GlobalUserConfig.Read([&](const UserConfig& c) { return EngineKeysMissing(engine, c); });
    if (!unconfigured && !missing) {
        return true;
    }
    OpenKeySettingMessage([engine] { manga_handoff::OpenTransKeyDialog(engine); });
    return false;
}

// Stores the chosen translation engine in MangaTrans; it touches no language. An engine whose keys
// are missing is refused with a message, and the setting stays as it was.
void ChangeTgtLanguage(const QString& name)
{
    Manga& m = GlobalManga();
    const std::string engine = name.toStdString();
    if (NeedsKeys(engine)) {
        const bool unconfigured = manga_handoff::TransEngineStatus(engine) == "未配置";
        const bool missing =
            GlobalUserConfig.Read([&](const UserConfig& c) { return EngineKeysMissing(engine, c); });
        if (unconfigured || missing) {
            OpenKeySettingMessage([engine] { manga_handoff::OpenTransKeyDialog(engine); });
            if (m.TgtFromButton) {
                // On a refusal the button is set from the stored setting, so it names the engine
                // still in use and not the one just clicked.
                m.TgtFromButton->setText(QString::fromStdString(
                    GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaTrans; })));
            }
            return;
        }
    }
    GlobalUserConfig.Update([&](UserConfig& c) { c.MangaTrans = engine; });
    if (m.TgtFromButton) {
        m.TgtFromButton->setText(name);
    }
}

// Brings the stored settings into the widgets. It works on a copy of the settings, because moving
// a language box runs a slot that updates GlobalUserConfig in the middle of this function.
void SetConfig()
{
    Manga& m = GlobalManga();
    if (!m.Window) {
        return;
    }
    const UserConfig cfg = GlobalUserConfig.Snapshot();
    const std::string user = GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.User; });
    m.UserButton->setText(QStringLiteral("欢迎，%1").arg(QString::fromStdString(user)));
    // A code that is not in the map leaves the box on its present row and so does not overwrite
    // the stored value.
    if (const int i = IndexOfCode(SrcLanguageMap, QString::fromStdString(cfg.MangaLanguage)); i >= 0) {
        m.SrcLanguageBox->setCurrentIndex(i);
    }
    if (const int i = IndexOfCode(TgtLanguageMap, QString::fromStdString(cfg.MangaTransLanguage)); i >= 0) {
        m.TgtLanguageBox->setCurrentIndex(i);
    }
    m.TgtFromButton->setText(QString::fromStdString(cfg.MangaTrans));
    emit m.Window->ApplyStoredStyle();
    m.BrushDrawColorButton->setIcon(
        GetCustomColorSquareIcon(QString::fromStdString(cfg.MangaBrushDrawColor)));
    manga_handoff::MangaSettingSetConfig();
}

void ClickSettingButton()
{
    manga_handoff::ShowSettingWindow("manga");
}

void ClickOpenTransSettingButton()
{
    manga_handoff::ShowSettingWindow("translate");
}

void ClickHistoryButton()
{
    manga_handoff::ShowHistoryWindow();
}

void TextLibButton()
{
    manga_handoff::ShowTextLibWindow();
}

// Builds the import menu anew, because the history and the check mark depend on state that
// changes. The fixed entries and the history share one signal: a history entry sends its path as
// the text, so the receiver tells them apart by the text alone.
void RefreshInputImageMenu()
{
    Manga& m = GlobalManga();
    if (!m.InputMenu || !m.Window) {
        return;
    }
    m.InputMenu->clear();
    MangaWindow* window = m.Window.data();
    for (const char* entry : {"导入文件", "导入文件夹", "导入文件路径"}) {
        const QString text = QString::fromUtf8(entry);
        QObject::connect(m.InputMenu->addAction(text), &QAction::triggered, window,
                         [window, text] { emit window->InputMenuTriggered(text); });
    }
    QMenu* history = m.InputMenu->addMenu(QStringLiteral("导入历史"));
    history->setStyleSheet(QString::fromLatin1(kMenuStyle));
    // Paths that no longer exist are not shown but stay in the history: a folder on a drive that
    // is not mounted now comes back with the drive.
    const std::vector<std::string> shown = FilterInvalidPath(
        GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.MangaDirPath; }));
    for (const std::string& path : shown) {
        const QString text = QString::fromStdString(path);
        const bool folder = QFileInfo(text).isDir();
        QAction* action =
            history->addAction(Icon(folder ? QStringLiteral("folder") : QStringLiteral("image_blue")), text);
        QObject::connect(action, &QAction::triggered, window,
                         [window, text] { emit window->InputMenuTriggered(text); });
    }
    m.InputMenu->addSeparator();
    QAction* toggle = m.InputMenu->addAction(QStringLiteral("每次导入清除已导入的图片"));
    toggle->setIcon(Icon(ClearListOnImport ? QStringLiteral("checkmark") : QStringLiteral("close")));
    QObject::connect(toggle, &QAction::triggered, window, [] {
        // Flips a global of the process, not a field of GlobalUserConfig as the rename toggle of
        // the export menu does. The menu is then rebuilt, since the icon is chosen only when it is
        // built.
        ClearListOnImport = !ClearListOnImport;
        RefreshInputImageMenu();
    });
}

// Counterpart of RefreshInputImageMenu() for the export menu. ShowEvent() calls it while the menu
// is still empty, and the two toggles call it after each change so that their icons follow.
void RefreshOutputImageMenu()
{
    Manga& m = GlobalManga();
    if (!m.OutputImageMenu || !m.Window) {
        return;
    }
    m.OutputImageMenu->clear();
    MangaWindow* window = m.Window.data();
    for (const char* entry : {"导出到指定文件夹", "导出为压缩包", "导出工程文件压缩包"}) {
        const QString text = QString::fromUtf8(entry);
        QObject::connect(m.OutputImageMenu->addAction(text), &QAction::triggered, window,
                         [window, text] { emit window->OutputMenuTriggered(text); });
    }
    m.OutputImageMenu->addSeparator();
    const bool rename = GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaOutputRenameUse; });
    QAction* renameToggle = m.OutputImageMenu->addAction(QStringLiteral("导出时重命名文件名"));
    renameToggle->setIcon(Icon(rename ? QStringLiteral("checkmark") : QStringLiteral("close")));
    QObject::connect(renameToggle, &QAction::triggered, window, [] {
        // The flip is done inside the update, from the value held at that moment and not from
        // `rename`, which was read when the menu was built.
        GlobalUserConfig.Update([](UserConfig& c) { c.MangaOutputRenameUse = !c.MangaOutputRenameUse; });
        RefreshOutputImageMenu();
    });
    m.OutputImageMenu->addSeparator();
    QAction* deleteToggle = m.OutputImageMenu->addAction(QStringLiteral("导出后删除过程文件"));
    deleteToggle->setIcon(
        Icon(DeleteProcessFilesOnExport ? QStringLiteral("checkmark") : QStringLiteral("close")));
    QObject::connect(deleteToggle, &QAction::triggered, window, [] {
        DeleteProcessFilesOnExport = !DeleteProcessFilesOnExport;
        RefreshOutputImageMenu();
    });
}

} // namespace tolvi::manga
