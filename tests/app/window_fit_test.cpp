// Every window fits its screen and keeps its controls apart at the desktop's scale. One run per
// screen size and Xft.dpi (CMakeLists.txt), each on a private X server of that size whose resource
// database holds that dpi, as a scaled desktop has it; the program reads its scale from there.
//
// Pictures for a person to look at, with a window manager's frames:
//   TOLVI_SHOT_DIR=/tmp/shots TOLVI_FIT_SCREEN=1920x1080x24 TOLVI_FIT_DPI=144
//       build/tests/app/test_app_window_fit --gtest_also_run_disabled_tests   (one command line)

#include "start_up.h"
#include "wiring.h"

#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/model/flags.h"
#include "fakes/private_display.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/history/history.h"
#include "ui/key/chatgpt/chatgpt_key.h"
#include "ui/key/engine_key/engine_keys.h"
#include "ui/manga/manga.h"
#include "ui/manga/manga_setting.h"
#include "ui/manga/page_import.h"
#include "ui/message/message.h"
#include "ui/mode/mode.h"
#include "ui/screen/screen.h"
#include "ui/setting/setting.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"
#include "ui/switch_button/switch_button.h"
#include "ui/text_lib/text_lib.h"
#include "ui/update/update_box.h"
#include "ui/windows/create_ui.h"
#include "ui/windows/handoff.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tolvi {
namespace {

using test::PumpUntil;

// A window and how the program opens it.
struct Opening {
    const char* name;
    std::function<QWidget*()> window;
    std::function<void()> open;
};

std::string Scale()
{
    return "at " + std::to_string(ScreenRate.load()) + " on " + std::getenv("TOLVI_FIT_SCREEN");
}

std::string Name(const QWidget* widget)
{
    QString text = widget->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        text += button->text();
    } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        text += label->text();
    }
    return (text.isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : text).toStdString();
}

// Shows a window and waits until the X server has it where it asked to be.
void ShowAndWait(QWidget* window, const std::function<void()>& open)
{
    open();
    ASSERT_TRUE(PumpUntil([window] { return window->isVisible() && window->windowHandle()->isExposed(); }))
        << Name(window);
    QCoreApplication::processEvents();
}

void ExpectInsideArea(const QWidget* window)
{
    const QRect area = window->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(window->frameGeometry()))
        << Name(window) << " " << Scale() << ": frame " << window->frameGeometry().x() << ","
        << window->frameGeometry().y() << " " << window->frameGeometry().width() << "x"
        << window->frameGeometry().height() << " on " << area.width() << "x" << area.height();
}

// The visible widgets of a row lie inside their window and none covers another.
void ExpectApart(const std::vector<QWidget*>& row, const QWidget* window, const char* what)
{
    const QRect inside(QPoint(0, 0), window->size());
    for (size_t i = 0; i < row.size(); ++i) {
        if (row[i]->isHidden()) {
            continue;
        }
        const QRect a = row[i]->geometry();
        EXPECT_TRUE(inside.contains(a)) << what << " " << Name(row[i]) << " leaves the window " << Scale();
        for (size_t j = i + 1; j < row.size(); ++j) {
            if (!row[j]->isHidden()) {
                EXPECT_FALSE(a.intersects(row[j]->geometry()))
                    << what << " " << Name(row[i]) << " covers " << Name(row[j]) << " " << Scale();
            }
        }
    }
}

QWidget* KeyDialogWindow(const std::string& id)
{
    if (ChatGPTTransKey* chat = ChatGPTKeyDialog(id)) {
        return chat->Window;
    }
    if (id == "llama" || id == "tgw") {
        return ServerKeyDialogOf(id).Window;
    }
    return TransKeyDialogOf(id).Window;
}

QWidget* AboutPage()
{
    for (QPushButton* button : GlobalSetting().MyTab->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("PaddleOCR")) {
            return button->parentWidget();
        }
    }
    return nullptr;
}

int D(double design)
{
    return RoundHalfAway(design * ScreenRate.load());
}

class WindowFit : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible()) {
                window->hide();
            }
        }
        QCoreApplication::processEvents();
    }
};

