// The advanced settings pages: the device list parser, the merge distance's rounding, the ISR
// level warning, the device choice and the disabled page without its program.

#include "../foundation/gui_test_util.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "ui/manga/manga_setting.h"
#include "ui/switch_button/switch_button.h"
#include "ui/windows/handoff.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tolvi::manga {
namespace {

using test::BoxCatcher;
using test::PumpUntil;

Setting& Built()
{
    Setting& s = GlobalMangaSetting();
    if (!s.MangaTab) {
        s.UI();
    }
    return s;
}

// A super-resolution program in `dir` that lists `devices` (printf text) for "-l", made the
// configured one.
void UseIsrProgram(const QTemporaryDir& dir, const std::string& devices)
{
    const QString program = dir.path() + "/isr";
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(("#!/bin/sh\n[ \"$1\" = -l ] && printf '" + devices + "'\n").c_str());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) { c.ISRCommandPath = program.toStdString(); });
}

TEST(MangaSettingTest, DeviceListParsesWholeLinesInOrder)
{
    using Devices = std::vector<std::pair<std::string, int>>;
    const struct {
        const char* output;
        Devices devices;
    } cases[] = {
        {"0:SomeGPU:8\n", {{"SomeGPU", 0}}},
        {"0:GPU A:8\r\n1:GPU B:4\r\n10:GPU K:16\r\n", {{"GPU A", 0}, {"GPU B", 1}, {"GPU K", 10}}},
        {"[info] probing\n0:GPU:x\nGPU:8\n\n", {}},
        {"0:Dup:8\n3:Other:2\n5:Dup:8\n", {{"Dup", 0}, {"Other", 3}, {"Dup", 5}}},
        {"2:Vendor:Model:8\n", {{"Vendor:Model", 2}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseIsrDeviceList(c.output), c.devices) << c.output;
    }
}

TEST(MangaSettingTest, MergeSliderStoresTenthsAndLoginRoundsDown)
{
    Setting& s = Built();
    s.MergeThresholdSlider->setValue(7);
    EXPECT_DOUBLE_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaMergeThreshold; }), 0.7);
    EXPECT_EQ(s.MergeThresholdSliderLabel->text(), "x0.7");
    GlobalUserConfig.Update([](UserConfig& c) { c.MangaMergeThreshold = 0.35; });
    s.SettingSetConfig();
    EXPECT_EQ(s.MergeThresholdSlider->value(), 3);
    EXPECT_DOUBLE_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaMergeThreshold; }), 0.3);
    EXPECT_EQ(MergeSliderOf(1.0), 10);
}

TEST(MangaSettingTest, IsrLevelWarnsEachTimeItChangesToThreeOrFour)
{
    Setting& s = Built();
    s.IsrLevelBox->setValue(2);
    BoxCatcher boxes;
    for (int level : {3, 4, 3, 2, 1}) {
        s.IsrLevelBox->setValue(level);
    }
    ASSERT_EQ(boxes.Seen.size(), 3u);
    EXPECT_EQ(boxes.Seen[0].title, "超分倍数过高提醒");
    EXPECT_EQ(GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.ISRLevel; }), 1);
}

TEST(MangaSettingTest, DevicesFillTheBoxAndTheProcessorStoresMinusOne)
{
    Setting& s = Built();
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.ISRDeviceID = 1; });
    s.ApplyIsrDevices(ParseIsrDeviceList("0:GPU A:8\n1:GPU B:4\n"));
    ASSERT_EQ(s.IsrDeviceBox->count(), 3);
    EXPECT_EQ(s.IsrDeviceBox->currentText(), "GPU B");
    s.IsrDeviceBox->setCurrentIndex(0);
    EXPECT_EQ(GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.ISRDeviceID; }), -1);
    // A name listed twice is two entries of the box and one of the map, with the later id.
    s.ApplyIsrDevices(ParseIsrDeviceList("0:Dup:8\n3:Other:2\n5:Dup:8\n"));
    ASSERT_EQ(s.IsrDeviceBox->count(), 4);
    EXPECT_EQ(s.IsrDeviceBox->itemText(3), "Dup");
    ASSERT_EQ(s.IsrDeviceMap.size(), 3u);
    EXPECT_EQ(s.IsrDeviceMap[1], (std::pair<QString, int>{"Dup", 5}));
    s.IsrDeviceBox->setCurrentIndex(1);
    EXPECT_EQ(GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.ISRDeviceID; }), 5);

    // Without its program the page is disabled; with a program that lists devices they appear.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.ISRCommandPath = "/nonexistent/startISR"; });
    s.ShowEvent();
    EXPECT_FALSE(s.MangaTab->isTabEnabled(s.MangaTab->indexOf(s.ISRTabWidget)));
    QTemporaryDir dir;
    UseIsrProgram(dir, "0:FakeGPU:8\\n12:Big GPU:24\\n");
    s.ShowEvent();
    EXPECT_TRUE(s.MangaTab->isTabEnabled(s.MangaTab->indexOf(s.ISRTabWidget)));
    ASSERT_TRUE(PumpUntil([&] { return s.IsrDeviceBox->count() == 3 && !s.DeviceQueryRunning; }));
    EXPECT_EQ(s.IsrDeviceBox->itemText(2), "Big GPU");
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.ISRCommandPath.clear(); });
}

