// "在文件夹中显示" reaches the desktop's file manager over a session bus of the test's own: a
// file-manager service on its own thread and connection receives the page as one file URI.

#include "ui/manga/page_list_menu.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include <mutex>

namespace tolvi::manga {
namespace {

// The file manager's side of ShowItems(as uris, s startupId): what the desktop's service accepts.
class FileManagerPeer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    std::mutex Lock;
    QStringList Uris;
    QString StartupId;
    int Calls = 0;

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        std::lock_guard<std::mutex> hold(Lock);
        Uris = uris;
        StartupId = startupId;
        ++Calls;
    }
};

TEST(RevealTest, PageReachesTheFileManagerAsOneFileUri)
{
    // The bus's socket lies in a folder of the test's own, which goes after the bus, however the
    // test ends: a daemon that is killed leaves its socket behind.
    QTemporaryDir busFolder;
    ASSERT_TRUE(busFolder.isValid());
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
               QStringLiteral("--address=unix:path=") + busFolder.filePath(QStringLiteral("bus"))});
    ASSERT_TRUE(bus.waitForStarted(5000));
    ASSERT_TRUE(bus.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    // The program's own session bus connection is made at its first use, after this.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    QThread serving;
    auto* peer = new FileManagerPeer();
    peer->moveToThread(&serving);
    serving.start();
    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("file-manager"));
    ASSERT_TRUE(service.isConnected()) << service.lastError().message().toStdString();
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), peer,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    QTemporaryDir dir;
    const QString page = dir.path() + QStringLiteral("/第 1 话 #1.png");
    ShowInFileManager(page);
    {
        std::lock_guard<std::mutex> hold(peer->Lock);
        EXPECT_EQ(peer->Calls, 1);
        ASSERT_EQ(peer->Uris.size(), 1);
        EXPECT_EQ(QUrl(peer->Uris.front()).toLocalFile(), page);
        EXPECT_TRUE(peer->Uris.front().startsWith(QStringLiteral("file:///")));
        EXPECT_TRUE(peer->Uris.front().contains(QStringLiteral("%20")));
        EXPECT_TRUE(peer->Uris.front().contains(QStringLiteral("%23")));
    }

    service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    serving.quit();
    serving.wait();
    delete peer;
    bus.kill();
    bus.waitForFinished(5000);
}

} // namespace
} // namespace tolvi::manga

#include "reveal_test.moc"
