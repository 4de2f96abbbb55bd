#include "image/image_test_support.h"
#include "utils/image/audio.h"
#include "utils/image/wav.h"

#include <gtest/gtest.h>

#include <QAudioDeviceInfo>
#include <QCoreApplication>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <unistd.h>

using namespace tolvi;
using namespace tolvi::test;
namespace fs = std::filesystem;

namespace {

void Le16(std::string& out, uint32_t v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Le32(std::string& out, uint32_t v)
{
    Le16(out, v & 0xFFFF);
    Le16(out, v >> 16);
}

struct WavSpec {
    uint16_t format = 1;
    uint16_t channels = 1;
    uint32_t rate = 8000;
    uint16_t bits = 16;
    uint16_t blockAlign = 0; // 0: the right value
    bool extensible = false;
};

std::string FmtChunk(const WavSpec& wav)
{
    const uint16_t align = wav.blockAlign != 0 ? wav.blockAlign : wav.channels * wav.bits / 8;
    std::string body;
    Le16(body, wav.extensible ? 0xFFFE : wav.format);
    Le16(body, wav.channels);
    Le32(body, wav.rate);
    Le32(body, wav.rate * align);
    Le16(body, align);
    Le16(body, wav.bits);
    if (wav.extensible) {
        Le16(body, 22);
        Le16(body, wav.bits);
        Le32(body, 0);
        Le16(body, wav.format);
        body += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    std::string out = "fmt ";
    Le32(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

std::string DataChunk(const std::string& samples, uint32_t declared = 0)
{
    std::string out = "data";
    Le32(out, declared != 0 ? declared : static_cast<uint32_t>(samples.size()));
    return out + samples;
}

std::string Riff(const std::string& chunks)
{
    std::string out = "RIFF";
    Le32(out, static_cast<uint32_t>(chunks.size() + 4));
    return out + "WAVE" + chunks;
}

// A 16-bit mono tone.
std::string Tone(double seconds, uint32_t rate = 22050)
{
    std::string samples;
    const auto frames = static_cast<size_t>(seconds * rate);
    for (size_t i = 0; i < frames; ++i) {
        Le16(samples,
             static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 440.0 * 2 * M_PI / rate))));
    }
    return Riff(FmtChunk({.rate = rate}) + DataChunk(samples));
}

std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "test_image";
    static char* argv[] = {name, nullptr};
    static auto* app = QCoreApplication::instance() != nullptr ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

bool HaveAudioOutput()
{
    return !QAudioDeviceInfo::defaultOutputDevice().isNull();
}

} // namespace

TEST(Wav, DecodesPcmAndFloatIntoSixteenBitSamples)
{
    float half = 0.5f;
    std::string floatSample(4, '\0');
    std::memcpy(floatSample.data(), &half, 4);
    struct Case {
        const char* name;
        std::string wav;
        int channels;
        std::vector<int16_t> samples;
    };
    const Case cases[] = {
        {"pcm 16", Riff(FmtChunk({}) + DataChunk(Bytes({0x34, 0x12, 0xFF, 0xFF}))), 1, {0x1234, -1}},
        {"pcm 8", Riff(FmtChunk({.bits = 8}) + DataChunk(Bytes({128, 255, 0}))), 1, {0, 127 * 256, -32768}},
        {"pcm 24 stereo",
         Riff(FmtChunk({.channels = 2, .bits = 24}) + DataChunk(Bytes({1, 0x34, 0x12, 2, 0, 0x80}))),
         2,
         {0x1234, -32768}},
        {"pcm 32", Riff(FmtChunk({.bits = 32}) + DataChunk(Bytes({0, 0, 0x34, 0x12}))), 1, {0x1234}},
        {"float 32", Riff(FmtChunk({.format = 3, .bits = 32}) + DataChunk(floatSample)), 1, {16384}},
        {"extensible pcm",
         Riff(FmtChunk({.bits = 16, .extensible = true}) + DataChunk(Bytes({0x34, 0x12}))),
         1,
         {0x1234}},
        {"other chunks first",
         Riff("LIST" + Bytes({3, 0, 0, 0}) + Bytes({'a', 'b', 'c', 0}) + FmtChunk({}) +
              DataChunk(Bytes({1, 0}))),
         1,
         {1}},
        // A stream written without its final size: the frames that are there.
        {"data size past the end",
         Riff(FmtChunk({}) + DataChunk(Bytes({1, 0, 2, 0, 3}), 0xFFFFFFFF)),
         1,
         {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto audio = DecodeWav(c.wav);
        ASSERT_TRUE(audio.Ok()) << audio.error.Text();
        EXPECT_EQ(audio.value.SampleRate, 8000);
        EXPECT_EQ(audio.value.Channels, c.channels);
        EXPECT_EQ(audio.value.Samples, c.samples);
    }
}

TEST(Wav, RefusesBadHeaders)
{
    const std::string pcm = DataChunk(Bytes({0, 0}));
    const std::pair<const char*, std::string> cases[] = {
        {"not riff", "RIFX" + Riff(FmtChunk({}) + pcm).substr(4)},
        {"not wave", Riff(FmtChunk({}) + pcm).replace(8, 4, "AVI ")},
        {"no fmt", Riff(pcm)},
        {"no data", Riff(FmtChunk({}))},
        {"short fmt", Riff("fmt " + Bytes({8, 0, 0, 0}) + std::string(8, '\1') + pcm)},
        {"adpcm", Riff(FmtChunk({.format = 2, .bits = 4, .blockAlign = 1}) + pcm)},
        {"float 16", Riff(FmtChunk({.format = 3, .bits = 16}) + pcm)},
        {"no channels", Riff(FmtChunk({.channels = 0, .blockAlign = 2}) + pcm)},
        {"block align", Riff(FmtChunk({.blockAlign = 3}) + pcm)},
        {"zero rate", Riff(FmtChunk({.rate = 0}) + pcm)},
        {"empty", ""},
    };
    for (const auto& [name, wav] : cases) {
        SCOPED_TRACE(name);
        const auto audio = DecodeWav(wav);
        EXPECT_FALSE(audio.Ok());
        EXPECT_EQ(audio.error.Kind(), ErrorKind::Decode);
    }
}

TEST(PlayAudio, RefusesFilesItCannotPlayBeforeOpeningTheOutput)
{
    EnsureApplication();
    EXPECT_EQ(PlayAudio("no/such.wav").Kind(), ErrorKind::NotFound);
    WriteBytes("bad.wav", Riff(FmtChunk({.format = 2}) + DataChunk("xx")));
    EXPECT_EQ(PlayAudio("bad.wav").Kind(), ErrorKind::Decode);
    // A file over the limit is refused by its size, without reading it (sparse: no disk used).
    WriteBytes("huge.wav", Tone(0.01));
    fs::resize_file("huge.wav", kMaxWavBytes + 1);
    EXPECT_EQ(PlayAudio("huge.wav").Kind(), ErrorKind::Invalid);
}

TEST(PlayAudio, PlaysToTheEndAndASecondCallCutsTheFirstShort)
{
    EnsureApplication();
    if (!HaveAudioOutput()) {
        GTEST_SKIP() << "no audio output device on this machine (no sound server): playback not tested";
    }
    WriteBytes("short.wav", Tone(0.3));
    WriteBytes("long.wav", Tone(4.0));
    EXPECT_FALSE(PlayAudio("short.wav"));

    // The long line is cut off by the next one; both callers return, neither with an error (a
    // stuck first call would end only by the watchdog, with an error).
    auto first = std::async(std::launch::async, [] { return PlayAudio("long.wav"); });
    usleep(300 * 1000);
    auto second = std::async(std::launch::async, [] { return PlayAudio("short.wav"); });
    const Error a = first.get();
    const Error b = second.get();
    EXPECT_FALSE(a) << a.Text();
    EXPECT_FALSE(b) << b.Text();
}
