#include "ui/translation/translation.h"

#include "ui/platform/screen_grabber.h"

#include "api/zelquorn_account.h"
#include "core/background.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "core/model/language_tables.h"
#include "core/text.h"
#include "core/version.h"
#include "ui/login/login.h"
#include "ui/login/session.h"
#include "ui/message/message.h"
#include "ui/offline_model/offline_model.h"
#include "ui/platform/compositing.h"
#include "ui/platform/screen_grabber.h"
#include "ui/platform/show_without_focus.h"
#include "ui/platform/window_hints.h"
#include "ui/range/range_frame.h"
#include "ui/realtime/realtime_state.h"
#include "ui/realtime/result_queue.h"
#include "ui/screen/placement.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace tolvi {

namespace {

constexpr int kLockPollMs = 200;
constexpr const char* kWindowStyle =
    "QPushButton { background: transparent; border: none; }"
    "QPushButton:hover { background: rgba(62, 62, 62, 0.5); }"
    "QPushButton:pressed { background: rgba(62, 62, 62, 0.7); padding-left: 3px; padding-top: 3px; }";
constexpr const char* kDragHovered = "background-color: rgba(62, 62, 62, 0.3)";
constexpr const char* kDragIdle = "background: transparent";
constexpr const char* kLockedButton = "background-color:rgba(62, 62, 62, 0.3)";
constexpr const char* kUnlockedButton = "background: transparent";
constexpr const char* kCoverNotice = "已开启贴图翻译, 译文请见贴图区域, 此框可最小化隐藏";

// Passes wheel turns over the drag layer on to the text, so the text scrolls under it.
class WheelForwarder : public QObject {
public:
    WheelForwarder(QObject* parent, QWidget* target) : QObject(parent), m_target(target) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel && m_target != nullptr) {
            QCoreApplication::sendEvent(m_target, event);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> m_target;
};

QString Utf8(const std::string& text)
{
    return QString::fromStdString(text);
}

QPushButton* ToolButton(QWidget* parent, const char* icon, const char* tooltip)
{
    auto* button = new QPushButton(parent);
    button->setIcon(Icon(QLatin1String(icon)));
    button->setIconSize(CustomResize(20, 20));
    button->setToolTip(QString::fromUtf8(tooltip));
    button->setFocusPolicy(Qt::NoFocus);
    button->hide();
    return button;
}

std::unique_ptr<SwitchButton> ToolSwitch(QWidget* parent, const char* off, const char* on,
                                         const char* tooltip)
{
    auto sw = std::make_unique<SwitchButton>();
    sw->UI(parent, false);
    sw->SetBgColor(QStringLiteral("#F0F0F0"), QStringLiteral("#FFCEF9"), QStringLiteral("#FF7CBC"));
    sw->TextOff = QString::fromUtf8(off);
    sw->TextOn = QString::fromUtf8(on);
    sw->Window->setToolTip(QString::fromUtf8(tooltip));
    sw->Window->setFocusPolicy(Qt::NoFocus);
    sw->Window->hide();
    return sw;
}

QSize LoginScreenSize(const QWidget* fallback)
{
    const QWidget* login = GlobalLogin().Window.data();
    return GetScreenSize(login != nullptr ? login : fallback);
}

int StatusHeight(const Translation& t)
{
    return t.StatusBar != nullptr && !t.StatusBar->isHidden() ? t.StatusBar->height() : 0;
}

// The left margin, in design pixels, that centres the 670-px tool row in a window `width` wide; in a
// window narrower than the row it starts at the window's edge.
double ToolRowMargin(int width, double rate)
{
    return std::max(0, RoundHalfAway((width / rate - 670) / 2));
}

// How far the window keeps from the range it would grow over: the range frame's ring and a little.
int RangeGap(double rate)
{
    return RoundHalfAway(10 * rate);
}

// The range a cycle grabs, which the window must not grow over; the stored active range while the
// range frame is not built yet (the start builds this window first). Empty when there is none.
QRect RangeToKeepClear()
{
    QRect range = handoff::RangeFrameGrabRect();
    if (range.width() < 2 || range.height() < 2) {
        const Range stored = StoredRange(ActiveRangeIndex());
        // Farther than any desktop reaches is no range (nor would it fit an int).
        constexpr int64_t kFarthest = 1 << 24;
        const auto fits = [](int64_t v) { return std::abs(v) < kFarthest; };
        range = fits(stored.X) && fits(stored.Y) && fits(stored.W) && fits(stored.H)
                    ? QRect(static_cast<int>(stored.X), static_cast<int>(stored.Y),
                            static_cast<int>(stored.W), static_cast<int>(stored.H))
                    : QRect();
    }
    return range.width() >= 2 && range.height() >= 2 ? range : QRect();
}

// The opacity of the text box and the status bar, two decimals.
QString Opacity(int64_t horizontal)
{
    return QString::number(static_cast<double>(horizontal) / 100.0, 'f', 2);
}

std::vector<QWidget*> ToolRow(const Translation& t)
{
    return {t.TransButton,      t.EditTransButton,  t.SettingButton,   t.RangeButton,
            t.MultiRangeButton, t.SrcToTgtWidget,   t.PlayVoiceButton, t.LockButton,
            t.HistoryButton,    t.ImageTransButton, t.MinimizeButton,  t.QuitButton};
}

// The boxes list the languages in this order; the table itself has none.
constexpr const char* kLanguageOrder[] = {"auto", "JAP", "ENG", "KOR", "RU", "CHS", "TC"};

void FillLanguageBox(QComboBox* box, bool target)
{
    for (const char* code : kLanguageOrder) {
        const std::string_view key(code);
        const auto entry = LanguageBoxMap.find(key);
        if (entry == LanguageBoxMap.end() || (target && (key == "TC" || key == "auto"))) {
            continue;
        }
        box->addItem(Utf8(entry->second), QString::fromLatin1(code));
    }
    // Until the settings loader sets them after login: the settings' defaults.
    box->setCurrentIndex(std::max(0, box->findData(QString::fromLatin1(target ? "CHS" : "auto"))));
}

// The code whose label is `text`; empty when none.
std::string CodeOfLabel(const QString& text)
{
    const std::string label = text.toStdString();
    for (const auto& [code, entry] : LanguageBoxMap) {
        if (entry == label) {
            return code;
        }
    }
    return {};
}

void ChangeOCRLanguage(const QString& text)
{
    if (const std::string code = CodeOfLabel(text); !code.empty()) {
        GlobalUserConfig.Update([&](UserConfig& c) { c.Language = code; });
    }
}

void ChangeTransLanguage(const QString& text)
{
    if (const std::string code = CodeOfLabel(text); !code.empty()) {
        GlobalUserConfig.Update([&](UserConfig& c) { c.TransLanguage = code; });
    }
}

void ShowCoverTipOnce()
{
    Translation& t = GlobalTranslation();
    if (GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.CoverSwitchTipDisplayed; })) {
        return;
    }
    if (t.CoverTipBox != nullptr) {
        ShowMessageBox(t.CoverTipBox);
    }
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.CoverSwitchTipDisplayed = true; });
    SaveLocalYamlConfig();
}

