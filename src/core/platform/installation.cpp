/*
 * Finds the folder of the running executable through the /proc/self/exe link once and keeps it; an
 * unreadable link gives an empty string.
 */
#include "core/platform/installation.h"

#include <filesystem>
#include <system_error>

namespace tolvi {

const std::string& InstallationFolder()
{
    static const std::string folder = [] {
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : exe.parent_path().string();
    }();
    return folder;
}

} // namespace tolvi
