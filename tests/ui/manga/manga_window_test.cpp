// The workbench window built offscreen: controls where the layout puts them, the show handler's
// hotkey release and engine preparation, the close handler's hotkey restore and save, the toast's
// timing, the engine choice's key check, the stored settings, screen snapping and drops.

#include "../foundation/gui_test_util.h"
#include "core/atomic_file.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "ui/manga/batch/batch_env.h"
#include "ui/manga/manga.h"
#include "ui/manga/manga_handoff.h"
#include "ui/manga/trans_process_tab.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/windows/handoff.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tolvi::manga {
namespace {

using test::BoxCatcher;
using test::PumpUntil;

// Records the calls the workbench makes into other modules, from any thread, in order.
class CallLog {
public:
    void Add(const std::string& name)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(name);
    }
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    bool Has(const std::string& name) const
    {
        const auto calls = Calls();
        return std::find(calls.begin(), calls.end(), name) != calls.end();
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

CallLog g_log;

template <typename H> void Record(H& handoff, const std::string& name)
{
    handoff.Set([name](auto...) { g_log.Add(name); });
}

class MangaWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log.Clear();
        Record(handoff::ReleaseHotkeys, "ReleaseHotkeys");
        Record(handoff::InitRegisterHotkey, "InitRegisterHotkey");
        Record(handoff::ShowTranslationWindow, "ShowTranslationWindow");
        Record(manga_handoff::CreateInstallPPCMessage, "CreateInstallPPCMessage");
        Record(manga_handoff::UpdatePPC, "UpdatePPC");
        Record(manga_handoff::RunPPC, "RunPPC");
        Record(manga_handoff::ShowInstallRdrV2MsgBox, "ShowInstallRdrV2MsgBox");
        Record(manga_handoff::RunRDR, "RunRDR");
        Record(manga_handoff::RunRdrV2, "RunRdrV2");
        Record(manga_handoff::ClearHotkeysRegistered, "ClearHotkeysRegistered");
        Record(manga_handoff::SaveUserConfig, "SaveUserConfig");
        manga_handoff::CheckIsUpdatePPC.Set([this] { return m_updateDue; });
        manga_handoff::OpenTransKeyDialog.Set(
            [](const std::string& e) { g_log.Add("OpenTransKeyDialog " + e); });
        manga_handoff::TransEngineStatus.Set([this](const std::string&) { return m_status; });
        GlobalLocalYamlConfig.Update([this](LocalYamlConfig& c) {
            c.PPCCommandPath = m_dir.path().toStdString() + "/ppc/startPPC.exe";
            c.RdrV2CommandPath = m_dir.path().toStdString() + "/rdr/chromium/chrome.exe";
        });
        GlobalManga().Window->resize(1600, 900);
        ResizeEvent();
    }
    void TearDown() override
    {
        GlobalManga().Window->hide();
        for (auto* h : {&handoff::ReleaseHotkeys, &handoff::ShowTranslationWindow,
                        &manga_handoff::CreateInstallPPCMessage, &manga_handoff::UpdatePPC,
                        &manga_handoff::RunPPC, &manga_handoff::ShowInstallRdrV2MsgBox,
                        &manga_handoff::RunRDR, &manga_handoff::RunRdrV2, &manga_handoff::SaveUserConfig}) {
            h->Set({});
        }
        handoff::InitRegisterHotkey.Set({});
        manga_handoff::ClearHotkeysRegistered.Set({});
        manga_handoff::CheckIsUpdatePPC.Set({});
        manga_handoff::OpenTransKeyDialog.Set({});
        manga_handoff::TransEngineStatus.Set({});
    }
    void Install(const std::string& relative)
    {
        const std::string path = m_dir.path().toStdString() + "/" + relative;
        ASSERT_FALSE(CreateFolders(path.substr(0, path.rfind('/'))));
        ASSERT_FALSE(WriteFileAtomic(path, "#!/bin/sh\n", 0755));
    }
    // Shows the window and waits for the background starters it runs.
    void ShowAndSettle(const std::vector<std::string>& expected)
    {
        GlobalManga().Window->show();
        ASSERT_TRUE(PumpUntil([&] {
            return std::all_of(expected.begin(), expected.end(),
                               [](const std::string& e) { return g_log.Has(e); });
        }));
        QThread::msleep(30); // a starter that should not run would have run by now
    }

