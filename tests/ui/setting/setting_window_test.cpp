/*
 * Drives the one settings window of the process through its real controls and checks what lands in
 * the shared configuration stores, in the widgets and in the handoff hooks that lead to the other
 * windows and programs. A typical test takes the values of Fixture, passes them to FillWith, which
 * builds the window if needed, stores the values and fills the controls, then presses or changes
 * something and waits with Pump for work that finishes later. The window, the stores, the hooks
 * and the origin flag ShowWindowFromType outlive a test, so the bodies put back the hooks they set
 * and SettingTest resets the flags. Some tests also create program folders, start a test engine or
 * run loopback servers.
 */
#include "ui/setting/setting.h"

#include "../foundation/gui_test_util.h"
#include "core/atomic_file.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/file_utils.h"
#include "core/model/flags.h"
#include "engines/engine_files.h"
#include "engines/offline.h"
#include "fakes/testkit.h"
#include "ui/browser/open_url.h"
#include "ui/offline_model/engine_ui_bridge.h"
#include "ui/setting/setting_internal.h"
#include "ui/setting/setting_wiring.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFontComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>

using namespace tolvi;

namespace {

// Collects the addresses handed to the desktop's opener.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    UrlCatcher()
    {
        // The file and smb schemes are caught too, so a link that got past the web check would
        // show up in the list and not start a real program on the test machine.
        for (const char* scheme : {"http", "https", "file", "smb"}) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
        }
    }
    ~UrlCatcher() override
    {
        // Handlers are registered for the whole process by raw receiver, so they have to go before
        // this object does; otherwise a later link would be sent to a dead receiver.
        for (const char* scheme : {"http", "https", "file", "smb"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }
    QStringList opened;

public slots:
    // Qt finds this slot through the string "Open" given in the constructor, so the name has to
    // match there. It also needs the class's meta-object, hence the moc include at the end of the
    // file.
    void Open(const QUrl& url) { opened << url.toString(); }
};

// Builds a configuration with known values. The global store is emptied and converted from an
// empty JSON object first, so nothing set by an earlier test leaks into the copy. The changes
// below are made to that copy, and the store does not see them until FillWith puts it there.
// Calling this therefore resets the store as a side effect, even in the middle of a test.
UserConfig Fixture()
{
    GlobalUserConfig.Set({});
    UserConfigConvert("{}");
    UserConfig c = GlobalUserConfig.Snapshot();
    c.RecognizeConf = 0.35;
    c.TextMergeType = "全部合并一起";
    c.MergeThreshold = 1.5;
    c.OnlineOCR = true;
    c.FontSize = 21;
    c.FixedOutlineColorUse = true;
    c.FixedOutlineWidth = 0.7;
    c.Horizontal = 80;
    c.TranslateSpeed = 1.5;
    c.ImageSimilarity = 95;
    c.TextSimilarity = 90;
    c.TransHistoryPerfectUse = true;
    c.Speakers.Speed = 0.55;
    c.Speakers.IsTrans = true;
    c.TranslateHotkeyValue1 = "Ctrl";
    c.TranslateHotkeyValue2 = "D";
    c.RangeHotkeyValue1 = "Alt";
    c.RangeHotkeyValue2 = "";
    return c;
}

// Runs InitSetting on the first call and afterwards hands out the same window. Tests thus see
// whatever page and values an earlier one left, and must set the state they depend on themselves.
Setting& Built()
{
    static bool built = false;
    if (!built) {
        InitSetting();
        built = true;
    }
    return GlobalSetting();
}

// The order matters: the controls must exist before they are filled, and SettingSetConfig takes no
// argument, so the values have to be in the store before it runs. Changes made to the store after
// this call do not go through it, which some tests use to let the store and the controls differ.
void FillWith(const UserConfig& c)
{
    Built();
    GlobalUserConfig.Set(c);
    SettingSetConfig();
}

// Runs the event loop until the condition holds and returns whether it did, so callers wrap it in
// EXPECT_TRUE or ASSERT_TRUE. Needed wherever a result comes from a background task, a timer or an
// animation.
bool Pump(const std::function<bool()>& done)
{
    return test::PumpUntil(done);
}

// The accessors of the switch table return a writable reference, while Read hands out a const
// configuration, hence the cast. The accessor may be used for reading here and must not write
// through that reference.
template <typename Field> bool ReadField(Field field)
{
    return GlobalUserConfig.Read([&](const UserConfig& c) { return field(const_cast<UserConfig&>(c)); });
}

// Asks for isHidden and not isVisible: a child of a window that is not on screen is not visible,
// yet it counts as hidden only if it was itself hidden. Page routing can therefore be checked
// without showing the window. A null widget counts as not shown.
bool Shown(QWidget* w)
{
    return w != nullptr && !w->isHidden();
}

// Puts back the process-wide state that a test may leave behind, also when an ASSERT ended the
// test early.
struct SettingTest : ::testing::Test {
    void TearDown() override
    {
        // Uses GlobalSetting and not Built, so that a test which needs no window does not get one
        // built during its teardown; the window pointer may be null here.
        Setting& s = GlobalSetting();
        if (s.Window) {
            s.Window->hide();
        }
        s.ShowWindowFromType.store(0);
        // The colour test's chooser captures a local variable by reference, so it must not outlive
        // that test.
        SetColorChooser({});
        IsTransError.store(false);
        IsCoverMode.store(false);
    }
};

// Walks the menu entries of both modes and checks which page area is shown, which function pages
// can be chosen and which page stays current, then how the start-use button picks its guide.
TEST_F(SettingTest, FrameRoutesThePageButtonsAndMenus)
{
    // Has to be read before Built runs. If another test built the window earlier, the page on
    // display is whatever that test left, and the check of the first page is skipped.
    const bool firstBuild = GlobalSetting().Window.isNull();
    Setting& s = Built();
    if (firstBuild) {
        EXPECT_TRUE(Shown(s.StartUseTab)) << "the start-use page is the first page";
    }
    int textLibShown = 0;
    int historyShown = 0;
    handoff::ShowTextLib.Set([&] { ++textLibShown; });
    handoff::ShowHistory.Set([&] { ++historyShown; });

    struct Route {
        bool manga;
        const char* entry;
        QTabWidget* Setting::*shown; // null: no page area
        std::set<int> enabled;       // function pages enabled afterwards (when shown is FunctionTab)
        int current;                 // current function page (-1: not checked)
    };
    // The order of the rows is part of the test. Read-aloud from the manga menu leaves pages 2 and
    // 3 enabled and goes to 3; the following real-time entry enables all five but keeps page 3.
    // Local matching then moves to page 2, and the next real-time entry keeps that. Reordering
    // rows changes the expected current page.
    const Route routes[] = {
        {false, "识别设定", nullptr, {}, -1},
        {true, "朗读设置", nullptr, {2, 3}, 3},
        {false, "功能设定", nullptr, {0, 1, 2, 3, 4}, 3},
        {true, "本地匹配", nullptr, {2, 3}, 2},
        {false, "功能设定", nullptr, {0, 1, 2, 3, 4}, 2},
        {false, "显示设定", nullptr, {}, -1},
        {true, "高级设置", nullptr, {}, -1},
        {false, "自定义词库", nullptr, {}, -1},
        {true, "翻译历史", nullptr, {}, -1},
    };
    // The one area that must be shown after each entry. Null stands for entries that open another
    // window through a hook, so all seven areas must then be hidden. A new route needs a row here
    // as well, because at() throws on a missing key.
    const std::map<std::string, QTabWidget*> expectedArea = {
        {"识别设定", s.OCRTab},      {"朗读设置", s.FunctionTab}, {"功能设定", s.FunctionTab},
        {"本地匹配", s.FunctionTab}, {"显示设定", s.StyleTab},    {"高级设置", s.MangaTab},
        {"自定义词库", nullptr},     {"翻译历史", nullptr},
    };
    for (const Route& r : routes) {
        const QString entry = QString::fromUtf8(r.entry);
        r.manga ? ClickMangaMenu(entry) : ClickRealTimeMenu(entry);
        QTabWidget* want = expectedArea.at(r.entry);
        for (QTabWidget* area : {s.StartUseTab.data(), s.OCRTab.data(), s.MangaTab.data(), s.TransTab.data(),
                                 s.StyleTab.data(), s.FunctionTab.data(), s.MyTab.data()}) {
            EXPECT_EQ(Shown(area), area == want) << r.entry;
        }
        // The casts give both arms of the conditional the same pointer type. The button checked is
        // that of the mode whose menu was used, so a manga entry that leads to the shared function
        // area must still mark the manga button.
        QAbstractButton* own = r.manga ? static_cast<QAbstractButton*>(s.MangaTabButton)
                                       : static_cast<QAbstractButton*>(s.RealTimeTabButton);
        EXPECT_TRUE(own->styleSheet().contains(QStringLiteral("0.07"))) << r.entry;
        if (r.current >= 0) {
            EXPECT_EQ(s.FunctionTab->currentIndex(), r.current) << r.entry;
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(s.FunctionTab->isTabEnabled(i), r.enabled.count(i) == 1)
                    << r.entry << " page " << i;
            }
        }
    }
    // One row of the table leads to each of these two windows, so a count of 2 would mean that a
    // click was handled twice.
    EXPECT_EQ(textLibShown, 1);
    EXPECT_EQ(historyShown, 1);
    handoff::ShowTextLib.Set({});
    handoff::ShowHistory.Set({});

    // The start-use links: a page button, then a page inside its area.
    ClickTransTabButton();
    EXPECT_TRUE(s.TransTabButton->styleSheet().contains(QStringLiteral("0.07")));
    s.Window->show();
    ClickStartUseTabButton();
    EXPECT_EQ(s.StartUseTab->currentIndex(), 0);
    s.Window->close();
    // Set after the close and not before it, because closing the window puts the origin back to 0.
    // The first round above ran with origin 0 and got guide page 0; origin 1 gives page 1.
    s.ShowWindowFromType.store(1);
    s.Window->show();
    ClickStartUseTabButton();
    EXPECT_EQ(s.StartUseTab->currentIndex(), 1) << "opened from the workbench: the manga guide";
    s.Window->close();
}

