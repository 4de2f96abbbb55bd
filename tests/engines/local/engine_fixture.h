/*
 * Gives each engine test an empty directory of its own, points the engines at it and hands them a
 * RecordingUi. A test lays out a program with Place, changes its behaviour with Behave, starts an
 * engine, and reads the outcome back through Records and ui. Flags and settings are process-wide,
 * so SetUp puts known values in and TearDown closes the engines and waits for their ends before
 * the next test begins. The UI can be called from several threads at once, so its calls take one
 * mutex.
 */
#pragma once

// The engines' test bench: a private engine root with copies of the fake engine program under
// the documented names, fast timings, and a recording stand-in for the windows.

#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/file_utils.h"
#include "core/model/flags.h"
#include "engines/engine_files.h"
#include "engines/offline.h"
#include "engines/rdr.h"
#include "fakes/eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace tolvi::enginetest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a log the fake has not written yet
// simply holds no records and can be polled.
inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

using testkit::Eventually;

inline std::string FakeProgram()
{
    return std::string(TOLVI_BINARY_DIR) + "/bin/tolvi-fake-engine";
}

// What the engines showed, in order, and the answers the user gives.
class RecordingUi : public offline::EngineUi {
public:
    struct Box {
        std::string title;
        std::string text;
    };
    struct OfferBox {
        std::string title;
        std::string text;
        std::string accept;
        // The callbacks are kept, not run: a test plays the user by calling one of them later.
        std::function<void()> onAccept;
        std::function<void()> onIgnore;
    };

    void ShowBox(const std::string& title, const std::string& text) override
    {
        std::lock_guard lock(m);
        boxes.push_back({title, text});
    }
    bool AskAvx(const std::string& title, const std::string& text) override
    {
        std::lock_guard lock(m);
        avxQuestions.push_back({title, text});
        return avxAnswer;
    }
    void Offer(const std::string& title, const std::string& text, const std::string& accept,
               std::function<void()> onAccept, std::function<void()> onIgnore) override
    {
        std::lock_guard lock(m);
        offers.push_back({title, text, accept, std::move(onAccept), std::move(onIgnore)});
    }
    void ProgressStart(const std::string& title, const std::string& type,
                       std::shared_ptr<ProgressWriter> writer) override
    {
        std::lock_guard lock(m);
        progressTitles.push_back(title + "|" + type);
        if (writer) {
            this->writer = writer;
        }
        progressShown = true;
    }
    void ProgressUpdate(int, const std::string& amount, const std::string&) override
    {
        std::lock_guard lock(m);
        amounts.push_back(amount);
    }
    void ProgressFinish() override
    {
        std::lock_guard lock(m);
        progressShown = false;
        ++progressFinished;
    }
    void SetRunButtonEnabled(offline::Engine, bool enabled) override
    {
        std::lock_guard lock(m);
        runButtons.push_back(enabled);
    }
    // Clearing adds a marker and erases nothing, so a test can check when the tab was cleared and
    // still see the earlier lines.
    void ClearLog(EngineLog log) override { Append(log, "<clear>"); }
    void AppendLog(EngineLog log, const std::string& line) override { Append(log, line); }
    void AppendStatus(EngineLog log, const std::string& line, bool green) override
    {
        Append(log, (green ? "<green>" : "<red>") + line);
    }

