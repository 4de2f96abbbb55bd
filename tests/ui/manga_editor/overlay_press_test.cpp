// Clicks on the text-block overlays of a page of comic size, with the pointer driven through the
// window system interface as a real mouse is: a press, release and motion reach the widget under
// the pointer, or the one the press grabbed, with the buttons really held. Checked against the
// page's store on disk: a block moves only while the left button is held on it, a press whose
// release goes elsewhere is dropped whole, and a translation typed in the panel is kept by its own
// block when another block is selected.

#include "editor_fixture.h"

#include "../foundation/gui_test_util.h"
#include "engines/engine_flags.h"
#include "ui/manga/editor/edit_state.h"
#include "ui/manga/editor/render_text_block.h"
#include "ui/manga/editor/text_block_button.h"
#include "ui/manga/manga.h"
#include "ui/manga/page_lock.h"
#include "ui/manga/page_store.h"
#include "ui/manga/style/text_block_tab.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QMenu>
#include <QTest>

#include <optional>

namespace tolvi::manga {
namespace {

using fixture::Bubble;
using fixture::EditorPage;
using fixture::Quad;
using test::PumpUntil;

QWindow* Screen()
{
    return GlobalManga().Window->windowHandle();
}

// A point of `w` in the workbench window's pixels, where the window system reports the pointer.
QPoint InWindow(const QWidget* w, const QPoint& p)
{
    return w->mapTo(w->window(), p);
}

void PressAt(const QPoint& at, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mousePress(Screen(), button, {}, at);
}
void ReleaseAt(const QPoint& at, Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseRelease(Screen(), button, {}, at);
}
// The pointer travels from `from` by `by` in steps of a few pixels, as a hand moves it, with
// whatever buttons are held.
QPoint Travel(const QPoint& from, const QPoint& by)
{
    const int steps = 20;
    for (int i = 1; i <= steps; ++i) {
        QTest::mouseMove(Screen(), from + by * i / steps);
    }
    return from + by;
}
void ClickAt(const QPoint& at)
{
    PressAt(at);
    ReleaseAt(at);
}

// Text typed into an editor as an input method commits it.
void Type(QWidget* editor, const QString& text)
{
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(editor, &commit);
}

// A picture of the workbench for a person to look at, when TOLVI_SHOT_DIR names a folder.
void Shoot(const char* name)
{
    if (qEnvironmentVariableIsEmpty("TOLVI_SHOT_DIR")) {
        return;
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(GlobalManga().Window->grab().save(qEnvironmentVariable("TOLVI_SHOT_DIR") + "/" + name));
}

// A caption of two lines, one under the other.
MangaTextBlock Caption(int x, int y)
{
    MangaTextBlock b = fixture::Box(x, y, 600, 200);
    b.Coordinate = {Quad({x + 20, y + 20}, {x + 580, y + 20}, {x + 580, y + 100}, {x + 20, y + 100}),
                    Quad({x + 20, y + 100}, {x + 580, y + 100}, {x + 580, y + 180}, {x + 20, y + 180})};
    b.Texts = {"MEANWHILE,", "ACROSS TOWN"};
    b.TextSize = 40;
    return b;
}

constexpr int kCaption = 2;
constexpr int kLetsGo = 6;
constexpr int kFindIt = 7;

// A page of 1800 x 2700 with eight blocks, shown fitted in the workbench.
class OverlayPress : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture::ShowWorkbench();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(GlobalManga().Window));
        RDRReady = false;
        m_page.WriteStore(
            {Bubble(120, 140, 420, 220, "HEY!"), Bubble(1200, 160, 460, 240, "OVER HERE"), Caption(200, 900),
             Bubble(1100, 1000, 500, 260, "IT'S GONE"), Bubble(150, 1600, 400, 300, "WHAT?"),
             Bubble(1000, 1700, 560, 220, "THE MAP"), Bubble(300, 2300, 380, 160, "LET'S GO"),
             Bubble(1276, 2431, 300, 140, "FIND IT!")},
            {"嘿!", "这边", "与此同时, 城的另一头", "不见了", "什么?", "地图", "走吧", "找到它!"});
        m_stored = ReadJsonData(m_page.Path()).value;
        fixture::OpenPage(m_page.Page());
        ASSERT_TRUE(TgtRenderTextBlock);
        ASSERT_EQ(TgtRenderTextBlock->TextBlockButtonMap.size(), 8u);
        ASSERT_LT(TgtRenderTextBlock->RateH, 0.5) << "fitted, as a page of this size is";
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // A test that stopped with a button down leaves none held for the next one.
        for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
            if (QTestPrivate::qtestMouseButtons & button) {
                ReleaseAt(QPoint(1, 1), button);
            }
        }
        PumpUntil([] { return !EditOperationRunning.load(); });
        ExecOverlayMenu = [](QMenu*, const QPoint&) { return QString(); };
        ClearImageListWidget();
        delete SrcRenderTextBlock.data();
        delete TgtRenderTextBlock.data();
    }

    static TextBlockButton* Overlay(int index)
    {
        return TgtRenderTextBlock->TextBlockButtonMap.at(index).data();
    }
    static QPoint Middle(int index) { return InWindow(Overlay(index), Overlay(index)->rect().center()); }
    static TextBlockTab& Tab() { return GlobalTextBlockTab(); }
    MangaJsonData Stored() const { return ReadJsonData(m_page.Path()).value; }
    // Lets every operation a gesture may have started end, and the view rebuild after it.
    static void Settle()
    {
        ASSERT_TRUE(PumpUntil([] { return !EditOperationRunning.load(); }));
        QCoreApplication::processEvents();
    }

    fixture::RenderService m_service{QSize(1800, 2700)};
    EditorPage m_page{1800, 2700};
    MangaJsonData m_stored;
};

