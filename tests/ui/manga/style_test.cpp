// The comic text styles: the font map and font adding, the stamp of the global style, the
// template rules with their settings file, the global and template panels, and the repair offer
// with the program's repair against a loopback font service.

#include "../foundation/gui_test_util.h"

#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/model/flags.h"
#include "engines/offline.h"
#include "engines/rdr_v2.h"
#include "fakes/testkit.h"
#include "ui/manga/manga.h"
#include "ui/manga/manga_handoff.h"
#include "ui/manga/style/font_map.h"
#include "ui/manga/style/style_panels.h"
#include "ui/manga/style/style_rules.h"
#include "ui/message/message.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/switch_button/switch_button.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include <atomic>
#include <fcntl.h>
#include <map>
#include <thread>
#include <unistd.h>

namespace tolvi::manga {
namespace {

using test::PumpUntil;

// The length is given because the data holds zero bytes: without it the string would end at the
// first one. Both samples are 16 bytes long and differ in their first bytes, which is enough for
// tests that tell fonts apart by content.
const std::string kOtf("OTTO\0\0\0\0\0\0\0\0font", 16);
const std::string kTtf("\x00\x01\x00\x00\0\0\0\0\0\0\0\0font", 16);

// Creates the missing parent folders first, so a test can name a file in a folder that does not
// exist yet. Both calls return an error that is true on failure. The ASSERTs leave only this
// helper, not the test that called it.
void Write(const QString& path, const std::string& bytes)
{
    ASSERT_FALSE(CreateFolders(QFileInfo(path).absolutePath().toStdString()));
    ASSERT_FALSE(WriteFileAtomic(path.toStdString(), bytes));
}

// The result's error is not looked at; callers compare the bytes they get with what they expect.
std::string Read(const QString& path)
{
    Result<std::string> bytes = ReadWholeFile(path.toStdString());
    return bytes.value;
}

// Keeps the order of the box, so a comparison with a list checks the sorting as well as the names.
QStringList BoxItems(QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i) {
        out << box->itemText(i);
    }
    return out;
}

// Answers the boxes the message layer shows, by title; records every one.
class Answers {
public:
    // The hook captures this, so the object has to stay in place while boxes can appear, and the
    // destructor takes the hook away. Each box is recorded before it is answered. A box whose
    // title is not in the map is recorded too, but no button is pressed.
    Answers(std::initializer_list<std::pair<const QString, QString>> byTitle) : m_byTitle(byTitle)
    {
        SetMessageBoxShownHook([this](QMessageBox* box) {
            titles.push_back(box->windowTitle());
            texts.push_back(box->text());
            if (auto it = m_byTitle.find(box->windowTitle()); it != m_byTitle.end()) {
                ClickMessageBoxButton(box, it->second);
            }
        });
    }
    ~Answers() { SetMessageBoxShownHook({}); }
    int Count(const QString& title) const
    {
        return static_cast<int>(std::count(titles.begin(), titles.end(), title));
    }
    std::vector<QString> titles;
    std::vector<QString> texts;

private:
    // Maps the title of a box to the text of the button to press in it.
    std::map<QString, QString> m_byTitle;
};

// Gives each test a font folder inside a temporary directory and an empty template list. The
// panels, the settings and the renderer's handoff functions are global to the process, so whatever
// a test changes in them has to be undone in TearDown().
class StyleTest : public ::testing::Test {
protected:
    // The template list is cleared before RefreshTemplateList(), so both panels start without
    // entries. The font folder itself is not created: a test gets one by writing a font into it,
    // and a test without fonts sees the folder as missing.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SetFontRoot((m_dir.path() + "/rdr/fonts").toStdString());
        GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.MangaStyleTemplateList.clear(); });
        m_savedUser = GlobalUserConfig.Snapshot();
        RefreshTemplateList();
    }
    // The functions set by tests capture test locals or the fixture, so they must not stay behind
    // for the next test. The settings and the font root are put back only after the wait for a
    // running repair. The temporary directory outlives all of this, since gtest destroys the
    // fixture after TearDown().
    void TearDown() override
    {
        manga_handoff::RdrV2Ready.Set({});
        manga_handoff::RdrV2CheckFontAvailable.Set({});
        manga_handoff::RdrV2FixFont.Set({});
        SetStyleColorChooser({});
        SetFontFilePicker({});
        PumpUntil([] { return !FontFixRunning(); });
        GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.MangaStyleTemplateList.clear(); });
        GlobalUserConfig.Set(m_savedUser);
        SetFontRoot("rdr/fonts");
        SetFontPathMap({});
    }
    QString Fonts() const { return m_dir.path() + "/rdr/fonts"; }
    QString Path(const QString& name) const { return m_dir.path() + "/" + name; }

    QTemporaryDir m_dir;
    UserConfig m_savedUser;
};

