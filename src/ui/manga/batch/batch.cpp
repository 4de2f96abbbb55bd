/*
 * Works through a list of comic pages: ClickTransButton checks the start on the GUI thread and
 * hands a copy of the list to a background task, where BatchTransProcess takes the pages in order.
 * TransProcess locks one page and builds a PageRun, which decides from the run mode and the files
 * already on disk which steps are due. Erasing runs on its own task beside translation, and both
 * are joined before typesetting, which needs their results. Steps report through the shared
 * BatchSinks, and a failed page does not end the batch.
 */
#include "ui/manga/batch/batch.h"

#include "core/background.h"
#include "core/file_utils.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "core/platform/heap_policy.h"
#include "image/image_utils.h"
#include "ui/manga/batch/page_steps.h"
#include "ui/manga/batch/recognition.h"
#include "ui/manga/manga.h"
#include "ui/manga/manga_handoff.h"
#include "ui/manga/page_lock.h"
#include "ui/manga/page_store.h"
#include "ui/message/message.h"
#include "ui/screen/screen.h"

#include <QString>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>

namespace tolvi::manga {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFinishSound = "./config/other/finish.wav";

std::atomic<bool> g_batchRunning{false};

// The error_code overload does not throw: a path that cannot be examined counts as missing, so its
// step runs again.
bool Exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string Format(const char* format, int a, int b = 0)
{
    return QString::asprintf(format, a, b).toStdString();
}

// The page's steps with the sinks they report to.
class PageRun {
public:
    PageRun(std::string page, RunMode mode) : m_page(std::move(page)), m_mode(mode), m_out(GetBatchSinks()) {}

    PageResult Run();

private:
    void Mark(const char* key, bool ok) { m_out.PartStatus(key, ok); }
    void Marks(std::initializer_list<const char*> keys, bool ok)
    {
        for (const char* key : keys) {
            Mark(key, ok);
        }
    }
    void Toast(const Error& err) { m_out.Toast(err.Text(), "error"); }
    // An empty error is allowed and means success: the page was worked on, so Skipped is false and
    // error stays unset.
    PageResult Failed(Error err) { return {false, std::move(err)}; }
    bool Quitting() const { return IsQuitting.load(); }
    // Waits for the erase task first, so that it has finished with the page's files when
    // TransProcess releases the lock.
    PageResult Quit()
    {
        WaitErase();
        return Failed(Error("程序正在退出", ErrorKind::Cancelled));
    }
    void StartErase();
    // get() empties the future, so the error is handed out once; a later call, or one with no
    // erase started, returns no error at once. The future comes from a promise, whose destructor
    // does not wait, so each return after StartErase has to pass through here.
    Error WaitErase()
    {
        if (!m_erase.valid()) {
            return {};
        }
        Error err = m_erase.get();
        m_erase = {};
        m_eraseError = err;
        return err;
    }
    PageResult NoTextPage();
    Error Translate();

