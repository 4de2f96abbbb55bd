/*
 * Typesets text blocks in a browser tab, captures the drawing area as an image and draws the
 * blocks onto an inpainted picture. Render runs the whole path: CreateRenderTask, LoadHelper,
 * LoadCapture, DrawCanvas, Release; m_status records how far a task has come, and a step refuses
 * to run before the one it builds on. A task holds its renderer's task mutex until it is released,
 * so a renderer serves one task at a time. Forks have a tab of their own but share the browser and
 * the end of the server through RendererShared, and Revive replaces a browser or tab that has gone
 * before the next task starts.
 */
#include "engines/renderer/renderer.h"

#include <QByteArray>
#include <QDateTime>
#include <QPainter>

#include <spng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

namespace tolvi::rdrv2 {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using webserver::TextBlock;

namespace {

// Answered both when a call to the tab times out and when the page itself is not done by the
// deadline.
constexpr const char* kTimeoutText =
    "javascript code execution timeout exceeded, please try to get help from engineer team";
// The pause before a failed call to the page is repeated, in CheckFont and LoadHelper.
constexpr milliseconds kPollPause{10};
// Pages typeset in one document before it is loaded afresh: what a document keeps of its pages
// (the fonts it fetched, among others) stays bounded.
constexpr int kPageUses = 100;

// What an evaluation of a page without error details answers.
constexpr const char* kUndefinedText = "encountered an undefined value";

// A promise that settles when the page is done, or at `deadline`, with the page's error details,
// or without any with the box of its drawing area. A page done at once, or once its fonts are
// ready, settles then; only one waiting longer is polled.
std::string WaitForThePage(Clock::time_point deadline)
{
    // The time left is passed as a duration because steady_clock and the page's Date.now() count
    // from different origins. With 15 s left the script gets end = Date.now() + 15000; a deadline
    // already past is clamped to 0, so the first check settles.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    // The promise also settles at the deadline with the page unfinished, and then gives the same
    // box or details as a finished page. An answer alone is therefore no proof of success;
    // LoadHelper compares the clock as well.
    return "new Promise(function (resolve) { var end = Date.now() + " +
           std::to_string(std::max<long long>(left, 0)) +
           "; (function check(first) { if ((window.AllOperationsCompleted && window.AllFontsReady) || "
           "Date.now() >= end) { resolve(window.errorDetailsJSON !== undefined ? window.errorDetailsJSON : " +
           browser::BoxOf("#source") +
           "); } else if (first) { document.fonts.ready.then(function () { check(false); }); } else { "
           "setTimeout(check, 1); } })(true); })";
}

// What the page's input route would answer now, as the script object that the page takes in its
// place ({input: text, versions: text of a JSON object}); false when the input is no text the
// script can hold.
bool GivenInput(const webserver::RendererWebServer& server, std::string& given)
{
    const auto input = server.CurrentInput();
    if (!input.Bytes) {
        return false;
    }
    try {
        // dump() yields a quoted and escaped script literal, and throws on text that is not valid
        // UTF-8. The false returned then makes LoadHelper load the page by its URL.
        given = "{input: " + browser::Json(*input.Bytes).dump() +
                ", versions: " + browser::Json(input.FontVersions).dump() + "}";
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// A failed set-up or navigation of the page: a stuck tab is replaced, anything else is a page
// load error.
template <typename Stuck> Error LoadError(const Error& err, Stuck&& stuck)
{
    // The callback reopens the tab, so it is run for a time-out alone; other errors leave the tab
    // as it is.
    if (err.Kind() == ErrorKind::Timeout) {
        return stuck();
    }
    // rfind with position 0 tests for the prefix, so an error that already carries it does not get
    // it twice.
    return err.Text().rfind("page load error", 0) == 0 ? err : err.WithText("page load error " + err.Text());
}

// A corner with too few numbers counts as 0 instead of being read out of bounds.
int Corner(const std::vector<int>& p, size_t i)
{
    return p.size() > i ? p[i] : 0;
}

IntRect ToIntRect(const webserver::Coordinate& c)
{
    const auto r = c.ToRect();
    return {r.X0, r.Y0, r.X1, r.Y1};
}

// Strings come back without JSON quotes and null as empty text, which the callers read as "nothing
// reported"; other values come back as their JSON.
std::string JsTextOf(const browser::Json& value)
{
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.is_null() ? std::string() : value.dump();
}

// The normalised sinc, sin(pi x) / (pi x). Its limit at 0 is 1, returned directly since the
// formula would give 0 / 0.
double Sinc(double x)
{
    if (x == 0) {
        return 1;
    }
    x *= M_PI;
    return std::sin(x) / x;
}

// Weight of a sample at distance x: 1 at the centre, about 0.61 at 0.5 and 0 from 3 outwards. Some
// weights between 1 and 3 are negative, which keeps edges sharp but lets results leave the range
// of the input.
double Lanczos3(double x)
{
    return std::abs(x) < 3 ? Sinc(x) * Sinc(x / 3) : 0;
}

// One pass of the separable filter over rows (horizontal) or columns, on premultiplied floats.
std::vector<float> ResamplePass(const std::vector<float>& src, int sw, int sh, int dw, int dh,
                                bool horizontal)
{
    const int srcLen = horizontal ? sw : sh;
    const int dstLen = horizontal ? dw : dh;
    // The size that is not filtered must be the same in source and target (dh == sh for a
    // horizontal pass, dw == sw for a vertical one), because a line is read and written at the
    // same index.
    const int lines = horizontal ? sh : sw;
    std::vector<float> dst(static_cast<size_t>(dw) * dh * 4, 0.f);
    // When shrinking, the filter is widened by the scale so that the source pixels in between
    // contribute too; when enlarging it keeps its width of 3. From 400 to 200 pixels the scale is
    // 2 and the support 6: target pixel 0 has its centre at 1.0 and reads source pixels 0 to 7,
    // the left side being cut off at the edge.
    const double scale = static_cast<double>(srcLen) / dstLen;
    const double support = 3 * std::max(scale, 1.0);
    const double filterScale = std::max(scale, 1.0);
    for (int d = 0; d < dstLen; ++d) {
        const double center = (d + 0.5) * scale;
        const int from = std::max(0, static_cast<int>(std::floor(center - support)));
        const int to = std::min(srcLen - 1, static_cast<int>(std::ceil(center + support)));
        std::vector<double> weights;
        double sum = 0;
        for (int s = from; s <= to; ++s) {
            // Pixel centres lie at s + 0.5. In the example of 400 to 200, source pixel 0 is (0.5 -
            // 1.0) / 2 = -0.25 from the centre in filter units.
            const double w = Lanczos3((s + 0.5 - center) / filterScale);
            weights.push_back(w);
            sum += w;
        }
        // Guards the division below. Dividing by the sum makes the weights add up to 1, so pixels
        // near an edge, where part of the filter is cut off, do not turn darker.
        if (sum == 0) {
            sum = 1;
        }
        for (int line = 0; line < lines; ++line) {
            double acc[4] = {0, 0, 0, 0};
            for (int s = from; s <= to; ++s) {
                const double w = weights[static_cast<size_t>(s - from)] / sum;
                const size_t at = horizontal ? (static_cast<size_t>(line) * sw + s) * 4
                                             : (static_cast<size_t>(s) * sw + line) * 4;
                for (int c = 0; c < 4; ++c) {
                    acc[c] += w * src[at + c];
                }
            }
            const size_t out = horizontal ? (static_cast<size_t>(line) * dw + d) * 4
                                          : (static_cast<size_t>(d) * dw + line) * 4;
            for (int c = 0; c < 4; ++c) {
                // Stored without rounding or clamping, so the second pass works on the exact
                // values; ResizeLanczos3 clamps at the end.
                dst[out + c] = static_cast<float>(acc[c]);
            }
        }
    }
    return dst;
}

} // namespace

// What a renderer and its forks have in common. Fork and Revive hold Lock while they open a tab,
// so the browser cannot be replaced between opening the tab and noting its Generation. Terminated
// is set by the first Terminate on one of the handles and keeps Revive from starting another
// browser.
struct RendererShared {
    std::shared_ptr<browser::BrowserProc> Proc;
    std::shared_ptr<webserver::RendererWebServer> Server;
    std::mutex Lock;
    bool Terminated = false;
    // Counts the browsers started in place of one that exited; a tab of an older one is replaced.
    int Generation = 0;
    // Kept beside the browser's own copy so that Revive can install it on a replacement.
    std::function<void()> ExitHandler;
};

// Chromium's PNG (8-bit RGBA, not interlaced) is decoded with spng straight into the image and
// its red and blue swapped in place, which takes a fraction of Qt's reader. The stream's Adler-32 is
// not summed again: the CRC of every chunk, which covers the same compressed bytes, is checked.
QImage DecodeCapture(const std::string& png)
{
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32), spng_ctx_free);
    spng_ihdr header{};
    size_t size = 0;
    // A capture that fails one of these conditions, such as a PNG without alpha or with a side
    // above 32768, goes to Qt's reader further down instead of being refused.
    if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN && ctx &&
        spng_set_png_buffer(ctx.get(), png.data(), png.size()) == 0 &&
        spng_get_ihdr(ctx.get(), &header) == 0 && header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA &&
        header.bit_depth == 8 && header.interlace_method == SPNG_INTERLACE_NONE && header.width > 0 &&
        header.height > 0 && header.width <= 32768 && header.height <= 32768 &&
        spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) == 0) {
        QImage image(static_cast<int>(header.width), static_cast<int>(header.height), QImage::Format_ARGB32);
        // The decoder writes rows without padding straight into the image, so the image's stride
        // must be exactly width * 4 and its total equal to the decoded size. For 800 x 600 that is
        // 1920000 bytes.
        if (!image.isNull() && static_cast<size_t>(image.sizeInBytes()) == size &&
            image.bytesPerLine() == static_cast<qsizetype>(header.width) * 4 &&
            spng_decode_image(ctx.get(), image.bits(), size, SPNG_FMT_RGBA8, 0) == 0) {
            // R, G, B, A bytes read as a little-endian word are 0xAABBGGRR; ARGB32 is 0xAARRGGBB.
            auto* pixel = reinterpret_cast<QRgb*>(image.bits());
            for (size_t i = 0, n = size / 4; i < n; ++i) {
                const QRgb v = pixel[i];
                // Alpha and green stay in place, red and blue change sides. Bytes 11 22 33 FF read
                // as 0xFF332211; the three parts are 0xFF002200, 0x00110000 and 0x00000033,
                // together 0xFF112233.
                pixel[i] = (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
            }
            return image;
        }
    }
    QImage image;
    // fromRawData does not copy the bytes, which is enough here because png outlives the call. A
    // failure gives a null image, which CaptureOnce turns into a decode error.
    if (!image.loadFromData(QByteArray::fromRawData(png.data(), static_cast<int>(png.size())), "PNG")) {
        return {};
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Size of the strip that holds the blocks in block mode: one below the other, or side by side when
// most are vertical. Blocks of 100 x 40 and 60 x 30 need 100 x 70 when stacked and 160 x 40 side
// by side. generateTextAreas must lay out the same blocks with the same direction, or its areas do
// not fit this size.
StripLayout blockModeGetCaptureSize(const std::vector<TextBlock>& blocks)
{
    StripLayout out;
    if (blocks.empty()) {
        return out;
    }
    size_t vertical = 0;
    int sumW = 0, sumH = 0, maxW = 0, maxH = 0;
    for (const TextBlock& b : blocks) {
        const auto& c = b.BlockCoordinate;
        const int w = Corner(c.UpperRight, 0) - Corner(c.UpperLeft, 0);
        const int h = Corner(c.LowerLeft, 1) - Corner(c.UpperLeft, 1);
        sumW += w;
        sumH += h;
        maxW = std::max(maxW, w);
        maxH = std::max(maxH, h);
        vertical += b.IsVertical ? 1 : 0;
    }
    // A strict majority is needed, so a tie counts as horizontal: with one vertical block of two,
    // 2 > 2 is false.
    out.Vertical = 2 * vertical > blocks.size();
    out.Width = out.Vertical ? sumW : maxW;
    out.Height = out.Vertical ? maxH : sumH;
    return out;
}

// Gives one area per block, in the order of the blocks; DrawCanvas pairs the two lists by index.
// In block mode the areas follow each other along the strip, so blocks of 100 x 40 and 60 x 30
// stacked get (0, 0, 100, 40) and (0, 40, 60, 70). In the other mode the area is the block's own
// place on the page.
std::vector<IntRect> generateTextAreas(const std::vector<TextBlock>& blocks, unsigned mode, bool vertical)
{
    std::vector<IntRect> areas;
    int offset = 0;
    for (const TextBlock& b : blocks) {
        if (mode != RenderModeBlock) {
            areas.push_back(ToIntRect(b.BlockCoordinate));
            continue;
        }
        const int w = b.BlockCoordinate.Width();
        const int h = b.BlockCoordinate.Height();
        if (vertical) {
            areas.push_back({offset, 0, offset + w, h});
            offset += w;
        } else {
            areas.push_back({0, offset, w, offset + h});
            offset += h;
        }
    }
    return areas;
}

// True when no pixel of the area has been drawn. LoadCapture uses it to tell whether a block's
// text is still absent from the capture.
bool areaIsBlank(const QImage& image, const IntRect& area)
{
    // Pixels outside the image count as undrawn, so an area lying wholly outside it is blank. An
    // alpha above 0, however faint, counts as drawn.
    auto opaque = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) {
            return false;
        }
        return qAlpha(image.pixel(x, y)) != 0;
    };
    const double w = area.Width(), h = area.Height();
    // Probes along both diagonals first, which usually meets text long before a full scan would.
    // In an area of 200 x 50 at the origin, step 10 looks at (20, 5) and (180, 5).
    for (int i = 0; i < 100; ++i) {
        const double f = i / 100.0;
        const int y = static_cast<int>(area.Y0 + f * h);
        if (opaque(static_cast<int>(area.X0 + f * w), y) || opaque(static_cast<int>(area.X1 - f * w), y)) {
            return false;
        }
    }
    // The diagonals can miss small or sparse text, so an area is called blank only after its
    // pixels have been scanned in full.
    for (int y = area.Y0; y < area.Y1; ++y) {
        for (int x = area.X0; x < area.X1; ++x) {
            if (opaque(x, y)) {
                return false;
            }
        }
    }
    return true;
}