// Each window opened as the program opens it lies inside the available area of its screen.
TEST_F(WindowFit, EveryWindowLiesInsideItsScreensAvailableArea)
{
    Setting& s = GlobalSetting();
    const Opening windows[] = {
        {"mode", [] { return GlobalMode().Window.data(); }, [] { handoff::ShowModeWindow(); }},
        {"settings", [&s] { return s.Window.data(); }, [] { handoff::ShowSettingWindow(); }},
        {"history", [] { return GlobalHistory().Window.data(); }, [] { ShowHistoryWindow(); }},
        {"word table", [] { return GlobalTextLib().Window.data(); }, [] { ShowTextLib(); }},
        {"workbench", [] { return manga::GlobalManga().Window.data(); }, [] { handoff::ShowMangaWindow(); }},
        {"update box", [] { return UpdateMsgBox(); }, [] { ShowMessageBox(UpdateMsgBox()); }},
        {"baidu key", [] { return KeyDialogWindow("baidu"); }, [] { OpenKeyDialog("baidu"); }},
        {"llama key", [] { return KeyDialogWindow("llama"); }, [] { OpenKeyDialog("llama"); }},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        QWidget* window = w.window();
        ASSERT_NE(window, nullptr);
        ShowAndWait(window, w.open);
        ExpectInsideArea(window);
        window->hide();
    }
}

// The workbench's top bar, tool row and bottom bar keep every control inside the window and apart
// from the others and from the two columns' titles: a row that does not fit wraps.
TEST_F(WindowFit, TheWorkbenchBarsKeepEveryControlInReach)
{
    manga::Manga& m = manga::GlobalManga();
    ShowAndWait(m.Window, [] { handoff::ShowMangaWindow(); });
    ExpectApart({m.InputButton, m.TransButton, m.OutputButton, m.SettingButton, m.TextLibButton,
                 m.HistoryButton, m.LogButton, m.HotkeyButton, m.UserButton},
                m.Window, "top bar");
    ExpectApart({m.ImageListTitleLabel, m.ShowModeLabel, m.ShowModeBox, m.EditStatusButton, m.ManualOCRButton,
                 m.AreaRecoverButton, m.ManualIptButton, m.ManualIptExecButton, m.BrushDrawButton,
                 m.BrushDrawColorButton, m.AddTextBlockButton, m.StyleTitleLabel},
                m.Window, "tool row");
    ExpectApart({m.SrcLanguageLabel, m.SrcLanguageBox, m.TgtLanguageLabel, m.TgtLanguageBox, m.TgtFromLabel,
                 m.TgtFromButton, m.OpenTransSettingButton, m.PageLabel},
                m.Window, "bottom bar");
    // The page views start below the last tool line and end above the bottom bar.
    const QRect view = m.ShowSrcImageScrollArea->geometry();
    EXPECT_GT(view.top(), m.AddTextBlockButton->geometry().bottom()) << Scale();
    EXPECT_LT(view.bottom(), m.SrcLanguageBox->geometry().top()) << Scale();
    EXPECT_LT(m.ImageListWidget->geometry().bottom(), m.SrcLanguageBox->geometry().top()) << Scale();
    // A longer page label is placed anew on the bar.
    m.PageLabel->setText(QStringLiteral("当前页：1000/1000"));
    manga::PlaceBottomBar();
    ExpectApart({m.OpenTransSettingButton, m.PageLabel}, m.Window, "bottom bar");
}

// The history window's bottom bar stays in sight with the window capped to the screen.
TEST_F(WindowFit, TheHistoryBottomBarStaysInsideTheWindow)
{
    History& h = GlobalHistory();
    ShowAndWait(h.Window, [] { ShowHistoryWindow(); });
    ExpectApart({h.LastPageButton, h.PageSpinBox, h.PageLabel, h.NextPageButton, h.OutputButton}, h.Window,
                "history bar");
    // The export button's rounded corner and menu arrow are clear of the window's edge.
    EXPECT_LT(h.OutputButton->geometry().right(), h.Window->width() - 1) << Scale();
    EXPECT_GE(h.OutputButton->width(), h.OutputButton->sizeHint().width()) << Scale();
}

// The comic settings' switches are as large as the settings window's own and show their text.
TEST_F(WindowFit, ComicSettingSwitchesHaveTheSizeOfEveryOtherSwitch)
{
    const manga::Setting& ms = manga::GlobalMangaSetting();
    const QSize other = GlobalSetting().TransHistoryUseButton->Window->size();
    EXPECT_EQ(other, QSize(D(65), D(20))) << Scale();
    for (const SwitchButton* sw :
         {ms.FiltrateUseButton, ms.IptUseLargeModelButton, ms.AfterCureUseButton, ms.SuperResolutionUseButton,
          ms.DenoisingUseButton, ms.ChatgptDelayUseButton, ms.FilterCharUseButton, ms.AutoOutputUseButton}) {
        ASSERT_NE(sw, nullptr);
        EXPECT_EQ(sw->Window->size(), other) << Scale();
    }
}

