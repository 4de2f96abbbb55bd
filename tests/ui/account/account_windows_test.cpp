/*
 * Drives the windows that change a password, e-mail address or mobile number and delete an
 * account, by filling their fields and clicking their buttons. A loopback service answers and logs
 * the requests, while message boxes are caught so that their title and text can be compared. The
 * tests look at three results: the box shown, the request body sent and the local state left
 * behind. Password change and deletion end in a logout, which one shared check verifies, whereas
 * the e-mail change must leave the login alone. The windows and configurations are global, so each
 * test starts by seeding the records and ends by clearing them.
 */
#include "account_service.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/key/my_tab/account_windows.h"
#include "ui/login/login.h"
#include "ui/windows/handoff.h"

#include <QButtonGroup>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace tolvi {
namespace {

using test::AccountService;
using test::BoxCatcher;
using test::PumpUntil;

// The callbacks installed in SetUp write into the fixture's own members, which are new for each
// test, so counts and lists start empty without a reset.
class AccountWindowsTest : public ::testing::Test {
protected:
    // The windows are built once and shared by all tests of the suite, which is why a test has to
    // leave them hidden and their fields usable for the next one.
    static void SetUpTestSuite()
    {
        GlobalLogin().UI();
        InitAccount();
    }

    void SetUp() override
    {
        // At 2 ms a step, a countdown from 60 ends in roughly an eighth of a second, so a test can
        // wait for it. This has to be set before a code is requested.
        SetCountdownStep(std::chrono::milliseconds(2));
        const std::string token = service.standin.IssueTokenFor("tester");
        GlobalLocalYamlConfig.Update([&token](LocalYamlConfig& c) {
            c.User = "tester";
            c.Email = "tester@zelquorn.test";
            c.Mobile = "13800000000";
            c.UserToken = token;
            c.RefreshToken = "refresh";
            c.Password = "tolvi-standin";
            c.AutoLogin = true;
        });
        // Serves as a marker: the settings callback below must still read true, while after the
        // logout the whole record must equal a default one.
        GlobalUserConfig.Update([](UserConfig& c) { c.BaiduUse = true; });
        handoff::CloseSettingWindow.Set([this] {
            // What the settings window's save would copy at its close.
            settingsAtClose.push_back(GlobalUserConfig.Read([](const UserConfig& c) { return c.BaiduUse; }));
        });
        // Both hide callbacks raise the same counter, so a logout that hides the translation
        // window and the range frame once each leaves it at 2.
        handoff::HideTranslationWindow.Set([this] { ++hidden; });
        handoff::HideRangeFrame.Set([this] { ++hidden; });
        handoff::SetMyTabEmailLabel.Set([this](const std::string& text) { labels.push_back(text); });
        handoff::SetMyTabMobileLabel.Set([this](const std::string& text) { labels.push_back(text); });
    }

    void TearDown() override
    {
        // The callbacks capture this fixture, but the hooks are global and outlive it. Left in
        // place, a later logout would call into a destroyed object.
        for (auto* h :
             {&handoff::CloseSettingWindow, &handoff::HideTranslationWindow, &handoff::HideRangeFrame}) {
            h->Set({});
        }
        // These two take a string, unlike the hooks in the loop, so they cannot share its array of
        // pointers.
        handoff::SetMyTabEmailLabel.Set({});
        handoff::SetMyTabMobileLabel.Set({});
        GlobalLocalYamlConfig.Set({});
        GlobalUserConfig.Set({});
        GlobalLogin().Window->hide();
    }

    // Joins title and trimmed text with a slash, so one comparison covers both, as in
    // "修改密码失败/密码不能为空". Gives an empty string when no box was caught.
    static QString LastText(const BoxCatcher& boxes)
    {
        return boxes.Seen.empty() ? QString()
                                  : boxes.Seen.back().title + "/" + boxes.Seen.back().text.trimmed();
    }

