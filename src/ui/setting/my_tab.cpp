// The page area 我的: the account page (version, update, account lines and the account
// windows), the about page (links and credits) and the default-mode page.

#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/model/flags.h"
#include "core/version.h"
#include "ui/browser/open_url.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/setting/setting.h"
#include "ui/setting/setting_internal.h"
#include "ui/static/images.h"
#include "ui/static/styles.h"
#include "ui/update/update_box.h"
#include "ui/windows/handoff.h"

#include <QButtonGroup>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <algorithm>
#include <vector>

namespace tolvi {

namespace {

// These addresses are compiled in, while the home page, tutorial and video links are read from
// DictInfoConfig at the moment of the click.
constexpr const char* kRepositoryUrl = "https://github.com/tolvi-translator/tolvi-translator";
constexpr const char* kAnnouncementUrl = "https://space.bilibili.com/tolvi-translator";
constexpr const char* kPaddleOCRUrl = "https://github.com/PaddlePaddle/PaddleOCR";
constexpr const char* kContributorsUrl =
    "https://github.com/tolvi-translator/tolvi-translator/graphs/contributors";

// Each string is the whole style sheet of a mode button. setStyleSheet replaces the earlier sheet,
// so moving the mark means writing both buttons, one with each string.
constexpr const char* kMarked = "border: 5px solid #FF7875";
constexpr const char* kUnmarked = "border: none";

// "<b>name:</b>   value"; the value comes from the account service and is shown as text.
QString AccountLine(const QString& name, const std::string& value)
{
    // The value is escaped, so angle brackets in a user name show as typed; the caption goes in as
    // markup because one caller pads it with space entities. One arg call fills both places, so a
    // %1 inside the value is not taken for a placeholder.
    return QStringLiteral("<b style=\"color: black\">%1</b>&nbsp;&nbsp;&nbsp;%2")
        .arg(name, QString::fromStdString(value).toHtmlEscaped());
}

QLabel* RichLabel(QWidget* page, double x, double y, double w)
{
    QLabel* label = CreateCaption(page, QString(), x, y, w, 25);
    label->setTextFormat(Qt::RichText);
    return label;
}

QPushButton* LinkButton(QWidget* page, const QString& text, const QString& icon, double x, double y,
                        std::function<void()> click)
{
    QPushButton* button = CreateButton(page, text, x, y, 90, 20);
    button->setIcon(Icon(icon));
    QObject::connect(button, &QPushButton::clicked, button, std::move(click));
    return button;
}

// Makes a link button wider than its design where its scaled text and 5 design px on either side
// need it, up to the next button of its row: the style gives buttons no padding, so a button only
// as wide as its text has icon and text on its edges. Measured once the page is in the window,
// whose style sheet sets the font.
void FitLinkButton(QPushButton* button)
{
    // Polishing applies the style sheet's font at once; without it the size hint could still be
    // measured with the earlier font.
    button->ensurePolished();
    const int design = CustomResize(90, 0).width();
    const int wanted = button->sizeHint().width() + CustomResize(10, 0).width();
    // At scale 1 a hint of 85 gives 95, a hint of 70 stays at the design width 90, and a hint of
    // 120 stops at 105. That bound leaves 5 design px before the next credit button, which starts
    // 110 further on.
    button->resize(std::clamp(wanted, design, CustomResize(105, 0).width()), button->height());
}

// The returned function holds the member pointer, not the text, and reads the configuration at
// each click, so a link that changes after the page is built is still followed.
std::function<void()> OpenDictLink(std::string DictInfoConfig::*field)
{
    return [field] {
        OpenWebUrl(GlobalDictInfoConfig.Read([field](const DictInfoConfig& c) { return c.*field; }));
    };
}

// The lambda keeps the bare pointer, so url must outlive the button; the constants above do.
std::function<void()> OpenFixedLink(const char* url)
{
    return [url] { OpenWebUrl(url); };
}

// The account labels and the update button get no text here; MyTabShowEvent fills them whenever
// the page is shown.
void MyUI()
{
    Setting& s = GlobalSetting();
    auto* page = new QWidget;
    CreateHorizontalLine(page);
    CreateFuzzyBackground(page);

    // Wide enough for a long e-mail address beside its caption; the buttons follow.
    QLabel* version = RichLabel(page, 20, 30, 300);
    version->setText(
        QStringLiteral("<b style=\"color: black\">版本号:</b>&nbsp;&nbsp;&nbsp;%1").arg(kAppVersion));
    s.UpdateVersionButton = CreateButton(page, QString(), 330, 30, 80, 25);
    QObject::connect(s.UpdateVersionButton, &QPushButton::clicked, page, [] {
        if (QMessageBox* box = UpdateMsgBox()) {
            ShowMessageBox(box);
        }
    });

    // One account row: the label spans design x 20 to 320 and its button starts at 330. The label
    // is returned for storing in Setting. show is a plain function pointer, so the lambdas passed
    // in must capture nothing.
    const auto row = [&](double y, const QString& button, void (*show)()) {
        QLabel* label = RichLabel(page, 20, y, 300);
        QPushButton* b = CreateButton(page, button, 330, y, 80, 25);
        QObject::connect(b, &QPushButton::clicked, page, show);
        return label;
    };
    s.MyTabUserLabel = row(80, QStringLiteral("修改密码"), [] { handoff::ShowModifyPassword(); });
    s.MyTabEmailLabel = row(130, QStringLiteral("修改邮箱"), [] { handoff::ShowModifyEmail(); });
    s.MyTabMobileLabel = row(180, QStringLiteral("修改手机"), [] { handoff::ShowModifyMobile(); });
    QPushButton* del = CreateButton(page, QStringLiteral("注销账号"), 330, 230, 80, 25);
    QObject::connect(del, &QPushButton::clicked, page, [] { handoff::ShowDelAccount(); });

    // Registered after the labels and the update button exist, because MyTabShowEvent uses those
    // pointers without a null check.
    OnShowHide(page, MyTabShowEvent, {});
    s.MyTab->addTab(page, Icon(QStringLiteral("my")), QStringLiteral("我    的"));
}

void AboutUI()
{
    Setting& s = GlobalSetting();
    auto* page = new QWidget;
    CreateHorizontalLine(page);
    CreateFuzzyBackground(page);

    struct Link {
        const char* text;
        const char* icon;
        const char* caption;
        std::function<void()> open;
    };
    const Link links[] = {
        {"官方网站", "home", "栗糕翻译器的官网哦 (欢迎来玩)", OpenDictLink(&DictInfoConfig::TolviHomePage)},
        {"项目地址", "github", "本软件已在github开源 (欢迎来点小星星)", OpenFixedLink(kRepositoryUrl)},
        {"在线文档", "tutorial", "软件完整使用教程 (要好好阅读哦)",
         OpenDictLink(&DictInfoConfig::TutorialUrl)},
        {"教程视频", "bilibili", "软件b站教程视频 (不想看文档就看这个吧)",
         OpenDictLink(&DictInfoConfig::BilibiliVideo)},
        {"关注栗糕", "bilibili", "发布公告的地方 (不关注栗糕吗)", OpenFixedLink(kAnnouncementUrl)},
        {"群聊交流", "group", "加入交流群 (QQ群申请)", [] { handoff::ShowQQGroup(); }},
    };
    // One y for each entry of links, matched by index. The loop counts links alone, so an added
    // link needs its y here too. The steps are uneven: 110 to 150 is 40, the others are 45.
    const double ys[] = {20, 65, 110, 150, 195, 240};
    std::vector<QPushButton*> buttons;
    for (size_t i = 0; i < std::size(links); ++i) {
        buttons.push_back(LinkButton(page, QString::fromUtf8(links[i].text), QString::fromUtf8(links[i].icon),
                                     20, ys[i], links[i].open));
        CreateCaption(page, QString::fromUtf8(links[i].caption), 130, ys[i], 500);
    }

    CreateCaption(page, QStringLiteral("特别鸣谢 (本软件受到以下人员和项目的帮助)"), 20, 290, 500);
    const std::pair<const char*, const char*> credits[] = {{"PaddleOCR", "github"},
                                                           {"社区贡献者", "github"},
                                                           {"翻译校对", "github"},
                                                           {"测试反馈", "github"},
                                                           {"文档编写", "blog"}};
    double x = 20;
    for (const auto& [text, icon] : credits) {
        // The starting x doubles as the test for the first entry, so PaddleOCR must stay first,
        // and a new start value must be repeated here. The buttons land at 20, 130, 240, 350 and
        // 460.
        const char* url = x == 20 ? kPaddleOCRUrl : kContributorsUrl;
        buttons.push_back(
            LinkButton(page, QString::fromUtf8(text), QString::fromUtf8(icon), x, 330, OpenFixedLink(url)));
        x += 110;
    }

    // addTab brings the page under the tab area, so it must come before the buttons are measured.
    s.MyTab->addTab(page, Icon(QStringLiteral("about")), QStringLiteral("关    于"));
    for (QPushButton* button : buttons) {
        FitLinkButton(button);
    }
}

// A picture that works as a radio button: the sheet in ModeUI shrinks the round indicator to
// nothing. The 260 by 240 icon in a 270 by 250 button leaves 5 design px on each side for the
// mark's border.
QRadioButton* ModeButton(QWidget* page, double x, const QString& picture)
{
    auto* button = new QRadioButton(page);
    button->setGeometry(CustomSetGeometry(x, 10, 270, 250));
    button->setCursor(HideCursor());
    button->setIcon(QIcon(Pixmap(picture)));
    button->setIconSize(CustomResize(260, 240));
    return button;
}

void ModeUI()
{
    Setting& s = GlobalSetting();
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("ModePage"));
    // Style sheets take real pixels, so the corner radius is scaled by hand: at a ScreenRate of
    // 1.5 the 10 becomes 15.
    page->setStyleSheet(
        QStringLiteral("#ModePage { background: white; } QWidget { font: 10pt '%1'; color: #86909C; }"
                       "QRadioButton::indicator { width: 0; height: 0; }"
                       "QRadioButton { border-radius: %2px; }"
                       "QPushButton { background: #2F54EB; }")
            .arg(AppFontFamily())
            .arg(RoundHalfAway(10 * ScreenRate.load())));
    page->setAttribute(Qt::WA_StyledBackground);

