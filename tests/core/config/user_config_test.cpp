/*
 * Checks how the user settings record is loaded, given defaults, repaired and saved. JSON text
 * enters through a fetch callable for the service copy or through a file under config/ for the
 * local copy, and both end up in the shared GlobalUserConfig. Results are then read back from a
 * snapshot, mostly by turning it into JSON and looking fields up by pointer. Because the record
 * outlives a single load, tests that load several times reset it wherever a leftover value could
 * decide the outcome. Saving problems and unreadable files are also followed through the failure
 * notices, which are keyed by action and path.
 */
#include "core/config/user_config.h"

#include "config_test_util.h"

#include <nlohmann/json.hpp>

#include <set>

using namespace tolvi;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kNode = "https://ocr.example.test/v3";

// Stands in for the service with a fetch that succeeds. The lambda holds its own copy of the text,
// since it is called after this function's parameter is gone.
UserConfigFetch Serve(std::string text)
{
    return [text] { return Result<std::string>(text); };
}

// The record as JSON, for lookups by JSON pointer.
Json Current()
{
    // Going through the serializer means expectations use the stored key names, so a key written
    // under the wrong name is caught as well as a wrong value.
    return Json::parse(UserConfigJson(GlobalUserConfig.Snapshot()));
}

// One field to check: a JSON pointer such as "/OCR/Key" and the value expected there.
struct Expect {
    const char* pointer;
    Json value;
};

// Compares several fields against a single snapshot. The context is added to failure messages so
// that table-driven tests can show which input went wrong.
void ExpectFields(const std::vector<Expect>& expected, const std::string& context = {})
{
    const Json now = Current();
    for (const Expect& e : expected) {
        // A pointer that leads nowhere makes at() throw, so a missing key fails the test rather
        // than passing as null. Numbers compare by value, so 30 equals 30.0 here; whether a field
        // is written as an integer or a float has to be checked on the text.
        EXPECT_EQ(now.at(Json::json_pointer(e.pointer)), e.value) << e.pointer << " " << context;
    }
}

} // namespace

class UserConfigTest : public test::ConfigTest {
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        // The defaults partly come from these two callables: the first supplies the node address
        // expected at /nodeURL, the second tells which engine names are known. With this set "腾讯"
        // is kept as mangaTrans, while "tencent" falls back to "微软".
        SetUserConfigDefaultSources({
            [] { return std::string(kNode); },
            [](std::string_view name) {
                // The transparent comparator lets the string_view be looked up without building a
                // std::string.
                static const std::set<std::string, std::less<>> names = {"微软", "腾讯", "栗糕", "通用1"};
                return names.count(name) > 0;
            },
        });
    }
};

// Loads the fixture file, checks a sample of fields of different types, then saves and compares
// bytes. Key order, indentation and number format must therefore all survive a load and a save.
TEST_F(UserConfigTest, FileWrittenByHandRoundTripsByteForByte)
{
    const std::string fixture = Fixture("user.json");
    Write("config/tester.json", fixture);
    ASSERT_FALSE(ReadLocalUserConfig("tester"));
    const UserConfig c = GlobalUserConfig.Snapshot();
    EXPECT_EQ(c.Filter.size(), 3u);
    // The word "true" in a filter row is text and must not turn into a boolean on the way in.
    EXPECT_EQ(c.Filter[0], (std::vector<std::string>{"true", "真", "原文"}));
    EXPECT_EQ(c.Filter[2].size(), 2u);
    EXPECT_TRUE(c.OCR.HighPrecision);
    EXPECT_EQ(c.FontColor.Tgw, "#ABCDEF");
    EXPECT_EQ(c.FontSize, 18);
    EXPECT_DOUBLE_EQ(c.ImageSimilarity, 95.5);
    EXPECT_TRUE(c.TolviUse);
    EXPECT_EQ(c.TgwApiAddr, "http://127.0.0.1:5001/v1/chat/completions");
    EXPECT_EQ(c.ChatgptPrompt, "逐行翻译\n\"保留\"格式 'true'");
    EXPECT_EQ(c.GeneralLLMKey_1.ParseFormat, "{\"temperature\":0.3}");
    EXPECT_EQ(c.Speakers.Speaker, "晴");
    // Stays off because another engine, TolviUse, is on; with all engines off the load would
    // switch it on.
    EXPECT_FALSE(c.MicrosoftUse);

    // Without removing the input first, a save that wrote nothing would still leave matching bytes
    // behind.
    fs::remove("config/tester.json");
    ASSERT_FALSE(SaveLocalUserConfig("tester"));
    EXPECT_EQ(Read("config/tester.json"), fixture);
    struct stat st {};
    ASSERT_EQ(stat("config/tester.json", &st), 0);
    // The mask keeps only the permission bits; 0600 lets the owner read and write and gives group
    // and others nothing, as the file can hold access keys.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The service copy is the same text without indentation.
    EXPECT_EQ(UserConfigJson(c), Json::parse(fixture).dump());
}