QMessageBox* BuildQuitBox()
{
    QMessageBox* box = MessageBox();
    box->setWindowTitle(QStringLiteral("退出程序"));
    box->setText(QStringLiteral("      真的要关闭栗糕吗? QAQ      "));
    QPushButton* quit = box->addButton(QStringLiteral("退出"), QMessageBox::YesRole);
    QPushButton* logout = box->addButton(QStringLiteral("登出"), QMessageBox::YesRole);
    QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::NoRole);
    // Only a click or a key aimed at 退出 or 登出 may end the session: Return and Escape cancel,
    // whichever order the desktop lays the buttons out in.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [quit, logout](QAbstractButton* pressed) {
        if (pressed == quit) {
            Quit();
        } else if (pressed == logout) {
            LogOut();
        }
    });
    return box;
}

QMessageBox* BuildCoverTipBox()
{
    QMessageBox* box = MessageBox();
    box->setWindowTitle(QStringLiteral("这是来自栗糕的提醒~"));
    box->setText(QStringLiteral(
        "在开启覆盖翻译的情况下, 若同时开启自动模式, 将会出现类似闪烁的情况. \n\n"
        "因为覆盖的译文会挡住截图识别, 每次自动截图的时候要隐藏覆盖层, 循环起来就会像是在闪烁. \n\n"
        "若对此介意, 使用自动模式时请避免开启覆盖翻译. 栗糕会尽力在后续版本想办法优化此问题~"));
    box->addButton(QStringLiteral(" 已知晓, 不再提醒 "), QMessageBox::YesRole);
    return box;
}

} // namespace

Translation& GlobalTranslation()
{
    static Translation record;
    return record;
}

QPoint PutPlace(const Translation& t)
{
    if (t.Window == nullptr) {
        return {};
    }
    return t.FittedAt && *t.FittedAt == t.Window->pos() ? t.PutAt : t.Window->pos();
}

// ---- The window's events

void TranslationWindow::mousePressEvent(QMouseEvent* event)
{
    m_drag.Press(event, pos());
    QMainWindow::mousePressEvent(event);
}

void TranslationWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (const std::optional<QPoint> to = m_drag.Target(event); to && !RealTime.IsLockMode()) {
        move(TranslationDragPoint(*to, size(), ScreenRate.load(), AvailableAreas()));
        // Where the user puts the window is its place from now on.
        Translation& t = GlobalTranslation();
        t.FittedAt.reset();
        t.StandsInFor.reset();
    }
    QMainWindow::mouseMoveEvent(event);
}

void TranslationWindow::mouseReleaseEvent(QMouseEvent* event)
{
    m_drag.Release(event);
    QMainWindow::mouseReleaseEvent(event);
}

void TranslationWindow::enterEvent(QEvent* event)
{
    MouseEnterEvent();
    QMainWindow::enterEvent(event);
}

void TranslationWindow::leaveEvent(QEvent* event)
{
    emit MouseLeft();
    QMainWindow::leaveEvent(event);
}

void TranslationWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The layout may cut the window back to its screen, which resizes again.
    if (m_inResize) {
        return;
    }
    m_inResize = true;
    LayoutTranslation();
    m_inResize = false;
}

void TranslationWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A window hidden while minimised hears of its restore when Qt learns that it is withdrawn:
    // it stays hidden, and so does its range frame.
    if (!isVisible()) {
        return;
    }
    Translation& t = GlobalTranslation();
    // Sent before the window is mapped: a minimise before the last hide must not map it minimised.
    if (!event->spontaneous() && !isMinimized()) {
        ClearIconicStart(this);
    }
    const QPoint before = PutPlace(t);
    const QPoint at = pos();
    BringBackOnScreen(this);
    if (pos() != at && !t.StandsInFor) {
        t.StandsInFor = before;
    }
    // A window manager that puts a window being mapped into a frame still at (0, 0) can leave Qt
    // taking it for standing there: its place would be stored wrong, its next drag would jump
    // and the workbench would open on the wrong screen. The place the program gave it is asked
    // for once more when it is on the screen; the manager answers that after the notification.
    if (testAttribute(Qt::WA_Moved) && windowHandle() != nullptr) {
        m_placedAt = pos();
        windowHandle()->installEventFilter(this);
    }
    // Shown by the program (a hand-back) while another program may have had the user's last
    // input: raised once more when the manager shows it, where no focus-stealing rule holds.
    if (!event->spontaneous() && windowHandle() != nullptr) {
        m_raiseWhenExposed = true;
        windowHandle()->installEventFilter(this);
    }
    t.Away = false;
    RealTime.WindowShown();
    if (!t.RangeFrameWasHidden) {
        handoff::ShowRangeFrame();
    }
    if (!t.ShownOnce) {
        t.ShownOnce = true;
        if (t.TextHeightSignal != nullptr) {
            t.TextHeightSignal->Raise(NewSignalUuid());
        }
        const int tool = t.ToolLabel->height();
        t.TranslateText->setGeometry(0, tool, width(), height() - tool - StatusHeight(t));
    }
}

