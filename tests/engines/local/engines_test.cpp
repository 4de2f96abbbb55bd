/*
 * Tests console decoding and child process pipes by themselves, then the OCR, TTS, PPC and ISR
 * programs through their start, stop, restart, update and refusal paths. The usual course is to
 * place a fake program, set the published checksum and other settings, run it, and wait with
 * Eventually for a flag or a record before comparing arguments, log lines and boxes. The waiting
 * matters because a successful Run call for OCR, TTS or PPC does not mean the program has printed
 * its ready line. Tests that expect nothing further to happen sleep for a moment and count the
 * launches again.
 */
#include "engine_fixture.h"

#include "api/local_engines.h"
#include "core/archive_check.h"
#include "core/logger/logger.h"
#include "core/platform/child_process.h"
#include "core/platform/console_text.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <functional>

using namespace tolvi;
using namespace tolvi::enginetest;

namespace {

// A sequence that cannot be decoded gives one replacement mark, and decoding picks up again
// without swallowing the ASCII after it. In the last case C4 E3 becomes 你, FF becomes the mark,
// and the final "ok" comes through whole.
TEST(ConsoleText, DecodesGbkAsTheEncodingStandardDoes)
{
    // U+FFFD, the replacement character, in UTF-8.
    const std::string bad = "\xEF\xBF\xBD";
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xC4\xE3\xBA\xC3", "你好"},
        {"\x80", "€"},
        {"\xFF", bad},
        {"\x81", bad},                    // cut off by the end of the line
        {"\x81\x20", bad + " "},          // an ASCII trail byte stands on its own
        {"\xA1\x7F", bad + "\x7F"},       // 0x7F can never be a trail byte
        {"\x81\x30\x81\x30", "\xC2\x80"}, // four bytes: U+0080
        {"\x81\x30\x20", bad + "0 "},     // the second byte starts afresh
        {"\x84\x31\xA5\x30", bad},        // a four-byte pointer beyond the table
        {"\xE4\xBD\xA0", "浣" + bad},     // UTF-8 read as GBK
        {"ok\xC4\xE3\xFFok", "ok你" + bad + "ok"},
    };
    for (const auto& c : cases) {
        // PrintToString escapes the raw bytes, which may not be valid UTF-8, so a failure message
        // stays readable.
        EXPECT_EQ(DecodeConsoleText(c.bytes), c.text) << testing::PrintToString(c.bytes);
    }
}

TEST(ChildProcess, JoinsOutputSplitsLongLinesAndReportsTheExit)
{
    // The script covers one reader rule after another: error output in the same pipe, a CRLF line
    // end, a line longer than the reader's limit, and a last piece without a line end.
    auto started = ChildProcess::Start(
        {"/bin/sh", "-c",
         "echo one; echo two >&2; printf 'crlf\\r\\n'; head -c 5000 /dev/zero | tr '\\0' x; "
         "echo; printf tail; exit 3"});
    ASSERT_TRUE(started.Ok()) << started.error.Text();
    OutputLineReader reader(started.value->OutputFd());
    std::vector<std::string> lines;
    std::string line;
    OutputLineReader::Status status;
    while ((status = reader.Next(line)) == OutputLineReader::Status::Line) {
        lines.push_back(line);
    }
    EXPECT_EQ(status, OutputLineReader::Status::End);
    // Text without a line end at the end of the output comes with status End, not Line, so the
    // loop has not stored it and a caller must look at line once more.
    EXPECT_EQ(line, "tail");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "one");
    EXPECT_EQ(lines[1], "two");
    EXPECT_EQ(lines[2], "crlf");
    // The 5000 characters come as two lines, 4096 and then the remaining 904.
    EXPECT_EQ(lines[3], std::string(4096, 'x'));
    EXPECT_EQ(lines[4], std::string(904, 'x'));
    // Wait returns the raw wait status, so the exit code 3 has to be taken out with the W macros.
    const int exit = started.value->Wait();
    EXPECT_TRUE(WIFEXITED(exit));
    EXPECT_EQ(WEXITSTATUS(exit), 3);
    // Reaped: ending it again signals nothing.
    started.value->Kill();
    EXPECT_TRUE(started.value->Reaped());
}

