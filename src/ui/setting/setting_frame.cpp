/*
 * Builds the settings window with its column of page buttons, and supplies the widgets, switches
 * and colour buttons its pages are made of. InitSetting must run first: it installs the switch
 * guards, builds the window once and opens the start page. Everything shared hangs on the one
 * Setting that GlobalSetting returns, which the page builders fill and the click handlers read. A
 * click on a page button or menu entry hides every page area, clears the highlights and then shows
 * its own target. Showing and closing the window hand the screen over from and to the translation
 * window, and closing also starts saving the configuration.
 */
#include "ui/setting/setting.h"

#include "core/config/user_config.h"
#include "core/model/flags.h"
#include "core/platform/program_path.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/setting/save_user_config.h"
#include "ui/setting/setting_internal.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QAction>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <filesystem>

namespace tolvi {

// These five flags start out false, meaning not passed, and reach the switch guards through
// TestPassed below. They are atomic so that a test can report from another thread than the one
// that reads them.
std::atomic<bool> ChatGPTTestPassed{false};
std::atomic<bool> GeneralLLMTestPassed_1{false};
std::atomic<bool> GeneralLLMTestPassed_2{false};
std::atomic<bool> LlamaTestPassed{false};
std::atomic<bool> TgwTestPassed{false};

namespace {

// The guards read the keys, choices and processes the default way; the test results are ours.
class SettingSwitchGuardContext : public SwitchGuardContext {
public:
    bool TestPassed(TestEngine engine) const override
    {
        switch (engine) {
        case TestEngine::ChatGPT:
            return ChatGPTTestPassed.load();
        case TestEngine::GeneralLLM1:
            return GeneralLLMTestPassed_1.load();
        case TestEngine::GeneralLLM2:
            return GeneralLLMTestPassed_2.load();
        case TestEngine::Llama:
            return LlamaTestPassed.load();
        case TestEngine::Tgw:
            return TgwTestPassed.load();
        }
        // A value outside the listed engines counts as not passed.
        return false;
    }
};

// Guards g_chooser. RunChooser copies the chooser under this lock and calls the copy after
// releasing it.
std::mutex g_chooserMutex;
ColorChooser g_chooser;

// The first show from the translation window starts the node probe and refreshes the OCR line.
bool g_firstTranslationShowDone = false;

constexpr const char* kTabButtonColor = "#595959";

// Runs a callback when the watched widget is shown or hidden, before the widget handles the event
// itself. The event is passed on in every case, and an empty callback is skipped.
class ShowHideFilter : public QObject {
public:
    ShowHideFilter(QObject* parent, std::function<void()> onShow, std::function<void()> onHide)
        : QObject(parent), m_onShow(std::move(onShow)), m_onHide(std::move(onHide))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && m_onShow) {
            m_onShow();
        } else if (event->type() == QEvent::Hide && m_onHide) {
            m_onHide();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onShow;
    std::function<void()> m_onHide;
};

// Returning true stops a wheel event before the widget sees it, so scrolling over a number box
// does not change its value. Other events pass through.
class WheelFilter : public QObject {
public:
    explicit WheelFilter(QObject* parent) : QObject(parent) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Wheel; }
};

// Turns a design length into whole screen pixels for a style sheet. Halves round away from zero:
// at a ScreenRate of 1.5, 5 becomes 7.5 and then "8", and 3 becomes 4.5 and then "5".
QString Px(double designPixels)
{
    return QString::number(RoundHalfAway(designPixels * ScreenRate.load()));
}

// The base look that child widgets inherit unless their own sheet overrides it. Placeholder %7
// serves twice: as the groove's corner radius and, negated, as the handle's margin, so the handle
// stands out 3 design pixels above and below the 6 pixel groove. The picture paths are relative to
// the working directory.
QString WindowStyleSheet()
{
    return QStringLiteral(
               "QWidget { font: 10pt '%1'; color: #595959; }"
               "QTabWidget::pane { border-image: url(./config/background/setting.png); }"
               "QTabBar::tab { background: transparent; min-width: %2px; }"
               "QTabBar::tab:selected { background: rgba(62, 62, 62, 0.01); }"
               "QPushButton { background: #5B8FF9; color: white; border-radius: %3px; }"
               "QPushButton:hover { background: #83AAF9; }"
               "QPushButton:pressed { background: #4480F9; padding-left: %4px; padding-top: %4px; }"
               "QLineEdit, QTextEdit { background: transparent; border-width: 0; "
               "border-style: outset; border-bottom: %5px solid #5B8FF9; }"
               "QSlider::groove:horizontal { height: %6px; background: #D9D9D9; border-radius: %7px; }"
               "QSlider::sub-page:horizontal { background: #5B8FF9; border-radius: %7px; }"
               "QSlider::handle:horizontal { width: %8px; margin: -%7px 0; "
               "border-image: url(./config/icon/slider.png); }"
               "QSpinBox, QDoubleSpinBox, QFontComboBox { background: rgba(255, 255, 255, 0.3); }")
        .arg(AppFontFamily(), Px(70), Px(5), Px(3), Px(2), Px(6), Px(3), Px(15));
}

// The first rule cancels the background picture that the window's sheet gives to every tab pane.
// Without it each page area would paint the picture again over the one behind it.
QString PageAreaStyleSheet(bool whitePane)
{
    return QStringLiteral("QTabWidget::pane { border-image: none; %1 border: none; }"
                          "QTabBar::tab { background: transparent; min-height: %2px; min-width: %3px; }"
                          "QTabBar::tab:selected { background: rgba(62, 62, 62, 0.07); }")
        .arg(whitePane ? QStringLiteral("background: white;") : QString(), Px(35), Px(120));
}

QString MenuStyleSheet()
{
    // Rows and separators in design pixels, so that a larger text gets taller rows.
    return QStringLiteral("QMenu {font-size: 10pt; color: #5B8FF9; background-color: #FFFFFF}"
                          "QMenu::item { padding: %1px %2px; }"
                          "QMenu::item:selected, QMenu::item:checked { background-color: #E5F5FF; }"
                          "QMenu::separator { height: 1px; background: #E4E4E4; margin: %3px %4px; }")
        .arg(Px(4), Px(20), Px(3), Px(5));
}

// The point size a page button's text was fitted to (see FitColumnButtonText), when it is smaller
// than the window's.
constexpr const char* kColumnFontPt = "columnFontPt";
// Also serves as a marker: FitColumnButtonText searches a button's sheet for this exact text to
// learn whether the button is highlighted. TabButtonStyle must therefore put it into the sheet
// unchanged.
constexpr const char* kHighlight = "rgba(62, 62, 62, 0.07)";

// A page button's sheet: "background: <background>; color: #595959", a flat arrow part for the two
// tool buttons, and the button's fitted text size.
QString TabButtonStyle(const char* background, const QAbstractButton* button)
{
    QString sheet =
        QStringLiteral("QPushButton, QToolButton { background: %1; color: %2; border: none; }"
                       "QToolButton::menu-button { background: transparent; border: none; width: %3px; }")
            .arg(QLatin1String(background), QLatin1String(kTabButtonColor), Px(12));
    // A null button, or one whose text fits at the normal size, has no such property and gets no
    // size rule.
    const QVariant fitted = button != nullptr ? button->property(kColumnFontPt) : QVariant();
    if (fitted.isValid()) {
        // Setting a sheet replaces the whole previous one, so the fitted size has to be added
        // again at every change of highlight. Otherwise the text would jump back to 10pt.
        sheet += QStringLiteral("QPushButton, QToolButton { font-size: %1pt; }").arg(fitted.toDouble());
    }
    return sheet;
}

void HighlightTabButton(QAbstractButton* button)
{
    if (button != nullptr) {
        button->setStyleSheet(TabButtonStyle(kHighlight, button));
    }
}

// The page buttons hold their icon, their text and (real-time and comic) the menu arrow in the
// fixed column. Where the font runs wider than the design's, the text shrinks until it all fits,
// so no label runs under an arrow or off the column's edge.
void FitColumnButtonText(QAbstractButton* button, bool hasMenu)
{
    if (button == nullptr) {
        return;
    }
    // What is left for the text beside the icon and a margin. In design pixels the button is 100
    // wide and the icon 20, which leaves 100 - 20 - 24 = 56 with a menu arrow and 68 without.
    const int room =
        button->width() - button->iconSize().width() - CustomResize(hasMenu ? 24 : 12, 0).width();
    QFont font(AppFontFamily());
    double points = 10;
    font.setPointSizeF(points);
    // Goes down from 10 in half points and stops at 6 even if the text is still too wide, so the
    // loop ends after at most eight steps.
    while (QFontMetrics(font, button).horizontalAdvance(button->text()) > room && points > 6) {
        points -= 0.5;
        font.setPointSizeF(points);
    }
    // At 10 points nothing is recorded, since the window's sheet already sets that size.
    if (points < 10) {
        button->setProperty(kColumnFontPt, points);
        // The present highlight is carried over, so that fitting the text does not unmark the
        // button of the open page.
        const bool highlighted = button->styleSheet().contains(QLatin1String(kHighlight));
        button->setStyleSheet(TabButtonStyle(highlighted ? kHighlight : "transparent", button));
    }
}

// Makes one button of the left column as either button class. The caller gives the row in place,
// and later adds the menu or the click handling.
template <typename Button>
Button* CreateColumnButton(QWidget* parent, const QString& text, const QString& icon, int place)
{
    auto* button = new Button(parent);
    button->setText(text);
    button->setIcon(Icon(icon));
    button->setIconSize(CustomResize(20, 20));
    // Each row is 70 design pixels high, so place 1 starts at 70 and place 2 at 140.
    button->setGeometry(CustomSetGeometry(0, 70.0 * place, 100, 70));
    button->setCursor(AppCursor());
    return button;
}

// Builds a menu with separators between the entries only: five entries get four. An entry is known
// by its text alone, so the strings given here must match the ones the route function compares
// with.
QMenu* CreatePageMenu(QWidget* parent, const QStringList& entries,
                      const std::function<void(const QString&)>& route)
{
    auto* menu = new QMenu(parent);
    menu->setStyleSheet(MenuStyleSheet());
    for (int i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            menu->addSeparator();
        }
        menu->addAction(entries[i]);
    }
    // A single connection covers the whole menu. It holds its own copy of route and ends with the
    // menu.
    QObject::connect(menu, &QMenu::triggered, menu, [route](QAction* action) { route(action->text()); });
    return menu;
}