// The origin flag decides whether opening and closing the settings touches the translation window:
// 1 leaves it alone, 0 hides it on show and brings it back on close.
TEST_F(SettingTest, ShowAndCloseDependOnWhereTheWindowWasOpenedFrom)
{
    Setting& s = Built();
    // A plain widget plays the translation window, and the hooks count the calls, so neither the
    // real window nor a translation run is involved.
    QWidget translation;
    translation.setGeometry(140, 160, 300, 100);
    translation.show();
    int processes = 0;
    int translationShown = 0;
    int probes = 0;
    handoff::TranslationWindow.Set([&] { return &translation; });
    handoff::StartProcess.Set([&] { ++processes; });
    handoff::ShowTranslationWindow.Set([&] {
        ++translationShown;
        translation.show();
    });
    QObject probeCounter; // the connection ends with the test
    s.NodeInfoRefreshSignal->Connect(&probeCounter, [&](const QString&) { ++probes; });
    // Forgets that the window was shown by earlier tests. Without it the probe of the first show
    // might already be used up, and the count of 1 at the end would depend on the test order.
    ResetSettingFirstShow();

    // From the workbench: the translation window stays, nothing is probed or re-run.
    s.ShowWindowFromType.store(1);
    s.Window->show();
    EXPECT_TRUE(translation.isVisible());
    // A failed cycle is pending here on purpose: closing must still not re-run it when the window
    // came from the workbench.
    IsTransError.store(true);
    s.Window->close();
    EXPECT_EQ(processes, 0);
    EXPECT_EQ(translationShown, 0);
    // The close resets the origin, which is why the loop below starts from the translation window
    // without storing 0 itself.
    EXPECT_EQ(s.ShowWindowFromType.load(), 0);

    // From the translation window: hidden while open, its place kept, one probe per run.
    for (int round = 0; round < 2; ++round) {
        s.Window->show();
        EXPECT_FALSE(translation.isVisible());
        EXPECT_EQ(s.TranslationUIX, translation.x());
        EXPECT_EQ(s.TranslationUIY, translation.y());
        // Round 0 closes with a failed cycle and raises the process count to 1; round 1 closes
        // without one and leaves it there. The translation window comes back in both rounds, which
        // gives 2.
        IsTransError.store(round == 0);
        s.Window->close();
        EXPECT_FALSE(s.Window->isVisible());
        EXPECT_TRUE(translation.isVisible());
    }
    EXPECT_EQ(processes, 1) << "only the close after a failed cycle re-runs it";
    EXPECT_EQ(translationShown, 2);
    EXPECT_TRUE(Pump([&] { return probes >= 1; }));
    // The wait above ends at the first probe. One more pass through the event loop lets a second
    // one arrive, if it was queued, before the exact count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(probes, 1);

    // The hooks capture local variables by reference, so they are emptied before those go out of
    // scope.
    handoff::TranslationWindow.Set({});
    handoff::StartProcess.Set({});
    handoff::ShowTranslationWindow.Set({});
}

