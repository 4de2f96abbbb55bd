#include "ui/message/message.h"

#include "core/model/flags.h"
#include "ui/screen/placement.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QShowEvent>
#include <QTimer>

#include <mutex>

namespace tolvi {

namespace {

std::mutex g_textMutex;
QString g_title;
QString g_text;

QPointer<QMessageBox> g_shared;
QPointer<QMessageBox> g_sharedExec;

std::mutex g_hookMutex;
std::function<void(QMessageBox*)> g_shownHook;

void StoreRequest(const QString& title, const QString& text)
{
    std::lock_guard lock(g_textMutex);
    g_title = title;
    g_text = text;
}

void NotifyShown(QMessageBox* box)
{
    std::function<void(QMessageBox*)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_shownHook;
    }
    if (hook) {
        hook(box);
    }
}

// Design pixels a window manager's title bar spends beside the title: the icon and the buttons.
constexpr double kTitleBarControls = 120;

void FillFromRequest(QMessageBox* box)
{
    FillMessageBox(box, MessageBoxTitle(), MessageBoxText());
}

// The window a box is about: the one the user works in, else the translation window while it
// shows.
const QWidget* ConcernedWindow(const QWidget* box)
{
    if (const QWidget* active = QApplication::activeWindow(); active != nullptr && active != box) {
        return active;
    }
    const QWidget* translation = handoff::TranslationWindow();
    return translation != nullptr && translation->isVisible() ? translation : nullptr;
}

// Qt puts a box without a parent on the screen under the pointer, which with two monitors is
// often not the one the user works on: the box opens on the screen of the window it concerns.
class Box : public QMessageBox {
protected:
    void showEvent(QShowEvent* event) override
    {
        // Qt places a box anew at every show unless its owner moved it.
        const bool placing = !event->spontaneous() && !testAttribute(Qt::WA_Moved);
        QMessageBox::showEvent(event);
        if (!placing) {
            return;
        }
        if (const QWidget* concern = ConcernedWindow(this)) {
            CentreOnScreenOf(this, concern);
            setAttribute(Qt::WA_Moved, false);
        }
    }
};

} // namespace

// The trailing spaces keep the text off the box's edge. The box is at least as wide as its title
// and the title bar's controls, or the window manager shows a short title as "…". That width is
// set on the label only where the text is narrower: a set minimum replaces the label's own, and
// the box would then keep that width for a long text and cut it instead of wrapping it.
void FillMessageBox(QMessageBox* box, const QString& title, const QString& text)
{
    box->setWindowTitle(title);
    const QString shown = text + QStringLiteral("     ");
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        box->ensurePolished();
        label->ensurePolished();
        const int titleWidth = box->fontMetrics().horizontalAdvance(box->windowTitle()) +
                               RoundHalfAway(kTitleBarControls * ScreenRate.load());
        const int textWidth = label->fontMetrics().size(0, shown).width();
        label->setMinimumWidth(textWidth < titleWidth ? titleWidth : 0);
    }
    // Sizes an open box to the new text (a hidden one is sized when it shows).
    box->setText(shown);
}

QMessageBox* MessageBox()
{
    auto* box = new Box();
    box->setWindowModality(Qt::NonModal);
    box->setWindowFlags(Qt::WindowStaysOnTopHint | Qt::WindowMaximizeButtonHint |
                        Qt::MSWindowsFixedSizeDialogHint);
    box->setWindowIcon(AppIcon());
    box->setCursor(AppCursor());
    box->setStyleSheet(QStringLiteral("font-size: 10pt"));
    box->setTextFormat(Qt::PlainText);
    return box;
}

void InitMessageBoxes()
{
    if (g_shared.isNull()) {
        g_shared = MessageBox();
        g_shared->addButton(QMessageBox::Ok);
    }
    if (g_sharedExec.isNull()) {
        g_sharedExec = MessageBox();
        g_sharedExec->addButton(QMessageBox::Ok);
    }
}

QMessageBox* SharedMessageBox()
{
    return g_shared.data();
}

QMessageBox* SharedExecMessageBox()
{
    return g_sharedExec.data();
}

void CreateMessageBox(const QString& title, const QString& text)
{
    StoreRequest(title, text);
    if (SignalHub* hub = Hub()) {
        emit hub->MessageBoxSignal(NewSignalUuid());
    }
}

void CreateMessageBox(const std::string& title, const std::string& text)
{
    CreateMessageBox(QString::fromStdString(title), QString::fromStdString(text));
}

void CreateMessageBox(const char* title, const char* text)
{
    CreateMessageBox(QString::fromUtf8(title), QString::fromUtf8(text));
}

void ExecMessageBox(const QString& title, const QString& text)
{
    StoreRequest(title, text);
    if (SignalHub* hub = Hub()) {
        emit hub->ExecMessageBoxSignal(NewSignalUuid());
    }
}

void ExecMessageBox(const std::string& title, const std::string& text)
{
    ExecMessageBox(QString::fromStdString(title), QString::fromStdString(text));
}

void ExecMessageBox(const char* title, const char* text)
{
    ExecMessageBox(QString::fromUtf8(title), QString::fromUtf8(text));
}

QString MessageBoxTitle()
{
    std::lock_guard lock(g_textMutex);
    return g_title;
}

QString MessageBoxText()
{
    std::lock_guard lock(g_textMutex);
    return g_text;
}

void CreateSignalMessageBox(const QString&)
{
    QMessageBox* box = g_shared.data();
    if (box == nullptr) {
        return;
    }
    FillFromRequest(box);
    ShowMessageBox(box);
}

void ExecSignalMessageBox(const QString&)
{
    QMessageBox* box = g_sharedExec.data();
    if (box == nullptr) {
        return;
    }
    FillFromRequest(box);
    if (box->isVisible()) {
        // Already running modally further up the stack: the new text goes into the open box
        // instead of a second, nested run of the same dialog.
        box->activateWindow();
        box->raise();
        return;
    }
    ExecShownMessageBox(box);
}

void ExecShownMessageBox(QMessageBox* box)
{
    box->activateWindow();
    QTimer::singleShot(0, box, [box] { NotifyShown(box); });
    box->exec();
}

void ShowMessageBox(QMessageBox* box)
{
    if (box == nullptr) {
        return;
    }
    box->activateWindow();
    box->show();
    box->raise();
    NotifyShown(box);
}

void SetMessageBoxShownHook(std::function<void(QMessageBox*)> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_shownHook = std::move(hook);
}

bool ClickMessageBoxButton(QMessageBox* box, const QString& text)
{
    if (box == nullptr) {
        return false;
    }
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) {
            button->click();
            return true;
        }
    }
    return false;
}

} // namespace tolvi
