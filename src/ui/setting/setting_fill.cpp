// Putting the user's settings into the settings window after each login. Each switch gets its
// button once, on the first fill, and only its state and press behaviour on later fills, so a
// second login shows the new user's values without stacking buttons.
//
// Controls are filled with their signals blocked: a filled value is the stored one and must not
// be written back (the speed slider holds tenths, and would turn a stored 0.55 into 0.5).

#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/model/language_tables.h"
#include "core/version.h"
#include "ui/setting/setting.h"
#include "ui/setting/setting_internal.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

namespace tolvi {

namespace {

// The text a language box shows for a stored language code. A code without an entry in
// LanguageBoxMap gives an empty string.
std::string LanguageLabel(const std::string& code)
{
    const auto it = LanguageBoxMap.find(code);
    return it == LanguageBoxMap.end() ? std::string() : it->second;
}

// The box limits a value to its range and rounds it to its decimals, so it may show a slightly
// different number from the stored one. With the signals blocked, that adjusted number raises no
// valueChanged. The blocker restores the previous state when the function returns.
void SetValue(QDoubleSpinBox* box, double value)
{
    const QSignalBlocker block(box);
    box->setValue(value);
}

void SetValue(QSpinBox* box, int64_t value)
{
    const QSignalBlocker block(box);
    box->setValue(static_cast<int>(value));
}

// In a box that is not editable, Qt selects the entry with this text and keeps the old selection
// if there is none. An editable box, which a font box is by default, takes any text.
void SetText(QComboBox* box, const std::string& text)
{
    const QSignalBlocker block(box);
    box->setCurrentText(QString::fromStdString(text));
}

// Only the chosen button is touched: in an exclusive group Qt clears the neighbour itself and
// ignores an attempt to uncheck the checked button directly.
void SetChecked(QRadioButton* one, QRadioButton* other, bool oneChecked)
{
    (oneChecked ? one : other)->setChecked(true);
}

void SetColorIcon(QPushButton* button, const std::string& colour, bool whiteCheck)
{
    if (button != nullptr) {
        button->setIcon(GetCustomColorPaletteIcon(QString::fromStdString(colour), whiteCheck));
    }
}

// Binds one of the switch's own methods into a plain callable. The lambda holds a reference, so
// the switch must outlive it; the callers hand it back to that same switch as its press handler.
std::function<void()> Guard(SwitchButton& sw, void (SwitchButton::*guard)())
{
    return [&sw, guard] { (sw.*guard)(); };
}

} // namespace

// Needs the window that InitSetting builds and does nothing before that. The language boxes come
// first, then each page is filled by its own function.
void SettingSetConfig()
{
    Setting& s = GlobalSetting();
    if (s.Window.isNull()) {
        return;
    }
    const std::string user = GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.User; });
    // One arg call replaces all three places in a single pass, so a user name that itself contains
    // %1 is shown as it is.
    s.Window->setWindowTitle(QStringLiteral("栗糕翻译器 Ver%1     更新时间: %2     当前登录用户: %3")
                                 .arg(kAppVersion, kAppBuildDate, QString::fromStdString(user)));
    // Both labels are taken before SetOCRTabConfig runs, because that step rewrites a stored
    // source of TC to JAP. Read afterwards, the box would get the label of JAP.
    const auto [source, target] = GlobalUserConfig.Read([](const UserConfig& c) {
        return std::make_pair(LanguageLabel(c.Language), LanguageLabel(c.TransLanguage));
    });
    handoff::SetTranslationLanguageBoxes(source, target);
    SetOCRTabConfig();
    SetTransTabConfig();
    SetStyleTabConfig();
    SetFunctionTabConfig();
}