// A press whose release never reaches the block: the context menu, opened while the left button
// is down, takes the rest of the gesture as its own event loop does, and nothing is chosen. Then
// the pointer moves with no button held, and clicks where it stopped.
TEST_F(OverlayPress, APressWhoseReleaseAMenuTookMovesNothing)
{
    struct Case {
        int index;
        int fromBottom; // the press this far above the block's bottom edge, or in its middle at 0
        QPoint travel;
    };
    for (const Case c : {Case{kFindIt, 0, QPoint(80, 40)}, Case{kCaption, 4, QPoint(0, -45)}}) {
        SCOPED_TRACE(c.index);
        TextBlockButton* overlay = Overlay(c.index);
        const QRect shown = overlay->geometry();
        const QPoint start =
            c.fromBottom == 0
                ? Middle(c.index)
                : InWindow(overlay, QPoint(overlay->width() / 2, overlay->height() - c.fromBottom));
        bool menuShown = false;
        ExecOverlayMenu = [&](QMenu* menu, const QPoint& globalPos) {
            menu->popup(globalPos);
            menuShown = QApplication::activePopupWidget() == menu;
            ReleaseAt(start, Qt::RightButton);
            ReleaseAt(start);
            menu->close();
            return QString();
        };
        PressAt(start);
        PressAt(start, Qt::RightButton);
        ASSERT_TRUE(menuShown);

        const QPoint end = Travel(start, c.travel);
        Shoot(c.index == kFindIt ? "menu_took_release_find_it.png" : "menu_took_release_caption.png");
        EXPECT_EQ(overlay->geometry(), shown) << "the block followed the pointer with no button held";
        // A click just inside where the dragged edge would have stopped.
        ClickAt(end - QPoint(0, 2));
        Settle();
        const MangaJsonData stored = Stored();
        EXPECT_EQ(stored.TextBlock[c.index].BlockCoordinate, m_stored.TextBlock[c.index].BlockCoordinate);
        EXPECT_EQ(stored.TextBlock[c.index].Coordinate, m_stored.TextBlock[c.index].Coordinate);
        EXPECT_EQ(stored.TextBlock, m_stored.TextBlock);
        EXPECT_TRUE(m_service.server.Requests().empty()) << "nothing was re-rendered";
        ASSERT_TRUE(TgtRenderTextBlock->TextBlockButtonMap.at(c.index));
        EXPECT_EQ(Overlay(c.index)->geometry(), shown);
    }
}

