/*
 * Builds the log window with a read-only text view per engine, adds the tray icon, and fills the
 * views from whatever thread an engine reports on. UI has to run first; until then the writers
 * find no window and drop their text. A write goes through WriteTab to the GUI thread, where View
 * finds the tab and AppendLine or ClearView changes it. The widgets are reached through one static
 * record of QPointers, and the kHasLines property on a view decides whether the next line opens a
 * new paragraph.
 */
#include "ui/offline_model/offline_model.h"

#include "core/model/flags.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QAction>
#include <QCloseEvent>
#include <QColor>
#include <QLabel>
#include <QMenu>
#include <QShowEvent>
#include <QTabWidget>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace tolvi {

namespace {

// Set on a view once it holds a line, so that an empty first line is kept as a paragraph.
constexpr const char* kHasLines = "tolviHasLines";

// One row of the tab table. The strings are UTF-8 literals, and `icon` is the name handed to
// Icon().
struct TabSpec {
    EngineLog log;
    const char* title;
    const char* icon;
    const char* initialLine; // red; null for none
    const char* credit;      // caption under the view; null for none
};

// The row order is the tab order. A new row also needs a QPointer in OfflineModel and a case in
// both View and the switch in UI; otherwise its tab shows but View returns null and its writes are
// dropped.
const TabSpec kTabs[] = {
    {EngineLog::OCR, "本地OCR", "offline_ocr", "本地OCR未运行...",
     "By https://github.com/PaddlePaddle/PaddleOCR"},
    {EngineLog::TTS, "本地朗读", "music", "本地TTS未运行...",
     "By https://github.com/Plachtaa/VITS-fast-fine-tuning"},
    {EngineLog::RDR, "漫画渲染", "font", "本地RDR未运行...", nullptr},
    {EngineLog::PPC, "漫画加速", "speed_up", "图片翻译加速组件未运行...", nullptr},
    {EngineLog::ISR, "漫画超分", "super_resolution", nullptr, nullptr},
};

// Gives style sheets a plain number whatever the locale, without an exponent: 37.5 becomes
// "37.500000".
QString Decimal(double v)
{
    return QString::number(v, 'f', 6);
}

// Sets no colour at all, so program output falls back to the black of the window's style sheet.
QTextCharFormat PlainFormat()
{
    return QTextCharFormat();
}

QTextCharFormat StatusFormat(StatusColor color)
{
    QTextCharFormat format;
    format.setForeground(QColor(color == StatusColor::Green ? "green" : "red"));
    return format;
}

// Adds `text` as a new paragraph at the end of `view`, inserted as text (never parsed as markup).
void AppendLine(QTextEdit* view, const QString& text, const QTextCharFormat& format)
{
    QTextDocument* doc = view->document();
    // A cursor of its own writes at the end wherever the user has put the view's cursor.
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one paragraph, so the first line fills it and later ones open
    // their own. The format is given to the new paragraph too, so plain output after a red status
    // line does not take over its colour.
    if (view->property(kHasLines).toBool()) {
        cursor.insertBlock(QTextBlockFormat(), format);
    } else {
        cursor.setBlockCharFormat(format);
        view->setProperty(kHasLines, true);
    }
    // Line feeds inside `text` start further paragraphs, and these count towards
    // kEngineTabMaxLines as well.
    cursor.insertText(text, format);
}

void ClearView(QTextEdit* view)
{
    view->clear();
    // Both UI and ClearEngineTab come through here, so the limit holds from the first line on:
    // with 200 paragraphs present, the next one pushes out the oldest.
    view->document()->setMaximumBlockCount(kEngineTabMaxLines);
    // The document is back to its single empty paragraph, which the next AppendLine must fill
    // instead of adding a second.
    view->setProperty(kHasLines, false);
}

// Hands a write of one tab to the GUI thread; dropped when the window is gone.
void WriteTab(EngineLog log, std::function<void(QTextEdit*)> write)
{
    OfflineModel& model = GlobalOfflineModel();
    QWidget* window = model.Window.data();
    if (window == nullptr) {
        return;
    }
    RunOnGui(window, [log, write = std::move(write)] {
        // The view is looked up again when the write runs, since the window may have been
        // destroyed after the check above.
        if (QTextEdit* view = GlobalOfflineModel().View(log)) {
            write(view);
        }
    });
}

} // namespace

QString EngineLogTitle(bool trayAvailable)
{
    return trayAvailable ? QStringLiteral("本地模型 - 关闭会退至右下角系统托盘")
                         : QStringLiteral("本地模型 - 关闭后点击运行日志可再次打开");
}

void OfflineModelWindow::closeEvent(QCloseEvent* event)
{
    // Refusing the close keeps the widget and its tabs alive, so engines go on writing to the
    // hidden window and the lines are there when it is shown again.
    event->ignore();
    hide();
}

void OfflineModelWindow::showEvent(QShowEvent* event)
{
    // A desktop's tray can come or go after the window was built (a panel started late).
    setWindowTitle(EngineLogTitle(QSystemTrayIcon::isSystemTrayAvailable()));
    QWidget::showEvent(event);
}

OfflineModel& GlobalOfflineModel()
{
    // Created on the first call. It holds QPointers, so it owns no widget, and its members turn
    // null when their widgets are destroyed.
    static OfflineModel model;
    return model;
}

