// The steps on their own: the recognition filters and row alignment, replies that are too short,
// the typesetting colours, the page source text, the line-count repair of a local model and the
// translation memory per target language.

#include "batch_fixture.h"

#include "api/local_engines.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/db/sqlite.h"
#include "engines/engine_flags.h"
#include "ui/manga/batch/page_steps.h"
#include "ui/manga/batch/recognition.h"
#include "ui/manga/page_store.h"
#include "ui/manga/style/style_rules.h"

#include <nlohmann/json.hpp>

#include <filesystem>

using namespace tolvi;
using namespace tolvi::manga;
using namespace tolvi::batchtest;
namespace fs = std::filesystem;

namespace {

// Corners run clockwise from the upper left, and the right and bottom edges are x + w and y + h,
// so Box(0, 200, 40, 40) ends at (40, 240).
MangaTextBlockCoordinate Box(int x, int y, int w, int h)
{
    return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

// `h` is the height of one line, not of the block: two texts at y = 200 get line outlines at 200
// and 240 inside a block box of 200 to 280. The texts are moved in last because the loop still
// reads them.
MangaTextBlock Block(std::vector<std::string> texts, int x, int y, int w = 40, int h = 40)
{
    MangaTextBlock b;
    b.BlockCoordinate = Box(x, y, w, h * static_cast<int>(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        b.Coordinate.push_back(Box(x, y + h * static_cast<int>(i), w, h));
    }
    b.Texts = std::move(texts);
    return b;
}

int Top(const MangaTextBlock& b)
{
    return b.BlockCoordinate.UpperLeft[1];
}

// The cases fix the row rule. Tops 19 apart share a row and 20 apart do not. Nearness is passed on
// from block to block: 130 is 30 below 100 but only 15 below 115, so all three end at 100. The
// last case shows that blocks come back in input order even when their tops are not sorted.
TEST(RowAlign, GroupsTopsWithinTwentyPixelsAndChains)
{
    struct Case {
        std::vector<int> tops;
        std::vector<int> aligned;
    };
    const Case cases[] = {
        {{100, 119}, {100, 100}},
        {{100, 120}, {100, 120}},
        {{100, 115, 130}, {100, 100, 100}},
        {{300, 100, 310}, {300, 100, 300}},
    };
    for (const Case& c : cases) {
        std::vector<MangaTextBlock> blocks;
        for (size_t i = 0; i < c.tops.size(); ++i) {
            blocks.push_back(Block({"x"}, 50 * static_cast<int>(i), c.tops[i]));
        }
        const std::vector<MangaTextBlock> out = TextBlockAlign(blocks);
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(Top(out[i]), c.aligned[i]) << i;
            // The bottom has to move with the top, so the block keeps its height of 40; the line
            // outlines stay where they were recognised.
            EXPECT_EQ(out[i].BlockCoordinate.LowerLeft[1] - Top(out[i]), 40);
            EXPECT_EQ(out[i].Coordinate, blocks[i].Coordinate);
        }
    }
}

TEST(OcrFilterRules, DropsSkippedShortAndDigitBlocksAndBlacksThemOut)
{
    UserConfig user;
    user.MangaFilterCharUse = true;
    user.MangaFilterCharCount = 1;
    user.MangaFontBold = true;
    // A recognised line reading SFX matches this entry and is removed from its block; a block left
    // with no lines goes altogether.
    user.Filter = {{"SFX", "<skip>", "原文"}};
    MangaOCRResponse reply;
    reply.Data.TextBlock = {
        Block({"好"}, 0, 0),          // one character
        Block({"123"}, 100, 0),       // ASCII digits only
        Block({"１２３"}, 200, 0),    // full-width digits stay
        Block({"SFX"}, 300, 0),       // skipped line, empty block
        Block({"HI", "SFX"}, 0, 200), // one line skipped: box from the kept line
    };
    // The mask starts white, so a black pixel afterwards can only come from the filter.
    QImage mask(400, 400, QImage::Format_RGB32);
    mask.fill(Qt::white);
    OcrFilter(reply, mask, user);
    ASSERT_EQ(reply.Data.TextBlock.size(), 2u);
    EXPECT_EQ(reply.Data.TextBlock[0].Texts, (std::vector<std::string>{"１２３"}));
    EXPECT_EQ(reply.Data.TextBlock[1].Texts, (std::vector<std::string>{"HI"}));
    // The dropped second line covered y 240 to 280, so the box shrinks from 200–280 to 200–240.
    EXPECT_EQ(reply.Data.TextBlock[1].BlockCoordinate, Box(0, 200, 40, 40));
    EXPECT_EQ(reply.Data.TextBlock[1].FontWeight, 700);
    // One point 5 pixels inside each dropped area: the three dropped blocks, then the skipped
    // second line of the last block.
    for (QPoint black : {QPoint(5, 5), QPoint(105, 5), QPoint(305, 5), QPoint(5, 245)}) {
        EXPECT_EQ(mask.pixel(black), qRgb(0, 0, 0)) << black.x() << "," << black.y();
    }
    // Two points lie in kept text. (40, 0) is the first pixel to the right of the first dropped
    // block, so the fill must stop before x + w.
    for (QPoint white : {QPoint(205, 5), QPoint(5, 205), QPoint(40, 0)}) {
        EXPECT_EQ(mask.pixel(white), qRgb(255, 255, 255)) << white.x() << "," << white.y();
    }
}

TEST(OcrReplies, ShortCornersAndLineListsAreDroppedAndTheRestClamped)
{
    std::vector<MangaTextBlock> blocks = {Block({"ok"}, 10, 10), Block({"a", "b"}, 0, 0), Block({"c"}, 0, 0),
                                          Block({"far"}, 350, 350)};
    blocks[1].Coordinate.pop_back();            // fewer outlines than lines
    blocks[2].BlockCoordinate.LowerRight = {5}; // one number
    // The last block reaches 350 + 40 = 390 on a 380-pixel page, so its far corner is pulled back
    // to 380 and the block is kept.
    DropMalformedBlocks(blocks, 380, 380);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].Texts, (std::vector<std::string>{"ok"}));
    EXPECT_EQ(blocks[1].BlockCoordinate.LowerRight, (std::vector<int>{380, 380}));
}