    QTemporaryDir m_dir;
    bool m_updateDue = false;
    std::string m_status = "可使用";
};

TEST_F(MangaWindowTest, ControlsStandWhereTheLayoutPutsThem)
{
    Manga& m = GlobalManga();
    const int W = m.Window->width();
    const int H = m.Window->height();
    EXPECT_TRUE(
        m.Window->windowTitle().contains("栗糕翻译器-漫画翻译     版本号: 6.1.3     更新时间: 2025-10-21"));

    // Top bar.
    EXPECT_EQ(m.InputButton->geometry(), QRect(10, 5, 100, 30));
    EXPECT_EQ(m.TransButton->pos(), QPoint(110, 5));
    EXPECT_EQ(m.OutputButton->pos(), QPoint(210, 5));
    EXPECT_EQ(m.SettingButton->pos(), QPoint(310, 5));
    EXPECT_EQ(m.UserButton->x(), W - 300);
    EXPECT_EQ(m.HotkeyButton->x(), W - 340);
    EXPECT_EQ(m.LogButton->x(), W - 380);
    EXPECT_EQ(m.HistoryButton->x(), W - 420);
    EXPECT_EQ(m.TextLibButton->x(), W - 460);
    EXPECT_EQ(m.InputButton->text(), " 导入原图");
    EXPECT_EQ(m.HistoryButton->toolTip(), "<b>翻译历史</b>");

    // List bar, columns and bottom bar.
    EXPECT_EQ(m.ImageListTitleLabel->geometry(), QRect(0, 40, 250, 30));
    EXPECT_EQ(m.ImageListTitleLabel->text(), "    图片列表");
    EXPECT_EQ(m.TrashCanButton->pos(), QPoint(220, 40));
    EXPECT_EQ(m.ImageListWidget->geometry(), QRect(0, 70, 250, H - 30 - 10 - 70));
    EXPECT_EQ(m.StyleTitleLabel->geometry(), QRect(W - 250, 40, 250, 30));
    EXPECT_EQ(m.SrcLanguageBox->y() + m.SrcLanguageBox->height(), H);
    EXPECT_EQ(m.PageLabel->text(), "当前页：0/0");
    EXPECT_NEAR(m.PageLabel->x() + m.PageLabel->width() / 2, W / 2, 1);
    EXPECT_LT(m.ShowModeLabel->x(), m.ShowModeBox->x());
    EXPECT_LT(m.ManualIptButton->x(), m.ManualIptExecButton->x());
    EXPECT_LT(m.ManualIptExecButton->x(), m.BrushDrawButton->x());
    EXPECT_FALSE(m.ManualIptExecButton->isEnabled());
    EXPECT_FALSE(m.BrushDrawColorButton->isEnabled());

    // Middle: background, progress panel, toast, page views, mask.
    const QRect list = m.ImageListWidget->geometry();
    EXPECT_EQ(m.BgLabel->geometry(), QRect(250, list.y(), W - 250, list.height()));
    EXPECT_EQ(GlobalTransProcessTab().Window->x(), 250);
    EXPECT_EQ(GlobalTransProcessTab().Window->width(), W - 500);
    EXPECT_EQ(m.ToastButton->geometry(),
              QRect((W - (W - 500 - 200)) / 2, list.y(), W - 700, list.height() / 8));
    EXPECT_EQ(m.GuideMask->geometry(), QRect(0, 0, W, H));
    EXPECT_FALSE(m.GuideMask->isVisible());
    const int half = (W - 500) / 2 - 3;
    EXPECT_EQ(m.ShowSrcImageScrollArea->geometry(), QRect(250, list.y(), half, list.height()));
    EXPECT_EQ(m.ShowTgtImageScrollArea->geometry(), QRect(250 + half + 6, list.y(), half, list.height()));
    m.ShowModeBox->setCurrentText("仅看译图");
    EXPECT_EQ(ViewMode, "仅看译图");
    EXPECT_EQ(m.ShowTgtImageScrollArea->geometry(), QRect(250, list.y(), W - 500, list.height()));
    m.ShowModeBox->setCurrentText("对照查看");

    // Style tabs: the global panel first, the text-block tab disabled.
    EXPECT_EQ(m.TabGroup->checkedId(), 1);
    EXPECT_FALSE(m.TextBlockButton->isEnabled());
    EXPECT_EQ(m.TemplateButton->text(), "     模版");

    // Menus.
    QStringList modes;
    for (QAction* a : m.TransButton->menu()->actions()) {
        modes << a->text();
    }
    EXPECT_EQ(modes, (QStringList{"跳过已翻译的", "全部重新翻译", "只重新翻译和渲染", "只重新消除和渲染",
                                  "只重新渲染", "只进行原图超分"}));
    QStringList groups;
    for (QAction* a : m.TgtFromButton->menu()->actions()) {
        groups << a->text();
    }
    EXPECT_EQ(groups, (QStringList{"常规翻译", "在线AI翻译", "本地AI翻译"}));
    EXPECT_EQ(m.TgtFromButton->menu()->actions()[0]->menu()->actions().size(), 9);
    EXPECT_EQ(m.InputMenu->actions()[0]->text(), "导入文件");

    // A run mode reaches the batch through the window's signal.
    QSignalSpy spy(m.Window.data(), &MangaWindow::TransModeTriggered);
    m.TransButton->menu()->actions()[1]->trigger();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toString(), "全部重新翻译");
}

