// The process helpers against real processes: copies of /bin/sleep under a unique name, one
// inside this installation (the test's working directory lies below the test program's folder)
// and one in a folder outside it.

#include "core/platform/child_process.h"
#include "core/platform/installation.h"
#include "core/platform/processes.h"
#include "fakes/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tolvi;
namespace fs = std::filesystem;

namespace {

std::string UniqueName(const char* tag)
{
    return std::string(tag) + std::to_string(getpid());
}

// Copies /bin/sleep to folder/name and returns the copy's absolute path.
std::string CopySleep(const fs::path& folder, const std::string& name)
{
    fs::create_directories(folder);
    const fs::path copy = fs::absolute(folder / name);
    fs::copy_file(fs::canonical("/bin/sleep"), copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms(0755));
    return copy.string();
}

// Started processes, ended and reaped at the end of the test whatever happened.
class Started {
public:
    ~Started()
    {
        for (pid_t pid : m_ended) {
            kill(pid, SIGKILL);
        }
        for (pid_t pid : m_reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // A direct child running `program`.
    pid_t Child(const std::string& program)
    {
        const std::string name = fs::path(program).filename();
        const char* argv[] = {name.c_str(), "600", nullptr};
        const pid_t pid = fork();
        if (pid == 0) {
            execv(program.c_str(), const_cast<char* const*>(argv));
            _exit(127);
        }
        m_reaped.push_back(pid);
        return pid;
    }

    // A grandchild running `program` (so not our child), optionally as another user. The
    // middle process waits for it and ends with it. Returns the grandchild's pid, or 0 when it
    // could not start.
    pid_t Grandchild(const std::string& program, uid_t as = static_cast<uid_t>(-1))
    {
        const std::string name = fs::path(program).filename();
        const char* argv[] = {name.c_str(), "600", nullptr};
        int fds[2];
        if (pipe(fds) != 0) {
            return 0;
        }
        const pid_t middle = fork();
        if (middle == 0) {
            close(fds[0]);
            const pid_t inner = fork();
            if (inner == 0) {
                if (as != static_cast<uid_t>(-1) && (setgid(as) != 0 || setuid(as) != 0)) {
                    _exit(126);
                }
                execv(program.c_str(), const_cast<char* const*>(argv));
                _exit(127);
            }
            (void)!write(fds[1], &inner, sizeof inner);
            close(fds[1]);
            waitpid(inner, nullptr, 0);
            _exit(0);
        }
        close(fds[1]);
        pid_t inner = 0;
        if (read(fds[0], &inner, sizeof inner) != sizeof inner) {
            inner = 0;
        }
        close(fds[0]);
        m_reaped.push_back(middle);
        if (inner > 0) {
            m_ended.push_back(inner);
        }
        return inner;
    }

private:
    std::vector<pid_t> m_reaped;
    std::vector<pid_t> m_ended;
};

// Polls until `name` has `count` processes (the exec of a fresh fork takes a moment).
bool WaitForCount(const std::string& name, int count)
{
    for (int i = 0; i < 400; ++i) {
        if (IsProcessExists(name) == count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// Polls until process `pid` runs the program `name` (a fresh fork still shows its parent's).
bool WaitForExec(pid_t pid, const std::string& name)
{
    const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    for (int i = 0; i < 400; ++i) {
        std::ifstream in(comm);
        std::string running;
        if (std::getline(in, running) && running == name) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

bool Alive(pid_t pid)
{
    return kill(pid, 0) == 0;
}

} // namespace

TEST(Processes, NamesCompareWithTheExeSuffixOptional)
{
    EXPECT_TRUE(SameProgramName("startOCR.exe", "startOCR"));
    EXPECT_TRUE(SameProgramName("startOCR", "startOCR.exe"));
    EXPECT_TRUE(SameProgramName("startOCR.exe", "startOCR.exe"));
    EXPECT_FALSE(SameProgramName("startocr", "startOCR"));
    EXPECT_FALSE(SameProgramName("startOCR.ex", "startOCR"));
    EXPECT_FALSE(SameProgramName(".exe", ""));
}

TEST(Processes, CountsAndEndsOurOwnProgramsOfThatName)
{
    const fs::path cwd = fs::current_path();
    ASSERT_TRUE(cwd.string().starts_with(InstallationFolder() + "/")) << cwd << " / " << InstallationFolder();
    const std::string name = UniqueName("tk");
    const testkit::ScratchFolder outsideFolder("tolvi-proc");
    const fs::path& outside = outsideFolder.Path();
    ASSERT_FALSE(outside.empty());

    Started started;
    // Ours by place: below the installation, though not our child.
    const pid_t inside = started.Grandchild(CopySleep(cwd / "procs", name));
    // Ours by birth: started by us, though outside the installation.
    const pid_t child = started.Child(CopySleep(outside, name));
    ASSERT_GT(inside, 0);
    ASSERT_TRUE(WaitForCount(name, 2)) << IsProcessExists(name);
    EXPECT_EQ(IsProcessExists(name + ".exe"), 2);

    KillProcess(name + ".exe");
    EXPECT_EQ(IsProcessExists(name), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(Processes, NeverEndsAnUnrelatedProgramOrAnotherUsersProcess)
{
    const fs::path cwd = fs::current_path();
    const std::string name = UniqueName("tn");
    const testkit::ScratchFolder outsideFolder("tolvi-proc");
    const fs::path& outside = outsideFolder.Path();
    ASSERT_FALSE(outside.empty());
    const std::string insideCopy = CopySleep(cwd / "procs", name);

    Started started;
    const pid_t ours = started.Grandchild(insideCopy);
    const pid_t unrelated = started.Grandchild(CopySleep(outside, name));
    ASSERT_GT(ours, 0);
    ASSERT_GT(unrelated, 0);
    pid_t foreign = 0;
    if (geteuid() == 0) {
        // The same program of this installation, run by another user: neither counted nor ended.
        foreign = started.Grandchild(insideCopy, 65534);
        ASSERT_GT(foreign, 0);
        ASSERT_TRUE(WaitForExec(foreign, name));
    }
    ASSERT_TRUE(WaitForCount(name, 2)) << IsProcessExists(name);

    KillProcess(name);
    EXPECT_EQ(IsProcessExists(name), 1);
    EXPECT_TRUE(Alive(unrelated));
    if (foreign > 0) {
        EXPECT_TRUE(Alive(foreign));
    }
}

TEST(Processes, ANameNoProcessHasIsNotFound)
{
    const std::string name = UniqueName("tolvi-none-");
    EXPECT_EQ(IsProcessExists(name), 0);
    KillProcess(name); // returns without waiting
    EXPECT_EQ(IsProcessExists(name), 0);
}

// A program that speaks on descriptors 3 and 4 (as a browser's debugging pipe does) gets its
// two pipes there, and nothing else of ours beyond them.
TEST(ChildProcessPipes, TheProgramReadsThreeAndWritesFour)
{
    ChildOptions options;
    options.MessagePipes = true;
    auto started = ChildProcess::Start(
        {"/bin/sh", "-c", "head -c 5 <&3 >&4; ls /proc/self/fd | sort -n | tr '\\n' ' '"}, options);
    ASSERT_TRUE(started.Ok()) << started.error.Text();
    auto child = started.value;
    const std::string hello = "hello";
    ASSERT_EQ(::write(child->MessageWriteFd(), hello.data(), hello.size()), 5);
    char reply[5] = {};
    size_t got = 0;
    while (got < sizeof reply) {
        const ssize_t n = ::read(child->MessageReadFd(), reply + got, sizeof reply - got);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(std::string(reply, 5), "hello");
    OutputLineReader reader(child->OutputFd());
    std::string line;
    reader.Next(line);
    // 0-4 and the one that ls opens for its listing.
    EXPECT_EQ(line.rfind("0 1 2 3 4 ", 0), 0u) << line;
    EXPECT_LE(line.size(), std::string("0 1 2 3 4 5 ").size()) << line;
    child->Wait();
}

// The entries given to a program replace ours of the same names, and only those (not one whose
// name begins like a given one); the rest of our environment it inherits.
TEST(ChildProcessEnvironment, GivenEntriesReplaceOursOfTheirNamesOnly)
{
    ChildOptions options;
    options.Environment = {"HOM=short", "PATH=/given/bin:/usr/bin:/bin", "TOLVI_CHILD_NEW=new"};
    auto started = ChildProcess::Start({"/bin/sh", "-c",
                                        "printf '%s|%s|%s|%s|%s' \"$HOM\" \"$HOME\" \"$PATH\" "
                                        "\"$TOLVI_CHILD_NEW\" \"$(env | grep -c '^PATH=')\""},
                                       options);
    ASSERT_TRUE(started.Ok()) << started.error.Text();
    OutputLineReader reader(started.value->OutputFd());
    std::string line;
    reader.Next(line);
    started.value->Wait();
    const char* home = std::getenv("HOME");
    EXPECT_EQ(line, "short|" + std::string(home ? home : "") + "|/given/bin:/usr/bin:/bin|new|1");
}
