// Hotkeys on a desktop that runs commands for its shortcuts (GNOME 43, sway): the running
// program owns a name on the session bus and runs the action a `TolviTranslator --action`
// command hands it there. The bus lets only this user's programs reach it; a caller of another
// user is refused all the same.

#include "core/logger/logger.h"
#include "ui/platform/dbus_relay.h"
#include "ui/platform/global_hotkeys.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace tolvi {

namespace {

const QString kBusName = QStringLiteral("org.tolvi.TolviTranslator");
const QString kObjectPath = QStringLiteral("/Hotkeys");
// Must equal the "D-Bus Interface" class info of DBusActionTarget, because the command addresses
// its call to this interface.
const QString kInterface = QStringLiteral("org.tolvi.TolviTranslator.Hotkeys");

// Keeps a table of action names and callbacks, and runs the matching ones when RunAction arrives
// over the bus. If the bus, the object or the name cannot be had, the service still exists but
// Register refuses.
class DesktopCommandHotkeyService final : public GlobalHotkeyService {
public:
    explicit DesktopCommandHotkeyService(const std::string& busAddress) : m_bus(HotkeyBus(busAddress))
    {
        m_target = new DBusActionTarget(
            [this](const QString& name, const QDBusMessage& message) { return OnAction(name, message); });
        if (QCoreApplication* app = QCoreApplication::instance()) {
            // The slot runs on the thread its object lives on, so the callbacks run on the
            // application's thread even when the service is made on another. The target has no
            // parent, as moveToThread requires.
            m_target->moveToThread(app->thread());
        }
        if (!m_bus.isConnected()) {
            LogError("global hotkeys: no session bus for the desktop's commands");
            return;
        }
        // The object is exported before the name is claimed, so a command that finds the name also
        // finds the object. The two results are kept apart because a taken name still leaves an
        // exported object for the destructor to withdraw.
        m_exported = m_bus.registerObject(kObjectPath, m_target, QDBusConnection::ExportScriptableSlots);
        m_listening = m_exported && m_bus.registerService(kBusName);
        if (!m_listening) {
            LogError(
                "global hotkeys: the program's bus name is taken",
                {{"name", kBusName.toStdString()}, {"error", m_bus.lastError().message().toStdString()}});
        }
    }

    ~DesktopCommandHotkeyService() override
    {
        if (m_listening) {
            m_bus.unregisterService(kBusName);
        }
        if (m_exported) {
            m_bus.unregisterObject(kObjectPath);
        }
        // The target belongs to the application's thread, so its deletion is left to that thread's
        // event loop.
        m_target->deleteLater();
    }

    // The key itself is ignored: the desktop holds the shortcut, and just the action name comes
    // back over the bus.
    Result<int> Register(unsigned /*modifiers*/, unsigned long /*keysym*/, const std::string& action,
                         std::function<void()> callback) override
    {
        if (!m_listening) {
            return Error("无法在会话总线上接收桌面的快捷键命令", ErrorKind::Refused);
        }
        std::lock_guard lock(m_mutex);
        // Ids start at 1 and are not reused after Unregister, so an old id cannot remove a newer
        // action.
        const int id = m_nextId++;
        m_actions.emplace(id, Action{action, std::move(callback)});
        return id;
    }

    void Unregister(int id) override
    {
        std::lock_guard lock(m_mutex);
        // An unknown id removes nothing.
        m_actions.erase(id);
    }

    HotkeyDelivery Delivery() const override { return HotkeyDelivery::DesktopCommand; }

private:
    struct Action {
        std::string name;
        std::function<void()> callback;
    };

    bool OnAction(const QString& name, const QDBusMessage& message)
    {
        const QDBusReply<uint> uid = m_bus.interface()->serviceUid(message.service());
        // A failed lookup of the caller's user id is refused like a foreign one.
        if (!uid.isValid() || uid.value() != getuid()) {
            LogWarning("hotkey action refused: the caller is another user's");
            return false;
        }
        // Callbacks are copied under the lock and run after it is released. One that calls
        // Register or Unregister would otherwise deadlock on m_mutex.
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& [id, action] : m_actions) {
                // Several registrations may share a name; they all run, in the order of their ids.
                if (QString::fromStdString(action.name) == name) {
                    callbacks.push_back(action.callback);
                }
            }
        }
        LogInfo("hotkey action",
                {{"action", name.toStdString()}, {"held", callbacks.empty() ? "no" : "yes"}});
        for (const auto& callback : callbacks) {
            if (callback) {
                callback();
            }
        }
        // True when the action is registered, even with an empty callback. False becomes exit code
        // 2 in the command.
        return !callbacks.empty();
    }

    QDBusConnection m_bus;
    DBusActionTarget* m_target = nullptr;
    bool m_exported = false;
    bool m_listening = false;
    std::mutex m_mutex;
    std::map<int, Action> m_actions;
    int m_nextId = 1;
};

} // namespace

std::shared_ptr<GlobalHotkeyService> MakeDesktopCommandHotkeyService(const std::string& busAddress)
{
    return std::make_shared<DesktopCommandHotkeyService>(busAddress);
}

// The result serves as an exit code: 0 when the action was handled, 1 when no bus or no answer was
// found, 2 when the program answered but did not run the action.
int HandHotkeyActionToRunningProgram(const std::string& action, const std::string& busAddress)
{
    QDBusConnection bus = HotkeyBus(busAddress);
    if (!bus.isConnected()) {
        std::fprintf(stderr, "TolviTranslator: 没有会话总线, 无法找到正在运行的翻译器\n");
        return 1;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kBusName, kObjectPath, kInterface, QStringLiteral("RunAction"));
    // Just the name is sent; QtDBus fills in the slot's QDBusMessage parameter on the receiving
    // side.
    call << QString::fromStdString(action);
    // Never started by the bus: a command must not bring up a second program.
    call.setAutoStartService(false);
    // The answer comes after the callbacks have returned, so a slow one delays the command, for at
    // most 10 seconds.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        std::fprintf(stderr, "TolviTranslator: 翻译器没有在运行 (%s)\n",
                     reply.errorName().toUtf8().constData());
        return 1;
    }
    // The emptiness test must come first, since first() needs an element.
    if (reply.arguments().isEmpty() || !reply.arguments().first().toBool()) {
        std::fprintf(stderr, "TolviTranslator: 快捷键 \"%s\" 没有开启\n", action.c_str());
        return 2;
    }
    return 0;
}

} // namespace tolvi
