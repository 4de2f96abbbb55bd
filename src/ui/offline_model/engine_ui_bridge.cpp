/*
 * Carries the local engines' requests to the windows, turning std::string into QString on the way.
 * Offers and run-button switches go through RunOnGui and bring nothing back to the engine, while
 * AskAvx holds the calling thread until the user has answered. Log calls pass to the log window's
 * writers, which do their own handing over to the GUI thread, and progress calls reach the shared
 * progress window when there is one.
 */
#include "ui/offline_model/engine_ui_bridge.h"

#include "ui/message/message.h"
#include "ui/offline_model/offline_model.h"
#include "ui/progress_bar/progress_bar.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/windows/handoff.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace tolvi {

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

QMessageBox* MakeEngineOfferBox(const QString& title, const QString& text, const QString& acceptText,
                                std::function<void()> onAccept, std::function<void()> onIgnore)
{
    QMessageBox* box = MessageBox();
    // The box deletes itself on close, which also releases the two functions held by its
    // connections.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(title);
    box->setText(text);
    QPushButton* accept = box->addButton(acceptText, QMessageBox::YesRole);
    QPushButton* ignore = box->addButton(QStringLiteral("忽略"), QMessageBox::NoRole);
    // Calling an empty std::function throws, so both buttons test theirs first; a null function
    // leaves a button without an action of its own.
    QObject::connect(accept, &QPushButton::clicked, box, [onAccept = std::move(onAccept)] {
        if (onAccept) {
            onAccept();
        }
    });
    QObject::connect(ignore, &QPushButton::clicked, box, [onIgnore = std::move(onIgnore)] {
        if (onIgnore) {
            onIgnore();
        }
    });
    return box;
}

void EngineUiBridge::ShowBox(const std::string& title, const std::string& text)
{
    CreateMessageBox(title, text);
}

bool EngineUiBridge::AskAvx(const std::string& title, const std::string& text)
{
    auto ask = [title = Q(title), text = Q(text)] {
        QMessageBox* box = MessageBox();
        box->setWindowTitle(title);
        box->setText(text);
        box->addButton(QStringLiteral("我想试试"), QMessageBox::YesRole);
        QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::NoRole);
        ExecShownMessageBox(box);
        // Read before deleteLater, because the clicked button belongs to the box.
        const bool goOn = box->clickedButton() != cancel;
        box->deleteLater();
        return goOn;
    };
    // A blocking queued call made from the receiver's own thread would deadlock, so the GUI thread
    // runs the question directly.
    if (IsGuiThread()) {
        return ask();
    }
    // Stays false when the call cannot be delivered, so the engine then gets the same answer as
    // for 取消.
    bool goOn = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), ask, Qt::BlockingQueuedConnection, &goOn);
    return goOn;
}

void EngineUiBridge::Offer(const std::string& title, const std::string& text, const std::string& acceptText,
                           std::function<void()> onAccept, std::function<void()> onIgnore)
{
    // Texts and functions are captured by value: the engine's arguments may be gone by the time
    // the box is built.
    RunOnGui(QCoreApplication::instance(), [title = Q(title), text = Q(text), accept = Q(acceptText),
                                            onAccept = std::move(onAccept), onIgnore = std::move(onIgnore)] {
        ShowMessageBox(MakeEngineOfferBox(title, text, accept, onAccept, onIgnore));
    });
}

void EngineUiBridge::ProgressStart(const std::string& title, const std::string& type,
                                   std::shared_ptr<ProgressWriter> writer)
{
    if (ProgressBar* bar = GlobalProgressBar()) {
        bar->Start(Q(title), Q(type), std::move(writer));
    }
}

void EngineUiBridge::ProgressUpdate(int value, const std::string& amount, const std::string& percent)
{
    if (ProgressBar* bar = GlobalProgressBar()) {
        bar->Update(value, Q(amount), Q(percent));
    }
}

void EngineUiBridge::ProgressFinish()
{
    if (ProgressBar* bar = GlobalProgressBar()) {
        bar->Finish();
    }
}

void EngineUiBridge::SetRunButtonEnabled(offline::Engine engine, bool enabled)
{
    // Just OCR and TTS have a run button to switch here; for another engine the call does nothing.
    RunOnGui(QCoreApplication::instance(), [engine, enabled] {
        if (engine == offline::Engine::OCR) {
            handoff::SetOfflineOCRRunButtonEnabled(enabled);
        } else if (engine == offline::Engine::TTS) {
            handoff::SetOfflineTTSRunButtonEnabled(enabled);
        }
    });
}

void EngineUiBridge::ClearLog(EngineLog log)
{
    ClearEngineTab(log);
}

void EngineUiBridge::AppendLog(EngineLog log, const std::string& line)
{
    AppendEngineOutput(log, Q(line));
}

void EngineUiBridge::AppendStatus(EngineLog log, const std::string& line, bool green)
{
    AppendEngineStatus(log, Q(line), green ? StatusColor::Green : StatusColor::Red);
}

} // namespace tolvi
