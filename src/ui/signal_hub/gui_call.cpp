/*
 * Moves work onto the thread a Qt object lives on. RunOnGui does it for a single call, GuiSignal
 * for a repeated text payload, whose last value it keeps under a mutex.
 */
#include "ui/signal_hub/gui_call.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace tolvi {

void RunOnGui(QObject* receiver, std::function<void()> fn)
{
    if (receiver == nullptr || !fn) {
        return;
    }
    // An inline call runs ahead of calls that other threads have queued but that have not run yet.
    if (QThread::currentThread() == receiver->thread()) {
        fn();
        return;
    }
    // The call event is posted to the receiver itself, so Qt discards it with the receiver.
    QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
}

bool IsGuiThread()
{
    const auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void GuiSignal::Connect(QObject* context, std::function<void(const QString&)> handler)
{
    QObject::connect(this, &GuiSignal::Raised, context ? context : this, std::move(handler));
}

void GuiSignal::Raise(const QString& payload)
{
    {
        // The lock ends before the emit: an inline handler may call Text() or Raise(), which lock
        // the same mutex.
        std::lock_guard lock(m_mutex);
        m_text = payload;
    }
    emit Raised(payload);
}

void GuiSignal::RaiseIfChanged(const QString& payload)
{
    {
        std::lock_guard lock(m_mutex);
        // Before the first raise the stored text is empty, so raising an empty payload then emits
        // nothing.
        if (m_text == payload) {
            return;
        }
        m_text = payload;
    }
    emit Raised(payload);
}

QString GuiSignal::Text() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

} // namespace tolvi