    // Returns a copy made under the lock, so the caller can walk it while an engine adds lines. A
    // log that was never written gives an empty list.
    std::vector<std::string> Tab(EngineLog log)
    {
        std::lock_guard lock(m);
        return tabs[static_cast<int>(log)];
    }
    bool TabHas(EngineLog log, const std::string& line)
    {
        // Tab takes the lock itself; holding it here as well would deadlock, since std::mutex is
        // not recursive.
        auto lines = Tab(log);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::vector<Box> Boxes()
    {
        std::lock_guard lock(m);
        return boxes;
    }

    // Guards the fields below. A test that reads one directly, not through Tab or Boxes, goes
    // without the lock and should do so when no engine is writing to it.
    std::mutex m;
    std::vector<Box> boxes;
    std::vector<Box> avxQuestions;
    bool avxAnswer = true;
    std::vector<OfferBox> offers;
    std::vector<std::string> progressTitles;
    std::vector<std::string> amounts;
    std::shared_ptr<ProgressWriter> writer;
    bool progressShown = false;
    int progressFinished = 0;
    std::vector<bool> runButtons;
    std::map<int, std::vector<std::string>> tabs;

private:
    void Append(EngineLog log, const std::string& line)
    {
        std::lock_guard lock(m);
        tabs[static_cast<int>(log)].push_back(line);
    }
};

class EngineTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The name holds the test but not its suite, so test names must differ across suites. The
        // folder stays after the run for inspection and is emptied at the next start.
        root =
            fs::absolute(fs::path("root-" +
                                  std::string(testing::UnitTest::GetInstance()->current_test_info()->name())))
                .string();
        fs::remove_all(root);
        fs::create_directories(root);
        offline::SetEngineRoot(root);
        // Fields not set here, such as TokenInterval, keep their defaults.
        offline::EngineTimings t;
        t.Poll = 10ms;
        t.FallbackDelay = 50ms;
        t.ReplaceDelay = 50ms;
        t.CloseWait = 3s;
        t.KillRequest = 1s;
        t.RestartFirst = 20ms;
        t.RestartMax = 80ms;
        t.SteadyRun = 2s;
        offline::SetTimings(t);
        offline::SetRdrCommandTimeout(8s);
        // A fixed answer keeps the AVX check independent of the machine that runs the tests.
        offline::SetCpuProbe([] { return CpuInfo{"Fake CPU", true}; });
        ui = std::make_shared<RecordingUi>();
        offline::SetEngineUi(ui);
        // Published checksums and program paths from an earlier test are dropped here.
        // GlobalUserConfig is not reset, so a test that changes it must put it back.
        GlobalLocalYamlConfig.Set(LocalYamlConfig{});
        GlobalDictInfoConfig.Set(DictInfoConfig{});
        IsQuitting.store(false);
    }

    void TearDown() override
    {
        // No restart while the engines are taken down.
        IsQuitting.store(true);
        offline::CloseOCR();
        offline::CloseTTS();
        offline::ClosePPC();
        offline::CloseRDR();
        // Until each program's end has been read: a program that never said it was ready is
        // never running, and its reader would log the end into the next test's log.
        EXPECT_TRUE(Eventually([] {
            return !OCRRunning && !OCRLaunched && !TTSRunning && !TTSLaunched && !PPCRunning &&
                   !PPCLaunched && !RDRRunning && !RDRLaunched;
        }));
        // The wait above is an EXPECT, so this clean-up runs even when it fails. IsQuitting drops
        // only after that wait; earlier, an ending program could be started again.
        RDRReady.store(false);
        IsQuitting.store(false);
        offline::SetEngineUi(nullptr);
        offline::SetCpuProbe(nullptr);
    }

    // Copies the fake program to `relative` below the root and returns its path. In an engine
    // folder that installs from an archive the folder's files are recorded afterwards, as the
    // install records them.
    std::string Place(const std::string& relative)
    {
        const std::string path = root + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(FakeProgram(), path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        // The first path part decides: "ppc/startPPC.exe" gives "ppc" and is recorded, while
        // "rdr/startRDR.exe" and "mine/startISR" are not. Each call records the folder as it then
        // stands, so a change meant to be caught must come after the last Place.
        const std::string folder = relative.substr(0, relative.find('/'));
        if (folder == "ocr" || folder == "tts" || folder == "ppc") {
            EXPECT_FALSE(offline::RecordEngineFiles(root + "/" + folder));
        }
        return path;
    }

    void Behave(const std::string& folder, const std::string& settings)
    {
        WriteText(root + "/" + folder + "/fake-engine.env", settings);
    }

    // The lines the fake recorded about itself ("argv ...", "token ...").
    std::vector<std::string> Records(const std::string& folder, const std::string& role,
                                     const std::string& kind)
    {
        std::vector<std::string> out;
        std::istringstream in(ReadText(root + "/" + folder + "/fake-" + role + ".log"));
        std::string line;
        while (std::getline(in, line)) {
            // With kind "argv", the line "argv --port=6666" gives "--port=6666", cut at 4 + 1. The
            // space keeps a longer word with the same beginning from matching, and a line of the
            // kind alone gives an empty string.
            if (line.starts_with(kind + " ") || line == kind) {
                out.push_back(line.size() > kind.size() ? line.substr(kind.size() + 1) : "");
            }
        }
        return out;
    }

    // Place copies the program byte for byte, so this is also the checksum of the installed
    // copies; publishing it makes an installed engine count as current.
    static std::string FakeMD5() { return FileMD5(FakeProgram()).value; }

    std::string root;
    std::shared_ptr<RecordingUi> ui;
};

} // namespace tolvi::enginetest
