/*
 * Builds the login window, its splash screen and its dialogs, and turns clicks and keys into calls
 * on the session. UI() creates the widgets once, stores them in the record that GlobalLogin()
 * returns, and last of all hands the session a LoginView. From then on the session, on its own
 * thread, shows and hides the window and splash through that view, and each such change is queued
 * to the GUI thread. The handlers here read the fields or swap the two login modes, which share
 * one strip of the window. UI() has to run before the other handlers, since they use its widgets.
 */
#include "ui/login/login.h"

#include "core/config/local_yaml_config.h"
#include "core/version.h"
#include "ui/login/session.h"
#include "ui/message/message.h"
#include "ui/offline_model/offline_model.h"
#include "ui/platform/compositing.h"
#include "ui/screen/placement.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSplashScreen>
#include <QTimer>
#include <QWindow>

#include <chrono>

namespace tolvi {

namespace {

constexpr const char* kAccent = "#FF79BC";
constexpr int kSplashWaitStepMs = 20;
constexpr int kSplashWaitMs = 5000;

// The path is relative, so it depends on the process's working directory.
QString FileOf(const QString& file)
{
    return QStringLiteral("./config/") + file;
}

// A picture of ./config at `size` design pixels (scaled by the screen).
QPixmap Picture(const QString& file, int width, int height)
{
    return CreatePixmap(FileOf(file), StaticResourcePath(file), width, height, true);
}

QIcon PictureIcon(const QString& file, int size)
{
    return CreateIcon(Picture(file, size, size));
}

// Icon button placed in design pixels. The picture is made `w` pixels square, so a caller that
// wants a smaller drawing resets the icon size afterwards, as UI() does for the eye button.
// NoFocus leaves the caret in the text field when the button is clicked.
QPushButton* TransparentButton(QWidget* parent, const QString& iconFile, double x, double y, double w,
                               double h)
{
    auto* button = new QPushButton(parent);
    button->setGeometry(CustomSetGeometry(x, y, w, h));
    button->setIcon(PictureIcon(iconFile, static_cast<int>(w)));
    button->setIconSize(CustomResize(w, h));
    button->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    button->setCursor(HideCursor());
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// With an empty `style` the button gets no sheet of its own and takes the QPushButton rule from
// the window's sheet; this is how the login and register buttons get their 15pt accent look.
QPushButton* TextButton(QWidget* parent, const QString& text, double x, double y, double w, double h,
                        const QString& style = {})
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(CustomSetGeometry(x, y, w, h));
    if (!style.isEmpty()) {
        button->setStyleSheet(style);
    }
    button->setCursor(HideCursor());
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// One input line, 315 by 30 design pixels, filled with the stored `text`. Masking is left to the
// caller: UI() sets the password echo mode after this returns.
QLineEdit* Field(QWidget* parent, const QString& placeholder, const std::string& text, double x, double y)
{
    auto* edit = new QLineEdit(parent);
    edit->setGeometry(CustomSetGeometry(x, y, 315, 30));
    edit->setPlaceholderText(placeholder);
    edit->setText(QString::fromStdString(text));
    edit->setCursor(EditCursor());
    return edit;
}

// Paints the logo at the left of a white strip, which leaves the right side free for the message
// that ShowSplashNow() aligns there.
QSplashScreen* BuildSplash()
{
    const QSize size = CustomResize(250, 50);
    QPixmap canvas(size);
    // A new QPixmap holds undefined pixels, so it is filled before anything is drawn. The block
    // below then ends the painter before the pixmap is passed to the splash.
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPixmap logo = Picture(QStringLiteral("icon/logo.ico"), 50, 50);
        painter.drawPixmap(QRect(QPoint(0, 0), CustomResize(50, 50)), logo);
    }
    auto* splash = new QSplashScreen(canvas, Qt::WindowStaysOnTopHint);
    splash->setStyleSheet(QStringLiteral("font: 15pt '%1';").arg(AppFontFamily()));
    splash->setWindowIcon(AppIcon());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // Subtracting the strip's own centre turns the screen's centre into a top-left corner. On
        // a 1920x1080 screen at 0,0 with an unscaled 250x50 strip: (959,539) - (124,24) =
        // (835,515).
        splash->move(area.center() - QRect(QPoint(0, 0), size).center());
    }
    return splash;
}

// Set while a hidden splash waits to be on the screen before it goes (see HideSplashNow).
bool g_splashLeaving = false;

// Hides the splash once the window manager has put it on the screen. A splash hidden before the
// manager has mapped it (a login on a fast network ends within milliseconds) is mapped by mutter
// all the same, and stays over the working window with a stale picture, since the toolkit takes
// it for hidden. A few seconds at most: a manager that never maps it leaves nothing to hide.
void HideSplashNow()
{
    QSplashScreen* splash = GlobalLogin().LoginSplashScreen.data();
    if (splash == nullptr) {
        return;
    }
    // Visible is only what the toolkit was asked for; exposed means the window system has really
    // put the window on the screen. The splash can be hidden at once if it is exposed, or if it
    // was not visible in the first place.
    const bool shown = splash->windowHandle() != nullptr && splash->windowHandle()->isExposed();
    if (!splash->isVisible() || shown) {
        g_splashLeaving = false;
        splash->hide();
        return;
    }
    // A wait is already running, so a second request needs no timer of its own. ClickLoginButton()
    // asks for the hide both before and after the login.
    if (g_splashLeaving) {
        return;
    }
    g_splashLeaving = true;
    // The splash is the timer's parent and also the context of the connection, so the callback
    // cannot run after the splash is gone.
    auto* wait = new QTimer(splash);
    wait->setInterval(kSplashWaitStepMs);
    // The steady clock keeps the limit right when the system time is changed. At 20 ms a step,
    // 5000 ms allows about 250 checks.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSplashWaitMs);
    QObject::connect(wait, &QTimer::timeout, splash, [splash, wait, until] {
        const bool exposed = splash->windowHandle() != nullptr && splash->windowHandle()->isExposed();
        // The wait ends when the flag was cleared elsewhere, when the splash is exposed, or when
        // time is up. Only the last two hide the splash: a cleared flag means it was shown again
        // or is hidden already, so the timer just removes itself.
        if (!g_splashLeaving || exposed || std::chrono::steady_clock::now() >= until) {
            wait->deleteLater();
            if (g_splashLeaving) {
                g_splashLeaving = false;
                splash->hide();
            }
        }
    });
    wait->start();
}

void ShowSplashNow()
{
    // Cancels a hide that is still waiting. Without this, the timer of an earlier login would take
    // down the splash that is being shown now.
    g_splashLeaving = false;
    if (QSplashScreen* splash = GlobalLogin().LoginSplashScreen.data()) {
        splash->show();
        splash->raise();
        splash->showMessage(QStringLiteral("栗糕翻译器登录中..."), Qt::AlignRight | Qt::AlignVCenter,
                            QColor(kAccent));
    }
}

// The login task's view of this window: every change is queued to the GUI thread.
LoginView MakeView(QWidget* window)
{
    auto onWindow = [window](std::function<void()> fn) { return [window, fn] { RunOnGui(window, fn); }; };
    LoginView view;
    view.ShowSplash = onWindow(&ShowSplashNow);
    view.HideSplash = onWindow(&HideSplashNow);
    view.ShowWindow = onWindow([window] {
        window->show();
        window->activateWindow();
        window->raise();
    });
    view.HideWindow = onWindow([window] { window->hide(); });
    return view;
}

// Shared path of registration and password reset; only `purpose` differs. exec() runs its own
// event loop until the box closes, so the chosen button has already set the verification type by
// the time the registration window is asked to open.
void OpenRegister(const char* purpose)
{
    // A click right after the start may come before the registration window is built.
    handoff::EnsureWindowsBuilt();
    Login& login = GlobalLogin();
    if (login.SelectMessage) {
        login.SelectMessage->exec();
    }
    // Without the registration window in this build the login window stays, so the user is never
    // left without a window.
    if (handoff::ShowRegisterWindow.IsSet()) {
        login.Window->hide();
    }
    handoff::ShowRegisterWindow(purpose);
}

} // namespace

