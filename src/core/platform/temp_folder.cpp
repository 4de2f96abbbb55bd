#include "core/platform/temp_folder.h"

#include "core/logger/logger.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace tolvi {

namespace {

pid_t g_owner = 0; // the process that made the folder

std::string MakePrivateFolder()
{
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) {
        base = "/tmp";
    }
    std::string pattern = (base / "tolvi-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        LogError(std::string("创建临时目录失败: ") + std::strerror(errno), {{"path", pattern}});
        return {};
    }
    g_owner = getpid();
    return pattern;
}

// A forked child that exits through exit() must not take its parent's folder with it.
void RemovePrivateFolder()
{
    if (getpid() == g_owner) {
        std::error_code ec;
        std::filesystem::remove_all(PrivateTempFolder(), ec);
    }
}

std::string InPrivateFolder(const char* name)
{
    const std::string& folder = PrivateTempFolder();
    return folder.empty() ? std::string() : folder + "/" + name;
}

} // namespace

const std::string& PrivateTempFolder()
{
    // Never destroyed: the exit handler still reads it after static destructors have run.
    static const std::string* folder = [] {
        auto* made = new std::string(MakePrivateFolder());
        if (!made->empty()) {
            std::atexit(RemovePrivateFolder);
        }
        return made;
    }();
    return *folder;
}

std::string TempImagePath()
{
    return InPrivateFolder("tolvi_image.jpg");
}

std::string TempAudioPath()
{
    return InPrivateFolder("audio.wav");
}

} // namespace tolvi
