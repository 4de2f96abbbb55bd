// The recognition page area (实时翻译 → 识别设定): the common recognition settings, and the
// online OCR, local OCR and Baidu OCR pages with their mutually exclusive source switches, the
// node probe and the local OCR program's run button and status line.

#include "core/background.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/http/http.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "core/platform/program_path.h"
#include "core/redact.h"
#include "ui/browser/open_url.h"
#include "ui/message/message.h"
#include "ui/offline_model/offline_model.h"
#include "ui/screen/screen.h"
#include "ui/setting/setting.h"
#include "ui/setting/setting_internal.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>

namespace tolvi {

namespace {

// The shown text carries the time, so the plain node name is kept under a role of its own. It is
// one above Qt::UserRole because addItem stores its second argument, here the index, under that
// one.
constexpr int kNodeNameRole = Qt::UserRole + 1;
// Both the caption of the first entry and the name ChangeOnlineOCRNodeInfo compares with; it
// stands for the service's own address and is not put in the node map.
constexpr const char* kAutoNode = "自动选择";
constexpr const char* kOfflineOCRBase = "使用本地OCR, 使用前请先运行";
constexpr int kStatusLoopMs = 3000;

// Probe rounds run on background threads and a new request may come while one is running; this
// flag lets one round through at a time.
std::atomic<bool> g_probeRunning{false};

std::string DictLink(std::string DictInfoConfig::*field)
{
    return GlobalDictInfoConfig.Read([field](const DictInfoConfig& c) { return c.*field; });
}

QPushButton* CreateTutorialButton(QWidget* page, std::string DictInfoConfig::*link)
{
    QPushButton* button = CreateButton(page, QStringLiteral("详细教程"), 590, 20, 80, 25);
    button->setCursor(QuestionCursor());
    QObject::connect(button, &QPushButton::clicked, button, [link] { OpenWebUrl(DictLink(link)); });
    return button;
}

// The program file of the local OCR: the configured command with ".cmd" turned into ".exe".
// The rename the Windows program does here is left out: on this platform the start script and
// the program live side by side, and replacing one by the other would break the installation.
bool OfflineOCRProgramExists()
{
    std::string exe = GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.OCRCommandPath; });
    // Every ".cmd" in the path is replaced, so "ocr/start.cmd" becomes "ocr/start.exe"; a path
    // without it is checked as it stands. The search goes on 4 characters later, past the text
    // just put in.
    for (size_t pos = exe.find(".cmd"); pos != std::string::npos; pos = exe.find(".cmd", pos + 4)) {
        exe.replace(pos, 4, ".exe");
    }
    return ProgramFileExists(exe);
}

// Appends one entry, so it must run on the GUI thread; the probe round sends it there through
// RunOnGui. A node with a time reads like "name  0.13s" in green, one without is marked
// unavailable in red.
void AddNodeEntry(const std::string& name, const std::optional<double>& seconds, bool select)
{
    Setting& s = GlobalSetting();
    QComboBox* box = s.NodeInfoBox;
    if (box == nullptr) {
        return;
    }
    const QString qname = QString::fromStdString(name);
    const QString text = seconds ? QStringLiteral("%1  %2s").arg(qname).arg(*seconds, 0, 'f', 2)
                                 : QStringLiteral("%1  不可用").arg(qname);
    const int index = box->count();
    box->addItem(text, index);
    box->setItemData(index, qname, kNodeNameRole);
    box->setItemData(index, QColor(seconds ? Qt::darkGreen : Qt::red), Qt::ForegroundRole);
    if (select) {
        // This does not emit activated, the signal the node box listens to, so selecting the
        // stored node here does not write NodeURL again.
        box->setCurrentIndex(index);
    }
}

