// The function page area (实时翻译 → 功能设定): global hotkeys, auto mode, the translation memory,
// read-aloud through the local TTS program, and the other switches (on top, click-through,
// clipboard).

#include "core/background.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "ui/hotkeys/hotkey.h"
#include "ui/message/message.h"
#include "ui/platform/desktop_session.h"
#include "ui/platform/desktop_shortcuts.h"
#include "ui/platform/global_hotkeys.h"
#include "ui/screen/screen.h"
#include "ui/setting/setting.h"
#include "ui/setting/setting_internal.h"
#include "ui/shortcut_key/hotkey_actions.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

namespace tolvi {

namespace {

// Builds the function page of the settings window and holds the handlers behind its controls.
// FunctionTab creates the tab area and then adds the pages one by one; the controls write user
// actions to GlobalUserConfig or GlobalLocalYamlConfig, and work outside the page goes through
// handoff. Builders and handlers share the widgets kept in GlobalSetting(), so a page has to be
// built before its handlers have anything to act on. A hotkey switch first registers its pair,
// then stores its flag, then refreshes the desktop notes, which read that flag back. The
// read-aloud page polls the program's state with one timer that runs while the page is shown.
constexpr int kStatusLoopMs = 3000;

// One row of the hotkey page.
struct HotkeyRow {
    // The widgets and settings are named by pointers to members, so one table serves both the
    // builder, which fills the widgets in, and the handlers, which look them up later in the
    // current Setting and UserConfig.
    std::unique_ptr<SwitchButton> Setting::*sw;
    QPointer<QPushButton> Setting::*button;
    const char* caption;
    // Serves two purposes: it tells handoff::ShowShortcutKey which pair to edit, and it is the
    // action name under which the desktop's shortcut, the portal binding and the command line are
    // looked up. The same text has to be known to both sides.
    const char* keyType;
    std::string UserConfig::*modifier;
    std::string UserConfig::*key;
    bool UserConfig::*flag;
    void (*action)();
};

// The table is a function-local static, so its rows keep their addresses until the process ends.
// ShortcutKeyTab depends on that: its click handlers capture references to rows. The order here is
// also the order on the page and the index used for the state labels.
const std::vector<HotkeyRow>& HotkeyRows()
{
    static const std::vector<HotkeyRow> rows = {
        {&Setting::TranslateHotKeySwitch, &Setting::TranslateHotKeyButton, "手动模式下刷新翻译的快捷键",
         "translate", &UserConfig::TranslateHotkeyValue1, &UserConfig::TranslateHotkeyValue2,
         &UserConfig::ShowHotKey1, &TranslateHotkeyAction},
        {&Setting::SelectRangeHotKeySwitch, &Setting::SelectRangeHotKeyButton, "重新框选范围框的快捷键",
         "select_range", &UserConfig::RangeHotkeyValue1, &UserConfig::RangeHotkeyValue2,
         &UserConfig::ShowHotKey2, &SelectRangeHotkeyAction},
        {&Setting::ShowRangeFrameHotKeySwitch, &Setting::ShowRangeFrameHotKeyButton,
         "显示/隐藏范围框的快捷键", "show_range_frame", &UserConfig::HideRangeHotkeyValue1,
         &UserConfig::HideRangeHotkeyValue2, &UserConfig::ShowHotKey3, &ChangeRangeFrameWindowStatus},
        {&Setting::TTSHotKeySwitch, &Setting::TTSHotKeyButton, "朗读原文/译文的快捷键", "tts",
         &UserConfig::TTSHotkeyValue1, &UserConfig::TTSHotkeyValue2, &UserConfig::TTSHotKeyUse,
         &TTSHotkeyAction},
        {&Setting::TransModeHotKeySwitch, &Setting::TransModeHotKeyButton,
         "切换翻译框手动/自动翻译模式的快捷键", "trans_mode", &UserConfig::TransModeHotkeyValue1,
         &UserConfig::TransModeHotkeyValue2, &UserConfig::TransModeHotKeyUse, &ChangeTransModeSwitchStatus},
    };
    return rows;
}

// The switch handler of a hotkey row (GUI thread). A pair that cannot be registered turns the
// switch back without running this handler again: running it "off" would release the pair,
// which may be another row's hotkey (the usual reason for the failure).
void ChangeHotKeySwitch(const HotkeyRow& row, bool on)
{
    // Both strings are copied into the pair, so registration below runs outside the read of the
    // settings.
    const auto [modifier, key] = GlobalUserConfig.Read(
        [&](const UserConfig& c) { return std::make_pair(c.*row.modifier, c.*row.key); });
    if (on) {
        // Registration comes before the flag is stored. When it fails, the early return leaves the
        // stored flag as it was, so the settings do not claim a hotkey that was never registered.
        const Error err = handoff::RegisterHotkey(modifier, key, row.action);
        if (err) {
            LogError(err.Text());
            AnimateSwitchTo(*(GlobalSetting().*row.sw), false);
            CreateMessageBox("注册快捷键失败", err.Text());
            return;
        }
    } else {
        // The hotkey is released by its key pair, not by its row, so the settings must still hold
        // the pair that was registered when the switch is turned off.
        handoff::UnRegisterHotkey(modifier, key);
    }
    // Stored before the refresh on the next line, because RefreshDesktopHotkeyNote decides from a
    // fresh snapshot of the settings which rows are switched on.
    GlobalUserConfig.Update([&](UserConfig& c) { c.*row.flag = on; });
    RefreshDesktopHotkeyNote();
}

// One hotkey as the desktop binds it: the action's name, the user's pair, the caption.
struct DesktopHotkey {
    std::string action;
    unsigned modifiers = 0;
    unsigned long keysym = 0;
    QString caption;
};

// The switched-on hotkeys of the settings (the five rows, then the range keys), by row: a row
// switched off or with a pair that names no key has none.
std::vector<std::optional<DesktopHotkey>> SwitchedOnHotkeys(const UserConfig& c)
{
    // The position in this list carries meaning: entry i belongs to row i of the table and to
    // state label i. That is why a row without a usable hotkey still gets an empty entry; skipping
    // it would shift the later states onto the wrong rows.
    std::vector<std::optional<DesktopHotkey>> out;
    const auto make = [](const std::string& action, const std::string& modifier, const std::string& key,
                         const QString& caption) -> std::optional<DesktopHotkey> {
        const auto modifiers = HotkeyModifier(modifier);
        const auto keysym = HotkeyKey(key);
        if (!modifiers || !keysym) {
            return std::nullopt;
        }
        return DesktopHotkey{action, *modifiers, *keysym, caption};
    };
    for (const HotkeyRow& row : HotkeyRows()) {
        out.push_back(c.*row.flag
                          ? make(row.keyType, c.*row.modifier, c.*row.key, QString::fromUtf8(row.caption))
                          : std::nullopt);
    }
    if (c.ChoiceRangeHotKeyUse) {
        // The four range keys share one modifier and differ only in the function key: n = 2 gives
        // the key F2 and a caption naming range 2. They follow the table's entries and have no
        // state label of their own, so a reader must check the index before using it for a label.
        for (int n = 1; n <= 4; ++n) {
            out.push_back(make(ChoiceRangeActionName(n), c.ChoiceRangeHotkeyValue, "F" + std::to_string(n),
                               QStringLiteral("选择第%1个范围框的快捷键").arg(n)));
        }
    }
    return out;
}

// Used both to write a shortcut and to judge whether GNOME already holds it. The comparison covers
// the name, the command and the binding together, so a changed caption, a moved program or a new
// key pair each make the stored shortcut count as not added.
GnomeCustomShortcut GnomeShortcutOf(const DesktopHotkey& hotkey)
{
    return {"Tolvi翻译器: " + hotkey.caption.toStdString(), HotkeyActionCommand(ProgramPath(), hotkey.action),
            GnomeBinding(hotkey.modifiers, hotkey.keysym)};
}

// The wording for desktops that bind commands. With the portal it is only the initial text, since
// RefreshDesktopHotkeyNote then replaces it with PortalNoteText.
QString DesktopNoteText(DesktopFamily family)
{
    switch (family) {
    case DesktopFamily::Gnome:
        return QStringLiteral("<font color='red'>当前是 GNOME 的 Wayland 会话: 快捷键只有添加到 GNOME "
                              "的键盘快捷键设置后才能生效.</font> 点击下方按钮, 把已开启的快捷键添加为 "
                              "GNOME 的自定义快捷键; 修改键位后请再点击一次");
    case DesktopFamily::Wlroots:
        return QStringLiteral("<font color='red'>当前是 sway 的 Wayland 会话: 快捷键只有写进 sway "
                              "的配置后才能生效.</font> 把下面几行加入 ~/.config/sway/config, 然后运行 "
                              "swaymsg reload; 修改键位后请同样修改这几行");
    default:
        return QStringLiteral("<font color='red'>当前的 Wayland 会话不允许程序直接接收快捷键: "
                              "快捷键只有在桌面的键盘快捷键设置中绑定后才能生效.</font> "
                              "请为每个键位添加下面对应的命令");
    }
}

// What the page offers instead where the portal gives a hotkey no key.
QString PortalFallbackText(DesktopFamily family)
{
    switch (family) {
    case DesktopFamily::Gnome:
        return QStringLiteral(
            "可以改为添加到 GNOME 的键盘快捷键设置: 点击下方按钮, 把标红的快捷键添加为 GNOME "
            "的自定义快捷键; 修改键位后请再点击一次");
    case DesktopFamily::Wlroots:
        return QStringLiteral(
            "可以改为写进 sway 的配置: 把下面几行加入 ~/.config/sway/config, 然后运行 swaymsg "
            "reload");
    default:
        return QStringLiteral("可以改为在桌面的键盘快捷键设置中为每个标红的键位添加下面对应的命令");
    }
}

// The note under the hotkey rows, for a desktop that binds commands or the portal's keys.
void DesktopHotkeyNote(Setting& s)
{
    // With direct delivery nothing is created, and the note's pointer stays null.
    // RefreshDesktopHotkeyNote takes that null as its sign to do nothing, so it may be called from
    // the switch handler under any delivery.
    const HotkeyDelivery delivery = CurrentHotkeyDelivery();
    if (delivery == HotkeyDelivery::Direct) {
        return;
    }
    const DesktopFamily family = CurrentDesktopSession().Family;
    QWidget* page = s.ShortcutKeyTab;
    s.DesktopHotkeyNote = CreateCaption(page, DesktopNoteText(family), 20, 262, 660, 45);
    s.DesktopHotkeyNote->setTextFormat(Qt::RichText);
    s.DesktopHotkeyNote->setWordWrap(true);
    double y = 30;
    // The start of 30 and the step of 50 must match ShortcutKeyTab, or the states drift away from
    // their rows. For the first row the label spans 20 to 60 and the button 30 to 50, so both are
    // centred on 40.
    for (size_t i = 0; i < HotkeyRows().size(); ++i, y += 50) {
        // Two lines high, centred on the row: the desktop's words for a key may not fit one.
        s.DesktopHotkeyStates.push_back(CreateCaption(page, QString(), 560, y - 10, 130, 40));
        s.DesktopHotkeyStates.back()->setTextFormat(Qt::RichText);
        s.DesktopHotkeyStates.back()->setWordWrap(true);
    }
    // Exactly one of the two fallback controls is created: the button for GNOME, the text lines
    // for other desktops. RefreshDesktopHotkeyNote later tells the cases apart by which pointer is
    // set.
    if (family == DesktopFamily::Gnome) {
        s.AddGnomeShortcutsButton = CreateButton(page, QStringLiteral("添加到GNOME快捷键"), 20, 315, 160, 25);
        QObject::connect(s.AddGnomeShortcutsButton, &QPushButton::clicked, page,
                         [] { ClickAddGnomeShortcutsButton(); });
    } else {
        s.DesktopHotkeyLines = new QPlainTextEdit(page);
        s.DesktopHotkeyLines->setGeometry(CustomSetGeometry(20, 310, 660, 62));
        s.DesktopHotkeyLines->setReadOnly(true);
    }
    if (delivery == HotkeyDelivery::DesktopPortal) {
        // The desktop answers some time after the page asked: the rows follow its answers.
        SetHotkeyBindingsListener(&RefreshDesktopHotkeyNote);
    }
    // Refreshing on each show picks up what changed while the page was hidden, such as a shortcut
    // edited in the desktop's own settings, for which nothing here is notified.
    OnShowHide(page, &RefreshDesktopHotkeyNote, [] {});
}

// Whether a hotkey reaches the program only through the desktop's command for it: always for a
// desktop that binds commands, and with the portal where the portal gives it no key.
bool NeedsDesktopCommand(const DesktopHotkey& hotkey)
{
    if (CurrentHotkeyDelivery() != HotkeyDelivery::DesktopPortal) {
        return true;
    }
    // With the portal, a missing or waiting answer counts as no need yet: the portal may still
    // bind the key, and adding a desktop command as well could make one key press act twice. Only
    // a final answer other than Bound leads to the fallback.
    const std::optional<HotkeyBinding> binding = CurrentHotkeyBinding(hotkey.action);
    return binding && binding->State != HotkeyBindingState::Waiting &&
           binding->State != HotkeyBindingState::Bound;
}

// A row's words for the portal's answer; empty when the row falls back to the desktop's command.
QString PortalState(const DesktopHotkey& hotkey)
{
    const std::optional<HotkeyBinding> binding = CurrentHotkeyBinding(hotkey.action);
    if (!binding) {
        return QStringLiteral("<font color='red'>未注册</font>");
    }
    switch (binding->State) {
    case HotkeyBindingState::Waiting:
        return QStringLiteral("<font color='#C07000'>等待桌面确认</font>");
    // The trigger text is escaped because the label renders rich text: words such as <Control>q
    // would otherwise be parsed as a tag and part of the key would disappear.
    case HotkeyBindingState::Bound:
        // The desktop's words, which may name another key than the program asked for.
        return QStringLiteral("<font color='#00AA00'>桌面键位: %1</font>")
            .arg(QString::fromStdString(binding->Trigger).toHtmlEscaped());
    case HotkeyBindingState::Unassigned:
        return QStringLiteral("<font color='red'>桌面未分配键位</font>");
    case HotkeyBindingState::Cancelled:
        return QStringLiteral("<font color='red'>已取消绑定</font>");
    case HotkeyBindingState::Refused:
        return QStringLiteral("<font color='red'>桌面拒绝了</font>");
    case HotkeyBindingState::Ended:
        return QStringLiteral("<font color='red'>桌面已收回</font>");
    }
    return {};
}

// The note above the portal's answers: plain words for the worst of them.
QString PortalNoteText(const std::vector<std::optional<DesktopHotkey>>& hotkeys)
{
    std::optional<HotkeyBindingState> worst;
    for (const std::optional<DesktopHotkey>& hotkey : hotkeys) {
        if (!hotkey || !NeedsDesktopCommand(*hotkey)) {
            continue;
        }
        const HotkeyBindingState state = CurrentHotkeyBinding(hotkey->action)->State;
        // The first failure is kept until a refusal or a cancellation replaces it, and among those
        // two the last one wins. Ended then Unassigned gives Ended; Ended, Cancelled, Refused
        // gives Refused; Refused then Cancelled gives Cancelled.
        if (!worst || state == HotkeyBindingState::Refused || state == HotkeyBindingState::Cancelled) {
            worst = state;
        }
    }
    if (!worst) {
        return QStringLiteral("当前的 Wayland 会话由桌面的全局快捷键接口管理快捷键: 桌面可能会询问你, "
                              "或为快捷键换一个键位; 每行右侧是桌面实际分配的键位, 按这个键位才能生效");
    }
    QString what;
    switch (*worst) {
    case HotkeyBindingState::Cancelled:
        what = QStringLiteral("桌面询问快捷键时被取消了, 标红的快捷键现在不能生效.");
        break;
    case HotkeyBindingState::Refused:
        what = QStringLiteral("桌面的全局快捷键接口拒绝了程序的快捷键, 标红的快捷键现在不能生效.");
        break;
    case HotkeyBindingState::Ended:
        what = QStringLiteral("桌面收回了程序的快捷键, 标红的快捷键现在不能生效.");
        break;
    default:
        what = QStringLiteral("桌面没有为标红的快捷键分配键位, 它们现在不能生效.");
        break;
    }
    return QStringLiteral("<font color='red'>%1</font> %2")
        .arg(what, PortalFallbackText(CurrentDesktopSession().Family));
}

// Needs FunctionTab to exist already. The tab widget takes ownership of the page, and the order of
// the calls fixes the page indexes that SetFunctionTabTabEnabled receives: the hotkey page is 0
// and the last page, with the other switches, is 4.
QWidget* AddPage(const QString& text, const QString& icon)
{
    auto* page = new QWidget;
    CreateHorizontalLine(page);
    CreateFuzzyBackground(page);
    GlobalSetting().FunctionTab->addTab(page, Icon(icon), text);
    return page;
}

void ShortcutKeyTab()
{
    Setting& s = GlobalSetting();
    s.ShortcutKeyTab = AddPage(QStringLiteral("快捷键"), QStringLiteral("shortcut_key"));
    double y = 30;
    for (const HotkeyRow& row : HotkeyRows()) {
        auto& sw = s.*row.sw;
        sw = std::make_unique<SwitchButton>();
        // Capturing the row by reference is sound because it lives in the static table, not in
        // this loop; a copy of the table here would leave the handler with a dangling reference.
        sw->ConnectClickedFunc = OnGuiThread([&row](bool on) { ChangeHotKeySwitch(row, on); });
        QPushButton* button = CreateButton(s.ShortcutKeyTab, QString(), 100, y, 70, 20);
        s.*row.button = button;
        QObject::connect(button, &QPushButton::clicked, button,
                         [&row] { handoff::ShowShortcutKey(row.keyType); });
        CreateCaption(s.ShortcutKeyTab, QString::fromUtf8(row.caption), 180, y, 370);
        y += 50;
    }
    // Comes last because the note and its state labels are placed on the page built above.
    DesktopHotkeyNote(s);
}

// The field is a pointer to member, captured by value, so one handler shape serves each of the
// automatic mode settings. The range is applied before the connection is made: a new box that is
// moved to its minimum while being set up therefore does not overwrite the stored setting.
QDoubleSpinBox* AutoModeBox(QWidget* page, double y, double min, double max, double step, int decimals,
                            double UserConfig::*field, const QString& caption)
{
    QDoubleSpinBox* box = CreateDecimalBox(page, 20, y, min, max, step, decimals);
    QObject::connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), box,
                     [field](double v) { GlobalUserConfig.Update([&](UserConfig& c) { c.*field = v; }); });
    CreateCaption(page, caption, 85, y, 600);
    return box;
}

