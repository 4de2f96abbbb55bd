/*
 * Builds and runs the settings dialogs for cloud translation keys, one OCR key pair and two local
 * model servers, most of them generated from static row tables. Dialogs are built once, kept in
 * maps by identifier, and later filled from a settings snapshot and shown; opening one before the
 * build returns false. Each edit goes straight to the global settings through a per-field
 * accessor, so closing has nothing to save. Closing runs a per-window hook, which may start a
 * status probe or refuse the close. Identifiers not handled here are passed on to the chat-model
 * dialogs.
 */
#include "ui/key/engine_key/engine_keys.h"

#include "core/background.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/text.h"
#include "ui/browser/open_url.h"
#include "ui/desc/desc.h"
#include "ui/key/chatgpt/chatgpt_key.h"
#include "ui/message/message.h"
#include "ui/screen/placement.h"
#include "ui/screen/screen.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <map>
#include <mutex>

namespace tolvi {

namespace {

using Field = std::string& (*)(UserConfig&);

// One cloud key dialog. One-field dialogs have no first field.
struct CloudRow {
    const char* id;
    const char* title;
    // Must be null exactly when the accessor for the first field is null: the layout code tests
    // the accessor and then reads this label without a check of its own.
    const char* firstLabel; // null for a one-field dialog
    const char* secondLabel;
    Field first;
    Field second;
    // A pointer to a member rather than the link itself, so the link is read from the dictionary
    // settings at the moment of the click.
    std::string DictInfoConfig::*tutorial;
    void (*test)();
    const char* usage;
    // Called through this pointer each time the dialog closes, so whatever the handoff holds at
    // that moment is what runs.
    Handoff<void()>* probe;
};

// The lambda captures nothing, so it converts to a plain function pointer. It returns a reference,
// which lets one accessor serve both for filling a field and for storing its text.
#define TOLVI_KEY(expr) [](UserConfig& c) -> std::string& { return c.expr; }

const std::vector<CloudRow>& CloudRows()
{
    // Built on first use and kept until the program ends, so row pointers and the strings they
    // hold stay valid for the dialogs.
    static const std::vector<CloudRow> rows = {
        {"aliyun", "阿里翻译设置 - 退出会自动保存", "SecretId:", "密钥:", TOLVI_KEY(AliyunAPI.Key),
         TOLVI_KEY(AliyunAPI.Secret), &DictInfoConfig::AliyunTutorial, &TestAliyunTrans,
         "https://usercenter2.aliyun.com/finance/expense-detail", &handoff::RefreshAliyunStatus},
        {"baidu", "百度翻译设置 - 退出会自动保存", "APP ID:", "密钥:", TOLVI_KEY(BaiduAPI.Key),
         TOLVI_KEY(BaiduAPI.Secret), &DictInfoConfig::BaiduTutorial, &TestBaiduTrans,
         "https://fanyi-api.baidu.com/product/11", &handoff::RefreshBaiduStatus},
        {"tencent", "腾讯翻译设置 - 退出会自动保存", "SecretId:", "SecretKey:", TOLVI_KEY(TencentAPI.Key),
         TOLVI_KEY(TencentAPI.Secret), &DictInfoConfig::TencentTutorial, &TestTencentTrans,
         "https://console.cloud.tencent.com/tmt", &handoff::RefreshTencentStatus},
        {"youdao", "有道翻译设置 - 退出会自动保存", "应用ID:", "应用秘钥:", TOLVI_KEY(YoudaoAPI.Key),
         TOLVI_KEY(YoudaoAPI.Secret), &DictInfoConfig::YoudaoTutorial, &TestYoudaoTrans,
         "https://ai.youdao.com/console/#/service-singleton/text-translation", &handoff::RefreshYoudaoStatus},
        {"huoshan", "火山翻译设置 - 退出会自动保存", "Access Key ID:", "Secret Access Key:",
         TOLVI_KEY(HuoshanAPI.Key), TOLVI_KEY(HuoshanAPI.Secret), &DictInfoConfig::HuoshanTutorial,
         &TestHuoshanTrans, "https://console.volcengine.com/translate/usage", &handoff::RefreshHuoshanStatus},
        {"caiyun", "彩云翻译设置 - 退出会自动保存", nullptr, "令牌:", nullptr, TOLVI_KEY(CaiyunAPI),
         &DictInfoConfig::CaiyunTutorial, &TestCaiyunTrans, "https://dashboard.caiyunapp.com/user/token/",
         &handoff::RefreshCaiyunStatus},
        {"xiaoniu", "小牛翻译设置 - 退出会自动保存", nullptr, "API-KEY:", nullptr, TOLVI_KEY(XiaoniuAPI),
         &DictInfoConfig::XiaoniuTutorial, &TestXiaoniuTrans, "https://niutrans.com/cloud/account_info/info",
         &handoff::RefreshXiaoniuStatus},
    };
    return rows;
}

// One model server dialog.
struct ServerRow {
    const char* id;
    const char* title;
    Field address;
    // Lives in the local settings record, unlike the address, which belongs to the user settings.
    std::string LocalYamlConfig::*launcher;
    // Used only in the example address shown under the field; it has no effect on the stored
    // address or on how the launcher is started.
    int port;
    const char* chooserTitle;
    const char* noLauncher;
};

const std::vector<ServerRow>& ServerRows()
{
    static const std::vector<ServerRow> rows = {
        {"llama", "llama翻译设置 - 退出会自动保存", TOLVI_KEY(LlamaApiAddr),
         &LocalYamlConfig::LlamaCommandPath, 8080, "选择llama启动器程序", "未关联llama启动器路径"},
        {"tgw", "text-generation-webui翻译设置 - 退出会自动保存", TOLVI_KEY(TgwApiAddr),
         &LocalYamlConfig::TgwCommandPath, 5000, "选择text_generation_webui启动器程序",
         "未关联text_generation_webui启动器路径"},
    };
    return rows;
}

#undef TOLVI_KEY

std::map<std::string, TransKeyDialog>& TransDialogs()
{
    // A std::map does not move its entries on insertion, so references to one dialog stay valid
    // while others are added. Indexing with an unknown identifier adds an entry.
    static std::map<std::string, TransKeyDialog> dialogs;
    return dialogs;
}

std::map<std::string, ServerKeyDialog>& ServerDialogs()
{
    static std::map<std::string, ServerKeyDialog> dialogs;
    return dialogs;
}

// Guards g_chooser, which is replaced and copied under this lock but called outside it.
std::mutex g_chooserMutex;
std::function<QString(const QString&)> g_chooser;

QString ButtonStyle()
{
    // The radius is worked out when the style text is made, so a later change of the screen rate
    // does not reach buttons that are already styled.
    const double radius = 6.66 * GetScreenRate();
    return QStringLiteral("QPushButton { background: #5B8FF9; color: #FFFFFF; border-radius: %1px; }"
                          "QPushButton:hover { background: #83AAF9; }"
                          "QPushButton:pressed { background: #4480F9; padding-left: 3px; padding-top: 3px; }")
        .arg(radius);
}

QString DialogStyle(bool withButtons)
{
    QString style =
        QStringLiteral("QWidget { font-family: \"%1\"; font-size: 9pt; color: #5B8FF9; background: "
                       "#FFFFFF; }"
                       "QLineEdit { background: transparent; border-width: 0; border-style: outset; "
                       "border-bottom: 2px solid #5B8FF9; }"
                       "QLineEdit:focus { border-bottom: 2px dashed #5B8FF9; }")
            .arg(AppFontFamily());
    if (withButtons) {
        // Button rules come after the general QWidget rule and are more specific, so buttons keep
        // their blue fill instead of the white background.
        style += ButtonStyle();
    }
    return style;
}

KeyWindow* CreateKeyWindow(const char* title, double w, double h, bool withButtons)
{
    // The window has no parent, so no other widget deletes it; closing it with default attributes
    // hides it, which lets the same window be shown again.
    auto* window = new KeyWindow;
    window->setWindowTitle(QString::fromUtf8(title));
    window->setFixedSize(CustomResize(w, h));
    window->setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
    window->setWindowIcon(AppIcon());
    window->setCursor(AppCursor());
    window->setStyleSheet(DialogStyle(withButtons));
    return window;
}

// A masked field with a toggle that shows its text.
QLineEdit* CreateKeyField(QWidget* parent, double x, double y, double w, double h)
{
    auto* edit = new QLineEdit(parent);
    edit->setGeometry(CustomSetGeometry(x, y, w, h));
    edit->setCursor(EditCursor());
    // Starts masked, matching the closed-eye icon set below. The toggle changes only the echo
    // mode, so the text stays as it is and nothing is stored.
    edit->setEchoMode(QLineEdit::Password);
    QAction* reveal = edit->addAction(Icon(QStringLiteral("close_eyes")), QLineEdit::TrailingPosition);
    reveal->setObjectName(QStringLiteral("reveal"));
    reveal->setToolTip(QStringLiteral("显示/隐藏"));
    QObject::connect(reveal, &QAction::triggered, edit, [edit, reveal] {
        // Holds the state before the click: a masked field gives true, so the text becomes
        // readable and the icon turns to the open eye.
        const bool hidden = edit->echoMode() == QLineEdit::Password;
        edit->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
        reveal->setIcon(Icon(hidden ? QStringLiteral("open_eyes") : QStringLiteral("close_eyes")));
    });
    return edit;
}

// Writes the setting on every change of the text, including setText calls made while a dialog is
// being filled. The field keeps what was typed and only the stored value is trimmed: typing " abc
// " stores "abc".
void StoreOnChange(QLineEdit* edit, Field field, bool address)
{
    QObject::connect(edit, &QLineEdit::textChanged, edit, [field, address](const QString& text) {
        const std::string value = address ? TrimAddress(text) : TrimKey(text);
        GlobalUserConfig.Update([&](UserConfig& c) { field(c) = value; });
    });
}

QPushButton* CreateLinkButton(QWidget* parent, const QString& text, double x, double y,
                              std::function<void()> click)
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(CustomSetGeometry(x, y, 60, 20));
    button->setCursor(HideCursor());
    // The button is the context of the connection, so the handler and all it captured go away with
    // the button.
    QObject::connect(button, &QPushButton::clicked, button, [click = std::move(click)] { click(); });
    return button;
}

QLabel* CreateLabel(QWidget* parent, const QString& text, double x, double y, double w, double h)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(CustomSetGeometry(x, y, w, h));
    return label;
}

