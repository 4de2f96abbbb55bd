// The child side of the desktop tests: one start of the windows on the display in DISPLAY, in the
// working folder the parent chose, as the program starts them. A scene prints what the X server
// holds as lines "= <name> <numbers...>" and ends; the next start reads the settings it saved.

#include "scenes.h"

#include "../foundation/gui_test_util.h"
#include "core/config/local_yaml_config.h"
#include "core/model/flags.h"
#include "core/platform/child_process.h"
#include "fakes/private_display.h"
#include "ui/login/login.h"
#include "ui/manga/manga.h"
#include "ui/manga/style/style_panels.h"
#include "ui/message/message.h"
#include "ui/progress_bar/progress_bar.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"
#include "ui/translation/translation.h"
#include "ui/windows/handoff.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolvi::screens_test {
namespace {

using test::PumpUntil;

// Arguments "--name=value".
std::map<std::string, std::string> Options(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            options[arg.substr(2, arg.find('=') - 2)] = arg.substr(arg.find('=') + 1);
        }
    }
    return options;
}

std::optional<QPoint> PointOption(const std::map<std::string, std::string>& options, const std::string& name)
{
    const auto it = options.find(name);
    int x = 0;
    int y = 0;
    if (it == options.end() || std::sscanf(it->second.c_str(), "%d,%d", &x, &y) != 2) {
        return std::nullopt;
    }
    return QPoint(x, y);
}

void PrintNumbers(const char* name, const std::vector<int>& numbers)
{
    std::string line = std::string("= ") + name;
    for (const int n : numbers) {
        line += " " + std::to_string(n);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void Print(const char* name, const QRect& r)
{
    PrintNumbers(name, {r.x(), r.y(), r.width(), r.height()});
}

// Where the X server holds a window, whatever Qt believes.
QRect ServerGeometry(const QWidget& window)
{
    const test::WindowPlace p = test::ServerPlace({}, window.winId());
    return {p.X, p.Y, p.W, p.H};
}

bool Exposed(const QWidget& window)
{
    return window.isVisible() && window.windowHandle() != nullptr && window.windowHandle()->isExposed();
}

// Shown, and standing where Qt put it.
bool Settled(const QWidget& window)
{
    return Exposed(window) && ServerGeometry(window).topLeft() == window.geometry().topLeft();
}

// With TOLVI_SHOT_DIR set, the whole desktop is saved as `<name>.png` there, every screen at its
// place.
void Shot(const std::map<std::string, std::string>& options)
{
    const QString dir = qEnvironmentVariable("TOLVI_SHOT_DIR");
    const auto name = options.find("shot");
    if (dir.isEmpty() || name == options.end()) {
        return;
    }
    // What was shown last has to reach the server's picture first.
    QApplication::sync();
    PumpUntil([until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500)] {
        return std::chrono::steady_clock::now() > until;
    });
    const ScreenBounds all = CombinedScreenBounds();
    QImage desk(all.Right - all.Left + 1, all.Bottom - all.Top + 1, QImage::Format_RGB32);
    desk.fill(Qt::black);
    QPainter painter(&desk);
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        painter.drawPixmap(g.topLeft() - QPoint(all.Left, all.Top), screen->grabWindow(0));
    }
    painter.end();
    desk.save(dir + "/" + QString::fromStdString(name->second) + ".png");
}

// The translation window as the program builds it after the login window, shown.
TranslationWindow* ShowTranslationWindow()
{
    GlobalLogin().UI();
    Translation& t = GlobalTranslation();
    t.UI();
    handoff::TranslationWindow.Set([]() -> QWidget* { return GlobalTranslation().Window; });
    t.Window->show();
    // Qt and the server agree on its place (a window manager's frame at 0,0 must not fool Qt).
    PrintNumbers("settled", {PumpUntil([&] { return Settled(*t.Window); })});
    return static_cast<TranslationWindow*>(t.Window.data());
}

