#include "start_up.h"

#include "core/atomic_file.h"
#include "core/background.h"
#include "core/config/config_files.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/db/sqlite.h"
#include "core/http/http.h"
#include "core/http/net_startup.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "core/platform/heap_policy.h"
#include "core/platform/installation.h"
#include "core/platform/processes.h"
#include "core/platform/system_info.h"
#include "core/platform/temp_folder.h"
#include "core/run_folder.h"
#include "core/update_journal.h"
#include "core/version.h"
#include "ui/manga/manga_handoff.h"
#include "ui/message/message.h"
#include "ui/platform/desktop_notification.h"
#include "ui/platform/desktop_session.h"
#include "ui/realtime/result_queue.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"
#include "ui/windows/create_ui.h"
#include "ui/windows/end_process.h"
#include "ui/windows/handoff.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <memory>

namespace tolvi {

namespace {

constexpr const char* kDefaultFontFamily = "思源黑体";
constexpr const char* kFallbackFontFamily = "微软雅黑";

// Set when this start undid an update that was cut short (the files are the old release again),
// or met an updater still replacing them (they may not stay this program's): this program's
// version is not stamped, and the update is offered once more.
std::atomic<bool> UpdateRolledBack{false};

// An update whose replace was cut short leaves a mix of old and new files; it is rolled back
// before anything of the installation is read. One that is still running is left to its updater.
void RecoverUnfinishedReplace()
{
    if (InstallationFolder().empty()) {
        return;
    }
    auto recovered = RecoverUnfinishedUpdate(InstallationFolder());
    if (!recovered.Ok()) {
        LogError("还原未完成的更新失败: " + recovered.error.Text());
        return;
    }
    UpdateRolledBack.store(recovered.value != UpdateRecovery::Nothing);
}

// The later windows are built at the latest this long after the login window's show.
constexpr std::chrono::milliseconds kLatestLaterWindows{1000};

// The later windows are built (GUI thread only).
bool g_laterWindowsBuilt = false;

// Waits for the first paint of `first` and of every other window that shows meanwhile, then
// queues `run`: queued from the last paint, it runs after the painted windows have gone to the X
// server. It gives up when `first` hides or goes before its paint.
class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(QWidget* first, std::function<void()> run) : m_first(first), m_run(std::move(run))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_done) {
            return false;
        }
        if (m_first.isNull() || (watched == m_first && event->type() == QEvent::Hide)) {
            End();
            return false;
        }
        if (event->type() != QEvent::Paint || !watched->isWidgetType() ||
            !static_cast<QWidget*>(watched)->isWindow()) {
            return false;
        }
        m_painted.insert(watched);
        if (AllPainted()) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), m_run, Qt::QueuedConnection);
            End();
        }
        return false;
    }

private:
    void End()
    {
        m_done = true;
        QCoreApplication::instance()->removeEventFilter(this);
        deleteLater();
    }

    bool AllPainted() const
    {
        if (m_first.isNull() || !m_painted.contains(m_first.data())) {
            return false;
        }
        for (const QWidget* window : QApplication::topLevelWidgets()) {
            const Qt::WindowType kind = window->windowType();
            if (window->isVisible() && (kind == Qt::Window || kind == Qt::Dialog) &&
                !m_painted.contains(window)) {
                return false;
            }
        }
        return true;
    }

    QPointer<QWidget> m_first;
    std::function<void()> m_run;
    QSet<const QObject*> m_painted;
    bool m_done = false;
};

// The message handler that was there before TellWhenQtCannotStart.
QtMessageHandler g_qtMessages = nullptr;

// Qt ends the process when it can start no platform: in a session without Xwayland that is a
// missing Qt Wayland plugin (or a compositor it cannot reach), and no box can show why. The user
// is told in the desktop's notifications instead, and the program ends with status 1 rather than
// Qt's abort.
void TellWhenQtCannotStart(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_qtMessages != nullptr) {
        g_qtMessages(type, context, message);
    }
    if (type != QtFatalMsg) {
        return;
    }
    LogError("Qt cannot start here", {{"qt", message.toStdString()}});
    std::string why;
    if (!SendDesktopNotification(kNoXwaylandTitle, kNoXwaylandText, &why)) {
        LogError("no desktop notification", {{"reason", why}});
    }
    EndProcessNow(1);
}

} // namespace

