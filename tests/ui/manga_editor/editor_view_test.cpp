// The page views, the edit modes and the overlays in the workbench, driven by real Qt events on
// the offscreen platform: wheel zoom with the other view following, drag scrolling, zoom and
// scroll kept over a rebuild, overlay clicks, drags and resizes, the brush, and the mode switches.

#include "editor_fixture.h"

#include "../foundation/gui_test_util.h"
#include "api/local_engines.h"
#include "core/config/user_config.h"
#include "engines/engine_flags.h"
#include "ui/manga/editor/edit_state.h"
#include "ui/manga/editor/render_text_block.h"
#include "ui/manga/editor/text_block_button.h"
#include "ui/manga/manga.h"
#include "ui/manga/manga_handoff.h"
#include "ui/manga/page_store.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QWheelEvent>

#include <mutex>

namespace tolvi::manga {
namespace {

using fixture::EditorPage;
using tolvi::test::PumpUntil;

// sendEvent calls the target's handlers before it returns, so a test can check the result on the
// next line. The event goes straight to `target` with no hit test: `pos` is in that widget's own
// coordinates, and the screen position is worked out from where the widget stands now.
void Send(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A press names its button twice, as the cause and among the buttons now held, which is how Qt
// reports a real one.
void Press(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    Send(w, QEvent::MouseButtonPress, p, b, b);
}
// A move has no causing button. What tells a drag from plain hovering is `held`, so a right-button
// drag has to pass it explicitly.
void Drag(QWidget* w, QPoint p, Qt::MouseButtons held = Qt::LeftButton)
{
    Send(w, QEvent::MouseMove, p, Qt::NoButton, held);
}
// After the release no button is held, so these helpers model one button at a time.
void Release(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    Send(w, QEvent::MouseButtonRelease, p, b, Qt::NoButton);
}

// A wheel turn over the picture: the label and the scroll area pass it on, and the view, where Qt
// delivers it next, zooms. (Qt propagates only wheel events that come from the window system.)
bool Wheel(RenderTextBlock* view, QPoint delta)
{
    bool passedOn = true;
    // From the innermost widget outwards, the order in which Qt would propagate the event. Each
    // widget gets a fresh event whether or not the one before accepted its own, so a label that
    // swallows the wheel shows in the return value and not in a missing zoom.
    for (QWidget* w : {static_cast<QWidget*>(view->ImageLabel.data()),
                       static_cast<QWidget*>(view->ScrollArea.data()), static_cast<QWidget*>(view)}) {
        const QPoint pos(w->width() / 2, w->height() / 2);
        // The turn travels as the angle delta, where 120 is one notch of an ordinary wheel; the
        // pixel delta stays empty.
        QWheelEvent event(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), delta, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &event);
        // The view is the intended receiver, so its own acceptance does not count against passing
        // on.
        if (w != view) {
            passedOn = passedOn && !event.isAccepted();
        }
    }
    return passedOn;
}

// A page of `w` x `h` with the given blocks, shown in both views.
class Editor : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture::ShowWorkbench();
        // A process-wide flag, so it is reset for each test.
        RDRReady = false;
    }
    void TearDown() override
    {
        // The operation has to end before the views are deleted below. A test that sets the flag
        // by hand must also clear it, or this wait runs to its limit.
        PumpUntil([] { return !EditOperationRunning.load(); });
        ClearImageListWidget();
        // The next test's page would take over this one's zoom when it has the same size.
        delete SrcRenderTextBlock.data();
        delete TgtRenderTextBlock.data();
        // Puts back a hook that picks no action, so that the choice one test installed does not
        // answer the menus of the next.
        ExecOverlayMenu = [](QMenu*, const QPoint&) { return QString(); };
    }