void AutoModeTab()
{
    Setting& s = GlobalSetting();
    QWidget* page = AddPage(QStringLiteral("自动模式"), QStringLiteral("auto_mode"));
    s.TranslateSpeedSpinBox =
        AutoModeBox(page, 30, 0.5, 10, 0.1, 1, &UserConfig::TranslateSpeed,
                    QStringLiteral("自动模式下刷新翻译的时间间隔(0.5-10.0秒), 建议1秒"));
    s.ImageSimilaritySpinBox = AutoModeBox(
        page, 80, 80, 100, 1, 0, &UserConfig::ImageSimilarity,
        QStringLiteral("自动模式下的图像相似度(80-100%), 数值越高越频繁刷新OCR识别结果, 建议%1").arg(98));
    s.TextSimilaritySpinBox = AutoModeBox(
        page, 130, 80, 100, 1, 0, &UserConfig::TextSimilarity,
        QStringLiteral("自动模式下的文字相似度(80-100%), 数值越高越频繁刷新翻译结果, 建议%1").arg(98));
}

QRadioButton* CreateRadio(QWidget* page, const QString& text, double x, double y, double w,
                          QButtonGroup* group)
{
    auto* radio = new QRadioButton(text, page);
    radio->setGeometry(CustomSetGeometry(x, y, w, 20));
    radio->setCursor(HideCursor());
    // Radio buttons with the same parent exclude each other unless they are in groups. The
    // read-aloud page has two independent pairs on one parent; without a group for each, choosing
    // the CPU would clear the choice between original and translation.
    group->addButton(radio);
    return radio;
}

