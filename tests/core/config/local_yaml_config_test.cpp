/*
 * Takes the YAML settings from text on disk to the global record and back, and checks what the
 * user is told when a file is broken, cut short or cannot be written. Many tests write a text,
 * load it and compare the record, then save, clear the record and load again, so that the values
 * have to come from the file. The record, the failure notices and the ./config folder are shared
 * by the whole process; the base fixture resets them before a test, and loops over cases do it by
 * hand. Two tests also hand the saved file to Python.
 */
#include "core/config/local_yaml_config.h"

#include "core/config/config_files.h"

#include "config_test_util.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvi;
namespace fs = std::filesystem;

namespace {

// The save takes no path and names the same file ./config/config.yaml in its messages, so the
// notice keys differ: read:config/config.yaml for a load, save:./config/config.yaml for a save.
constexpr const char* kPath = "config/config.yaml";

LocalYamlConfig Local()
{
    return GlobalLocalYamlConfig.Snapshot();
}

// Gives the permission bits without the file type. A path that stat refuses gives 0, so a missing
// file fails a comparison with 0600 too.
unsigned Mode(const char* path)
{
    struct stat st {};
    return stat(path, &st) == 0 ? (st.st_mode & 0777) : 0;
}

} // namespace

class LocalYamlConfigTest : public test::ConfigTest {
protected:
    // Reads `text` as the settings file.
    LocalYamlConfig ReadText(const std::string& text)
    {
        // The load below is checked with EXPECT because ASSERT cannot return from a function that
        // has a result. The record is not cleared here: a caller that loads twice clears it first
        // if old values could hide a failure.
        Write(kPath, text);
        EXPECT_FALSE(ReadLocalYamlConfig(kPath));
        return Local();
    }
};

TEST_F(LocalYamlConfigTest, FileWrittenByHandRoundTripsByteForByte)
{
    const std::string fixture = Fixture("config.yaml");
    const LocalYamlConfig c = ReadText(fixture);
    EXPECT_EQ(c.Password, "pa中");
    EXPECT_TRUE(c.AutoLogin);
    EXPECT_EQ(c.MangaDirPath, (std::vector<std::string>{"/home/tester/comics/one", "/home/tester/漫画"}));
    EXPECT_EQ(c.Range1, (Range{120, 640, 10, 20}));
    EXPECT_EQ(c.Range3.X, -1920);
    EXPECT_EQ(c.TranslationUICoordinate, (Coordinate{300, -40, 800}));
    EXPECT_DOUBLE_EQ(c.ScreenScaleRate, 1.25);
    EXPECT_EQ(c.Mobile, "13800000000");
    EXPECT_EQ(c.Version, "6.1.3");
    // These two keys stand in the fixture with 0, which counts as set; absent keys would give -1
    // and 1.
    EXPECT_EQ(c.ISRDeviceID, 0);
    EXPECT_EQ(c.DenoisingLevel, 0);
    EXPECT_EQ(c.RdrV2CommandPath, "/usr/bin/chromium");
    ASSERT_EQ(c.MangaStyleTemplateList.size(), 1u);
    EXPECT_EQ(c.MangaStyleTemplateList[0].Name, "气泡");
    EXPECT_DOUBLE_EQ(c.MangaStyleTemplateList[0].ShadowSize, 0.7);
    EXPECT_EQ(c.MangaStyleTemplateList[0].LayoutVer, "start");

    // With the old file gone, the bytes compared next can only come from the save.
    fs::remove(kPath);
    ASSERT_FALSE(SaveLocalYamlConfig());
    // The fixture is a file of the version before the screen-cast token: the save adds it.
    EXPECT_EQ(Read(kPath), fixture + "screen_cast_restore_token: \"\"\n");
    EXPECT_EQ(Local().Password, "pa中"); // the record keeps the plain password
    EXPECT_EQ(Mode(kPath), 0600u);
}

TEST_F(LocalYamlConfigTest, TheScreenCastTokenIsKeptInThePrivateFile)
{
    ASSERT_FALSE(ReadLocalYamlConfig(kPath));
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.ScreenCastRestoreToken = "3f1c9a0e-token"; });
    ASSERT_FALSE(SaveLocalYamlConfig());
    EXPECT_NE(Read(kPath).find("screen_cast_restore_token: 3f1c9a0e-token\n"), std::string::npos);
    EXPECT_EQ(Mode(kPath), 0600u);
    GlobalLocalYamlConfig.Set({});
    EXPECT_EQ(ReadText(Read(kPath)).ScreenCastRestoreToken, "3f1c9a0e-token");
}

