/*
 * Builds four windows, hidden at first, that change an account's password, e-mail or mobile number
 * or apply for its deletion, and handles their buttons. A handler reads its fields, refuses bad
 * input with a message box, calls the account service and waits, and changes settings only after a
 * reply without error. Three windows need a code first: the request stores an identifier, which
 * the confirmation sends back with the typed code. A new e-mail or mobile number goes straight
 * into the local settings, while a password change or deletion shows a box whose closing runs the
 * logout. InitAccount must run before the handlers.
 */
#include "ui/key/my_tab/account_windows.h"

#include "api/zelquorn_account.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "ui/login/login.h"
#include "ui/login/session.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/static/images.h"
#include "ui/static/styles.h"
#include "ui/windows/handoff.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <functional>

namespace tolvi {

// Replaced only by a successful request; after a failed one the confirmation still sends the
// earlier identifier.
std::string AccountCodeIdentifier;
int AccountCodeWay = 0;

namespace {

constexpr const char* kCodeButtonText = "获取验证码";
constexpr int kCountdownSeconds = 60;

// Read when a countdown starts, so a new step applies to later countdowns and not to one already
// running.
std::chrono::milliseconds g_countdownStep{1000};

// The text is returned as typed, without trimming, so that the checks see white space at the ends
// as well.
std::string TextOf(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

// The pointer to member picks which URL to read, so one helper serves all the calls. The lambda
// returns by value, which gives the caller its own copy.
std::string DictUrl(std::string DictInfoConfig::*field)
{
    return GlobalDictInfoConfig.Read([field](const DictInfoConfig& c) { return c.*field; });
}

// The window is not deleted on close, only hidden, so the same object is shown again later, with
// any text that a handler did not clear.
QWidget* AccountWindow(const QString& title)
{
    auto* window = new QWidget();
    window->setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    window->setFixedSize(CustomResize(400, 180));
    window->setWindowTitle(title);
    window->setWindowIcon(AppIcon());
    window->setCursor(AppCursor());
    // arg() fills in the font name before the button style is appended, so a percent sign in that
    // style cannot be taken for a placeholder. Child widgets inherit the sheet and need no style
    // of their own.
    window->setStyleSheet(QStringLiteral("QWidget {background: white; font: 10pt '%1'; color: #5B8FF9;}"
                                         "QLineEdit {background: transparent; border-width: 0px 0px 2px 0px; "
                                         "border-style: solid; border-color: #5B8FF9;}"
                                         "QLineEdit:focus {border-style: dashed;}")
                              .arg(AppFontFamily()) +
                          BlueButtonStyle());
    return window;
}

void Label(QWidget* parent, const QString& text, double x, double y, double w, double h)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(CustomSetGeometry(x, y, w, h));
}

QLineEdit* Field(QWidget* parent, double x, double y, double w, double h, bool password = false)
{
    auto* edit = new QLineEdit(parent);
    edit->setGeometry(CustomSetGeometry(x, y, w, h));
    edit->setCursor(EditCursor());
    if (password) {
        edit->setEchoMode(QLineEdit::Password);
    }
    return edit;
}

// The window is the context of the connection, which therefore ends with it. The handler takes no
// argument, and Qt drops the checked flag of the signal.
QPushButton* Button(QWidget* parent, const QString& text, double x, double y, double w, double h,
                    void (*handler)())
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(CustomSetGeometry(x, y, w, h));
    button->setCursor(HideCursor());
    QObject::connect(button, &QPushButton::clicked, parent, handler);
    return button;
}

// Centred in the 400 wide window: 150 to the left, 100 for the button, 150 to the right.
QPushButton* ConfirmButton(QWidget* parent, void (*handler)())
{
    return Button(parent, QStringLiteral("确认修改"), 150, 120, 100, 30, handler);
}

QPushButton* CodeButton(QWidget* parent, void (*handler)())
{
    return Button(parent, QString::fromUtf8(kCodeButtonText), 280, 55, 100, 25, handler);
}

// The countdown of a code button: disabled now, then 60, 59, ..., 1 one step apart, then enabled
// with its own text again. The timer is a child of the button and dies with it.
void StartCountdown(QPushButton* button)
{
    // Only the state changes here; the button keeps its text until the first tick, one step later.
    button->setEnabled(false);
    auto* timer = new QTimer(button);
    timer->setInterval(static_cast<int>(g_countdownStep.count()));
    // The count is shared because the lambda's captures are const: an int captured by value could
    // not be lowered from tick to tick.
    auto left = std::make_shared<int>(kCountdownSeconds);
    QObject::connect(timer, &QTimer::timeout, button, [button, timer, left] {
        // The first tick shows 60 and leaves 59. The 60th finds 1, lowers it to 0 and falls
        // through, so the button is restored in that same tick, 60 steps after the start.
        if (*left > 0) {
            button->setText(QString::number(*left));
            --*left;
            if (*left > 0) {
                return;
            }
        }
        // deleteLater() acts only when control is back in the event loop, so the timer is stopped
        // first and cannot tick again before that.
        timer->stop();
        timer->deleteLater();
        button->setText(QString::fromUtf8(kCodeButtonText));
        button->setEnabled(true);
    });
    timer->start();
}

// Returns void so that a handler can report and leave in one statement, "return Fail(...)".
void Fail(const char* title, const std::string& text)
{
    CreateMessageBox(std::string(title), text);
}

// The check of one field of the code windows; true when it passed.
bool Checked(const char* title, const std::string& text, const char* empty, const char* space)
{
    // Tested first so that an empty field gets its own message. White space is refused rather than
    // trimmed, so the user sees why the input was not accepted.
    if (text.empty()) {
        Fail(title, empty);
        return false;
    }
    if (HasAccountWhitespace(text)) {
        Fail(title, space);
        return false;
    }
    return true;
}

// The success box of a change that ends the login: closing it in any way logs out.
void LogoutBox(const QString& title, const QString& text, void (*todo)())
{
    QMessageBox* box = MessageBox();
    // Nobody keeps a pointer to the box, so it has to delete itself.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(title);
    box->setText(text);
    box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    // The logout hangs on finished and not on the button, because a dialog emits finished for
    // Escape and the title bar's close as well. The service has already made the change, so there
    // is no way to cancel here.
    QObject::connect(box, &QMessageBox::finished, box, [todo] { todo(); });
    ShowMessageBox(box);
}

// The logout shared by a password change and a deletion application, after the window's own
// fields were cleared and the window closed.
void LogoutAfterAccountChange()
{
    // The user name, e-mail and mobile number stay; only what could sign in again is cleared. The
    // save below is needed too, or the old tokens and password would remain in the stored
    // settings.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
        c.UserToken.clear();
        c.RefreshToken.clear();
        c.Password.clear();
    });
    SaveLocalYamlConfig();
    // The settings window's close saves the settings; it copies the record before it returns, and
    // the record is then emptied in one step under its lock, so no save sees half of it.
    handoff::CloseSettingWindow();
    // Must stay after the close above: emptied earlier, the record would be saved blank over the
    // user's settings.
    GlobalUserConfig.Set(UserConfig{});
    Login& login = GlobalLogin();
    // The pointer is null when no login window exists; the remaining windows are hidden all the
    // same.
    if (login.Window) {
        login.PasswordText->clear();
        login.Window->show();
    }
    handoff::HideTranslationWindow();
    handoff::HideRangeFrame();
}