// The pointer on a preview control when the settings window goes away (Alt+F4, the close
// button of the window manager, or a plain hide): the leave comes after the close, when the
// translation window has been shown again. It must end up shown, at its own place, with the range
// frame beside it, whatever the order.
TEST_F(SettingTest, ClosingWithThePointerOnAPreviewControlLeavesTheTranslationWindowOnScreen)
{
    Setting& s = Built();
    QWidget translation;
    QWidget frame;
    // Run on an X server with TOLVI_SHOT_DIR set, the screen is saved at each stage.
    const QString shots = qEnvironmentVariable("TOLVI_SHOT_DIR");
    // Does nothing unless a folder is given and the platform is xcb. The 30 rounds of 10 ms give
    // the X server and the window manager at least 300 ms to draw before the whole screen is
    // grabbed.
    const auto shot = [&](const QString& name) {
        if (shots.isEmpty() || QGuiApplication::platformName() != "xcb") {
            return;
        }
        for (int i = 0; i < 30; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        QGuiApplication::primaryScreen()->grabWindow(0).save(shots + "/" + name + ".png");
    };
    // Frameless, as the real windows are: a window manager's frame would shift a round trip.
    translation.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    frame.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    translation.setStyleSheet(QStringLiteral("background: #FF69B4;"));
    frame.setStyleSheet(QStringLiteral("background: #1E90FF;"));
    translation.setGeometry(140, 160, 300, 100);
    frame.setGeometry(500, 300, 200, 100);
    translation.show();
    frame.show();
    // Taken after show, so that it is the place the window really got; the preview moves the
    // window, and each case must end with it back here.
    const QPoint home = translation.pos();
    handoff::TranslationWindow.Set([&] { return &translation; });
    handoff::RangeFrameWindow.Set([&] { return &frame; });
    handoff::ShowRangeFrame.Set([&] { frame.show(); });
    handoff::ShowTranslationWindow.Set([&] { translation.show(); });
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();

    struct Case {
        const char* name;
        // A function and not a pointer, so the control is looked up when its case runs.
        std::function<QWidget*()> control;
        bool hideOnly;
    };
    const std::vector<Case> cases = {
        {"font size, closed", [&] { return static_cast<QWidget*>(s.FontSizeSpinBox); }, false},
        {"font, closed", [&] { return static_cast<QWidget*>(s.FontTypeComboBox); }, false},
        {"opacity, closed", [&] { return static_cast<QWidget*>(s.HorizontalSlider); }, false},
        {"opacity, hidden", [&] { return static_cast<QWidget*>(s.HorizontalSlider); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parks the pointer away from the control first. Otherwise the window could open under it,
        // and the later move would not count as entering the control.
        QCursor::setPos(area.bottomRight());
        s.Window->move(area.topLeft() + QPoint(0, 10)); // no room above it for the preview
        s.Window->show();
        ClickRealTimeMenu(QStringLiteral("显示设定"));
        QWidget* control = c.control();
        control->window()->activateWindow();
        // Climbs from the control to the window and brings the control's page to the front in each
        // tab widget on the way. This relies on the control being a direct child of its tab page
        // and on it living inside the settings window; the loop has no other end.
        for (QWidget* page = control->parentWidget(); page != s.Window; page = page->parentWidget()) {
            if (auto* tabs = qobject_cast<QTabWidget*>(page)) {
                tabs->setCurrentWidget(control->parentWidget());
            }
        }
        ASSERT_TRUE(Pump([&] { return control->isVisible(); }));
        // The origin is 0 here, so showing the settings has hidden the translation window. Its
        // return further down can then be put down to the preview.
        EXPECT_FALSE(translation.isVisible());

        // On an X server the pointer's move makes the enter; the offscreen platform makes none.
        QCursor::setPos(control->mapToGlobal(control->rect().center()));
        // Gives a real enter event up to 200 ms to start the preview. The enter is sent by hand
        // only when that did not happen, so the control does not get two of them.
        for (int i = 0; i < 20 && !translation.isVisible(); ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        if (!translation.isVisible()) {
            QEvent enter(QEvent::Enter);
            QCoreApplication::sendEvent(control, &enter);
        }
        ASSERT_TRUE(Pump([&] { return translation.isVisible(); })) << "the preview runs";
        EXPECT_TRUE(area.contains(translation.frameGeometry())) << "the preview stays on the screen";
        // With the settings window near the top edge, the preview must find another free place and
        // neither cover the settings nor leave the screen.
        EXPECT_FALSE(translation.frameGeometry().intersects(s.Window->frameGeometry()));
        EXPECT_FALSE(frame.isVisible());
        shot(QStringLiteral("preview-%1").arg(QString::fromLatin1(c.name).section(',', 0, 0)));

        // close returns bool and hide returns void; the cast makes both arms void so that the
        // conditional compiles.
        c.hideOnly ? s.Window->hide() : static_cast<void>(s.Window->close());
        QCursor::setPos(area.bottomRight()); // the late leave
        // Sent by hand after the window has gone, so that the late order is tested on platforms
        // that send no leave of their own as well.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(control, &leave);
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
        }
        if (c.hideOnly) {
            EXPECT_FALSE(translation.isVisible()) << "a hide alone does not show the window";
            // The close handler would have shown the window; after a bare hide the test does it,
            // so that the position can be compared and the next case starts from the same state.
            translation.show();
        }
        EXPECT_TRUE(translation.isVisible());
        EXPECT_EQ(translation.pos(), home);
        EXPECT_TRUE(frame.isVisible()) << "the range frame is back";
        // The file name is made from the case name: "font size, closed" becomes "font size-closed"
        // and then "after-close-font_size-closed".
        shot(QStringLiteral("after-close-%1")
                 .arg(QString::fromLatin1(c.name).replace(", ", "-").replace(' ', '_')));
    }

    handoff::TranslationWindow.Set({});
    handoff::RangeFrameWindow.Set({});
    handoff::ShowRangeFrame.Set({});
    handoff::ShowTranslationWindow.Set({});
}

// Fills the window once and compares the controls with the stored values, including those that are
// converted on the way to the screen.
TEST_F(SettingTest, FillingPutsTheStoredValuesIntoTheControls)
{
    const UserConfig c = Fixture();
    std::pair<std::string, std::string> boxes;
    // Catches the two texts meant for the language boxes of the translation window, which is not
    // built here.
    handoff::SetTranslationLanguageBoxes.Set([&](const std::string& a, const std::string& b) {
        boxes = {a, b};
    });
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& y) { y.User = "tester"; });
    // The languages are set on a second copy, with codes that differ from each other, so that
    // swapped boxes would be noticed.
    UserConfig tc = c;
    tc.Language = "TC";
    tc.TransLanguage = "CHS";
    FillWith(tc);
    Setting& s = GlobalSetting();

    EXPECT_EQ(s.Window->windowTitle(),
              QStringLiteral("栗糕翻译器 Ver6.1.3     更新时间: 2025-10-21     当前登录用户: tester"));
    EXPECT_EQ(boxes.first, "繁中") << "the box shows the stored language";
    EXPECT_EQ(boxes.second, "简中");
    // The store holds JAP after the fill although TC was put in, so the box text has to be taken
    // from the language before that change.
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& u) { return u.Language; }), "JAP");

    EXPECT_DOUBLE_EQ(s.OcrConfidenceBox->value(), 0.35);
    EXPECT_EQ(s.TextMergeTypeBox->currentText(), QStringLiteral("全部合并一起"));
    EXPECT_DOUBLE_EQ(s.MergeThresholdBox->value(), 1.5);
    EXPECT_TRUE(s.OnlineOCRSwitch->Checked);
    EXPECT_EQ(s.OCRLabel->text(), QStringLiteral("当前正在使用【在线OCR】"));
    EXPECT_EQ(s.FontSizeSpinBox->value(), 21);
    EXPECT_TRUE(s.FixedOutlineColorUseRadioButton1->isChecked());
    EXPECT_EQ(s.HorizontalSlider->value(), 80);
    EXPECT_EQ(s.HorizontalLabel->text(), QStringLiteral("80%"));
    EXPECT_EQ(s.ShowColorTypeButton->TextOff, QStringLiteral("描边"));
    EXPECT_EQ(s.ShowStatusbarUseButton->TextOn, QStringLiteral("显示"));
    EXPECT_EQ(s.TranslateHotKeyButton->text(), QStringLiteral("Ctrl+D"));
    EXPECT_EQ(s.SelectRangeHotKeyButton->text(), QStringLiteral("Alt"));
    EXPECT_DOUBLE_EQ(s.TranslateSpeedSpinBox->value(), 1.5);
    EXPECT_TRUE(s.TransHistoryPerfectUseRadioButton1->isChecked());
    // The button numbers do not follow one rule: here button 2 means true, while for the perfect
    // history match and the fixed outline colour button 1 does.
    EXPECT_TRUE(s.SpeakersIsTransRadioButton2->isChecked());
    EXPECT_EQ(s.SpeakersSpeedSlider->value(), 5) << "10 x 0.55, cut toward zero";
    // The slider can only show 5, and a slider change to 5 would store 0.5. The untouched 0.55
    // proves that filling does not trigger the control's own write.
    EXPECT_DOUBLE_EQ(GlobalUserConfig.Read([](const UserConfig& u) { return u.Speakers.Speed; }), 0.55)
        << "filling writes nothing back";
    EXPECT_EQ(s.SpeakersSpeakerComboBox->currentText(), QString::fromStdString(c.Speakers.Speaker));
    EXPECT_TRUE(s.CpuRadioButton->isChecked());
    // Size, both ends and one entry in the middle are pinned. A name added or dropped before index
    // 77 moves the middle one, even if another change keeps the size at 147.
    EXPECT_EQ(SpeakerNames().size(), 147);
    EXPECT_EQ(SpeakerNames().front(), QStringLiteral("特别周 Special Week (Umamusume Pretty Derby)"));
    EXPECT_EQ(SpeakerNames()[77], QStringLiteral("秋川理事长 President Akikawa (Umamusume Pretty Derby)"));
    EXPECT_EQ(SpeakerNames().back(), QStringLiteral("菲谢尔 Fishl (Genshin Impact)"));
    handoff::SetTranslationLanguageBoxes.Set({});
}

// Filling happens again at each login, on the same window. It must update the switches in place
// and not create new ones or attach their handlers a second time.
TEST_F(SettingTest, ASecondLoginReusesEverySwitchWithOnePressBehaviour)
{
    FillWith(Fixture());
    Setting& s = GlobalSetting();
    const int before = s.Window->findChildren<SwitchWidget*>().size();
    // A QPointer turns null when its widget is deleted, so the comparison below fails if the fill
    // replaced the button, even if the new one got the same address.
    QPointer<QPushButton> online = s.OnlineOCRSwitch->Window;
    UserConfig second = Fixture();
    second.OnlineOCR = false;
    second.ShowClipboard = true;
    second.FontSize = 33;
    FillWith(second);
    EXPECT_EQ(s.Window->findChildren<SwitchWidget*>().size(), before);
    EXPECT_EQ(s.OnlineOCRSwitch->Window, online);
    EXPECT_FALSE(s.OnlineOCRSwitch->Checked);
    // Read right after the fill, without running the event loop: the knob must already be at its
    // off end and not on its way there by animation.
    EXPECT_EQ(s.OnlineOCRSwitch->StartX, 0);
    EXPECT_TRUE(s.ShowClipboardButton->Checked);
    EXPECT_EQ(s.FontSizeSpinBox->value(), 33);

    // The local OCR guard (no program runs) is the switch's only press behaviour: one box, no toggle.
    test::BoxCatcher boxes;
    s.OfflineOCRSwitch->Press();
    QCoreApplication::processEvents();
    EXPECT_FALSE(s.OfflineOCRSwitch->Checked);
    // The exact count matters: a handler attached again by the second fill would show the box
    // twice.
    ASSERT_EQ(boxes.Seen.size(), 1U);
    EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("开启本地OCR失败"));
}

