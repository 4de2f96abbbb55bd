// The engine key dialogs and the chat-model dialogs: filling from the settings and writing back,
// the close rules, the launcher start of the model servers and the custom-parameters check.

#include "engine_page_fixture.h"

#include "core/config/local_yaml_config.h"
#include "core/text.h"
#include "ui/key/chatgpt/chatgpt_key.h"
#include "ui/windows/handoff.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace tolvi;

namespace {

namespace fs = std::filesystem;

// Ties one dialog id to the settings it edits. The accessors are captureless lambdas, which
// convert to plain function pointers. Each returns a pointer into the config it is given, so that
// pointer is good only while that config lives.
struct KeyCase {
    const char* id;
    std::string* (*first)(UserConfig&); // null for one-field dialogs
    std::string* (*second)(UserConfig&);
};

// A dialog with a single field puts its setting in `second`, because that is the accessor tested
// against SecretKeyText. With `first` null, the SecretIDText checks are skipped, as for caiyun and
// xiaoniu.
std::vector<KeyCase> KeyCases()
{
    return {
        {"aliyun", [](UserConfig& c) { return &c.AliyunAPI.Key; },
         [](UserConfig& c) { return &c.AliyunAPI.Secret; }},
        {"baidu", [](UserConfig& c) { return &c.BaiduAPI.Key; },
         [](UserConfig& c) { return &c.BaiduAPI.Secret; }},
        {"tencent", [](UserConfig& c) { return &c.TencentAPI.Key; },
         [](UserConfig& c) { return &c.TencentAPI.Secret; }},
        {"youdao", [](UserConfig& c) { return &c.YoudaoAPI.Key; },
         [](UserConfig& c) { return &c.YoudaoAPI.Secret; }},
        {"huoshan", [](UserConfig& c) { return &c.HuoshanAPI.Key; },
         [](UserConfig& c) { return &c.HuoshanAPI.Secret; }},
        {"caiyun", nullptr, [](UserConfig& c) { return &c.CaiyunAPI; }},
        {"xiaoniu", nullptr, [](UserConfig& c) { return &c.XiaoniuAPI; }},
        {"baidu_ocr", [](UserConfig& c) { return &c.OCR.Key; }, [](UserConfig& c) { return &c.OCR.Secret; }},
    };
}

// Reads one setting as it is stored now. The accessor's pointer leads into the local snapshot, so
// the string is copied out by value before the snapshot goes away.
std::string Stored(std::string* (*field)(UserConfig&))
{
    UserConfig c = GlobalUserConfig.Snapshot();
    return *field(c);
}

// Each dialog shows the stored keys masked, writes what is typed trimmed of white space only (a
// secret may end in "/"), and reveals the text on request.
TEST(KeyDialogs, FillFromAndWriteToTheirSettings)
{
    for (const KeyCase& k : KeyCases()) {
        SCOPED_TRACE(k.id);
        // The settings are seeded before the dialog opens, since opening is what has to bring them
        // into the fields.
        test::FreshSettings([&](UserConfig& c) {
            if (k.first) {
                *k.first(c) = "stored-id";
            }
            *k.second(c) = "stored-secret";
        });
        ASSERT_TRUE(OpenKeyDialog(k.id));
        TransKeyDialog& d = TransKeyDialogOf(k.id);
        EXPECT_TRUE(d.Window->isVisible());
        EXPECT_EQ(d.SecretKeyText->text(), "stored-secret");
        EXPECT_EQ(d.SecretKeyText->echoMode(), QLineEdit::Password);
        if (k.first) {
            EXPECT_EQ(d.SecretIDText->text(), "stored-id");
            // Only the ends are trimmed: "  new id\t" is stored as "new id", with the inner space
            // kept. The store is read straight after setText, so the edit itself must save,
            // without a close.
            d.SecretIDText->setText("  new id\t");
            EXPECT_EQ(Stored(k.first), "new id");
        }
        d.SecretKeyText->setText(" base64+secret/ \n");
        EXPECT_EQ(Stored(k.second), "base64+secret/");
        // The action is looked up by its object name, "reveal". It is triggered twice because it
        // has to work as a toggle: Password to Normal and back to Password.
        auto* reveal = d.SecretKeyText->findChild<QAction*>("reveal");
        ASSERT_NE(reveal, nullptr);
        reveal->trigger();
        EXPECT_EQ(d.SecretKeyText->echoMode(), QLineEdit::Normal);
        reveal->trigger();
        EXPECT_EQ(d.SecretKeyText->echoMode(), QLineEdit::Password);
        if (std::string(k.id) == "tencent") {
            test::Shot(d.Window, "key_dialog_tencent");
        }
        // hide() sends no close event, so what a dialog does on closing, such as starting a probe,
        // stays out of this test.
        d.Window->hide();
    }
}

// Closing a cloud dialog starts its engine's probe once; the Baidu OCR dialog starts none.
TEST(KeyDialogs, ClosingACloudDialogStartsItsProbe)
{
    test::FreshSettings();
    // Atomic counters let a handler count from whichever thread it is run on.
    std::atomic<int> caiyun{0};
    std::atomic<int> others{0};
    handoff::RefreshCaiyunStatus.Set([&] { ++caiyun; });
    for (auto* h :
         {&handoff::RefreshAliyunStatus, &handoff::RefreshBaiduStatus, &handoff::RefreshTencentStatus,
          &handoff::RefreshYoudaoStatus, &handoff::RefreshHuoshanStatus, &handoff::RefreshXiaoniuStatus}) {
        h->Set([&] { ++others; });
    }
    OpenKeyDialog("caiyun");
    EXPECT_TRUE(TransKeyDialogOf("caiyun").Window->close());
    // The handler need not have run by the time close() returns, so events are pumped until the
    // count arrives.
    EXPECT_TRUE(test::PumpUntil([&] { return caiyun.load() == 1; }));
    OpenKeyDialog("baidu_ocr");
    EXPECT_TRUE(TransKeyDialogOf("baidu_ocr").Window->close());
    // One turn of the event loop gives a handler queued by the OCR dialog the chance to run before
    // the counts are read. A caiyun count still at 1 also shows that the first close did not start
    // its probe twice.
    QCoreApplication::processEvents();
    EXPECT_EQ(caiyun.load(), 1);
    EXPECT_EQ(others.load(), 0);
    // The handlers set above refer to this test's local counters, so they must not be left in
    // place once it returns.
    WireEnginePage();
}

// A refused close shows in three ways: close() returns false, the window stays visible and a
// message names the bad address. The last part uses a valid address, which also lets the dialog
// close.
TEST(ServerDialogs, CloseNeedsAnHttpAddress)
{
    test::FreshSettings();
    ASSERT_TRUE(OpenKeyDialog("llama"));
    ServerKeyDialog& d = ServerKeyDialogOf("llama");
    EXPECT_EQ(d.ApiText->text(), "http://127.0.0.1:8080/v1/chat/completions");
    // The three refusals are an empty text, an address without a scheme and a scheme other than
    // http.
    for (const char* bad : {"", "127.0.0.1:8080", "ftp://host/v1"}) {
        test::BoxCatcher boxes;
        d.ApiText->setText(bad);
        EXPECT_FALSE(d.Window->close()) << bad;
        EXPECT_TRUE(d.Window->isVisible());
        EXPECT_EQ(MessageBoxText(), "无效的API接口地址");
    }
    d.ApiText->setText(" http://127.0.0.1:9000/v1/ ");
    EXPECT_EQ(GlobalUserConfig.Read([](const UserConfig& c) { return c.LlamaApiAddr; }),
              "http://127.0.0.1:9000/v1");
    test::Shot(d.Window, "server_dialog_llama");
    EXPECT_TRUE(d.Window->close());
}

// "运行" starts exactly the chosen file, whatever its name holds, in its own folder.
TEST(ServerDialogs, RunStartsTheChosenLauncherItself)
{
    test::FreshSettings();
    // The path is made absolute because the script's own path and working directory are later
    // compared with it as plain strings.
    const fs::path folder = fs::absolute("launchers dir");
    fs::create_directories(folder);
    const fs::path marker = folder / "marker.txt";
    // The name holds a space, "&", ";" and "$( )". If it were passed through a shell as a command
    // line, the two touch commands in it would run and leave files named pwned and pwned2.
    const fs::path launcher = folder / "my run&touch pwned;$(touch pwned2).sh";
    {
        // The script writes three lines: its own path, its argument count and its working
        // directory. The marker's name is relative, so it lands in the expected folder only if the
        // launcher is started there. The inner scope closes the stream first, as Linux refuses to
        // execute a file that is still open for writing.
        std::ofstream out(launcher);
        out << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" \"$(pwd)\" > marker.txt\n";
    }
    ::chmod(launcher.c_str(), 0755);

    // The launcher path lives in LocalYamlConfig, not in UserConfig, so it is cleared separately.
    // This comes before the opening, because the button text checked next depends on it.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& y) { y.TgwCommandPath.clear(); });
    OpenKeyDialog("tgw");
    ServerKeyDialog& d = ServerKeyDialogOf("tgw");
    EXPECT_EQ(d.SetRunPathButton->text(), "点击关联模型启动器的位置");
    {
        test::BoxCatcher boxes;
        ClickRunButton("tgw");
        EXPECT_EQ(MessageBoxTitle(), "运行失败");
        EXPECT_EQ(MessageBoxText(), "未关联text_generation_webui启动器路径");
    }

    SetLauncherChooser([](const QString&) { return QString(); }); // cancelled: nothing changes
    ClickSetRunPathButton("tgw");
    EXPECT_EQ(d.SetRunPathButton->text(), "点击关联模型启动器的位置");
    // The title is checked inside the chooser, at the moment the dialog asks for a file.
    SetLauncherChooser([&](const QString& title) {
        EXPECT_EQ(title, "选择text_generation_webui启动器程序");
        return QString::fromStdString(launcher.string());
    });
    ClickSetRunPathButton("tgw");
    // An empty function replaces the chooser, whose lambda holds a reference to the local
    // `launcher`.
    SetLauncherChooser({});
    // The button shows just "/" and the file name, while the setting keeps the full path.
    EXPECT_EQ(d.SetRunPathButton->text(), QString::fromStdString("/" + launcher.filename().string()));
    EXPECT_EQ(GlobalLocalYamlConfig.Read([](const LocalYamlConfig& y) { return y.TgwCommandPath; }),
              launcher.string());

    ClickRunButton("tgw");
    // The shell creates marker.txt before printf writes to it, so waiting for the file alone could
    // read it empty. The size check waits for content.
    ASSERT_TRUE(test::PumpUntil([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
    std::ifstream in(marker);
    std::string self, argc, cwd;
    std::getline(in, self);
    std::getline(in, argc);
    std::getline(in, cwd);
    EXPECT_EQ(self, launcher.string());
    EXPECT_EQ(argc, "0");
    EXPECT_EQ(cwd, folder.string());
    // Looks for the files the name's commands would have made, in the launcher's folder and, for
    // the first, in the test's own working directory.
    EXPECT_FALSE(fs::exists(folder / "pwned"));
    EXPECT_FALSE(fs::exists(folder / "pwned2"));
    EXPECT_FALSE(fs::exists("pwned"));

    // The setting still names the file after it is removed, so the run button has to check the
    // path at each click rather than trust the earlier choice.
    fs::remove(launcher);
    {
        test::BoxCatcher boxes;
        ClickRunButton("tgw");
        EXPECT_EQ(MessageBoxText().toStdString(), "无效的路径:\n" + launcher.string());
    }
    d.Window->close();
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& y) { y.TgwCommandPath.clear(); });
}

// Blank text is accepted like "null". An array, a number and a string are valid JSON but still
// refused, since the top level has to be an object or null; the last case does not parse.
TEST(ChatDialogs, CustomParamsMustBeAnObjectOrNull)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"   \n", true},
        {"{}", true},
        {"null", true},
        {R"({"temperature": 1.0})", true},
        {"[1, 2]", false},
        {"3", false},
        {"\"text\"", false},
        {"{not json", false},
    };
    for (const auto& [text, ok] : cases) {
        EXPECT_EQ(ValidateCustomParams(text), ok) << text;
    }
}

