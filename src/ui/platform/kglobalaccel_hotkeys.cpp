// Global hotkeys through KDE's shortcut daemon (org.kde.kglobalaccel), spoken to directly over
// D-Bus the way its own client library does: each combination becomes an action of the
// program's component, made present with its key, and the daemon's globalShortcutPressed signal
// of the component runs the callbacks. The daemon grabs the keys itself, in an X11 session and
// under a Wayland compositor alike.

#include "core/logger/logger.h"
#include "ui/platform/dbus_relay.h"
#include "ui/platform/global_hotkeys.h"

#include <X11/keysym.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QList>
#include <QStringList>
#include <QVariant>

#include <cctype>
#include <map>
#include <mutex>

namespace tolvi {

namespace {

const QString kService = QStringLiteral("org.kde.kglobalaccel");
const QString kPath = QStringLiteral("/kglobalaccel");
const QString kInterface = QStringLiteral("org.kde.KGlobalAccel");
const QString kComponentInterface = QStringLiteral("org.kde.kglobalaccel.Component");
const QString kComponent = QStringLiteral("tolvi-translator");
const QString kComponentName = QStringLiteral("TolviTranslator");

// setShortcut's flags: the action is in use (its key grabbed), and the key given is the one to
// hold, not one stored from an earlier run.
constexpr unsigned kSetPresent = 2;
constexpr unsigned kNoAutoloading = 4;

// Qt's key code with its modifier bits, the daemon's form of a key.
int QtKeyOf(unsigned modifiers, unsigned long keysym)
{
    int key = 0;
    if (keysym >= XK_F1 && keysym <= XK_F35) {
        key = Qt::Key_F1 + static_cast<int>(keysym - XK_F1);
    } else if (keysym >= 0x20 && keysym <= 0x7e) {
        // Latin-1 keysyms and Qt's keys share the character codes; letters in upper case.
        key = std::toupper(static_cast<int>(keysym));
    } else {
        return 0;
    }
    if (modifiers & kHotkeyAlt) {
        key |= Qt::ALT;
    }
    if (modifiers & kHotkeyControl) {
        key |= Qt::CTRL;
    }
    if (modifiers & kHotkeyShift) {
        key |= Qt::SHIFT;
    }
    if (modifiers & kHotkeyWin) {
        key |= Qt::META;
    }
    return key;
}

QList<int> IntList(const QVariant& value)
{
    QList<int> out;
    if (value.canConvert<QDBusArgument>()) {
        value.value<QDBusArgument>() >> out;
    } else {
        out = value.value<QList<int>>();
    }
    return out;
}

class KGlobalAccelHotkeyService final : public GlobalHotkeyService {
public:
    explicit KGlobalAccelHotkeyService(const std::string& busAddress) : m_bus(HotkeyBus(busAddress))
    {
        qDBusRegisterMetaType<QList<int>>();
        m_relay = new DBusSignalRelay([this](const QDBusMessage& message) { OnPressed(message); });
        if (QCoreApplication* app = QCoreApplication::instance()) {
            m_relay->moveToThread(app->thread());
        }
    }

    ~KGlobalAccelHotkeyService() override
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [key, grab] : m_grabs) {
            Call(QStringLiteral("setInactive"), {ActionId(grab.action)});
        }
        m_relay->deleteLater();
    }

