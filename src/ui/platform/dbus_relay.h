#pragma once

// Small receivers for the D-Bus facilities of the hotkey services: QtDBus delivers signals and
// method calls only to slots, and these hand them on to a function. Each lives on the thread
// of the Qt application, so what they run is on the GUI thread.

#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>

namespace tolvi {

// Receives any D-Bus signal it is connected to.
class DBusSignalRelay : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(DBusSignalRelay)

public:
    explicit DBusSignalRelay(std::function<void(const QDBusMessage&)> handler) : m_handler(std::move(handler))
    {
    }

public slots:
    void Relay(const QDBusMessage& message) { m_handler(message); }

private:
    std::function<void(const QDBusMessage&)> m_handler;
};

// The object the running program exports for `--action`: RunAction(name) → handled.
class DBusActionTarget : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(DBusActionTarget)
    Q_CLASSINFO("D-Bus Interface", "org.tolvi.TolviTranslator.Hotkeys")

public:
    explicit DBusActionTarget(std::function<bool(const QString&, const QDBusMessage&)> handler)
        : m_handler(std::move(handler))
    {
    }

public slots:
    Q_SCRIPTABLE bool RunAction(const QString& name, const QDBusMessage& message)
    {
        return m_handler(name, message);
    }

private:
    std::function<bool(const QString&, const QDBusMessage&)> m_handler;
};

} // namespace tolvi

#include <QDBusConnection>

#include <string>

namespace tolvi {

// The session bus, or the bus at `address` (a test's own) under a connection named after it.
inline QDBusConnection HotkeyBus(const std::string& address)
{
    if (address.empty()) {
        return QDBusConnection::sessionBus();
    }
    const QString text = QString::fromStdString(address);
    return QDBusConnection::connectToBus(text, QStringLiteral("tolvi-hotkeys:") + text);
}

} // namespace tolvi
