// The comic first-use guide: its five steps, their bubbles, places and texts, and its ends.

#include "ui/guide/guide_manga.h"
#include "ui/manga/manga.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>
#include <gtest/gtest.h>

namespace tolvi {
namespace {

// Walks the guide by clicking its real buttons and checks, after each click, which of the three
// bubbles shows and where it sits. The guide, the workbench window and the step counter are
// globals that outlive a test, so the fixture shows the window and starts the guide before each
// test, then skips the guide and hides the window afterwards. Expected places are computed from
// the live geometry of the controls.
class GuideMangaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manga::GlobalManga().Window->resize(1600, 900);
        manga::GlobalManga().Window->show();
        // Lays the controls out for the new size first, because the guide places its bubble
        // against them.
        manga::ResizeEvent();
        ShowMangaGuide();
    }
    void TearDown() override
    {
        ClickMangaGuideSkipButton();
        manga::GlobalManga().Window->hide();
    }
    static GuideManga& G() { return GlobalGuideManga(); }
    static manga::Manga& M() { return manga::GlobalManga(); }
};

TEST_F(GuideMangaTest, FiveStepsPointAtTheirControls)
{
    const QSize bubble(400, 192);
    EXPECT_TRUE(M().GuideMask->isVisible());
    EXPECT_EQ(G().DownGuideWidget->size(), bubble);
    EXPECT_EQ(G().DownGuideWidget->parentWidget(), M().Window.data());

    // Step 1: the down bubble above "打开翻译设置".
    EXPECT_EQ(MangaGuideStep.load(), 1);
    EXPECT_TRUE(G().DownGuideWidget->isVisible());
    EXPECT_FALSE(G().LeftGuideWidget->isVisible());
    const QRect open = M().OpenTransSettingButton->geometry();
    // The bubble's bottom right corner meets the middle of the button's top edge: a button at
    // (1300, 800), 200 wide, would put it at (1000, 608).
    EXPECT_EQ(G().DownGuideWidget->pos(), QPoint(open.x() + open.width() / 2 - 400, open.y() - 192));
    EXPECT_TRUE(G().DownGuideText->toPlainText().startsWith("点击【打开翻译设置】进行翻译源设定"));
    EXPECT_TRUE(G().DownGuideText->toPlainText().endsWith("1/5"));
    // The colour exists only in the HTML, and indexOf gives -1 when it is absent.
    EXPECT_NE(G().DownGuideText->toHtml().indexOf("#2f54eb"), -1);

    // "上一步" on the first step stays there.
    G().Down.BackButton->click();
    EXPECT_EQ(MangaGuideStep.load(), 1);
    EXPECT_TRUE(G().DownGuideWidget->isVisible());

    G().Down.NextButton->click();
    EXPECT_TRUE(G().LeftGuideWidget->isVisible());
    EXPECT_FALSE(G().DownGuideWidget->isVisible());
    const QRect input = M().InputButton->geometry();
    EXPECT_EQ(G().LeftGuideWidget->pos(), QPoint(input.x(), input.y() + input.height()));
    EXPECT_TRUE(G().LeftGuideText->toPlainText().endsWith("2/5"));

    G().Left.NextButton->click();
    const QRect trans = M().TransButton->geometry();
    // Step 3 reuses the left bubble, so only its place and text tell it from step 2.
    EXPECT_EQ(G().LeftGuideWidget->pos(), QPoint(trans.x(), trans.y() + trans.height()));
    EXPECT_TRUE(G().LeftGuideText->toPlainText().contains("【全部重新翻译】"));

    G().Left.NextButton->click();
    EXPECT_TRUE(G().RightGuideWidget->isVisible());
    EXPECT_FALSE(G().LeftGuideWidget->isVisible());
    const QRect list = M().ImageListWidget->geometry();
    EXPECT_EQ(G().RightGuideWidget->pos(),
              QPoint(M().TextBlockButton->x() - 400, list.y() + list.height() / 2));

    G().Right.NextButton->click();
    // With a 1600 wide window and a 100 wide import button, x is 1600 - 400 - 50 = 1150.
    EXPECT_EQ(G().RightGuideWidget->pos(),
              QPoint(M().Window->width() - 400 - M().InputButton->width() / 2, 0));
    EXPECT_TRUE(G().RightGuideText->toPlainText().startsWith("若关闭窗口，则可回到实时翻译界面"));

    // "下一步" on the last step ends the guide and lifts the grey layer.
    G().Right.NextButton->click();
    EXPECT_FALSE(G().RightGuideWidget->isVisible());
    EXPECT_FALSE(M().GuideMask->isVisible());
}

TEST_F(GuideMangaTest, SkipEndsAtAnyStep)
{
    // From step 1 the argument 2 leads to step 3, whose bubble is the left one, hence its skip
    // button below.
    ChangeMangaGuideContent(2);
    EXPECT_EQ(MangaGuideStep.load(), 3);
    G().Left.SkipButton->click();
    EXPECT_FALSE(G().LeftGuideWidget->isVisible());
    EXPECT_FALSE(G().DownGuideWidget->isVisible());
    EXPECT_FALSE(M().GuideMask->isVisible());
    // A new start begins at step 1 again.
    ShowMangaGuide();
    EXPECT_EQ(MangaGuideStep.load(), 1);
    EXPECT_TRUE(G().DownGuideWidget->isVisible());
}

} // namespace
} // namespace tolvi
