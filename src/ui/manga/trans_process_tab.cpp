/*
 * Drives the batch progress panel: a picture, an overall bar, five steps with dots and clocks, and
 * a log. Batch calls change the atomic flags or read the clock on the calling thread, then hand
 * the widget work to the GUI thread through RunOnGui, so NewTransProcessTab has to build the
 * widgets first. The way back is StopSign, which the stop box sets and the batch polls. Per-step
 * state lives in arrays indexed by StepKey, and one ticker redraws the running clocks. Whether the
 * panel is collapsed is not stored but read from its height, which both the layout and the resize
 * button depend on.
 */
#include "ui/manga/trans_process_tab.h"

#include "core/model/flags.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"

#include <QAbstractButton>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

namespace tolvi {

namespace {

constexpr int kMinExpandedHeight = 450; // a bare number: the panel's floor is not scaled
constexpr const char* kPanelGrey = "#F2F3F5";
constexpr const char* kLineGrey = "#E5E6EB";
constexpr const char* kBlue = "#2F54EB";

const QByteArray& DotSvg()
{
    static const QByteArray svg = QByteArrayLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\" viewBox=\"0 0 40 40\">"
        "<circle cx=\"20\" cy=\"20\" r=\"18\" fill=\"#C9CDD4\"/></svg>");
    return svg;
}

// Turns a design size into pixels at the current screen scale. The rate is read on each call, so a
// later layout pass picks up a changed scale, while the pixmaps and style sheets made during the
// build keep the old one.
int U(double design)
{
    return RoundHalfAway(design * ScreenRate.load());
}

QPixmap Dot(const QString& color)
{
    const QPixmap pixmap = GetCustomColorSvgPixmap(color, DotSvg(), QStringLiteral("progress_dot"));
    return pixmap.scaled(U(20), U(20), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QLabel* TextLabel(QWidget* parent, const QString& text, const QString& style = {})
{
    auto* label = new QLabel(text, parent);
    if (!style.isEmpty()) {
        label->setStyleSheet(style);
    }
    return label;
}

QPushButton* IconButton(QWidget* parent, const QString& icon)
{
    auto* button = new QPushButton(parent);
    button->setIcon(Icon(icon));
    button->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    button->setCursor(HideCursor());
    // Without this a click on the button would take the keyboard focus from the widget that holds
    // it.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Indexed by StepKey, so the order must match the enum, as must the keys in StepOf and the label
// arrays below.
constexpr const char* kStepNames[kStepCount] = {"超分", "识别", "擦除", "翻译", "渲染"};

// The position in the table is the enum value: "ipt" is found at 2 and gives StepKey::Ipt. An
// unlisted key gives nullopt, which SetPartStatus takes as no dot to change.
std::optional<StepKey> StepOf(const QString& key)
{
    static const char* const keys[kStepCount] = {"isr", "ocr", "ipt", "nlp", "rdr"};
    for (int i = 0; i < kStepCount; ++i) {
        if (key == QLatin1String(keys[i])) {
            return static_cast<StepKey>(i);
        }
    }
    return std::nullopt;
}

} // namespace

// The layout may set the panel's height itself and so come back here; that ends after one round,
// because the new height already meets the minimum.
void TransProcessWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_owner != nullptr) {
        m_owner->ResizeEvent();
    }
}

TransProcessTab& GlobalTransProcessTab()
{
    static TransProcessTab tab;
    return tab;
}

void NewProcessLine(QLabel* label)
{
    label->setStyleSheet(
        QStringLiteral("border-width: 2px; border-style: solid; border-color: %1").arg(kLineGrey));
}

// The QPointer copies turn null once their label is destroyed, so the result can be null;
// ResetSteps checks for that.
QLabel* TransProcessTab::IconLabel(StepKey step) const
{
    const QPointer<QLabel> labels[kStepCount] = {IsrIconLabel, OcrIconLabel, IptIconLabel, NlpIconLabel,
                                                 RdrIconLabel};
    return labels[static_cast<int>(step)].data();
}

QLabel* TransProcessTab::TimeLabel(StepKey step) const
{
    const QPointer<QLabel> labels[kStepCount] = {IsrTimeLabel, OcrTimeLabel, IptTimeLabel, NlpTimeLabel,
                                                 RdrTimeLabel};
    return labels[static_cast<int>(step)].data();
}

void TransProcessTab::NewTransProcessTab(QWidget* parent, QWidget* pageList)
{
    // A second call does nothing while the panel lives, which keeps the signal connections and the
    // stop box single.
    if (Window) {
        return;
    }
    m_pageList = pageList;
    Window = new TransProcessWidget(this, parent);
    Window->setObjectName(QStringLiteral("TransProcessTab"));
    // A plain QWidget subclass paints a style sheet background only with this attribute; the
    // #TransProcessTab selector then keeps the white from spreading to the child widgets.
    Window->setAttribute(Qt::WA_StyledBackground, true);
    Window->setStyleSheet(QStringLiteral("#TransProcessTab { background-color: #FFFFFF; }"));
    auto* shadow = new QGraphicsDropShadowEffect(Window);
    shadow->setColor(QColor(0, 0, 0, 127));
    shadow->setOffset(3, 3);
    shadow->setBlurRadius(10);
    Window->setGraphicsEffect(shadow);

    NorDotPixmap = Dot(QStringLiteral("#C9CDD4"));
    FinDotPixmap = Dot(QString::fromLatin1(kBlue));
    ErrDotPixmap = Dot(QStringLiteral("#F53F3F"));

    ImageLabel = new QLabel(Window);
    ImageLabel->setScaledContents(true);
    SetStatePicture(QStringLiteral("other/manga_process.png"));

    const QString grey = QStringLiteral("background-color: %1; border: none;").arg(kPanelGrey);
    EntiretyBgLabel = TextLabel(Window, {}, grey);
    NowPageBgLabel = TextLabel(Window, {}, grey);
    ProcessLabel = TextLabel(Window, QStringLiteral("进度信息"), QStringLiteral("font-weight: bold;"));
    DetailLabel = TextLabel(Window, QStringLiteral("详细信息"), QStringLiteral("font-weight: bold;"));

    const QString small = QStringLiteral("background: transparent; font-size: 9pt;");
    m_overallTitle = TextLabel(Window, QStringLiteral("整体进度"), small);
    ProgressBar = new QProgressBar(Window);
    ProgressBar->setRange(0, 100);
    ProgressBar->setTextVisible(false);
    // The radius is half the bar's height of U(8) set in ResizeEvent, which makes the ends round;
    // change the two together.
    ProgressBar->setStyleSheet(
        QStringLiteral("QProgressBar { background-color: %1; border: none; border-radius: %3px; }"
                       "QProgressBar::chunk { background-color: %2; border-radius: %3px; }")
            .arg(kLineGrey, kBlue)
            .arg(U(4)));
    ProgressLabel = TextLabel(Window, QStringLiteral("0/0"), small);

    m_pageTitle = TextLabel(Window, QStringLiteral("当前页进度"), small);
    // Pointers to the named fields let one loop fill them in step order.
    QPointer<QLabel>* icons[kStepCount] = {&IsrIconLabel, &OcrIconLabel, &IptIconLabel, &NlpIconLabel,
                                           &RdrIconLabel};
    QPointer<QLabel>* times[kStepCount] = {&IsrTimeLabel, &OcrTimeLabel, &IptTimeLabel, &NlpTimeLabel,
                                           &RdrTimeLabel};
    for (int i = 0; i < kStepCount; ++i) {
        m_stepNames[i] = TextLabel(Window, QString::fromUtf8(kStepNames[i]), small);
        m_stepNames[i]->setAlignment(Qt::AlignCenter);
        *icons[i] = TextLabel(Window, {}, QStringLiteral("background: transparent;"));
        (*icons[i])->setAlignment(Qt::AlignCenter);
        *times[i] = TextLabel(Window, QStringLiteral("- s"), small);
        (*times[i])->setAlignment(Qt::AlignCenter);
    }
    for (auto& line : m_stepLines) {
        line = new QLabel(Window);
        NewProcessLine(line);
    }

    MessageText = new QTextBrowser(Window);
    MessageText->setReadOnly(true);
    MessageText->setOpenLinks(false);

    ResizeButton = IconButton(Window, QStringLiteral("manga_minimize"));
    CloseButton = IconButton(Window, QStringLiteral("manga_close"));
    ProcessTitleLabel = TextLabel(Window, {}, QStringLiteral("background: transparent;"));
    ProcessTitleLabel->setAlignment(Qt::AlignCenter);
    // Needed only while the panel is collapsed; ClickResizeButton shows and hides it.
    ProcessTitleLabel->hide();
    QObject::connect(ResizeButton, &QPushButton::clicked, Window, [this] { ClickResizeButton(); });
    QObject::connect(CloseButton, &QPushButton::clicked, Window, [this] { ClickCloseButton(); });

    StopBox = MessageBox();
    StopBox->setWindowTitle(QStringLiteral("停止翻译"));
    StopBox->setText(QStringLiteral("图片翻译进行中\n确定要中止操作吗     "));
    QPushButton* stop = StopBox->addButton(QStringLiteral("中止"), QMessageBox::YesRole);
    StopBox->addButton(QStringLiteral("我点错了"), QMessageBox::NoRole);
    // Stopping only raises the flag and hides the panel. BatchRunning stays true until the batch
    // itself notices and calls EndBatch. The other button changes nothing.
    QObject::connect(StopBox, &QMessageBox::buttonClicked, Window, [this, stop](QAbstractButton* button) {
        if (button == stop) {
            StopSign = true;
            Window->hide();
        }
    });

    // The interval matches the one decimal the time labels show. StartStepTimer starts the ticker,
    // and it stops itself when no clock runs.
    m_stepTicker = new QTimer(Window);
    m_stepTicker->setInterval(100);
    QObject::connect(m_stepTicker, &QTimer::timeout, Window, [this] { RefreshProcessBarTimeLabel(); });

    ResetSteps();
    Window->resize(U(900), kMinExpandedHeight);
    Window->hide();
}

void TransProcessTab::SetStatePicture(const QString& file)
{
    m_statePicture = file;
    if (ImageLabel) {
        ImageLabel->setPixmap(Pixmap(file));
    }
}

// Clearing a start time drops that clock without a final value: a StopStepTimer that arrives
// afterwards finds nothing to finish, and the label stays at "- s".
void TransProcessTab::ResetSteps()
{
    for (int i = 0; i < kStepCount; ++i) {
        const auto step = static_cast<StepKey>(i);
        m_stepStart[i].reset();
        if (QLabel* icon = IconLabel(step)) {
            icon->setPixmap(NorDotPixmap);
        }
        if (QLabel* time = TimeLabel(step)) {
            time->setText(QStringLiteral("- s"));
        }
    }
    if (m_stepTicker) {
        m_stepTicker->stop();
    }
}

// The flags change at once on the calling thread, so the batch reads what it just set; the widget
// work follows on the GUI thread (inline there, queued in call order from a task).
void TransProcessTab::ResetProgress(int pages)
{
    StopSign = false;
    IsError = false;
    BatchRunning = true;
    RunOnGui(Window, [this, pages] {
        ResetSteps();
        ProgressBar->setValue(0);
        ProgressLabel->setText(QStringLiteral("0/%1").arg(pages));
        ProcessTitleLabel->setText(QStringLiteral("0/%1   翻译进行中...").arg(pages));
        MessageText->clear();
        SetStatePicture(QStringLiteral("other/manga_process.png"));
    });
}

void TransProcessTab::SetProgress(double percent, const QString& text)
{
    if (percent >= 100) {
        BatchRunning = false;
    }
    RunOnGui(Window, [this, percent, text] {
        // The cast cuts the fraction off, so the bar reaches 100 only when percent does: 99.9
        // shows as 99. ClickCloseButton relies on this when it takes a full bar for a finished
        // batch.
        ProgressBar->setValue(static_cast<int>(std::clamp(percent, 0.0, 100.0)));
        ProgressLabel->setText(text);
        // Returning before ResetSteps leaves the last page's dots and times on view after the
        // batch is done.
        if (percent >= 100) {
            ProcessTitleLabel->setText(text + QStringLiteral("   翻译完成!"));
            return;
        }
        ProcessTitleLabel->setText(text + QStringLiteral("   翻译进行中..."));
        ResetSteps();
    });
}

void TransProcessTab::SetPartStatus(const QString& key, bool success)
{
    // A success never touches IsError. Of several failures only the first exchange returns false,
    // even when they come from different threads, so the error picture is set once per reset.
    const bool firstFailure = !success && !IsError.exchange(true);
    RunOnGui(Window, [this, key, success, firstFailure] {
        if (firstFailure) {
            SetStatePicture(QStringLiteral("other/manga_error.png"));
        }
        if (const auto step = StepOf(key)) {
            IconLabel(*step)->setPixmap(success ? FinDotPixmap : ErrDotPixmap);
        }
    });
}

void TransProcessTab::SetMessageText(const QString& text, const QString& color)
{
    // The colour is one of ours, but it goes into markup too: only a plain name or "#hex" passes.
    QString safeColor = color;
    // "red" and "#2F54EB" pass; "red;" holds a semicolon, which could end the style value, so the
    // line turns black.
    for (const QChar c : color) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('#')) {
            safeColor = QStringLiteral("black");
            break;
        }
    }
    RunOnGui(Window, [this, text, safeColor] {
        QTextCursor cursor = MessageText->textCursor();
        cursor.insertHtml(
            QStringLiteral("<span style='color: %1;'>%2</span>").arg(safeColor, text.toHtmlEscaped()));
        cursor.insertHtml(QStringLiteral("<br>"));
        MessageText->setTextCursor(cursor);
        MessageText->verticalScrollBar()->setValue(MessageText->verticalScrollBar()->maximum());
    });
}