TEST(ChildProcess, InputToAProgramThatHasGoneFailsWithoutSigpipe)
{
    ChildOptions options;
    options.InputPipe = true;
    // The sleep keeps the output open after the prompt, so the prompt can be delivered only by the
    // reader's silence limit and not by the end of the output.
    auto started = ChildProcess::Start(
        {"/bin/sh", "-c", "read line; echo got $line; printf 'Prompt:'; sleep 5"}, options);
    ASSERT_TRUE(started.Ok());
    auto child = started.value;
    EXPECT_FALSE(child->WriteInput("hello\n"));
    // After 100 ms without new bytes the reader hands over an unfinished line as if it were
    // complete.
    OutputLineReader reader(child->OutputFd(), 100ms);
    std::string line;
    ASSERT_EQ(reader.Next(line), OutputLineReader::Status::Line);
    EXPECT_EQ(line, "got hello");
    // A prompt without a line end arrives after the silence.
    ASSERT_EQ(reader.Next(line), OutputLineReader::Status::Line);
    EXPECT_EQ(line, "Prompt:");
    child->Kill();
    child->Wait();
    // 131072 bytes are more than the 65536 a Linux pipe holds by default, so the write cannot
    // succeed by just filling the buffer. Without protection, SIGPIPE would end the whole test
    // program here.
    const Error err = child->WriteInput(std::string(1 << 17, 'x'));
    EXPECT_TRUE(err);
}

using RunTest = EngineTest;

TEST_F(RunTest, OcrWithAnotherMd5RunsOnItsFixedPortFromTheMovedCmdFile)
{
    Place("ocr/startOCR.cmd");
    // The address is global and an earlier test may have changed it, so it is compared with its
    // value before the run and not with a literal.
    const std::string before = api::OCRApiURL.Get();
    // A published checksum that differs from the program's marks it as another version: it is
    // started on the fixed port 6666 and the API address is left alone.
    GlobalDictInfoConfig.Update(
        [](DictInfoConfig& c) { c.OfflineOcrMd5 = "00000000000000000000000000000000"; });
    ASSERT_FALSE(offline::RunOCR(false));
    EXPECT_TRUE(fs::exists(root + "/ocr/startOCR.exe"));
    EXPECT_FALSE(fs::exists(root + "/ocr/startOCR.cmd"));
    ASSERT_TRUE(Eventually([&] { return !Records("ocr", "ocr", "argv").empty(); }));
    EXPECT_EQ(Records("ocr", "ocr", "argv")[0], "--port=6666");
    EXPECT_EQ(api::OCRApiURL.Get(), before);
}

// A start script beside an existing program of the ".exe" name is left where it is: the move
// never replaces a file.
TEST_F(RunTest, TheCmdFileIsNotMovedOverAnExistingExe)
{
    const std::string exe = Place("ocr/startOCR.exe");
    const std::string cmd = root + "/ocr/startOCR.cmd";
    WriteText(cmd, "#!/bin/sh\nexit 7\n");
    // The configured path names the script, yet the .exe beside it has to be the one that runs.
    // The script only exits with 7, so it could never set OCRRunning.
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.OCRCommandPath = "./ocr/startOCR.cmd"; });
    GlobalDictInfoConfig.Update([](DictInfoConfig& c) { c.OfflineOcrMd5 = FakeMD5(); });
    ASSERT_FALSE(offline::RunOCR(false));
    EXPECT_EQ(ReadText(cmd), "#!/bin/sh\nexit 7\n");
    EXPECT_EQ(FileMD5(exe).value, FakeMD5());
    ASSERT_TRUE(Eventually([] { return OCRRunning.load(); })) << "the existing program runs";
}

