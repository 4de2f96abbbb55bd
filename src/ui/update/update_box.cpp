#include "ui/update/update_box.h"

#include "core/config/dict_info_config.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "core/platform/installation.h"
#include "core/platform/program_path.h"
#include "core/version.h"
#include "ui/message/message.h"
#include "ui/platform/desktop_session.h"
#include "ui/screen/placement.h"
#include "ui/screen/screen.h"
#include "ui/windows/end_process.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <filesystem>

namespace tolvi {

namespace {

QPointer<QMessageBox> g_updateBox;

// How long the offer waits for a window of the program to get the focus in a Wayland session.
constexpr int kActiveWindowWaitMs = 3000;

// GNOME's shell raises a window that opens without the focus only over the window that has it
// when it is a transient of that one; over another program's it stacks it below and shows a
// "… is ready" notification instead, which a new user does not find. In a Wayland session the
// offer therefore waits until a window of the program (the login window, just shown) has the
// focus, and opens as its transient.
void ShowOverActiveWindow(QMessageBox* box, int waitedMs)
{
    QWidget* active = QApplication::activeWindow();
    if ((active == nullptr || active == box) && waitedMs < kActiveWindowWaitMs) {
        QTimer::singleShot(50, box, [box, waitedMs] { ShowOverActiveWindow(box, waitedMs + 50); });
        return;
    }
    if (active != nullptr && active != box && active->windowHandle() != nullptr) {
        box->winId();
        box->windowHandle()->setTransientParent(active->windowHandle());
    }
    ShowMessageBoxWithoutFocus(box);
}

} // namespace

QMessageBox* UpdateMsgBox()
{
    return g_updateBox.data();
}

void CreateUpdateMsgBox()
{
    if (g_updateBox) {
        return;
    }
    const std::string message =
        GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.UpdateVersionMessageV2; });
    QMessageBox* box = MessageBox();
    box->setWindowTitle(QStringLiteral("检查版本更新"));
    box->setText(QString::fromStdString(message));
    QPushButton* update = box->addButton(QStringLiteral("更新"), QMessageBox::YesRole);
    QPushButton* ignore = box->addButton(QStringLiteral("忽略"), QMessageBox::NoRole);
    // "更新" ends the program at once: only a click or a key aimed at that button may press it,
    // never a Return or Space that was meant for the login window or for the box as a whole.
    box->setDefaultButton(ignore);
    box->setEscapeButton(ignore);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        // The message is 600 design pixels wide, so that it keeps its one line at any scale, but
        // never wider than Qt lets a message box be on this screen (its width less 480, at most
        // 1000 pixels): past that Qt cuts the box and breaks the text at any letter.
        const QRect area = AvailableAreaAt(QCursor::pos());
        const int boxLimit = area.width() <= 1024 ? area.width() : std::min(area.width() - 480, 1000);
        box->ensurePolished();
        label->ensurePolished();
        box->layout()->activate();
        const int margins = box->layout()->totalMinimumSize().width() - label->minimumSizeHint().width();
        label->setMinimumWidth(std::min(RoundHalfAway(600 * ScreenRate.load()), boxLimit - margins));
    }
    QObject::connect(update, &QPushButton::clicked, box, [] { ClickUpdateButton(); });
    g_updateBox = box;
}

bool ShouldOfferUpdate(std::string_view latest)
{
    return IsNewerVersion(latest, kAppVersion);
}

void UpdateVersion()
{
    const std::string latest =
        GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.LatestVersionV2; });
    if (!ShouldOfferUpdate(latest)) {
        return;
    }
    LogInfo("update offered", {{"latest", latest}});
    // It opens by itself while the user may be typing into the login window.
    if (CurrentDesktopSession().Wayland && UpdateMsgBox() != nullptr) {
        ShowOverActiveWindow(UpdateMsgBox(), 0);
        return;
    }
    ShowMessageBoxWithoutFocus(UpdateMsgBox());
}

std::string FindTerminalEmulator()
{
    return QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator")).toStdString();
}

namespace {

bool IsXterm(const std::string& terminal)
{
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(terminal, ec);
    const std::string name = (ec ? std::filesystem::path(terminal) : real).filename().string();
    return name == "xterm" || name == "uxterm" || name == "lxterm";
}

} // namespace

std::vector<std::string> UpdaterCommand(const std::string& installFolder, const std::string& terminal)
{
    std::vector<std::string> command = ProgramCommand(ResolveProgramPath(installFolder + "/Kestrune.exe"));
    if (terminal.empty()) {
        return command;
    }
    std::vector<std::string> head{terminal};
    if (IsXterm(terminal)) {
        head.insert(head.end(), {"-u8", "-fa", "Noto Sans Mono CJK SC", "-fs", "11"});
    }
    head.push_back("-e");
    command.insert(command.begin(), head.begin(), head.end());
    return command;
}

Error StartUpdater(const std::string& installFolder, const std::string& terminal)
{
    const std::string program = ResolveProgramPath(installFolder + "/Kestrune.exe");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(program, ec)) {
        return Error("未找到更新程序: " + program, ErrorKind::NotFound);
    }
    const std::vector<std::string> command = UpdaterCommand(installFolder, terminal);
    QStringList arguments;
    for (size_t i = 1; i < command.size(); ++i) {
        arguments << QString::fromStdString(command[i]);
    }
    QProcess process;
    process.setProgram(QString::fromStdString(command.front()));
    process.setArguments(arguments);
    process.setWorkingDirectory(QDir::currentPath());
    if (terminal.empty()) {
        process.setStandardInputFile(QProcess::nullDevice());
    }
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        return Error("启动更新程序失败: " + program);
    }
    LogInfo("updater started", {{"program", program}, {"pid", std::to_string(pid)}});
    return {};
}

void ClickUpdateButton()
{
    if (Error err = StartUpdater(InstallationFolder(), FindTerminalEmulator())) {
        LogError(err.Text());
    }
    EndProcessNow(0);
}

} // namespace tolvi
