/*
 * Runs the one account window that serves both registration and password reset and then hands back
 * to the login window. Its state sits in the single Register object: the purpose (SendCodeKeyType)
 * picks the title and confirm handler, the way (VerifyCodeKeyType) picks the mobile or e-mail row.
 * UI has to build the widgets first; way and purpose are set next, and showing the window makes
 * RegisterShowEvent apply them. A successful code request stores CodeKeyIdentifier, without which
 * neither confirm handler goes on to the service. Success and closing both end in RegisterReset,
 * so the next opening has to set way and purpose again.
 */
#include "ui/register/register.h"

#include "api/zelquorn_account.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "ui/login/login.h"
#include "ui/login/session.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/static/images.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace tolvi {

namespace {

constexpr const char* kAccent = "#FF79BC";
// The two ways of receiving a code, as stored in VerifyCodeKeyType and compared by exact text. Any
// other value, the empty one included, counts as no way chosen.
constexpr const char* kMobile = "Mobile";
constexpr const char* kEmail = "Email";

// The confirm button's current click connection. RegisterShowEvent drops it before making the next
// one; without that, each refresh would add a handler and one click would send several requests.
QMetaObject::Connection g_confirm;

std::string TextOf(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

// Coordinates are in the window's 360 by 250 layout and go through CustomSetGeometry. A label
// spans x 15 to 65 and its field, from RowField with the same y, 75 to 330.
QLabel* RowLabel(QWidget* parent, const QString& text, double y)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(CustomSetGeometry(15, y, 50, 30));
    return label;
}

QLineEdit* RowField(QWidget* parent, const QString& placeholder, double y)
{
    auto* edit = new QLineEdit(parent);
    edit->setGeometry(CustomSetGeometry(75, y, 255, 30));
    edit->setPlaceholderText(placeholder);
    edit->setCursor(EditCursor());
    return edit;
}

// The button's own style sheet wins over the transparent QPushButton rule that UI sets on the
// window, so these buttons get a half-transparent white face.
QPushButton* WhiteButton(QWidget* parent, const QString& text, const QRect& geometry, int points)
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(geometry);
    button->setCursor(HideCursor());
    button->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 0.5); color: %1; font: %2pt '%3';")
                              .arg(QLatin1String(kAccent))
                              .arg(points)
                              .arg(AppFontFamily()));
    return button;
}

// Returns void so that a handler can report and leave in one statement, as in "return Fail(...)".
void Fail(const char* title, const std::string& text)
{
    CreateMessageBox(std::string(title), text);
}

// The check of one way's field: the way's own texts, or no error when no way is chosen.
bool WayFieldEmpty(const Register& r)
{
    if (r.VerifyCodeKeyType == kMobile) {
        return r.MobileText->text().isEmpty();
    }
    if (r.VerifyCodeKeyType == kEmail) {
        return r.EmailText->text().isEmpty();
    }
    return false;
}

// Both callers run this after WayFieldEmpty, so an empty field has been reported before whitespace
// is looked for.
bool WayFieldHasWhitespace(const Register& r)
{
    if (r.VerifyCodeKeyType == kMobile) {
        return HasAccountWhitespace(TextOf(r.MobileText));
    }
    if (r.VerifyCodeKeyType == kEmail) {
        return HasAccountWhitespace(TextOf(r.EmailText));
    }
    return false;
}

// Anything but mobile gives the e-mail text. That is right because callers ask only once
// WayFieldEmpty has returned true, which takes a chosen way; WaySpaceText relies on
// WayFieldHasWhitespace in the same manner.
const char* WayEmptyText(const Register& r)
{
    return r.VerifyCodeKeyType == kMobile ? "手机号不能为空" : "邮箱不能为空";
}

const char* WaySpaceText(const Register& r)
{
    return r.VerifyCodeKeyType == kMobile ? "手机号不能含有空字符" : "邮箱不能含有空字符";
}

