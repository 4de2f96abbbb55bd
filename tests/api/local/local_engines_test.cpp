/*
 * Runs the clients of the local OCR, speech and token services against a loopback server and
 * checks both the JSON they send and how they read the answer. A test that makes requests holds a
 * LoopbackNet, starts a FakeEngine on one path and points the matching address setting at it
 * before the first call. Those settings are shared by the process, so each such test sets its own.
 * The fake's reply can be changed between calls, which is how one test goes from success to
 * failure.
 */
#include "api/local_engines.h"
#include "core/atomic_file.h"
#include "core/platform/temp_folder.h"
#include "fakes/testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tolvi;
using nlohmann::json;

namespace {

// A WAV file of a few silent samples: the 44-byte header and four bytes of data.
std::string TinyWav()
{
    std::string wav = "RIFF";
    // Low byte first, as WAV wants it, whatever the machine's own order: 16000 is 0x3E80 and is
    // written as 80 3E 00 00.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        }
    };
    auto put16 = [&](uint16_t v) {
        wav.push_back(static_cast<char>(v & 0xFF));
        wav.push_back(static_cast<char>(v >> 8));
    };
    // The size counts what follows this field: 36 bytes of header and 4 of data, 8 less than the
    // 48 bytes of the file.
    put32(36 + 4);
    wav += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(1);
    put32(16000);
    // Bytes per second: 16000 samples of one channel at 2 bytes each.
    put32(32000);
    put16(2);
    put16(16);
    wav += "data";
    put32(4);
    // Built by count, since a literal of zero bytes would end at the first one.
    wav += std::string(4, '\0');
    return wav;
}

// A local engine program: answers every POST with the reply set for it and records the bodies.
struct FakeEngine {
    testkit::TestServer server;
    std::string reply = R"({"Code":0})";
    std::string contentType = "application/json";
    int status = 200;

    explicit FakeEngine(const char* path)
    {
        // The handler keeps this and reads the fields when a request arrives, so the object must
        // stay where it is, and a test changes the fields only between calls.
        server.Post(path, [this](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(reply, contentType);
        });
        server.Start();
    }
    // Stopped first, because reply and contentType are destroyed before the server and a running
    // handler would still read them.
    ~FakeEngine() { server.Stop(); }
    // Needs at least one recorded request; a body that is not JSON throws and fails the test.
    json LastBody() const { return json::parse(server.Requests().back().body); }
};

// An address where nothing listens: a server's port after it stopped.
std::string DeadUrl()
{
    testkit::TestServer gone;
    gone.Start();
    // Taken while the server runs, when its port is known.
    const std::string url = gone.Url("/x");
    gone.Stop();
    return url;
}

TEST(OfflineOCR, MapsTheLanguageAndFiltersByScore)
{
    testkit::LoopbackNet net;
    FakeEngine ocr("/ocr/api");
    api::OCRApiURL.Set(ocr.server.Url("/ocr/api"));
    // With a threshold of 0.5 the score 0.5 stays and 0.49 goes: the limit itself is included, and
    // the rest keep their order.
    ocr.reply = R"({"Code":0,"RequestId":"r","Data":[{"Words":"a","Score":0.5},{"Words":"b","Score":0.49},)"
                R"({"Words":"c","Score":0.9}]})";
    // Both Chinese codes become ZH and auto becomes JAP; the others, even the unknown XX, pass
    // unchanged.
    for (const auto& [given, sent] : std::vector<std::pair<std::string, std::string>>{
             {"TC", "ZH"}, {"CHS", "ZH"}, {"auto", "JAP"}, {"KOR", "KOR"}, {"JAP", "JAP"}, {"XX", "XX"}}) {
        const auto r = api::OfflineOCR("/tmp/grab.jpg", given, 0.5);
        ASSERT_FALSE(r.error) << r.error.Text();
        // Compared as parsed JSON: the order of the fields is free, but an extra one fails.
        EXPECT_EQ(ocr.LastBody(), (json{{"ImagePath", "/tmp/grab.jpg"}, {"Language", sent}})) << given;
        ASSERT_EQ(r.value.Data.size(), 2u);
        EXPECT_EQ(r.value.Data[0].Words, "a");
        EXPECT_EQ(r.value.Data[1].Words, "c");
        EXPECT_EQ(r.value.RequestId, "r");
    }
    const testkit::RecordedRequest seen = ocr.server.Requests().back();
    EXPECT_EQ(seen.HeaderCount("User-Agent"), 0u);
    EXPECT_EQ(seen.HeaderCount("token"), 0u);
    EXPECT_EQ(seen.Header("Content-Type"), "application/json;charset=utf-8");
}