// A code request of the three code windows; on success the identifier is kept and the countdown
// starts.
bool RequestCode(bool byEmail, const std::string& target, const char* purpose, QPushButton* button)
{
    const std::string user = GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.User; });
    const auto reply =
        byEmail ? api::TolviSendCodeKeyEmail(DictUrl(&DictInfoConfig::TolviSendEmail), user, target, purpose)
                : api::TolviSendCodeKeyMsm(DictUrl(&DictInfoConfig::TolviSendMsm), user, target, purpose);
    // A failure changes nothing: the identifier stays and the button remains enabled, so the user
    // can try again at once.
    if (reply.error) {
        Fail("发送失败", reply.error.Text());
        return false;
    }
    AccountCodeIdentifier = reply.value.Result.Identifier;
    CreateMessageBox(std::string("发送成功"),
                     Error::FormatV(byEmail ? "验证码已发送至邮箱 %v, 请查阅邮件获取"
                                            : "验证码已发送至手机号 %v, 请查阅短信获取",
                                    target));
    StartCountdown(button);
    return true;
}

// Read afresh for each call, so a token renewed since the windows were built is the one sent.
std::string UserToken()
{
    return GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.UserToken; });
}

void ModifyPasswordUI()
{
    ModifyPassword& w = GlobalModifyPassword();
    w.Window = AccountWindow(QStringLiteral("修改密码"));
    Label(w.Window, QStringLiteral("新密码:"), 20, 20, 50, 20);
    w.PasswordText1 = Field(w.Window, 100, 15, 280, 25, true);
    Label(w.Window, QStringLiteral("确认新密码:"), 20, 65, 80, 20);
    w.PasswordText2 = Field(w.Window, 100, 60, 280, 25, true);
    w.ConfirmButton = ConfirmButton(w.Window, &ClickModifyPasswordButton);
}