// A failed code request offers the other way. The purpose stays: a password reset that falls
// back to the e-mail code is still a reset.
void OfferOtherWay(const std::string& error, const char* text, const char* button, const char* way)
{
    QMessageBox* box = MessageBox();
    // The box frees itself when it closes, so no owner has to keep track of it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("发送验证码失败"));
    // The text is a format whose %v takes the error's message.
    box->setText(QString::fromStdString(Error::FormatV(text, error)));
    QPushButton* accept = box->addButton(QString::fromUtf8(button), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // The box is the connection's context, so the handler goes away with it. The lambda keeps the
    // bare pointer in way, which may be used after this function has returned; pass a string of
    // static lifetime, as kMobile and kEmail are.
    QObject::connect(accept, &QPushButton::clicked, box, [way] {
        Register& r = GlobalRegister();
        // Wrapped in std::string to compare the characters; two const char pointers would compare
        // addresses.
        if (std::string(way) == kEmail) {
            r.MobileLabel->hide();
            r.MobileText->hide();
            r.EmailText->clear();
        } else {
            r.EmailLabel->hide();
            r.EmailText->hide();
            r.MobileText->clear();
        }
        // A code typed for the failed way is dropped, since the other way will send its own.
        r.CodeKeyText->clear();
        r.VerifyCodeKeyType = way;
        // The window is already open and gets no new show event, so the newly chosen row is made
        // visible by this call.
        RegisterShowEvent();
    });
    ShowMessageBox(box);
}

// After a registration or reset: back to the login window with the account filled in.
void BackToLogin(const std::string& user, const std::string& password)
{
    Register& r = GlobalRegister();
    // With the identifier gone, both confirm handlers refuse until a new code has been requested.
    r.CodeKeyIdentifier.clear();
    Login& login = GlobalLogin();
    if (login.Window) {
        login.UserText->setText(QString::fromStdString(user));
        login.PasswordText->setText(QString::fromStdString(password));
    }
    r.Window->hide();
    if (login.Window) {
        login.Window->show();
    }
    // Hiding a widget sends no close event, so RegisterCloseEvent does not run on this path and
    // the reset has to be called here.
    RegisterReset();
}

} // namespace

void RegisterWindow::showEvent(QShowEvent* event)
{
    // Way and purpose must be set before the window is shown, because they are read during this
    // event.
    QWidget::showEvent(event);
    RegisterShowEvent();
}

void RegisterWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    RegisterCloseEvent();
}

