/*
 * Owns the process-wide signal object and the handlers connected to it at creation. The raisers
 * load the hub pointer and emit; Qt then carries the payload to the GUI thread. Display texts
 * travel as JSON, encoded by the raiser and decoded again before the registered handler gets them.
 * A successful login runs the replaceable refresh steps each time, but starts the status probes
 * only once.
 */
#include "ui/signal_hub/signal_hub.h"

#include "core/background.h"
#include "ui/message/message.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <atomic>
#include <mutex>

namespace tolvi {

namespace {

// Atomic because raisers on other threads load it while the GUI thread sets or clears it.
std::atomic<SignalHub*> g_hub{nullptr};

std::mutex g_handlersMutex;
std::function<void(const std::string&, const std::string&)> g_displayText;

// Touched on the GUI thread only.
LoginRefreshSteps g_loginSteps;
bool g_probesStarted = false;

void HandleDisplayText(const QString& json)
{
    std::string text;
    std::string transType;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (doc.isObject()) {
        const QJsonObject obj = doc.object();
        // Both fields must be strings. A payload with "Text" but no "TransType" leaves both empty
        // instead of passing on half of it.
        if (obj.value("Text").isString() && obj.value("TransType").isString()) {
            text = obj.value("Text").toString().toStdString();
            transType = obj.value("TransType").toString().toStdString();
        }
    }
    std::function<void(const std::string&, const std::string&)> handler;
    {
        // Copies the handler and calls it after the lock is released, so the handler may itself
        // call SetDisplayTextHandler.
        std::lock_guard lock(g_handlersMutex);
        handler = g_displayText;
    }
    if (handler) {
        handler(text, transType);
    }
}

} // namespace

SignalHub* CreateSignalObject()
{
    if (SignalHub* hub = g_hub.load()) {
        return hub;
    }
    auto* hub = new SignalHub(QCoreApplication::instance());
    QObject::connect(hub, &SignalHub::MessageBoxSignal, hub, &CreateSignalMessageBox);
    QObject::connect(hub, &SignalHub::ExecMessageBoxSignal, hub, &ExecSignalMessageBox);
    QObject::connect(hub, &SignalHub::DisplayTextSignal, hub, &HandleDisplayText);
    QObject::connect(hub, &SignalHub::LoginSuccessSignal, hub, [](const QString&) { PostLoginRefresh(); });
    // The hub is a child of the application and is destroyed with it; from then on Hub() returns
    // null and the raisers do nothing.
    QObject::connect(hub, &QObject::destroyed, [] { g_hub.store(nullptr); });
    // Published only after the connections are made, so a raise from another thread cannot reach a
    // hub without its handlers.
    g_hub.store(hub);
    return hub;
}

SignalHub* Hub()
{
    return g_hub.load();
}

QString NewSignalUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void RaiseScreenshot()
{
    if (SignalHub* hub = Hub()) {
        emit hub->ScreenshotSignal(NewSignalUuid());
    }
}

void RaiseTransImageOverlay()
{
    if (SignalHub* hub = Hub()) {
        emit hub->TransImageOverlaySignal(NewSignalUuid());
    }
}

void RaiseLoginSuccess()
{
    if (SignalHub* hub = Hub()) {
        emit hub->LoginSuccessSignal(NewSignalUuid());
    }
}

void RaiseStatusBar(const QString& text)
{
    if (SignalHub* hub = Hub()) {
        emit hub->StatusBarSignal(text);
    }
}

void RaiseDisplayText(const std::string& text, const std::string& transType)
{
    QJsonObject obj;
    obj.insert("Text", QString::fromStdString(text));
    obj.insert("TransType", QString::fromStdString(transType));
    if (SignalHub* hub = Hub()) {
        emit hub->DisplayTextSignal(QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact)));
    }
}

void SetDisplayTextHandler(std::function<void(const std::string&, const std::string&)> handler)
{
    std::lock_guard lock(g_handlersMutex);
    g_displayText = std::move(handler);
}

void SetLoginRefreshSteps(LoginRefreshSteps steps)
{
    g_loginSteps = std::move(steps);
}

void PostLoginRefresh()
{
    // Copy first: a step may itself replace the steps.
    const LoginRefreshSteps steps = g_loginSteps;
    // The pointers refer to the local copy, and their order here is the order in which the steps
    // run.
    for (const auto* step : {&steps.RefreshTranslationStyleSheet, &steps.ConnectTextAreaChanged,
                             &steps.SettingSetConfig, &steps.MangaSetConfig}) {
        if (*step) {
            (*step)();
        }
    }
    if (g_probesStarted) {
        return;
    }
    // Set even when the list of probes is empty, so the probes must be in place before the first
    // refresh; ones added later are not started.
    g_probesStarted = true;
    for (const auto& probe : steps.StatusProbes) {
        if (probe) {
            RunBackground(probe, "status-probe");
        }
    }
}

} // namespace tolvi
