/*
 * Runs renders in a real Chromium and checks the pictures, error texts, processes and HTTP replies
 * that come out. Tests either take a task through LoadHelper, LoadCapture and DrawCanvas
 * themselves, so that they can look into the page between the steps, or call Render for the whole.
 * Most share the pair from Warm(), one instance of which takes one task at a time; the test that
 * kills processes starts renderers of its own. The web server tests send requests to the warm main
 * renderer's server or start a renderer on an occupied port. Process helpers read /proc, so the
 * tests need Linux.
 */
#include "engines/renderer/renderer_fixture.h"

#include "engines/renderer/webserver/webserver.h"
#include "fakes/eventually.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QPainter>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvi::rdrv2 {
namespace {

// Evaluates the expression once and keeps the Error for the message. ASSERT_FALSE returns from the
// enclosing function on failure, so this fits only functions that return void. The do-while makes
// it a single statement that takes a semicolon.
#define ASSERT_NO_ERROR(expr)                                                                                \
    do {                                                                                                     \
        const Error assertErr = (expr);                                                                      \
        ASSERT_FALSE(assertErr) << assertErr.Text();                                                         \
    } while (false)

using testing::Block;
using testing::PlainPage;
using testing::Warm;
using webserver::RenderInputDict;
using webserver::TextBlock;

// Builds an input whose font selector has one entry for each text, an object with the font name as
// its key and null as its value. Two texts in "a.ttf" give [{"a.ttf": null}, {"a.ttf": null}].
// Blocks and texts are matched by position, so callers pass as many of one as of the other.
RenderInputDict Input(std::vector<TextBlock> blocks, std::vector<std::string> texts, const std::string& font)
{
    RenderInputDict d;
    d.TextBlockList = std::move(blocks);
    d.TranslatedText = std::move(texts);
    d.FontSelector = webserver::OrderedJson::array();
    for (size_t i = 0; i < d.TranslatedText->size(); ++i) {
        d.FontSelector.push_back(webserver::OrderedJson{{font, nullptr}});
    }
    return d;
}

// Counts the pixels that differ and lie in none of the areas, whatever their opacity. X1 and Y1
// are exclusive: the area {20, 20, 260, 140} covers x from 20 to 259. The loops follow the size of
// `after`, so `before` must be at least as large.
int OpaqueOutside(const QImage& before, const QImage& after, const std::vector<IntRect>& areas)
{
    int changed = 0;
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            bool inside = false;
            for (const IntRect& a : areas) {
                inside = inside || (x >= a.X0 && x < a.X1 && y >= a.Y0 && y < a.Y1);
            }
            if (!inside && before.pixel(x, y) != after.pixel(x, y)) {
                ++changed;
            }
        }
    }
    return changed;
}

// The counterpart of OpaqueOutside for one area, with the same exclusive right and bottom edges.
// The area is not clipped, so it has to lie within both images.
int ChangedInside(const QImage& before, const QImage& after, const IntRect& a)
{
    int changed = 0;
    for (int y = a.Y0; y < a.Y1; ++y) {
        for (int x = a.X0; x < a.X1; ++x) {
            changed += before.pixel(x, y) != after.pixel(x, y) ? 1 : 0;
        }
    }
    return changed;
}

// Goes through the steps one by one because the text rects are checked after the layout and before
// the capture. The picture is then compared with the blank page: both areas must have gained ink
// and no pixel outside them may differ.
TEST(Renderer, TypesetsVerticalAndHorizontalBlocksInsideTheirAreas)
{
    auto& warm = Warm();
    ASSERT_TRUE(warm.Main);
    const QImage page = PlainPage(600, 400);
    RenderOptions opts;
    opts.InputDict =
        Input({Block(20, 20, 240, 120, false), Block(400, 40, 90, 300, true)},
              {"Hello there, a rather long line that must wrap", "縦書きの文章です"}, "Sans/DejaVuSans.ttf");
    opts.InpaintedImage = page;
    auto task = warm.Main->CreateRenderTask(opts);
    ASSERT_TRUE(task.Ok()) << task.error.Text();
    ASSERT_NO_ERROR(task.value->LoadHelper());
    auto rects = task.value->GetTextRects();
    ASSERT_TRUE(rects.Ok()) << rects.error.Text();
    ASSERT_EQ(rects.value.size(), 2u);
    for (const TextRect& r : rects.value) {
        const auto [w, h] = r.GetEnvelopeSize();
        const bool vertical = r.ContainerId == "container-1";
        // Only the size across the lines is limited here: the width for the vertical block, 90
        // wide, and the height for the horizontal one, 120 high. The extra half pixel allows for
        // fractional layout sizes.
        EXPECT_LE(vertical ? w : h, vertical ? 90.5 : 120.5) << r.ContainerId;
        EXPECT_GT(w * h, 100) << r.ContainerId;
    }
    ASSERT_NO_ERROR(task.value->LoadCapture());
    ASSERT_NO_ERROR(task.value->DrawCanvas());
    const QImage out = task.value->RenderedImage();
    // The same areas as the two blocks, written as edges: 20 + 240 = 260 and 20 + 120 = 140 for
    // the first, 400 + 90 = 490 and 40 + 300 = 340 for the second.
    const IntRect a{20, 20, 260, 140}, b{400, 40, 490, 340};
    EXPECT_GT(ChangedInside(page, out, a), 50);
    EXPECT_GT(ChangedInside(page, out, b), 50);
    EXPECT_EQ(OpaqueOutside(page, out, {a, b}), 0);
}