void BuildCloudDialog(const CloudRow& row)
{
    TransKeyDialog& d = TransDialogs()[row.id];
    // The first accessor decides the whole layout: with two fields the window is 200 high and the
    // buttons sit at 150, with one field it is 140 high and they sit at 90.
    const bool two = row.first != nullptr;
    d.Window = CreateKeyWindow(row.title, 370, two ? 200 : 140, true);
    if (two) {
        CreateLabel(d.Window, QString::fromUtf8(row.firstLabel), 20, 20, 330, 20);
        d.SecretIDText = CreateKeyField(d.Window, 20, 40, 330, 25);
        StoreOnChange(d.SecretIDText, row.first, false);
        CreateLabel(d.Window, QString::fromUtf8(row.secondLabel), 20, 80, 330, 20);
        d.SecretKeyText = CreateKeyField(d.Window, 20, 100, 330, 25);
    } else {
        CreateLabel(d.Window, QString::fromUtf8(row.secondLabel), 20, 20, 330, 20);
        d.SecretKeyText = CreateKeyField(d.Window, 20, 40, 330, 25);
    }
    StoreOnChange(d.SecretKeyText, row.second, false);
    const double y = two ? 150 : 90;
    CreateLinkButton(d.Window, QStringLiteral("教程"), 65, y, [tutorial = row.tutorial] {
        OpenWebUrl(GlobalDictInfoConfig.Read([tutorial](const DictInfoConfig& c) { return c.*tutorial; }));
    });
    CreateLinkButton(d.Window, QStringLiteral("测试"), 155, y, row.test);
    CreateLinkButton(d.Window, QStringLiteral("查额度"), 245, y, [usage = row.usage] { OpenWebUrl(usage); });
    // Runs on every close, whether or not a key was changed, and returns true, so a cloud dialog
    // can't refuse to close. Only the probe pointer is captured, so the job does not touch the
    // dialog.
    d.Window->OnClose = [probe = row.probe] {
        RunBackground([probe] { (*probe)(); }, "status-probe");
        return true;
    };
}

