#include "fakes/eventually.h"
#include "image/audio.h"
#include "image/image_test_support.h"
#include "image/wav.h"

#include <gtest/gtest.h>

#include <QAudioDeviceInfo>
#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// A 16-bit mono tone at 22050 Hz with peaks of `peak`; its last `endSeconds` peak at `endPeak`,
// so that what is heard of them tells whether the file was played to its end.
std::string Tone(double seconds, double peak = 8000, double endSeconds = 0, double endPeak = 0)
{
    const uint32_t rate = 22050;
    std::string samples;
    const auto frames = static_cast<size_t>(seconds * rate);
    const auto bodyFrames = static_cast<size_t>((seconds - endSeconds) * rate);
    for (size_t i = 0; i < frames; ++i) {
        Le16(samples, static_cast<uint16_t>(static_cast<int16_t>((i < bodyFrames ? peak : endPeak) *
                                                                 std::sin(i * 440.0 * 2 * M_PI / rate))));
    }
    return Riff(FmtChunk({.rate = rate}) + DataChunk(samples));
}

// A 16-bit mono square wave at 22050 Hz: every sample is `level` or -`level`, a value no tone
// above reaches, so that its samples are told from theirs one by one.
std::string Square(double seconds, int16_t level)
{
    std::string samples;
    const auto frames = static_cast<size_t>(seconds * 22050);
    for (size_t i = 0; i < frames; ++i) {
        Le16(samples, static_cast<uint16_t>(i % 50 < 25 ? level : -level));
    }
    return Riff(FmtChunk({.rate = 22050}) + DataChunk(samples));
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

bool HaveProgram(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts a program with its output into `outFile`, in an environment of the sound server's own
// (no X display, no session bus: nothing to reach outside its folder).
pid_t Spawn(const std::vector<std::string>& args, const std::string& folder, const std::string& outFile)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Ends with the test program, even when a sanitizer stops it: a server left behind would
        // hold the test runner's output pipe open.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        if (args.front() == "pulseaudio") {
            dup2(out, STDERR_FILENO);
        }
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        unsetenv("DISPLAY");
        std::vector<char*> argv;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void End(pid_t& pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// A PulseAudio server of this test program with one null sink, on a socket in a private folder;
// PULSE_SERVER points this process at it (before Qt's sound engine first connects). Record()
// captures what the sink plays from its monitor.
class SoundServer {
public:
    SoundServer()
    {
        char folder[] = "/tmp/tolvi-pulse.XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            return;
        }
        m_folder = folder;
        m_socket = m_folder + "/native";
        m_server = Spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                          "--disable-shm=yes", "-F", "/dev/null", "--log-target=stderr",
                          "--load=module-native-protocol-unix auth-anonymous=1 socket=" + m_socket,
                          "--load=module-null-sink sink_name=tolvi_test rate=22050 channels=1"},
                         m_folder, m_folder + "/server.log");
        for (int i = 0; i < 200 && !fs::exists(m_socket); ++i) {
            usleep(25 * 1000);
        }
        setenv("PULSE_SERVER", ("unix:" + m_socket).c_str(), 1);
    }
    ~SoundServer()
    {
        End(m_recorder);
        End(m_server);
        unsetenv("PULSE_SERVER");
        if (!m_folder.empty()) {
            fs::remove_all(m_folder);
        }
    }

    bool Ready() const { return fs::exists(m_socket); }
    std::string Log() const { return ReadText(m_folder + "/server.log"); }

    // Records the sink's monitor until Recorded(); returns once the recorder is connected (the
    // monitor of a running null sink delivers silence from the start).
    bool Record()
    {
        m_recording = m_folder + "/monitor.raw";
        m_recorder = Spawn({"parec", "--server=unix:" + m_socket, "--device=tolvi_test.monitor", "--raw",
                            "--format=s16le", "--channels=1", "--rate=22050", "--latency-msec=20"},
                           m_folder, m_recording);
        for (int i = 0; i < 200; ++i) {
            std::error_code ec;
            if (fs::file_size(m_recording, ec) > 0) {
                return true;
            }
            usleep(25 * 1000);
        }
        return false;
    }
    // The samples recorded once `enough` holds for them (the last blocks leave the sink's buffer
    // a while after the player is done) or a generous limit has passed; the recorder stopped,
    // unless `stop` is false.
    std::vector<int16_t> Recorded(const std::function<bool(const std::vector<int16_t>&)>& enough,
                                  bool stop = true)
    {
        std::vector<int16_t> samples;
        testkit::Eventually([&] {
            const std::string bytes = ReadText(m_recording);
            samples.resize(bytes.size() / 2);
            // Nothing recorded yet leaves no buffer to copy into.
            if (!samples.empty()) {
                std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
            }
            return enough(samples);
        });
        if (stop) {
            End(m_recorder);
        }
        return samples;
    }

