/*
 * Checks the account input rules, the sorting of errors into those worth another try, and the
 * behaviour of the login window. BuiltLogin() fills the local settings, builds the window once for
 * the whole program and hands the same window to each test that needs it, so a test that changes
 * the account or password field puts it back. A click or a key starts the login task, its boxes
 * are collected by a BoxCatcher while PumpUntil runs the event loop, and LoginInProgress tells
 * when the task has ended. The inputs used here end before a login succeeds, so the window stays
 * open from test to test.
 */
#include "core/config/local_yaml_config.h"
#include "core/model/flags.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/login/login.h"
#include "ui/login/session.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace tolvi {
namespace {

using test::BoxCatcher;
using test::PumpUntil;

// Returns the one login window, shown and in account mode, whichever test ran before. Being shown
// matters to the tests that ask isVisible() of its fields.
Login& BuiltLogin()
{
    // The initialiser of a static runs once, so the window is built a single time. The settings
    // are written before UI() because the fields take their first contents from them.
    static bool built = [] {
        GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
            c.User = "reader";
            c.Password = "kept secret";
            c.Mobile = "13800000000";
            c.AutoLogin = true;
        });
        GlobalLogin().UI();
        return true;
    }();
    (void)built;
    Login& login = GlobalLogin();
    // SwitchLoginType() only toggles, so it may be called here just when an earlier test has left
    // the window in SMS mode.
    if (IsMobileLogin.load()) {
        SwitchLoginType();
    }
    login.Window->show();
    return login;
}

// Waits for the login task started by a click to end.
bool LoginEnded()
{
    // The flag is also down before a login has begun, so the tests first wait for the box the
    // login shows and ask this afterwards.
    return PumpUntil([] { return !LoginInProgress.load(); });
}

// The check looks for empty fields first and whitespace second, and returns the text it was handed
// for the rule that failed. Tab, newline, form feed and carriage return count as whitespace, not
// just the space.
TEST(AccountInput, RefusesEmptyFieldsAndWhitespaceBeforeSending)
{
    const char* empty = "用户名或密码不能为空";
    const char* space = "用户名或密码不能含有空字符";
    struct Case {
        const char* first;
        const char* second;
        // A null here means that CheckAccountInput must return an Error that converts to false.
        // The accepted Chinese pair matters: 码 is E7 A0 81 in UTF-8, and a check that took single
        // bytes as Latin-1 would see a no-break space in A0.
        const char* error; // null: accepted
    } cases[] = {
        {"", "pw", empty},         {"user", "", empty},
        {"", "", empty},           {"a b", "pw", space},
        {"user", "p\tw", space},   {"user", "pw\n", space},
        {"u\fser", "pw", space},   {"user", "\rpw", space},
        {"用户", "密码", nullptr}, {"user", "p@ss-w0rd", nullptr},
    };
    for (const Case& c : cases) {
        const Error err = CheckAccountInput(c.first, c.second, empty, space);
        if (c.error == nullptr) {
            EXPECT_FALSE(err) << c.first << "/" << c.second;
        } else {
            EXPECT_EQ(err.Text(), c.error) << c.first << "/" << c.second;
            EXPECT_EQ(err.Kind(), ErrorKind::Invalid);
        }
    }
}

// Most rows share the text "x", so it is the kind that decides. Status errors also need their
// code: 502 is tried again and 404 is not. An empty body is retried, but a body that cannot be
// decoded is not.
TEST(AccountInput, OnlyTransportFailuresAreTriedAgain)
{
    struct Case {
        Error error;
        bool retried;
    } cases[] = {
        {Error("x", ErrorKind::Connect), true},
        {Error("x", ErrorKind::Timeout), true},
        {Error("调用超时, 请尝试重试", ErrorKind::TimeoutRewritten), true},
        {Error("x", ErrorKind::Resolve), true},
        {Error("x", ErrorKind::Tls), true},
        {Error("x", ErrorKind::EmptyBody), true},
        {Error("recv failure", ErrorKind::Other), true},
        {Error("错误的响应码: 502", ErrorKind::Status, 502), true},
        {Error("错误的响应码: 404", ErrorKind::Status, 404), false},
        {Error("用户名或密码错误", ErrorKind::Refused), false},
        {Error("内部错误, 参数缺失, 请尝试重新登陆", ErrorKind::Decode), false},
        {Error("x", ErrorKind::Invalid), false},
        {Error("x", ErrorKind::Cancelled), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsTransportFailure(c.error), c.retried)
            << c.error.Text() << " " << static_cast<int>(c.error.Kind());
    }
}