// Covers each control in two tables, one for switches and one for value controls. The OCR source
// and hotkey switches have tests of their own, because their presses have further effects.
TEST_F(SettingTest, EveryControlWritesItsSettingBack)
{
    FillWith(Fixture());
    Setting& s = GlobalSetting();

    // Switches: a press flips the stored flag (their handlers run as background tasks).
    struct SwitchCase {
        const char* name;
        std::unique_ptr<SwitchButton> Setting::*sw;
        bool& (*field)(UserConfig&);
    };
// Writes one table row. The member's name is also turned into text for the failure message, and
// the expression is evaluated on a configuration called c, so rows have to use that name.
#define TOLVI_SWITCH(member, expr)                                                                           \
    SwitchCase                                                                                               \
    {                                                                                                        \
#member, &Setting::member, [](UserConfig & c) -> bool& { return expr; }                              \
    }
    const SwitchCase switches[] = {
        TOLVI_SWITCH(ShowOriginalButton, c.ShowOriginal),
        TOLVI_SWITCH(AutoRunOfflineOCRButton, c.AutoRunOfflineOCR),
        TOLVI_SWITCH(BaiduOCRHighPrecisionButton, c.OCR.HighPrecision),
        TOLVI_SWITCH(ShowColorTypeButton, c.ShowColorType),
        TOLVI_SWITCH(TextAlignmentButton, c.TextAlignment),
        TOLVI_SWITCH(ShowStatusbarUseButton, c.ShowStatusbarUse),
        TOLVI_SWITCH(FixedHeightButton, c.FixedHeightUse),
        TOLVI_SWITCH(TransHistoryUseButton, c.TransHistoryUse),
        TOLVI_SWITCH(AutoPlaySoundUseButton, c.AutoPlaysoundUse),
        TOLVI_SWITCH(AutoRunOfflineTTSButton, c.AutoRunOfflineTTS),
        TOLVI_SWITCH(WindowTransparentForInputUseButton, c.WindowTransparentForInputUse),
        TOLVI_SWITCH(ShowClipboardButton, c.ShowClipboard),
    };
#undef TOLVI_SWITCH
    for (const SwitchCase& sc : switches) {
        // The expected value is the opposite of the one found here, so the table needs no
        // defaults. The stored flag changes later than the press, hence the wait before the switch
        // itself is compared.
        const bool before = ReadField(sc.field);
        (s.*sc.sw)->Press();
        EXPECT_TRUE(Pump([&] { return ReadField(sc.field) != before; })) << sc.name;
        EXPECT_EQ((s.*sc.sw)->Checked, !before) << sc.name;
    }

    // Value controls: a change lands in its field at once.
    struct ValueCase {
        const char* name;
        std::function<void()> change;
        std::function<bool(const UserConfig&)> stored;
    };
    // Each new value has to differ from the one in the control, since Qt sends no change signal
    // for an equal one; confidence goes from 0.35 to 0.5, for example. A font size of 150 is cut
    // to 99 before it is stored. The font and speaker boxes get their signal emitted by hand,
    // because textActivated is sent on a user's choice and not on a change made in code.
    const ValueCase values[] = {
        {"OcrConfidenceBox", [&] { s.OcrConfidenceBox->setValue(0.5); },
         [](const UserConfig& c) { return c.RecognizeConf == 0.5; }},
        {"TextMergeTypeBox", [&] { s.TextMergeTypeBox->setCurrentIndex(2); },
         [](const UserConfig& c) { return c.TextMergeType == "不合并全部拆分"; }},
        {"MergeThresholdBox", [&] { s.MergeThresholdBox->setValue(2.5); },
         [](const UserConfig& c) { return c.MergeThreshold == 2.5; }},
        {"FontSizeSpinBox", [&] { s.FontSizeSpinBox->setValue(150); },
         [](const UserConfig& c) { return c.FontSize == 99; }},
        {"FontTypeComboBox", [&] { emit s.FontTypeComboBox->textActivated(QStringLiteral("DejaVu Sans")); },
         [](const UserConfig& c) { return c.FontType == "DejaVu Sans"; }},
        {"FixedOutlineColorUseRadioButton2", [&] { s.FixedOutlineColorUseRadioButton2->click(); },
         [](const UserConfig& c) { return !c.FixedOutlineColorUse; }},
        {"FixedOutlineWidthSpinBox", [&] { s.FixedOutlineWidthSpinBox->setValue(1.2); },
         [](const UserConfig& c) { return c.FixedOutlineWidth == 1.2; }},
        {"HorizontalSlider", [&] { s.HorizontalSlider->setValue(0); },
         [&](const UserConfig& c) {
             // The label is compared together with the stored value. Zero is the lower edge: it
             // must be kept as 0 and not be taken for unset.
             return c.Horizontal == 0 && s.HorizontalLabel->text() == QStringLiteral("0%");
         }},
        {"TranslateSpeedSpinBox", [&] { s.TranslateSpeedSpinBox->setValue(2.0); },
         [](const UserConfig& c) { return c.TranslateSpeed == 2.0; }},
        {"ImageSimilaritySpinBox", [&] { s.ImageSimilaritySpinBox->setValue(81); },
         [](const UserConfig& c) { return c.ImageSimilarity == 81; }},
        {"TextSimilaritySpinBox", [&] { s.TextSimilaritySpinBox->setValue(82); },
         [](const UserConfig& c) { return c.TextSimilarity == 82; }},
        {"TransHistoryPerfectUseRadioButton2", [&] { s.TransHistoryPerfectUseRadioButton2->click(); },
         [](const UserConfig& c) { return !c.TransHistoryPerfectUse; }},
        {"SpeakersIsTransRadioButton1", [&] { s.SpeakersIsTransRadioButton1->click(); },
         [](const UserConfig& c) { return !c.Speakers.IsTrans; }},
        {"SpeakersSpeedSlider 1", [&] { s.SpeakersSpeedSlider->setValue(1); },
         [&](const UserConfig& c) {
             // The slider counts in tenths: position 1 is speed 0.1 and position 50 is speed 5.0.
             // The label keeps its decimal place for whole numbers.
             return c.Speakers.Speed == 0.1 && s.SpeakersSpeedLabel->text() == QStringLiteral("X 0.1");
         }},
        {"SpeakersSpeedSlider 50", [&] { s.SpeakersSpeedSlider->setValue(50); },
         [&](const UserConfig& c) {
             return c.Speakers.Speed == 5.0 && s.SpeakersSpeedLabel->text() == QStringLiteral("X 5.0");
         }},
        {"SpeakersSpeakerComboBox",
         [&] { emit s.SpeakersSpeakerComboBox->textActivated(SpeakerNames()[100]); },
         [](const UserConfig& c) { return c.Speakers.Speaker == SpeakerNames()[100].toStdString(); }},
    };
    for (const ValueCase& vc : values) {
        vc.change();
        // Read without running the event loop in between, so a write moved to a background task or
        // a queued call would fail here.
        EXPECT_TRUE(GlobalUserConfig.Read(vc.stored)) << vc.name;
    }

    // Picks whichever of 95 and 96 is not in the box now, so that a change signal is sent whatever
    // value was loaded. This setting belongs to the local settings and not to the user's
    // configuration.
    const int score = s.SimilarScoreSpinBox->value() == 95 ? 96 : 95;
    s.SimilarScoreSpinBox->setValue(score);
    EXPECT_EQ(GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.SimilarScore; }), score);
}