TEST_F(LocalYamlConfigTest, MissingFolderAndFileAreCreatedAndDefaultsApplied)
{
    ASSERT_FALSE(ReadLocalYamlConfig(kPath));
    // The new file is empty: the defaults go into the record and reach the disk with the next
    // save.
    EXPECT_EQ(Read(kPath), "");
    EXPECT_EQ(Mode("config"), 0700u);
    EXPECT_EQ(Mode(kPath), 0600u);

    const LocalYamlConfig c = Local();
    EXPECT_EQ(c.OCRCommandPath, "./ocr/startOCR.cmd");
    EXPECT_EQ(c.TTSCommandPath, "./tts/startTTS.exe");
    EXPECT_EQ(c.RDRCommandPath, "./rdr/startRDR.exe");
    EXPECT_EQ(c.PPCCommandPath, "./ppc/startPPC.exe");
    EXPECT_EQ(c.ISRCommandPath, "./ppc/startISR.exe");
    EXPECT_EQ(c.RdrV2CommandPath, "/usr/bin/chromium");
    EXPECT_EQ(c.SimilarScore, 100);
    EXPECT_EQ(c.RangeIndex, 1);
    EXPECT_EQ(c.ISRDeviceID, -1);
    EXPECT_EQ(c.DenoisingLevel, 1);
    EXPECT_EQ(c.ISRLevel, 2);
    EXPECT_EQ(c.Password, "");
    EXPECT_TRUE(c.MangaStyleTemplateList.empty());
}

TEST_F(LocalYamlConfigTest, ValueDefaults)
{
    // The range index is valid from 1 to 4, so 0 and 5 both turn into 1 while 4 stays. The similar
    // score replaces 0 but lets -5 through. For the device id a 0 in the file is a value, and the
    // default -1 applies when the key is absent or holds no number; the two levels keep a 0 from
    // the file as well.
    const struct {
        std::string text;
        int64_t LocalYamlConfig::*field;
        int64_t expected;
    } cases[] = {
        {"range_index: 0", &LocalYamlConfig::RangeIndex, 1},
        {"range_index: 5", &LocalYamlConfig::RangeIndex, 1},
        {"range_index: 4", &LocalYamlConfig::RangeIndex, 4},
        {"similar_score: 0", &LocalYamlConfig::SimilarScore, 100},
        {"similar_score: -5", &LocalYamlConfig::SimilarScore, -5},
        {"isr_device_id: 0", &LocalYamlConfig::ISRDeviceID, 0},
        {"isr_device_id: 3", &LocalYamlConfig::ISRDeviceID, 3},
        {"user: x", &LocalYamlConfig::ISRDeviceID, -1},
        // The key test is a plain text search, so the word in another value counts as the key.
        {"user: my_isr_device", &LocalYamlConfig::ISRDeviceID, 0},
        {"isr_device_id: gpu", &LocalYamlConfig::ISRDeviceID, -1}, // no number: as if absent
        {"isr_device_id:", &LocalYamlConfig::ISRDeviceID, -1},
        {"denoising_level: 0", &LocalYamlConfig::DenoisingLevel, 0},
        {"isr_level: 0", &LocalYamlConfig::ISRLevel, 0},
    };
    for (const auto& c : cases) {
        // Without this a row could pass on the value left by the one before.
        GlobalLocalYamlConfig.Set({});
        EXPECT_EQ(ReadText(c.text).*c.field, c.expected) << c.text;
    }
}

TEST_F(LocalYamlConfigTest, TemplatesAreCutToTenAndGetTheirShadowColorType)
{
    std::string text = "manga_style_template_list:\n";
    for (int i = 0; i < 12; ++i) {
        // t1 turns bgcoloruse on, t2 names a shadow type itself and the rest do neither, one
        // sample for each way the type is chosen.
        text += "  - name: t" + std::to_string(i) + "\n    bgcoloruse: " + (i == 1 ? "true" : "false") +
                "\n" + (i == 2 ? "    shadowcolortype: 字体色相反\n" : "");
    }
    const LocalYamlConfig c = ReadText(text);
    ASSERT_EQ(c.MangaStyleTemplateList.size(), 10u);
    EXPECT_EQ(c.MangaStyleTemplateList[9].Name, "t9");
    // An empty type is filled in from bgcoloruse: false gives the automatic one, true the fixed
    // colour. A type the file names, as in t2, is left alone.
    EXPECT_EQ(c.MangaStyleTemplateList[0].ShadowColorType, "自动识别");
    EXPECT_EQ(c.MangaStyleTemplateList[1].ShadowColorType, "固定颜色");
    EXPECT_EQ(c.MangaStyleTemplateList[2].ShadowColorType, "字体色相反");
    EXPECT_EQ(Read(kPath), text); // the file keeps twelve until the next save

    ASSERT_FALSE(SaveLocalYamlConfig());
    GlobalLocalYamlConfig.Set({});
    ASSERT_FALSE(ReadLocalYamlConfig(kPath));
    EXPECT_EQ(Local().MangaStyleTemplateList, c.MangaStyleTemplateList);
}

TEST_F(LocalYamlConfigTest, ComicFoldersAreCleanedAndUnique)
{
    const LocalYamlConfig c = ReadText("manga_dir_path:\n"
                                       "  - /home/u/comics/\n"
                                       "  - /home/u/other/./x/..\n"
                                       "  - /home/u//comics\n"
                                       "  - /home/u/comics\n");
    // Paths are cleaned before they are compared, so the first, third and fourth lines are one
    // folder. The second loses its "./x/..". The first occurrence sets the order.
    EXPECT_EQ(c.MangaDirPath, (std::vector<std::string>{"/home/u/comics", "/home/u/other"}));
}

