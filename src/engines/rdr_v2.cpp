/*
 * Renders manga pages and checks or repairs fonts with one batch renderer and two forks of it.
 * RunRdrV2 builds this set, stores it in g_set under g_lock and only then raises RdrV2Ready; the
 * render functions test that flag, copy the set and work outside the lock on their own shared
 * pointers. RdrV2 renders in one call, but hands pages that have a block with a non-zero Direction
 * to StepBreakdownRdrV2, which measures the laid-out text, enlarges boxes that are too small and
 * lays the page out again. Both change the caller's request. Font names go through a cache with
 * its own lock.
 */
#include "engines/rdr_v2.h"

#include "api/zelquorn_manga.h"
#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/file_utils.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "core/model/language_tables.h"
#include "core/platform/program_path.h"
#include "engines/engine_ui.h"
#include "engines/offline.h"
#include "engines/renderer/renderer.h"
#include "image/image_utils.h"

#include <QImage>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace tolvi {

// Raised as the last step before the started hook and lowered by the browser exit handler.
// Rendering returns an error while it is false.
std::atomic<bool> RdrV2Ready{false};
// Raised for the length of one RdrV2FixFont call; a scope guard lowers it on the error returns
// too.
std::atomic<bool> RdrV2FontFixing{false};

namespace offline {

namespace {

namespace fs = std::filesystem;
using rdrv2::Renderer;
using rdrv2::webserver::Coordinate;
using rdrv2::webserver::OrderedJson;
using rdrv2::webserver::RenderInputDict;
using rdrv2::webserver::TextBlock;
using std::chrono::milliseconds;

// The closing slash matters: FontRelative cuts right after it and RdrV2FixFont puts names directly
// behind it.
constexpr const char* kFontFolder = "rdr/fonts/";
constexpr const char* kNotReady = "未启用或未准备就绪";

// Empty pointers until a start succeeds. It is copied as a whole, so a renderer in use stays alive
// as an object even when RunRdrV2 takes the set out of g_set.
struct RendererSet {
    std::shared_ptr<Renderer> BatchRenderer;
    std::shared_ptr<Renderer> EditRenderer;
    std::shared_ptr<Renderer> FontCheckRenderer;
};

std::mutex g_lock; // guards the fields below
RendererSet g_set;
std::function<void()> g_startedHook;
milliseconds g_jsTimeout{0};
milliseconds g_callMargin{5000};
// Atomic and outside g_lock, so an overlapping start can leave at once instead of blocking.
std::atomic<bool> g_starting{false};

// Guards g_fontCache only; the folder scan runs without it.
std::mutex g_fontLock;
// Maps a path below the font folder without its extension to the same path with it, for instance
// "a/b" to "a/b.ttf".
std::map<std::string, std::string> g_fontCache;

RendererSet Set()
{
    std::lock_guard lock(g_lock);
    return g_set;
}

std::shared_ptr<Renderer> SlotRenderer(int slot)
{
    // Slot 2 is the edit renderer and every other number means the batch renderer. The result is
    // null while no set is stored.
    const RendererSet set = Set();
    return slot == 2 ? set.EditRenderer : set.BatchRenderer;
}

void OfflineRDRLog(const std::string& line)
{
    EngineLogWrite(EngineLog::RDR, line);
}

// A render error goes to the log window's renderer view and the renderer log.
void ReportRenderError(const Error& err)
{
    Ui()->AppendLog(EngineLog::RDR, err.Text());
    OfflineRDRLog("[error] " + err.Text());
}

// The caller's copy of a render error: its first line. A script failure carries its whole trace,
// which the logs above keep; the workbench shows one line per page.
Error FirstLine(const Error& err)
{
    const std::string& text = err.Text();
    const size_t end = text.find('\n');
    // A text without a line end is returned as the same error. A cut one keeps its kind and HTTP
    // status, so callers can still branch on them.
    return end == std::string::npos ? err : Error(text.substr(0, end), err.Kind(), err.HttpStatus());
}

std::string LowerExtension(const std::string& path)
{
    std::string ext = fs::path(path).extension().string();
    // The unsigned char parameter is needed because std::tolower is undefined for negative values,
    // which plain char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The name relative to the font folder: "rdr/fonts/" and what precedes it dropped.
std::string FontRelative(const std::string& fontFile)
{
    // "/x/rdr/fonts/a/b.ttf" gives "a/b.ttf"; a name without the folder is returned unchanged.
    const size_t at = fontFile.find(kFontFolder);
    return at == std::string::npos ? fontFile : fontFile.substr(at + std::string(kFontFolder).size());
}

std::array<int, 3> Colour(const std::vector<int>& rgb)
{
    // A colour that does not have exactly three channels becomes black, an empty one included.
    if (rgb.size() != 3) {
        return {0, 0, 0};
    }
    return {rgb[0], rgb[1], rgb[2]};
}

// A block outline as its rectangle, so every part of the renderer reads the same box.
Result<Coordinate> Normalised(const MangaTextBlockCoordinate& c)
{
    // The corners run clockwise from the upper left. Completeness is tested before ToRect.
    Coordinate out{c.UpperLeft, c.UpperRight, c.LowerRight, c.LowerLeft};
    if (!out.Complete()) {
        return Error("block_coordinate must hold four corners of two numbers", ErrorKind::Invalid);
    }
    // Only two x and two y values survive, so the sides are parallel to the axes.
    // StepBreakdownRdrV2 relies on this when it takes LowerRight minus UpperLeft as width and
    // height.
    const auto r = out.ToRect();
    return Coordinate{{r.X0, r.Y0}, {r.X1, r.Y0}, {r.X1, r.Y1}, {r.X0, r.Y1}};
}

// Writes the rectangle of each block back into the request, so both sides start from the same box.
// Blocks keep their order and none is skipped, which lets StepBreakdownRdrV2 use one index for
// both lists. When a later block is invalid, the earlier ones have already been rewritten.
Result<RenderInputDict> BuildInput(MangaRdrRequest& request)
{
    RenderInputDict dict;
    std::vector<TextBlock> blocks;
    for (MangaTextBlock& m : request.TextBlock) {
        auto box = Normalised(m.BlockCoordinate);
        if (!box.Ok()) {
            return box.error;
        }
        const Coordinate& c = box.value;
        m.BlockCoordinate = {c.UpperLeft, c.UpperRight, c.LowerRight, c.LowerLeft};
        TextBlock b;
        b.BlockCoordinate = c;
        // Line outlines are copied as they are; only the block's own box is turned into a
        // rectangle.
        std::vector<Coordinate> lines;
        for (const MangaTextBlockCoordinate& l : m.Coordinate) {
            lines.push_back({l.UpperLeft, l.UpperRight, l.LowerRight, l.LowerLeft});
        }
        b.CoordinateList = std::move(lines);
        b.IsVertical = m.IsVertical;
        b.Direction = m.Direction;
        b.Texts = m.Texts;
        b.TextSize = m.TextSize;
        b.ForegroundColor = Colour(m.ForegroundColor);
        b.BackgroundColor = Colour(m.BackgroundColor);
        b.ShadowSize = m.ShadowSize;
        b.LetterSpacing = m.LetterSpacing;
        b.LineHeight = m.LineHeight;
        b.FontWeight = m.FontWeight;
        b.LayoutMethod = {m.LayoutMethodVer, m.LayoutMethodHor};
        blocks.push_back(std::move(b));
    }
    dict.TextBlockList = std::move(blocks);
    dict.TranslatedText = request.TranslatedText;
    // Set explicitly so that a request without selectors still yields an empty array rather than
    // null.
    dict.FontSelector = OrderedJson::array();
    for (const MangaFontSelectorEntry& entry : request.FontSelector) {
        OrderedJson fonts = OrderedJson::object();
        for (const std::string& font : entry.Fonts) {
            // The completed names are the keys of an object and the values carry nothing, so two
            // names that complete to the same file become one entry.
            fonts[CompleteFontExt(font)] = nullptr;
        }
        dict.FontSelector.push_back(std::move(fonts));
    }
    if (IsMangaDebug.load()) {
        // The result is ignored: a failed dump does not stop the render. The request's token is
        // not copied into dict, so it is not in the dump.
        WriteFileAtomic("rdr_v2.json", rdrv2::webserver::ToJson(dict).dump(4), 0644);
    }
    return dict;
}

Result<rdrv2::RenderOptions> BuildOptions(MangaRdrRequest& request, const std::string& inpaintedImagePath)
{
    auto dict = BuildInput(request);
    if (!dict.Ok()) {
        return dict.error;
    }
    rdrv2::RenderOptions opts;
    // The blocks are serialised at this point. Later changes to the request do not reach these
    // options, which is why the second pass sends its record through LoadInputDict.
    opts.InputDictByte = rdrv2::webserver::Marshal(dict.value);
    if (!opts.InpaintedImage.load(QString::fromStdString(inpaintedImagePath))) {
        return Error("使用了无效的ipt图: image: unknown format", ErrorKind::Decode);
    }
    // Gives the renderer one pixel layout, four bytes in the order R, G, B, A, whatever format the
    // file had.
    opts.InpaintedImage = opts.InpaintedImage.convertToFormat(QImage::Format_RGBA8888);
    opts.RenderMode = rdrv2::RenderModeBlock;
    return opts;
}

void LogServerError(int slot)
{
    if (auto r = SlotRenderer(slot)) {
        // A renderer may have no web server; that case and a server without an error are both
        // logged as "<nil>".
        const Error err = r->WebServer() ? r->WebServer()->ServeError() : Error();
        OfflineRDRLog(
            std::string(slot == 2 ? "WasmRenderer2.WebServer.Error: " : "WasmRenderer.WebServer.Error: ") +
            (err ? err.Text() : "<nil>"));
    }
}

void TerminateSet(const RendererSet& set)
{
    // A start that failed midway leaves the later members null, so each one is tested.
    for (const auto& r : {set.BatchRenderer, set.EditRenderer, set.FontCheckRenderer}) {
        if (r) {
            r->Terminate();
        }
    }
}

} // namespace

// Compares the first four bytes with the tags allowed for the extension, which includes its dot
// and may be in either case. Shorter data matches no tag, and an unknown extension is refused.
bool FontMagicMatches(const std::string& extension, std::string_view bytes)
{
    std::string ext = extension;
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string_view head = bytes.substr(0, 4);
    // The length must be given: the tag starts with a zero byte, so a view made from the bare
    // literal would be empty and would match an empty file.
    const std::string_view sfnt("\x00\x01\x00\x00", 4);
    if (ext == ".ttf") {
        return head == sfnt || head == "true";
    }
    if (ext == ".otf") {
        // OpenType files carry "OTTO" for CFF outlines and the sfnt version tag for TrueType
        // outlines, so both are accepted.
        return head == "OTTO" || head == sfnt;
    }
    if (ext == ".ttc") {
        return head == "ttcf";
    }
    if (ext == ".woff") {
        return head == "wOFF";
    }
    if (ext == ".woff2") {
        return head == "wOF2";
    }
    return false;
}

void SetRdrV2StartedHook(std::function<void()> hook)
{
    // The hook runs only at the end of a successful RunRdrV2. One set after that start has
    // finished waits for the next start.
    std::lock_guard lock(g_lock);
    g_startedHook = std::move(hook);
}

void SetRdrV2Timeouts(milliseconds javaScript, milliseconds callMargin)
{
    // RunRdrV2 copies both values into its options, so a change takes effect at the next start.
    std::lock_guard lock(g_lock);
    g_jsTimeout = javaScript;
    g_callMargin = callMargin;
}

void ShowInstallRdrV2MsgBox()
{
    Ui()->Offer("文字渲染组件安装提醒", "缺少文字渲染组件, 是否要安装     ", "安装", [] { InstallRdrV2(); },
                {});
}

// Success is also returned when nothing was started: while quitting, when already ready, or while
// another start is under way. A caller that needs the renderer must still look at RdrV2Ready.
Error RunRdrV2()
{
    if (IsQuitting.load() || RdrV2Ready.load()) {
        return {};
    }
    // Two starts that overlap would make two browsers; the later one waits for nothing and leaves.
    if (g_starting.exchange(true)) {
        return {};
    }
    // Declared only after the exchange was won; otherwise a caller that leaves early would clear
    // the flag of the start still running.
    struct Clear {
        ~Clear() { g_starting.store(false); }
    } clear;
    // The set of an earlier start whose browser went away still holds its web server and threads;
    // they end before the new set takes its place.
    RendererSet old;
    {
        std::lock_guard lock(g_lock);
        // Taken out under the lock and ended outside it, so other threads are not held up by
        // Terminate. Until the new set is stored they find null renderers and report that they are
        // not ready.
        old = std::exchange(g_set, RendererSet{});
    }
    TerminateSet(old);
    const LocalYamlConfig local = GlobalLocalYamlConfig.Snapshot();
    rdrv2::CreateRendererOptions opts;
    opts.WebServerOptions.ListenPort = RandomPort();
    opts.WebServerOptions.FontDir = EnginePath(kFontFolder);
    // A bare program name is passed on as it is; a path with a slash is taken through EnginePath.
    opts.BrowserOptions.ExecPath = local.RdrV2CommandPath.find('/') == std::string::npos
                                       ? local.RdrV2CommandPath
                                       : EnginePath(local.RdrV2CommandPath);
    opts.BrowserOptions.Log = [](LogLevel level, const std::string& line) {
        OfflineRDRLog(level == LogLevel::Error ? "[error] " + line : line);
    };
    opts.StartWhileCreated = true;
    opts.CaptureBehavior = 1;
    {
        std::lock_guard lock(g_lock);
        opts.JavaScriptExecutionTimeout = g_jsTimeout;
        opts.CallMargin = g_callMargin;
    }
    if (local.MangaRdrBrowser) {
        opts.Debug = true;
        opts.BrowserOptions.Debug = true;
        opts.BrowserOptions.Visible = true;
    }
    RendererSet set;
    // Captures the local set by reference and so ends whatever had been made by then. g_set stays
    // empty after a failed start. The prefix goes only into the log; the caller gets the plain
    // error.
    auto fail = [&](const Error& err) {
        TerminateSet(set);
        OfflineRDRLog("[error] " + Error::FormatV("运行rdr_v2失败: %v", err.Text()));
        return err;
    };
    auto batch = Renderer::NewRenderer(opts);
    // Stored before the check, so that fail also ends a renderer that came back together with an
    // error.
    set.BatchRenderer = batch.value;
    if (!batch.Ok()) {
        return fail(batch.error);
    }
    auto edit = set.BatchRenderer->Fork();
    if (!edit.Ok()) {
        return fail(edit.error);
    }
    set.EditRenderer = edit.value;
    auto check = set.BatchRenderer->Fork();
    if (!check.Ok()) {
        return fail(check.error);
    }
    set.FontCheckRenderer = check.value;
    // A browser that goes away clears the flag, so the next showing of the workbench starts again.
    set.BatchRenderer->SetBrowserExitHandler([] {
        // The handler uses globals only. Capturing the set would let the batch renderer hold a
        // shared pointer to itself.
        RdrV2Ready.store(false);
        OfflineRDRLog("[error] rdr_v2 browser exited");
    });
    std::function<void()> hook;
    {
        std::lock_guard lock(g_lock);
        // Stored before the flag is raised, so a thread that sees RdrV2Ready finds the renderers
        // in place.
        g_set = set;
        // Copied here and called after the lock is released: g_lock is not recursive, and a hook
        // that reached Set would otherwise deadlock.
        hook = g_startedHook;
    }
    RdrV2Ready.store(true);
    if (hook) {
        hook();
    }
    return {};
}

// Failures come back as one line with the "rdr_v2失败" prefix, and the web server's state is logged
// with each of them. Even a failed call may have changed the boxes in the request.
Error RdrV2(MangaRdrRequest& request, const std::string& inpaintedImagePath, const std::string& outputPath,
            int slot)
{
    auto run = [&]() -> Error {
        if (!RdrV2Ready.load()) {
            return Error(kNotReady, ErrorKind::Invalid);
        }
        if (Error err = IsImageValid(inpaintedImagePath)) {
            return Error(Error::FormatV("使用了无效的ipt图: %v", err.Text()), ErrorKind::Decode);
        }
        if (std::any_of(request.TextBlock.begin(), request.TextBlock.end(),
                        [](const MangaTextBlock& b) { return b.Direction != 0; })) {
            // This path has already reported its error and added its own prefix. Returning
            // directly avoids a second report; the outer prefix is still added below.
            return StepBreakdownRdrV2(request, inpaintedImagePath, outputPath, slot);
        }
        auto opts = BuildOptions(request, inpaintedImagePath);
        if (!opts.Ok()) {
            return opts.error;
        }
        auto renderer = SlotRenderer(slot);
        // The flag and the set are read in two steps. If the browser exits in between and a new
        // start empties the set, the pointer is null although the test above passed.
        if (!renderer) {
            return Error(kNotReady, ErrorKind::Invalid);
        }
        auto image = renderer->Render(std::move(opts.value));
        Error err = image.error;
        if (!err) {
            err = SaveImage(image.value, outputPath);
        }
        // The full text is reported before FirstLine shortens it, since the caller's copy no
        // longer holds the trace.
        if (err) {
            ReportRenderError(err);
        }
        return FirstLine(err);
    };
    Error err = run();
    if (!err) {
        return {};
    }
    err = err.Wrap("rdr_v2失败: %v");
    LogServerError(slot);
    return err;
}

// Lays the page out, measures each text, widens the boxes that are too small, lays out again if
// needed, then captures and draws. Grown boxes and measured text sizes are also written to the
// request, so the caller ends up with the layout that was drawn.
Error StepBreakdownRdrV2(MangaRdrRequest& request, const std::string& inpaintedImagePath,
                         const std::string& outputPath, int slot)
{
    auto run = [&]() -> Error {
        if (!RdrV2Ready.load()) {
            return Error(kNotReady, ErrorKind::Invalid);
        }
        auto opts = BuildOptions(request, inpaintedImagePath);
        if (!opts.Ok()) {
            return opts.error;
        }
        auto renderer = SlotRenderer(slot);
        if (!renderer) {
            return Error(kNotReady, ErrorKind::Invalid);
        }
        auto made = renderer->CreateRenderTask(std::move(opts.value));
        if (!made.Ok()) {
            return made.error;
        }
        std::unique_ptr<rdrv2::RenderTask> task = std::move(made.value);
        if (Error err = task->LoadHelper()) {
            return err;
        }
        auto rects = task->GetTextRects();
        if (!rects.Ok()) {
            return rects.error;
        }
        // The decoded record carries the defaults of the first pass, so the second pass lays the
        // blocks out the same way but for the grown boxes.
        RenderInputDict record = task->InputDict();
        auto& blocks = *record.TextBlockList;
        bool grew = false;
        for (const rdrv2::TextRect& rect : rects.value) {
            // Matched by the container's id: the page lists the blocks in the order they finished.
            const std::string prefix = "container-";
            if (rect.ContainerId.rfind(prefix, 0) != 0) {
                continue;
            }
            // "container-3" stands for index 3 in both lists.
            const size_t i =
                static_cast<size_t>(std::strtoul(rect.ContainerId.c_str() + prefix.size(), nullptr, 10));
            // The id comes from the page, so the index is checked against both lists before use.
            if (i >= blocks.size() || i >= request.TextBlock.size()) {
                continue;
            }
            Coordinate& c = blocks[i].BlockCoordinate;
            MangaTextBlock& mine = request.TextBlock[i];
            // Positive when the text is larger than its box: text 130 wide in a box 100 wide gives
            // 30. Zero or less leaves that axis alone.
            const double across = (rect.Right - rect.Left) - (c.LowerRight[0] - c.UpperLeft[0]);
            const double down = (rect.Bottom - rect.Top) - (c.LowerRight[1] - c.UpperLeft[1]);
            // Moves the block's corners out by g on both sides, across (axis 0) or down (axis 1).
            const auto grow = [](auto& k, size_t axis, int g) {
                // Generic because the renderer's record and the request use different coordinate
                // types. On axis 0 the two left corners move left and the two right ones move
                // right; on axis 1 the upper pair moves up and the lower pair down.
                k.UpperLeft[axis] -= g;
                (axis == 0 ? k.LowerLeft : k.UpperRight)[axis] -= g;
                (axis == 0 ? k.UpperRight : k.LowerLeft)[axis] += g;
                k.LowerRight[axis] += g;
            };
            for (const auto& [axis, shortBy] : {std::pair<size_t, double>{0, across}, {1, down}}) {
                if (shortBy <= 0) {
                    continue;
                }
                // Half the shortage plus one, cut to an integer. A shortage of 30 gives 16 on each
                // side, 32 in all; 0.4 gives 1, so 2 in all. The gain thus always exceeds the
                // shortage, by at most 2, and the box keeps its centre.
                const int g = static_cast<int>(shortBy * 0.5 + 1);
                grow(c, axis, g);
                grow(mine.BlockCoordinate, axis, g);
                blocks[i].TextSize = rect.TextSize;
                // The request holds an integer size, so a measured 23.8 becomes 23.
                mine.TextSize = static_cast<int>(rect.TextSize);
                grew = true;
            }
        }
        // When every text fitted, the first layout is the one captured. Otherwise the new record
        // must be loaded and laid out again before the capture, or the old boxes would be drawn.
        if (grew) {
            if (Error err = task->LoadInputDict(nullptr, &record)) {
                return err;
            }
            if (Error err = task->LoadHelper()) {
                return err;
            }
        }
        if (Error err = task->LoadCapture()) {
            return err;
        }
        if (Error err = task->DrawCanvas()) {
            return err;
        }
        // Keeps a missing or unfinished image from being saved even when the steps before returned
        // no error.
        if (task->Status() != rdrv2::CanvasDrawn || task->RenderedImage().isNull()) {
            return Error("render is not finished yet");
        }
        return SaveImage(task->RenderedImage(), outputPath);
    };
    Error err = run();
    if (!err) {
        return {};
    }
    // Reached by every failure of this function, including those before the first layout, whereas
    // RdrV2 reports only failed renders and saves.
    ReportRenderError(err);
    return FirstLine(err).Wrap("本地RdrV2失败: %v");
}

// Looks in the cache first and scans the folder again on every miss, so a newly added font is
// found without a restart. The name comes back unchanged when the folder is missing or cannot be
// read, but an empty string is returned when the scan finds no such font.
std::string CompleteFontExt(const std::string& name)
{
    {
        std::lock_guard lock(g_fontLock);
        if (auto it = g_fontCache.find(name); it != g_fontCache.end()) {
            return it->second;
        }
    }
    const std::string folder = EnginePath(kFontFolder);
    std::error_code missing;
    if (!fs::exists(folder, missing)) {
        // No font folder holds no font: said once; the name is used unchanged.
        static std::atomic<bool> said{false};
        if (!said.exchange(true)) {
            LogInfo("字体目录 " + folder + " 不存在, 没有可用的字体");
        }
        return name;
    }
    auto files = ReadRangeDir(folder);
    if (!files.Ok()) {
        LogError(Error::FormatV("刷新字体列表失败: %v", files.error.Text()));
        return name;
    }
    std::map<std::string, std::string> cache;
    for (std::string path : files.value) {
        // Reduces each path to its part below the font folder, without leading slashes, because
        // that is the form of the keys.
        if (path.rfind(folder, 0) == 0) {
            path.erase(0, folder.size());
        }
        while (path.rfind('/', 0) == 0) {
            path.erase(0, 1);
        }
        const size_t slash = path.rfind('/');
        const size_t dot = path.rfind('.');
        // A dot before the last slash belongs to a folder: "v1.2/name" has no extension and is
        // skipped.
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
            continue;
        }
        const std::string ext = path.substr(dot);
        if (FontExtMap.find(ext) == FontExtMap.end()) {
            continue;
        }
        std::string key = path;
        // Removes every occurrence of the extension, so "a.ttf.ttf" is looked up as "a" while the
        // value keeps the real name. Each pass shortens the key, which ends the loop.
        for (size_t at = key.find(ext); at != std::string::npos; at = key.find(ext)) {
            key.erase(at, ext.size());
        }
        // Files that differ only in their extension share a key, and the one listed last is kept.
        cache[key] = path;
    }
    std::lock_guard lock(g_fontLock);
    // Replaced as a whole, so fonts that were deleted drop out at the next scan.
    g_fontCache = std::move(cache);
    auto it = g_fontCache.find(name);
    return it == g_fontCache.end() ? std::string() : it->second;
}

// Answers false only when the renderer itself rejects the font. If the check cannot be made, the
// font counts as available and the reason is logged. Collections (.ttc) are not checked.
bool RdrV2CheckFontAvailable(const std::string& fontFile)
{
    if (LowerExtension(fontFile) == ".ttc") {
        return true;
    }
    auto renderer = Set().FontCheckRenderer;
    if (!renderer) {
        LogError(Error::FormatV("检查字体可用性失败: %v", kNotReady));
        return true;
    }
    auto checked = renderer->CheckFont(FontRelative(fontFile));
    if (!checked.Ok()) {
        LogError(Error::FormatV("检查字体可用性失败: %v", checked.error.Text()));
        return true;
    }
    return checked.value;
}

// Sends the font to the repair service and replaces the file with the reply, keeping the former
// bytes beside it as ".bak". Collections are left alone and count as success.
Error RdrV2FixFont(const std::string& fontFile)
{
    RdrV2FontFixing.store(true);
    struct Clear {
        ~Clear() { RdrV2FontFixing.store(false); }
    } clear;
    std::string path = fontFile;
    // Accepts both forms: "a.ttf" becomes "rdr/fonts/a.ttf", while a name that already holds the
    // folder is kept.
    if (path.find(kFontFolder) == std::string::npos) {
        path = std::string(kFontFolder) + path;
    }
    const std::string ext = LowerExtension(path);
    if (ext == ".ttc") {
        return {};
    }
    path = EnginePath(path);
    auto original = ReadWholeFile(path);
    if (!original.Ok()) {
        return original.error;
    }
    const std::string url = GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.FontFix; });
    const std::string token =
        GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.UserToken; });
    ZelquornFontFixResponse reply;
    if (Error err =
            api::ZelquornFontFix(url, token, fs::path(path).filename().string(), EncodeBase64(original.value),
                                 {ext.empty() ? std::string() : ext.substr(1)}, reply)) {
        return err;
    }
    // The whole reply is checked before anything is written: a part that does not decode or is
    // no font of this kind leaves the user's file as it was.
    std::string repaired;
    bool found = false;
    for (const ZelquornFontFixTargetFile& file : reply.Data.TargetFiles) {
        // Stylesheets and empty entries are passed over; if nothing else is returned, found stays
        // false and the call fails.
        if (file.FileName.find(".css") != std::string::npos || file.Content.empty()) {
            continue;
        }
        auto bytes = DecodeBase64(file.Content);
        if (!bytes.Ok()) {
            return Error("修复后的字体无法解码: " + bytes.error.Text(), ErrorKind::Decode);
        }
        if (!FontMagicMatches(ext, bytes.value)) {
            return Error("修复后的字体不是有效的" + ext + "字体文件", ErrorKind::Decode);
        }
        // With several fonts in the reply the last one is written, yet each of them must decode
        // and match the extension.
        repaired = std::move(bytes.value);
        found = true;
    }
    if (!found) {
        return Error("修复服务未返回字体文件", ErrorKind::EmptyBody);
    }
    // The order matters: if the backup cannot be written, the font itself is not touched. A
    // further repair overwrites the earlier backup.
    if (Error err = WriteFileAtomic(path + ".bak", original.value, 0644)) {
        return err;
    }
    if (Error err = WriteFileAtomic(path, repaired, 0644)) {
        return err;
    }
    return {};
}