// WA_Moved is set once a widget has been given an explicit position, so a window that was already
// placed keeps its place. UI() must have run before, as Window is used without a test.
void ShowLoginWindowAtStart()
{
    QWidget* window = GlobalLogin().Window;
    if (!window->testAttribute(Qt::WA_Moved)) {
        CentreOnScreenOf(window, nullptr);
    }
    window->show();
}

// The window has no title bar, so these three handlers do the dragging. The press records the
// window's position, moves ask m_drag for a new one, and the release ends the drag. An empty
// target means there is nothing to move. Each event still goes on to QWidget.
void LoginWindow::mousePressEvent(QMouseEvent* event)
{
    m_drag.Press(event, pos());
    QWidget::mousePressEvent(event);
}

void LoginWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (const std::optional<QPoint> to = m_drag.Target(event)) {
        QWidgetSafeMove(this, *to);
    }
    QWidget::mouseMoveEvent(event);
}

void LoginWindow::mouseReleaseEvent(QMouseEvent* event)
{
    m_drag.Release(event);
    QWidget::mouseReleaseEvent(event);
}

// A line edit passes Return on to its parent, so the key starts a login from the fields too. It
// goes through click(), which does nothing on a disabled button and otherwise takes the same path
// as the mouse.
void LoginWindow::keyPressEvent(QKeyEvent* event)
{
    // The main Return key only: the keypad's Enter is Qt::Key_Enter and does nothing here.
    if (event->key() == Qt::Key_Return) {
        if (Login& login = GlobalLogin(); login.LoginButton) {
            login.LoginButton->click();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

// Created on the first call and kept until the process ends. The members are QPointers, so each
// reads as null before UI() has run and again after its widget is destroyed.
Login& GlobalLogin()
{
    static Login login;
    return login;
}

void Login::UI()
{
    if (Window) {
        return;
    }
    // One snapshot fills the fields and the checkbox, so they all show the same state of the
    // settings.
    const LocalYamlConfig local = GlobalLocalYamlConfig.Snapshot();
    const QString family = AppFontFamily();

    Window = new LoginWindow();
    Window->setWindowFlags(Qt::FramelessWindowHint);
    UseTranslucentBackground(Window);
    Window->setFixedSize(CustomResize(500, 566));
    Window->setWindowTitle(QStringLiteral("栗糕翻译器"));
    Window->setWindowIcon(AppIcon());
    Window->setCursor(AppCursor());
    // The two-argument arg() replaces both markers in one pass, so a percent sign in the font name
    // cannot be taken for a marker. Widgets with their own sheet below override these rules.
    Window->setStyleSheet(
        QStringLiteral("QWidget {font: 11pt '%1';}"
                       "QLineEdit {background: transparent; font-weight: bold; color: %2; "
                       "border-width: 0px 0px 2px 0px; border-style: solid; border-color: %2;}"
                       "QLineEdit:focus {border-style: dashed;}"
                       "QPushButton {background: transparent; border: none; color: %2; font: 15pt '%1';}"
                       "QCheckBox {color: %2; font: 10pt '%1';}")
            .arg(family, QLatin1String(kAccent)));

    // Child widgets created later lie above earlier ones. The background therefore comes first and
    // the panel second; created after the fields, they would cover them.
    auto* background = new QLabel(Window);
    background->setGeometry(CustomSetGeometry(0, 0, 500, 566));
    background->setPixmap(Picture(QStringLiteral("background/login.png"), 500, 566));
    background->setScaledContents(true);

    auto* panel = new QLabel(Window);
    panel->setGeometry(CustomSetGeometry(60, 355, 400, 211));
    panel->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0.9); border: 2px solid %1; "
                                        "border-radius: 15px;")
                             .arg(QLatin1String(kAccent)));

    auto* logo = new QLabel(Window);
    logo->setGeometry(CustomSetGeometry(140, 365, 35, 35));
    logo->setPixmap(Picture(QStringLiteral("icon/logo.ico"), 35, 35));
    logo->setStyleSheet(QStringLiteral("background: transparent;"));

    auto* title = new QLabel(QStringLiteral("栗糕翻译器"), Window);
    title->setGeometry(CustomSetGeometry(190, 370, 250, 30));
    title->setStyleSheet(QStringLiteral("background: transparent; color: %1; font: bold 20pt '%2';")
                             .arg(QLatin1String(kAccent), family));

    MinimizeButton = TransparentButton(Window, QStringLiteral("icon/minimize_pink.png"), 400, 365, 20, 20);
    QObject::connect(MinimizeButton, &QPushButton::clicked, Window,
                     [] { GlobalLogin().Window->showMinimized(); });
    CloseButton = TransparentButton(Window, QStringLiteral("icon/close_pink.png"), 430, 365, 20, 20);
    QObject::connect(CloseButton, &QPushButton::clicked, Window, &ClickCloseButton);

    UserText = Field(Window, QStringLiteral("请输入账号:"), local.User, 100, 400);
    // Lies exactly where the account field does, at 100,400, as the SMS code field does with the
    // password field at 100,445. One field of each pair is hidden; the window starts in password
    // mode, matching the initial value of IsMobileLogin.
    MobileText = Field(Window, QStringLiteral("请输入手机号:"), local.Mobile, 100, 400);
    MobileText->hide();

    // Reaches over the end of the first field: the field spans x 100 to 415 and this button 320 to
    // 420. It must stay above the field to receive clicks.
    SwitchLoginTypeButton =
        TextButton(Window, QStringLiteral("短信验证码登录"), 320, 405, 100, 20,
                   QStringLiteral("font: 10pt '%1'; background: transparent; border: none;").arg(family));
    QObject::connect(SwitchLoginTypeButton, &QPushButton::clicked, Window, &SwitchLoginType);

    PasswordText = Field(Window, QStringLiteral("请输入密码:"), local.Password, 100, 445);
    PasswordText->setEchoMode(QLineEdit::Password);
    CodeKeyText = Field(Window, QStringLiteral("请输入短信验证码:"), {}, 100, 445);
    CodeKeyText->hide();

    EyesButton = TransparentButton(Window, QStringLiteral("icon/close_eyes.png"), 380, 435, 50, 50);
    // Halves the drawn icon to 25 while the button keeps its 50 by 50 click area.
    EyesButton->setIconSize(CustomResize(25, 25));
    QObject::connect(EyesButton, &QPushButton::clicked, Window, &ClickEyesButton);

    SendCodeKeyButton = TextButton(Window, QStringLiteral("获取验证码"), 335, 440, 80, 25,
                                   QStringLiteral("font: 10pt '%1'; background: rgba(255, 255, 255, 0.5); "
                                                  "border: 1px solid %2;")
                                       .arg(family, QLatin1String(kAccent)));
    SendCodeKeyButton->hide();
    QObject::connect(SendCodeKeyButton, &QPushButton::clicked, Window,
                     [] { ClickSendCodeKeyButton(GlobalLogin().MobileText->text().toStdString()); });

    AutoLoginBox = new QCheckBox(QStringLiteral("下次自动登录"), Window);
    AutoLoginBox->setGeometry(CustomSetGeometry(100, 480, 150, 15));
    AutoLoginBox->setChecked(local.AutoLogin);
    AutoLoginBox->setCursor(HideCursor());
    AutoLoginBox->setFocusPolicy(Qt::NoFocus);
    // Uses clicked, which setChecked() does not emit, so only a real click writes the setting. It
    // is saved at once and does not wait for a successful login.
    QObject::connect(AutoLoginBox, &QCheckBox::clicked, Window, [](bool checked) {
        GlobalLocalYamlConfig.Update([checked](LocalYamlConfig& c) { c.AutoLogin = checked; });
        SaveLocalYamlConfig();
    });

    ForgetPasswordButton =
        TextButton(Window, QStringLiteral("忘记密码"), 360, 480, 60, 15,
                   QStringLiteral("font: 10pt '%1'; background: transparent; border: none;").arg(family));
    QObject::connect(ForgetPasswordButton, &QPushButton::clicked, Window, &ClickForgetPasswordButton);

    LoginButton = TextButton(Window, QStringLiteral("登录"), 190, 500, 50, 35);
    QObject::connect(LoginButton, &QPushButton::clicked, Window, &ClickLogin);
    RegisterButton = TextButton(Window, QStringLiteral("注册"), 280, 500, 50, 35);
    QObject::connect(RegisterButton, &QPushButton::clicked, Window, &ClickRegisterButton);

    VersionLabel = new QLabel(QStringLiteral("版本: %1   更新时间: %2")
                                  .arg(QLatin1String(kAppVersion), QLatin1String(kAppBuildDate)),
                              Window);
    VersionLabel->setGeometry(CustomSetGeometry(80, 540, 380, 15));
    VersionLabel->setAlignment(Qt::AlignCenter);
    VersionLabel->setStyleSheet(QStringLiteral("background: transparent; color: %1; font: 10pt '%2';")
                                    .arg(QLatin1String(kAccent), family));

    // Each mode gets its own closed pair, so Tab moves between the two visible fields and does not
    // leave them.
    QWidget::setTabOrder(UserText, PasswordText);
    QWidget::setTabOrder(PasswordText, UserText);
    QWidget::setTabOrder(MobileText, CodeKeyText);
    QWidget::setTabOrder(CodeKeyText, MobileText);
    // The caret starts in the first empty field, so that a returning user whose account is kept
    // types the password where it belongs. Set here: with the closed tab loops above, Qt would
    // otherwise give the window's first activation to the password field whatever it holds.
    (!UserText->text().isEmpty() && PasswordText->text().isEmpty() ? PasswordText : UserText)->setFocus();

    LoginSplashScreen = BuildSplash();

    SelectMessage = MessageBox();
    SelectMessage->setWindowTitle(QStringLiteral("选择验证方式"));
    SelectMessage->setText(QStringLiteral("请选择注册或修改密码时要使用的验证方式"));
    QPushButton* mobile = SelectMessage->addButton(QStringLiteral("手机号"), QMessageBox::ActionRole);
    QPushButton* email = SelectMessage->addButton(QStringLiteral("邮箱"), QMessageBox::ActionRole);
    QObject::connect(mobile, &QPushButton::clicked, SelectMessage,
                     [] { handoff::SetVerifyCodeKeyType(std::string("Mobile")); });
    QObject::connect(email, &QPushButton::clicked, SelectMessage,
                     [] { handoff::SetVerifyCodeKeyType(std::string("Email")); });

    // Comes last, when the window and splash exist. Until this call the session holds empty
    // functions, which it skips.
    SetLoginView(MakeView(Window));
}

