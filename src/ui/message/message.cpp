#include "ui/message/message.h"

#include "core/model/flags.h"
#include "ui/platform/show_without_focus.h"
#include "ui/platform/window_hints.h"
#include "ui/screen/placement.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <mutex>
#include <vector>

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

// Whether the user works in one of the program's windows. A box that opens while another program
// has the keyboard (a notice of a cycle over a game, a box asked for with a click on a window
// that takes no focus) leaves the focus there; it is answered with the mouse. A window that has
// just hidden stays the active one until the window manager has moved the focus.
bool WorkingInProgram()
{
    const QWidget* active = QApplication::activeWindow();
    return active != nullptr && active->isVisible();
}

// Design pixels a window manager's title bar spends beside the title: the icon and the buttons.
constexpr double kTitleBarControls = 120;

void FillFromRequest(QMessageBox* box)
{
    FillMessageBox(box, MessageBoxTitle(), MessageBoxText());
}

// The window a box is about: the one the user works in, else the translation window while it
// shows, else the largest other window of the program on the screens (the login window at
// start-up, before the window manager has made it active). A window that has just hidden stays
// the active one until the window manager has taken its focus away (the login window and its
// splash after a login): it is not the one the user works in.
const QWidget* ConcernedWindow(const QWidget* box)
{
    if (const QWidget* active = QApplication::activeWindow(); active != nullptr && active != box &&
                                                              active->isVisible() &&
                                                              active->windowType() != Qt::SplashScreen) {
        return active;
    }
    const QWidget* translation = handoff::TranslationWindow();
    if (translation != nullptr && translation->isVisible()) {
        return translation;
    }
    const QWidget* frame = handoff::RangeFrameWindow();
    const QWidget* largest = nullptr;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window == box || window == frame || !window->isVisible() ||
            qobject_cast<const QMessageBox*>(window) ||
            (window->windowType() != Qt::Window && window->windowType() != Qt::Dialog)) {
            continue;
        }
        const QSize size = window->size();
        if (largest == nullptr || size.width() * size.height() > largest->width() * largest->height()) {
            largest = window;
        }
    }
    return largest;
}

void PlaceOverConcernedWindow(QMessageBox* box);

// Qt puts a box without a parent on the screen under the pointer, which with two monitors is
// often not the one the user works on, nor near the window the box is about.
class Box : public QMessageBox {
protected:
    void showEvent(QShowEvent* event) override
    {
        // Qt places a box anew at every show unless its owner moved it.
        const bool placing = !event->spontaneous() && !testAttribute(Qt::WA_Moved);
        QMessageBox::showEvent(event);
        if (placing) {
            PlaceOverConcernedWindow(this);
        }
    }
};

// ---- Keeping the boxes in sight (GUI thread)

// Every box that was shown, in the order it was last shown or brought forward, oldest first.
std::vector<QPointer<QMessageBox>> g_order;
// Boxes shown and not placed yet.
std::vector<QPointer<QMessageBox>> g_opening;
bool g_arrangeQueued = false;

// How far apart boxes stand (design pixels): enough for a title bar, or without a window manager a
// first line, to show where a box has to stand over another.
constexpr double kBoxGap = 40;

void BringForward(QMessageBox* box)
{
    std::erase_if(g_order, [box](const QPointer<QMessageBox>& b) { return b.isNull() || b == box; });
    g_order.emplace_back(box);
}

// The frame `box` will have: right after it is shown the window manager has not framed it yet,
// and it gets the frame of the boxes already framed.
QRect ExpectedFrame(QMessageBox* box)
{
    if (FrameKnown(box)) {
        return box->frameGeometry();
    }
    const QRect inside = box->geometry();
    for (const QPointer<QMessageBox>& other : g_order) {
        if (other && other != box && other->isVisible() && FrameKnown(other)) {
            const QRect o = other->frameGeometry();
            const QRect g = other->geometry();
            return inside.adjusted(o.left() - g.left(), o.top() - g.top(), o.right() - g.right(),
                                   o.bottom() - g.bottom());
        }
    }
    return inside;
}

// The boxes that open over the window they concern, with that window, until they are placed.
std::vector<std::pair<QPointer<QMessageBox>, QPointer<QWidget>>> g_concerns;