TEST_F(MangaWindowTest, ShowingWithoutTheAcceleratorOffersItOnly)
{
    ShowAndSettle({"ReleaseHotkeys", "CreateInstallPPCMessage"});
    EXPECT_FALSE(g_log.Has("RunPPC"));
    EXPECT_FALSE(g_log.Has("RunRDR"));
    EXPECT_FALSE(g_log.Has("ShowInstallRdrV2MsgBox"));
    // The export menu was filled on the first show.
    EXPECT_EQ(GlobalManga().OutputImageMenu->actions()[0]->text(), "导出到指定文件夹");
}

TEST_F(MangaWindowTest, ShowingWithTheAcceleratorStartsTheRenderers)
{
    Install("ppc/startPPC");
    m_updateDue = true;
    ShowAndSettle({"ReleaseHotkeys", "UpdatePPC"});
    EXPECT_FALSE(g_log.Has("RunPPC"));
    EXPECT_FALSE(g_log.Has("RunRDR"));
    GlobalManga().Window->hide();

    // Up to date, renderer v2 missing: its install offer comes once per run.
    m_updateDue = false;
    g_log.Clear();
    ShowAndSettle({"RunPPC", "RunRDR"});
    EXPECT_TRUE(g_log.Has("ShowInstallRdrV2MsgBox"));
    EXPECT_FALSE(g_log.Has("RunRdrV2"));
    GlobalManga().Window->hide();
    g_log.Clear();
    ShowAndSettle({"RunPPC", "RunRDR"});
    EXPECT_FALSE(g_log.Has("ShowInstallRdrV2MsgBox"));
    GlobalManga().Window->hide();

    // With renderer v2 installed and a renderer v1 that runs already.
    Install("rdr/chromium/chrome.exe");
    manga_handoff::RDRRunning.Set([] { return true; });
    g_log.Clear();
    ShowAndSettle({"RunPPC", "RunRdrV2"});
    EXPECT_FALSE(g_log.Has("RunRDR"));
    manga_handoff::RDRRunning.Set({});
}

TEST_F(MangaWindowTest, ClosingRestoresTheHotkeysAndSaves)
{
    GlobalManga().Window->show();
    ASSERT_TRUE(PumpUntil([] { return g_log.Has("ReleaseHotkeys"); }));
    g_log.Clear();
    GlobalManga().Window->close();
    EXPECT_FALSE(GlobalManga().Window->isVisible());
    ASSERT_TRUE(PumpUntil([] { return g_log.Has("InitRegisterHotkey") && g_log.Has("SaveUserConfig"); }));
    const auto calls = g_log.Calls();
    EXPECT_EQ(calls.front(), "ShowTranslationWindow");
    const auto cleared = std::find(calls.begin(), calls.end(), "ClearHotkeysRegistered");
    const auto registered = std::find(calls.begin(), calls.end(), "InitRegisterHotkey");
    EXPECT_LT(cleared, registered);

    // A close right after a show: the show's release still comes before the re-registration.
    for (int round = 0; round < 5; ++round) {
        g_log.Clear();
        GlobalManga().Window->show();
        GlobalManga().Window->close();
        ASSERT_TRUE(PumpUntil([] { return g_log.Has("InitRegisterHotkey") && g_log.Has("SaveUserConfig"); }));
        const auto order = g_log.Calls();
        const auto released = std::find(order.begin(), order.end(), "ReleaseHotkeys");
        ASSERT_NE(released, order.end());
        EXPECT_LT(released, std::find(order.begin(), order.end(), "ClearHotkeysRegistered"));
    }
}

