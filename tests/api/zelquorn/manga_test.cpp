#include "api/zelquorn_manga.h"
#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/file_utils.h"
#include "core/model/flags.h"
#include "fakes/scratch_folder.h"
#include "fakes/testkit.h"
#include "standin.h"
#include "test_pages.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Handed to posix_spawn so that the child gets this process's environment. POSIX leaves the
// declaration to the program.
extern char** environ;

using namespace tolvi;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Three blocks in a row from left to right, 30 pixels apart: kA covers x 10 to 49, kB 80 to 119
// and kC 150 to 189, all within the 200 x 150 page. The order tests and the mask pixels checked
// below depend on these positions.
const QRect kA(10, 10, 40, 100);
const QRect kB(80, 10, 40, 100);
const QRect kC(150, 10, 40, 100);

struct StandinFixture {
    testkit::LoopbackNet net;
    // With tesseract off the texts come from the registered fixture, so the results don't depend
    // on what the machine has installed.
    standin::ZelquornStandin standin{
        {.print = [](const std::string&) {}, .keepAlive = false, .useTesseract = false}};
    std::string token;
    // Encoded once and kept, because the fixture is registered with these bytes and the tests send
    // the same string.
    std::string page = testpages::Encode(testpages::Page(200, 150, {kA, kB, kC}));

    StandinFixture()
    {
        // EXPECT and not ASSERT: the ASSERT macros return from the function, which a constructor
        // does not allow. Start gives an error, so false means it is running.
        EXPECT_FALSE(standin.Start());
        token = standin.IssueTokenFor("tester");
        standin.AddOcrFixture(page, {{kA, "A"}, {kB, "B"}, {kC, "C"}});
        // The spacing of the form recognition must not slow these tests down.
        api::MangaOcrFormSpacer().SetClockForTest(nullptr, [](auto) {});
    }
    // Runs as well when an ASSERT leaves a test early, so the replaced sleep can't leak into later
    // tests of the same process.
    ~StandinFixture() { api::MangaOcrFormSpacer().SetClockForTest(nullptr, nullptr); }
};

// Reduces a reply to the first text of each block, in reply order. A block without texts counts as
// "" instead of being skipped, so the length of the result still shows the number of blocks.
std::vector<std::string> FirstTexts(const MangaOCRResponse& reply)
{
    std::vector<std::string> out;
    for (const MangaTextBlock& b : reply.Data.TextBlock) {
        out.push_back(b.Texts.empty() ? "" : b.Texts[0]);
    }
    return out;
}

// Sends one page both ways. The fixture lists A, B, C; the JSON client must give C, B, A and the
// form client A, B, C, so code that pairs blocks with other data has to know which call they came
// from.
TEST(MangaClients, JsonRecognitionReversesTheBlocksAndFormKeepsThem)
{
    StandinFixture f;
    const DictInfoConfig table = f.standin.Table();
    MangaOCRRequest request;
    request.Token = f.token;
    request.Mask = true;
    request.Image = EncodeBase64(f.page);
    const auto viaJson = api::ZelquornMangaOCR(table.MangaOcr, request);
    ASSERT_FALSE(viaJson.error) << viaJson.error.Text();
    EXPECT_EQ(FirstTexts(viaJson.value), (std::vector<std::string>{"C", "B", "A"}));
    // The mask is a base64 image of the same size as the page, not a crop around the blocks.
    EXPECT_EQ(testpages::Decode(DecodeBase64(viaJson.value.Data.Mask).value).size(), QSize(200, 150));

    MangaOcrFormRequest form;
    form.Image = EncodeBase64(f.page);
    form.Language = "JAP";
    const auto viaForm = api::ZelquornMangaOcrForm(table.MangaOcrV3, f.token, form);
    ASSERT_FALSE(viaForm.error) << viaForm.error.Text();
    EXPECT_EQ(FirstTexts(viaForm.value), (std::vector<std::string>{"A", "B", "C"}));
    // Coordinates are x, then y: the upper left corner of kA.
    EXPECT_EQ(viaForm.value.Data.TextBlock[0].BlockCoordinate.UpperLeft, (std::vector<int>{10, 10}));
    const QImage mask = testpages::Decode(DecodeBase64(viaForm.value.Data.Mask).value);
    ASSERT_EQ(mask.size(), QSize(200, 150));
    // White marks text and black the rest: (20, 20) lies inside kA, while (60, 20) lies in the gap
    // between kA, which ends at x 49, and kB, which starts at 80.
    EXPECT_EQ(qGray(mask.pixel(20, 20)), 255);
    EXPECT_EQ(qGray(mask.pixel(60, 20)), 0);

    // A refusal by the service reaches the caller as its own message behind the client's prefix.
    request.Token = "stale";
    EXPECT_EQ(api::ZelquornMangaOCR(table.MangaOcr, request).error.Text(),
              "Manga文字识别失败: 登录已失效, 请重新登录");
    // 2000 by 20 pixels is a ratio of 100 to 1. Only the words for the aspect ratio are looked
    // for, so the rest of the message may change.
    const std::string strip = testpages::Encode(testpages::Page(2000, 20, {{10, 5, 50, 10}}));
    form.Image = EncodeBase64(strip);
    const auto tooWide = api::ZelquornMangaOcrForm(table.MangaOcrV3, f.token, form);
    EXPECT_NE(tooWide.error.Text().find("宽高比"), std::string::npos) << tooWide.error.Text();
}