// Reads the fields of both modes whichever is visible; the login function that runs later takes
// the pair it needs. Without a window the strings are empty, and the session's input check rejects
// them.
LoginInput CurrentLoginInput()
{
    const Login& login = GlobalLogin();
    LoginInput input;
    if (login.Window) {
        input.User = login.UserText->text().toStdString();
        input.Password = login.PasswordText->text().toStdString();
        input.Mobile = login.MobileText->text().toStdString();
        input.CodeKey = login.CodeKeyText->text().toStdString();
    }
    return input;
}

// The fields are read here, on the GUI thread, and the login gets copies. Typing after the click
// does not alter a login that has started.
void ClickLogin()
{
    StartLogin(CurrentLoginInput());
}

void SwitchLoginType()
{
    Login& login = GlobalLogin();
    const bool mobile = !IsMobileLogin.load();
    IsMobileLogin.store(mobile);
    // The caption names the mode a click would lead to, not the current one. In SMS mode it
    // therefore offers the password login.
    login.SwitchLoginTypeButton->setText(mobile ? QStringLiteral("账号密码登录")
                                                : QStringLiteral("短信验证码登录"));
    login.UserText->setVisible(!mobile);
    login.PasswordText->setVisible(!mobile);
    login.EyesButton->setVisible(!mobile);
    login.MobileText->setVisible(mobile);
    login.CodeKeyText->setVisible(mobile);
    login.SendCodeKeyButton->setVisible(mobile);
    // The switch button lies over the first field: keep it on top of whichever field is shown.
    login.SwitchLoginTypeButton->raise();
    login.SendCodeKeyButton->raise();
}