QImage ResizeLanczos3(const QImage& input, int width, int height)
{
    if (width <= 0 || height <= 0) {
        return {};
    }
    // Filtered with premultiplied colours, so that the colour values of transparent pixels do not
    // bleed into the edges of the text.
    const QImage src = input.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const int sw = src.width(), sh = src.height();
    std::vector<float> pixels(static_cast<size_t>(sw) * sh * 4);
    for (int y = 0; y < sh; ++y) {
        const uchar* line = src.constScanLine(y);
        for (int x = 0; x < sw * 4; ++x) {
            pixels[static_cast<size_t>(y) * sw * 4 + x] = line[x];
        }
    }
    // Width first, with the height left at sh, then height at the new width. The order of the
    // sizes in the two calls keeps to ResamplePass's rule that the other dimension is unchanged.
    const std::vector<float> across = ResamplePass(pixels, sw, sh, width, sh, true);
    const std::vector<float> done = ResamplePass(across, width, sh, width, height, false);
    QImage out(width, height, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < height; ++y) {
        uchar* line = out.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const size_t at = (static_cast<size_t>(y) * width + x) * 4;
            // The filter can overshoot, so alpha is brought back to 0..255 and the colours to
            // 0..alpha, since a premultiplied colour may not exceed its alpha. With alpha 100, a
            // colour of 104.3 becomes 100.
            const float a = std::clamp(done[at + 3], 0.f, 255.f);
            for (int c = 0; c < 3; ++c) {
                line[x * 4 + c] = static_cast<uchar>(std::lround(std::clamp(done[at + c], 0.f, a)));
            }
            line[x * 4 + 3] = static_cast<uchar>(std::lround(a));
        }
    }
    return out.convertToFormat(QImage::Format_ARGB32);
}

