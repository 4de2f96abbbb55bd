// Global hotkeys through the desktop portal's global shortcuts
// (org.freedesktop.portal.GlobalShortcuts): a session made with CreateSession takes the
// program's shortcuts once, with BindShortcuts, and the desktop answers with the keys it gave
// them, after asking the user if it likes; its Activated signal runs an action. A change of the
// registrations binds the whole set again in a new session. Every call is made on the GUI
// thread, where the answers arrive; Register may come from any thread and only asks the GUI
// thread to bind, a moment later, so that the registrations of one go make one question.

#include "core/logger/logger.h"
#include "ui/platform/dbus_relay.h"
#include "ui/platform/desktop_shortcuts.h"
#include "ui/platform/global_hotkeys.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QVariant>

#include <map>
#include <mutex>
#include <vector>

namespace tolvi {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// The wait between a registration and the binding: long enough for the rest of one go.
constexpr int kBindDelayMs = 250;

// One shortcut of BindShortcuts and of the answers: its id and its properties.
struct PortalShortcut {
    QString Id;
    QVariantMap Properties;
};

QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& shortcut)
{
    arg.beginStructure();
    arg << shortcut.Id << shortcut.Properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& shortcut)
{
    arg.beginStructure();
    arg >> shortcut.Id >> shortcut.Properties;
    arg.endStructure();
    return arg;
}

} // namespace
} // namespace tolvi

Q_DECLARE_METATYPE(tolvi::PortalShortcut)

namespace tolvi {
namespace {

using PortalShortcuts = QList<PortalShortcut>;

PortalShortcuts ShortcutsOf(const QVariant& value)
{
    PortalShortcuts out;
    if (value.canConvert<QDBusArgument>()) {
        value.value<QDBusArgument>() >> out;
    }
    return out;
}

QVariantMap MapOf(const QVariant& value)
{
    return value.canConvert<QDBusArgument>() ? qdbus_cast<QVariantMap>(value) : value.toMap();
}

QString PathText(const QVariant& value)
{
    return value.userType() == qMetaTypeId<QDBusObjectPath>() ? value.value<QDBusObjectPath>().path()
                                                              : value.toString();
}

struct Registration {
    std::string id; // the shortcut's id on the portal
    std::string trigger;
    std::function<void()> callback;
    int commandId = 0; // the same action's registration with the command service
};

// What the service and its GUI-thread half share.
struct Shared {
    std::mutex mutex;
    std::map<int, Registration> registrations;
    std::map<std::string, HotkeyBinding> bindings; // by shortcut id
};

// The GUI-thread half: the session, its requests and the portal's signals.
class PortalClient {
public:
    PortalClient(QDBusConnection bus, std::shared_ptr<Shared> shared, QObject* context)
        : m_bus(std::move(bus)), m_shared(std::move(shared)), m_context(context)
    {
        m_timer = new QTimer(context);
        m_timer->setSingleShot(true);
        m_response = new DBusSignalRelay([this](const QDBusMessage& m) { OnResponse(m); });
        m_response->setParent(context);
        m_activated = new DBusSignalRelay([this](const QDBusMessage& m) { OnActivated(m); });
        m_activated->setParent(context);
        m_changed = new DBusSignalRelay([this](const QDBusMessage& m) { OnShortcutsChanged(m); });
        m_changed->setParent(context);
        m_closed = new DBusSignalRelay([this](const QDBusMessage& m) { OnSessionClosed(m); });
        m_closed->setParent(context);
    }

    // The objects live on the GUI thread from here on: connected once they are there.
    void Start()
    {
        QObject::connect(m_timer, &QTimer::timeout, m_context, [this] { Bind(); });
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("Activated"), m_activated,
                      SLOT(Relay(QDBusMessage)));
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("ShortcutsChanged"), m_changed,
                      SLOT(Relay(QDBusMessage)));
    }

    void ScheduleBind()
    {
        if (!m_stopped) {
            m_timer->start(kBindDelayMs);
        }
    }

    void Stop()
    {
        m_stopped = true;
        m_timer->stop();
        CloseSession();
        m_bus.disconnect(kService, kPath, kInterface, QStringLiteral("Activated"), m_activated,
                         SLOT(Relay(QDBusMessage)));
        m_bus.disconnect(kService, kPath, kInterface, QStringLiteral("ShortcutsChanged"), m_changed,
                         SLOT(Relay(QDBusMessage)));
    }

private:
    enum class Step { Idle, Creating, Binding, Bound };