// The show step runs when the page is shown, also when it is the current page as its window
// opens; a page disabled for a missing program is enabled again once the program is there.
TEST(MangaSettingTest, SuperResolutionPageRunsItsShowStepWheneverItIsShown)
{
    Setting& s = Built();
    const int index = s.MangaTab->indexOf(s.ISRTabWidget);
    s.MangaTab->setCurrentIndex(index);
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.ISRCommandPath = "/nonexistent/startISR"; });
    s.MangaTab->show();
    EXPECT_FALSE(s.MangaTab->isTabEnabled(index));
    s.MangaTab->hide();

    QTemporaryDir dir;
    UseIsrProgram(dir, "7:Shown GPU:8\\n");
    s.ApplyIsrDevices({});
    s.MangaTab->show();
    EXPECT_TRUE(s.MangaTab->isTabEnabled(index));
    s.MangaTab->setCurrentIndex(index);
    ASSERT_TRUE(PumpUntil([&] { return s.IsrDeviceBox->count() == 2 && !s.DeviceQueryRunning; }));
    EXPECT_EQ(s.IsrDeviceBox->itemText(1), "Shown GPU");

    // Already the current page as the window opens: the query runs again.
    s.MangaTab->hide();
    s.ApplyIsrDevices({});
    s.MangaTab->show();
    ASSERT_TRUE(PumpUntil([&] { return s.IsrDeviceBox->count() == 2 && !s.DeviceQueryRunning; }));
    s.MangaTab->hide();
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.ISRCommandPath.clear(); });
}

// After a login every switch shows its stored state with the knob on that side.
TEST(MangaSettingTest, LoginPutsEachSwitchKnobOnItsStoredSide)
{
    Setting& s = Built();
    for (const bool on : {true, false}) {
        GlobalUserConfig.Update([on](UserConfig& c) {
            c.MangaFiltrateUse = c.MangaIptUseLargeModel = c.MangaAfterCureUse = on;
            c.MangaChatgptDelayUse = c.MangaFilterCharUse = c.AutoOutputUse = on;
        });
        s.SettingSetConfig();
        for (SwitchButton* sw : {s.FiltrateUseButton, s.IptUseLargeModelButton, s.AfterCureUseButton,
                                 s.ChatgptDelayUseButton, s.FilterCharUseButton, s.AutoOutputUseButton}) {
            EXPECT_EQ(sw->Checked, on);
            EXPECT_EQ(sw->StartX, on ? sw->Window->width() - sw->Window->height() : 0) << on;
        }
    }
}

TEST(MangaSettingTest, QuestionMarksOpenTheirSettingsExplanation)
{
    Setting& s = Built();
    std::vector<std::string> shown;
    handoff::ShowDesc.Set([&](const std::string& topic) { shown.push_back(topic); });
    for (QWidget* page : {s.FunctionTabWidget.data(), s.ISRTabWidget.data(), s.OtherTabWidget.data()}) {
        for (QPushButton* help : page->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
            help->click();
        }
    }
    handoff::ShowDesc.Set(nullptr);
    const std::vector<std::string> topics = {
        "MangaSettingDetectScale",     "MangaSettingMergeThreshold",   "MangaSettingFiltrate",
        "MangaIptUseLargeModel",       "MangaSettingAfterCure",        "MangaSettingProbThreshold",
        "MangaSettingSuperResolution", "MangaSettingIsrLevel",         "MangaSettingIsrDevice",
        "MangaSettingDenoising",       "MangaSettingChatgptDelayTime", "MangaSettingFilterChar",
        "MangaSettingAutoOutput",      "MangaTransRetryCount"};
    EXPECT_EQ(shown, topics);
}

// Pictures of the three pages for a person to look at (TOLVI_SHOT_DIR, as the other screenshots).
TEST(MangaSettingTest, DISABLED_SettingScreenshots)
{
    if (qEnvironmentVariableIsEmpty("TOLVI_SHOT_DIR")) {
        GTEST_SKIP();
    }
    Setting& s = Built();
    s.SettingSetConfig();
    s.MangaTab->resize(820, 480);
    s.MangaTab->show();
    for (int i = 0; i < s.MangaTab->count(); ++i) {
        s.MangaTab->setCurrentIndex(i);
        QCoreApplication::processEvents();
        ASSERT_TRUE(s.MangaTab->grab().save(qEnvironmentVariable("TOLVI_SHOT_DIR") +
                                            QStringLiteral("/manga_setting_%1.png").arg(i)));
    }
    s.MangaTab->hide();
}

} // namespace
} // namespace tolvi::manga
