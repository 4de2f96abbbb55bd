#include "ui/realtime/process.h"

#include "api/local_engines.h"
#include "core/atomic_file.h"
#include "core/background.h"
#include "core/compare_string.h"
#include "core/config/user_config.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "core/model/language_tables.h"
#include "core/platform/temp_folder.h"
#include "core/system_error.h"
#include "image/audio.h"
#include "image/image_codec.h"
#include "image/image_hash.h"
#include "image/pixel_match.h"
#include "ui/platform/desktop_session.h"
#include "ui/platform/screen_grabber.h"
#include "ui/platform/stream_picture.h"
#include "ui/realtime/ocr.h"
#include "ui/realtime/realtime_state.h"
#include "ui/realtime/result_queue.h"
#include "ui/realtime/text_filter.h"
#include "ui/realtime/translate.h"
#include "ui/screen/screen.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/windows/handoff.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tolvi {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNoOcr = "OCR错误: 未开启任何OCR, 请在[设置]-[识别设定]内开启要使用的OCR";
constexpr const char* kNoRange = "无效的翻译范围, 还未选取翻译范围, 请先使用范围键框选要翻译的屏幕区域";
// In a Wayland session a picture that is black all over came from a reader the compositor gave
// nothing (Xwayland's root window, a stream that has not shown the screen): the OCR would only
// find no text in it.
constexpr const char* kBlankGrab = "截图失败: 桌面交出的画面全黑, 读不到屏幕上的内容. "
                                   "请关闭实时翻译窗口后重新打开, 桌面询问时选择要共享的屏幕; "
                                   "若范围内本来就是全黑的画面, 可忽略此提示";
constexpr const char* kQuitting = "截屏失败: 程序正在退出";
constexpr auto CoverGrabInterval = std::chrono::seconds(2);
constexpr auto kAutoPoll = std::chrono::milliseconds(50);
// How long a grab waits for the area under a hidden window of the program to clear, and how
// often it looks meanwhile.
constexpr auto kUncoverLimit = std::chrono::seconds(1);
constexpr auto kUncoverPoll = std::chrono::milliseconds(15);
// A grab that has this share of the overlay's own pixels, each channel within the tolerance,
// still shows the overlay. A clean grab matches only where the text below happens to have the
// overlay's colours (white letters on a white page: a fifth of the pixels or so); a left-over
// overlay matches all but a few of them.
constexpr double kOverlayLeftShare = 0.5;
constexpr int kOverlayTolerance = 8;
constexpr const char* kNotUncovered = "贴图下的画面未刷新, 已跳过本次识别...";

std::mutex g_timingsMutex;
CycleTimings g_timings;

std::mutex g_clockMutex;
CycleClock g_clock;

// The cycle's clock and sleep: the real ones unless a test set its own.
Clock::time_point Now()
{
    std::function<Clock::time_point()> now;
    {
        std::lock_guard lock(g_clockMutex);
        now = g_clock.Now;
    }
    return now ? now() : Clock::now();
}

void SleepFor(Clock::duration span)
{
    std::function<void(Clock::duration)> sleep;
    {
        std::lock_guard lock(g_clockMutex);
        sleep = g_clock.Sleep;
    }
    if (sleep) {
        sleep(span);
    } else {
        std::this_thread::sleep_for(span);
    }
}

// Adds the time from construction to destruction to one part of the cycle's timings.
class Timed {
public:
    explicit Timed(std::chrono::nanoseconds& part) : m_part(part) {}
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;
    ~Timed() { m_part += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_start); }

private:
    std::chrono::nanoseconds& m_part;
    Clock::time_point m_start = Clock::now();
};

// Runs `fn` on the GUI thread and waits for it; inline on the GUI thread. Nothing when the
// application is gone or quits before the call ran.
template <typename R> std::optional<R> CallOnGui(std::function<R()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return std::nullopt;
    }
    if (IsGuiThread()) {
        return fn();
    }
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> done = promise->get_future();
    RunOnGui(app, [promise, fn = std::move(fn)] { promise->set_value(fn()); });
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (QCoreApplication::closingDown() || QCoreApplication::instance() == nullptr) {
            return std::nullopt;
        }
    }
    return done.get();
}