// The top of the window a box is about: its title bar and the first design pixels below it, where
// windows keep their controls (the translation window's tool row is that high). A box over them
// would hide the buttons the user goes on working with while the box waits.
constexpr double kControlsRow = 30;

QRect ConcernedTop(const QWidget* concern)
{
    const QRect over = SeenFrame(concern);
    return {over.left(), over.top(), over.width(),
            concern->geometry().top() - over.top() + RoundHalfAway(kControlsRow * ScreenRate.load())};
}

// Where the top-left corner of a box's `frame` goes: over the middle of the window it concerns,
// clear of that window's top, inside the available area of that window's screen.
QPoint OverConcernedWindow(const QWidget* concern, QRect frame)
{
    const QRect over = SeenFrame(concern);
    const QRect area = AvailableAreaAt(over.center());
    if (area.isEmpty()) {
        return frame.topLeft();
    }
    frame.moveCenter(over.center());
    frame.moveTopLeft(ClampIntoArea(frame, area));
    return PlaceClearOf(frame, {ConcernedTop(concern)}, area, RoundHalfAway(kBoxGap * ScreenRate.load()));
}

// Placed before it is shown, the box opens there where the window manager keeps the place; others
// put a new window where they like (kwin in the top left corner), and it is placed again once it
// is on the screen.
void PlaceOverConcernedWindow(QMessageBox* box)
{
    std::erase_if(g_concerns,
                  [box](const auto& entry) { return entry.first.isNull() || entry.first == box; });
    QWidget* concern = const_cast<QWidget*>(ConcernedWindow(box));
    if (concern == nullptr) {
        return;
    }
    g_concerns.emplace_back(box, concern);
    const QRect frame = ExpectedFrame(box);
    box->move(box->pos() + (OverConcernedWindow(concern, frame) - frame.topLeft()));
    // Not a place of the box's own: shown again, it is placed again.
    box->setAttribute(Qt::WA_Moved, false);
}

// A box that opens covers none of the open ones: where it opened (the middle of the screen), a
// second box would hide the first, and a box the user is answering would vanish under a notice
// that came later.
void PlaceOpening(QMessageBox* box, const std::vector<QPointer<QMessageBox>>& notYetPlaced)
{
    std::vector<QRect> taken;
    for (const QPointer<QMessageBox>& other : g_order) {
        if (other && other != box && other->isVisible() &&
            std::find(notYetPlaced.begin(), notYetPlaced.end(), other) == notYetPlaced.end()) {
            taken.push_back(SeenFrame(other));
        }
    }
    const QRect frame = ExpectedFrame(box);
    QRect wanted = frame;
    bool over = false;
    const auto concerned = std::find_if(g_concerns.begin(), g_concerns.end(),
                                        [box](const auto& entry) { return entry.first == box; });
    if (concerned != g_concerns.end()) {
        if (const QWidget* concern = concerned->second.data(); concern != nullptr && concern->isVisible()) {
            wanted.moveTopLeft(OverConcernedWindow(concern, frame));
            taken.push_back(ConcernedTop(concern));
            over = true;
        }
        g_concerns.erase(concerned);
    }
    const QPoint at = PlaceClearOf(wanted, taken, AvailableAreaAt(wanted.center()),
                                   RoundHalfAway(kBoxGap * ScreenRate.load()));
    if (over) {
        // The window manager's own place for it may still be on its way, and Qt takes the box to
        // stand where it was asked to already.
        MoveThroughWindowSystem(box, box->pos() + (at - frame.topLeft()));
    } else if (at != frame.topLeft()) {
        box->move(box->pos() + (at - frame.topLeft()));
    } else {
        return;
    }
    // Not a place of the box's own: shown again alone, it is placed again.
    box->setAttribute(Qt::WA_Moved, false);
}

// A box is placed once it is on the screen: a window manager puts a new window where it likes
// when it takes it on (a modal box in the middle), and would undo a place given before.
bool OnScreen(const QMessageBox* box)
{
    const QWindow* native = box->windowHandle();
    return native != nullptr && native->isExposed();
}