    // Shows `page` as the current row.
    static void Open(const EditorPage& page)
    {
        fixture::OpenPage(page.Page());
        // Only the source view is required here, because a page with no rendered image gets no new
        // translated view. A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_TRUE(SrcRenderTextBlock);
    }
    static RenderTextBlock* Src() { return SrcRenderTextBlock.data(); }
    static RenderTextBlock* Tgt() { return TgtRenderTextBlock.data(); }
    // The button belongs to the present translated view. After a rebuild it has to be fetched
    // again, and an index without a block makes at() throw.
    static TextBlockButton* Overlay(int index) { return Tgt()->TextBlockButtonMap.at(index).data(); }
    // Waits for the running operation and the view rebuild it raises.
    static void WaitForOperation()
    {
        ASSERT_TRUE(PumpUntil([] { return !EditOperationRunning.load(); }));
        // One pass over the events that were queued when the flag fell. Tests that need the new
        // view still pump until Tgt() differs from the pointer they kept.
        QCoreApplication::processEvents();
    }
};

TEST_F(Editor, WheelButtonsAndMenuZoomBothViewsWithinTheirLimits)
{
    EditorPage page(1200, 1800);
    Open(page);
    ASSERT_TRUE(Tgt());
    // Fitted: a page taller than the view is shown at the view's height.
    EXPECT_LT(Src()->RateH, 1.0);
    // The label takes the page height times the rate, rounded, so the same rounding is used here
    // to compare whole pixels.
    EXPECT_EQ(Src()->ImageLabel->height(), RoundHalfAway(1800 * Src()->RateH));
    EXPECT_EQ(Src()->RateButton->text(), ZoomText(Src()->RateH));

    // Kept for the end of the test, where auto-adapt must come back to this very rate.
    const double fit = Src()->RateW;
    EXPECT_TRUE(Wheel(Src(), QPoint(0, 120)));
    // A notch adds 0.1 to the rate and does not multiply it. Repeated sums of 0.1 are not exact in
    // binary, hence the tolerance.
    EXPECT_NEAR(Src()->RateW, fit + 0.1, 1e-9);
    EXPECT_NEAR(Tgt()->RateW, fit + 0.1, 1e-9) << "the translated view follows";
    EXPECT_EQ(Tgt()->ImageLabel->height(), RoundHalfAway(1800 * Tgt()->RateH));
    Wheel(Src(), QPoint(120, 0)); // only sideways: zooms out
    EXPECT_NEAR(Src()->RateW, fit, 1e-9);

    // The entry is found by its text. If none reads 200%, nothing is triggered and the rate check
    // after the loop fails.
    for (QAction* action : Src()->RateButton->menu()->actions()) {
        if (action->text() == QStringLiteral("200%")) {
            action->trigger();
        }
    }
    EXPECT_DOUBLE_EQ(Tgt()->RateH, 2.0);
    // 1 zooms in and 0 zooms out. At the upper limit of 2.0 a further step in changes nothing.
    Src()->WheelEvent(nullptr, 1);
    EXPECT_DOUBLE_EQ(Src()->RateW, 2.0);
    EXPECT_EQ(Src()->RateButton->text(), QStringLiteral("200%"));
    // A step that would overshoot ends on the limit and is not refused: 195% plus 10 points would
    // be 205% and becomes 200%.
    Src()->CustomScaled(QStringLiteral("195%"));
    Src()->WheelEvent(nullptr, 1);
    EXPECT_DOUBLE_EQ(Src()->RateW, 2.0);
    // The same at the lower end: 15% less 10 points would be 5% and becomes 10%.
    Src()->CustomScaled(QStringLiteral("15%"));
    Src()->WheelEvent(nullptr, 0);
    EXPECT_DOUBLE_EQ(Src()->RateW, 0.1);
    EXPECT_DOUBLE_EQ(Tgt()->RateW, 0.1);

    // While an edit runs the translated view refuses to zoom, but follows the source view.
    EditOperationRunning = true;
    Wheel(Tgt(), QPoint(0, 120));
    EXPECT_DOUBLE_EQ(Tgt()->RateW, 0.1);
    Tgt()->CustomScaled(QStringLiteral("50%"));
    EXPECT_DOUBLE_EQ(Tgt()->RateW, 0.1);
    // The source view is not blocked, and its step from 0.1 to 0.2 reaches the translated view in
    // spite of the flag.
    Wheel(Src(), QPoint(0, 120));
    EXPECT_NEAR(Tgt()->RateW, 0.2, 1e-9);
    EditOperationRunning = false;

    // Called on the translated view and checked on the source view: the two are linked in both
    // directions.
    Tgt()->ClickRateAutoAdaptButton();
    EXPECT_DOUBLE_EQ(Src()->RateW, fit);
}