void TransHistoryTab()
{
    Setting& s = GlobalSetting();
    s.TransHistoryTab = AddPage(QStringLiteral("翻译历史"), QStringLiteral("history_record"));
    QWidget* page = s.TransHistoryTab;
    s.TransHistoryUseButton = std::make_unique<SwitchButton>();
    // The explicit bool& return type matters: without it the lambda would return a copy of the
    // flag, and the handler built from it would have nothing to write to.
    s.TransHistoryUseButton->ConnectClickedFunc =
        WriteUserFlag([](UserConfig& c) -> bool& { return c.TransHistoryUse; });
    CreateCaption(page, QStringLiteral("调用翻译API前是否查询翻译历史获取译文"), 95, 30, 300);
    CreateDescButton(
        page, [] { handoff::ShowDesc("TransHistory"); }, 390, 30, 20, 20);

    auto* group = new QButtonGroup(page);
    // Radio captions are rich text in a label beside an indicator without text.
    const auto richRadio = [&](double y, const QString& caption) {
        QRadioButton* radio = CreateRadio(page, QString(), 20, y, 20, group);
        QLabel* label = CreateCaption(page, caption, 45, y, 600);
        label->setTextFormat(Qt::RichText);
        return radio;
    };
    s.TransHistoryPerfectUseRadioButton1 =
        richRadio(80, QStringLiteral("查询翻译历史时查询方式为 <span style='color: %1;'>完全匹配</span>")
                          .arg(QStringLiteral("#5B8FF9")));
    s.TransHistoryPerfectUseRadioButton2 = richRadio(
        130, QStringLiteral("查询翻译历史时查询方式为 <span style='color: %1;'>模糊匹配</span><span "
                            "style='color: red;'>（此方式查询较慢, 非必要不建议开启）</span>")
                 .arg(QStringLiteral("#5B8FF9")));
    // The signal is clicked rather than toggled, so checking a button from code, for example when
    // settings are displayed, does not write the setting back.
    QObject::connect(s.TransHistoryPerfectUseRadioButton1, &QRadioButton::clicked, page,
                     [] { GlobalUserConfig.Update([](UserConfig& c) { c.TransHistoryPerfectUse = true; }); });
    QObject::connect(s.TransHistoryPerfectUseRadioButton2, &QRadioButton::clicked, page, [] {
        GlobalUserConfig.Update([](UserConfig& c) { c.TransHistoryPerfectUse = false; });
    });

    s.SimilarScoreSpinBox = new QSpinBox(page);
    s.SimilarScoreSpinBox->setGeometry(CustomSetGeometry(20, 180, 60, 20));
    // The C locale keeps the digits as plain 0 to 9 whatever the system language is.
    s.SimilarScoreSpinBox->setLocale(QLocale::c());
    // The range has to be set before the value: a new spin box ends at 99, so a stored 100 would
    // first be cut to 99 and then stay there.
    s.SimilarScoreSpinBox->setRange(90, 100);
    IgnoreWheel(s.SimilarScoreSpinBox);
    s.SimilarScoreSpinBox->setValue(static_cast<int>(
        GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.SimilarScore; })));
    // Connected after the initial value is set, so showing the page's stored score causes no
    // write. A stored 85 appears as 90, yet the setting keeps 85 until the user changes the box.
    QObject::connect(s.SimilarScoreSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), page, [](int v) {
        GlobalLocalYamlConfig.Update([v](LocalYamlConfig& c) { c.SimilarScore = v; });
    });
    CreateCaption(page, QStringLiteral("模糊匹配时, 查询翻译历史的原文匹配相似度阈值, 建议98"), 95, 180, 500);
}

