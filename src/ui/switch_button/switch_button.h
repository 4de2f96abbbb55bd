#pragma once

// SwitchButton: the animated on/off switch of every window — a pill painted on a push button
// with a round slider that glides to the end of the new state and the state text on the other
// side. An owner builds it with UI, may change colours and texts, and sets ConnectClickedFunc,
// which runs as a background task with the new state after every toggle.
//
//   auto* sw = new SwitchButton;
//   sw->UI(page, cfg.BaiduUse);
//   sw->Window->setGeometry(CustomSetGeometry(20, 30, 65, 20));
//   sw->ConnectClickedFunc = [](bool on) { ... };
//   sw->SetPressHandler([sw] { sw->BaiduSwitchMousePressEvent(); });   // a press guard
//
// Handlers of one switch apply in press order: a handler starts only after the previous one has
// returned. A handler that keeps running (the auto-mode loop) calls LetLaterSwitchHandlersRun()
// first, so that the next press can switch it off.

#include "ui/switch_button/switch_guard.h"

#include <QColor>
#include <QLinearGradient>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QMouseEvent;
class QPainter;
class QTimer;

namespace tolvi {

class SwitchButton;
struct SwitchHandlerOrder;

// The push button a SwitchButton paints on and takes presses from.
class SwitchWidget : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY(SwitchWidget)

public:
    SwitchWidget(SwitchButton* owner, QWidget* parent);
    void Detach() { m_owner = nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SwitchButton* m_owner;
};

class SwitchButton {
public:
    SwitchButton();
    ~SwitchButton();
    SwitchButton(const SwitchButton&) = delete;
    SwitchButton& operator=(const SwitchButton&) = delete;

    // Makes a new button on `parent` in state `checked` with the default look (GUI thread).
    void UI(QWidget* parent, bool checked);
    // The pill colours: off, and the on gradient's start and end.
    void SetBgColor(const QString& off, const QString& onStart, const QString& onEnd);

    // Replaces the press behaviour (a guard); empty restores the plain toggle.
    void SetPressHandler(std::function<void()> handler);
    // What a press of the button does: the installed guard or the plain toggle.
    void Press();

    // The plain toggle: flips Checked, starts ConnectClickedFunc, animates toward the new end.
    void MousePressEvent(QMouseEvent* event = nullptr);
    // One animation step, then a repaint.
    void UpdateValue();
    void PaintEvent(QPainter& painter);

    // Press guards: each refuses switching on while its prerequisite is missing and says why.
    void BaiduOCRMousePressEvent();
    void TransImageOverlayMousePressEvent();
    void ChatGPTSwitchMousePressEvent();
    void GeneralLLMSwitchMousePressEvent_1();
    void GeneralLLMSwitchMousePressEvent_2();
    void LlamaSwitchMousePressEvent();
    void TgwSwitchMousePressEvent();
    void HuoshanSwitchMousePressEvent();
    void XiaoniuSwitchMousePressEvent();
    void BaiduSwitchMousePressEvent();
    void CaiyunSwitchMousePressEvent();
    void YoudaoSwitchMousePressEvent();
    void AliyunSwitchMousePressEvent();
    void TencentSwitchMousePressEvent();
    void SetTopMousePressEvent();
    void OfflineOCRMousePressEvent();
    // The "no key" box with "去设置", which opens the owner's key dialog.
    void OpenKeySettingMessage();

    // Whether the animation is still running.
    bool IsAnimating() const;

    QPointer<QPushButton> Window;
    bool Checked = false;
    QLinearGradient BgColorOff;
    QLinearGradient BgColorOn;
    QLinearGradient SliderColorOff;
    QLinearGradient SliderColorOn;
    QColor TextColorOff;
    QColor TextColorOn;
    QString TextOff;
    QString TextOn;
    int Space = 2;
    int Step = 4;
    int StartX = 0;
    int EndX = 0;
    QTimer* Ticker = nullptr; // owned by Window
    std::function<void(bool)> ConnectClickedFunc;
    std::function<void(bool)> OpenKeySettingFunc;
    QPointer<QLabel> StatusLabel;

private:
    void KeyGuard(KeyEngine engine);
    void TestGuard(TestEngine engine, const char* title, const char* text);
    void RunClickedFunc(bool state);

    std::function<void()> m_pressHandler;
    std::shared_ptr<SwitchHandlerOrder> m_order;
};

// Lets the next queued handler of the calling handler's switch start before this one returns.
// Outside a switch handler it does nothing.
void LetLaterSwitchHandlersRun();

} // namespace tolvi