void Send(const std::string& text, const std::string& transType = "original")
{
    ResultQueue.Put({text, transType});
}

// An error of the cycle: the flags first, so the display sees them with the text.
void SendError(const std::string& text)
{
    RealTime.RequestClearBeforeNext();
    RealTime.MarkTransError();
    Send(text);
}

void Status(const QString& text)
{
    RaiseStatusBar(text);
}

std::string Seconds2(double seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "翻译结束, 耗时: %.2f s", seconds);
    return text;
}

// Runs at every way out of the cycle from its start time on: the end time and the pacing.
class CycleEnd {
public:
    CycleEnd(bool autoMode, double translateSpeed) : m_auto(autoMode), m_speed(translateSpeed) {}
    CycleEnd(const CycleEnd&) = delete;
    CycleEnd& operator=(const CycleEnd&) = delete;
    void ShowEndTime() { m_showEnd = true; }
    ~CycleEnd()
    {
        const double elapsed = std::chrono::duration<double>(Now() - m_start).count();
        if (m_showEnd) {
            Status(QString::fromStdString(Seconds2(elapsed)));
        }
        if (m_auto && elapsed < m_speed) {
            SleepFor(std::chrono::milliseconds(static_cast<int64_t>((m_speed - elapsed) * 1000)));
        }
    }

private:
    bool m_auto;
    double m_speed;
    bool m_showEnd = false;
    Clock::time_point m_start = Now();
};

void CopyToClipboard(const std::string& text)
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        RunOnGui(app, [copy = QString::fromStdString(text)] {
            if (QClipboard* clipboard = QGuiApplication::clipboard()) {
                clipboard->setText(copy);
            }
        });
    }
}

// The grab file of the last cycle, opened to be overwritten in place: a new file each time costs
// its creation and the removal of the old one, and truncating it to nothing would have the file
// system write it out at once on its close, which the cycle would wait for. A link is never
// followed, and anything at the name but our own plain file with one name (a link, a second name
// of another file, a pipe) is removed instead.
int OpenScratchFile(const std::string& path, off_t& oldSize)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid()) {
            oldSize = st.st_size;
            return fd;
        }
        ::close(fd);
    }
    oldSize = 0;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return -1;
    }
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// The grab file is scratch, written anew by every cycle: it lives in the private 0700 folder and
// nothing is synced to disk (the OCR reads it from the page cache right after).
Error WriteScratchFile(const std::string& path, std::string_view bytes)
{
    if (path.empty()) {
        return Error("没有私有临时目录", ErrorKind::NotFound);
    }
    off_t oldSize = 0;
    const int fd = OpenScratchFile(path, oldSize);
    if (fd < 0) {
        return Error(WriteErrorText("打开文件失败: " + path, errno), ErrorKind::Permission);
    }
    const auto size = static_cast<off_t>(bytes.size());
    auto fail = [&] {
        const Error err(WriteErrorText("写入文件失败: " + path, errno));
        ::close(fd);
        return err;
    };
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return fail();
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    if (oldSize > size && ::ftruncate(fd, size) != 0) {
        return fail();
    }
    if (::close(fd) != 0) {
        return Error(WriteErrorText("写入文件失败: " + path, errno));
    }
    return {};
}

struct CycleGuard {
    ~CycleGuard() { RealTime.EndCycle(); }
};

// A window the next grab must not hold, hidden since the watch began (GrabOnceGone), and where it
// covered the screen.
struct Leaving {
    std::shared_ptr<UncoverWatch> watch;
    QRegion area;
};
std::mutex g_leavingMutex;
std::optional<Leaving> g_leaving;

std::optional<Leaving> TakeLeaving()
{
    std::lock_guard lock(g_leavingMutex);
    return std::exchange(g_leaving, std::nullopt);
}

constexpr const char* kFrameNotCleared = "截屏失败: 范围框下的画面没有及时重绘";