// Stands apart from the table because it has no buttons, labels or close hook; placeholders name
// the two fields, and the window closes without a check.
void BuildBaiduOCRDialog()
{
    TransKeyDialog& d = TransDialogs()["baidu_ocr"];
    d.Window = CreateKeyWindow("百度OCR - 密钥编辑 - 退出会自动保存", 370, 95, false);
    d.SecretIDText = CreateKeyField(d.Window, 20, 10, 330, 25);
    d.SecretIDText->setPlaceholderText(QStringLiteral("API Key"));
    StoreOnChange(
        d.SecretIDText, [](UserConfig& c) -> std::string& { return c.OCR.Key; }, false);
    d.SecretKeyText = CreateKeyField(d.Window, 20, 45, 330, 25);
    d.SecretKeyText->setPlaceholderText(QStringLiteral("Secret Key"));
    StoreOnChange(
        d.SecretKeyText, [](UserConfig& c) -> std::string& { return c.OCR.Secret; }, false);
}

// Gives null for an identifier that is not a server row, which callers use both as a test and as
// their early exit. The comparison is by content, since one side is a std::string.
const ServerRow* FindServerRow(const std::string& id)
{
    for (const ServerRow& row : ServerRows()) {
        if (id == row.id) {
            return &row;
        }
    }
    return nullptr;
}