void TranslationWindow::moveEvent(QMoveEvent* event)
{
    // The program's own moves arrive at once; the window system's come as spontaneous events.
    if (m_placedAt && !event->spontaneous()) {
        m_placedAt = pos();
    }
    QMainWindow::moveEvent(event);
}

bool TranslationWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose && m_placedAt &&
        windowHandle()->isExposed()) {
        const QPoint at = *std::exchange(m_placedAt, std::nullopt);
        if (pos() != at) {
            MoveThroughWindowSystem(this, at);
        }
    }
    if (watched == windowHandle() && event->type() == QEvent::Expose && m_raiseWhenExposed &&
        windowHandle()->isExposed()) {
        m_raiseWhenExposed = false;
        RaiseAsTold(this);
    }
    return QMainWindow::eventFilter(watched, event);
}

void TranslationWindow::hideEvent(QHideEvent* event)
{
    m_placedAt.reset();
    m_raiseWhenExposed = false;
    QMainWindow::hideEvent(event);
    // Minimised in cover mode: the overlay and auto mode keep running.
    if (isMinimized() && RealTime.IsCoverMode()) {
        return;
    }
    RealTime.WindowHidden();
    // A stream of the screen held for the cycles goes with the window (GNOME's sharing
    // indicator with it).
    CurrentScreenGrabber()->Release();
    Translation& t = GlobalTranslation();
    // Hidden while minimised (a logout, the settings window opened from the tray): the minimise
    // hid the frame, and found it as it was.
    if (std::exchange(t.Away, true)) {
        return;
    }
    t.RangeFrameWasHidden = handoff::IsRangeFrameHidden();
    if (!t.RangeFrameWasHidden) {
        handoff::HideRangeFrame();
    }
}

// ---- Building