TEST_F(LocalYamlConfigTest, PlainPasswordIsUsedAndStoredScrambled)
{
    // A value that is not in the stored form is taken as the password itself, so a file edited by
    // hand works.
    ReadText("password: old-plain\n");
    EXPECT_EQ(Local().Password, "old-plain");
    ASSERT_FALSE(SaveLocalYamlConfig());
    const std::string saved = Read(kPath);
    EXPECT_EQ(saved.find("old-plain"), std::string::npos);
    // The expected line is built by a separate call of EncryStr, so the function has to give the
    // same output for the same input; a random part in it would fail here.
    EXPECT_NE(saved.find("password: " + EncryStr("old-plain") + "\n"), std::string::npos);
    GlobalLocalYamlConfig.Set({});
    ASSERT_FALSE(ReadLocalYamlConfig(kPath));
    EXPECT_EQ(Local().Password, "old-plain");
}

TEST_F(LocalYamlConfigTest, TrickyTextsRoundTrip)
{
    const std::string texts[] = {"null",    "~",      "yes",  "No",    "true",   "123",  "1.5",
                                 "#x",      "a: b",   "a #b", " lead", "trail ", "中文", "C:\\x\\y",
                                 "'q'",     "\"dq\"", "x\ny", "-",     "[1]",    "{a}",  "*ref",
                                 "&anchor", "!tag",   "%p",   "@at",   "",       "🔑"};
    for (const std::string& text : texts) {
        GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
            c = {};
            c.User = text;
            c.Password = text;
            // The text also goes into a path, behind a slash. Loading cleans folder paths, so the
            // expectation below goes through CleanPath too.
            c.MangaDirPath = {"/a", text.empty() ? "/b" : "/" + text};
            c.MangaStyleTemplateList = {MangaStyleTemplate{.Name = text, .ShadowColorType = "固定颜色"}};
        });
        ASSERT_FALSE(SaveLocalYamlConfig());
        GlobalLocalYamlConfig.Set({});
        ASSERT_FALSE(ReadLocalYamlConfig(kPath));
        const LocalYamlConfig c = Local();
        EXPECT_EQ(c.User, text);
        EXPECT_EQ(c.Password, text);
        EXPECT_EQ(c.MangaDirPath[1], CleanPath(text.empty() ? "/b" : "/" + text));
        EXPECT_EQ(c.MangaStyleTemplateList.at(0).Name, text);
    }
}

// What another reader makes of the saved file: the output of a Python program run with PyYAML
// (YAML 1.1) from Debian's python3-yaml, the file's path its argument.
std::string RunPython(const std::string& program, const std::string& path)
{
    // The program stands between single quotes for the shell, so it must not contain one, and the
    // path is not quoted, so it must have no spaces or shell signs. The import line is put in
    // front of the program. Python's own error text goes to stderr and is not collected.
    const std::string command = "/usr/bin/python3 -c 'import json, sys, yaml\n" + program + "' " + path;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) {
            out.append(buf, n);
        }
        pclose(pipe);
    }
    // Empty when Python could not be started or stopped before it printed; callers take that as a
    // failure.
    return out;
}

// The user name and the template names with their types kept, as a JSON list.
std::string ReadByPyYaml(const std::string& path)
{
    // JSON shows the type a value was read as: a quoted yes comes back as "yes", an unquoted one
    // as true. A value read as a date cannot be written as JSON, so the program stops and the
    // result is empty.
    return RunPython(
        "c = yaml.safe_load(open(sys.argv[1], encoding=\"utf-8\"))\n"
        "print(json.dumps([c[\"user\"]] + [t[\"name\"] for t in c[\"manga_style_template_list\"]]))",
        path);
}