// Switching one OCR source on must switch the other off, and the status line must name the source
// in use or ask for one.
TEST_F(SettingTest, OCRSourcesExcludeEachOtherAndTheLineFollows)
{
    UserConfig c = Fixture();
    c.OnlineOCR = true;
    FillWith(c);
    Setting& s = GlobalSetting();
    // Local OCR switched on past its guard: online turns off (animated) and the line follows.
    s.OfflineOCRSwitch->MousePressEvent();
    // The stored flag and the label are waited for separately, as they need not change in the same
    // step.
    ASSERT_TRUE(Pump([] { return GlobalUserConfig.Read([](const UserConfig& u) { return !u.OnlineOCR; }); }));
    ASSERT_TRUE(Pump([&] { return s.OCRLabel->text() == QStringLiteral("当前正在使用【本地OCR】"); }));
    EXPECT_TRUE(GlobalUserConfig.Read([](const UserConfig& u) { return u.OfflineOCR; }));
    EXPECT_FALSE(s.OnlineOCRSwitch->Checked);
    // The second press switches local OCR off again, so no source is left and the line asks the
    // user to pick one. Online OCR, which the first press turned off, does not come back.
    s.OfflineOCRSwitch->MousePressEvent();
    EXPECT_TRUE(Pump(
        [&] { return s.OCRLabel->text() == QStringLiteral("请选择开启一种OCR开关, 否则翻译将无法使用"); }));
    EXPECT_FALSE(s.OnlineOCRSwitch->Checked) << "switching a source off leaves the others";

    // The Baidu page shows its tab text only while it is current.
    ClickExpandMenu();
    // The page is reached through the expand menu. Moving to page 0 clears its tab text and
    // disables it, so from then on it cannot be chosen from the tab bar.
    EXPECT_EQ(s.OCRTab->tabText(2), QStringLiteral("百度OCR"));
    EXPECT_TRUE(s.OCRTab->isTabEnabled(2));
    s.OCRTab->setCurrentIndex(0);
    EXPECT_EQ(s.OCRTab->tabText(2), QString());
    EXPECT_FALSE(s.OCRTab->isTabEnabled(2));
}

// Checks how node addresses are put together and what a choice in the list stores, without any
// network access.
TEST_F(SettingTest, NodeListAndNodeChoice)
{
    struct Case {
        const char* service;
        const char* nodes;
        std::vector<std::pair<std::string, std::string>> want;
    };
    const Case cases[] = {
        {"https://ocr.zelquorn.test/v3/ocr",
         R"({"东京":"tokyo.zelquorn.test","香港":"hk.zelquorn.test"})",
         {{"东京", "https://tokyo.zelquorn.test/v3/ocr"}, {"香港", "https://hk.zelquorn.test/v3/ocr"}}},
        {"http://127.0.0.1:47329/ocr/v3/recognize",
         R"({"本地":"127.0.0.1:47329"})",
         {{"本地", "http://127.0.0.1:47329/ocr/v3/recognize"}}},
        {"ocr.zelquorn.test/v3/ocr", R"({"东京":"tokyo.zelquorn.test"})", {}},
        {"https://ocr.zelquorn.test/v3/ocr", "not json", {}},
        {"https://ocr.zelquorn.test/v3/ocr", R"({"东京":3})", {}},
    };
    for (const Case& c : cases) {
        auto got = BuildNodeList(c.service, c.nodes);
        // The order of the result is not part of the contract tested here. The expected lists must
        // be written in sorted order, which for these names is by their UTF-8 bytes.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.want) << c.service << " " << c.nodes;
    }

    Built();
    GlobalDictInfoConfig.Update(
        [](DictInfoConfig& d) { d.OnlineOcrV3 = "https://ocr.zelquorn.test/v3/ocr"; });
    // Put straight into the map that the choice looks up, so no probe has to run first.
    GlobalSetting().OnlineOCRNodeInfoMap.Store("东京", "https://tokyo.zelquorn.test/v3/ocr");
    const auto node = [] { return GlobalUserConfig.Read([](const UserConfig& u) { return u.NodeURL; }); };
    ChangeOnlineOCRNodeInfo(QStringLiteral("东京"));
    EXPECT_EQ(node(), "https://tokyo.zelquorn.test/v3/ocr");
    // The automatic entry, an empty text and a name missing from the map all fall back to the
    // service's own address.
    for (const char* name : {"自动选择", "", "不在表里"}) {
        ChangeOnlineOCRNodeInfo(QString::fromUtf8(name));
        EXPECT_EQ(node(), "https://ocr.zelquorn.test/v3/ocr") << name;
        // Overwrites the stored address after each round, so that the next name cannot pass on the
        // value left by the one before.
        GlobalUserConfig.Update([](UserConfig& u) { u.NodeURL = "x"; });
    }
    GlobalDictInfoConfig.Set({});
}

// Each status page has its own timer, which must run while that page is on screen and stop when
// the user changes the page, changes the area or closes the window.
TEST_F(SettingTest, StatusLoopsRunOnlyWhileTheirPageIsShown)
{
    FillWith(Fixture());
    Setting& s = GlobalSetting();
    test::BoxCatcher boxes; // the install offers
    // The hook reads this variable by reference, so the test can let the program "stop" later
    // without setting a new hook.
    bool ocrRunning = true;
    handoff::CheckOfflineOCRIsInstall.Set([] { return true; });
    handoff::IsOCRRunning.Set([&] { return ocrRunning; });
    std::filesystem::create_directories("ocr");
    WriteFileAtomic("ocr/startOCR.exe", "#!/bin/sh\n", 0755);
    // Only the OCR folder gets a program file. The read-aloud path points at a file that is not
    // there, which leads to the not-installed text and the install box further down.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
        c.OCRCommandPath = "./ocr/startOCR.cmd";
        c.TTSCommandPath = "./tts/startTTS.exe";
    });

    // Opened as if from the workbench, so the show does not involve the translation window or the
    // node probe.
    s.ShowWindowFromType.store(1);
    s.Window->show();
    ClickRealTimeMenu(QStringLiteral("识别设定"));
    s.OCRTab->setCurrentIndex(1);
    // An ASSERT, because the next line uses the timer and a null one would crash the whole test
    // program.
    ASSERT_TRUE(s.OCRStatusTimer);
    EXPECT_TRUE(s.OCRStatusTimer->isActive());
    EXPECT_TRUE(Pump([&] { return s.OfflineOCRRunButton->text() == QStringLiteral("停止"); }));
    EXPECT_TRUE(s.OfflineOCRLabel->text().contains(QStringLiteral("本地OCR运行中")));
    ocrRunning = false;
    // Asks for a check at once and does not wait for the next timer tick.
    CheckOCRRunning();
    EXPECT_TRUE(Pump([&] { return s.OfflineOCRRunButton->text() == QStringLiteral("运行"); }));
    EXPECT_TRUE(s.OfflineOCRLabel->text().contains(QStringLiteral("本地OCR未在运行")));

    s.OCRTab->setCurrentIndex(0);
    EXPECT_FALSE(s.OCRStatusTimer->isActive()) << "leaving the page stops its loop";
    s.OCRTab->setCurrentIndex(1);
    // Choosing the current page again sends no change signal; the loop started by the line before
    // must simply go on.
    s.OCRTab->setCurrentIndex(1);
    EXPECT_TRUE(s.OCRStatusTimer->isActive());

    // The read-aloud page: no program file, its install box, a loop of its own.
    ClickRealTimeMenu(QStringLiteral("功能设定"));
    EXPECT_FALSE(s.OCRStatusTimer->isActive());
    s.FunctionTab->setCurrentIndex(3);
    ASSERT_TRUE(s.TTSStatusTimer);
    EXPECT_TRUE(s.TTSStatusTimer->isActive());
    EXPECT_TRUE(
        Pump([&] { return s.OfflineTTSLabel->text().contains(QStringLiteral("本地朗读模型未安装")); }));
    // The box is looked for among all that were caught, since the OCR page may have raised others
    // before it.
    EXPECT_TRUE(std::any_of(boxes.Seen.begin(), boxes.Seen.end(),
                            [](const auto& b) { return b.title == QStringLiteral("本地朗读安装提示"); }));
    s.Window->close();
    EXPECT_FALSE(s.TTSStatusTimer->isActive());
    EXPECT_FALSE(s.OCRStatusTimer->isActive());
    EXPECT_FALSE(s.OfflineTTSInstallBox->isVisible()) << "hiding the page hides its install box";

    handoff::CheckOfflineOCRIsInstall.Set({});
    handoff::IsOCRRunning.Set({});
    std::filesystem::remove_all("ocr");
}

