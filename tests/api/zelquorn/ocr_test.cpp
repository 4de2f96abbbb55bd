#include "api/zelquorn_manga.h"
#include "api/zelquorn_ocr.h"
#include "core/base64.h"
#include "fakes/testkit.h"
#include "standin.h"
#include "standin_images.h"
#include "test_pages.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace tolvi;
using namespace std::chrono_literals;

namespace {

// The one text expected for time-outs over both plain and TLS connections.
const char* kNodeHint = "在线OCR失败: 调用超时, 请尝试在【设置-识别设定-在线OCR】页面, 更换其他节点后重试";

// A small page with two ink blocks of 60 x 20 pixels, at (10, 10) and (120, 40). The fixture below
// names the same rectangles.
std::string SamplePng()
{
    return testpages::Encode(testpages::Page(200, 80, {{10, 10, 60, 20}, {120, 40, 60, 20}}));
}

TEST(ZelquornOcrForm, UploadsTheImageBytesAndFieldsAsAForm)
{
    testkit::LoopbackNet net;
    testkit::TestServer node;
    const std::string png = SamplePng();
    // Starts as a fault, so the test also fails when the handler is never reached. The handler
    // clears it and then collects what differs, for the test to check after the call.
    std::string problem = "no request";
    node.Post("/ocr", [&](const httplib::Request& req, httplib::Response& res) {
        problem.clear();
        const auto image = req.get_file_value("image");
        if (image.content != png || image.filename != "image.png" ||
            image.content_type != "application/octet-stream") {
            problem = "image part differs";
        }
        // Presence is checked apart from the values, because get_file_value gives an empty part
        // for a missing name: an empty merge_threshold could not be told from an absent one.
        for (const char* field : {"language", "merge_threshold", "recognize_conf"}) {
            if (!req.has_file(field)) {
                problem += std::string(" missing ") + field;
            }
        }
        if (req.get_file_value("language").content != "JAP" ||
            req.get_file_value("merge_threshold").content != "" ||
            req.get_file_value("recognize_conf").content != "0.50") {
            problem += " field values differ";
        }
        res.set_content(R"({"Code":0,"Data":[{"Words":"一"},{"Words":""},{"Words":"三","Score":0.5}]})",
                        "application/json");
    });
    node.Start();
    // The empty second argument is the host name, which is needed only when the address is that of
    // a node.
    const auto r = api::ZelquornOcrForm(node.Url("/ocr"), "", "tk-1", EncodeBase64(png), "JAP", "", "0.50");
    ASSERT_FALSE(r.error) << r.error.Text();
    EXPECT_EQ(problem, "");
    // Of the three lines the one with empty Words is dropped, and the others keep their order.
    ASSERT_EQ(r.value.Data.size(), 2u);
    EXPECT_EQ(r.value.Data[0].Words, "一");
    EXPECT_EQ(r.value.Data[1].Words, "三");
    const auto seen = node.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("X-Zelquorn-Auth"), "tk-1");
    EXPECT_EQ(seen[0].Header("User-Agent"), "TolviTranslator/6.1.3");
    // The boundary after the prefix is not fixed, so only the start is compared.
    EXPECT_EQ(seen[0].Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
}

TEST(ZelquornOcrForm, RecognisesThroughTheStandIn)
{
    testkit::LoopbackNet net;
    standin::ZelquornStandin standin(
        {.print = [](const std::string&) {}, .keepAlive = false, .useTesseract = false});
    ASSERT_FALSE(standin.Start());
    const std::string png = SamplePng();
    // The middle entry has no text and must not show up in the result, which leaves two of three.
    standin.AddOcrFixture(png,
                          {{{10, 10, 60, 20}, "ゴブリン"}, {{0, 0, 1, 1}, ""}, {{120, 40, 60, 20}, "来た"}});
    const std::string token = standin.IssueTokenFor("tester");

    const auto ok =
        api::ZelquornOcrForm(standin.Table().OnlineOcrV3, "", token, EncodeBase64(png), "JAP", "0", "0.30");
    ASSERT_FALSE(ok.error) << ok.error.Text();
    ASSERT_EQ(ok.value.Data.size(), 2u);
    EXPECT_EQ(ok.value.Data[0].Words, "ゴブリン");
    EXPECT_EQ(ok.value.Data[0].Coordinate.UpperLeft, (std::vector<int>{10, 10}));
    // The lower right corner is the start plus the size: 10 + 60 and 10 + 20.
    EXPECT_EQ(ok.value.Data[0].Coordinate.LowerRight, (std::vector<int>{70, 30}));

    // An unknown image: the stand-in finds its ink blocks and marks them.
    const std::string other = testpages::Encode(testpages::Page(300, 100, {{20, 20, 80, 30}}));
    const auto marked =
        api::ZelquornOcrForm(standin.Table().OnlineOcrV3, "", token, EncodeBase64(other), "JAP", "", "");
    ASSERT_FALSE(marked.error) << marked.error.Text();
    ASSERT_EQ(marked.value.Data.size(), 1u);
    EXPECT_FALSE(marked.value.Data[0].Words.empty());

    const auto refused =
        api::ZelquornOcrForm(standin.Table().OnlineOcrV3, "", "stale", EncodeBase64(png), "JAP", "", "");
    EXPECT_EQ(refused.error.Text(), "在线OCR失败: 登录已失效, 请重新登录");
}

// Here the error text includes the body the service sent, after a line break, so that a user's
// report shows what really came back.
TEST(ZelquornOcrForm, BrokenRepliesQuoteTheBody)
{
    testkit::LoopbackNet net;
    testkit::TestServer node;
    node.Post("/not-json", testkit::Reply(200, "<html>upstream busy</html>", "text/html"));
    node.Post("/no-code", testkit::Reply(200, R"({"Data":[]})"));
    node.Start();
    const auto html = api::ZelquornOcrForm(node.Url("/not-json"), "", "t", EncodeBase64("x"), "JAP", "", "");
    EXPECT_EQ(html.error.Text().rfind("在线OCR失败: ", 0), 0u);
    EXPECT_NE(html.error.Text().find("parse error"), std::string::npos) << html.error.Text();
    EXPECT_NE(html.error.Text().find("\n<html>upstream busy</html>"), std::string::npos) << html.error.Text();

    const auto noCode = api::ZelquornOcrForm(node.Url("/no-code"), "", "t", EncodeBase64("x"), "JAP", "", "");
    EXPECT_EQ(noCode.error.Text(), "在线OCR失败: 错误的响应, 缺少Code字段\n{\"Data\":[]}");

    const auto badImage = api::ZelquornOcrForm(node.Url("/no-code"), "", "t", "%%%", "JAP", "", "");
    EXPECT_EQ(badImage.error.Kind(), ErrorKind::Decode);
    // Two requests for three calls: the third failed on its image before anything was sent.
    EXPECT_EQ(node.RequestCount(), 2u) << "an image that does not decode is not sent";
}

// The address leads to the local node while the name given beside it is the one the certificate
// must carry and the Host header must show. Both servers have certificates from the same test
// authority, so only the name decides.
TEST(ZelquornOcrForm, ThroughANodeTheCertificateMustNameTheServiceHost)
{
    testkit::LoopbackNet net;
    testkit::TestServer good(net.Ca().Issue({"ocr.zelquorn.test"}));
    testkit::TestServer wrong(net.Ca().Issue({"other.zelquorn.test"}));
    for (testkit::TestServer* s : {&good, &wrong}) {
        s->Post("/ocr", testkit::Reply(200, R"({"Code":0,"Data":[{"Words":"ok"}]})"));
        s->Start();
    }
    const auto r =
        api::ZelquornOcrForm(good.Url("/ocr"), "ocr.zelquorn.test", "t", EncodeBase64("x"), "JAP", "", "");
    ASSERT_FALSE(r.error) << r.error.Text();
    ASSERT_EQ(good.Requests().size(), 1u);
    EXPECT_EQ(good.Requests()[0].Header("Host"), "ocr.zelquorn.test");

    const auto refused =
        api::ZelquornOcrForm(wrong.Url("/ocr"), "ocr.zelquorn.test", "t", EncodeBase64("x"), "JAP", "", "");
    EXPECT_TRUE(refused.error);
    // The connection is refused before the request goes out, so neither token nor image has
    // reached the wrong host.
    EXPECT_EQ(wrong.RequestCount(), 0u);
}

TEST(ZelquornOcrForm, EveryTimeOutPointsAtTheNode)
{
    testkit::LoopbackNet net; // DNS-over-HTTPS off: the plain POST does not rewrite time-outs itself
    testkit::TestServer plain;
    testkit::TestServer tls(net.Ca().Issue({"ocr.zelquorn.test"}));
    for (testkit::TestServer* s : {&plain, &tls}) {
        s->Post("/ocr", [s](const httplib::Request&, httplib::Response& res) {
            // Ten times the client's limit of 300 ms, so the client gives up first. The sleep ends
            // early when the server is stopped, which keeps the test from waiting out the full
            // time.
            s->SleepUnlessStopping(3s);
            res.set_content(R"({"Code":0})", "application/json");
        });
        s->Start();
    }
    const HttpClient quick(DefaultTransport(), 300ms);
    // Once without and once with a host name, because both ways must end in the same hint.
    EXPECT_EQ(api::ZelquornOcrForm(plain.Url("/ocr"), "", "t", "", "JAP", "", "", &quick).error.Text(),
              kNodeHint);
    EXPECT_EQ(api::ZelquornOcrForm(tls.Url("/ocr"), "ocr.zelquorn.test", "t", "", "JAP", "", "", &quick)
                  .error.Text(),
              kNodeHint);
}

} // namespace