void Translation::UI()
{
    if (Window != nullptr) {
        return;
    }
    auto* window = new TranslationWindow;
    Window = window;

    // 1. Size and place from the stored coordinate.
    PlaceTranslationWindow();

    // 2. Flags and look.
    window->setWindowFlags(AtOwnPlace(Qt::Window | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint |
                                      Qt::MSWindowsFixedSizeDialogHint));
    UseTranslucentBackground(window);
    window->setWindowIcon(AppIcon());
    window->setCursor(AppCursor());
    window->setStyleSheet(QString::fromUtf8(kWindowStyle));

    // 3. The tool strip and the text box.
    ToolLabel = new QLabel(window);
    ToolLabel->setStyleSheet(QStringLiteral("background-color: rgba(62, 62, 62, 0.01)"));
    TranslateText = new QTextBrowser(window);
    TranslateText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TranslateText->setReadOnly(true);
    TranslateText->setOpenLinks(false);
    TranslateText->setFrameShape(QFrame::NoFrame);
    TranslateText->setStyleSheet(QStringLiteral("QTextBrowser { background-color: rgba(62, 62, 62, 0.30); "
                                                "border-width: 0; font-weight: bold; }"));
    // On the bar itself, so the text box's style refresh leaves it alone.
    TranslateText->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: 15px; background: transparent; border: none; }"
        "QScrollBar::handle:vertical { background: #A2A2A2; border-radius: 7px; min-height: 20px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    TextFormat = QTextCharFormat();

    // 4. Welcome lines.
    Document = TranslateText->document();
    WriteWelcomeLines();

    // 5. The drag layer.
    DragLabel = new QLabel(window);
    DragLabel->setStyleSheet(QString::fromUtf8(kDragIdle));
    DragLabel->installEventFilter(new WheelForwarder(DragLabel, TranslateText->viewport()));
    DragLabel->hide();

    // 6. Tool bar buttons.
    TransButton = ToolButton(window, "play", "<b>翻译键 Translate</b><br>点击后翻译（手动模式）");
    TransButton->setCursor(HideCursor());
    EditTransButton =
        ToolButton(window, "text_edit", "<b>修改原文 Edit original</b><br>修改原文并重新翻译（手动模式）");
    SettingButton = ToolButton(window, "setting", "<b>设置键 Setting</b><br>翻译器的详细设置");
    RangeButton =
        ToolButton(window, "screenshot", "<b>范围 Range</b><br>框选要翻译的区域<br>需从左上到右下拖动");
    MultiRangeButton = ToolButton(window, "multiregion",
                                  "<b>多区域 Multi-Range</b><br>设置多识别区域<br>同步识别不同区域的文字");
    PlayVoiceButton = ToolButton(window, "read", "<b>朗读原文 Play Voice</b><br>朗读识别到的原文");
    LockButton = ToolButton(window, "unlock", "<b>锁定翻译界面 Lock</b>");
    HistoryButton = ToolButton(window, "history", "<b>查看翻译历史 TransHistory</b>");
    ImageTransButton = ToolButton(window, "image", "<b>打开图片翻译 ImageTranslate</b>");
    MinimizeButton = ToolButton(window, "minimize_white", "<b>最小化 Minimize</b>");
    QuitButton = ToolButton(window, "close_white", "<b>退出程序 Quit</b>");

    QObject::connect(TransButton, &QPushButton::clicked, window,
                     [] { RunBackground([] { handoff::Process(); }, "process"); });
    QObject::connect(EditTransButton, &QPushButton::clicked, window, &EditOriginal);
    QObject::connect(SettingButton, &QPushButton::clicked, window, [] { handoff::ShowSettingWindow(); });
    QObject::connect(RangeButton, &QPushButton::clicked, window, &RaiseScreenshot);
    QObject::connect(MultiRangeButton, &QPushButton::clicked, window,
                     [] { handoff::ShowMultiRangeWindow(); });
    QObject::connect(PlayVoiceButton, &QPushButton::clicked, window, &ClickPlayVoiceButton);
    QObject::connect(LockButton, &QPushButton::clicked, window, &ClickLockButton);
    QObject::connect(HistoryButton, &QPushButton::clicked, window, &ClickHistoryButton);
    QObject::connect(ImageTransButton, &QPushButton::clicked, window, [window] {
        handoff::ShowMangaWindow();
        window->hide();
    });
    QObject::connect(MinimizeButton, &QPushButton::clicked, window, [window] { window->showMinimized(); });
    QObject::connect(QuitButton, &QPushButton::clicked, window, [this] { ShowMessageBox(TransQuitBox); });

    // 7. The language bar.
    SrcToTgtWidget = new QWidget(window);
    SrcToTgtWidget->setObjectName(QStringLiteral("SrcToTgtWidget"));
    SrcToTgtWidget->setAttribute(Qt::WA_StyledBackground);
    SrcToTgtWidget->setToolTip(QStringLiteral("<b>切换语言 Change Language</b><br>切换识别语言和翻译语言"));
    SrcToTgtWidget->setStyleSheet(
        QStringLiteral("QWidget#SrcToTgtWidget { background: rgba(62, 62, 62, 0.2); border-radius: 15px; }"
                       "QLabel { background: transparent; color: white; }"
                       "QComboBox { background: transparent; color: white; border: none; padding-left: 2px; }"
                       "QComboBox::drop-down { width: 0px; border: none; }"
                       "QComboBox::down-arrow { image: none; width: 0px; }"
                       "QComboBox QAbstractItemView { background: #A7A1A4; color: white; "
                       "selection-background-color: #8E888B; }"));
    SrcToTgtWidget->hide();
    SrcLanguageBox = new QComboBox(SrcToTgtWidget);
    FillLanguageBox(SrcLanguageBox, false);
    ToLabel = new QLabel(QStringLiteral("to"), SrcToTgtWidget);
    ToLabel->setAlignment(Qt::AlignCenter);
    TgtLanguageBox = new QComboBox(SrcToTgtWidget);
    FillLanguageBox(TgtLanguageBox, true);
    QObject::connect(SrcLanguageBox, QOverload<int>::of(&QComboBox::activated), window,
                     [this](int index) { ChangeOCRLanguage(SrcLanguageBox->itemText(index)); });
    QObject::connect(TgtLanguageBox, QOverload<int>::of(&QComboBox::activated), window,
                     [this](int index) { ChangeTransLanguage(TgtLanguageBox->itemText(index)); });

    // 8, 9. The two switches.
    TransModeButton = ToolSwitch(window, "手动", "自动", "<b>模式 Mode</b><br>手动翻译/自动翻译");
    TransModeButton->ConnectClickedFunc = &ClickTransModeButton;
    CoverButton = ToolSwitch(window, "分开", "覆盖", "<b>覆盖 Cover</b><br>将译文覆盖在对应位置");
    CoverButton->ConnectClickedFunc = &ClickCoverSwitch;
    SwitchButton* cover = CoverButton.get();
    CoverButton->SetPressHandler([cover] { cover->TransImageOverlayMousePressEvent(); });

    // 10. The status bar.
    StatusBar = new QStatusBar(window);
    StatusBar->setSizeGripEnabled(false);
    window->setStatusBar(StatusBar);
    RefreshStatusBarStyleSheet();
    if (SignalHub* hub = Hub()) {
        QObject::connect(hub, &SignalHub::StatusBarSignal, StatusBar.data(),
                         [this](const QString& text) { StatusBar->showMessage(text); });
    }

    // 11, 12. The boxes.
    TransQuitBox = BuildQuitBox();
    CoverTipBox = BuildCoverTipBox();

    // 13. Signals and handlers.
    TextHeightSignal = new GuiSignal(window);
    TextHeightSignal->Connect(window, [](const QString&) { TextAreaChanged(); });
    LockHoverTimer = new QTimer(window);
    LockHoverTimer->setInterval(kLockPollMs);
    QObject::connect(LockHoverTimer, &QTimer::timeout, window, &CheckMousePosInLock);
    ConnectMouseLeave(true);
    TrackTranslationGeometry(window, ToolLabel);

    LayoutTranslation();
}

QRect TranslationFrameRect()
{
    const Translation& t = GlobalTranslation();
    if (t.Window == nullptr) {
        return QRect();
    }
    QRect r = t.Window->geometry();
    if (t.SrcToTgtWidget != nullptr && t.SrcToTgtWidget->isHidden() && t.ToolLabel != nullptr) {
        r.setTop(r.top() + t.ToolLabel->height());
    }
    return r;
}

int ToolRowWidth(double rate)
{
    return RoundHalfAway(670 * rate) + 2 * RoundHalfAway(5 * rate);
}

QRect ToolRowRect(int width, double rate)
{
    const double d = ToolRowMargin(width, rate);
    const int left = RoundHalfAway(d * rate);
    return QRect(left, 0, RoundHalfAway((d + 670) * rate) - left, RoundHalfAway(30 * rate));
}

QPoint TranslationDragPoint(QPoint target, QSize size, double rate, const std::vector<QRect>& areas)
{
    const QRect row = ToolRowRect(size.width(), rate);
    std::optional<QPoint> nearest;
    int64_t nearestDistance = 0;
    for (const QRect& area : areas) {
        // A row wider than the area keeps its left end on it.
        const int left = area.left() - row.left();
        const int right = std::max(left, area.left() + area.width() - row.left() - row.width());
        const int top = area.top();
        const int lowest = size.height() <= area.height() ? area.top() + area.height() - size.height()
                                                          : area.top() + area.height() - row.height();
        const QPoint allowed(std::clamp(target.x(), left, right),
                             std::clamp(target.y(), top, std::max(top, lowest)));
        const int64_t dx = allowed.x() - target.x();
        const int64_t dy = allowed.y() - target.y();
        if (!nearest || dx * dx + dy * dy < nearestDistance) {
            nearest = allowed;
            nearestDistance = dx * dx + dy * dy;
        }
    }
    return nearest.value_or(target);
}

