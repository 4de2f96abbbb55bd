#include "core/platform/program_path.h"

#include <fstream>
#include <sys/stat.h>

namespace tolvi {

namespace {

bool IsFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool EndsWithNoCase(const std::string& text, std::string_view suffix)
{
    if (text.size() < suffix.size()) {
        return false;
    }
    for (size_t i = 0; i < suffix.size(); ++i) {
        const char c = text[text.size() - suffix.size() + i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != suffix[i]) {
            return false;
        }
    }
    return true;
}

// A readable file that starts neither with an ELF header nor with "#!" is a bare shell script
// (a start script renamed to its ".exe" name); the kernel would refuse to run it directly.
bool IsBareScript(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    if (!in.read(head, sizeof head) && in.gcount() == 0) {
        return false;
    }
    const std::string_view got(head, static_cast<size_t>(in.gcount()));
    return !got.starts_with("\x7f"
                            "ELF") &&
           !got.starts_with("#!");
}

} // namespace

std::string ResolveProgramPath(const std::string& program)
{
    if (IsFile(program) || !EndsWithNoCase(program, ".exe")) {
        return program;
    }
    const std::string bare = program.substr(0, program.size() - 4);
    return IsFile(bare) ? bare : program;
}

std::vector<std::string> ProgramCommand(const std::string& program, const std::vector<std::string>& args)
{
    std::string file = ResolveProgramPath(program);
    // A bare name must not be looked up in PATH: it names a file in the working directory.
    if (file.find('/') == std::string::npos) {
        file = "./" + file;
    }
    std::vector<std::string> argv;
    if (EndsWithNoCase(file, ".cmd") || IsBareScript(file)) {
        argv.push_back("/bin/sh");
    }
    argv.push_back(file);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace tolvi