TEST_F(StyleTest, FontMapListsFontFilesInNaturalOrderAndLaterSpellingWins)
{
    Write(Fonts() + "/Noto_Sans_SC/NotoSansSC-Regular.otf", kOtf);
    Write(Fonts() + "/Font10.ttf", kTtf);
    Write(Fonts() + "/Font2.TTF", kTtf);
    Write(Fonts() + "/Bad.Ttf", kTtf);
    Write(Fonts() + "/readme.txt", "x");
    Write(Fonts() + "/A.otf", kOtf);
    Write(Fonts() + "/A.ttf", kTtf);
    // A font's name is its path below the folder without the suffix, and the map's value keeps the
    // suffix. Natural order puts Font2 before Font10, where plain text order would do the
    // opposite. The suffix counts in lower or upper case, so Font2.TTF is listed and Bad.Ttf is
    // not. A.otf and A.ttf share the name "A", which appears once and leads to the .ttf file.
    Result<FontMap> map = BuildFontPathMap(Fonts().toStdString());
    ASSERT_TRUE(map.Ok()) << map.error.Text();
    EXPECT_EQ(SortedFontNames(map.value),
              (std::vector<std::string>{"A", "Font2", "Font10", "Noto_Sans_SC/NotoSansSC-Regular"}));
    EXPECT_EQ(map.value["A"], "A.ttf");
    EXPECT_EQ(map.value["Noto_Sans_SC/NotoSansSC-Regular"], "Noto_Sans_SC/NotoSansSC-Regular.otf");

    // A missing folder is an error at this level; the panel turns it into an empty box.
    EXPECT_FALSE(BuildFontPathMap(Path("missing").toStdString()).Ok());
}

TEST_F(StyleTest, FontNamesThatCouldLeaveTheFolderAreRefused)
{
    // A name may hold subfolders divided by single forward slashes. Refused are the empty name,
    // absolute paths, backslashes, control characters, empty parts, and the parts "." and "..",
    // the latter in the middle of a name as well as at its start.
    const std::pair<const char*, bool> cases[] = {
        {"Font2", true},      {"Noto_Sans_SC/NotoSansSC-Regular", true},
        {"", false},          {"../etc/x", false},
        {"a/../../b", false}, {"/abs", false},
        {"a\\b", false},      {"a\nb", false},
        {"a//b", false},      {"./a", false},
    };
    for (const auto& [name, ok] : cases) {
        EXPECT_EQ(IsSafeFontName(name), ok) << name;
    }
}

TEST_F(StyleTest, InstallingAFontReplacesByRenameAndRefusesBadNames)
{
    Write(Path("in/New.ttf"), kTtf);
    // The name holds a control character. The hex escape ends at the dot, so the suffix is still a
    // plain ".ttf" and the control character alone is the reason for the refusal.
    Write(Path("in/evil\x01.ttf"), kTtf);
    Write(Path("in/Wrong.Ttf"), kTtf);
    Write(Path("in/notes.txt"), "x");
    const std::string dir = Fonts().toStdString();

    // A hostile path contributes only its base name; the copy lands flat in the folder.
    ASSERT_FALSE(InstallFontFile(Path("in/../in/New.ttf").toStdString(), dir));
    EXPECT_EQ(Read(Fonts() + "/New.ttf"), kTtf);
    for (const char* bad : {"in/evil\x01.ttf", "in/Wrong.Ttf", "in/notes.txt"}) {
        const Error err = InstallFontFile(Path(bad).toStdString(), dir);
        EXPECT_EQ(err.Kind(), ErrorKind::Invalid) << bad;
    }
    // The three refused files left nothing in the folder, and neither did the accepted one beyond
    // its copy. QDir::Files leaves hidden files out of this list.
    EXPECT_EQ(QDir(Fonts()).entryList(QDir::Files), QStringList{"New.ttf"});

    // Over an existing font: a reader holding the old file keeps seeing its whole bytes.
    const int held = ::open((Fonts() + "/New.ttf").toLocal8Bit().constData(), O_RDONLY);
    // The descriptor stays tied to the old file even after its name leads to another one. Writing
    // into the existing file would change what this descriptor reads, while a rename only changes
    // where the name points.
    ASSERT_GE(held, 0);
    Write(Path("in2/New.ttf"), kOtf + "bigger");
    ASSERT_FALSE(InstallFontFile(Path("in2/New.ttf").toStdString(), dir));
    EXPECT_EQ(Read(Fonts() + "/New.ttf"), kOtf + "bigger");
    // The buffer is larger than either version: the old file has 16 bytes and the new one 22.
    // pread() returns how many bytes were there, so cutting the string to that count would show a
    // longer or mixed content as a difference.
    std::string old(64, '\0');
    old.resize(static_cast<size_t>(::pread(held, old.data(), old.size(), 0)));
    ::close(held);
    EXPECT_EQ(old, kTtf);
}