// Every label of the translation-source page ends before the control that follows it.
TEST_F(WindowFit, EngineLabelsEndBeforeTheirSwitches)
{
    Setting& s = GlobalSetting();
    SetTransTabConfig();
    for (QWidget* page : {s.NormalTransTab.data(), s.OnlineAITransTab.data(), s.OfflineAITransTab.data()}) {
        const QList<QLabel*> labels = page->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        const QList<QPushButton*> buttons =
            page->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
        for (const QLabel* label : labels) {
            if (!label->text().endsWith(QLatin1Char(':'))) {
                continue; // notices and chips
            }
            const int textEnd = label->x() + label->fontMetrics().horizontalAdvance(label->text());
            for (const QPushButton* button : buttons) {
                const QRect b = button->geometry();
                if (b.top() <= label->geometry().center().y() &&
                    label->geometry().center().y() <= b.bottom() && b.right() > label->x()) {
                    EXPECT_LT(textEnd, b.left()) << label->text().toStdString() << " " << Scale();
                }
            }
        }
    }
}

// The settings window's sub-page menus give their rows room beyond the text at every scale.
TEST_F(WindowFit, SubPageMenuRowsGrowWithTheirText)
{
    Setting& s = GlobalSetting();
    for (QMenu* menu : {s.RealTimeMenu.data(), s.MangaMenu.data()}) {
        ASSERT_NE(menu, nullptr);
        menu->ensurePolished();
        menu->adjustSize();
        const int text = menu->fontMetrics().height();
        QRect last;
        for (QAction* action : menu->actions()) {
            const QRect row = menu->actionGeometry(action);
            if (action->isSeparator()) {
                EXPECT_GE(row.height(), 1 + 2 * D(3)) << Scale();
            } else {
                EXPECT_GE(row.height(), text + 2 * D(4) - 1)
                    << action->text().toStdString() << " " << Scale();
            }
        }
    }
}

// The mode choice's check box grows with its text.
TEST_F(WindowFit, TheRememberBoxGrowsWithItsText)
{
    QCheckBox* box = GlobalMode().RememberBox;
    box->ensurePolished();
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    EXPECT_GE(indicator.width(), D(14)) << Scale();
    EXPECT_GE(indicator.height(), D(14)) << Scale();
}

// The update box keeps its one-line message on one line.
TEST_F(WindowFit, TheUpdateBoxShowsItsMessageOnOneLine)
{
    QMessageBox* box = UpdateMsgBox();
    ShowAndWait(box, [box] { ShowMessageBox(box); });
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing()) << Scale();
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << Scale();
}

// Pixels of `icon`, drawn on the about page's button colour, that stand out from it.
int PixelsSeenOnButtons(const QIcon& icon, QSize size)
{
    QImage drawn(size, QImage::Format_RGB32);
    const QColor button(0x5B, 0x8F, 0xF9);
    drawn.fill(button);
    QPainter(&drawn).drawPixmap(0, 0, icon.pixmap(size));
    int seen = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor c = drawn.pixelColor(x, y);
            seen += std::abs(c.red() - button.red()) + std::abs(c.green() - button.green()) +
                        std::abs(c.blue() - button.blue()) >
                    120;
        }
    }
    return seen;
}

// The about page's link buttons show their icon, have room around their text and keep apart.
TEST_F(WindowFit, AboutButtonsShowTheirTextWhole)
{
    QWidget* about = AboutPage();
    ASSERT_NE(about, nullptr);
    Setting& s = GlobalSetting();
    ShowAndWait(s.Window, [] { handoff::ShowSettingWindow(); });
    ClickMyTabButton();
    s.MyTab->setCurrentWidget(about);
    QCoreApplication::processEvents();
    std::vector<QWidget*> credits;
    for (QPushButton* button : about->findChildren<QPushButton*>()) {
        if (button->text().isEmpty() || button->icon().isNull()) {
            continue;
        }
        EXPECT_GE(button->width(), button->sizeHint().width() + D(8))
            << button->text().toStdString() << " " << Scale();
        const QSize icon = button->iconSize();
        EXPECT_GT(PixelsSeenOnButtons(button->icon(), icon), icon.width() * icon.height() / 8)
            << button->text().toStdString() << " " << Scale();
        if (button->y() == D(330)) {
            credits.push_back(button);
        }
    }
    EXPECT_EQ(credits.size(), 5u);
    ExpectApart(credits, about, "credits");
}

