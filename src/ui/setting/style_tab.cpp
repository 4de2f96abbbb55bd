// The display page area (实时翻译 → 显示设定): how the translation window shows its text, with a
// live preview of that window while the mouse is over the font size, font and opacity controls.

#include "core/config/user_config.h"
#include "ui/platform/show_without_focus.h"
#include "ui/screen/placement.h"
#include "ui/screen/screen.h"
#include "ui/setting/setting.h"
#include "ui/setting/setting_internal.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QButtonGroup>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFontComboBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>

#include <utility>

namespace tolvi {

namespace {

class PreviewFilter : public QObject {
public:
    explicit PreviewFilter(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Enter) {
            HorizontalSliderEnterEvent();
        } else if (event->type() == QEvent::Leave) {
            HorizontalSliderLeaveEvent();
        }
        return QObject::eventFilter(watched, event);
    }
};

void AddPreview(QWidget* widget)
{
    widget->installEventFilter(new PreviewFilter(widget));
}

QPushButton* CreateFixedColorButton(QWidget* page, const QString& text, double x, double y, const char* key,
                                    std::string (*stored)(const UserConfig&))
{
    QPushButton* button = CreateButton(page, text, x, y, 80, 20);
    button->setIconSize(CustomResize(15, 15));
    QObject::connect(button, &QPushButton::clicked, button, [key, stored] {
        ChangeColor(key, GlobalUserConfig.Read([stored](const UserConfig& c) { return stored(c); }));
    });
    return button;
}

void FontStyleTab()
{
    Setting& s = GlobalSetting();
    auto* page = new QWidget;
    s.FontStyleTab = page;
    CreateHorizontalLine(page);
    CreateFuzzyBackground(page);

    s.FontSizeSpinBox = new QSpinBox(page);
    s.FontSizeSpinBox->setGeometry(CustomSetGeometry(20, 30, 60, 20));
    s.FontSizeSpinBox->setLocale(QLocale::c());
    s.FontSizeSpinBox->setRange(10, 99);
    IgnoreWheel(s.FontSizeSpinBox);
    AddPreview(s.FontSizeSpinBox);
    QObject::connect(s.FontSizeSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), page, [](int v) {
        GlobalUserConfig.Update([v](UserConfig& c) { c.FontSize = v; });
        handoff::RefreshTranslationStyleSheet();
    });
    CreateCaption(page, QStringLiteral("翻译框上显示的字体大小"), 95, 30, 400);

    s.FontTypeComboBox = new QFontComboBox(page);
    s.FontTypeComboBox->setGeometry(CustomSetGeometry(20, 80, 160, 20));
    IgnoreWheel(s.FontTypeComboBox);
    AddPreview(s.FontTypeComboBox);
    QObject::connect(s.FontTypeComboBox, &QFontComboBox::textActivated, page, [](const QString& family) {
        GlobalUserConfig.Update([f = family.toStdString()](UserConfig& c) { c.FontType = f; });
        handoff::RefreshTranslationStyleSheet();
    });
    CreateCaption(page, QStringLiteral("翻译框上显示的字体类型"), 190, 80, 400);

    s.ShowColorTypeButton = std::make_unique<SwitchButton>();
    s.ShowColorTypeButton->ConnectClickedFunc =
        WriteUserFlag([](UserConfig& c) -> bool& { return c.ShowColorType; });
    CreateCaption(page, QStringLiteral("翻译框上显示字体样式, 建议使用描边样式"), 95, 130, 400);

