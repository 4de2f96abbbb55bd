/*
 * Walks a new user through four steps with speech bubbles that point at buttons of the translation
 * window. InitGuide builds a left and a right bubble once; ShowRealTimeGuide disables the
 * translation window and starts at step 1; ChangeRealTimeGuideContent then moves the shared step,
 * sets the text and places the matching bubble. Skipping and going past the last step both end in
 * ClickRealTimeGuideSkipButton, which undoes what the start switched off.
 */
#include "ui/guide/guide.h"

#include "core/model/flags.h"
#include "ui/platform/compositing.h"
#include "ui/platform/desktop_session.h"
#include "ui/screen/placement.h"
#include "ui/screen/screen.h"
#include "ui/static/images.h"
#include "ui/translation/translation.h"
#include "ui/windows/handoff.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <functional>

namespace tolvi {

namespace {

// Sizes kPlaces, ends the guide and is printed as the total in the bubble. A further step also
// needs a row in kPlaces and a case in RealTimeGuideText.
constexpr int kSteps = 4;
// Counts from 1, so tables are indexed with one less. It is 5 after "下一步" on the last step, until
// the next start sets it back.
int g_step = 1;

// All numbers are design pixels; BuildBubble scales them to the screen.
struct BubbleLayout {
    const char* picture; // below ./config
    int width;
    int height;
    QRect label;
    int buttonX; // "跳过"; "上一步" and "下一步" follow 70 px apart
    int buttonY;
};

const BubbleLayout kLeftLayout{"other/left_guide.png", 458, 165, QRect(130, 75, 500, 75), 230, 120};
const BubbleLayout kRightLayout{"other/right_guide.png", 613, 146, QRect(250, 55, 500, 75), 350, 100};

QPushButton* BubbleButton(QWidget* parent, const QString& text, int x, int y)
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(CustomSetGeometry(x, y, 50, 25));
    button->setCursor(HideCursor());
    // Without a focus policy the buttons react to the mouse but never take the keyboard focus.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

GuideBubble BuildBubble(const BubbleLayout& layout)
{
    GuideBubble bubble;
    // A top-level widget, not a child of the translation window: that window is disabled during
    // the guide, and a child would be disabled with it.
    auto* widget = new QWidget;
    bubble.Widget = widget;
    widget->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::MSWindowsFixedSizeDialogHint);
    UseTranslucentBackground(widget);
    widget->setCursor(AppCursor());
    widget->setWindowOpacity(1.0);
    widget->setStyleSheet(
        QStringLiteral("QWidget { font: 11pt %1; } QPushButton { background: transparent; border: none; }")
            .arg(AppFontFamily()));
    widget->setFixedSize(CustomResize(layout.width, layout.height));

    // Created before the label and the buttons, because later siblings are stacked above earlier
    // ones and the picture fills the whole bubble.
    auto* picture = new QLabel(widget);
    picture->setGeometry(0, 0, widget->width(), widget->height());
    const QString file = QString::fromLatin1(layout.picture);
    picture->setPixmap(CreatePixmap(QStringLiteral("./config/") + file, StaticResourcePath(file),
                                    layout.width, layout.height, true));
    picture->setScaledContents(true);

