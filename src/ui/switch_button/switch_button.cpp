/*
 * Paints an animated switch and turns a press into a state change, a glide of the knob and a
 * background run of the owner's handler. A press goes from SwitchWidget to Press, through the
 * installed guard if there is one, and on to MousePressEvent, which flips Checked, queues the
 * handler and starts the timer that moves StartX to EndX. Guards ask the shared context and either
 * show a box or go on to the toggle. Handlers run off the GUI thread, ordered by a ticket object
 * they share with the switch.
 */
#include "ui/switch_button/switch_button.h"

#include "core/background.h"
#include "core/model/flags.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace tolvi {

// Orders the clicked handlers of one switch: ticket n starts once every earlier ticket has
// returned or let later ones run. A handler that neither returns nor lets go within the grace
// time no longer holds the others back, so a forgotten release costs a delay, never a deadlock.
struct SwitchHandlerOrder {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t next = 0;
    // The lowest ticket not yet released. Since all tickets below it are done, the set holds only
    // those released ahead of an earlier one.
    uint64_t turn = 0;
    std::set<uint64_t> released;

    uint64_t Take()
    {
        std::lock_guard lock(mutex);
        return next++;
    }

    void WaitTurn(uint64_t ticket)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return turn >= ticket; });
    }

    void Release(uint64_t ticket)
    {
        {
            std::lock_guard lock(mutex);
            // A handler that let others run early releases again when it ends; its ticket is then
            // below turn or still in the set, and nothing changes.
            if (ticket < turn || !released.insert(ticket).second) {
                return;
            }
            // If ticket 1 is released while 0 still runs, turn stays 0. Releasing 0 then erases
            // both and moves turn to 2.
            while (released.erase(turn) > 0) {
                ++turn;
            }
        }
        changed.notify_all();
    }
};

namespace {

constexpr int kTickMs = 5;

// Set only while a handler runs on this thread. A thread that the handler starts itself has an
// empty t_order, so LetLaterSwitchHandlersRun does nothing there.
thread_local std::shared_ptr<SwitchHandlerOrder> t_order;
thread_local uint64_t t_ticket = 0;

QLinearGradient Gradient(int w, int h)
{
    return QLinearGradient(0, 0, w, h);
}

// A styled box of our own, deleted when closed.
QMessageBox* GuardBox(const QString& title, const QString& text)
{
    QMessageBox* box = MessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(title);
    box->setText(text);
    return box;
}

} // namespace

void LetLaterSwitchHandlersRun()
{
    if (t_order) {
        t_order->Release(t_ticket);
    }
}

SwitchWidget::SwitchWidget(SwitchButton* owner, QWidget* parent) : QPushButton(parent), m_owner(owner) {}

void SwitchWidget::paintEvent(QPaintEvent*)
{
    if (m_owner != nullptr) {
        QPainter painter(this);
        m_owner->PaintEvent(painter);
    }
}

// Acts on the press, not the release, and for any mouse button. The base handler is not called, so
// a mouse click does not emit clicked; owners use ConnectClickedFunc.
void SwitchWidget::mousePressEvent(QMouseEvent*)
{
    if (m_owner != nullptr) {
        m_owner->Press();
    }
}

void SwitchWidget::mouseReleaseEvent(QMouseEvent*) {}

SwitchButton::SwitchButton() : m_order(std::make_shared<SwitchHandlerOrder>()) {}

// The widget belongs to its Qt parent and can outlive this object, so its calls back and the
// timer's ticks must end here. Ticker is touched only while the widget exists, because it is the
// widget's child and dies with it.
SwitchButton::~SwitchButton()
{
    if (auto* widget = qobject_cast<SwitchWidget*>(Window.data())) {
        widget->Detach();
        if (Ticker != nullptr) {
            Ticker->stop();
        }
    }
}

