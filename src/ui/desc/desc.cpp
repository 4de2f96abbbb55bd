/*
 * Fills one small popup with explanations of settings, contact pictures and the results of engine
 * tests. A test clears and shows the popup, writes its introduction and passes its request to
 * RunTest, which runs it on a background task and posts the outcome back to the GUI thread.
 * BuildDesc has to run first, since the other functions write nothing while the window or its text
 * browser is missing. The popup and the result hook are shared by all topics and tests; the
 * settings are read inside the task, when the request is made.
 */
#include "ui/desc/desc.h"

#include "api/aliyun.h"
#include "api/baidu.h"
#include "api/caiyun.h"
#include "api/chatgpt.h"
#include "api/engine_http.h"
#include "api/huoshan.h"
#include "api/llm_local.h"
#include "api/local_engines.h"
#include "api/microsoft.h"
#include "api/tencent.h"
#include "api/xiaoniu.h"
#include "api/youdao.h"
#include "api/zelquorn_ocr.h"
#include "core/background.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/http/http.h"
#include "core/logger/logger.h"
#include "core/model/language_tables.h"
#include "image/audio.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"
#include "ui/setting/setting.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/static/images.h"
#include "ui/windows/handoff.h"

#include <QFile>
#include <QImage>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>

namespace tolvi {

// The source text of the translation tests and the read-aloud test. It holds no line break.
const char* const JapaneseSampleText = "今日は天気がとても良いので、近くの公園へ散歩に行きました，本当に楽し"
                                       "かったです。明日は朝9時に駅で友達と会う予定です。";

namespace {

// A downloaded picture larger than this is not shown.
constexpr qsizetype kMaxPictureBytes = 2 * 1024 * 1024;

// Guards g_resultHook, which may be set on one thread while the GUI thread is about to call it.
std::mutex g_hookMutex;
std::function<void()> g_resultHook;

// Copies the hook under the lock and calls it after the lock is released, so a hook may itself
// call SetDescResultHook without a deadlock. Both callers run it on the GUI thread.
void ResultAppended()
{
    std::function<void()> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_resultHook;
    }
    if (hook) {
        hook();
    }
}

// Clears the popup, shows it and gives it `title`.
void OpenDesc(const QString& title)
{
    Desc& d = GlobalDesc();
    // Without a window there is nothing to open. DescText is created along with the window in
    // BuildDesc, so this one test covers both.
    if (d.Window.isNull()) {
        return;
    }
    d.DescText->clear();
    d.Window->show();
    d.Window->raise();
    d.Window->setWindowTitle(title);
}

// Drops whatever the popup held, unlike AppendDescText, and takes the text as plain text, not as
// HTML.
void ReplaceDescText(const QString& text)
{
    if (QTextBrowser* browser = GlobalDesc().DescText) {
        browser->setPlainText(text);
    }
}

// Inserts a picture the program made itself, `width` x `height` design pixels (0 height keeps
// the aspect ratio). The picture is a resource of the document, never a URL built from text.
void InsertPicture(const QImage& image, const QString& name, double width, double height)
{
    QTextBrowser* browser = GlobalDesc().DescText;
    if (image.isNull()) {
        LogError("picture cannot be loaded", {{"picture", name.toStdString()}});
        return;
    }
    if (browser == nullptr) {
        return;
    }
    // The same URL registers the image and names it in the format below; the document finds the
    // picture by this match, so the two must stay equal.
    const QUrl url(QStringLiteral("tolvi-picture://") + name);
    browser->document()->addResource(QTextDocument::ImageResource, url, image);
    QTextCursor cursor(browser->document());
    // The picture goes inline at the end of the last paragraph; no new block is opened for it.
    cursor.movePosition(QTextCursor::End);
    QTextImageFormat format;
    format.setName(url.toString());
    const double rate = GetScreenRate();
    format.setWidth(width * rate);
    // At a screen rate of 1, a 490x980 image asked for with width 245 and height 0 is shown
    // 245x490. The max keeps the divisor above zero.
    format.setHeight(height > 0 ? height * rate : width * rate * image.height() / std::max(1, image.width()));
    cursor.insertImage(format);
}

// Loaded on the first call and kept. If the file cannot be read the image stays null, and
// InsertPicture then logs it instead of drawing.
const QImage& SampleImage()
{
    static const QImage image(StaticResourcePath(QStringLiteral("other/image.jpg")));
    return image;
}

// The sample picture's file bytes in standard base64, as the OCR services take it.
std::string SampleImageBase64()
{
    // Read once, inside the initialiser of a static, which C++ runs a single time even when two
    // test tasks arrive together. If the file cannot be opened, the empty string is kept for the
    // rest of the run.
    static const std::string base64 = [] {
        QFile file(StaticResourcePath(QStringLiteral("other/image.jpg")));
        if (!file.open(QIODevice::ReadOnly)) {
            return std::string();
        }
        return file.readAll().toBase64().toStdString();
    }();
    return base64;
}

// One explanation: `name` is the key that ShowDescTopic looks for, `title` goes into the window's
// title bar and `text` into the popup.
struct Topic {
    const char* name;
    const char* title;
    QString text;
    bool replace = false; // replaces the text instead of appending a paragraph
};

// Built on the first call; its order is the order DescTopics reports. QQGroup and CSRqq have no
// text because ShowDescTopic hands them to their own functions before it searches here; their
// entries serve to have the names listed.
const std::vector<Topic>& Topics()
{
    static const std::vector<Topic> topics = {
        {"TransContext", "联系上下文说明",
         QStringLiteral(
             "\n开启后, 翻译时会把之前已翻译的句子一并发送给翻译引擎作为上下文参考, 可能会提升翻译的准确性, "
             "但会消耗更多的额度") +
             QStringLiteral("\n\n最大可联系句子为10, 默认值为%1").arg(5)},
        {"TransHistory", "调用翻译历史说明",
         QStringLiteral("\n开启后, 每次翻译前会先在本地翻译历史中查找, 遇到完全相同的句子会直接使用历史译文, "
                        "不再调用翻译引擎"
                        "\n\n关闭后, 每次翻译都会调用翻译引擎\n\n建议开启, 可以节省翻译额度")},
        {"QQGroup", "加入交流群", {}},
        {"MangaSettingDetectScale", "文字缩放比例说明",
         QStringLiteral("\n识别前会把图片放大对应的倍数, 文字较小时可以调高此值, 但会增加识别耗时"
                        "\n\n日语建议为1, 英语建议为3")},
        {"MangaSettingMergeThreshold", "字块合并间隔说明",
         QStringLiteral("\n此值决定文字块如何合并, 值越小, 合并的越少") +
             QStringLiteral("\n\n建议值为%1").arg(1.0, 0, 'f', 1)},
        {"MangaSettingFiltrate", "过滤拟声词说明",
         QStringLiteral("\n开启后, 不会识别和翻译拟声词\n\n建议开启")},
        {"MangaIptUseLargeModel", "高质量消除模型说明",
         QStringLiteral(
             "\n使用效果更好的消除模型, 在部分复杂的场景下消除效果更好, 但速度会更慢\n\n建议关闭")},
        {"MangaSettingChatgptDelayTime", "ChatGPT翻译延时说明",
         QStringLiteral(
             "\n适用于频繁调用会失败的账号: 开启后且翻译源为ChatGPT时, 两次翻译之间会间隔设定的秒数"
             "\n\n范围为1-180秒")},
        {"MangaSettingFilterChar", "过滤短字符结果说明",
         QStringLiteral("\n开启后, 字数少于设定值的文字块不会被翻译, "
                        "过短的识别结果往往是误识别\n\n范围为1-5\n\n建议开启")},
        {"MangaSettingAfterCure", "逐行翻译后处理说明",
         QStringLiteral("\n适用于AI翻译源(ChatGPT, llama, TextGenerationWebui): 当译文与原文的行数不一致时, "
                        "开启会自动逐行重新翻译, 关闭则本次翻译视为失败\n\n建议开启")},
        {"MangaSettingProbThreshold", "置信度阈值说明",
         QStringLiteral("\n置信度表示识别结果的可信程度, 低于阈值的文字区域会在后处理中被消除") +
             QStringLiteral("\n\n范围为0.05-0.8, 建议值为%1").arg(0.5, 0, 'f', 1)},
        {"MangaSettingSuperResolution", "超分辨率说明",
         QStringLiteral(
             "\n模糊的图片识别效果较差, 开启后会在识别前先修复图片, 但整体耗时会变长\n\n非必要建议关闭")},
        {"MangaSettingIsrDevice", "推理设备说明",
         QStringLiteral("\n超分辨率使用的设备, 一般使用独立显卡会更快")},
        {"MangaSettingDenoising", "图片降噪修复说明",
         QStringLiteral("\n适用于年代较久, 噪点较多的图片, 但可能会留下明显的处理痕迹\n\n非必要不建议开启")},
        {"MangaSettingIsrLevel", "超分辨率倍数说明",
         QStringLiteral(
             "\n仅适用于非常模糊的图片, 例如1024x768的图片在2倍下会变为2048x1536, 倍数越高越慢\n\n建议2倍")},
        {"MangaSettingAutoOutput", "自动导出说明",
         QStringLiteral(
             "\n开启后, 每翻译完成一张图片会立即导出到原图文件夹旁边的文件夹中, 文件夹名为 tolvi_ "
             "加原文件夹名"
             "\n\n例如原图路径为: /home/user/manga/第一话\n导出路径为: /home/user/manga/tolvi_第一话")},
        {"OcrConfidenceSpinBox", "识别置信度阈值",
         QStringLiteral("\n置信度表示识别结果的可信程度, 低于阈值的文字会被过滤掉") +
             QStringLiteral("\n\n范围为0-0.8, 建议值为%1").arg(0.25, 0, 'f', 2)},
        {"MangaTransRetryCount", "翻译重试次数说明",
         QStringLiteral(
             "\n当漫画翻译过程中, 翻译环节失败时, 会自动重试的次数\n\n范围为0-3, 默认为0, 即不重试")},
        {"CSRqq", "联系客服娘", {}},
        {"PromptText", "提示词说明",
         QStringLiteral("\n提示词是告诉AI如何翻译的关键指令, "
                        "在不清楚原理的情况下修改可能会得到意想不到的结果\n\n建议使用默认值"),
         true},
        {"ParamsText", "编辑自定义请求参数",
         QStringLiteral("\n可以以JSON格式添加自定义请求参数, 示例如下:\n{\n    \"temperature\": 1.0,\n    "
                        "\"top_p\": 1.0\n}"
                        "\n\n建议留空"),
         true},
        {"ParseFormat", "多段译文解析格式",
         QStringLiteral("\n多个句子一起翻译时, 译文按此格式拆分, 需与提示词配合使用, "
                        "仅当提示词要求以JSON格式输出时才需要修改"
                        "\n\n建议使用换行符分隔"),
         true},
        {"MergeThresholdBox", "文本合并阈值",
         QStringLiteral("\n值越大, 文本越容易被合并") +
             QStringLiteral("\n\n范围为0-5.0, 建议值为%1").arg(5.0, 0, 'f', 1)},
    };
    return topics;
}

// Chooses the wording of a successful result in ResultText; a failure reads the same for each
// kind.
enum class TestKind { OCR, Trans, TTS };

// What a finished test hands to the popup.
QString ResultText(TestKind kind, const Result<std::string>& result, double seconds)
{
    // The error is looked at first, so the value and the time are shown for a success only.
    if (result.error) {
        return QStringLiteral("\n测试出错:\n%1\n\n测试失败, 请排查完错误后重试!")
            .arg(QString::fromStdString(result.error.Text()));
    }
    const QString value = QString::fromStdString(result.value);
    const QString elapsed = QString::number(seconds, 'f', 2);
    switch (kind) {
    case TestKind::OCR:
        // Both values go in with a single arg call, so a "%2" inside the recognised text is not
        // mistaken for a placeholder. The translation below relies on the same.
        return QStringLiteral("\n识别结果:\n%1\n\n耗时: %2s\n测试成功!").arg(value, elapsed);
    case TestKind::Trans:
        return QStringLiteral("\n译文:\n%1\n\n耗时: %2s\n测试成功!").arg(value, elapsed);
    case TestKind::TTS:
        // The value is left out: this test's outcome is a sound, and its request returns an empty
        // string.
        return QStringLiteral("\n正在朗读句子, 请调大扬声器确认是否可以听到\n\n\n耗时: %1s\n测试成功!")
            .arg(elapsed);
    }
    return {};
}

// Runs one test's request on its own task and appends the outcome. An AI engine's test fails on
// an empty translation and sets its flag only on success.
void RunTest(TestKind kind, std::function<Result<std::string>()> request, std::atomic<bool>* passed = nullptr)
{
    // The task outlives this call, so it owns the request and a copy of the kind. `passed` is held
    // as a bare pointer and must stay valid until the task ends.
    RunBackground(
        [kind, request = std::move(request), passed] {
            // A steady clock, so that a change of the system time cannot distort the duration.
            const auto start = std::chrono::steady_clock::now();
            Result<std::string> result = request();
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Applies to tests with a flag. The others may succeed with an empty value, which the
            // read-aloud test does on each success.
            if (passed != nullptr && !result.error && result.value.empty()) {
                result.error = Error("返回的译文为空");
            }
            if (passed != nullptr && !result.error) {
                // Set but not cleared here: a failed test after a successful one leaves the flag
                // true.
                passed->store(true);
            }
            const QString text = ResultText(kind, result, seconds);
            // Widgets are touched on the GUI thread only. The hook comes after the text, so it
            // finds the result already in the popup.
            RunOnGui(GlobalDesc().Window.data(), [text] {
                AppendDescText(text);
                ResultAppended();
            });
        },
        "engine-test");
}

// Opens the popup and writes the introduction before the task starts, so the result is appended
// below the picture. It works on widgets directly and therefore belongs on the GUI thread.
void StartOCRTest(const char* title, std::function<Result<std::string>()> request)
{
    OpenDesc(QString::fromUtf8(title));
    AppendDescText(QStringLiteral("\n开始测试..."));
    // 245 of the popup's 250 design pixels in width; the height follows from the picture.
    InsertPicture(SampleImage(), QStringLiteral("sample"), 245, 0);
    RunTest(TestKind::OCR, std::move(request));
}

// `passed` stays null for engines that keep no record of a successful test, and an empty
// translation is then not an error.
void StartTransTest(const char* title, std::function<Result<std::string>()> request,
                    std::atomic<bool>* passed = nullptr)
{
    OpenDesc(QString::fromUtf8(title));
    AppendDescText(QStringLiteral("\n开始测试...\n\n原文: \n%1").arg(QString::fromUtf8(JapaneseSampleText)));
    RunTest(TestKind::Trans, std::move(request), passed);
}

// The recognised words of every box, in order, without separator.
template <typename Box> Result<std::string> JoinWords(const std::vector<Box>& boxes, std::string Box::*words)
{
    // The words "AB" and "C" give "ABC". No boxes give an empty string, which the OCR tests report
    // as a success without text.
    std::string out;
    for (const Box& box : boxes) {
        out += box.*words;
    }
    return out;
}

std::string Sample()
{
    return JapaneseSampleText;
}

// The three chat-model slots' test request from one settings snapshot.
api::ChatGPTNLPArgs ChatArgs(const UserConfig& c, const GeneralLLMKey* slot)
{
    // A null slot stands for the ChatGPT settings, which ChatgptKey takes from the same snapshot.
    api::ChatGPTNLPArgs args = api::ChatArgsFromKey(slot == nullptr ? ChatgptKey(c) : *slot);
    // Set after the slot's values so that they override them: the test sends the sample alone,
    // whatever context the user has switched on.
    args.ContextUse = false;
    args.ContextCount = 0;
    args.Text = JapaneseSampleText;
    args.Language = c.TransLanguage;
    return args;
}

// The slot is a pointer to a member, not a copy of the settings, so the values are the ones in
// force when the task makes the request.
void StartGeneralLLMTest(const char* title, GeneralLLMKey UserConfig::*slot, std::atomic<bool>* passed)
{
    StartTransTest(
        title,
        [slot] {
            const UserConfig c = GlobalUserConfig.Snapshot();
            // The address points into the local snapshot, which lives until the call has returned.
            return api::ChatGPTNLP(ChatArgs(c, &(c.*slot)));
        },
        passed);
}

} // namespace

