/*
 * Drives the render engine end to end against a real Chromium, then checks the written pictures,
 * the changed request and the error texts. The fixture builds an engine root with fonts once, and
 * Start launches the engine only while RdrV2Ready is false, so the tests share a running set.
 * Requests come from Block and Request, go through RdrV2 and are judged by comparing pixels with
 * Changed. Font repair talks to a local HTTP server in place of the real service. Order matters:
 * the last test closes the instances but leaves the ready flag up, after which Start would launch
 * nothing.
 */
#include "core/base64.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/model/flags.h"
#include "engines/offline.h"
#include "engines/rdr_v2.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QImage>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tolvi::offline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, not as an error. KillChildBrowsers
    // relies on this when a process ends before its stat file is read.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The engine root with a font folder: DejaVu Sans, and a file that is no font.
class RdrV2Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The old root goes first, so a repair.ttf.bak from an earlier run cannot upset the checks
        // that no backup exists.
        Root() = (fs::current_path() / "root").string();
        fs::remove_all(Root());
        fs::create_directories(Root() + "/rdr/fonts/Sans");
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                      Root() + "/rdr/fonts/Sans/DejaVuSans.ttf");
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // anything reads them.
        std::ofstream(Root() + "/rdr/fonts/bad.ttf") << "no font in here, only words";
        SetEngineRoot(Root());
        SetRdrV2Timeouts(10000ms, 1000ms); // room for a first page on a busy machine
        GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
            c.RdrV2CommandPath = "/usr/bin/chromium";
            c.UserToken = "token-of-tester";
        });
    }
    // Returned by reference, so SetUpTestSuite can assign the path that the tests read later.
    static std::string& Root()
    {
        static std::string root;
        return root;
    }
    // Returns void because the ASSERT macros need it.
    static void Start()
    {
        // Static, so the count carries over from one test to the next: a call that finds the
        // engine running still sees the start counted earlier.
        static std::atomic<int> started{0};
        SetRdrV2StartedHook([] { ++started; });
        if (!RdrV2Ready.load()) {
            const Error err = RunRdrV2();
            ASSERT_FALSE(err) << err.Text();
        }
        ASSERT_TRUE(RdrV2Ready.load());
        EXPECT_GE(started.load(), 1);
    }
    // Writes a plain white page and returns its path. The name holds the width alone, so a 300x300
    // page replaces a 300x200 one.
    static std::string Page(int w, int h)
    {
        const std::string path = (fs::current_path() / ("page_" + std::to_string(w) + ".png")).string();
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(qRgb(255, 255, 255));
        image.save(QString::fromStdString(path));
        return path;
    }
};

MangaTextBlock Block(int x, int y, int w, int h, int direction = 0)
{
    MangaTextBlock b;
    // Corners run clockwise from the upper left: Block(10, 10, 200, 80) gives (10,10), (210,10),
    // (210,90), (10,90).
    b.BlockCoordinate = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    b.TextSize = 30;
    b.Direction = direction;
    b.ForegroundColor = {20, 20, 20};
    b.BackgroundColor = {255, 255, 255};
    b.LayoutMethodHor = "middle";
    b.LayoutMethodVer = "middle";
    return b;
}

MangaRdrRequest Request(std::vector<MangaTextBlock> blocks, std::vector<std::string> texts,
                        const std::string& font)
{
    MangaRdrRequest r;
    r.TextBlock = std::move(blocks);
    r.TranslatedText = std::move(texts);
    // One selector per text, each naming just the font without character positions; it shows up in
    // the debug dump as a font name with a null value.
    for (size_t i = 0; i < r.TranslatedText.size(); ++i) {
        r.FontSelector.push_back({{font}});
    }
    return r;
}

int Changed(const QImage& a, const QImage& b, QRect inside)
{
    // Counts differing pixels. QRect's bottom and right are the last row and column inside, hence
    // the <=: QRect(10, 10, 200, 80) covers x 10 to 209 and y 10 to 89, 16000 pixels. The
    // rectangle must lie within both images.
    int n = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return n;
}