    QLabel* line = CreateCaption(page, QString(), 350, 0, 1, 420);
    CreateCutLine(line);

    s.RealTimeModeButton = ModeButton(page, 40, QStringLiteral("background/real_time_trans.png"));
    s.MangaModeButton = ModeButton(page, 350 + 40, QStringLiteral("background/manga_trans.png"));
    // The ids are the contract with ChangeDefaultMode, which takes 1 for real-time and anything
    // else for manga. No button is checked at build, so the saved mode shows through the border
    // alone.
    s.ModeGroup = new QButtonGroup(page);
    s.ModeGroup->addButton(s.RealTimeModeButton, 1);
    s.ModeGroup->addButton(s.MangaModeButton, 2);
    QObject::connect(s.ModeGroup, &QButtonGroup::idClicked, page, [](int id) { ChangeDefaultMode(id); });

    const QString titleStyle = QStringLiteral("font: bold 13pt; color: #262626;");
    CreateCaption(page, QStringLiteral("实时翻译"), 140, 270, 100, 25)->setStyleSheet(titleStyle);
    CreateCaption(page, QStringLiteral("漫画翻译"), 490, 270, 100, 25)->setStyleSheet(titleStyle);
    QLabel* left = CreateCaption(
        page, QStringLiteral("实时自动对屏幕特定区域内的文字内容翻译，常用于游戏场景，所有游戏类型都适用"),
        30, 300, 290, 60);
    QLabel* right =
        CreateCaption(page,
                      QStringLiteral("针对漫画图片，自动将图上的外文识别并抠除，并将翻译好的译文回填至图上，"
                                     "可自由编辑译文内容及其文字样式"),
                      380, 300, 290, 60);
    left->setWordWrap(true);
    right->setWordWrap(true);
    left->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    right->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    // A stored value other than the two spellings compared below leaves both buttons unmarked
    // until one is clicked.
    const std::string mode =
        GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.ModeKeepChoose; });
    s.RealTimeModeButton->setStyleSheet(QLatin1String(mode == "real-time" ? kMarked : kUnmarked));
    s.MangaModeButton->setStyleSheet(QLatin1String(mode == "manga" ? kMarked : kUnmarked));

    s.MyTab->addTab(page, Icon(QStringLiteral("other")), QStringLiteral("默认模式"));
}

} // namespace