// The page gives each code point an element with the id text-0-N. The test counts those elements
// and reads two of them back, which shows that the markup arrived as characters and that no image
// element or handler came of it.
TEST(Renderer, HostileTranslationIsSetAsText)
{
    auto& warm = Warm();
    ASSERT_TRUE(warm.Main);
    // "<img ...>", quotes, a backslash, an emoji and a CJK Extension B character.
    const std::string hostile =
        "<img src=x onerror=\"window.hacked=1\">'\"\\ \xF0\x9F\x98\x80\xF0\xA0\x80\x80";
    RenderOptions opts;
    opts.InputDict = Input({Block(10, 10, 400, 200, false, 24)}, {hostile}, "Sans/DejaVuSans.ttf");
    opts.InpaintedImage = PlainPage(420, 220);
    auto task = warm.Main->CreateRenderTask(opts);
    ASSERT_TRUE(task.Ok()) << task.error.Text();
    ASSERT_NO_ERROR(task.value->LoadHelper());
    auto tab = warm.Main->Tab();
    // The text has 43 code points but 45 UTF-16 units, since the last two characters take a
    // surrogate pair each. Splitting by units would give 45 elements and cut the emoji in half.
    // The emoji is the last but one, so its index is the count minus 2, here 41.
    auto probe =
        tab->Evaluate("JSON.stringify({images: document.querySelectorAll('img').length, hacked: "
                      "String(window.hacked), spans: document.querySelectorAll('[id^=\"text-0-\"]').length, "
                      "first: document.getElementById('text-0-0').textContent, "
                      "emoji: document.getElementById('text-0-' + "
                      "(document.querySelectorAll('[id^=\"text-0-\"]').length - 2)).textContent})",
                      std::chrono::seconds(5));
    ASSERT_TRUE(probe.Ok()) << probe.error.Text();
    const auto state = browser::Json::parse(probe.value.get<std::string>());
    EXPECT_EQ(state["images"], 0);
    // String() turns a missing window.hacked into the text "undefined". JSON.stringify would
    // otherwise drop an undefined member, and there would be nothing to compare.
    EXPECT_EQ(state["hacked"], "undefined");
    EXPECT_EQ(state["spans"], static_cast<int>(webserver::CodePointCount(hostile)));
    EXPECT_EQ(state["first"], "<");
    EXPECT_EQ(state["emoji"], "\xF0\x9F\x98\x80");
    ASSERT_NO_ERROR(task.value->LoadCapture());
    ASSERT_NO_ERROR(task.value->DrawCanvas());
}

TEST(Renderer, EmptyTranslationCompletesWithTheBlankCaptureKept)
{
    auto& warm = Warm();
    ASSERT_TRUE(warm.Main);
    // A tinted page, not a white one: the block's background colour is white, so a capture painted
    // with it would change pixels and fail the comparison at the end.
    const QImage page = PlainPage(200, 100, qRgb(200, 220, 240));
    RenderOptions opts;
    opts.InputDict = Input({Block(10, 10, 150, 60, false)}, {""}, "Sans/DejaVuSans.ttf");
    opts.InputDict->TextBlockList->at(0).LineHeight = 0; // the page steps the line height itself
    opts.InpaintedImage = page;
    auto task = warm.Main->CreateRenderTask(opts);
    ASSERT_TRUE(task.Ok()) << task.error.Text();
    ASSERT_NO_ERROR(task.value->LoadHelper());
    ASSERT_NO_ERROR(task.value->LoadCapture());
    EXPECT_EQ(task.value->CaptureCount(), 6);
    ASSERT_NO_ERROR(task.value->DrawCanvas());
    EXPECT_EQ(task.value->RenderedImage(), page);
}

