/*
 * Wraps one show() in a temporary no-activation wish, so that later shows of the window follow the
 * setting it had before.
 */
#include "ui/platform/show_without_focus.h"

#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace tolvi {

void ShowWithoutActivating(QWidget* window)
{
    static const char* const kProperty = "_q_showWithoutActivating";
    const bool kept = window->testAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    if (QWindow* native = window->windowHandle()) {
        native->setProperty(kProperty, true);
    }
    window->show();
    window->setAttribute(Qt::WA_ShowWithoutActivating, kept);
    // Looked up again: show() creates the native window when there was none before.
    if (QWindow* native = window->windowHandle()) {
        native->setProperty(kProperty, kept);
    }
}

} // namespace tolvi