// JPEG compression would smear the border between black and white, so the exact colours on both
// sides of each border show that the name does not decide the format.
TEST(OcrMask, IsStoredLosslesslyEvenUnderAJpegName)
{
    const std::string path = fs::absolute("mask_test_mask.jpeg").string();
    QImage mask(64, 64, QImage::Format_RGB32);
    mask.fill(Qt::white);
    MaskBlackFilter(mask, Box(0, 0, 32, 32));
    ASSERT_FALSE(SaveMask(mask, path));
    // This overload works on the stored file, so the mask is saved and loaded again around the
    // second fill. The first square must survive that round trip; the new one covers pixels 32 to
    // 39.
    MaskBlackFilter(path, Box(32, 32, 8, 8));
    const Result<QImage> back = LoadMask(path);
    ASSERT_TRUE(back.Ok());
    EXPECT_EQ(back.value.pixel(31, 31), qRgb(0, 0, 0));
    EXPECT_EQ(back.value.pixel(32, 0), qRgb(255, 255, 255));
    EXPECT_EQ(back.value.pixel(39, 39), qRgb(0, 0, 0));
    EXPECT_EQ(back.value.pixel(40, 40), qRgb(255, 255, 255));
}

TEST(Typesetting, OutlineColourRules)
{
    UserConfig u;
    u.MangaBgColor = "#102030";
    struct Case {
        const char* rule;
        std::vector<int> text;
        std::vector<int> outline;
    };
    // Yellow text gets a black outline and blue a white one. The opposite colour is 255 minus each
    // part, so 10 gives 245. The fixed colour is #102030 in decimal.
    const Case cases[] = {
        {"字体色极端色", {255, 255, 0}, {0, 0, 0}},
        {"字体色极端色", {0, 0, 255}, {255, 255, 255}},
        {"字体色极端色", {255}, {}}, // a text colour without three parts keeps the recognised outline
        {"字体色相反", {255, 0, 10}, {0, 255, 245}},
        {"固定颜色", {1, 2, 3}, {16, 32, 48}},
        {"自动识别", {1, 2, 3}, {}},
    };
    for (const Case& c : cases) {
        u.MangaShadowColorType = c.rule;
        // The recognised outline is passed as empty, so an empty result means it came through
        // unchanged.
        EXPECT_EQ(OutlineColour(c.rule, c.text, {}, u.MangaBgColor), c.outline) << c.rule;
    }
}

TEST(PageText, EnglishLinesJoinWithABlank)
{
    const std::vector<MangaTextBlock> blocks = {Block({"HELLO", "THERE"}, 0, 0),
                                                Block({"こん", "にちは"}, 0, 0)};
    // Each block becomes one line of the page text; the language only decides whether the lines
    // inside a block are joined with a blank or with nothing.
    EXPECT_EQ(PageSourceText(blocks, "ENG"), "HELLO THERE\nこん にちは");
    EXPECT_EQ(PageSourceText(blocks, "JAP"), "HELLOTHERE\nこんにちは");
    EXPECT_TRUE(CheckLineNumber("", "x"));
    EXPECT_FALSE(CheckLineNumber("a\nb", "a"));
}