TEST(Renderer, NoBlocksGiveThePageBackUnchanged)
{
    RenderOptions opts;
    // Gives the input as JSON text in InputDictByte and leaves InputDict unset, so this test also
    // covers the decoding of the text form.
    opts.InputDictByte = R"({"text_block": [], "translated_text": [], "font_selector": []})";
    opts.InpaintedImage = PlainPage(50, 40, qRgb(1, 2, 3));
    auto out = Warm().Main->Render(opts);
    ASSERT_TRUE(out.Ok()) << out.error.Text();
    EXPECT_EQ(out.value, opts.InpaintedImage);
}

TEST(Renderer, PageScriptErrorIsReportedWithItsRecord)
{
    RenderOptions opts;
    opts.InputDict = Input({Block(0, 0, 100, 50, false)}, {"x"}, "");
    opts.InpaintedImage = PlainPage(100, 50);
    auto out = Warm().Forked->Render(opts);
    ASSERT_FALSE(out.Ok());
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this prefix. The rest is searched with find because the error record follows it.
    EXPECT_EQ(out.error.Text().rfind("error occurs inside JavaScript Runtime: ", 0), 0u) << out.error.Text();
    EXPECT_NE(out.error.Text().find("\"type\":\"ScriptError\""), std::string::npos) << out.error.Text();
    EXPECT_NE(out.error.Text().find("Unsupported font-face format: ."), std::string::npos)
        << out.error.Text();
}

// Follows the lock of one instance through its states: free after a failed creation, held by the
// first task, refused to a second task and to a font check, and free again after Release. The fork
// has a lock of its own, so its task starts while the main instance is busy.
TEST(Renderer, OneTaskPerInstanceWhileForksRunTheirOwn)
{
    auto& warm = Warm();
    RenderOptions opts;
    opts.InputDict = Input({Block(0, 0, 100, 50, false)}, {"x"}, "Sans/DejaVuSans.ttf");
    opts.InpaintedImage = PlainPage(100, 50);
    RenderOptions broken = opts;
    // InputDict is cleared so that the broken JSON text is what gets decoded.
    broken.InputDict.reset();
    broken.InputDictByte = "{not json";
    auto failed = warm.Main->CreateRenderTask(broken);
    ASSERT_FALSE(failed.Ok());
    EXPECT_EQ(failed.error.Text().rfind("decode input dict fail, error: ", 0), 0u) << failed.error.Text();
    auto first = warm.Main->CreateRenderTask(opts); // the failed one left the lock free
    ASSERT_TRUE(first.Ok()) << first.error.Text();
    auto second = warm.Main->CreateRenderTask(opts);
    ASSERT_FALSE(second.Ok());
    EXPECT_EQ(second.error.Text(),
              "renderer is already in use, release the old RenderTask before creating a newer");
    auto check = warm.Main->CheckFont("Sans/DejaVuSans.ttf");
    EXPECT_EQ(check.error.Text(), "renderer is already in use, do not use it in parallel");
    auto onFork = warm.Forked->CreateRenderTask(opts);
    EXPECT_TRUE(onFork.Ok()) << onFork.error.Text();
    first.value->Release();
    // Neither this task nor the fork's is released by hand. Later tests use both instances, so the
    // lock has to go when these results leave scope.
    auto again = warm.Main->CreateRenderTask(opts);
    EXPECT_TRUE(again.Ok()) << again.error.Text();
}

// A font that cannot be loaded is an answer and not an error: the result is Ok with the value
// false, both for a file of plain text and for a name without a file.
TEST(Renderer, FontCheckTellsLoadableFontsFromBrokenOnes)
{
    auto& warm = Warm();
    for (const auto& [font, loads] : std::vector<std::pair<std::string, bool>>{
             {"Sans/DejaVuSans.ttf", true}, {"bad.ttf", false}, {"missing.ttf", false}}) {
        auto r = warm.Forked->CheckFont(font);
        ASSERT_TRUE(r.Ok()) << font << ": " << r.error.Text();
        EXPECT_EQ(r.value, loads) << font;
    }
}

