/*
 * Builds three settings pages in a tab widget and ties their controls to two stores, the user
 * settings and the local settings. UI creates the widgets and must run before SettingSetConfig,
 * which fills the user-settings controls from one snapshot. A change in a control goes through its
 * callback straight into the matching store. Showing the super-resolution page checks that the
 * program exists and lists its devices on a background task; the result goes back to the GUI,
 * where ApplyIsrDevices rebuilds the device box.
 */
#include "ui/manga/manga_setting.h"

#include "core/background.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/platform/system_info.h"
#include "engines/offline.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/setting/setting.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"
#include "ui/switch_button/switch_button.h"
#include "ui/windows/handoff.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>

#include <algorithm>
#include <cmath>
#include <functional>

namespace tolvi::manga {
namespace {

// Turns a length in design units into screen pixels, rounding halves away from zero: 25 at a
// screen rate of 1.5 is 37.5 and becomes 38.
int D(double design)
{
    return static_cast<int>(std::lround(design * GetScreenRate()));
}

// Swallows wheel events so scrolling the page never changes a value.
class NoWheel : public QObject {
public:
    using QObject::QObject;
    // Returning true stops the event before the watched widget sees it; every other event type
    // passes through.
    bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Wheel; }
};

// The tab widget owns the page, and pages appear in the order of these calls.
QWidget* Page(QTabWidget* tab, const QString& title, const QString& icon)
{
    auto* page = new QWidget(tab);
    CreateFuzzyBackground(page);
    CreateHorizontalLine(page);
    tab->addTab(page, Icon(icon), title);
    return page;
}

// The question-mark button right after a control's text, opening that setting's explanation.
void Help(QWidget* page, QLabel* text, const char* topic)
{
    const double rate = GetScreenRate();
    // The label's geometry is in pixels, while the button is placed in design units, hence the
    // divisions by the rate. QRect::right() is one less than the true edge, so 1 is added: at rate
    // 2, a right edge of 299 gives 300 / 2 + 5 = 155. The label must already have its final size.
    // The topic pointer is kept by the callback, so it has to outlive the button; the callers pass
    // string literals.
    const QRect at = text->geometry();
    CreateDescButton(
        page, [topic] { handoff::ShowDesc(topic); }, (at.right() + 1) / rate + 5,
        (at.center().y() + 1) / rate - 10, 20, 20);
}

// Rows are 50 design units apart and start at 20, so row 3 lies at 170. The controls of a row use
// the same formula, which keeps them level with their label. The label is sized to its text here
// because Help reads its right edge.
QLabel* Text(QWidget* page, const QString& text, int x, int row)
{
    auto* label = new QLabel(text, page);
    label->move(D(x), D(20 + 50 * row));
    label->adjustSize();
    return label;
}

// The initial state is given to UI before the store callback is attached, so building the switch
// does not write the setting.
SwitchButton* Switch(QWidget* page, int x, int row, bool on, std::function<void(bool)> store)
{
    auto* sw = new SwitchButton();
    sw->UI(page, on);
    // As large as every other switch of the settings window, so its text shows whole.
    sw->Window->setGeometry(D(x), D(20 + 50 * row), D(65), D(20));
    sw->ConnectClickedFunc = std::move(store);
    return sw;
}

template <typename Box> Box* Spin(QWidget* page, int x, int row, int width)
{
    auto* box = new Box(page);
    // The C locale keeps a point as the decimal separator whatever the system's language.
    box->setLocale(QLocale::c());
    box->setGeometry(D(x), D(20 + 50 * row), D(width), D(25));
    box->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 0.3);"));
    // Installing a filter does not transfer ownership; making the box its parent deletes the
    // filter together with the box.
    box->installEventFilter(new NoWheel(box));
    return box;
}

// The range is set before the signal is connected. A new spin box holds 0, so a lower bound of 1
// moves it to 1, and with the connection already in place that move would overwrite the stored
// setting. A later setValue does reach the store unless signals are blocked.
QSpinBox* IntBox(QWidget* page, int x, int row, int lo, int hi, std::function<void(int)> store)
{
    QSpinBox* box = Spin<QSpinBox>(page, x, row, 60);
    box->setRange(lo, hi);
    QObject::connect(box, QOverload<int>::of(&QSpinBox::valueChanged), box, std::move(store));
    return box;
}