// The area must exist before the three builders run, since each adds its page to s.MyTab; their
// order is the order of the tabs.
void MyTab()
{
    Setting& s = GlobalSetting();
    s.MyTabButton =
        CreatePageButton(QStringLiteral("    我       的    "), QStringLiteral("my"), 4, ClickMyTabButton);
    s.MyTab = CreatePageArea(s.Window);
    MyUI();
    AboutUI();
    ModeUI();
}

void MyTabShowEvent()
{
    Setting& s = GlobalSetting();
    const std::string latest =
        GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.LatestVersionV2; });
    // The latest version goes first, the running one second. The button is enabled in the newer
    // case alone, so otherwise a click cannot ask for the update box.
    if (IsNewerVersion(latest, kAppVersion)) {
        s.UpdateVersionButton->setText(QStringLiteral("有新版本"));
        s.UpdateVersionButton->setStyleSheet(QStringLiteral("color: red"));
        s.UpdateVersionButton->setEnabled(true);
    } else {
        s.UpdateVersionButton->setText(QStringLiteral("无需更新"));
        s.UpdateVersionButton->setStyleSheet(QStringLiteral("color: white"));
        s.UpdateVersionButton->setEnabled(false);
    }
    GlobalLocalYamlConfig.Read([&](const LocalYamlConfig& c) {
        s.MyTabUserLabel->setText(AccountLine(QStringLiteral("用户名:"), c.User));
        // This caption has two characters where the others have three; the four spaces fill the
        // gap so that the values line up.
        s.MyTabEmailLabel->setText(AccountLine(QStringLiteral("邮&nbsp;&nbsp;&nbsp;&nbsp;箱:"), c.Email));
        s.MyTabMobileLabel->setText(AccountLine(QStringLiteral("手机号:"), c.Mobile));
    });
}

void ChangeDefaultMode(int id)
{
    Setting& s = GlobalSetting();
    const bool realTime = id == 1;
    s.RealTimeModeButton->setStyleSheet(QLatin1String(realTime ? kMarked : kUnmarked));
    s.MangaModeButton->setStyleSheet(QLatin1String(realTime ? kUnmarked : kMarked));
    // The strings must stay the ones ModeUI compares with. The update comes before the save, so
    // that the save holds the new choice.
    GlobalLocalYamlConfig.Update(
        [realTime](LocalYamlConfig& c) { c.ModeKeepChoose = realTime ? "real-time" : "manga"; });
    SaveLocalYamlConfig(); // a failure is told by the save itself
}

} // namespace tolvi
