/*
 * Checks the settings page's switch button from press to handler: a press may pass a guard, flips
 * Checked, starts the slider and hands the new state to ConnectClickedFunc on another thread.
 * Guards take their inputs from a process-wide context, which the fixture replaces with a fake
 * whose fields decide whether switching on is refused and which message box appears. Handler
 * results therefore arrive late and are collected under a lock, and the tests pump the event loop
 * until they are there. The last test drops the fake and checks the default context against the
 * real configuration records and running processes.
 */
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/model/flags.h"
#include "gui_test_util.h"
#include "ui/switch_button/switch_button.h"

#include <QLabel>
#include <QMessageBox>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace tolvi {
namespace {

using test::BoxCatcher;
using test::PumpUntil;

// A settings window stand-in: the guard inputs are plain fields.
struct FakeContext : SwitchGuardContext {
    bool baiduOCRKey = false;
    bool baiduOCROn = false;
    bool cover = false;
    std::set<KeyEngine> keys;
    std::set<TestEngine> passed;
    std::string ocrPath = "./ocr/startOCR.cmd";
    std::set<std::string> processes;
    // Mutable because the const query below records which name the guard asked for.
    mutable std::string askedProcess;

    bool BaiduOCRKeySet() const override { return baiduOCRKey; }
    bool BaiduOCROn() const override { return baiduOCROn; }
    bool EngineKeySet(KeyEngine e) const override { return keys.count(e) > 0; }
    bool TestPassed(TestEngine e) const override { return passed.count(e) > 0; }
    bool CoverModeOn() const override { return cover; }
    std::string OCRCommandPath() const override { return ocrPath; }
    bool IsProcessExists(const std::string& name) const override
    {
        askedProcess = name;
        return processes.count(name) > 0;
    }
};

// Gives every test its own context, parent widget and recorder. The guard context and the screen
// rate are global, so TearDown puts them back even though SetUp sets them as well: tests outside
// this fixture read them too.
class SwitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctx = std::make_shared<FakeContext>();
        SetSwitchGuardContext(ctx);
        ScreenRate.store(1.0);
        parent = std::make_unique<QWidget>();
    }
    void TearDown() override
    {
        SetSwitchGuardContext(nullptr);
        ScreenRate.store(1.0);
    }

    // The geometry is fixed at 65 x 20 whatever the rate, so positions and pixels in the tests can
    // be plain numbers. A test that needs another handler replaces ConnectClickedFunc afterwards.
    std::unique_ptr<SwitchButton> Make(bool on)
    {
        auto sw = std::make_unique<SwitchButton>();
        sw->UI(parent.get(), on);
        sw->Window->setGeometry(0, 0, 65, 20);
        // Handlers outlive a test on their own threads: they write into shared state.
        sw->ConnectClickedFunc = [rec = recorder](bool state) {
            std::lock_guard lock(rec->mutex);
            rec->states.push_back(state);
        };
        return sw;
    }

    // Steps the animation by hand until it stops, as other windows flip a switch.
    static void Settle(SwitchButton& sw)
    {
        // The bound ends the loop if the slider never arrives; at 4 pixels a step the way to 45
        // takes 12 steps.
        for (int i = 0; i < 100 && sw.IsAnimating(); ++i) {
            sw.UpdateValue();
        }
    }

    // Shared between the test and the handlers, which push from other threads, so states is
    // touched only with the mutex held.
    struct Recorder {
        std::mutex mutex;
        std::vector<bool> states;
    };

    size_t Handled()
    {
        std::lock_guard lock(recorder->mutex);
        return recorder->states.size();
    }
    // Returns a copy made under the lock, so a test can compare it while a late handler still
    // pushes.
    std::vector<bool> States()
    {
        std::lock_guard lock(recorder->mutex);
        return recorder->states;
    }
    void ClearHandled()
    {
        std::lock_guard lock(recorder->mutex);
        recorder->states.clear();
    }

    std::shared_ptr<FakeContext> ctx;
    std::unique_ptr<QWidget> parent;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(SwitchTest, BuiltOnItStartsAtTheScaledOnPositionWithTheDefaultLook)
{
    ScreenRate.store(1.5);
    auto sw = Make(true);
    EXPECT_TRUE(sw->Checked);
    EXPECT_EQ(sw->StartX, 67); // 45 × 1.5, truncated
    EXPECT_EQ(sw->Step, 4);
    EXPECT_EQ(sw->Space, 2);
    EXPECT_EQ(sw->TextOn, "打开");
    EXPECT_EQ(sw->TextOff, "关闭");
    EXPECT_EQ(sw->BgColorOn.stops().front().second, QColor("#83AAF9"));
    EXPECT_EQ(sw->BgColorOn.stops().back().second, QColor("#5B8FF9"));
    // Built off, the slider starts at the left end at any rate.
    EXPECT_EQ(Make(false)->StartX, 0);
}