// The fake accelerator answers the program's JSON recognition as the service does: it passes it
// to the service its -u names (here the stand-in) and hands back the reply.
TEST(MangaClients, TheFakeAcceleratorRecognisesThroughTheService)
{
    const std::string fake = std::string(TOLVI_BINARY_DIR) + "/bin/tolvi-fake-engine";
    if (access(fake.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "the fake engine program is not built";
    }
    StandinFixture f;
    const testkit::ScratchFolder folder("tolvi-fake-ppc");
    ASSERT_FALSE(folder.Path().empty());
    const std::string program = (folder.Path() / "startPPC").string();
    ASSERT_FALSE(CopyFile(fake, program));
    ::chmod(program.c_str(), 0755);
    // A free port: bound, read and let go.
    int port = 0;
    {
        // The inner block ends the probe before the program is started, so the port is no longer
        // held by this process.
        testkit::TestServer probe;
        probe.Start();
        port = probe.Port();
    }
    // The option and its number form one argument with a space inside, for example "-p 40123",
    // whereas -u and -w are followed by their values as separate arguments.
    const std::string portArg = "-p " + std::to_string(port);
    const std::string service = f.standin.Url("/manga");
    // The pointers borrow from the strings above, which must live until posix_spawn has returned.
    // The null pointer ends the list.
    const char* argv[] = {program.c_str(),    portArg.c_str(), "-u", service.c_str(), "-w",
                          "ws://127.0.0.1:9", nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so 0 is success. The cast is needed because its
    // parameter takes pointers to non-const characters.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ),
              0);
    // Ended before its folder goes.
    struct Stop {
        pid_t pid;
        // SIGKILL can't be caught or ignored, so the waitpid after it is sure to end, and it also
        // reaps the child. As a destructor this runs on a failed ASSERT too.
        ~Stop()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } stop{pid};

    MangaOCRRequest request;
    request.Token = f.token;
    request.Mask = true;
    request.Image = EncodeBase64(f.page);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v2/manga_trans/advanced/manga_ocr";
    // Starts as an error so that the loop condition holds for the first try.
    Result<MangaOCRResponse> reply = Error("not asked");
    // At most 100 tries with 50 ms before each, so about 5 seconds of sleep in all, plus the time
    // of the calls. The first good reply ends the loop.
    for (int i = 0; i < 100 && !reply.Ok(); ++i) {
        std::this_thread::sleep_for(50ms); // until the program listens
        reply = api::ZelquornMangaOCR(url, request);
    }
    ASSERT_TRUE(reply.Ok()) << reply.error.Text();
    EXPECT_EQ(FirstTexts(reply.value), (std::vector<std::string>{"C", "B", "A"}));

    // The service's refusal has to survive the way through the program, not turn into a general
    // failure.
    request.Token = "not-a-token";
    EXPECT_NE(api::ZelquornMangaOCR(url, request).error.Text().find("登录已失效"), std::string::npos);
}

// Looks at what the clients send. The handler sorts the parts of each form into plain fields and
// files, and the maps are then compared as a whole, so a field too many fails as surely as a
// missing one.
TEST(MangaClients, FormsCarryTheExactBytesAndForcedFields)
{
    testkit::LoopbackNet net;
    api::MangaOcrFormSpacer().SetClockForTest(nullptr, [](auto) {});
    testkit::TestServer service;
    // A JPEG on purpose: the bytes must arrive unchanged and under the name image.png, which shows
    // that the client neither converts the image nor names it by its format.
    const std::string page = testpages::Encode(testpages::Page(64, 64, {{8, 8, 20, 20}}), "JPEG");
    const std::string mask = testpages::Encode(testpages::Page(64, 64, {}));
    std::map<std::string, std::string> fields;
    std::map<std::string, std::pair<std::string, std::string>> files; // name -> file name, bytes
    service.Post("/(.*)", [&](const httplib::Request& req, httplib::Response& res) {
        for (const auto& [name, part] : req.files) {
            // httplib lists plain fields and uploads in the same map; a plain field is one without
            // a file name.
            if (part.filename.empty()) {
                fields[name] = part.content;
            } else {
                files[name] = {part.filename, part.content};
            }
        }
        // One reply serves both calls: the recognition reads text_block and the erasing
        // inpainted_image.
        res.set_content(R"({"Code":0,"Data":{"text_block":[],"inpainted_image":"aW1n"}})",
                        "application/json");
    });
    service.Start();

    // The values are filled in by position. The caller's "512" must go out as inpaint_size 1024,
    // and coordinate_type as 1, while language, thresholds and filter keep what the caller gave.
    MangaOcrFormRequest form{EncodeBase64(page), "KOR", "0.70", "512", "", "true", "0.5"};
    ASSERT_FALSE(api::ZelquornMangaOcrForm(service.Url("/ocr"), "tk", form).error);
    EXPECT_EQ(fields, (std::map<std::string, std::string>{{"language", "KOR"},
                                                          {"recognizer_conf_threshold", "0.70"},
                                                          {"inpaint_size", "1024"},
                                                          {"coordinate_type", "1"},
                                                          {"use_auto_filter", "true"},
                                                          {"merge_threshold", "0.5"}}));
    EXPECT_EQ(files["image"], std::make_pair(std::string("image.png"), page));
    // The form calls carry the token in this header; it is not among the fields compared above.
    EXPECT_EQ(service.Requests()[0].Header("X-Zelquorn-Auth"), "tk");

    // Emptied so that nothing left from the first call can satisfy the checks on the second.
    fields.clear();
    files.clear();
    // The mask comes first and the page second; the two file checks below would catch a swap.
    const auto ipt = api::ZelquornMangaIptForm(service.Url("/ipt"), "tk",
                                               {EncodeBase64(mask), EncodeBase64(page), "256", ""});
    ASSERT_FALSE(ipt.error) << ipt.error.Text();
    EXPECT_EQ(ipt.value.Data.InpaintedImage, "aW1n");
    // "256" is replaced by 1024 as well, and an empty use_large_model is still sent as an empty
    // field.
    EXPECT_EQ(fields,
              (std::map<std::string, std::string>{{"inpaint_size", "1024"}, {"use_large_model", ""}}));
    EXPECT_EQ(files["image"], std::make_pair(std::string("image.png"), page));
    EXPECT_EQ(files["mask"], std::make_pair(std::string("mask.png"), mask));
    api::MangaOcrFormSpacer().SetClockForTest(nullptr, nullptr);
}

// A reply exactly as scripted: content type (none when empty) and body.
httplib::Server::Handler Scripted(std::string contentType, std::string body)
{
    // Captured by value, because the handler is called long after the arguments of Scripted are
    // gone.
    return [contentType, body](const httplib::Request&, httplib::Response& res) {
        // The body is set directly, since set_content would also set a content type.
        res.body = body;
        if (!contentType.empty()) {
            res.set_header("Content-Type", contentType);
        }
    };
}

// Builds a form body by hand: for each part the delimiter line, a form-data header with the name,
// an empty line and the value. With close set to false the final "--boundary--" is left out, which
// gives a body that looks cut off. Names and values go in unescaped, so they must not hold quotes
// or the delimiter.
std::string Multipart(const std::string& boundary,
                      const std::vector<std::pair<std::string, std::string>>& parts, bool close = true)
{
    std::string body;
    for (const auto& [name, value] : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                value + "\r\n";
    }
    return close ? body + "--" + boundary + "--\r\n" : body;
}

// Each case gets its own path, its index in the table, and is checked for both the error text and
// the number of blocks. Some odd replies still count as success: a code that is no number gives no
// error, and a text_block that is no JSON gives no blocks.
TEST(MangaClients, FormRepliesInEveryShapeTheServiceSends)
{
    const std::string blocks = R"([{"texts":["A"]},{"texts":["B"]}])";
    struct Case {
        const char* what;
        std::string contentType;
        std::string body;
        std::string error; // exact text, or "" for success
        // Checked on failure too: the refusal and the reply without a code still deliver their 2
        // blocks, so the value is filled even beside an error.
        size_t blocks;
    } cases[] = {
        {"json with a charset", "application/json; charset=utf-8",
         R"({"Code":0,"Data":{"text_block":)" + blocks + "}}", "", 2},
        {"quoted boundary and a charset", "multipart/form-data; boundary=\"q b\"; charset=utf-8",
         Multipart("q b", {{"code", "0"}, {"text_block", blocks}}), "", 2},
        {"refusal", "multipart/form-data; boundary=b",
         Multipart("b", {{"code", "7"}, {"message", "页面过大"}, {"text_block", blocks}}),
         "Manga文字识别失败: 页面过大", 2},
        {"code that is no number", "multipart/form-data; boundary=b", Multipart("b", {{"code", "abc"}}), "",
         0},
        {"text_block that is no JSON", "multipart/form-data; boundary=b",
         Multipart("b", {{"code", "0"}, {"text_block", "[{"}}), "", 0},
        {"no boundary", "multipart/form-data", Multipart("b", {{"code", "0"}}),
         "Manga文字识别失败: 内部错误, 无法解析multipart/form-data类型的响应", 0},
        {"no code part", "multipart/form-data; boundary=b", Multipart("b", {{"text_block", blocks}}),
         "Manga文字识别失败: 错误的响应, 缺少Code字段", 2},
        {"json without Code", "application/json", R"({"Data":{}})",
         "Manga文字识别失败: 错误的响应, 缺少Code字段", 0},
    };
    testkit::LoopbackNet net;
    api::MangaOcrFormSpacer().SetClockForTest(nullptr, [](auto) {});
    testkit::TestServer service;
    for (size_t i = 0; i < std::size(cases); ++i) {
        service.Post("/" + std::to_string(i), Scripted(cases[i].contentType, cases[i].body));
    }
    service.Post("/empty", Scripted("multipart/form-data; boundary=b", ""));
    service.Post("/cut", Scripted("multipart/form-data; boundary=b", Multipart("b", {{"code", "0"}}, false)));
    service.Start();
    // The image content plays no part here, as the replies are scripted; one byte is enough.
    const MangaOcrFormRequest form{EncodeBase64("x")};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto r = api::ZelquornMangaOcrForm(service.Url("/" + std::to_string(i)), "t", form);
        EXPECT_EQ(r.error.Text(), cases[i].error) << cases[i].what;
        EXPECT_EQ(r.value.Data.TextBlock.size(), cases[i].blocks) << cases[i].what;
    }
    const auto empty = api::ZelquornMangaOcrForm(service.Url("/empty"), "t", form);
    // rfind with position 0 tests for a prefix. The headers that follow are not compared in full,
    // only searched for the content type.
    EXPECT_EQ(empty.error.Text().rfind("Manga文字识别失败: body is empty, response headers: {", 0), 0u)
        << empty.error.Text();
    EXPECT_NE(empty.error.Text().find("multipart/form-data; boundary=b"), std::string::npos);
    // cpp-httplib always names a content type, so the reply without one is handed to the reader.
    HttpResponse untyped;
    untyped.StatusCode = 200;
    untyped.Body = R"({"Code":0})";
    MangaOCRResponse reply;
    // Called directly, the reader gives the bare text; the "Manga文字识别失败: " prefix seen in the
    // other cases comes from the client around it.
    EXPECT_EQ(api::FormDataMangaOcrResp(untyped, reply).Text(), "Content-Type doesn't exist");
    const auto cut = api::ZelquornMangaOcrForm(service.Url("/cut"), "t", form);
    // The body stops without its closing delimiter, so the multipart reader's own error has to
    // come through behind the prefix.
    EXPECT_EQ(cut.error.Text().rfind("Manga文字识别失败: multipart: ", 0), 0u) << cut.error.Text();
    api::MangaOcrFormSpacer().SetClockForTest(nullptr, nullptr);
}