QSlider* Slider(QWidget* page, int row, int lo, int hi)
{
    auto* slider = new QSlider(Qt::Horizontal, page);
    slider->setRange(lo, hi);
    slider->setSingleStep(1);
    slider->setGeometry(D(20), D(20 + 50 * row), D(200), D(25));
    return slider;
}

// Runs `onShow` each time the watched widget is shown.
class OnShow : public QObject {
public:
    OnShow(QObject* parent, std::function<void()> onShow) : QObject(parent), m_onShow(std::move(onShow)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            m_onShow();
        }
        // The event is only observed, so the widget still handles its own showing.
        return false;
    }

private:
    std::function<void()> m_onShow;
};

// An empty configured path falls back to the default one. A directory at that path does not count
// as the program.
bool IsrProgramExists()
{
    const std::string program =
        GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.ISRCommandPath; });
    return QFileInfo(QString::fromStdString(
                         offline::EnginePath(program.empty() ? kDefaultISRCommandPath : program)))
        .isFile();
}

// Changes the user settings through a callback that edits them in place. The control callbacks
// capture the new value by copy, so they do not depend on the widget's state when they run.
template <typename F> void User(F&& change)
{
    GlobalUserConfig.Update(std::forward<F>(change));
}
// The counterpart of User for the local settings, which hold the super-resolution and denoising
// values.
template <typename F> void Local(F&& change)
{
    GlobalLocalYamlConfig.Update(std::forward<F>(change));
}

} // namespace

// Reads lines of the form id:name:number and returns name and id; the last number must be there
// but is dropped. "0:GPU A:1" gives ("GPU A", 0). The middle group is greedy, so a name may
// contain colons: "1:Card: B:4" gives "Card: B". Order and duplicates are kept.
std::vector<std::pair<std::string, int>> ParseIsrDeviceList(const std::string& output)
{
    static const QRegularExpression line(QStringLiteral("^(\\d+):(.+):(\\d+)$"));
    std::vector<std::pair<std::string, int>> devices;
    for (const QString& raw : QString::fromStdString(output).split(QLatin1Char('\n'))) {
        // Trimming also removes a carriage return left by Windows line ends, which would otherwise
        // keep the pattern from matching.
        const QRegularExpressionMatch m = line.match(raw.trimmed());
        bool ok = false;
        const int id = m.hasMatch() ? m.captured(1).toInt(&ok) : 0;
        // Covers both a line that does not match and an id too large for an int, since ok stays
        // false in either case.
        if (!ok) {
            continue;
        }
        devices.emplace_back(m.captured(2).toStdString(), id);
    }
    return devices;
}

// One slider step is a tenth, so the slider's range of 1 to 50 stands for 0.1 to 5.0; 15 gives
// 1.5.
double MergeThresholdOf(int slider)
{
    return std::round(slider) / 10.0;
}

// The inverse of MergeThresholdOf. The cast truncates, so the small addend keeps a product that
// lands just below a whole number from losing a step. Finer digits are cut: 1.25 gives 12, which
// is 1.2 on the way back.
int MergeSliderOf(double distance)
{
    return static_cast<int>(distance * 10.0 + 1e-9);
}

// The record is created on first use and never deleted, so the `this` captured by widget callbacks
// stays valid until the program ends.
Setting& GlobalMangaSetting()
{
    static Setting* record = new Setting();
    return *record;
}

// Switches and local settings get their stored values while the pages are built; the user
// settings' sliders, number boxes and export format wait for SettingSetConfig. The filters are
// installed last because they need ISRTabWidget, which SuperResolution creates.
void Setting::UI(QTabWidget* tab)
{
    MangaTab = tab != nullptr ? tab : new QTabWidget();
    const UserConfig u = GlobalUserConfig.Snapshot();
    FunctionTab(u);
    SuperResolution(GlobalLocalYamlConfig.Snapshot());
    OtherTab(u);

    // The page's show step runs whenever the page is shown, also when it is already the current
    // page as the window opens. A disabled page cannot be shown, so a showing of the tab widget
    // enables it again once the program is there.
    ISRTabWidget->installEventFilter(new OnShow(ISRTabWidget, [this] { ShowEvent(); }));
    MangaTab->installEventFilter(new OnShow(MangaTab, [this] {
        const int index = MangaTab->indexOf(ISRTabWidget);
        if (!MangaTab->isTabEnabled(index) && IsrProgramExists()) {
            MangaTab->setTabEnabled(index, true);
        }
    }));
}