// The close asks for the save on the GUI thread, so the settings it saves are those of the moment
// of the close.
TEST_F(MangaWindowTest, ClosingAsksForTheSaveAtOnce)
{
    std::atomic<int> onGui{0};
    manga_handoff::SaveUserConfig.Set([&] { onGui += IsGuiThread() ? 1 : 0; });
    GlobalManga().Window->show();
    GlobalManga().Window->close();
    EXPECT_EQ(onGui.load(), 1);
    Record(manga_handoff::SaveUserConfig, "SaveUserConfig");
}

TEST_F(MangaWindowTest, ToastsHideFiveSecondsAfterTheLastOne)
{
    using namespace std::chrono;
    Manga& m = GlobalManga();
    auto now = steady_clock::now();
    ToastClock = [&now] { return now; };
    m.Window->show();

    ShowToast("识别失败", kToastError, false);
    EXPECT_TRUE(m.ToastButton->isVisible());
    EXPECT_EQ(m.ToastButton->text(), "   识别失败");
    EXPECT_EQ(m.ToastButton->styleSheet(), "background-color: #FFF1F0; border: none");
    now += seconds(3);
    ShowToast("翻译失败", "unknown kind", false);
    EXPECT_EQ(m.ToastButton->styleSheet(), "background-color: #FFF1F0; border: none");
    EXPECT_TRUE(m.ToastTimer->isActive()); // still the one hide task

    now += seconds(2); // 5 s after the first, 2 s after the second
    CheckToastHide();
    EXPECT_TRUE(m.ToastButton->isVisible());
    EXPECT_TRUE(m.ToastTimer->isActive());
    EXPECT_EQ(m.ToastTimer->interval(), 3000); // the rest of the 5 s after the second toast
    now += seconds(3);
    CheckToastHide();
    EXPECT_FALSE(m.ToastButton->isVisible());

    // An "&" is shown as it is, not taken for a keyboard mnemonic.
    ShowToast("导出 R&D.zip 完成", kToastRight, true);
    EXPECT_TRUE(QKeySequence::mnemonic(m.ToastButton->text()).isEmpty());
    EXPECT_EQ(m.ToastButton->text().replace("&&", "&"), "   导出 R&D.zip 完成");
    m.ToastButton->hide();

    // A sticky toast stays and leaves the stamp alone; from another thread it arrives queued.
    const auto stamp = ToastStamp;
    std::thread([] { ShowToast("移动文本块处理中...", kToastNormal, true); }).join();
    ASSERT_TRUE(PumpUntil([&] { return m.ToastButton->isVisible(); }));
    EXPECT_EQ(m.ToastButton->styleSheet(), "background-color: #E6F7FF; border: none");
    EXPECT_EQ(ToastStamp, stamp);
    EXPECT_FALSE(m.ToastTimer->isActive());
    m.ToastButton->hide();

    // While a batch shows its progress panel, a toast sits below it, and back on top without it.
    QWidget* panel = GlobalTransProcessTab().Window;
    panel->show();
    ShowToast("识别失败", kToastError, false);
    EXPECT_FALSE(m.ToastButton->geometry().intersects(panel->geometry()));
    EXPECT_EQ(m.ToastButton->y(), panel->geometry().bottom() + 1);
    panel->hide();
    ShowToast("识别失败", kToastError, false);
    EXPECT_EQ(m.ToastButton->y(), panel->y());
    m.ToastButton->hide();
    ToastClock = [] { return steady_clock::now(); };
}

