#pragma once

// The hotkey dialog: the settings window's hotkey buttons open it for one function; the user
// presses the new combination on the keyboard and confirms. With the function's switch on the
// new pair is registered at once (the old one comes back when that fails); either way it is kept
// in the settings and the button shows it.
//
//   BuildShortcutKey();                 // CreateUI, once, hidden
//   ShowShortcutKey("translate");       // the settings window's TranslateHotKeyButton

#include <QPointer>
#include <QWidget>

#include <string>

class QLabel;
class QPushButton;

namespace tolvi {

class ShortcutKeyWindow : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(ShortcutKeyWindow)

public:
    ShortcutKeyWindow() = default;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

struct ShortcutKey {
    QPointer<ShortcutKeyWindow> Window;
    QPointer<QLabel> HotKeyLabel;
    QPointer<QPushButton> EnterButton;
    QPointer<QPushButton> CancelButton;
    // "translate", "select_range", "show_range_frame", "tts" or "trans_mode".
    std::string KeyType;
    std::string Key1; // modifier name
    std::string Key2; // key name

    // Builds the hidden dialog (GUI thread; a second call changes nothing).
    void UI();
};

ShortcutKey& GlobalShortcutKey();

void BuildShortcutKey();
// Sets KeyType and shows the dialog filled for it (GUI thread).
void ShowShortcutKey(const std::string& keyType);

// The dialog's handlers (GUI thread), also run by tests.
void ShortcutKeyShowEvent();
// A key press with the toolkit's key code and modifiers (Qt::Key, Qt::KeyboardModifiers).
void ShortcutKeyPressEvent(int qtKey, int modifiers);
void ClickEnterButton();
void ShortcutKeyCloseEvent();

} // namespace tolvi