// Uses a clock that stands still, so the spacer's arithmetic can be checked without waiting. Of
// three callers at the same moment one goes at once, one is told to wait until 1500 ms and one
// until 3000 ms after the start.
TEST(MangaClients, FormRecognitionCallsAreSpacedAcrossThreads)
{
    using Clock = api::CallSpacer::Clock;
    api::CallSpacer spacer(1500ms);
    const Clock::time_point start = Clock::now();
    std::mutex mutex;
    std::vector<Clock::time_point> sleeps;
    // The first function is the current time, the second the sleep; it gets a point in time, not a
    // duration, and here only records it.
    spacer.SetClockForTest([&] { return start; },
                           [&](Clock::time_point until) {
                               // The sleep function is called from several threads, which share
                               // the vector.
                               std::lock_guard lock(mutex);
                               sleeps.push_back(until);
                           });
    std::vector<std::thread> callers;
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&] { spacer.Wait(); });
    }
    for (auto& t : callers) {
        t.join();
    }
    // The threads may record in any order, so the times are sorted before they are compared.
    std::sort(sleeps.begin(), sleeps.end());
    // Two entries for three callers: the first one does not sleep at all.
    EXPECT_EQ(sleeps, (std::vector<Clock::time_point>{start + 1500ms, start + 3000ms}));

    // The form call itself passes through the process-wide spacer.
    testkit::LoopbackNet net;
    testkit::TestServer service;
    service.Post("/ocr", testkit::Reply(200, R"({"Code":0})"));
    service.Start();
    sleeps.clear();
    // No lock is needed here, since both calls below are made one after the other from this
    // thread.
    api::MangaOcrFormSpacer().SetClockForTest([&] { return start; },
                                              [&](Clock::time_point until) { sleeps.push_back(until); });
    EXPECT_FALSE(api::ZelquornMangaOcrForm(service.Url("/ocr"), "t", {EncodeBase64("x")}).error);
    EXPECT_FALSE(api::ZelquornMangaOcrForm(service.Url("/ocr"), "t", {EncodeBase64("x")}).error);
    // The first call passes at once and the second is held until 1500 ms, so the process-wide
    // spacer uses the same interval as the one built above.
    EXPECT_EQ(sleeps, (std::vector<Clock::time_point>{start + 1500ms}));
    api::MangaOcrFormSpacer().SetClockForTest(nullptr, nullptr);
}