// Makes one page area the visible one and marks its button. The highlight comes last because the
// reset before it clears all five buttons. A null area leaves every area hidden, which the menu
// handlers use before showing a page of their own choice.
void ShowPageArea(QAbstractButton* button, QTabWidget* area)
{
    HideAllTab();
    ResetTabButtonStyleSheet();
    if (area != nullptr) {
        area->show();
    }
    HighlightTabButton(button);
}

void PopUpMenu(QToolButton* button, QMenu* menu)
{
    // A window shown a moment ago has no place on the screen yet (a window manager has not put
    // it anywhere): a menu popped there would float at the screen's corner.
    const QWindow* native = button != nullptr ? button->window()->windowHandle() : nullptr;
    // The native window is missing until Qt has created it, hence the null test before isExposed.
    // If any condition fails, no menu opens, and the click has still switched the page.
    if (button != nullptr && menu != nullptr && button->isVisible() && native != nullptr &&
        native->isExposed()) {
        // Unlike exec, popup returns at once; the choice arrives later through the menu's
        // triggered signal.
        menu->popup(button->mapToGlobal(button->rect().bottomLeft()));
    }
}

// Creation order matters here: siblings made later lie on top of earlier ones, so the background
// comes first and the dividing line last. The signals are made before the pages so that the page
// builders can already use them.
void UI()
{
    Setting& s = GlobalSetting();
    auto* window = new SettingWindow;
    // Stored before any page is built, because the builders take their parent from s.Window.
    s.Window = window;
    window->resize(CustomResize(800, 420));
    // Equal minimum and maximum sizes fix the window at the size just set.
    window->setMinimumSize(window->size());
    window->setMaximumSize(window->size());
    window->setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowStaysOnTopHint);
    window->setWindowIcon(AppIcon());
    window->setCursor(AppCursor());
    window->setStyleSheet(WindowStyleSheet());

    // The empty tab widget paints the background picture; the strip sits behind the page tabs.
    auto* background = new QTabWidget(window);
    background->setGeometry(CustomSetGeometry(0, -1, 800, 420));
    auto* strip = new QLabel(window);
    strip->setGeometry(CustomSetGeometry(100, 0, 700, 35));
    strip->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 0.5);"));

    s.NodeInfoRefreshSignal = new GuiSignal(window);
    s.OfflineOCRLabelSignal = new GuiSignal(window);
    s.OfflineOCRRunButtonSignal = new GuiSignal(window);
    s.OfflineTTSLabelSignal = new GuiSignal(window);
    s.OfflineTTSRunButtonSignal = new GuiSignal(window);

    StartUseTab();
    RealTimeTab();
    MangaTab();
    TransTab();
    MyTab();
    // Fitting needs the finished text, icon size and width, so it follows the creation of the
    // buttons. True marks the two buttons that carry a menu arrow.
    FitColumnButtonText(s.StartUseTabButton, false);
    FitColumnButtonText(s.RealTimeTabButton, true);
    FitColumnButtonText(s.MangaTabButton, true);
    FitColumnButtonText(s.TransTabButton, false);
    FitColumnButtonText(s.MyTabButton, false);
    OCRTab();
    StyleTab();
    FunctionTab();

    auto* line = new QLabel(window);
    line->setGeometry(CustomSetGeometry(100, 0, 1, 420));
    line->setStyleSheet(
        QStringLiteral("border-width: 1px; border-style: solid; border-color: rgba(62, 62, 62, 0.1);"));
}

} // namespace

