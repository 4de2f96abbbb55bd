/*
 * Builds the settings window for the four stored ranges and turns switch presses into a change of
 * the active range. MultiRangeUI must run first, since it creates the widgets the other functions
 * use. A press of a range switch, by mouse or by SwitchRange, ends in ChangeRangeSwitch, which
 * stores the index, presses off the others and has the range frame placed again. The ranges, the
 * active index and the hotkey settings live in the configuration, and the widgets only mirror
 * them.
 */
#include "ui/range/multi_range.h"

#include "core/config/user_config.h"
#include "core/model/flags.h"
#include "ui/range/range_frame.h"
#include "ui/range/screenshot.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

namespace tolvi {

namespace {

constexpr const char* kRowNames[] = {"区域一", "区域二", "区域三", "区域四"};
// These names are more than menu text: the chosen one is stored in the configuration and passed to
// the hotkey registration, so renaming one changes both.
constexpr const char* kModifiers[] = {"Alt", "Ctrl", "Shift", "Win"};

QString HotkeyText(const std::string& modifier)
{
    return QStringLiteral("%1 + F1-F4").arg(QString::fromStdString(modifier));
}

} // namespace

MultiRange& GlobalMultiRange()
{
    static MultiRange record;
    return record;
}

QLabel* MultiRange::Label(int n) const
{
    const QPointer<QLabel>* labels[] = {&Label1, &Label2, &Label3, &Label4};
    return n >= 1 && n <= 4 ? labels[n - 1]->data() : nullptr;
}

// Null for n outside 1..4, and also for a valid n before MultiRangeUI has made the switches.
SwitchButton* MultiRange::Switch(int n) const
{
    const std::unique_ptr<SwitchButton>* switches[] = {&Switch1, &Switch2, &Switch3, &Switch4};
    return n >= 1 && n <= 4 ? switches[n - 1]->get() : nullptr;
}

// ---- The window's events

void MultiRangeWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The translation window's hide handler hides the frame: it is shown after it.
    handoff::HideTranslationWindow();
    ShowRangeFrame();
    // The stored ranges can change while the window is hidden, so the coordinates are read again
    // at each showing.
    RefreshRectLabelText();
}

void MultiRangeWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Only a hide the user asked for brings the translation window back; a log-out or a quit that
    // hides every window must not show it again.
    if (m_userClose && !IsQuitting.load()) {
        handoff::ShowTranslationWindow();
    }
    // Cleared after each hide, so that one close by the user does not make a later programmatic
    // hide count as his.
    m_userClose = false;
}

// Qt delivers the close event before it hides the window, so the flag is already set when
// hideEvent reads it.
void MultiRangeWindow::closeEvent(QCloseEvent* event)
{
    m_userClose = true;
    QWidget::closeEvent(event);
}

// ---- Building