// Tests the colour choice with a chosen answer in place of the dialog: which field each key
// writes, the stored spelling, and the icon on the button.
TEST_F(SettingTest, ColoursAreStoredInLowerCaseWithTheRightIcon)
{
    FillWith(Fixture());
    QColor answer(QStringLiteral("#ABCDEF"));
    // The answer is captured by reference, so assigning to it later changes what the next choice
    // returns; an invalid QColor stands for a cancelled dialog.
    SetColorChooser([&](const QColor&, QWidget*) { return answer; });
    struct Case {
        const char* key;
        std::function<std::string(const UserConfig&)> field;
    };
    const Case cases[] = {
        {"microsoft", [](const UserConfig& c) { return c.FontColor.Microsoft; }},
        {"caiyun", [](const UserConfig& c) { return c.FontColor.CaiyunPrivate; }},
        {"tgw", [](const UserConfig& c) { return c.FontColor.Tgw; }},
        {"general_llm_2", [](const UserConfig& c) { return c.FontColor.GeneralLLM_2; }},
        {"original", [](const UserConfig& c) { return c.FontColor.Original; }},
        {"fixed_outline", [](const UserConfig& c) { return c.FixedOutlineColor; }},
        {"fixed_inline", [](const UserConfig& c) { return c.FixedInlineColor; }},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(ChangeColor(c.key, "#5B8FF9")) << c.key;
        EXPECT_EQ(GlobalUserConfig.Read(c.field), "#abcdef") << c.key;
    }
    // A full copy is compared afterwards, so an unknown key or a cancelled choice must not touch
    // some other field either.
    const UserConfig before = GlobalUserConfig.Snapshot();
    EXPECT_FALSE(ChangeColor("unknown", "#5B8FF9"));
    answer = QColor();
    EXPECT_FALSE(ChangeColor("microsoft", "#5B8FF9")) << "cancelled";
    EXPECT_EQ(GlobalUserConfig.Snapshot(), before);

    // White: the engines' buttons get the plain palette, the fixed colours a white one.
    answer = QColor(Qt::white);
    Setting& s = GlobalSetting();
    ChangeColor("original", "#000000");
    ChangeColor("fixed_outline", "#000000");
    // Icons cannot be compared directly, so both are drawn at 20 by 20 and compared as images.
    const QImage plain = GetCustomColorPaletteIcon(QStringLiteral("#ffffff"), true).pixmap(20, 20).toImage();
    const QImage white = GetCustomColorPaletteIcon(QStringLiteral("#ffffff"), false).pixmap(20, 20).toImage();
    // If the two variants looked the same, the last two checks could not tell which one a button
    // got.
    ASSERT_NE(plain, white);
    EXPECT_EQ(s.OriginalColorButton->icon().pixmap(20, 20).toImage(), plain);
    EXPECT_EQ(s.FixedOutlineColorButton->icon().pixmap(20, 20).toImage(), white);
}

// Links must carry an http or https address before they reach the desktop, both when called
// directly and behind a button whose address comes from the configuration.
TEST_F(SettingTest, LinksOpenOnlyWebAddresses)
{
    UrlCatcher catcher;
    struct Case {
        const char* url;
        bool web;
    };
    const Case cases[] = {
        {"https://docs.zelquorn.test/guide", true},
        {"HTTP://docs.zelquorn.test/", true},
        {"file:///etc/passwd", false},
        {"smb://host/share", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"https://", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsWebUrl(c.url), c.web) << c.url;
        EXPECT_EQ(OpenWebUrl(c.url), c.web) << c.url;
    }
    // The two web rows of the table, and nothing from the others.
    EXPECT_EQ(catcher.opened.size(), 2);

    // A config-centre tutorial link with a file: scheme is dropped.
    Built();
    GlobalDictInfoConfig.Update([](DictInfoConfig& d) { d.TutorialUrl = "file:///etc/passwd"; });
    catcher.opened.clear();
    for (QPushButton* b : GlobalSetting().StartUseTab->findChildren<QPushButton*>()) {
        // The button is found by its position inside its parent. If the layout moves it, the first
        // loop clicks nothing and its check still holds, but the second loop then fails, because
        // no address is opened.
        if (b->geometry().topLeft() == QPoint(640, 10)) {
            b->click();
        }
    }
    EXPECT_TRUE(catcher.opened.isEmpty());
    // Changed after the window was built, so this also shows that the address is read when the
    // button is clicked.
    GlobalDictInfoConfig.Update([](DictInfoConfig& d) { d.TutorialUrl = "https://docs.zelquorn.test/t"; });
    for (QPushButton* b : GlobalSetting().StartUseTab->findChildren<QPushButton*>()) {
        if (b->geometry().topLeft() == QPoint(640, 10)) {
            b->click();
        }
    }
    EXPECT_EQ(catcher.opened, QStringList{QStringLiteral("https://docs.zelquorn.test/t")});
    GlobalDictInfoConfig.Set({});
}

// Covers the account page: the version button, account text shown inside rich text, and the
// default mode, which is saved to disk.
TEST_F(SettingTest, AccountPageVersionButtonAndPlainAccountText)
{
    Setting& s = Built();
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
        // A name with markup in it, so the label has to escape it and show it as text; the empty
        // mail address checks a label that has no value to show.
        c.User = "tester<img src=file:///x>";
        c.Email = "";
        c.Mobile = "13800000000";
    });
    struct Case {
        const char* latest;
        const char* caption;
        bool enabled;
    };
    // The versions are compared number by number: as text, 6.1.10 would sort before the running
    // 6.1.3, yet it is newer and has to enable the button. An empty version counts as no update.
    const Case cases[] = {{"6.2.0", "有新版本", true},
                          {"", "无需更新", false},
                          {"6.1.10", "有新版本", true},
                          {"6.1.3", "无需更新", false}};
    for (const Case& c : cases) {
        GlobalDictInfoConfig.Update([&](DictInfoConfig& d) { d.LatestVersionV2 = c.latest; });
        // Called by hand after the configuration changed, because the caption is worked out when
        // the page is shown.
        MyTabShowEvent();
        EXPECT_EQ(s.UpdateVersionButton->text(), QString::fromUtf8(c.caption)) << c.latest;
        EXPECT_EQ(s.UpdateVersionButton->isEnabled(), c.enabled) << c.latest;
    }
    EXPECT_TRUE(s.MyTabUserLabel->text().contains(QStringLiteral("tester&lt;img")));
    EXPECT_FALSE(s.MyTabUserLabel->text().contains(QStringLiteral("<img")));
    EXPECT_TRUE(s.MyTabEmailLabel->text().endsWith(QStringLiteral("&nbsp;&nbsp;&nbsp;")));

    // The default mode: pressing a mode marks it and saves the local settings at once.
    std::filesystem::remove("config/config.yaml");
    // Pressing 2 twice checks that a repeated press keeps the mark and does not clear it; the last
    // press moves it to the other button.
    for (int id : {2, 2, 1}) {
        s.ModeGroup->button(id)->click();
        const std::string want = id == 1 ? "real-time" : "manga";
        EXPECT_EQ(GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.ModeKeepChoose; }),
                  want);
        const auto file = ReadWholeFile("config/config.yaml");
        EXPECT_NE(file.value.find("mode_keep_choose: " + want), std::string::npos) << file.value;
        EXPECT_TRUE(s.ModeGroup->button(id)->styleSheet().contains(QStringLiteral("#FF7875")));
        // With ids 1 and 2, 3 - id is the other button: 2 gives 1 and 1 gives 2.
        EXPECT_FALSE(s.ModeGroup->button(3 - id)->styleSheet().contains(QStringLiteral("#FF7875")));
    }
    GlobalLocalYamlConfig.Set({});
    GlobalDictInfoConfig.Set({});
}