QPoint FirstTranslationPlace(QSize size, const QRect& area, const QRect& range, int gap)
{
    if (area.isEmpty()) {
        return {};
    }
    QRect wanted(QPoint(area.left() + (area.width() - size.width()) / 2,
                        area.top() + area.height() / 4 - size.height() / 2),
                 size);
    wanted.moveTopLeft(ClampIntoArea(wanted, area));
    if (range.isEmpty()) {
        return wanted.topLeft();
    }
    return PlaceClearOf(wanted, {range.adjusted(-gap, -gap, gap, gap)}, area, 0);
}

QRect FittedTranslationGeometry(QPoint home, QSize wanted, const QRect& range, const QRect& area, int gap,
                                int least)
{
    const int width = wanted.width();
    const int height = area.isEmpty() ? wanted.height() : std::min(wanted.height(), area.height());
    // The nearest top to `y` for a window `h` high inside the rows from `top` to before `end`.
    const auto within = [](int y, int h, int top, int end) {
        return std::clamp(y, top, std::max(top, end - h));
    };
    const int y =
        area.isEmpty() ? home.y() : within(home.y(), height, area.top(), area.top() + area.height());
    const QRect natural(home.x(), y, width, height);
    const QRect keep = range.isEmpty() ? QRect() : range.adjusted(-gap, -gap, gap, gap);
    if (keep.isEmpty() || area.isEmpty() || !natural.intersects(keep) ||
        QRect(home, QSize(width, least)).intersects(keep)) {
        return natural;
    }
    struct Band {
        int top;
        int end;
    };
    const Band above{area.top(), std::min(keep.top(), area.top() + area.height())};
    const Band below{std::max(keep.top() + keep.height(), area.top()), area.top() + area.height()};
    // On its own side of the range first: a window that jumped across the range and back as the
    // text grows and shrinks would be hard to follow.
    const bool aboveFirst = home.y() < keep.top();
    for (const Band& band : {aboveFirst ? above : below, aboveFirst ? below : above}) {
        if (band.end - band.top >= least) {
            const int h = std::min(height, band.end - band.top);
            return QRect(home.x(), within(y, h, band.top, band.end), width, h);
        }
    }
    return natural;
}

TranslationPlace RestoredTranslationPlace(const Coordinate& stored, QSize loginScreen,
                                          const std::vector<QRect>& screens, double rate)
{
    TranslationPlace place;
    if (stored.W <= 0 || stored.W >= loginScreen.width()) {
        place.Size = CustomResize2(800, 130, rate, rate);
        return place;
    }
    // A width stored at a smaller scale would cut the tool row off.
    place.Size = QSize(std::max(static_cast<int>(stored.W), ToolRowWidth(rate)), RoundHalfAway(130 * rate));
    // Farther than any desktop reaches is no place (nor would it fit an int).
    constexpr int64_t kFarthest = 1 << 24;
    if (std::abs(stored.X) >= kFarthest || std::abs(stored.Y) >= kFarthest) {
        return place;
    }
    const QPoint at(static_cast<int>(stored.X), static_cast<int>(stored.Y));
    const bool onAScreen = std::any_of(screens.begin(), screens.end(), [&](const QRect& screen) {
        return at.x() > screen.left() && at.x() < screen.left() + screen.width() && at.y() > screen.top() &&
               at.y() < screen.top() + screen.height();
    });
    if ((stored.X > 0 && stored.Y > 0) || onAScreen) {
        place.Pos = at;
    }
    return place;
}

void PlaceTranslationWindow()
{
    Translation& t = GlobalTranslation();
    if (t.Window == nullptr) {
        return;
    }
    const Coordinate stored =
        GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.TranslationUICoordinate; });
    const double rate = ScreenRate.load();
    const TranslationPlace place =
        RestoredTranslationPlace(stored, LoginScreenSize(t.Window), CombinedScreens(), rate);
    t.Window->resize(place.Size);
    t.FittedAt.reset();
    t.StandsInFor.reset();
    if (place.Pos) {
        t.Window->move(*place.Pos);
        // Left on a monitor that is gone now: onto the nearest screen, as near the place as it gets.
        BringBackOnScreen(t.Window);
        t.Window->move(TranslationDragPoint(t.Window->pos(), place.Size, rate, AvailableAreas()));
        if (t.Window->pos() != *place.Pos) {
            t.StandsInFor = *place.Pos;
        }
        return;
    }
    // A place of the program's own, not the window manager's, which would pick another one at every
    // show after a hide (the hand-offs to the settings window and the workbench), anywhere on the
    // screen, also over the range: on the screen of the login window, which opens on the primary
    // one.
    const QWidget* login = GlobalLogin().Window.data();
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QRect area = login != nullptr && login->isVisible()
                           ? AvailableAreaAt(login->frameGeometry().center())
                       : primary != nullptr ? primary->availableGeometry()
                                            : QRect();
    t.Window->move(FirstTranslationPlace(place.Size, area, RangeToKeepClear(), RangeGap(rate)));
}

void InitTranslation()
{
    Translation& t = GlobalTranslation();
    if (t.Window != nullptr) {
        return;
    }
    t.UI();
    RunBackground(&ShowInform, "show-inform");
}