// The echo mode itself is the state, so no separate flag can drift from what the field shows. A
// masked field goes with the closed eye, a readable one with the open eye.
void ToggleEyes(QLineEdit* field, QPushButton* eyes, int iconSize)
{
    if (field->echoMode() == QLineEdit::Password) {
        field->setEchoMode(QLineEdit::Normal);
        eyes->setIcon(PictureIcon(QStringLiteral("icon/open_eyes.png"), iconSize));
    } else {
        field->setEchoMode(QLineEdit::Password);
        eyes->setIcon(PictureIcon(QStringLiteral("icon/close_eyes.png"), iconSize));
    }
}

// The icon that matches a masked field, for setting up an eye button before ToggleEyes() has been
// called.
QIcon ClosedEyesIcon(int iconSize)
{
    return PictureIcon(QStringLiteral("icon/close_eyes.png"), iconSize);
}

void ClickEyesButton()
{
    Login& login = GlobalLogin();
    // 50 is the size TransparentButton() first made this picture in, so the swapped icon has the
    // same resolution; the button still draws it at 25.
    ToggleEyes(login.PasswordText, login.EyesButton, 50);
}

void ClickRegisterButton()
{
    OpenRegister("Register");
}

void ClickForgetPasswordButton()
{
    OpenRegister("ModifyPassword");
}

// exit(0) makes the event loop return and does not end the process on the spot, so the code after
// exec() still runs.
void ClickCloseButton()
{
    HideTrayIcon();
    QCoreApplication::exit(0);
}

} // namespace tolvi