// An empty copy counts as a successful load, not as a decoding error, and the record is filled
// from the defaults.
TEST_F(UserConfigTest, EmptyServiceCopyGetsEveryDefault)
{
    ASSERT_FALSE(ReadUserConfig(Serve("")));
    ExpectFields({
        {"/nodeURL", kNode},
        {"/language", "auto"},
        {"/fontColor/microsoft", "#5B8FF9"},
        {"/fontColor/original", "#5B8FF9"},
        {"/fontColor/generalLLM2", "#5B8FF9"},
        {"/chatgptApiAddr", "https://api.openai.com/v1/chat/completions"},
        {"/chatgptModel", "gpt-3.5-turbo-1106"},
        {"/chatgptPrompt", kDefaultChatgptPrompt},
        {"/chatgptJsonPrompt", kDefaultJsonPrompt},
        {"/chatgptIsJsonParseFormat", 2},
        {"/chatgptContextCount", 5},
        {"/horizontal", 30},
        {"/fontSize", 15},
        {"/fontType", "微软雅黑"},
        {"/translateSpeed", 0.5},
        {"/translateHotkeyValue1", "Ctrl"},
        {"/translateHotkeyValue2", "D"},
        {"/rangeHotkeyValue1", "Ctrl"},
        {"/rangeHotkeyValue2", "F"},
        {"/Filter", Json::array()},
        {"/imageSimilarity", 98.0},
        {"/textSimilarity", 98.0},
        {"/showStatusbarUse", true},
        {"/hideRangeHotkeyValue1", "Ctrl"},
        {"/hideRangeHotkeyValue2", "E"},
        {"/ttsHotkeyValue1", "Ctrl"},
        {"/ttsHotkeyValue2", "R"},
        {"/switch1Use", true},
        {"/switch2Use", false},
        {"/choiceRangeHotkeyValue", "Ctrl"},
        {"/mangaTrans", "微软"},
        {"/mangaLanguage", "auto"},
        {"/mangaDetectScale", 1},
        {"/mangaMergeThreshold", 1.0},
        {"/mangaFontColor", "#83AAF9"},
        {"/mangaBgColor", "#83AAF9"},
        {"/mangaFontType", "Noto_Sans_SC/NotoSansSC-Regular"},
        {"/mangaFiltrateUse", true},
        {"/mangaFontSize", 36},
        {"/mangaChatgptDelayTime", 1},
        {"/mangaFilterCharUse", true},
        {"/mangaFilterCharCount", 1},
        {"/fixedOutlineColor", "#FFFFFF"},
        {"/fixedInlineColor", "#FFFFFF"},
        {"/fixedOutlineWidth", 0.7},
        {"/transHistoryUse", true},
        {"/transHistoryPerfectUse", true},
        {"/Speakers/Speaker", "特别周 Special Week (Umamusume Pretty Derby)"},
        {"/Speakers/Speed", 1.0},
        {"/autoRunOfflineTTS", true},
        {"/autoRunOfflineOCR", false},
        {"/textGenerationWebuiApiAddr", "http://127.0.0.1:5000/v1/chat/completions"},
        {"/llamaApiAddr", "http://127.0.0.1:8080/v1/chat/completions"},
        {"/mangaInputThumbnailImageCount", 100},
        {"/mangaAfterCureUse", true},
        {"/mangaProbThreshold", 0.5},
        {"/OutputExt", ".png"},
        {"/OutputQuality", 100},
        {"/transModeHotkeyValue1", "Ctrl"},
        {"/transModeHotkeyValue2", "T"},
        {"/mangaAlignment", "自动"},
        {"/mangaTextLineHeight", 1.0},
        {"/mangaTextSpacing", 1.0},
        {"/mangaLayoutMethodHor", "middle"},
        {"/mangaLayoutMethodVer", "middle"},
        {"/mangaBrushDrawColor", "#FFFFFF"},
        {"/recognizeConf", 0.25},
        {"/transLanguage", "CHS"},
        {"/mangaTransLanguage", "CHS"},
        {"/mangaShadowColorType", "自动识别"},
        {"/mangaTransRetryCount", 0},
        {"/generalLLMKey1/apiAddr", "https://api.deepseek.com/chat/completions"},
        {"/generalLLMKey1/model", "deepseek-chat"},
        {"/generalLLMKey1/promptText", kDefaultGeneralLLMPrompt},
        {"/generalLLMKey1/contextCount", 5},
        {"/generalLLMKey1/isJsonParseFormat", 2},
        {"/generalLLMKey1/jsonPrompt", kDefaultJsonPrompt},
        {"/generalLLMKey2/model", "deepseek-chat"},
        {"/generalLLMKey2/jsonPrompt", kDefaultJsonPrompt},
        {"/mergeThreshold", 5.0},
        {"/textMergeType", "智能合并"},
        {"/MicrosoftUse", true},
        {"/AccessToken", ""},
    });
}