void SwitchButton::UI(QWidget* parent, bool checked)
{
    if (auto* old = qobject_cast<SwitchWidget*>(Window.data())) {
        old->Detach();
        if (Ticker != nullptr) {
            Ticker->stop();
        }
    }
    auto* widget = new SwitchWidget(this, parent);
    Window = widget;
    widget->setStyleSheet(QStringLiteral("font: %1pt %2;").arg(9).arg(AppFontFamily()));
    // Read before the owner places the button: the toolkit's default size of a new child.
    const int w = widget->width();
    const int h = widget->height();
    // The gradients span the size read above, not the later one. With the default 100 x 30, a 65 x
    // 20 button gets only about 0.65 of the way to the end colour at its lower right corner.
    BgColorOff = Gradient(w, h);
    BgColorOff.setColorAt(0, QColor(QStringLiteral("#F0F0F0")));
    BgColorOn = Gradient(w, h);
    BgColorOn.setColorAt(0, QColor(QStringLiteral("#83AAF9")));
    BgColorOn.setColorAt(1, QColor(QStringLiteral("#5B8FF9")));
    SliderColorOff = Gradient(w, h);
    SliderColorOff.setColorAt(0, QColor(QStringLiteral("#FEFEFE")));
    SliderColorOn = Gradient(w, h);
    SliderColorOn.setColorAt(0, QColor(QStringLiteral("#FEFEFE")));
    TextColorOff = QColor(QStringLiteral("#8F8F8F"));
    TextColorOn = QColor(QStringLiteral("#FFFFFF"));
    TextOff = QStringLiteral("关闭");
    TextOn = QStringLiteral("打开");
    Space = 2;
    // Pixels per tick: a default width of 100 gives 4.
    Step = w / 25;
    Checked = checked;
    // The final geometry is not known yet, so the design size stands in: 65 - 20 = 45, the same
    // width minus height that MousePressEvent computes.
    if (checked) {
        // The on position of a 65 x 20 design-pixel switch.
        StartX = static_cast<int>(45 * ScreenRate.load());
    }
    Ticker = new QTimer(widget);
    Ticker->setInterval(kTickMs);
    QObject::connect(Ticker, &QTimer::timeout, widget, [this] { UpdateValue(); });
}

// Call it after UI, which builds the gradients anew. A colour set at an existing stop replaces
// that stop.
void SwitchButton::SetBgColor(const QString& off, const QString& onStart, const QString& onEnd)
{
    BgColorOff.setColorAt(0, QColor(off));
    BgColorOn.setColorAt(0, QColor(onStart));
    BgColorOn.setColorAt(1, QColor(onEnd));
}

void SwitchButton::SetPressHandler(std::function<void()> handler)
{
    m_pressHandler = std::move(handler);
}

// A guard that accepts the press must finish with MousePressEvent; calling Press would enter the
// same guard again without end.
void SwitchButton::Press()
{
    if (m_pressHandler) {
        // A copy: the handler may replace itself.
        const auto handler = m_pressHandler;
        handler();
    } else {
        MousePressEvent();
    }
}

void SwitchButton::MousePressEvent(QMouseEvent*)
{
    // Flipped before the handler is queued, so the handler receives the new state. The handler
    // runs even when the widget is gone; only the glide needs it.
    Checked = !Checked;
    if (ConnectClickedFunc) {
        RunClickedFunc(Checked);
    }
    if (Window.isNull()) {
        return;
    }
    EndX = Checked ? Window->width() - Window->height() : 0;
    if (Ticker != nullptr) {
        Ticker->start();
    }
}

void SwitchButton::RunClickedFunc(bool state)
{
    // Taken on the pressing thread, so press order counts and not the order in which threads pick
    // up the tasks. The task copies the order object and the function, so it needs neither this
    // switch nor a later ConnectClickedFunc.
    const uint64_t ticket = m_order->Take();
    RunBackground(
        [order = m_order, ticket, func = ConnectClickedFunc, state] {
            order->WaitTurn(ticket);
            t_order = order;
            t_ticket = ticket;
            // Releases the ticket whether func returns or unwinds, and clears t_order so that
            // later work on the same thread cannot release in this handler's name.
            struct Done {
                std::shared_ptr<SwitchHandlerOrder> order;
                uint64_t ticket;
                ~Done()
                {
                    order->Release(ticket);
                    t_order.reset();
                }
            } done{order, ticket};
            func(state);
        },
        "switch-handler");
}

void SwitchButton::UpdateValue()
{
    // From 0 to 45 in steps of 4 the knob reaches 48 on the twelfth tick; the thirteenth takes the
    // last branch, sets exactly 45 and stops the timer.
    if (Checked && StartX < EndX) {
        StartX += Step;
    } else if (!Checked && StartX > EndX) {
        StartX -= Step;
    } else {
        StartX = EndX;
        if (Ticker != nullptr) {
            Ticker->stop();
        }
    }
    if (!Window.isNull()) {
        Window->update();
    }
}

bool SwitchButton::IsAnimating() const
{
    return Ticker != nullptr && Ticker->isActive();
}