// Runs the whole chain, each step fed by the one before: recognition gives mask and blocks,
// erasing takes the mask and gives a clean page, typesetting draws the texts onto that page at the
// blocks.
TEST(MangaClients, ErasingAndTypesettingOnTheStandIn)
{
    StandinFixture f;
    const DictInfoConfig table = f.standin.Table();
    MangaOcrFormRequest form{EncodeBase64(f.page), "JAP"};
    const auto ocr = api::ZelquornMangaOcrForm(table.MangaOcrV3, f.token, form);
    ASSERT_FALSE(ocr.error) << ocr.error.Text();

    const auto ipt =
        api::ZelquornMangaIptForm(table.MangaIptV3, f.token, {ocr.value.Data.Mask, EncodeBase64(f.page)});
    ASSERT_FALSE(ipt.error) << ipt.error.Text();
    const QImage erased = testpages::Decode(DecodeBase64(ipt.value.Data.InpaintedImage).value);
    ASSERT_EQ(erased.size(), QSize(200, 150));
    // The centre of kA was ink on the original page; a grey value above 200 means it is now close
    // to white.
    EXPECT_GT(qGray(erased.pixel(kA.center())), 200) << "the ink is gone";

    // One text for each block, matched by position, so the first goes into the block at kA.
    std::vector<std::string> texts{"甲", "乙", "丙"};
    const auto rdr =
        api::ZelquornMangaRdr(table.MangaTextRender, f.token, ipt.value.Data.InpaintedImage, texts,
                              ocr.value.Data.TextBlock, false, {{{"Noto Sans CJK SC"}}, {}, {}});
    ASSERT_FALSE(rdr.error) << rdr.error.Text();
    const QImage rendered = testpages::Decode(DecodeBase64(rdr.value.Data.RenderedImage).value);
    ASSERT_EQ(rendered.size(), QSize(200, 150));
    int dark = 0;
    // bottom() and right() of a QRect are the last pixels inside it, hence the <=. The erased page
    // was light at the centre of kA, so the dark pixels counted here come from the new text.
    for (int y = kA.top(); y <= kA.bottom(); ++y) {
        for (int x = kA.left(); x <= kA.right(); ++x) {
            dark += qGray(rendered.pixel(x, y)) < 100;
        }
    }
    EXPECT_GT(dark, 10) << "the translation is drawn into the first block";

    // One text for three blocks must be refused and not drawn in part.
    const auto mismatch = api::ZelquornMangaRdr(table.MangaTextRender, f.token, ipt.value.Data.InpaintedImage,
                                                {"x"}, ocr.value.Data.TextBlock, false, {});
    EXPECT_EQ(mismatch.error.Text(), "Manga文字渲染失败: 翻译文本数量与文本块数量不一致");
}

