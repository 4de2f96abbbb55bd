// The program's one hotkey service and its choice for the session.

#include "ui/platform/global_hotkeys.h"

#include "core/logger/logger.h"
#include "ui/platform/desktop_session.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <mutex>

namespace tolvi {

namespace {

std::mutex g_serviceMutex;
std::shared_ptr<GlobalHotkeyService> g_service;

// Only a daemon already running counts: its name may also be one the bus can start, and on
// another desktop a daemon started that way would grab keys on Xwayland, as useless as ours.
bool KGlobalAccelRuns()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.kde.kglobalaccel"));
}

} // namespace

void ChooseGlobalHotkeyService()
{
    const DesktopSession& session = CurrentDesktopSession();
    if (!session.Wayland) {
        return;
    }
    std::shared_ptr<GlobalHotkeyService> service;
    if (KGlobalAccelRuns()) {
        LogInfo("global hotkeys through KDE's shortcut service");
        service = MakeKGlobalAccelHotkeyService();
    } else {
        LogInfo("global hotkeys through the desktop's commands",
                {{"session", DescribeDesktopSession(session)}});
        service = MakeDesktopCommandHotkeyService();
    }
    SetGlobalHotkeyService(std::move(service));
}

HotkeyDelivery CurrentHotkeyDelivery()
{
    std::lock_guard lock(g_serviceMutex);
    return g_service ? g_service->Delivery() : HotkeyDelivery::Direct;
}

std::shared_ptr<GlobalHotkeyService> DefaultGlobalHotkeyService()
{
    std::lock_guard lock(g_serviceMutex);
    if (!g_service) {
        g_service = MakeX11HotkeyService();
    }
    return g_service;
}

void SetGlobalHotkeyService(std::shared_ptr<GlobalHotkeyService> service)
{
    std::lock_guard lock(g_serviceMutex);
    g_service = std::move(service);
}

} // namespace tolvi