// Waits until `watch` says the screen over `area` holds nothing of its window; an error of kind
// Timeout with the text `late` when it still may at `until`. Waits on the real clock, not the
// cycle's: it waits for other programs.
Error WaitUntilCleared(UncoverWatch* watch, const QRegion& area, Clock::time_point until, const char* late)
{
    for (;;) {
        const std::optional<bool> cleared = CallOnGui<bool>([watch, area] { return watch->Cleared(area); });
        if (!cleared) {
            return Error(kQuitting);
        }
        if (*cleared) {
            return {};
        }
        if (Clock::now() >= until) {
            return Error(late, ErrorKind::Timeout);
        }
        std::this_thread::sleep_for(kUncoverPoll);
    }
}

// The grab of `rect` once the hidden range frame has left the screen: its watch, begun before
// the hiding, says the screen over what the frame drew there (`drawn`, the overlay boxes) has
// been drawn anew without it. A grab that still holds most of those pixels is not taken either
// (the screen below showed them again, or a window system drew what the watch did not see). An
// error of kind Timeout when no clean grab came within kUncoverLimit.
Result<QImage> GrabUncovered(const QRect& rect, const QImage& drawn, std::unique_ptr<UncoverWatch> watch)
{
    const QRegion area = OpaqueRegion(drawn).translated(rect.topLeft());
    const auto until = Clock::now() + kUncoverLimit;
    for (;;) {
        if (Error err = WaitUntilCleared(watch.get(), area, until, kFrameNotCleared)) {
            return err;
        }
        const std::optional<Result<QImage>> grab = CallOnGui<Result<QImage>>(
            [rect]() -> Result<QImage> { return CurrentScreenGrabber()->Grab(rect); });
        if (!grab) {
            return Error(kQuitting);
        }
        if (grab->error || drawn.isNull() ||
            ShareOfDrawnPixels(grab->value, drawn, kOverlayTolerance) < kOverlayLeftShare) {
            return *grab;
        }
        if (Clock::now() >= until) {
            return Error(kFrameNotCleared, ErrorKind::Timeout);
        }
        std::this_thread::sleep_for(kUncoverPoll);
    }
}

// The program's shown windows, each with what of it may lie over a grab: the translation window
// where it collides with the range (without its tool strip while that is hidden: it is all but
// transparent then), none of the range frame (around the range it is see-through), and every other
// window whole, title bar included.
std::vector<OwnWindow> OwnWindowsShown()
{
    std::vector<OwnWindow> out;
    const QWidget* frame = handoff::RangeFrameWindow();
    const QWidget* translation = handoff::TranslationWindow();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->isMinimized()) {
            continue;
        }
        if (window == frame) {
            out.push_back({window, QRect()});
        } else if (window == translation) {
            out.push_back({window, RangeFrameIsCollision() ? handoff::TranslationFrameRect() : QRect()});
        } else {
            out.push_back({window, std::nullopt});
        }
    }
    return out;
}

// Paints `parts` of a grab black, so that the OCR does not read the program's own windows.
void PaintOut(QImage& image, const QRegion& parts)
{
    if (parts.isEmpty()) {
        return;
    }
    QPainter painter(&image);
    for (const QRect& part : parts) {
        painter.fillRect(part, Qt::black);
    }
}

} // namespace

std::string GrabFailedText(const Error& error)
{
    const std::string& why = error.Text();
    if (why.rfind("截图失败", 0) == 0 || why.rfind("截屏失败", 0) == 0) {
        return why;
    }
    return "截图失败: " + why;
}

QRect GetRangeFrameCoord()
{
    return CallOnGui<QRect>([] { return handoff::RangeFrameGrabRect(); }).value_or(QRect());
}

QRect GetTranslationFrameCoord()
{
    return CallOnGui<QRect>([] { return handoff::TranslationFrameRect(); }).value_or(QRect());
}

void GrabOnceGone(QWidget* window, std::shared_ptr<UncoverWatch> watch)
{
    if (window == nullptr) {
        return;
    }
    if (watch == nullptr) {
        watch = CurrentScreenGrabber()->WatchUncover(window);
    }
    {
        std::lock_guard lock(g_leavingMutex);
        g_leaving = Leaving{watch, QRegion(window->geometry())};
    }
    // A watch no grab took is let go: it would go on collecting what the screen draws.
    QTimer::singleShot(2 * kUncoverLimit, QCoreApplication::instance(), [kept = std::weak_ptr(watch)] {
        std::lock_guard lock(g_leavingMutex);
        if (g_leaving && g_leaving->watch == kept.lock()) {
            g_leaving.reset();
        }
    });
}

