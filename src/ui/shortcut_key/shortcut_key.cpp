/*
 * Runs the dialog that captures a new key combination for one hotkey function. All state sits in a
 * single record: ShowShortcutKey stores which function is edited, the show handler loads its
 * current pair, each key press overwrites the captured pair, and the confirm handler registers and
 * saves it. The window class only forwards Qt events to the free handlers. Closing, by whichever
 * button, empties the record, so the captured pair has to be used before the window closes.
 */
#include "ui/shortcut_key/shortcut_key.h"

#include "core/config/user_config.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "ui/hotkeys/hotkey.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/setting/setting.h"
#include "ui/shortcut_key/hotkey_actions.h"
#include "ui/static/images.h"
#include "ui/static/styles.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace tolvi {

namespace {

QString Text(const std::string& s)
{
    return QString::fromStdString(s);
}

// The label's form: "Ctrl + D".
QString SpacedPair(const std::string& key1, const std::string& key2)
{
    // "Ctrl" and "D" give "Ctrl + D"; with one of them empty the other stands alone, and two empty
    // names give an empty text.
    if (!key1.empty() && !key2.empty()) {
        return Text(key1 + " + " + key2);
    }
    return Text(key1.empty() ? key2 : key1);
}

} // namespace

ShortcutKey& GlobalShortcutKey()
{
    static ShortcutKey record;
    return record;
}

void ShortcutKeyWindow::showEvent(QShowEvent* event)
{
    ShortcutKeyShowEvent();
    QWidget::showEvent(event);
}

void ShortcutKeyWindow::keyPressEvent(QKeyEvent* event)
{
    // Each key press is taken as input for the capture and accepted, so it goes no further; the
    // base class handler is not called.
    ShortcutKeyPressEvent(event->key(), static_cast<int>(event->modifiers()));
    event->accept();
}

void ShortcutKeyWindow::closeEvent(QCloseEvent* event)
{
    ShortcutKeyCloseEvent();
    QWidget::closeEvent(event);
}

void ShortcutKey::UI()
{
    // Window is a QPointer and turns null when the widget is destroyed, so the dialog is built
    // again only if the earlier one is gone.
    if (Window != nullptr) {
        return;
    }
    auto* window = new ShortcutKeyWindow;
    Window = window;
    window->setFixedSize(CustomResize(300, 200));
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    window->setWindowIcon(AppIcon());
    window->setCursor(AppCursor());
    window->setObjectName(QStringLiteral("ShortcutKeyWindow"));
    window->setStyleSheet(QStringLiteral("QWidget { font: 12pt %1; color: #5B8FF9; }"
                                         "QWidget#ShortcutKeyWindow { background: white; }"
                                         "QLabel { background: transparent; font: 15pt '黑体'; }")
                              .arg(AppFontFamily()) +
                          BlueButtonStyle());

    auto* hint = new QLabel(QStringLiteral("请直接在键盘上输入新的快捷键"), window);
    hint->setGeometry(CustomSetGeometry(10, 0, 300, 20));
    hint->setStyleSheet(QStringLiteral("font: 12pt %1;").arg(AppFontFamily()));

    HotKeyLabel = new QLabel(window);
    HotKeyLabel->setGeometry(CustomSetGeometry(0, 70, 300, 20));
    HotKeyLabel->setAlignment(Qt::AlignCenter);

    EnterButton = new QPushButton(QStringLiteral("确定"), window);
    EnterButton->setGeometry(CustomSetGeometry(130, 160, 70, 25));
    CancelButton = new QPushButton(QStringLiteral("取消"), window);
    CancelButton->setGeometry(CustomSetGeometry(210, 160, 70, 25));
    for (QPushButton* button : {EnterButton.data(), CancelButton.data()}) {
        button->setCursor(HideCursor());
        // The keyboard belongs to the capture: Space or Enter must not press a button.
        button->setFocusPolicy(Qt::NoFocus);
    }
    QObject::connect(EnterButton, &QPushButton::clicked, window, &ClickEnterButton);
    // Cancel takes the same way out as the title bar's close button, so closeEvent clears the
    // captured pair in both cases.
    QObject::connect(CancelButton, &QPushButton::clicked, window, &QWidget::close);
    window->setFocusPolicy(Qt::StrongFocus);
}

void BuildShortcutKey()
{
    GlobalShortcutKey().UI();
}

void ShowShortcutKey(const std::string& keyType)
{
    ShortcutKey& d = GlobalShortcutKey();
    if (d.Window.isNull()) {
        return;
    }
    // Must be set before show(): the show event looks the function up by KeyType to fill the title
    // and the label.
    d.KeyType = keyType;
    if (d.Window->isVisible()) {
        // Another row's button while the dialog is open: refill it for that row.
        ShortcutKeyShowEvent();
    } else {
        d.Window->show();
    }
    d.Window->activateWindow();
    d.Window->setFocus();
}