TEST_F(Editor, DragScrollsBothViewsAndRebuildsKeepZoomAndScroll)
{
    EditorPage page(1200, 1800);
    Open(page);
    Src()->CustomScaled(QStringLiteral("200%"));
    QCoreApplication::processEvents();
    QScrollBar* h = Src()->ScrollArea->horizontalScrollBar();
    QScrollBar* v = Src()->ScrollArea->verticalScrollBar();
    // Leaves room for the value 500 set next; a scroll bar would cut it down to a smaller maximum
    // and the sums below would be off.
    ASSERT_GT(h->maximum(), 600);
    h->setValue(500);
    v->setValue(500);
    QWidget* viewport = Src()->ScrollArea->viewport();
    Press(viewport, QPoint(300, 300));
    // The pointer is 31 right and 62 down of the press. The picture follows it, so the bars go
    // down: 500 - 2 = 498 across and 500 - 4 = 496 down.
    Drag(viewport, QPoint(331, 362)); // 2 and 4 steps
    EXPECT_EQ(h->value(), 498);
    EXPECT_EQ(v->value(), 496);
    // The same position sent again scrolls by the same steps again, since the offset is taken from
    // the press and not from the last move: 496 - 4 = 492 down and 498 - 2 = 496 across.
    Drag(viewport, QPoint(331, 362)); // the start stays: the view keeps scrolling
    EXPECT_EQ(v->value(), 492);
    EXPECT_EQ(Tgt()->ScrollArea->verticalScrollBar()->value(), 492);
    EXPECT_EQ(Tgt()->ScrollArea->horizontalScrollBar()->value(), 496);
    Release(viewport, QPoint(331, 362));
    Drag(viewport, QPoint(600, 600));
    EXPECT_EQ(v->value(), 492) << "no drag after the release";

    // An edit of the same page rebuilds the translated view at the same zoom and place.
    RenderTextBlock* before = Tgt();
    RaiseTgtViewSignal();
    ASSERT_NE(Tgt(), before);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(Tgt()->RateW, 2.0);
    EXPECT_EQ(Tgt()->ScrollArea->verticalScrollBar()->value(), 492);
    // 1200 page pixels at 200%.
    EXPECT_EQ(Tgt()->ImageLabel->width(), 2400);

    // Another page of another size comes up fitted; one smaller than the view at 100 %.
    EditorPage small(300, 200);
    // The 200% of the page before is not carried over, because the size differs.
    Open(small);
    EXPECT_DOUBLE_EQ(Src()->RateW, 1.0);
    EXPECT_EQ(Src()->RateButton->text(), QStringLiteral("100%"));
    EXPECT_EQ(Tgt()->ImageLabel->size(), QSize(300, 200));
}

TEST_F(Editor, APageWithoutRenderedImageLeavesTheTranslatedAreaEmpty)
{
    Manga& m = GlobalManga();
    EditorPage first(300, 200);
    first.WriteStore({fixture::Box(10, 10, 50, 30)}, {"x"});
    Open(first);
    // Selects a block first, so that there is a selection and a checked tab 0 for the page switch
    // to undo.
    Overlay(0)->ConnectClicked();
    ASSERT_TRUE(m.TextBlockButton->isEnabled());
    EXPECT_EQ(m.TabGroup->checkedId(), 0);

    EditorPage bare(300, 200, QStringLiteral("q.png"));
    // Only the rendered image is missing; the page itself can still be opened and shown in the
    // source view.
    ASSERT_TRUE(QFile::remove(bare.Rdr()));
    RenderTextBlock* old = Tgt();
    Open(bare);
    // The view of the previous page is hidden, not deleted, so a pointer that is not null does not
    // mean that the current page has a translated view.
    EXPECT_EQ(Tgt(), old);
    EXPECT_TRUE(Tgt()->isHidden());
    EXPECT_FALSE(m.TextBlockButton->isEnabled());
    EXPECT_EQ(m.TabGroup->checkedId(), 1);
}

