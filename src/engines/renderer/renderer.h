#pragma once

// The typesetting renderer: typesets translated text into a comic page in a headless Chromium.
// A Renderer owns one tab and one identifier on the renderer's web server; to render it stores
// the input on the server, opens the typesetting page for it (or, after a page that ended well,
// has the page's document typeset it in place, with its fonts still loaded), waits until every
// block is laid out, screenshots the drawing area (transparent but for the text) and pastes each
// block's cell onto the page. Fork makes further instances on the same browser and server, each with its
// own tab, identifier and lock, so they render in parallel.
//
//   auto r = Renderer::NewRenderer(opts);             // opts.StartWhileCreated = true
//   auto page = r.value->Render({.InputDictByte = json, .InpaintedImage = image});
//   r.value->Terminate();
//
// An instance runs one task at a time; a second caller fails at once instead of waiting.

#include "engines/renderer/browser/browser.h"
#include "engines/renderer/webserver/webserver.h"

#include "core/result.h"

#include <QImage>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvi::rdrv2 {

enum MangaRenderMode : unsigned { RenderModeBlock = 0, RenderModeEntirePage = 1 };
// 0: a capture still blank after the recaptures is an error; anything else keeps it.
using MangaRenderCaptureBehavior = unsigned;

struct CreateRendererOptions {
    webserver::CreateRendererWebServerOptions WebServerOptions;
    browser::CreateBrowserOptions BrowserOptions;
    bool StartWhileCreated = false;
    int MaxRetryAttemptNum = 0; // 0: 5
    bool Debug = false;
    std::chrono::milliseconds JavaScriptExecutionTimeout{0}; // 0: 15 s
    MangaRenderCaptureBehavior CaptureBehavior = 0;
    // What a browser call may take beyond the page's own time (a page stuck in its script never
    // answers; the tab is then replaced).
    std::chrono::milliseconds CallMargin{5000};
};

struct TextRect {
    double X = 0, Y = 0, Top = 0, Bottom = 0, Left = 0, Right = 0, Height = 0, Width = 0;
    std::string ContainerId, ParagraphId;
    double TextSize = 0;
    std::pair<double, double> GetEnvelopeSize() const { return {Right - Left, Bottom - Top}; }
};

struct RenderOptions {
    std::optional<webserver::RenderInputDict> InputDict;
    std::string InputDictByte;
    QImage InpaintedImage;
    unsigned RenderMode = RenderModeBlock;
    std::string FillContainerPolicy; // empty: "disabled"
    bool DisableFontSelector = false;
};

struct IntRect {
    int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0; // X1, Y1 exclusive
    int Width() const { return X1 - X0; }
    int Height() const { return Y1 - Y0; }
};

// The capture size and the strip direction of block mode.
struct StripLayout {
    int Width = 0, Height = 0;
    bool Vertical = false; // a left-to-right strip of vertical blocks
};
StripLayout blockModeGetCaptureSize(const std::vector<webserver::TextBlock>& blocks);
// One area per block in capture coordinates.
std::vector<IntRect> generateTextAreas(const std::vector<webserver::TextBlock>& blocks, unsigned mode,
                                       bool vertical);
// No pixel of `area` (pixels outside the image read as transparent) has alpha.
bool areaIsBlank(const QImage& image, const IntRect& area);
// Lanczos3 resampling (separable) to exactly `width` x `height`.
QImage ResizeLanczos3(const QImage& image, int width, int height);
// A capture's PNG as ARGB32, the pixels Qt's reader gives; null when it does not decode.
QImage DecodeCapture(const std::string& png);

class Renderer;

enum RendererTaskStatus : unsigned {
    Released = 0,
    Created,
    InputLoaded,
    HelperLoaded,
    CaptureLoaded,
    CanvasDrawn
};

class RenderTask {
public:
    ~RenderTask();
    RenderTask(const RenderTask&) = delete;
    RenderTask& operator=(const RenderTask&) = delete;

    Error LoadInputDict(const std::string* json, const webserver::RenderInputDict* dict);
    Error LoadHelper();
    Result<std::vector<TextRect>> GetTextRects();
    Error LoadCapture();
    Error DrawCanvas();
    void Release();

    unsigned Status() const { return m_status; }
    const webserver::RenderInputDict& InputDict() const { return *m_opts.InputDict; }
    const QImage& RenderedImage() const { return m_renderedImage; }
    const std::vector<IntRect>& TextAreas() const { return m_textAreas; }
    int CaptureCount() const { return m_captures; }

private:
    friend class Renderer;
    RenderTask() = default;
    Result<QImage> CaptureOnce();

    Renderer* m_renderer = nullptr;
    std::shared_ptr<Renderer> m_keep;
    RenderOptions m_opts;
    QImage m_canvas;
    StripLayout m_capture;
    unsigned m_status = Released;
    QImage m_captureImage;
    QImage m_renderedImage;
    std::vector<IntRect> m_textAreas;
    std::optional<browser::Box> m_area; // of the drawing area, as the page gave it when done
    int m_captures = 0;
};

struct RendererShared; // the browser process and the server all instances share

class Renderer : public std::enable_shared_from_this<Renderer> {
public:
    // Builds server, browser and tab; with StartWhileCreated the server listens (a taken port is
    // this call's error) and the instance is ready. A failed start ends what it made and returns
    // the instance with the error.
    static Result<std::shared_ptr<Renderer>> NewRenderer(CreateRendererOptions opts);
    ~Renderer();

    Result<std::shared_ptr<Renderer>> Fork();
    Result<std::unique_ptr<RenderTask>> CreateRenderTask(RenderOptions opts);
    Result<QImage> Render(RenderOptions opts);
    // Whether Chromium loads the font (a name relative to the server's font folder).
    Result<bool> CheckFont(const std::string& fontFile);
    // Closes this tab, the browser with every tab of every fork, and the server. Idempotent.
    void Terminate();

    bool IsReady();
    const CreateRendererOptions& Options() const { return m_opts; }
    std::shared_ptr<webserver::RendererWebServer> WebServer() const { return m_server; }
    std::shared_ptr<browser::Browser> Tab() const { return m_tab; }
    // Runs once when the browser exits without Terminate.
    void SetBrowserExitHandler(std::function<void()> handler);

private:
    friend class RenderTask;
    Renderer() = default;
    bool Lock();
    void Unlock();
    void CheckReadiness();
    void debugPrint(const std::string& text) const;
    std::chrono::milliseconds CallTimeout(std::chrono::steady_clock::time_point deadline) const;
    // Replaces the tab after a call timed out.
    void RecoverTab();
    // Before a task: a browser that exited is started again (once for every fork) and a tab whose
    // page crashed is replaced, so one lost browser or page costs one render, not the instance.
    void Revive();

    CreateRendererOptions m_opts;
    std::shared_ptr<RendererShared> m_shared;
    std::shared_ptr<webserver::RendererWebServer> m_server;
    std::shared_ptr<browser::Browser> m_tab;
    std::mutex m_taskMu;
    std::atomic<bool> m_ready{false};
    bool m_owner = false;
    int m_generation = 0; // of the browser that m_tab belongs to
    // The tab shows the typesetting page of the last task, which ended well: the next task
    // typesets in that document instead of loading the page again.
    bool m_pageReusable = false;
    int m_pageUses = 0;                 // pages typeset in the tab's document
    std::atomic<bool> m_started{false}; // was ready once and not terminated
};

} // namespace tolvi::rdrv2