TEST_F(RunTest, OcrWithTheMatchingMd5GetsARandomPortAndRunsUntilClosed)
{
    Place("ocr/startOCR.exe");
    // The six bytes are two GBK characters, one invalid byte and the letter A. READY_TWICE makes
    // the ready line appear a second time, which has to show a second box.
    Behave("ocr", "OUTPUT_HEX=c4e3bac3ff41\nREADY_TWICE=1\n");
    GlobalDictInfoConfig.Update([](DictInfoConfig& c) { c.OfflineOcrMd5 = FakeMD5(); });
    ASSERT_FALSE(offline::RunOCR(true));
    ASSERT_TRUE(Eventually([] { return OCRRunning.load(); }));
    const std::string argv = Records("ocr", "ocr", "argv").at(0);
    // "--port=" is seven characters long, so "--port=23456" leaves 23456.
    const int port = std::stoi(argv.substr(7));
    EXPECT_GE(port, 20000);
    EXPECT_LE(port, 55000);
    EXPECT_EQ(api::OCRApiURL.Get(), "http://127.0.0.1:" + std::to_string(port) + "/ocr/api");
    // The recognise endpoint answers at that address.
    const std::string image = root + "/page.png";
    WriteText(image, "png");
    EXPECT_TRUE(api::OfflineOCR(image, "JAP", 0.5).Ok());

    // Both ready lines show the success box; the output is decoded from GBK.
    ASSERT_TRUE(Eventually([&] {
        auto boxes = ui->Boxes();
        return std::count_if(boxes.begin(), boxes.end(), [](auto& b) { return b.title == "运行成功"; }) == 2;
    }));
    // The literal is split because a hex escape takes in every hex digit that follows: "\xBDA"
    // would be read as one escape.
    EXPECT_TRUE(ui->TabHas(EngineLog::OCR, "你好\xEF\xBF\xBD"
                                           "A"));
    const auto tab = ui->Tab(EngineLog::OCR);
    ASSERT_GE(tab.size(), 2u);
    EXPECT_EQ(tab[0], "<clear>");
    EXPECT_EQ(tab[1], "<green>本地OCR运行中...");

    EXPECT_EQ(offline::RunOCR(false).Text(), "本地OCR已启动, 请勿重复运行");
    offline::CloseOCR();
    // CloseOCR returns with the flag already down, but the exit lines in the tab may come later,
    // so those are waited for.
    EXPECT_FALSE(OCRRunning.load());
    ASSERT_TRUE(Eventually([&] { return ui->TabHas(EngineLog::OCR, "<red>本地OCR已退出..."); }));
    EXPECT_TRUE(ui->TabHas(EngineLog::OCR, "EOF"));
    // OCR is not restarted.
    std::this_thread::sleep_for(100ms);
    // The 100 ms are longer than the fixture's RestartMax of 80 ms, so a restart would have left a
    // second argv record by now.
    EXPECT_EQ(Records("ocr", "ocr", "argv").size(), 1u);
}

// A double click on "运行": the program of the first click has not printed its ready line yet, so
// it does not run, and the second click must still start nothing.
TEST_F(RunTest, TwoStartsAtOnceStartOneProgram)
{
    const struct {
        std::string folder;
        std::string program;
        std::function<Error(bool)> run;
        // A reference to the engine's global flag, so the loop sees its current value and not a
        // copy from when the table was built.
        std::atomic<bool>& launched;
        const char* refusal;
    } engines[] = {
        {"ocr", "ocr/startOCR.exe", offline::RunOCR, OCRLaunched, "本地OCR已启动, 请勿重复运行"},
        {"tts", "tts/startTTS.exe", offline::RunTTS, TTSLaunched, "本地朗读已启动, 请勿重复运行"},
    };
    // Their own addresses, not the fixed ports of another version.
    GlobalDictInfoConfig.Update([](DictInfoConfig& c) { c.OfflineOcrMd5 = c.OfflineTTSMd5 = FakeMD5(); });
    for (const auto& e : engines) {
        SCOPED_TRACE(e.folder);
        Place(e.program);
        // The program stays launched but not running for the whole overlap, so a guard that looked
        // at the running flag alone would let both starts through.
        Behave(e.folder, "MODE=never-ready\n");
        // Each thread writes one of these and both are read after the joins, so they need no lock.
        Error first, second;
        std::thread a([&] { first = e.run(true); });
        std::thread b([&] { second = e.run(true); });
        a.join();
        b.join();
        // One of the two started the program; the other was refused with the engine's text.
        EXPECT_EQ(first.Text() + second.Text(), e.refusal);
        ASSERT_TRUE(Eventually([&] { return Records(e.folder, e.folder, "argv").size() == 1; }));
        const auto boxes = ui->Boxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().text, e.refusal);

        // Once the program has ended, "运行" starts it again.
        e.folder == "ocr" ? offline::CloseOCR() : offline::CloseTTS();
        // A new start is refused as long as the launched flag is up, so the run below has to wait
        // for it to drop.
        ASSERT_TRUE(Eventually([&] { return !e.launched.load(); }));
        EXPECT_FALSE(e.run(false));
        // The fake's log is kept across launches, so the count includes the first start.
        EXPECT_TRUE(Eventually([&] { return Records(e.folder, e.folder, "argv").size() == 2; }));
    }
}

