// Hotkeys through the desktop: KDE's own shortcut daemon (kglobalaccel5) on a bus of the test,
// seeing the keys XTest types on the private X server, and the command a desktop binds
// (`TolviTranslator --action`) reaching the running program over its bus.

#include "core/config/user_config.h"
#include "fakes/scratch_folder.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/hotkeys/hotkey.h"
#include "ui/hotkeys/private_bus.h"
#include "ui/platform/global_hotkeys.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QProcess>

#include <gtest/gtest.h>

// Xlib's macros (None, Bool, ...) clash with the test framework and Qt: included last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace tolvi {
namespace {

using test::PumpUntil;

// KDE's key codes: Qt's key with its modifier bits.
constexpr int kCtrlD = static_cast<int>(Qt::CTRL) | static_cast<int>(Qt::Key_D);
constexpr int kCtrlJ = static_cast<int>(Qt::CTRL) | static_cast<int>(Qt::Key_J);

void TypeChord(KeySym modifier, KeySym key)
{
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, modifier), True, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), True, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), False, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, modifier), False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
}

// Types Ctrl+D every half second until `done` holds.
bool TypeUntil(const std::function<bool()>& done)
{
    auto next = std::chrono::steady_clock::now();
    return PumpUntil(
        [&] {
            if (std::chrono::steady_clock::now() >= next) {
                TypeChord(XK_Control_L, XK_d);
                next = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            }
            return done();
        },
        std::chrono::seconds(30));
}

// Pumps the GUI thread a little so that a stray callback would have arrived.
void Settle()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// KDE's shortcut daemon, as Plasma runs it, on a bus and in a home of the test; it grabs the
// keys it is given on the private X server.
class KdeShortcutDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.Ready());
        ASSERT_FALSE(home.Path().empty());
        const std::string h = home.Path().string();
        ASSERT_TRUE(bus.Start(QStringLiteral("kglobalaccel5"), {},
                              {"HOME=" + h, "XDG_CONFIG_HOME=" + h + "/.config", "XDG_RUNTIME_DIR=" + h,
                               "QT_QPA_PLATFORM=xcb", "XDG_SESSION_TYPE=x11", "XDG_CURRENT_DESKTOP=KDE"}));
        ASSERT_TRUE(bus.WaitForName(QStringLiteral("org.kde.kglobalaccel")));
    }

    // Another program's action holding `key` (Qt's key code with its modifiers), registered the
    // way KDE's client library does.
    QList<int> RivalTakes(int key)
    {
        qDBusRegisterMetaType<QList<int>>();
        QDBusConnection rival = bus.Connect(QStringLiteral("rival"));
        const QStringList actionId{QStringLiteral("rival-player"), QStringLiteral("pause"),
                                   QStringLiteral("Rival"), QStringLiteral("Pause")};
        auto call = [&](const QString& method, const QList<QVariant>& args) {
            QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"),
                                                            QStringLiteral("/kglobalaccel"),
                                                            QStringLiteral("org.kde.KGlobalAccel"), method);
            m.setArguments(args);
            return rival.call(m, QDBus::Block, 10000);
        };
        call(QStringLiteral("doRegister"), {actionId});
        const QDBusMessage set =
            call(QStringLiteral("setShortcut"),
                 {actionId, QVariant::fromValue(QList<int>{key}), QVariant::fromValue(6u)});
        QList<int> keys;
        if (!set.arguments().isEmpty()) {
            set.arguments().first().value<QDBusArgument>() >> keys;
        }
        return keys;
    }

    test::PrivateBus bus;
    testkit::ScratchFolder home{"tolvi-kde-home"};
};

TEST_F(KdeShortcutDaemon, APressTheDaemonSeesRunsTheActionUntilItIsLetGo)
{
    auto service = MakeKGlobalAccelHotkeyService(bus.Address());
    EXPECT_EQ(service->Delivery(), HotkeyDelivery::Direct);
    std::atomic<int> fired{0};
    Result<int> id = service->Register(kHotkeyControl, XK_d, "translate", [&] { ++fired; });
    ASSERT_TRUE(id.Ok()) << id.error.Text();
    // The daemon grabs the key on its own connection once it has the action: typed until seen.
    ASSERT_TRUE(TypeUntil([&] { return fired.load() > 0; }));
    // And again: every press runs it.
    const int seen = fired.load();
    ASSERT_TRUE(TypeUntil([&] { return fired.load() > seen; }));

    service->Unregister(id.value);
    Settle();
    const int before = fired.load();
    TypeChord(XK_Control_L, XK_d);
    Settle();
    EXPECT_EQ(fired.load(), before);
    // Let go, the key is free for another program.
    EXPECT_EQ(RivalTakes(kCtrlD), QList<int>{kCtrlD});
}