TEST_F(StyleTest, TheGlobalStyleIsStampedOnEveryBlock)
{
    // One outline rule with the text colour and the outline expected from it. The text colour is
    // settled first, recognised or fixed, and the outline is then derived from that result, which
    // is why the same rule gives different outlines for the two settings of fixedColour.
    struct Case {
        const char* rule;
        bool fixedColour;
        std::vector<int> font;
        std::vector<int> outline;
    };
    // Recognised text [255, 255, 0] and outline [1, 2, 3]; fixed text colour #0000FF.
    const Case cases[] = {
        {"自动识别", false, {255, 255, 0}, {1, 2, 3}},
        {"固定颜色", false, {255, 255, 0}, {0x12, 0x34, 0x56}},
        {"字体色相反", false, {255, 255, 0}, {0, 0, 255}},
        {"字体色相反", true, {0, 0, 255}, {255, 255, 0}},
        {"字体色极端色", false, {255, 255, 0}, {0, 0, 0}},    // 236.589 > 128
        {"字体色极端色", true, {0, 0, 255}, {255, 255, 255}}, // 18.411
    };
    for (const Case& c : cases) {
        // A fresh style for each case, so no rule carries over. The fixed size is not switched on
        // here, which is why the block keeps its recognised size of 20 below.
        UserConfig style;
        style.MangaShadowColorType = c.rule;
        style.MangaFontColorUse = c.fixedColour;
        style.MangaFontColor = "#0000FF";
        style.MangaBgColor = "#123456";
        style.MangaFontType = "Font2";
        style.MangaFontBold = true;
        style.MangaShadowSize = 2.5;
        style.MangaAlignment = "竖向";
        style.MangaLayoutMethodHor = "end";
        MangaTextBlock block;
        block.TextSize = 20;
        block.ForegroundColor = {255, 255, 0};
        block.BackgroundColor = {1, 2, 3};
        ApplyGlobalStyle(block, style);
        EXPECT_EQ(block.ForegroundColor, c.font) << c.rule;
        EXPECT_EQ(block.BackgroundColor, c.outline) << c.rule;
        EXPECT_EQ(block.TextSize, 20);
        EXPECT_TRUE(block.IsVertical);
        EXPECT_EQ(block.FontSelector, "Font2");
        EXPECT_EQ(block.FontWeight, 700);
        EXPECT_EQ(block.ShadowSize, 2.5);
        EXPECT_EQ(block.LayoutMethodHor, "end");
    }
    // An empty fixed colour (an old template) keeps the recognised colour.
    UserConfig style;
    // Both fixed rules are switched on, but only the size has a value: 40 replaces the block's
    // size, while the colour falls back to the recognised one.
    style.MangaFontColorUse = true;
    style.MangaFontSizeUse = true;
    style.MangaFontSize = 40;
    MangaTextBlock block;
    block.ForegroundColor = {9, 9, 9};
    ApplyGlobalStyle(block, style);
    EXPECT_EQ(block.ForegroundColor, (std::vector<int>{9, 9, 9}));
    EXPECT_EQ(block.TextSize, 40);
}

TEST_F(StyleTest, TemplatesRoundTripThroughTheSettingsFileAndKeepTen)
{
    const QString file = Path("config.yaml");
    YAML::Emitter out;
    out << YAML::BeginMap << YAML::Key << "manga_style_template_list" << YAML::Value << YAML::BeginSeq;
    // Two entries more than the limit. Loading keeps the first ten, t0 to t9, and drops t10 and
    // t11 without failing the read.
    for (int i = 0; i < 12; ++i) {
        out << YAML::BeginMap << YAML::Key << "name" << YAML::Value << ("t" + std::to_string(i)) << YAML::Key
            << "shadowcolor" << YAML::Value << "#00FF00" << YAML::Key << "layouthor" << YAML::Value << "end"
            << YAML::EndMap;
    }
    out << YAML::EndSeq << YAML::EndMap;
    Write(file, out.c_str());
    ASSERT_FALSE(ReadLocalYamlConfig(file.toStdString()));
    ASSERT_EQ(StyleTemplates().size(), 10u);
    RefreshTemplateList();
    EXPECT_EQ(GlobalGlobalTab().TemplateListWidget->count(), 10);
    EXPECT_EQ(GlobalTemplateTab().TemplateListWidget->count(), 10);
    EXPECT_EQ(AddStyleTemplate(MangaStyleTemplate{.Name = "eleventh"}), "模板数不能超过10");

    // Delete one, add one: the file holds ten again, with their outline colours.
    ASSERT_TRUE(DeleteStyleTemplate(0));
    EXPECT_EQ(AddStyleTemplate(MangaStyleTemplate{.Name = "new", .ShadowColor = "#ABCDEF"}), "");
    // Reads the saved file and not the list in memory, so it proves that deleting and adding both
    // write the settings. The fields that came in from the test's own file have to survive that
    // write.
    const YAML::Node saved = YAML::LoadFile(kLocalYamlConfigPath)["manga_style_template_list"];
    ASSERT_EQ(saved.size(), 10u);
    EXPECT_EQ(saved[0]["name"].as<std::string>(), "t1");
    EXPECT_EQ(saved[0]["shadowcolor"].as<std::string>(), "#00FF00");
    EXPECT_EQ(saved[0]["layouthor"].as<std::string>(), "end");
    EXPECT_EQ(saved[9]["name"].as<std::string>(), "new");
    EXPECT_EQ(saved[9]["shadowcolor"].as<std::string>(), "#ABCDEF");
}

TEST_F(StyleTest, TemplateNameRules)
{
    // Nine entries leave room for exactly one more, so the accepted names are not refused for the
    // count.
    std::vector<MangaStyleTemplate> list(9);
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].Name = "n" + std::to_string(i);
    }
    list[0].Name = "a";
    // The comparison of names is case-sensitive: "a" is taken, "A" is free.
    const std::pair<const char*, const char*> cases[] = {
        {"", "模版名字不能为空"}, {"a", "重复的模版名称"}, {"A", ""}, {"b", ""}};
    for (const auto& [name, why] : cases) {
        EXPECT_EQ(TemplateNameRefusal(list, name), why) << name;
    }
    // With ten entries the limit refuses even "b", which was accepted a moment ago.
    list.push_back({.Name = "tenth"});
    EXPECT_EQ(TemplateNameRefusal(list, "b"), "模板数不能超过10");

    // Through the global panel: the name is trimmed, a blank one refused, a confirmed one added.
    GlobalTab& g = GlobalGlobalTab();
    Answers answers{{"新增样式模版", "新增"}};
    g.TemplateText->setText("   ");
    g.ClickAddTemplateButton();
    ASSERT_TRUE(PumpUntil([] { return MessageBoxText() == "模版名字不能为空"; }));
    // The confirmation box is answered by the hook while the click is still being handled, so the
    // list can be checked right after it without pumping events. The refusals, in contrast, are
    // waited for.
    g.TemplateText->setText("  a  ");
    g.ClickAddTemplateButton();
    ASSERT_EQ(StyleTemplates().size(), 1u);
    EXPECT_EQ(StyleTemplates()[0].Name, "a");
    EXPECT_TRUE(g.TemplateText->text().isEmpty());
    EXPECT_EQ(g.TemplateListWidget->count(), 1);
    g.TemplateText->setText("a");
    g.ClickAddTemplateButton();
    ASSERT_TRUE(PumpUntil([] { return MessageBoxText() == "重复的模版名称"; }));
    EXPECT_EQ(StyleTemplates().size(), 1u);
}