TEST(Renderer, PageStuckInItsScriptTimesOutAndTheInstanceRecovers)
{
    auto& warm = Warm();
    // Another page in the tab first, so the render below loads its page afresh (a document that
    // typeset the page before would be used again) and the script added here runs in it.
    auto other = warm.Forked->CheckFont("Sans/DejaVuSans.ttf");
    ASSERT_TRUE(other.Ok()) << other.error.Text();
    auto tab = warm.Forked->Tab();
    // The endless loop runs at the start of each new document in this tab, before the page's own
    // scripts, so the page never gets to typeset. The render fails after the warm renderer's 10 s
    // script limit.
    auto stuck = tab->Run("Page.addScriptToEvaluateOnNewDocument", browser::Json{{"source", "for (;;) {}"}},
                          std::chrono::seconds(5));
    ASSERT_TRUE(stuck.Ok()) << stuck.error.Text();
    RenderOptions opts;
    opts.InputDict = Input({Block(0, 0, 120, 60, false)}, {"ok"}, "Sans/DejaVuSans.ttf");
    opts.InpaintedImage = PlainPage(120, 60);
    auto out = warm.Forked->Render(opts);
    ASSERT_FALSE(out.Ok());
    EXPECT_EQ(out.error.Text(),
              "javascript code execution timeout exceeded, please try to get help from engineer team");
    // The loop is still registered in the old tab, so this render can pass only if the renderer
    // has moved on to another one.
    auto next = warm.Forked->Render(opts);
    EXPECT_TRUE(next.Ok()) << next.error.Text();
}

// A renderer of its own, with a browser that the tests below kill; its tab's pages are stuck in
// their script, so a render is under way when the kill comes.
std::shared_ptr<Renderer> StuckRenderer()
{
    CreateRendererOptions opts;
    opts.WebServerOptions.ListenPort = testing::FreePort();
    opts.WebServerOptions.FontDir = Warm().FontDir;
    opts.BrowserOptions.ExecPath = "/usr/bin/chromium";
    opts.StartWhileCreated = true;
    opts.CaptureBehavior = 1;
    // Much longer than the 5 s the test allows after a kill, so a render that merely timed out
    // cannot pass for one that ended with its browser.
    opts.JavaScriptExecutionTimeout = std::chrono::seconds(20);
    opts.CallMargin = std::chrono::seconds(1);
    auto made = Renderer::NewRenderer(opts);
    // ASSERT macros cannot be used in a function that returns a value, so a failed start is
    // recorded here and the null pointer tells the caller to stop.
    EXPECT_TRUE(made.Ok()) << made.error.Text();
    if (!made.Ok()) {
        return nullptr;
    }
    auto stuck = made.value->Tab()->Run("Page.addScriptToEvaluateOnNewDocument",
                                        browser::Json{{"source", "for (;;) {}"}}, std::chrono::seconds(5));
    EXPECT_TRUE(stuck.Ok()) << stuck.error.Text();
    return made.value;
}

// Every process below `root` whose command line holds `argument`.
std::vector<pid_t> Descendants(pid_t root, const std::string& argument)
{
    // Works in two passes: the first maps each process to its parent, the second walks up from
    // each process to look for `root`. Processes may end in the meantime; their files then read as
    // empty and they drop out.
    std::map<pid_t, pid_t> parents;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(e.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The process name stands in parentheses and may itself hold spaces and parentheses, so
        // the last ')' marks its end. In "42 (a (b) c) S 7" the text from close + 2 is "S 7",
        // which gives state S and parent 7.
        const size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        parents[std::stoi(name)] = parent;
    }
    std::vector<pid_t> found;
    for (const auto& [pid, parent] : parents) {
        bool below = false;
        // Starts at the parent, so `root` itself is not a match. With root 100 and the chain 300,
        // 200, 100, process 300 looks at 200 and then at 100 and stops. The walk also ends at
        // process 1 or at a parent that was not listed, which counts as 0.
        for (pid_t up = parent; up > 1 && !below; up = parents.count(up) ? parents[up] : 0) {
            below = up == root;
        }
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        // The arguments are separated by NUL bytes. Reading through iterators keeps them all in
        // the string, so the search covers every argument and not only the first.
        std::string args((std::istreambuf_iterator<char>(cmdline)), {});
        if (below && args.find(argument) != std::string::npos) {
            found.push_back(pid);
        }
    }
    return found;
}

// The processor time in clock ticks that the page processes below `browser` have used.
long PageCpuTicks(pid_t browser)
{
    // Adds up the page processes alive at this moment. One that has ended takes its ticks out of
    // the sum, so differences mean something only while the same processes run.
    long ticks = 0;
    for (pid_t pid : Descendants(browser, "--type=renderer")) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), {});
        const size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        // The text after the name starts at field 3 of the stat line. Skipping 11 words passes
        // fields 3 to 13, and the next two reads get fields 14 and 15, the user and system time.
        for (int i = 0; i < 11; ++i) {
            rest >> field; // state to cmajflt
        }
        long user = 0;
        long system = 0;
        rest >> user >> system;
        ticks += user + system;
    }
    return ticks;
}