void RegisterWindow::keyPressEvent(QKeyEvent* event)
{
    // The click goes through the button, so Return runs whichever handler the current purpose has
    // connected.
    if (event->key() == Qt::Key_Return) {
        if (Register& r = GlobalRegister(); r.ConfirmButton) {
            r.ConfirmButton->click();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

Register& GlobalRegister()
{
    static Register r;
    return r;
}

// Builds the window once; later calls return at once and keep the widgets and their connections.
// The confirm button gets no handler here, as that depends on the purpose.
void Register::UI()
{
    if (Window) {
        return;
    }
    const QString family = AppFontFamily();
    Window = new RegisterWindow();
    Window->setFixedSize(CustomResize(360, 250));
    Window->setWindowIcon(AppIcon());
    Window->setCursor(AppCursor());
    // Set on the window, the sheet reaches its child widgets too. %1 is the font family; %2, the
    // accent colour, is used for both text and underline.
    Window->setStyleSheet(
        QStringLiteral("QWidget {background: white; font: 10pt '%1'; color: %2;}"
                       "QLineEdit {background: transparent; font-weight: bold; "
                       "border-width: 0px 0px 2px 0px; border-style: solid; border-color: %2;}"
                       "QLineEdit:focus {border-style: dashed;}"
                       "QPushButton {background: transparent; border: none;}"
                       "QLabel {background: transparent;}")
            .arg(family, QLatin1String(kAccent)));

    auto* background = new QLabel(Window);
    background->setGeometry(CustomSetGeometry(0, 0, 360, 250));
    background->setPixmap(CreatePixmap(QStringLiteral("./config/background/register.png"),
                                       StaticResourcePath(QStringLiteral("background/register.png")), 360,
                                       250, true));
    background->setScaledContents(true);
    // Siblings stack in order of creation: the veil comes after the picture and before the rows,
    // so it pales the picture and leaves the controls clear.
    auto* veil = new QLabel(Window);
    veil->setGeometry(CustomSetGeometry(0, 0, 360, 250));
    veil->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 0.8);"));

    RowLabel(Window, QStringLiteral("用户名:"), 10);
    UserText = RowField(Window, QStringLiteral("请输入用户名"), 10);
    RowLabel(Window, QStringLiteral("密  码:"), 50);
    PasswordText = RowField(Window, {}, 50);
    PasswordText->setEchoMode(QLineEdit::Password);

    EyesButton = new QPushButton(Window);
    EyesButton->setGeometry(CustomSetGeometry(305, 50, 30, 30));
    EyesButton->setIcon(ClosedEyesIcon(30));
    EyesButton->setIconSize(CustomResize(20, 20));
    EyesButton->setCursor(HideCursor());
    // Without focus, a click on the eye leaves the cursor in the field being typed in.
    EyesButton->setFocusPolicy(Qt::NoFocus);
    QObject::connect(EyesButton, &QPushButton::clicked, Window, &ClickRegisterEyesButton);

    // The mobile and e-mail rows share y 90, so at most one of them may be visible at a time.
    MobileLabel = RowLabel(Window, QStringLiteral("手机号:"), 90);
    MobileText = RowField(Window, QStringLiteral("请输入绑定的手机号"), 90);
    EmailLabel = RowLabel(Window, QStringLiteral("邮  箱:"), 90);
    EmailText = RowField(Window, QStringLiteral("请输入绑定的邮箱"), 90);
    // The casts give the braced list a single element type. The explicit hide matters: children
    // that were not hidden would appear together with the window.
    for (QWidget* w : {static_cast<QWidget*>(MobileLabel.data()), static_cast<QWidget*>(MobileText.data()),
                       static_cast<QWidget*>(EmailLabel.data()), static_cast<QWidget*>(EmailText.data())}) {
        w->hide();
    }

    RowLabel(Window, QStringLiteral("验证码:"), 130);
    CodeKeyText = RowField(Window, QStringLiteral("请输入验证码"), 130);
    // Lies over the right end of the code field: x 205 plus width 125 ends at 330, where the field
    // (75 plus 255) ends too. Created after the field, it is on top and gets the clicks.
    SendCodeKeyButton =
        WhiteButton(Window, QStringLiteral("获取验证码"), CustomSetGeometry(205, 125, 125, 25), 10);
    QObject::connect(SendCodeKeyButton, &QPushButton::clicked, Window, &ClickRegisterSendCodeKeyButton);
    ConfirmButton = WhiteButton(Window, QStringLiteral("确定"), CustomSetGeometry(140, 190, 80, 35), 15);

    QWidget::setTabOrder(UserText, PasswordText);
    QWidget::setTabOrder(PasswordText, MobileText);
    QWidget::setTabOrder(PasswordText, EmailText);
    QWidget::setTabOrder(EmailText, CodeKeyText);
    QWidget::setTabOrder(CodeKeyText, UserText);
}

// Brings rows, title and confirm action in line with way and purpose. It leaves typed text alone
// and may be repeated freely: showEvent, ShowRegisterWindow and OfferOtherWay all call it.
void RegisterShowEvent()
{
    Register& r = GlobalRegister();
    if (!r.Window) {
        return;
    }
    const bool email = r.VerifyCodeKeyType == kEmail;
    const bool mobile = r.VerifyCodeKeyType == kMobile;
    r.EmailLabel->setVisible(email);
    r.EmailText->setVisible(email);
    r.MobileLabel->setVisible(mobile);
    r.MobileText->setVisible(mobile);

    // Exactly one confirm action at a time.
    QObject::disconnect(g_confirm);
    // A purpose that is neither of the two leaves the confirm button without a handler.
    if (r.SendCodeKeyType == CodeKeyPurpose::Register) {
        r.Window->setWindowTitle(QStringLiteral("账号注册"));
        r.PasswordText->setPlaceholderText(QStringLiteral("请输入要注册的密码"));
        g_confirm = QObject::connect(r.ConfirmButton, &QPushButton::clicked, r.Window, &ClickRegister);
    } else if (r.SendCodeKeyType == CodeKeyPurpose::ModifyPassword) {
        r.Window->setWindowTitle(QStringLiteral("修改密码"));
        r.PasswordText->setPlaceholderText(QStringLiteral("请输入要修改的新密码"));
        g_confirm =
            QObject::connect(r.ConfirmButton, &QPushButton::clicked, r.Window, &ClickRegisterModifyPassword);
    }
}

// Forgets way and purpose along with the typed text, so a password does not stay in the hidden
// window.
void RegisterReset()
{
    Register& r = GlobalRegister();
    if (!r.Window) {
        return;
    }
    r.MobileLabel->hide();
    r.MobileText->hide();
    r.EmailLabel->hide();
    r.EmailText->hide();
    r.VerifyCodeKeyType.clear();
    r.SendCodeKeyType.clear();
    for (QLineEdit* edit : {r.UserText.data(), r.PasswordText.data(), r.EmailText.data(), r.MobileText.data(),
                            r.CodeKeyText.data()}) {
        edit->clear();
    }
}

void RegisterCloseEvent()
{
    RegisterReset();
    Register& r = GlobalRegister();
    r.Window->hide();
    if (Login& login = GlobalLogin(); login.Window) {
        login.Window->show();
    }
}

// Reports the first check that fails, and only then sends. With no way chosen the field checks
// pass and neither request is made.
void ClickRegisterSendCodeKeyButton()
{
    const Register& r = GlobalRegister();
    const std::string user = TextOf(r.UserText);
    if (user.empty()) {
        return Fail("发送失败", "用户名不能为空");
    }
    if (WayFieldEmpty(r)) {
        return Fail("发送失败", WayEmptyText(r));
    }
    if (HasAccountWhitespace(user)) {
        return Fail("发送失败", "用户名不能含有空字符");
    }
    if (WayFieldHasWhitespace(r)) {
        return Fail("发送失败", WaySpaceText(r));
    }
    if (r.VerifyCodeKeyType == kMobile) {
        SendCodeKeyByMobile(user, TextOf(r.MobileText));
    } else if (r.VerifyCodeKeyType == kEmail) {
        SendCodeKeyByEmail(user, TextOf(r.EmailText));
    }
}

void SendCodeKeyByMobile(const std::string& user, const std::string& mobile)
{
    Register& r = GlobalRegister();
    const std::string url = GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.TolviSendMsm; });
    const auto reply = api::TolviSendCodeKeyMsm(url, user, mobile, r.SendCodeKeyType);
    if (reply.error) {
        return OfferOtherWay(reply.error.Text(), "%v\n\n可尝试使用邮箱的方式获取验证码", "换邮箱注册",
                             kEmail);
    }
    // Stored on success only. The confirm handlers send it back with the typed code.
    r.CodeKeyIdentifier = reply.value.Result.Identifier;
    CreateMessageBox(std::string("发送成功"),
                     Error::FormatV("验证码已发送至手机号 %v, 请查阅短信获取", mobile));
}