void ModifyEmailUI()
{
    ModifyEmail& w = GlobalModifyEmail();
    w.Window = AccountWindow(QStringLiteral("修改邮箱"));
    Label(w.Window, QStringLiteral("要修改/绑定的邮箱:"), 20, 20, 150, 20);
    w.EmailText = Field(w.Window, 150, 15, 230, 25);
    Label(w.Window, QStringLiteral("新邮箱的验证码:"), 20, 65, 150, 20);
    w.CodeKeyText = Field(w.Window, 150, 60, 230, 25);
    // Created after the field because it covers the field's right end: x 280 to 380 of 150 to 380.
    // A later sibling lies on top, so the button gets the clicks there.
    w.SendCodeKeyButton = CodeButton(w.Window, &ClickSendEmailCodeKeyButton);
    w.ConfirmButton = ConfirmButton(w.Window, &ClickModifyEmailButton);
}

void ModifyMobileUI()
{
    ModifyMobile& w = GlobalModifyMobile();
    w.Window = AccountWindow(QStringLiteral("修改手机号"));
    Label(w.Window, QStringLiteral("要修改/绑定的手机:"), 20, 20, 150, 20);
    w.MobileText = Field(w.Window, 150, 15, 230, 25);
    Label(w.Window, QStringLiteral("新手机的验证码:"), 20, 65, 150, 20);
    w.CodeKeyText = Field(w.Window, 150, 60, 230, 25);
    w.SendCodeKeyButton = CodeButton(w.Window, &ClickSendMobileCodeKeyButton);
    w.ConfirmButton = ConfirmButton(w.Window, &ClickModifyMobileButton);
}

void DelAccountUI()
{
    DelAccount& w = GlobalDelAccount();
    w.Window = AccountWindow(QStringLiteral("申请注销账户"));
    // The group makes the two choices exclusive. Neither is checked at first, so checkedId() is -1
    // until the user picks one.
    w.Group = new QButtonGroup(w.Window);
    auto* email = new QRadioButton(QStringLiteral(" 邮箱验证"), w.Window);
    email->setGeometry(CustomSetGeometry(40, 25, 100, 20));
    auto* mobile = new QRadioButton(QStringLiteral(" 手机号验证"), w.Window);
    mobile->setGeometry(CustomSetGeometry(170, 25, 100, 20));
    // These ids are the cases of the switch in ClickSendCodeKeyButton; change both together.
    w.Group->addButton(email, 1);
    w.Group->addButton(mobile, 2);
    Label(w.Window, QStringLiteral("验证码:"), 20, 65, 150, 20);
    w.CodeKeyText = Field(w.Window, 80, 60, 300, 25);
    w.SendCodeKeyButton = CodeButton(w.Window, &ClickSendCodeKeyButton);
    w.ConfirmButton = ConfirmButton(w.Window, &ClickDelAccountButton);
}

} // namespace

// The record holds only guarded pointers: they are null before InitAccount and become null again
// if a widget is destroyed.
ModifyPassword& GlobalModifyPassword()
{
    static ModifyPassword w;
    return w;
}

ModifyEmail& GlobalModifyEmail()
{
    static ModifyEmail w;
    return w;
}

ModifyMobile& GlobalModifyMobile()
{
    static ModifyMobile w;
    return w;
}

DelAccount& GlobalDelAccount()
{
    static DelAccount w;
    return w;
}

void InitAccount()
{
    // The password window stands for all four, since they are built together; a second call would
    // otherwise replace the pointers and leave the first windows behind.
    if (GlobalModifyPassword().Window) {
        return;
    }
    ModifyPasswordUI();
    ModifyEmailUI();
    ModifyMobileUI();
    DelAccountUI();
}