void SpeakersTab()
{
    Setting& s = GlobalSetting();
    s.SpeakersTab = AddPage(QStringLiteral("朗读设置"), QStringLiteral("music"));
    QWidget* page = s.SpeakersTab;

    auto* readGroup = new QButtonGroup(page);
    s.SpeakersIsTransRadioButton1 = CreateRadio(page, QStringLiteral(" 朗读原文"), 20, 30, 100, readGroup);
    s.SpeakersIsTransRadioButton2 = CreateRadio(page, QStringLiteral(" 朗读译文"), 130, 30, 100, readGroup);
    QObject::connect(s.SpeakersIsTransRadioButton1, &QRadioButton::clicked, page,
                     [] { GlobalUserConfig.Update([](UserConfig& c) { c.Speakers.IsTrans = false; }); });
    QObject::connect(s.SpeakersIsTransRadioButton2, &QRadioButton::clicked, page,
                     [] { GlobalUserConfig.Update([](UserConfig& c) { c.Speakers.IsTrans = true; }); });
    s.OfflineTTSLabel = CreateCaption(page, QString(), 300, 30, 400);
    s.OfflineTTSLabel->setTextFormat(Qt::RichText);
    s.OfflineTTSLabelSignal->Connect(
        s.Window, [](const QString& text) { GlobalSetting().OfflineTTSLabel->setText(text); });

    s.SpeakersSpeedSlider = new QSlider(Qt::Horizontal, page);
    s.SpeakersSpeedSlider->setGeometry(CustomSetGeometry(20, 80, 200, 20));
    // Slider steps are tenths of the speed, so 1 to 50 stands for 0.1 to 5.0. A new slider stands
    // at 0 and this call moves it to 1, which emits valueChanged; connecting ChangeSpeed before it
    // would overwrite the stored speed with 0.1.
    s.SpeakersSpeedSlider->setRange(1, 50);
    s.SpeakersSpeedSlider->setCursor(HideCursor());
    s.SpeakersSpeedLabel = CreateCaption(page, QString(), 230, 80, 60);
    QObject::connect(s.SpeakersSpeedSlider, &QSlider::valueChanged, page, [](int v) { ChangeSpeed(v); });
    CreateCaption(page, QStringLiteral("调整朗读时的语速"), 300, 80, 300);

    s.SpeakersSpeakerComboBox = new QComboBox(page);
    s.SpeakersSpeakerComboBox->setGeometry(CustomSetGeometry(20, 130, 270, 25));
    s.SpeakersSpeakerComboBox->setStyleSheet(QStringLiteral("color: #5B8FF9;"));
    s.SpeakersSpeakerComboBox->addItems(SpeakerNames());
    IgnoreWheel(s.SpeakersSpeakerComboBox);
    // textActivated fires only when the user picks an entry. Filling the list or selecting the
    // stored speaker from code therefore leaves the setting untouched.
    QObject::connect(s.SpeakersSpeakerComboBox, &QComboBox::textActivated, page, [](const QString& name) {
        GlobalUserConfig.Update([n = name.toStdString()](UserConfig& c) { c.Speakers.Speaker = n; });
    });
    CreateCaption(page, QStringLiteral("选择朗读人"), 300, 132, 300);

    s.OfflineTTSRunButton = CreateButton(page, QStringLiteral("运行"), 20, 180, 60, 25);
    QObject::connect(s.OfflineTTSRunButton, &QPushButton::clicked, page, [] { ClickOfflineTTSRunButton(); });
    s.OfflineTTSRunButtonSignal->Connect(
        s.Window, [](const QString& text) { GlobalSetting().OfflineTTSRunButton->setText(text); });
    QPushButton* test = CreateButton(page, QStringLiteral("测试"), 90, 180, 60, 25);
    QObject::connect(test, &QPushButton::clicked, test, [] { handoff::TestOfflineTTS(); });
    CreateCaption(page, QStringLiteral("运行本地TTS"), 160, 182, 120);

    auto* deviceGroup = new QButtonGroup(page);
    s.CpuRadioButton = CreateRadio(page, QStringLiteral(" CPU运行"), 300, 182, 100, deviceGroup);
    s.GpuRadioButton = CreateRadio(page, QStringLiteral(" 显卡运行"), 410, 182, 100, deviceGroup);
    QObject::connect(s.CpuRadioButton, &QRadioButton::clicked, page, [] { ClickCpuRadioButton(); });
    QObject::connect(s.GpuRadioButton, &QRadioButton::clicked, page, [] { ClickGpuRadioButton(); });

    s.AutoPlaySoundUseButton = std::make_unique<SwitchButton>();
    s.AutoPlaySoundUseButton->ConnectClickedFunc =
        WriteUserFlag([](UserConfig& c) -> bool& { return c.AutoPlaysoundUse; });
    CreateCaption(page, QStringLiteral("每次翻译后都自动朗读"), 100, 240, 190);
    s.AutoRunOfflineTTSButton = std::make_unique<SwitchButton>();
    s.AutoRunOfflineTTSButton->ConnectClickedFunc =
        WriteUserFlag([](UserConfig& c) -> bool& { return c.AutoRunOfflineTTS; });
    CreateCaption(page, QStringLiteral("开启软件后自动运行本地朗读模型"), 370, 240, 300);

    // The box is built once and kept; ClickOfflineTTSRunButton shows it when needed. Confirming
    // hands the stop to a background task, so the GUI thread does not wait for it.
    s.OfflineTTSStopBox = CreateChoiceBox(QStringLiteral("停止本地朗读模型"),
                                          QStringLiteral("本地朗读模型运行中, 是否要停止它        "),
                                          QStringLiteral("停止"), QStringLiteral("我点错了"),
                                          [] { RunBackground([] { handoff::CloseTTS(); }, "close-tts"); });
    s.OfflineTTSInstallBox = CreateChoiceBox(
        QStringLiteral("本地朗读安装提示"), QStringLiteral("本地朗读未安装, 是否要进行安装?      "),
        QStringLiteral("安装"), QStringLiteral("取消"),
        [] { RunBackground([] { handoff::InstallTTS(); }, "install-tts"); });

    // Leaving the page stops the polling and takes down the install question, which would
    // otherwise remain open over another page. Returning runs the show handler, which starts the
    // same timer again.
    OnShowHide(page, SpeakersTabShowEvent, [] {
        Setting& st = GlobalSetting();
        if (st.OfflineTTSInstallBox != nullptr) {
            st.OfflineTTSInstallBox->hide();
        }
        if (st.TTSStatusTimer != nullptr) {
            st.TTSStatusTimer->stop();
        }
    });
}