// The single popup, created empty on first use; its widgets stay unset until BuildDesc.
Desc& GlobalDesc()
{
    static Desc desc;
    return desc;
}

void BuildDesc()
{
    Desc& d = GlobalDesc();
    // A second call keeps the existing window, and with it the text shown.
    if (!d.Window.isNull()) {
        return;
    }
    // The window has no parent, so no other widget deletes it. The browser below is its child and
    // is deleted with it.
    d.Window = new QWidget;
    const QSize size = CustomResize(250, 300);
    d.Window->setFixedSize(size);
    d.Window->setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
    d.Window->setWindowIcon(AppIcon());
    d.Window->setCursor(AppCursor());
    // A style sheet also applies to child widgets, so the browser takes its font and colours from
    // here and adds just the missing border.
    d.Window->setStyleSheet(
        QStringLiteral("font: %1pt %2; color: #5B8FF9; background: rgba(255, 255, 255, 0.7);")
            .arg(10)
            .arg(AppFontFamily()));
    d.DescText = new QTextBrowser(d.Window);
    d.DescText->setGeometry(CustomSetGeometry(0, 0, 250, 300));
    d.DescText->setStyleSheet(QStringLiteral("border: none;"));
    d.DescText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    d.DescText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A click on a link must not make the browser load another page in place of the text.
    d.DescText->setOpenLinks(false);
    // Stays hidden until OpenDesc shows it for a topic or a test.
    d.Window->hide();
}