TEST_F(Editor, OverlaysFollowTheZoomAndHideWithTheEditStatus)
{
    Manga& m = GlobalManga();
    EditorPage page(300, 200);
    page.WriteStore({fixture::Box(10, 20, 50, 30), fixture::Box(100, 100, 40, 40)}, {"a", "b"});
    Open(page);
    ASSERT_EQ(Tgt()->TextBlockButtonMap.size(), 2u);
    EXPECT_EQ(Overlay(0)->geometry(), QRect(10, 20, 50, 30));
    Tgt()->CustomScaled(QStringLiteral("150%"));
    // Position and size both scale by 1.5: 10, 20, 50, 30 become 15, 30, 75, 45.
    EXPECT_EQ(Overlay(0)->geometry(), QRect(15, 30, 75, 45));
    EXPECT_TRUE(Overlay(1)->isVisible());

    // Tab steps through the blocks and wraps; a single-block re-render keeps the selection.
    Overlay(1)->ConnectClicked();
    EXPECT_EQ(GlobalTextBlockSelection().ClickIndex, 1);
    // The selected overlay is recognised by this colour in its style sheet; the others must not
    // have it.
    EXPECT_TRUE(Overlay(1)->styleSheet().contains(QStringLiteral("#FF3B30")));
    // Index 1 is the last of two blocks, so the next one is 0.
    emit m.Window->TabKeyPressed();
    EXPECT_EQ(GlobalTextBlockSelection().ClickIndex, 0);
    EXPECT_TRUE(Overlay(0)->styleSheet().contains(QStringLiteral("#FF3B30")));
    EXPECT_FALSE(Overlay(1)->styleSheet().contains(QStringLiteral("#FF3B30")));
    // The text of the signal decides what happens to the selection: with this suffix it survives
    // the rebuild, while the plain signal further down drops it.
    m.TgtViewSignal->Raise(NewViewSignalText() + QStringLiteral("重新贴字"));
    EXPECT_TRUE(m.TextBlockButton->isEnabled());
    EXPECT_TRUE(Overlay(0)->styleSheet().contains(QStringLiteral("#FF3B30")));
    RaiseTgtViewSignal();
    EXPECT_FALSE(m.TextBlockButton->isEnabled()) << "any other rebuild drops the selection";

    // The brush is on beforehand, so that turning the edit status off has a running mode to end as
    // well as buttons to disable.
    m.BrushDrawButton->setChecked(true);
    m.EditStatusButton->setChecked(false);
    EXPECT_FALSE(BrushDrawMode.load());
    EXPECT_FALSE(m.BrushDrawButton->isChecked());
    EXPECT_FALSE(m.BrushDrawButton->isEnabled());
    EXPECT_FALSE(m.BrushDrawColorButton->isEnabled());
    EXPECT_FALSE(Overlay(0)->isVisible());
    EXPECT_FALSE(m.TemplateButton->isEnabled());
    EXPECT_EQ(m.TabGroup->checkedId(), 1);
    m.EditStatusButton->setChecked(true);
    EXPECT_TRUE(m.BrushDrawButton->isEnabled());
    EXPECT_TRUE(m.TemplateButton->isEnabled());
    // The tools come back with the edit status, but the selection does not: with no block chosen,
    // its tab stays disabled.
    EXPECT_FALSE(m.TextBlockButton->isEnabled());
    EXPECT_TRUE(Overlay(0)->isVisible());
}