// One timed GET of a node; the time in seconds, or nothing on a transport failure. Failures are
// logged; a time-out only when `logTimeout` (the automatic entry).
std::optional<double> ProbeNode(const std::string& url, const std::string& serverName,
                                const HttpClient& client, bool logTimeout)
{
    const auto start = std::chrono::steady_clock::now();
    const Result<std::string> reply = SkipTlsGet(url, client, serverName);
    if (reply.error) {
        const bool timeout =
            reply.error.Kind() == ErrorKind::Timeout || reply.error.Kind() == ErrorKind::TimeoutRewritten;
        // A time-out is an expected result for a distant node, so it is logged just for the
        // automatic entry, while other transport errors are logged for each address.
        if (logTimeout || !timeout) {
            LogError("计算在线OCR节点" + RedactUrl(url) + "延迟失败: " + reply.error.Text());
        }
        return std::nullopt;
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    // Rounds to hundredths: 0.1278 s gives 12.78, plus 0.5 is 13.28, cut to 13, so 0.13. Cutting
    // after adding 0.5 rounds properly because the time is not negative.
    return static_cast<int>(spent.count() * 100 + 0.5) / 100.0;
}

void OnlineOCRPage()
{
    Setting& s = GlobalSetting();
    auto* page = new QWidget;
    s.OnlineOCRTab = page;
    CreateHorizontalLine(page);
    CreateFuzzyBackground(page);
    CreateTutorialButton(page, &DictInfoConfig::TutorialsOnlineOcr);

    s.OnlineOCRSwitch = std::make_unique<SwitchButton>();
    s.OnlineOCRSwitch->ConnectClickedFunc = OnGuiThread(ChangeOnlineOCRSwitch);
    CreateCaption(page, QStringLiteral("使用在线OCR"), 95, 70, 200);
    QPushButton* test = CreateButton(page, QStringLiteral("测试"), 20, 120, 60, 25);
    QObject::connect(test, &QPushButton::clicked, test, [] { handoff::TestOnlineOCR(); });

    s.NodeInfoBox = new QComboBox(page);
    s.NodeInfoBox->setGeometry(CustomSetGeometry(20, 170, 200, 25));
    // A light highlight, so that the green and red times stay readable on the chosen entry.
    s.NodeInfoBox->setStyleSheet(
        QStringLiteral("QComboBox { color: #5B8FF9; } QComboBox QAbstractItemView { "
                       "selection-background-color: #E5F5FF; selection-color: #1F1F1F; }"));
    IgnoreWheel(s.NodeInfoBox);
    // activated comes from a choice by the user and not from clear, addItem or setCurrentIndex.
    // Listening to an index-changed signal instead would let each refill of the list overwrite the
    // stored node.
    QObject::connect(s.NodeInfoBox, QOverload<int>::of(&QComboBox::activated), s.NodeInfoBox, [](int index) {
        QComboBox* box = GlobalSetting().NodeInfoBox;
        const QString name = box->itemData(index, kNodeNameRole).toString();
        // An entry without a stored name falls back to its text up to the first space, so "node1
        // 0.12s" gives "node1".
        ChangeOnlineOCRNodeInfo(name.isEmpty() ? box->itemText(index).section(QLatin1Char(' '), 0, 0) : name);
    });
    s.RefreshNodeInfoButton = new QPushButton(page);
    s.RefreshNodeInfoButton->setGeometry(CustomSetGeometry(225, 170, 25, 25));
    s.RefreshNodeInfoButton->setIcon(Icon(QStringLiteral("refresh")));
    s.RefreshNodeInfoButton->setCursor(HideCursor());
    s.RefreshNodeInfoButton->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; }"
                       "QPushButton:hover { background: rgba(62, 62, 62, 0.2); }"
                       "QPushButton:pressed { background: rgba(62, 62, 62, 0.4); padding-left: 3px; "
                       "padding-top: 3px; }"));
    QObject::connect(s.RefreshNodeInfoButton, &QPushButton::clicked, s.RefreshNodeInfoButton,
                     [] { GlobalSetting().NodeInfoRefreshSignal->Raise(NewSignalUuid()); });
    CreateCaption(page, QStringLiteral("翻译慢可以切换延迟低的节点"), 260, 172, 300);
    // Each raise of this signal starts a round, whatever its text. The round waits for network
    // replies one after another, so it runs in the background to keep the window responsive.
    s.NodeInfoRefreshSignal->Connect(
        s.Window, [](const QString&) { RunBackground([] { RefreshOnlineOCRNodeInfo(); }, "node-probe"); });

    s.OCRTab->addTab(page, Icon(QStringLiteral("online_ocr")), QStringLiteral("在线OCR"));
}