TEST_F(LocalYamlConfigTest, TextsThatOtherReadersWouldTakeForOtherTypesAreQuoted)
{
    // YAML 1.1 readers take yes, on and Off as booleans, 1_000 as 1000 and 12:30:00 as a base-60
    // number, 12*3600 + 30*60 = 45000. bob, 6.1.3 and 中文 are texts in any case. The order matters:
    // bob and = have to fall in the last batch, which the checks after the loop read from disk.
    const std::vector<std::string> texts = {"yes",
                                            "on",
                                            "Off",
                                            "y",
                                            "N",
                                            "007",
                                            "0o17",
                                            "0x1F",
                                            "1.10",
                                            "1e3",
                                            ".5",
                                            "1_000",
                                            "+1",
                                            "-2",
                                            ".inf",
                                            ".NaN",
                                            "~",
                                            "NULL",
                                            "2024-01-01",
                                            "12:30:00",
                                            "190:20:30.15",
                                            "2001-12-14t21:59:43.10-05:00",
                                            "<<",
                                            "=",
                                            "bob",
                                            "6.1.3",
                                            "中文"};
    // In batches: a file keeps at most ten templates.
    for (size_t from = 0; from < texts.size(); from += 9) {
        // 27 texts give three batches of nine, one below the limit of ten. min keeps the end
        // inside the vector should the count stop being a multiple of nine.
        const std::vector<std::string> batch(texts.begin() + from,
                                             texts.begin() + std::min(from + 9, texts.size()));
        GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
            c = {};
            c.User = batch.front();
            for (const auto& text : batch) {
                c.MangaStyleTemplateList.push_back(
                    MangaStyleTemplate{.Name = text, .ShadowColorType = "固定颜色"});
            }
        });
        ASSERT_FALSE(SaveLocalYamlConfig());
        const std::string saved = Read(kPath);
        nlohmann::json want = nlohmann::json::array({batch.front()});
        for (const auto& text : batch) {
            want.push_back(text);
        }
        const std::string read = ReadByPyYaml(kPath);
        ASSERT_FALSE(read.empty()) << "PyYAML refused the file:\n" << saved;
        EXPECT_EQ(nlohmann::json::parse(read), want) << saved;

        GlobalLocalYamlConfig.Set({});
        ASSERT_FALSE(ReadLocalYamlConfig(kPath));
        ASSERT_EQ(Local().MangaStyleTemplateList.size(), batch.size());
        for (size_t i = 0; i < batch.size(); ++i) {
            EXPECT_EQ(Local().MangaStyleTemplateList[i].Name, batch[i]);
        }
    }
    EXPECT_NE(Read(kPath).find("name: bob\n"), std::string::npos) << "plain texts stay plain";
    EXPECT_NE(Read(kPath).find("name: \"=\"\n"), std::string::npos);
}

TEST_F(LocalYamlConfigTest, LeftoversOfInterruptedSavesAreSweptAtTheNextReadAndSave)
{
    Write(kPath, "user: x\n");
    auto leave = [](const std::string& name, mode_t mode = 0600) {
        Write("config/" + name, "refresh_token: secret\n");
        chmod(("config/" + name).c_str(), mode);
    };
    // A temporary name is a dot, the file's name, a dot and six characters. These three have that
    // form and mode 0600, so they go, while "short" has five characters and stays. The sweep
    // covers the whole folder: reading config.yaml also removes the leftover of a .json file.
    leave(".config.yaml.Ab12Cd");
    leave(".alice.json.x9Y8z7");
    leave(".config.yaml.bad.q1W2e3");
    leave(".config.yaml.short");      // not a temporary name
    leave(".notes.txt.ABCDEF", 0644); // not one of ours: our temporaries are 0600
    leave("config.yaml.bad");
    ASSERT_FALSE(ReadLocalYamlConfig(kPath));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator("config")) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"config.yaml", "config.yaml.bad", ".config.yaml.short",
                                           ".notes.txt.ABCDEF"}));

    // Placed after the read, so the save alone has to remove it.
    leave(".config.yaml.Zz9Yy8");
    ASSERT_FALSE(SaveLocalYamlConfig());
    EXPECT_FALSE(fs::exists("config/.config.yaml.Zz9Yy8"));
}

TEST_F(LocalYamlConfigTest, EveryKeyIsWrittenInOrderAndFloatsStayShort)
{
    // The record was emptied and not loaded, so empty command paths are expected below: a save
    // writes the record as it stands and fills in no defaults.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.ScreenScaleRate = 0.1; });
    ASSERT_FALSE(SaveLocalYamlConfig());
    const std::string saved = Read(kPath);
    EXPECT_EQ(saved.rfind("auto_login: false\nmanga_dir_path: []\nlast_manga_dir_path: \"\"\n"
                          "ocr_cmd_path: \"\"\npassword: \"\"\nrange1:\n  h: 0\n",
                          0),
              0u)
        << saved;
    EXPECT_NE(saved.find("screen_scale_rate: 0.1\n"), std::string::npos);
    EXPECT_NE(saved.find("manga_style_template_list: []\n"), std::string::npos);
    // The last two lines have 34 and 30 characters, line ends included, hence 64. A new last key
    // changes both the text and the count.
    EXPECT_EQ(saved.substr(saved.size() - 64),
              "cover_switch_tip_displayed: false\nscreen_cast_restore_token: \"\"\n");
}