TEST_F(RdrV2Test, RendersBeforeAndAfterTheStartAsTheWorkbenchExpects)
{
    auto request = Request({Block(10, 10, 200, 80)}, {"Ready"}, "Sans/DejaVuSans");
    const std::string page = Page(300, 200);
    const std::string out = (fs::current_path() / "out.png").string();
    // Holds only when no earlier test has started the engine, so the check is skipped otherwise.
    if (!RdrV2Ready.load()) {
        EXPECT_EQ(RdrV2(request, page, out, 1).Text(), "rdr_v2失败: 未启用或未准备就绪");
    }
    Start();
    // The extension is found by looking in the font folder; a name without a matching file gives
    // an empty string.
    EXPECT_EQ(CompleteFontExt("Sans/DejaVuSans"), "Sans/DejaVuSans.ttf");
    EXPECT_EQ(CompleteFontExt("Sans/Nothing"), "");

    // A two-item colour goes out as black; the debug dump shows what was sent.
    request.TextBlock[0].ForegroundColor = {255, 0};
    // Debug is on for this one call, which leaves rdr_v2.json in the working directory. It goes
    // off before the ASSERT, so a failed render cannot leave it on for later tests.
    IsMangaDebug.store(true);
    const Error err = RdrV2(request, page, out, 1);
    IsMangaDebug.store(false);
    ASSERT_FALSE(err) << err.Text();
    const auto dump = nlohmann::json::parse(ReadFile("rdr_v2.json"));
    // The mask keeps the nine read, write and execute bits, which must be exactly 0644.
    EXPECT_EQ(fs::status("rdr_v2.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_EQ(dump["text_block"][0]["foreground_color"], nlohmann::json({0, 0, 0}));
    // The request named the font without an extension, so this also shows that it was completed
    // before sending.
    EXPECT_EQ(dump["font_selector"][0], nlohmann::json({{"Sans/DejaVuSans.ttf", nullptr}}));
    const QImage before(QString::fromStdString(page)), after(QString::fromStdString(out));
    // The text must leave a mark inside its block, while the strip from x 220 to the right edge at
    // 299 stays as it was.
    EXPECT_GT(Changed(before, after, QRect(10, 10, 200, 80)), 50);
    EXPECT_EQ(Changed(before, after, QRect(220, 0, 80, 200)), 0);

    // Slot 2 runs on the editor's instance.
    EXPECT_FALSE(RdrV2(request, page, out, 2));

    // The name cannot be completed, and the failure comes back with the prefix for errors inside
    // the page. rfind from position 0 can match only at the start, so a result of 0 means "begins
    // with".
    auto unknownFont = Request({Block(10, 10, 200, 80)}, {"x"}, "Sans/Nothing");
    const Error failed = RdrV2(unknownFont, page, out, 1);
    EXPECT_EQ(failed.Text().rfind("rdr_v2失败: error occurs inside JavaScript Runtime: ", 0), 0u)
        << failed.Text();

    // Text under a .png name: the input picture is refused by its content, with a message of its
    // own.
    std::ofstream("broken.png") << "not an image";
    EXPECT_EQ(RdrV2(request, "broken.png", out, 1).Text().rfind("rdr_v2失败: 使用了无效的ipt图: ", 0), 0u);
}

TEST_F(RdrV2Test, RotatedPageGrowsTheBlocksThatOverflow)
{
    Start();
    // Turned by 90 degrees, a paragraph as wide as its box stands far taller than the box.
    auto request = Request({Block(40, 40, 160, 60, 90), Block(40, 200, 160, 60, 0)},
                           {"A rotated caption of some length", "Level"}, "Sans/DejaVuSans");
    // A copy, not a reference, because RdrV2 changes the blocks of the request in place.
    const MangaTextBlockCoordinate flat = request.TextBlock[1].BlockCoordinate;
    const std::string out = (fs::current_path() / "rotated.png").string();
    const Error err = RdrV2(request, Page(300, 300), out, 1);
    ASSERT_FALSE(err) << err.Text();
    const auto& grown = request.TextBlock[0].BlockCoordinate;
    // The box began with its top at y 40 and its bottom at 40 + 60 = 100, so these are the growth
    // upwards and downwards. Equal values mean the centre stayed put; a box ending up at y 10 to
    // 130 would give 30 and 30.
    const int top = 40 - grown.UpperLeft[1], bottom = grown.LowerLeft[1] - 100;
    EXPECT_GT(top, 0);
    EXPECT_EQ(top, bottom);
    // Level edges show that the box is still upright: the rotation is not worked into its corners.
    EXPECT_EQ(grown.UpperRight[1], grown.UpperLeft[1]);
    EXPECT_EQ(grown.LowerRight[1], grown.LowerLeft[1]);
    // Fitting may shrink the text but must not enlarge it beyond the 30 that Block sets.
    EXPECT_LE(request.TextBlock[0].TextSize, 30);
    EXPECT_EQ(request.TextBlock[1].BlockCoordinate, flat);
}

TEST_F(RdrV2Test, FontCheck)
{
    Start();
    EXPECT_TRUE(RdrV2CheckFontAvailable("rdr/fonts/Sans/DejaVuSans.ttf"));
    EXPECT_FALSE(RdrV2CheckFontAvailable("rdr/fonts/bad.ttf"));
    // No such file exists, yet the answer is true: a .ttc, in either case, is accepted by its
    // extension without being read.
    EXPECT_TRUE(RdrV2CheckFontAvailable("rdr/fonts/Never/Looked.TTC"));
}

// The font service: checks what the real one checks (the token, the name, the font in base64 and
// the formats) and answers as told.
class FontFixService {
public:
    // Apart from Good, each value makes the repair fail at a different point: the number of files,
    // the base64, the service's own code, or the content of the font.
    enum class Reply { Good, WrongCount, BadBase64, Refused, NotAFont };
    FontFixService()
    {
        m_server.Post("/manga/font_fix", [this](const httplib::Request& req, httplib::Response& res) {
            const auto body = nlohmann::json::parse(req.body, nullptr, false);
            // Counted before the checks, so a rejected request is a call too. Handlers run on the
            // server's threads, which is why the counter and the reply are atomic.
            ++m_calls;
            // The discarded test has to come first: value() throws on anything but an object, and
            // parsing was told not to throw.
            if (body.is_discarded() || body.value("token", "") != "token-of-tester" ||
                body.value("font_name", "").empty() || !DecodeBase64(body.value("font_base64", "")).Ok() ||
                !body["manager_config"]["formats"].is_array()) {
                res.set_content(R"({"Code": 400, "Message": "bad request", "Data": {}})", "application/json");
                return;
            }
            // The first format asked for becomes the extension of the returned font, so "ttf"
            // gives x.ttf.
            const std::string format = body["manager_config"]["formats"][0];
            nlohmann::json files = nlohmann::json::array();
            const std::string good =
                EncodeBase64(ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
            switch (m_reply) {
            case Reply::Good:
                files.push_back({{"file_name", "x." + format}, {"content", good}});
                break;
            case Reply::BadBase64:
                // An exclamation mark is not in the base64 alphabet, so decoding fails whatever
                // the first 100 characters hold.
                files.push_back({{"file_name", "x." + format}, {"content", good.substr(0, 100) + "!!!"}});
                break;
            case Reply::NotAFont:
                files.push_back({{"file_name", "x." + format}, {"content", EncodeBase64("plain words")}});
                break;
            case Reply::Refused:
                res.set_content(R"({"Code": 1, "Message": "字体无法修复", "Data": {}})", "application/json");
                return;
            // Adds no font, so the css file below is the sole entry in target_files.
            case Reply::WrongCount:
                break;
            }
            files.push_back({{"file_name", "x.css"}, {"content", EncodeBase64("@font-face {}")}});
            res.set_content(nlohmann::json{{"Code", 0},
                                           {"Message", ""},
                                           {"Data", {{"status", "success"}, {"target_files", files}}}}
                                .dump(),
                            "application/json");
        });
        // Binding happens before the thread starts, so Url() has the real port as soon as the
        // constructor returns.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~FontFixService()
    {
        // stop() ends the listen loop; without it join() would wait forever, and without join()
        // destroying the running thread would end the program.
        m_server.stop();
        m_thread.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/manga/font_fix"; }
    void Answer(Reply reply) { m_reply = reply; }
    int Calls() const { return m_calls.load(); }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<Reply> m_reply{Reply::Good};
    std::atomic<int> m_calls{0};
};

TEST_F(RdrV2Test, FontRepairReplacesTheFileOnlyWithAValidFont)
{
    FontFixService service;
    GlobalDictInfoConfig.Update([&](DictInfoConfig& c) { c.FontFix = service.Url(); });
    const std::string font = Root() + "/rdr/fonts/repair.ttf";
    const std::string broken = "broken font bytes";
    struct Case {
        FontFixService::Reply Reply;
        std::string ErrorStart;
    };
    for (const Case& c :
         std::vector<Case>{{FontFixService::Reply::WrongCount, "Manga文字修复失败: target_files长度错误"},
                           {FontFixService::Reply::BadBase64, "修复后的字体无法解码"},
                           {FontFixService::Reply::NotAFont, "修复后的字体不是有效的.ttf字体文件"},
                           {FontFixService::Reply::Refused, "Manga文字修复失败"}}) {
        // Each case starts from the same damaged bytes, so a file changed by one case cannot hide
        // in the next.
        std::ofstream(font, std::ios::trunc) << broken;
        service.Answer(c.Reply);
        const Error err = RdrV2FixFont("repair.ttf");
        EXPECT_EQ(err.Text().rfind(c.ErrorStart, 0), 0u) << err.Text();
        // A failed repair leaves the font as it was and makes no backup.
        EXPECT_EQ(ReadFile(font), broken);
        EXPECT_FALSE(fs::exists(font + ".bak"));
    }
    service.Answer(FontFixService::Reply::Good);
    // The path from the engine root reaches the same file as the bare name used above.
    const Error err = RdrV2FixFont("rdr/fonts/repair.ttf");
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(ReadFile(font), ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    // The backup holds the bytes from before the repair.
    EXPECT_EQ(ReadFile(font + ".bak"), broken);
    EXPECT_FALSE(RdrV2FontFixing.load());
    // A .ttc succeeds without a request to the service, so the call count must not move, even
    // though Any.ttc does not exist.
    const int calls = service.Calls();
    EXPECT_FALSE(RdrV2FixFont("rdr/fonts/Any.ttc"));
    EXPECT_EQ(service.Calls(), calls);
}

TEST(FontMagic, ExtensionAndContentMustAgree)
{
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end, leaving it empty.
    const std::string sfnt("\x00\x01\x00\x00rest", 8);
    EXPECT_TRUE(FontMagicMatches(".ttf", sfnt));
    EXPECT_TRUE(FontMagicMatches(".TTF", sfnt));
    EXPECT_TRUE(FontMagicMatches(".otf", "OTTOxxxx"));
    EXPECT_TRUE(FontMagicMatches(".woff2", "wOF2xxxx"));
    EXPECT_TRUE(FontMagicMatches(".woff", "wOFFxxxx"));
    // A known signature is not enough: it must belong to the extension, so .woff and .woff2 are
    // kept apart, as are .ttf and .otf.
    EXPECT_FALSE(FontMagicMatches(".woff", "wOF2xxxx"));
    EXPECT_FALSE(FontMagicMatches(".ttf", "OTTOxxxx"));
    EXPECT_FALSE(FontMagicMatches(".ttf", "<html>"));
    EXPECT_FALSE(FontMagicMatches(".png", sfnt));
}

// The TCP sockets this process listens on (its own web servers).
int ListeningSockets()
{
    // The tcp tables also list sockets of other processes, so the inodes behind this process's own
    // descriptors serve as the filter.
    std::set<std::string> inodes;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (!ec && target.starts_with("socket:[")) {
            // Cuts the number out of the link text: "socket:[12345]" has 14 characters, so 5 are
            // taken from position 8.
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    int count = 0;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line holds the column titles.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            // State 0A is LISTEN in the kernel's table; connected sockets are left out.
            count += state == "0A" && inodes.count(inode) != 0 ? 1 : 0;
        }
    }
    return count;
}

// Kills the browsers this process started.
int KillChildBrowsers()
{
    int killed = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit names in /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::istringstream stat(ReadFile(entry.path().string() + "/stat"));
        std::string pid, comm, state;
        // Stays 0 when the process has already gone and nothing could be read, so it cannot match
        // getpid().
        long parent = 0;
        stat >> pid >> comm >> state >> parent;
        // Looks at direct children only; processes the browser started itself have another parent.
        if (parent == getpid() && comm.find("chrom") != std::string::npos) {
            killed += kill(std::stoi(pid), SIGKILL) == 0 ? 1 : 0;
        }
    }
    return killed;
}

// A browser that goes away and a new start: the first set's web server ends with it, so each
// crash does not leave a server behind.
TEST_F(RdrV2Test, ARestartAfterTheBrowserExitedEndsTheEarlierSet)
{
    Start();
    const int listening = ListeningSockets();
    ASSERT_GE(listening, 1);
    ASSERT_GE(KillChildBrowsers(), 1);
    // The flag drops some time after the kill, so it is polled for up to 200 * 50 ms = 10 seconds.
    for (int i = 0; i < 200 && RdrV2Ready.load(); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(RdrV2Ready.load());
    Start();
    // The same count as before means one server ended for each new one that opened.
    EXPECT_EQ(ListeningSockets(), listening);
    auto request = Request({Block(10, 10, 100, 50)}, {"x"}, "Sans/DejaVuSans");
    const Error err = RdrV2(request, Page(200, 100), "restarted.png", 1);
    EXPECT_FALSE(err) << err.Text();
}

TEST_F(RdrV2Test, CloseEndsTheInstancesAndLeavesTheFlag)
{
    Start();
    CloseRdrV2();
    // A second close must do no harm.
    CloseRdrV2();
    // With the flag still up, the render below gets past the readiness check and fails with
    // another message than before the first start. Keep this test last in the suite.
    EXPECT_TRUE(RdrV2Ready.load());
    auto request = Request({Block(10, 10, 100, 50)}, {"x"}, "Sans/DejaVuSans");
    const Error err = RdrV2(request, Page(200, 100), "closed.png", 1);
    EXPECT_EQ(err.Text(), "rdr_v2失败: renderer is not ready");
}

} // namespace
} // namespace tolvi::offline
