/*
 * Logs the status, closes the translation store, deletes the private temp folder and leaves
 * through _exit, in that order.
 */
#include "ui/windows/end_process.h"

#include "core/db/sqlite.h"
#include "core/logger/logger.h"
#include "core/platform/temp_folder.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace tolvi {

void EndProcessNow(int status)
{
    LogInfo("process ends", {{"status", std::to_string(status)}});
    CloseTranslationStore();
    const std::string& temp = PrivateTempFolder();
    if (!temp.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(temp, ec);
    }
    // _exit does not flush stdio buffers, so pending output would be lost without this.
    std::fflush(nullptr);
    _exit(status);
}

} // namespace tolvi