// Writes through a cursor of its own, so the user's selection in the popup is left alone. The text
// goes in as plain text: markup in an engine's error message appears as it was received.
void AppendDescText(const QString& text)
{
    QTextBrowser* browser = GlobalDesc().DescText;
    if (browser == nullptr) {
        return;
    }
    QTextCursor cursor(browser->document());
    cursor.movePosition(QTextCursor::End);
    // An empty document already has one empty block; opening another would put a blank line above
    // the first text.
    if (!browser->document()->isEmpty()) {
        cursor.insertBlock();
    }
    cursor.insertText(text);
}

QString DescPlainText()
{
    QTextBrowser* browser = GlobalDesc().DescText;
    // Before BuildDesc there is no browser, and the text reads as empty.
    return browser == nullptr ? QString() : browser->toPlainText();
}

// Replaces the previous hook; there is one at a time. An empty function switches it off, since
// ResultAppended tests it before the call.
void SetDescResultHook(std::function<void()> hook)
{
    std::lock_guard lock(g_hookMutex);
    g_resultHook = std::move(hook);
}

std::vector<std::string> DescTopics()
{
    std::vector<std::string> names;
    for (const Topic& topic : Topics()) {
        names.emplace_back(topic.name);
    }
    return names;
}

// Returns true when the name was known, even if a picture behind it fails to load. An unknown name
// leaves the popup untouched.
bool ShowDescTopic(const std::string& name)
{
    // These two come before the search because their table entries would show an empty popup.
    if (name == "QQGroup") {
        QQGroup();
        return true;
    }
    if (name == "CSRqq") {
        CSRqq();
        return true;
    }
    for (const Topic& topic : Topics()) {
        if (name != topic.name) {
            continue;
        }
        OpenDesc(QString::fromUtf8(topic.title));
        if (topic.replace) {
            ReplaceDescText(topic.text);
        } else {
            AppendDescText(topic.text);
        }
        return true;
    }
    LogDebug("no explanation for " + name);
    return false;
}