void MultiRange::MultiRangeUI()
{
    if (Window != nullptr) {
        return;
    }
    auto* window = new MultiRangeWindow;
    Window = window;
    window->setFixedSize(CustomResize(250, 320));
    window->setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    window->setWindowTitle(QStringLiteral("多识别范围设置"));
    window->setWindowIcon(AppIcon());
    window->setCursor(AppCursor());
    const QString font = AppFontFamily();
    // Both %1 places take the font and %2 takes the corner radius in pixels, such as 9.99 at a
    // screen rate of 1.5. The rate is read once here, so a later change does not reach this style.
    window->setStyleSheet(
        QStringLiteral("QLabel {font: 9pt %1; color: #5B8FF9;}"
                       "QPushButton {background: #5B8FF9; border-radius: %2px; color: white; font: 9pt %1;}"
                       "QPushButton:hover {background: #83AAF9;}"
                       "QPushButton:pressed {background: #4480F9; padding-left: 3px; padding-top: 3px;}")
            .arg(font)
            .arg(6.66 * ScreenRate.load()));

    // Made before the other children, so it lies beneath them as the white background.
    auto* back = new QLabel(window);
    back->setGeometry(CustomSetGeometry(0, 0, 250, 320));
    back->setStyleSheet(QStringLiteral("background: white;"));

    // Read once for the whole loop, so at most one switch starts on; an index outside 1..4 leaves
    // them all off.
    const int64_t active = ActiveRangeIndex();
    QPointer<QLabel>* labels[] = {&Label1, &Label2, &Label3, &Label4};
    std::unique_ptr<SwitchButton>* switches[] = {&Switch1, &Switch2, &Switch3, &Switch4};
    for (int n = 1; n <= 4; ++n) {
        // Each row takes 60 units: row 3 has its label at y 130 and its switch and button at y
        // 155. Row 4 ends at 235, above the hotkey label at 250.
        const double y1 = 10 + 60 * (n - 1);
        const double y2 = y1 + 25;
        QPointer<QLabel>& label = *labels[n - 1];
        label = new QLabel(window);
        label->setGeometry(CustomSetGeometry(15, y1, 250, 20));

        std::unique_ptr<SwitchButton>& sw = *switches[n - 1];
        sw = std::make_unique<SwitchButton>();
        sw->UI(window, active == n);
        sw->Window->setGeometry(CustomSetGeometry(15, y2, 65, 20));
        sw->ConnectClickedFunc = [n](bool on) { ChangeRangeSwitch(n, on); };

        auto* select = new QPushButton(QStringLiteral("框选范围"), window);
        select->setGeometry(CustomSetGeometry(100, y2, 60, 20));
        select->setCursor(HideCursor());
        QObject::connect(select, &QPushButton::clicked, window, [n] { Screenshot(n); });
    }

    auto* hotkeyLabel = new QLabel(QStringLiteral("切换范围 1-4 区域的快捷键"), window);
    hotkeyLabel->setGeometry(CustomSetGeometry(15, 250, 250, 20));

    ChoiceRangeHotKeyUseSwitchButton = std::make_unique<SwitchButton>();
    ChoiceRangeHotKeyUseSwitchButton->ConnectClickedFunc = &ChangeChoiceRangeHotKeySwitch;

    HotkeyButton = new QPushButton(window);
    HotkeyButton->setGeometry(CustomSetGeometry(100, 275, 100, 20));
    HotkeyButton->setCursor(HideCursor());
    // setMenu does not take ownership, so the button is made the menu's parent and deletes it.
    HotkeyMenu = new QMenu(HotkeyButton);
    HotkeyMenu->setStyleSheet(QStringLiteral("QMenu {color: #5B8FF9; background: #FFFFFF; font: 12pt '黑体';}"
                                             "QMenu::item:selected {background: #E5F5FF;}"
                                             "QMenu::item:checked {background: #E5F5FF;}"));
    for (const char* modifier : kModifiers) {
        QAction* action = HotkeyMenu->addAction(QString::fromLatin1(modifier));
        QObject::connect(action, &QAction::triggered, window,
                         [name = std::string(modifier)] { ModifyHotkey(name); });
    }
    HotkeyButton->setMenu(HotkeyMenu);
    HotkeyButton->setText(
        HotkeyText(GlobalUserConfig.Read([](const UserConfig& c) { return c.ChoiceRangeHotkeyValue; })));

    RefreshRectLabelText();
}

void ClickMultiRangeButton()
{
    MultiRange& m = GlobalMultiRange();
    if (m.Window == nullptr) {
        return;
    }
    const auto [modifier, use] = GlobalUserConfig.Read(
        [](const UserConfig& c) { return std::make_pair(c.ChoiceRangeHotkeyValue, c.ChoiceRangeHotKeyUse); });
    // The text is set from the configuration at each opening, in case the stored modifier has
    // changed since the window was built.
    m.HotkeyButton->setText(HotkeyText(modifier));
    SwitchButton* choice = m.ChoiceRangeHotKeyUseSwitchButton.get();
    if (choice->Window == nullptr) {
        choice->UI(m.Window, use);
        choice->Window->setGeometry(CustomSetGeometry(15, 275, 65, 20));
        // Qt does not show a child added to an already visible window by itself.
        choice->Window->show();
    }
    m.Window->show();
    // If the window is already open, show changes nothing; these two calls bring it to the front.
    m.Window->raise();
    m.Window->activateWindow();
}