TEST_F(Editor, SmallDragsSnapBackAndSelectLargerOnesMoveTheBlock)
{
    // Stands in for the text renderer and counts the requests, which shows at the end that just
    // one of the gestures below asked for a render.
    fixture::RenderService service(QSize(300, 200));
    EditorPage page(300, 200);
    page.WriteStore({fixture::Box(50, 50, 60, 40)}, {"a"});
    Open(page);
    TextBlockButton* overlay = Overlay(0);
    Press(overlay, QPoint(30, 20));
    Drag(overlay, QPoint(33, 20));
    EXPECT_EQ(overlay->pos(), QPoint(53, 50));
    // Positions are relative to the overlay, which has moved 3 pixels right: (30, 20) is now the
    // same spot of the view that (33, 20) was before the move.
    Release(overlay, QPoint(30, 20));
    EXPECT_EQ(overlay->pos(), QPoint(50, 50)) << "3 page pixels snap back";
    // A drag too small to count is treated as a click, so the block is selected.
    EXPECT_EQ(GlobalTextBlockSelection().ClickIndex, 0);
    EXPECT_FALSE(EditOperationRunning.load());

    // A side drag that moves the centre by 3 starts nothing and keeps the dragged size.
    Press(overlay, QPoint(30, 37));
    Drag(overlay, QPoint(30, 46));
    EXPECT_EQ(overlay->height(), 46);
    Release(overlay, QPoint(30, 46));
    EXPECT_FALSE(EditOperationRunning.load());
    EXPECT_EQ(overlay->geometry(), QRect(50, 50, 60, 46));

    // While another operation runs, the overlay refuses presses.
    EditOperationRunning = true;
    Press(overlay, QPoint(30, 20));
    // A null start position means that no gesture has begun.
    EXPECT_TRUE(overlay->StartPos.isNull());
    EditOperationRunning = false;

    // A right-button drag is no gesture.
    Press(overlay, QPoint(30, 20), Qt::RightButton);
    Drag(overlay, QPoint(80, 80), Qt::RightButton);
    EXPECT_EQ(overlay->pos(), QPoint(50, 50));

    RenderTextBlock* before = Tgt();
    Press(overlay, QPoint(30, 20));
    // 20 left and 40 down from the press, far enough to count as a move: the overlay goes from
    // (50, 50) to (30, 90).
    Drag(overlay, QPoint(10, 60));
    Release(overlay, QPoint(10, 60));
    WaitForOperation();
    ASSERT_TRUE(PumpUntil([&] { return Tgt() != before; }));
    const MangaJsonData store = ReadJsonData(page.Path()).value;
    // The stored box of 60 x 40 is shifted by (-20, 40). The height of 46 left over from the side
    // drag is not written, and the rebuilt overlay is back at 40.
    EXPECT_EQ(store.TextBlock[0].BlockCoordinate, fixture::Quad({30, 90}, {90, 90}, {90, 130}, {30, 130}));
    EXPECT_EQ(Overlay(0)->geometry(), QRect(30, 90, 60, 40));
    EXPECT_EQ(service.server.Requests().size(), 1u);
}