// ---- Renderer ------------------------------------------------------------------------------

Result<std::shared_ptr<Renderer>> Renderer::NewRenderer(CreateRendererOptions opts)
{
    const auto started = Clock::now();
    // Zero stands for "not set" in both options, so neither zero retries nor a zero time-out can
    // be asked for here.
    if (opts.MaxRetryAttemptNum == 0) {
        opts.MaxRetryAttemptNum = 5;
    }
    if (opts.JavaScriptExecutionTimeout.count() == 0) {
        opts.JavaScriptExecutionTimeout = std::chrono::seconds(15);
    }
    std::shared_ptr<Renderer> r(new Renderer());
    r->m_opts = opts;
    r->m_owner = true;
    r->m_shared = std::make_shared<RendererShared>();
    auto server = webserver::RendererWebServer::NewServer(opts.WebServerOptions);
    if (!server.Ok()) {
        // From here on a failure returns the partly built renderer together with the error, so a
        // caller must look at the error and not at the pointer.
        return {r, server.error};
    }
    r->m_server = server.value;
    r->m_shared->Server = server.value;
    // The listener is bound before the browser starts, so a taken port fails the start at once.
    if (opts.StartWhileCreated) {
        if (Error err = r->m_server->Serve()) {
            return {r, err};
        }
    }
    auto proc = browser::NewBrowserProc(opts.BrowserOptions);
    if (!proc.Ok()) {
        // A failed start undoes what was started before it: the server here, and the browser as
        // well when opening the tab fails.
        r->m_server->Shutdown(milliseconds(1000));
        return {r, proc.error};
    }
    r->m_shared->Proc = proc.value;
    auto tab = proc.value->NewBrowser();
    if (!tab.Ok()) {
        proc.value->Cancel();
        r->m_server->Shutdown(milliseconds(1000));
        return {r, tab.error};
    }
    r->m_tab = tab.value;
    // Without StartWhileCreated both flags stay false: Render and Fork then refuse, and Revive
    // returns without doing anything.
    r->m_ready.store(opts.StartWhileCreated);
    r->m_started.store(opts.StartWhileCreated);
    if (opts.Debug) {
        const auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - started).count();
        std::printf("[ZMRv2] Initialize cost: %lldms\n", static_cast<long long>(ms));
    }
    return r;
}