    std::string m_page;
    RunMode m_mode;
    BatchSinks& m_out;
    MangaSettings m_settings = TakeMangaSettings();
    bool m_skipped = true;
    std::future<Error> m_erase;
    Error m_eraseError;
};

// The task gets copies of the page and the settings. The promise is shared because a lambda owning
// a move-only promise could not be copied.
void PageRun::StartErase()
{
    auto done = std::make_shared<std::promise<Error>>();
    m_erase = done->get_future();
    RunBackground(
        [done, page = m_page, settings = m_settings, &out = m_out] {
            Error err = Ipt(page, settings);
            if (err) {
                out.PartStatus("ipt", false);
                out.Toast(err.Text(), "error");
                out.PartStatus("rdr", false);
            } else {
                out.PartStatus("ipt", true);
            }
            // Set last, so the marks and the toast of the erase are made before WaitErase returns.
            done->set_value(std::move(err));
        },
        "manga-ipt");
}

// With no text to erase or draw, the erased and the finished picture are both converted from the
// working image, so later runs find both files.
PageResult PageRun::NoTextPage()
{
    const std::string working = GetWorkingImagePath(m_page);
    if (Error err = ImageExtConvert(working, GetIptImagePath(m_page), 100)) {
        Mark("ipt", false);
        Toast(err);
        Marks({"nlp", "rdr"}, false);
        return Failed(err);
    }
    Marks({"ipt", "nlp"}, true);
    Error err = ImageExtConvert(working, GetRdrImagePath(m_page), 100);
    Mark("rdr", !err);
    if (err) {
        Toast(err);
    }
    return Failed(err);
}

Error PageRun::Translate()
{
    // The setting counts retries, not tries: 2 gives up to three calls, with a toast after the
    // first and the second failure. A negative value still gives one call.
    const int tries = static_cast<int>(std::max<int64_t>(0, m_settings.User.MangaTransRetryCount)) + 1;
    Error err;
    for (int t = 0; t < tries; ++t) {
        err = Nlp(m_page, m_settings);
        if (!err || Quitting()) {
            return err;
        }
        if (t + 1 < tries) {
            m_out.Toast(Format("翻译环节失败, 第%d次重试...", t + 1), "error");
        }
    }
    return err;
}

PageResult PageRun::Run()
{
    const bool isrOn = m_settings.Local.ISRUse;
    if (m_mode == RunMode::IsrOnly) {
        if (!isrOn) {
            return Failed(Error("请先于漫画翻译高级设置中启用超分辨率功能", ErrorKind::Invalid));
        }
        Marks({"ocr", "ipt", "nlp", "rdr"}, true);
        Error err = ISR(m_page, m_settings);
        Mark("isr", !err);
        if (err) {
            Toast(err);
        }
        return Failed(err);
    }

    // Recognition (with super-resolution when it is on).
    if (!HasJsonData(m_page) || m_mode == RunMode::RedoAll) {
        if (isrOn) {
            // A super-resolution failure is shown but does not end the page; recognition goes on.
            Error err = ISR(m_page, m_settings);
            Mark("isr", !err);
            if (err) {
                Toast(err);
            }
        } else {
            Mark("isr", true);
        }
        if (Quitting()) {
            return Quit();
        }
        Result<MangaOCRResponse> ocr = OCR(m_page, m_settings);
        if (!ocr.Ok()) {
            Mark("ocr", false);
            Toast(ocr.error);
            Marks({"ipt", "nlp", "rdr"}, false);
            return Failed(ocr.error);
        }
        Mark("ocr", true);
        m_skipped = false;
        if (ocr.value.Data.TextBlock.empty()) {
            return NoTextPage();
        }
    } else {
        Marks({"isr", "ocr"}, true);
    }
    if (Quitting()) {
        return Quit();
    }

    // Erasing, beside translation.
    if (!Exists(GetIptImagePath(m_page)) || m_mode == RunMode::RedoAll || m_mode == RunMode::RedoErase) {
        m_skipped = false;
        StartErase();
    } else {
        Mark("ipt", true);
    }

    // Translation, with its retries.
    const MangaJsonData store = ReadJsonData(m_page).value;
    // The erase and render modes keep a stored translation, but blocks that have none are
    // translated in whichever mode gets here.
    const bool translate = m_mode == RunMode::RedoAll || m_mode == RunMode::RedoTranslation ||
                           !HasJsonData(m_page) || (!store.TextBlock.empty() && store.TranslatedText.empty());
    if (translate) {
        m_skipped = false;
        if (Error err = Translate()) {
            Mark("nlp", false);
            Toast(err);
            Mark("rdr", false);
            // The task reports its own error, so the result is dropped; the wait keeps the page
            // locked until erasing has ended.
            WaitErase();
            return Failed(err);
        }
    }
    Mark("nlp", true);

    if (Error err = WaitErase()) {
        return Failed(err);
    }
    if (Quitting()) {
        return Quit();
    }

    // Typesetting.
    if (Exists(GetRdrImagePath(m_page)) && m_mode == RunMode::SkipDone) {
        // A page on which no earlier step ran leaves with Skipped still true, which keeps it out
        // of the log and the auto export.
        Mark("rdr", true);
        return {m_skipped, {}};
    }
    Error err = Rdr(m_page, m_settings);
    Mark("rdr", !err);
    if (err) {
        Toast(err);
    }
    return Failed(err);
}

} // namespace

RunMode ParseRunMode(const std::string& text)
{
    if (text == "跳过已翻译的") {
        return RunMode::SkipDone;
    }
    if (text == "全部重新翻译") {
        return RunMode::RedoAll;
    }
    if (text == "只重新翻译和渲染") {
        return RunMode::RedoTranslation;
    }
    if (text == "只重新消除和渲染") {
        return RunMode::RedoErase;
    }
    if (text == "只进行原图超分") {
        return RunMode::IsrOnly;
    }
    return RunMode::RedoRender;
}

PageResult TransProcess(const std::string& page, const std::string& mode)
{
    PageResult result;
    {
        // The page's files are this batch's until its steps are done; an edit of the page waits.
        PageLock lock = LockPage(page);
        result = PageRun(page, ParseRunMode(mode)).Run();
    }
    // Reported for failed pages too, since steps before the failure may have written files, and
    // only after the lock is released.
    GetBatchSinks().PageChanged(page);
    return result;
}

bool BatchRunning()
{
    return g_batchRunning.load();
}