// Shows the group number at once and fetches the picture in the background. The picture replaces
// the text when it arrives; on a failure the number stays readable and the reason goes to the log.
// The result hook runs for a picture that decoded, not for a failure.
void QQGroup()
{
    OpenDesc(QStringLiteral("加入交流群"));
    // Number and address are copied in one Read, so they come from the same state of the
    // configuration.
    const auto [number, url] = GlobalDictInfoConfig.Read(
        [](const DictInfoConfig& c) { return std::make_pair(c.QqGroupNumber, c.TolviQqGroup); });
    AppendDescText(QStringLiteral("\n——最新QQ交流群: %1").arg(QString::fromStdString(number)));
    RunBackground(
        [url] {
            const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
            const QString scheme = parsed.scheme().toLower();
            // Refused before any request is made: the address has to be http or https and name a
            // host.
            if (!parsed.isValid() || (scheme != "https" && scheme != "http") || parsed.host().isEmpty()) {
                LogError("加载QQ交流群图片出错: 无效的地址");
                return;
            }
            Result<std::string> bytes = Get(url);
            if (bytes.error) {
                LogError("加载QQ交流群图片出错: " + bytes.error.Text());
                return;
            }
            const QByteArray data = QByteArray::fromStdString(bytes.value);
            QImage image;
            // The size is tested first, so an oversized download is not decoded. Exactly 2 MiB is
            // still accepted. Decoding here rather than in the GUI callback keeps the window
            // responsive.
            if (data.size() > kMaxPictureBytes || !image.loadFromData(data)) {
                LogError("加载QQ交流群图片出错: 不是有效的图片");
                return;
            }
            RunOnGui(GlobalDesc().Window.data(), [image] {
                if (QTextBrowser* browser = GlobalDesc().DescText) {
                    browser->clear();
                    // Both sides are given, so the picture is stretched to 245x295 whatever its
                    // proportions, to fit the 250x300 popup.
                    InsertPicture(image, QStringLiteral("qq_group"), 245, 295);
                }
                ResultAppended();
            });
        },
        "qq-group");
}

