#pragma once

// The multi-range window: the four stored ranges with their coordinates, four mutually exclusive
// switches that choose the active one, a "框选范围" button per range that opens the selection for
// it, and the choice hotkeys (modifier + F1..F4) with their modifier menu and on/off switch.
//
//   GlobalMultiRange().MultiRangeUI(); // CreateUI, once, hidden
//   ClickMultiRangeButton();           // the translation window's multi-range button
//   SwitchRange(3);                    // the hotkey modifier+F3: switch 3 pressed when it is off
//
// The switches' handlers run as background tasks (SwitchButton); every read of a switch and every
// write of the active index is handed to the GUI thread, so the exclusive choice is decided there
// one press at a time.

#include "ui/switch_button/switch_button.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QMenu;
class QPushButton;

namespace tolvi {

// The window: reports its show and hide events.
class MultiRangeWindow : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(MultiRangeWindow)

public:
    MultiRangeWindow() = default;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool m_userClose = false;
};

struct MultiRange {
    QPointer<MultiRangeWindow> Window;
    QPointer<QLabel> Label1;
    std::unique_ptr<SwitchButton> Switch1;
    QPointer<QLabel> Label2;
    std::unique_ptr<SwitchButton> Switch2;
    QPointer<QLabel> Label3;
    std::unique_ptr<SwitchButton> Switch3;
    QPointer<QLabel> Label4;
    std::unique_ptr<SwitchButton> Switch4;
    QPointer<QPushButton> HotkeyButton; // "<modifier> + F1-F4", with the modifier menu
    QPointer<QMenu> HotkeyMenu;
    // Its button is made on the window by the first ClickMultiRangeButton.
    std::unique_ptr<SwitchButton> ChoiceRangeHotKeyUseSwitchButton;

    // Row n (1..4); null outside.
    QLabel* Label(int n) const;
    SwitchButton* Switch(int n) const;

    // Builds the hidden window (GUI thread; a second call changes nothing).
    void MultiRangeUI();
};

// The process-wide record.
MultiRange& GlobalMultiRange();

// The translation window's multi-range button: labels the hotkey button, makes the choice-hotkey
// switch the first time, and shows the window (GUI thread).
void ClickMultiRangeButton();

// Sets the four labels to the stored ranges (GUI thread; nothing before the window exists).
void RefreshRectLabelText();

// The switch handlers (background tasks started by the switches, with the new state).
void ChangeRangeSwitch(int n, bool on);
// Presses switch n: its press handler and one animation step (GUI thread).
void ResetSwitch(int n);
// With no switch on, presses Switch1 (GUI thread).
void RangeSwitchFallback();
// Presses switch n when it is off (GUI thread).
void SwitchRange(int n);

// The choice hotkeys: a new modifier from the menu, and the on/off switch's handler.
void ModifyHotkey(const std::string& modifier);
void ChangeChoiceRangeHotKeySwitch(bool on);

} // namespace tolvi