// ---- record and window

void NodeInfoMap::Store(const std::string& name, const std::string& url)
{
    // Storing a known name again replaces its address.
    std::lock_guard lock(m_mutex);
    m_map[name] = url;
}

// Returns a copy made under the lock, so the caller can keep it while others store. An unknown
// name gives nullopt, which stays distinct from a stored empty string.
std::optional<std::string> NodeInfoMap::Load(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_map.find(name);
    if (it == m_map.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Created on the first call and kept until the program ends. The language makes that first
// creation safe across threads, but it does not guard later access to the fields.
Setting& GlobalSetting()
{
    static Setting setting;
    return setting;
}

// With ShowWindowFromType at 1 the translation window is left alone. Otherwise it is hidden and
// its position recorded.
void SettingWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Setting& s = GlobalSetting();
    if (s.ShowWindowFromType.load() == 1) {
        return;
    }
    if (QWidget* translation = handoff::TranslationWindow()) {
        translation->hide();
        s.TranslationUIX = translation->x();
        s.TranslationUIY = translation->y();
    }
    if (!g_firstTranslationShowDone) {
        // Set before the signal is raised, and kept until ResetSettingFirstShow clears it.
        g_firstTranslationShowDone = true;
        s.NodeInfoRefreshSignal->Raise(NewSignalUuid());
        RefreshOCRLabel();
    }
}

// Covers every way of hiding the window. On a close the preview is ended twice, first in
// closeEvent and again here through its hide call.
void SettingWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    EndDisplayPreview();
}