void ShortcutKeyShowEvent()
{
    ShortcutKey& d = GlobalShortcutKey();
    const HotkeyFunction* f = HotkeyFunctionOf(d.KeyType);
    // An empty or unknown KeyType leaves the title, the pair and the label as they are.
    if (f == nullptr) {
        return;
    }
    d.Window->setWindowTitle(QString::fromUtf8(f->title));
    // The function entry holds pointers to members of UserConfig, so one piece of code reads the
    // pair of whichever function is edited. The pair is copied out within Read. Confirming without
    // pressing a key therefore applies the configured pair again.
    std::tie(d.Key1, d.Key2) =
        GlobalUserConfig.Read([f](const UserConfig& c) { return std::make_pair(c.*f->modifier, c.*f->key); });
    d.HotKeyLabel->setText(SpacedPair(d.Key1, d.Key2));
}

void ShortcutKeyPressEvent(int qtKey, int modifiers)
{
    ShortcutKey& d = GlobalShortcutKey();
    d.Key1.clear();
    d.Key2.clear();
    // Drops the other modifier bits, above all the keypad one: Ctrl with a numeric keypad key
    // would otherwise not equal ControlModifier below.
    const int held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Compares for equality, so exactly one held modifier counts. With Ctrl and Shift held
    // together, or Meta alone, Key1 stays empty and the pair consists of the key only.
    if (held == Qt::ShiftModifier) {
        d.Key1 = "Shift";
    } else if (held == Qt::ControlModifier) {
        d.Key1 = "Ctrl";
    } else if (held == Qt::AltModifier) {
        d.Key1 = "Alt";
    }
    // When the pressed key is itself a modifier, it replaces the held one and leaves Key2 empty.
    // Typing Ctrl + D thus arrives as two presses: the first shows "Ctrl", the second finds Ctrl
    // held and adds the key.
    if (qtKey == Qt::Key_Shift) {
        d.Key1 = "Shift";
    } else if (qtKey == Qt::Key_Control) {
        d.Key1 = "Ctrl";
    } else if (qtKey == Qt::Key_Alt) {
        d.Key1 = "Alt";
    } else {
        d.Key2 = CaptureKeyName(qtKey);
    }
    if (d.Key1.empty() && d.Key2.empty()) {
        d.HotKeyLabel->setText(QStringLiteral("无效的键位"));
    } else {
        d.HotKeyLabel->setText(SpacedPair(d.Key1, d.Key2));
    }
}

void ClickEnterButton()
{
    ShortcutKey& d = GlobalShortcutKey();
    // Nothing usable was captured; the dialog stays open for another try.
    if (d.Key1.empty() && d.Key2.empty()) {
        CreateMessageBox("编辑失败", "无效的键位");
        return;
    }
    const HotkeyFunction* f = HotkeyFunctionOf(d.KeyType);
    if (f == nullptr) {
        d.Window->close();
        return;
    }
    // Copies the switch and the old pair before anything changes: the old pair is needed to
    // unregister the hotkey and to bring it back after a failure.
    const auto [on, oldModifier, oldKey] = GlobalUserConfig.Read(
        [f](const UserConfig& c) { return std::make_tuple(c.*f->flag, c.*f->modifier, c.*f->key); });
    if (on) {
        // The old pair goes first, so confirming an unchanged pair does not run into its own
        // registration.
        UnRegisterHotkey(oldModifier, oldKey);
        if (Error err = RegisterHotkey(d.Key1, d.Key2, f->action, f->keyType)) {
            LogError(err.Text());
            CreateMessageBox("注册快捷键失败", err.Text());
            // A failed edit keeps the hotkey that worked before it.
            if (Error again = RegisterHotkey(oldModifier, oldKey, f->action, f->keyType)) {
                LogError(again.Text());
            }
            // Leaves before the update: the settings keep the old pair, and the dialog stays open
            // with the captured one.
            return;
        }
    }
    GlobalUserConfig.Update([&](UserConfig& c) {
        c.*f->modifier = d.Key1;
        c.*f->key = d.Key2;
    });
    RefreshDesktopHotkeyNote();
    if (QPushButton* button = GlobalSetting().*f->button) {
        button->setText(HotkeyCaption(d.Key1, d.Key2));
    }
    // Has to come last, because the close event clears Key1 and Key2, which the steps above still
    // read.
    d.Window->close();
}

void ShortcutKeyCloseEvent()
{
    ShortcutKey& d = GlobalShortcutKey();
    d.KeyType.clear();
    d.Key1.clear();
    d.Key2.clear();
    // The label is gone once the window has been destroyed; the record itself can still be
    // cleared.
    if (d.HotKeyLabel) {
        d.HotKeyLabel->clear();
    }
}

} // namespace tolvi