TEST_F(MangaWindowTest, EnginesWithoutKeysAreRefused)
{
    Manga& m = GlobalManga();
    GlobalUserConfig.Update([](UserConfig& c) {
        c.MangaTrans = "微软";
        c.BaiduAPI = {"key", ""};
        c.TencentAPI = {"key", "secret"};
    });
    m.TgtFromButton->setText("微软");
    {
        BoxCatcher catcher(QStringLiteral("去设置"));
        ChangeTgtLanguage("百度");
        ASSERT_EQ(catcher.Seen.size(), 1u);
        EXPECT_EQ(catcher.Seen[0].title, "使用失败");
        EXPECT_EQ(
            catcher.Seen[0].text,
            "未设置密钥, 请先完成注册并填入密钥后再使用      \n\n注册即有大厂赠送的免费额度, 不会涉及付费");
    }
    EXPECT_TRUE(g_log.Has("OpenTransKeyDialog 百度"));
    EXPECT_EQ(m.TgtFromButton->text(), "微软");
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaTrans; }), "微软");

    // Keys present but the status chip reads "未配置".
    m_status = "未配置";
    {
        BoxCatcher catcher;
        ChangeTgtLanguage("腾讯");
        EXPECT_EQ(catcher.Seen.size(), 1u);
    }
    EXPECT_EQ(m.TgtFromButton->text(), "微软");

    // Engines without keys of their own are taken as they are.
    for (const char* name : {"微软", "栗糕", "chatgpt", "llama"}) {
        BoxCatcher catcher;
        ChangeTgtLanguage(name);
        EXPECT_TRUE(catcher.Seen.empty()) << name;
        EXPECT_EQ(m.TgtFromButton->text(), name);
        EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaTrans; }), name);
    }
    m_status = "可使用";
    ChangeTgtLanguage("腾讯");
    EXPECT_EQ(m.TgtFromButton->text(), "腾讯");
}

// A run that translates (a batch, a page, a re-translation) with an engine whose keys are
// missing stops before it starts, with the key-missing box; 微软 needs the installation's
// signing key, and its "去设置" opens the settings window's translation page.
TEST_F(MangaWindowTest, ARunThatTranslatesNeedsTheStoredEnginesKeys)
{
    manga_handoff::ShowSettingWindow.Set(
        [](const std::string& tab) { g_log.Add("ShowSettingWindow " + tab); });
    const char* saved = std::getenv("TOLVI_MICROSOFT_SIGNING_KEY");
    const std::string savedKey = saved ? saved : "";
    unsetenv("TOLVI_MICROSOFT_SIGNING_KEY");
    const struct {
        const char* engine;
        const char* signingKey; // TOLVI_MICROSOFT_SIGNING_KEY, or null
        bool ready;
        const char* opener; // what "去设置" did, or null
    } cases[] = {
        {"微软", nullptr, false, "ShowSettingWindow translate"},
        {"微软", "AAAA", true, nullptr},
        {"百度", nullptr, false, "OpenTransKeyDialog 百度"},
        {"栗糕", nullptr, true, nullptr},
        {"llama", nullptr, true, nullptr},
    };
    for (const auto& c : cases) {
        if (c.signingKey) {
            setenv("TOLVI_MICROSOFT_SIGNING_KEY", c.signingKey, 1);
        } else {
            unsetenv("TOLVI_MICROSOFT_SIGNING_KEY");
        }
        GlobalUserConfig.Update([&](UserConfig& u) {
            u.MangaTrans = c.engine;
            u.BaiduAPI = {};
        });
        g_log.Clear();
        BoxCatcher catcher(QStringLiteral("去设置"));
        EXPECT_EQ(MangaTransKeysReady(), c.ready) << c.engine;
        EXPECT_EQ(catcher.Seen.size(), c.ready ? 0u : 1u) << c.engine;
        if (c.opener) {
            EXPECT_TRUE(g_log.Has(c.opener)) << c.engine;
        }
    }
    if (saved) {
        setenv("TOLVI_MICROSOFT_SIGNING_KEY", savedKey.c_str(), 1);
    } else {
        unsetenv("TOLVI_MICROSOFT_SIGNING_KEY");
    }
    manga_handoff::ShowSettingWindow.Set({});

    // Only the modes that translate ask for keys.
    for (int i = 0; i < TransModes.size(); ++i) {
        EXPECT_EQ(ModeTranslates(TransModes[i]), i <= 2) << TransModes[i].toStdString();
    }
}

