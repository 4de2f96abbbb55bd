#include "account_service.h"
#include "core/config/local_yaml_config.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/login/login.h"
#include "ui/register/register.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace tolvi {
namespace {

using test::AccountService;
using test::BoxCatcher;

// Both windows are needed: the registration window under test, and the login window that receives
// the name and password after a success.
class RegisterWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        GlobalLogin().UI();
        GlobalRegister().UI();
    }

    void TearDown() override
    {
        // The code identifier is cleared in a step of its own after the reset, so that a test
        // cannot start with the one from an earlier code request.
        Register& r = GlobalRegister();
        r.Window->hide();
        RegisterReset();
        r.CodeKeyIdentifier.clear();
    }

    // Opens the window as the login window does: the way first, then the purpose.
    static Register& Open(const std::string& way, const std::string& purpose)
    {
        SetVerifyCodeKeyType(way);
        ShowRegisterWindow(purpose);
        return GlobalRegister();
    }

    // Title and trimmed text joined by a slash, or an empty string if no box was caught; the case
    // without a way relies on the latter.
    static QString LastText(const BoxCatcher& boxes)
    {
        return boxes.Seen.empty() ? QString()
                                  : boxes.Seen.back().title + "/" + boxes.Seen.back().text.trimmed();
    }

    AccountService service;
};

// All empty checks come before the blank checks. With user "a b" and no mobile number the box
// complains about the missing number; once the number is "139 1", it complains about the blank in
// the name.
TEST_F(RegisterWindowTest, TheCodeRequestChecksItsFieldsInOrder)
{
    const struct {
        const char* way;
        const char* user;
        const char* mobile;
        const char* email;
        const char* box; // null: nothing shown
    } cases[] = {
        {"Mobile", "", "", "", "发送失败/用户名不能为空"},
        {"Mobile", "a b", "", "", "发送失败/手机号不能为空"},
        {"Email", "a b", "", "", "发送失败/邮箱不能为空"},
        {"Mobile", "a b", "139 1", "", "发送失败/用户名不能含有空字符"},
        {"Mobile", "user", "139\t1", "", "发送失败/手机号不能含有空字符"},
        {"Email", "user", "", "a@b\n", "发送失败/邮箱不能含有空字符"},
        {"", "user", "13900000000", "a@b", nullptr}, // no way chosen: nothing happens
    };
    for (const auto& c : cases) {
        // Each round opens the window anew with its own way, as the previous round ended in a
        // reset.
        Register& r = Open(c.way, "Register");
        r.UserText->setText(QString::fromUtf8(c.user));
        r.MobileText->setText(QString::fromUtf8(c.mobile));
        r.EmailText->setText(QString::fromUtf8(c.email));
        BoxCatcher boxes;
        r.SendCodeKeyButton->click();
        // A null box turns into an empty QString, which equals what LastText returns when nothing
        // was shown.
        EXPECT_EQ(LastText(boxes), c.box ? QString::fromUtf8(c.box) : QString()) << c.user << "/" << c.way;
        EXPECT_EQ(service.RequestCount(), 0u);
        RegisterReset();
    }
    // With no way chosen neither row shows, and "确定" asks for a code first.
    Register& r = Open("", "Register");
    EXPECT_FALSE(r.MobileText->isVisible());
    EXPECT_FALSE(r.EmailText->isVisible());
    BoxCatcher boxes;
    r.ConfirmButton->click();
    EXPECT_EQ(LastText(boxes), QStringLiteral("注册失败/请先获取验证码"));
}

// Covers the path from code request to login window, with two refused confirmations on the way:
// one stopped in the window, one rejected by the service.
TEST_F(RegisterWindowTest, RegistersByMobileAndSendsOnlyTheMobile)
{
    Register& r = Open("Mobile", "Register");
    EXPECT_EQ(r.Window->windowTitle(), QStringLiteral("账号注册"));
    EXPECT_EQ(r.PasswordText->placeholderText(), QStringLiteral("请输入要注册的密码"));
    EXPECT_TRUE(r.MobileText->isVisible());
    EXPECT_FALSE(r.EmailText->isVisible());
    EXPECT_EQ(r.Window->size(), QSize(360, 250));

    r.UserText->setText(QStringLiteral("newcomer"));
    r.PasswordText->setText(QStringLiteral("pw-1"));
    r.MobileText->setText(QStringLiteral("13900000001"));
    // Filled although its row is hidden: the text must appear neither in the code request nor in
    // the registration.
    r.EmailText->setText(QStringLiteral("hidden@zelquorn.test"));
    BoxCatcher boxes;
    r.SendCodeKeyButton->click();
    EXPECT_EQ(LastText(boxes), QStringLiteral("发送成功/验证码已发送至手机号 13900000001, 请查阅短信获取"));
    const auto sent = service.Bodies("/tolvi_user_v2/send_msm");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0],
              (nlohmann::json{{"User", "newcomer"}, {"Mobile", "13900000001"}, {"Type", "Register"}}));

    r.ConfirmButton->click();
    EXPECT_EQ(LastText(boxes), QStringLiteral("注册失败/验证码不能为空"));
    // A non-empty code passes the window's own check, so this confirmation reaches the service and
    // is refused there.
    r.CodeKeyText->setText(QStringLiteral("000000"));
    r.ConfirmButton->click();
    EXPECT_EQ(LastText(boxes), QStringLiteral("注册失败/用户注册失败: 验证码错误或已过期"));
    EXPECT_TRUE(r.Window->isVisible()) << "a refusal keeps the window and its fields";
    EXPECT_EQ(r.UserText->text(), QStringLiteral("newcomer"));

    r.CodeKeyText->setText(QString::fromStdString(service.standin.LastCode("13900000001")));
    QTest::keyClick(r.CodeKeyText, Qt::Key_Return); // Return clicks "确定"
    EXPECT_EQ(LastText(boxes), QStringLiteral("注册成功/注册成功啦, 直接登录吧"));
    const auto registered = service.Bodies("/tolvi_user_v2/register");
    // The empty code sent nothing, so the two bodies are the wrong code at index 0 and the
    // accepted one at index 1.
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_EQ(registered[1]["Mobile"], "13900000001");
    EXPECT_EQ(registered[1]["Email"], "");
    EXPECT_FALSE(registered[1]["Identifier"].get<std::string>().empty());

    // The login window is shown with name and password filled in, while the registration window
    // hides and forgets its way and code identifier.
    Login& login = GlobalLogin();
    EXPECT_EQ(login.UserText->text(), QStringLiteral("newcomer"));
    EXPECT_EQ(login.PasswordText->text(), QStringLiteral("pw-1"));
    EXPECT_TRUE(login.Window->isVisible());
    EXPECT_FALSE(r.Window->isVisible());
    EXPECT_TRUE(r.UserText->text().isEmpty());
    EXPECT_TRUE(r.VerifyCodeKeyType.empty());
    EXPECT_TRUE(r.CodeKeyIdentifier.empty());
}