// The folder of the browser's single-instance socket, where the link of that name in its profile
// points; empty when there is none yet. The browser joins its arguments with spaces into one
// when it names its process.
std::filesystem::path SingletonFolder(pid_t browser)
{
    std::ifstream cmdline("/proc/" + std::to_string(browser) + "/cmdline");
    const std::string args((std::istreambuf_iterator<char>(cmdline)), {});
    const std::string flag = "--user-data-dir=";
    const size_t at = args.find(flag);
    if (at == std::string::npos) {
        return {};
    }
    // The value ends at a space or a NUL byte. The set is built with its length of 2, since a
    // plain C string would end before the NUL. For "--user-data-dir=/tmp/p --x" the flag takes 16
    // characters and the space is at 22, which leaves 22 - 0 - 16 = 6 for "/tmp/p". Without an end
    // mark the rest of the text is taken.
    const std::string profile =
        args.substr(at + flag.size(), args.find_first_of(std::string(" \0", 2), at) - at - flag.size());
    std::error_code ec;
    // The error code keeps a link that does not exist yet from throwing; the caller then gets an
    // empty path and can ask again.
    const auto socket = std::filesystem::read_symlink(profile + "/SingletonSocket", ec);
    return ec ? std::filesystem::path() : socket.parent_path();
}

// A browser or a page process killed during a render ends that render at once, not at the
// script time-out, and the next render runs on a fresh browser or tab. The browser's temporary
// files go with it, also when it was killed.
TEST(Renderer, AKilledBrowserOrPageEndsTheRenderAtOnceAndTheNextRenderStartsAfresh)
{
    struct Case {
        const char* name;
        bool wholeBrowser;
        const char* error;
    } cases[] = {{"browser", true, "page load error browser connection closed"},
                 {"page", false, "page load error browser tab crashed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = StuckRenderer();
        ASSERT_TRUE(r);
        RenderOptions opts;
        opts.InputDict = Input({Block(0, 0, 120, 60, false)}, {"ok"}, "Sans/DejaVuSans.ttf");
        opts.InpaintedImage = PlainPage(120, 60);
        // Written by the render thread and read only after join(), which is what makes the plain
        // variables enough.
        Result<QImage> out;
        std::chrono::steady_clock::time_point ended;
        // Taken before the kill, because the renderer may be on a new browser afterwards. The tick
        // count next to it is the baseline that keeps the work of the start out of the wait below.
        const pid_t browserPid = r->Tab()->Connection()->Pid();
        const long idle = PageCpuTicks(browserPid);
        // The browser makes it a while after it answers its pipe.
        std::filesystem::path singleton;
        EXPECT_TRUE(testkit::Eventually([&] { return !(singleton = SingletonFolder(browserPid)).empty(); }));
        // Render blocks, so it runs on a thread while this one watches and kills. Up to the join
        // only EXPECT macros are used: an ASSERT would return with the thread still joinable, and
        // its destructor would end the whole program.
        std::thread render([&] {
            out = r->Render(opts);
            ended = std::chrono::steady_clock::now();
        });
        // The kill comes while the page spins in its script: its processor time climbs.
        EXPECT_TRUE(
            testkit::Eventually([&] { return PageCpuTicks(browserPid) - idle >= sysconf(_SC_CLK_TCK) / 4; },
                                std::chrono::seconds(60)));
        std::vector<pid_t> victims{browserPid};
        if (!c.wholeBrowser) {
            // All page processes of this browser are killed while the browser itself lives on, so
            // the error must name the tab and not the connection.
            victims = Descendants(browserPid, "--type=renderer");
            EXPECT_FALSE(victims.empty());
        }
        const auto killed = std::chrono::steady_clock::now();
        for (pid_t pid : victims) {
            ::kill(pid, SIGKILL);
        }
        render.join();
        ASSERT_FALSE(out.Ok());
        EXPECT_EQ(out.error.Text(), c.error);
        // Well before the page's 20 s: the render did not wait for its time-out.
        EXPECT_LT(ended - killed, std::chrono::seconds(5));

        auto next = r->Render(opts);
        ASSERT_TRUE(next.Ok()) << next.error.Text();
        // A picture equal to the input would mean that no text was drawn, so a difference shows
        // that the new page really typeset the block.
        EXPECT_NE(next.value, opts.InpaintedImage);
        if (c.wholeBrowser) {
            EXPECT_NE(r->Tab()->Connection()->Pid(), browserPid);
        }
        r->Terminate();
        // `singleton` is the folder of the first browser. In the whole-browser case that process
        // was killed and could not remove it itself, so the renderer has to have done it.
        EXPECT_FALSE(std::filesystem::exists(singleton)) << singleton;
    }
}

TEST(RendererWebServer, FontRouteServesOnlyFilesOfTheFontFolder)
{
    auto& warm = Warm();
    // The font folder is "fonts" in the working directory, so this file lies right beside it and
    // "../secret.txt" would reach it from there.
    std::ofstream("secret.txt") << "token";
    // A link left by an earlier run would make create_symlink throw.
    std::filesystem::remove(warm.FontDir + "/link.ttf");
    std::filesystem::create_symlink(std::filesystem::absolute("secret.txt"), warm.FontDir + "/link.ttf");
    const std::string id = warm.Main->WebServer()->TabId();
    httplib::Client client("127.0.0.1", warm.Port);
    auto ok = client.Get(("/" + id + "/fonts/Sans/DejaVuSans.ttf").c_str());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->get_header_value("Cache-Control"), "no-store");
    // The paths try to leave the folder by plain, encoded and doubly encoded dots, a backslash, an
    // absolute path, a NUL byte, a symbolic link and another route; the folders themselves are
    // asked for too. Each must give 404, and the body is searched as well, so that the content
    // cannot slip out with an error reply.
    for (const std::string& path : std::vector<std::string>{
             "/fonts/../secret.txt", "/fonts/..%2fsecret.txt", "/fonts/%2e%2e/secret.txt",
             "/fonts/%2E%2E%2Fsecret.txt", "/fonts/Sans/../../secret.txt", "/fonts/..%5csecret.txt",
             "/fonts/%252e%252e/secret.txt",
             "/fonts/%2f" + std::filesystem::absolute("secret.txt").string().substr(1),
             "/fonts/bad.ttf%00.ttf", "/fonts/link.ttf", "/fonts/Sans", "/fonts/",
             "/input_dict/../fonts/../../secret.txt"}) {
        auto r = client.Get(("/" + id + path).c_str());
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 404) << path;
        EXPECT_EQ(r->body.find("token"), std::string::npos) << path;
    }
    // The id in the address must match in case. This step needs an id with at least one lower-case
    // letter, as the two addresses would otherwise be the same.
    std::string upper = id;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(client.Get(("/" + upper + "/render_helper").c_str())->status, 404);
    EXPECT_EQ(client.Get(("/" + id + "/other").c_str())->status, 404);
    auto page = client.Get(("/" + id + "/render_helper").c_str());
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"),
              std::string::npos);
    // The id and path are right here and only the Host header is foreign, so the refusal is 403
    // and not the 404 of an unknown address.
    auto foreign = client.Get(("/" + id + "/render_helper").c_str(),
                              {{"Host", "attacker.example:" + std::to_string(warm.Port)}});
    EXPECT_EQ(foreign->status, 403);
}