// A reply with code 0 but without its image must not pass as success with an empty picture. The
// erasing client is tried with both reply formats, JSON and form.
TEST(MangaClients, ErasingAndTypesettingRepliesWithoutTheirImageAreErrors)
{
    testkit::LoopbackNet net;
    testkit::TestServer service;
    service.Post("/json", testkit::Reply(200, R"({"Code":0,"Data":{}})"));
    service.Post("/form", Scripted("multipart/form-data; boundary=b", Multipart("b", {{"code", "0"}})));
    service.Start();
    for (const char* path : {"/json", "/form"}) {
        const auto ipt =
            api::ZelquornMangaIptForm(service.Url(path), "t", {EncodeBase64("m"), EncodeBase64("p")});
        EXPECT_EQ(ipt.error.Text(), "Manga文字消除失败: 错误的响应, 缺少inpainted_image字段") << path;
        EXPECT_EQ(ipt.error.Kind(), ErrorKind::Decode);
    }
    // No texts and no blocks agree in number, so the missing image is what makes this call fail.
    const auto rdr = api::ZelquornMangaRdr(service.Url("/json"), "t", "aW1n", {}, {}, false, {});
    EXPECT_EQ(rdr.error.Text(), "Manga文字渲染失败: 错误的响应, 缺少rendered_image字段");
}