void SwitchButton::PaintEvent(QPainter& painter)
{
    if (Window.isNull()) {
        return;
    }
    const int w = Window->width();
    const int h = Window->height();
    painter.setRenderHint(QPainter::Antialiasing);

    painter.setPen(Qt::NoPen);
    painter.setBrush(Checked ? BgColorOn : BgColorOff);
    QPainterPath pill;
    pill.moveTo(h / 2.0, 0);
    pill.arcTo(QRectF(0, 0, h, h), 90, 180);
    pill.lineTo(w - h / 2.0, h);
    pill.arcTo(QRectF(w - h, 0, h, h), 270, 180);
    pill.lineTo(h / 2.0, 0);
    painter.drawPath(pill);

    painter.setBrush(Checked ? SliderColorOn : SliderColorOff);
    const int d = h - 2 * Space;
    painter.drawEllipse(QRectF(Space + StartX, Space, d, d));

    // The text takes the wider side beside the knob, never a part under it, and a smaller font
    // when it does not fit there.
    const int knobLeft = Space + StartX;
    const int knobRight = knobLeft + d;
    // Both strips keep h / 4 from the outer edge and Space from the knob. At 65 x 20 the on state
    // leaves 40 px on the left and 0 on the right, the off state the reverse; in mid-glide the
    // text changes sides between StartX 22 and 23.
    const QRect left(h / 4, 0, std::max(knobLeft - Space - h / 4, 0), h);
    const QRect right(knobRight + Space, 0, std::max(w - h / 4 - knobRight - Space, 0), h);
    const QRect room = left.width() >= right.width() ? left : right;
    const QString& text = Checked ? TextOn : TextOff;
    QFont font = Window->font();
    const int needed = QFontMetrics(font).horizontalAdvance(text);
    // Text of 9 pt that needs 60 px in a 40 px strip becomes 6 pt. A font sized in pixels reports
    // a point size of -1 and is left alone.
    if (needed > room.width() && needed > 0 && font.pointSizeF() > 0) {
        font.setPointSizeF(std::max(5.0, font.pointSizeF() * room.width() / needed));
    }
    painter.setFont(font);
    painter.setPen(Checked ? TextColorOn : TextColorOff);
    painter.drawText(room, Qt::AlignCenter, text);
}