// A font file replaced under its name, by a new file or in place with as many bytes, is what the
// next page gets: the copy the browser kept from the page before is never used.
TEST(Renderer, AFontChangedUnderItsNameIsFetchedAfresh)
{
    auto& warm = Warm();
    const std::string font = warm.FontDir + "/swap.ttf";
    const std::string good = warm.FontDir + "/Sans/DejaVuSans.ttf";
    auto bytesOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string goodBytes = bytesOf(good);
    std::string brokenBytes = goodBytes;
    // Only the first 64 bytes are overwritten. That spoils the start of the font while the file
    // keeps its length, so a check of the size alone would miss the change.
    std::fill(brokenBytes.begin(), brokenBytes.begin() + 64, 'x');
    // In place, the same file is truncated and written again. Otherwise a new file is written
    // beside it and renamed over the name. The stream is a temporary that closes at the end of its
    // statement, so the bytes are in the file before the rename.
    auto replace = [&](const std::string& bytes, bool inPlace) {
        const std::string target = inPlace ? font : font + ".new";
        std::ofstream(target, std::ios::binary | std::ios::trunc) << bytes;
        if (!inPlace) {
            std::filesystem::rename(target, font);
        }
    };
    RenderOptions opts;
    opts.InputDict = Input({Block(0, 0, 200, 60, false)}, {"Swap"}, "swap.ttf");
    opts.InpaintedImage = PlainPage(200, 60);
    replace(goodBytes, false);
    auto first = warm.Main->Render(opts);
    ASSERT_TRUE(first.Ok()) << first.error.Text();
    // Each way of replacing goes from good to broken and back. An old good copy would let the
    // broken render pass, and an old broken copy would fail the repaired one.
    for (bool inPlace : {false, true}) {
        replace(brokenBytes, inPlace);
        auto broken = warm.Main->Render(opts);
        ASSERT_FALSE(broken.Ok()) << "in place: " << inPlace;
        EXPECT_NE(broken.error.Text().find("FontError"), std::string::npos) << broken.error.Text();
        replace(goodBytes, inPlace);
        auto repaired = warm.Main->Render(opts);
        ASSERT_TRUE(repaired.Ok()) << "in place: " << inPlace << ": " << repaired.error.Text();
        EXPECT_EQ(repaired.value, first.value);
    }
}