// Values outside a field's range take the default and are not clamped: a chatgptContextCount of 11
// becomes 5, not the upper limit 10. Zero is judged per field, so imageSimilarity keeps 0 while
// mergeThreshold turns it into 5.0. An empty half of a hotkey pair is kept when the other half is
// set.
TEST_F(UserConfigTest, ValueRules)
{
    const struct {
        const char* copy;
        // Only this field is compared, which is why a copy that shows two rules at once appears in
        // two rows.
        const char* pointer;
        Json expected;
    } cases[] = {
        {R"({"imageSimilarity": 0})", "/imageSimilarity", 0.0},
        {R"({"fontSize": 0, "horizontal": 0})", "/fontSize", 0},
        {R"({"showStatusbarUse": false})", "/showStatusbarUse", false},
        {R"({"recognizeConf": 0.9})", "/recognizeConf", 0.25},
        {R"({"recognizeConf": -0.1})", "/recognizeConf", 0.25},
        {R"({"recognizeConf": 0})", "/recognizeConf", 0.0},
        {R"({"recognizeConf": 0.8})", "/recognizeConf", 0.8},
        {R"({"textMergeType": "智能合并 "})", "/textMergeType", "智能合并"},
        {R"({"textMergeType": "全部合并一起"})", "/textMergeType", "全部合并一起"},
        {R"({"translateHotkeyValue1": "", "translateHotkeyValue2": "D"})", "/translateHotkeyValue1", ""},
        {R"({"rangeHotkeyValue1": "Alt", "rangeHotkeyValue2": ""})", "/rangeHotkeyValue2", ""},
        {R"({"mangaTrans": "腾讯"})", "/mangaTrans", "腾讯"},
        {R"({"mangaTrans": "tencent"})", "/mangaTrans", "微软"},
        {R"({"chatgptContextCount": 0})", "/chatgptContextCount", 5},
        {R"({"chatgptContextCount": 11})", "/chatgptContextCount", 5},
        {R"({"chatgptContextCount": 10})", "/chatgptContextCount", 10},
        {R"({"chatgptIsJsonParseFormat": 1})", "/chatgptIsJsonParseFormat", 1},
        {R"({"chatgptIsJsonParseFormat": 3})", "/chatgptIsJsonParseFormat", 2},
        {R"({"mangaFontSize": 1})", "/mangaFontSize", 1},
        {R"({"OutputQuality": 101})", "/OutputQuality", 100},
        {R"({"OutputQuality": 1})", "/OutputQuality", 1},
        {R"({"mangaTextSpacing": 0})", "/mangaTextSpacing", 1.0},
        {R"({"mangaTextSpacing": 15})", "/mangaTextSpacing", 15.0},
        {R"({"mangaTextSpacing": 15.5})", "/mangaTextSpacing", 1.0},
        {R"({"mangaTextLineHeight": 0.1})", "/mangaTextLineHeight", 0.1},
        {R"({"mangaTextLineHeight": 3.5})", "/mangaTextLineHeight", 1.0},
        {R"({"mergeThreshold": 0})", "/mergeThreshold", 5.0},
        {R"({"mergeThreshold": 0.1})", "/mergeThreshold", 0.1},
        {R"({"mergeThreshold": 5.5})", "/mergeThreshold", 5.0},
        {R"({"Speakers": {"Speed": 5}})", "/Speakers/Speed", 5.0},
        {R"({"Speakers": {"Speed": -1}})", "/Speakers/Speed", 1.0},
        {R"({"mangaBgColorUse": true})", "/mangaShadowColorType", "固定颜色"},
        {R"({"generalLLMKey2": {"contextCount": 12, "isJsonParseFormat": 1}})",
         "/generalLLMKey2/contextCount", 5},
        {R"({"generalLLMKey2": {"contextCount": 12, "isJsonParseFormat": 1}})",
         "/generalLLMKey2/isJsonParseFormat", 1},
        {R"({"fontColor": {"baidu": "#000000"}})", "/fontColor/baidu", "#000000"},
        {R"({"fontColor": {"baidu": "#000000"}})", "/fontColor/tencent", "#5B8FF9"},
        {R"({"fontSize": 15.0})", "/fontSize", 15}, // an integral float in an int field
        {R"({"Filter": null})", "/Filter", Json::array()},
    };
    for (const auto& c : cases) {
        // Each row starts from an empty record, so a value loaded by the row before cannot decide
        // the result.
        GlobalUserConfig.Set({});
        ASSERT_FALSE(ReadUserConfig(Serve(c.copy))) << c.copy;
        ExpectFields({{c.pointer, c.expected}}, c.copy);
    }
}

// An explicit false is overridden when no other engine is on, so that a load does not end without
// a translator. An engine nested in generalLLMKey2 counts as well and leaves MicrosoftUse off.
TEST_F(UserConfigTest, MicrosoftIsSwitchedOnOnlyWhenEveryEngineIsOff)
{
    ASSERT_FALSE(ReadUserConfig(Serve(R"({"MicrosoftUse": false})")));
    EXPECT_TRUE(GlobalUserConfig.Snapshot().MicrosoftUse);

    // The first load left MicrosoftUse true, and the next copy does not mention that key, so the
    // old value could otherwise carry over.
    GlobalUserConfig.Set({});
    ASSERT_FALSE(ReadUserConfig(Serve(R"({"generalLLMKey2": {"transUse": true}})")));
    EXPECT_FALSE(GlobalUserConfig.Snapshot().MicrosoftUse);
}

// Keys absent from a local file are filled in, while the ones it has are kept. Since baiduUse is
// on, MicrosoftUse stays off.
TEST_F(UserConfigTest, LocalCopyWithoutKeysGetsTheServiceDefaults)
{
    Write("config/old.json", R"({"fontSize": 20, "baiduUse": true})");
    ASSERT_FALSE(ReadLocalUserConfig("old"));
    ExpectFields({{"/fontSize", 20},
                  {"/imageSimilarity", 98.0},
                  {"/horizontal", 30},
                  {"/baiduUse", true},
                  {"/MicrosoftUse", false},
                  {"/switch1Use", true}});

    // The public conversion tests the text it is given.
    GlobalUserConfig.Set({});
    UserConfigConvert(R"({"imageSimilarity": 0})");
    ExpectFields({{"/imageSimilarity", 0.0}, {"/textSimilarity", 98.0}});
    GlobalUserConfig.Set({});
    // The conversion accepts text that is not JSON and still applies the defaults, unlike
    // ReadLocalUserConfig, which reports an error for such a file and leaves the record alone.
    UserConfigConvert("not json");
    ExpectFields({{"/imageSimilarity", 98.0}});
}

// Each bad value is handled on its own. 45.5 in the integer field horizontal gives the default 30
// rather than 45, and an array in place of the baiduAPI object gives empty members. Filter loses
// only its bad rows: of four, [1, 2] and "x" go and the two rows of strings stay. The unknown key
// does not stop the load.
TEST_F(UserConfigTest, WrongValueTakesItsDefaultAndTheRestLoads)
{
    Write("config/mixed.json", R"({
        "fontSize": "big", "horizontal": 45.5, "baiduUse": "yes", "language": 5,
        "imageSimilarity": "x", "OCR": {"Key": "k", "highPrecision": "no"}, "baiduAPI": [],
        "Filter": [["a", "b", "原文"], [1, 2], "x", ["c", "d"]], "tencentUse": true,
        "AccessToken": null, "unknownKey": {"deep": [1, 2]}
    })");
    // Set beforehand to tell apart two outcomes for the null AccessToken: it leaves the current
    // value in place, where a reset would have given an empty string.
    GlobalUserConfig.Update([](UserConfig& c) { c.AccessToken = "kept"; });
    ASSERT_FALSE(ReadLocalUserConfig("mixed"));
    ExpectFields({
        {"/fontSize", 15},
        {"/horizontal", 30},
        {"/baiduUse", false},
        {"/language", "auto"},
        {"/imageSimilarity", 98.0},
        {"/OCR/Key", "k"},
        {"/OCR/highPrecision", false},
        {"/baiduAPI", Json{{"Key", ""}, {"Secret", ""}}},
        {"/Filter", Json{{"a", "b", "原文"}, {"c", "d"}}},
        {"/tencentUse", true},
        {"/AccessToken", "kept"},
    });
}

// A local copy that cannot be read whole is kept byte for byte before a save can write over it.
// One that is no JSON object is an error and leaves the record as it was (the login reads the
// service copy instead). In one with values of the wrong type those take their defaults and the
// rest loads; the user is told which settings were reset and where the copy is.
TEST_F(UserConfigTest, ALocalCopyThatCannotBeReadWholeIsKept)
{
    // The first three rows are refused as a whole, the last two load with resets. Row numbers in a
    // reset name count from zero, so Filter[1] is the second row, and it is listed before
    // OCR.highPrecision although the copy has OCR first.
    const struct {
        std::string text;
        const char* reset; // the keys the notice names; null for a copy that is no JSON object
    } cases[] = {
        {"{\"fontSize\": 18,", nullptr},
        {"[1, 2]", nullptr},
        {"", nullptr},
        {R"({"fontSize": "22", "translateSpeed": "1.5", "horizontal": 40})", "fontSize, translateSpeed"},
        {R"({"OCR": {"highPrecision": "no"}, "Filter": [["a"], [1]], "horizontal": 40})",
         "Filter[1], OCR.highPrecision"},
    };
    for (const auto& c : cases) {
        // Also removes the .bad file of the row before, which could otherwise hide that this row
        // made none.
        fs::remove_all("config");
        ResetFailureNotices();
        Write("config/tester.json", c.text);
        // A marker value: 7 must survive a refused copy, while a copy that loads replaces it with
        // the default 15.
        GlobalUserConfig.Update([](UserConfig& u) { u.FontSize = 7; });
        const Error err = ReadLocalUserConfig("tester");
        EXPECT_EQ(Read("config/tester.json.bad"), c.text);
        EXPECT_TRUE(fs::exists("config/tester.json.bad")) << c.text;
        if (c.reset == nullptr) {
            ASSERT_TRUE(err) << c.text;
            EXPECT_EQ(err.Kind(), ErrorKind::Decode);
            EXPECT_EQ(GlobalUserConfig.Snapshot().FontSize, 7);
            EXPECT_EQ(Read("config/tester.json"), c.text);
            // The remaining checks concern only copies that load; a refused one raises no
            // expectation about notices here.
            continue;
        }
        ASSERT_FALSE(err) << err.Text();
        EXPECT_EQ(GlobalUserConfig.Snapshot().FontSize, 15) << c.text;
        EXPECT_EQ(GlobalUserConfig.Snapshot().Horizontal, 40) << c.text;
        EXPECT_EQ(
            NoticeText("read:./config/tester.json"),
            std::string("用户设置文件 ./config/tester.json 中 ") + c.reset +
                " 的值无法识别, 已改用默认值, 其余设置照常读取.\n原文件已另存为 ./config/tester.json.bad");

        // The next save writes the defaults over the wrong values; the copy stays.
        ASSERT_FALSE(SaveLocalUserConfig("tester"));
        // The kept file must still hold the original text, not the repaired settings just saved.
        EXPECT_EQ(Read("config/tester.json.bad"), c.text);
    }
    // A user without a file gets a kind of its own, so callers can tell a first login from a
    // damaged copy.
    EXPECT_EQ(ReadLocalUserConfig("nobody").Kind(), ErrorKind::NotFound);

    // A copy that reads whole clears the notice.
    ASSERT_FALSE(ReadLocalUserConfig("tester"));
    // The file read just before is the one saved by the last row, so no wrong value is left in it.
    EXPECT_FALSE(FailureNoticeRaised("read:./config/tester.json"));
}

// A failed fetch and a malformed copy are reported differently. The fetch error comes back with
// its text and kind unchanged, while a copy that cannot be parsed gives a Decode error with the
// loader's own prefix.
TEST_F(UserConfigTest, ServiceFailuresAndMalformedCopies)
{
    const Error refused("获取用户配置失败: token expired", ErrorKind::Refused);
    Error err = ReadUserConfig([&] { return Result<std::string>(refused); });
    EXPECT_EQ(err.Text(), refused.Text());
    EXPECT_EQ(err.Kind(), ErrorKind::Refused);

    GlobalUserConfig.Update([](UserConfig& c) { c.FontSize = 7; });
    // JSON forbids a raw control character inside a string, so parsing stops right after the
    // secret, just where a parser message is likely to quote the text it last read.
    err = ReadUserConfig(Serve("{\"fontSize\": 1, \"chatgptAPI\": \"sk-secret\x01\"}"));
    ASSERT_TRUE(err);
    // rfind with position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(err.Text().rfind("获取用户配置失败: ", 0), 0u);
    EXPECT_EQ(err.Text().find("sk-secret"), std::string::npos) << err.Text(); // errors get logged
    EXPECT_EQ(err.Kind(), ErrorKind::Decode);
    EXPECT_EQ(GlobalUserConfig.Snapshot().FontSize, 7); // no defaults after a failed decode
}

// "True" and "false" in quotes are accepted for boolean fields, at the top level and in nested
// objects; "yes" is not recognised and gives false. The same words in model, fontType, a prompt or
// a filter row remain strings, quotes included.
TEST_F(UserConfigTest, QuotedBooleansBecomeBooleansOnlyInBooleanFields)
{
    const std::string copy = R"({"baiduUse": "True", "tencentUse": "false", "tolviUse": "yes",
        "OCR": {"highPrecision": "true"}, "generalLLMKey1": {"transUse": "True", "model": "true"},
        "fontType": "True", "chatgptPrompt": "say \"true\" or 'false'",
        "Filter": [["true", "真", "原文"], ["'False'", "假"]]})";
    ASSERT_FALSE(ReadUserConfig(Serve(copy)));
    ExpectFields({
        {"/baiduUse", true},
        {"/tencentUse", false},
        {"/tolviUse", false},
        {"/OCR/highPrecision", true},
        {"/generalLLMKey1/transUse", true},
        {"/generalLLMKey1/model", "true"},
        {"/fontType", "True"},
        {"/chatgptPrompt", "say \"true\" or 'false'"},
        {"/Filter", Json{{"true", "真", "原文"}, {"'False'", "假"}}},
    });

    // Texts the filter has nothing to do for come back as they were.
    for (const std::string& text : {std::string("not json"), std::string("{ \"baiduUse\" : true }"),
                                    std::string(R"({"Filter": [["true"]]})")}) {
        // The second text has spaces that parsing and writing it again would drop, so equality
        // shows that the input itself is returned.
        EXPECT_EQ(UserConfigFilter(text), text);
    }
}

