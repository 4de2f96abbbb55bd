/*
 * Serves the render page, demo page, input and font files of many identifiers from one HTTP
 * server, over state that all handles share. NewServer builds that state with its routes and first
 * identifier, Fork adds identifiers to it, and Serve then binds and listens on a detached thread
 * until Shutdown stops it. Setters store data under a handle's identifier, and the route handlers
 * look it up by the identifier in the request path, so new input shows at the next request without
 * a restart. One lock guards the tables of stored data and another the start and end of serving.
 * Font names in an input become preload links and versioned addresses, computed from the files at
 * each request.
 */
#include "engines/renderer/webserver/webserver.h"

#include "core/system_error.h"
#include "core/text.h"
#include "engines/renderer/page/page.h"

#include <QUuid>

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace tolvi::rdrv2::webserver {

namespace fs = std::filesystem;

namespace {

// Has no capture group of its own, so in the routes below match 1 is the identifier and match 2
// the font path. It checks only the shape; an identifier nobody registered still reaches the
// handlers.
constexpr const char* kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
// Scripts run only when inline in the page, and data: addresses work for images only; styles may
// be inline or from this server, while fonts and connections must come from it.
constexpr const char* kPagePolicy =
    "default-src 'self'; script-src 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self'";

// For a single-quoted CSS string inside a style element: quotes, backslashes and line ends
// escaped, and "<" so that the text can never close the element.
std::string CssString(const std::string& text)
{
    // The space after a hexadecimal escape ends it. Without it a line end followed by "b" would
    // read as the single escape \Ab, another character, instead of \A and then "b". A NUL is
    // dropped.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\'':
            out += "\\'";
            break;
        case '\n':
            out += "\\A ";
            break;
        case '\r':
            out += "\\D ";
            break;
        case '<':
            out += "\\3C ";
            break;
        case '\0':
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Letters, digits and the characters of `keep` as they are, a space as "+" when asked, and every
// other byte percent-encoded.
std::string PercentEncode(const std::string& text, const char* keep, bool spaceAsPlus = false)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // The test for zero is needed because strchr also finds the terminator of `keep`, so a NUL
        // byte would pass unencoded.
        if (std::isalnum(c) || (c != 0 && std::strchr(keep, c) != nullptr)) {
            out += static_cast<char>(c);
        } else if (spaceAsPlus && c == ' ') {
            out += '+';
        } else {
            // Works on bytes, not characters: "é" is C3 A9 in UTF-8 and becomes "%C3%A9", each
            // byte giving its high and then its low four bits.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Keeps "/" so that the path still splits into segments: "fonts/a b.ttf" becomes
// "fonts/a%20b.ttf".
std::string PercentEncodeSegments(const std::string& path)
{
    return PercentEncode(path, "-_.~/");
}

// For query names and values: "a b&c" becomes "a+b%26c", so a value can't start another parameter.
std::string FormEncode(const std::string& text)
{
    return PercentEncode(text, "-_.~", true);
}

// The extension is lower-cased first, so "A.TTF" and "a.ttf" get the same type; an unlisted one is
// sent as plain bytes.
const char* FontContentType(const std::string& path)
{
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    static const std::map<std::string, const char*> types{
        {".ttf", "font/ttf"},     {".otf", "font/otf"},        {".woff", "font/woff"},
        {".woff2", "font/woff2"}, {".ttc", "font/collection"}, {".css", "text/css"}};
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

// The selector keys of an input that name font files (not ".localFont"), each once, in order;
// none when the input does not parse.
std::vector<std::string> FontFileKeys(const std::string& input)
{
    // With exceptions off, broken input gives a discarded value, which is no object and so ends in
    // the empty result below.
    const auto json = nlohmann::json::parse(input, nullptr, false);
    if (!json.is_object() || !json.contains("font_selector") || !json["font_selector"].is_array()) {
        return {};
    }
    std::vector<std::string> keys;
    for (const auto& entry : json["font_selector"]) {
        if (!entry.is_object()) {
            continue;
        }
        for (const auto& [key, positions] : entry.items()) {
            // A key without a dot names no file either. From "a.ttf", "b.localFont" and "c" only
            // "a.ttf" is kept.
            const size_t dot = key.rfind('.');
            if (dot == std::string::npos || key.substr(dot + 1) == "localFont") {
                continue;
            }
            // The search keeps the place of the first mention. Entries go in list order, but the
            // keys within one entry come sorted, since this JSON type orders its objects.
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
                keys.push_back(key);
            }
        }
    }
    return keys;
}

// The version of the font file that a selector key names: its size, modification and change times
// and inode, so that a file replaced or rewritten under its name gets a new one. Empty when the
// key names no file of the folder.
std::string FontVersion(const std::string& fontDir, const std::string& key)
{
    const std::string file = ResolveFontFile(fontDir, key);
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0) {
        return {};
    }
    // Whole nanoseconds, so two writes within one second can differ: 5 s and 7 ns give 5000000007.
    // The multiplication is done in long long to hold present-day times.
    auto nanoseconds = [](const timespec& t) {
        return std::to_string(static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
    };
    // The change time also moves when a file is rewritten and its modification time is set back, a
    // case that size and modification time alone would miss.
    return std::to_string(st.st_size) + "-" + nanoseconds(st.st_mtim) + "-" + nanoseconds(st.st_ctim) + "-" +
           std::to_string(st.st_ino);
}

// The address the page gives the font face of a key: "fonts/", each segment encoded as the page's
// encodeURIComponent does, and the file's version when it has one.
std::string FontFaceAddress(const std::string& key, const std::string& version)
{
    std::string url = "fonts";
    std::stringstream segments(key);
    std::string segment;
    // Empty segments between slashes survive, but getline yields nothing after a final slash, so
    // that one is put back below. The key must not be empty, as back() is called on it; keys from
    // FontFileKeys hold at least a dot.
    while (std::getline(segments, segment, '/')) {
        url += "/" + PercentEncode(segment, "-_.!~*'()");
    }
    if (key.back() == '/') {
        url += "/";
    }
    return version.empty() ? url : url + "?v=" + PercentEncode(version, "-_.!~*'()");
}

// The "Link" value that has the browser fetch the fonts of an input while the page loads, at the
// addresses the page gives its font faces; empty when there are none.
std::string FontPreloads(const std::string& fontDir, const std::vector<std::string>& keys)
{
    std::string link;
    for (const std::string& key : keys) {
        // Browsers fetch fonts in anonymous CORS mode, so the preload needs "crossorigin" even on
        // the same origin; otherwise it would not match the later request and the font would load
        // twice. The address must equal the page's to the letter for the same reason.
        link += (link.empty() ? "<" : ", <") + FontFaceAddress(key, FontVersion(fontDir, key)) +
                ">; rel=preload; as=font; crossorigin";
    }
    return link;
}

// The version of each key's file as a JSON object.
std::string FontVersions(const std::string& fontDir, const std::vector<std::string>& keys)
{
    nlohmann::json versions = nlohmann::json::object();
    for (const std::string& key : keys) {
        // A key without a file is left out, matching FontFaceAddress, which then adds no "?v=".
        if (std::string version = FontVersion(fontDir, key); !version.empty()) {
            versions[key] = std::move(version);
        }
    }
    return versions.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Sends `bytes` as they are. The library would compress a text reply for a browser that accepts
// it (brotli at its slowest setting costs tens of milliseconds for the page), which a reader on
// loopback never gains from; a reply of known length from a provider goes out uncompressed.
void SetPlainContent(httplib::Response& res, std::shared_ptr<const std::string> bytes, const char* type)
{
    // An identifier without input has null bytes, which go out as an empty body.
    if (!bytes || bytes->empty()) {
        res.set_content(std::string(), type);
        return;
    }
    const size_t size = bytes->size();
    // The provider runs after the handler has returned. Its copy of the pointer keeps the bytes
    // alive until they are sent, even when SetInputBytes replaces the table entry meanwhile.
    res.set_content_provider(size, type, [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
        // The offset is compared first so that the subtraction can't wrap around; a false result
        // ends the transfer.
        return offset <= bytes->size() && length <= bytes->size() - offset &&
               sink.write(bytes->data() + offset, length);
    });
}

} // namespace

// Shared by every handle and by the serving thread. TableLock guards the three maps and StateLock
// the members below it, while the options are set before any handle exists and are then read
// without a lock.
struct ServerShared {
    CreateRendererWebServerOptions Opts;
    std::string CanonicalFontDir;
    httplib::Server Http;

    std::shared_mutex TableLock;
    // Null until the identifier gets its first input. The bytes are never changed in place, only
    // replaced, so a reader may use its pointer after releasing the lock.
    std::map<std::string, std::shared_ptr<const std::string>> InputDict;
    std::map<std::string, DemoPageTemplateData> DemoPageData;
    std::map<std::string, std::vector<std::string>> FontKeys; // the font files each input names

    std::mutex StateLock;
    std::condition_variable Ended;
    // True from a successful bind until listening ends.
    bool Serving = false;
    // Set by a failed bind or by the end of serving and not cleared again, so a server can be
    // started once only.
    bool Finished = false;
    bool ShutDown = false;
    Error EndError;
};

namespace {

// The input stored for an identifier and the font files it names, as they were stored together.
struct StoredInput {
    std::shared_ptr<const std::string> Bytes;
    std::vector<std::string> FontKeys;
};

// Both tables are read under one lock, or a request could pair new bytes with the font keys of the
// old input. It uses find because operator[] would insert, which a shared lock doesn't permit.
StoredInput StoredInputOf(ServerShared& s, const std::string& id)
{
    StoredInput out;
    std::shared_lock lock(s.TableLock);
    if (auto it = s.InputDict.find(id); it != s.InputDict.end()) {
        out.Bytes = it->second;
    }
    if (auto it = s.FontKeys.find(id); it != s.FontKeys.end()) {
        out.FontKeys = it->second;
    }
    return out;
}

// The input stored for an identifier and the versions of the font files it names, taken now, so
// that a file changed since the page before gets a new address.
RendererWebServer::Input InputOf(ServerShared& s, const std::string& id)
{
    // The files are examined after the table lock is released, so slow disk access doesn't hold up
    // writers.
    StoredInput stored = StoredInputOf(s, id);
    return {std::move(stored.Bytes), FontVersions(s.Opts.FontDir, stored.FontKeys)};
}

} // namespace

RendererWebServer::Input RendererWebServer::CurrentInput() const
{
    return InputOf(*m_shared, m_tabId);
}

std::string NewUuid()
{
    // Lower case matters because the route pattern accepts no capital hex digits.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

std::string DemoPage(const DemoPageTemplateData& data)
{
    std::string face = "@font-face { font-family: '" + CssString(data.FontFamily) + "';";
    // Without a file the rule has no source and defines no font, so the family name can only match
    // an installed one. A file address is relative to the page: "fonts/a.ttf" resolves to
    // "/{id}/fonts/a.ttf".
    if (!data.FontFile.empty()) {
        face += " src: url('" + CssString(PercentEncodeSegments(data.FontFile)) + "');";
    }
    face += " }";
    const std::string family = "'" + CssString(data.FontFamily) + "', sans-serif";
    // The family is escaped for HTML in the title and heading but for CSS inside the style
    // element, where a browser doesn't decode HTML entities. The script sets AllFontsReady once
    // the fonts have settled, a flag that whoever drives the page can wait for.
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n<title>Font demo: " +
        HtmlEscape(data.FontFamily) + "</title>\n<style>\n" + face + "\nbody { font-family: " + family +
        "; }\n</style>\n</head>\n<body>\n<h1>" + HtmlEscape(data.FontFamily) +
        "</h1>\n<p>The quick brown fox jumps over the lazy dog.</p>\n<p>我能吞下玻璃而不伤身体。</p>\n"
        "<p>いろはにほへと ちりぬるを</p>\n<p>다람쥐 헌 쳇바퀴에 타고파</p>\n<script>\n"
        "document.fonts.ready.then(function () { window.AllFontsReady = true; });\n</script>\n"
        "</body>\n</html>\n";
    return page;
}

std::string ResolveFontFile(const std::string& fontDir, const std::string& relative)
{
    // An absolute path has to go here, because joining it to the base below would replace the
    // base.
    if (relative.empty() || relative.front() == '/' || relative.find('\\') != std::string::npos ||
        relative.find('\0') != std::string::npos) {
        return {};
    }
    std::stringstream parts(relative);
    std::string segment;
    while (std::getline(parts, segment, '/')) {
        // Only a whole segment of ".." is refused; a name such as "a..b.ttf" passes.
        if (segment == "..") {
            return {};
        }
    }
    std::error_code ec;
    const fs::path base = fs::canonical(fontDir, ec);
    if (ec) {
        return {};
    }
    // Resolves symbolic links, so a link inside the folder that leads outside fails the prefix
    // test below. The base is resolved too, otherwise a linked font folder would match none of its
    // own files.
    const fs::path file = fs::canonical(base / relative, ec);
    if (ec || !fs::is_regular_file(file, ec)) {
        return {};
    }
    // The closing slash keeps a sibling out: with base "/data/fonts", the file
    // "/data/fonts-old/a.ttf" would otherwise pass.
    const std::string baseText = base.string() + "/";
    if (file.string().compare(0, baseText.size(), baseText) != 0) {
        return {};
    }
    return file.string();
}

Result<std::shared_ptr<RendererWebServer>> RendererWebServer::NewServer(CreateRendererWebServerOptions opts)
{
    if (opts.ListenAddr.empty()) {
        opts.ListenAddr = "127.0.0.1";
    }
    if (opts.ListenPort == 0) {
        opts.ListenPort = 3955;
    }
    if (opts.FontDir.empty()) {
        opts.FontDir = "./fonts/";
    }
    std::error_code ec;
    // Fixed against the working directory of this moment, so a later change of directory doesn't
    // move the folder. Started in "/srv", "./fonts/" becomes "/srv/fonts/".
    const fs::path absolute = fs::absolute(opts.FontDir, ec);
    if (ec) {
        return Error(SystemErrorText({}, ec));
    }
    opts.FontDir = absolute.lexically_normal().string();

    auto shared = std::make_shared<ServerShared>();
    shared->Opts = opts;
    // The handlers are stored inside the server, which is a member of this state; strong pointers
    // in them would form a cycle and the state would never be freed.
    std::weak_ptr<ServerShared> weak = shared;
    httplib::Server& http = shared->Http;
    // A reply goes out as its header and its body: without this the body's segment waits for the
    // browser's delayed acknowledgement of the header (tens of milliseconds a request).
    http.set_tcp_nodelay(true);
    const std::string host = opts.ListenAddr + ":" + std::to_string(opts.ListenPort);

    http.set_pre_routing_handler([host](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        if (req.get_header_value("Host") != host) {
            res.status = 403;
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_error_handler(
        [](const httplib::Request&, httplib::Response& res) { res.set_header("Cache-Control", "no-store"); });

    const std::string id = kUuid;
    auto page = [weak](const httplib::Request& req, httplib::Response& res) {
        const auto bytes = page::TypesettingPage();
        res.set_header("Content-Security-Policy", kPagePolicy);
        // The fonts load while the page does, not only once its blocks are built.
        auto s = weak.lock();
        // A missing parameter reads as empty, so fonts are preloaded unless the address says
        // "false". The page itself needs no shared state and is sent even when the state is gone.
        if (s && req.get_param_value("use_font_selector") != "false") {
            const std::vector<std::string> keys = StoredInputOf(*s, req.matches[1]).FontKeys;
            if (const std::string link = FontPreloads(s->Opts.FontDir, keys); !link.empty()) {
                res.set_header("Link", link);
            }
        }
        SetPlainContent(res, bytes, "text/html; charset=utf-8");
    };
    auto demo = [weak](const httplib::Request& req, httplib::Response& res) {
        auto s = weak.lock();
        if (!s) {
            res.status = 503;
            return;
        }
        DemoPageTemplateData data;
        {
            std::shared_lock lock(s->TableLock);
            auto it = s->DemoPageData.find(req.matches[1]);
            if (it != s->DemoPageData.end()) {
                data = it->second;
            }
        }
        SetPlainContent(res, std::make_shared<const std::string>(DemoPage(data)), "text/html; charset=utf-8");
    };
    auto input = [weak](const httplib::Request& req, httplib::Response& res) {
        auto s = weak.lock();
        if (!s) {
            res.status = 503;
            return;
        }
        // An unknown identifier, or one without input, gets status 200, an empty body and the
        // versions "{}", which travel as "%7B%7D".
        auto [bytes, versions] = InputOf(*s, req.matches[1]);
        // Percent-encoded, as the page reads it with decodeURIComponent.
        res.set_header("X-Font-Versions", PercentEncode(versions, "-_.!~*'()"));
        res.status = 200;
        SetPlainContent(res, bytes, "application/json");
    };
    auto font = [weak](const httplib::Request& req, httplib::Response& res) {
        auto s = weak.lock();
        if (!s) {
            res.status = 503;
            return;
        }
        // The identifier in match 1 isn't consulted: every identifier sees the same font folder.
        const std::string file = ResolveFontFile(s->Opts.FontDir, req.matches[2]);
        std::ifstream in(file, std::ios::binary);
        if (file.empty() || !in) {
            res.status = 404;
            return;
        }
        SetPlainContent(res,
                        std::make_shared<const std::string>(std::istreambuf_iterator<char>(in),
                                                            std::istreambuf_iterator<char>()),
                        FontContentType(file));
    };
    const std::string pagePath = "/(" + id + ")/render_helper";
    const std::string demoPath = "/(" + id + ")/demo_page";
    const std::string inputPath = "/(" + id + ")/input_dict";
    const std::string fontPath = "/(" + id + ")/fonts/(.*)";
    // The same handlers answer all of these methods, so the method of a request makes no
    // difference.
    for (auto method : {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put,
                        &httplib::Server::Patch, &httplib::Server::Delete, &httplib::Server::Options}) {
        (http.*method)(pagePath, page);
        (http.*method)(demoPath, demo);
        (http.*method)(inputPath, input);
        (http.*method)(fontPath, font);
    }

    // The constructor is private, which rules out make_shared here and in Fork.
    std::shared_ptr<RendererWebServer> server(new RendererWebServer());
    server->m_shared = shared;
    server->m_tabId = NewUuid();
    {
        std::unique_lock lock(shared->TableLock);
        shared->InputDict[server->m_tabId] = nullptr;
        shared->DemoPageData[server->m_tabId] = {};
    }
    if (opts.Debug) {
        std::printf("[ZMRv2-WebServer] A new WebServer instance has created, will listen on: %s\n",
                    host.c_str());
    }
    return server;
}

// The new handle starts with no input and empty demo data. It is reachable at once if the server
// already runs; calling Serve on it as well would return the "already started" error.
std::shared_ptr<RendererWebServer> RendererWebServer::Fork() const
{
    std::shared_ptr<RendererWebServer> forked(new RendererWebServer());
    forked->m_shared = m_shared;
    forked->m_tabId = NewUuid();
    std::unique_lock lock(m_shared->TableLock);
    m_shared->InputDict[forked->m_tabId] = nullptr;
    m_shared->DemoPageData[forked->m_tabId] = {};
    return forked;
}

const CreateRendererWebServerOptions& RendererWebServer::Options() const
{
    // The reference stays valid as long as some handle or the serving thread holds the shared
    // state.
    return m_shared->Opts;
}

Error RendererWebServer::Serve()
{
    auto s = m_shared;
    const std::string address = s->Opts.ListenAddr + ":" + std::to_string(s->Opts.ListenPort);
    {
        std::lock_guard lock(s->StateLock);
        if (s->Serving || s->Finished) {
            return Error("web server already started", ErrorKind::Invalid);
        }
        // Binding happens under the lock so that two concurrent calls can't both get here. A
        // failure marks the server finished, and another attempt needs a new server.
        if (!s->Http.bind_to_port(s->Opts.ListenAddr, s->Opts.ListenPort)) {
            s->Finished = true;
            s->EndError = Error("listen tcp " + address + ": bind: address already in use or not available");
            return s->EndError;
        }
        // Set before the thread starts, so a Shutdown that follows at once knows there is an end
        // to wait for.
        s->Serving = true;
    }
    if (s->Opts.Debug) {
        std::printf("[ZMRv2-WebServer] Instance is started on: %s\n", address.c_str());
    }
    // The thread owns a share of the state, so the server outlives its handles and runs until it
    // is stopped or fails.
    std::thread([s] {
        const bool stoppedCleanly = s->Http.listen_after_bind();
        std::lock_guard lock(s->StateLock);
        s->Finished = true;
        s->Serving = false;
        // After a requested shutdown the error reads "closed" whatever listening returned; only an
        // unrequested end can read "failed".
        s->EndError = s->ShutDown ? Error("http: Server closed")
                                  : Error(stoppedCleanly ? "http: Server closed" : "http: Server failed");
        s->Ended.notify_all();
    }).detach();
    return {};
}

Error RendererWebServer::Shutdown(std::chrono::milliseconds limit)
{
    auto s = m_shared;
    if (s->Opts.Debug) {
        std::printf("[ZMRv2-WebServer] Shutting down WebServer instance...\n");
    }
    {
        std::lock_guard lock(s->StateLock);
        // Recorded before the stop, as the serving thread reads it when it composes the end error.
        s->ShutDown = true;
    }
    // Called without the lock, which the serving thread needs to record its end.
    s->Http.stop();
    std::unique_lock lock(s->StateLock);
    // Covers a server that was never started and one that has already ended, so a repeated call
    // returns at once.
    if (!s->Serving) {
        return {};
    }
    // The wait releases the lock and tests the flag first, so an end signalled earlier isn't
    // missed. After a timeout the thread may still be finishing, and a further call can wait
    // again.
    if (!s->Ended.wait_for(lock, limit, [&] { return s->Finished; })) {
        return Error("context deadline exceeded", ErrorKind::Timeout);
    }
    return {};
}

Error RendererWebServer::ServeError() const
{
    // Returns a copy made under the lock. After a failed bind this is the bind error.
    std::lock_guard lock(m_shared->StateLock);
    return m_shared->EndError;
}

Error RendererWebServer::SetInputDict(const RenderInputDict* dict)
{
    // Null leaves the stored input as it was and counts as success.
    if (dict == nullptr) {
        return {};
    }
    std::string bytes;
    // An exception while encoding becomes an Invalid error, and the previous input stays in place
    // because nothing has been stored yet.
    try {
        bytes = Marshal(*dict);
    } catch (const std::exception& e) {
        return Error(e.what(), ErrorKind::Invalid);
    }
    SetInputBytes(std::move(bytes));
    return {};
}

void RendererWebServer::SetInputBytes(std::string bytes)
{
    // The keys must be read before the bytes are moved away, and parsing outside the lock keeps
    // requests from waiting on a large input. Bytes that aren't valid JSON are stored all the
    // same, with no keys.
    std::vector<std::string> keys = FontFileKeys(bytes);
    auto stored = std::make_shared<const std::string>(std::move(bytes));
    std::unique_lock lock(m_shared->TableLock);
    m_shared->InputDict[m_tabId] = std::move(stored);
    m_shared->FontKeys[m_tabId] = std::move(keys);
}

void RendererWebServer::SetDemoPageData(DemoPageTemplateData data)
{
    std::unique_lock lock(m_shared->TableLock);
    m_shared->DemoPageData[m_tabId] = std::move(data);
}

std::string RendererWebServer::GenerateRenderHelperURL(int renderMode, const std::string& fillContainerPolicy,
                                                       bool useFontSelector, bool debug, bool isVerticalBlock,
                                                       int width, int height) const
{
    const auto& o = m_shared->Opts;
    // The map sorts by name, so the same arguments give the same address, from "debug" to
    // "use_font_selector". The page route reads the latter to decide on preloading.
    const std::map<std::string, std::string> query{
        {"debug", debug ? "true" : "false"},
        {"fill_container_policy", fillContainerPolicy},
        {"im_h", std::to_string(height)},
        {"im_w", std::to_string(width)},
        {"is_vertical_block", isVerticalBlock ? "true" : "false"},
        {"rdr_json", "input_dict"},
        {"render_mode", renderMode == 0 ? "block" : "entire-page"},
        {"use_font_selector", useFontSelector ? "true" : "false"},
    };
    // Address and port come from the same options as the expected Host value, so a browser opening
    // this address passes the check.
    std::string url =
        "http://" + o.ListenAddr + ":" + std::to_string(o.ListenPort) + "/" + m_tabId + "/render_helper?";
    bool first = true;
    for (const auto& [key, value] : query) {
        if (!first) {
            url += '&';
        }
        first = false;
        url += FormEncode(key) + "=" + FormEncode(value);
    }
    if (o.Debug) {
        std::printf("[ZMRv2-WebServer] Generated render helper URL: %s\n", url.c_str());
    }
    return url;
}

std::string RendererWebServer::DemoPageURL() const
{
    const auto& o = m_shared->Opts;
    return "http://" + o.ListenAddr + ":" + std::to_string(o.ListenPort) + "/" + m_tabId + "/demo_page";
}

} // namespace tolvi::rdrv2::webserver