void WriteWelcomeLines()
{
    Translation& t = GlobalTranslation();
    const bool centred = GlobalUserConfig.Read([](const UserConfig& c) { return c.TextAlignment; });
    const QString qq =
        Utf8(GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.QqGroupNumber; }));
    const QString white = QStringLiteral("#FFFFFF");
    const QString blue = QStringLiteral("#1E90FF");
    const QString pink = QStringLiteral("#FF69B4");
    SetOutlineFont(t.TranslateText, t.TextFormat,
                   QStringLiteral("欢迎使用栗糕翻译器: Ver%1  更新时间: %2")
                       .arg(QLatin1String(kAppVersion), QLatin1String(kAppBuildDate)),
                   white, blue, 0.7, centred);
    SetOutlineFont(t.TranslateText, t.TextFormat, QStringLiteral("——最新QQ交流群: %1").arg(qq), white, pink,
                   0.7, centred);
    SetOutlineFont(t.TranslateText, t.TextFormat,
                   QStringLiteral("如要使用漫画翻译功能, 点击最小化图标左侧的图片图标开启"), white, blue, 0.7,
                   centred);
    SetOutlineFont(t.TranslateText, t.TextFormat,
                   QStringLiteral("软件在使用上有任何问题, 欢迎直接来交流群找客服娘和栗糕协助"), white, pink,
                   0.7, centred);
}

// ---- Layout

namespace {

// The width that shows the longest entry of `box` whole: its design width, or more when the
// font is wider than the design assumed.
int LanguageBoxWidth(QComboBox* box, int designWidth)
{
    box->resize(designWidth, box->height());
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.frame = box->hasFrame();
    const QRect field =
        box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    int text = 0;
    for (int i = 0; i < box->count(); ++i) {
        text = std::max(text, box->fontMetrics().horizontalAdvance(box->itemText(i)));
    }
    // The list opens at the box's width, which the style's item margins leave too narrow to
    // show any label: it gets the width of its widest entry.
    QAbstractItemView* list = box->view();
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth());
    // The field's left inset again on the right keeps the last stroke off the edge.
    return std::max(designWidth, text + field.x() + designWidth - field.width());
}

// Places the two boxes and the "to" inside the language bar; returns the bar's width.
int LayoutLanguageBar(Translation& t)
{
    const int height = RoundHalfAway(20 * ScreenRate.load());
    const int margin = RoundHalfAway(5 * ScreenRate.load());
    const int box = RoundHalfAway(30 * ScreenRate.load());
    const int src = LanguageBoxWidth(t.SrcLanguageBox, box);
    const int tgt = LanguageBoxWidth(t.TgtLanguageBox, box);
    // Wider boxes first take the room around the "to", down to its own width.
    const int to = std::max(RoundHalfAway(20 * ScreenRate.load()) - (src + tgt - 2 * box),
                            t.ToLabel->sizeHint().width());
    t.SrcLanguageBox->setGeometry(margin, 0, src, height);
    t.ToLabel->setGeometry(margin + src, 0, to, height);
    t.TgtLanguageBox->setGeometry(margin + src + to, 0, tgt, height);
    return std::max(RoundHalfAway(85 * ScreenRate.load()), margin + src + to + tgt + margin);
}

} // namespace

void LayoutTranslation()
{
    Translation& t = GlobalTranslation();
    if (t.Window == nullptr || t.ToolLabel == nullptr || t.DragLabel == nullptr) {
        return;
    }
    const double r = ScreenRate.load();
    const QSize screen = LoginScreenSize(t.Window);
    // Never narrower than the tool row (a width kept from a smaller scale, the size grip), unless
    // the screen itself is.
    int narrowest = ToolRowWidth(r);
    int w = t.Window->width();
    int h = t.Window->height();
    if (screen.isValid()) {
        narrowest = std::min(narrowest, screen.width());
        w = std::min(w, screen.width());
        h = std::min(h, screen.height());
    }
    w = std::max(w, narrowest);
    if (w != t.Window->width() || h != t.Window->height()) {
        t.Window->resize(w, h);
    }
    t.Window->setMinimumWidth(narrowest);
    const double d = ToolRowMargin(w, r);
    const int tool = RoundHalfAway(30 * r);
    t.ToolLabel->setGeometry(0, 0, w, tool);
    t.TranslateText->setGeometry(0, tool, w, h - tool - StatusHeight(t));
    t.DragLabel->setGeometry(0, 0, w, h);

    struct Slot {
        QWidget* widget;
        double x;
        double width;
    };
    const Slot row[] = {
        {t.TransButton, 0, 20},
        {t.EditTransButton, 40, 20},
        {t.SettingButton, 80, 20},
        {t.RangeButton, 120, 20},
        {t.MultiRangeButton, 160, 20},
        {t.SrcToTgtWidget, 195, 85},
        {t.TransModeButton ? t.TransModeButton->Window.data() : nullptr, 300, 50},
        {t.CoverButton ? t.CoverButton->Window.data() : nullptr, 370, 50},
        {t.PlayVoiceButton, 440, 20},
        {t.LockButton, 480, 20},
        {t.HistoryButton, 520, 20},
        {t.ImageTransButton, 560, 20},
        {t.MinimizeButton, 610, 20},
        {t.QuitButton, 650, 20},
    };
    for (const Slot& slot : row) {
        if (slot.widget != nullptr) {
            slot.widget->setGeometry(CustomSetGeometry(d + slot.x, 5, slot.width, 20));
            slot.widget->raise();
        }
    }
    if (t.SrcToTgtWidget != nullptr && t.SrcLanguageBox != nullptr && t.TgtLanguageBox != nullptr &&
        t.ToLabel != nullptr) {
        t.SrcToTgtWidget->resize(LayoutLanguageBar(t), t.SrcToTgtWidget->height());
    }
}

