/*
 * Lays out small programs in folders below the working directory and checks which file a name
 * resolves to and which argument list starts it. The second test compares the lists from
 * ProgramCommand, then runs such lists through RunArgv and reads what the scripts wrote. Paths are
 * relative throughout, so the working directory must not change in between.
 */
#include "core/platform/program_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

using namespace tolvi;
namespace fs = std::filesystem;

namespace {

void WriteExecutable(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, fs::perms(0755));
}

// Runs an argument list as it stands and returns the exit status.
int RunArgv(const std::vector<std::string>& argv)
{
    // posix_spawn wants char* without const. The pointers borrow the strings of argv, which
    // outlives the call.
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    // Takes args[0] as a path: no PATH search, and no shell that could split or expand an
    // argument. A failed start and an end by signal both give -1, which no real exit status
    // equals.
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(ProgramPath, AnExeNameFindsTheLinuxProgramBesideIt)
{
    const fs::path dir = "programs";
    fs::remove_all(dir);
    WriteExecutable(dir / "ocr" / "startOCR", "#!/bin/sh\n");
    WriteExecutable(dir / "tts" / "startTTS.exe", "#!/bin/sh\n");
    WriteExecutable(dir / "tts" / "startTTS", "#!/bin/sh\n");

    // With only startOCR there, the suffix is dropped; with both files there, the exact name wins;
    // with neither, the name comes back unchanged.
    EXPECT_EQ(ResolveProgramPath("programs/ocr/startOCR.exe"), "programs/ocr/startOCR");
    EXPECT_EQ(ResolveProgramPath("programs/tts/startTTS.exe"), "programs/tts/startTTS.exe");
    EXPECT_EQ(ResolveProgramPath("programs/ppc/startPPC.exe"), "programs/ppc/startPPC.exe");
    EXPECT_EQ(ResolveProgramPath("programs/ocr/startOCR"), "programs/ocr/startOCR");
}

TEST(ProgramPath, ScriptsRunThroughTheShellAndBinariesDirectly)
{
    const fs::path dir = "commands";
    // copy_file below throws when its target exists, so the folder of an earlier run has to go
    // first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(fs::canonical("/bin/true"), dir / "startRDR.exe");
    WriteExecutable(dir / "startOCR.cmd", "echo \"$1\" > commands/ocr.out\n");
    WriteExecutable(dir / "moved.exe", "echo moved \"$1\" > commands/moved.out\n"); // a start script renamed
    WriteExecutable(dir / "shebang", "#!/bin/sh\necho \"$1\" > commands/shebang.out\n");

    using Argv = std::vector<std::string>;
    EXPECT_EQ(ProgramCommand("commands/startRDR.exe", {"--keep-alive"}),
              (Argv{"commands/startRDR.exe", "--keep-alive"}));
    EXPECT_EQ(ProgramCommand("commands/startOCR.cmd", {"--port=6666"}),
              (Argv{"/bin/sh", "commands/startOCR.cmd", "--port=6666"}));
    EXPECT_EQ(ProgramCommand("commands/moved.exe", {"x"}), (Argv{"/bin/sh", "commands/moved.exe", "x"}));
    EXPECT_EQ(ProgramCommand("commands/shebang", {"y"}), (Argv{"commands/shebang", "y"}));
    // A bare name is a file here, never a program looked up in PATH.
    EXPECT_EQ(ProgramCommand("true.exe"), (Argv{"./true.exe"}));

    // The lists run as they stand, arguments with blanks and quotes untouched.
    EXPECT_EQ(RunArgv(ProgramCommand("commands/startRDR.exe", {"--keep-alive"})), 0);
    // Each argument holds something a shell command line would change: blank and quotes, a
    // semicolon, a variable. The scripts must have run before their output is read, hence ASSERT.
    ASSERT_EQ(RunArgv(ProgramCommand("commands/startOCR.cmd", {"--port=6666 \"x\""})), 0);
    ASSERT_EQ(RunArgv(ProgramCommand("commands/moved.exe", {"a;b"})), 0);
    ASSERT_EQ(RunArgv(ProgramCommand("commands/shebang", {"$HOME"})), 0);
    auto read = [](const char* path) {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    };
    EXPECT_EQ(read("commands/ocr.out"), "--port=6666 \"x\"");
    EXPECT_EQ(read("commands/moved.out"), "moved a;b");
    EXPECT_EQ(read("commands/shebang.out"), "$HOME");
}