// Both sliders and the threshold box are connected after their ranges are set, so their start
// values are not written over the stored ones. The labels' "x1" and "x1.0" are placeholders until
// SettingSetConfig runs.
void Setting::FunctionTab(const UserConfig& u)
{
    FunctionTabWidget = Page(MangaTab, QStringLiteral("功能设定"), QStringLiteral("function"));
    QWidget* f = FunctionTabWidget;
    DetectScaleSlider = Slider(f, 0, 1, 4);
    DetectScaleSliderLabel = Text(f, QStringLiteral("x1"), 230, 0);
    Help(f, Text(f, QStringLiteral("渲染缩放比例:"), 280, 0), "MangaSettingDetectScale");
    QObject::connect(DetectScaleSlider.data(), &QSlider::valueChanged, f,
                     [this](int v) { ChangeDetectScale(v); });
    MergeThresholdSlider = Slider(f, 1, 1, 50);
    MergeThresholdSliderLabel = Text(f, QStringLiteral("x1.0"), 230, 1);
    Help(f, Text(f, QStringLiteral("字块合并间隔:"), 280, 1), "MangaSettingMergeThreshold");
    QObject::connect(MergeThresholdSlider.data(), &QSlider::valueChanged, f,
                     [this](int v) { ChangeMergeThreshold(v); });
    FiltrateUseButton = Switch(f, 20, 2, u.MangaFiltrateUse,
                               [](bool on) { User([on](UserConfig& c) { c.MangaFiltrateUse = on; }); });
    Help(f, Text(f, QStringLiteral("过滤拟声词汇"), 90, 2), "MangaSettingFiltrate");
    IptUseLargeModelButton = Switch(f, 20, 3, u.MangaIptUseLargeModel, [](bool on) {
        User([on](UserConfig& c) { c.MangaIptUseLargeModel = on; });
    });
    Help(f, Text(f, QStringLiteral("使用高质量消除模型"), 90, 3), "MangaIptUseLargeModel");
    AfterCureUseButton = Switch(f, 20, 4, u.MangaAfterCureUse,
                                [](bool on) { User([on](UserConfig& c) { c.MangaAfterCureUse = on; }); });
    Help(f, Text(f, QStringLiteral("逐行翻译后处理"), 90, 4), "MangaSettingAfterCure");
    ProbThresholdBox = Spin<QDoubleSpinBox>(f, 20, 5, 65);
    ProbThresholdBox->setRange(0, 0.8);
    ProbThresholdBox->setSingleStep(0.05);
    ProbThresholdBox->setDecimals(2);
    Help(f, Text(f, QStringLiteral("文字识别置信度阈值"), 95, 5), "MangaSettingProbThreshold");
    QObject::connect(ProbThresholdBox.data(), QOverload<double>::of(&QDoubleSpinBox::valueChanged), f,
                     [](double v) { User([v](UserConfig& c) { c.MangaProbThreshold = v; }); });
}