TEST_F(OverlayPress, ATypedTranslationStaysWithItsBlockWhenAnotherIsSelected)
{
    ClickAt(Middle(kLetsGo));
    ASSERT_EQ(Tab().ClickIndex, kLetsGo);
    ASSERT_EQ(Tab().TgtText, QStringLiteral("走吧"));
    Tab().TgtTextBrowser->selectAll();
    Type(Tab().TgtTextBrowser, QStringLiteral("我们出发吧"));
    ASSERT_EQ(Tab().TgtText, QStringLiteral("我们出发吧"));

    const QRect findItShown = Overlay(kFindIt)->geometry();
    const QPoint at = Middle(kFindIt);
    ClickAt(at);
    Travel(at, QPoint(80, 40));
    Settle();
    Shoot("typed_then_find_it.png");
    EXPECT_EQ(Tab().ClickIndex, kFindIt);
    EXPECT_EQ(Tab().TgtText, QStringLiteral("找到它!")) << "the other block's own translation";
    EXPECT_EQ(Overlay(kFindIt)->geometry(), findItShown);

    const MangaJsonData stored = Stored();
    EXPECT_EQ(stored.TextBlock, m_stored.TextBlock) << "no block moved";
    std::vector<std::string> want = m_stored.TranslatedText;
    want[kLetsGo] = "我们出发吧";
    EXPECT_EQ(stored.TranslatedText, want);
    EXPECT_TRUE(m_service.server.Requests().empty());

    // Selected again, the block shows what was typed for it.
    ClickAt(Middle(kLetsGo));
    EXPECT_EQ(Tab().TgtText, QStringLiteral("我们出发吧"));
}

// The Tab key during a press on the caption selects the next block, and with it saves what was
// typed for the block selected before; the press's release comes while that save runs, held here
// by the page's lock as a batch step of the page would hold it.
TEST_F(OverlayPress, AGestureDuringTheSaveOfATypedTranslationIsDroppedWhole)
{
    Manga& m = GlobalManga();
    m.Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m.Window));
    ClickAt(Middle(kLetsGo));
    Tab().TgtTextBrowser->selectAll();
    Type(Tab().TgtTextBrowser, QStringLiteral("我们出发吧"));

    std::optional<PageLock> lock(LockPage(m_page.Path()));
    TextBlockButton* caption = Overlay(kCaption);
    TextBlockButton* findIt = Overlay(kFindIt);
    const QRect captionShown = caption->geometry();
    const QRect findItShown = findIt->geometry();
    // Near the bottom edge: a drag from there would resize the caption and lay its lines anew.
    const QPoint start = InWindow(caption, QPoint(caption->width() / 2, caption->height() - 4));
    PressAt(start);
    QTest::keyClick(Screen(), Qt::Key_Tab);
    ASSERT_EQ(Tab().ClickIndex, kFindIt) << "the Tab key selects the block after the selected one";
    ASSERT_TRUE(EditOperationRunning.load()) << "the typed translation is being saved";
    ReleaseAt(start);
    const QPoint end = Travel(start, QPoint(0, -45));
    Shoot("release_during_save.png");
    EXPECT_EQ(caption->geometry(), captionShown) << "the caption followed the pointer with no button held";
    EXPECT_TRUE(caption->StartPos.isNull());

    // A press while the save runs is refused whole, its drag included.
    const QPoint from = Middle(kFindIt);
    PressAt(from);
    const QPoint to = Travel(from, QPoint(80, 40));
    ReleaseAt(to);
    Travel(to, QPoint(-40, -20));
    EXPECT_EQ(findIt->geometry(), findItShown);

    lock.reset();
    Settle();
    Travel(end, QPoint(20, 10));
    EXPECT_EQ(caption->geometry(), captionShown);
    EXPECT_EQ(findIt->geometry(), findItShown);
    ClickAt(start);
    EXPECT_EQ(Tab().ClickIndex, kCaption) << "a click afterwards selects the caption, nothing else";
    Settle();
    Shoot("after_save_caption_selected.png");
    MangaJsonData stored = Stored();
    EXPECT_EQ(stored.TextBlock[kCaption].Coordinate, m_stored.TextBlock[kCaption].Coordinate);
    EXPECT_EQ(stored.TextBlock[kFindIt].BlockCoordinate, m_stored.TextBlock[kFindIt].BlockCoordinate);
    EXPECT_EQ(stored.TextBlock, m_stored.TextBlock);
    std::vector<std::string> want = m_stored.TranslatedText;
    want[kLetsGo] = "我们出发吧";
    EXPECT_EQ(stored.TranslatedText, want);
    EXPECT_TRUE(m_service.server.Requests().empty());

    // "重新贴字" right after writes the caption's new translation.
    Tab().TgtTextBrowser->selectAll();
    Type(Tab().TgtTextBrowser, QStringLiteral("与此同时"));
    QTest::mouseClick(Tab().RdrButton, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([] { return Tab().RdrButton->isEnabled(); }));
    Settle();
    want[kCaption] = "与此同时";
    stored = Stored();
    EXPECT_EQ(stored.TranslatedText, want);
    EXPECT_EQ(stored.TextBlock[kCaption].Coordinate, m_stored.TextBlock[kCaption].Coordinate);
    EXPECT_EQ(m_service.server.Requests().size(), 1u);
    EXPECT_EQ(Tab().ClickIndex, kCaption) << "selected again after the re-render";
}