void OfflineOCRPage()
{
    Setting& s = GlobalSetting();
    auto* page = new QWidget;
    s.OfflineOCRTab = page;
    CreateHorizontalLine(page);
    CreateFuzzyBackground(page);
    CreateCaption(page, QStringLiteral("免费使用, 识别精度一般, 依赖自身电脑性能"), 20, 20, 500)
        ->setStyleSheet(QStringLiteral("color: #5B8FF9;"));
    CreateTutorialButton(page, &DictInfoConfig::TutorialsOfflineOcr);

    s.OfflineOCRSwitch = std::make_unique<SwitchButton>();
    s.OfflineOCRSwitch->ConnectClickedFunc = OnGuiThread(ChangeOfflineOCRSwitch);
    s.OfflineOCRLabel = CreateCaption(page, QString::fromUtf8(kOfflineOCRBase), 95, 70, 500);
    s.OfflineOCRLabel->setTextFormat(Qt::RichText);
    // CheckOCRRunning reports through this signal and the button's signal below instead of writing
    // to the widgets itself.
    s.OfflineOCRLabelSignal->Connect(
        s.Window, [](const QString& text) { GlobalSetting().OfflineOCRLabel->setText(text); });

    QPushButton* log = CreateButton(page, QStringLiteral("运行日志"), 20, 120, 80, 25);
    QObject::connect(log, &QPushButton::clicked, log, [] {
        if (QWidget* window = GlobalOfflineModel().Window) {
            window->show();
            window->activateWindow();
        }
    });
    s.OfflineOCRRunButton = CreateButton(page, QStringLiteral("运行"), 110, 120, 60, 25);
    QObject::connect(s.OfflineOCRRunButton, &QPushButton::clicked, s.OfflineOCRRunButton,
                     [] { ClickOfflineOCRRunButton(); });
    s.OfflineOCRRunButtonSignal->Connect(
        s.Window, [](const QString& text) { GlobalSetting().OfflineOCRRunButton->setText(text); });
    QPushButton* test = CreateButton(page, QStringLiteral("测试"), 180, 120, 60, 25);
    QObject::connect(test, &QPushButton::clicked, test, [] { handoff::TestOfflineOCR(); });
    CreateCaption(page, QStringLiteral("运行本地OCR, 使用过程中切勿关闭黑窗"), 250, 122, 400);

    s.AutoRunOfflineOCRButton = std::make_unique<SwitchButton>();
    s.AutoRunOfflineOCRButton->ConnectClickedFunc =
        WriteUserFlag([](UserConfig& c) -> bool& { return c.AutoRunOfflineOCR; });
    CreateCaption(page, QStringLiteral("开启软件后自动运行本地OCR"), 95, 170, 400);

    s.OfflineOCRStopBox =
        CreateChoiceBox(QStringLiteral("停止本地OCR"), QStringLiteral("本地OCR运行中, 是否要停止它        "),
                        QStringLiteral("停止"), QStringLiteral("我点错了"),
                        [] { RunBackground([] { handoff::CloseOCR(); }, "close-ocr"); });
    s.OfflineOCRInstallBox = CreateChoiceBox(
        QStringLiteral("本地OCR安装提示"), QStringLiteral("本地OCR未安装, 是否要进行安装?      "),
        QStringLiteral("安装"), QStringLiteral("取消"),
        [] { RunBackground([] { handoff::InstallOCR(); }, "install-ocr"); });

    // Showing the page starts the status timer through CheckOCRRunningForLoop, and hiding it stops
    // the timer and takes away the install question. The timer is created on the first show, so it
    // can still be null here.
    OnShowHide(page, OfflineOCRTabShowEvent, [] {
        Setting& st = GlobalSetting();
        if (st.OfflineOCRInstallBox != nullptr) {
            st.OfflineOCRInstallBox->hide();
        }
        if (st.OCRStatusTimer != nullptr) {
            st.OCRStatusTimer->stop();
        }
    });

    s.OCRTab->addTab(page, Icon(QStringLiteral("offline_ocr")), QStringLiteral("本地OCR"));
}