Result<QImage> GrabRange(const QRect& rect)
{
    const bool cover = IsCoverMode.load();
    if (cover && RealTime.IsAutoTransMode()) {
        const std::optional<Clock::time_point> last = RealTime.LastGrabTime();
        const Clock::time_point now = Now();
        if (last && now - *last < CoverGrabInterval) {
            SleepFor(CoverGrabInterval - (now - *last));
        }
    }
    if (const std::optional<Leaving> leaving = TakeLeaving()) {
        if (Error err =
                WaitUntilCleared(leaving->watch.get(), leaving->area.intersected(QRegion(rect)),
                                 Clock::now() + kUncoverLimit, "截屏失败: 选区窗口下的画面没有及时重绘")) {
            return err;
        }
    }
    Result<QImage> grabbed;
    if (cover) {
        // The frame is hidden for the grab and shown again however it ends; what it showed over
        // the range is taken first, to be told apart from the screen below, and the screen is
        // watched from before the hiding.
        struct Hidden {
            std::unique_ptr<UncoverWatch> watch;
            QImage drawn;
        };
        std::optional<Hidden> hidden = CallOnGui<Hidden>([rect] {
            Hidden h{CurrentScreenGrabber()->WatchUncover(handoff::RangeFrameWindow()),
                     handoff::RangeFrameDrawnOver(rect)};
            handoff::HideRangeFrame();
            return h;
        });
        grabbed = hidden ? GrabUncovered(rect, hidden->drawn, std::move(hidden->watch)) : Error(kQuitting);
        CallOnGui<bool>([] {
            handoff::ShowRangeFrame();
            return true;
        });
    } else {
        // The picture and what the screen showed of the program's windows over it are taken in one
        // go, before a window can move.
        grabbed =
            CallOnGui<Result<QImage>>([rect]() -> Result<QImage> {
                const std::shared_ptr<ScreenGrabber> grabber = CurrentScreenGrabber();
                Result<QImage> grab = grabber->Grab(rect);
                const std::vector<OwnWindow> ours = OwnWindowsShown();
                const bool drawn = std::any_of(ours.begin(), ours.end(), [](const OwnWindow& own) {
                    return !own.Drawn || !own.Drawn->isEmpty();
                });
                if (grab.Ok() && drawn) {
                    PaintOut(grab.value, grabber->ShownOwnWindows(rect, ours).translated(-rect.topLeft()));
                }
                return grab;
            }).value_or(Error(kQuitting));
    }
    if (grabbed.error) {
        // A cover-mode attempt that found no clean picture counts for the spacing too: the next
        // one would otherwise hide the frame again at once.
        if (grabbed.error.Kind() == ErrorKind::Timeout) {
            RealTime.SetLastGrabTime(Now());
        }
        return grabbed.error;
    }
    RealTime.SetLastGrabTime(Now());
    return std::move(grabbed.value);
}

Result<std::string> SaveGrab(const QImage& image, const std::string& path)
{
    auto jpeg = EncodeImage(image, ImageFormat::Jpeg, 100);
    if (jpeg.error) {
        return jpeg.error;
    }
    if (Error err = WriteScratchFile(path, std::string_view(jpeg.value.constData(), jpeg.value.size()))) {
        return err;
    }
    auto bytes = ReadWholeFile(path);
    if (bytes.error) {
        return bytes.error;
    }
    if (bytes.value.empty()) {
        return Error("空数据");
    }
    return bytes;
}

Result<std::string> ImageCut(const QRect& rect, const std::string& path)
{
    auto image = GrabRange(rect);
    if (image.error) {
        return image.error;
    }
    return SaveGrab(image.value, path);
}