void TransProcessTab::ShowEndPicture()
{
    RunOnGui(Window, [this] {
        // SetPartStatus raises IsError on its caller's thread, ahead of its own widget work, so a
        // failure reported before this call is seen here.
        if (!IsError) {
            SetStatePicture(QStringLiteral("other/manga_success.png"));
        }
    });
}

void TransProcessTab::EndBatch()
{
    BatchRunning = false;
    const auto end = std::chrono::steady_clock::now();
    RunOnGui(Window, [this, end] {
        // Clocks still running, for instance after an early exit, all end at the same moment;
        // steps already finished keep their time.
        for (int i = 0; i < kStepCount; ++i) {
            FinishStep(static_cast<StepKey>(i), end);
        }
    });
}

void TransProcessTab::StartStepTimer(StepKey step)
{
    // The clock starts now, not when the GUI thread gets to it.
    const auto start = std::chrono::steady_clock::now();
    RunOnGui(Window, [this, step, start] {
        m_stepStart[static_cast<int>(step)] = start;
        // Shows a time at once instead of leaving "- s" until the first tick. The start must be
        // stored before this call, which would otherwise find no running clock.
        RefreshProcessBarTimeLabel();
        m_stepTicker->start();
    });
}

void TransProcessTab::StopStepTimer(StepKey step)
{
    const auto end = std::chrono::steady_clock::now();
    RunOnGui(Window, [this, step, end] { FinishStep(step, end); });
}