    // The set of shortcuts asked for: one per id, with its first registration's key.
    PortalShortcuts Wanted()
    {
        std::lock_guard lock(m_shared->mutex);
        std::map<std::string, std::string> triggers;
        for (const auto& [id, registration] : m_shared->registrations) {
            triggers.emplace(registration.id, registration.trigger);
        }
        PortalShortcuts out;
        for (const auto& [id, trigger] : triggers) {
            QVariantMap properties;
            properties.insert(QStringLiteral("description"),
                              QString::fromStdString(HotkeyActionDescription(id)));
            properties.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(trigger));
            out.append({QString::fromStdString(id), properties});
        }
        return out;
    }

    void Bind()
    {
        CloseSession();
        m_asked = Wanted();
        if (m_asked.isEmpty()) {
            return;
        }
        LogInfo("global shortcuts asked of the portal", {{"count", std::to_string(m_asked.size())}});
        SetAll(HotkeyBindingState::Waiting);
        m_step = Step::Creating;
        QVariantMap options;
        options.insert(QStringLiteral("session_handle_token"), NextToken());
        Call(QStringLiteral("CreateSession"), {}, options);
    }

    QString NextToken() { return QStringLiteral("tolvi_keys%1").arg(++m_tokens); }

    // The request path the portal will use for `token`: the caller's unique name without its
    // colon, dots made underscores.
    QString RequestPath(const QString& token) const
    {
        QString sender = m_bus.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    }

    void FollowRequest(const QString& path)
    {
        if (!m_request.isEmpty()) {
            m_bus.disconnect(kService, m_request, kRequest, QStringLiteral("Response"), m_response,
                             SLOT(Relay(QDBusMessage)));
        }
        m_request = path;
        if (!path.isEmpty()) {
            m_bus.connect(kService, path, kRequest, QStringLiteral("Response"), m_response,
                          SLOT(Relay(QDBusMessage)));
        }
    }

    void Call(const QString& method, QList<QVariant> arguments, QVariantMap options)
    {
        const QString token = NextToken();
        options.insert(QStringLiteral("handle_token"), token);
        // Subscribed before the call: the answer may come before the call returns.
        FollowRequest(RequestPath(token));
        QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
        arguments.append(options);
        message.setArguments(arguments);
        const QDBusMessage reply = m_bus.call(message, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            LogError(
                "global shortcuts: the portal refused a call",
                {{"method", method.toStdString()},
                 {"error", reply.errorName().toStdString() + ": " + reply.errorMessage().toStdString()}});
            FollowRequest({});
            m_step = Step::Idle;
            SetAll(HotkeyBindingState::Refused);
            return;
        }
        // A portal of before the predictable paths answers on the one it names.
        const QString path = reply.arguments().isEmpty() ? QString() : PathText(reply.arguments().first());
        if (!path.isEmpty() && path != m_request) {
            FollowRequest(path);
        }
    }

    void OnResponse(const QDBusMessage& message)
    {
        // A signal already queued for a request given up since is not this one's.
        const QList<QVariant> args = message.arguments();
        if (message.path() != m_request || args.size() < 2) {
            return;
        }
        FollowRequest({});
        const uint code = args[0].toUInt();
        const QVariantMap results = MapOf(args[1]);
        LogInfo("global shortcuts: the portal answered",
                {{"step", std::to_string(static_cast<int>(m_step))}, {"code", std::to_string(code)}});
        if (code != 0) {
            // 1: the user cancelled the desktop's question; 2: the desktop ended it otherwise.
            const Step step = m_step;
            m_step = Step::Idle;
            if (step == Step::Binding) {
                CloseSession();
            }
            SetAll(code == 1 ? HotkeyBindingState::Cancelled : HotkeyBindingState::Refused);
            return;
        }
        if (m_step == Step::Creating) {
            m_session = PathText(results.value(QStringLiteral("session_handle")));
            if (m_session.isEmpty()) {
                m_step = Step::Idle;
                SetAll(HotkeyBindingState::Refused);
                return;
            }
            m_bus.connect(kService, m_session, kSession, QStringLiteral("Closed"), m_closed,
                          SLOT(Relay(QDBusMessage)));
            m_step = Step::Binding;
            Call(QStringLiteral("BindShortcuts"),
                 {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(m_asked), QString()},
                 {});
        } else if (m_step == Step::Binding) {
            m_step = Step::Bound;
            Apply(ShortcutsOf(results.value(QStringLiteral("shortcuts"))));
        }
    }

    // The desktop's list of the session's shortcuts: an id it leaves out, or gives no key, has
    // none.
    void Apply(const PortalShortcuts& given)
    {
        {
            std::lock_guard lock(m_shared->mutex);
            for (const PortalShortcut& asked : m_asked) {
                const std::string id = asked.Id.toStdString();
                auto binding = m_shared->bindings.find(id);
                if (binding == m_shared->bindings.end()) {
                    continue;
                }
                binding->second = {HotkeyBindingState::Unassigned, {}};
                for (const PortalShortcut& shortcut : given) {
                    const QString trigger =
                        shortcut.Properties.value(QStringLiteral("trigger_description")).toString();
                    if (shortcut.Id == asked.Id && !trigger.trimmed().isEmpty()) {
                        binding->second = {HotkeyBindingState::Bound, trigger.toStdString()};
                    }
                }
                LogInfo("global shortcut", {{"id", id},
                                            {"bound", binding->second.State == HotkeyBindingState::Bound
                                                          ? binding->second.Trigger
                                                          : std::string("no")}});
            }
        }
        NotifyHotkeyBindingsChanged();
    }

    void OnShortcutsChanged(const QDBusMessage& message)
    {
        const QList<QVariant> args = message.arguments();
        if (m_step != Step::Bound || args.size() < 2 || PathText(args[0]) != m_session) {
            return;
        }
        Apply(ShortcutsOf(args[1]));
    }

    void OnActivated(const QDBusMessage& message)
    {
        const QList<QVariant> args = message.arguments();
        if (m_session.isEmpty() || args.size() < 2 || PathText(args[0]) != m_session) {
            return;
        }
        const std::string id = args[1].toString().toStdString();
        std::vector<std::function<void()>> callbacks;
        {
            std::lock_guard lock(m_shared->mutex);
            for (const auto& [key, registration] : m_shared->registrations) {
                if (registration.id == id) {
                    callbacks.push_back(registration.callback);
                }
            }
        }
        LogInfo("global shortcut activated", {{"id", id}, {"held", callbacks.empty() ? "no" : "yes"}});
        for (const auto& callback : callbacks) {
            if (callback) {
                callback();
            }
        }
    }

    void OnSessionClosed(const QDBusMessage& message)
    {
        if (m_session.isEmpty() || message.path() != m_session) {
            return;
        }
        LogInfo("global shortcuts: the desktop ended the session");
        ForgetSession();
        m_step = Step::Idle;
        SetAll(HotkeyBindingState::Ended);
    }

    void SetAll(HotkeyBindingState state)
    {
        {
            std::lock_guard lock(m_shared->mutex);
            for (const PortalShortcut& asked : m_asked) {
                if (auto binding = m_shared->bindings.find(asked.Id.toStdString());
                    binding != m_shared->bindings.end()) {
                    binding->second = {state, {}};
                }
            }
        }
        NotifyHotkeyBindingsChanged();
    }

    void ForgetSession()
    {
        if (!m_session.isEmpty()) {
            m_bus.disconnect(kService, m_session, kSession, QStringLiteral("Closed"), m_closed,
                             SLOT(Relay(QDBusMessage)));
        }
        m_session.clear();
    }

    // Ends the session and any request under way; the desktop lets the session's keys go.
    void CloseSession()
    {
        if (!m_request.isEmpty()) {
            m_bus.call(QDBusMessage::createMethodCall(kService, m_request, kRequest, QStringLiteral("Close")),
                       QDBus::Block, 3000);
            FollowRequest({});
        }
        const QString session = m_session;
        ForgetSession();
        if (!session.isEmpty()) {
            m_bus.call(QDBusMessage::createMethodCall(kService, session, kSession, QStringLiteral("Close")),
                       QDBus::Block, 3000);
        }
        m_step = Step::Idle;
    }

    QDBusConnection m_bus;
    std::shared_ptr<Shared> m_shared;
    QObject* m_context;
    QTimer* m_timer = nullptr;
    DBusSignalRelay* m_response = nullptr;
    DBusSignalRelay* m_activated = nullptr;
    DBusSignalRelay* m_changed = nullptr;
    DBusSignalRelay* m_closed = nullptr;
    Step m_step = Step::Idle;
    QString m_request;
    QString m_session;
    PortalShortcuts m_asked;
    int m_tokens = 0;
    bool m_stopped = false;
};