// While a batch runs its pages may not change: the import and run buttons are off, look it, and
// say why when the pointer rests on them; the batch's end turns them on again, with no tip.
TEST_F(MangaWindowTest, TheImportButtonSaysWhyItIsOffDuringABatch)
{
    Manga& m = GlobalManga();
    m.Window->show();
    const BatchSinks sinks = WorkbenchSinks();
    const QImage enabled = m.InputButton->grab().toImage();
    // As the batch does, from its own task.
    std::thread([&sinks] { sinks.RunButtons(false); }).join();
    ASSERT_TRUE(PumpUntil([&] { return !m.InputButton->isEnabled(); }));
    EXPECT_FALSE(m.TransButton->isEnabled());
    EXPECT_EQ(m.InputButton->toolTip(), QStringLiteral("翻译进行中, 结束后才能导入原图"));
    EXPECT_EQ(m.TransButton->toolTip(), QStringLiteral("翻译进行中, 请等待当前任务结束"));
    EXPECT_NE(m.InputButton->grab().toImage(), enabled) << "the button looks as it does when it works";

    const QPoint at = m.InputButton->rect().center();
    QHelpEvent hover(QEvent::ToolTip, at, m.InputButton->mapToGlobal(at));
    QApplication::sendEvent(m.InputButton, &hover);
    EXPECT_TRUE(PumpUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("翻译进行中, 结束后才能导入原图"));
    if (const QString folder = qEnvironmentVariable("TOLVI_SHOT_DIR"); !folder.isEmpty()) {
        QCoreApplication::processEvents();
        EXPECT_TRUE(m.Window->grab(QRect(0, 0, 700, 60)).save(folder + "/import_off_during_batch.png"));
    }
    QToolTip::hideText();

    std::thread([&sinks] { sinks.RunButtons(true); }).join();
    ASSERT_TRUE(PumpUntil([&] { return m.InputButton->isEnabled(); }));
    EXPECT_TRUE(m.TransButton->isEnabled());
    EXPECT_TRUE(m.InputButton->toolTip().isEmpty());
    EXPECT_TRUE(m.TransButton->toolTip().isEmpty());
    EXPECT_EQ(m.InputButton->grab().toImage(), enabled);
}

TEST_F(MangaWindowTest, SetConfigAppliesTheStoredSettings)
{
    Manga& m = GlobalManga();
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.User = "tester"; });
    GlobalUserConfig.Update([](UserConfig& c) {
        c.MangaLanguage = "auto";
        c.MangaTransLanguage = "KOR";
        c.MangaTrans = "彩云";
    });
    QSignalSpy style(m.Window.data(), &MangaWindow::ApplyStoredStyle);
    SetConfig();
    EXPECT_EQ(m.UserButton->text(), "欢迎，tester");
    EXPECT_EQ(m.SrcLanguageBox->currentText(), "自动识别");
    EXPECT_EQ(m.TgtLanguageBox->currentText(), "韩语");
    EXPECT_EQ(m.TgtFromButton->text(), "彩云");
    EXPECT_EQ(style.count(), 1);

    // An unknown code leaves the box; a choice in the box is stored as its code.
    GlobalUserConfig.Update([](UserConfig& c) { c.MangaLanguage = "XX"; });
    SetConfig();
    EXPECT_EQ(m.SrcLanguageBox->currentText(), "自动识别");
    m.SrcLanguageBox->setCurrentText("繁体中文");
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaLanguage; }), "TC");

    // The wheel over the boxes changes nothing.
    const QPointF at(5, 5);
    QWheelEvent wheel(at, m.SrcLanguageBox->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(m.SrcLanguageBox, &wheel);
    EXPECT_EQ(m.SrcLanguageBox->currentText(), "繁体中文");
}