// Compares the built window with the settings that BuiltLogin() stored. It relies on the other
// tests having put the account and password back.
TEST(LoginWindow, IsBuiltFromTheLocalSettings)
{
    Login& login = BuiltLogin();
    EXPECT_EQ(login.Window->size(), QSize(500, 566));
    EXPECT_TRUE(login.Window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(login.Window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(login.UserText->text(), QStringLiteral("reader"));
    EXPECT_EQ(login.PasswordText->text(), QStringLiteral("kept secret"));
    // The stored password is filled in but stays masked until the eyes button is clicked.
    EXPECT_EQ(login.PasswordText->echoMode(), QLineEdit::Password);
    EXPECT_EQ(login.MobileText->text(), QStringLiteral("13800000000"));
    EXPECT_TRUE(login.AutoLoginBox->isChecked());
    EXPECT_EQ(login.UserText->placeholderText(), QStringLiteral("请输入账号:"));
    EXPECT_EQ(login.PasswordText->placeholderText(), QStringLiteral("请输入密码:"));
    EXPECT_EQ(login.LoginButton->text(), QStringLiteral("登录"));
    EXPECT_EQ(login.RegisterButton->text(), QStringLiteral("注册"));
    // The version and its date are spelled out here, so this line has to change together with the
    // label.
    EXPECT_EQ(login.VersionLabel->text(), QStringLiteral("版本: 6.1.3   更新时间: 2025-10-21"));
    EXPECT_EQ(login.LoginButton->geometry(), QRect(190, 500, 50, 35));

    // Tab goes from the account to the password and back.
    QApplication::setActiveWindow(login.Window);
    // Qt gives a widget the focus only in the active window, hence the activation first; without
    // it hasFocus() would stay false. The two Tabs then show that the order closes on these two
    // fields and passes over the buttons.
    login.UserText->setFocus();
    QTest::keyClick(login.UserText, Qt::Key_Tab);
    EXPECT_TRUE(login.PasswordText->hasFocus());
    QTest::keyClick(login.PasswordText, Qt::Key_Tab);
    EXPECT_TRUE(login.UserText->hasFocus());
}

// Switching hides one set of fields and shows the other without clearing either. Text is typed on
// both sides of the switch so that both directions are covered.
TEST(LoginWindow, SwitchingToSmsAndBackKeepsWhatWasTyped)
{
    Login& login = BuiltLogin();
    login.UserText->setText("typed-user");
    SwitchLoginType();
    EXPECT_TRUE(IsMobileLogin.load());
    EXPECT_EQ(login.SwitchLoginTypeButton->text(), QStringLiteral("账号密码登录"));
    EXPECT_FALSE(login.UserText->isVisible());
    EXPECT_FALSE(login.PasswordText->isVisible());
    EXPECT_FALSE(login.EyesButton->isVisible());
    // isVisible() is true only if the parents are shown as well, so these checks depend on
    // BuiltLogin() having shown the window.
    EXPECT_TRUE(login.MobileText->isVisible());
    EXPECT_TRUE(login.CodeKeyText->isVisible());
    EXPECT_TRUE(login.SendCodeKeyButton->isVisible());
    login.CodeKeyText->setText("123456");

    SwitchLoginType();
    EXPECT_FALSE(IsMobileLogin.load());
    EXPECT_EQ(login.SwitchLoginTypeButton->text(), QStringLiteral("短信验证码登录"));
    EXPECT_TRUE(login.UserText->isVisible());
    EXPECT_FALSE(login.CodeKeyText->isVisible());
    EXPECT_EQ(login.UserText->text(), QStringLiteral("typed-user"));
    EXPECT_EQ(login.CodeKeyText->text(), QStringLiteral("123456"));
    // The window is shared: later tests expect the account from the settings again.
    login.UserText->setText("reader");
}

TEST(LoginWindow, EyesButtonShowsAndHidesThePassword)
{
    Login& login = BuiltLogin();
    // The second click also brings back the masked state that the other tests start from.
    login.EyesButton->click();
    EXPECT_EQ(login.PasswordText->echoMode(), QLineEdit::Normal);
    login.EyesButton->click();
    EXPECT_EQ(login.PasswordText->echoMode(), QLineEdit::Password);
}

TEST(LoginWindow, ReturnStartsALoginButTheKeypadEnterDoesNot)
{
    Login& login = BuiltLogin();
    // With an empty account the login ends at the input check, so Return gives a box without
    // needing any service.
    login.UserText->clear();
    BoxCatcher boxes;

    QTest::keyClick(login.PasswordText, Qt::Key_Enter, Qt::KeypadModifier);
    // Nothing signals that a login did not start, so one started by mistake gets 50 ms to raise
    // its flag or its box.
    QTest::qWait(50);
    EXPECT_FALSE(LoginInProgress.load());
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.Seen.empty());

    QTest::keyClick(login.PasswordText, Qt::Key_Return);
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Seen.empty(); }));
    // The box can come before the task has ended. The next test must not meet a login still
    // running, since a second one returns at once.
    EXPECT_TRUE(LoginEnded());
    EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("登录失败"));
    EXPECT_EQ(boxes.Seen[0].text.trimmed(), QStringLiteral("用户名或密码不能为空"));
    EXPECT_TRUE(login.Window->isVisible());
    login.UserText->setText("reader");
}