void Arrange()
{
    g_arrangeQueued = false;
    std::vector<QPointer<QMessageBox>> opening = std::exchange(g_opening, {});
    std::erase_if(opening,
                  [](const QPointer<QMessageBox>& box) { return box.isNull() || !box->isVisible(); });
    for (size_t i = 0; i < opening.size();) {
        if (OnScreen(opening[i])) {
            const QPointer<QMessageBox> box = opening[i];
            opening.erase(opening.begin() + static_cast<std::ptrdiff_t>(i));
            PlaceOpening(box, opening);
        } else {
            ++i;
        }
    }
    g_opening = std::move(opening);
    RaiseMessageBoxes();
}

void QueueArrange()
{
    if (!g_arrangeQueued) {
        g_arrangeQueued = true;
        QTimer::singleShot(0, QCoreApplication::instance(), &Arrange);
    }
}

// Sees every box and window of the program come up. The boxes are placed and raised once the
// event is handled, when a box has its size and place and a window its native window.
class BoxKeeper : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Expose) {
            if (!g_opening.empty() && qobject_cast<QWindow*>(watched) != nullptr) {
                QueueArrange();
            }
            return false;
        }
        if (type != QEvent::Show && type != QEvent::WindowActivate) {
            return false;
        }
        auto* window = qobject_cast<QWidget*>(watched);
        if (window == nullptr || !window->isWindow()) {
            return false;
        }
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            BringForward(box);
            if (type == QEvent::Show && !event->spontaneous()) {
                g_opening.emplace_back(box);
            }
            QueueArrange();
            return false;
        }
        // Menus, tool tips and the like come and go above everything anyway.
        const Qt::WindowType kind = window->windowType();
        if (kind == Qt::Window || kind == Qt::Dialog || kind == Qt::Tool) {
            QueueArrange();
        }
        return false;
    }
};

} // namespace

std::vector<QWidget*> OpenMessageBoxes()
{
    std::vector<QWidget*> plain;
    std::vector<QWidget*> modal;
    for (const QPointer<QMessageBox>& box : g_order) {
        if (box && box->isVisible()) {
            (box->isModal() ? modal : plain).push_back(box);
        }
    }
    plain.insert(plain.end(), modal.begin(), modal.end());
    return plain;
}

void RaiseMessageBoxes()
{
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    for (QWidget* box : OpenMessageBoxes()) {
        // xfwm4 takes a raise that a window asks for itself for a wish to be active too: a box
        // raised over the window the user has just opened (the login's) would take its keys.
        // Asked for as a pager asks, a window manager only restacks it.
        if (x11) {
            RaiseAsTold(box);
        } else {
            box->raise();
        }
    }
}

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
    // Mapped, a box takes no focus by itself: it is given the focus where the user works in the
    // program (WorkingInProgram), and leaves it with a game.
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setWindowIcon(AppIcon());
    box->setCursor(AppCursor());
    box->setStyleSheet(QStringLiteral("font-size: 10pt"));
    box->setTextFormat(Qt::PlainText);
    return box;
}

void InitMessageBoxes()
{
    static BoxKeeper* keeper = nullptr;
    if (keeper == nullptr && QCoreApplication::instance() != nullptr) {
        keeper = new BoxKeeper;
        keeper->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(keeper);
    }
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
        BringForward(box);
        if (WorkingInProgram()) {
            box->activateWindow();
        }
        RaiseMessageBoxes();
        return;
    }
    ExecShownMessageBox(box);
}

void ExecShownMessageBox(QMessageBox* box)
{
    const bool focus = WorkingInProgram();
    QTimer::singleShot(0, box, [box, focus] {
        if (focus) {
            box->activateWindow();
        }
        NotifyShown(box);
    });
    box->exec();
}

void ShowMessageBox(QMessageBox* box)
{
    if (box == nullptr) {
        return;
    }
    // An open box that takes a new request comes forward; one that opens comes forward and is
    // placed as it shows.
    BringForward(box);
    const bool focus = WorkingInProgram();
    box->show();
    if (focus) {
        box->activateWindow();
    }
    RaiseMessageBoxes();
    NotifyShown(box);
}

void ShowMessageBoxWithoutFocus(QMessageBox* box)
{
    if (box == nullptr) {
        return;
    }
    BringForward(box);
    ShowWithoutActivating(box);
    RaiseMessageBoxes();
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