class Steps : public BatchBench {};

// A local model that answers two lines for the whole page and then one per line.
TEST_F(Steps, LlamaLineCountRepairAndItsRefusal)
{
    // Atomic because the server runs its handler on another thread than the test.
    std::atomic<int> calls{0};
    testkit::TestServer llama;
    llama.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
        const int n = calls++;
        // Call 0 is the whole-page request and gets two lines for three blocks; the later calls
        // answer 行1, 行2 and 行3.
        const std::string content = n == 0 ? "一\n二" : "行" + std::to_string(n);
        res.set_content(
            nlohmann::json{
                {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}}
                .dump(),
            "application/json");
    });
    llama.Start();
    GlobalUserConfig.Update([&](UserConfig& u) {
        u.MangaTrans = "llama";
        u.LlamaApiAddr = llama.Url("/v1/chat/completions");
    });
    const std::string page = m_folder + "/three.png";
    const std::vector<MangaTextBlock> blocks = {Block({"A1"}, 0, 0), Block({"B2"}, 0, 50),
                                                Block({"C3"}, 0, 100)};
    ASSERT_FALSE(SaveJsonData(page, blocks, {}));

    ASSERT_FALSE(Nlp(page, TakeMangaSettings()));
    EXPECT_EQ(ReadJsonData(page).value.TranslatedText, (std::vector<std::string>{"行1", "行2", "行3"}));
    // Progress is announced once before the first line and again after each one, which makes four
    // toasts for three lines.
    const std::string toast =
        "由于返回的译文句子数与原文句子长度不一致\n当前正在将译文句子拆分后各自请求, 已完成";
    EXPECT_EQ(ToastsContaining("已完成"),
              (std::vector<std::string>{toast + "0/3", toast + "1/3", toast + "2/3", toast + "3/3"}));

    // Starting the count again makes the next whole-page reply two lines short of nothing but the
    // switch: the same mismatch now ends in an error.
    calls = 0;
    GlobalUserConfig.Update([](UserConfig& u) { u.MangaAfterCureUse = false; });
    // Saving with no translations clears the repaired ones, so the final check shows that the
    // refused run stored nothing.
    ASSERT_FALSE(SaveJsonData(page, blocks, {}));
    EXPECT_EQ(
        Nlp(page, TakeMangaSettings()).Text(),
        "llama翻译失败: 原文和译文行数不匹配. 可将高级设置里的逐行翻译后处理开关开启, 使其自动进行逐行翻译");
    EXPECT_TRUE(ReadJsonData(page).value.TranslatedText.empty());
}