// What a render leaves to compare: the page, the text rects, and what the document holds.
struct Rendered {
    Result<QImage> Page;
    std::string Rects, Document;
};

// Takes the steps itself because the rects and the document are read after the layout and before
// the capture. An error at any step ends up in Page, and what was gathered before it stays.
Rendered RenderWithRects(Renderer& r, const RenderOptions& opts)
{
    Rendered out;
    auto task = r.CreateRenderTask(opts);
    if (!task.Ok()) {
        out.Page = task.error;
        return out;
    }
    Error err = task.value->LoadHelper();
    if (!err) {
        auto rects = task.value->GetTextRects();
        for (const TextRect& t : rects.value) {
            std::ostringstream line;
            // 17 significant digits tell any two different doubles apart, so equal text means
            // equal numbers.
            line.precision(17);
            line << t.ContainerId << " " << t.X << " " << t.Y << " " << t.Width << " " << t.Height << " "
                 << t.TextSize << "\n";
            out.Rects += line.str();
        }
        auto state = r.Tab()->Evaluate(
            "JSON.stringify({blocks: document.querySelectorAll('#source > *').length, styles: "
            "Array.from(document.querySelectorAll('style')).map(function (s) { return "
            "s.sheet.cssRules.length; }), "
            "fonts: document.fonts.size, rects: window.textRects.length})",
            std::chrono::seconds(5));
        // An error text takes the place of the state, so a failed query shows up as a difference
        // in the comparison.
        out.Document = state.Ok() ? state.value.get<std::string>() : state.error.Text();
        err = task.value->LoadCapture();
    }
    if (!err) {
        err = task.value->DrawCanvas();
    }
    out.Page = err ? Result<QImage>(err) : Result<QImage>(task.value->RenderedImage());
    return out;
}

// Pages typeset one after another in one document, also after a page that failed, come out as
// each does on a freshly loaded page: the same picture, rects, blocks, style rules and fonts,
// and the same error for the failing one.
TEST(Renderer, APageTypesetAfterAnotherComesOutAsOnAFreshPage)
{
    // The three inputs differ in blocks, render mode, shadow, font selector and outcome, so
    // something left over from one page has a good chance to show in the next. Each is first
    // rendered on a fresh page as the reference.
    auto& warm = Warm();
    RenderOptions two;
    two.InputDict =
        Input({Block(10, 10, 240, 120, false), Block(300, 20, 90, 260, true)},
              {"Two blocks, the first with a line that wraps", "縦書きの二つ目"}, "Sans/DejaVuSans.ttf");
    two.InputDict->TextBlockList->at(0).ShadowSize = 3;
    two.InputDict->TextBlockList->at(1).LineHeight = 0;
    two.InpaintedImage = PlainPage(420, 300);
    two.RenderMode = RenderModeEntirePage;
    two.FillContainerPolicy = "quality";
    RenderOptions one;
    one.InputDict =
        Input({Block(0, 0, 160, 90, false, 60)}, {"One large block that shrinks"}, "Sans/DejaVuSans.ttf");
    one.InpaintedImage = PlainPage(200, 100);
    one.DisableFontSelector = true;
    RenderOptions failing;
    failing.InputDict = Input({Block(0, 0, 100, 50, false)}, {"x"}, "");
    failing.InpaintedImage = PlainPage(100, 50);
    // A font check leaves another page in the tab, so the render after it loads the page afresh.
    auto fresh = [&](const RenderOptions& opts) {
        EXPECT_TRUE(warm.Main->CheckFont("Sans/DejaVuSans.ttf").Ok());
        return RenderWithRects(*warm.Main, opts);
    };
    // The three references are made in this order, so the loop below starts in a document whose
    // last page failed.
    const Rendered freshTwo = fresh(two), freshOne = fresh(one), freshFailing = fresh(failing);
    ASSERT_TRUE(freshTwo.Page.Ok()) << freshTwo.Page.error.Text();
    ASSERT_TRUE(freshOne.Page.Ok()) << freshOne.Page.error.Text();
    ASSERT_FALSE(freshFailing.Page.Ok());
    ASSERT_NE(freshTwo.Rects, "");
    // The order holds each change between two different inputs once: two to one, one to two, two
    // to failing, failing to one, one to failing, and failing to two. Shortening the list would
    // lose one of them.
    for (const auto* step : {&two, &one, &two, &failing, &one, &failing, &two}) {
        const Rendered& want = step == &two ? freshTwo : step == &one ? freshOne : freshFailing;
        const Rendered got = RenderWithRects(*warm.Main, *step);
        const char* name = step == &two ? "two" : step == &one ? "one" : "failing";
        ASSERT_EQ(got.Page.Ok(), want.Page.Ok()) << name << ": " << got.Page.error.Text();
        if (!want.Page.Ok()) {
            EXPECT_EQ(got.Page.error.Text(), want.Page.error.Text());
            continue;
        }
        EXPECT_EQ(got.Page.value, want.Page.value) << name;
        EXPECT_EQ(got.Rects, want.Rects) << name;
        EXPECT_EQ(got.Document, want.Document) << name;
    }
    // The pages after the first ran in its document.
    ASSERT_TRUE(warm.Main->Tab()->Evaluate("window.typesetMark = 1", std::chrono::seconds(5)).Ok());
    // A page load makes a new window and drops the mark, so reading 1 back after this render shows
    // that the document was kept.
    ASSERT_TRUE(RenderWithRects(*warm.Main, one).Page.Ok());
    EXPECT_EQ(warm.Main->Tab()->Evaluate("window.typesetMark", std::chrono::seconds(5)).value, 1);
}