// The end of the output of a program the user stopped is routine; a program that ends by itself
// is still an error.
TEST_F(RunTest, AStopIsLoggedAsInfoAndAnEngineThatDiesAsAnError)
{
    const std::string logs = root + "/logs";
    fs::create_directories(logs);
    // The log goes to a folder of this test alone, so the counts below hold no lines from other
    // tests.
    SetLog(logs);
    // Collects the level of each log line whose msg is exactly msg. Each line must be a JSON
    // document, or parse throws. Order holds within one file; directory_iterator promises none
    // between files.
    const auto levelsOf = [&](const std::string& msg) {
        std::vector<std::string> levels;
        for (const auto& file : fs::directory_iterator(logs)) {
            std::istringstream in(ReadText(file.path().string()));
            std::string line;
            while (std::getline(in, line)) {
                const auto entry = nlohmann::json::parse(line);
                if (entry["msg"] == msg) {
                    levels.push_back(entry["level"]);
                }
            }
        }
        return levels;
    };
    Place("ocr/startOCR.exe");
    GlobalDictInfoConfig.Update([](DictInfoConfig& c) { c.OfflineOcrMd5 = FakeMD5(); });
    ASSERT_FALSE(offline::RunOCR(true));
    ASSERT_TRUE(Eventually([] { return OCRRunning.load(); }));
    offline::CloseOCR();
    // Waits on OCRLaunched, since OCRRunning is down as soon as CloseOCR returns while the EOF
    // line is still to be logged by the reader.
    ASSERT_TRUE(Eventually([] { return !OCRLaunched.load(); }));
    EXPECT_EQ(levelsOf("ocr output: EOF"), std::vector<std::string>{"info"});

    ASSERT_FALSE(offline::RunOCR(true));
    ASSERT_TRUE(Eventually([] { return OCRRunning.load(); }));
    // Entry 0 belongs to the program that was closed above, entry 1 to the one now running. The
    // signal goes straight to the process, so the engine code has not asked for this end and must
    // log it as an error.
    ASSERT_EQ(::kill(std::stoi(Records("ocr", "ocr", "pid").at(1)), SIGKILL), 0);
    ASSERT_TRUE(Eventually([] { return !OCRLaunched.load(); }));
    EXPECT_EQ(levelsOf("ocr output: EOF"), (std::vector<std::string>{"info", "error"}));
    CloseLogsForTest();
}

TEST_F(RunTest, RefusalsComeInTheirOrderAndTheAvxQuestionOnlyWhenInteractive)
{
    EXPECT_EQ(offline::RunOCR(false).Text(), "本地OCR还未安装, 请先安装");
    EXPECT_EQ(offline::RunTTS(false).Text(), "本地朗读还未安装, 请先安装");
    EXPECT_EQ(offline::RunPPC().Kind(), ErrorKind::NotFound);
    // A failed start has to leave the flag down; otherwise the next RunPPC would take the program
    // for launched and return without starting it.
    EXPECT_FALSE(PPCLaunched.load());

    Place("ocr/startOCR.exe");
    offline::SetCpuProbe([] { return CpuInfo{"Old CPU", false}; });
    ui->avxAnswer = false;
    // The argument true makes the run interactive: the AVX question is asked, and the answer no
    // becomes an error that is also shown in a box.
    const Error refused = offline::RunOCR(true);
    EXPECT_EQ(refused.Text(), "CPU不支持AVX指令集扩展");
    ASSERT_EQ(ui->avxQuestions.size(), 1u);
    EXPECT_EQ(ui->avxQuestions[0].title, "本地OCR可用性校验");
    EXPECT_NE(ui->avxQuestions[0].text.find("Old CPU"), std::string::npos);
    ASSERT_FALSE(ui->Boxes().empty());
    EXPECT_EQ(ui->Boxes().back().title, "运行本地OCR失败");
    // The run button is given back after a refusal.
    EXPECT_EQ(ui->runButtons.back(), true);

    // Not interactive: no question, the program starts.
    ASSERT_FALSE(offline::RunOCR(false));
    EXPECT_EQ(ui->avxQuestions.size(), 1u);
    EXPECT_TRUE(Eventually([] { return OCRRunning.load(); }));
}