TEST_F(SwitchTest, APressTogglesAndTheSliderGlidesToItsEnd)
{
    auto sw = Make(false);
    sw->MousePressEvent();
    EXPECT_TRUE(sw->Checked);
    EXPECT_EQ(sw->EndX, 45);
    sw->UpdateValue();
    EXPECT_EQ(sw->StartX, 4);
    // From 4 the slider goes 8, 12 and so on to 44; the next step would be 48 and is cut to 45.
    Settle(*sw);
    EXPECT_EQ(sw->StartX, 45) << "the overshoot of the last step snaps to the end";
    EXPECT_FALSE(sw->IsAnimating());

    // Two quick presses end in the second state, the slider at its end, on the real timer.
    sw->Press();
    sw->Press();
    EXPECT_TRUE(sw->Checked);
    // Nothing steps by hand here: the switch's own timer moves the slider while the event loop
    // runs.
    ASSERT_TRUE(PumpUntil([&] { return !sw->IsAnimating(); }));
    EXPECT_EQ(sw->StartX, 45);
    sw->Press();
    ASSERT_TRUE(PumpUntil([&] { return !sw->IsAnimating(); }));
    EXPECT_FALSE(sw->Checked);
    EXPECT_EQ(sw->StartX, 0);
}

TEST_F(SwitchTest, HandlersApplyInPressOrderEvenWhenTheFirstIsSlow)
{
    auto sw = Make(false);
    // Held by a shared pointer because the handler runs on another thread and may outlast this
    // function.
    auto first = std::make_shared<std::atomic<bool>>(true);
    sw->ConnectClickedFunc = [rec = recorder, first](bool state) {
        // exchange hands out true once, so only the first handler sleeps. If handlers ran side by
        // side, the later two would record their states during those 150 ms and the order below
        // would be wrong.
        if (first->exchange(false)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        std::lock_guard lock(rec->mutex);
        rec->states.push_back(state);
    };
    sw->Press();
    sw->Press();
    sw->Press();
    ASSERT_TRUE(PumpUntil([&] { return Handled() == 3; }));
    EXPECT_EQ(States(), std::vector<bool>({true, false, true}));
}

TEST_F(SwitchTest, ALongRunningHandlerThatLetsGoDoesNotHoldBackTheNextPress)
{
    auto sw = Make(false);
    struct Loop {
        std::atomic<bool> on{false};
        std::atomic<bool> ended{false};
    };
    auto loop = std::make_shared<Loop>();
    sw->ConnectClickedFunc = [loop](bool state) {
        loop->on = state;
        if (state) {
            // Handlers wait for the one before them. Without this release the second press's
            // handler would never start, on would stay true and this loop would never end.
            LetLaterSwitchHandlersRun(); // the auto-mode loop lives in here
            while (loop->on.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            loop->ended = true;
        }
    };
    sw->Press();
    // Waits until the first handler has really started; otherwise the second press could come
    // before there is a running loop to overtake.
    ASSERT_TRUE(PumpUntil([&] { return loop->on.load(); }));
    // Its handler stores false, which is what lets the first one leave its loop.
    sw->Press();
    EXPECT_TRUE(PumpUntil([&] { return loop->ended.load(); }));
}

// The texts every refusal must show, exactly.
const QString kKeyBoxText =
    "未设置密钥, 请先完成注册并填入密钥后再开启      \n\n注册即有大厂赠送的免费额度, 不会涉及付费";
const QString kGeneralText = "请先点击测试按钮, 测试通过后再开启通用大模型翻译开关\n请注意, "
                             "通用大模型翻译配置需要熟悉调用API, 比较麻烦, 建议直接使用常规翻译\n"
                             "如需研究如何使用, 请点击该页面右上角的教程按钮";

// One way a guard can refuse. The test applies refuse to a fresh context and expects the box
// described here, then applies allow to the same context and expects the press to go through.
struct GuardCase {
    const char* name;
    void (SwitchButton::*guard)();
    std::function<void(FakeContext&)> refuse; // makes the press be refused
    std::function<void(FakeContext&)> allow;  // makes it pass
    QString title;
    QString text;
    QStringList buttons; // of the guard's own box; empty: the shared box
};

std::vector<GuardCase> GuardCases()
{
    // The two builders capture the engine by value, so the functions they return stay valid in the
    // returned table.
    auto key = [](KeyEngine e) { return [e](FakeContext& c) { c.keys.insert(e); }; };
    auto pass = [](TestEngine e) { return [e](FakeContext& c) { c.passed.insert(e); }; };
    // For guards that refuse a fresh context as it is.
    auto nothing = [](FakeContext&) {};
    const QStringList keyButtons{"去设置"};
    return {
        {"baidu_ocr_key",
         &SwitchButton::BaiduOCRMousePressEvent,
         nothing,
         [](FakeContext& c) { c.baiduOCRKey = true; },
         "开启失败",
         "未设置密钥, 请先完成注册并填入密钥后再开启      \n\n请注意, [百度OCR]现在不再免费赠送大量额度了, "
         "只建议有额度的老用户使用, 新用户请直接选择[本地OCR]或[在线OCR]",
         {"去设置", "取消"}},
        {"baidu_ocr_cover",
         &SwitchButton::BaiduOCRMousePressEvent,
         [](FakeContext& c) {
             // The key has to be there, or the guard would stop at its key check and show the
             // other box before it looks at cover mode.
             c.baiduOCRKey = true;
             c.cover = true;
         },
         [](FakeContext& c) { c.cover = false; },
         "开启百度OCR失败",
         "检测到当前开启了[贴图翻译], [百度OCR]无法支持[贴图翻译], 请先关闭[贴图翻译]后再开启[百度OCR]",
         {}},
        {"cover",
         &SwitchButton::TransImageOverlayMousePressEvent,
         [](FakeContext& c) { c.baiduOCROn = true; },
         [](FakeContext& c) { c.baiduOCROn = false; },
         "开启覆盖翻译失败",
         "检测到当前开启了[百度OCR], [百度OCR]无法支持[覆盖翻译], 请先选择其他OCR后再开启[覆盖翻译]",
         {}},
        {"chatgpt",
         &SwitchButton::ChatGPTSwitchMousePressEvent,
         nothing,
         pass(TestEngine::ChatGPT),
         "开启ChatGPT翻译失败",
         "请先点击测试按钮, 测试通过后再开启ChatGPT翻译开关\n请注意, ChatGPT翻译配置需要熟悉调用API, "
         "比较麻烦, "
         "建议直接使用常规翻译\n如需研究如何使用, 请点击该页面右上角的教程按钮",
         {}},
        {"general_1",
         &SwitchButton::GeneralLLMSwitchMousePressEvent_1,
         nothing,
         pass(TestEngine::GeneralLLM1),
         "开启通用大模型_1 AI翻译失败",
         kGeneralText,
         {}},
        {"general_2",
         &SwitchButton::GeneralLLMSwitchMousePressEvent_2,
         nothing,
         pass(TestEngine::GeneralLLM2),
         "开启通用大模型_2 AI翻译失败",
         kGeneralText,
         {}},
        {"llama",
         &SwitchButton::LlamaSwitchMousePressEvent,
         nothing,
         pass(TestEngine::Llama),
         "开启Sakura(llama)翻译失败",
         "请先点击测试按钮, 测试通过后再开启Sakura(llama)翻译开关\n请注意, Sakura(llama)翻译部署非常复杂, "
         "且需要电脑有很好的显卡, 建议直接使用常规翻译\n如需研究如何部署, 请点击该页面右上角的教程按钮",
         {}},
        {"tgw",
         &SwitchButton::TgwSwitchMousePressEvent,
         nothing,
         pass(TestEngine::Tgw),
         "开启Sakura(Tgw)翻译失败",
         "请先点击测试按钮, 测试通过后再开启Sakura(Tgw)翻译开关\n请注意, Sakura(Tgw)翻译部署非常复杂, "
         "且需要电脑有很好的显卡, 建议直接使用常规翻译\n如需研究如何部署, 请点击该页面右上角的教程按钮",
         {}},
        {"huoshan", &SwitchButton::HuoshanSwitchMousePressEvent, nothing, key(KeyEngine::Huoshan), "开启失败",
         kKeyBoxText, keyButtons},
        {"xiaoniu", &SwitchButton::XiaoniuSwitchMousePressEvent, nothing, key(KeyEngine::Xiaoniu), "开启失败",
         kKeyBoxText, keyButtons},
        {"baidu", &SwitchButton::BaiduSwitchMousePressEvent, nothing, key(KeyEngine::Baidu), "开启失败",
         kKeyBoxText, keyButtons},
        {"caiyun", &SwitchButton::CaiyunSwitchMousePressEvent, nothing, key(KeyEngine::Caiyun), "开启失败",
         kKeyBoxText, keyButtons},
        {"youdao", &SwitchButton::YoudaoSwitchMousePressEvent, nothing, key(KeyEngine::Youdao), "开启失败",
         kKeyBoxText, keyButtons},
        {"aliyun", &SwitchButton::AliyunSwitchMousePressEvent, nothing, key(KeyEngine::Aliyun), "开启失败",
         kKeyBoxText, keyButtons},
        {"tencent", &SwitchButton::TencentSwitchMousePressEvent, nothing, key(KeyEngine::Tencent), "开启失败",
         kKeyBoxText, keyButtons},
        {"offline_ocr",
         &SwitchButton::OfflineOCRMousePressEvent,
         nothing,
         [](FakeContext& c) { c.processes.insert("startOCR.exe"); },
         "开启本地OCR失败",
         "请先点击该页面的运行按钮, 待运行成功后再打开此开关",
         {}},
    };
}

TEST_F(SwitchTest, EveryGuardRefusesSwitchingOnWithItsTextAndPassesOnceSatisfied)
{
    for (const GuardCase& gc : GuardCases()) {
        SCOPED_TRACE(gc.name);
        // A new context per case keeps the keys and passed tests of one case from satisfying the
        // next one's guard. It has to be registered again, because guards look it up globally.
        ctx = std::make_shared<FakeContext>();
        SetSwitchGuardContext(ctx);
        gc.refuse(*ctx);
        auto sw = Make(false);
        // Routes the press through the guard under test. The raw pointer is enough, as the handler
        // is stored in the switch it points to.
        sw->SetPressHandler([s = sw.get(), guard = gc.guard] { (s->*guard)(); });
        BoxCatcher catcher;
        sw->Press();
        if (gc.buttons.isEmpty()) {
            // The shared box shows up only after events have run, while a guard's own box is
            // already there when Press returns.
            ASSERT_TRUE(PumpUntil([&] { return !catcher.Seen.empty(); }));
            EXPECT_EQ(catcher.Seen[0].box, SharedMessageBox());
            // The shared box pads its text with five spaces; a guard's own box shows the text
            // unchanged.
            EXPECT_EQ(catcher.Seen[0].text, gc.text + "     ");
        } else {
            ASSERT_EQ(catcher.Seen.size(), 1u);
            EXPECT_EQ(catcher.Seen[0].text, gc.text);
            EXPECT_EQ(catcher.Seen[0].buttons, gc.buttons);
            EXPECT_TRUE(catcher.Seen[0].box->testAttribute(Qt::WA_DeleteOnClose));
            // Each key box is a separate object that deletes itself when closed, so closing it
            // here also frees it.
            catcher.Seen[0].box->close();
        }
        EXPECT_EQ(catcher.Seen[0].title, gc.title);
        EXPECT_FALSE(sw->Checked);
        EXPECT_FALSE(sw->IsAnimating());

        gc.allow(*ctx);
        // The box count must not grow on the second press: a satisfied guard asks nothing.
        const size_t seen = catcher.Seen.size();
        sw->Press();
        EXPECT_TRUE(sw->Checked);
        EXPECT_EQ(catcher.Seen.size(), seen);
        // One handler run in total also proves that the refused press called none. Waiting for it
        // keeps a late result from landing in the next case, which shares this recorder and
        // expects exactly one again.
        ASSERT_TRUE(PumpUntil([&] { return Handled() == 1; }));
        ClearHandled();
    }
    // The shared box outlives the test and would stay on screen for the ones that follow.
    SharedMessageBox()->hide();
}

TEST_F(SwitchTest, AKeyGuardRefusesAnUnconfiguredChipAndAlwaysLetsAnEngineGoOff)
{
    // The key is set on purpose: the chip reading "未配置" must be enough to refuse.
    ctx->keys.insert(KeyEngine::Baidu);
    auto sw = Make(false);
    QLabel chip("未配置");
    sw->StatusLabel = &chip;
    bool opened = false;
    // Starts as true so that the false checked below can only come from the call.
    bool openedWith = true;
    sw->OpenKeySettingFunc = [&](bool state) {
        opened = true;
        openedWith = state;
    };
    sw->SetPressHandler([s = sw.get()] { s->BaiduSwitchMousePressEvent(); });
    // The catcher answers the box with the named button, here the one that leads to the key
    // settings.
    BoxCatcher catcher(QStringLiteral("去设置"));
    sw->Press();
    EXPECT_FALSE(sw->Checked);
    ASSERT_EQ(catcher.Seen.size(), 1u);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(openedWith);

    auto on = Make(true); // on without any key: a press always turns it off
    on->SetPressHandler([s = on.get()] { s->TencentSwitchMousePressEvent(); });
    on->Press();
    EXPECT_FALSE(on->Checked);
}

TEST_F(SwitchTest, TheBaiduOCRSwitchChecksItsKeyOnEveryPress)
{
    // Starts switched on: unlike the key guards of the translation engines, this one asks for the
    // key when switching off as well.
    auto sw = Make(true);
    sw->SetPressHandler([s = sw.get()] { s->BaiduOCRMousePressEvent(); });
    BoxCatcher catcher(QStringLiteral("取消"));
    sw->Press();
    EXPECT_TRUE(sw->Checked) << "without a key the box shows and the switch stays on";
    EXPECT_EQ(catcher.Seen.size(), 1u);
    ctx->cover = true;
    // With the key present and cover mode on, the press gets past the key check, and cover mode
    // does not hold back switching off.
    ctx->baiduOCRKey = true;
    sw->Press();
    EXPECT_FALSE(sw->Checked) << "cover mode only blocks switching on";
}

TEST_F(SwitchTest, KeepOnTopAsksFirstAndCancelLeavesItOff)
{
    auto sw = Make(false);
    sw->SetPressHandler([s = sw.get()] { s->SetTopMousePressEvent(); });
    {
        // The inner scope ends the catcher with its one answer, so the next press can be answered
        // by another button.
        BoxCatcher catcher(QStringLiteral("取消"));
        sw->Press();
        ASSERT_EQ(catcher.Seen.size(), 1u);
        EXPECT_EQ(catcher.Seen[0].title, "这是来自栗糕的提醒");
        EXPECT_EQ(catcher.Seen[0].buttons, QStringList({"已知晓", "取消"}));
    }
    EXPECT_FALSE(sw->Checked);
    // A handler started by the cancelled press would get its chance to run here.
    QCoreApplication::processEvents();
    EXPECT_EQ(Handled(), 0u);
    {
        BoxCatcher catcher(QStringLiteral("已知晓"));
        sw->Press();
    }
    EXPECT_TRUE(sw->Checked);
    sw->Press(); // switching off asks nothing
    EXPECT_FALSE(sw->Checked);
}

TEST_F(SwitchTest, TheLocalOCRGuardLooksForTheProgramOfTheCommand)
{
    // The name is what follows the last slash or backslash, with .cmd turned into .exe; a command
    // without that ending keeps its name.
    EXPECT_EQ(OfflineOCRProcessName("./ocr/startOCR.cmd"), "startOCR.exe");
    EXPECT_EQ(OfflineOCRProcessName("C:\\ocr\\run.cmd"), "run.exe");
    EXPECT_EQ(OfflineOCRProcessName("ocr"), "ocr");
    ctx->ocrPath = "/opt/tolvi/ocr/startOCR.cmd";
    auto sw = Make(false);
    sw->SetPressHandler([s = sw.get()] { s->OfflineOCRMousePressEvent(); });
    BoxCatcher catcher;
    sw->Press();
    // The directory of the configured command is dropped before the process list is asked, and a
    // process that is not found refuses the press.
    EXPECT_EQ(ctx->askedProcess, "startOCR.exe");
    EXPECT_FALSE(sw->Checked);
    ASSERT_TRUE(PumpUntil([&] { return !catcher.Seen.empty(); }));
    SharedMessageBox()->hide();
}

TEST_F(SwitchTest, PaintsAPillWithTheSliderAndTextOnOppositeSides)
{
    auto sw = Make(true);
    // Sets the slider directly, so the picture does not depend on how far an animation has come.
    sw->StartX = 45;
    sw->Window->resize(65, 20);
    const QImage on = sw->Window->grab().toImage();
    const QColor pill = on.pixelColor(4, 10);  // the left end of the pill
    // The slider starts at 45 and is as wide as the switch is high, so its centre lies at 45 + 20
    // / 2 = 55.
    const QColor knob = on.pixelColor(55, 10); // the slider's centre
    // The default colours run from 131 red and 249 blue to 91 red and 249 blue, so the margin of
    // 60 holds anywhere along the gradient and still tells blue from grey.
    EXPECT_GT(pill.blue(), pill.red() + 60) << "blue pill when on";
    EXPECT_GT(knob.red(), 240);
    EXPECT_GT(knob.green(), 240);
    sw->Checked = false;
    sw->StartX = 0;
    const QImage off = sw->Window->grab().toImage();
    // With the slider at 0 the same point now shows the bare pill. Red and blue lie within 12 of
    // each other, so it is grey and not a faint blue.
    EXPECT_GT(off.pixelColor(55, 10).red(), 220) << "pale pill when off";
    EXPECT_LT(std::abs(off.pixelColor(55, 10).red() - off.pixelColor(55, 10).blue()), 12);
    // Saves both looks as pictures when the variable names a directory; no check depends on it.
    // The size is doubled, and so is the on position, 2 * 45 = 90.
    if (const QByteArray dir = qgetenv("TOLVI_GRAB_DIR"); !dir.isEmpty()) {
        sw->Window->resize(130, 40);
        sw->Window->grab().save(QString::fromLocal8Bit(dir) + "/switch_off.png");
        sw->Checked = true;
        sw->StartX = 90;
        sw->Window->grab().save(QString::fromLocal8Bit(dir) + "/switch_on.png");
    }
}

// Without a context of the settings window, the guards read the user's keys and choices, the
// local OCR command and the process table themselves.
TEST(SwitchGuardDefaults, ReadTheSettingsRecordsAndTheProcessTable)
{
    SetSwitchGuardContext(nullptr);
    // The context is fetched once and kept, so it must read the records on each question for the
    // updates below to show.
    const auto ctx = GetSwitchGuardContext();
    GlobalUserConfig.Set(UserConfig{});
    EXPECT_FALSE(ctx->BaiduOCRKeySet());
    EXPECT_FALSE(ctx->BaiduOCROn());
    EXPECT_FALSE(ctx->TestPassed(TestEngine::ChatGPT));

    // Both changes go to the same record one after the other, so full only adds the field that
    // half left out.
    struct Case {
        KeyEngine engine;
        std::function<void(UserConfig&)> half; // one of two key fields only
        std::function<void(UserConfig&)> full;
    };
    // Some rows start with the key and others with the secret, so a check of just one field would
    // fail. Xiaoniu and Caiyun have a single string, and their half changes nothing.
    const Case cases[] = {
        {KeyEngine::Huoshan, [](UserConfig& c) { c.HuoshanAPI.Key = "k"; },
         [](UserConfig& c) { c.HuoshanAPI.Secret = "s"; }},
        {KeyEngine::Baidu, [](UserConfig& c) { c.BaiduAPI.Secret = "s"; },
         [](UserConfig& c) { c.BaiduAPI.Key = "k"; }},
        {KeyEngine::Youdao, [](UserConfig& c) { c.YoudaoAPI.Key = "k"; },
         [](UserConfig& c) { c.YoudaoAPI.Secret = "s"; }},
        {KeyEngine::Aliyun, [](UserConfig& c) { c.AliyunAPI.Key = "k"; },
         [](UserConfig& c) { c.AliyunAPI.Secret = "s"; }},
        {KeyEngine::Tencent, [](UserConfig& c) { c.TencentAPI.Secret = "s"; },
         [](UserConfig& c) { c.TencentAPI.Key = "k"; }},
        {KeyEngine::Xiaoniu, [](UserConfig&) {}, [](UserConfig& c) { c.XiaoniuAPI = "k"; }},
        {KeyEngine::Caiyun, [](UserConfig&) {}, [](UserConfig& c) { c.CaiyunAPI = "t"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.engine));
        // Starts from empty settings, so the keys of the engine before cannot answer for this one.
        GlobalUserConfig.Set(UserConfig{});
        GlobalUserConfig.Update(c.half);
        EXPECT_FALSE(ctx->EngineKeySet(c.engine));
        GlobalUserConfig.Update(c.full);
        EXPECT_TRUE(ctx->EngineKeySet(c.engine));
    }

    GlobalUserConfig.Update([](UserConfig& c) {
        // The switch choice and the credentials are separate answers: BaiduOCR alone makes
        // BaiduOCROn true, while a key without its secret does not count as set.
        c.OCR.Key = "k";
        c.BaiduOCR = true;
    });
    EXPECT_FALSE(ctx->BaiduOCRKeySet());
    EXPECT_TRUE(ctx->BaiduOCROn());
    GlobalUserConfig.Update([](UserConfig& c) { c.OCR.Secret = "s"; });
    EXPECT_TRUE(ctx->BaiduOCRKeySet());

    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.OCRCommandPath = "./ocr/startOCR.cmd"; });
    EXPECT_EQ(ctx->OCRCommandPath(), "./ocr/startOCR.cmd");
    // The test's own executable is the one process sure to be running, and its link under /proc
    // gives the name to look for.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    EXPECT_TRUE(ctx->IsProcessExists(self));
    EXPECT_FALSE(ctx->IsProcessExists(self + "-not-running"));

    // Both records are global, so they go back to defaults for the tests that follow.
    GlobalUserConfig.Set(UserConfig{});
    GlobalLocalYamlConfig.Set(LocalYamlConfig{});
}

} // namespace
} // namespace tolvi