TEST(OfflineOCR, FailuresCarryThePrefix)
{
    testkit::LoopbackNet net;
    FakeEngine ocr("/ocr/api");
    api::OCRApiURL.Set(ocr.server.Url("/ocr/api"));
    ocr.reply = R"({"Code":1,"Message":"模型未加载"})";
    EXPECT_EQ(api::OfflineOCR("x", "JAP", 0).error.Text(), "本地OCR失败: 模型未加载");
    // A missing Code is an error of its own and is not read as 0, which would mean success.
    ocr.reply = R"({"Data":[]})";
    EXPECT_EQ(api::OfflineOCR("x", "JAP", 0).error.Text(), "本地OCR失败: 错误的响应, 缺少Code字段");
    // The rest of the parser's message is the library's wording, so only its start is compared.
    ocr.reply = "Internal";
    EXPECT_NE(api::OfflineOCR("x", "JAP", 0).error.Text().find("本地OCR失败: [json.exception.parse_error"),
              std::string::npos);

    // The kind of the error must survive the prefix, so that callers can tell a service that is
    // not running from one that refused.
    api::OCRApiURL.Set(DeadUrl());
    const Error notRunning = api::OfflineOCR("x", "JAP", 0).error;
    EXPECT_EQ(notRunning.Kind(), ErrorKind::Connect) << notRunning.Text();
    EXPECT_EQ(notRunning.Text().rfind("本地OCR失败: ", 0), 0u);
}

TEST(OfflineTTS, SendsTheWordsJoinedAndWritesOnlyAWav)
{
    testkit::LoopbackNet net;
    FakeEngine tts("/api/generate");
    api::TTSApiURL.Set(tts.server.Url("/api/generate"));
    const std::string wav = TinyWav();
    tts.reply = wav;
    tts.contentType = "audio/wav";

    const auto r = api::OfflineTTS("a  b\n", "speaker 1", "日语", false, 1.25);
    ASSERT_FALSE(r.error) << r.error.Text();
    EXPECT_EQ(r.value, TempAudioPath());
    EXPECT_EQ(ReadWholeFile(r.value).value, wav);
    // The two blanks become one full stop and the line break at the end becomes none. 1.25 is
    // exact in binary, so comparing the speed is exact too.
    EXPECT_EQ(tts.LastBody(), (json{{"text", "a.b"},
                                    {"speaker", "speaker 1"},
                                    {"language", "日语"},
                                    {"speed", 1.25},
                                    {"is_symbol", false}}));

    // An error body that the transport lets through (4xx) is no speech, and the last audio stays.
    tts.status = 422;
    tts.reply = R"({"detail":"speaker not found"})";
    tts.contentType = "application/json";
    const auto refused = api::OfflineTTS("x", "nobody", "日语", false, 1);
    EXPECT_EQ(refused.error.Text(), "本地TTS失败: 返回的不是WAV音频: {\"detail\":\"speaker not found\"}");
    EXPECT_TRUE(refused.value.empty());
    // The reply is checked before anything is written, so the file still holds the audio of the
    // first call.
    EXPECT_EQ(ReadWholeFile(TempAudioPath()).value, wav);
}

TEST(OfflineTTS, WhiteSpaceRuns)
{
    // A run of white space becomes one full stop between words and nothing at either end. The
    // ideographic space U+3000 and the no-break space U+00A0 count as white space, which a test of
    // single bytes would miss.
    const std::pair<const char*, const char*> cases[] = {
        {"a  b\n", "a.b"},
        {"   ", ""},
        {"", ""},
        {" lead trail ", "lead.trail"},
        {"a\tb\r\nc", "a.b.c"},
        {"こんにちは\u3000世界", "こんにちは.世界"},
        {"a\u00a0b", "a.b"},
        {"日本語", "日本語"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(api::JoinWordsForSpeech(in), out) << in;
    }
}

TEST(OfflinePPCSetToken, HandsTheTokenOver)
{
    testkit::LoopbackNet net;
    FakeEngine ppc("/set_token");
    api::PPCSetTokenURL.Set(ppc.server.Url("/set_token"));
    ppc.reply = R"({"Code":0,"Data":"ok","RequestID":"r9","Status":"success","Message":""})";
    const auto r = api::OfflinePPCSetToken("tk-7");
    ASSERT_FALSE(r.error) << r.error.Text();
    // The token travels in the JSON body as its one field.
    EXPECT_EQ(ppc.LastBody(), (json{{"token", "tk-7"}}));
    EXPECT_EQ(r.value.Data, "ok");
    EXPECT_EQ(r.value.RequestID, "r9");

    ppc.reply = R"({"Code":2,"Message":"token无效"})";
    EXPECT_EQ(api::OfflinePPCSetToken("tk-7").error.Text(), "本地ppc设置token失败: token无效");
    api::PPCSetTokenURL.Set("");
    EXPECT_EQ(api::OfflinePPCSetToken("tk-7").error.Text().rfind("本地ppc设置token失败: ", 0), 0u);
}

} // namespace