// Shows just the file name behind a slash, so "/opt/llm/run.sh" reads "/run.sh"; with no path
// stored, the button invites the user to choose one.
QString LauncherCaption(const std::string& path)
{
    if (path.empty()) {
        return QStringLiteral("点击关联模型启动器的位置");
    }
    return QStringLiteral("/") + QFileInfo(QString::fromStdString(path)).fileName();
}

void BuildServerDialog(const ServerRow& row)
{
    ServerKeyDialog& d = ServerDialogs()[row.id];
    d.Window = CreateKeyWindow(row.title, 400, 180, true);
    // The label reads as the program has always shown it.
    CreateLabel(d.Window, QStringLiteral("代理地址:"), 20, 10, 360, 20);
    d.ApiText = new QLineEdit(d.Window);
    d.ApiText->setGeometry(CustomSetGeometry(20, 30, 360, 25));
    d.ApiText->setCursor(EditCursor());
    StoreOnChange(d.ApiText, row.address, true);
    QLabel* example =
        CreateLabel(d.Window,
                    QStringLiteral("示例: %1")
                        .arg(QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(row.port)),
                    20, 60, 330, 20);
    example->setTextFormat(Qt::PlainText);
    example->setTextInteractionFlags(Qt::TextSelectableByMouse);
    CreateLabel(d.Window, QStringLiteral("关联启动器:"), 20, 100, 360, 20);
    // A copy owned by the click handlers, which run long after this function has returned.
    const std::string id = row.id;
    d.RunButton = CreateLinkButton(d.Window, QStringLiteral("运行"), 20, 130, [id] { ClickRunButton(id); });
    d.SetRunPathButton = new QPushButton(d.Window);
    d.SetRunPathButton->setGeometry(CustomSetGeometry(90, 130, 290, 20));
    d.SetRunPathButton->setCursor(HideCursor());
    // Set on the button itself so that it overrides the filled button style inherited from the
    // window.
    d.SetRunPathButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; color: #5B8FF9; font-size: 10pt; border: 1px solid "
        "#5B8FF9; border-radius: 3px; padding-left: 10px; text-align: left; }"));
    QObject::connect(d.SetRunPathButton, &QPushButton::clicked, d.SetRunPathButton,
                     [id] { ClickSetRunPathButton(id); });
    // Read once at build time. Opening the dialog does not refresh this caption; choosing a new
    // launcher does.
    d.SetRunPathButton->setText(LauncherCaption(
        GlobalLocalYamlConfig.Read([&row](const LocalYamlConfig& c) { return c.*row.launcher; })));
    d.Window->OnClose = [field = row.address] {
        const std::string addr =
            GlobalUserConfig.Read([field](const UserConfig& c) { return field(const_cast<UserConfig&>(c)); });
        if (addr.find("http://") == std::string::npos && addr.find("https://") == std::string::npos) {
            CreateMessageBox("修改错误", "无效的API接口地址");
            return false;
        }
        return true;
    };
}

