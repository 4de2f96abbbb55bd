#pragma once

// The mode choice: after a login that keeps no working mode the user picks real-time or manga
// translation, may tick " 记住选择" so that later logins open that window directly, and confirms
// with "确定". Closing the window asks in its own quit box whether to end the program.
//
//   GlobalMode().UI();              // the window builder, once
//   GlobalMode().Window->show();    // the login, when ModeKeepChoose is neither mode

#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QCloseEvent;
class QLabel;
class QMessageBox;
class QPushButton;
class QRadioButton;
class QShowEvent;

namespace tolvi {

// Closing only asks: the quit box opens and the window stays. Each show centres it on the screen
// of the login window it follows, unless its owner moved it.
class ModeWindow : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(ModeWindow)

public:
    ModeWindow() = default;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

struct Mode {
    QPointer<ModeWindow> Window;
    QPointer<QButtonGroup> ChangeModeGroup; // id 1 real-time, id 2 manga
    QPointer<QRadioButton> RealTimeButton;
    QPointer<QRadioButton> MangaButton;
    QPointer<QMessageBox> QuitMsgBox; // "退出程序": "退出" ends the program, storing nothing
    QPointer<QCheckBox> RememberBox;
    QPointer<QPushButton> ConfirmButton;
    // Mirrors " 记住选择" for this run; not saved.
    bool RememberModeChoice = false;

    // Builds the hidden window and its quit box (GUI thread; a second call changes nothing).
    void UI();
};

// The process-wide record.
Mode& GlobalMode();

// A 1 px label as a grey line.
// The pressed picture gets the red frame, the other none.
void ChangeMode(int id);
// "确定": keeps the choice when remembered, opens the chosen window (its guide the first time)
// and hides this one; without a choice it says "请先选择要使用的模式".
void ClickConfirmButton();

// The real-time picture of the installation; a built-in placeholder is written there when the
// file is missing, so a user may replace it.
inline constexpr const char* kRealTimeModePicture = "./config/background/real_time_trans.png";

} // namespace tolvi