QTextEdit* OfflineModel::View(EngineLog log) const
{
    switch (log) {
    case EngineLog::OCR:
        return OCRText.data();
    case EngineLog::TTS:
        return TTSText.data();
    case EngineLog::RDR:
        return RDRText.data();
    case EngineLog::PPC:
        return PPCText.data();
    case EngineLog::ISR:
        return ISRText.data();
    }
    // Reached for a value outside the five tabs; callers treat it like a window that is not built.
    return nullptr;
}

void OfflineModel::UI()
{
    if (Window) {
        return;
    }
    const QString family = AppFontFamily();
    const double rate = ScreenRate.load();

    // Has no parent. The tray icon, the menu and the tabs are its children and are destroyed with
    // it.
    Window = new OfflineModelWindow();
    Window->setFixedSize(CustomResize(500, 600));
    Window->setWindowFlags(Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    Window->setWindowTitle(EngineLogTitle(QSystemTrayIcon::isSystemTrayAvailable()));
    Window->setWindowIcon(AppIcon());
    Window->setCursor(AppCursor());
    Window->setStyleSheet(
        QStringLiteral("* {font: 10pt '%1'; color: #5B8FF9; background: rgb(255, 255, 255);}"
                       "QTextEdit {font: 10pt '%1'; color: black;}")
            .arg(family));

    TrayIcon = new QSystemTrayIcon(AppIcon(), Window);
    TrayIcon->setToolTip(QStringLiteral("栗糕翻译器"));
    QObject::connect(TrayIcon, &QSystemTrayIcon::activated, TrayIcon, &ConnectActivated);
    auto* menu = new QMenu(Window);
    QAction* quit = menu->addAction(QStringLiteral("退出") + QString(10, QLatin1Char(' ')));
    QObject::connect(quit, &QAction::triggered, menu, [] { handoff::ShowTransQuitBox(); });
    // The tray icon does not take ownership of the menu, which is why the menu was given Window as
    // its parent.
    TrayIcon->setContextMenu(menu);
    TrayIcon->show();

    Tabs = new QTabWidget(Window);
    Tabs->setGeometry(CustomSetGeometry(0, 0, 500, 600));
    Tabs->setTabPosition(QTabWidget::North);
    // The tab sizes follow the screen rate by hand, as style sheet pixels do not pass through
    // CustomSetGeometry: a rate of 1.25 gives a min-height of 37.5 px and a min-width of 125 px.
    Tabs->setStyleSheet(QStringLiteral("QTabBar::tab {min-height: %1px; min-width: %2px; "
                                       "background: rgba(255, 255, 255, 0);}"
                                       "QTabBar::tab:selected {background: rgba(62, 62, 62, 0.07);}"
                                       "QTabWidget::pane {border-image: none;}"
                                       "QTextEdit {background: rgba(62, 62, 62, 0.2);}")
                            .arg(Decimal(30 * rate), Decimal(100 * rate)));

    for (const TabSpec& entry : kTabs) {
        auto* page = new QWidget();
        auto* line = new QLabel(page);
        line->setGeometry(CustomSetGeometry(0, 0, 500, 1));
        line->setFrameShape(QFrame::Box);
        line->setFrameShadow(QFrame::Raised);
        line->setStyleSheet(
            QStringLiteral("border-width: 1px; border-style: solid; border-color: rgba(62, 62, 62, 0.2);"));

        auto* view = new QTextEdit(page);
        view->setGeometry(CustomSetGeometry(10, 10, 480, 530));
        view->setReadOnly(true);
        // Sets the paragraph limit and the empty state before the initial line is added.
        ClearView(view);
        if (entry.initialLine != nullptr) {
            AppendLine(view, QString::fromUtf8(entry.initialLine), StatusFormat(StatusColor::Red));
        }
        if (entry.credit != nullptr) {
            auto* caption = new QLabel(QString::fromUtf8(entry.credit), page);
            caption->setGeometry(CustomSetGeometry(10, 540, 480, 30));
        }
        // The page was made without a parent; the tab widget takes it over here.
        Tabs->addTab(page, Icon(QString::fromUtf8(entry.icon)), QString::fromUtf8(entry.title));

        // Stores the view where View() looks for it.
        switch (entry.log) {
        case EngineLog::OCR:
            OCRText = view;
            break;
        case EngineLog::TTS:
            TTSText = view;
            break;
        case EngineLog::RDR:
            RDRText = view;
            break;
        case EngineLog::PPC:
            PPCText = view;
            break;
        case EngineLog::ISR:
            ISRText = view;
            break;
        }
    }
}

void ConnectActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger) {
        return;
    }
    if (QWidget* window = GlobalOfflineModel().Window.data()) {
        window->show();
        window->activateWindow();
        window->raise();
    }
}

// Removes the initial "未运行" line as well, as it is an ordinary paragraph.
void ClearEngineTab(EngineLog log)
{
    WriteTab(log, [](QTextEdit* view) { ClearView(view); });
}

void AppendEngineOutput(EngineLog log, const QString& line)
{
    WriteTab(log, [line](QTextEdit* view) { AppendLine(view, line, PlainFormat()); });
}

void AppendEngineStatus(EngineLog log, const QString& line, StatusColor color)
{
    WriteTab(log, [line, color](QTextEdit* view) { AppendLine(view, line, StatusFormat(color)); });
}

void HideTrayIcon()
{
    if (QSystemTrayIcon* tray = GlobalOfflineModel().TrayIcon.data()) {
        RunOnGui(tray, [tray] { tray->hide(); });
    }
}

} // namespace tolvi