Renderer::~Renderer() = default;

Result<std::shared_ptr<Renderer>> Renderer::Fork()
{
    if (!m_ready.load()) {
        return Error("renderer instance is not ready", ErrorKind::Invalid);
    }
    Result<std::shared_ptr<browser::Browser>> tab;
    int generation = 0;
    {
        // The tab and the generation are taken under one lock. Otherwise a browser replaced in
        // between could pair an old tab with the new number, and Revive would not see that the tab
        // is stale.
        std::lock_guard lock(m_shared->Lock);
        tab = m_shared->Proc->NewBrowser();
        generation = m_shared->Generation;
    }
    if (!tab.Ok()) {
        return tab.error;
    }
    std::shared_ptr<Renderer> r(new Renderer());
    r->m_opts = m_opts;
    r->m_shared = m_shared;
    r->m_server = m_server->Fork();
    r->m_tab = tab.value;
    r->m_generation = generation;
    r->m_started.store(true);
    r->m_ready.store(m_ready.load());
    return r;
}

void Renderer::SetBrowserExitHandler(std::function<void()> handler)
{
    if (m_shared && m_shared->Proc) {
        std::lock_guard lock(m_shared->Lock);
        // Stored as well as installed, because the handler set on the present browser process is
        // not carried over to a later one.
        m_shared->ExitHandler = handler;
        m_shared->Proc->SetExitHandler(std::move(handler));
    }
}

// Brings back a browser or tab that has gone. The callers hold the task mutex, so no task is using
// m_tab while it is replaced.
void Renderer::Revive()
{
    if (!m_started.load() || !m_shared) {
        return;
    }
    {
        std::lock_guard lock(m_shared->Lock);
        // Once one handle has terminated the shared browser, its absence is intended and it is not
        // started again.
        if (m_shared->Terminated) {
            return;
        }
        // The first handle to find the browser gone starts the new one and raises Generation, say
        // from 0 to 1. Another handle, still at 0, then finds a ready browser and just opens its
        // own tab below.
        if (!m_shared->Proc->IsReady()) {
            debugPrint("The browser exited; starting a new one.");
            auto proc = browser::NewBrowserProc(m_opts.BrowserOptions);
            if (!proc.Ok()) {
                debugPrint("The new browser did not start: " + proc.error.Text());
                // m_ready is left for CheckReadiness, which runs next in both callers and finds
                // the old browser not ready.
                return;
            }
            m_shared->Proc = proc.value;
            ++m_shared->Generation;
            if (m_shared->ExitHandler) {
                m_shared->Proc->SetExitHandler(m_shared->ExitHandler);
            }
        }
        if (m_generation != m_shared->Generation) {
            auto tab = m_shared->Proc->NewBrowser();
            if (!tab.Ok()) {
                return;
            }
            m_tab = tab.value;
            // The new tab holds no typeset document, so LoadHelper must load one.
            m_pageReusable = false;
            m_generation = m_shared->Generation;
            // CheckReadiness may have cleared the flag when the old browser went, and it does not
            // set it again itself.
            m_ready.store(true);
            return;
        }
    }
    if (m_tab && m_tab->Crashed()) {
        debugPrint("The tab's page crashed; opening a new one.");
        RecoverTab();
    }
}

void Renderer::debugPrint(const std::string& text) const
{
    if (!m_opts.Debug) {
        return;
    }
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    std::printf("[ZMRv2][%s] %s\n", now.toStdString().c_str(), text.c_str());
}

bool Renderer::Lock()
{
    // Does not wait: a second task on the same renderer is refused, not queued.
    const bool taken = m_taskMu.try_lock();
    if (taken && m_opts.Debug) {
        std::printf("======\nRenderer Mutex Locked\n------\n%s\n======\n", "");
    }
    return taken;
}

void Renderer::Unlock()
{
    m_taskMu.unlock();
    if (m_opts.Debug) {
        std::printf("======\nRenderer Mutex Released\n------\n%s======\n", "");
    }
}

// Can clear m_ready but does not set it; getting ready again is up to Revive, which therefore has
// to run first.
void Renderer::CheckReadiness()
{
    // The server's end error is shared by every handle, so a fork notices a stopped server too.
    if (m_server && m_server->ServeError()) {
        m_ready.store(false);
    }
    if (m_shared) {
        std::lock_guard lock(m_shared->Lock);
        if (m_shared->Proc && !m_shared->Proc->IsReady()) {
            m_ready.store(false);
        }
    }
}

bool Renderer::IsReady()
{
    CheckReadiness();
    return m_ready.load();
}

// Time for one call to the tab: what is left until the deadline plus the margin. The page settles
// its promise at the deadline, so the call must last a little longer to receive that answer. With
// 2 s left and a margin of 1 s the call gets 3 s; after the deadline it still gets the margin.
milliseconds Renderer::CallTimeout(Clock::time_point deadline) const
{
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return std::max(left, milliseconds(0)) + m_opts.CallMargin;
}

