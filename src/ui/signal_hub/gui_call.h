#pragma once

// Handing work to the GUI thread.
//
//   RunOnGui(window, [=] { window->Label->setText(text); });   // from any thread
//
// The call runs inline when made on the receiver's thread and is queued, in the order of the
// calls, otherwise. A queued call whose receiver has been destroyed before it ran is dropped.
//
// GuiSignal is a named, queued signal with a text payload for a window's own use (the
// workbench's SrcViewSignal, TgtViewSignal, ImageListFillSignal, RefreshPageLabelSignal and
// FixFontSignalEdit, the settings window's NodeInfoRefreshSignal and status-line signals): the
// window owns one GuiSignal per name, connects its handler with Connect, and any task raises it.

#include <QObject>
#include <QString>

#include <functional>
#include <mutex>

namespace tolvi {

// Runs `fn` on `receiver`'s thread while `receiver` lives (see above).
void RunOnGui(QObject* receiver, std::function<void()> fn);

// True on the thread of the Qt application (the GUI thread).
bool IsGuiThread();

class GuiSignal : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(GuiSignal)

public:
    // Create on the GUI thread; handlers run on the thread `parent` (or this object) lives in.
    explicit GuiSignal(QObject* parent = nullptr) : QObject(parent) {}

    // Connects `handler`; it runs on `context`'s thread and is dropped with `context`.
    void Connect(QObject* context, std::function<void(const QString&)> handler);

    // Raises the signal from any thread; the handler runs inline on the GUI thread, queued
    // otherwise.
    void Raise(const QString& payload);
    // Raises only when `payload` differs from the last raised payload (status lines that are
    // refreshed by a loop every few seconds).
    void RaiseIfChanged(const QString& payload);
    // The last raised payload.
    QString Text() const;

signals:
    void Raised(const QString& payload);

private:
    mutable std::mutex m_mutex;
    QString m_text;
};

} // namespace tolvi
