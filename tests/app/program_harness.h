#pragma once

// Runs the built TolviTranslator as a child process, the way a user starts it, and reads what it
// did: the windows it shows (a private X server), the message boxes it shows (its test probe),
// its main log, and its files.
//
// The whole test program first moves into namespaces of its own (IsolateTestProgram, from main):
// a network with loopback only, so that nothing the program does can reach another machine
// whatever its endpoints say, and a process table of its own, so that the program's
// single-instance check sees only the programs this test started and never those of another test
// run on the same machine.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tolvi::apptest {

namespace fs = std::filesystem;

// Moves this process into the namespaces above (root only). Returns false, changing nothing, when
// that is not possible; the program tests then skip. Never returns in the outer process: it waits
// for the isolated one and exits with its status.
bool IsolateTestProgram();
bool Isolated();

// A private X server (Xvfb) for the child programs, started on first use.
const std::string& PrivateDisplay();
// Ends it, so that it removes its lock and socket (at the end of the test program).
void StopPrivateDisplay();

// A free loopback port that nothing listens on (connections are refused).
int ClosedPort();

// Writes a TOLVI_ENDPOINTS_FILE: the loopback table of the test programs with `entries` over it.
void WriteEndpoints(const fs::path& file, const std::map<std::string, std::string>& entries);

// One main-log entry.
struct LogEntry {
    std::string msg;
    std::map<std::string, std::string> fields;
};

// One message box the program showed.
struct ShownBox {
    std::string title;
    std::string text;
    std::vector<std::string> buttons;
};

class ProgramRun {
public:
    // A run of `binary` in `folder` (created) with `env` added to the environment. The boxes are
    // recorded in the folder, or in the file TOLVI_TEST_PROBE of `env` (for a folder that takes
    // no writes).
    ProgramRun(fs::path folder, std::map<std::string, std::string> env = {}, fs::path binary = {});
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    void Start();
    pid_t Pid() const { return m_pid; }
    const fs::path& Folder() const { return m_folder; }

    // Waits for the process to end; the exit status, or nullopt when it still runs after
    // `limit` (or was killed by a signal: then -signal).
    std::optional<int> WaitExit(std::chrono::seconds limit = std::chrono::seconds(90));
    bool Running();
    void Signal(int signal);

    std::vector<LogEntry> Log() const;
    bool HasLog(const std::string& msg, const std::string& key = {}, const std::string& value = {}) const;
    size_t CountLog(const std::string& msg, const std::string& key = {}, const std::string& value = {}) const;
    // Waits until the log holds the entry; false after `limit` or when the program ended first.
    bool WaitForLog(const std::string& msg, const std::string& key = {}, const std::string& value = {},
                    std::chrono::seconds limit = std::chrono::seconds(90));

    std::vector<ShownBox> Boxes() const;
    bool WaitForBox(const std::string& title, std::chrono::seconds limit = std::chrono::seconds(90));

    // What the child printed (stdout and stderr), for failure messages.
    std::string Output() const;

private:
    fs::path ProbeFile() const;

    fs::path m_folder;
    std::map<std::string, std::string> m_env;
    fs::path m_binary;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// The built program.
fs::path TolviTranslatorBinary();

// The visible top-level windows titled exactly `title` on the private display.
std::vector<std::string> VisibleWindows(const std::string& title);
// Waits for at least one; false after `limit`.
bool WaitForWindow(const std::string& title, std::chrono::seconds limit = std::chrono::seconds(90));
// Waits until none is visible.
bool WaitForNoWindow(const std::string& title, std::chrono::seconds limit = std::chrono::seconds(90));
// A left click at (x, y) inside the window, as the user's mouse would give it.
void ClickInWindow(const std::string& window, int x, int y);

std::string ReadFile(const fs::path& file);

} // namespace tolvi::apptest