private:
    static std::string ReadText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string m_folder;
    std::string m_socket;
    std::string m_recording;
    pid_t m_server = -1;
    pid_t m_recorder = -1;
};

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

// What the sink plays reaches its monitor late on a busy machine, and the sound server may run
// dry in the middle of a file whenever the player is not scheduled in time: the test waits for
// what must come and never counts on timing.
TEST(PlayAudio, PlaysToTheEndAndASecondCallCutsTheFirstShort)
{
    EnsureApplication();
    if (!HaveProgram("pulseaudio") || !HaveProgram("parec")) {
        GTEST_SKIP() << "PulseAudio is not installed: playback not tested";
    }
    SoundServer sound;
    ASSERT_TRUE(sound.Ready()) << sound.Log();
    ASSERT_TRUE(HaveAudioOutput()) << "the null sink is not offered as an output";
    // The short line: 0.2 s at peaks of 8000, then 0.1 s (2205 frames) at 16000. The long one:
    // 10 s (220500 frames) of a square wave at 30000. The sink's silence is 0.
    constexpr int kLong = 30000;
    constexpr long kLongFrames = 220500;
    WriteBytes("short.wav", Tone(0.3, 8000, 0.1, 16000));
    WriteBytes("long.wav", Square(10, kLong));
    const auto shortEnd = [](int16_t v) { return std::abs(v) > 12000 && std::abs(v) <= 16000; };
    const auto longLine = [](int16_t v) { return std::abs(v) == kLong; };
    const auto count = [](auto first, auto last, auto which) { return std::count_if(first, last, which); };
    // Nearly half of a sine's samples lie above three quarters of its peak: about 1000 of the end.
    constexpr long kEndHeard = 800;

    ASSERT_TRUE(sound.Record());
    EXPECT_FALSE(PlayAudio("short.wav"));
    const std::vector<int16_t> heard =
        sound.Recorded([&](const auto& s) { return count(s.begin(), s.end(), shortEnd) > kEndHeard; });
    EXPECT_GT(count(heard.begin(), heard.end(), shortEnd), kEndHeard)
        << "the end of the file was not played: the sink received " << heard.size() << " samples";

    // The long line plays until the next one cuts it off; both callers return, neither with an
    // error (a stuck first call would end only by the watchdog, with an error).
    ASSERT_TRUE(sound.Record());
    auto first = std::async(std::launch::async, [] { return PlayAudio("long.wav"); });
    // Whatever of the short line still comes in is told apart from the long one sample by sample.
    sound.Recorded([&](const auto& s) { return count(s.begin(), s.end(), longLine) > 0; }, false);
    auto second = std::async(std::launch::async, [] { return PlayAudio("short.wav"); });
    const Error a = first.get();
    const Error b = second.get();
    EXPECT_FALSE(a) << a.Text();
    EXPECT_FALSE(b) << b.Text();
    // The short line's end follows what was heard of the long one, which is far from all of it.
    const std::vector<int16_t> both = sound.Recorded([&](const auto& s) {
        const auto lastLong = std::find_if(s.rbegin(), s.rend(), longLine).base();
        return lastLong != s.begin() && count(lastLong, s.end(), shortEnd) > kEndHeard;
    });
    const long longHeard = count(both.begin(), both.end(), longLine);
    EXPECT_GT(longHeard, 0) << "the long line is not heard";
    EXPECT_LT(longHeard, kLongFrames * 9 / 10) << "the long line was not cut off by the short one";
}