TEST_F(RunTest, AnEmptyPublishedMd5OffersTheUpdateOncePerProcess)
{
    EXPECT_FALSE(offline::CheckIsUpdateOCR()); // nothing installed
    Place("ocr/startOCR.exe");
    // The default settings hold an empty checksum, which the installed program cannot match, so an
    // update is reported.
    EXPECT_TRUE(offline::CheckIsUpdateOCR());
    EXPECT_FALSE(offline::UpdateOCR());
    EXPECT_FALSE(offline::UpdateOCR());
    ASSERT_EQ(ui->offers.size(), 1u);
    EXPECT_EQ(ui->offers[0].title, "更新提醒");
    EXPECT_EQ(ui->offers[0].text, "本地OCR有更新, 是否要安装     ");
    EXPECT_EQ(ui->offers[0].accept, "更新");
    // Program and checksum are unchanged since the first check, but the offer has been made, so
    // the answer is now no. SetUp does not bring this state back, so a later test in the same
    // process cannot expect an OCR update offer.
    EXPECT_FALSE(offline::CheckIsUpdateOCR());
}

TEST_F(RunTest, TheInstallOfferIgnoredStartsWhatIsThere)
{
    offline::CreateInstallPPCMessage();
    offline::CreateInstallPPCMessage();
    ASSERT_EQ(ui->offers.size(), 2u); // offered at every call
    EXPECT_EQ(ui->offers[0].text, "缺少图片翻译加速组件, 是否要安装     ");
    EXPECT_EQ(ui->offers[0].accept, "安装");
    Place("ppc/startPPC.exe");
    // The program was placed after the offer was made, so the callback has to look for it when it
    // is called, not when the offer is built.
    ui->offers[0].onIgnore();
    EXPECT_TRUE(Eventually([] { return PPCRunning.load(); }));
}

TEST_F(RunTest, TtsPassesTheGpuSwitch)
{
    Place("tts/startTTS.exe");
    GlobalUserConfig.Update([](UserConfig& c) { c.Speakers.UseGPU = true; });
    ASSERT_FALSE(offline::RunTTS(false));
    ASSERT_TRUE(Eventually([] { return TTSRunning.load(); }));
    // No checksum is published, so TTS takes its fixed port. The fake joins its arguments with
    // tabs, so the tab shows that the switch is an argument of its own.
    EXPECT_EQ(Records("tts", "tts", "argv").at(0), "--port=6676\t--use-gpu");
    // SetUp does not reset GlobalUserConfig, so the switch has to be turned off for later tests.
    GlobalUserConfig.Update([](UserConfig& c) { c.Speakers.UseGPU = false; });
}

TEST_F(RunTest, PpcGetsThePortAsOneArgumentAndTheTokenAgainAfterARestart)
{
    Place("ppc/startPPC.exe");
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.UserToken = "user-token-1"; });
    GlobalDictInfoConfig.Update([](DictInfoConfig& c) {
        c.PpcURL = "https://ppc.test/v1";
        c.PpcWss = "wss://ppc.test/ws";
    });
    ASSERT_FALSE(offline::RunPPC());
    EXPECT_FALSE(offline::RunPPC()); // launched: nothing changes
    ASSERT_TRUE(Eventually([] { return PPCRunning.load() && PPCTokenSet.load(); }));
    const std::string argv = Records("ppc", "ppc", "argv").at(0);
    const int port = std::stoi(argv.substr(3));
    // Tabs part the arguments and the port follows a space, so "-p" and its number are one
    // argument, while "-u" and "-w" are separate from their values. The stoi above skips the three
    // characters "-p " and stops at the tab.
    EXPECT_EQ(argv, "-p " + std::to_string(port) + "\t-u\thttps://ppc.test/v1\t-w\twss://ppc.test/ws");
    EXPECT_EQ(api::PPCSetTokenURL.Get(),
              "http://127.0.0.1:" + std::to_string(port) + "/v2/manga_trans/set_token");
    EXPECT_EQ(PPCKillURL.Get(), "http://127.0.0.1:" + std::to_string(port) + "/internal/kill");
    EXPECT_EQ(Records("ppc", "ppc", "token"), std::vector<std::string>{"user-token-1"});

    // The program dies: PPCTokenSet stays, the restart gets the token again at its ready line.
    ASSERT_EQ(::kill(std::stoi(Records("ppc", "ppc", "pid").at(0)), SIGKILL), 0);
    // One token was recorded before the kill, so the second can only come from the new program.
    ASSERT_TRUE(Eventually([&] { return Records("ppc", "ppc", "token").size() == 2; }));
    EXPECT_TRUE(PPCTokenSet.load());
    EXPECT_TRUE(Eventually([] { return PPCRunning.load(); }));
    EXPECT_EQ(Records("ppc", "ppc", "argv").size(), 2u);
}