void SendCodeKeyByEmail(const std::string& user, const std::string& email)
{
    Register& r = GlobalRegister();
    const std::string url =
        GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.TolviSendEmail; });
    const auto reply = api::TolviSendCodeKeyEmail(url, user, email, r.SendCodeKeyType);
    if (reply.error) {
        return OfferOtherWay(reply.error.Text(), "%v\n\n可尝试使用手机号的方式获取验证码", "换手机号注册",
                             kMobile);
    }
    r.CodeKeyIdentifier = reply.value.Result.Identifier;
    CreateMessageBox(std::string("发送成功"), Error::FormatV("验证码已发送至邮箱 %v, 请查阅邮件获取", email));
}

// Stops at the first failing check, with missing input tested before whitespace: a user name "a b"
// with an empty code reports the empty code, not the space.
void ClickRegister()
{
    const Register& r = GlobalRegister();
    const std::string user = TextOf(r.UserText);
    const std::string password = TextOf(r.PasswordText);
    const std::string code = TextOf(r.CodeKeyText);
    const char* title = "注册失败";
    if (r.CodeKeyIdentifier.empty()) {
        return Fail(title, "请先获取验证码");
    }
    if (user.empty() || password.empty()) {
        return Fail(title, "用户名或密码不能为空");
    }
    if (WayFieldEmpty(r)) {
        return Fail(title, WayEmptyText(r));
    }
    if (code.empty()) {
        return Fail(title, "验证码不能为空");
    }
    if (HasAccountWhitespace(user) || HasAccountWhitespace(password)) {
        return Fail(title, "用户名或密码不能含有空字符");
    }
    if (WayFieldHasWhitespace(r)) {
        return Fail(title, WaySpaceText(r));
    }
    if (HasAccountWhitespace(code)) {
        return Fail(title, "验证码不能含有空字符");
    }
    // Only the chosen way's field goes out, whatever the hidden one holds.
    const std::string mobile = r.VerifyCodeKeyType == kMobile ? TextOf(r.MobileText) : std::string();
    const std::string email = r.VerifyCodeKeyType == kEmail ? TextOf(r.EmailText) : std::string();
    const std::string url =
        GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.TolviRegister; });
    const auto reply = api::TolviUserRegister(url, user, password, mobile, email, code, r.CodeKeyIdentifier);
    if (reply.error) {
        return Fail(title, reply.error.Text());
    }
    CreateMessageBox("注册成功", "注册成功啦, 直接登录吧");
    // The strings were copied from the fields at the top, so they outlive the clearing that
    // BackToLogin does through RegisterReset.
    BackToLogin(user, password);
}