TEST(ChatDialogs, DefaultPromptsKeepTheirExactText)
{
    const std::string newline = kDefaultChatgptPrompt;
    const std::string json = kDefaultJsonPrompt;
    // size() counts bytes, so a non-ASCII character in UTF-8 adds more than one. Any edit to the
    // prompt, even of a line ending, needs these numbers updated.
    EXPECT_EQ(newline.size(), 619u);
    EXPECT_EQ(std::count(newline.begin(), newline.end(), '\n'), 7);
    EXPECT_EQ(std::count(newline.begin(), newline.end(), '\r'), 1);
    EXPECT_EQ(json.size(), 303u);
    // The trailing blank belongs to the constant. The reset stores the prompt stripped, so the two
    // are not equal byte for byte.
    EXPECT_TRUE(json.ends_with(", "));
    EXPECT_EQ(ChatModelNames().size(), 28u);
}

// The context switch shows the stored value at every opening: a second account after a logout
// sees its own, and "重置" then turns context off rather than on.
TEST(ChatDialogs, TheContextSwitchFollowsTheSettingsAfterAnotherLogin)
{
    for (const char* id : {"chatgpt", "general_llm_1"}) {
        SCOPED_TRACE(id);
        const bool general = std::string(id) != "chatgpt";
        const auto contextUse = [&] {
            const UserConfig c = GlobalUserConfig.Snapshot();
            return general ? c.GeneralLLMKey_1.ContextUse : c.ChatgptContextUse;
        };
        // The sequence false, true, false covers a change in both directions. A switch that kept
        // its state from the previous opening would fail at the second step.
        for (const bool stored : {false, true, false}) { // one login after another
            test::FreshSettings([&](UserConfig& c) {
                (general ? c.GeneralLLMKey_1.ContextUse : c.ChatgptContextUse) = stored;
            });
            ASSERT_TRUE(OpenChatGPTKeyDialog(id));
            ChatGPTTransKey& d = *ChatGPTKeyDialog(id);
            EXPECT_EQ(d.ContextSwitch->Checked, stored);
            d.Window->close();
        }
        test::FreshSettings(
            [&](UserConfig& c) { (general ? c.GeneralLLMKey_1.ContextUse : c.ChatgptContextUse) = true; });
        ASSERT_TRUE(OpenChatGPTKeyDialog(id));
        ChatGPTTransKey& d = *ChatGPTKeyDialog(id);
        ASSERT_TRUE(d.ContextSwitch->Checked);
        ASSERT_TRUE(ClickMessageBoxButton(d.ResetBox, "确定重置"));
        // The stored value may change after the click has returned, so it is pumped for; the
        // switch is read once that is done.
        EXPECT_TRUE(test::PumpUntil([&] { return !contextUse(); }));
        EXPECT_FALSE(d.ContextSwitch->Checked);
        d.Window->close();
    }
}

