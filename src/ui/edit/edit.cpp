/*
 * Lets the user correct the last recognised text and translate it again. UI builds the window
 * once; each showing reloads the box from RealTime's last source text, and RefreshTranslate writes
 * the edited text back there before handing it to a background task. The button is the guard
 * against overlapping runs: it is disabled on the GUI thread and enabled again there once the
 * translation call has returned.
 */
#include "ui/edit/edit.h"

#include "core/background.h"
#include "ui/realtime/realtime_state.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QPushButton>
#include <QTextBrowser>

namespace tolvi {

Edit& GlobalEdit()
{
    static Edit record;
    return record;
}

void EditWindow::showEvent(QShowEvent* event)
{
    // Runs for each show event, so typing that was not sent is replaced by the stored text when
    // the window is shown again.
    QWidget::showEvent(event);
    ShowEvent();
}

void Edit::UI()
{
    if (Window != nullptr) {
        return;
    }
    auto* window = new EditWindow;
    Window = window;
    window->setFixedSize(CustomResize(500, 300));
    window->setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    window->setWindowIcon(AppIcon());
    window->setCursor(AppCursor());
    window->setWindowTitle(QStringLiteral("修改原文并重新翻译"));
    window->setStyleSheet(QStringLiteral("QWidget {font: %1pt %2;}"
                                         "QTextBrowser {border-width: 0; border-style: outset; "
                                         "border-top:0px solid #e8f3f9; color: #5B8FF9; "
                                         "background: rgba(255, 255, 255, 0.7);}")
                              .arg(15)
                              .arg(AppFontFamily()));

    TextBrowser = new QTextBrowser(window);
    TextBrowser->setGeometry(QRect(QPoint(0, 0), CustomResize(500, 230)));
    TextBrowser->viewport()->setCursor(EditCursor());
    // A QTextBrowser is read-only by default. With rich text refused, pasted formatting is
    // dropped, and with links off a click cannot replace the text by another page.
    TextBrowser->setReadOnly(false);
    TextBrowser->setAcceptRichText(false);
    TextBrowser->setOpenLinks(false);

    RetranslateButton = new QPushButton(QStringLiteral("重新翻译"), window);
    RetranslateButton->setGeometry(QRect(CustomSetGeometry(200, 240, 100, 50)));
    RetranslateButton->setCursor(HideCursor());
    // The window is the connection's context, so the connection ends with it.
    QObject::connect(RetranslateButton, &QPushButton::clicked, window, &RefreshTranslate);
}

void ShowEditWindow()
{
    Edit& e = GlobalEdit();
    if (e.Window == nullptr) {
        return;
    }
    e.Window->show();
    e.Window->raise();
    e.Window->activateWindow();
}

void ShowEvent()
{
    Edit& e = GlobalEdit();
    if (e.TextBrowser != nullptr) {
        e.TextBrowser->setPlainText(QString::fromStdString(RealTime.LastSourceText()));
    }
}

void RefreshTranslate()
{
    Edit& e = GlobalEdit();
    if (e.TextBrowser == nullptr) {
        return;
    }
    // Requested before the task starts, so that even the fastest engine's result finds the request
    // and replaces the old translations.
    RealTime.RequestClearBeforeNext();
    // Read here because the task may not touch widgets; it gets its own copy of the text.
    const std::string text = e.TextBrowser->toPlainText().toStdString();
    RealTime.SetLastSourceText(text);
    e.RetranslateButton->setEnabled(false);
    // The task may outlive the window, and a QPointer turns null when the button is destroyed.
    QPointer<QPushButton> button = e.RetranslateButton;
    RunBackground(
        [text, button] {
            handoff::Translate(text);
            // The hub lives for the whole process; the button is checked on the GUI thread.
            RunOnGui(Hub(), [button] {
                if (button != nullptr) {
                    button->setEnabled(true);
                }
            });
        },
        "retranslate");
}

} // namespace tolvi
