// Pictures of the page editor for a person to look at; not part of the test run. Run with
//   TOLVI_SHOT_DIR=/tmp/shots build/tests/ui/manga_editor/test_ui_manga_editor
//       --gtest_also_run_disabled_tests --gtest_filter='*Screenshots*'
// It writes both views of a page with its overlays (one selected) and the text-block panel,
// zoomed, and a brush stroke being drawn.

#include "editor_fixture.h"

#include "ui/manga/editor/edit_state.h"
#include "ui/manga/editor/render_text_block.h"
#include "ui/manga/editor/text_block_button.h"
#include "ui/manga/manga.h"
#include "ui/manga/style/text_block_tab.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>

namespace tolvi::manga {
namespace {

// Runs the pending events before the grab, so that queued layout and paint work is in the picture.
// The ASSERT returns from this helper alone: a failed save marks the test failed, yet the later
// pictures are still taken.
void Save(QWidget* widget, const QString& name)
{
    QCoreApplication::processEvents();
    ASSERT_TRUE(widget->grab().save(qEnvironmentVariable("TOLVI_SHOT_DIR") + "/" + name));
}

// Draws three tinted panels and two white ellipses with text in them; translated changes just the
// two texts, so both views of the page line up.
QImage Page(const QColor& tint, bool translated)
{
    QImage page(800, 1130, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    p.fillRect(40, 40, 720, 480, tint.lighter(170));
    p.fillRect(40, 550, 350, 540, tint.lighter(150));
    p.fillRect(410, 550, 350, 540, tint.lighter(160));
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawEllipse(100, 100, 260, 160);
    p.drawEllipse(450, 640, 240, 180);
    p.setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 22));
    p.drawText(QRect(100, 100, 260, 160), Qt::AlignCenter,
               translated ? QStringLiteral("你好") : QStringLiteral("こんにちは"));
    p.drawText(QRect(450, 640, 240, 180), Qt::AlignCenter,
               translated ? QStringLiteral("再见") : QStringLiteral("さようなら"));
    return page;
}

TEST(EditorScreenshots, DISABLED_Screenshots)
{
    // Without a directory the file names would start at the root, so the test skips before it
    // touches the window.
    if (qEnvironmentVariableIsEmpty("TOLVI_SHOT_DIR")) {
        GTEST_SKIP();
    }
    Manga& m = GlobalManga();
    m.Window->resize(1600, 900);
    m.Window->show();
    ResizeEvent();
    fixture::EditorPage page(800, 1130);
    ASSERT_TRUE(Page(QColor(70, 130, 200), false).save(page.Page(), "PNG"));
    ASSERT_TRUE(Page(QColor(70, 130, 200), true).save(page.Rdr(), "PNG"));
    ASSERT_TRUE(Page(QColor(70, 130, 200), true).save(page.Ipt(), "PNG"));
    // The two boxes are the rectangles of the ellipses in Page(), which puts the overlays on the
    // drawn bubbles.
    page.WriteStore({fixture::Box(100, 100, 260, 160), fixture::Box(450, 640, 240, 180)}, {"你好", "再见"});
    m.ImageListWidget->addItem(QStringLiteral("1.p.png"));
    // The path is in ImagePathList before the row is selected below, because selecting the row is
    // what opens the page.
    ImagePathList << page.Page();
    RefreshBgLabel();
    m.ImageListWidget->setCurrentRow(0);
    ASSERT_TRUE(TgtRenderTextBlock);
    TgtRenderTextBlock->TextBlockButtonMap.at(1)->ConnectClicked();
    Save(m.Window, "editor_fitted.png");
    // The text-block panel of the selected block, whole.
    Save(GlobalTextBlockTab().Window, "text_block_panel.png");
    SrcRenderTextBlock->CustomScaled(QStringLiteral("125%"));
    Save(m.Window, "editor_zoomed.png");
    SrcRenderTextBlock->ClickRateAutoAdaptButton();
    m.BrushDrawButton->setChecked(true);
    ImageLabel* label = TgtRenderTextBlock->ImageLabel;
    // Sent straight to the label, so the positions are in the label's own coordinates.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(60, 300), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(label, &press);
    // Twelve moves from x = 60 to 280; x % 40 alternates between 20 and 0, which gives a zigzag
    // between y = 320 and 300. No release follows, so the picture shows the stroke unfinished.
    for (int x = 60; x < 300; x += 20) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 300 + (x % 40)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(label, &move);
    }
    Save(m.Window, "editor_brush.png");
    m.BrushDrawButton->setChecked(false);
}

} // namespace
} // namespace tolvi::manga