    // The logout of a password change or deletion has run.
    void ExpectLoggedOut()
    {
        // The logout drops what would sign the user in again, both tokens and the password, but
        // keeps the name, the mobile number and the AutoLogin choice.
        const LocalYamlConfig local = GlobalLocalYamlConfig.Snapshot();
        EXPECT_TRUE(local.UserToken.empty());
        EXPECT_TRUE(local.RefreshToken.empty());
        EXPECT_TRUE(local.Password.empty());
        EXPECT_EQ(local.User, "tester");
        EXPECT_EQ(local.Mobile, "13800000000");
        EXPECT_TRUE(local.AutoLogin);
        // One element means that the settings window was closed exactly once, and its value true
        // means that this happened before the user record was reset.
        EXPECT_EQ(settingsAtClose, std::vector<bool>{true}) << "the settings save sees the full record";
        EXPECT_EQ(GlobalUserConfig.Snapshot(), UserConfig{});
        EXPECT_TRUE(GlobalLogin().Window->isVisible());
        EXPECT_TRUE(GlobalLogin().PasswordText->text().isEmpty());
        EXPECT_EQ(hidden, 2);
    }

    // Declared first, so it is destroyed after the lists and the counter, and its request log
    // starts empty for each test.
    AccountService service;
    std::vector<bool> settingsAtClose;
    std::vector<std::string> labels;
    int hidden = 0;
};

TEST_F(AccountWindowsTest, APasswordChangeChecksItsEntriesAndLogsOutWhenTheBoxCloses)
{
    ModifyPassword& w = GlobalModifyPassword();
    ShowAccountWindow("ModifyPassword");
    EXPECT_EQ(w.Window->windowTitle(), QStringLiteral("修改密码"));
    EXPECT_EQ(w.Window->size(), QSize(400, 180));
    EXPECT_TRUE(w.Window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w.ConfirmButton->geometry(), QRect(150, 120, 100, 30));
    const struct {
        const char* first;
        const char* second;
        const char* box;
    } cases[] = {
        {"", "x", "修改密码失败/密码不能为空"},
        {"abc", "", "修改密码失败/密码不能为空"},
        {"abc ", "abc", "修改密码失败/密码不能含有空字符"}, // before the comparison
        {"abc", "abd", "修改密码失败/两次输入的密码不一致"},
    };
    // The catcher is new in every round, so a missing box gives an empty string instead of the
    // previous round's text. In the third case the entries also differ, so the expected box shows
    // that the blank check comes first.
    for (const auto& c : cases) {
        w.PasswordText1->setText(QString::fromUtf8(c.first));
        w.PasswordText2->setText(QString::fromUtf8(c.second));
        BoxCatcher boxes;
        w.ConfirmButton->click();
        EXPECT_EQ(LastText(boxes), QString::fromUtf8(c.box));
    }
    // All four refusals are decided in the window; nothing reached the service.
    EXPECT_EQ(service.RequestCount(), 0u);

    w.PasswordText1->setText(QStringLiteral("changed-pw"));
    w.PasswordText2->setText(QStringLiteral("changed-pw"));
    BoxCatcher boxes;
    w.ConfirmButton->click();
    // Has to be an ASSERT, because the lines below index the first box.
    ASSERT_EQ(boxes.Seen.size(), 1u);
    EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("修改密码成功"));
    EXPECT_EQ(boxes.Seen[0].buttons, QStringList{QStringLiteral("确定")});
    const auto sent = service.Bodies("/tolvi_user_v2/modify_password_with_token");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["Password"], "changed-pw");
    EXPECT_TRUE(settingsAtClose.empty()) << "nothing happens before the box closes";

    // The title bar's close button counts as closing the box.
    boxes.Seen[0].box->close();
    ExpectLoggedOut();
    EXPECT_FALSE(w.Window->isVisible());
    EXPECT_TRUE(w.PasswordText1->text().isEmpty());
}