// The document is gone after a reopening, so the reuse mark is cleared before anything else.
void Renderer::RecoverTab()
{
    m_pageReusable = false;
    if (m_tab) {
        m_tab->Reopen();
    }
}

Result<std::unique_ptr<RenderTask>> Renderer::CreateRenderTask(RenderOptions opts)
{
    // The mutex taken here stays locked when the task is returned, and the task's Release unlocks
    // it. Until the task exists, the error returns have to unlock by hand.
    if (!Lock()) {
        return Error("renderer is already in use, release the old RenderTask before creating a newer",
                     ErrorKind::Refused);
    }
    Revive();
    CheckReadiness();
    if (!m_ready.load()) {
        Unlock();
        return Error("renderer is not ready", ErrorKind::Invalid);
    }
    // Validate.
    if (!opts.InputDict && opts.InputDictByte.empty()) {
        Unlock();
        return Error("input dict is empty", ErrorKind::Invalid);
    }
    if (opts.InpaintedImage.isNull()) {
        Unlock();
        return Error("inpainted image is empty", ErrorKind::Invalid);
    }
    // A dictionary given as an object wins; the JSON bytes are decoded only without one.
    if (!opts.InputDict) {
        auto decoded = webserver::NewInputDictFromJson(opts.InputDictByte);
        if (!decoded.Ok()) {
            Unlock();
            return Error("decode input dict fail, error: " + decoded.error.Text(), ErrorKind::Invalid);
        }
        opts.InputDict = std::move(decoded.value);
    }
    if (opts.FillContainerPolicy.empty()) {
        opts.FillContainerPolicy = "disabled";
    }
    std::unique_ptr<RenderTask> task(new RenderTask());
    task->m_renderer = this;
    // Keeps the renderer alive as long as the task, which uses it through a plain pointer.
    // shared_from_this needs a renderer owned by a shared_ptr, as NewRenderer and Fork provide.
    task->m_keep = shared_from_this();
    // Drawing happens on the task's own image, so the caller's inpainted image is not changed.
    task->m_canvas = opts.InpaintedImage.convertToFormat(QImage::Format_ARGB32);
    task->m_opts = std::move(opts);
    task->m_status = Created;
    const webserver::RenderInputDict dict = *task->m_opts.InputDict;
    if (Error err = task->LoadInputDict(nullptr, &dict)) {
        // The task answers for the mutex by now, so Release is used here instead of Unlock;
        // calling both would unlock twice.
        task->Release();
        return err;
    }
    return task;
}

Result<QImage> Renderer::Render(RenderOptions opts)
{
    if (!m_ready.load()) {
        return Error("renderer is not ready", ErrorKind::Invalid);
    }
    auto made = CreateRenderTask(std::move(opts));
    if (!made.Ok()) {
        return made.error;
    }
    std::unique_ptr<RenderTask> task = std::move(made.value);
    const auto& blocks = task->m_opts.InputDict->TextBlockList;
    // With no text to draw the result is the inpainted image itself, and the tab is not used at
    // all.
    if (!blocks || blocks->empty()) {
        QImage canvas = task->m_canvas;
        task->Release();
        return canvas;
    }
    Error err = task->LoadHelper();
    if (!err) {
        err = task->LoadCapture();
    }
    if (!err) {
        err = task->DrawCanvas();
    }
    QImage out;
    if (!err) {
        if (task->m_status == CanvasDrawn && !task->m_renderedImage.isNull()) {
            out = task->m_renderedImage;
        } else {
            err = Error("render is not finished yet");
        }
    }
    // Released on success and failure alike before returning, so the renderer can take the next
    // task at once.
    task->Release();
    if (err) {
        return err;
    }
    return out;
}

Result<bool> Renderer::CheckFont(const std::string& fontFile)
{
    if (!Lock()) {
        return {false, Error("renderer is already in use, do not use it in parallel", ErrorKind::Refused)};
    }
    // Unlocks on each of the many returns below.
    struct Unlocker {
        Renderer* R;
        ~Unlocker() { R->Unlock(); }
    } unlocker{this};
    Revive();
    CheckReadiness();
    if (!m_ready.load()) {
        return {false, Error("renderer is not ready", ErrorKind::Invalid)};
    }
    // The tab is about to leave the typesetting page, so the next LoadHelper must not try to
    // typeset in place.
    m_pageReusable = false;
    // The family name must match the one asked for in document.fonts.check below.
    m_server->SetDemoPageData({"custom-font", "fonts/" + fontFile});
    const auto deadline = Clock::now() + m_opts.JavaScriptExecutionTimeout;
    // A time-out means that the tab may hang, so it is reopened; other errors are passed on with
    // the tab left alone.
    auto timedOut = [&](const Error& err) {
        if (err.Kind() == ErrorKind::Timeout) {
            RecoverTab();
        }
        return Result<bool>{false, err};
    };
    if (auto r = m_tab->Run("Network.setCacheDisabled", browser::Json{{"cacheDisabled", true}},
                            CallTimeout(deadline));
        !r.Ok()) {
        return timedOut(r.error);
    }
    if (Error err = m_tab->Navigate(m_server->DemoPageURL(), CallTimeout(deadline))) {
        return timedOut(err.Kind() == ErrorKind::Timeout ? err
                                                         : err.WithText("page load error " + err.Text()));
    }
    // The font-ready poll ends with the page's time (a tab that went answers every poll with an
    // error).
    for (;;) {
        auto ready = m_tab->Evaluate("window.AllFontsReady", CallTimeout(deadline));
        if (ready.Ok()) {
            break;
        }
        if (ready.error.Kind() == ErrorKind::Timeout || ready.error.Kind() == ErrorKind::Cancelled ||
            Clock::now() > deadline) {
            return timedOut(ready.error);
        }
        std::this_thread::sleep_for(kPollPause);
    }
    auto check = m_tab->Evaluate("document.fonts.check('12px custom-font')", CallTimeout(deadline));
    if (!check.Ok()) {
        return timedOut(check.error);
    }
    // An answer that is not a boolean counts as false.
    const bool ok = check.value.is_boolean() && check.value.get<bool>();
    // The cache is switched on again for later renders. If that fails, the error is returned in
    // place of the font's result.
    if (auto r = m_tab->Run("Network.setCacheDisabled", browser::Json{{"cacheDisabled", false}},
                            CallTimeout(deadline));
        !r.Ok()) {
        return timedOut(r.error);
    }
    return ok;
}