TEST_F(Editor, AFailedMovePutsTheOverlayBackAFailedDeleteLeavesItWhereItIs)
{
    testkit::TestServer server;
    server.Post("/manga_text_render", testkit::Reply(500, "down"));
    server.Start();
    // Sends render requests to the server above, which answers each with a 500.
    GlobalDictInfoConfig.Update(
        [&](DictInfoConfig& c) { c.MangaTextRender = server.Url("/manga_text_render"); });
    tolvi::test::BoxCatcher boxes;
    EditorPage page(300, 200);
    page.WriteStore({fixture::Box(50, 50, 60, 40)}, {"a"});
    Open(page);
    TextBlockButton* overlay = Overlay(0);
    // A delete of an overlay that was never pressed fails on a missing erased page: nothing was
    // dragged, so nothing moves.
    const QByteArray erased = [&] {
        QFile file(QString::fromStdString(GetIptImagePath(page.Path())));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }();
    ASSERT_TRUE(QFile::remove(QString::fromStdString(GetIptImagePath(page.Path()))));
    ExecOverlayMenu = [](QMenu* menu, const QPoint&) { return menu->actions().value(0)->text(); };
    // Raised directly, with no press before it, so the overlay has no start position that a
    // failure could return it to.
    emit overlay->customContextMenuRequested(QPoint(5, 5));
    WaitForOperation();
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Seen.empty(); }));
    EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("删除文本块失败"));
    QCoreApplication::processEvents();
    EXPECT_EQ(overlay->pos(), QPoint(50, 50));
    // Emptied so that the box of the failed move is again the first one.
    boxes.Seen.clear();
    {
        QFile file(QString::fromStdString(GetIptImagePath(page.Path())));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(erased);
    }

    Press(overlay, QPoint(30, 20));
    // 30 pixels to the right is beyond the snap-back distance, so the release starts a real move,
    // which then fails at the renderer.
    Drag(overlay, QPoint(60, 20));
    Release(overlay, QPoint(60, 20));
    WaitForOperation();
    // The return of the overlay and the message are awaited one by one, so the test does not
    // depend on which comes first.
    ASSERT_TRUE(PumpUntil([&] { return overlay->pos() == QPoint(50, 50); }));
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Seen.empty(); }));
    EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("移动文本块失败"));
}

TEST_F(Editor, TheContextMenuDeletesABlock)
{
    EditorPage page(300, 200);
    page.WriteStore({fixture::Box(50, 50, 60, 40), fixture::Box(150, 100, 20, 20)}, {"a", "b"});
    Open(page);
    // Answers the menu without opening it, by the text of its first action, which is the delete.
    ExecOverlayMenu = [](QMenu* menu, const QPoint&) { return menu->actions().value(0)->text(); };
    RenderTextBlock* before = Tgt();
    emit Overlay(0)->customContextMenuRequested(QPoint(5, 5));
    WaitForOperation();
    ASSERT_TRUE(PumpUntil([&] { return Tgt() != before; }));
    EXPECT_EQ(Tgt()->TextBlockButtonMap.size(), 1u);
    // The lists close up: what was block 1 is block 0 in the file now.
    EXPECT_EQ(ReadJsonData(page.Path()).value.TranslatedText, std::vector<std::string>{"b"});
    // (60, 60) lies inside the deleted box, which spans x 50 to 110 and y 50 to 90, so this looks
    // at the rendered image where the block was.
    EXPECT_EQ(QImage(page.Rdr()).pixel(60, 60), fixture::PixelOf(QPoint(60, 60), 7));
}

TEST_F(Editor, ModesExcludeEachOtherAndSetTheCursor)
{
    Manga& m = GlobalManga();
    EditorPage page(300, 200);
    Open(page);
    m.ManualOCRButton->setChecked(true);
    EXPECT_EQ(Tgt()->ImageLabel->cursor().shape(), Qt::CrossCursor);
    // Ticking one mode unticks the one before, and its flag falls with it.
    m.AreaRecoverButton->setChecked(true);
    EXPECT_FALSE(m.ManualOCRButton->isChecked());
    EXPECT_FALSE(ManualOCRMode.load());
    m.AreaRecoverButton->setChecked(false);
    EXPECT_EQ(Tgt()->ImageLabel->cursor().shape(), Qt::OpenHandCursor);

    // A press and release at one point starts nothing in any mode.
    for (QCheckBox* box : {m.ManualOCRButton.data(), m.AreaRecoverButton.data(), m.ManualIptButton.data(),
                           m.BrushDrawButton.data(), m.AddTextBlockButton.data()}) {
        // Each mode is unticked again at the end of its round, so the next one starts with none
        // active.
        box->setChecked(true);
        Press(Tgt()->ImageLabel, QPoint(40, 40));
        Release(Tgt()->ImageLabel, QPoint(40, 40));
        // The caption of the box names the mode that failed.
        EXPECT_FALSE(EditOperationRunning.load()) << box->text().toStdString();
        EXPECT_FALSE(Tgt()->ImageLabel->IsDrawing);
        box->setChecked(false);
    }

    // Unticking the erase after a stroke rebuilds the view; on a fresh view without one it does not.
    RaiseTgtViewSignal();
    m.ManualIptButton->setChecked(true);
    RenderTextBlock* before = Tgt();
    m.ManualIptButton->setChecked(false);
    EXPECT_EQ(Tgt(), before);
    m.ManualIptButton->setChecked(true);
    Press(Tgt()->ImageLabel, QPoint(40, 40));
    Drag(Tgt()->ImageLabel, QPoint(60, 40));
    Release(Tgt()->ImageLabel, QPoint(60, 40));
    // Unlike the brush, the erase starts no operation on release: strokes stay on the view until
    // the mode is unticked.
    EXPECT_FALSE(EditOperationRunning.load());
    m.ManualIptButton->setChecked(false);
    // Checked without pumping events, so the rebuild has to happen inside setChecked.
    EXPECT_NE(Tgt(), before);
}