    bubble.Label = new QLabel(widget);
    bubble.Label->setGeometry(
        CustomSetGeometry(layout.label.x(), layout.label.y(), layout.label.width(), layout.label.height()));
    // The step texts carry colour spans and line breaks as markup.
    bubble.Label->setTextFormat(Qt::RichText);
    bubble.Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    bubble.SkipButton = BubbleButton(widget, QStringLiteral("跳过"), layout.buttonX, layout.buttonY);
    // In the left bubble the buttons start at 230, 300 and 370; each is 50 wide, which leaves gaps
    // of 20 and ends at 420 of 458.
    bubble.BackButton = BubbleButton(widget, QStringLiteral("上一步"), layout.buttonX + 70, layout.buttonY);
    bubble.NextButton = BubbleButton(widget, QStringLiteral("下一步"), layout.buttonX + 140, layout.buttonY);
    QObject::connect(bubble.SkipButton, &QPushButton::clicked, widget, &ClickRealTimeGuideSkipButton);
    QObject::connect(bubble.BackButton, &QPushButton::clicked, widget,
                     [] { ChangeRealTimeGuideContent(-1); });
    QObject::connect(bubble.NextButton, &QPushButton::clicked, widget, [] { ChangeRealTimeGuideContent(1); });
    widget->hide();
    return bubble;
}

QString Blue(const QString& text)
{
    // The text is inserted as markup, unescaped, and callers rely on that for their "&nbsp;". It
    // suits only fixed texts of the program.
    return QStringLiteral("<span style=\"color:#1E90FF;\">%1</span>").arg(text);
}

// The bubble's x offset left of the target button, in design pixels.
struct StepPlace {
    bool right;
    // A pointer to a member, so the table can be set up before the translation window exists; the
    // button is looked up when the bubble is placed.
    QPointer<QPushButton> Translation::*button;
    int k;
};

// Row n - 1 belongs to step n, in the same order as the cases of RealTimeGuideText. Only step 3
// uses the right bubble.
const StepPlace kPlaces[kSteps] = {
    {false, &Translation::TransButton, 129},
    {false, &Translation::RangeButton, 209},
    {true, &Translation::TransButton, 9},
    {false, &Translation::ImageTransButton, 209},
};

// Puts the bubble of `step` at its button and shows it, inside the screen's available area; a
// step that is no longer current is left alone. The bubble hangs below the tool row with its
// ring just under the button, so the button it names stays in sight; where the screen ends
// below, it stands above the window instead.
void PlaceBubble(int step)
{
    Translation& t = GlobalTranslation();
    GuideRealTime& g = GlobalGuideRealTime();
    // A delayed call may arrive after the user has moved on; showing its bubble then would bring
    // back an old step.
    if (step != g_step || t.Window == nullptr) {
        return;
    }
    const StepPlace& place = kPlaces[step - 1];
    GuideBubble& shown = place.right ? g.Right : g.Left;
    const double r = ScreenRate.load();
    const QPushButton* target = (t.*place.button).data();
    const QRect area = AvailableAreaAt(target->mapToGlobal(target->rect().center()));
    // The offset is scaled like the window itself and cut to whole pixels: 129 at a rate of 1.5 is
    // 193.5, so the bubble starts 193 pixels left of the button.
    const int x = t.Window->x() + target->x() - static_cast<int>(std::trunc(place.k * r));
    int y = t.Window->y() + target->y() + target->height();
    // QRect::bottom() is the last row inside, so +1 gives the first row outside. On an area 1080
    // high from 0, a bubble 165 high at y 950 would end at 1115 and is put above the button
    // instead. An empty area skips the test.
    if (!area.isEmpty() && y + shown.Widget->height() > area.bottom() + 1) {
        y = t.Window->y() + target->y() - shown.Widget->height();
    }
    const QRect bubble(QPoint(x, y), shown.Widget->size());
    shown.Widget->move(ClampIntoArea(bubble, area));
    shown.Widget->show();
    shown.Widget->activateWindow();
}

// Runs `then` once `window` is on the screen: right after its show() a window manager has not
// placed it yet, so its position is not the one the user will see. Gives up waiting after 2 s.
void WhenMapped(QWidget* window, std::function<void()> then, int triesLeft = 40)
{
    const QWindow* native = window->windowHandle();
    // The native handle is null until the window has been created, and a created window may still
    // not be exposed; both cases wait for another try.
    if (native != nullptr && native->isExposed()) {
        then();
        return;
    }
    if (triesLeft == 0) {
        return;
    }
    // The window is the timer's context, so a pending try is dropped if the window is destroyed.
    // The lambda is mutable because it moves the callback on to the next try; 40 tries of 50 ms
    // make up the 2 s.
    QTimer::singleShot(50, window, [window, then = std::move(then), triesLeft]() mutable {
        WhenMapped(window, std::move(then), triesLeft - 1);
    });
}

} // namespace

GuideRealTime& GlobalGuideRealTime()
{
    static GuideRealTime record;
    return record;
}

int RealTimeGuideStep()
{
    return g_step;
}

void GuideRealTime::RealTimeUI()
{
    // Both bubbles are built together, so the left one stands for the pair.
    if (Left.Widget != nullptr) {
        return;
    }
    Left = BuildBubble(kLeftLayout);
    Right = BuildBubble(kRightLayout);
}