void Setting::SuperResolution(const LocalYamlConfig& l)
{
    ISRTabWidget = Page(MangaTab, QStringLiteral("超分设定"), QStringLiteral("super_resolution"));
    QWidget* s = ISRTabWidget;
    SuperResolutionUseButton =
        Switch(s, 20, 0, l.ISRUse, [](bool on) { Local([on](LocalYamlConfig& c) { c.ISRUse = on; }); });
    Help(s, Text(s, QStringLiteral("是否开启超分辨率"), 90, 0), "MangaSettingSuperResolution");
    IsrLevelBox = IntBox(s, 20, 1, 1, 4, [this](int v) { ChangeISRLevel(v); });
    {
        // IntBox has already connected the box. Without the blocker, filling it would call
        // ChangeISRLevel, write the value back and, for a stored 3 or 4, open the warning while
        // the window is being built. A stored value outside the range is shown clamped but left as
        // it is in the store.
        const QSignalBlocker quiet(IsrLevelBox.data());
        IsrLevelBox->setValue(static_cast<int>(l.ISRLevel));
    }
    Help(s, Text(s, QStringLiteral("超分辨率倍数"), 90, 1), "MangaSettingIsrLevel");
    Text(s, QStringLiteral("推理设备: "), 20, 2);
    IsrDeviceBox = new QComboBox(s);
    IsrDeviceBox->setGeometry(D(100), D(120), D(300), D(25));
    IsrDeviceBox->installEventFilter(new NoWheel(IsrDeviceBox));
    IsrDeviceBox->setCursor(QCursor(QPixmap(QStringLiteral("./config/icon/mouse_edit.png"))));
    // Fills the box with the processor alone, so it is usable before the first device query ends.
    // The stored device id is not changed by this.
    ApplyIsrDevices({});
    // Placed by hand because it follows the box and not a label: the box ends at 100 + 300 = 400,
    // plus the gap of 5, and 120 + 12.5 - 10 = 122.5 centres the button on it.
    CreateDescButton(
        s, [] { handoff::ShowDesc("MangaSettingIsrDevice"); }, 405, 122.5, 20, 20);
    DenoisingUseButton = Switch(s, 20, 3, l.DenoisingUse,
                                [](bool on) { Local([on](LocalYamlConfig& c) { c.DenoisingUse = on; }); });
    DenoisingLevelBox =
        IntBox(s, 90, 3, 1, 3, [](int v) { Local([v](LocalYamlConfig& c) { c.DenoisingLevel = v; }); });
    {
        const QSignalBlocker quiet(DenoisingLevelBox.data());
        DenoisingLevelBox->setValue(static_cast<int>(l.DenoisingLevel));
    }
    Help(s, Text(s, QStringLiteral("图片降噪修复等级"), 160, 3), "MangaSettingDenoising");
}

// As on the first page, connecting comes after the set-up of ranges and items, so nothing is
// stored while the page is built.
void Setting::OtherTab(const UserConfig& u)
{
    OtherTabWidget = Page(MangaTab, QStringLiteral("其他设定"), QStringLiteral("other"));
    QWidget* o = OtherTabWidget;
    ChatgptDelayUseButton = Switch(o, 20, 0, u.MangaChatgptDelayUse, [](bool on) {
        User([on](UserConfig& c) { c.MangaChatgptDelayUse = on; });
    });
    ChatgptDelayTimeBox =
        IntBox(o, 90, 0, 1, 180, [](int v) { User([v](UserConfig& c) { c.MangaChatgptDelayTime = v; }); });
    Help(o, Text(o, QStringLiteral("ChatGPT翻译延时"), 160, 0), "MangaSettingChatgptDelayTime");
    FilterCharUseButton = Switch(o, 20, 1, u.MangaFilterCharUse,
                                 [](bool on) { User([on](UserConfig& c) { c.MangaFilterCharUse = on; }); });
    FilterCharCountBox =
        IntBox(o, 90, 1, 1, 5, [](int v) { User([v](UserConfig& c) { c.MangaFilterCharCount = v; }); });
    Help(o, Text(o, QStringLiteral("过滤短字符结果"), 160, 1), "MangaSettingFilterChar");
    InputThumbnailImageCountSpinBox = IntBox(
        o, 20, 2, 0, 999, [](int v) { User([v](UserConfig& c) { c.MangaInputThumbnailImageCount = v; }); });
    Text(o, QStringLiteral("如果一次导入的图片超过此张数则不显示略缩图"), 90, 2);
    AutoOutputUseButton = Switch(o, 20, 3, u.AutoOutputUse,
                                 [](bool on) { User([on](UserConfig& c) { c.AutoOutputUse = on; }); });
    Help(o, Text(o, QStringLiteral("翻译完的图片自动导出至同级目录下"), 90, 3), "MangaSettingAutoOutput");
    OutputExtBox = new QComboBox(o);
    // Adding items to an empty box selects the first one. The signal is connected further down so
    // that this does not store ".png" over the user's choice.
    OutputExtBox->addItems({QStringLiteral(".png"), QStringLiteral(".jpeg"), QStringLiteral(".webp")});
    OutputExtBox->setGeometry(D(20), D(220), D(80), D(25));
    OutputExtBox->installEventFilter(new NoWheel(OutputExtBox));
    QObject::connect(OutputExtBox.data(), &QComboBox::currentTextChanged, o,
                     [](const QString& t) { User([t](UserConfig& c) { c.OutputExt = t.toStdString(); }); });
    Text(o, QStringLiteral("导出的译图格式选择"), 110, 4);
    OutputQualityBox =
        IntBox(o, 20, 5, 10, 100, [](int v) { User([v](UserConfig& c) { c.OutputQuality = v; }); });
    Text(o, QStringLiteral("导出的图片质量"), 90, 5);
    TransRetryCountBox =
        IntBox(o, 20, 6, 0, 3, [](int v) { User([v](UserConfig& c) { c.MangaTransRetryCount = v; }); });
    Help(o, Text(o, QStringLiteral("翻译失败的重试次数"), 90, 6), "MangaTransRetryCount");
}