// Ends the shared browser and server for the other handles too, whether called on the first
// renderer or on a fork.
void Renderer::Terminate()
{
    // Does not wait for a running task; cancelling the tab below is what reaches it. The result is
    // kept because a mutex held by a task must be unlocked by that task.
    const bool took = m_taskMu.try_lock();
    m_ready.store(false);
    m_started.store(false);
    if (m_tab) {
        m_tab->Cancel();
    }
    std::shared_ptr<browser::BrowserProc> proc;
    std::shared_ptr<webserver::RendererWebServer> server;
    {
        // The first handle to get here takes both objects; a later one finds Terminated set and
        // stops nothing but its own tab. They are stopped after the lock is released, so other
        // handles are not held up by the shutdown.
        std::lock_guard lock(m_shared->Lock);
        if (!m_shared->Terminated) {
            m_shared->Terminated = true;
            proc = m_shared->Proc;
            server = m_shared->Server;
        }
    }
    if (proc) {
        proc->Cancel();
    }
    if (server) {
        server->Shutdown(milliseconds(1000));
    }
    if (took) {
        m_taskMu.unlock();
    }
}

// ---- RenderTask ----------------------------------------------------------------------------

RenderTask::~RenderTask()
{
    Release();
}

// Can be called repeatedly, and the destructor calls it too: the status makes sure that the mutex
// is unlocked once.
void RenderTask::Release()
{
    if (m_status != Released && m_renderer != nullptr) {
        m_status = Released;
        m_renderer->Unlock();
    }
    if (m_renderer != nullptr) {
        m_renderer->debugPrint("Render Task has been released.");
    }
}

// Takes the record from dict if given, otherwise from the JSON text. It can be called again on a
// task to replace its input.
Error RenderTask::LoadInputDict(const std::string* json, const webserver::RenderInputDict* dict)
{
    if (m_status == Released) {
        return Error("task is already released", ErrorKind::Invalid);
    }
    m_renderer->debugPrint("Loading new input dict manually.");
    webserver::RenderInputDict record;
    if (dict != nullptr) {
        record = *dict;
    } else if (json == nullptr) {
        return Error("inputDict and inputDictBytes cannot be nil at the same time", ErrorKind::Invalid);
    } else {
        auto decoded = webserver::NewInputDictFromJson(*json);
        if (!decoded.Ok()) {
            return decoded.error;
        }
        record = std::move(decoded.value);
    }
    // Checked before anything is stored, because the sizes and areas below are computed from the
    // four corners.
    for (const TextBlock& b : record.TextBlockList.value_or(std::vector<TextBlock>{})) {
        if (!b.BlockCoordinate.Complete()) {
            return Error("block_coordinate must hold four corners of two numbers", ErrorKind::Invalid);
        }
    }
    // The server gets the record first; if it refuses, the task keeps its former input.
    if (Error err = m_renderer->m_server->SetInputDict(&record)) {
        return err;
    }
    m_opts.InputDict = std::move(record);
    m_renderer->debugPrint("Succ load new input dict.");
    const auto& blocks = m_opts.InputDict->TextBlockList.value_or(std::vector<TextBlock>{});
    if (m_opts.RenderMode == RenderModeBlock) {
        m_capture = blockModeGetCaptureSize(blocks);
    } else if (m_opts.RenderMode == RenderModeEntirePage) {
        // For an entire page the capture has the size of the inpainted image, so block coordinates
        // can be used in it unchanged.
        m_capture = {m_opts.InpaintedImage.width(), m_opts.InpaintedImage.height(), false};
    } else {
        return Error("render mode selected is not supported yet", ErrorKind::Invalid);
    }
    m_textAreas = generateTextAreas(blocks, m_opts.RenderMode, m_capture.Vertical);
    m_renderer->debugPrint("Succ recalculate captureSize.");
    // A reload sets the status back, so LoadHelper and LoadCapture must run again before
    // DrawCanvas accepts the task.
    m_status = InputLoaded;
    return {};
}