    Result<int> Register(unsigned modifiers, unsigned long keysym, const std::string& action,
                         std::function<void()> callback) override
    {
        const int key = QtKeyOf(modifiers, keysym);
        if (key == 0) {
            return Error("键盘上没有这个键", ErrorKind::Invalid);
        }
        std::lock_guard lock(m_mutex);
        const int id = m_nextId++;
        if (auto it = m_grabs.find(key); it != m_grabs.end()) {
            it->second.callbacks.emplace(id, std::move(callback));
            m_ids.emplace(id, key);
            return id;
        }
        if (!m_bus.isConnected()) {
            return Error("无法连接到会话总线", ErrorKind::Refused);
        }
        const QString name = ActionName(action, key);
        const QStringList actionId = ActionId(name);
        QDBusMessage registered = Call(QStringLiteral("doRegister"), {actionId});
        if (registered.type() == QDBusMessage::ErrorMessage) {
            return Error(registered.errorMessage().toStdString(), ErrorKind::Refused);
        }
        ConnectOnce();
        const QDBusMessage set =
            Call(QStringLiteral("setShortcut"), {actionId, QVariant::fromValue(QList<int>{key}),
                                                 QVariant::fromValue(kSetPresent | kNoAutoloading)});
        if (set.type() == QDBusMessage::ErrorMessage) {
            Call(QStringLiteral("unRegister"), {actionId});
            return Error(set.errorMessage().toStdString(), ErrorKind::Refused);
        }
        // The daemon answers with the keys it gave the action: one another program holds is
        // left out.
        if (set.arguments().isEmpty() || !IntList(set.arguments().first()).contains(key)) {
            Call(QStringLiteral("unRegister"), {actionId});
            return Error("桌面的其他快捷键已经占用了这个键位", ErrorKind::Refused);
        }
        m_grabs[key] = Grab{name, {}};
        m_grabs[key].callbacks.emplace(id, std::move(callback));
        m_ids.emplace(id, key);
        return id;
    }

    void Unregister(int id) override
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_ids.find(id);
        if (it == m_ids.end()) {
            return;
        }
        const int key = it->second;
        m_ids.erase(it);
        auto grab = m_grabs.find(key);
        grab->second.callbacks.erase(id);
        if (grab->second.callbacks.empty()) {
            // Forgotten, not only let go: the daemon would otherwise keep the key for the
            // action in its settings, and refuse it to the next action that asks for it.
            Call(QStringLiteral("unRegister"), {ActionId(grab->second.action)});
            m_grabs.erase(grab);
        }
    }

private:
    struct Grab {
        QString action;
        std::map<int, std::function<void()>> callbacks;
    };

    static QString ActionName(const std::string& action, int key)
    {
        return action.empty() ? QStringLiteral("key-%1").arg(key) : QString::fromStdString(action);
    }

    static QStringList ActionId(const QString& name) { return {kComponent, name, kComponentName, name}; }

    QDBusMessage Call(const QString& method, const QList<QVariant>& arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
        call.setArguments(arguments);
        return m_bus.call(call, QDBus::Block, 5000);
    }

    // The component exists once it has an action; its signal is followed from then on.
    void ConnectOnce()
    {
        if (m_connected) {
            return;
        }
        const QDBusMessage reply = Call(QStringLiteral("getComponent"), {kComponent});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            LogError("global hotkeys: KDE's shortcut service has no component for the program");
            return;
        }
        const QString path = reply.arguments().first().value<QDBusObjectPath>().path();
        m_connected =
            m_bus.connect(kService, path, kComponentInterface, QStringLiteral("globalShortcutPressed"),
                          m_relay, SLOT(Relay(QDBusMessage)));
        if (!m_connected) {
            LogError("global hotkeys: KDE's shortcut signal cannot be followed");
        }
    }

    void OnPressed(const QDBusMessage& message)
    {
        const QList<QVariant> args = message.arguments();
        if (args.size() < 2 || args[0].toString() != kComponent) {
            return;
        }
        const QString action = args[1].toString();
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& [key, grab] : m_grabs) {
                if (grab.action == action) {
                    for (const auto& [id, callback] : grab.callbacks) {
                        callbacks.push_back(callback);
                    }
                }
            }
        }
        for (const auto& callback : callbacks) {
            if (callback) {
                callback();
            }
        }
    }

    QDBusConnection m_bus;
    DBusSignalRelay* m_relay = nullptr;
    std::mutex m_mutex;
    bool m_connected = false;
    std::map<int, Grab> m_grabs; // by the daemon's key code
    std::map<int, int> m_ids;    // registration → key code
    int m_nextId = 1;
};

} // namespace

std::shared_ptr<GlobalHotkeyService> MakeKGlobalAccelHotkeyService(const std::string& busAddress)
{
    return std::make_shared<KGlobalAccelHotkeyService>(busAddress);
}

} // namespace tolvi