// Another page shown before the next selection: the text goes to the page it was typed on.
TEST_F(OverlayPress, ATypedTranslationGoesToThePageItWasTypedOn)
{
    ClickAt(Middle(kLetsGo));
    Tab().TgtTextBrowser->selectAll();
    Type(Tab().TgtTextBrowser, QStringLiteral("我们出发吧"));
    EditorPage other(300, 200, QStringLiteral("q.png"));
    other.WriteStore({fixture::Box(40, 40, 100, 60), fixture::Box(160, 100, 100, 60)}, {"一", "二"});
    const std::string otherFile = other.StoreText();
    fixture::OpenPage(other.Page());
    ASSERT_EQ(TgtRenderTextBlock->ImagePath, other.Page());
    QCoreApplication::processEvents();

    ClickAt(Middle(0)); // the other page's first block
    Settle();
    EXPECT_EQ(Tab().ImagePath, other.Page());
    EXPECT_EQ(Tab().TgtText, QStringLiteral("一"));
    EXPECT_EQ(other.StoreText(), otherFile);
    EXPECT_EQ(Stored().TranslatedText[kLetsGo], "我们出发吧");
}

// A drag of the block the translation was typed for: the text is saved first, then the block
// moves; the next selection has nothing left to save.
TEST_F(OverlayPress, ATypedTranslationIsSavedBeforeItsBlockMoves)
{
    ClickAt(Middle(kLetsGo));
    Tab().TgtTextBrowser->selectAll();
    Type(Tab().TgtTextBrowser, QStringLiteral("我们出发吧"));
    QPointer<RenderTextBlock> before = TgtRenderTextBlock.data();
    const QPoint from = Middle(kLetsGo);
    PressAt(from);
    const QPoint to = Travel(from, QPoint(60, -30));
    ReleaseAt(to);
    Settle();
    ASSERT_TRUE(PumpUntil([&] { return TgtRenderTextBlock.data() != before; }));
    MangaJsonData stored = Stored();
    EXPECT_EQ(stored.TranslatedText[kLetsGo], "我们出发吧");
    const std::vector<int> ul = stored.TextBlock[kLetsGo].BlockCoordinate.UpperLeft;
    const std::vector<int> was = m_stored.TextBlock[kLetsGo].BlockCoordinate.UpperLeft;
    ASSERT_EQ(ul.size(), 2u);
    EXPECT_GT(ul[0], was[0] + 100);
    EXPECT_LT(ul[1], was[1] - 50);
    EXPECT_EQ(m_service.server.Requests().size(), 1u);

    const std::string file = m_page.StoreText();
    ClickAt(Middle(kFindIt));
    Settle();
    EXPECT_EQ(m_page.StoreText(), file);
}

} // namespace
} // namespace tolvi::manga