// A drag of the window toward `to` with the left button, through its mouse handlers.
void Drag(QMainWindow* window, QPoint to)
{
    const QPoint grip(10, 10);
    const QPoint from = window->mapToGlobal(grip);
    QMouseEvent press(QEvent::MouseButtonPress, grip, from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    const QPoint at = from + (to - window->pos());
    QMouseEvent move(QEvent::MouseMove, window->mapFromGlobal(at), at, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(window, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, window->mapFromGlobal(at), at, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
    PumpUntil([&] { return Settled(*window); });
}

// The translation window comes back from the stored settings, is dragged on request and quit.
// A box raised by a background task while the pointer stands at --pointer; prints "box" (its
// frame as the window manager put it) and takes the picture.
void RaiseBox(const std::map<std::string, std::string>& options, const char* title, const char* text)
{
    if (const std::optional<QPoint> pointer = PointOption(options, "pointer")) {
        QCursor::setPos(*pointer);
    }
    std::thread([title, text] { CreateMessageBox(title, text); }).join();
    QMessageBox* box = SharedMessageBox();
    PumpUntil([&] { return Exposed(*box); });
    Print("box", box->frameGeometry());
    Shot(options);
}

// Prints "restored" (the place it came back at), "dragged" (after the drag) and "row" (the left
// edge of the first button, the right edge of the last, the window's width).
int TranslationScene(const std::map<std::string, std::string>& options)
{
    Translation& t = GlobalTranslation();
    ShowTranslationWindow();
    Print("restored", ServerGeometry(*t.Window));
    if (const std::optional<QPoint> to = PointOption(options, "drag")) {
        Drag(t.Window, *to);
        Print("dragged", ServerGeometry(*t.Window));
    }
    MouseEnterEvent();
    PrintNumbers("row", {t.TransButton->x(), t.QuitButton->geometry().right(), t.Window->width()});
    Shot(options);
    Quit();
    return 0;
}

// The workbench opened from the translation window, which stands where --drag puts it, then a
// box raised by a background task while the pointer is on another screen. Prints "opener",
// "workbench" and "box" (the frames as the window manager put them).
int MangaScene(const std::map<std::string, std::string>& options)
{
    Translation& t = GlobalTranslation();
    ShowTranslationWindow();
    if (const std::optional<QPoint> to = PointOption(options, "drag")) {
        Drag(t.Window, *to);
    }
    Print("opener", ServerGeometry(*t.Window));
    GlobalProgressBar()->UI();
    manga::Init();
    manga::InitStylePanels();
    QWidget* workbench = manga::GlobalManga().Window;
    // The comic button: the workbench opens, the translation window steps aside.
    manga::ShowMangaWindow(t.Window);
    t.Window->hide();
    PumpUntil([&] { return Exposed(*workbench) && QApplication::activeWindow() == workbench; });
    Print("workbench", workbench->frameGeometry());

    RaiseBox(options, "识别失败", "未识别到文字内容");
    return 0;
}

// A box raised while no window of the program is active yet (a start-up box, shown as the window
// manager takes on the login window): it opens on the screen of the window that shows, not under
// the pointer. The window stands at --at; prints "window" and "box".
int StartBoxScene(const std::map<std::string, std::string>& options)
{
    QWidget window;
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.resize(500, 560);
    window.move(PointOption(options, "at").value_or(QPoint()));
    window.show();
    PumpUntil([&] { return Exposed(window); });
    Print("window", window.frameGeometry());
    RaiseBox(options, "检查版本更新", "本地测试版本");
    return 0;
}

// The start as the program makes it: the login window shows and the update box right after it,
// before the window manager has mapped the window. Prints "window" and "box".
int LoginBoxScene(const std::map<std::string, std::string>& options)
{
    GlobalLogin().UI();
    ShowLoginWindowAtStart();
    RaiseBox(options, "检查版本更新", "本地测试版本");
    PumpUntil([] { return Exposed(*GlobalLogin().Window); });
    Print("window", GlobalLogin().Window->frameGeometry());
    return 0;
}

// The screens are measured again when the one screen changes its mode. Prints "before" and
// "after" (the union of the screens) and "moved" (a window dragged far off afterwards).
int FollowScene(const std::map<std::string, std::string>& options)
{
    const auto mode = options.find("mode");
    if (mode == options.end()) {
        return 2;
    }
    const ScreenBounds before = CombinedScreenBounds();
    PrintNumbers("before", {before.Left, before.Top, before.Right, before.Bottom});
    // The virtual server's one output takes a mode it did not offer yet.
    int w = 0;
    int h = 0;
    std::sscanf(mode->second.c_str(), "%dx%d", &w, &h);
    const std::string name = mode->second;
    const std::vector<std::vector<std::string>> commands = {
        {"/usr/bin/xrandr", "--newmode", name, "100", std::to_string(w), std::to_string(w + 1),
         std::to_string(w + 2), std::to_string(w + 3), std::to_string(h), std::to_string(h + 1),
         std::to_string(h + 2), std::to_string(h + 3)},
        {"/usr/bin/xrandr", "--addmode", "screen", name},
        {"/usr/bin/xrandr", "--output", "screen", "--mode", name},
    };
    for (const auto& command : commands) {
        auto started = ChildProcess::Start(command);
        if (!started.Ok() || started.value->Wait() != 0) {
            return 3;
        }
    }
    PumpUntil([&] { return CombinedScreens() == std::vector<QRect>{QRect(0, 0, w, h)}; });
    const ScreenBounds after = CombinedScreenBounds();
    PrintNumbers("after", {after.Left, after.Top, after.Right, after.Bottom});
    QWidget window;
    window.resize(600, 120);
    QWidgetSafeMove(&window, QPoint(9000, 9000));
    Print("moved", window.geometry());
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
    qputenv("QT_QPA_PLATFORM", "xcb");
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    GetScreenRate();
    GetCombinedScreenBounds();
    for (const QRect& screen : CombinedScreens()) {
        Print("screen", screen);
    }
    InitStaticImages();
    InitMessageBoxes();
    CreateSignalObject();
    if (ReadLocalYamlConfig(kLocalYamlConfigPath)) {
        return 4;
    }
    const std::string scene = options.at("scene");
    if (scene == "translation") {
        return TranslationScene(options);
    }
    if (scene == "manga") {
        return MangaScene(options);
    }
    if (scene == "follow") {
        return FollowScene(options);
    }
    if (scene == "startbox") {
        return StartBoxScene(options);
    }
    if (scene == "loginbox") {
        return LoginBoxScene(options);
    }
    return 2;
}

} // namespace tolvi::screens_test