void PrepareBeforeGui()
{
    // First, before any page or picture is decoded.
    UsePageSizedBufferHeap();
    if (QFileInfo::exists(QStringLiteral("vovev"))) {
        KillProcess("vovev.exe");
        IsVoVev.store(true);
    }
    LogInit();
    LogInfo("start-up", {{"version", kAppVersion}});
    RecoverUnfinishedReplace();
    if (PrivateTempFolder().empty()) {
        LogWarning("no private temp folder; screen grabs and speech cannot be written");
    }
    // The settings folder holds tokens: made private before the built-in pictures are written
    // into it, which would otherwise create it readable for everyone.
    CreateFolders("./config", kConfigFolderMode);
    CheckRunFolderWritable();
    HttpGlobalInit();
    SetUpDoh();
    SetTLSRootCAs();
}

void ChooseQtPlatform()
{
    const DesktopSession& session = CurrentDesktopSession();
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    const std::string platform = QtPlatformFor(session, chosen != nullptr ? chosen : "");
    LogInfo("desktop session",
            {{"session", DescribeDesktopSession(session)},
             {"desktop", session.Desktop},
             {"qt platform", platform.empty() ? std::string(chosen != nullptr ? chosen : "") : platform}});
    if (!platform.empty()) {
        ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    }
    if (WindowsCannotWork(session)) {
        // Qt may not start at all without an X server: the log and the terminal say why too.
        LogError(kNoXwaylandText);
        std::fprintf(stderr, "%s\n", kNoXwaylandText);
        g_qtMessages = qInstallMessageHandler(&TellWhenQtCannotStart);
    }
}

bool RefuseDesktopWithoutX11()
{
    if (!WindowsCannotWork(CurrentDesktopSession()) ||
        QGuiApplication::platformName() == QLatin1String("xcb")) {
        return false;
    }
    // Shown here, not through the signal hub, which does not exist yet.
    QMessageBox* box = SharedExecMessageBox();
    FillMessageBox(box, QString::fromUtf8(kNoXwaylandTitle), QString::fromUtf8(kNoXwaylandText));
    ExecShownMessageBox(box);
    return true;
}

void SetQtAttributes()
{
    IgnoreQtScaleFactors();
    if (IsVoVev.load()) {
        DisableAutoScreenScaleFactor();
    } else {
        QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    }
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
}

int AddConfigFonts(const QString& folder)
{
    int added = 0;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (name.contains(QLatin1String(".otf")) &&
            QFontDatabase::addApplicationFont(dir.filePath(name)) != -1) {
            ++added;
        }
    }
    return added;
}

QString AppFontFamilyFor(int fontsAdded)
{
    if (fontsAdded == 0) {
        return QString::fromUtf8(kFallbackFontFamily);
    }
    std::string family = kDefaultFontFamily;
    CheckSysLanguage(family);
    return QString::fromStdString(family);
}

void LoadFonts()
{
    QFont font(AppFontFamilyFor(AddConfigFonts(QStringLiteral("config"))));
    font.setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(font);
}

bool LoadQtTranslations()
{
    // The application owns it: it stays installed for the whole run.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"),
                          QStringLiteral("_"), QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
        LogInfo("no Qt translations found");
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

void CheckMultiProcess()
{
    if (IsProcessExists("TolviTranslator.exe") < 2) {
        return;
    }
    LogInfo("another TolviTranslator is running");
    ExecMessageBox("重复运行提醒", "当前已有重复的进程在运行, 请避免多开      ");
    EndProcessNow(0);
}

QString ConfigFailureText(const Error& error, bool localSettings)
{
    // A refused file access and a fault of this machine's settings file (a folder in its place, a
    // failing disk) each get the hint that can mend it; only the rest is a network failure.
    const char* hint = "     \n网络错误. 请尝试检查网络, 重启软件后重试";
    if (error.Kind() == ErrorKind::Permission) {
        hint = "     \n权限错误. 请确认程序文件夹和其中的 config 文件夹属于当前用户且可读写 (ls -l 可查看), "
               "然后重启软件";
    } else if (localSettings) {
        hint = "     \n本机文件错误. 请检查 config 文件夹中的设置文件和磁盘空间, 重启软件后重试";
    }
    return QString::fromStdString(error.Text()) + QString::fromUtf8(hint);
}

void LoadConfiguration()
{
    bool localFailed = false;
    const Error err = config::Init([&localFailed] {
        Error local = ReadLocalYamlConfig(kLocalYamlConfigPath);
        localFailed = bool(local);
        return local;
    });
    if (!err) {
        LogInfo("configuration loaded");
        return;
    }
    LogError("加载配置中心失败: " + err.Text());
    ExecMessageBox(QStringLiteral("加载配置中心失败"), ConfigFailureText(err, localFailed));
    EndProcessNow(0);
}

void StampVersion()
{
    const bool stamp = !UpdateRolledBack.load();
    const bool mangaDebug = GlobalLocalYamlConfig.Update([stamp](LocalYamlConfig& c) {
        if (stamp) {
            c.Version = kAppVersion;
        }
        return c.MangaDebug;
    });
    IsMangaDebug.store(mangaDebug);
    SaveLocalYamlConfig();
}

void BuildLaterWindows()
{
    if (!IsGuiThread()) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> built = done->get_future();
        RunOnGui(QCoreApplication::instance(), [done] {
            BuildLaterWindows();
            done->set_value();
        });
        // After the event loop has ended nothing builds them any more: a task still waiting then
        // goes on, as the shut-down does not wait for it.
        while (built.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            if (IsQuitting.load()) {
                return;
            }
        }
        return;
    }
    if (g_laterWindowsBuilt) {
        return;
    }
    // Set first: a window built here that asks for the windows gets the ones built so far.
    g_laterWindowsBuilt = true;
    InitStaticImages();
    CreateUI();
    LogInfo("windows built");
}