void BaiduOCRPage()
{
    Setting& s = GlobalSetting();
    auto* page = new QWidget;
    s.BaiduOCRTab = page;
    CreateHorizontalLine(page);
    CreateFuzzyBackground(page);
    CreateCaption(page, QStringLiteral("老用户专用, 精度虽高但价格昂贵, 新用户忽略"), 20, 20, 500)
        ->setStyleSheet(QStringLiteral("color: #5B8FF9;"));
    CreateTutorialButton(page, &DictInfoConfig::TutorialsBaiduOcr);

    s.BaiduOCRSwitch = std::make_unique<SwitchButton>();
    s.BaiduOCRSwitch->ConnectClickedFunc = OnGuiThread(ChangeBaiduOCRSwitch);
    s.BaiduOCRSwitch->OpenKeySettingFunc = [](bool) { handoff::ClickBaiduOCRConfigButton(); };
    CreateCaption(page, QStringLiteral("使用百度OCR, 使用前请确认是否有额度"), 95, 70, 400);

    QPushButton* key = CreateButton(page, QStringLiteral("密钥"), 20, 120, 60, 25);
    QObject::connect(key, &QPushButton::clicked, key, [] { handoff::ClickBaiduOCRConfigButton(); });
    QPushButton* test = CreateButton(page, QStringLiteral("测试"), 90, 120, 60, 25);
    QObject::connect(test, &QPushButton::clicked, test, [] { handoff::TestBaiduOCR(); });
    QPushButton* quota = CreateButton(page, QStringLiteral("查额度"), 160, 120, 60, 25);
    QObject::connect(quota, &QPushButton::clicked, quota,
                     [] { OpenWebUrl("https://console.bce.baidu.com/ai/#/ai/ocr/overview/index"); });
    CreateCaption(page, QStringLiteral("使用前请填入有额度的密钥"), 230, 122, 300);

    s.BaiduOCRHighPrecisionButton = std::make_unique<SwitchButton>();
    s.BaiduOCRHighPrecisionButton->ConnectClickedFunc =
        WriteUserFlag([](UserConfig& c) -> bool& { return c.OCR.HighPrecision; });
    CreateCaption(page, QStringLiteral("开启高精度模式, 开启前请确认额度"), 95, 170, 400);

    // The Baidu tab starts without a name and disabled; ClickExpandMenu opens it. Its index 2 is
    // written out here and in the functions that open and close it, so the three pages must be
    // added in their present order.
    s.OCRTab->addTab(page, Icon(QStringLiteral("baidu_ocr")), QString());
    s.OCRTab->setTabEnabled(2, false);
}