void CloseRdrV2()
{
    if (!RdrV2Ready.load()) {
        return;
    }
    // The ended set stays in g_set, and the next start takes it out and ends it again, so
    // Terminate has to bear a second call.
    TerminateSet(Set());
}

void InstallRdrV2()
{
    static std::atomic<bool> installing{false};
    // Admits one installation at a time. The flag is static, so the callbacks can use it after
    // this function has returned, and only OnEnd lowers it.
    if (installing.exchange(true)) {
        return;
    }
    ArchiveInstall install;
    install.Type = "rdr_v2";
    install.Folder = "rdr/chromium";
    install.Archive = "rdr/chromium/chrome.zip";
    install.Url = GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.OfflineRdrV2; });
    install.DownloadTitle = "安装文字渲染组件 -- 下载中请勿关闭此窗口";
    install.UnzipTitle = "安装文字渲染组件 -- 解压中请勿关闭此窗口";
    install.DownloadFailLog = "下载渲染组件v2失败: %v";
    install.FailTitle = "文字渲染组件安装失败";
    install.FailText = "%v\n\n可直接从官网下载最新安装包, 已内置文字渲染组件";
    install.Check = []() -> Error {
        const std::string configured =
            GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.RdrV2CommandPath; });
        const std::string program = ResolveProgramPath(EnginePath(configured));
        std::error_code ec;
        // The error_code form does not throw; a missing program simply reads as false and fails
        // the installation check.
        if (!fs::is_regular_file(program, ec)) {
            return Error("安装包中没有程序文件 " + fs::path(program).filename().string(),
                         ErrorKind::NotFound);
        }
        // Unpacked programs get their execute bits.
        fs::permissions(program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add, ec);
        // A failure to set the execute bits is not reported here; the check only requires that the
        // program file exists.
        return {};
    };
    install.OnEnd = [] { installing.store(false); };
    // The result can be dropped because RunRdrV2 logs its own failures.
    install.OnSuccess = [] { RunRdrV2(); };
    InstallArchive(std::move(install));
}

} // namespace offline
} // namespace tolvi