namespace {

// Asks the shell whether the program can be found; exit status 0 means yes. Tests that need
// tesseract skip themselves otherwise.
bool HaveTesseract()
{
    return std::system("command -v tesseract >/dev/null 2>&1") == 0;
}

TEST(ZelquornOcrForm, StandInReadsPrintedTextWithTesseractWhenInstalled)
{
    if (!HaveTesseract()) {
        GTEST_SKIP() << "tesseract is not installed";
    }
    testkit::LoopbackNet net;
    standin::ZelquornStandin standin(
        {.print = [](const std::string&) {}, .keepAlive = false, .useTesseract = true});
    ASSERT_FALSE(standin.Start());
    QImage page(480, 120, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is encoded.
        QPainter painter(&page);
        QFont font("DejaVu Sans");
        font.setPixelSize(48);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, 480, 120), Qt::AlignCenter, "HELLO WORLD");
    }
    const auto r = api::ZelquornOcrForm(standin.Table().OnlineOcrV3, "", standin.IssueTokenFor("tester"),
                                        EncodeBase64(testpages::Encode(page)), "ENG", "", "");
    ASSERT_FALSE(r.error) << r.error.Text();
    ASSERT_EQ(r.value.Data.size(), 1u);
    EXPECT_EQ(r.value.Data[0].Words, "HELLO WORLD");
    // The block lies around the words, not over the page.
    const auto& box = r.value.Data[0].Coordinate;
    // The page is 480 x 120 and the 48 pixel text is centred, so a box around the words keeps
    // clear of all four edges. A box over the whole page would fail these checks.
    EXPECT_GT(box.UpperLeft[0], 0);
    EXPECT_LT(box.LowerRight[0], 480);
    EXPECT_GT(box.UpperLeft[1], 10);
    EXPECT_LT(box.LowerRight[1], 110);

    // A page where tesseract reads nothing has no block at all (nothing to erase or typeset).
    QImage blank(480, 120, QImage::Format_RGB32);
    blank.fill(Qt::white);
    {
        // The ellipse is ink, so the page is not simply empty: the result must depend on text that
        // was read, not on dark pixels.
        QPainter painter(&blank);
        painter.setPen(QPen(Qt::black, 3));
        painter.drawEllipse(QRect(20, 10, 440, 100)); // an empty bubble
    }
    const auto none = api::ZelquornOcrForm(standin.Table().OnlineOcrV3, "", standin.IssueTokenFor("tester"),
                                           EncodeBase64(testpages::Encode(blank)), "ENG", "", "");
    ASSERT_FALSE(none.error) << none.error.Text();
    EXPECT_TRUE(none.value.Data.empty()) << none.value.Data.size() << " blocks";
}