// Reads a local file, so it finishes without a background task and without calling the result
// hook. If the file is missing, InsertPicture logs it and the popup stays empty.
void CSRqq()
{
    OpenDesc(QStringLiteral("联系客服娘"));
    const QImage contact(StaticResourcePath(QStringLiteral("other/csr_qq.jpg")));
    InsertPicture(contact, QStringLiteral("csr_qq"), 245, 295);
}

void TestOnlineOCR()
{
    StartOCRTest("在线OCR测试", [] {
        const UserConfig c = GlobalUserConfig.Snapshot();
        const auto [service, host] = GlobalDictInfoConfig.Read(
            [](const DictInfoConfig& d) { return std::make_pair(d.OnlineOcrV3, d.OcrHost); });
        // The user's own node takes precedence over the configured service.
        const std::string url = c.NodeURL.empty() ? service : c.NodeURL;
        // The host override goes only to an address other than the service's. With NodeURL empty,
        // url equals service and the override stays empty.
        const std::string hostOverride = (url != service && !host.empty()) ? host : std::string();
        const std::string token =
            GlobalLocalYamlConfig.Read([](const LocalYamlConfig& y) { return y.UserToken; });
        // The last two values are sent as "5.00" and "0.25" whatever the user has set, so the test
        // does not depend on those settings.
        const auto reply = api::ZelquornOcrForm(url, hostOverride, token, SampleImageBase64(), "JAP",
                                                QString::number(5.0, 'f', 2).toStdString(),
                                                QString::number(0.25, 'f', 2).toStdString());
        if (reply.error) {
            return Result<std::string>(reply.error);
        }
        // The box type is taken from Data itself, so JoinWords fits this reply without the type
        // being named.
        return JoinWords(reply.value.Data, &std::decay_t<decltype(reply.value.Data)>::value_type::Words);
    });
}