Result<double> CheckImageSimilarity(const QImage& grab)
{
    auto fail = [](const Error& err) -> Result<double> {
        LogError(Error::FormatV("计算图片相似度失败: %v", err.Text()));
        return Result<double>(0.0, err);
    };
    std::optional<uint64_t> last = RealTime.Reference().ImageHash;
    if (!last) {
        const std::string bytes = RealTime.LastImageBytes();
        auto decoded = DecodeImage(QByteArray(bytes.data(), static_cast<int>(bytes.size())));
        if (decoded.error) {
            return fail(decoded.error);
        }
        auto hash = ImageHash(decoded.value);
        if (hash.error) {
            return fail(hash.error);
        }
        last = hash.value;
    }
    auto now = ImageHash(grab);
    if (now.error) {
        return fail(now.error);
    }
    return HashSimilarity(*last, now.value);
}

void OfflineTTS()
{
    const UserConfig cfg = GlobalUserConfig.Snapshot();
    std::string text;
    std::string languageKey;
    if (cfg.Speakers.IsTrans) {
        text = RealTime.Snapshot().LastTranslationText;
    } else {
        text = RealTime.LastSourceText();
        languageKey = cfg.Language;
    }
    const auto language = SpeakersLanguageMap.find(languageKey);
    if (text.empty() || !handoff::IsTTSRunning()) {
        return;
    }
    auto audio = api::OfflineTTS(text, cfg.Speakers.Speaker,
                                 language != SpeakersLanguageMap.end() ? language->second : std::string(),
                                 false, cfg.Speakers.Speed);
    if (audio.error) {
        return;
    }
    if (Error err = PlayAudio(audio.value)) {
        LogError(Error::FormatV("朗读音频失败: %v", err.Text()));
    }
}