void SetOCRTabConfig()
{
    Setting& s = GlobalSetting();
    // Traditional Chinese sources are recognised as Japanese (the box kept its label above).
    const UserConfig c = GlobalUserConfig.Update([](UserConfig& cfg) {
        if (cfg.Language == "TC") {
            cfg.Language = "JAP";
        }
        // Returned from inside the update, so the page is filled from the very values just stored,
        // with TC already replaced. A separate read could pick up a later change.
        return cfg;
    });
    SetValue(s.OcrConfidenceBox, c.RecognizeConf);
    PlaceSwitch(*s.ShowOriginalButton, s.OCRTab, 20, 315, c.ShowOriginal);
    SetColorIcon(s.OriginalColorButton, c.FontColor.Original, true);
    SetText(s.TextMergeTypeBox, c.TextMergeType);
    SetValue(s.MergeThresholdBox, c.MergeThreshold);
    PlaceSwitch(*s.OnlineOCRSwitch, s.OnlineOCRTab, 20, 70, c.OnlineOCR);
    // The guard names the method this switch runs on a press. It is handed over again on later
    // fills, because PlaceSwitch replaces the press handler every time.
    PlaceSwitch(*s.OfflineOCRSwitch, s.OfflineOCRTab, 20, 70, c.OfflineOCR,
                Guard(*s.OfflineOCRSwitch, &SwitchButton::OfflineOCRMousePressEvent));
    PlaceSwitch(*s.AutoRunOfflineOCRButton, s.OfflineOCRTab, 20, 170, c.AutoRunOfflineOCR);
    PlaceSwitch(*s.BaiduOCRSwitch, s.BaiduOCRTab, 20, 70, c.BaiduOCR,
                Guard(*s.BaiduOCRSwitch, &SwitchButton::BaiduOCRMousePressEvent));
    PlaceSwitch(*s.BaiduOCRHighPrecisionButton, s.BaiduOCRTab, 20, 170, c.OCR.HighPrecision);
    RefreshOCRLabel();
}

void SetStyleTabConfig()
{
    Setting& s = GlobalSetting();
    const UserConfig c = GlobalUserConfig.Snapshot();
    SetValue(s.FontSizeSpinBox, c.FontSize);
    SetText(s.FontTypeComboBox, c.FontType);
    // The empty braces mean no press handler. The texts are for off, then on: false shows 描边 and
    // true shows 实心.
    PlaceSwitch(*s.ShowColorTypeButton, s.FontStyleTab, 20, 130, c.ShowColorType, {}, QStringLiteral("描边"),
                QStringLiteral("实心"));
    SetChecked(s.FixedOutlineColorUseRadioButton1, s.FixedOutlineColorUseRadioButton2,
               c.FixedOutlineColorUse);
    SetColorIcon(s.FixedOutlineColorButton, c.FixedOutlineColor, false);
    SetColorIcon(s.FixedInlineColorButton, c.FixedInlineColor, false);
    SetValue(s.FixedOutlineWidthSpinBox, c.FixedOutlineWidth);
    {
        const QSignalBlocker block(s.HorizontalSlider);
        s.HorizontalSlider->setValue(static_cast<int>(c.Horizontal));
    }
    // The blocked slider could not announce its new position, so the label is refreshed by hand.
    RefreshHorizontalLabel();
    PlaceSwitch(*s.TextAlignmentButton, s.TranslationStyleTab, 20, 80, c.TextAlignment, {},
                QStringLiteral("靠左"), QStringLiteral("居中"));
    PlaceSwitch(*s.ShowStatusbarUseButton, s.TranslationStyleTab, 20, 130, c.ShowStatusbarUse, {},
                QStringLiteral("隐藏"), QStringLiteral("显示"));
    PlaceSwitch(*s.FixedHeightButton, s.TranslationStyleTab, 20, 180, c.FixedHeightUse);
}

