#pragma once

// The login window: the first window the user sees. It signs in by account and password or by
// mobile and SMS code (the session in session.h does the work), opens the registration and
// password reset, and is shown again after a failed login and after a logout.
//
//   GlobalLogin().UI();               // the window builder, once
//   GlobalLogin().Window->show();     // start-up

#include "ui/screen/screen.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QIcon;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMessageBox;
class QMouseEvent;
class QPushButton;
class QSplashScreen;

namespace tolvi {

struct LoginInput;

// The frameless window: dragged with the left button; Return starts a login.
class LoginWindow : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(LoginWindow)

public:
    LoginWindow() = default;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    WindowDrag m_drag;
};

struct Login {
    QPointer<LoginWindow> Window;
    QPointer<QLineEdit> UserText;
    QPointer<QLineEdit> PasswordText;
    QPointer<QPushButton> EyesButton;
    QPointer<QPushButton> LoginButton;
    QPointer<QSplashScreen> LoginSplashScreen;
    QPointer<QPushButton> SwitchLoginTypeButton;
    QPointer<QPushButton> SendCodeKeyButton;
    QPointer<QLineEdit> MobileText;
    QPointer<QLineEdit> CodeKeyText;
    QPointer<QMessageBox> SelectMessage;
    QPointer<QCheckBox> AutoLoginBox;
    QPointer<QPushButton> MinimizeButton;
    QPointer<QPushButton> CloseButton;
    QPointer<QPushButton> RegisterButton;
    QPointer<QPushButton> ForgetPasswordButton;
    QPointer<QLabel> VersionLabel;

    // Builds the hidden window, its splash screen and the verification-way box, and connects the
    // handlers (GUI thread; a second call changes nothing).
    void UI();
};

// The process-wide record.
Login& GlobalLogin();

// What the fields hold now (GUI thread).
LoginInput CurrentLoginInput();

// The handlers (GUI thread).
// Shows the login window at start-up, centred on the primary screen as its splash. Placed before
// it shows: a window the window manager places reads as at 0,0 until it is mapped, and a box about
// it that opens meanwhile (the update box) would go to the screen that holds 0,0.
void ShowLoginWindowAtStart();
void ClickLogin();                // starts a login with the fields' contents
void SwitchLoginType();           // password mode <-> SMS mode, field contents kept
void ClickEyesButton();           // shows or hides the password
void ClickRegisterButton();       // "注册"
void ClickForgetPasswordButton(); // "忘记密码"
void ClickCloseButton();          // hides the tray icon and leaves the event loop

// The eye button of a password field (here and in the registration window): shows or hides the
// password and swaps the eye icon (`iconSize` design pixels).
void ToggleEyes(QLineEdit* field, QPushButton* eyes, int iconSize);
QIcon ClosedEyesIcon(int iconSize);

} // namespace tolvi