// A reset whose SMS request fails falls back to the e-mail code and stays a reset.
TEST_F(RegisterWindowTest, AResetFallsBackToTheEmailCodeAndClearsTheTokens)
{
    GlobalDictInfoConfig.Update(
        [this](DictInfoConfig& c) { c.TolviSendMsm = service.standin.Url("/tolvi_user_v2/no_such_route"); });
    // Seeds old tokens so that their removal at the end of the reset can be seen.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
        c.UserToken = "old-token";
        c.RefreshToken = "old-refresh";
    });
    Register& r = Open("Mobile", "ModifyPassword");
    EXPECT_EQ(r.Window->windowTitle(), QStringLiteral("修改密码"));
    EXPECT_EQ(r.PasswordText->placeholderText(), QStringLiteral("请输入要修改的新密码"));
    r.UserText->setText(QStringLiteral("tester"));
    r.MobileText->setText(QStringLiteral("13800000000"));
    // A code typed for the SMS way must not survive the switch to e-mail, so the field is filled
    // here and expected empty afterwards.
    r.CodeKeyText->setText(QStringLiteral("stale"));
    {
        // The catcher is given the label of the button that switches to e-mail. Its block ends
        // before the next catcher is created, so the later checks see their own boxes.
        BoxCatcher boxes(QStringLiteral("换邮箱注册"));
        r.SendCodeKeyButton->click();
        ASSERT_EQ(boxes.Seen.size(), 1u);
        EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("发送验证码失败"));
        EXPECT_TRUE(boxes.Seen[0].text.endsWith(QStringLiteral("\n\n可尝试使用邮箱的方式获取验证码")));
        EXPECT_EQ(boxes.Seen[0].buttons, (QStringList{QStringLiteral("换邮箱注册"), QStringLiteral("取消")}));
    }
    // The switch changes the way but not the purpose: although the button speaks of registering,
    // the window still resets a password.
    EXPECT_EQ(r.VerifyCodeKeyType, "Email");
    EXPECT_EQ(r.SendCodeKeyType, "ModifyPassword");
    EXPECT_EQ(r.Window->windowTitle(), QStringLiteral("修改密码"));
    EXPECT_TRUE(r.EmailText->isVisible());
    EXPECT_FALSE(r.MobileText->isVisible());
    EXPECT_TRUE(r.CodeKeyText->text().isEmpty());
    EXPECT_TRUE(r.CodeKeyIdentifier.empty());

    BoxCatcher boxes;
    r.EmailText->setText(QStringLiteral("tester@zelquorn.test"));
    r.SendCodeKeyButton->click();
    EXPECT_EQ(LastText(boxes),
              QStringLiteral("发送成功/验证码已发送至邮箱 tester@zelquorn.test, 请查阅邮件获取"));
    r.PasswordText->setText(QStringLiteral("brand-new"));
    r.ConfirmButton->click();
    // The title follows the purpose: the same missing code gives "注册失败" when registering.
    EXPECT_EQ(LastText(boxes), QStringLiteral("修改密码失败/验证码不能为空"));
    r.CodeKeyText->setText(QString::fromStdString(service.standin.LastCode("tester@zelquorn.test")));
    r.ConfirmButton->click();
    EXPECT_EQ(LastText(boxes), QStringLiteral("修改密码成功/修改成功啦, 直接登录吧"));
    const auto reset = service.Bodies("/tolvi_user_v2/modify_password");
    // The confirmation without a code was stopped in the window, so just the accepted one was
    // sent, and to the reset route instead of the registration route.
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0]["Type"], 0);
    EXPECT_EQ(reset[0]["User"], "tester");
    EXPECT_TRUE(service.Bodies("/tolvi_user_v2/register").empty());

    const LocalYamlConfig local = GlobalLocalYamlConfig.Snapshot();
    EXPECT_TRUE(local.UserToken.empty());
    EXPECT_TRUE(local.RefreshToken.empty());
    EXPECT_EQ(GlobalLogin().PasswordText->text(), QStringLiteral("brand-new"));
    // TearDown does not touch this configuration, so the test clears what it seeded itself.
    GlobalLocalYamlConfig.Set({});
}

} // namespace
} // namespace tolvi