// The name becomes part of a path, so an empty name, "." and "..", either kind of slash and an
// embedded null character are refused by both reading and saving. Dots are otherwise fine, as in
// "a.b" or "...".
TEST_F(UserConfigTest, UserNamesMustBePlainFileNames)
{
    // The explicit length 3 keeps the null character and the "b"; built from the bare literal the
    // string would end after "a".
    for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("/"), std::string("..\\x"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(IsPlainUserName(bad)) << bad;
        EXPECT_EQ(ReadLocalUserConfig(bad).Kind(), ErrorKind::Invalid);
        EXPECT_EQ(SaveLocalUserConfig(bad).Kind(), ErrorKind::Invalid);
    }
    // Refusal must come before the disk is touched: not even the directory may have been created.
    EXPECT_FALSE(fs::exists("config"));
    for (const std::string good : {"tester", "张三", "a.b", "...", "user@example.com"}) {
        EXPECT_TRUE(IsPlainUserName(good)) << good;
    }
    EXPECT_EQ(LocalUserConfigPath("张三").value, "./config/张三.json");
}

TEST_F(UserConfigTest, FailedSaveIsReportedAndTheOldFileStays)
{
    // A directory at the file's place makes the save fail without relying on permissions.
    fs::create_directories("config/tester.json");
    const Error err = SaveLocalUserConfig("tester");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text().rfind("保存用户配置失败: ", 0), 0u) << err.Text();
    // The one entry is that directory, so the failed save left no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator("config"), fs::directory_iterator()), 1);
    EXPECT_EQ(NoticeText("save:./config/tester.json"),
              err.Text() + "\n本次运行中的设置仍然有效, 但没有保存到本机");

    // A caller that knows what became of the change tells it; the notice says it again only when
    // that changes.
    EXPECT_TRUE(WriteLocalUserConfig("tester", GlobalUserConfig.Snapshot()));
    // Same path, new outcome: the second line of the notice is replaced.
    TellFailedUserConfigSave("tester", err, "后来的结果");
    EXPECT_EQ(NoticeText("save:./config/tester.json"), err.Text() + "\n后来的结果");
    // The outcome is the same as before, so the notice stays as it was and keeps the first error's
    // text, even though this error differs.
    TellFailedUserConfigSave("tester", Error("另一次失败"), "后来的结果");
    EXPECT_EQ(NoticeText("save:./config/tester.json"), err.Text() + "\n后来的结果");
    // All these reports share one key, so they update a single notice instead of piling up.
    EXPECT_EQ(RaisedFailureNotices().size(), 1u);

    // Dropping the copy leaves whatever is not a file at its place, where no login reads a copy;
    // a good save clears the notice.
    EXPECT_TRUE(DropLocalUserConfig("tester"));
    EXPECT_TRUE(fs::is_directory("config/tester.json"));
    fs::remove("config/tester.json");
    ASSERT_FALSE(SaveLocalUserConfig("tester"));
    EXPECT_FALSE(FailureNoticeRaised("save:./config/tester.json"));
    // This time a regular file is in place, so it is removed and the next read finds nothing.
    DropLocalUserConfig("tester");
    EXPECT_EQ(ReadLocalUserConfig("tester").Kind(), ErrorKind::NotFound);
}

// A record that never went through a load is written with its bare values, such as fontSize 0
// instead of the default 15.
TEST_F(UserConfigTest, EmptyRecordIsWrittenWithTypedValues)
{
    const std::string text = UserConfigJson(UserConfig{});
    EXPECT_EQ(
        text.rfind(
            R"({"AccessToken":"","Filter":[],"OCR":{"Key":"","Secret":"","highPrecision":false},"baiduAPI":{"Key":"","Secret":""},)",
            0),
        0u);
    EXPECT_NE(text.find(R"("fontSize":0,)"), std::string::npos);
    // Searched in the text because a JSON comparison would treat 0 and 0.0 as equal.
    EXPECT_NE(text.find(R"("imageSimilarity":0.0,)"), std::string::npos);
    // 23 is the length of the expected ending, closing brace included; together with the prefix
    // above it pins where the key order starts and ends.
    EXPECT_EQ(text.substr(text.size() - 23), R"("fixedHeightUse":false})");
    // Counts top-level keys only, so OCR counts once whatever it contains. Adding or removing a
    // top-level setting means changing this number.
    EXPECT_EQ(Json::parse(text).size(), 126u);
}