// The chat-model dialog grown by its advanced options stays inside its screen's available area;
// on a screen too short for it the page scrolls, to the last row of buttons too.
TEST_F(WindowFit, TheChatModelDialogGrownByItsAdvancedOptionsStaysInsideTheArea)
{
    ShowAndWait(GlobalSetting().Window, [] { handoff::ShowSettingWindow(); });
    ChatGPTTransKey* dialog = ChatGPTKeyDialog("chatgpt");
    ASSERT_NE(dialog, nullptr);
    QWidget* window = dialog->Window;
    ShowAndWait(window, [] { OpenKeyDialog("chatgpt"); });
    dialog->AdvancedOptionsButton->click();
    ASSERT_TRUE(dialog->AdvancedOptions);
    const QRect area = window->screen()->availableGeometry();
    PumpUntil([&] { return area.contains(window->frameGeometry()); });
    ExpectInsideArea(window);
    auto* scroll = window->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    scroll->ensureWidgetVisible(dialog->ResetButton);
    QCoreApplication::processEvents();
    const QRect reset(dialog->ResetButton->mapToGlobal(QPoint(0, 0)), dialog->ResetButton->size());
    EXPECT_TRUE(area.contains(reset)) << Scale();
    EXPECT_TRUE(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).contains(reset)) << Scale();
    dialog->AdvancedOptionsButton->click();
    window->hide();
}

// The word table and the key dialogs open over the settings window they are opened from.
TEST_F(WindowFit, DialogsOpenOverTheSettingsWindow)
{
    Setting& s = GlobalSetting();
    ShowAndWait(s.Window, [] { handoff::ShowSettingWindow(); });
    const Opening dialogs[] = {
        {"word table", [] { return GlobalTextLib().Window.data(); }, [] { ShowTextLib(); }},
        {"baidu key", [] { return KeyDialogWindow("baidu"); }, [] { OpenKeyDialog("baidu"); }},
        {"chatgpt key", [] { return KeyDialogWindow("chatgpt"); }, [] { OpenKeyDialog("chatgpt"); }},
    };
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.name);
        QWidget* dialog = d.window();
        ASSERT_NE(dialog, nullptr);
        ShowAndWait(dialog, d.open);
        EXPECT_TRUE(s.Window->frameGeometry().contains(dialog->frameGeometry().center())) << Scale();
        dialog->hide();
    }
}

// The workbench's folder dialog is large enough for its side panel and lies inside the screen.
TEST_F(WindowFit, TheFolderDialogShowsItsSidePanelWhole)
{
    ShowAndWait(manga::GlobalManga().Window, [] { handoff::ShowMangaWindow(); });
    bool seen = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(window);
            if (dialog == nullptr || !dialog->isVisible() || !dialog->windowHandle()->isExposed()) {
                continue;
            }
            look.stop();
            seen = true;
            ExpectInsideArea(dialog);
            EXPECT_GE(dialog->width(), D(700)) << Scale();
            if (const auto* side = dialog->findChild<QListView*>(QStringLiteral("sidebar"))) {
                EXPECT_GE(side->width(), side->sizeHintForColumn(0)) << Scale();
            } else {
                ADD_FAILURE() << "no side panel";
            }
            dialog->reject();
        }
    });
    look.start(20);
    manga::PathAsk ask;
    ask.kind = manga::PathAsk::Folder;
    ask.title = QStringLiteral("导入文件夹");
    manga::PickPaths(ask);
    EXPECT_TRUE(seen);
}