// Filling, typing, the parse-format radios, the close check and the reset, on each instance.
TEST(ChatDialogs, EditCloseAndReset)
{
    for (const char* id : {"chatgpt", "general_llm_1", "general_llm_2"}) {
        SCOPED_TRACE(id);
        const bool general = std::string(id) != "chatgpt";
        test::FreshSettings([&](UserConfig& c) {
            if (general) {
                GeneralLLMKey& k = std::string(id) == "general_llm_1" ? c.GeneralLLMKey_1 : c.GeneralLLMKey_2;
                k.ApiKey = "stored-key";
                k.IsJsonParseFormat = 1;
                k.ContextUse = true;
            } else {
                c.ChatgptAPI = "stored-key";
                c.ChatgptIsJsonParseFormat = 1;
                c.ChatgptContextUse = true;
            }
        });
        // Picks the general model's slot by id. It is called only on the `general` side of the
        // conditionals below, so "chatgpt" does not reach it.
        const auto slot = [&](const UserConfig& c) -> const GeneralLLMKey& {
            return std::string(id) == "general_llm_1" ? c.GeneralLLMKey_1 : c.GeneralLLMKey_2;
        };
        ASSERT_TRUE(OpenChatGPTKeyDialog(id));
        ChatGPTTransKey& d = *ChatGPTKeyDialog(id);
        EXPECT_EQ(d.SecretKeyText->text(), "stored-key");
        EXPECT_TRUE(d.ParseFormatNewlineButton->isChecked());
        // The dialog may still be expanded from an earlier opening, and ClickAdvancedOptions
        // toggles, so a click without this check could fold it.
        if (!d.AdvancedOptions) {
            d.ClickAdvancedOptions();
        }
        EXPECT_TRUE(d.PromptText->isVisible());
        EXPECT_FALSE(d.PromptJsonText->isVisible());
        // The page grows; the window stays inside the screen and scrolls what does not fit.
        EXPECT_EQ(d.Page->height(), 680);
        const QRect area = d.Window->screen()->availableGeometry();
        // The limit is the available height less the title bar and borders. With 768 available and
        // a 30 pixel frame, 738 is left and the window takes the full 680; with 600 available it
        // gets 570.
        EXPECT_EQ(d.Window->height(),
                  std::min(680, area.height() - (d.Window->frameGeometry().height() - d.Window->height())));
        if (std::string(id) == "chatgpt") {
            test::Shot(d.Window, "chatgpt_dialog_advanced");
        }

        d.ApiText->setText("https://x.test/v1/");
        d.ModelBox->setCurrentText(" my-model ");
        // The snapshot is taken before any close, so it shows what typing alone stores. The
        // address loses its final slash, while the model name keeps its blanks.
        const UserConfig typed = GlobalUserConfig.Snapshot();
        EXPECT_EQ(general ? slot(typed).ApiAddr : typed.ChatgptApiAddr, "https://x.test/v1");
        EXPECT_EQ(general ? slot(typed).Model : typed.ChatgptModel, " my-model ");

        // The array parses as JSON but is not an object, so the close is refused.
        d.ParamsText->setPlainText("[1, 2]");
        {
            test::BoxCatcher boxes;
            EXPECT_FALSE(d.Window->close());
            EXPECT_EQ(MessageBoxTitle(), "自定义请求参数编辑失败");
        }
        EXPECT_TRUE(d.Window->isVisible());
        d.ParamsText->setPlainText("  {\"top_p\": 0.5}  ");

        ASSERT_TRUE(ClickMessageBoxButton(d.ResetBox, "确定重置"));
        // Taken right after the click without pumping, so the reset must have stored these values
        // by then. Only the context switch is waited for, further down. The format moves from the
        // seeded 1 to 2, which swaps the visible prompt box.
        const UserConfig reset = GlobalUserConfig.Snapshot();
        EXPECT_EQ(general ? slot(reset).IsJsonParseFormat : reset.ChatgptIsJsonParseFormat, 2);
        EXPECT_TRUE(d.PromptJsonText->isVisible());
        EXPECT_FALSE(d.PromptText->isVisible());
        EXPECT_EQ(general ? slot(reset).ApiKey : reset.ChatgptAPI, "");
        EXPECT_EQ(general ? slot(reset).Model : reset.ChatgptModel, "gpt-3.5-turbo-1106");
        EXPECT_EQ(general ? slot(reset).JsonPrompt : reset.ChatgptJsonPrompt, Strip(kDefaultJsonPrompt));
        EXPECT_TRUE(test::PumpUntil([&] {
            const UserConfig c = GlobalUserConfig.Snapshot();
            return !(general ? slot(c).ContextUse : c.ChatgptContextUse);
        })) << "the context switch is turned off";
        EXPECT_FALSE(d.ContextSwitch->Checked);

        EXPECT_TRUE(d.Window->close());
        const UserConfig closed = GlobalUserConfig.Snapshot();
        EXPECT_EQ(general ? slot(closed).ParseFormat : closed.ChatgptParseFormat, "");
        // The second toggle folds the options, so the height returns to 320 although the window is
        // already closed.
        d.ClickAdvancedOptions();
        EXPECT_EQ(d.Window->height(), 320);
        if (std::string(id) == "general_llm_2") {
            EXPECT_EQ(d.Window->windowTitle(), "通用2 AI翻译设置 - 退出会自动保存");
            EXPECT_EQ(d.ResetBox->windowTitle(), "重置通用2翻译配置");
            d.Window->show();
            test::Shot(d.Window, "general_llm_2_dialog");
            d.Window->hide();
        }
    }
}

} // namespace