// Closing only hides the window, so its pages and their state remain for the next show. The
// preview ends first, then the save starts, and only then may the translation window return.
void SettingWindow::closeEvent(QCloseEvent* event)
{
    Setting& s = GlobalSetting();
    // The pointer may still rest on a previewing control: its leave comes only after the close.
    EndDisplayPreview();
    StartSaveUserConfig();
    // The origin is read here and reset to 0 further down. Resetting it earlier would bring up the
    // translation window even when the settings had not been opened from it.
    if (s.ShowWindowFromType.load() != 1) {
        handoff::ShowTranslationWindow();
        SettleTranslationWindowAfterPreview();
        if (IsTransError.load()) {
            handoff::StartProcess();
        }
    }
    s.ShowWindowFromType.store(0);
    StopStatusTimers();
    // Ignoring the event keeps Qt from closing the window; the hide call then takes it off the
    // screen.
    event->ignore();
    hide();
}

// Further calls do nothing while the window exists. If it has been destroyed, the tracked pointer
// is null again and a new one is built. The guard context is installed before the pages, so it is
// in place for any switch they create.
void InitSetting()
{
    Setting& s = GlobalSetting();
    if (!s.Window.isNull()) {
        return;
    }
    SetSwitchGuardContext(std::make_shared<SettingSwitchGuardContext>());
    UI();
    // Page areas are created hidden, so one has to be opened here for the first show.
    ClickStartUseTabButton();
}

// ---- helpers

void CreateHorizontalLine(QWidget* page)
{
    auto* line = new QLabel(page);
    line->setGeometry(CustomSetGeometry(0, 0, 800, 1));
    line->setStyleSheet(
        QStringLiteral("border-width: 1px; border-style: solid; border-color: rgba(62, 62, 62, 0.2);"));
}

void CreateFuzzyBackground(QWidget* page)
{
    auto* layer = new QLabel(page);
    layer->setGeometry(CustomSetGeometry(0, 0, 800, 420));
    layer->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 0.5);"));
    // Sent to the bottom of the page's children, so it lightens the background without covering
    // controls, whichever were created first.
    layer->lower();
}

// Makes a help button whose icon fills it. The button owns the handler, and an empty handler
// leaves it clickable without effect.
QPushButton* CreateDescButton(QWidget* page, std::function<void()> handler, double x, double y, double w,
                              double h)
{
    auto* button = new QPushButton(page);
    button->setGeometry(CustomSetGeometry(x, y, w, h));
    button->setIcon(Icon(QStringLiteral("question")));
    button->setIconSize(CustomResize(w, h));
    button->setCursor(QuestionCursor());
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; }"
                                         "QPushButton:hover { background: #83AAF9; }"
                                         "QPushButton:pressed { background: #4480F9; padding-left: %1px; "
                                         "padding-top: %1px; }")
                              .arg(Px(3)));
    QObject::connect(button, &QPushButton::clicked, button, [handler = std::move(handler)] {
        if (handler) {
            handler();
        }
    });
    return button;
}