TEST_F(Steps, TheMemoryServesOnlyItsOwnTargetLanguage)
{
    const std::string page = m_folder + "/memory.png";
    const std::vector<MangaTextBlock> blocks = {Block({"MEMORY", "LINE"}, 0, 0), Block({"SECOND"}, 0, 50)};
    GlobalUserConfig.Update([](UserConfig& u) { u.TransHistoryUse = true; });
    for (const char* target : {"KOR", "KOR", "CHS", "CHS", "KOR"}) {
        GlobalUserConfig.Update([&](UserConfig& u) { u.MangaTransLanguage = target; });
        // Each round starts with an empty translation list, so what is read afterwards was put
        // there by that round.
        ASSERT_FALSE(SaveJsonData(page, blocks, {}));
        ASSERT_FALSE(Nlp(page, TakeMangaSettings()));
    }
    // The first page of each target reaches the service; the others come from that target's rows.
    EXPECT_EQ(TakeRoutes().size(), 2u);
    // Without a target the lookup gives the CHS row, although KOR is the configured target by now.
    EXPECT_EQ(SelectTranslations("MEMORY LINE\nSECOND").at("tolvi"), "〔CHS〕MEMORY LINE\n〔CHS〕SECOND");
    // The last (KOR) page was served the KOR row.
    const std::map<std::string, std::string> kor = SelectTranslations("MEMORY LINE\nSECOND", "KOR");
    ASSERT_EQ(kor.count("tolvi"), 1u);
    const std::vector<std::string> served = ReadJsonData(page).value.TranslatedText;
    ASSERT_EQ(served.size(), 2u);
    EXPECT_EQ(served[0] + "\n" + served[1], kor.at("tolvi"));

    // A similar stored page serves only a page of as many lines.
    GlobalUserConfig.Update([](UserConfig& u) {
        u.MangaTransLanguage = "CHS";
        u.TransHistoryPerfectUse = false;
    });
    // Inexact matches are now allowed from a score of 90. The TWQ page differs from the TWO page
    // in one letter of 31, so it is served the stored text, TWO included.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.SimilarScore = 90; });
    ASSERT_FALSE(
        SaveJsonData(page, {Block({"MEMORY LINE ONE"}, 0, 0), Block({"SECOND LINE TWO"}, 0, 50)}, {}));
    ASSERT_FALSE(Nlp(page, TakeMangaSettings()));
    ASSERT_FALSE(
        SaveJsonData(page, {Block({"MEMORY LINE ONE"}, 0, 0), Block({"SECOND LINE TWQ"}, 0, 50)}, {}));
    ASSERT_FALSE(Nlp(page, TakeMangaSettings()));
    EXPECT_EQ(TakeRoutes().size(), 1u);
    EXPECT_EQ(ReadJsonData(page).value.TranslatedText[1], "〔CHS〕SECOND LINE TWO");
    // The same words split over three blocks differ from the stored page only in a line break, yet
    // its two lines cannot fill three blocks, so the service is asked again.
    ASSERT_FALSE(SaveJsonData(
        page, {Block({"MEMORY LINE ONE"}, 0, 0), Block({"SECOND LINE"}, 0, 50), Block({"TWO"}, 0, 100)}, {}));
    ASSERT_FALSE(Nlp(page, TakeMangaSettings()));
    EXPECT_EQ(TakeRoutes().size(), 1u);
    EXPECT_EQ(ReadJsonData(page).value.TranslatedText[2], "〔CHS〕TWO");
    // The configuration is shared by the whole process, so the score is set to 100 before other
    // tests run.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.SimilarScore = 100; });
}

// A Japanese page goes to the accelerator first (use_turbo only once it took the token); when
// it fails, one toast and the service's answer decides.
TEST_F(Steps, JapanesePagesTryTheAcceleratorThenTheService)
{
    testkit::TestServer accelerator;
    accelerator.Post("/manga_ocr", testkit::Reply(500, R"({"Code":1})"));
    accelerator.Start();
    api::PPCMangaOcrURL.Set(accelerator.Url("/manga_ocr"));
    PPCRunning = true;
    PPCTokenSet = false;
    GlobalUserConfig.Update([](UserConfig& u) { u.MangaLanguage = "JAP"; });
    const std::string page =
        AddPage("jap.png", {{{20, 20, 60, 150}, "こんにちは"}, {{200, 20, 60, 150}, "世界です"}});
    const Result<MangaOCRResponse> r = OCR(page, TakeMangaSettings());
    // The globals are reset before the first ASSERT, which would leave the test on failure and
    // keep later tests pointed at this server.
    PPCRunning = false;
    api::PPCMangaOcrURL.Set({});
    ASSERT_TRUE(r.Ok()) << r.error.Text();
    ASSERT_EQ(accelerator.RequestCount(), 1u);
    EXPECT_EQ(nlohmann::json::parse(accelerator.Requests()[0].body)["use_turbo"], false);
    EXPECT_EQ(ToastsContaining("图片翻译加速失败").size(), 1u);
    EXPECT_EQ(TakeRoutes(), (std::vector<std::string>{"/manga/ocr"}));
    EXPECT_EQ(ReadJsonData(page).value.TextBlock.size(), 2u);
}

TEST(Isr, ArgumentsAreAbsolutePaths)
{
    LocalYamlConfig local;
    local.ISRLevel = 4;
    local.DenoisingUse = true;
    local.DenoisingLevel = 2;
    local.ISRDeviceID = -1;
    const std::string page = "pages/isr-args/-p.png";
    fs::create_directories("pages/isr-args");
    const std::vector<std::string> args = IsrArguments(page, local);
    // Two flag and path pairs make four arguments and the options seven more. The size is asserted
    // first because the checks below index into the list.
    ASSERT_EQ(args.size(), 11u);
    EXPECT_EQ(args[0], "-i");
    EXPECT_EQ(args[1], fs::absolute(page).lexically_normal().string());
    EXPECT_TRUE(fs::path(args[3]).is_absolute());
    EXPECT_EQ(std::vector<std::string>(args.begin() + 4, args.end()),
              (std::vector<std::string>{"-s", "4", "-n", "2", "-g", "-1", "-x"}));
}

} // namespace
