// The child side of the first-start tests: the start of the program as main makes it (the login
// window, the update offer, the build of the later windows after the first paint, the auto-login),
// on the desktop in DISPLAY, in the working folder the parent chose, from the installation the
// parent laid out (this program with a stand-in updater beside it). What the parent needs to see
// is printed as lines "= <what> <name=value...>".

#include "first_start_scenes.h"

#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/http/http.h"
#include "fakes/test_server.h"
#include "start_up.h"
#include "ui/foundation/gui_test_util.h"
#include "ui/login/login.h"
#include "ui/login/session.h"
#include "ui/message/message.h"
#include "ui/mode/mode.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"
#include "ui/translation/translation.h"
#include "ui/update/update_box.h"
#include "ui/windows/handoff.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSocketNotifier>
#include <QSplashScreen>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace tolvi::first_start_test {
namespace {

// Arguments "--name=value" and "--name".
std::map<std::string, std::string> Options(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            continue;
        }
        const size_t equals = arg.find('=');
        options[arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2)] =
            equals == std::string::npos ? std::string() : arg.substr(equals + 1);
    }
    return options;
}

void Say(const std::string& line)
{
    std::printf("= %s\n", line.c_str());
    std::fflush(stdout);
}

std::string RectText(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + "," + std::to_string(r.width()) + "," +
           std::to_string(r.height());
}

// The name a window has in the lines.
std::string NameOf(const QWidget* window)
{
    if (window == nullptr) {
        return "none";
    }
    if (window == GlobalLogin().Window) {
        return "login";
    }
    if (window == UpdateMsgBox()) {
        return "box";
    }
    if (window == GlobalTranslation().Window) {
        return "translation";
    }
    if (window == GlobalMode().Window) {
        return "mode";
    }
    if (const auto* box = qobject_cast<const QMessageBox*>(window)) {
        return "box:" + box->windowTitle().toStdString();
    }
    return window->metaObject()->className();
}

std::string FocusName()
{
    const QWidget* focus = QApplication::focusWidget();
    const Login& login = GlobalLogin();
    if (focus == nullptr) {
        return "none";
    }
    if (focus == login.UserText) {
        return "account";
    }
    if (focus == login.PasswordText) {
        return "password";
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(focus)) {
        return "button:" + button->text().toStdString();
    }
    return focus->metaObject()->className();
}

// Every window that has painted since the start.
QSet<const QObject*> g_painted;

class PaintSeen : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            g_painted.insert(watched);
        }
        return false;
    }
};

// The windows that show, by name.
std::string ShownWindows()
{
    std::string shown;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            shown += (shown.empty() ? "" : ";") + NameOf(window);
        }
    }
    return shown;
}

// What the parent reads to know where things stand.
void SayState()
{
    const Login& login = GlobalLogin();
    QMessageBox* box = UpdateMsgBox();
    std::string line = "state active=" + NameOf(QApplication::activeWindow()) + " focus=" + FocusName();
    line += " login=" + std::to_string(login.Window->isVisible() ? login.Window->winId() : 0);
    line += " box=" + std::to_string(box->isVisible() ? box->winId() : 0);
    line += " boxframe=" + RectText(box->frameGeometry());
    line += " boxat=" + RectText(box->geometry());
    line += " loginframe=" + RectText(login.Window->frameGeometry());
    for (const QWidget* window :
         {static_cast<QWidget*>(GlobalTranslation().Window), static_cast<QWidget*>(GlobalMode().Window)}) {
        if (window != nullptr && window->isVisible()) {
            line += " " + NameOf(window) + "=" + RectText(window->frameGeometry());
            line += " " + NameOf(window) + "win=" + std::to_string(window->winId());
        }
    }
    line += " shown=" + ShownWindows();
    // The splash's own window, for the parent to ask the server whether it is on the screen.
    if (const QWidget* splash = login.LoginSplashScreen.data();
        splash != nullptr && splash->internalWinId() != 0) {
        line += " splash=" + std::to_string(splash->internalWinId());
    }
    // The middle of each button in the box, as the box draws it.
    for (QAbstractButton* button : box->buttons()) {
        const QPoint centre = button->mapTo(box, button->rect().center());
        line += " " + std::string(button->text() == QStringLiteral("忽略") ? "ignore" : "update") + "=" +
                std::to_string(centre.x()) + "," + std::to_string(centre.y());
    }
    Say(line);
}

// With TOLVI_SHOT_DIR set, the whole desktop is saved as `<name>.png` there, every screen at its
// place.
void Shot(const std::string& name)
{
    const QString dir = qEnvironmentVariable("TOLVI_SHOT_DIR");
    if (!dir.isEmpty()) {
        QApplication::sync();
        QRect all;
        for (const QScreen* screen : QGuiApplication::screens()) {
            all |= screen->geometry();
        }
        QImage desk(all.size(), QImage::Format_RGB32);
        desk.fill(Qt::black);
        QPainter painter(&desk);
        for (QScreen* screen : QGuiApplication::screens()) {
            painter.drawPixmap(screen->geometry().topLeft() - all.topLeft(), screen->grabWindow(0));
        }
        painter.end();
        desk.save(dir + "/" + QString::fromStdString(name) + ".png");
    }
    Say("shot " + name);
}

// The parent's commands, one a line on standard input; its end quits.
class Commands : public QObject {
public:
    Commands() : m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { Read(); });
    }