// These controls are children of the tab area itself and not of a page, so they stay in view
// whichever recognition page is chosen. They sit below the dividing line at y 290, apart from the
// status label and the expand button beside the tabs.
void CommonControls()
{
    Setting& s = GlobalSetting();
    QTabWidget* area = s.OCRTab;
    auto* line = new QLabel(area);
    line->setGeometry(CustomSetGeometry(0, 290, 800, 1));
    line->setStyleSheet(
        QStringLiteral("border-width: 1px; border-style: solid; border-color: rgba(62, 62, 62, 0.2);"));

    s.ShowOriginalButton = std::make_unique<SwitchButton>();
    s.ShowOriginalButton->ConnectClickedFunc =
        WriteUserFlag([](UserConfig& c) -> bool& { return c.ShowOriginal; });
    CreateCaption(area, QStringLiteral("是否显示识别到的原文"), 95, 315, 160);
    s.OriginalColorButton = CreateColorButton(area, 250, 315, "original",
                                              [](const UserConfig& c) { return c.FontColor.Original; });

    s.OcrConfidenceBox = CreateDecimalBox(area, 20, 355, 0, 0.8, 0.05, 2);
    QObject::connect(s.OcrConfidenceBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged),
                     s.OcrConfidenceBox,
                     [](double v) { GlobalUserConfig.Update([v](UserConfig& c) { c.RecognizeConf = v; }); });
    CreateCaption(area, QStringLiteral("识别置信度阈值"), 95, 355, 110);
    CreateDescButton(
        area, [] { handoff::ShowDesc("OcrConfidenceSpinBox"); }, 205, 355, 20, 20);

    s.TextMergeTypeBox = new QComboBox(area);
    s.TextMergeTypeBox->setGeometry(CustomSetGeometry(320, 315, 130, 20));
    // The entries are added before the signal is connected. The first entry added becomes the
    // current one and emits currentTextChanged, which would otherwise overwrite the stored merge
    // type. The entry text itself is what gets stored, so renaming an entry changes the stored
    // value too.
    s.TextMergeTypeBox->addItems(
        {QStringLiteral("智能合并"), QStringLiteral("全部合并一起"), QStringLiteral("不合并全部拆分")});
    IgnoreWheel(s.TextMergeTypeBox);
    QObject::connect(
        s.TextMergeTypeBox, &QComboBox::currentTextChanged, s.TextMergeTypeBox, [](const QString& t) {
            GlobalUserConfig.Update([t = t.toStdString()](UserConfig& c) { c.TextMergeType = t; });
        });
    CreateCaption(area, QStringLiteral("文本合并方式"), 460, 315, 120);

    s.MergeThresholdBox = CreateDecimalBox(area, 320, 355, 0.1, 5.0, 0.1, 1);
    QObject::connect(s.MergeThresholdBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged),
                     s.MergeThresholdBox,
                     [](double v) { GlobalUserConfig.Update([v](UserConfig& c) { c.MergeThreshold = v; }); });
    CreateCaption(area, QStringLiteral("文本合并阈值"), 395, 355, 100);
    CreateDescButton(
        area, [] { handoff::ShowDesc("MergeThresholdBox"); }, 490, 355, 20, 20);

    // Stays empty until RefreshOCRLabel runs, which returns early while this pointer is null.
    s.OCRLabel = CreateCaption(area, QString(), 370, 10, 330);
    s.OCRLabel->setStyleSheet(QStringLiteral("color: #5B8FF9;"));

    s.ExpandButton = new QPushButton(area);
    s.ExpandButton->setGeometry(CustomSetGeometry(240, 0, 35, 35));
    s.ExpandButton->setIcon(Icon(QStringLiteral("expand")));
    s.ExpandButton->setCursor(HideCursor());
    // Only the button is see-through: its menu inherits the sheet and, transparent, shows black
    // without a compositing manager.
    s.ExpandButton->setStyleSheet(QStringLiteral("QPushButton { background: transparent; }"));
    s.ExpandMenu = new QMenu(s.ExpandButton);
    s.ExpandMenu->setStyleSheet(QStringLiteral("QMenu { background-color: #FFFFFF; color: #5B8FF9; }"
                                               "QMenu::item:selected { background-color: #E5F5FF; }"));
    s.BaiduOCRAction = s.ExpandMenu->addAction(Icon(QStringLiteral("baidu_ocr")), QStringLiteral("百度OCR"));
    QObject::connect(s.BaiduOCRAction, &QAction::triggered, s.ExpandMenu, [] { ClickExpandMenu(); });
    QObject::connect(s.ExpandButton, &QPushButton::clicked, s.ExpandButton, &ClickExpandButton);
}

} // namespace

void OCRTab()
{
    Setting& s = GlobalSetting();
    s.OCRTab = CreatePageArea(s.Window);
    OnlineOCRPage();
    OfflineOCRPage();
    BaiduOCRPage();
    CommonControls();
    // Leaving the Baidu tab closes it again. The handler is connected after the pages are added,
    // because adding the first page already emits currentChanged, when tab 2 does not exist yet.
    QObject::connect(s.OCRTab, &QTabWidget::currentChanged, s.OCRTab, [](int index) {
        if (index != 2) {
            GlobalSetting().OCRTab->setTabEnabled(2, false);
            GlobalSetting().OCRTab->setTabText(2, QString());
        }
    });
}

// Undoes the nameless, disabled state and then selects the tab. The handler in OCRTab skips index
// 2, so the tab stays open until another one is chosen.
void ClickExpandMenu()
{
    Setting& s = GlobalSetting();
    s.OCRTab->setTabEnabled(2, true);
    s.OCRTab->setTabText(2, QStringLiteral("百度OCR"));
    s.OCRTab->setCurrentIndex(2);
}