void OtherTab()
{
    Setting& s = GlobalSetting();
    s.OtherTab = AddPage(QStringLiteral("其它"), QStringLiteral("other"));
    QWidget* page = s.OtherTab;
    s.SetTopUseButton = std::make_unique<SwitchButton>();
    s.SetTopUseButton->ConnectClickedFunc = WriteUserFlag([](UserConfig& c) -> bool& { return c.SetTop; });
    CreateCaption(page, QStringLiteral("在全屏独占的游戏下置顶翻译窗"), 105, 30, 500);
    // This switch has its own handler instead of WriteUserFlag because the range frame, if it
    // exists, must take on the new state at once.
    s.WindowTransparentForInputUseButton = std::make_unique<SwitchButton>();
    s.WindowTransparentForInputUseButton->ConnectClickedFunc =
        OnGuiThread(ClickWindowTransparentForInputSwitch);
    CreateCaption(page, QStringLiteral("翻译界面若开启覆盖翻译, 则贴图层应用鼠标穿透效果"), 105, 80, 500);
    s.ShowClipboardButton = std::make_unique<SwitchButton>();
    s.ShowClipboardButton->ConnectClickedFunc =
        WriteUserFlag([](UserConfig& c) -> bool& { return c.ShowClipboard; });
    CreateCaption(page, QStringLiteral("每次识别到的原文自动复制到剪贴板"), 105, 130, 500);
}