// Needs the widgets made by UI. The setters below emit change signals that write to the store, so
// all values come from one snapshot taken first. A value outside a control's range is clamped, and
// the clamped value is stored when the control changes: a delay of 500 becomes 180. The
// super-resolution page is not refilled here.
void Setting::SettingSetConfig()
{
    const UserConfig u = GlobalUserConfig.Snapshot();
    DetectScaleSlider->setValue(static_cast<int>(u.MangaDetectScale));
    // setValue emits only when the value changes. A stored 0 is clamped to 1, and if the slider is
    // already at 1 no signal follows; this direct call still updates the label and the store. When
    // the signal did fire, the call repeats the same value.
    ChangeDetectScale(DetectScaleSlider->value());
    MergeThresholdSlider->setValue(MergeSliderOf(u.MangaMergeThreshold));
    ChangeMergeThreshold(MergeThresholdSlider->value());
    for (auto [sw, on] : {std::pair{FiltrateUseButton, u.MangaFiltrateUse},
                          {IptUseLargeModelButton, u.MangaIptUseLargeModel},
                          {AfterCureUseButton, u.MangaAfterCureUse},
                          {ChatgptDelayUseButton, u.MangaChatgptDelayUse},
                          {FilterCharUseButton, u.MangaFilterCharUse},
                          {AutoOutputUseButton, u.AutoOutputUse}}) {
        SetSwitchState(*sw, on);
    }
    ProbThresholdBox->setValue(u.MangaProbThreshold);
    ChatgptDelayTimeBox->setValue(static_cast<int>(u.MangaChatgptDelayTime));
    FilterCharCountBox->setValue(static_cast<int>(u.MangaFilterCharCount));
    InputThumbnailImageCountSpinBox->setValue(static_cast<int>(u.MangaInputThumbnailImageCount));
    const int ext = OutputExtBox->findText(QString::fromStdString(u.OutputExt));
    // An extension the box does not list gives -1; the current selection and the stored text then
    // stay as they are.
    if (ext >= 0) {
        OutputExtBox->setCurrentIndex(ext);
    }
    OutputQualityBox->setValue(static_cast<int>(u.OutputQuality));
    TransRetryCountBox->setValue(static_cast<int>(u.MangaTransRetryCount));
}

// Runs for each slider move and from SettingSetConfig. The label is resized because its text may
// have changed width.
void Setting::ChangeDetectScale(int value)
{
    User([value](UserConfig& c) { c.MangaDetectScale = value; });
    DetectScaleSliderLabel->setText(QStringLiteral("x%1").arg(value));
    DetectScaleSliderLabel->adjustSize();
}

// The store gets the distance, not the slider position: position 25 is stored as 2.5 and shown as
// "x2.5".
void Setting::ChangeMergeThreshold(int value)
{
    const double distance = MergeThresholdOf(value);
    User([distance](UserConfig& c) { c.MangaMergeThreshold = distance; });
    MergeThresholdSliderLabel->setText(QString::asprintf("x%.1f", distance));
    MergeThresholdSliderLabel->adjustSize();
}

// The level is stored before the check, so the message for 3 and 4 is advice only and does not
// undo the choice.
void Setting::ChangeISRLevel(int level)
{
    Local([level](LocalYamlConfig& c) { c.ISRLevel = level; });
    if (level > 2) {
        CreateMessageBox("超分倍数过高提醒",
                         "当前超分辨率倍数过高, 过高的超分辨率倍数可能不会对识别翻译有优化, "
                         "反而会严重消耗性能及拖慢整体处理速度, 如非必要建议设置为2");
    }
}

