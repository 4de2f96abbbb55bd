/*
 * Checks the main JSON log and the per-engine text logs by writing entries and reading the files
 * back. The fixture gives each test its own folder, a fixed time zone and a clock that moves only
 * when the test changes g_now_ms, so time stamps and file names can be compared exactly. A test
 * prepares old files or a size limit first, then calls LogInit, which opens the logs and purges
 * old ones, and then writes. Other cases cover writers on several threads, rotation, and the
 * helpers that shorten function names and paths.
 */
#include "core/failure.h"
#include "core/logger/log_format.h"
#include "core/logger/logger.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace tolvi;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// 2021-03-04 05:06:07.089 at UTC+8.
constexpr std::int64_t kStartMs = 1614805567089;
// Atomic because writer threads may read the clock through Now; tests move it forward to choose
// the stamps of later entries and rotated files.
std::atomic<std::int64_t> g_now_ms{kStartMs};

system_clock::time_point Now()
{
    return system_clock::time_point(milliseconds(g_now_ms.load()));
}

std::vector<std::string> ReadLines(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Lists one level only, folders and links included. A directory iterator has no set order, so the
// names are sorted for comparison with a fixed list.
std::vector<std::string> FileNames(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Splits the time into seconds and nanoseconds and uses it for both access and modification time:
// kStartMs gives 1614805567 s and 89000000 ns. AT_SYMLINK_NOFOLLOW stamps a link itself and not
// its target.
void SetModified(const fs::path& path, system_clock::time_point t)
{
    const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
    times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void Touch(const fs::path& path, system_clock::time_point t)
{
    // The temporary stream is closed at the end of this statement. If it were still open, its
    // later write would replace the modification time set below.
    std::ofstream(path) << "old\n";
    SetModified(path, t);
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // POSIX zone strings count the offset westward, so "CST-8" means eight hours ahead of UTC.
        // The tzset call makes the C library take up the new value.
        setenv("TZ", "CST-8", 1);
        tzset();
        // The folder is named after the running test, so tests do not read each other's files;
        // anything left by an earlier run is deleted.
        dir = std::string("logs_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        g_now_ms = kStartMs;
        SetLogClockForTest(Now);
    }
    void TearDown() override
    {
        // Closes the files before the clock and the size limit are put back, so the next test
        // starts with neither. The zone needs no reset here, as SetUp sets it each time.
        CloseLogsForTest();
        SetLogClockForTest({});
        SetLogMaxFileSizeForTest(0);
    }

    std::string dir;
};

int g_lambda_line = 0;
void LogFromALambda()
{
    auto body = [] {
        // Records the number of the line that follows, which must stay the log call itself;
        // anything put between the two would break the expected source.
        g_lambda_line = __LINE__ + 1;
        LogWarning("in lambda");
    };
    body();
}

// The entry written by WithFailurePrefix must name this function and its line as the source, not
// the helper. The return statement must therefore stay directly below the assignment.
int g_prefix_line = 0;
Error FailWithPrefix()
{
    g_prefix_line = __LINE__ + 1;
    return WithFailurePrefix("用户登录失败: %v", []() -> Error { return Error("x"); });
}

} // namespace

TEST_F(LogTest, MainLogLinesAreSortedJsonWithEscapesAndTheCallersPlace)
{
    LogInit(dir);
    // The log call must stay on the very next line, since this number is compared with the source
    // field.
    const int line = __LINE__ + 1;
    LogInfo("<b>R&D</b>", {{"url", "https://h.test/x?a=1&b=2"}});
    // The text mixes a tab, a newline, a control byte, a byte that is not valid UTF-8 and U+2028,
    // a line separator. The "msg" field has the same key as the entry's own message.
    LogError("tab\t nl\n 中文 \x01 \xff end\xe2\x80\xa8", {{"msg", "shadow"}, {"a", "1"}});
    LogWrite(LogLevel::Trace, "dropped at debug level");
    // Fatal and Panic are levels for the entry and nothing more: the test carries on after both
    // calls.
    LogWrite(LogLevel::Fatal, "logged only");
    LogWrite(LogLevel::Panic, "logged only");
    LogFromALambda();
    EXPECT_EQ(FailWithPrefix().Text(), "用户登录失败: x");

    const auto lines = ReadLines(fs::path(dir) / "2021-03-04.log");
    // Six lines: info, error, fatal, panic, the one from the lambda and the one from the failure
    // prefix. The trace entry is absent.
    ASSERT_EQ(lines.size(), 6u);
    // The doubled braces are fmt's way to write a literal brace. The middle part has the delimiter
    // x because its text contains a closing parenthesis followed by a quote, which would end a
    // plain raw string.
    EXPECT_EQ(lines[0], fmt::format(R"({{"level":"info","msg":"\u003cb\u003eR\u0026D\u003c/b\u003e",)"
                                    R"x("source":"logger/logger_test.cpp:{}:TestBody()",)x"
                                    R"("time":"2021-03-04 05:06:07","url":"https://h.test/x?a=1\u0026b=2"}})",
                                    line));

    // The invalid byte becomes U+FFFD and U+2028 is escaped, while the Chinese text stays readable
    // as it is.
    EXPECT_NE(lines[1].find(R"("msg":"tab\t nl\n 中文 \u0001 \ufffd end\u2028")"), std::string::npos)
        << lines[1];
    const auto second = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(second["level"], "error");
    // The clashing field is kept under a prefixed key, so it cannot hide the entry's own message.
    EXPECT_EQ(second["fields.msg"], "shadow");
    EXPECT_EQ(second["a"], "1");

    EXPECT_EQ(nlohmann::json::parse(lines[2])["level"], "fatal");
    EXPECT_EQ(nlohmann::json::parse(lines[3])["level"], "panic");
    EXPECT_EQ(nlohmann::json::parse(lines[4])["source"],
              fmt::format("logger/logger_test.cpp:{}:LogFromALambda()", g_lambda_line));
    const auto prefixed = nlohmann::json::parse(lines[5]);
    EXPECT_EQ(prefixed["source"], fmt::format("logger/logger_test.cpp:{}:FailWithPrefix()", g_prefix_line));
    EXPECT_EQ(prefixed["msg"], "用户登录失败: x");

    for (const auto& text : lines) {
        // The ordered variant keeps the keys as they stand in the file. The default json type
        // sorts them itself, and the check would then pass whatever the order was.
        const auto entry = nlohmann::ordered_json::parse(text);
        std::vector<std::string> keys;
        for (const auto& item : entry.items()) {
            keys.push_back(item.key());
        }
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << text;
    }
}

TEST(LogFormat, BareFunctionNameFromCompilerSignatures)
{
    // Return type, namespaces, classes, parameters and the template clause all go, but "operator
    // bool" and "~S" keep their full names. A lambda is named after the function around it,
    // however deeply nested: "Outer(int)::<lambda()>::<lambda(int)>" gives "Outer". With no
    // function around it the result is "lambda".
    const std::pair<const char*, const char*> cases[] = {
        {"tolvi::Result<int> tolvi::SqliteInit(const std::string&)", "SqliteInit"},
        {"T tolvi::Tmpl(T) [with T = int]", "Tmpl"},
        {"void tolvi::S::M() const", "M"},
        {"tolvi::S::S()", "S"},
        {"tolvi::S::~S()", "~S"},
        {"void tolvi::S::operator()(int)", "operator()"},
        {"bool tolvi::S::operator<(const tolvi::S&) const", "operator<"},
        {"tolvi::S::operator bool() const", "operator bool"},
        {"std::function<void()> tolvi::Ret()", "Ret"},
        {"tolvi::Ret()::<lambda()>", "Ret"},
        {"tolvi::Ret()::<lambda(auto:11)> [with auto:11 = int]", "Ret"},
        {"void tolvi::Outer(int)::<lambda()>::<lambda(int)>", "Outer"},
        {"void tolvi::{anonymous}::Anon()", "Anon"},
        {"void tolvi::Box<T>::Put(std::map<int, int>) [with T = char]", "Put"},
        {"int main()", "main"},
        {"<lambda()>", "lambda"},
    };
    for (const auto& [signature, want] : cases) {
        EXPECT_EQ(logformat::BareFunctionName(signature), want) << signature;
    }
    // Shorter paths come back whole, so a file name without a folder is a valid result.
    EXPECT_EQ(logformat::LastTwoPathParts("/src/core/db/sqlite.cpp"), "db/sqlite.cpp");
    EXPECT_EQ(logformat::LastTwoPathParts("db/sqlite.cpp"), "db/sqlite.cpp");
    EXPECT_EQ(logformat::LastTwoPathParts("sqlite.cpp"), "sqlite.cpp");
}

TEST_F(LogTest, SecondStartTheSameDayAppendsToAPrivateFile)
{
    LogInit(dir);
    LogInfo("first start");
    CloseLogsForTest();
    // One hour on is 06:06:07 of the same local day, so the second start opens the same file. Two
    // lines below mean that it was appended to and not cut to nothing.
    g_now_ms += 3'600'000;
    LogInit(dir);
    LogInfo("second start");

    const fs::path file = fs::path(dir) / "2021-03-04.log";
    const auto lines = ReadLines(file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(lines[0])["msg"], "first start");
    EXPECT_EQ(nlohmann::json::parse(lines[1])["msg"], "second start");
    // The engine logs exist although nothing was written to them, because LogInit creates them.
    // The mask removes the file type bits and leaves the permissions: read and write for the owner
    // alone.
    for (const char* name : {"2021-03-04.log", "ocr.log", "tts.log", "rdr.log", "ppc.log", "isr.log"}) {
        struct stat st {};
        ASSERT_EQ(stat((fs::path(dir) / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

TEST_F(LogTest, EntriesBeforeSetUpAreDroppedFromAnyThread)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) {
                LogInfo("too early");
                EngineLogWrite(EngineLog::TTS, "too early");
            }
        });
    }
    // All threads must be done before the folder is checked, or a late entry could go unnoticed.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(fs::exists(dir));
    LogInit(dir);
    // Empty files show that the early entries were dropped and not kept back to be written once
    // the logs opened.
    EXPECT_EQ(fs::file_size(fs::path(dir) / "2021-03-04.log"), 0u);
    EXPECT_EQ(fs::file_size(fs::path(dir) / "tts.log"), 0u);
}

TEST_F(LogTest, ConcurrentWritersNeitherInterleaveNorLoseLinesAcrossRotations)
{
    // A frozen clock makes every rotation fall in the same millisecond: no copy may overwrite another.
    SetLogMaxFileSizeForTest(4096);
    LogInit(dir);
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                const std::string msg = fmt::format("thread {} line {} 译文 <&>", t, i);
                // Thread and line number also travel as fields, so each entry can be identified
                // after parsing without taking the message apart.
                LogInfo(msg, {{"t", std::to_string(t)}, {"i", std::to_string(i)}});
                EngineLogWrite(EngineLog::OCR, msg);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    // One flag for each thread and line. A flag already set reveals a duplicate, and one still
    // unset at the end reveals a lost line.
    std::vector<std::vector<bool>> main_seen(kThreads, std::vector<bool>(kLines));
    int engine_lines = 0;
    int main_files = 0;
    for (const auto& name : FileNames(dir)) {
        const fs::path path = fs::path(dir) / name;
        // This holds for rotated copies and live files alike because each line here is far shorter
        // than the limit; a single line above the limit would make a larger file.
        EXPECT_LE(fs::file_size(path), 4096u) << name;
        // The prefix matches the live main log and its rotated copies, whose names begin with the
        // same date.
        if (name.starts_with("2021-03-04")) {
            ++main_files;
            for (const auto& text : ReadLines(path)) {
                const auto entry = nlohmann::json::parse(text);
                const int t = std::stoi(entry["t"].get<std::string>());
                const int i = std::stoi(entry["i"].get<std::string>());
                EXPECT_FALSE(main_seen[t][i]) << text;
                main_seen[t][i] = true;
            }
        } else if (name.starts_with("ocr")) {
            for (const auto& text : ReadLines(path)) {
                EXPECT_TRUE(text.starts_with(R"(time="2021-03-04T05:06:07+08:00" level=info msg="thread )"))
                    << text;
                // Engine lines keep "<&>" as it is, whereas the main log writes those characters
                // as JSON escapes.
                EXPECT_TRUE(text.ends_with(R"( 译文 <&>")")) << text;
                ++engine_lines;
            }
        }
    }
    // Makes sure that rotation really happened many times. 1200 entries of more than 100 bytes
    // each need about 30 files of 4096 bytes.
    EXPECT_GT(main_files, 10);
    for (const auto& seen : main_seen) {
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kLines);
    }
    EXPECT_EQ(engine_lines, kThreads * kLines);
}

TEST_F(LogTest, StartUpPurgeRemovesOnlyOldRegularFiles)
{
    // One age on each side of the purge limit: files from eight days ago must go and those from
    // six days ago must stay.
    const auto eight_days_ago = Now() - hours(8 * 24);
    const auto six_days_ago = Now() - hours(6 * 24);
    const fs::path logs(dir);
    fs::create_directories(logs / "old_folder");
    fs::create_directories("outside_" + dir);
    Touch(logs / "2021-02-24.log", eight_days_ago);
    Touch(logs / "ocr.log", eight_days_ago);
    Touch(logs / "ocr-2021-02-24T10-00-00.000.log", eight_days_ago);
    Touch(logs / "2021-02-26.log", six_days_ago);
    Touch(logs / "old_folder" / "inner.log", eight_days_ago);
    // Comes after inner.log is created, because adding an entry to a folder renews the folder's
    // own modification time.
    SetModified(logs / "old_folder", eight_days_ago);
    Touch(fs::path("outside_" + dir) / "target.log", eight_days_ago);
    // The target path is made absolute, as a relative one would be looked up from the folder that
    // holds the link.
    fs::create_symlink(fs::absolute(fs::path("outside_" + dir) / "target.log"), logs / "link.log");
    SetModified(logs / "link.log", eight_days_ago);

    LogInit(dir);

    // The two dated copies from eight days ago are gone. The old folder and the old link remain,
    // since the purge takes regular files only, and LogInit has added today's main log and the
    // engine logs.
    EXPECT_EQ(FileNames(logs),
              (std::vector<std::string>{"2021-02-26.log", "2021-03-04.log", "isr.log", "link.log", "ocr.log",
                                        "old_folder", "ppc.log", "rdr.log", "tts.log"}));
    EXPECT_EQ(fs::file_size(logs / "ocr.log"), 0u) << "the old engine log was removed and started afresh";
    EXPECT_TRUE(fs::exists(logs / "old_folder" / "inner.log"));
    EXPECT_TRUE(fs::exists(fs::path("outside_" + dir) / "target.log"));
}

TEST_F(LogTest, RotationNamesAndTheAgeOfRotatedCopies)
{
    const fs::path logs(dir);
    fs::create_directories(logs);
    // Fresh files whose rotation stamp is old: only the main log's copies go by age.
    Touch(logs / "2021-03-04-2021-02-20T00-00-00.000.log", Now());
    Touch(logs / "2021-03-04-2021-03-01T00-00-00.000.log", Now());
    Touch(logs / "ocr-2021-02-20T00-00-00.000.log", Now());
    // Small enough for a few lines to cause a rotation. It is set before LogInit so that the limit
    // holds from the first write.
    SetLogMaxFileSizeForTest(400);
    LogInit(dir);
    EXPECT_FALSE(fs::exists(logs / "2021-03-04-2021-02-20T00-00-00.000.log"));
    EXPECT_TRUE(fs::exists(logs / "2021-03-04-2021-03-01T00-00-00.000.log"));
    EXPECT_TRUE(fs::exists(logs / "ocr-2021-02-20T00-00-00.000.log"));

    const std::string msg(150, 'm');
    LogInfo(msg);
    EngineLogWrite(EngineLog::OCR, msg);
    // An engine line here is 48 bytes of prefix, 150 of message and a newline, 199 in all. Two
    // make 398 and still fit within 400; the third will not.
    EngineLogWrite(EngineLog::OCR, msg);
    // Moves the clock from 05:06:07.089 to 05:06:08.589. Rotated copies carry the time of the
    // rotation, hence the .589 in the names below.
    g_now_ms += 1500;
    LogInfo(msg);                        // 2 × ~230 bytes > 400: the first line moves away
    EngineLogWrite(EngineLog::OCR, msg); // 3 × ~200 bytes > 400
    EngineLogWrite(EngineLog::OCR, std::string(1000, 'b')); // larger than the limit: a file of its own
    EngineLogWrite(EngineLog::OCR, "after");

    // The copy holds the first line and the live file the second: rotation comes before the write
    // that would pass the limit, so no line is split.
    EXPECT_EQ(ReadLines(logs / "2021-03-04-2021-03-04T05-06-08.589.log").size(), 1u);
    EXPECT_EQ(ReadLines(logs / "2021-03-04.log").size(), 1u);
    EXPECT_EQ(ReadLines(logs / "ocr-2021-03-04T05-06-08.589.log").size(), 2u);
    // The large entry pushed the third line out at .589, a stamp already taken, so the copy became
    // .590. The "after" entry then pushed out the large one as .591.
    const auto third = ReadLines(logs / "ocr-2021-03-04T05-06-08.590.log");
    ASSERT_EQ(third.size(), 1u) << "a second rotation in the same millisecond takes the next free stamp";
    EXPECT_EQ(third[0], R"(time="2021-03-04T05:06:08+08:00" level=info msg=)" + msg);
    const auto huge = ReadLines(logs / "ocr-2021-03-04T05-06-08.591.log");
    ASSERT_EQ(huge.size(), 1u);
    EXPECT_TRUE(huge[0].ends_with("msg=" + std::string(1000, 'b')));
    EXPECT_EQ(ReadLines(logs / "ocr.log"),
              std::vector<std::string>{R"(time="2021-03-04T05:06:08+08:00" level=info msg=after)"});

    // Eight days on, the next rotation of the main log removes its copies from before the cutoff.
    g_now_ms += 8 * 24 * 3'600'000LL;
    LogInfo(msg);
    EXPECT_FALSE(fs::exists(logs / "2021-03-04-2021-03-04T05-06-08.589.log"));
    EXPECT_FALSE(fs::exists(logs / "2021-03-04-2021-03-01T00-00-00.000.log"));
    EXPECT_TRUE(fs::exists(logs / "2021-03-04-2021-03-12T05-06-08.589.log"));
    // The engine log's copy from the same moment survives, as the clean-up by stamp covers the
    // copies of the main log.
    EXPECT_TRUE(fs::exists(logs / "ocr-2021-03-04T05-06-08.589.log"));
}

TEST_F(LogTest, EngineLinesQuoteValuesOutsideThePlainSet)
{
    LogInit(dir);
    // Letters, digits and a few signs such as - . _ / @ ^ + stay bare, and so does an empty
    // message. A space, colon, equals sign or non-ASCII text brings quotes, within which control
    // bytes and invalid UTF-8 appear as escapes.
    const std::pair<std::string, std::string> cases[] = {
        {"ready", "ready"},
        {"", ""},
        {"a-b.c_d/e@f^g+h09", "a-b.c_d/e@f^g+h09"},
        {"OCR ready on 127.0.0.1:6666", R"("OCR ready on 127.0.0.1:6666")"},
        {"a=b", R"("a=b")"},
        {"加载模型", R"("加载模型")"},
        {R"(say "hi" \ now)", R"("say \"hi\" \\ now")"},
        {"tab\tcr\r", R"("tab\tcr\r")"},
        {"\x1b[0m", R"("\x1b[0m")"},
        {"gbk \xc4\xe3", R"("gbk \xc4\xe3")"},
    };
    for (const auto& [msg, want] : cases) {
        EngineLogWrite(EngineLog::PPC, msg);
    }
    const auto lines = ReadLines(fs::path(dir) / "ppc.log");
    // Guards the loop below, which uses the line number as an index into the cases.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], R"(time="2021-03-04T05:06:07+08:00" level=info msg=)" + cases[i].second)
            << cases[i].first;
    }

    // The zone changes while the logs are open, and the next lines follow it: 05:06:07 at +08:00
    // becomes 21:06:07 of the day before, with "Z" in place of an offset of zero.
    setenv("TZ", "UTC0", 1);
    tzset();
    const std::pair<EngineLog, const char*> files[] = {{EngineLog::OCR, "ocr.log"},
                                                       {EngineLog::TTS, "tts.log"},
                                                       {EngineLog::RDR, "rdr.log"},
                                                       {EngineLog::ISR, "isr.log"}};
    for (const auto& [log, name] : files) {
        EngineLogWrite(log, name);
        // The whole file is compared, so an entry that landed in another engine's log would show
        // up there as a line too many or here as one missing.
        EXPECT_EQ(
            ReadLines(fs::path(dir) / name),
            std::vector<std::string>{fmt::format(R"(time="2021-03-03T21:06:07Z" level=info msg={})", name)});
    }
}
