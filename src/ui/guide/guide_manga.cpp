/*
 * Builds three bubble widgets as hidden children of the workbench window and reuses them for five
 * steps, swapping text and position. ShowMangaGuide lays the grey mask over the window and starts
 * at step 1, and the bubble buttons then drive ChangeMangaGuideContent. That function picks the
 * bubble, places it against a control and writes its text, or hands over to
 * ClickMangaGuideSkipButton past the last step. The state shared between clicks is MangaGuideStep
 * and the record of GlobalGuideManga, which MangaUI must have filled before the guide can show.
 */
#include "ui/guide/guide_manga.h"

#include "ui/manga/manga.h"
#include "ui/screen/screen.h"
#include "ui/static/images.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>

#include <initializer_list>

namespace tolvi {

std::atomic<int> MangaGuideStep{1};

namespace {

// BuildBubble's style sheet spells the same colour out for the buttons, so a change here has to be
// made there too.
constexpr const char* kBlue = "#2F54EB";

struct BubbleLayout {
    const char* picture;
    // Relative to the bubble's own 400 x 192 corner, not to the window; Scaled converts them to
    // screen size.
    QRect text, skip, back, next; // design pixels
};

// "点击" and a bracketed button name in blue, the rest of the sentence, then the counter.
QString StepText(int step)
{
    const auto blue = [](const char* text) {
        return QStringLiteral("<span style='color: %1;'>%2</span>").arg(kBlue, QString::fromUtf8(text));
    };
    QString body;
    switch (step) {
    case 1:
        body = QStringLiteral("点击") + blue("【打开翻译设置】") +
               QStringLiteral("进行翻译源设定，完成后选择该翻译源");
        break;
    case 2:
        body = QStringLiteral("点击") + blue("【导入原图】") +
               QStringLiteral("或将文件和目录拖拽进左侧的图片列表栏中");
        break;
    case 3:
        body = QStringLiteral("点击") + blue("【一键翻译】") + QStringLiteral("选择翻译模式，首次可选") +
               blue("【全部重新翻译】");
        break;
    case 4:
        body = QStringLiteral("选择译图中的文本框，可在右侧样式编辑栏中进行修改");
        break;
    // Step 5 lands here, since the caller keeps the step within 1 to kMangaGuideSteps.
    default:
        body = QStringLiteral("若关闭窗口，则可回到实时翻译界面");
        break;
    }
    // Both arg calls bind to the counter literal alone, before the +, so a percent sign in the
    // body would stay untouched. Step 2 ends in "2/5".
    return body + QStringLiteral("<br><br>%1/%2").arg(step).arg(kMangaGuideSteps);
}

QRect Scaled(const QRect& design)
{
    return CustomSetGeometry(design.x(), design.y(), design.width(), design.height());
}

// The parent window owns the widgets, and the returned struct holds only QPointers, which turn
// null once the window is destroyed.
MangaGuideBubble BuildBubble(QWidget* parent, const BubbleLayout& layout)
{
    MangaGuideBubble b;
    b.Widget = new QWidget(parent);
    b.Widget->setAttribute(Qt::WA_TranslucentBackground, true);
    b.Widget->setCursor(AppCursor());
    b.Widget->setWindowOpacity(1.0);
    b.Widget->resize(CustomResize(400, 192));
    b.Widget->setStyleSheet(
        QStringLiteral("QWidget { font-size: 11pt; }"
                       "QTextBrowser { background: transparent; border: none; }"
                       "QPushButton { background: transparent; border: none; color: #2F54EB; }"
                       "QPushButton:pressed { padding-left: 3px; padding-top: 3px; }"));
    b.Picture = new QLabel(b.Widget);
    b.Picture->setGeometry(0, 0, b.Widget->width(), b.Widget->height());
    b.Picture->setScaledContents(true);
    const QString picture = QString::fromLatin1(layout.picture);
    b.Picture->setPixmap(
        CreatePixmap(QStringLiteral("./config/") + picture, StaticResourcePath(picture), 400, 192, true));
    b.Text = new QTextBrowser(b.Widget);
    b.Text->setGeometry(Scaled(layout.text));
    b.Text->setReadOnly(true);
    b.Text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    b.Text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    b.Text->setFrameShape(QFrame::NoFrame);
    b.Text->viewport()->setAutoFillBackground(false);
    // The text rectangle of all three layouts covers the button rectangles. Created after the text
    // box, the buttons lie above it and receive the clicks.
    const auto button = [&](const char* text, const QRect& rect) {
        auto* out = new QPushButton(QString::fromUtf8(text), b.Widget);
        out->setGeometry(Scaled(rect));
        out->setCursor(HideCursor());
        out->setFocusPolicy(Qt::NoFocus);
        return out;
    };
    b.SkipButton = button("跳过", layout.skip);
    b.BackButton = button("上一步", layout.back);
    b.NextButton = button("下一步", layout.next);
    QObject::connect(b.SkipButton, &QPushButton::clicked, b.Widget, [] { ClickMangaGuideSkipButton(); });
    QObject::connect(b.BackButton, &QPushButton::clicked, b.Widget, [] { ChangeMangaGuideContent(-1); });
    QObject::connect(b.NextButton, &QPushButton::clicked, b.Widget, [] { ChangeMangaGuideContent(1); });
    b.Widget->hide();
    return b;
}

// The caller makes sure that `shown` exists; only the bubbles to hide are checked for null.
void ShowOnly(MangaGuideBubble& shown, std::initializer_list<MangaGuideBubble*> hidden)
{
    for (MangaGuideBubble* b : hidden) {
        if (b->Widget) {
            b->Widget->hide();
        }
    }
    shown.Widget->show();
    shown.Widget->raise();
}

} // namespace

GuideManga& GlobalGuideManga()
{
    static GuideManga record;
    return record;
}

void MangaUI()
{
    GuideManga& g = GlobalGuideManga();
    QWidget* window = manga::GlobalManga().Window.data();
    // LeftGuideWidget stands for the whole set: it is filled only after all three bubbles are
    // built, and the other functions test it alone.
    if (g.LeftGuideWidget || window == nullptr) {
        return;
    }
    g.Down = BuildBubble(window, {"other/manga_down_guide.png",
                                  {150, 45, 230, 150},
                                  {200, 110, 50, 25},
                                  {260, 110, 50, 25},
                                  {320, 110, 50, 25}});
    g.Left = BuildBubble(window, {"other/manga_left_guide.png",
                                  {15, 80, 240, 150},
                                  {80, 140, 50, 25},
                                  {140, 140, 50, 25},
                                  {200, 140, 50, 25}});
    g.Right = BuildBubble(window, {"other/manga_right_guide.png",
                                   {150, 80, 230, 150},
                                   {200, 140, 50, 25},
                                   {260, 140, 50, 25},
                                   {320, 140, 50, 25}});
    g.DownGuideWidget = g.Down.Widget;
    g.DownGuideText = g.Down.Text;
    g.LeftGuideWidget = g.Left.Widget;
    g.LeftGuideText = g.Left.Text;
    g.RightGuideWidget = g.Right.Widget;
    g.RightGuideText = g.Right.Text;
}

void ShowMangaGuide()
{
    GuideManga& g = GlobalGuideManga();
    manga::Manga& m = manga::GlobalManga();
    if (!g.LeftGuideWidget || !m.GuideMask) {
        return;
    }
    // The mask is raised before the step is drawn, because ShowOnly then raises the bubble above
    // it. In the reverse order the mask would cover the bubble and its buttons.
    m.GuideMask->show();
    m.GuideMask->raise();
    g.Left.Widget->show();
    MangaGuideStep = 1;
    // A delta of 0 draws step 1 through the same path as the buttons.
    ChangeMangaGuideContent(0);
}

void ClickMangaGuideSkipButton()
{
    GuideManga& g = GlobalGuideManga();
    for (MangaGuideBubble* b : {&g.Left, &g.Down, &g.Right}) {
        if (b->Widget) {
            b->Widget->hide();
        }
    }
    if (QLabel* mask = manga::GlobalManga().GuideMask.data()) {
        mask->hide();
    }
}

void ChangeMangaGuideContent(int delta)
{
    GuideManga& g = GlobalGuideManga();
    manga::Manga& m = manga::GlobalManga();
    if (!g.LeftGuideWidget || !m.Window) {
        return;
    }
    int step = MangaGuideStep + delta;
    if (step <= 0) {
        step = 1;
    }
    // From step 5, one step on gives 6 and ends the guide. MangaGuideStep keeps its 5 then, which
    // is why ShowMangaGuide sets it back to 1.
    if (step > kMangaGuideSteps) {
        ClickMangaGuideSkipButton();
        return;
    }
    MangaGuideStep = step;

    MangaGuideBubble* bubble = nullptr;
    QPoint at;
    if (step == 1) {
        bubble = &g.Down;
        ShowOnly(g.Down, {&g.Left, &g.Right});
        const QRect target = m.OpenTransSettingButton->geometry();
        // The bubble's bottom right corner meets the middle of the button's top edge. With a
        // button at x 600, 100 wide, and a bubble 400 wide, x is 600 + 50 - 400 = 250.
        at = QPoint(target.x() + target.width() / 2 - bubble->Widget->width(),
                    target.y() - bubble->Widget->height());
    } else if (step <= 3) {
        bubble = &g.Left;
        ShowOnly(g.Left, {&g.Right, &g.Down});
        const QRect target = (step == 2 ? m.InputButton : m.TransButton)->geometry();
        // The bubble hangs below the button, left edges aligned.
        at = QPoint(target.x(), target.y() + target.height());
    } else {
        bubble = &g.Right;
        ShowOnly(g.Right, {&g.Left, &g.Down});
        if (step == 4) {
            const QRect list = m.ImageListWidget->geometry();
            // The bubble ends where TextBlockButton begins, its top at half the height of the
            // image list.
            at = QPoint(m.TextBlockButton->x() - bubble->Widget->width(), list.y() + list.height() / 2);
        } else {
            at = QPoint(m.Window->width() - bubble->Widget->width() - m.InputButton->width() / 2, 0);
        }
    }
    // Positions are taken from the controls at each step, so a bubble already shown does not
    // follow a later resize of the window. move() counts from the window's corner, so the
    // geometries above fit only for controls that are its direct children.
    bubble->Widget->move(at);
    bubble->Text->setHtml(StepText(step));
}

} // namespace tolvi