void ClickModifyPasswordButton()
{
    ModifyPassword& w = GlobalModifyPassword();
    const std::string first = TextOf(w.PasswordText1);
    const std::string second = TextOf(w.PasswordText2);
    const char* title = "修改密码失败";
    // Whitespace is refused before the two entries are compared.
    if (Error err = CheckAccountInput(first, second, "密码不能为空", "密码不能含有空字符")) {
        return Fail(title, err.Text());
    }
    if (first != second) {
        return Fail(title, "两次输入的密码不一致");
    }
    // The two entries are equal by now, so sending the first is enough.
    const auto reply = api::TolviModifyPasswordInLogin(DictUrl(&DictInfoConfig::ModifyPasswordWithToken),
                                                       UserToken(), first);
    if (reply.error) {
        return Fail(title, reply.error.Text());
    }
    // The fields and the window stay as they are until this box is closed; ModifySuccessTodo then
    // clears them.
    LogoutBox(QStringLiteral("修改密码成功"),
              QStringLiteral("修改成功啦, 将会退出登录, 请使用新密码重新登陆"), &ModifySuccessTodo);
}

void ClickSendEmailCodeKeyButton()
{
    ModifyEmail& w = GlobalModifyEmail();
    const std::string email = TextOf(w.EmailText);
    if (Checked("发送失败", email, "邮箱不能为空", "邮箱不能含有空字符")) {
        // The result is not needed here, as RequestCode has already told the user how it went.
        RequestCode(true, email, CodeKeyPurpose::ModifyEmail, w.SendCodeKeyButton);
    }
}

void ClickModifyEmailButton()
{
    ModifyEmail& w = GlobalModifyEmail();
    const std::string email = TextOf(w.EmailText);
    const std::string code = TextOf(w.CodeKeyText);
    const char* title = "修改失败";
    // Both fields are tested for being empty before either is tested for white space: "a b" with
    // no code reports the missing code.
    if (email.empty()) {
        return Fail(title, "邮箱不能为空");
    }
    if (code.empty()) {
        return Fail(title, "验证码不能为空");
    }
    if (HasAccountWhitespace(email)) {
        return Fail(title, "邮箱不能含有空字符");
    }
    if (HasAccountWhitespace(code)) {
        return Fail(title, "验证码不能含有空字符");
    }
    const auto reply = api::TolviUserModifyEmail(DictUrl(&DictInfoConfig::TolviModifyEmail), UserToken(),
                                                 email, code, AccountCodeIdentifier);
    if (reply.error) {
        return Fail(title, reply.error.Text());
    }
    CreateMessageBox("修改成功", "修改邮箱成功");
    // Written only after the service accepted the change. ClickSendCodeKeyButton later sends the
    // deletion code to this stored address.
    GlobalLocalYamlConfig.Update([&email](LocalYamlConfig& c) { c.Email = email; });
    SaveLocalYamlConfig();
    w.EmailText->clear();
    w.CodeKeyText->clear();
    w.Window->close();
    // The label text is HTML, so the address is escaped; a "<" or "&" in it would otherwise be
    // read as markup.
    handoff::SetMyTabEmailLabel(
        Error::FormatV("<b style=\"color: black\">邮&nbsp;&nbsp;&nbsp;&nbsp;箱:</b>&nbsp;&nbsp;&nbsp;%v",
                       QString::fromStdString(email).toHtmlEscaped().toStdString()));
}

void ClickSendMobileCodeKeyButton()
{
    ModifyMobile& w = GlobalModifyMobile();
    const std::string mobile = TextOf(w.MobileText);
    if (Checked("发送失败", mobile, "手机号不能为空", "手机号不能含有空字符")) {
        RequestCode(false, mobile, CodeKeyPurpose::ModifyMobile, w.SendCodeKeyButton);
    }
}

void ClickModifyMobileButton()
{
    ModifyMobile& w = GlobalModifyMobile();
    const std::string mobile = TextOf(w.MobileText);
    const std::string code = TextOf(w.CodeKeyText);
    const char* title = "修改失败";
    // The checks run in the same order as in ClickModifyEmailButton: empty fields first, then
    // white space.
    if (mobile.empty()) {
        return Fail(title, "手机号不能为空");
    }
    if (code.empty()) {
        return Fail(title, "验证码不能为空");
    }
    if (HasAccountWhitespace(mobile)) {
        return Fail(title, "手机号不能含有空字符");
    }
    if (HasAccountWhitespace(code)) {
        return Fail(title, "验证码不能含有空字符");
    }
    const auto reply = api::TolviUserModifyMobile(DictUrl(&DictInfoConfig::TolviModifyMobile), UserToken(),
                                                  mobile, code, AccountCodeIdentifier);
    if (reply.error) {
        return Fail(title, reply.error.Text());
    }
    CreateMessageBox("修改成功", "修改手机号成功");
    // The stored number is also the target of a later deletion code sent by SMS.
    GlobalLocalYamlConfig.Update([&mobile](LocalYamlConfig& c) { c.Mobile = mobile; });
    SaveLocalYamlConfig();
    w.MobileText->clear();
    w.CodeKeyText->clear();
    w.Window->close();
    handoff::SetMyTabMobileLabel(
        Error::FormatV("<b style=\"color: black\">手机号:</b>&nbsp;&nbsp;&nbsp;%v",
                       QString::fromStdString(mobile).toHtmlEscaped().toStdString()));
}