TEST_F(KdeShortcutDaemon, AKeyAnotherProgramHoldsIsRefusedAndShownSo)
{
    ASSERT_EQ(RivalTakes(kCtrlJ), QList<int>{kCtrlJ});
    auto service = MakeKGlobalAccelHotkeyService(bus.Address());
    const Result<int> refused = service->Register(kHotkeyControl, XK_j, "tts", [] {});
    ASSERT_FALSE(refused.Ok());
    EXPECT_EQ(refused.error.Text(), "桌面的其他快捷键已经占用了这个键位");

    SetGlobalHotkeyService(service);
    EXPECT_EQ(RegisterHotkey(
                  "Ctrl", "J", [] {}, "tts")
                  .Text(),
              "快捷键注册失败: 桌面的其他快捷键已经占用了这个键位");
    EXPECT_TRUE(HeldHotkeys().empty());
    // A free key is the program's.
    EXPECT_FALSE(RegisterHotkey(
        "Ctrl", "K", [] {}, "trans_mode"));
    ReleaseHotkeys();
    SetGlobalHotkeyService(nullptr);
}

// The program's command for a desktop shortcut, run as the desktop runs it.
struct ActionRun {
    int status = -1;
    QString error;
};

ActionRun RunActionCommand(const test::PrivateBus& bus, const std::filesystem::path& folder,
                           const QString& action)
{
    QProcess program;
    program.setProcessEnvironment(bus.Environment());
    program.setWorkingDirectory(QString::fromStdString(folder.string()));
    program.start(QStringLiteral(TOLVI_BINARY_DIR "/bin/TolviTranslator"),
                  {QStringLiteral("--action"), action});
    // Its reply comes from the GUI thread of this process: the loop keeps turning meanwhile.
    const bool ended =
        PumpUntil([&] { return program.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
            QString::fromUtf8(program.readAllStandardError())};
}

TEST(DesktopCommandHotkeys, TheActionCommandReachesTheRunningProgramAndStartsNoOther)
{
    test::PrivateBus bus;
    ASSERT_TRUE(bus.Ready());
    testkit::ScratchFolder folder("tolvi-action-command");
    ASSERT_FALSE(folder.Path().empty());

    auto service = MakeDesktopCommandHotkeyService(bus.Address());
    EXPECT_EQ(service->Delivery(), HotkeyDelivery::DesktopCommand);
    std::atomic<int> translated{0};
    const Result<int> id = service->Register(kHotkeyControl, XK_d, "translate", [&] { ++translated; });
    ASSERT_TRUE(id.Ok()) << id.error.Text();

    EXPECT_EQ(RunActionCommand(bus, folder.Path(), QStringLiteral("translate")).status, 0);
    EXPECT_TRUE(PumpUntil([&] { return translated.load() == 1; }));
    // An action whose hotkey is off runs nothing, and says so.
    const ActionRun off = RunActionCommand(bus, folder.Path(), QStringLiteral("tts"));
    EXPECT_EQ(off.status, 2);
    EXPECT_TRUE(off.error.contains(QStringLiteral("没有开启"))) << off.error.toStdString();

    // A second program cannot take the name: its hotkeys are refused rather than shown as on.
    auto second = MakeDesktopCommandHotkeyService(bus.Address());
    EXPECT_EQ(second->Register(kHotkeyControl, XK_d, "translate", [] {}).error.Text(),
              "无法在会话总线上接收桌面的快捷键命令");
    second.reset();

    service->Unregister(id.value);
    EXPECT_EQ(RunActionCommand(bus, folder.Path(), QStringLiteral("translate")).status, 2);
    service.reset();
    // With no program running the command starts none.
    const ActionRun none = RunActionCommand(bus, folder.Path(), QStringLiteral("translate"));
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.error.contains(QStringLiteral("没有在运行"))) << none.error.toStdString();
    EXPECT_EQ(translated.load(), 1);
    // None of the commands did a start-up: no logs, settings or store in its folder.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

} // namespace
} // namespace tolvi