void TransProcessTab::FinishStep(StepKey step, std::chrono::steady_clock::time_point end)
{
    auto& start = m_stepStart[static_cast<int>(step)];
    if (start) {
        const double seconds = std::chrono::duration<double>(end - *start).count();
        TimeLabel(step)->setText(QString::asprintf("%.1f s", seconds));
        start.reset();
    }
}

// Steps that overlap each keep their own count, since every stored start is measured against the
// same now.
void TransProcessTab::RefreshProcessBarTimeLabel()
{
    const auto now = std::chrono::steady_clock::now();
    bool running = false;
    for (int i = 0; i < kStepCount; ++i) {
        if (!m_stepStart[i]) {
            continue;
        }
        running = true;
        const double seconds = std::chrono::duration<double>(now - *m_stepStart[i]).count();
        TimeLabel(static_cast<StepKey>(i))->setText(QString::asprintf("%.1f s", seconds));
    }
    if (!running && m_stepTicker) {
        m_stepTicker->stop();
    }
}

void TransProcessTab::ClickCloseButton()
{
    if (!Window) {
        return;
    }
    // A stopped batch leaves the bar below 100; only a running batch needs the question.
    if (!BatchRunning || ProgressBar->value() >= 100) {
        Window->hide();
        return;
    }
    ShowMessageBox(StopBox);
}

