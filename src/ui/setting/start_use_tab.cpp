// The start-use page area (开始使用): numbered steps for real-time and manga translation whose
// links jump to the settings page of the step, an explanation picture, the tutorial link and the
// customer-service contact.

#include "core/config/dict_info_config.h"
#include "ui/browser/open_url.h"
#include "ui/screen/screen.h"
#include "ui/setting/setting.h"
#include "ui/setting/setting_internal.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

namespace tolvi {

namespace {

// One link of a step. Its x is a design position on the page itself, not an offset from the step
// that shows it.
struct StepLink {
    const char* text;
    double x;
    void (*open)();
};

// Opens the real-time area first, then the wanted sub-page. The index is a position in OCRTab, so
// reordering the sub-pages there changes where the links lead.
void ShowOCRPage(int index)
{
    ClickRealTimeTabButton();
    GlobalSetting().OCRTab->setCurrentIndex(index);
}

void ShowTransPage(int index)
{
    ClickTransTabButton();
    GlobalSetting().TransTab->setCurrentIndex(index);
}

// These links are shared by the steps of both sub-pages. The start-use page knows its targets by
// sub-page index, which has to follow the order in which the target areas add their pages.
const StepLink kOnlineOCR{"在线OCR", 220, [] { ShowOCRPage(0); }};
const StepLink kOfflineOCR{"本地OCR", 320, [] { ShowOCRPage(1); }};
const StepLink kNormalTrans{"常规翻译", 240, [] { ShowTransPage(0); }};
const StepLink kOnlineAI{"在线AI翻译", 330, [] { ShowTransPage(1); }};
const StepLink kOfflineAI{"本地AI翻译", 430, [] { ShowTransPage(2); }};

// A caption without text that carries a picture. The picture is stretched to exactly w by h, so a
// size with other proportions than the file distorts it.
QLabel* Picture(QWidget* page, const QString& file, double x, double y, double w, double h)
{
    QLabel* label = CreateCaption(page, QString(), x, y, w, h);
    label->setPixmap(Pixmap(file));
    label->setScaledContents(true);
    return label;
}

// Lays one step out from its left edge: at x = 30 the arrow takes 30 to 70, the number 90 to 110
// and the caption 120 to 250. A link at 220 overlaps the caption's empty end, so the links are
// created after it and lie on top, where they receive the clicks.
void Step(QWidget* page, int number, double x, double y, const QString& caption,
          std::initializer_list<const StepLink*> links = {})
{
    Picture(page, QStringLiteral("icon/start_use_arrow.png"), x, y, 40, 20);
    // The step number is part of the file name, so a new number needs its own picture.
    Picture(page, QStringLiteral("icon/start_use_serial_%1.png").arg(number), x + 60, y, 20, 20);
    CreateCaption(page, caption, x + 90, y, 130);
    for (const StepLink* link : links) {
        QPushButton* button = CreateButton(page, QString::fromUtf8(link->text), link->x, y, 90, 20);
        button->setStyleSheet(
            QStringLiteral("background: transparent; color: %1").arg(QStringLiteral("#5B8FF9")));
        QObject::connect(button, &QPushButton::clicked, button, link->open);
    }
}

QLabel* Tip(QWidget* page, double y)
{
    QLabel* tip = CreateCaption(page, QStringLiteral("tips1：点击设置项后将跳转到对应界面"), 30, y, 400);
    tip->setStyleSheet(QStringLiteral("font: bold 10pt; color: #FF9500"));
    return tip;
}

void StartUseRealTimeTab()
{
    Setting& s = GlobalSetting();
    // Made without a parent; addTab at the end hands it to the tab area, which then owns it.
    auto* page = new QWidget;
    Step(page, 1, 30, 15, QStringLiteral("完成识别设定"), {&kOnlineOCR, &kOfflineOCR});
    Step(page, 2, 30, 55, QStringLiteral("完成翻译源设定"), {&kNormalTrans, &kOnlineAI, &kOfflineAI});
    Step(page, 3, 30, 95, QStringLiteral("框选翻译区域"));
    Step(page, 4, 230, 95, QStringLiteral("打开自动模式"));
    Step(page, 5, 430, 95, QStringLiteral("开启翻译之旅"));
    Tip(page, 125);

    // The picture is the backdrop of a comparison of two setups; its texts are labels laid over
    // it, placed relative to the picture.
    QLabel* picture = Picture(page, QStringLiteral("background/start_use_real_time.png"), 30, 150, 640, 230);
    const QString heading = QStringLiteral("font: bold 12pt; color: #EB6188");
    // With the picture at (30, 150), this heading at (90, 35) stands at (120, 185) on the page, in
    // design pixels.
    CreateCaption(picture, QStringLiteral("基础设置"), 90, 35, 120, 25)->setStyleSheet(heading);
    CreateCaption(
        picture,
        QStringLiteral("本地OCR + 常规翻译\n\n会占用自身电脑性能\n识别和翻译效果一般\n\n适用于规范字体场景"),
        65, 70, 200, 125)
        ->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    CreateCaption(picture, QStringLiteral("推荐设置"), 400, 10, 120, 25)->setStyleSheet(heading);
    CreateCaption(
        picture,
        QStringLiteral("在线OCR + 常规翻译\n\n使用专门训练的识别模型\n云端运行, 不占用自身电脑性能\n"
                       "各种场景下识别和翻译都很精准"),
        340, 45, 240, 120)
        ->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    CreateCaption(picture, QStringLiteral("在推荐设置下使用体验更佳哦"), 325, 170, 260, 25)
        ->setStyleSheet(QStringLiteral("font: bold 10pt; color: #EB6188"));

    // Added first and therefore index 0, which StartUseTabShowEvent relies on; the manga page
    // becomes index 1.
    s.StartUseTab->addTab(page, Icon(QStringLiteral("ocr")), QStringLiteral("实时翻译"));
}

void StartUseMangaTab()
{
    Setting& s = GlobalSetting();
    auto* page = new QWidget;
    Step(page, 1, 30, 15, QStringLiteral("完成翻译源设定"), {&kNormalTrans, &kOnlineAI, &kOfflineAI});
    Step(page, 2, 30, 55, QStringLiteral("导入需要翻译的图片"));
    Step(page, 3, 260, 55, QStringLiteral("点击一键翻译"));
    Tip(page, 90);
    Picture(page, QStringLiteral("background/start_use_manga.png"), 30, 130, 640, 190);
    s.StartUseTab->addTab(page, Icon(QStringLiteral("manga_tab")), QStringLiteral("漫画翻译"));
}

// The parent is the tab area and not one of its pages, so the button stays in view whichever
// sub-page is open.
QPushButton* CornerButton(QWidget* area, double x, const QString& icon, std::function<void()> click)
{
    auto* button = new QPushButton(area);
    button->setGeometry(CustomSetGeometry(x, 10, 20, 20));
    button->setIcon(Icon(icon));
    button->setIconSize(CustomResize(20, 20));
    button->setCursor(HideCursor());
    button->setStyleSheet(QStringLiteral("background: white;"));
    QObject::connect(button, &QPushButton::clicked, button, std::move(click));
    return button;
}

} // namespace

void StartUseTab()
{
    Setting& s = GlobalSetting();
    s.StartUseTabButton = CreatePageButton(QStringLiteral("    开始使用    "), QStringLiteral("start_use"), 0,
                                           ClickStartUseTabButton);
    s.StartUseTab = CreatePageArea(s.Window, true);
    StartUseRealTimeTab();
    StartUseMangaTab();
    CornerButton(s.StartUseTab, 640, QStringLiteral("start_use"), [] {
        // The address is read at the click, so a configuration loaded after the build still
        // counts.
        OpenWebUrl(GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.TutorialUrl; }));
    });
    CornerButton(s.StartUseTab, 670, QStringLiteral("my"), [] { handoff::ShowCSRqq(); });
    OnShowHide(s.StartUseTab, StartUseTabShowEvent, {});
}

// Runs at each show of the area: 1, stored when the manga workbench opens the window, selects the
// manga page, and another value the real-time page. A sub-page the user picked by hand is
// therefore not kept across a hide and show.
void StartUseTabShowEvent()
{
    Setting& s = GlobalSetting();
    s.StartUseTab->setCurrentIndex(s.ShowWindowFromType.load() == 1 ? 1 : 0);
}

} // namespace tolvi
