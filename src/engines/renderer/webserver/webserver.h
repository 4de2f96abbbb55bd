#pragma once

// The renderer's loopback web server. One server serves every instance of one renderer family;
// each instance holds a handle with its own identifier (a v4 UUID), the first path segment of
// its routes:
//
//   /{id}/render_helper   the typesetting page
//   /{id}/demo_page       the font demo page of the identifier
//   /{id}/input_dict      the identifier's render input
//   /{id}/fonts/...       files of the font folder
//
// Serve binds before it returns, so a port that is taken is an error of the start and never a
// silent failure later. Requests whose Host is not our address are refused (a page of another
// site that a browser points at the port by name); every reply carries "Cache-Control: no-store"
// and goes out uncompressed. Font addresses carry the file's version, so a document that keeps
// a font it loaded never shows a file changed since. The typesetting page names the fonts of its
// input for preloading and carries a policy that lets it load and send nothing outside its own
// origin.

#include "engines/renderer/webserver/input_dict.h"

#include "core/result.h"

#include <chrono>
#include <memory>
#include <string>

namespace tolvi::rdrv2::webserver {

struct CreateRendererWebServerOptions {
    std::string ListenAddr; // "127.0.0.1" when empty
    int ListenPort = 0;     // 3955 when 0
    std::string FontDir;    // "./fonts/" when empty; made absolute
    bool Debug = false;
};

struct DemoPageTemplateData {
    std::string FontFamily;
    std::string FontFile;
};

struct ServerShared; // the listener, its thread, the tables and the end error

class RendererWebServer {
public:
    // Applies the defaults and makes the routes and the first identifier; nothing listens yet.
    static Result<std::shared_ptr<RendererWebServer>> NewServer(CreateRendererWebServerOptions opts);

    // A new identifier on the same server.
    std::shared_ptr<RendererWebServer> Fork() const;

    // Binds the listener and serves on a thread of its own; the bind error is returned. The end
    // error of serving is kept where every handle sees it (Error).
    Error Serve();
    // Stops the server within `limit`; idempotent and safe from any thread.
    Error Shutdown(std::chrono::milliseconds limit);

    Error SetInputDict(const RenderInputDict* dict);
    // What the identifier's input route answers now: the input, and the version of each font
    // file it names as a JSON object of selector key to version (also sent, percent-encoded,
    // as "X-Font-Versions"). The page gives a font face the address "fonts/<key>?v=<version>",
    // so a file changed under its name is never taken from what a browser kept.
    struct Input {
        std::shared_ptr<const std::string> Bytes;
        std::string FontVersions;
    };
    Input CurrentInput() const;
    // Stores already encoded input bytes as they are.
    void SetInputBytes(std::string bytes);
    void SetDemoPageData(DemoPageTemplateData data);

    std::string GenerateRenderHelperURL(int renderMode, const std::string& fillContainerPolicy,
                                        bool useFontSelector, bool debug, bool isVerticalBlock, int width,
                                        int height) const;
    // http://<address>:<port>/<id>/demo_page
    std::string DemoPageURL() const;

    const std::string& TabId() const { return m_tabId; }
    const CreateRendererWebServerOptions& Options() const;
    // The error serving ended with, shared by every handle; empty while it serves.
    Error ServeError() const;

private:
    RendererWebServer() = default;
    std::shared_ptr<ServerShared> m_shared;
    std::string m_tabId;
};

// A new random v4 UUID in lower-case text form.
std::string NewUuid();

// The font demo page filled with `data` (escaped for CSS and HTML).
std::string DemoPage(const DemoPageTemplateData& data);

// The file under `fontDir` that a font route path (after "/fonts/", decoded once) names, or an
// empty text when it names none: "..", an absolute path, a backslash or NUL, a path that leads
// outside the folder or anything but a regular file.
std::string ResolveFontFile(const std::string& fontDir, const std::string& relative);

} // namespace tolvi::rdrv2::webserver
