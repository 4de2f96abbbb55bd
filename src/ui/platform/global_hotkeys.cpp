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

std::mutex g_hooksMutex;
std::function<std::string(const std::string&)> g_describe;
std::function<void()> g_bindingsChanged;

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
    // KDE's portal serves its global shortcuts through this same daemon; spoken to directly, it
    // takes the user's key as set in the program without a dialog of its own, and answers at
    // once whether the key is free, so the switch that asked can say so.
    if (KGlobalAccelRuns()) {
        LogInfo("global hotkeys through KDE's shortcut service");
        service = MakeKGlobalAccelHotkeyService();
    } else if (const unsigned version = PortalGlobalShortcutsVersion(); version > 0) {
        LogInfo("global hotkeys through the desktop portal",
                {{"version", std::to_string(version)}, {"session", DescribeDesktopSession(session)}});
        service = MakePortalHotkeyService();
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

std::optional<HotkeyBinding> CurrentHotkeyBinding(const std::string& action)
{
    std::lock_guard lock(g_serviceMutex);
    return g_service ? g_service->BindingOf(action) : std::nullopt;
}

void SetHotkeyActionDescriber(std::function<std::string(const std::string&)> describe)
{
    std::lock_guard lock(g_hooksMutex);
    g_describe = std::move(describe);
}

std::string HotkeyActionDescription(const std::string& action)
{
    std::function<std::string(const std::string&)> describe;
    {
        std::lock_guard lock(g_hooksMutex);
        describe = g_describe;
    }
    const std::string text = describe ? describe(action) : std::string();
    return text.empty() ? action : text;
}

void SetHotkeyBindingsListener(std::function<void()> changed)
{
    std::lock_guard lock(g_hooksMutex);
    g_bindingsChanged = std::move(changed);
}

void NotifyHotkeyBindingsChanged()
{
    std::function<void()> changed;
    {
        std::lock_guard lock(g_hooksMutex);
        changed = g_bindingsChanged;
    }
    if (changed) {
        changed();
    }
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