    auto* group = new QButtonGroup(page);
    s.FixedOutlineColorUseRadioButton1 =
        new QRadioButton(QStringLiteral(" 使用描边字体时, 字体轮廓颜色固定为"), page);
    s.FixedOutlineColorUseRadioButton1->setGeometry(CustomSetGeometry(20, 180, 300, 20));
    s.FixedOutlineColorUseRadioButton2 =
        new QRadioButton(QStringLiteral(" 使用描边字体时, 字体内嵌颜色固定为"), page);
    s.FixedOutlineColorUseRadioButton2->setGeometry(CustomSetGeometry(20, 230, 300, 20));
    group->addButton(s.FixedOutlineColorUseRadioButton1);
    group->addButton(s.FixedOutlineColorUseRadioButton2);
    QObject::connect(s.FixedOutlineColorUseRadioButton1, &QRadioButton::clicked, page,
                     [] { GlobalUserConfig.Update([](UserConfig& c) { c.FixedOutlineColorUse = true; }); });
    QObject::connect(s.FixedOutlineColorUseRadioButton2, &QRadioButton::clicked, page,
                     [] { GlobalUserConfig.Update([](UserConfig& c) { c.FixedOutlineColorUse = false; }); });
    s.FixedOutlineColorButton =
        CreateFixedColorButton(page, QStringLiteral(" 轮廓色"), 330, 180, "fixed_outline",
                               [](const UserConfig& c) { return c.FixedOutlineColor; });
    s.FixedInlineColorButton =
        CreateFixedColorButton(page, QStringLiteral(" 内嵌色"), 330, 230, "fixed_inline",
                               [](const UserConfig& c) { return c.FixedInlineColor; });

    s.FixedOutlineWidthSpinBox = CreateDecimalBox(page, 20, 280, 0.1, 3.0, 0.1, 1);
    QObject::connect(
        s.FixedOutlineWidthSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), page,
        [](double v) { GlobalUserConfig.Update([v](UserConfig& c) { c.FixedOutlineWidth = v; }); });
    CreateCaption(page, QStringLiteral("使用描边字体时描边轮廓的宽度, 建议为0.7"), 95, 280, 400);

    s.StyleTab->addTab(page, Icon(QStringLiteral("font")), QStringLiteral("字体样式"));
}

void TranslationStyleTab()
{
    Setting& s = GlobalSetting();
    auto* page = new QWidget;
    s.TranslationStyleTab = page;
    CreateHorizontalLine(page);
    CreateFuzzyBackground(page);

    s.HorizontalSlider = new QSlider(Qt::Horizontal, page);
    s.HorizontalSlider->setGeometry(CustomSetGeometry(20, 30, 200, 20));
    s.HorizontalSlider->setRange(0, 100);
    s.HorizontalSlider->setCursor(HideCursor());
    AddPreview(s.HorizontalSlider);
    QObject::connect(s.HorizontalSlider, &QSlider::valueChanged, page, [](int v) { ChangeHorizontal(v); });
    s.HorizontalLabel = CreateCaption(page, QString(), 230, 30, 50);
    CreateCaption(page, QStringLiteral("调整翻译框的透明度"), 290, 30, 300);

    s.TextAlignmentButton = std::make_unique<SwitchButton>();
    s.TextAlignmentButton->ConnectClickedFunc =
        WriteUserFlag([](UserConfig& c) -> bool& { return c.TextAlignment; });
    CreateCaption(page, QStringLiteral("翻译框文字对齐方式"), 95, 80, 400);

    s.ShowStatusbarUseButton = std::make_unique<SwitchButton>();
    s.ShowStatusbarUseButton->ConnectClickedFunc = OnGuiThread([](bool on) {
        GlobalUserConfig.Update([on](UserConfig& c) { c.ShowStatusbarUse = on; });
        RaiseStatusBar(QString());
        handoff::RefreshStatusBarStyleSheet();
    });
    CreateCaption(page, QStringLiteral("是否在翻译框上显示翻译耗时"), 95, 130, 400);

    s.FixedHeightButton = std::make_unique<SwitchButton>();
    s.FixedHeightButton->ConnectClickedFunc = OnGuiThread([](bool on) {
        GlobalUserConfig.Update([on](UserConfig& c) { c.FixedHeightUse = on; });
        if (on) {
            handoff::DisconnectTextAreaChanged();
        } else {
            handoff::ConnectTextAreaChanged();
        }
    });
    CreateCaption(page, QStringLiteral("若开启, 则翻译框的高度不会随译文内容自适应"), 95, 180, 450);

    s.StyleTab->addTab(page, Icon(QStringLiteral("translation_frame")), QStringLiteral("翻译框样式"));
}

} // namespace

void StyleTab()
{
    Setting& s = GlobalSetting();
    s.StyleTab = CreatePageArea(s.Window);
    FontStyleTab();
    TranslationStyleTab();
}