// The area starts to the right of the 100 pixel column and is as wide as the whole window, so only
// its first 700 design pixels are in view. Pages must keep their controls within that width. It
// stays hidden until a click handler shows it.
QTabWidget* CreatePageArea(QWidget* parent, bool whitePane)
{
    auto* area = new QTabWidget(parent);
    area->setGeometry(CustomSetGeometry(100, 0, 800, 420));
    area->setTabPosition(QTabWidget::North);
    area->setStyleSheet(PageAreaStyleSheet(whitePane));
    area->tabBar()->setCursor(AppCursor());
    area->hide();
    return area;
}

QLabel* CreateCaption(QWidget* page, const QString& text, double x, double y, double w, double h)
{
    auto* label = new QLabel(text, page);
    label->setGeometry(CustomSetGeometry(x, y, w, h));
    return label;
}

QPushButton* CreateButton(QWidget* page, const QString& text, double x, double y, double w, double h)
{
    auto* button = new QPushButton(text, page);
    button->setGeometry(CustomSetGeometry(x, y, w, h));
    button->setCursor(HideCursor());
    return button;
}

// Strong focus admits Tab and clicks but not the wheel, and the filter swallows the wheel event
// itself. The filter is a child of the widget and goes with it.
void IgnoreWheel(QWidget* widget)
{
    widget->setFocusPolicy(Qt::StrongFocus);
    widget->installEventFilter(new WheelFilter(widget));
}

// Each call adds another filter and does not replace an earlier one, so a second call on the same
// widget runs both sets of callbacks.
void OnShowHide(QWidget* widget, std::function<void()> onShow, std::function<void()> onHide)
{
    widget->installEventFilter(new ShowHideFilter(widget, std::move(onShow), std::move(onHide)));
}

// Wraps a handler so that it runs through RunOnGui. The window is looked up when the switch
// reports, not when the wrapper is made, so a handler can be wrapped before the window exists.
std::function<void(bool)> OnGuiThread(std::function<void(bool)> handler)
{
    return [handler = std::move(handler)](bool on) {
        // Handler and value are captured by copy, because the inner call may run after the outer
        // one has returned.
        RunOnGui(GlobalSetting().Window.data(), [handler, on] { handler(on); });
    };
}

// The first call builds the switch and later ones only set its state, decided by whether its
// widget still exists. Position and parent therefore count only at creation.
void PlaceSwitch(SwitchButton& sw, QWidget* parent, double x, double y, bool checked,
                 std::function<void()> guard, const QString& textOff, const QString& textOn)
{
    if (sw.Window.isNull()) {
        sw.UI(parent, checked);
        sw.Window->setGeometry(CustomSetGeometry(x, y, 65, 20));
        sw.Window->setCursor(HideCursor());
        // A child added to a page that is already visible stays hidden until it is shown
        // explicitly.
        sw.Window->show();
    } else {
        SetSwitchState(sw, checked);
    }
    // An empty text keeps the switch's present one, so callers without own wording need not repeat
    // it.
    if (!textOff.isEmpty()) {
        sw.TextOff = textOff;
    }
    if (!textOn.isEmpty()) {
        sw.TextOn = textOn;
    }
    // Replaced on every call, so an empty guard also removes the handler of an earlier fill.
    sw.SetPressHandler(std::move(guard));
}

// Puts a switch into a state at once, without the slide that AnimateSwitchTo starts. Before the
// widget exists only Checked is recorded.
void SetSwitchState(SwitchButton& sw, bool checked)
{
    sw.Checked = checked;
    if (sw.Window.isNull()) {
        return;
    }
    // A slide still under way has to stop first, or its next tick could move the knob again.
    if (sw.Ticker != nullptr) {
        sw.Ticker->stop();
    }
    // The knob is as wide as the switch is high, so a 65 by 20 switch has it at 65 - 20 = 45 when
    // on and at 0 when off. Start and end are made equal, which leaves no distance to slide.
    sw.StartX = checked ? sw.Window->width() - sw.Window->height() : 0;
    sw.EndX = sw.StartX;
    sw.Window->update();
}

// ---- page buttons and menus

void HideAllTab()
{
    Setting& s = GlobalSetting();
    // The real-time button has no area of its own: its menu leads to the OCR, style and function
    // areas. Areas not built yet are null and skipped.
    for (QTabWidget* area : {s.StartUseTab.data(), s.OCRTab.data(), s.MangaTab.data(), s.TransTab.data(),
                             s.StyleTab.data(), s.FunctionTab.data(), s.MyTab.data()}) {
        if (area != nullptr) {
            area->hide();
        }
    }
}

void ResetTabButtonStyleSheet()
{
    Setting& s = GlobalSetting();
    // The list type is spelled out because the buttons are of two classes and share only this
    // base.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             s.StartUseTabButton.data(), s.RealTimeTabButton.data(), s.MangaTabButton.data(),
             s.TransTabButton.data(), s.MyTabButton.data()}) {
        if (button != nullptr) {
            button->setStyleSheet(TabButtonStyle("transparent", button));
        }
    }
}