void TextAreaChanged()
{
    Translation& t = GlobalTranslation();
    if (t.Window == nullptr || t.Document == nullptr) {
        return;
    }
    const int width = t.Window->width();
    if (width <= 0 || t.Document->size().isNull()) {
        return;
    }
    int height = static_cast<int>(t.Document->size().height());
    if (height <= 0) {
        return;
    }
    if (const int status = StatusHeight(t); status > 0) {
        height += status;
    }
    const int tool = t.ToolLabel->height();
    const double rate = ScreenRate.load();
    // Measured from where the window was put, so that it goes back there as the text shrinks.
    const QPoint home = PutPlace(t);
    const QRect area = AvailableAreaAt(ToolRowRect(width, rate).translated(home).center());
    const QRect fitted = FittedTranslationGeometry(home, QSize(width, height + tool), RangeToKeepClear(),
                                                   area, RangeGap(rate), 2 * tool);
    t.FittedAt.reset();
    if (fitted.topLeft() != home) {
        t.FittedAt = fitted.topLeft();
        t.PutAt = home;
    }
    t.Window->setGeometry(fitted);
    t.TranslateText->resize(width, fitted.height() - tool);
}

void ConnectTextAreaChanged(bool on)
{
    Translation& t = GlobalTranslation();
    QObject::disconnect(t.TextAreaConnection);
    t.TextAreaConnection = {};
    if (on && t.Document != nullptr) {
        t.TextAreaConnection = QObject::connect(t.Document.data(), &QTextDocument::contentsChanged,
                                                t.Window.data(), &TextAreaChanged);
    }
}

void ConnectMouseLeave(bool on)
{
    Translation& t = GlobalTranslation();
    QObject::disconnect(t.LeaveConnection);
    t.LeaveConnection = {};
    if (on && t.Window != nullptr) {
        t.LeaveConnection = QObject::connect(t.Window.data(), &TranslationWindow::MouseLeft, t.Window.data(),
                                             &MouseLeaveEvent);
    }
}

// ---- Hover and lock mode

void MouseEnterEvent()
{
    Translation& t = GlobalTranslation();
    if (t.Window == nullptr) {
        return;
    }
    if (RealTime.IsLockMode()) {
        t.TransModeButton->Window->show();
        t.LockButton->show();
        return;
    }
    t.DragLabel->setStyleSheet(QString::fromUtf8(kDragHovered));
    t.DragLabel->show();
    for (QWidget* widget : ToolRow(t)) {
        widget->show();
    }
    t.TransModeButton->Window->show();
    t.CoverButton->Window->show();
    t.StatusBar->show();
}

void MouseLeaveEvent()
{
    Translation& t = GlobalTranslation();
    if (t.Window == nullptr) {
        return;
    }
    // An open language list lies outside the window: the pointer leaving for it keeps the bar.
    if (t.SrcLanguageBox->view()->isVisible() || t.TgtLanguageBox->view()->isVisible()) {
        return;
    }
    t.DragLabel->hide();
    for (QWidget* widget : ToolRow(t)) {
        widget->hide();
    }
    t.TransModeButton->Window->hide();
    t.CoverButton->Window->hide();
    t.DragLabel->setStyleSheet(QString::fromUtf8(kDragIdle));
}

bool IsTransparentForInput()
{
    Translation& t = GlobalTranslation();
    return t.Window != nullptr && t.Window->windowFlags().testFlag(Qt::WindowTransparentForInput);
}

void SetTransparentForInput(bool on)
{
    Translation& t = GlobalTranslation();
    if (t.Window == nullptr || IsTransparentForInput() == on) {
        return;
    }
    // QWidget::setWindowFlags would re-create (and hide) the native window; the widget's flags
    // are overridden and the native window told directly, which only changes its input shape.
    Qt::WindowFlags flags = t.Window->windowFlags();
    flags.setFlag(Qt::WindowTransparentForInput, on);
    t.Window->overrideWindowFlags(flags);
    if (QWindow* native = t.Window->windowHandle()) {
        native->setFlags(flags);
    }
}

void ClickLockButton()
{
    Translation& t = GlobalTranslation();
    if (RealTime.ToggleLockMode()) {
        t.LockButton->setIcon(Icon(QStringLiteral("lock")));
        t.LockButton->setStyleSheet(QString::fromUtf8(kLockedButton));
        SetTransparentForInput(true);
        MouseLeaveEvent();
        t.LockHoverTimer->start();
    } else {
        t.LockHoverTimer->stop();
        t.LockButton->setIcon(Icon(QStringLiteral("unlock")));
        t.LockButton->setStyleSheet(QString::fromUtf8(kUnlockedButton));
        SetTransparentForInput(false);
        MouseEnterEvent();
    }
}

void CheckMousePosInLock()
{
    Translation& t = GlobalTranslation();
    // A window that a logout, a quit or the workbench hid is left alone until it is shown again.
    if (t.Window == nullptr || !t.Window->isVisible() || !RealTime.IsLockMode() || IsQuitting.load()) {
        return;
    }
    const QPoint at = t.Window->mapFromGlobal(QCursor::pos());
    const bool inside =
        at.x() >= 0 && at.x() <= t.Window->width() && at.y() >= 0 && at.y() <= t.Window->height();
    if (inside) {
        MouseEnterEvent();
        // Edges included.
        const auto within = [&](const QWidget* widget) {
            const QRect g = widget->geometry();
            return at.x() >= g.left() && at.x() <= g.left() + g.width() && at.y() >= g.top() &&
                   at.y() <= g.top() + g.height();
        };
        SetTransparentForInput(!(within(t.TransModeButton->Window) || within(t.LockButton)));
    } else {
        SetTransparentForInput(true);
        MouseLeaveEvent();
    }
    // A window system may unmap a window whose flags change: it comes back, leaving the focus
    // where it is.
    if (!t.Window->isVisible()) {
        ShowWithoutActivating(t.Window);
    }
}

// ---- Buttons and switches

void EditOriginal()
{
    if (RealTime.IsAutoTransMode()) {
        CreateMessageBox("这是来自栗糕的提醒", "请先关闭自动翻译开关, 再进行原文编辑哦");
        return;
    }
    handoff::ShowEditWindow();
}

void ClickPlayVoiceButton()
{
    if (handoff::IsTTSRunning()) {
        RunBackground([] { handoff::OfflineTTS(); }, "offline-tts");
        return;
    }
    CreateMessageBox("朗读失败", "本地朗读模型未运行\n请先于[设置-功能设定-朗读设置]页面\n运行本地朗读模型");
}

