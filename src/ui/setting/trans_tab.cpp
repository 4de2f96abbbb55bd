// The translation-source page (翻译源设定): the ordinary engines, the online chat models and the
// local model servers, each row with its switch, colour button and setting/test buttons, and the
// status chips of the ordinary engines. One row table drives the build, the filling and the
// openers, so the three cannot drift apart.

#include "ui/setting/trans_tab.h"

#include "api/aliyun.h"
#include "api/baidu.h"
#include "api/caiyun.h"
#include "api/engine_http.h"
#include "api/huoshan.h"
#include "api/tencent.h"
#include "api/xiaoniu.h"
#include "api/youdao.h"
#include "api/zelquorn_ocr.h"
#include "core/background.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/model/flags.h"
#include "core/model/language_tables.h"
#include "ui/browser/open_url.h"
#include "ui/desc/desc.h"
#include "ui/key/engine_key/engine_keys.h"
#include "ui/manga/manga_handoff.h"
#include "ui/screen/screen.h"
#include "ui/setting/setting.h"
#include "ui/setting/setting_internal.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVariant>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <vector>

namespace tolvi {

namespace {

// Besides choosing the parent widget through PageOf, the page decides the label width and which
// rows shift together.
enum class Page { Normal, OnlineAI, OfflineAI };

// One action button of a row: its caption, design x and what it runs.
struct RowButton {
    const char* text;
    double x;
    // A std::function, so that plain test functions and the closures of Opener and Tutorial fit
    // the same field.
    std::function<void()> click;
};

// Describes an engine without holding a widget: the member pointers are applied to the Setting
// object when the page is built or filled, so the table can be static and outlive the widgets. All
// positions are design pixels before the row's shift.
struct EngineRow {
    const char* id; // the engine identifier of TransTypeMap
    Page page;
    const char* label;
    double y;
    // labelX also identifies the column when BuildLabels groups rows. chipX counts only when the
    // row has a chip; the model rows leave it 0.
    double labelX, chipX, switchX, colorX;
    std::unique_ptr<SwitchButton> Setting::*sw;
    QPointer<QPushButton> Setting::*color;
    QPointer<QLabel> Setting::*chip; // null for the model engines
    const char* colorKey;
    std::string (*colorOf)(const UserConfig&);
    // Returns a reference so that one accessor serves both ways: SetTransTabConfig reads the flag
    // through it and WriteUserFlag assigns to it.
    bool& (*use)(UserConfig&);
    void (SwitchButton::*guard)(); // null: the plain switch
    std::vector<RowButton> buttons;
};

// Keeps the pointer, not a copy of the text, so the identifier must outlive the button; the table
// passes string literals.
std::function<void()> Opener(const char* id)
{
    return [id] { OpenKeyDialog(id); };
}

// Takes the member and not its text, so the link is looked up at each click and a configuration
// loaded later is honoured.
std::function<void()> Tutorial(std::string DictInfoConfig::*link)
{
    return [link] {
        OpenWebUrl(GlobalDictInfoConfig.Read([link](const DictInfoConfig& c) { return c.*link; }));
    };
}

// Both macros expand to lambdas without captures, which is what lets them convert to the plain
// function pointers of EngineRow. The first returns a copy of the colour, the second a reference
// to the flag, whose expression may be nested, as in GeneralLLMKey_1.SwitchUse.
#define TOLVI_COLOR(field) [](const UserConfig& c) { return c.FontColor.field; }
#define TOLVI_USE(expr) [](UserConfig& c) -> bool& { return c.expr; }

// Ordinary rows: left column label 20, chip 60, switch 125, colour 200, button 230; right column
// the same shifted by 330.
EngineRow Normal(const char* id, const char* label, double y, bool right,
                 std::unique_ptr<SwitchButton> Setting::*sw, QPointer<QPushButton> Setting::*color,
                 QPointer<QLabel> Setting::*chip, const char* colorKey,
                 std::string (*colorOf)(const UserConfig&), bool& (*use)(UserConfig&),
                 void (SwitchButton::*guard)(), const char* buttonText, std::function<void()> click)
{
    // On the right this gives label 350, chip 390, switch 455, colour 530 and button 560.
    const double dx = right ? 330 : 0;
    // The values follow the field order of EngineRow. Several neighbours share a type, so a
    // swapped pair of positions would still compile and only show as a misplaced control.
    return {id,      Page::Normal, label,    y,
            20 + dx, 60 + dx,      125 + dx, 200 + dx,
            sw,      color,        chip,     colorKey,
            colorOf, use,          guard,    {{buttonText, 230 + dx, std::move(click)}}};
}

// Built at the first call and unchanged afterwards, so references to rows stay valid and a row
// keeps its index, which BuildLabels uses to match its measurements to the rows.
const std::vector<EngineRow>& Rows()
{
    static const std::vector<EngineRow> rows = [] {
        std::vector<EngineRow> r;
        // No guard and no key dialog: this row has a test button instead, and BuildRow marks its
        // chip usable from the start because no probe covers it.
        r.push_back(Normal("microsoft", "微软:", 60, false, &Setting::MicrosoftUseButton,
                           &Setting::MicrosoftTransColorButton, &Setting::MicrosoftStatusLabel, "microsoft",
                           TOLVI_COLOR(Microsoft), TOLVI_USE(MicrosoftUse), nullptr, "测试",
                           &TestMicrosoftTrans));
        r.push_back(Normal("huoshan", "火山:", 110, false, &Setting::HuoshanUseButton,
                           &Setting::HuoshanTransColorButton, &Setting::HuoshanStatusLabel, "huoshan",
                           TOLVI_COLOR(HuoshanPrivate), TOLVI_USE(HuoshanPrivateUse),
                           &SwitchButton::HuoshanSwitchMousePressEvent, "设置", Opener("huoshan")));
        r.push_back(Normal("xiaoniu", "小牛:", 110, true, &Setting::XiaoniuUseButton,
                           &Setting::XiaoniuTransColorButton, &Setting::XiaoniuStatusLabel, "xiaoniu",
                           TOLVI_COLOR(XiaoniuPrivate), TOLVI_USE(XiaoniuPrivateUse),
                           &SwitchButton::XiaoniuSwitchMousePressEvent, "设置", Opener("xiaoniu")));
        r.push_back(Normal("baidu", "百度:", 160, false, &Setting::BaiduUseButton,
                           &Setting::BaiduTransColorButton, &Setting::BaiduStatusLabel, "baidu",
                           TOLVI_COLOR(Baidu), TOLVI_USE(BaiduUse), &SwitchButton::BaiduSwitchMousePressEvent,
                           "设置", Opener("baidu")));
        r.push_back(Normal("caiyun", "彩云:", 160, true, &Setting::CaiyunUseButton,
                           &Setting::CaiyunTransColorButton, &Setting::CaiyunStatusLabel, "caiyun",
                           TOLVI_COLOR(CaiyunPrivate), TOLVI_USE(CaiyunPrivateUse),
                           &SwitchButton::CaiyunSwitchMousePressEvent, "设置", Opener("caiyun")));
        r.push_back(Normal("youdao", "有道:", 210, false, &Setting::YoudaoUseButton,
                           &Setting::YoudaoTransColorButton, &Setting::YoudaoStatusLabel, "youdao",
                           TOLVI_COLOR(YoudaoPrivate), TOLVI_USE(YoudaoPrivateUse),
                           &SwitchButton::YoudaoSwitchMousePressEvent, "设置", Opener("youdao")));
        r.push_back(Normal("aliyun", "阿里:", 210, true, &Setting::AliyunUseButton,
                           &Setting::AliyunTransColorButton, &Setting::AliyunStatusLabel, "aliyun",
                           TOLVI_COLOR(AliyunPrivate), TOLVI_USE(AliyunPrivateUse),
                           &SwitchButton::AliyunSwitchMousePressEvent, "设置", Opener("aliyun")));
        r.push_back(Normal("tencent", "腾讯:", 260, false, &Setting::TencentUseButton,
                           &Setting::TencentTransColorButton, &Setting::TencentStatusLabel, "tencent",
                           TOLVI_COLOR(Tencent), TOLVI_USE(TencentUse),
                           &SwitchButton::TencentSwitchMousePressEvent, "设置", Opener("tencent")));
        // Also without a guard or key dialog, but its chip does follow a probe, which looks for
        // the login token instead of engine keys.
        r.push_back(Normal("tolvi", "栗糕:", 260, true, &Setting::TolviUseButton,
                           &Setting::TolviTransColorButton, &Setting::TolviStatusLabel, "tolvi",
                           TOLVI_COLOR(Tolvi), TOLVI_USE(TolviUse), nullptr, "测试", &TestTolviTrans));

        // The model rows have no chip, so the switch at 70 is the first control after the label.
        // The identifier serves both the row and its key dialog, which keeps the two in step.
        const auto online = [](const char* id, const char* label, double y,
                               std::unique_ptr<SwitchButton> Setting::*sw,
                               QPointer<QPushButton> Setting::*color, const char* colorKey,
                               std::string (*colorOf)(const UserConfig&), bool& (*use)(UserConfig&),
                               void (SwitchButton::*guard)(), void (*test)()) {
            return EngineRow{id,      Page::OnlineAI,
                             label,   y,
                             20,      0,
                             70,      150,
                             sw,      color,
                             nullptr, colorKey,
                             colorOf, use,
                             guard,   {{"设置", 185, Opener(id)}, {"测试", 260, test}}};
        };
        r.push_back(online("chatgpt", "GPT:", 60, &Setting::ChatgptUseButton,
                           &Setting::ChatGPTTransColorButton, "chatgpt", TOLVI_COLOR(ChatgptPrivate),
                           TOLVI_USE(ChatgptPrivateUse), &SwitchButton::ChatGPTSwitchMousePressEvent,
                           &TestChatGPTTrans));
        r.push_back(online("general_llm_1", "通用1:", 120, &Setting::GeneralLLMUseButton_1,
                           &Setting::GeneralLLMTransColorButton_1, "general_llm_1", TOLVI_COLOR(GeneralLLM_1),
                           TOLVI_USE(GeneralLLMKey_1.SwitchUse),
                           &SwitchButton::GeneralLLMSwitchMousePressEvent_1, &TestGeneralLLMTrans_1));
        r.push_back(online("general_llm_2", "通用2:", 180, &Setting::GeneralLLMUseButton_2,
                           &Setting::GeneralLLMTransColorButton_2, "general_llm_2", TOLVI_COLOR(GeneralLLM_2),
                           TOLVI_USE(GeneralLLMKey_2.SwitchUse),
                           &SwitchButton::GeneralLLMSwitchMousePressEvent_2, &TestGeneralLLMTrans_2));

        // The longer label pushes the switch out to 120, and a third button opens the tutorial.
        // The buttons are 60 wide, so those at 235, 310 and 385 leave gaps of 15.
        r.push_back({"llama",
                     Page::OfflineAI,
                     "Sakura (llama):",
                     60,
                     20,
                     0,
                     120,
                     200,
                     &Setting::LlamaUseButton,
                     &Setting::LlamaTransColorButton,
                     nullptr,
                     "llama",
                     TOLVI_COLOR(Llama),
                     TOLVI_USE(LlamaUse),
                     &SwitchButton::LlamaSwitchMousePressEvent,
                     {{"设置", 235, Opener("llama")},
                      {"测试", 310, &TestLlamaTrans},
                      {"教程", 385, Tutorial(&DictInfoConfig::LlamaTransTutorial)}}});
        // Uses the same label position as the row above, so a label that is too wide in either of
        // them shifts both.
        r.push_back({"tgw",
                     Page::OfflineAI,
                     "Sakura (Tgw):",
                     110,
                     20,
                     0,
                     120,
                     200,
                     &Setting::TgwUseButton,
                     &Setting::TgwTransColorButton,
                     nullptr,
                     "tgw",
                     TOLVI_COLOR(Tgw),
                     TOLVI_USE(TgwUse),
                     &SwitchButton::TgwSwitchMousePressEvent,
                     {{"设置", 235, Opener("tgw")},
                      {"测试", 310, &TestTgwTrans},
                      {"教程", 385, Tutorial(&DictInfoConfig::TgwTransTutorial)}}});
        return r;
    }();
    return rows;
}

#undef TOLVI_COLOR
#undef TOLVI_USE

// The pages are null until TransTab has made them, so building a row's controls has to wait for
// that. The final return is reached only by a value outside the enum.
QWidget* PageOf(Setting& s, Page page)
{
    switch (page) {
    case Page::Normal:
        return s.NormalTransTab;
    case Page::OnlineAI:
        return s.OnlineAITransTab;
    case Page::OfflineAI:
        return s.OfflineAITransTab;
    }
    return nullptr;
}

// The chip starts without text or colours; SetStatusLabel or SetStatusFailure gives it both.
QLabel* CreateChip(QWidget* page, double x, double y)
{
    auto* chip = new QLabel(page);
    chip->setGeometry(CustomSetGeometry(x, y, 50, 20));
    chip->setAlignment(Qt::AlignCenter);
    return chip;
}

// Design pixels by which a row's controls move right of their design place, so that they start
// after the text of a label that the scale made wider than its room; filled by the build.
std::map<std::string, double>& RowShifts()
{
    // Keyed by engine identifier. BuildLabels has to fill it before BuildRow and SetTransTabConfig
    // read it, or the controls would stand at their unshifted places.
    static std::map<std::string, double> shifts;
    return shifts;
}

double RowShift(const EngineRow& row)
{
    // Looked up with find, so that asking for a row not measured yet yields 0 without adding an
    // entry.
    const auto it = RowShifts().find(row.id);
    return it == RowShifts().end() ? 0 : it->second;
}

// The caption of a row; returns by how many design pixels its text runs past the room before the
// row's first control.
double BuildLabel(Setting& s, const EngineRow& row)
{
    // 40 is the room of an ordinary row: from the label at 20 to the chip at 60.
    const double labelWidth = row.page == Page::OfflineAI ? 250 : 40;
    QLabel* label =
        CreateCaption(PageOf(s, row.page), QString::fromUtf8(row.label), row.labelX, row.y, labelWidth, 20);
    // Applies the style to the label now; otherwise its font could still change after the
    // measurement and the width would be wrong.
    label->ensurePolished();
    constexpr double kLabelGap = 5;
    // The font metrics answer in screen pixels, while the row table counts design pixels, hence
    // the division by the rate.
    const double textEnd =
        row.labelX + label->fontMetrics().horizontalAdvance(label->text()) / ScreenRate.load();
    // For a label at 20 and a chip at 60, a text 48 screen pixels wide at a rate of 1.2 is 40 wide
    // and ends at 60, so with the gap the overrun is 5. A text 30 wide gives -5, which becomes 0:
    // controls never move left.
    return std::max(0.0, textEnd + kLabelGap - (row.chip != nullptr ? row.chipX : row.switchX));
}

// Works in two passes, because the shift of a row is the largest overrun in its column and is
// known only once all labels have been measured.
void BuildLabels(Setting& s)
{
    std::vector<double> overrun;
    for (const EngineRow& row : Rows()) {
        overrun.push_back(BuildLabel(s, row));
    }
    // The rows of one column move together, so that their controls stay aligned.
    for (size_t i = 0; i < Rows().size(); ++i) {
        double shift = 0;
        for (size_t j = 0; j < Rows().size(); ++j) {
            // A column is a page together with a label position, so the ordinary page's columns at
            // 20 and 350 shift independently. Comparing the doubles exactly works because rows of
            // a column get the position from the same constants. Overruns of 5, 0 and 3 move the
            // whole column by 5.
            if (Rows()[j].page == Rows()[i].page && Rows()[j].labelX == Rows()[i].labelX) {
                shift = std::max(shift, overrun[j]);
            }
        }
        // Assigned and not added, so building the page again replaces the old shift.
        RowShifts()[Rows()[i].id] = shift;
    }
}

// Creates the row's chip, colour button and action buttons and sets the switch's callbacks. The
// switch gets its place and state later, in SetTransTabConfig, which must use the same shift.
void BuildRow(Setting& s, const EngineRow& row)
{
    QWidget* page = PageOf(s, row.page);
    const double shift = RowShift(row);
    if (row.chip != nullptr) {
        QLabel* chip = CreateChip(page, row.chipX + shift, row.y);
        // Kept in Setting so that the probes and TransEngineStatus can find the chip.
        s.*row.chip = chip;
        // Microsoft's chip is usable from the start. The others read as not configured until a
        // probe reports.
        SetStatusLabel(chip, row.chip == &Setting::MicrosoftStatusLabel);
    }
    auto& sw = s.*row.sw;
    // An existing switch object is kept when the page is built again and only its callbacks are
    // replaced.
    if (!sw) {
        sw = std::make_unique<SwitchButton>();
    }
    sw->ConnectClickedFunc = WriteUserFlag(row.use);
    // Limits the key dialog callback to the ordinary engines with a guard. Microsoft and tolvi
    // fail the second test, the model engines the first.
    if (row.chip != nullptr && row.guard != nullptr) {
        sw->OpenKeySettingFunc = [id = row.id](bool) { OpenKeyDialog(id); };
    }
    QPushButton* color = CreateColorButton(page, row.colorX + shift, row.y, row.colorKey, row.colorOf);
    s.*row.color = color;
    for (const RowButton& button : row.buttons) {
        QPushButton* b = CreateButton(page, QString::fromUtf8(button.text), button.x + shift, row.y, 60, 20);
        // The action is copied into the connection, and the button as context ends the connection
        // with itself.
        QObject::connect(b, &QPushButton::clicked, b, [click = button.click] { click(); });
    }
}

// The red notice of a sub-page and the configuration field that holds its tutorial link.
struct SubPage {
    const char* notice;
    std::string DictInfoConfig::*tutorial;
};

void DecoratePage(QWidget* page, const SubPage& sub)
{
    QLabel* notice = CreateCaption(page, QString::fromUtf8(sub.notice), 20, 20, 500, 20);
    notice->setStyleSheet(QStringLiteral("color: red"));
    QPushButton* tutorial = CreateButton(page, QStringLiteral("详细教程"), 550, 20, 100, 20);
    tutorial->setCursor(QuestionCursor());
    QObject::connect(tutorial, &QPushButton::clicked, tutorial, Tutorial(sub.tutorial));
}

// The parent is the tab area, so one hint serves the three sub-pages.
void BuildColorHint(QTabWidget* area)
{
    // Below the sub-pages, visible on all three.
    auto* hint = new QWidget(area);
    hint->setGeometry(CustomSetGeometry(20, 340, 600, 20));
    hint->setAttribute(Qt::WA_TranslucentBackground);
    CreateCaption(hint, QStringLiteral("点击每种翻译源对应的"), 0, 0, 140, 20);
    // Shows the icon in the middle of the sentence; no action is connected to it.
    auto* palette = new QPushButton(hint);
    palette->setGeometry(CustomSetGeometry(140, 0, 20, 20));
    palette->setFlat(true);
    palette->setStyleSheet(QStringLiteral("background: transparent;"));
    palette->setIcon(GetCustomColorPaletteIcon(QStringLiteral("#5B8FF9"), false));
    palette->setIconSize(CustomResize(20, 20));
    CreateCaption(hint, QStringLiteral("图标, 可以修改其翻译后显示的文字颜色"), 165, 0, 400, 20);
    // The pages already fill the area, so the hint is lifted above them to be seen.
    hint->raise();
}

// The probes: one per engine with a chip but Microsoft's.
struct ProbeRow {
    const char* id;
    QPointer<QLabel> Setting::*chip;
    // Tells whether a request is worth sending; without keys RunProbe skips the call. Both
    // functions receive the same snapshot.
    bool (*keysSet)(const UserConfig&);
    Result<std::string> (*call)(const UserConfig&);
};

// A pair with one half filled counts as not configured, so no request is made with it.
bool Both(const KeyPair& pair)
{
    return !pair.Key.empty() && !pair.Secret.empty();
}

const std::string& Sample()
{
    static const std::string sample = JapaneseSampleText;
    return sample;
}

constexpr const char* kProbeTarget = "CHS";

// The order is a contract: the Refresh functions name their engine by its position here, and
// g_probeGeneration counts by the same index. A row inserted in the middle would make later
// functions probe the wrong engine, and an added row needs both array sizes raised.
const std::array<ProbeRow, 8>& ProbeRows()
{
    static const std::array<ProbeRow, 8> rows = {{
        {"aliyun", &Setting::AliyunStatusLabel, [](const UserConfig& c) { return Both(c.AliyunAPI); },
         [](const UserConfig& c) {
             // This call takes the target language before the text, the one for tencent below
             // takes it after. Both are strings, so the compiler would not notice them exchanged.
             return api::AliyunNLP(c.AliyunAPI.Key, c.AliyunAPI.Secret, kProbeTarget, Sample(), {});
         }},
        {"tencent", &Setting::TencentStatusLabel, [](const UserConfig& c) { return Both(c.TencentAPI); },
         [](const UserConfig& c) {
             return api::TencentNLP(c.TencentAPI.Key, c.TencentAPI.Secret, Sample(), kProbeTarget, {});
         }},
        {"baidu", &Setting::BaiduStatusLabel, [](const UserConfig& c) { return Both(c.BaiduAPI); },
         [](const UserConfig& c) {
             return api::BaiduNLP(c.BaiduAPI.Key, c.BaiduAPI.Secret, kProbeTarget, Sample(), {});
         }},
        {"caiyun", &Setting::CaiyunStatusLabel, [](const UserConfig& c) { return !c.CaiyunAPI.empty(); },
         [](const UserConfig& c) {
             api::CaiyunNLPRequest request;
             // This engine takes the text as separate lines, so the sample is split first.
             request.Source = api::SplitLines(Sample());
             request.TransType = kProbeTarget;
             return api::CaiyunNLP(c.CaiyunAPI, std::move(request));
         }},
        {"youdao", &Setting::YoudaoStatusLabel, [](const UserConfig& c) { return Both(c.YoudaoAPI); },
         [](const UserConfig& c) {
             return api::YoudaoNLP(c.YoudaoAPI.Key, c.YoudaoAPI.Secret, kProbeTarget, Sample(), {});
         }},
        {"xiaoniu", &Setting::XiaoniuStatusLabel, [](const UserConfig& c) { return !c.XiaoniuAPI.empty(); },
         [](const UserConfig& c) { return api::XiaoniuNLP(c.XiaoniuAPI, Sample(), kProbeTarget, {}); }},
        {"huoshan", &Setting::HuoshanStatusLabel, [](const UserConfig& c) { return Both(c.HuoshanAPI); },
         [](const UserConfig& c) {
             return api::HuoshanNLP(c.HuoshanAPI.Key, c.HuoshanAPI.Secret, kProbeTarget, Sample(), {});
         }},
        {"tolvi", &Setting::TolviStatusLabel,
         [](const UserConfig&) {
             // The token lives in the local YAML configuration and not in the user settings, so
             // this row ignores the snapshot it is given.
             return !GlobalLocalYamlConfig.Read([](const LocalYamlConfig& y) { return y.UserToken; }).empty();
         },
         [](const UserConfig&) {
             const std::string url =
                 GlobalDictInfoConfig.Read([](const DictInfoConfig& d) { return d.TolviTrans; });
             ZelquornNLPRequest request;
             request.Token = GlobalLocalYamlConfig.Read([](const LocalYamlConfig& y) { return y.UserToken; });
             request.Texts = api::SplitLines(Sample());
             request.To = kProbeTarget;
             return api::ZelquornNLP(url, std::move(request));
         }},
    }};
    return rows;
}

// The number of probes started per engine: a result is applied only by the latest.
std::array<std::atomic<uint64_t>, 8> g_probeGeneration{};

// Waits for the engine's answer, so it belongs on a background task, as TransTab starts it; on the
// GUI thread it would freeze the window. The chip is touched only in the part handed to RunOnGui.
void RunProbe(size_t index)
{
    const ProbeRow& row = ProbeRows()[index];
    // Takes a number that a later probe of the same engine overtakes. If probe 3 is slow and probe
    // 4 starts meanwhile, the counter reads 4 when 3 reports, and the older result is dropped.
    const uint64_t mine = ++g_probeGeneration[index];
    // One snapshot serves the key check and the call, so a change of the settings in between
    // cannot make them disagree.
    const UserConfig snapshot = GlobalUserConfig.Snapshot();
    const bool keysSet = row.keysSet(snapshot);
    // A failed test of a stored key is not a missing key: the chip tells the failure instead.
    Error failure;
    if (keysSet) {
        // Only the error matters here; the translated sample is discarded.
        failure = row.call(snapshot).error;
    }
    // Carries the member pointer and not the label, so the chip is looked up when the result is
    // applied and may be null by then, which both status functions accept.
    RunOnGui(GlobalSetting().Window.data(), [index, mine, keysSet, failure, chip = row.chip] {
        if (g_probeGeneration[index].load() != mine) {
            return;
        }
        // Leads to three states: keys with an error show the failure, keys without one show
        // usable, and missing keys show not configured.
        if (keysSet && failure) {
            SetStatusFailure(GlobalSetting().*chip, failure.Text());
        } else {
            SetStatusLabel(GlobalSetting().*chip, keysSet);
        }
    });
}

// The dynamic property in which a chip remembers its failure line, so that the line is found again
// and not created a second time.
constexpr const char* kFailureLineProperty = "tolviFailureLine";

// Display names of the engines the workbench asks about, to identifiers.
std::string EngineId(const std::string& displayName)
{
    // An unknown name gives an empty identifier, which matches no row in TransEngineStatus.
    const auto it = TransTypeReverseMap.find(displayName);
    return it == TransTypeReverseMap.end() ? std::string() : it->second;
}

} // namespace

// Returns the failure line under a chip while one is up, otherwise null.
QLabel* StatusFailureLine(QLabel* label)
{
    if (label == nullptr) {
        return nullptr;
    }
    auto* line = qobject_cast<QLabel*>(label->property(kFailureLineProperty).value<QObject*>());
    // Asks isHidden and not isVisible: a line on a sub-page that is not open is invisible but not
    // hidden, and still counts as shown.
    return line != nullptr && !line->isHidden() ? line : nullptr;
}

// Puts the chip into its failed state and writes the reason below it. It can be called repeatedly:
// the line is made at the first failure and reused afterwards.
void SetStatusFailure(QLabel* label, const std::string& line)
{
    if (label == nullptr) {
        return;
    }
    label->setText(QString::fromUtf8(kStatusFailed));
    label->setToolTip(QString::fromStdString(line));
    label->setStyleSheet(
        QStringLiteral("background: #FFF7E6; color: #FA8C16; border-radius: 4px 4px 4px 4px; "
                       "border: 1px solid #FFD591;"));
    // With no property set yet the value converts to a null pointer, and the cast passes that on,
    // so the first failure needs no separate test.
    auto* shown = qobject_cast<QLabel*>(label->property(kFailureLineProperty).value<QObject*>());
    if (shown == nullptr) {
        // A sibling of the chip and not its child, because a child would be clipped to the chip's
        // small area.
        shown = new QLabel(label->parentWidget());
        // The reason can contain text from a service, so markup in it is shown literally and not
        // rendered.
        shown->setTextFormat(Qt::PlainText);
        shown->setStyleSheet(QStringLiteral("color: #F5222D; background: transparent;"));
        label->setProperty(kFailureLineProperty, QVariant::fromValue<QObject*>(shown));
    }
    // Under the row, as wide as the row's controls; a longer line ends in "…", whole in the tip.
    const QRect chip = label->geometry();
    // A chip 50 wide gives 50 * 27 / 5 = 270. The multiplication comes first, since 27 / 5 alone
    // would round down to 5 and give 250. bottom() is the last row inside the chip, so adding 2
    // leaves one pixel free.
    shown->setGeometry(chip.x(), chip.bottom() + 2, chip.width() * 27 / 5, chip.height());
    const QString text = QString::fromStdString(line);
    // The text is shortened to the width set just above, so the geometry has to be set first.
    shown->setText(shown->fontMetrics().elidedText(text, Qt::ElideRight, shown->width()));
    shown->setToolTip(text);
    // Needed for a new line, since a child added to a visible parent stays hidden, and for an old
    // one that SetStatusLabel has hidden.
    shown->show();
    shown->raise();
}

// Sets one of the two states without a reason, usable or not configured, and removes what an
// earlier failure left behind.
void SetStatusLabel(QLabel* label, bool usable)
{
    if (label == nullptr) {
        return;
    }
    label->setToolTip(QString());
    if (auto* shown = qobject_cast<QLabel*>(label->property(kFailureLineProperty).value<QObject*>())) {
        // Hidden and not deleted, so that the next failure can use it again.
        shown->hide();
    }
    if (usable) {
        label->setText(QString::fromUtf8(kStatusUsable));
        label->setStyleSheet(
            QStringLiteral("background: #F6FFED; color: #52C41A; border-radius: 4px 4px 4px 4px; "
                           "border: 1px solid #B7EB8F;"));
    } else {
        label->setText(QString::fromUtf8(kStatusNotConfigured));
        label->setStyleSheet(
            QStringLiteral("background: #FFF1F0 ; color: #F5222D; border-radius: 4px 4px 4px 4px; "
                           "border: 1px solid #FFA39E;"));
    }
}

void RefreshAliyunStatus()
{
    // The position of aliyun in ProbeRows. The functions below continue in that order up to 7 for
    // tolvi.
    RunProbe(0);
}

void RefreshTencentStatus()
{
    RunProbe(1);
}

void RefreshBaiduStatus()
{
    RunProbe(2);
}

void RefreshCaiyunStatus()
{
    RunProbe(3);
}

void RefreshYoudaoStatus()
{
    RunProbe(4);
}

void RefreshXiaoniuStatus()
{
    RunProbe(5);
}

void RefreshHuoshanStatus()
{
    RunProbe(6);
}

void RefreshTolviStatus()
{
    RunProbe(7);
}

// The order matters: the pages come first because PageOf returns them as parents, then the labels,
// whose widths give the shifts, then the rows, which use them. The switches are not placed until
// SetTransTabConfig runs.
void TransTab()
{
    Setting& s = GlobalSetting();
    s.TransTabButton = CreatePageButton(QStringLiteral("  翻译源设定 "), QStringLiteral("translate"), 3,
                                        ClickTransTabButton);
    s.TransTab = CreatePageArea(s.Window);
    // The order of the calls sets the tab indices 0, 1 and 2, which the links of the start-use
    // page open by number.
    const auto addPage = [&](const QString& text, const QString& icon, const SubPage& sub) {
        auto* page = new QWidget;
        CreateHorizontalLine(page);
        CreateFuzzyBackground(page);
        DecoratePage(page, sub);
        s.TransTab->addTab(page, Icon(icon), text);
        return page;
    };
    s.NormalTransTab = addPage(
        QStringLiteral("常规翻译"), QStringLiteral("private_trans"),
        {"免费稳定且效果好, 注册就可以获得大量免费额度, 建议使用", &DictInfoConfig::PrivateTransTutorial});
    s.OnlineAITransTab =
        addPage(QStringLiteral("在线AI翻译"), QStringLiteral("private_trans"),
                {"一般不免费, 有一定配置门槛, 需要熟悉API调用", &DictInfoConfig::PrivateTransTutorial});
    s.OfflineAITransTab = addPage(QStringLiteral("本地AI翻译"), QStringLiteral("model"),
                                  {"需预先部署本地模型组件, 且需要有很好的显卡, 上手门槛高比较折腾",
                                   &DictInfoConfig::OfflineTransTutorial});
    BuildLabels(s);
    for (const EngineRow& row : Rows()) {
        BuildRow(s, row);
    }
    BuildColorHint(s.TransTab);
    // Every showing of the ordinary page asks the own service again.
    OnShowHide(s.NormalTransTab, [] { RunBackground(&RefreshTolviStatus, "tolvi-probe"); }, {});
}

// Brings the built page in line with the stored settings and can run again after they change. It
// relies on BuildRow having made the switches.
void SetTransTabConfig()
{
    Setting& s = GlobalSetting();
    // Nothing has been built yet, and the switch pointers dereferenced below could still be null.
    if (s.NormalTransTab.isNull()) {
        return;
    }
    // A private, non-const copy: the accessors return mutable references, and reading through them
    // must not touch the live settings.
    UserConfig c = GlobalUserConfig.Snapshot();
    for (const EngineRow& row : Rows()) {
        SwitchButton& sw = *(s.*row.sw);
        // Stays empty for a row without a guard, which PlaceSwitch receives as it is.
        std::function<void()> guard;
        if (row.guard != nullptr) {
            // Refers to the switch object itself, which stays valid because BuildRow keeps an
            // existing one; the member pointer is copied.
            guard = [&sw, g = row.guard] { (sw.*g)(); };
        }
        // Adds the shift BuildRow used, so that the switch lines up with the chip and colour
        // button of its row.
        PlaceSwitch(sw, PageOf(s, row.page), row.switchX + RowShift(row), row.y, row.use(c),
                    std::move(guard));
        if (row.chip != nullptr) {
            // Gives the switch access to the status chip of its row; the switches of the model
            // engines have none to receive.
            sw.StatusLabel = s.*row.chip;
        }
        if (QPushButton* button = s.*row.color) {
            button->setIcon(GetCustomColorPaletteIcon(QString::fromStdString(row.colorOf(c)), true));
        }
    }
}

// This and the similar functions below ignore the button's checked state and open the dialog by
// engine identifier, as the rows' own setting buttons do.
void ClickAliyunConfigButton(bool)
{
    OpenKeyDialog("aliyun");
}

void ClickBaiduConfigButton(bool)
{
    OpenKeyDialog("baidu");
}

void ClickCaiyunConfigButton(bool)
{
    OpenKeyDialog("caiyun");
}

void ClickHuoshanConfigButton(bool)
{
    OpenKeyDialog("huoshan");
}

void ClickTencentConfigButton(bool)
{
    OpenKeyDialog("tencent");
}

void ClickXiaoniuConfigButton(bool)
{
    OpenKeyDialog("xiaoniu");
}

void ClickYoudaoConfigButton(bool)
{
    OpenKeyDialog("youdao");
}

void ClickLlamaConfigButton(bool)
{
    OpenKeyDialog("llama");
}

void ClickTgwConfigButton(bool)
{
    OpenKeyDialog("tgw");
}

void ClickChatGPTConfigButton(bool)
{
    OpenKeyDialog("chatgpt");
}

void ClickGeneralLLMConfigButton_1(bool)
{
    OpenKeyDialog("general_llm_1");
}

void ClickGeneralLLMConfigButton_2(bool)
{
    OpenKeyDialog("general_llm_2");
}

// Answers with the text the chip shows at the moment, so it reports the last applied state and
// starts no probe. The result is empty for an unknown name, for a model engine, which has no chip,
// and while the chip does not exist. It reads a widget and so belongs on the GUI thread.
std::string TransEngineStatus(const std::string& displayName)
{
    const std::string id = EngineId(displayName);
    for (const EngineRow& row : Rows()) {
        if (id == row.id && row.chip != nullptr) {
            QLabel* chip = GlobalSetting().*row.chip;
            return chip == nullptr ? std::string() : chip->text().toStdString();
        }
    }
    return {};
}

// Translates the display name first; an unknown one reaches OpenKeyDialog as an empty identifier.
void OpenTransKeyDialog(const std::string& displayName)
{
    OpenKeyDialog(EngineId(displayName));
}

// Connects this page, the key dialogs, the descriptions and the engine tests to the hand-offs. It
// stores functions without running them, and the status functions find their chips when called, so
// it can run before the page is built. A hand-off and its function often share a name; the
// unqualified one is the function.
void WireEnginePage()
{
    handoff::BuildDesc.Set(&BuildDesc);
    handoff::BuildKeyDialogs.Set(&BuildKeyDialogs);
    handoff::ShowDesc.Set([](const std::string& topic) { ShowDescTopic(topic); });
    handoff::ShowQQGroup.Set(&QQGroup);
    handoff::ShowCSRqq.Set(&CSRqq);
    handoff::TestOnlineOCR.Set(&TestOnlineOCR);
    handoff::TestOfflineOCR.Set(&TestOfflineOCR);
    handoff::TestBaiduOCR.Set(&TestBaiduOCR);
    handoff::TestOfflineTTS.Set(&TestOfflineTTS);
    handoff::ClickBaiduOCRConfigButton.Set([] { OpenKeyDialog("baidu_ocr"); });
    handoff::RefreshAliyunStatus.Set(&RefreshAliyunStatus);
    handoff::RefreshTencentStatus.Set(&RefreshTencentStatus);
    handoff::RefreshBaiduStatus.Set(&RefreshBaiduStatus);
    handoff::RefreshCaiyunStatus.Set(&RefreshCaiyunStatus);
    handoff::RefreshYoudaoStatus.Set(&RefreshYoudaoStatus);
    handoff::RefreshXiaoniuStatus.Set(&RefreshXiaoniuStatus);
    handoff::RefreshHuoshanStatus.Set(&RefreshHuoshanStatus);
    handoff::RefreshTolviStatus.Set(&RefreshTolviStatus);
    manga_handoff::TransEngineStatus.Set(&TransEngineStatus);
    manga_handoff::OpenTransKeyDialog.Set(&OpenTransKeyDialog);
}

} // namespace tolvi