void ClickStartUseTabButton()
{
    Setting& s = GlobalSetting();
    ShowPageArea(s.StartUseTabButton, s.StartUseTab);
}

// The main part of the button opens the OCR page and also drops the menu, so the other real-time
// pages are one click away. The arrow part opens the menu alone.
void ClickRealTimeTabButton()
{
    Setting& s = GlobalSetting();
    ShowPageArea(s.RealTimeTabButton, s.OCRTab);
    PopUpMenu(s.RealTimeTabButton, s.RealTimeMenu);
}

void ClickMangaTabButton()
{
    Setting& s = GlobalSetting();
    ShowPageArea(s.MangaTabButton, s.MangaTab);
    PopUpMenu(s.MangaTabButton, s.MangaMenu);
}

void ClickTransTabButton()
{
    Setting& s = GlobalSetting();
    ShowPageArea(s.TransTabButton, s.TransTab);
}

void ClickMyTabButton()
{
    Setting& s = GlobalSetting();
    ShowPageArea(s.MyTabButton, s.MyTab);
}

namespace {

// The entries both menus share; false for any other text.
bool RouteSharedEntry(const QString& text)
{
    if (text == QStringLiteral("自定义词库")) {
        handoff::ShowTextLib();
        return true;
    }
    if (text == QStringLiteral("翻译历史")) {
        handoff::ShowHistory();
        return true;
    }
    return false;
}

// Shows the function area with the given tabs enabled. Without a current index it stays on the tab
// Qt has selected.
void ShowFunctionPages(const std::vector<int>& enabled, std::optional<int> current)
{
    Setting& s = GlobalSetting();
    // Enabling comes before selecting: Qt leaves a current tab that gets disabled, which could
    // undo a selection made earlier.
    SetFunctionTabTabEnabled(enabled);
    if (current) {
        s.FunctionTab->setCurrentIndex(*current);
    }
    s.FunctionTab->show();
}

} // namespace

// Everything is hidden first, then the chosen area is shown. A shared entry opens its own window
// and leaves no page area visible here.
void ClickRealTimeMenu(const QString& text)
{
    Setting& s = GlobalSetting();
    ShowPageArea(s.RealTimeTabButton, nullptr);
    if (text == QStringLiteral("识别设定")) {
        s.OCRTab->show();
    } else if (text == QStringLiteral("显示设定")) {
        s.StyleTab->show();
    } else if (text == QStringLiteral("功能设定")) {
        ShowFunctionPages({}, std::nullopt);
    } else {
        RouteSharedEntry(text);
    }
}

void ClickMangaMenu(const QString& text)
{
    Setting& s = GlobalSetting();
    ShowPageArea(s.MangaTabButton, nullptr);
    if (text == QStringLiteral("高级设置")) {
        s.MangaTab->show();
    } else if (text == QStringLiteral("本地匹配")) {
        // The comic menu borrows the function area: both entries pass tabs 2 and 3 and differ only
        // in the one they open.
        ShowFunctionPages({2, 3}, 2);
    } else if (text == QStringLiteral("朗读设置")) {
        ShowFunctionPages({2, 3}, 3);
    } else {
        RouteSharedEntry(text);
    }
}

void RealTimeTab()
{
    Setting& s = GlobalSetting();
    s.RealTimeTabButton =
        CreateColumnButton<QToolButton>(s.Window, QStringLiteral("   实时翻译"), QStringLiteral("ocr"), 1);
    s.RealTimeTabButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // This mode splits the button: the arrow opens the menu, and the rest sends clicked.
    s.RealTimeTabButton->setPopupMode(QToolButton::MenuButtonPopup);
    s.RealTimeMenu =
        CreatePageMenu(s.Window,
                       {QStringLiteral("识别设定"), QStringLiteral("显示设定"), QStringLiteral("功能设定"),
                        QStringLiteral("自定义词库"), QStringLiteral("翻译历史")},
                       ClickRealTimeMenu);
    s.RealTimeTabButton->setMenu(s.RealTimeMenu);
    QObject::connect(s.RealTimeTabButton, &QToolButton::clicked, s.Window, [] { ClickRealTimeTabButton(); });
}