TEST_F(LocalYamlConfigTest, FloatsAreWrittenSoEveryReaderTypesThemAsFloats)
{
    // PyYAML follows YAML 1.1: a float needs a dot in the mantissa and a signed exponent.
    const std::vector<std::pair<double, std::string>> cases = {{1e-07, "1.0e-07"}, {1.5e-07, "1.5e-07"},
                                                               {1e+20, "1.0e+20"}, {-2.5e-300, "-2.5e-300"},
                                                               {0.7, "0.7"},       {1.25, "1.25"}};
    // 1e-07 in its shortest form has no dot, and PyYAML would read it as a text; written as
    // 1.0e-07 it is a float.
    for (const auto& [value, text] : cases) {
        GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
            c = {};
            c.MangaStyleTemplateList = {
                MangaStyleTemplate{.Name = "t", .ShadowColorType = "固定颜色", .TextLineHeight = value}};
        });
        ASSERT_FALSE(SaveLocalYamlConfig());
        const std::string saved = Read(kPath);
        EXPECT_NE(saved.find("textlineheight: " + text + "\n"), std::string::npos) << saved;
        const std::string out = RunPython("v = yaml.safe_load(open(sys.argv[1]))"
                                          "[\"manga_style_template_list\"][0][\"textlineheight\"]\n"
                                          "print(type(v).__name__, repr(v))",
                                          kPath);
        EXPECT_EQ(out.rfind("float ", 0), 0u) << text << ": " << out;
        GlobalLocalYamlConfig.Set({});
        ASSERT_FALSE(ReadLocalYamlConfig(kPath));
        // Compared exactly: the short text has to give back the same double.
        EXPECT_EQ(Local().MangaStyleTemplateList.at(0).TextLineHeight, value) << text;
    }
}

// Files spoilt on disk: each one reads as all defaults, is kept byte for byte, and the user is
// told so with the copy's place and the parser's reason in the program's words, before the start's
// save writes the defaults.
TEST_F(LocalYamlConfigTest, EveryKindOfBrokenFileIsKeptAndTold)
{
    const std::string kept = "user: alice\nauto_login: true\nsimilar_score: 95\n";
    // Positions count from 1. The open quote is reported at the end of its line of 16 characters,
    // so the column is 17. The NUL row builds its byte with std::string(1, '\0') because a string
    // made from a plain literal would end there.
    const struct {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"cut mid-line", "user: alice\nrange1:\n  h: 10\n  w: [1,", "第 4 行第 1 列: 方括号 [ 没有闭合"},
        {"an open quote", "user: alice\npassword: \"12~@#",
         "第 2 行第 17 列: 引号中的文字没有结束, 文件就已结束"},
        {"a bad escape", "user: \"a\\qb\"\n", "第 1 行第 11 列: 含有无法识别的转义字符: q"},
        {"one NUL byte", "user: alice\n" + std::string(1, '\0') + "auto_login: true\n",
         "文件中含有空字符 (NUL)"},
        {"garbage", "\x89PNG\r\n\x1a\n\xff\xfe: : : {{{", "第 3 行第 3 列: 冒号的位置不对, 或缩进不对"},
        {"a list", "- user\n- alice\n", "文件内容不是键值表"},
        {"nested too deep", std::string(3000, '['), "第 1 行第 1 列: 嵌套层数过多"},
    };
    for (const auto& c : cases) {
        // SetUp ran once for the whole table. A copy left by the row before would push the next
        // one to config.yaml.bad.2, and the old notice would still stand.
        fs::remove_all("config");
        GlobalLocalYamlConfig.Set({});
        ResetFailureNotices();
        const LocalYamlConfig read = ReadText(c.text);
        // Some rows have a readable user line above the fault; it is not taken over.
        EXPECT_EQ(read.User, "") << c.what;
        EXPECT_EQ(read.SimilarScore, 100) << c.what;
        EXPECT_FALSE(read.AutoLogin) << c.what;
        EXPECT_EQ(read.Password, "") << c.what;
        EXPECT_EQ(read.ISRDeviceID, -1) << c.what;
        EXPECT_EQ(Read("config/config.yaml.bad"), c.text) << c.what;
        EXPECT_EQ(NoticeText("read:config/config.yaml"),
                  std::string("设置文件 config/config.yaml 无法解析 (") + c.reason +
                      "), 现在使用全部默认设置.\n原文件已另存为 config/config.yaml.bad")
            << c.what;

        ASSERT_FALSE(SaveLocalYamlConfig());
        EXPECT_EQ(Read("config/config.yaml.bad"), c.text) << c.what;
    }

    // A readable file after a broken one clears the notice.
    ReadText(kept);
    EXPECT_FALSE(FailureNoticeRaised("read:config/config.yaml"));
    EXPECT_EQ(Local().User, "alice");
}