TEST_F(StyleTest, ColourPicksAreStoredUpperCaseWithoutAlpha)
{
    GlobalTab& g = GlobalGlobalTab();
    // The alpha of 100 must not reach the stored text, which holds the three colour channels only.
    SetStyleColorChooser([](const QColor&, QWidget*) { return QColor(255, 0, 0, 100); });
    ASSERT_TRUE(ChangeColor("GlobalShadowColor", "#83AAF9"));
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaBgColor; }), "#FF0000");
    EXPECT_EQ(g.ShadowColorButton->text(), "  #FF0000");
    EXPECT_FALSE(g.ShadowColorButton->icon().isNull());
    // A colour of the template panel is kept in the panel's own field; the global settings are not
    // its target.
    ASSERT_TRUE(ChangeColor("TemplateFontColor", ""));
    EXPECT_EQ(GlobalTemplateTab().FontColor, "#FF0000");

    // The brush button (enabled in brush mode) starts the picker at the stored brush colour.
    QColor offered;
    SetStyleColorChooser([&offered](const QColor& initial, QWidget*) {
        offered = initial;
        return QColor(0, 128, 0);
    });
    GlobalUserConfig.Update([](UserConfig& c) { c.MangaBrushDrawColor = "#123456"; });
    QPushButton* brush = GlobalManga().BrushDrawColorButton;
    ASSERT_NE(brush, nullptr);
    // click() does nothing on a disabled button, so without this line the chooser would not be
    // asked at all.
    brush->setEnabled(true);
    brush->click();
    EXPECT_EQ(offered, QColor("#123456"));
    // 128 is 0x80, so the picked green is stored as #008000. The button itself shows no text,
    // unlike the colour buttons of the panels.
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaBrushDrawColor; }), "#008000");
    EXPECT_TRUE(brush->text().isEmpty());

    // An invalid QColor is what a cancelled colour dialog returns. ChangeColor() then reports
    // false and leaves the stored colour as it was.
    SetStyleColorChooser([](const QColor&, QWidget*) { return QColor(); });
    EXPECT_FALSE(ChangeColor("GlobalShadowColor", "#FF0000"));
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaBgColor; }), "#FF0000");
}

TEST_F(StyleTest, ApplyingATemplateChangesThePanelAndTheNextTypesetting)
{
    Write(Fonts() + "/Font2.ttf", kTtf);
    Write(Fonts() + "/Other.ttf", kTtf);
    // The starting style differs from the template in font, size rule and colour, so each taken or
    // skipped value can be told apart afterwards.
    GlobalUserConfig.Update([](UserConfig& c) {
        c.MangaFontType = "Other";
        c.MangaFontColor = "#111111";
        c.MangaFontSizeUse = false;
    });
    GlobalTab& g = GlobalGlobalTab();
    g.RefreshFontBox();
    g.SetConfig();
    // The first template holds values outside the panel's ranges and empty ones on purpose. On
    // applying, the size 600 becomes 512, the spacing 0.5 becomes 1.0, the empty horizontal layout
    // becomes "middle" and the empty font colour is skipped. The second names a font with no file
    // in the folder.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
        c.MangaStyleTemplateList = {
            {.Name = "big",
             .FontType = "Font2",
             .FontSizeUse = true,
             .FontSize = 600,
             .FontColorUse = true,
             .FontColor = "",
             .ShadowColorType = "字体色极端色",
             .Alignment = "横向",
             .TextLineHeight = 2,
             .TextSpacing = 0.5,
             .LayoutHor = "",
             .LayoutVer = "end",
             .FontBold = true},
            {.Name = "gone", .FontType = "Removed"},
        };
    });
    RefreshTemplateList();

    Answers answers{{"应用样式模版", "应用"}};
    // Row -1 clears the selection. The refusal has to come before the confirmation, so the count
    // of confirmation boxes stays 0.
    g.TemplateListWidget->setCurrentRow(-1);
    g.ClickRenderButton();
    ASSERT_TRUE(PumpUntil([] { return MessageBoxText() == "请先选中要应用的样式模版"; }));
    EXPECT_EQ(answers.Count("应用样式模版"), 0);

    g.TemplateListWidget->setCurrentRow(0);
    g.ClickRenderButton();
    // The switches' handlers run as tasks and write on the GUI thread.
    ASSERT_TRUE(PumpUntil([] {
        return GlobalUserConfig.Read(
            [](const UserConfig& c) { return c.MangaFontSizeUse && c.MangaFontColorUse; });
    }));
    ASSERT_TRUE(PumpUntil([&] { return g.AutoFontSizeLabel->text() == "固定大小"; }));
    // Taken only after both waits: before them the two switches may not have written their values
    // yet.
    const UserConfig style = GlobalUserConfig.Snapshot();
    EXPECT_EQ(style.MangaFontType, "Font2");
    EXPECT_EQ(style.MangaFontSize, 512);
    EXPECT_EQ(style.MangaTextSpacing, 1.0);
    EXPECT_EQ(style.MangaLayoutMethodHor, "middle");
    EXPECT_EQ(style.MangaLayoutMethodVer, "end");
    EXPECT_EQ(style.MangaFontColor, "#111111"); // the template's empty colour is skipped
    EXPECT_TRUE(style.MangaFontBold);
    EXPECT_EQ(g.FontSizeBox->value(), 512);

    // The next typesetting step reads the new style.
    MangaTextBlock block;
    // The block arrives white with size 20, and both are replaced. The outline follows the new
    // text colour: #111111 is 17 in each channel, far below 128, so the extreme colour is white.
    block.TextSize = 20;
    block.ForegroundColor = {255, 255, 255};
    ApplyGlobalStyle(block, GlobalUserConfig.Snapshot());
    EXPECT_EQ(block.TextSize, 512);
    EXPECT_EQ(block.ForegroundColor, (std::vector<int>{0x11, 0x11, 0x11}));
    EXPECT_EQ(block.BackgroundColor, (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(block.FontSelector, "Font2");
    EXPECT_FALSE(block.IsVertical);

    // A template whose font is gone keeps the current font; an equal size rule leaves the switch.
    g.TemplateListWidget->setCurrentRow(1);
    g.ClickRenderButton();
    ASSERT_TRUE(PumpUntil([&] { return !g.FontSizeSwitch->Checked; }));
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaFontType; }), "Font2");
}