// Each row picks a mode, fills that mode's two fields and expects the message belonging to it.
TEST(LoginWindow, RefusedInputShowsItsBoxAndSendsNothing)
{
    Login& login = BuiltLogin();
    struct Case {
        bool mobile;
        QString first;
        QString second;
        const char* text;
    } cases[] = {
        {false, "re ader", "pw", "用户名或密码不能含有空字符"},
        {true, "", "123456", "手机号或验证码不能为空"},
        {true, "138 0000", "123456", "手机号或验证码不能含有空字符"},
    };
    for (const Case& c : cases) {
        // Switches only when the row wants the other mode: here that is once, before the second
        // row, while the third stays in SMS mode.
        if (IsMobileLogin.load() != c.mobile) {
            SwitchLoginType();
        }
        (c.mobile ? login.MobileText : login.UserText)->setText(c.first);
        (c.mobile ? login.CodeKeyText : login.PasswordText)->setText(c.second);
        // A new catcher for each row, so that Seen[0] is the box of this click and not of the row
        // before.
        BoxCatcher boxes;
        login.LoginButton->click();
        ASSERT_TRUE(PumpUntil([&] { return !boxes.Seen.empty(); })) << c.text;
        // If the login of this row were still running, the click of the next row would do nothing
        // and its box would never come.
        ASSERT_TRUE(LoginEnded());
        EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("登录失败"));
        EXPECT_EQ(boxes.Seen[0].text.trimmed(), QString::fromUtf8(c.text));
    }
    if (IsMobileLogin.load()) {
        SwitchLoginType();
    }
    login.UserText->setText("reader");
    login.PasswordText->setText("kept secret");
}

TEST(LoginWindow, SmsCodeRequestRefusesEmptyAndWhitespaceMobiles)
{
    struct Case {
        const char* mobile;
        const char* text;
    } cases[] = {
        {"", "手机号不能为空"}, {"138 00000000", "手机号不能含有空字符"}, {"138\t0", "手机号不能含有空字符"}};
    for (const Case& c : cases) {
        BoxCatcher boxes;
        // Called directly on the test's thread, and the box is already recorded when it returns,
        // so no event loop has to run here.
        ClickSendCodeKeyButton(c.mobile);
        ASSERT_EQ(boxes.Seen.size(), 1u);
        EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("发送失败"));
        EXPECT_EQ(boxes.Seen[0].text.trimmed(), QString::fromUtf8(c.text));
    }
    // A refused request must leave no identifier behind, because an SMS login sends along whatever
    // is stored.
    EXPECT_EQ(LoginCodeIdentifier(), "");
}

TEST(Session, ASecondLoginWhileOneRunsReturnsAtOnce)
{
    BoxCatcher boxes;
    // Raised by hand to play a login that is still running.
    LoginInProgress.store(true);
    // Empty input would normally bring up the refusal box. That no box comes shows the flag is
    // tested before the input is.
    ClickLoginButton({});
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.Seen.empty());
    EXPECT_TRUE(LoginInProgress.load()) << "the running login's flag must stay";
    LoginInProgress.store(false);
}

TEST(Session, AnAutoLoginThatFailsShowsNoBoxAndLeavesTheWindowForTheNextClick)
{
    Login& login = BuiltLogin();
    // Without a stored refresh token there is nothing to renew from, so the auto-login fails.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.RefreshToken.clear(); });
    BoxCatcher boxes;
    StartAutoLogin();
    // Both flags have to be down: the auto-login mark and the login itself.
    ASSERT_TRUE(PumpUntil([] { return !IsAutoLogin.load() && !LoginInProgress.load(); }));
    QTest::qWait(50);
    EXPECT_TRUE(boxes.Seen.empty());
    EXPECT_TRUE(login.Window->isVisible());
}

} // namespace
} // namespace tolvi