// A tesseract without a language's data (here: none at all) makes the recognition fail with a
// text that names the data and its package, for the real-time window and the workbench alike.
TEST(ZelquornOcrForm, StandInNamesTheLanguageDataTesseractLacks)
{
    if (!HaveTesseract()) {
        GTEST_SKIP() << "tesseract is not installed";
    }
    testkit::LoopbackNet net;
    // An empty folder in the working directory, made absolute. Creating it again on a later run is
    // not an error.
    const std::filesystem::path empty = std::filesystem::absolute("tessdata-empty");
    std::filesystem::create_directories(empty);
    // Set before the stand-in's threads exist, and put back after they are gone.
    struct DataFolder {
        // The last argument makes setenv replace a value that is already there, so a real data
        // folder on the machine can't take part.
        explicit DataFolder(const std::string& folder) { setenv("TESSDATA_PREFIX", folder.c_str(), 1); }
        ~DataFolder() { unsetenv("TESSDATA_PREFIX"); }
    } data(empty.string());
    standin::ZelquornStandin standin(
        {.print = [](const std::string&) {}, .keepAlive = false, .useTesseract = true});
    ASSERT_FALSE(standin.Start());
    const std::string token = standin.IssueTokenFor("tester");
    const std::string png = SamplePng();
    // The data name and the package name differ in form: chi_sim has an underscore, while the
    // package tesseract-ocr-chi-sim has a hyphen.
    const struct {
        const char* language;
        const char* text;
    } cases[] = {
        {"KOR", "在线OCR失败: 本机的tesseract没有韩语的识别数据(kor), 无法识别文字, "
                "请安装软件包tesseract-ocr-kor后重试"},
        {"CHS", "在线OCR失败: 本机的tesseract没有简体中文的识别数据(chi_sim), 无法识别文字, "
                "请安装软件包tesseract-ocr-chi-sim后重试"},
    };
    for (const auto& c : cases) {
        const auto r = api::ZelquornOcrForm(standin.Table().OnlineOcrV3, "", token, EncodeBase64(png),
                                            c.language, "", "");
        EXPECT_EQ(r.error.Text(), c.text) << c.language;
        EXPECT_TRUE(r.value.Data.empty()) << c.language;
    }

    // The manga request sets no language, yet the message must name the Japanese data. Only parts
    // of the text are compared here.
    MangaOCRRequest request;
    request.Token = token;
    request.Image = EncodeBase64(png);
    const auto manga = api::ZelquornMangaOCR(standin.Table().MangaOcr, request);
    EXPECT_NE(manga.error.Text().find("没有日语的识别数据(jpn)"), std::string::npos) << manga.error.Text();
    EXPECT_NE(manga.error.Text().find("tesseract-ocr-jpn"), std::string::npos) << manga.error.Text();
}

// Words of one recognised line: Chinese and Japanese join without a space, other scripts (and a
// Latin word beside a CJK one) with one; nothing is dropped.
TEST(StandInWords, CjkWordsJoinWithoutSpacesAndNoneIsDropped)
{
    // Korean keeps its spaces although it is not a Latin script. The last case starts with a
    // character outside the basic plane, four bytes in UTF-8, which must still count as Chinese.
    const struct {
        std::vector<std::string> words;
        std::string line;
    } cases[] = {
        {{"今日", "は", "いい", "天気", "で", "すね", "。"}, "今日はいい天気ですね。"},
        {{"我们", "今天", "去", "公园", "！"}, "我们今天去公园！"},
        {{"HELLO", "WORLD"}, "HELLO WORLD"},
        {{"OK", "です"}, "OK です"},
        {{"안녕", "하세요"}, "안녕 하세요"},
        {{"𠀋", "は"}, "𠀋は"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& w : c.words) {
            // The line grows word by word from an empty one, so the first join must not put a
            // space in front.
            line = standin::JoinWords(line, w);
        }
        EXPECT_EQ(line, c.line);
    }
}

} // namespace