class PortalHotkeyService final : public GlobalHotkeyService {
public:
    explicit PortalHotkeyService(const std::string& busAddress)
        : m_bus(HotkeyBus(busAddress)), m_commands(MakeDesktopCommandHotkeyService(busAddress)),
          m_shared(std::make_shared<Shared>())
    {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<PortalShortcuts>();
        m_context = new QObject;
        m_client = std::make_shared<PortalClient>(m_bus, m_shared, m_context);
        // The client lives as long as the objects that call it, which go with the context.
        QObject::connect(m_context, &QObject::destroyed, [client = m_client] {});
        QCoreApplication* app = QCoreApplication::instance();
        if (app != nullptr) {
            m_context->moveToThread(app->thread());
        }
        OnGuiThread([client = m_client] { client->Start(); });
    }

    ~PortalHotkeyService() override
    {
        OnGuiThread([client = m_client] { client->Stop(); });
        m_context->deleteLater();
    }

    Result<int> Register(unsigned modifiers, unsigned long keysym, const std::string& action,
                         std::function<void()> callback) override
    {
        const std::string trigger = PortalTrigger(modifiers, keysym);
        if (trigger.empty() || trigger.back() == '+') {
            return Error("键盘上没有这个键", ErrorKind::Invalid);
        }
        if (!m_bus.isConnected()) {
            return Error("无法连接到会话总线", ErrorKind::Refused);
        }
        const std::string id = action.empty() ? "key-" + trigger : action;
        // The action's command too, for a desktop shortcut the user binds where the portal gives
        // the action no key.
        const Result<int> command = m_commands->Register(modifiers, keysym, id, callback);
        std::lock_guard lock(m_shared->mutex);
        const int handle = m_nextId++;
        m_shared->registrations[handle] = {id, trigger, std::move(callback),
                                           command.Ok() ? command.value : 0};
        m_shared->bindings[id] = {HotkeyBindingState::Waiting, {}};
        ScheduleBind();
        return handle;
    }