TEST_F(RunTest, TheTokenLoopHandsTheTokenOverAgainWhileThePpcRuns)
{
    Place("ppc/startPPC.exe");
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.UserToken = "first"; });
    ASSERT_FALSE(offline::RunPPC());
    ASSERT_TRUE(Eventually([&] { return Records("ppc", "ppc", "token").size() == 1; }));
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.UserToken = "renewed"; });
    // Starts from the current timings so that only the interval changes. The new token is set
    // before the interval is shortened, so a hand-over caused by the short interval already
    // carries "renewed".
    auto t = offline::Timings();
    t.TokenInterval = 100ms;
    offline::SetTimings(t);
    ASSERT_TRUE(Eventually([&] { return Records("ppc", "ppc", "token").size() >= 2; }));
    EXPECT_EQ(Records("ppc", "ppc", "token")[1], "renewed");
    // One launch shows that the second token came from the loop and not from a restart.
    EXPECT_EQ(Records("ppc", "ppc", "argv").size(), 1u);
}

TEST_F(RunTest, PpcThatRefusesConnectionsIsRestartedAndAQuickExitLoopGivesUp)
{
    Place("ppc/startPPC.exe");
    Behave("ppc", "TOKEN=close\n");
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) { c.UserToken = "t"; });
    ASSERT_FALSE(offline::RunPPC());
    // Each start prints its ready line but listens nowhere: closed and started again, with a
    // growing pause, until five quick exits in a row leave it stopped.
    ASSERT_TRUE(Eventually([&] {
        return ui->TabHas(EngineLog::PPC,
                          "<red>图片翻译加速组件已退出... 多次启动后立即退出, 已停止自动重启");
    }));
    EXPECT_EQ(Records("ppc", "ppc", "argv").size(), 5u);
    EXPECT_TRUE(Eventually([] { return !PPCLaunched.load() && !PPCRunning.load(); }));
    std::this_thread::sleep_for(200ms);
    // 200 ms exceed the fixture's RestartMax of 80 ms, so a sixth start would have been recorded
    // by now.
    EXPECT_EQ(Records("ppc", "ppc", "argv").size(), 5u);
}