// Two rows are made to claim the same key pair. The second must fail, turn itself back off and
// leave the first row's registration alone.
TEST_F(SettingTest, HotkeyRowsRegisterReleaseAndTurnBackOnFailure)
{
    FillWith(Fixture());
    Setting& s = GlobalSetting();
    // A registry like the real one: one holder per pair.
    std::map<std::string, int> held;
    int fired = 0;
    // Refuses a pair that is already held and otherwise records it. The stored number is a running
    // count; the checks look only at whether the key is present.
    handoff::RegisterHotkey.Set(
        [&](const std::string& m, const std::string& k, std::function<void()>) -> Error {
            if (held.count(m + "+" + k)) {
                return Error("已经注册的键位: " + m + "+" + k);
            }
            held[m + "+" + k] = ++fired;
            return {};
        });
    handoff::UnRegisterHotkey.Set(
        [&](const std::string& m, const std::string& k) { held.erase(m + "+" + k); });
    // Written to the store after the fill, so the range row's button still shows Alt while the
    // press uses Ctrl+D from the store.
    GlobalUserConfig.Update([](UserConfig& c) {
        c.RangeHotkeyValue1 = "Ctrl";
        c.RangeHotkeyValue2 = "D"; // the translate row's pair
    });
    // The first flag belongs to the translate row and the second to the range row.
    const auto flags = [] {
        return GlobalUserConfig.Read(
            [](const UserConfig& c) { return std::make_pair(c.ShowHotKey1, c.ShowHotKey2); });
    };

    s.TranslateHotKeySwitch->Press();
    ASSERT_TRUE(Pump([&] { return flags().first; }));
    EXPECT_EQ(held.count("Ctrl+D"), 1U);

    test::BoxCatcher boxes;
    s.SelectRangeHotKeySwitch->Press();
    ASSERT_TRUE(Pump([&] { return !boxes.Seen.empty(); }));
    EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("注册快捷键失败"));
    // Trimmed because the check is about the message itself, not about blanks that the box may add
    // around it.
    EXPECT_EQ(boxes.Seen[0].text.trimmed(), QStringLiteral("已经注册的键位: Ctrl+D"));
    EXPECT_FALSE(s.SelectRangeHotKeySwitch->Checked);
    EXPECT_FALSE(flags().second);
    // A failure path that released the pair without having registered it would take the hotkey
    // away from the translate row.
    EXPECT_EQ(held.count("Ctrl+D"), 1U) << "the other row keeps its hotkey";

    s.TranslateHotKeySwitch->Press();
    ASSERT_TRUE(Pump([&] { return !flags().first; }));
    // Empty once the translate row lets go, which also shows that the refused row did not register
    // anything.
    EXPECT_TRUE(held.empty());

    struct Caption {
        const char* modifier;
        const char* key;
        const char* text;
    };
    // The plus sign appears only when both parts are set; a lone modifier or key stands by itself,
    // and two empty parts give an empty caption.
    for (const Caption& c : {Caption{"Ctrl", "D", "Ctrl+D"}, Caption{"Ctrl", "", "Ctrl"},
                             Caption{"", "F1", "F1"}, Caption{"", "", ""}}) {
        EXPECT_EQ(HotkeyCaption(c.modifier, c.key), QString::fromUtf8(c.text));
    }
    handoff::RegisterHotkey.Set({});
    handoff::UnRegisterHotkey.Set({});
}

// The processor or graphics card choice is refused while the read-aloud program runs on the other
// device, and also when the program file is too old. A refused choice must put the radio button
// back.
TEST_F(SettingTest, TheReadAloudDeviceChoiceFollowsTheProgram)
{
    FillWith(Fixture());
    Setting& s = GlobalSetting();
    test::BoxCatcher boxes;
    bool running = true;
    handoff::IsTTSRunning.Set([&] { return running; });
    std::filesystem::create_directories("tts");
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.TTSCommandPath = "./tts/startTTS.exe"; });
    // Written just now, so its modification time is recent and the age check does not interfere
    // with the first half of the test.
    WriteFileAtomic("tts/startTTS.exe", "x", 0755);
    const auto gpu = [] {
        return GlobalUserConfig.Read([](const UserConfig& c) { return c.Speakers.UseGPU; });
    };

    // Set in the store alone, so the program counts as running on the graphics card whatever the
    // radio buttons show.
    GlobalUserConfig.Update([](UserConfig& c) { c.Speakers.UseGPU = true; });
    s.CpuRadioButton->click();
    EXPECT_TRUE(gpu()) << "running on the graphics card: the processor is refused";
    EXPECT_TRUE(s.GpuRadioButton->isChecked());
    ASSERT_FALSE(boxes.Seen.empty());
    EXPECT_EQ(MessageBoxText(), QStringLiteral("朗读模块运行中, 请先停止后再切换"));

    GlobalUserConfig.Update([](UserConfig& c) { c.Speakers.UseGPU = false; });
    // The program is still running, but the chosen device is the one already stored, so the
    // setting stays as it is.
    s.CpuRadioButton->click();
    EXPECT_FALSE(gpu());
    running = false;
    s.GpuRadioButton->click();
    EXPECT_TRUE(gpu());

    // An old program file: neither choice changes the setting.
    const auto old = QDateTime(QDate(2023, 1, 1), QTime(0, 0), Qt::LocalTime);
    {
        // The time can be set only on an open file, and the inner block closes the file before its
        // time is read back.
        QFile program(QStringLiteral("tts/startTTS.exe"));
        ASSERT_TRUE(program.open(QIODevice::ReadWrite));
        ASSERT_TRUE(program.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // Makes sure that the file system kept the date; otherwise the checks below would run against
    // a recent file.
    ASSERT_EQ(QFileInfo(QStringLiteral("tts/startTTS.exe")).lastModified(), old);
    EXPECT_TRUE(IsOldTTSProgram());
    // The program is stopped by now, so this refusal comes from the age of the file alone.
    s.CpuRadioButton->click();
    EXPECT_TRUE(gpu());
    EXPECT_TRUE(s.GpuRadioButton->isChecked());
    EXPECT_TRUE(MessageBoxText().startsWith(QStringLiteral("朗读模块版本过低")));

    handoff::IsTTSRunning.Set({});
    std::filesystem::remove_all("tts");
}

// The run button stays held by the start itself: the start returns as soon as the process runs,
// but the button comes back only when the program ends (here: never ready, then stopped).
TEST_F(SettingTest, TheOCRRunButtonStaysHeldUntilTheStartedProgramEnds)
{
    FillWith(Fixture());
    WireSettingWindow();
    Setting& s = GlobalSetting();
    test::BoxCatcher boxes;
    const std::string root = std::filesystem::absolute("engine-root").string();
    std::filesystem::create_directories(root + "/ocr");
    // The test engine is copied under the name that the start looks for, into a root folder of its
    // own.
    const std::string program = root + "/ocr/startOCR.exe";
    std::filesystem::copy_file(std::string(TOLVI_BINARY_DIR) + "/bin/tolvi-fake-engine", program,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // Has to be written before the folder is recorded below, since the record is to cover this
    // file too.
    WriteFileAtomic(root + "/ocr/fake-engine.env", "MODE=never-ready\n", 0644);
    // As an install leaves it: every file of the folder recorded.
    ASSERT_FALSE(offline::RecordEngineFiles(root + "/ocr"));
    offline::SetEngineRoot(root);
    offline::SetEngineUi(std::make_shared<EngineUiBridge>());
    // A fixed answer, so that the result does not depend on the processor of the machine running
    // the test.
    offline::SetCpuProbe([] { return CpuInfo{"Fake CPU", true}; });
    // The expected checksum is taken from the copied program itself, so the start accepts it.
    GlobalDictInfoConfig.Update([&](DictInfoConfig& c) { c.OfflineOcrMd5 = FileMD5(program).value; });
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.OCRCommandPath = "./ocr/startOCR.exe"; });
    // Atomic because the start may run on a thread other than the one that reads the count.
    std::atomic<int> returned{0};
    handoff::RunOCR.Set([&](bool interactive) {
        Error err = offline::RunOCR(interactive);
        ++returned;
        return err;
    });

    ASSERT_EQ(s.OfflineOCRRunButton->text(), QStringLiteral("运行"));
    s.OfflineOCRRunButton->click();
    ASSERT_TRUE(Pump([&] { return returned.load() == 1; }));
    // Runs the event loop for about 300 ms with no result to wait for. This is for checks that
    // something did not happen, where Pump has no condition to watch.
    const auto settle = [] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        Pump([&] { return std::chrono::steady_clock::now() > until; });
    };
    settle(); // whatever the start queued has arrived
    EXPECT_FALSE(s.OfflineOCRRunButton->isEnabled());
    // Qt ignores click on a disabled button, so the count stays at 1. If the button had been
    // released when the start returned, this click would start the program again.
    s.OfflineOCRRunButton->click();
    settle();
    EXPECT_EQ(returned.load(), 1) << "a held button starts nothing";

    // Ending the program is what gives the button back; nothing else in the test releases it.
    offline::CloseOCR();
    EXPECT_TRUE(Pump([&] { return s.OfflineOCRRunButton->isEnabled(); }));

    handoff::RunOCR.Set({});
    offline::SetCpuProbe(nullptr);
    offline::SetEngineUi(nullptr);
    GlobalDictInfoConfig.Set({});
    std::filesystem::remove_all(root);
}