TEST_F(StyleTest, TemplatePanelLoadsModifiesAndDeletes)
{
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
        c.MangaStyleTemplateList = {{.Name = "A",
                                     .FontSize = 40,
                                     .BgColorUse = true,
                                     .ShadowColorType = "字体色极端色",
                                     .ShadowColor = "#00ff00",
                                     .LayoutHor = "end"}};
    });
    RefreshTemplateList();
    TemplateTab& t = GlobalTemplateTab();
    t.RightHorButton->click(); // a press before the selection does not decide
    t.TemplateListWidget->setCurrentRow(0);
    EXPECT_EQ(t.ShadowColorTypeBox->currentText(), "字体色极端色");
    // The template holds the colour in lower case; the panel shows it in upper case after two
    // spaces, and modifying then stores it that way.
    EXPECT_EQ(t.ShadowColorButton->text(), "  #00FF00");
    EXPECT_EQ(t.FontSizeBox->value(), 40);

    Answers answers{{"修改样式模版", "修改"}, {"删除样式模版", "删除"}};
    // Only the size is changed in the panel. The modification writes the whole template back, so
    // the other fields checked below must have been loaded on selection and must come back
    // unchanged.
    t.FontSizeBox->setValue(77);
    t.ClickModifyButton();
    std::vector<MangaStyleTemplate> list = StyleTemplates();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Name, "A");
    EXPECT_TRUE(list[0].BgColorUse);
    EXPECT_EQ(list[0].FontSize, 77);
    EXPECT_EQ(list[0].LayoutHor, "end");
    EXPECT_EQ(list[0].ShadowColorType, "字体色极端色");
    EXPECT_EQ(list[0].ShadowColor, "#00FF00");

    // The row is not selected again, so the modification has to leave the template selected for
    // this to work.
    t.ClickDeleteTemplateButton();
    EXPECT_TRUE(StyleTemplates().empty());
    EXPECT_EQ(t.TemplateListWidget->count(), 0);
    EXPECT_EQ(GlobalGlobalTab().TemplateListWidget->count(), 0);
    // The saved list is read from the file, so the deletion must have reached the disk as well as
    // both panels.
    const YAML::Node saved = YAML::LoadFile(kLocalYamlConfigPath)["manga_style_template_list"];
    EXPECT_EQ(saved.size(), 0u);

    // With the list empty there is no selection left, and the panel answers with a message instead
    // of deleting.
    t.ClickDeleteTemplateButton();
    ASSERT_TRUE(PumpUntil([] { return MessageBoxText() == "请先选中要删除的样式模版"; }));
}

TEST_F(StyleTest, StyleTabsAndWheelOverValues)
{
    GlobalTab& g = GlobalGlobalTab();
    ChangeStyleTab(2);
    // isVisibleTo() tells whether the area would be visible if the window were shown, so the test
    // does not need to show the window.
    EXPECT_TRUE(GlobalTemplateTab().TabScrollArea->isVisibleTo(GlobalManga().Window));
    ChangeStyleTab(3);
    // Index 3 shows neither of the two panels. StylePanels can hold null entries, which are passed
    // over.
    for (QScrollArea* area : GlobalManga().StylePanels) {
        if (area != nullptr) {
            EXPECT_FALSE(area->isVisibleTo(GlobalManga().Window));
        }
    }
    ChangeStyleTab(1);
    EXPECT_TRUE(g.TabScrollArea->isVisibleTo(GlobalManga().Window));

    g.FontSizeBox->setValue(40);
    // An angle delta of 120 is one notch of a usual mouse wheel, which would step a plain spin box
    // from 40 to 41. Here the value has to stay, so scrolling the panel cannot change a style by
    // accident.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(g.FontSizeBox, &wheel);
    EXPECT_EQ(g.FontSizeBox->value(), 40);
}