namespace {

SwitchButton* OCRSwitchOf(const std::string& source)
{
    Setting& s = GlobalSetting();
    if (source == "online") {
        return s.OnlineOCRSwitch.get();
    }
    if (source == "offline") {
        return s.OfflineOCRSwitch.get();
    }
    if (source == "baidu") {
        return s.BaiduOCRSwitch.get();
    }
    return nullptr;
}

// Stores one source's flag and, when it is turned on, switches the others off. Example: offline is
// on and online is pressed, so the flags come back as on, on, off. Offline is then pressed, which
// runs its handler with false and clears OfflineOCR. A call with false resets nothing, so the
// chain ends there. Turning off the last source is allowed and leaves none chosen.
void ChangeOCRSource(const std::string& self, bool on)
{
    const auto flags = GlobalUserConfig.Update([&](UserConfig& c) {
        if (self == "online") {
            c.OnlineOCR = on;
        } else if (self == "offline") {
            c.OfflineOCR = on;
        } else {
            c.BaiduOCR = on;
        }
        return std::array<bool, 3>{c.OnlineOCR, c.OfflineOCR, c.BaiduOCR};
    });
    if (on) {
        const char* sources[] = {"online", "offline", "baidu"};
        for (int i = 0; i < 3; ++i) {
            // A reset is a press that flips the switch, so pressing one that is off would turn it
            // on; hence the flag test. flags and sources must keep the same order.
            if (sources[i] != self && flags[i]) {
                ResetOCRSwitch(sources[i]);
            }
        }
    }
    RefreshOCRLabel();
}

} // namespace

void ChangeOnlineOCRSwitch(bool on)
{
    ChangeOCRSource("online", on);
}

void ChangeOfflineOCRSwitch(bool on)
{
    ChangeOCRSource("offline", on);
}

void ChangeBaiduOCRSwitch(bool on)
{
    ChangeOCRSource("baidu", on);
}

// Flips the switch instead of setting it to off, so the caller must know that it is on. An unknown
// name or a switch not yet created is ignored.
void ResetOCRSwitch(const std::string& source)
{
    if (SwitchButton* sw = OCRSwitchOf(source)) {
        // The plain press, not the guard: the switch flips, animates and runs its own handler.
        sw->MousePressEvent();
        sw->UpdateValue();
    }
}

// The first source that is on decides, in the order online, offline, Baidu, so online and offline
// both on gives the online text. With none on, the text asks the user to choose one.
QString RefreshOCRLabelText(bool online, bool offline, bool baidu)
{
    if (online) {
        return QStringLiteral("当前正在使用【在线OCR】");
    }
    if (offline) {
        return QStringLiteral("当前正在使用【本地OCR】");
    }
    if (baidu) {
        return QStringLiteral("当前正在使用【百度OCR】");
    }
    return QStringLiteral("请选择开启一种OCR开关, 否则翻译将无法使用");
}

void RefreshOCRLabel()
{
    Setting& s = GlobalSetting();
    if (s.OCRLabel == nullptr) {
        return;
    }
    s.OCRLabel->setText(GlobalUserConfig.Read(
        [](const UserConfig& c) { return RefreshOCRLabelText(c.OnlineOCR, c.OfflineOCR, c.BaiduOCR); }));
}

// Builds each node's address by putting the node's value in place of the service's host and
// keeping the rest. The host runs up to the first slash and includes a port: for host h1:80 and a
// node valued h2:81, the path stays and h1:80 becomes h2:81. An address without that slash, or
// text that is not a JSON object, gives an empty list; parsing is told not to throw.
std::vector<std::pair<std::string, std::string>> BuildNodeList(const std::string& onlineOcrV3,
                                                               const std::string& ocrNode)
{
    std::vector<std::pair<std::string, std::string>> nodes;
    static const QRegularExpression hostPattern(QStringLiteral("https?://(.+?)/"));
    const QRegularExpressionMatch match = hostPattern.match(QString::fromStdString(onlineOcrV3));
    if (!match.hasMatch()) {
        return nodes;
    }
    const std::string host = match.captured(1).toStdString();
    const nlohmann::json decoded = nlohmann::json::parse(ocrNode, nullptr, false);
    if (!decoded.is_object()) {
        return nodes;
    }
    for (const auto& [name, value] : decoded.items()) {
        // One value that is not a string drops the whole list, including the nodes already built.
        if (!value.is_string()) {
            return {};
        }
        std::string url = onlineOcrV3;
        const std::string replacement = value.get<std::string>();
        // The search goes on behind the inserted text. If the replacement contains the host, as
        // "aa" contains "a", searching from the same place would not end.
        for (size_t pos = url.find(host); pos != std::string::npos;
             pos = url.find(host, pos + replacement.size())) {
            url.replace(pos, host.size(), replacement);
        }
        nodes.emplace_back(name, url);
    }
    return nodes;
}