void TestOfflineOCR()
{
    StartOCRTest("本地OCR测试", [] {
        // The local engine is given a file path instead of base64 data. The path starts from the
        // working directory of the program.
        const std::string path =
            (std::filesystem::current_path() / "config" / "other" / "image.jpg").string();
        auto reply = api::OfflineOCR(path, "JAP", 0);
        if (reply.error) {
            return Result<std::string>(reply.error);
        }
        return JoinWords(reply.value.Data, &std::decay_t<decltype(reply.value.Data)>::value_type::Words);
    });
}

void TestBaiduOCR()
{
    StartOCRTest("百度OCR测试", [] {
        const UserConfig c = GlobalUserConfig.Snapshot();
        std::string token = c.AccessToken;
        // A stored token is used as it is. An empty one is fetched with the key and secret first,
        // and a failure there ends the test before any picture is sent.
        if (token.empty()) {
            auto fetched = api::BaiduGetAccessToken(c.OCR.Key, c.OCR.Secret);
            if (fetched.error) {
                return Result<std::string>(fetched.error);
            }
            token = fetched.value;
            // Changes the one field in the live settings. Writing the whole snapshot back would
            // undo changes made since it was taken.
            GlobalUserConfig.Update([&](UserConfig& u) { u.AccessToken = token; });
        }
        // The precision setting selects the endpoint, which can fail by itself before the request.
        auto endpoint = api::BaiduOCRURL(c.OCR.HighPrecision);
        if (endpoint.error) {
            return Result<std::string>(endpoint.error);
        }
        auto reply = api::BaiduOCR(endpoint.value, token, SampleImageBase64(), "JAP");
        if (reply.error) {
            return Result<std::string>(reply.error);
        }
        return JoinWords(reply.value.words_result, &api::BaiduOCRWords::words);
    });
}