// A save cut short still parses, or parses up to the cut; it is known by what every save has and
// it lacks: its last keys. What it holds up to its last whole entry is read, the login above the
// cut among it, and the whole items of a list cut short; the rest takes its defaults, the file is
// kept, and the user is told where it broke.
TEST_F(LocalYamlConfigTest, ASaveCutShortKeepsWhatItHoldsAboveTheCut)
{
    const std::string save = Fixture("config.yaml");
    // Keeps the fixture up to the end of the first match of start, plus the given number of bytes.
    // The match has to exist: npos plus a length wraps round to a small number and would cut near
    // the top.
    const auto cutAfter = [&](const std::string& start, size_t more) {
        return save.substr(0, save.find(start) + start.size() + more);
    };
    // The save with a second template after the first.
    const size_t first = save.find("  - name: 气泡\n");
    // The key after the template list; the span from first to here is the one template, which is
    // copied, renamed and put back in behind itself.
    const size_t after = save.find("manga_rdr_browser:");
    std::string second = save.substr(first, after - first);
    second.replace(second.find("气泡"), std::string_view("气泡").size(), "旁白");
    const std::string twoTemplates = save.substr(0, after) + second + save.substr(after);
    const auto cutTwoAfter = [&](const std::string& start, size_t more) {
        return twoTemplates.substr(0, twoTemplates.find(start) + start.size() + more);
    };
    // The order is h, w, x, y, with the values the fixture has for range3.
    const Range range3{300, 200, -1920, 0};
    // A row gives the cut text and what must be left of it. Cut inside the second folder, the
    // first is whole: kept 1, folders 1, and the notice names manga_dir_path. Cut at the line end
    // after the second, both are kept, yet the list is still named, since more items could have
    // followed.
    const struct {
        const char* what;
        std::string text;
        const char* key; // the first setting that takes its default
        bool autoLogin;
        // Empty where the cut falls above or inside the value; ten bytes of a stored password must
        // not be read as a password.
        const char* password;
        // A range counts as one entry: cut after "h: 300" it still parses, but it is dropped whole
        // and gives zeros.
        Range range3;
        const char* user;
        const char* token;
        int64_t isrDevice;
        const char* mode;
        // A template that lacks its last key is dropped although it parses; complete ones before
        // it stay.
        size_t templates;
        size_t kept = 0; // whole items of the list cut short, read and told as such
        size_t folders = 2;
    } cases[] = {
        {"after the first line",
         cutAfter("auto_login: true\n", 0),
         "manga_dir_path",
         true,
         "",
         {},
         "",
         "",
         -1,
         "",
         0,
         0,
         0},
        {"inside a key", cutAfter("\nmanga_di", 0), "manga_dir_path", true, "", {}, "", "", -1, "", 0, 0, 0},
        {"inside the second folder",
         cutAfter("comics/one\n  - /home", 0),
         "manga_dir_path",
         true,
         "",
         {},
         "",
         "",
         -1,
         "",
         0,
         1,
         1},
        {"at the line end after the second folder",
         cutAfter("/漫画\n", 0),
         "manga_dir_path",
         true,
         "",
         {},
         "",
         "",
         -1,
         "",
         0,
         2,
         2},
        {"at the line end before the password",
         cutAfter("startOCR.cmd\n", 0),
         "password",
         true,
         "",
         {},
         "",
         "",
         -1,
         "",
         0},
        {"inside the password", cutAfter("password: ", 10), "password", true, "", {}, "", "", -1, "", 0},
        {"inside a range", cutAfter("range3:\n  h: ", 1), "range3", true, "pa中", {}, "", "", -1, "", 0},
        {"at a line end inside a range",
         cutAfter("range3:\n  h: 300\n", 0),
         "range3",
         true,
         "pa中",
         {},
         "",
         "",
         -1,
         "",
         0},
        {"after a key", cutAfter("\nuser:", 0), "user", true, "pa中", range3, "", "", -1, "", 0},
        {"at the line end before the token", cutAfter("similar_score: 90\n", 0), "user_token", true, "pa中",
         range3, "tester", "", -1, "", 0},
        {"at the line end after the token", cutAfter("user_token: tok-123\n", 0), "range_index", true, "pa中",
         range3, "tester", "tok-123", -1, "", 0},
        {"at the line end before a key tested by name", cutAfter("startISR.exe\n", 0), "isr_device_id", true,
         "pa中", range3, "tester", "tok-123", -1, "", 0},
        {"inside the templates", cutAfter("    fontsize: 28\n", 0), "manga_style_template_list", true, "pa中",
         range3, "tester", "tok-123", 0, "manga", 0},
        {"at the line end before the last key", cutAfter("manga_guide_displayed: true\n", 0),
         "cover_switch_tip_displayed", true, "pa中", range3, "tester", "tok-123", 0, "manga", 1},
        {"inside the last key", cutAfter("\ncover_switch_tip", 0), "cover_switch_tip_displayed", true, "pa中",
         range3, "tester", "tok-123", 0, "manga", 1},
        {"after the last key", cutAfter("\ncover_switch_tip_displayed:", 0), "cover_switch_tip_displayed",
         true, "pa中", range3, "tester", "tok-123", 0, "manga", 1},
        {"after the last key and its space", cutAfter("\ncover_switch_tip_displayed: ", 0),
         "cover_switch_tip_displayed", true, "pa中", range3, "tester", "tok-123", 0, "manga", 1},
        {"at the line end after two templates",
         twoTemplates.substr(0, twoTemplates.find("manga_rdr_browser:")), "manga_style_template_list", true,
         "pa中", range3, "tester", "tok-123", 0, "manga", 2, 2},
        {"inside the second template", cutTwoAfter("  - name: 旁白\n    fonttype: ", 3),
         "manga_style_template_list", true, "pa中", range3, "tester", "tok-123", 0, "manga", 1, 1},
        {"at the line end before the second template's last key",
         twoTemplates.substr(0, twoTemplates.rfind("    fontbold:")), "manga_style_template_list", true,
         "pa中", range3, "tester", "tok-123", 0, "manga", 1, 1},
    };
    for (const auto& c : cases) {
        fs::remove_all("config");
        GlobalLocalYamlConfig.Set({});
        ResetFailureNotices();
        const LocalYamlConfig read = ReadText(c.text);
        EXPECT_EQ(read.AutoLogin, c.autoLogin) << c.what;
        EXPECT_EQ(read.Password, c.password) << c.what;
        EXPECT_EQ(read.Range3, c.range3) << c.what;
        EXPECT_EQ(read.User, c.user) << c.what;
        EXPECT_EQ(read.UserToken, c.token) << c.what;
        EXPECT_EQ(read.ISRDeviceID, c.isrDevice) << c.what;
        EXPECT_EQ(read.ModeKeepChoose, c.mode) << c.what;
        EXPECT_EQ(read.MangaStyleTemplateList.size(), c.templates) << c.what;
        EXPECT_EQ(read.MangaDirPath.size(), c.folders) << c.what;
        EXPECT_EQ(Read("config/config.yaml.bad"), c.text) << c.what;
        // Two wordings: with no whole item the named key and what follows took defaults; otherwise
        // the notice says how many items were read and that the list may be incomplete.
        const std::string lost = c.kept == 0 ? std::string(c.key) + " 及其后的设置已改用默认值"
                                             : std::string(c.key) + " 中完整的 " + std::to_string(c.kept) +
                                                   " 项已读取, 这个列表可能不全, 其后的设置已改用默认值";
        EXPECT_EQ(NoticeText("read:config/config.yaml"),
                  std::string("设置文件 config/config.yaml 不完整, 在 ") + c.key +
                      " 处中断: 此前的设置照常读取, " + lost + ".\n原文件已另存为 config/config.yaml.bad")
            << c.what;

        // The start's save writes what was kept; the copy stays as it was.
        ASSERT_FALSE(SaveLocalYamlConfig());
        EXPECT_EQ(Read("config/config.yaml.bad"), c.text) << c.what;
        // Loads the save just written: the password, where it was rescued, must survive another
        // round through the file.
        GlobalLocalYamlConfig.Set({});
        EXPECT_EQ(ReadText(Read(kPath)).Password, c.password) << c.what;
    }

    // Not cut: a whole save may have lost its newline, a file of a version that did not know some
    // keys yet lacks them among the others, and a file written by hand follows no order of keys.
    std::string older = save;
    for (const char* line : {"isr_device_id: 0\n", "denoising_level: 0\n", "isr_level: 4\n"}) {
        older.erase(older.find(line), std::string_view(line).size());
    }
    for (const std::string& whole :
         {save, save.substr(0, save.size() - 1), older, std::string("password: pa中")}) {
        fs::remove_all("config");
        GlobalLocalYamlConfig.Set({});
        ResetFailureNotices();
        const LocalYamlConfig read = ReadText(whole);
        EXPECT_EQ(read.Password, "pa中") << whole;
        EXPECT_FALSE(FailureNoticeRaised("read:config/config.yaml")) << whole;
        EXPECT_FALSE(fs::exists("config/config.yaml.bad")) << whole;
        // The three keys taken out get their defaults, -1, 1 and 2, not the 0, 0 and 4 of the
        // fixture. Keys after the gap are present, which tells an older file from a cut one.
        if (whole == older) {
            EXPECT_EQ(read.ISRDeviceID, -1);
            EXPECT_EQ(read.DenoisingLevel, 1);
            EXPECT_EQ(read.ISRLevel, 2);
            EXPECT_EQ(read.UserToken, "tok-123");
        }
    }
}

