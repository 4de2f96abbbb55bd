#pragma once

// SignalHub: the one way a background task has the GUI thread do something. A task raises a
// named signal with a text payload; the handler runs on the GUI thread with that payload —
// inline when raised on the GUI thread, queued in the order raised otherwise.
//
//   RaiseStatusBar("翻译耗时 0.8s");                         // any thread
//   emit Hub()->ScreenshotSignal(NewSignalUuid());           // the same, spelled out
//
// CreateSignalObject connects the handlers that live in this layer (the two message boxes, the
// DisplayTextSignal decoding and the post-login refresh). The windows that handle the others
// connect themselves when they are built, with themselves as context:
//
//   QObject::connect(Hub(), &SignalHub::StatusBarSignal, window, [window](const QString& t) {...});
//
// Windows' own signals (LockHoverSignal, TgtViewSignal, ...) are GuiSignal objects of their own
// (ui/signal_hub/gui_call.h).

#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace tolvi {

class SignalHub : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(SignalHub)

public:
    explicit SignalHub(QObject* parent = nullptr) : QObject(parent) {}

signals:
    void MessageBoxSignal(const QString& uuid);
    void ExecMessageBoxSignal(const QString& uuid);
    void ScreenshotSignal(const QString& uuid);
    // A DisplayTextArgs as JSON: {"Text": ..., "TransType": ...}.
    void DisplayTextSignal(const QString& json);
    void LoginSuccessSignal(const QString& uuid);
    void TransImageOverlaySignal(const QString& uuid);
    // The status text; the empty text clears the bar.
    void StatusBarSignal(const QString& text);
};

// Creates the hub on the GUI thread and connects this layer's handlers. Called once at start-up,
// after the message boxes exist; later calls return the same hub.
SignalHub* CreateSignalObject();
// The hub; null before CreateSignalObject.
SignalHub* Hub();

// A fresh random UUID, the payload of signals for which only the call matters.
QString NewSignalUuid();

// Raisers for any thread (no-ops before the hub exists).
void RaiseScreenshot();
void RaiseTransImageOverlay();
void RaiseLoginSuccess();
void RaiseStatusBar(const QString& text);
// Encodes text and engine key as the DisplayTextSignal payload.
void RaiseDisplayText(const std::string& text, const std::string& transType);

// The handler of DisplayTextSignal hands the decoded fields here (the result display sets it);
// a payload that does not decode arrives as two empty texts.
void SetDisplayTextHandler(
    std::function<void(const std::string& text, const std::string& transType)> handler);

// The post-login refresh run by LoginSuccessSignal, in this order. Each window that takes part
// fills its step when it is built; an empty step is skipped.
struct LoginRefreshSteps {
    std::function<void()> RefreshTranslationStyleSheet;
    // Connects the translation text's contents-changed notification (unless FixedHeightUse).
    std::function<void()> ConnectTextAreaChanged;
    std::function<void()> SettingSetConfig;
    std::function<void()> MangaSetConfig;
    // The engine status probes, started once per process as background tasks, in order.
    std::vector<std::function<void()>> StatusProbes;
};

// Replaces the refresh steps (GUI thread).
void SetLoginRefreshSteps(LoginRefreshSteps steps);
// The handler of LoginSuccessSignal; runs on the GUI thread.
void PostLoginRefresh();

} // namespace tolvi