// Works because ClickResizeButton fixes the collapsed height to the button's, while ResizeEvent
// lifts any other height to at least 450.
bool TransProcessTab::IsCollapsed() const
{
    return Window && ResizeButton && Window->height() == ResizeButton->height();
}

void TransProcessTab::ClickResizeButton()
{
    if (!Window) {
        return;
    }
    if (!IsCollapsed()) {
        Window->setFixedHeight(ResizeButton->height());
        ResizeButton->setIcon(Icon(QStringLiteral("manga_resize")));
        ProcessTitleLabel->show();
    } else {
        // A quarter of the page list, but no less than the minimum: a list 2000 high gives 500,
        // one 1200 high gives 300 and so 450.
        const int quarter = m_pageList ? m_pageList->height() / 4 : kMinExpandedHeight;
        Window->setFixedHeight(std::max(quarter, kMinExpandedHeight));
        ResizeButton->setIcon(Icon(QStringLiteral("manga_minimize")));
        ProcessTitleLabel->hide();
    }
    // Called directly because a hidden widget gets its resize event only when shown, and an
    // unchanged height sends none.
    ResizeEvent();
}

void TransProcessTab::ResizeEvent()
{
    if (!Window || !ResizeButton) {
        return;
    }
    // The buttons are sized first, since the collapsed test below compares the panel with the
    // button's height.
    const int button = U(30);
    ResizeButton->setGeometry(Window->width() - 2 * button - U(5), 0, button, button);
    CloseButton->setGeometry(Window->width() - button - U(5), 0, button, button);
    ResizeButton->setIconSize(QSize(U(16), U(16)));
    CloseButton->setIconSize(QSize(U(16), U(16)));
    const bool collapsed = Window->height() == ResizeButton->height();
    if (!collapsed && Window->height() < kMinExpandedHeight) {
        Window->setFixedHeight(kMinExpandedHeight);
    }
    // Read only now, because the minimum may just have changed the height.
    const int w = Window->width();
    const int h = Window->height();
    ProcessTitleLabel->setGeometry(0, 0, w, button);

    // Collapsed, only the title line and the two buttons remain; the rest is laid out all the same.
    for (QWidget* child : Window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child != ResizeButton && child != CloseButton && child != ProcessTitleLabel) {
            child->setVisible(!collapsed);
        }
    }
    // The picture is a square as high as the panel less its margins, and everything to the right
    // starts from its edge. Sizes are held at 0 because a collapsed panel would make some
    // negative: at scale 1 the page background would get 30 - 15 - 110 = -95.
    const int side = std::max(h - 2 * U(10), 0);
    ImageLabel->setGeometry(U(10), U(10), side, side);
    const int x0 = U(10) + side + U(10);
    const int areaW = U(450);
    ProcessLabel->setGeometry(x0, U(5), U(200), U(30));
    const int y1 = U(40);
    EntiretyBgLabel->setGeometry(x0, y1, areaW, U(65));
    m_overallTitle->setGeometry(x0 + U(10), y1 + U(5), U(100), U(25));
    ProgressBar->setGeometry(x0 + U(10), y1 + U(38), U(340), U(8));
    ProgressLabel->setGeometry(x0 + U(360), y1 + U(28), U(85), U(25));

    const int y2 = y1 + U(65) + U(5);
    NowPageBgLabel->setGeometry(x0, y2, areaW, std::max(h - U(15) - y2, 0));
    m_pageTitle->setGeometry(x0 + U(10), y2 + U(5), U(100), U(25));
    // At scale 1 a column is 450 / 5 = 90 wide, with the first centre at x0 + 45. The line after
    // that dot runs from x0 + 59 to x0 + 121 and the next dot begins at x0 + 125, which leaves a
    // gap of 4 at both ends.
    const int column = areaW / kStepCount;
    const int dot = U(20);
    for (int i = 0; i < kStepCount; ++i) {
        const int cx = x0 + column * i + column / 2;
        m_stepNames[i]->setGeometry(cx - U(25), y2 + U(35), U(50), U(25));
        IconLabel(static_cast<StepKey>(i))->setGeometry(cx - dot / 2, y2 + U(65), dot, dot);
        TimeLabel(static_cast<StepKey>(i))->setGeometry(cx - U(25), y2 + U(90), U(50), U(25));
        if (i + 1 < kStepCount) {
            m_stepLines[i]->setGeometry(cx + dot / 2 + U(4), y2 + U(65) + dot / 2 - 1, column - dot - U(8),
                                        2);
        }
    }

    const int xd = x0 + areaW + U(20);
    DetailLabel->setGeometry(xd, U(5), U(200), U(30));
    MessageText->setGeometry(xd, y1, std::max(w - U(20) - xd, 0), std::max(h - U(15) - y1, 0));
    // The title label spans the full width and was created after the buttons, so it would lie over
    // them and take their clicks.
    ResizeButton->raise();
    CloseButton->raise();
}

} // namespace tolvi