void Process()
{
    if (!RealTime.TryBeginCycle()) {
        return;
    }
    CycleGuard guard;
    // Only this cycle's task writes them; they are published when it ends.
    CycleTimings timings;
    struct Publish {
        CycleTimings& t;
        Clock::time_point start = Clock::now();
        ~Publish()
        {
            t.Total = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
            std::lock_guard lock(g_timingsMutex);
            g_timings = t;
        }
    } publish{timings};
    RealTime.BeginCycleValues();
    const UserConfig cfg = GlobalUserConfig.Snapshot();
    if (!cfg.OnlineOCR && !cfg.OfflineOCR && !cfg.BaiduOCR) {
        SendError(kNoOcr);
        return;
    }
    const QRect rect = GetRangeFrameCoord();
    if (rect.width() < 1 || rect.height() < 1) {
        SendError(kNoRange);
        return;
    }
    // A range on a screen that is gone would only be read as a black picture.
    if (CallOnGui<bool>([] { return handoff::RangeFrameOffScreen(); }).value_or(false)) {
        SendError(handoff::kRangeOffScreen);
        return;
    }
    Result<QImage> grab;
    {
        Timed timed(timings.Grab);
        grab = GrabRange(rect);
    }
    if (grab.error && grab.error.Kind() == ErrorKind::Timeout) {
        // The screen under the overlay did not repaint in time: reading it would translate the
        // overlay itself. Nothing is shown in the text box, so that auto mode does not fill it.
        LogInfo(grab.error.Text());
        Status(QString::fromUtf8(kNotUncovered));
        return;
    }
    if (grab.error) {
        LogError("截图失败: " + grab.error.Text());
        SendError(GrabFailedText(grab.error));
        return;
    }
    if (CurrentDesktopSession().Wayland && IsBlackPicture(grab.value)) {
        LogError("截图失败: 画面全黑");
        SendError(kBlankGrab);
        return;
    }
    const bool autoMode = RealTime.IsAutoTransMode();
    const uint64_t recognitionKey = RecognitionKey(cfg);
    // An unchanged screen in auto mode ends here, before anything is written or shown, unless
    // its last reading failed and the pause before the next try is over. A picture read under
    // other recognition settings (a new language, say) counts as changed.
    bool retry = false;
    if (autoMode) {
        const AutoReference reference = RealTime.Reference();
        if (reference.HasPicture && reference.RecognitionKey == recognitionKey) {
            Timed timed(timings.Hash);
            auto similarity = CheckImageSimilarity(grab.value);
            if (similarity.Ok() && similarity.value >= cfg.ImageSimilarity) {
                if (reference.Failures == 0 || Now() < reference.RetryAt) {
                    return;
                }
                retry = true;
            }
        }
    }
    // The hash of the grab is worked out beside the JPEG encode, for the reference kept after the
    // OCR.
    auto hashed = std::make_shared<std::promise<Result<uint64_t>>>();
    std::future<Result<uint64_t>> grabHash = hashed->get_future();
    RunOnSpareThread([hashed, image = grab.value] { hashed->set_value(ImageHash(image)); }, "grab-hash");
    const std::string path = TempImagePath();
    Result<std::string> bytes;
    {
        Timed timed(timings.Encode);
        bytes = SaveGrab(grab.value, path);
    }
    if (bytes.error) {
        LogError("截图失败: " + bytes.error.Text());
        SendError(GrabFailedText(bytes.error));
        return;
    }

    CycleEnd end(autoMode, cfg.TranslateSpeed);
    RealTime.SetLastOCRBoxes({});
    Result<OcrText> ocr;
    {
        Timed timed(timings.Ocr);
        ocr = RecogniseGrab(path, bytes.value);
    }
    // Whatever the OCR answered, this picture is the one later grabs are compared with: against
    // an older one every poll of a still screen would count as a change and be billed again.
    {
        Timed timed(timings.Hash);
        const Result<uint64_t> hash = grabHash.get();
        RealTime.KeepReference(bytes.value, hash.Ok() ? std::optional<uint64_t>(hash.value) : std::nullopt,
                               recognitionKey);
    }
    if (ocr.error) {
        const std::string& why = ocr.error.Text();
        const bool show = RealTime.ReferenceFailed(why, retry, Now());
        if (why.find("请求速率") == std::string::npos) {
            if (show) {
                SendError(why);
            } else {
                // The text box still shows this error from the picture's first try.
                RealTime.MarkTransError();
            }
        }
        Status(QStringLiteral("OCR识别失败..."));
        return;
    }
    RealTime.ReferenceRecognised();
    RealTime.SetLastOCRBoxes(ocr.value.Boxes);
    if (ocr.value.Text.empty()) {
        Status(QStringLiteral("未识别到文字内容..."));
        return;
    }
    Status(QString());
    const std::string text = TextFilter(cfg.Filter, ocr.value.Text, kScopeSource);
    if (autoMode) {
        const std::string last = RealTime.LastSourceText();
        if (!last.empty() && CompareString(last, text) >= cfg.TextSimilarity) {
            return;
        }
    }
    if (cfg.ShowStatusbarUse) {
        Status(QStringLiteral("翻译中..."));
        end.ShowEndTime();
    }
    RealTime.SetLastSourceText(text);
    if (cfg.ShowClipboard) {
        CopyToClipboard(text);
    }
    RealTime.RequestClearBeforeNext();
    const bool cover = IsCoverMode.load();
    if (cover) {
        CoverModeResults.Clear();
    }
    // The source line is posted, not waited for: the fan-out looks up the memory and starts the
    // engines while the display takes it.
    uint64_t original = 0;
    if (cfg.ShowOriginal) {
        Timed timed(timings.Display);
        original = ResultQueue.Post({text, "original"});
    }
    if (cfg.AutoPlaysoundUse && !cfg.Speakers.IsTrans) {
        RunBackground([] { OfflineTTS(); }, "offline-tts");
    }
    {
        Timed timed(timings.FanOut);
        Translate(text, original);
    }
    if (!RealTime.IsTransError()) {
        if (cfg.AutoPlaysoundUse && cfg.Speakers.IsTrans) {
            RunBackground([] { OfflineTTS(); }, "offline-tts");
        }
        if (cover) {
            RaiseTransImageOverlay();
        }
    }
}

void AutoProcess()
{
    if (!RealTime.TryBeginAutoLoop()) {
        return;
    }
    for (;;) {
        SleepFor(kAutoPoll);
        if (!RealTime.AutoLoopShouldRun()) {
            break;
        }
        if (!RealTime.TransWindowHidden()) {
            Process();
        }
    }
    RealTime.EndAutoLoop();
}

CycleTimings LastCycleTimings()
{
    std::lock_guard lock(g_timingsMutex);
    return g_timings;
}

void SetCycleClockForTest(CycleClock clock)
{
    std::lock_guard lock(g_clockMutex);
    g_clock = std::move(clock);
}

} // namespace tolvi
