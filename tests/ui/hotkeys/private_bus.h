#pragma once

// A session bus of one test (dbus-daemon with the test run's configuration: it starts no
// services) and the daemons a test runs on it, ended with the object.
//
//   test::PrivateBus bus;
//   ASSERT_TRUE(bus.Ready());
//   bus.Start("kglobalaccel5", {}, {"DISPLAY=" + display});
//   ASSERT_TRUE(bus.WaitForName("org.kde.kglobalaccel"));

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tolvi::test {

class PrivateBus {
public:
    PrivateBus()
    {
        auto daemon = std::make_unique<QProcess>();
        daemon->start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=" TOLVI_TEST_DATA "/../../tools/test-session-bus.conf"),
                       QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                       QStringLiteral("--print-address=1")});
        if (!daemon->waitForStarted(30000)) {
            return;
        }
        while (!daemon->canReadLine() && daemon->waitForReadyRead(30000)) {
        }
        m_address = QString::fromUtf8(daemon->readLine()).trimmed().toStdString();
        m_processes.push_back(std::move(daemon));
    }
    ~PrivateBus()
    {
        // The daemons first, the bus last; each one this object started, by its own process.
        for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
            (*it)->terminate();
            if (!(*it)->waitForFinished(10000)) {
                (*it)->kill();
                (*it)->waitForFinished(10000);
            }
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool Ready() const { return !m_address.empty(); }
    const std::string& Address() const { return m_address; }

    // The environment of a program on this bus: this process's, the bus and `extra` ("NAME=value").
    QProcessEnvironment Environment(const std::vector<std::string>& extra = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromStdString(m_address));
        for (const std::string& entry : extra) {
            const size_t equals = entry.find('=');
            env.insert(QString::fromStdString(entry.substr(0, equals)),
                       QString::fromStdString(entry.substr(equals + 1)));
        }
        return env;
    }

    // Starts a daemon on the bus; false when it could not start.
    bool Start(const QString& program, const QStringList& arguments, const std::vector<std::string>& env = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(Environment(env));
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(program, arguments);
        const bool started = process->waitForStarted(30000);
        m_processes.push_back(std::move(process));
        return started;
    }

    // A connection of this process to the bus.
    QDBusConnection Connect(const QString& name) const
    {
        const QString address = QString::fromStdString(m_address);
        return QDBusConnection::connectToBus(address, name + QLatin1Char('@') + address);
    }

    // Waits until a client owns `name` on the bus.
    bool WaitForName(const QString& name, std::chrono::seconds limit = std::chrono::seconds(60)) const
    {
        QDBusConnection probe = Connect(QStringLiteral("private-bus-probe"));
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (probe.isConnected() && probe.interface()->isServiceRegistered(name)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    std::string m_address;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace tolvi::test