Error RenderTask::LoadHelper()
{
    if (m_status < InputLoaded) {
        return Error("input dict is not loaded", ErrorKind::Invalid);
    }
    Renderer& r = *m_renderer;
    r.debugPrint("Loading new render helper manually.");
    const std::string url = r.m_server->GenerateRenderHelperURL(
        m_opts.RenderMode, m_opts.FillContainerPolicy, !m_opts.DisableFontSelector,
        r.m_opts.BrowserOptions.Debug, m_capture.Vertical, m_capture.Width, m_capture.Height);
    // One deadline covers the whole method: the viewport, the attempt in place and the fresh load
    // share the same time.
    const auto deadline = Clock::now() + r.m_opts.JavaScriptExecutionTimeout;
    auto stuck = [&] {
        r.RecoverTab();
        return Error(kTimeoutText, ErrorKind::Timeout);
    };
    // The viewport holds the whole drawing area (and never less than the browser's own 800 x 600),
    // so the page is laid out and painted at the size of its capture and the capture has no
    // larger page to lay out and paint first.
    if (Error err = r.m_tab->SetViewport(std::max(m_capture.Width, 800), std::max(m_capture.Height, 600),
                                         r.CallTimeout(deadline))) {
        return LoadError(err, stuck);
    }
    // The document of the page before, when it ended well, typesets this input in place: its
    // fonts stay decoded and nothing is loaded but the input. A document that is not ours or
    // not in a known state answers false, and a page that fails there is loaded afresh, so the
    // error is the one a fresh load reports.
    Result<browser::Json> details;
    bool done = false;
    // exchange clears the mark even if a later condition fails, so a return on the way leaves the
    // page marked unusable; it is set again at the end of a good run. GivenInput comes last
    // because it serialises the whole input.
    if (std::string given; std::exchange(r.m_pageReusable, false) && r.m_pageUses < kPageUses &&
                           GivenInput(*r.m_server, given)) {
        // The query with its question mark, so a URL ending in "page?a=1" gives "?a=1". The URL
        // must contain one, since substr throws when find returns npos.
        const std::string search = url.substr(url.find('?'));
        details =
            r.m_tab->Await("(function () { if (typeof window.typesetAgain !== 'function' || "
                           "window.typesetAgain(" +
                               browser::Json(search).dump() + ", " + given +
                               ") !== true) { return false; } return " + WaitForThePage(deadline) + "; })()",
                           r.CallTimeout(deadline));
        const ErrorKind kind = details.error.Kind();
        // Decides whether the attempt in place is final. A box is, and so are an undefined value,
        // a lost or stuck tab and a passed deadline, where a fresh load would not help. The
        // boolean false, a string with error details or another error leads to a fresh load.
        done = Clock::now() > deadline || kind == ErrorKind::Timeout || kind == ErrorKind::Cancelled ||
               (!details.Ok() && details.error.Text() == kUndefinedText) ||
               (details.Ok() && !details.value.is_boolean() && !details.value.is_string());
        if (!done) {
            r.debugPrint(details.Ok() && details.value.is_boolean()
                             ? "The page is loaded afresh."
                             : "The page failed in place; loaded afresh.");
        }
    }
    // A fresh load counts as the first use. After 99 further pages the count is 100, the
    // comparison with kPageUses fails and the next page is loaded afresh.
    r.m_pageUses = done ? r.m_pageUses + 1 : 1;
    if (!done) {
        if (Error err = r.m_tab->Navigate(url, r.CallTimeout(deadline))) {
            return LoadError(err, stuck);
        }
        // One call that the page answers when it is done, or at the deadline, with its error
        // details or the box of its drawing area. A call that fails otherwise, before the
        // deadline, is made again.
        for (;;) {
            // The script is built again in each round, so its waiting time shrinks with what is
            // left.
            details = r.m_tab->Await(WaitForThePage(deadline), r.CallTimeout(deadline));
            if (details.Ok() || details.error.Kind() == ErrorKind::Timeout ||
                details.error.Kind() == ErrorKind::Cancelled || details.error.Text() == kUndefinedText ||
                Clock::now() > deadline) {
                break;
            }
            std::this_thread::sleep_for(kPollPause);
        }
    }
    std::string text;
    // A box from an earlier load must not survive, as CaptureOnce would photograph that place.
    m_area.reset();
    if (details.Ok()) {
        // A value that is no box is taken as the page's error details.
        m_area = browser::BoxFromJson(details.value);
        text = m_area ? std::string() : JsTextOf(details.value);
    } else if (details.error.Kind() == ErrorKind::Timeout) {
        return stuck();
    } else if (details.error.Kind() == ErrorKind::Cancelled) {
        return details.error;
    } else if (details.error.Text() != kUndefinedText && Clock::now() <= deadline) {
        return details.error;
    }
    // Reached with a box, with error details, with an undefined value or after the deadline. Error
    // details go first, so a page that reported a failure is not described as a time-out. An
    // undefined value in time counts as success without a box, and CaptureOnce then locates the
    // drawing area by its selector.
    if (!text.empty()) {
        return Error("error occurs inside JavaScript Runtime: " + text);
    }
    if (Clock::now() > deadline) {
        if (r.m_opts.Debug) {
            auto state = r.m_tab->Evaluate(
                "JSON.stringify({tasks: window.task_num, done: window.AllOperationsCompleted, "
                "fonts: window.AllFontsReady, rects: window.textRects})",
                r.m_opts.CallMargin);
            r.debugPrint("Page state at the time-out: " +
                         (state.Ok() ? JsTextOf(state.value) : state.error.Text()));
        }
        // Leaves the unfinished page, so its scripts do not go on working in the tab. The outcome
        // is ignored because the time-out is reported either way.
        r.m_tab->Navigate("about:blank", r.m_opts.CallMargin);
        return Error(kTimeoutText, ErrorKind::Timeout);
    }
    r.debugPrint("Succ load new render helper.");
    r.m_pageReusable = true;
    m_status = HelperLoaded;
    return {};
}

// Reads the rectangles that the page recorded while typesetting, so it needs a loaded helper but
// no capture.
Result<std::vector<TextRect>> RenderTask::GetTextRects()
{
    if (m_status < HelperLoaded) {
        return Error("helper is not loaded", ErrorKind::Invalid);
    }
    Renderer& r = *m_renderer;
    r.debugPrint("Fetching TextRects...");
    auto text = r.m_tab->Evaluate("JSON.stringify(window.textRects)", r.m_opts.CallMargin);
    const std::string json = text.Ok() ? JsTextOf(text.value) : std::string();
    // No text and an empty list both give an empty result, with the error of the evaluation if
    // there was one; the caller must check it to tell "no rectangles" from "not readable".
    if (json.empty() || json == "[]") {
        return {std::vector<TextRect>{}, text.error};
    }
    std::vector<TextRect> rects;
    try {
        for (const auto& j : browser::Json::parse(json)) {
            TextRect t;
            // A missing key gives the default, while a value of the wrong type throws and ends in
            // the decode error below.
            t.X = j.value("x", 0.0);
            t.Y = j.value("y", 0.0);
            t.Top = j.value("top", 0.0);
            t.Bottom = j.value("bottom", 0.0);
            t.Left = j.value("left", 0.0);
            t.Right = j.value("right", 0.0);
            t.Height = j.value("height", 0.0);
            t.Width = j.value("width", 0.0);
            t.ContainerId = j.value("container_id", std::string());
            t.ParagraphId = j.value("paragraph_id", std::string());
            t.TextSize = j.value("text_size", 0.0);
            rects.push_back(std::move(t));
        }
    } catch (const std::exception& e) {
        return Error(e.what(), ErrorKind::Decode);
    }
    r.debugPrint("Succ fetch TextRects.");
    return rects;
}