void RunOnceShownWindowsPainted(QWidget* first, std::function<void()> run)
{
    new FirstPaintWatch(first, std::move(run));
}

void BuildLaterWindowsOnceShown(QWidget* login)
{
    // The build takes a second and more on a first start, which writes the pictures: a window
    // shown with the login window (the update box) and painted only after it would stand on the
    // screen unpainted meanwhile, black under a compositing window manager.
    RunOnceShownWindowsPainted(login, &BuildLaterWindows);
    // A login window that is never drawn (hidden by an auto-login before its first paint, or not
    // exposed at all) must not leave the tray icon and the other windows unbuilt until a login.
    QTimer::singleShot(kLatestLaterWindows, QCoreApplication::instance(), &BuildLaterWindows);
}

void QuitTodo()
{
    // What the comic editor's text-block panel holds for its block reaches the page first, while
    // the workbench still stands.
    (void)manga_handoff::SaveBlockEdits(true);
    IsQuitting.store(true);
    // Releases producers still waiting for the display (the notice when quitting at the login).
    ResultQueue.Close();
    Handoff<void()>* const tasks[] = {&handoff::CloseOCR, &handoff::CloseTTS,   &handoff::CloseRDR,
                                      &handoff::ClosePPC, &handoff::CloseRdrV2, &handoff::ReleaseHotkeys};
    std::latch done(std::size(tasks));
    for (Handoff<void()>* task : tasks) {
        RunBackground(
            [task, &done] {
                // Counted down on every way out, a throwing task included.
                struct Finished {
                    std::latch& latch;
                    const char* name;
                    ~Finished()
                    {
                        LogInfo("stop task finished", {{"task", name}});
                        latch.count_down();
                    }
                } finished{done, task->Name()};
                (*task)();
            },
            "stop-task");
    }
    done.wait();
    LogInfo("shut-down finished");
}

QString UnsavedHistoryText(size_t lost, const std::string& reason)
{
    return QStringLiteral(
               "有%1条翻译记录没能写入 %2: %3\n它们只在内存中, 程序退出后不再保留. 腾出磁盘空间后, "
               "下次运行的翻译记录会照常保存")
        .arg(lost)
        .arg(QString::fromUtf8(kStorePath), QString::fromStdString(reason));
}

void CloseHistory(bool quietly)
{
    const WaitingRows lost = CloseTranslationStore();
    size_t shown = lost.waiting + lost.dropped;
    if (quietly || shown == 0) {
        return;
    }
    const QString title = QStringLiteral("翻译记录没有保存");
    // Translations still running behind the box lose their rows too: the open box counts them.
    QTimer follow;
    QObject::connect(&follow, &QTimer::timeout, [&] {
        const WaitingRows now = TranslationsWaiting();
        if (now.waiting + now.dropped != shown) {
            shown = now.waiting + now.dropped;
            ExecMessageBox(title, UnsavedHistoryText(shown, lost.reason));
        }
    });
    follow.start(100);
    ExecMessageBox(title, UnsavedHistoryText(shown, lost.reason));
}

} // namespace tolvi