void ChangeHorizontal(int value)
{
    GlobalUserConfig.Update([value](UserConfig& c) { c.Horizontal = value; });
    handoff::RefreshTranslationStyleSheet();
    RefreshHorizontalLabel();
}

void RefreshHorizontalLabel()
{
    if (QLabel* label = GlobalSetting().HorizontalLabel) {
        label->setText(QStringLiteral("%1%").arg(
            GlobalUserConfig.Read([](const UserConfig& c) { return c.Horizontal; })));
    }
}

namespace {

// Whether a preview runs, whether it hid the range frame (which it then shows again), and whether
// a preview of this opening of the settings window moved the translation window.
struct DisplayPreview {
    bool Active = false;
    bool FrameHidden = false;
    bool Moved = false;
};

DisplayPreview g_preview;

// Above the settings window, centred; below it when the space above is too small; always inside
// the available area of the settings window's screen. The preview never covers the settings
// window where it can help it: under the pointer it would end itself at once.
QPoint PreviewPlace(const QRect& settings, QSize size)
{
    const QRect area = AvailableAreaAt(settings.center());
    const int x = settings.x() + settings.width() / 2 - size.width() / 2;
    int y = settings.y() - size.height();
    if (!area.isEmpty() && y < area.top()) {
        const int below = settings.bottom() + 1;
        const int roomAbove = settings.top() - area.top();
        const int roomBelow = area.bottom() + 1 - below;
        if (roomBelow >= size.height() || roomBelow > roomAbove) {
            y = below;
        }
    }
    return area.isEmpty() ? QPoint(x, y) : ClampIntoArea(QRect(QPoint(x, y), size), area);
}

// Where the translation window stood when the settings window was shown from it.
QPoint TranslationHome()
{
    const Setting& s = GlobalSetting();
    return {static_cast<int>(s.TranslationUIX), static_cast<int>(s.TranslationUIY)};
}

} // namespace

void HorizontalSliderEnterEvent()
{
    Setting& s = GlobalSetting();
    QWidget* translation = handoff::TranslationWindow();
    if (translation == nullptr || s.Window.isNull() || !s.Window->isVisible()) {
        return;
    }
    g_preview.Active = true;
    // Shown without taking the focus: the settings window's keys (Alt+F4 among them) stay its
    // own. Moved only once shown: a window that a window manager had managed, moved while
    // withdrawn and then mapped, stands where it was moved, but Qt takes it for (0, 0) from then
    // on and its next move or resize puts it there.
    ShowWithoutActivating(translation);
    MoveThroughWindowSystem(translation,
                            PreviewPlace(s.Window->frameGeometry(), translation->frameGeometry().size()));
    g_preview.Moved = true;
    if (QWidget* frame = handoff::RangeFrameWindow(); frame != nullptr && frame->isVisible()) {
        frame->hide();
        g_preview.FrameHidden = true;
    }
}

void HorizontalSliderLeaveEvent()
{
    EndDisplayPreview();
}

void EndDisplayPreview()
{
    if (!g_preview.Active) {
        return;
    }
    g_preview.Active = false;
    // Shown again while the translation window still stands, so that the translation window's
    // hide records the frame as shown and brings it back with itself.
    if (std::exchange(g_preview.FrameHidden, false)) {
        handoff::ShowRangeFrame();
    }
    // Moved home before it is withdrawn, for the same reason as the preview's move after its show.
    if (QWidget* translation = handoff::TranslationWindow()) {
        MoveThroughWindowSystem(translation, TranslationHome());
        translation->hide();
    }
}

void SettleTranslationWindowAfterPreview()
{
    // A preview that ended before the window manager had mapped the window moved a window it did
    // not manage. Qt asks where such a window stands only when it handles the move's notification,
    // which can fall while the manager puts the window, shown again, into a new frame still at
    // (0, 0): Qt then takes it for standing there, and its next resize puts it there. The window
    // manager answers this move after that notification.
    QWidget* translation = handoff::TranslationWindow();
    if (!std::exchange(g_preview.Moved, false) || translation == nullptr || !translation->isVisible()) {
        return;
    }
    MoveThroughWindowSystem(translation, TranslationHome());
}

} // namespace tolvi