void MangaTab()
{
    Setting& s = GlobalSetting();
    s.MangaTabButton = CreateColumnButton<QToolButton>(s.Window, QStringLiteral("   漫画翻译"),
                                                       QStringLiteral("manga_tab"), 2);
    s.MangaTabButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    s.MangaTabButton->setPopupMode(QToolButton::MenuButtonPopup);
    s.MangaMenu =
        CreatePageMenu(s.Window,
                       {QStringLiteral("高级设置"), QStringLiteral("本地匹配"), QStringLiteral("朗读设置"),
                        QStringLiteral("自定义词库"), QStringLiteral("翻译历史")},
                       ClickMangaMenu);
    s.MangaTabButton->setMenu(s.MangaMenu);
    QObject::connect(s.MangaTabButton, &QToolButton::clicked, s.Window, [] { ClickMangaTabButton(); });
    // The workbench places its advanced pages here.
    s.MangaTab = CreatePageArea(s.Window);
}

QPushButton* CreatePageButton(const QString& text, const QString& icon, int place, void (*click)())
{
    Setting& s = GlobalSetting();
    auto* button = CreateColumnButton<QPushButton>(s.Window, text, icon, place);
    QObject::connect(button, &QPushButton::clicked, s.Window, [click] { click(); });
    return button;
}

// ---- colours

void SetColorChooser(ColorChooser chooser)
{
    // An empty chooser brings back Qt's colour dialog, since RunChooser tests for one.
    std::lock_guard lock(g_chooserMutex);
    g_chooser = std::move(chooser);
}

namespace {

// Ties a colour key to its place in the configuration, the button that shows it and the style of
// its tick. The field function returns a reference into the configuration it is given, so it may
// be used only while that object is held. The button is a pointer to a member, so the table can be
// built before any button exists.
struct ColorKey {
    const char* key;
    std::string& (*field)(UserConfig&);
    QPointer<QPushButton> Setting::*button;
    bool whiteCheck;
};

// Covers the colours kept in FontColor, all with a white tick. The lambda captures nothing, which
// lets it convert to the plain function pointer in ColorKey.
#define TOLVI_FONT_COLOR_KEY(key, member, button)                                                            \
    ColorKey                                                                                                 \
    {                                                                                                        \
        key, [](UserConfig& c) -> std::string& { return c.FontColor.member; }, &Setting::button, true        \
    }

// A colour button works only if its key has a row here; for another key ChangeColor stores
// nothing.
const std::vector<ColorKey>& ColorKeys()
{
    static const std::vector<ColorKey> keys = {
        TOLVI_FONT_COLOR_KEY("microsoft", Microsoft, MicrosoftTransColorButton),
        TOLVI_FONT_COLOR_KEY("tolvi", Tolvi, TolviTransColorButton),
        TOLVI_FONT_COLOR_KEY("tencent", Tencent, TencentTransColorButton),
        TOLVI_FONT_COLOR_KEY("baidu", Baidu, BaiduTransColorButton),
        TOLVI_FONT_COLOR_KEY("caiyun", CaiyunPrivate, CaiyunTransColorButton),
        TOLVI_FONT_COLOR_KEY("chatgpt", ChatgptPrivate, ChatGPTTransColorButton),
        TOLVI_FONT_COLOR_KEY("aliyun", AliyunPrivate, AliyunTransColorButton),
        TOLVI_FONT_COLOR_KEY("youdao", YoudaoPrivate, YoudaoTransColorButton),
        TOLVI_FONT_COLOR_KEY("xiaoniu", XiaoniuPrivate, XiaoniuTransColorButton),
        TOLVI_FONT_COLOR_KEY("huoshan", HuoshanPrivate, HuoshanTransColorButton),
        TOLVI_FONT_COLOR_KEY("llama", Llama, LlamaTransColorButton),
        TOLVI_FONT_COLOR_KEY("tgw", Tgw, TgwTransColorButton),
        TOLVI_FONT_COLOR_KEY("general_llm_1", GeneralLLM_1, GeneralLLMTransColorButton_1),
        TOLVI_FONT_COLOR_KEY("general_llm_2", GeneralLLM_2, GeneralLLMTransColorButton_2),
        TOLVI_FONT_COLOR_KEY("original", Original, OriginalColorButton),
        {"fixed_outline", [](UserConfig& c) -> std::string& { return c.FixedOutlineColor; },
         &Setting::FixedOutlineColorButton, false},
        {"fixed_inline", [](UserConfig& c) -> std::string& { return c.FixedInlineColor; },
         &Setting::FixedInlineColorButton, false},
    };
    return keys;
}

#undef TOLVI_FONT_COLOR_KEY

QColor RunChooser(const QColor& initial, QWidget* parent)
{
    ColorChooser chooser;
    {
        std::lock_guard lock(g_chooserMutex);
        // The lock covers only this copy. The chooser may wait long for the user, and holding the
        // lock meanwhile would block SetColorChooser.
        chooser = g_chooser;
    }
    if (chooser) {
        return chooser(initial, parent);
    }
    return QColorDialog::getColor(initial, parent, QStringLiteral("设定在翻译框显示的字体颜色"),
                                  QColorDialog::ShowAlphaChannel);
}

} // namespace