TEST_F(RunTest, ShutDownEndsThePpcWithoutARestartWithinItsBounds)
{
    Place("ppc/startPPC.exe");
    // The fake ignores the polite signal, so closing cannot rely on it and has to end the program
    // another way.
    Behave("ppc", "IGNORE_TERM=1\n");
    ASSERT_FALSE(offline::RunPPC());
    ASSERT_TRUE(Eventually([] { return PPCRunning.load(); }));
    // The flag goes up before the close; otherwise the end of the program would be followed by a
    // restart, as it is for a PPC that dies.
    IsQuitting.store(true);
    const auto start = std::chrono::steady_clock::now();
    offline::ClosePPC();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_TRUE(Eventually([] { return !PPCLaunched.load(); }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Records("ppc", "ppc", "argv").size(), 1u);
    EXPECT_EQ(Records("ppc", "ppc", "kill").size(), 1u);
    // While quitting, RunPPC reports no error although it starts nothing, so a caller cannot tell
    // from the result; the launched flag on the next line can.
    EXPECT_EQ(offline::RunPPC().Text(), "");
    EXPECT_FALSE(PPCLaunched.load());
}

TEST_F(RunTest, IsrReturnsItsOutputAndAFailureCarriesIt)
{
    Place("ppc/startISR.exe");
    auto devices = offline::RunISR({"-l"});
    ASSERT_TRUE(devices.Ok()) << devices.error.Text();
    // RunISR waits for the program and returns its lines joined by line feeds, without one at the
    // end.
    EXPECT_EQ(devices.value, "0:Fake GPU:1234\n1:Second Fake GPU:5678");
    EXPECT_TRUE(ui->TabHas(EngineLog::ISR, root + "/ppc/startISR.exe -l"));

    Behave("ppc", "ISR_EXIT=2\n");
    const std::string out = root + "/big.png";
    auto failed = offline::RunISR({"-i", "in.png", "-o", out, "-s", "2", "-g", "0", "-x"});
    EXPECT_TRUE(failed.error);
    // On failure the same output becomes the error text. The image may still have been written, as
    // the next check shows, so its presence does not prove success.
    EXPECT_EQ(failed.error.Text(), "upscaling\ndone");
    EXPECT_TRUE(fs::exists(out));
}

TEST_F(RunTest, ProgramsOfAnEngineFolderStartOnlyAsItsInstallRecordedThem)
{
    Place("ppc/startPPC.exe");
    Place("ppc/startISR.exe");
    // The record: every file of the folder but itself, readable by all, written by us alone.
    const std::string record = root + "/ppc/" + offline::kEngineFilesRecord;
    // 0644 lets the owner write and group and others only read; the mask drops any bits beyond the
    // nine permission bits.
    EXPECT_EQ(fs::status(record).permissions() & fs::perms::all, fs::perms(0644));
    const auto listed = nlohmann::json::parse(ReadText(record))["sha256"];
    const std::string sha = FileDigestHex(FakeProgram(), DigestKind::SHA256).value;
    // Both programs are copies of one file, so they share a digest, and the exact comparison also
    // shows that the record does not list itself.
    EXPECT_EQ(listed, (nlohmann::json{{"startISR.exe", sha}, {"startPPC.exe", sha}}));
    ASSERT_TRUE(offline::RunISR({"-l"}).Ok());

    const std::string isr = root + "/ppc/startISR.exe";
    const std::string changed = "图片翻译加速组件的程序文件startISR.exe与安装时记录的校验值不符, "
                                "可能已被改动, 已拒绝运行, 请重新安装";
    const struct {
        const char* name;
        std::function<void()> change;
        std::string expected;
    } cases[] = {
        {"one byte added", [&] { std::ofstream(isr, std::ios::app) << 'x'; }, changed},
        {"a link to the same program",
         [&] {
             // The link leads to the very bytes that were recorded, so a digest check alone would
             // let it pass; being a link has to be enough for the refusal.
             fs::remove(isr);
             fs::create_symlink(FakeProgram(), isr);
         },
         changed},
        {"a program put beside the recorded ones",
         [&] {
             // The file name is the same as a recorded one, but the record goes by the path below
             // the engine folder, and "extra/startISR.exe" is not in it.
             fs::create_directories(root + "/ppc/extra");
             fs::copy_file(FakeProgram(), root + "/ppc/extra/startISR.exe");
             GlobalLocalYamlConfig.Update(
                 [](LocalYamlConfig& l) { l.ISRCommandPath = "./ppc/extra/startISR.exe"; });
         },
         "图片翻译加速组件的程序文件extra/startISR.exe没有安装时的校验记录, 已拒绝运行, 请重新安装"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        const auto refused = offline::RunISR({"-l"});
        EXPECT_EQ(refused.error.Text(), c.expected);
        // The one record is from the good run before the loop; the log stays in the folder through
        // all the cases.
        EXPECT_EQ(Records("ppc", "isr", "argv").size(), 1u); // it never ran again
        GlobalLocalYamlConfig.Update([](LocalYamlConfig& l) { l.ISRCommandPath.clear(); });
        // Removed before Place, because copying onto the link would reach the fake program itself,
        // which is the source of the copy.
        fs::remove(isr);
        // Place also records the folder anew, so the next case starts from a matching record.
        Place("ppc/startISR.exe");
        fs::remove_all(root + "/ppc/extra");
    }

    // A program the user keeps outside the engine folders runs as configured.
    const std::string own = Place("mine/startISR");
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) { c.ISRCommandPath = own; });
    EXPECT_TRUE(offline::RunISR({"-l"}).Ok());

    // An install from before the record: no start, and the update offer installs it afresh even
    // though its program is the published one.
    fs::remove(record);
    // With the published checksum equal to the program's, only the missing record is left as a
    // reason for the update reported below.
    GlobalDictInfoConfig.Update([](DictInfoConfig& c) { c.PpcMd5 = FakeMD5(); });
    EXPECT_EQ(offline::RunPPC().Text(),
              "图片翻译加速组件的程序文件startPPC.exe没有安装时的校验记录, 已拒绝运行, 请重新安装");
    EXPECT_FALSE(PPCLaunched.load());
    EXPECT_TRUE(Records("ppc", "ppc", "argv").empty());
    EXPECT_TRUE(offline::CheckIsUpdatePPC());
}

} // namespace