void TestTolviTrans()
{
    StartTransTest("栗糕翻译测试", [] {
        const std::string url =
            GlobalDictInfoConfig.Read([](const DictInfoConfig& d) { return d.TolviTrans; });
        ZelquornNLPRequest request;
        request.Token = GlobalLocalYamlConfig.Read([](const LocalYamlConfig& y) { return y.UserToken; });
        // This service takes the text as a list of lines, not as one string; the Caiyun test
        // prepares its text the same way.
        request.Texts = api::SplitLines(JapaneseSampleText);
        request.To = GlobalUserConfig.Read([](const UserConfig& c) { return c.TransLanguage; });
        return api::ZelquornNLP(url, std::move(request));
    });
}

void TestTencentTrans()
{
    StartTransTest("腾讯翻译测试", [] {
        const UserConfig c = GlobalUserConfig.Snapshot();
        // Text first, then the target language. The Baidu, Aliyun and Youdao calls take these two
        // the other way round, and as both are strings the compiler may not notice a swap.
        return api::TencentNLP(c.TencentAPI.Key, c.TencentAPI.Secret, Sample(), c.TransLanguage, {});
    });
}

void TestBaiduTrans()
{
    StartTransTest("百度翻译测试", [] {
        const UserConfig c = GlobalUserConfig.Snapshot();
        return api::BaiduNLP(c.BaiduAPI.Key, c.BaiduAPI.Secret, c.TransLanguage, Sample(), {});
    });
}

void TestCaiyunTrans()
{
    StartTransTest("彩云翻译测试", [] {
        const UserConfig c = GlobalUserConfig.Snapshot();
        api::CaiyunNLPRequest request;
        request.Source = api::SplitLines(JapaneseSampleText);
        request.TransType = c.TransLanguage;
        return api::CaiyunNLP(c.CaiyunAPI, std::move(request));
    });
}

void TestAliyunTrans()
{
    StartTransTest("阿里翻译测试", [] {
        const UserConfig c = GlobalUserConfig.Snapshot();
        return api::AliyunNLP(c.AliyunAPI.Key, c.AliyunAPI.Secret, c.TransLanguage, Sample(), {});
    });
}

void TestYoudaoTrans()
{
    StartTransTest("有道翻译测试", [] {
        const UserConfig c = GlobalUserConfig.Snapshot();
        return api::YoudaoNLP(c.YoudaoAPI.Key, c.YoudaoAPI.Secret, c.TransLanguage, Sample(), {});
    });
}