// One probe round, run on a background thread: the automatic entry first, then each node in turn,
// with every widget change handed to the GUI thread. If a round is already running, the call
// returns at once.
void RefreshOnlineOCRNodeInfo()
{
    if (g_probeRunning.exchange(true)) {
        return;
    }
    // The destructor frees the flag on each way out, including the early return for an address
    // without nodes; otherwise no later round could start.
    struct Clear {
        ~Clear() { g_probeRunning.store(false); }
    } clear;
    QObject* window = GlobalSetting().Window;
    const auto [service, ocrNode] = GlobalDictInfoConfig.Read(
        [](const DictInfoConfig& c) { return std::make_pair(c.OnlineOcrV3, c.OcrNode); });
    const std::string stored = GlobalUserConfig.Read([](const UserConfig& c) { return c.NodeURL; });
    // Emptied before anything is added, so that the automatic entry gets index 0, which the
    // fallback at the end selects.
    RunOnGui(window, [] {
        if (QComboBox* box = GlobalSetting().NodeInfoBox) {
            box->clear();
        }
    });

    const HttpClient client(SkipTlsHttpTransport(), std::chrono::seconds(5));
    // This pattern stops at a colon and so drops the port, while the one in BuildNodeList keeps
    // it: h1:80 gives h1 here. The name is taken from the service address and is passed on for the
    // nodes as well, although their addresses hold another host.
    static const QRegularExpression hostPattern(QStringLiteral("https?://([^/:]+)"));
    const std::string serverName =
        hostPattern.match(QString::fromStdString(service)).captured(1).toStdString();
    bool found = stored == service;
    const std::optional<double> autoTime = ProbeNode(service, serverName, client, true);
    RunOnGui(window, [autoTime, found] { AddNodeEntry(kAutoNode, autoTime, found); });

    static const QRegularExpression nodeHost(QStringLiteral("https?://(.+?)/"));
    // The same pattern as in BuildNodeList, tested here to tell an address without a host part
    // from a list without a match. Without this return, the empty list would reach the fallback
    // below and overwrite the stored node.
    if (!nodeHost.match(QString::fromStdString(service)).hasMatch()) {
        return; // no nodes: the stored node stays as it is
    }
    for (const auto& [name, url] : BuildNodeList(service, ocrNode)) {
        // Stored before the entry is shown, so that ChangeOnlineOCRNodeInfo can find the address
        // as soon as the name can be picked.
        GlobalSetting().OnlineOCRNodeInfoMap.Store(name, url);
        const std::optional<double> time = ProbeNode(url, serverName, client, false);
        const bool select = url == stored;
        found = found || select;
        RunOnGui(window, [name = name, time, select] { AddNodeEntry(name, time, select); });
    }
    // The stored address is neither the service nor a listed node, for example because the node
    // was removed, so the choice goes back to the automatic entry in both the configuration and
    // the box.
    if (!found) {
        GlobalUserConfig.Update([&](UserConfig& c) { c.NodeURL = service; });
        RunOnGui(window, [] {
            if (QComboBox* box = GlobalSetting().NodeInfoBox; box != nullptr && box->count() > 0) {
                box->setCurrentIndex(0);
            }
        });
    }
}