void ShowSwitchRefused(const char* text)
{
    CreateMessageBox("切换失败", text);
}

constexpr const char* kOldTTSText = "朗读模块版本过低, 不支持切换运行模式, 请先通过该页面的卸载按钮卸载, "
                                    "然后通过安装按钮重新安装, 以更新至最新的朗读模块";
constexpr const char* kTTSRunningText = "朗读模块运行中, 请先停止后再切换";

bool UseGPU()
{
    return GlobalUserConfig.Read([](const UserConfig& c) { return c.Speakers.UseGPU; });
}

void WriteUseGPU(bool on)
{
    GlobalUserConfig.Update([on](UserConfig& c) { c.Speakers.UseGPU = on; });
}

} // namespace

void FunctionTab()
{
    Setting& s = GlobalSetting();
    // The tab area must be assigned first, since each builder below adds its page to it through
    // AddPage. The order of the builders is the visible tab order.
    s.FunctionTab = CreatePageArea(s.Window);
    ShortcutKeyTab();
    AutoModeTab();
    TransHistoryTab();
    SpeakersTab();
    OtherTab();
}

// An empty list enables every page; otherwise only the listed indexes stay enabled. With {0, 2}
// the first loop disables all pages and the second enables 0 and 2 again.
void SetFunctionTabTabEnabled(const std::vector<int>& pages)
{
    QTabWidget* area = GlobalSetting().FunctionTab;
    for (int i = 0; i < area->count(); ++i) {
        area->setTabEnabled(i, pages.empty());
    }
    for (int page : pages) {
        area->setTabEnabled(page, true);
    }
}

void ChangeSpeed(int value)
{
    // Dividing by 10.0 keeps the fraction: slider position 15 is stored as 1.5 and shown as "X
    // 1.5", and position 20 is shown as "X 2.0".
    const double speed = value / 10.0;
    GlobalUserConfig.Update([speed](UserConfig& c) { c.Speakers.Speed = speed; });
    if (QLabel* label = GlobalSetting().SpeakersSpeedLabel) {
        label->setText(QStringLiteral("X %1").arg(speed, 0, 'f', 1));
    }
}