TEST_F(MangaWindowTest, MenusAndKeysReachTheModulesBuiltOnTheWindow)
{
    Manga& m = GlobalManga();
    // The import history shows only paths that still exist; the others stay in the history.
    const std::string folder = m_dir.path().toStdString();
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) { c.MangaDirPath = {folder + "/gone", folder}; });
    RefreshInputImageMenu();
    QStringList entries;
    for (QAction* a : m.InputMenu->actions()) {
        entries << a->text();
    }
    EXPECT_EQ(entries, (QStringList{"导入文件", "导入文件夹", "导入文件路径", "导入历史", "",
                                    "每次导入清除已导入的图片"}));
    QMenu* history = m.InputMenu->actions()[3]->menu();
    ASSERT_EQ(history->actions().size(), 1);
    EXPECT_EQ(history->actions()[0]->text().toStdString(), folder);
    EXPECT_EQ(GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.MangaDirPath; }),
              (std::vector<std::string>{folder + "/gone", folder}));

    QSignalSpy imports(m.Window.data(), &MangaWindow::InputMenuTriggered);
    history->actions()[0]->trigger();
    m.InputMenu->actions()[1]->trigger();
    ASSERT_EQ(imports.count(), 2);
    EXPECT_EQ(imports[0][0].toString().toStdString(), folder);
    EXPECT_EQ(imports[1][0].toString(), "导入文件夹");

    // The toggle flips the clear-on-import flag and rebuilds the menu.
    ASSERT_TRUE(ClearListOnImport);
    m.InputMenu->actions().last()->trigger();
    EXPECT_FALSE(ClearListOnImport);
    m.InputMenu->actions().last()->trigger();
    EXPECT_TRUE(ClearListOnImport);

    // Up, Down and Tab.
    QSignalSpy steps(m.Window.data(), &MangaWindow::PageStepRequested);
    QSignalSpy tabs(m.Window.data(), &MangaWindow::TabKeyPressed);
    for (QShortcut* shortcut : m.Window->findChildren<QShortcut*>()) {
        emit shortcut->activated();
    }
    ASSERT_EQ(steps.count(), 2);
    EXPECT_EQ(steps[0][0].toString(), "last");
    EXPECT_EQ(steps[1][0].toString(), "next");
    EXPECT_EQ(tabs.count(), 1);
}

TEST_F(MangaWindowTest, PagesJoinTheListRowAndPathTogether)
{
    Manga& m = GlobalManga();
    ClearImageListWidget();
    EXPECT_FALSE(m.BgLabel->isHidden());
    // Two import tasks at once: each row still names its own path.
    std::thread a([] {
        for (int i = 0; i < 20; ++i) {
            ImageListWidgetAddItem(QStringLiteral("a%1").arg(i), QStringLiteral("/a/%1.png").arg(i));
        }
    });
    std::thread b([] {
        for (int i = 0; i < 20; ++i) {
            ImageListWidgetAddItem(QStringLiteral("b%1").arg(i), QStringLiteral("/b/%1.png").arg(i));
        }
    });
    a.join();
    b.join();
    ASSERT_TRUE(PumpUntil([&] { return m.ImageListWidget->count() == 40; }));
    ASSERT_EQ(ImagePathList.size(), 40);
    for (int row = 0; row < 40; ++row) {
        const QString text = m.ImageListWidget->item(row)->text();
        EXPECT_EQ(ImagePathList[row], QStringLiteral("/%1/%2.png").arg(text.left(1), text.mid(1)));
    }
    EXPECT_TRUE(m.BgLabel->isHidden());
    ClearImageListWidget();
    EXPECT_TRUE(ImagePathList.isEmpty());
    EXPECT_FALSE(m.BgLabel->isHidden());
}

TEST(MangaSnapTest, MovesAreSnappedBackOntoTheScreens)
{
    const ScreenBounds screens{0, 0, 1919, 1079};
    const QSize size(900, 600);
    const struct {
        QPoint target, expected;
    } cases[] = {
        {{-601, 100}, {0, 100}},                           // more than two thirds left of the screens
        {{-600, 100}, {-600, 100}},                        // exactly two thirds: left alone
        {{1620, 100}, {1019, 100}},                        // more than two thirds right
        {{1619, 100}, {1619, 100}}, {{100, -1}, {100, 0}}, // top above the screens
        {{100, 1080}, {100, 479}},                         // top below: bottom edge on the screens' bottom
        {{100, 1079}, {100, 1079}}, {{-2000, -50}, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SnapToScreens(c.target, size, screens), c.expected) << c.target.x() << "," << c.target.y();
    }
}

TEST(MangaDropTest, DroppedFilesArriveAsLocalPaths)
{
    QMimeData data;
    data.setUrls({QUrl(QStringLiteral("file:///tmp/my%20comic/p%2001.png")),
                  QUrl(QStringLiteral("https://a.example/x.png")),
                  QUrl::fromLocalFile(QStringLiteral("/tmp/folder"))});
    EXPECT_EQ(DroppedPaths(&data), (QStringList{"/tmp/my comic/p 01.png", "/tmp/folder"}));
}

} // namespace
} // namespace tolvi::manga