TEST_F(StyleTest, FontRefreshResetsAMissingGlobalFontWithoutTestingIt)
{
    Write(Fonts() + "/Noto_Sans_SC/NotoSansSC-Regular.otf", kOtf);
    Write(Fonts() + "/Font10.ttf", kTtf);
    Write(Fonts() + "/Font2.TTF", kTtf);
    std::atomic<int> checks{0};
    // The renderer is reported as running, so a count of 0 further down means that no check was
    // asked for, and not that none was possible.
    manga_handoff::RdrV2Ready.Set([] { return true; });
    manga_handoff::RdrV2CheckFontAvailable.Set([&](const std::string&) {
        ++checks;
        return true;
    });
    GlobalUserConfig.Update([](UserConfig& c) { c.MangaFontType = "Deleted"; });
    GlobalGlobalTab().RefreshFontBox();
    EXPECT_EQ(BoxItems(GlobalGlobalTab().FontBox),
              (QStringList{"Font2", "Font10", "Noto_Sans_SC/NotoSansSC-Regular"}));
    EXPECT_EQ(BoxItems(GlobalTemplateTab().FontBox), BoxItems(GlobalGlobalTab().FontBox));
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaFontType; }), kDefaultFontName);
    EXPECT_EQ(GlobalGlobalTab().FontBox->currentText(), kDefaultFontName);
    // A check queued by the refresh gets its chance to run before the count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(checks.load(), 0);

    // A user's choice is stored and tested.
    GlobalGlobalTab().FontBox->setCurrentText("Font10");
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaFontType; }), "Font10");
    ASSERT_TRUE(PumpUntil([&] { return checks.load() == 1; }));
}

// A fresh installation: no font folder is an empty box, not a failure; the first font added is
// the font in use, since the stored default is not there.
TEST_F(StyleTest, WithoutAFontFolderTheBoxIsEmptyAndTheFirstAddedFontIsUsed)
{
    // The toast is shared by all tests in the process; one left over from an earlier test would
    // fail the check below.
    QPushButton* toast = GlobalManga().ToastButton;
    if (toast != nullptr) {
        toast->hide();
    }
    GlobalUserConfig.Update([](UserConfig& c) { c.MangaFontType = kDefaultFontName; });
    GlobalGlobalTab().RefreshFontBox();
    EXPECT_EQ(GlobalGlobalTab().FontBox->count(), 0);
    EXPECT_FALSE(GlobalGlobalTab().FontBox->placeholderText().isEmpty());
    // The text after << is evaluated only when the check fails, and it can fail only with a toast
    // that is not null.
    EXPECT_TRUE(toast == nullptr || !toast->isVisible()) << toast->text().toStdString();

    // The source lies outside the font folder, which still does not exist, so adding the font has
    // to create the folder.
    Write(Path("desk/Mine.ttf"), kTtf);
    SetFontFilePicker([&](const QString&, const QString&, const QString&, bool) {
        return QStringList{Path("desk/Mine.ttf")};
    });
    GlobalGlobalTab().AddFont();
    ASSERT_TRUE(PumpUntil([] { return MessageBoxText() == "添加成功"; }));
    EXPECT_EQ(GlobalGlobalTab().FontBox->currentText(), "Mine");
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.MangaFontType; }), "Mine");
}

TEST_F(StyleTest, AddFontCopiesTheChosenFilesAndRefreshesTheBoxes)
{
    Write(Fonts() + "/Font2.ttf", kTtf);
    Write(Path("desk/Extra.otf"), kOtf);
    // The same name as the installed font but different bytes, so the comparison after adding
    // shows that the file was replaced.
    Write(Path("desk/Font2.ttf"), kOtf);
    GlobalGlobalTab().RefreshFontBox();

    bool multi = false;
    SetFontFilePicker([&](const QString&, const QString& filter, const QString&, bool several) {
        multi = several;
        EXPECT_TRUE(filter.startsWith("字体类型(*."));
        // An empty list is what a cancelled file dialog gives. Nothing is copied then, and the
        // flag shows that the dialog was asked to allow several files.
        return QStringList();
    });
    GlobalGlobalTab().AddFont(); // cancelled
    EXPECT_TRUE(multi);
    EXPECT_EQ(QDir(Fonts()).entryList(QDir::Files), QStringList{"Font2.ttf"});

    SetFontFilePicker([&](const QString&, const QString&, const QString&, bool) {
        return QStringList{Path("desk/Extra.otf"), Path("desk/Font2.ttf")};
    });
    GlobalGlobalTab().AddFont();
    ASSERT_TRUE(PumpUntil([] { return MessageBoxText() == "添加成功"; }));
    EXPECT_EQ(BoxItems(GlobalGlobalTab().FontBox), (QStringList{"Extra", "Font2"}));
    EXPECT_EQ(Read(Fonts() + "/Font2.ttf"), kOtf);

    // A path whose status cannot be read: the box names the system's reason, in the program's words.
    const struct {
        QString path;
        const char* reason;
    } unreadable[] = {
        {Path("desk/missing.ttf"), "文件或文件夹不存在"},
        {Path("desk/Extra.otf/inner.ttf"), "路径中有一项不是文件夹"},
    };
    for (const auto& c : unreadable) {
        SetFontFilePicker(
            [&](const QString&, const QString&, const QString&, bool) { return QStringList{c.path}; });
        GlobalGlobalTab().AddFont();
        const QString text = QStringLiteral("添加失败\n\n无效的路径: %1: %2").arg(c.path, c.reason);
        ASSERT_TRUE(PumpUntil([&] { return MessageBoxText() == text; })) << MessageBoxText().toStdString();
    }
}