bool IsOldTTSProgram()
{
    const std::string path =
        GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.TTSCommandPath; });
    // A program that is not installed is not an old one, so the CPU and GPU choice can still be
    // changed before installation.
    if (!ProgramFileExists(path)) {
        return false;
    }
    const QFileInfo info(QString::fromStdString(path));
    // When nothing exists at the literal path, the file's time is taken from the path without its
    // last four characters, so a setting ending in tts.exe is looked up as tts.
    const QFileInfo file = info.exists() ? info : QFileInfo(QString::fromStdString(path).chopped(4));
    const QDateTime limit(QDate(2024, 2, 29), QTime(16, 26, 27), Qt::LocalTime);
    // Age is judged by the modification time alone, against a limit in the machine's local time. A
    // file stamped exactly at the limit does not count as old.
    return file.lastModified() < limit;
}

// The clicked button is already checked when this runs, so a refusal must check the other one
// again to match the stored setting. That does not call the other handler, because setChecked
// emits no clicked signal. If the CPU was already stored, there is nothing to restore.
void ClickCpuRadioButton()
{
    Setting& s = GlobalSetting();
    if (IsOldTTSProgram()) {
        if (UseGPU()) {
            s.GpuRadioButton->setChecked(true);
        }
        ShowSwitchRefused(kOldTTSText);
        return;
    }
    // Only a real change is refused while the program runs. Clicking the device that is already
    // stored passes through and writes the same value again.
    if (handoff::IsTTSRunning() && UseGPU()) {
        s.GpuRadioButton->setChecked(true);
        ShowSwitchRefused(kTTSRunningText);
        return;
    }
    WriteUseGPU(false);
}

void ClickGpuRadioButton()
{
    Setting& s = GlobalSetting();
    if (IsOldTTSProgram()) {
        if (!UseGPU()) {
            s.CpuRadioButton->setChecked(true);
        }
        ShowSwitchRefused(kOldTTSText);
        return;
    }
    // The mirror of the CPU case with the test turned round: the write is allowed when the program
    // is stopped or already set to the GPU, and what remains is a running program set to the CPU.
    if (!handoff::IsTTSRunning() || UseGPU()) {
        WriteUseGPU(true);
        return;
    }
    s.CpuRadioButton->setChecked(true);
    ShowSwitchRefused(kTTSRunningText);
}

void SpeakersTabShowEvent()
{
    CheckTTSRunningForLoop();
    if (handoff::CheckIsUpdateTTS()) {
        handoff::UpdateTTS();
    }
    const std::string path =
        GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.TTSCommandPath; });
    if (!ProgramFileExists(path)) {
        ShowMessageBox(GlobalSetting().OfflineTTSInstallBox);
    }
}

void ClickOfflineTTSRunButton()
{
    Setting& s = GlobalSetting();
    // The button's caption doubles as the state: this exact text means start, and anything else
    // asks whether to stop. It must stay identical to the caption that CheckTTSRunning sets, so
    // changing the wording in one place alone breaks the button.
    if (s.OfflineTTSRunButton->text() == QStringLiteral("运行")) {
        // The start holds the button itself until the program is ready, ends or fails to
        // start; it returns as soon as the process is started.
        RunBackground([] { handoff::RunTTS(true); }, "run-tts"); // shows its own messages
    } else {
        ShowMessageBox(s.OfflineTTSStopBox);
    }
}

void CheckTTSRunningForLoop()
{
    Setting& s = GlobalSetting();
    // The timer is created on first use and then reused, so repeated shows of the page do not add
    // further polls. Its parent is the settings window, which deletes it.
    if (s.TTSStatusTimer == nullptr) {
        s.TTSStatusTimer = new QTimer(s.Window);
        s.TTSStatusTimer->setInterval(kStatusLoopMs);
        QObject::connect(s.TTSStatusTimer, &QTimer::timeout, s.TTSStatusTimer, [] { CheckTTSRunning(); });
    }
    // Starting a running QTimer restarts its interval, so repeated calls would keep pushing the
    // next tick back; hence the test.
    if (!s.TTSStatusTimer->isActive()) {
        s.TTSStatusTimer->start();
    }
    // The first tick comes only after 3000 ms, so the state is checked once right away.
    CheckTTSRunning();
}

void CheckTTSRunning()
{
    Setting& s = GlobalSetting();
    // A hidden window or a quitting program ends the polling altogether, and the next show of the
    // page starts it again. A hidden page in a visible window, tested below, merely skips this
    // tick and leaves the timer running.
    if (IsQuitting.load() || s.Window.isNull() || !s.Window->isVisible()) {
        if (s.TTSStatusTimer != nullptr) {
            s.TTSStatusTimer->stop();
        }
        return;
    }
    if (s.SpeakersTab.isNull() || !s.SpeakersTab->isVisible()) {
        return;
    }
    const std::string path =
        GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.TTSCommandPath; });
    QString state;
    QString colour = QStringLiteral("red");
    QString caption = QStringLiteral("运行");
    // Installation is tested first, so a missing program is reported as not installed without
    // asking whether it runs. The button offers to stop only when the program is both present and
    // running.
    if (!ProgramFileExists(path)) {
        state = QStringLiteral("本地朗读模型未安装");
    } else if (!handoff::IsTTSRunning()) {
        state = QStringLiteral("本地朗读模型未在运行");
    } else {
        state = QStringLiteral("本地朗读模型运行中");
        colour = QStringLiteral("#00FF00");
        caption = QStringLiteral("停止");
    }
    s.OfflineTTSLabelSignal->RaiseIfChanged(
        QStringLiteral("<font color='%1'>&nbsp;&nbsp;&nbsp;%2</font>").arg(colour, state));
    s.OfflineTTSRunButtonSignal->RaiseIfChanged(caption);
}

