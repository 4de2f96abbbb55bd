#pragma once

// The registration and password-reset window, opened from the login window with a purpose
// ("Register" or "ModifyPassword") and a verification way ("Mobile" or "Email"). It asks the
// account service for a code, then registers or resets; on success the login window comes back
// with the account name and password filled in. Every handler runs on the GUI thread and waits
// for the service.
//
//   GlobalRegister().UI();                       // the window builder, once, hidden
//   SetVerifyCodeKeyType("Email");               // the login window's way box
//   ShowRegisterWindow("ModifyPassword");        // "忘记密码"

#include <QPointer>
#include <QWidget>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tolvi {

// Return clicks "确定"; closing goes back to the login window.
class RegisterWindow : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(RegisterWindow)

public:
    RegisterWindow() = default;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

struct Register {
    QPointer<RegisterWindow> Window;
    QPointer<QLineEdit> UserText;
    QPointer<QLineEdit> PasswordText;
    QPointer<QPushButton> EyesButton;
    QPointer<QLineEdit> MobileText;
    QPointer<QLabel> MobileLabel;
    QPointer<QLineEdit> EmailText;
    QPointer<QLabel> EmailLabel;
    QPointer<QLineEdit> CodeKeyText;
    QPointer<QPushButton> SendCodeKeyButton;
    QPointer<QPushButton> ConfirmButton;
    std::string CodeKeyIdentifier; // of the last successful code request; kept until a success
    std::string SendCodeKeyType;   // the purpose: "Register" or "ModifyPassword"
    std::string VerifyCodeKeyType; // the way: "Mobile" or "Email"

    // Builds the hidden window (GUI thread; a second call changes nothing).
    void UI();
};

Register& GlobalRegister();

// The handlers (GUI thread).
void RegisterShowEvent(); // the rows, title and confirm action of the current purpose and way
void RegisterReset();
void RegisterCloseEvent();
void ClickRegisterSendCodeKeyButton();
void SendCodeKeyByMobile(const std::string& user, const std::string& mobile);
void SendCodeKeyByEmail(const std::string& user, const std::string& email);
void ClickRegister();               // "确定" of a registration
void ClickRegisterModifyPassword(); // "确定" of a password reset
void ClickRegisterEyesButton();

// The hand-offs of the login window.
void SetVerifyCodeKeyType(const std::string& way);
void ShowRegisterWindow(const std::string& purpose);

} // namespace tolvi