// The program's own repair against a font service on loopback that checks what the real one
// checks (the token, the name, the font in base64, the formats) and answers after a short delay.
// Only the browser's font check is a stand-in: a font is unloadable while its file is not one.
class RepairTest : public StyleTest {
protected:
    // The base comes first because it sets the font root that Fonts() describes. The handler is
    // registered before the service starts, and its address is asked for after that. The last step
    // fills the font box with the files written here.
    void SetUp() override
    {
        StyleTest::SetUp();
        Write(Fonts() + "/Broken.ttf", "not a font at all");
        Write(Fonts() + "/Good.ttf", kTtf);
        Write(Fonts() + "/Set.ttc", "not a font either");
        m_service.Post("/manga/font_fix", [this](const httplib::Request& req, httplib::Response& res) {
            // With exceptions switched off, a body that is not JSON comes back as discarded and is
            // answered with code 400 instead of throwing inside the server.
            const auto body = nlohmann::json::parse(req.body, nullptr, false);
            if (body.is_discarded() || body.value("token", "") != "token-of-tester" ||
                body.value("font_name", "") != "Broken.ttf" ||
                DecodeBase64(body.value("font_base64", "")).value != "not a font at all" ||
                body["manager_config"]["formats"] != nlohmann::json::array({"ttf"})) {
                res.set_content(R"({"Code":400,"Message":"bad request","Data":{}})", "application/json");
                return;
            }
            // The delay keeps the repair running long enough for a test to see its running state
            // and the toast with the elapsed time.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // The reply carries the font and a style sheet next to it, so the repair has to pick
            // the right file out of several.
            const nlohmann::json files = nlohmann::json::array(
                {{{"file_name", "Broken.ttf"}, {"content", EncodeBase64(reply)}},
                 {{"file_name", "Broken.css"}, {"content", EncodeBase64("@font-face {}")}}});
            res.set_content(nlohmann::json{{"Code", 0},
                                           {"Message", ""},
                                           {"Data", {{"status", "success"}, {"target_files", files}}}}
                                .dump(),
                            "application/json");
        });
        m_service.Start();
        m_savedDict = GlobalDictInfoConfig.Snapshot();
        GlobalDictInfoConfig.Update(
            [this](DictInfoConfig& c) { c.FontFix = m_service.Url("/manga/font_fix"); });
        GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.UserToken = "token-of-tester"; });
        offline::SetEngineRoot(m_dir.path().toStdString());
        manga_handoff::RdrV2Ready.Set([this] { return ready.load(); });
        // The path is relative to the font folder and includes the suffix. A font counts as
        // loadable when its first bytes fit its suffix: Good.ttf passes, and Broken.ttf, which
        // holds plain text, does not until it is repaired.
        manga_handoff::RdrV2CheckFontAvailable.Set([this](const std::string& path) {
            ++checks;
            const QString file = Fonts() + "/" + QString::fromStdString(path);
            return offline::FontMagicMatches(QFileInfo(file).suffix().prepend('.').toStdString(), Read(file));
        });
        manga_handoff::RdrV2FixFont.Set(offline::RdrV2FixFont);
        GlobalGlobalTab().RefreshFontBox();
    }
    // The base waits for a running repair to end, so the engine root, the token and the service
    // address are put back only after it.
    void TearDown() override
    {
        StyleTest::TearDown();
        offline::SetEngineRoot({});
        GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.UserToken.clear(); });
        GlobalDictInfoConfig.Set(m_savedDict);
    }
    // Stands for whether the renderer runs. It starts as false, so SetUp() itself can refresh the
    // font box without an offer to repair.
    std::atomic<bool> ready{false};
    std::atomic<int> checks{0};
    // The bytes the service returns as the repaired font. The handler reads them on the server's
    // side, so a test sets them before it starts a repair.
    std::string reply;
    testkit::TestServer m_service;
    DictInfoConfig m_savedDict;
};

TEST_F(RepairTest, NoOfferBeforeTheRendererRunsNorForCollections)
{
    Answers answers{{"字体修复", "忽略"}};
    // Of the three calls only the last one may reach the check: the first comes before the
    // renderer is ready, the second names a .ttc collection. The count of 1 proves both, and Good
    // passes its check, so no box appears.
    CheckIsFixFont("Broken");
    ready = true;
    CheckIsFixFont("Set");
    CheckIsFixFont("Good");
    ASSERT_TRUE(PumpUntil([&] { return checks.load() == 1; }));
    // Renderer start: the stored global font is tested once.
    GlobalUserConfig.Update([](UserConfig& c) { c.MangaFontType = "Broken"; });
    GlobalManga().FixFontSignalEdit->Raise(QStringLiteral("uuid"));
    ASSERT_TRUE(PumpUntil([&] { return answers.Count("字体修复") == 1; }));
    EXPECT_EQ(checks.load(), 2);
    EXPECT_EQ(answers.texts.back(), "当前选择的字体 [Broken.ttf] 存在问题, 是否要进行修复处理?");
    // The offer was answered with "忽略", so the file has to stay as it was.
    EXPECT_EQ(Read(Fonts() + "/Broken.ttf"), "not a font at all");
}