// Unlike ClickRegister, this neither checks nor sends the mobile or e-mail field; the request
// carries the code, its identifier and the kind of way.
void ClickRegisterModifyPassword()
{
    const Register& r = GlobalRegister();
    const std::string user = TextOf(r.UserText);
    const std::string password = TextOf(r.PasswordText);
    const std::string code = TextOf(r.CodeKeyText);
    const char* title = "修改密码失败";
    if (r.CodeKeyIdentifier.empty()) {
        return Fail(title, "请先获取验证码");
    }
    if (user.empty() || password.empty()) {
        return Fail(title, "用户名或密码不能为空");
    }
    if (code.empty()) {
        return Fail(title, "验证码不能为空");
    }
    if (HasAccountWhitespace(user) || HasAccountWhitespace(password)) {
        return Fail(title, "用户名或密码不能含有空字符");
    }
    if (HasAccountWhitespace(code)) {
        return Fail(title, "验证码不能含有空字符");
    }
    // 1 stands for a code sent by mobile, 0 for every other case.
    const int type = r.VerifyCodeKeyType == kMobile ? 1 : 0;
    const std::string url =
        GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.TolviModifyPassword; });
    const auto reply = api::TolviModifyPassword(url, user, password, code, r.CodeKeyIdentifier, type);
    if (reply.error) {
        return Fail(title, reply.error.Text());
    }
    CreateMessageBox("修改密码成功", "修改成功啦, 直接登录吧");
    BackToLogin(user, password);
    // The old token pair must not sign the next start in again.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
        c.UserToken.clear();
        c.RefreshToken.clear();
    });
    // Follows the update, so the emptied tokens are what gets saved.
    SaveLocalYamlConfig();
}

void ClickRegisterEyesButton()
{
    Register& r = GlobalRegister();
    // The same 30 that ClosedEyesIcon was given in UI.
    ToggleEyes(r.PasswordText, r.EyesButton, 30);
}

// Stores the way without refreshing the window, so call it before ShowRegisterWindow; otherwise
// neither row shows.
void SetVerifyCodeKeyType(const std::string& way)
{
    GlobalRegister().VerifyCodeKeyType = way;
}

void ShowRegisterWindow(const std::string& purpose)
{
    Register& r = GlobalRegister();
    if (!r.Window) {
        return;
    }
    // Set before show, whose show event already reads it. The second RegisterShowEvent below is
    // harmless, as it replaces the connection instead of adding one.
    r.SendCodeKeyType = purpose;
    r.Window->show();
    r.Window->activateWindow();
    r.Window->raise();
    // Shown already (a second click), the show event does not come again.
    RegisterShowEvent();
}

} // namespace tolvi