void ClickWindowTransparentForInputSwitch(bool on)
{
    // The choice is stored even when no range frame exists, so it is kept although there is no
    // window to change yet.
    GlobalUserConfig.Update([on](UserConfig& c) { c.WindowTransparentForInputUse = on; });
    QWidget* frame = handoff::RangeFrameWindow();
    if (frame == nullptr) {
        return;
    }
    // Click-through needs both the switch and cover mode: switched on outside cover mode, the
    // frame still receives the mouse.
    const bool transparent = on && IsCoverMode.load();
    // An unchanged flag is skipped only once the native window exists, which avoids a needless
    // hide and show. Before that the flag is set regardless.
    if (frame->testAttribute(Qt::WA_WState_Created) &&
        frame->windowFlags().testFlag(Qt::WindowTransparentForInput) == transparent) {
        return;
    }
    // Changing a window's flags hides it; a frame that was shown stays shown.
    const bool visible = frame->isVisible();
    frame->setWindowFlag(Qt::WindowTransparentForInput, transparent);
    if (visible) {
        frame->show();
    }
}

void RefreshDesktopHotkeyNote()
{
    Setting& s = GlobalSetting();
    if (s.DesktopHotkeyNote.isNull()) {
        return;
    }
    const std::vector<std::optional<DesktopHotkey>> hotkeys = SwitchedOnHotkeys(GlobalUserConfig.Snapshot());
    const bool portal = CurrentHotkeyDelivery() == HotkeyDelivery::DesktopPortal;
    const bool gnome = !s.AddGnomeShortcutsButton.isNull();
    QStringList lines;
    // Starts true for a desktop that binds commands, so the button or the text lines stay visible
    // there even with no hotkey switched on. With the portal they appear only once some hotkey
    // needs the desktop's command.
    bool fallback = !portal;
    for (size_t i = 0; i < hotkeys.size(); ++i) {
        const std::optional<DesktopHotkey>& hotkey = hotkeys[i];
        QString state;
        if (hotkey && !NeedsDesktopCommand(*hotkey)) {
            state = PortalState(*hotkey);
        } else if (hotkey && gnome) {
            // What GNOME holds, read back: a shortcut changed or removed there shows as not added.
            const bool added = ReadGnomeCustomShortcut(hotkey->action) == GnomeShortcutOf(*hotkey);
            state = added    ? QStringLiteral("<font color='#00AA00'>已添加到GNOME</font>")
                    : portal ? PortalState(*hotkey)
                             : QStringLiteral("<font color='red'>未添加到GNOME</font>");
            fallback = true;
        } else if (hotkey) {
            state = portal ? PortalState(*hotkey) : QStringLiteral("<font color='red'>需在桌面中绑定</font>");
            fallback = true;
            const std::string command = HotkeyActionCommand(ProgramPath(), hotkey->action);
            // Sway gets a complete line for its configuration file; other desktops get the key and
            // the command separated by a colon, to be entered by hand.
            lines << QString::fromStdString(CurrentDesktopSession().Family == DesktopFamily::Wlroots
                                                ? SwayBindsymLine(hotkey->modifiers, hotkey->keysym, command)
                                                : SwayBinding(hotkey->modifiers, hotkey->keysym) + ": " +
                                                      command);
        }
        // The list can be longer than the labels, because the range keys follow the table's rows.
        // They still contribute to the lines and the fallback, but have no label. A switched-off
        // row arrives here with an empty text, which clears its old state.
        if (i < s.DesktopHotkeyStates.size() && !s.DesktopHotkeyStates[i].isNull()) {
            s.DesktopHotkeyStates[i]->setText(state);
        }
    }
    if (portal) {
        s.DesktopHotkeyNote->setText(PortalNoteText(hotkeys));
    }
    if (!s.DesktopHotkeyLines.isNull()) {
        s.DesktopHotkeyLines->setPlainText(lines.join(QLatin1Char('\n')));
        s.DesktopHotkeyLines->setVisible(fallback);
    }
    if (!s.AddGnomeShortcutsButton.isNull()) {
        s.AddGnomeShortcutsButton->setVisible(fallback);
    }
}

void ClickAddGnomeShortcutsButton()
{
    QStringList failed;
    for (const std::optional<DesktopHotkey>& hotkey : SwitchedOnHotkeys(GlobalUserConfig.Snapshot())) {
        // A key the portal holds stays the portal's alone: GNOME would run both.
        if (!hotkey || !NeedsDesktopCommand(*hotkey)) {
            continue;
        }
        // A failed write is logged and the loop goes on, so one bad entry does not keep the
        // remaining hotkeys from being added.
        if (Error err = WriteGnomeCustomShortcut(hotkey->action, GnomeShortcutOf(*hotkey))) {
            LogError("GNOME shortcut not written", {{"action", hotkey->action}, {"error", err.Text()}});
            failed << QString::fromStdString(err.Text());
        } else {
            LogInfo("GNOME shortcut written", {{"action", hotkey->action}});
        }
    }
    // The rows are read back before any message is created, so they already show which shortcuts
    // were written. The message carries only the first error; the log has each of them.
    RefreshDesktopHotkeyNote();
    if (!failed.isEmpty()) {
        CreateMessageBox(QStringLiteral("添加快捷键失败"), failed.first());
    }
}

QString HotkeyCaption(const std::string& modifier, const std::string& key)
{
    // Both parts are filled in by one call, so a percent sign in the first is not taken for a
    // place marker. Ctrl and Q give "Ctrl+Q"; an empty modifier with F1 first gives "+F1" and then
    // "F1"; two empty parts give an empty caption.
    QString text = QStringLiteral("%1+%2").arg(QString::fromStdString(modifier), QString::fromStdString(key));
    if (modifier.empty() || key.empty()) {
        text.remove(QLatin1Char('+'));
    }
    return text;
}

} // namespace tolvi