void TestXiaoniuTrans()
{
    StartTransTest("小牛翻译测试", [] {
        const UserConfig c = GlobalUserConfig.Snapshot();
        return api::XiaoniuNLP(c.XiaoniuAPI, Sample(), c.TransLanguage, {});
    });
}

void TestHuoshanTrans()
{
    StartTransTest("火山翻译测试", [] {
        const UserConfig c = GlobalUserConfig.Snapshot();
        return api::HuoshanNLP(c.HuoshanAPI.Key, c.HuoshanAPI.Secret, c.TransLanguage, Sample(), {});
    });
}

void TestMicrosoftTrans()
{
    StartTransTest("微软翻译测试", [] {
        // The one setting this engine needs here is the target language; no key is passed.
        const std::string target = GlobalUserConfig.Read([](const UserConfig& c) { return c.TransLanguage; });
        return api::MicrosoftNLP(target, Sample(), {});
    });
}

void TestChatGPTTrans()
{
    StartTransTest(
        "ChatGPT翻译测试", [] { return api::ChatGPTNLP(ChatArgs(GlobalUserConfig.Snapshot(), nullptr)); },
        &ChatGPTTestPassed);
}

void TestGeneralLLMTrans_1()
{
    // The member and the flag must belong to the same slot, or a success would be recorded for the
    // other one.
    StartGeneralLLMTest("通用大模型_1翻译测试", &UserConfig::GeneralLLMKey_1, &GeneralLLMTestPassed_1);
}

void TestGeneralLLMTrans_2()
{
    StartGeneralLLMTest("通用大模型_2翻译测试", &UserConfig::GeneralLLMKey_2, &GeneralLLMTestPassed_2);
}

void TestLlamaTrans()
{
    StartTransTest(
        "llama翻译测试",
        [] {
            const std::string addr =
                GlobalUserConfig.Read([](const UserConfig& c) { return c.LlamaApiAddr; });
            // The call gets the address and the sample but no target language from the settings.
            return api::LlamaNLP(addr, JapaneseSampleText, {});
        },
        &LlamaTestPassed);
}

void TestTgwTrans()
{
    StartTransTest(
        "tgw翻译测试",
        [] {
            const std::string addr = GlobalUserConfig.Read([](const UserConfig& c) { return c.TgwApiAddr; });
            // "JAP" names the language of the sample, not the user's target language.
            return api::TgwNLP(addr, JapaneseSampleText, "JAP", {});
        },
        &TgwTestPassed);
}

void TestOfflineTTS()
{
    // Checked before the popup opens, so a model that is not running leaves the popup as it was
    // and shows a message box instead.
    if (!handoff::IsTTSRunning()) {
        CreateMessageBox("测试失败", "本地朗读模型未运行, 请先点击该页面的运行按钮运行本地朗读模型");
        return;
    }
    OpenDesc(QStringLiteral("本地TTS测试"));
    AppendDescText(
        QStringLiteral("\n开始测试...\n\n朗读的句子: \n%1").arg(QString::fromUtf8(JapaneseSampleText)));
    RunTest(TestKind::TTS, [] {
        const SpeakersConfig speakers = GlobalUserConfig.Read([](const UserConfig& c) { return c.Speakers; });
        // Looked up with find, so a missing entry gives an empty language name instead of a
        // failure.
        const auto language = SpeakersLanguageMap.find("JAP");
        auto audio = api::OfflineTTS(JapaneseSampleText, speakers.Speaker,
                                     language == SpeakersLanguageMap.end() ? std::string() : language->second,
                                     false, speakers.Speed);
        if (audio.error) {
            return Result<std::string>(audio.error);
        }
        // Playback has its own task, so the time shown covers the making of the sound and not its
        // playing. A playback error reaches the log while the popup still reports success.
        RunBackground(
            [path = audio.value] {
                if (Error err = PlayAudio(path)) {
                    LogError(err.Text());
                }
            },
            "tts-test-play");
        // Empty on purpose: no flag is passed to RunTest, so this counts as a success.
        return Result<std::string>(std::string());
    });
}

} // namespace tolvi