// The fonts of an input are preloaded and named with the version of their file, which changes
// when the file is rewritten in place.
TEST(RendererWebServer, FontAddressesCarryTheVersionOfTheFile)
{
    auto& warm = Warm();
    const std::string file = warm.FontDir + "/version.ttf";
    std::ofstream(file, std::ios::binary) << "first bytes";
    auto server = warm.Main->WebServer();
    RenderInputDict input = Input({Block(0, 0, 10, 10, false)}, {"x"}, "version.ttf");
    ASSERT_NO_ERROR(server->SetInputDict(&input));
    httplib::Client client("127.0.0.1", warm.Port);
    const std::string id = server->TabId();
    // Reads the version from the server's current input and checks that the page's Link header and
    // the reply with the input carry the same one. The X-Font-Versions header is URL-encoded and
    // is decoded before it is compared.
    auto versionNow = [&] {
        const auto given = server->CurrentInput();
        const auto versions = browser::Json::parse(given.FontVersions);
        EXPECT_TRUE(versions.contains("version.ttf")) << given.FontVersions;
        const std::string version = versions.value("version.ttf", std::string());
        auto page = client.Get(("/" + id + "/render_helper").c_str());
        EXPECT_NE(page->get_header_value("Link").find("<fonts/version.ttf?v=" + version + ">"),
                  std::string::npos)
            << page->get_header_value("Link");
        auto reply = client.Get(("/" + id + "/input_dict").c_str());
        EXPECT_EQ(httplib::detail::decode_url(reply->get_header_value("X-Font-Versions"), false),
                  given.FontVersions);
        return version;
    };
    const std::string before = versionNow();
    // Without the pause both writes could fall into one tick of the file system's clock and leave
    // the same modification time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Opening with `in` keeps the old content, so only the first five bytes change and "first
    // bytes" becomes "other bytes". The length stays 11, so the version cannot rest on the size
    // alone.
    std::ofstream(file, std::ios::binary | std::ios::in) << "other";
    EXPECT_NE(versionNow(), before);
}

// Keeps a listening socket on a port chosen by the kernel and starts a renderer on the same one.
// The socket is closed only after the attempt, as the port has to be taken throughout.
TEST(RendererWebServer, TakenPortFailsTheStart)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    CreateRendererOptions opts;
    opts.WebServerOptions.ListenPort = ntohs(addr.sin_port);
    opts.BrowserOptions.ExecPath = "/usr/bin/chromium";
    opts.StartWhileCreated = true;
    auto made = Renderer::NewRenderer(opts);
    ::close(fd);
    ASSERT_FALSE(made.Ok());
    EXPECT_NE(made.error.Text().find("address already in use"), std::string::npos) << made.error.Text();
    // The failed result still carries a renderer object, which must report that it is not ready.
    EXPECT_FALSE(made.value->IsReady());
}

} // namespace
} // namespace tolvi::rdrv2