// The repair is expected to return one file more than the formats asked for: woff2 and ttf give 3,
// the last being a style sheet.
TEST(MangaClients, FontRepairChecksTheFileCount)
{
    StandinFixture f;
    ZelquornFontFixResponse reply;
    ASSERT_FALSE(api::ZelquornFontFix(f.standin.Table().FontFix, f.token, "Hand.ttf",
                                      EncodeBase64("font bytes"), {"woff2", "ttf"}, reply));
    ASSERT_EQ(reply.Data.TargetFiles.size(), 3u);
    EXPECT_EQ(reply.Data.TargetFiles[0].FileName, "Hand.woff2");
    EXPECT_NE(reply.Data.TargetFiles[2].FileName.find(".css"), std::string::npos);

    testkit::TestServer service;
    service.Post(
        "/fix",
        testkit::Reply(200, R"({"Code":0,"Data":{"status":"success","target_files":[{"file_name":"a"}]}})"));
    service.Start();
    // One format means 2 files are expected, but the scripted reply lists 1. The reply is an
    // output parameter beside the returned error, which is why it can be filled on failure.
    const Error err = api::ZelquornFontFix(service.Url("/fix"), f.token, "a.ttf", "", {"woff2"}, reply);
    EXPECT_EQ(err.Text(), "Manga文字修复失败: target_files长度错误, 预期2, 实际1");
    EXPECT_EQ(reply.Data.Status, "success") << "the record is filled also on failure";
}