void SwitchButton::BaiduOCRMousePressEvent()
{
    const auto ctx = GetSwitchGuardContext();
    // The key is tested on every press, switching off included.
    if (!ctx->BaiduOCRKeySet()) {
        QMessageBox* box =
            GuardBox(QStringLiteral("开启失败"),
                     QStringLiteral("未设置密钥, 请先完成注册并填入密钥后再开启      \n\n"
                                    "请注意, [百度OCR]现在不再免费赠送大量额度了, "
                                    "只建议有额度的老用户使用, 新用户请直接选择[本地OCR]或[在线OCR]"));
        QPushButton* go = box->addButton(QStringLiteral("去设置"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        QObject::connect(go, &QPushButton::clicked, Window.data(), [this] {
            if (OpenKeySettingFunc) {
                OpenKeySettingFunc(Checked);
            }
        });
        ShowMessageBox(box);
        return;
    }
    // The counterpart of the test in TransImageOverlayMousePressEvent: each mode refuses to start
    // while the other is on.
    if (!Checked && ctx->CoverModeOn()) {
        CreateMessageBox("开启百度OCR失败", "检测到当前开启了[贴图翻译], [百度OCR]无法支持[贴图翻译], "
                                            "请先关闭[贴图翻译]后再开启[百度OCR]");
        return;
    }
    MousePressEvent();
}

void SwitchButton::TransImageOverlayMousePressEvent()
{
    if (!Checked && GetSwitchGuardContext()->BaiduOCROn()) {
        CreateMessageBox("开启覆盖翻译失败", "检测到当前开启了[百度OCR], [百度OCR]无法支持[覆盖翻译], "
                                             "请先选择其他OCR后再开启[覆盖翻译]");
        return;
    }
    MousePressEvent();
}

namespace {

constexpr const char* kGeneralLLMText =
    "请先点击测试按钮, 测试通过后再开启通用大模型翻译开关\n请注意, 通用大模型翻译配置需要熟悉调用API, "
    "比较麻烦, 建议直接使用常规翻译\n如需研究如何使用, 请点击该页面右上角的教程按钮";

} // namespace

// Switching off skips the test, so an engine whose test has not passed can still be turned off.
void SwitchButton::TestGuard(TestEngine engine, const char* title, const char* text)
{
    if (!Checked && !GetSwitchGuardContext()->TestPassed(engine)) {
        CreateMessageBox(title, text);
        return;
    }
    MousePressEvent();
}

void SwitchButton::ChatGPTSwitchMousePressEvent()
{
    TestGuard(TestEngine::ChatGPT, "开启ChatGPT翻译失败",
              "请先点击测试按钮, 测试通过后再开启ChatGPT翻译开关\n请注意, ChatGPT翻译配置需要熟悉调用API, "
              "比较麻烦, 建议直接使用常规翻译\n如需研究如何使用, 请点击该页面右上角的教程按钮");
}

void SwitchButton::GeneralLLMSwitchMousePressEvent_1()
{
    TestGuard(TestEngine::GeneralLLM1, "开启通用大模型_1 AI翻译失败", kGeneralLLMText);
}

void SwitchButton::GeneralLLMSwitchMousePressEvent_2()
{
    TestGuard(TestEngine::GeneralLLM2, "开启通用大模型_2 AI翻译失败", kGeneralLLMText);
}

void SwitchButton::LlamaSwitchMousePressEvent()
{
    TestGuard(
        TestEngine::Llama, "开启Sakura(llama)翻译失败",
        "请先点击测试按钮, 测试通过后再开启Sakura(llama)翻译开关\n请注意, Sakura(llama)翻译部署非常复杂, "
        "且需要电脑有很好的显卡, 建议直接使用常规翻译\n如需研究如何部署, 请点击该页面右上角的教程按钮");
}

void SwitchButton::TgwSwitchMousePressEvent()
{
    TestGuard(TestEngine::Tgw, "开启Sakura(Tgw)翻译失败",
              "请先点击测试按钮, 测试通过后再开启Sakura(Tgw)翻译开关\n请注意, Sakura(Tgw)翻译部署非常复杂, "
              "且需要电脑有很好的显卡, 建议直接使用常规翻译\n如需研究如何部署, 请点击该页面右上角的教程按钮");
}

void SwitchButton::KeyGuard(KeyEngine engine)
{
    if (!Checked) {
        // Both signs must agree: a stored key with a label still reading "未配置" is refused, while a
        // switch without a label relies on the key alone.
        const bool configured = StatusLabel.isNull() || StatusLabel->text() != QStringLiteral("未配置");
        if (!GetSwitchGuardContext()->EngineKeySet(engine) || !configured) {
            OpenKeySettingMessage();
            return;
        }
    }
    MousePressEvent();
}

void SwitchButton::HuoshanSwitchMousePressEvent()
{
    KeyGuard(KeyEngine::Huoshan);
}

void SwitchButton::XiaoniuSwitchMousePressEvent()
{
    KeyGuard(KeyEngine::Xiaoniu);
}

void SwitchButton::BaiduSwitchMousePressEvent()
{
    KeyGuard(KeyEngine::Baidu);
}

void SwitchButton::CaiyunSwitchMousePressEvent()
{
    KeyGuard(KeyEngine::Caiyun);
}

void SwitchButton::YoudaoSwitchMousePressEvent()
{
    KeyGuard(KeyEngine::Youdao);
}

void SwitchButton::AliyunSwitchMousePressEvent()
{
    KeyGuard(KeyEngine::Aliyun);
}

void SwitchButton::TencentSwitchMousePressEvent()
{
    KeyGuard(KeyEngine::Tencent);
}

void SwitchButton::SetTopMousePressEvent()
{
    // Only switching on asks first. The toggle sits in the confirm button's handler, so cancelling
    // leaves Checked and the knob as they were.
    if (Checked) {
        MousePressEvent();
        return;
    }
    QMessageBox* box =
        GuardBox(QStringLiteral("这是来自栗糕的提醒"),
                 QStringLiteral("此功能旨在让翻译器可以置顶在你全屏独占的游戏画面上, "
                                "但是并不保证能适用于所有游戏, 如遇到打开此开关后还是无效的情况, "
                                "请将游戏调为窗口最大化或窗口化游玩"));
    QPushButton* ok = box->addButton(QStringLiteral("已知晓"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    QObject::connect(ok, &QPushButton::clicked, Window.data(), [this] { MousePressEvent(); });
    ShowMessageBox(box);
}

void SwitchButton::OfflineOCRMousePressEvent()
{
    if (!Checked) {
        const auto ctx = GetSwitchGuardContext();
        if (!ctx->IsProcessExists(OfflineOCRProcessName(ctx->OCRCommandPath()))) {
            CreateMessageBox("开启本地OCR失败", "请先点击该页面的运行按钮, 待运行成功后再打开此开关");
            return;
        }
    }
    MousePressEvent();
}

// The refusal box of KeyGuard. It does not toggle anything, so the switch has to be pressed again
// once a key is set.
void SwitchButton::OpenKeySettingMessage()
{
    QMessageBox* box =
        GuardBox(QStringLiteral("开启失败"), QStringLiteral("未设置密钥, 请先完成注册并填入密钥后再开启      "
                                                            "\n\n注册即有大厂赠送的免费额度, 不会涉及付费"));
    QPushButton* go = box->addButton(QStringLiteral("去设置"), QMessageBox::AcceptRole);
    QObject::connect(go, &QPushButton::clicked, Window.data(), [this] {
        if (OpenKeySettingFunc) {
            OpenKeySettingFunc(Checked);
        }
    });
    ShowMessageBox(box);
}

} // namespace tolvi