TEST_F(LocalYamlConfigTest, UnparsableFileIsKeptAndReadAsEmpty)
{
    const std::string broken = "auto_login: true\nuser: [unclosed\n";
    const LocalYamlConfig c = ReadText(broken);
    // The line above the fault is readable, yet its true is not used: the file does not parse as a
    // whole and is not treated as a save cut short.
    EXPECT_FALSE(c.AutoLogin);
    EXPECT_EQ(c.RangeIndex, 1);
    EXPECT_EQ(Read(kPath), broken);
    EXPECT_EQ(Read("config/config.yaml.bad"), broken);

    // Reading again keeps no second copy; a save then still leaves the copy.
    ASSERT_FALSE(ReadLocalYamlConfig(kPath));
    // The same bytes are already in .bad, so no new copy is made. The list loaded further down
    // differs from them and takes the next name, .bad.2.
    EXPECT_FALSE(fs::exists("config/config.yaml.bad.2"));
    ASSERT_FALSE(SaveLocalYamlConfig());
    EXPECT_EQ(Read("config/config.yaml.bad"), broken);

    GlobalLocalYamlConfig.Set({});
    EXPECT_EQ(ReadText("- a list\n- not a mapping\n").RangeIndex, 1);
    EXPECT_TRUE(fs::exists("config/config.yaml.bad.2"));
}