// With the debug switch on, the clients write their requests to JSON files in the working
// directory. The test reads those files back and checks that the token is blanked there but still
// sent to the service.
TEST(MangaClients, DebugDumpsLeaveTheTokenOut)
{
    testkit::LoopbackNet net;
    api::MangaOcrFormSpacer().SetClockForTest(nullptr, [](auto) {});
    testkit::TestServer service;
    service.Post(
        "/(.*)",
        testkit::Reply(200, R"({"Code":0,"Data":{"inpainted_image":"aW1n","rendered_image":"aW1n"}})"));
    service.Start();
    // Global to the process. No ASSERT stands between here and the reset below, so the switch
    // can't stay on after a failure.
    IsMangaDebug = true;
    MangaOCRRequest ocr;
    ocr.Token = "secret-token";
    ocr.Image = EncodeBase64("page");
    EXPECT_FALSE(api::ZelquornMangaOCR(service.Url("/ocr"), ocr).error);
    // Read at once, because the form recognition below writes its dump to the same ocr.json.
    const std::string ocrDump = ReadWholeFile("ocr.json").value;
    EXPECT_FALSE(
        api::ZelquornMangaOcrForm(service.Url("/form"), "secret-token", {EncodeBase64("x"), "JAP", "", "9"})
            .error);
    const std::string formDump = ReadWholeFile("ocr.json").value;
    EXPECT_FALSE(
        api::ZelquornMangaIptForm(service.Url("/ipt"), "secret-token", {EncodeBase64("m"), EncodeBase64("p")})
            .error);
    EXPECT_FALSE(api::ZelquornMangaRdr(service.Url("/rdr"), "secret-token", "", {}, {}, false, {}).error);
    ZelquornFontFixResponse fix;
    // The result is ignored: the scripted reply holds no target files, and only the dump matters
    // here.
    api::ZelquornFontFix(service.Url("/fix"), "secret-token", "f.ttf", "", {}, fix);
    IsMangaDebug = false;

    EXPECT_EQ(json::parse(ocrDump)["token"], "");
    EXPECT_EQ(json::parse(ocrDump)["image"], EncodeBase64("page"));
    EXPECT_NE(ocrDump.find("\n    \"token\""), std::string::npos) << "indented by four spaces";
    EXPECT_EQ(json::parse(formDump)["inpaint_size"], "9") << "the caller's values, before they are forced";
    // The erasing dump shows the forced 1024, unlike the recognition form above, whose dump holds
    // the caller's "9".
    EXPECT_EQ(json::parse(ReadWholeFile("ipt.json").value)["inpaint_size"], "1024");
    EXPECT_EQ(json::parse(ReadWholeFile("rdr.json").value)["token"], "");
    EXPECT_EQ(json::parse(ReadWholeFile("rdr_v2.json").value)["token"], "");
    // Searches the raw text and not only the token key, so a token written under another name
    // would be found as well.
    for (const char* dump : {"ocr.json", "ipt.json", "rdr.json", "rdr_v2.json"}) {
        EXPECT_EQ(ReadWholeFile(dump).value.find("secret-token"), std::string::npos) << dump;
    }
    // The first recorded request is the JSON recognition; blanking the token for the dump must not
    // touch what is sent.
    EXPECT_NE(json::parse(service.Requests()[0].body)["token"], "") << "the request itself keeps its token";
    api::MangaOcrFormSpacer().SetClockForTest(nullptr, nullptr);
}

} // namespace