// Walks the whole path of a new address: two refused requests, an accepted one with its countdown,
// a refused confirmation without a code, then the stored result.
TEST_F(AccountWindowsTest, AnEmailChangeCountsDownAndStoresTheAddress)
{
    ModifyEmail& w = GlobalModifyEmail();
    ShowAccountWindow("ModifyEmail");
    BoxCatcher boxes;
    w.SendCodeKeyButton->click();
    EXPECT_EQ(LastText(boxes), QStringLiteral("发送失败/邮箱不能为空"));
    w.EmailText->setText(QStringLiteral("new @zelquorn.test"));
    w.SendCodeKeyButton->click();
    EXPECT_EQ(LastText(boxes), QStringLiteral("发送失败/邮箱不能含有空字符"));
    // A refused request must not start the countdown, or the user would have to wait before
    // correcting the address.
    EXPECT_TRUE(w.SendCodeKeyButton->isEnabled());

    w.EmailText->setText(QStringLiteral("new@zelquorn.test"));
    w.SendCodeKeyButton->click();
    EXPECT_EQ(LastText(boxes),
              QStringLiteral("发送成功/验证码已发送至邮箱 new@zelquorn.test, 请查阅邮件获取"));
    EXPECT_FALSE(w.SendCodeKeyButton->isEnabled());
    const nlohmann::json emailCode = {
        {"User", "tester"}, {"Email", "new@zelquorn.test"}, {"Type", "ModifyEmail"}};
    // Comparing with a list of one also shows that the two refused clicks sent nothing.
    EXPECT_EQ(service.Bodies("/tolvi_user_v2/send_email"), std::vector<nlohmann::json>{emailCode});
    // The countdown needs a running event loop, so the wait pumps events until the button is
    // enabled again.
    ASSERT_TRUE(PumpUntil([&] { return w.SendCodeKeyButton->isEnabled(); }));
    EXPECT_EQ(w.SendCodeKeyButton->text(), QStringLiteral("获取验证码"));

    w.ConfirmButton->click();
    EXPECT_EQ(LastText(boxes), QStringLiteral("修改失败/验证码不能为空"));
    w.CodeKeyText->setText(QString::fromStdString(service.standin.LastCode("new@zelquorn.test")));
    w.ConfirmButton->click();
    EXPECT_EQ(LastText(boxes), QStringLiteral("修改成功/修改邮箱成功"));
    EXPECT_EQ(GlobalLocalYamlConfig.Snapshot().Email, "new@zelquorn.test");
    // Both label callbacks append to the same list, so a single entry also shows that the mobile
    // label was not touched.
    EXPECT_EQ(labels, std::vector<std::string>{"<b style=\"color: black\">邮&nbsp;&nbsp;&nbsp;&nbsp;箱:</b>"
                                               "&nbsp;&nbsp;&nbsp;new@zelquorn.test"});
    EXPECT_FALSE(w.Window->isVisible());
    EXPECT_TRUE(w.EmailText->text().isEmpty());
    EXPECT_FALSE(GlobalLocalYamlConfig.Snapshot().UserToken.empty()) << "no logout";
}