void ClickSendCodeKeyButton()
{
    DelAccount& w = GlobalDelAccount();
    // One snapshot serves both the test for an empty address and the request, so the two cannot
    // see different values.
    const LocalYamlConfig local = GlobalLocalYamlConfig.Snapshot();
    switch (w.Group->checkedId()) {
    case 1:
        if (local.Email.empty()) {
            return Fail("发送失败", "账号未绑定过邮箱");
        }
        // The way is set only on success, which keeps it paired with the identifier. After an
        // e-mail code and a failed SMS request, it is still 1 and the identifier is still that of
        // the e-mail.
        if (RequestCode(true, local.Email, CodeKeyPurpose::DelAccount, w.SendCodeKeyButton)) {
            AccountCodeWay = 1;
        }
        return;
    case 2:
        if (local.Mobile.empty()) {
            return Fail("发送失败", "账号未绑定过手机号");
        }
        if (RequestCode(false, local.Mobile, CodeKeyPurpose::DelAccount, w.SendCodeKeyButton)) {
            AccountCodeWay = 2;
        }
        return;
    // Reached with -1, when neither choice is checked.
    default:
        return Fail("发送失败", "请先选择验证方式");
    }
}

void ClickDelAccountButton()
{
    DelAccount& w = GlobalDelAccount();
    const std::string code = TextOf(w.CodeKeyText);
    const char* title = "注销失败";
    if (code.empty()) {
        return Fail(title, "验证码不能为空");
    }
    if (HasAccountWhitespace(code)) {
        return Fail(title, "验证码不能含有空字符");
    }
    const LocalYamlConfig local = GlobalLocalYamlConfig.Snapshot();
    // The way of the last code request counts, not the radio button checked now.
    const std::string email = AccountCodeWay == 1 ? local.Email : std::string();
    // At most one target is filled: way 2 gives an empty e-mail and the stored number, way 0
    // leaves both empty.
    const std::string mobile = AccountCodeWay == 2 ? local.Mobile : std::string();
    const auto reply = api::TolviUserDelAccount(DictUrl(&DictInfoConfig::TolviApplyDelAccount),
                                                local.UserToken, email, mobile, code, AccountCodeIdentifier);
    if (reply.error) {
        return Fail(title, reply.error.Text());
    }
    LogoutBox(QStringLiteral("申请注销账号成功"),
              QString::fromStdString(Error::FormatV(
                  "你的账号将在[%v]左右执行删除, 结束此窗口会立即登出账户\n\n正式执行删除前如有登录行为, "
                  "则视为取消注销申请\n\n正式执行删除前无账号登录操作, 届时会删除账号所有配置, 不可再恢复",
                  reply.value.Result.DelTime)),
              &DelAccountTodo);
}

void ModifySuccessTodo()
{
    ModifyPassword& w = GlobalModifyPassword();
    // Cleared explicitly because closing only hides the window, and the new password would still
    // be in it when it is next shown.
    w.PasswordText1->clear();
    w.PasswordText2->clear();
    w.Window->close();
    LogoutAfterAccountChange();
}

void DelAccountTodo()
{
    DelAccount& w = GlobalDelAccount();
    w.CodeKeyText->clear();
    w.Window->close();
    LogoutAfterAccountChange();
}

void ShowAccountWindow(const std::string& which)
{
    QWidget* window = nullptr;
    if (which == "ModifyPassword") {
        window = GlobalModifyPassword().Window;
    } else if (which == "ModifyEmail") {
        window = GlobalModifyEmail().Window;
    } else if (which == "ModifyMobile") {
        window = GlobalModifyMobile().Window;
    } else if (which == "DelAccount") {
        window = GlobalDelAccount().Window;
    }
    // Null for an unknown name and also before InitAccount has built the windows; the call then
    // does nothing.
    if (window == nullptr) {
        return;
    }
    // Shown first, because a hidden window cannot be activated. The other two calls bring forward
    // a window that was already open.
    window->show();
    window->activateWindow();
    window->raise();
}

void SetCountdownStep(std::chrono::milliseconds step)
{
    g_countdownStep = step;
}

} // namespace tolvi