// Finds the id by the displayed name, since the signal carries only the text. An unknown name
// stores -1, the processor's id, and selects entry 0, which ApplyIsrDevices always makes the
// processor.
void Setting::ChangeIsrDevice(const QString& name)
{
    for (const auto& [device, id] : IsrDeviceMap) {
        if (device == name) {
            Local([id = id](LocalYamlConfig& c) { c.ISRDeviceID = id; });
            return;
        }
    }
    Local([](LocalYamlConfig& c) { c.ISRDeviceID = -1; });
    // Without the blocker, the selection change would enter this function again through the
    // signal.
    const QSignalBlocker quiet(IsrDeviceBox.data());
    IsrDeviceBox->setCurrentIndex(0);
}

// Rebuilds the box and the name-to-id map together, with the processor first under id -1. The
// signal is disconnected before clearing and connected again after the final selection, because
// clearing and adding items change the current text and would overwrite the stored device. If the
// stored id is not listed, the processor is shown but the id stays stored, so a later list
// containing it selects it again.
void Setting::ApplyIsrDevices(const std::vector<std::pair<std::string, int>>& devices)
{
    QObject::disconnect(IsrDeviceBox.data(), &QComboBox::currentTextChanged, nullptr, nullptr);
    IsrDeviceBox->clear();
    IsrDeviceMap.clear();
    const std::string cpu = CheckAVX().ModelName;
    std::vector<std::pair<QString, int>> entries{
        {QString::fromStdString(cpu.empty() ? std::string("CPU") : cpu), -1}};
    for (const auto& [name, id] : devices) {
        entries.emplace_back(QString::fromStdString(name), id);
    }
    const int stored =
        static_cast<int>(GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.ISRDeviceID; }));
    int selected = 0;
    // Every listed device is an entry of the box; in the map a later equal name replaces the id.
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& [name, id] = entries[i];
        IsrDeviceBox->addItem(name);
        auto known = std::find_if(IsrDeviceMap.begin(), IsrDeviceMap.end(),
                                  [&name = name](const auto& d) { return d.first == name; });
        if (known != IsrDeviceMap.end()) {
            known->second = id;
        } else {
            IsrDeviceMap.emplace_back(name, id);
        }
        // With ids 0 and 1 listed after the processor, a stored 1 selects index 2 and a stored -1
        // selects index 0.
        if (id == stored) {
            selected = static_cast<int>(i);
        }
    }
    IsrDeviceBox->setCurrentIndex(selected);
    QObject::connect(IsrDeviceBox.data(), &QComboBox::currentTextChanged, IsrDeviceBox.data(),
                     [this](const QString& name) { ChangeIsrDevice(name); });
}

// Disables the page and asks for no devices when the program is missing. The tab index is looked
// up on each call, so it does not depend on the page's position.
void Setting::ShowEvent()
{
    const int index = MangaTab->indexOf(ISRTabWidget);
    if (!IsrProgramExists()) {
        MangaTab->setTabEnabled(index, false);
        return;
    }
    MangaTab->setTabEnabled(index, true);
    // exchange returns the previous value, so only the call that turns the flag from false to true
    // starts a query; showing the page again meanwhile changes nothing.
    if (DeviceQueryRunning.exchange(true)) {
        return;
    }
    RunBackground([this] { RefreshIsrDeviceBox(); }, "isr-devices");
}

// Started by ShowEvent on a background task, so waiting for the program's output does not block
// the window.
void Setting::RefreshIsrDeviceBox()
{
    // One query at a time; a failing program leaves the processor alone in the list.
    const Result<std::string> listed = offline::RunISR({"-l"});
    std::vector<std::pair<std::string, int>> devices;
    if (listed.Ok()) {
        devices = ParseIsrDeviceList(listed.value);
    }
    // The widgets and the map are touched only in this GUI step, which takes its own copy of the
    // list. It is posted after a failed query too; otherwise the flag would stay set and no later
    // showing could start a query. The flag is cleared after the list is applied, so two results
    // cannot overlap.
    RunOnGui(IsrDeviceBox, [this, devices] {
        ApplyIsrDevices(devices);
        DeviceQueryRunning = false;
    });
}

} // namespace tolvi::manga