void ClickHistoryButton()
{
    handoff::ShowHistoryWindow();
}

void ClickTransModeButton(bool on)
{
    RealTime.SetAutoTransMode(on);
    if (on) {
        // The auto loop lives in this task; the next press of the switch must still get through.
        LetLaterSwitchHandlersRun();
        handoff::AutoProcess();
    }
}

void ClickCoverSwitch(bool on)
{
    RealTime.SetCoverMode(on);
    Translation& t = GlobalTranslation();
    if (on) {
        RunOnGui(t.Window, [] {
            if (GlobalUserConfig.Read([](const UserConfig& c) { return c.WindowTransparentForInputUse; })) {
                handoff::SetRangeFrameTransparentForInput(true);
            }
            handoff::DisplayText(kCoverNotice, "original");
            RaiseTransImageOverlay();
        });
    } else {
        RunOnGui(t.Window, [] {
            handoff::SetRangeFrameTransparentForInput(false);
            handoff::HideOverlayTexts();
        });
        for (DisplayTextArgs& item : CoverModeResults.Copy()) {
            if (!ResultQueue.Put(std::move(item))) {
                break;
            }
        }
    }
    RunOnGui(t.Window, [] {
        handoff::ShowRangeFrame();
        ShowCoverTipOnce();
    });
}

// ---- Quitting and logging out

void KeepForNextStart()
{
    const Translation& t = GlobalTranslation();
    if (t.Window == nullptr) {
        return;
    }
    const QPoint at = t.StandsInFor.value_or(PutPlace(t));
    const int width = t.Window->width();
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
        c.TranslationUICoordinate.X = at.x();
        c.TranslationUICoordinate.Y = at.y();
        c.TranslationUICoordinate.W = width;
    });
    SaveLocalYamlConfig();
}

void Quit()
{
    Translation& t = GlobalTranslation();
    KeepForNextStart();
    if (t.Window != nullptr) {
        t.Window->hide();
    }
    handoff::HideRangeFrame();
    HideTrayIcon();
    handoff::HideMangaWindow();
    QCoreApplication::exit(0);
}

void ShowTranslationWindow()
{
    Translation& t = GlobalTranslation();
    if (t.Window == nullptr) {
        return;
    }
    // Hidden while minimised (a logout), it would come back out of sight.
    if (t.Window->isMinimized()) {
        t.Window->setWindowState(t.Window->windowState() & ~Qt::WindowMinimized);
    }
    t.Window->show();
    t.Window->raise();
}

void LogOut()
{
    // The hotkeys would otherwise act on the emptied settings from the login window, and the
    // next account would never get its own.
    handoff::ReleaseUserHotkeys();
    GlobalUserConfig.Set(UserConfig{});
    // The tokens go too: otherwise the renewal loop keeps the logged-out account alive and the
    // next start signs it in again.
    ForgetLoginTokens();

    // Every working window (settings, workbench, history, range frame, ...) would otherwise keep
    // acting on the emptied settings.
    QWidget* login = GlobalLogin().Window.data();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != login && widget->isVisible()) {
            widget->hide();
        }
    }
    handoff::HideRangeFrame();
    handoff::HideMangaWindow();
    if (login != nullptr) {
        login->show();
    }
    LogInfo("logged out");
}

// ---- Styles

void RefreshTranslationStyleSheet()
{
    Translation& t = GlobalTranslation();
    if (t.TranslateText == nullptr) {
        return;
    }
    const auto [horizontal, fontType, fontSize] = GlobalUserConfig.Read(
        [](const UserConfig& c) { return std::make_tuple(c.Horizontal, c.FontType, c.FontSize); });
    t.TranslateText->setStyleSheet(QStringLiteral("QTextBrowser { border-width: 0; border-style: outset; "
                                                  "border-top: 0px solid #e8f3f9; font-weight: bold; "
                                                  "background-color: rgba(62, 62, 62, %1); }")
                                       .arg(Opacity(horizontal)));
    RefreshStatusBarStyleSheet();
    QFont font(Utf8(fontType));
    if (fontSize > 0) {
        font.setPointSize(static_cast<int>(fontSize));
    }
    font.setHintingPreference(QFont::PreferNoHinting);
    t.TranslateText->setFont(font);
}

void RefreshStatusBarStyleSheet()
{
    Translation& t = GlobalTranslation();
    if (t.StatusBar == nullptr) {
        return;
    }
    const auto [show, horizontal] = GlobalUserConfig.Read(
        [](const UserConfig& c) { return std::make_pair(c.ShowStatusbarUse, c.Horizontal); });
    if (show) {
        t.StatusBar->setStyleSheet(
            QStringLiteral("background-color: rgba(62, 62, 62, %1); font: 10pt %2; color: white")
                .arg(Opacity(horizontal), AppFontFamily()));
    } else {
        t.StatusBar->setStyleSheet(
            QStringLiteral("background-color: transparent; font: 10pt %1; color: white")
                .arg(AppFontFamily()));
    }
}

// ---- The service notice

void ShowInform()
{
    const std::string url =
        GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.TolviGetInform; });
    const std::string version =
        GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.Version; });
    auto reply = api::TolviGetInform(url, version);
    if (reply.error || reply.value.Result.Info.empty()) {
        return;
    }
    const std::string notice = ReplaceAll(reply.value.Result.Info, "\\n", "\n");
    Translation& t = GlobalTranslation();
    RunOnGui(t.TranslateText, [] {
        if (QTextBrowser* box = GlobalTranslation().TranslateText) {
            box->clear();
        }
    });
    if (!ResultQueue.Put({notice, "original"})) {
        return;
    }
    if (GuiSignal* signal = t.TextHeightSignal) {
        signal->Raise(NewSignalUuid());
    }
}

} // namespace tolvi