TEST_F(Editor, ABrushStrokeChangesBothImagesAndRebuildsTheView)
{
    Manga& m = GlobalManga();
    GlobalUserConfig.Update([](UserConfig& c) { c.MangaBrushDrawColor = "#00FF00"; });
    EditorPage page(300, 200);
    Open(page);
    m.BrushDrawButton->setChecked(true);
    // This label goes away with its view. It is not used after the release, which leads to a
    // rebuild.
    ImageLabel* label = Tgt()->ImageLabel;
    // Another button draws nothing.
    Press(label, QPoint(20, 100), Qt::RightButton);
    Drag(label, QPoint(200, 100), Qt::RightButton);
    EXPECT_FALSE(label->IsDrawing);
    RenderTextBlock* before = Tgt();
    Press(label, QPoint(20, 100));
    Drag(label, QPoint(100, 100));
    Drag(label, QPoint(200, 100));
    // A grab paints the label as the user sees it, with the unfinished stroke. The page is shown
    // at 100%, so label and page pixels agree.
    QImage shown = label->grab().toImage();
    EXPECT_EQ(shown.pixel(150, 100), qRgb(0, 255, 0)) << "the stroke shows while it is drawn";
    Release(label, QPoint(200, 100));
    WaitForOperation();
    ASSERT_TRUE(PumpUntil([&] { return Tgt() != before; }));
    // The stroke runs along y = 100. A point 5 pixels below it here and one 5 pixels above it in
    // the other image show that it has width and is written to both files.
    EXPECT_EQ(QImage(page.Rdr()).pixel(150, 105), qRgb(0, 255, 0));
    EXPECT_EQ(QImage(page.Ipt()).pixel(150, 95), qRgb(0, 255, 0));
    // 50 pixels away from the stroke the rendered page keeps its pixel.
    EXPECT_EQ(QImage(page.Rdr()).pixel(150, 150), fixture::PixelOf(QPoint(150, 150), 100));
    m.BrushDrawButton->setChecked(false);
}

} // namespace
} // namespace tolvi::manga

