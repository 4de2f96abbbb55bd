#pragma once

// The account windows of a signed-in user, opened from the settings window's account page:
// change the password, change or bind the e-mail address or the mobile number, and apply for the
// deletion of the account. The code buttons count 60 s down after a code was sent. A password
// change and a deletion application end the login once their success box is closed.
//
//   InitAccount();                          // the window builder, once, hidden
//   ShowAccountWindow("ModifyEmail");       // the account page's buttons

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <string>

class QButtonGroup;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tolvi {

struct ModifyPassword {
    QPointer<QWidget> Window;
    QPointer<QLineEdit> PasswordText1;
    QPointer<QLineEdit> PasswordText2;
    QPointer<QPushButton> ConfirmButton;
};

struct ModifyEmail {
    QPointer<QWidget> Window;
    QPointer<QLineEdit> EmailText;
    QPointer<QLineEdit> CodeKeyText;
    QPointer<QPushButton> SendCodeKeyButton;
    QPointer<QPushButton> ConfirmButton;
};

struct ModifyMobile {
    QPointer<QWidget> Window;
    QPointer<QLineEdit> MobileText;
    QPointer<QLineEdit> CodeKeyText;
    QPointer<QPushButton> SendCodeKeyButton;
    QPointer<QPushButton> ConfirmButton;
};

struct DelAccount {
    QPointer<QWidget> Window;
    QPointer<QButtonGroup> Group; // id 1: e-mail, id 2: mobile
    QPointer<QLineEdit> CodeKeyText;
    QPointer<QPushButton> SendCodeKeyButton;
    QPointer<QPushButton> ConfirmButton;
};

ModifyPassword& GlobalModifyPassword();
ModifyEmail& GlobalModifyEmail();
ModifyMobile& GlobalModifyMobile();
DelAccount& GlobalDelAccount();

// Shared by the three code windows (GUI thread): the identifier of the last code requested in any
// of them, and how the last deletion code was sent (1 e-mail, 2 SMS, 0 before any).
extern std::string AccountCodeIdentifier;
extern int AccountCodeWay;

// Builds the four windows once (GUI thread).
void InitAccount();

// The handlers (GUI thread; each service call waits for the answer).
void ClickModifyPasswordButton();
void ClickSendEmailCodeKeyButton();
void ClickModifyEmailButton();
void ClickSendMobileCodeKeyButton();
void ClickModifyMobileButton();
void ClickSendCodeKeyButton();
void ClickDelAccountButton();
// The logout after a password change or a deletion application.
void ModifySuccessTodo();
void DelAccountTodo();

// "ModifyPassword", "ModifyEmail", "ModifyMobile" or "DelAccount": shows and activates that window.
void ShowAccountWindow(const std::string& which);

// Test seam: the step of the code countdown (1 s).
void SetCountdownStep(std::chrono::milliseconds step);

} // namespace tolvi