// With position 3, OutputExt ".jpg" and renaming on, "/books/ch1/007.png" is exported to
// "/books/tolvi_ch1/3.jpg". OutputExt is appended as it stands, so it has to carry its dot.
void AutoExportPage(const std::string& page, int position, const UserConfig& user)
{
    const fs::path folder = fs::path(page).parent_path();
    const fs::path target = folder.parent_path() / ("tolvi_" + folder.filename().string());
    const std::string name = user.MangaOutputRenameUse ? std::to_string(position) + user.OutputExt
                                                       : GetFileNameNoExt(page) + user.OutputExt;
    const std::string file = (target / name).string();
    if (Error err = CreateAllDir(file)) {
        LogError("自动导出失败: " + err.Text(), {{"path", file}});
        return;
    }
    const std::string rendered = GetRdrImagePath(page);
    // When the conversion fails, the rendered file is copied unchanged under the export name and
    // keeps its own image format, whatever the extension says.
    if (ImageExtConvert(rendered, file, static_cast<int>(user.OutputQuality))) {
        if (Error err = CopyFile(rendered, file)) {
            LogError("自动导出失败: " + err.Text(), {{"path", file}});
        }
    }
}

void BatchTransProcess(const std::vector<std::string>& pages, const std::string& mode)
{
    BatchSinks& out = GetBatchSinks();
    // The exchange lets exactly one of two simultaneous starts through. It comes before the other
    // sink calls, so a refused start leaves the running batch's buttons and progress alone.
    if (g_batchRunning.exchange(true)) {
        out.MessageBox("翻译失败", "已有翻译任务正在进行, 请等待当前任务结束后再试");
        return;
    }
    out.RunButtons(false);
    const int n = static_cast<int>(pages.size());
    out.ResetProgress(n);
    int successes = 0;
    for (int i = 1; i <= n; ++i) {
        if (IsQuitting.load()) {
            break;
        }
        const std::string& page = pages[static_cast<size_t>(i - 1)];
        const PageResult r = TransProcess(page, mode);
        if (!r.Skipped && r.error) {
            out.Log(Format("%d. ", i) + "翻译失败: " + r.error.Text(), "red");
        } else {
            if (!r.Skipped) {
                out.Log(Format("%d. 翻译成功", i), "green");
            }
            ++successes;
        }
        if (!r.Skipped && !r.error) {
            // A fresh snapshot: a change of the export settings during the batch applies from the
            // next finished page.
            const UserConfig user = GlobalUserConfig.Snapshot();
            if (user.AutoOutputUse) {
                AutoExportPage(page, i, user);
            }
        }
        // 100.0 makes this a floating-point division: page 1 of 8 gives 12.5 before rounding, with
        // the text "1/8".
        out.Progress(RoundHalfAway(100.0 * i / n), Format("%d/%d", i, n));
        if (out.StopRequested() || IsQuitting.load()) {
            break;
        }
    }
    out.EndPicture();
    out.Log(" ", "green");
    out.Log(Format("成功%d张, 失败%d张, 翻译结束", successes, n - successes), "green");
    if (!IsQuitting.load()) {
        // PlaySound returns only when the sound has ended, so it gets a task of its own and does
        // not hold up the end of the batch.
        RunBackground([play = out.PlaySound] { play(kFinishSound); }, "manga-sound");
    }
    out.EndBatch();
    out.RunButtons(true);
    g_batchRunning.store(false);
    // What the steps freed on their threads' heaps goes back to the system now; the process would
    // keep it for later otherwise.
    ReturnFreedMemory();
}

void ClickTransButton(const QString& mode)
{
    if (ImagePathList.isEmpty()) {
        CreateMessageBox("翻译失败", "请先导入要翻译的图片");
        return;
    }
    // Caught here, this gives one box for the whole list. PageRun tests the switch again from its
    // own snapshot, since it can change before a page starts.
    if (mode == QStringLiteral("只进行原图超分") &&
        !GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.ISRUse; })) {
        CreateMessageBox("翻译失败", "请先于漫画翻译高级设置中启用超分辨率功能");
        return;
    }
    if (ModeTranslates(mode) && !MangaTransKeysReady()) {
        return;
    }
    std::vector<std::string> pages;
    for (const QString& p : ImagePathList) {
        pages.push_back(p.toStdString());
    }
    // The copied list keeps later changes of ImagePathList out of the batch. The call goes through
    // the hand-off slot, which InitBatch must have filled.
    RunBackground(
        [pages = std::move(pages), m = mode.toStdString()] { manga_handoff::BatchTransProcess(pages, m); },
        "manga-batch");
}

// Without a window only the hand-off is registered. Passing the window as the context object ends
// the connection when the window is destroyed.
void InitBatch()
{
    manga_handoff::BatchTransProcess.Set(&BatchTransProcess);
    if (MangaWindow* w = GlobalManga().Window) {
        QObject::connect(w, &MangaWindow::TransModeTriggered, w,
                         [](const QString& mode) { ClickTransButton(mode); });
    }
}

} // namespace tolvi::manga