void RefreshRectLabelText()
{
    const MultiRange& m = GlobalMultiRange();
    if (m.Window == nullptr) {
        return;
    }
    for (int n = 1; n <= 4; ++n) {
        const Range r = StoredRange(n);
        m.Label(n)->setText(QStringLiteral("%1 (x:%2 y:%3 w:%4 h:%5)")
                                .arg(QString::fromUtf8(kRowNames[n - 1]))
                                .arg(r.X)
                                .arg(r.Y)
                                .arg(r.W)
                                .arg(r.H));
    }
}

// ---- The exclusive switches

void ChangeRangeSwitch(int n, bool on)
{
    // Example with switch 2 on and 3 pressed: the index becomes 3 and switch 2 is pressed off.
    // That press starts this handler again with (2, false), where the fallback finds 3 on and
    // leaves it alone.
    MultiRange& m = GlobalMultiRange();
    RunOnGui(m.Window, [n, on] {
        MultiRange& m = GlobalMultiRange();
        if (on) {
            SetActiveRangeIndex(n);
            for (int other = 1; other <= 4; ++other) {
                if (other != n && m.Switch(other)->Checked) {
                    ResetSwitch(other);
                }
            }
        } else {
            // Turning off the sole active switch ends here with none on: the fallback presses
            // switch 1, whose own handler then stores index 1 and updates the frame again.
            RangeSwitchFallback();
        }
        UpdateRangeFrame();
    });
}

void ResetSwitch(int n)
{
    if (SwitchButton* sw = GlobalMultiRange().Switch(n)) {
        // A press toggles, so callers check Checked first; pressing a switch that is already in
        // the wanted state would reverse it.
        sw->Press();
        sw->UpdateValue();
    }
}

void RangeSwitchFallback()
{
    const MultiRange& m = GlobalMultiRange();
    if (m.Window == nullptr) {
        return;
    }
    for (int n = 1; n <= 4; ++n) {
        if (m.Switch(n)->Checked) {
            return;
        }
    }
    ResetSwitch(1);
}

// The hotkey of the range already in use does nothing, since a second press would turn its switch
// off. An n outside 1..4 is ignored.
void SwitchRange(int n)
{
    const SwitchButton* sw = GlobalMultiRange().Switch(n);
    if (sw != nullptr && !sw->Checked) {
        ResetSwitch(n);
    }
}

// ---- The choice hotkeys

void ModifyHotkey(const std::string& modifier)
{
    MultiRange& m = GlobalMultiRange();
    const auto [old, use] = GlobalUserConfig.Read(
        [](const UserConfig& c) { return std::make_pair(c.ChoiceRangeHotkeyValue, c.ChoiceRangeHotKeyUse); });
    if (modifier == old) {
        return;
    }
    // With the hotkeys off, the modifier is just stored, and it is registered when the switch is
    // next turned on. With them on, the old combination is released under its old name before the
    // new one is taken.
    if (use) {
        handoff::UnRegisterChoiceRangeHotkey(old);
        handoff::RegisterChoiceRangeHotkey(modifier);
    }
    if (m.HotkeyButton != nullptr) {
        m.HotkeyButton->setText(HotkeyText(modifier));
    }
    GlobalUserConfig.Update([&](UserConfig& c) { c.ChoiceRangeHotkeyValue = modifier; });
}

void ChangeChoiceRangeHotKeySwitch(bool on)
{
    // The state is stored before the hotkeys are registered or released, and the modifier comes
    // from the configuration, so a choice made while the switch was off takes effect here.
    GlobalUserConfig.Update([on](UserConfig& c) { c.ChoiceRangeHotKeyUse = on; });
    const std::string modifier =
        GlobalUserConfig.Read([](const UserConfig& c) { return c.ChoiceRangeHotkeyValue; });
    if (on) {
        handoff::RegisterChoiceRangeHotkey(modifier);
    } else {
        handoff::UnRegisterChoiceRangeHotkey(modifier);
    }
}

} // namespace tolvi