// The probe times the service and each node over HTTPS, checking every certificate against the
// service's name, and keeps the stored node only while the probe lists it.
TEST_F(SettingTest, TheNodeProbeListsEachNodeWithItsTimeOrAsUnavailable)
{
    testkit::LoopbackNet net;
    testkit::TestServer ocr(net.Ca().Issue({"ocr.zelquorn.test"}, {}));
    ocr.Get("/v3/ocr",
            [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    ocr.Start();
    net.Resolver().Set("ocr.zelquorn.test", {"127.0.0.1"});
    const std::string service = ocr.UrlFor("ocr.zelquorn.test", "/v3/ocr");
    const std::string port = std::to_string(ocr.Port());
    GlobalDictInfoConfig.Update([&](DictInfoConfig& d) {
        d.OnlineOcrV3 = service;
        // The near node is the same server under its loopback address; the other one points to
        // port 1, where no server is expected to answer.
        d.OcrNode = R"({"近节点":"127.0.0.1:)" + port + R"(","断节点":"127.0.0.1:1"})";
    });
    FillWith(Fixture());
    Setting& s = GlobalSetting();
    // Built by the same rule as the node list: the scheme and path of the service with the node's
    // host and port.
    const std::string near = "https://127.0.0.1:" + port + "/v3/ocr";

    // Two rounds: a stored node that the probe lists is kept, and one it does not list is replaced
    // by the service's own address.
    for (const auto& [stored, kept] :
         {std::pair{near, near}, std::pair{std::string("https://gone.test/v3/ocr"), service}}) {
        // Done after FillWith, which would replace the whole configuration. The extra stored =
        // stored is there because a structured binding cannot be captured directly before C++20.
        GlobalUserConfig.Update([&, stored = stored](UserConfig& c) { c.NodeURL = stored; });
        RefreshOnlineOCRNodeInfo();
        ASSERT_TRUE(Pump([&] { return s.NodeInfoBox->count() == 3; }));
        QStringList texts;
        for (int i = 0; i < 3; ++i) {
            texts << s.NodeInfoBox->itemText(i);
        }
        EXPECT_TRUE(texts[0].startsWith(QStringLiteral("自动选择  "))) << texts[0].toStdString();
        EXPECT_TRUE(texts[0].endsWith(QLatin1Char('s')));
        // Searched for anywhere in the list, as the order of the nodes is not fixed; only the
        // automatic entry has a set place, index 0.
        EXPECT_TRUE(texts.contains(QStringLiteral("断节点  不可用")));
        // Looked up by the start of the text, since the measured time after the name differs from
        // run to run.
        const int nearIndex = s.NodeInfoBox->findText(QStringLiteral("近节点  "), Qt::MatchStartsWith);
        ASSERT_GE(nearIndex, 0);
        EXPECT_FALSE(texts[nearIndex].contains(QStringLiteral("不可用")))
            << "the certificate names the service";
        EXPECT_EQ(
            s.NodeInfoBox
                ->itemData(s.NodeInfoBox->findText(QStringLiteral("断节点  不可用")), Qt::ForegroundRole)
                .value<QColor>(),
            QColor(Qt::red));
        EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.NodeURL; }), kept);
        // The selection has to follow the stored address: the near node's row if it was kept,
        // otherwise the automatic entry.
        EXPECT_EQ(s.NodeInfoBox->currentIndex(), kept == near ? nearIndex : 0);
    }
    GlobalDictInfoConfig.Set({});
}

// A plain-http service (a local stand-in) lists its nodes too, so a node stored by an earlier run
// on another port is replaced by the service.
TEST_F(SettingTest, TheNodeProbeResetsAStaleNodeOfAPlainHttpService)
{
    testkit::LoopbackNet net;
    // Made without a certificate, so it speaks plain HTTP.
    testkit::TestServer ocr;
    ocr.Get("/ocr/v3/recognize",
            [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    ocr.Start();
    const std::string service = ocr.Url("/ocr/v3/recognize");
    GlobalDictInfoConfig.Update([&](DictInfoConfig& d) {
        d.OnlineOcrV3 = service;
        d.OcrNode = R"({"本地测试节点":")" + ocr.HostPort() + R"("})";
    });
    FillWith(Fixture());
    // Set after the fill so that it is not overwritten. Port 1 differs from the server's port, so
    // the address cannot match the node in the list.
    GlobalUserConfig.Update([](UserConfig& c) { c.NodeURL = "http://127.0.0.1:1/ocr/v3/recognize"; });
    RefreshOnlineOCRNodeInfo();
    // The automatic entry and the one configured node.
    ASSERT_TRUE(Pump([&] { return GlobalSetting().NodeInfoBox->count() == 2; }));
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.NodeURL; }), service);
    GlobalDictInfoConfig.Set({});
}

// A picture of every page for a person to look at (not run by default):
//   TOLVI_SHOTS=/tmp/shots test_ui_setting --gtest_also_run_disabled_tests --gtest_filter='*Screenshots'
TEST_F(SettingTest, DISABLED_Screenshots)
{
    const QString folder = qEnvironmentVariable("TOLVI_SHOTS", QStringLiteral("/tmp/setting-shots"));
    std::filesystem::create_directories(folder.toStdString());
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
        c.User = "tester";
        c.Email = "tester@zelquorn.test";
        c.Mobile = "13800000000";
        c.ModeKeepChoose = "real-time";
    });
    // Newer than the running version, so the account page is pictured with its update button
    // enabled.
    GlobalDictInfoConfig.Update([](DictInfoConfig& d) { d.LatestVersionV2 = "6.2.0"; });
    FillWith(Fixture());
    Setting& s = GlobalSetting();
    s.ShowWindowFromType.store(1);
    s.Window->show();
    int n = 0;
    // Lets the window draw, then saves it with a running number padded to two digits, so that the
    // files sort in the order they were taken, such as 01-start-real-time.png.
    const auto grab = [&](const QString& name) {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
        }
        s.Window->grab().save(
            QStringLiteral("%1/%2-%3.png").arg(folder).arg(++n, 2, 10, QLatin1Char('0')).arg(name));
    };
    // The window was shown with origin 1 to leave the translation window out of it. The origin
    // goes back to 0 here so that the start-use button opens the real-time guide.
    s.ShowWindowFromType.store(0);
    ClickStartUseTabButton();
    grab(QStringLiteral("start-real-time"));
    s.StartUseTab->setCurrentIndex(1);
    grab(QStringLiteral("start-manga"));
    for (int i = 0; i < 3; ++i) {
        ClickRealTimeMenu(QStringLiteral("识别设定"));
        // Page 2 is disabled until it is opened through the expand menu, so it takes that way and
        // not setCurrentIndex.
        i == 2 ? ClickExpandMenu() : s.OCRTab->setCurrentIndex(i);
        grab(QStringLiteral("ocr-%1").arg(i));
    }
    if (QGuiApplication::platformName() == "xcb") {
        // Popups are windows of their own: only a grab of the screen shows them.
        ClickRealTimeMenu(QStringLiteral("识别设定"));
        s.OCRTab->setCurrentIndex(0);
        grab(QStringLiteral("ocr-page"));
        s.ExpandButton->click();
        grab(QStringLiteral("expand-menu-window"));
        QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/expand-menu-screen.png");
        s.ExpandMenu->hide();
        // Made-up rows in the two colours of a probe result, so the list can be pictured without a
        // network.
        s.NodeInfoBox->addItem(QStringLiteral("节点一  0.12s"));
        s.NodeInfoBox->setItemData(0, QColor(Qt::darkGreen), Qt::ForegroundRole);
        s.NodeInfoBox->addItem(QStringLiteral("节点二  不可用"));
        s.NodeInfoBox->setItemData(1, QColor(Qt::red), Qt::ForegroundRole);
        s.NodeInfoBox->showPopup();
        grab(QStringLiteral("node-list-window"));
        QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/node-list-screen.png");
        s.NodeInfoBox->hidePopup();
    }
    ClickRealTimeMenu(QStringLiteral("显示设定"));
    for (int i = 0; i < 2; ++i) {
        s.StyleTab->setCurrentIndex(i);
        grab(QStringLiteral("style-%1").arg(i));
    }
    ClickRealTimeMenu(QStringLiteral("功能设定"));
    for (int i = 0; i < 5; ++i) {
        s.FunctionTab->setCurrentIndex(i);
        grab(QStringLiteral("function-%1").arg(i));
    }
    ClickTransTabButton();
    grab(QStringLiteral("trans"));
    ClickMyTabButton();
    for (int i = 0; i < 3; ++i) {
        s.MyTab->setCurrentIndex(i);
        grab(QStringLiteral("my-%1").arg(i));
    }
    s.Window->close();
}

} // namespace

#include "setting_window_test.moc"