void InitGuide()
{
    GlobalGuideRealTime().RealTimeUI();
}

QString RealTimeGuideText(int step)
{
    QString body;
    switch (step) {
    case 1:
        body = QStringLiteral("点击") + Blue(QStringLiteral("【设置】")) + QStringLiteral("，完成") +
               Blue(QStringLiteral("&nbsp;识别设定&nbsp;")) + QStringLiteral("与") +
               Blue(QStringLiteral("&nbsp;翻译设定&nbsp;"));
        break;
    case 2:
        body = QStringLiteral("点击") + Blue(QStringLiteral("【范围】")) +
               QStringLiteral("，框选出需要被翻译的区域");
        break;
    case 3:
        body = QStringLiteral("点击") + Blue(QStringLiteral("【翻译】")) +
               QStringLiteral("，启动实时翻译，可打开自动开关");
        // Only this step starts reading the screen, so the hint about screen sharing is added here
        // and only in a Wayland session.
        if (CurrentDesktopSession().Wayland) {
            // The desktop reads the screen for the program only through its screen sharing.
            body += QStringLiteral("<br>Wayland 桌面首次会询问共享哪个屏幕；窗口打开期间顶栏的屏幕共享图标"
                                   "表示翻译器正在读取屏幕");
        }
        break;
    // Step 4, and also the answer for any number outside 1 to 3.
    default:
        body = QStringLiteral("点击") + Blue(QStringLiteral("【图片翻译】")) +
               QStringLiteral("，可进入漫画翻译界面");
        break;
    }
    // arg() applies to the trailing literal alone, so a percent sign in the body would not be
    // taken for a placeholder. Step 2 ends in "2/4".
    return body + QStringLiteral("<br><br>%1/%2").arg(step).arg(kSteps);
}

void ShowRealTimeGuide()
{
    Translation& t = GlobalTranslation();
    GuideRealTime& g = GlobalGuideRealTime();
    // Without both windows nothing has been switched off yet, so returning here leaves no state to
    // restore.
    if (t.Window == nullptr || g.Left.Widget == nullptr) {
        return;
    }
    MouseEnterEvent();
    // From here to the end of the guide the leave handling is off, the translation window is
    // disabled and the range frame is hidden. Whatever is added here needs its counterpart in
    // ClickRealTimeGuideSkipButton.
    ConnectMouseLeave(false);
    t.Window->setEnabled(false);
    handoff::HideRangeFrame();
    g_step = 1;
    // A change of 0 shows the current step without moving on.
    ChangeRealTimeGuideContent(0);
}

void ClickRealTimeGuideSkipButton()
{
    Translation& t = GlobalTranslation();
    GuideRealTime& g = GlobalGuideRealTime();
    // Hides both, since this may run at any step and either bubble may be the visible one.
    g.Left.Widget->hide();
    g.Right.Widget->hide();
    ConnectMouseLeave(true);
    if (t.Window != nullptr) {
        t.Window->setEnabled(true);
    }
    handoff::ShowRangeFrame();
}

void ChangeRealTimeGuideContent(int delta)
{
    // "上一步" on step 1 stays on step 1.
    g_step = std::max(1, g_step + delta);
    // Must come before kPlaces is indexed: step 5 would read past its four rows.
    if (g_step > kSteps) {
        ClickRealTimeGuideSkipButton();
        return;
    }
    Translation& t = GlobalTranslation();
    GuideRealTime& g = GlobalGuideRealTime();
    const StepPlace& place = kPlaces[g_step - 1];
    GuideBubble& shown = place.right ? g.Right : g.Left;
    GuideBubble& other = place.right ? g.Left : g.Right;
    // Consecutive steps can use different bubbles, as 2 and 3 do, so the other one is hidden
    // before this one appears.
    other.Widget->hide();
    shown.Label->setText(RealTimeGuideText(g_step));
    // Placed now, and again once the window is on the screen where a window manager moved it.
    PlaceBubble(g_step);
    // The step is captured by value, so PlaceBubble can tell whether it is still current. If the
    // window is already exposed, the callback runs at once and just repeats the placement.
    WhenMapped(t.Window, [step = g_step] { PlaceBubble(step); });
}

} // namespace tolvi
