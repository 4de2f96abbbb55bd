#pragma once

// The workbench's advanced settings: three pages ("功能设定", "超分设定", "其他设定") in the manga
// tab widget. Every control writes its setting the moment it changes; SettingSetConfig puts the
// stored values back after a login. The super-resolution page lists the devices the local
// super-resolution program reports ("<id>:<name>:<memory>" per line for "-l").
//
//   GlobalMangaSetting().UI();               // once, by the workbench's Init
//   GlobalMangaSetting().SettingSetConfig(); // after every login (GUI thread)

#include <QPointer>
#include <QString>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSlider;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace tolvi {
class SwitchButton;
struct LocalYamlConfig;
struct UserConfig;
} // namespace tolvi

namespace tolvi::manga {

// The devices of the program's "-l" output, one per line matching "^(\d+):(.+):(\d+)$", in output
// order: name and id, a repeated name as often as it is listed.
std::vector<std::pair<std::string, int>> ParseIsrDeviceList(const std::string& output);

// The merge distance stored for slider value v: v / 10 with one decimal.
double MergeThresholdOf(int slider);
// The slider value shown for a stored distance: ten times it, cut to a whole number.
int MergeSliderOf(double distance);

struct Setting {
    QPointer<QTabWidget> MangaTab;
    QPointer<QWidget> FunctionTabWidget;
    QPointer<QWidget> ISRTabWidget;
    QPointer<QWidget> OtherTabWidget;
    QPointer<QLabel> DetectScaleSliderLabel;
    QPointer<QLabel> MergeThresholdSliderLabel;
    QPointer<QSlider> DetectScaleSlider;
    QPointer<QSlider> MergeThresholdSlider;
    SwitchButton* FiltrateUseButton = nullptr;
    SwitchButton* IptUseLargeModelButton = nullptr;
    SwitchButton* AfterCureUseButton = nullptr;
    QPointer<QDoubleSpinBox> ProbThresholdBox;
    SwitchButton* SuperResolutionUseButton = nullptr;
    QPointer<QSpinBox> IsrLevelBox;
    QPointer<QComboBox> IsrDeviceBox;
    SwitchButton* DenoisingUseButton = nullptr;
    QPointer<QSpinBox> DenoisingLevelBox;
    SwitchButton* ChatgptDelayUseButton = nullptr;
    QPointer<QSpinBox> ChatgptDelayTimeBox;
    SwitchButton* FilterCharUseButton = nullptr;
    QPointer<QSpinBox> FilterCharCountBox;
    QPointer<QSpinBox> InputThumbnailImageCountSpinBox;
    SwitchButton* AutoOutputUseButton = nullptr;
    QPointer<QComboBox> OutputExtBox;
    QPointer<QSpinBox> OutputQualityBox;
    QPointer<QSpinBox> TransRetryCountBox;
    // Device name to id, in list order; the processor has -1. A name listed twice has one entry,
    // with the later id.
    std::vector<std::pair<QString, int>> IsrDeviceMap;

    // Builds the three pages into `tab` (a new tab widget when none is given). GUI thread, once.
    void UI(QTabWidget* tab = nullptr);
    // The page builders UI runs: "功能设定", "超分设定", "其他设定".
    void FunctionTab(const UserConfig& u);
    void SuperResolution(const LocalYamlConfig& l);
    void OtherTab(const UserConfig& u);
    void SettingSetConfig();
    void ChangeDetectScale(int value);
    void ChangeMergeThreshold(int value);
    void ChangeISRLevel(int level);
    void ChangeIsrDevice(const QString& name);
    // The super-resolution page was shown: disabled without its program, else the device list is
    // queried in the background (one query at a time).
    void ShowEvent();
    // The device query (background task of ShowEvent): runs the program with "-l" and hands the
    // devices to ApplyIsrDevices on the GUI thread.
    void RefreshIsrDeviceBox();
    // Fills the device box from `devices`, one entry per device, and IsrDeviceMap (GUI thread).
    void ApplyIsrDevices(const std::vector<std::pair<std::string, int>>& devices);

    std::atomic<bool> DeviceQueryRunning{false};
};

Setting& GlobalMangaSetting();

} // namespace tolvi::manga