// Pictures of the windows at this scale, with the window manager's frames.
TEST_F(WindowFit, DISABLED_Screenshots)
{
    const QString folder = qEnvironmentVariable("TOLVI_SHOT_DIR");
    if (folder.isEmpty()) {
        GTEST_SKIP();
    }
    const QString scale = QStringLiteral("_%1").arg(RoundHalfAway(ScreenRate.load() * 100));
    Setting& s = GlobalSetting();
    auto shot = [&](QWidget* window, const QString& name) {
        // The workbench's offers of the local engines would cover it.
        for (QWidget* other : QApplication::topLevelWidgets()) {
            if (other != window && qobject_cast<QMessageBox*>(other) != nullptr) {
                other->hide();
            }
        }
        PumpUntil([window] { return window->isVisible() && window->windowHandle()->isExposed(); });
        QThread::msleep(300);
        QCoreApplication::processEvents();
        const QRect frame = window->frameGeometry();
        window->screen()
            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .save(folder + "/" + name + scale + ".png");
    };
    handoff::ShowMangaWindow();
    shot(manga::GlobalManga().Window, QStringLiteral("workbench"));
    manga::GlobalManga().Window->hide();
    ShowHistoryWindow();
    shot(GlobalHistory().Window, QStringLiteral("history"));
    GlobalHistory().Window->hide();
    handoff::ShowModeWindow();
    shot(GlobalMode().Window, QStringLiteral("mode"));
    GlobalMode().Window->hide();
    ShowMessageBox(UpdateMsgBox());
    shot(UpdateMsgBox(), QStringLiteral("update"));
    UpdateMsgBox()->hide();
    handoff::ShowSettingWindow();
    ClickMyTabButton();
    s.MyTab->setCurrentWidget(AboutPage());
    shot(s.Window, QStringLiteral("about"));
    ClickTransTabButton();
    for (int i = 0; i < s.TransTab->count(); ++i) {
        if (s.TransTab->widget(i) == s.OfflineAITransTab) {
            s.TransTab->setCurrentIndex(i);
        }
    }
    shot(s.Window, QStringLiteral("offline_ai"));
    ClickMangaTabButton();
    s.MangaMenu->hide();
    shot(s.Window, QStringLiteral("manga_settings"));
    s.RealTimeMenu->popup(s.Window->mapToGlobal(QPoint(D(100), D(60))));
    PumpUntil([&s] { return s.RealTimeMenu->isVisible(); });
    shot(s.RealTimeMenu, QStringLiteral("menu"));
    s.RealTimeMenu->hide();
    ShowTextLib();
    shot(GlobalTextLib().Window, QStringLiteral("word_table"));
    GlobalTextLib().Window->hide();
    OpenKeyDialog("baidu");
    shot(KeyDialogWindow("baidu"), QStringLiteral("baidu_key"));
    KeyDialogWindow("baidu")->hide();
    s.Window->hide();
    handoff::ShowMangaWindow();
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(window); dialog && dialog->isVisible()) {
                look.stop();
                shot(dialog, QStringLiteral("folder_dialog"));
                dialog->reject();
            }
        }
    });
    look.start(50);
    manga::PathAsk ask;
    ask.kind = manga::PathAsk::Folder;
    ask.title = QStringLiteral("导入文件夹");
    manga::PickPaths(ask);
}

} // namespace
} // namespace tolvi

int main(int argc, char** argv)
{
    using namespace tolvi;
    const char* screen = std::getenv("TOLVI_FIT_SCREEN");
    const char* dpi = std::getenv("TOLVI_FIT_DPI");
    const std::string& display = test::PrivateDisplay(screen != nullptr ? screen : "1920x1080x24");
    if (display.empty() ||
        !test::SetPrivateResources(std::string("Xft.dpi:\t") + (dpi ? dpi : "96") + "\n")) {
        std::fprintf(stderr, "no private X server\n");
        return 1;
    }
    if (!qEnvironmentVariableIsEmpty("TOLVI_SHOT_DIR")) {
        test::PrivateWindowManager();
    }
    qputenv("DISPLAY", display.c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // A working folder of its own: the copies of the pictures an earlier build wrote to ./config
    // would be shown instead of this build's.
    std::string folder = (std::filesystem::temp_directory_path() / "tolvi-window-fit-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) {
        std::fprintf(stderr, "no working folder\n");
        return 1;
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        GetScreenRate();
        GetCombinedScreenBounds();
        // The program's font and Qt's own texts in Chinese, as at start-up.
        LoadFonts();
        LoadQtTranslations();
        InitStaticImages();
        InitMessageBoxes();
        CreateSignalObject();
        GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.User = "tester"; });
        GlobalDictInfoConfig.Update([](DictInfoConfig& c) {
            c.UpdateVersionMessageV2 = "本地测试版本 6.1.4: 由当前构建生成的更新包";
        });
        WireModules();
        CreateUI();
        CreateUpdateMsgBox();
        handoff::SettingSetConfig();
        manga::SetConfig();
        result = RUN_ALL_TESTS();
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    test::StopPrivateDisplay();
    return result;
}