namespace tolvi::manga {
namespace {

TEST_F(Editor, ARectangleReleaseHandsItsRegionToTheTool)
{
    Manga& m = GlobalManga();
    EditorPage page(300, 200);
    Open(page);
    std::vector<manga_handoff::EditRegion> seen;
    std::mutex mutex;
    manga_handoff::ManualOCR.Set([&](const manga_handoff::EditRegion& region) {
        std::lock_guard lock(mutex);
        seen.push_back(region);
        return Error("识别服务不可用");
    });
    tolvi::test::BoxCatcher boxes;
    Tgt()->CustomScaled(QStringLiteral("50%"));
    m.ManualOCRButton->setChecked(true);
    ImageLabel* label = Tgt()->ImageLabel;
    Press(label, QPoint(60, 40));
    // Drawn from right to left: (60, 40) to (20, 70) must still give a rectangle with a positive
    // size, 40 x 30 from (20, 40).
    Drag(label, QPoint(20, 70));
    ASSERT_TRUE(Tgt()->PaintButton);
    EXPECT_EQ(Tgt()->PaintButton->geometry(), QRect(20, 40, 40, 30));
    Release(label, QPoint(20, 70));
    WaitForOperation();
    // A failed tool also removes the drawn rectangle, so both the message and its removal are
    // awaited.
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Seen.empty() && !Tgt()->PaintButton; }));
    EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("手动识别失败"));
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 1u);
    // The region is in view pixels, not page pixels, and the rate goes with it: at 0.5 this
    // rectangle covers (40, 80) with 80 x 60 on the page. ImageWidth is the page's own 300, not
    // the 150 shown.
    EXPECT_EQ(seen[0].View, QRect(20, 40, 40, 30));
    EXPECT_DOUBLE_EQ(seen[0].RateW, 0.5);
    EXPECT_EQ(seen[0].ImageWidth, 300);
    EXPECT_EQ(seen[0].Page, page.Path());
    // The handler refers to locals of this test, so it must be taken out before they go.
    manga_handoff::ManualOCR.Set({});
    m.ManualOCRButton->setChecked(false);
}

} // namespace
} // namespace tolvi::manga

namespace tolvi::manga {
namespace {

// The local read-aloud program: records what it is asked to read and refuses, so nothing plays.
TEST_F(Editor, ReadingAloudSendsTheSourceLinesJoinedAndTheTranslations)
{
    testkit::TestServer speech;
    speech.Post("/api/generate", testkit::Reply(400, "no voice"));
    speech.Start();
    // The address is shared by the whole process and is put back at the end.
    const std::string oldUrl = api::TTSApiURL.Get();
    api::TTSApiURL.Set(speech.Url("/api/generate"));
    GlobalUserConfig.Update([](UserConfig& c) { c.MangaLanguage = "ENG"; });
    EditorPage page(300, 200);
    MangaTextBlock a = fixture::Box(10, 10, 20, 20);
    a.Texts = {"a", "b"};
    MangaTextBlock c = fixture::Box(50, 50, 20, 20);
    c.Texts = {"c"};
    page.WriteStore({a, c}, {"x", "y"});
    Open(page);
    // The overlay joins the lines of an English block with a blank; the text read aloud, checked
    // below, does not.
    EXPECT_EQ(Overlay(0)->Data.Original, QStringLiteral("a b"));

    tolvi::test::BoxCatcher boxes;
    // With the flag down, reading aloud fails with a message before anything is sent.
    TTSRunning = false;
    Src()->TTS();
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Seen.empty(); }));
    EXPECT_EQ(boxes.Seen[0].title, QStringLiteral("朗读失败"));
    EXPECT_TRUE(speech.Requests().empty());

    TTSRunning = true;
    Src()->TTS();
    // Each refused request also brings a box, so the counts are one request with two boxes, then
    // two with three. Waiting for both keeps the second reading from starting while the first is
    // unfinished.
    ASSERT_TRUE(PumpUntil([&] { return speech.Requests().size() == 1 && boxes.Seen.size() == 2; }));
    Tgt()->TTS();
    ASSERT_TRUE(PumpUntil([&] { return speech.Requests().size() == 2 && boxes.Seen.size() == 3; }));
    TTSRunning = false;
    api::TTSApiURL.Set(oldUrl);
    GlobalUserConfig.Update([](UserConfig& cfg) { cfg.MangaLanguage.clear(); });
    const auto requests = speech.Requests();
    // The lines of a block are joined with nothing between them and the blocks with a full stop:
    // "a", "b" and "c" become "ab.c".
    EXPECT_EQ(nlohmann::json::parse(requests[0].body)["text"], "ab.c") << "no blank even on an English page";
    // The translations are joined with the Chinese full stop instead, one entry per block.
    EXPECT_EQ(nlohmann::json::parse(requests[1].body)["text"], "x。y");
    EXPECT_EQ(nlohmann::json::parse(requests[1].body)["language"], "简体中文");
}

} // namespace
} // namespace tolvi::manga