// Asks for a colour, stores it under the key and repaints the button's icon. The result is true
// only if a colour was stored: cancelling and an unknown key both give false.
bool ChangeColor(const std::string& key, const std::string& current)
{
    Setting& s = GlobalSetting();
    const QColor chosen = RunChooser(QColor(QString::fromStdString(current)), s.Window);
    // Comes before the check for a valid colour, so the window is shown again after a cancelled
    // choice too.
    if (!s.Window.isNull()) {
        s.Window->show();
    }
    if (!chosen.isValid()) {
        return false;
    }
    // Stored as lower-case "#rrggbb" without the alpha part: red 255, green 128, blue 0 becomes
    // "#ff8000".
    const std::string name = chosen.name(QColor::HexRgb).toLower().toStdString();
    for (const ColorKey& entry : ColorKeys()) {
        if (key != entry.key) {
            continue;
        }
        GlobalUserConfig.Update([&](UserConfig& c) { entry.field(c) = name; });
        if (QPushButton* button = s.*entry.button) {
            button->setIcon(GetCustomColorPaletteIcon(QString::fromStdString(name), entry.whiteCheck));
        }
        return true;
    }
    return false;
}

// The key is captured as a bare pointer, so it must live as long as the button, as a string
// literal does. The button has no icon yet; filling the settings provides it.
QPushButton* CreateColorButton(QWidget* page, double x, double y, const char* key,
                               std::string (*stored)(const UserConfig&))
{
    auto* button = new QPushButton(page);
    button->setGeometry(CustomSetGeometry(x, y, 20, 20));
    button->setIconSize(CustomResize(20, 20));
    button->setCursor(HideCursor());
    button->setStyleSheet(QStringLiteral("background: transparent;"));
    QObject::connect(button, &QPushButton::clicked, button, [key, stored] {
        // The colour is read at the click, so the chooser starts from the present one and not from
        // the one at creation.
        ChangeColor(key, GlobalUserConfig.Read([stored](const UserConfig& c) { return stored(c); }));
    });
    return button;
}

// Lets the next show from the translation window run its one-time steps again.
void ResetSettingFirstShow()
{
    g_firstTranslationShowDone = false;
}

void StopStatusTimers()
{
    Setting& s = GlobalSetting();
    for (QTimer* timer : {s.OCRStatusTimer.data(), s.TTSStatusTimer.data()}) {
        if (timer != nullptr) {
            timer->stop();
        }
    }
}

// The C locale fixes the decimal point as a dot, whatever the system's language.
QDoubleSpinBox* CreateDecimalBox(QWidget* parent, double x, double y, double min, double max, double step,
                                 int decimals)
{
    auto* box = new QDoubleSpinBox(parent);
    box->setGeometry(CustomSetGeometry(x, y, 60, 20));
    box->setLocale(QLocale::c());
    box->setRange(min, max);
    box->setSingleStep(step);
    box->setDecimals(decimals);
    IgnoreWheel(box);
    return box;
}

// The box is returned without being shown, which is left to the caller. Only the yes button is
// connected; the no button just closes the box.
QMessageBox* CreateChoiceBox(const QString& title, const QString& text, const QString& yes, const QString& no,
                             std::function<void()> onYes)
{
    QMessageBox* box = MessageBox();
    box->setWindowTitle(title);
    box->setText(text);
    QPushButton* yesButton = box->addButton(yes, QMessageBox::AcceptRole);
    box->addButton(no, QMessageBox::RejectRole);
    QObject::connect(yesButton, &QPushButton::clicked, box, std::move(onYes));
    return box;
}

QString StatusLine(const char* base, const QString& colour, const QString& state)
{
    return QStringLiteral("<font color='#595959'>%1</font><font color='%2'>&nbsp;&nbsp;&nbsp;%3</font>")
        .arg(QString::fromUtf8(base), colour, state);
}

// With an error code, a failed check, such as a folder that cannot be read, gives false where the
// plain form would throw.
bool ProgramFileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(ResolveProgramPath(path), ec);
}

// Counts the switch as changed at once and lets the knob follow. Only the end position is set, for
// example 45 for a 65 by 20 switch turned on, so the slide begins wherever the knob is now.
void AnimateSwitchTo(SwitchButton& sw, bool checked)
{
    sw.Checked = checked;
    if (sw.Window.isNull()) {
        return;
    }
    sw.EndX = checked ? sw.Window->width() - sw.Window->height() : 0;
    if (sw.Ticker != nullptr) {
        sw.Ticker->start();
    }
}

} // namespace tolvi