TEST_F(LocalYamlConfigTest, WrongValueTakesItsDefaultAndTheRestLoads)
{
    // A wrong value resets the smallest unit that holds it. range1 is a number where a mapping
    // belongs, so all of it is reset; in range2 h alone falls to 0 and w stays 7. The list item
    // oops is dropped, while the next one loses just its font size.
    const LocalYamlConfig c =
        ReadText("auto_login: maybe\n"
                 "similar_score: lots\n"
                 "user: bob\n"
                 "range1: 5\n"
                 "range2:\n  h: x\n  w: 7\n"
                 "manga_dir_path: /not/a/list\n"
                 "manga_style_template_list:\n  - oops\n  - name: kept\n    fontsize: big\n"
                 "range_index: 3\n");
    EXPECT_FALSE(c.AutoLogin);
    EXPECT_EQ(c.SimilarScore, 100);
    EXPECT_EQ(c.User, "bob");
    EXPECT_EQ(c.Range1, Range{});
    EXPECT_EQ(c.Range2, (Range{0, 7, 0, 0}));
    EXPECT_TRUE(c.MangaDirPath.empty());
    ASSERT_EQ(c.MangaStyleTemplateList.size(), 1u);
    EXPECT_EQ(c.MangaStyleTemplateList[0].Name, "kept");
    EXPECT_EQ(c.MangaStyleTemplateList[0].FontSize, 0);
    EXPECT_EQ(c.RangeIndex, 3);

    // The start's save writes the defaults over the wrong values: the file as it was is kept, and
    // the notice names every setting that was reset.
    const std::string original = Read(kPath);
    EXPECT_EQ(Read("config/config.yaml.bad"), original);
    const std::string text = NoticeText("read:config/config.yaml");
    for (const char* key : {"auto_login", "similar_score", "range1", "range2", "manga_dir_path"}) {
        EXPECT_NE(text.find(key), std::string::npos) << key << ": " << text;
    }
    EXPECT_NE(
        text.find("的值无法识别, 已改用默认值, 其余设置照常读取.\n原文件已另存为 config/config.yaml.bad"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("user"), std::string::npos) << text;
}

TEST_F(LocalYamlConfigTest, FailedSaveIsReportedAndLeavesNoTemporaryFile)
{
    fs::create_directories(kPath); // a folder where the file belongs: the rename must fail
    const Error err = SaveLocalYamlConfig();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text().rfind("保存配置文件 ./config/config.yaml 失败: ", 0), 0u) << err.Text();
    EXPECT_TRUE(fs::is_directory(kPath));
    // The one entry is the folder config.yaml itself; a temporary file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator("config"), fs::directory_iterator()), 1);

    // Every caller is covered by one notice, told once while the saves keep failing and cleared
    // by the next save that succeeds.
    EXPECT_EQ(NoticeText("save:./config/config.yaml"),
              err.Text() + "\n本次运行中的修改仍然有效, 文件中仍是上次保存的设置");
    EXPECT_TRUE(SaveLocalYamlConfig());
    EXPECT_EQ(RaisedFailureNotices().size(), 1u);
    fs::remove(kPath);
    ASSERT_FALSE(SaveLocalYamlConfig());
    EXPECT_FALSE(FailureNoticeRaised("save:./config/config.yaml"));
}

// A folder where the file belongs, or a file where the folder belongs, stops the start.
TEST_F(LocalYamlConfigTest, ASettingsFileThatCannotBeReadIsAnError)
{
    fs::create_directories(kPath);
    const Error err = ReadLocalYamlConfig(kPath);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text().rfind("读取配置文件 config/config.yaml 失败: ", 0), 0u) << err.Text();

    fs::remove_all("config");
    // config has to be a plain file here. It is written in a helper folder and then renamed, as
    // Write creates the parent folder of its path and a bare config has none.
    Write("other/x", "");
    fs::rename("other/x", "config");
    EXPECT_TRUE(ReadLocalYamlConfig(kPath));
    // SetUp clears config alone, so the helper folder is removed by hand.
    fs::remove("config");
    fs::remove_all("other");
}

// Root reads every file, so the refusal is provoked in a child that gives up root.
TEST_F(LocalYamlConfigTest, RefusedAccessIsAPermissionError)
{
    Write(kPath, "user: x\n");
    // A process that gives up root this way cannot take it back, so it happens in a child. Checks
    // made there would not reach the parent's results, so the child answers by exit code: 0 for
    // the expected error, 1 for another outcome, 2 when root could not be dropped.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: once the user id is changed, the process may no longer change its
        // group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(2);
        }
        // True after the drop as well; chmod then fails, as the file belongs to root, and its mode
        // 0600 already refuses the read.
        if (geteuid() != 0) {
            chmod(kPath, 0); // without root this process owns the file
        }
        const Error err = ReadLocalYamlConfig(kPath);
        const bool ok = err.Kind() == ErrorKind::Permission &&
                        err.Text().rfind("读取配置文件 config/config.yaml 失败: ", 0) == 0;
        // _exit ends the child at once, so it neither runs the remaining tests nor flushes the
        // parent's buffered output a second time.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    chmod(kPath, 0600);
    // The exit code has a meaning only if the child ended by itself; death by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