Result<QImage> RenderTask::CaptureOnce()
{
    Renderer& r = *m_renderer;
    ++m_captures;
    // The drawing area's box comes with the page's answer; it is measured only when it did not.
    const auto timeout = r.m_opts.JavaScriptExecutionTimeout + r.m_opts.CallMargin;
    // A box without a positive width and height is not used either; the drawing area is then found
    // by its selector.
    auto png = m_area && m_area->Width > 0 && m_area->Height > 0
                   ? r.m_tab->ScreenshotBox(*m_area, 1, timeout)
                   : r.m_tab->ScreenshotScale("#source", 1, timeout);
    if (!png.Ok()) {
        if (png.error.Kind() == ErrorKind::Timeout) {
            r.RecoverTab();
        }
        return png.error;
    }
    QImage image = DecodeCapture(png.value);
    if (image.isNull()) {
        return Error("png: invalid format", ErrorKind::Decode);
    }
    // The text areas are coordinates in an image of exactly the layout's size, so a capture of
    // another size is scaled to it before it is examined or drawn.
    if (image.width() != m_capture.Width || image.height() != m_capture.Height) {
        image = ResizeLanczos3(image, m_capture.Width, m_capture.Height);
    }
    return image;
}

Error RenderTask::LoadCapture()
{
    if (m_status < HelperLoaded) {
        return Error("render helper is not loaded", ErrorKind::Invalid);
    }
    Renderer& r = *m_renderer;
    r.debugPrint("Loading capture...");
    // The page is used again only after a task that got its capture.
    const bool reusable = std::exchange(r.m_pageReusable, false);
    auto shot = CaptureOnce();
    if (!shot.Ok()) {
        return shot.error;
    }
    r.debugPrint("Succ finish first-time capture.");
    r.debugPrint("Succ decode first-time capture.");
    QImage image = std::move(shot.value);
    // Captures image by reference, so a later call tests the newest capture. One blank area is
    // enough to ask for another.
    auto anyBlank = [&] {
        return std::any_of(m_textAreas.begin(), m_textAreas.end(),
                           [&](const IntRect& a) { return areaIsBlank(image, a); });
    };
    int retries = 0;
    bool blank = anyBlank();
    // With MaxRetryAttemptNum at 5 there are up to 6 captures in all. The page is not loaded again
    // between them.
    while (blank && retries < r.m_opts.MaxRetryAttemptNum) {
        ++retries;
        r.debugPrint("Capture is blank, retry attempts (" + std::to_string(retries) + "/" +
                     std::to_string(r.m_opts.MaxRetryAttemptNum) + ").");
        auto again = CaptureOnce();
        if (!again.Ok()) {
            return again.error;
        }
        image = std::move(again.value);
        blank = anyBlank();
    }
    // A blank area may come from a script error, so the page's error details are asked for first
    // and reported if present.
    if (blank) {
        auto details = r.m_tab->Evaluate("window.errorDetailsJSON", r.m_opts.CallMargin, true);
        const std::string text = details.Ok() ? JsTextOf(details.value) : std::string();
        if (!text.empty()) {
            return Error("error occurs inside JavaScript Runtime: " + text);
        }
        // With another CaptureBehavior the blank capture is accepted as it is, for instance when a
        // block has no visible text.
        if (r.m_opts.CaptureBehavior == 0) {
            return Error("max capture retry attempt exceeded");
        }
    }
    r.debugPrint("Succ load capture.");
    r.m_pageReusable = reusable;
    m_captureImage = std::move(image);
    m_status = CaptureLoaded;
    return {};
}

Error RenderTask::DrawCanvas()
{
    if (m_status <= HelperLoaded || m_captureImage.isNull()) {
        return Error("capture is not loaded", ErrorKind::Invalid);
    }
    const auto& blocks = m_opts.InputDict->TextBlockList.value_or(std::vector<TextBlock>{});
    // Areas and blocks are paired by index below, so the lists must have the same length.
    if (m_textAreas.size() != blocks.size()) {
        return Error("num of textarea and textblock mismatched", ErrorKind::Invalid);
    }
    m_renderer->debugPrint("Drawing canvas...");
    {
        // The painter lives in a block of its own so that it has finished with m_canvas before the
        // image is copied.
        QPainter painter(&m_canvas);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        for (size_t i = 0; i < blocks.size(); ++i) {
            // Position and size on the canvas come from the block, the place in the capture from
            // its area. A block from (50, 200) to (150, 240) whose area starts at (0, 40) gets the
            // 100 x 40 pixels from there, unscaled. Transparent pixels leave the canvas visible,
            // and where blocks overlap the later one lies on top.
            const IntRect dest = ToIntRect(blocks[i].BlockCoordinate);
            const IntRect& area = m_textAreas[i];
            painter.drawImage(QPoint(dest.X0, dest.Y0), m_captureImage,
                              QRect(area.X0, area.Y0, dest.Width(), dest.Height()));
        }
    }
    m_renderer->debugPrint("Succ draw canvas.");
    m_renderedImage = m_canvas;
    m_status = CanvasDrawn;
    return {};
}

} // namespace tolvi::rdrv2