    void Unregister(int id) override
    {
        int command = 0;
        {
            std::lock_guard lock(m_shared->mutex);
            const auto it = m_shared->registrations.find(id);
            if (it == m_shared->registrations.end()) {
                return;
            }
            command = it->second.commandId;
            const std::string shortcut = it->second.id;
            m_shared->registrations.erase(it);
            bool held = false;
            for (const auto& [key, registration] : m_shared->registrations) {
                held = held || registration.id == shortcut;
            }
            if (!held) {
                m_shared->bindings.erase(shortcut);
            }
            ScheduleBind();
        }
        if (command != 0) {
            m_commands->Unregister(command);
        }
    }

    HotkeyDelivery Delivery() const override { return HotkeyDelivery::DesktopPortal; }

    std::optional<HotkeyBinding> BindingOf(const std::string& action) const override
    {
        std::lock_guard lock(m_shared->mutex);
        const auto it = m_shared->bindings.find(action);
        return it != m_shared->bindings.end() ? std::optional(it->second) : std::nullopt;
    }

private:
    void ScheduleBind()
    {
        OnGuiThread([client = m_client] { client->ScheduleBind(); });
    }

    // Runs `fn` on the GUI thread: at once there, else queued. The client outlives the queue,
    // held by the call.
    void OnGuiThread(std::function<void()> fn)
    {
        if (QThread::currentThread() == m_context->thread()) {
            fn();
        } else {
            QMetaObject::invokeMethod(m_context, std::move(fn), Qt::QueuedConnection);
        }
    }

    QDBusConnection m_bus;
    std::shared_ptr<GlobalHotkeyService> m_commands;
    std::shared_ptr<Shared> m_shared;
    QObject* m_context = nullptr;
    std::shared_ptr<PortalClient> m_client;
    int m_nextId = 1;
};

} // namespace

std::shared_ptr<GlobalHotkeyService> MakePortalHotkeyService(const std::string& busAddress)
{
    return std::make_shared<PortalHotkeyService>(busAddress);
}

unsigned PortalGlobalShortcutsVersion(const std::string& busAddress)
{
    QDBusConnection bus = HotkeyBus(busAddress);
    if (!bus.isConnected()) {
        return 0;
    }
    // The interface's version property: a portal without the interface answers with an error.
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kInterface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        LogInfo("no global shortcuts on the desktop portal", {{"error", reply.errorName().toStdString()}});
        return 0;
    }
    return reply.arguments().first().value<QDBusVariant>().variant().toUInt();
}

} // namespace tolvi
