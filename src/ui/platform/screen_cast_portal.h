#pragma once

// A screen-cast session of the desktop portal (org.freedesktop.portal.ScreenCast), on the
// session bus, GUI thread. Start asks for every monitor with the pointer left out and the
// choice kept until the user revokes it: the desktop shows its screen chooser the first time,
// and a later session given the restore token it handed back starts without asking. The portal
// answers each request with a Response signal on a request object whose path the caller can
// tell in advance, so the signal is subscribed to before the call.
//
//   portal.Start(token, [](Result<ScreenCastPortal::Started> started) { ... });
//   portal.OnClosed = [] { ... };   // the desktop ended the session ("stop sharing")

#include "core/result.h"

#include <QObject>
#include <QRect>
#include <QString>
#include <QVariantMap>

class QDBusMessage;

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolvi {

// The texts of what can go wrong on the way to a stream.
inline constexpr const char* kNoScreenCastPortal =
    "截图失败: 桌面没有提供屏幕录制接口 (xdg-desktop-portal 的 ScreenCast), 在 Wayland 桌面上读不到屏幕. "
    "请安装 xdg-desktop-portal 和与桌面相配的后端 (GNOME: xdg-desktop-portal-gnome, KDE: "
    "xdg-desktop-portal-kde, "
    "sway 等: xdg-desktop-portal-wlr) 后重新登录, 或登录 X11 会话";
inline constexpr const char* kScreenChoiceRefused =
    "截图失败: 没有选择要共享的屏幕 (屏幕选择被取消或关闭). 翻译器需要读取屏幕才能识别文字; 再按 ▶ "
    "时桌面会再次询问, "
    "请选择范围所在的屏幕并点 \"共享\"";
inline constexpr const char* kNoFirstFrame =
    "截图失败: 桌面的屏幕流没有及时送来画面. 请再按 ▶ 重试; 仍然不行时请关闭实时翻译窗口后重新打开";

class ScreenCastPortal : public QObject {
    Q_OBJECT

public:
    struct Stream {
        uint32_t Node = 0;
        QRect Place; // empty when the portal did not say
    };
    struct Started {
        int Fd = -1; // the PipeWire remote, the caller's to close
        std::vector<Stream> Streams;
        std::string RestoreToken;
    };

    ScreenCastPortal();
    ~ScreenCastPortal() override;
    Q_DISABLE_COPY(ScreenCastPortal)

    // Runs CreateSession, SelectSources, Start and OpenPipeWireRemote; `done` is called once, on
    // the GUI thread.
    void Start(const std::string& restoreToken, std::function<void(Result<Started>)> done);
    // Ends the session (nothing when none is open); a Start under way never calls its `done`.
    void Close();
    // Called when the desktop ends a started session.
    std::function<void()> OnClosed;

private slots:
    void Response(uint code, const QVariantMap& results, const QDBusMessage& message);
    void SessionClosed(const QVariantMap& details, const QDBusMessage& message);

private:
    enum class Step { Idle, Creating, Selecting, Starting, Open };
    Error Call(const QString& method, const QList<QVariant>& arguments, QVariantMap options);
    void Fail(const Error& error);
    void Finish(Result<Started> result);
    void Forget();

    Step m_step = Step::Idle;
    std::string m_restoreToken;
    QString m_session;
    QString m_request;
    std::function<void(Result<Started>)> m_done;
};

} // namespace tolvi