TEST_F(AccountWindowsTest, ADeletionUsesTheWayOfTheLastCodeRequest)
{
    DelAccount& w = GlobalDelAccount();
    ShowAccountWindow("DelAccount");
    EXPECT_EQ(w.Window->windowTitle(), QStringLiteral("申请注销账户"));
    BoxCatcher boxes;
    w.SendCodeKeyButton->click();
    EXPECT_EQ(LastText(boxes), QStringLiteral("发送失败/请先选择验证方式"));

    // Button 1 stands for e-mail and button 2 for SMS. Without a stored address the e-mail way has
    // to fail before any request is sent.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.Email.clear(); });
    w.Group->button(1)->click();
    w.SendCodeKeyButton->click();
    EXPECT_EQ(LastText(boxes), QStringLiteral("发送失败/账号未绑定过邮箱"));
    EXPECT_TRUE(w.SendCodeKeyButton->isEnabled()) << "no countdown";
    EXPECT_EQ(service.RequestCount(), 0u);
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.Email = "tester@zelquorn.test"; });

    w.Group->button(2)->click();
    w.SendCodeKeyButton->click();
    EXPECT_EQ(LastText(boxes), QStringLiteral("发送成功/验证码已发送至手机号 13800000000, 请查阅短信获取"));
    // The way is recorded when the code is requested, and the confirmation below has to follow
    // this value, not the checked button.
    EXPECT_EQ(AccountCodeWay, 2);
    const nlohmann::json smsCode = {{"User", "tester"}, {"Mobile", "13800000000"}, {"Type", "DelAccount"}};
    EXPECT_EQ(service.Bodies("/tolvi_user_v2/send_msm"), std::vector<nlohmann::json>{smsCode});

    w.Group->button(1)->click(); // checked now, but the code came by SMS
    w.CodeKeyText->setText(QStringLiteral("12 34"));
    w.ConfirmButton->click();
    EXPECT_EQ(LastText(boxes), QStringLiteral("注销失败/验证码不能含有空字符"));
    w.CodeKeyText->setText(QString::fromStdString(service.standin.LastCode("13800000000")));
    w.ConfirmButton->click();
    const auto sent = service.Bodies("/tolvi_user_v2/apply_del_account");
    ASSERT_EQ(sent.size(), 1u);
    // Although button 1 is checked by now, the body names the mobile number and leaves the e-mail
    // empty, as the recorded way is 2.
    EXPECT_EQ(sent[0]["Mobile"], "13800000000");
    EXPECT_EQ(sent[0]["Email"], "");
    ASSERT_FALSE(boxes.Seen.empty());
    EXPECT_EQ(boxes.Seen.back().title, QStringLiteral("申请注销账号成功"));
    // The text holds a date that changes with each run, so only its fixed parts are compared, plus
    // the "20" that opens the year.
    EXPECT_TRUE(boxes.Seen.back().text.startsWith(QStringLiteral("你的账号将在[20")));
    EXPECT_TRUE(
        boxes.Seen.back().text.contains(QStringLiteral("]左右执行删除, 结束此窗口会立即登出账户\n\n")));

    ClickMessageBoxButton(boxes.Seen.back().box, QStringLiteral("确定"));
    ExpectLoggedOut();
    EXPECT_FALSE(w.Window->isVisible());
    EXPECT_TRUE(w.CodeKeyText->text().isEmpty());
}

TEST_F(AccountWindowsTest, TheCountdownShowsSixtyAfterOneSecond)
{
    // Replaces the 2 ms of SetUp, and has to come before the click that starts the countdown.
    SetCountdownStep(std::chrono::milliseconds(1000));
    ModifyMobile& w = GlobalModifyMobile();
    ShowAccountWindow("ModifyMobile");
    w.MobileText->setText(QStringLiteral("13900000002"));
    QElapsedTimer clock;
    clock.start();
    BoxCatcher boxes;
    w.SendCodeKeyButton->click();
    EXPECT_EQ(LastText(boxes), QStringLiteral("发送成功/验证码已发送至手机号 13900000002, 请查阅短信获取"));
    EXPECT_FALSE(w.SendCodeKeyButton->isEnabled());
    // The click disables the button but leaves its label; 60 appears after the first step and 59
    // after the second.
    EXPECT_EQ(w.SendCodeKeyButton->text(), QStringLiteral("获取验证码"));
    ASSERT_TRUE(PumpUntil([&] { return w.SendCodeKeyButton->text() == QStringLiteral("60"); }));
    // The bounds stay 100 ms below one and two full seconds, which leaves room for a timer that
    // fires a little early.
    EXPECT_GE(clock.elapsed(), 900);
    ASSERT_TRUE(PumpUntil([&] { return w.SendCodeKeyButton->text() == QStringLiteral("59"); }));
    EXPECT_GE(clock.elapsed(), 1900);
    EXPECT_FALSE(w.SendCodeKeyButton->isEnabled());
    // The rest of the minute is the short countdown's business; end this one here.
    for (QTimer* timer : w.SendCodeKeyButton->findChildren<QTimer*>()) {
        // findChildren returns a list of its own, so deleting a child does not disturb the loop. A
        // timer left alive would keep changing the button of a window that outlives this test.
        delete timer;
    }
    // With the timer gone nothing ends the countdown, so its final state is restored by hand.
    w.SendCodeKeyButton->setText(QStringLiteral("获取验证码"));
    w.SendCodeKeyButton->setEnabled(true);
    w.Window->close();
}

} // namespace
} // namespace tolvi