private:
    void Read()
    {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            m_notifier.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
            const std::string command = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            if (command == "state") {
                SayState();
            } else if (command.rfind("shot ", 0) == 0) {
                Shot(command.substr(5));
            } else if (command == "quit") {
                QCoreApplication::quit();
            }
        }
    }

    QSocketNotifier m_notifier;
    std::string m_pending;
};

// The account service's login, renewal and settings routes, for a login that succeeds.
std::unique_ptr<testkit::TestServer> StartAccountService()
{
    auto server = std::make_unique<testkit::TestServer>();
    const auto reply = [](const std::string& result) {
        return [result](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"Code":0,"Status":"ok","RequestID":"1","Message":"","Result":)" + result +
                                "}",
                            "application/json");
        };
    };
    server->Post("/refresh_token", reply(R"({"User":"tester","Token":"t1","RefreshToken":"r2"})"));
    server->Post("/login", reply(R"({"User":"tester","Token":"t1","RefreshToken":"r2"})"));
    server->Post("/get_config", reply(R"({"Config":"{}"})"));
    server->Start();
    GlobalDictInfoConfig.Update([&server](DictInfoConfig& c) {
        c.TolviRefreshToken = server->Url("/refresh_token");
        c.TolviLogin = server->Url("/login");
        c.TolviGetConfig = server->Url("/get_config");
    });
    return server;
}

// The start as main makes it, from the login window on.
int StartScene(const std::map<std::string, std::string>& options)
{
    const auto option = [&options](const char* name) {
        const auto it = options.find(name);
        return it == options.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    };
    const bool autoLogin = option("autologin").has_value();
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
        c.User = option("user").value_or("");
        c.Password = option("password").value_or("");
        c.AutoLogin = autoLogin;
        if (autoLogin) {
            c.RefreshToken = "r1";
            // Without a kept mode the login opens the mode choice.
            c.ModeKeepChoose = option("choose") ? "" : "real-time";
        }
        if (const auto at = option("translation")) {
            std::sscanf(at->c_str(), "%ld,%ld", &c.TranslationUICoordinate.X, &c.TranslationUICoordinate.Y);
            c.TranslationUICoordinate.W = 800;
        }
    });
    // No config centre: its table names a newer version, and no login service answers but the
    // one of an auto-login.
    GlobalDictInfoConfig.Update([](DictInfoConfig& c) {
        c.LatestVersionV2 = "9.9.9";
        c.UpdateVersionMessageV2 = "本地测试版本 9.9.9: 由当前构建生成的更新包";
    });
    std::unique_ptr<testkit::TestServer> service =
        autoLogin || option("service") ? StartAccountService() : nullptr;
    if (option("service")) {
        GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.ModeKeepChoose = "real-time"; });
    }

    PaintSeen paints;
    QCoreApplication::instance()->installEventFilter(&paints);
    Commands commands;

    // The working window the login opens; the program builds it once the login window is drawn.
    Translation& t = GlobalTranslation();
    t.UI();
    handoff::TranslationWindow.Set([]() -> QWidget* { return GlobalTranslation().Window; });
    handoff::ShowTranslationWindow.Set([] { GlobalTranslation().Window->show(); });

    GlobalMode().UI();
    handoff::ShowModeWindow.Set([] {
        GlobalMode().Window->show();
        GlobalMode().Window->activateWindow();
    });

    // What shows, and which window is active, when a box opens.
    SetMessageBoxShownHook([](QMessageBox* box) {
        Say("opened " + NameOf(box) + " at=" + RectText(box->frameGeometry()) +
            " active=" + NameOf(QApplication::activeWindow()) + " shown=" + ShownWindows());
    });
    CreateUpdateMsgBox();
    Login& login = GlobalLogin();
    login.UI();
    QObject::connect(login.LoginButton, &QPushButton::clicked, [&login] {
        Say("login user=" + login.UserText->text().toStdString() +
            " password=" + login.PasswordText->text().toStdString());
    });
    ShowLoginWindowAtStart();
    // The build of the later windows as a first start makes it: a second and more of pictures
    // written and windows built, while nothing else is handled.
    RunOnceShownWindowsPainted(login.Window, [] {
        bool all = true;
        for (const QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->windowType() != Qt::SplashScreen &&
                !g_painted.contains(window)) {
                all = false;
            }
        }
        Say(std::string("build painted=") + (all ? "1" : "0"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    });
    if (autoLogin) {
        StartAutoLogin(&UpdateVersion);
    } else {
        UpdateVersion();
    }
    Say("started");
    QApplication::exec();
    return 0;
}

} // namespace

bool IsScene(int argc, char** argv)
{
    return Options(argc, argv).count("scene") != 0;
}

int RunScene(int argc, char** argv)
{
    const std::map<std::string, std::string> options = Options(argc, argv);
    // Without a terminal the updater is started as it stands: the stand-in beside this program.
    qputenv("PATH", "");
    HttpGlobalInit();
    SetQtAttributes();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    GetScreenRate();
    GetCombinedScreenBounds();
    LoadFonts();
    InitStaticImages();
    InitMessageBoxes();
    CreateSignalObject();
    if (options.at("scene") == "start") {
        return StartScene(options);
    }
    return 2;
}

} // namespace tolvi::first_start_test