TEST_F(RepairTest, AValidReplyRepairsWithAProgressToast)
{
    reply = kTtf;
    ready = true;
    Answers answers{{"字体修复", "修复"}};
    CheckIsFixFont("Broken");
    ASSERT_TRUE(PumpUntil([] { return FontFixRunning(); }));
    QPushButton* toast = GlobalManga().ToastButton;
    ASSERT_TRUE(PumpUntil(
        [&] { return toast->isVisibleTo(GlobalManga().Window) && toast->text().contains("已耗时"); }));
    // No second offer while the repair runs.
    CheckIsFixFont("Broken");
    ASSERT_TRUE(PumpUntil([] { return MessageBoxText() == "修复成功"; }));
    ASSERT_TRUE(PumpUntil([&] { return !toast->isVisibleTo(GlobalManga().Window); }));
    EXPECT_EQ(Read(Fonts() + "/Broken.ttf"), kTtf);
    // The original bytes are kept next to the repaired font under the added suffix .bak.
    EXPECT_EQ(Read(Fonts() + "/Broken.ttf.bak"), "not a font at all");
    EXPECT_EQ(m_service.Requests().size(), 1u);
    EXPECT_EQ(std::count(answers.texts.begin(), answers.texts.end(),
                         "当前选择的字体 [Broken.ttf] 存在问题, 是否要进行修复处理?"),
              1);
}

TEST_F(RepairTest, AnInvalidReplyKeepsTheOriginal)
{
    // The service reports success, but the content is not a font. The repair has to look at the
    // bytes before it replaces anything.
    reply = "<html>502</html>";
    ready = true;
    Answers answers{{"字体修复", "修复"}};
    CheckIsFixFont("Broken");
    ASSERT_TRUE(PumpUntil([] { return MessageBoxText() == "修复失败: 修复后的字体不是有效的.ttf字体文件"; }));
    // The message can appear while the repair still counts as running, so its end is waited for
    // before the file is checked.
    ASSERT_TRUE(PumpUntil([] { return !FontFixRunning(); }));
    EXPECT_EQ(Read(Fonts() + "/Broken.ttf"), "not a font at all");
    EXPECT_EQ(m_service.Requests().size(), 1u);
}

// Pictures of the two style panels for a person to look at; not part of the test run. Run with
//   TOLVI_SHOT_DIR=/tmp/shots build/tests/ui/manga/test_ui_manga
//       --gtest_also_run_disabled_tests --gtest_filter='*StyleShots*'
TEST_F(StyleTest, DISABLED_StyleShots)
{
    const QString folder = qEnvironmentVariable("TOLVI_SHOT_DIR");
    if (folder.isEmpty()) {
        GTEST_SKIP();
    }
    Write(Fonts() + "/Noto_Sans_SC/NotoSansSC-Regular.otf", kOtf);
    Write(Fonts() + "/Font2.ttf", kTtf);
    GlobalUserConfig.Update([](UserConfig& c) {
        c.MangaFontSizeUse = true;
        c.MangaFontSize = 36;
        c.MangaFontColor = "#FF0000";
        c.MangaBgColor = "#FFFFFF";
        c.MangaShadowSize = 2;
        c.MangaShadowColorType = "固定颜色";
        c.MangaAlignment = "自动";
        c.MangaTextLineHeight = 1;
        c.MangaTextSpacing = 1;
        c.MangaLayoutMethodHor = "middle";
        c.MangaLayoutMethodVer = "start";
        c.MangaFontBold = true;
    });
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
        c.MangaStyleTemplateList = {{.Name = "对白",
                                     .FontType = "Font2",
                                     .FontSize = 30,
                                     .ShadowColor = "#00FF00",
                                     .LayoutHor = "end"},
                                    {.Name = "旁白"}};
    });
    Manga& m = GlobalManga();
    // Only the list entry is needed; no image is written at this path.
    ImageListWidgetAddItem("1. p01.jpg", Path("p01.jpg"));
    QCoreApplication::processEvents();
    RefreshBgLabel();
    m.Window->resize(1600, 900);
    m.Window->show();
    ResizeEvent();
    GlobalGlobalTab().RefreshFontBox();
    GlobalGlobalTab().SetConfig();
    RefreshTemplateList();
    // Waits until the size switch has finished its animation, or the picture would show it
    // halfway.
    PumpUntil([] {
        return GlobalGlobalTab().AutoFontSizeLabel->text() == "固定大小" &&
               !GlobalGlobalTab().FontSizeSwitch->IsAnimating();
    });
    m.GlobalButton->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(m.Window->grab().save(folder + "/style_global_window.png"));
    ASSERT_TRUE(GlobalGlobalTab().Window->grab().save(folder + "/style_global.png"));
    GlobalTemplateTab().TemplateListWidget->setCurrentRow(0);
    m.TemplateButton->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(GlobalTemplateTab().Window->grab().save(folder + "/style_template.png"));
    ASSERT_TRUE(m.Window->grab().save(folder + "/style_template_window.png"));
    // The window and the image list are shared with the other tests, so both are left hidden and
    // empty.
    m.Window->hide();
    ClearImageListWidget();
}

} // namespace
} // namespace tolvi::manga