void SetFunctionTabConfig()
{
    Setting& s = GlobalSetting();
    // One snapshot feeds the whole page, so the values belong together even if the configuration
    // changes during the fill.
    const UserConfig c = GlobalUserConfig.Snapshot();
    PlaceSwitch(*s.TranslateHotKeySwitch, s.ShortcutKeyTab, 20, 30, c.ShowHotKey1);
    s.TranslateHotKeyButton->setText(HotkeyCaption(c.TranslateHotkeyValue1, c.TranslateHotkeyValue2));
    PlaceSwitch(*s.SelectRangeHotKeySwitch, s.ShortcutKeyTab, 20, 80, c.ShowHotKey2);
    s.SelectRangeHotKeyButton->setText(HotkeyCaption(c.RangeHotkeyValue1, c.RangeHotkeyValue2));
    PlaceSwitch(*s.ShowRangeFrameHotKeySwitch, s.ShortcutKeyTab, 20, 130, c.ShowHotKey3);
    s.ShowRangeFrameHotKeyButton->setText(HotkeyCaption(c.HideRangeHotkeyValue1, c.HideRangeHotkeyValue2));
    PlaceSwitch(*s.TTSHotKeySwitch, s.ShortcutKeyTab, 20, 180, c.TTSHotKeyUse);
    s.TTSHotKeyButton->setText(HotkeyCaption(c.TTSHotkeyValue1, c.TTSHotkeyValue2));
    PlaceSwitch(*s.TransModeHotKeySwitch, s.ShortcutKeyTab, 20, 230, c.TransModeHotKeyUse);
    s.TransModeHotKeyButton->setText(HotkeyCaption(c.TransModeHotkeyValue1, c.TransModeHotkeyValue2));
    RefreshDesktopHotkeyNote();

    SetValue(s.TranslateSpeedSpinBox, c.TranslateSpeed);
    SetValue(s.ImageSimilaritySpinBox, c.ImageSimilarity);
    SetValue(s.TextSimilaritySpinBox, c.TextSimilarity);

    PlaceSwitch(*s.TransHistoryUseButton, s.TransHistoryTab, 20, 30, c.TransHistoryUse);
    SetChecked(s.TransHistoryPerfectUseRadioButton1, s.TransHistoryPerfectUseRadioButton2,
               c.TransHistoryPerfectUse);

    // The buttons are passed in reverse: IsTrans being true checks button 2, and false checks
    // button 1.
    SetChecked(s.SpeakersIsTransRadioButton2, s.SpeakersIsTransRadioButton1, c.Speakers.IsTrans);
    {
        const QSignalBlocker block(s.SpeakersSpeedSlider);
        // The slider counts tenths and the cast drops the rest: a speed of 1.2 gives position 12,
        // and 0.58 gives 5.
        s.SpeakersSpeedSlider->setValue(static_cast<int>(10 * c.Speakers.Speed));
    }
    // Written from the stored speed and not from the slider, so 0.58 reads "X 0.6" although the
    // slider stands at 5.
    s.SpeakersSpeedLabel->setText(QStringLiteral("X %1").arg(c.Speakers.Speed, 0, 'f', 1));
    SetText(s.SpeakersSpeakerComboBox, c.Speakers.Speaker);
    SetChecked(s.GpuRadioButton, s.CpuRadioButton, c.Speakers.UseGPU);
    PlaceSwitch(*s.AutoPlaySoundUseButton, s.SpeakersTab, 30, 240, c.AutoPlaysoundUse);
    PlaceSwitch(*s.AutoRunOfflineTTSButton, s.SpeakersTab, 300, 240, c.AutoRunOfflineTTS);

    PlaceSwitch(*s.SetTopUseButton, s.OtherTab, 20, 30, c.SetTop,
                Guard(*s.SetTopUseButton, &SwitchButton::SetTopMousePressEvent));
    PlaceSwitch(*s.WindowTransparentForInputUseButton, s.OtherTab, 20, 80, c.WindowTransparentForInputUse);
    PlaceSwitch(*s.ShowClipboardButton, s.OtherTab, 20, 130, c.ShowClipboard);
}

} // namespace tolvi
