// The program's wiring: once the modules are wired and the windows built, as at start-up, no
// hand-off between them is left without its function (a call to one would do nothing but log).

#include "wiring.h"

#include "ui/login/login.h"
#include "ui/manga/manga.h"
#include "ui/message/message.h"
#include "ui/register/register.h"
#include "ui/setting/setting.h"
#include "ui/windows/create_ui.h"
#include "ui/windows/handoff.h"

#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <gtest/gtest.h>

namespace tolvi {
namespace {

// The start-up builds only the login window before it shows and the others right after; its
// "注册" button, pressed before they follow, still opens the registration window. First in this
// program: the other tests build every window.
TEST(Wiring, TheRegisterButtonPressedBeforeTheOtherWindowsAreBuiltOpensRegistration)
{
    WireModules();
    Login& login = GlobalLogin();
    login.UI();
    ASSERT_TRUE(GlobalRegister().Window.isNull()) << "the other windows are built already";

    // The verification way is asked in a modal box first; answered once it shows.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (login.SelectMessage->isVisible()) {
            answer.stop();
            ClickMessageBoxButton(login.SelectMessage.data(), "邮箱");
        }
    });
    answer.start(10);
    login.RegisterButton->click();
    ASSERT_FALSE(GlobalRegister().Window.isNull());
    EXPECT_TRUE(GlobalRegister().Window->isVisible());
    EXPECT_EQ(GlobalRegister().SendCodeKeyType, "Register");
    EXPECT_EQ(GlobalRegister().VerifyCodeKeyType, "Email");
    EXPECT_FALSE(GlobalSetting().Window.isNull()) << "every other window is built with it";
    GlobalRegister().Window->hide();
}

TEST(Wiring, EveryHandOffHasItsFunctionOnceTheWindowsAreBuilt)
{
    WireModules();
    CreateUI();
    EXPECT_EQ(handoff_registry::Unset(), std::vector<std::string>{});

    // The workbench's two settings buttons open the settings window on their own pages.
    Setting& s = GlobalSetting();
    manga::GlobalManga().OpenTransSettingButton->click();
    ASSERT_TRUE(s.Window->isVisible());
    EXPECT_FALSE(s.TransTab->isHidden());
    EXPECT_TRUE(s.MangaTab->isHidden());
    EXPECT_EQ(s.ShowWindowFromType.load(), 1);
    manga::GlobalManga().SettingButton->click();
    EXPECT_FALSE(s.MangaTab->isHidden());
    EXPECT_TRUE(s.TransTab->isHidden());
    s.MangaMenu->hide();
    s.Window->hide();
}

} // namespace
} // namespace tolvi