// Turns a name into an address through the map filled by the probe round. An empty name, the
// automatic entry and a name missing from the map all give the service's own address.
void ChangeOnlineOCRNodeInfo(const QString& name)
{
    const std::string service =
        GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.OnlineOcrV3; });
    std::string url = service;
    if (!name.isEmpty() && name != QLatin1String(kAutoNode)) {
        if (auto mapped = GlobalSetting().OnlineOCRNodeInfoMap.Load(name.toStdString())) {
            url = *mapped;
        }
    }
    GlobalUserConfig.Update([&](UserConfig& c) { c.NodeURL = url; });
}

// Starts the status check first, so the state is refreshed before the update and install questions
// are dealt with. The install box shown here is hidden again when the page is left.
void OfflineOCRTabShowEvent()
{
    CheckOCRRunningForLoop();
    if (handoff::CheckIsUpdateOCR()) {
        handoff::UpdateOCR();
    }
    if (!handoff::CheckOfflineOCRIsInstall()) {
        ShowMessageBox(GlobalSetting().OfflineOCRInstallBox);
    }
}

void ClickExpandButton()
{
    Setting& s = GlobalSetting();
    // popup expects screen coordinates; this point is at the button's right edge, 10 px below its
    // top.
    const QPoint at = s.ExpandButton->mapToGlobal(QPoint(s.ExpandButton->width(), 10));
    s.ExpandMenu->popup(at, s.BaiduOCRAction);
}

void ClickOfflineOCRRunButton()
{
    Setting& s = GlobalSetting();
    // The caption serves as the state: CheckOCRRunning sets this same text when the program is not
    // running, and any other caption leads to the stop question. Changing the wording here alone
    // would break the run button.
    if (s.OfflineOCRRunButton->text() == QStringLiteral("运行")) {
        // The start holds the button itself until the program is ready, ends or fails to
        // start; it returns as soon as the process is started.
        RunBackground([] { handoff::RunOCR(true); }, "run-ocr"); // shows its own messages
    } else {
        ShowMessageBox(s.OfflineOCRStopBox);
    }
}

// Creates the timer on first use as a child of the window, and starts it only when idle, since
// starting a running timer would begin its interval anew. The direct check at the end shows the
// state at once instead of after three seconds.
void CheckOCRRunningForLoop()
{
    Setting& s = GlobalSetting();
    if (s.OCRStatusTimer == nullptr) {
        s.OCRStatusTimer = new QTimer(s.Window);
        s.OCRStatusTimer->setInterval(kStatusLoopMs);
        QObject::connect(s.OCRStatusTimer, &QTimer::timeout, s.OCRStatusTimer, [] { CheckOCRRunning(); });
    }
    if (!s.OCRStatusTimer->isActive()) {
        s.OCRStatusTimer->start();
    }
    CheckOCRRunning();
}

void CheckOCRRunning()
{
    Setting& s = GlobalSetting();
    // With the window gone or hidden, or the program quitting, the timer is stopped; showing the
    // page starts it again. A page that is merely out of view skips this check. The null tests
    // come first because the visibility calls go through those pointers.
    if (IsQuitting.load() || s.Window.isNull() || !s.Window->isVisible()) {
        if (s.OCRStatusTimer != nullptr) {
            s.OCRStatusTimer->stop();
        }
        return;
    }
    if (s.OfflineOCRTab.isNull() || !s.OfflineOCRTab->isVisible()) {
        return;
    }
    QString line;
    QString caption = QStringLiteral("运行");
    // Installation is tested first, so a missing program is reported as not installed without
    // asking whether it runs. The stop caption appears in the running case alone.
    if (!OfflineOCRProgramExists()) {
        line = StatusLine(kOfflineOCRBase, QStringLiteral("red"), QStringLiteral("本地OCR未安装"));
    } else if (handoff::IsOCRRunning()) {
        line = StatusLine(kOfflineOCRBase, QStringLiteral("#00FF00"), QStringLiteral("本地OCR运行中"));
        caption = QStringLiteral("停止");
    } else {
        line = StatusLine(kOfflineOCRBase, QStringLiteral("red"), QStringLiteral("本地OCR未在运行"));
    }
    s.OfflineOCRLabelSignal->RaiseIfChanged(line);
    s.OfflineOCRRunButtonSignal->RaiseIfChanged(caption);
}

} // namespace tolvi
