// The program's wiring: once the modules are wired and the windows built, as at start-up, no
// hand-off between them is left without its function (a call to one would do nothing but log).

#include "wiring.h"

#include "ui/manga/manga.h"
#include "ui/setting/setting.h"
#include "ui/windows/create_ui.h"
#include "ui/windows/handoff.h"

#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <gtest/gtest.h>

namespace tolvi {
namespace {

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