void ShowDialog(QWidget* window)
{
    // A dialog that is already open stays where the user put it and is just brought to the front.
    // The active window has to be read before show, while it is still the window the dialog was
    // opened from.
    if (window->isHidden()) {
        // Over the settings window it is opened from.
        CentreOnScreenOf(window, QApplication::activeWindow());
    }
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

void KeyWindow::closeEvent(QCloseEvent* event)
{
    // A window without a hook closes freely. When the hook returns false, the ignored event keeps
    // the window open.
    if (OnClose && !OnClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

std::string TrimKey(const QString& text)
{
    return text.trimmed().toStdString();
}

std::string TrimAddress(const QString& text)
{
    return Strip(text.toStdString());
}

// An unknown identifier yields a new entry without a window instead of an error, so the caller
// must check the window before using it.
TransKeyDialog& TransKeyDialogOf(const std::string& id)
{
    return TransDialogs()[id];
}

ServerKeyDialog& ServerKeyDialogOf(const std::string& id)
{
    return ServerDialogs()[id];
}

void BuildKeyDialogs()
{
    // The first table row stands for the whole set: once its window exists, a second call does
    // nothing.
    if (!TransDialogs()["aliyun"].Window.isNull()) {
        return;
    }
    for (const CloudRow& row : CloudRows()) {
        BuildCloudDialog(row);
    }
    BuildBaiduOCRDialog();
    for (const ServerRow& row : ServerRows()) {
        BuildServerDialog(row);
    }
    BuildChatGPTKeyDialogs();
}

bool OpenKeyDialog(const std::string& id)
{
    // One snapshot fills all fields of a dialog, so the values belong together even though filling
    // the first field already triggers a store.
    const UserConfig c = GlobalUserConfig.Snapshot();
    for (const CloudRow& row : CloudRows()) {
        if (id != row.id) {
            continue;
        }
        TransKeyDialog& d = TransDialogs()[row.id];
        if (d.Window.isNull()) {
            return false;
        }
        // The accessors need a non-const record, so they get a scratch copy; nothing written to it
        // would reach the settings.
        UserConfig copy = c;
        if (row.first != nullptr) {
            d.SecretIDText->setText(QString::fromStdString(row.first(copy)));
        }
        d.SecretKeyText->setText(QString::fromStdString(row.second(copy)));
        ShowDialog(d.Window);
        return true;
    }
    if (id == "baidu_ocr") {
        TransKeyDialog& d = TransDialogs()[id];
        if (d.Window.isNull()) {
            return false;
        }
        d.SecretIDText->setText(QString::fromStdString(c.OCR.Key));
        d.SecretKeyText->setText(QString::fromStdString(c.OCR.Secret));
        ShowDialog(d.Window);
        return true;
    }
    if (const ServerRow* row = FindServerRow(id)) {
        ServerKeyDialog& d = ServerDialogs()[id];
        if (d.Window.isNull()) {
            return false;
        }
        UserConfig copy = c;
        d.ApiText->setText(QString::fromStdString(row->address(copy)));
        ShowDialog(d.Window);
        return true;
    }
    // Reached when neither table nor the OCR dialog matches; the result for an unknown identifier
    // is then up to the chat-model dialogs.
    return OpenChatGPTKeyDialog(id);
}

// Replaces the file dialog used for picking a launcher; an empty function brings the standard one
// back.
void SetLauncherChooser(std::function<QString(const QString& title)> chooser)
{
    std::lock_guard lock(g_chooserMutex);
    g_chooser = std::move(chooser);
}

void ClickSetRunPathButton(const std::string& id)
{
    const ServerRow* row = FindServerRow(id);
    if (row == nullptr) {
        return;
    }
    ServerKeyDialog& d = ServerDialogs()[id];
    std::function<QString(const QString&)> chooser;
    {
        // Copied under the lock and called after it is released, so a chooser may stay open for
        // long, or call SetLauncherChooser itself, without a deadlock.
        std::lock_guard lock(g_chooserMutex);
        chooser = g_chooser;
    }
    const QString title = QString::fromUtf8(row->chooserTitle);
    const QString path = chooser
                             ? chooser(title)
                             : QFileDialog::getOpenFileName(d.Window, title, QString(), QStringLiteral("*"));
    // A cancelled choice comes back empty and leaves the stored launcher untouched.
    if (path.isEmpty()) {
        return;
    }
    // Made absolute so that the launcher is still found when the program later runs from another
    // working directory.
    const std::string stored = QFileInfo(path).absoluteFilePath().toStdString();
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) { c.*row->launcher = stored; });
    // Checked because the button may have been destroyed while the chooser was open; the path is
    // stored either way.
    if (d.SetRunPathButton) {
        d.SetRunPathButton->setText(LauncherCaption(stored));
    }
}

// Starts the stored launcher and reports the first obstacle met: no path set, no such file, or a
// failed start. An unknown identifier is ignored.
void ClickRunButton(const std::string& id)
{
    const ServerRow* row = FindServerRow(id);
    if (row == nullptr) {
        return;
    }
    const std::string path =
        GlobalLocalYamlConfig.Read([row](const LocalYamlConfig& c) { return c.*row->launcher; });
    if (path.empty()) {
        CreateMessageBox("运行失败", row->noLauncher);
        return;
    }
    const QFileInfo info(QString::fromStdString(path));
    // The path was stored earlier and the file may have been moved since. The second test turns
    // away folders, which exist but can't be started.
    if (!info.exists() || !info.isFile()) {
        CreateMessageBox(QStringLiteral("运行失败"),
                         QStringLiteral("无效的路径:\n") + QString::fromStdString(path));
        return;
    }
    // The launcher is started as itself, never through a command line built from its name, so
    // blanks and shell characters in the name cannot run anything else. A script without the
    // execute bit goes to the shell as a file, not as text.
    const QString program = info.absoluteFilePath();
    // Becomes the working directory of the launcher, so relative paths inside a script resolve
    // next to the script.
    const QString folder = info.absolutePath();
    bool started = false;
    if (info.isExecutable()) {
        // Detached, so the server keeps running after this program exits. The result tells only
        // whether the process started; a server that fails later is not reported.
        started = QProcess::startDetached(program, {}, folder);
    } else {
        // The path travels as one list element, so "/opt/my llm/run.sh" reaches the shell as a
        // single argument despite the blank.
        started = QProcess::startDetached(QStringLiteral("/bin/sh"), {program}, folder);
    }
    if (!started) {
        CreateMessageBox(QStringLiteral("运行失败"), QStringLiteral("启动器无法启动:\n") + program);
    }
}

} // namespace tolvi
