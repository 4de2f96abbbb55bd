/*
 * Checks the mapping from system error numbers to the reasons shown to the user, and that the
 * system's own wording goes to the log. Reasons are compared straight from a table; the log check
 * then sends one write error through WriteErrorText and searches the files it left.
 */
#include "core/system_error.h"

#include "core/atomic_file.h"
#include "core/logger/logger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

using namespace tolvi;
namespace fs = std::filesystem;

// The user reads the reason in the program's words, the log keeps the system's own.
TEST(SystemError, TheReasonIsTheProgramsAndTheSystemsOwnTextIsLogged)
{
    const struct {
        int err;
        const char* reason;
        const char* write; // where a write is told otherwise
    } cases[] = {
        {ENOSPC, "磁盘已满", nullptr},
        {EDQUOT, "磁盘配额已用完", nullptr},
        {EROFS, "磁盘只读", nullptr},
        {EACCES, "没有访问权限", "没有写入权限"},
        {EPERM, "没有访问权限", "没有写入权限"},
        {ENOENT, "文件或文件夹不存在", nullptr},
        {EISDIR, "这是文件夹, 不是文件", nullptr},
        {EIO, "磁盘读写出错", nullptr},
        {9999, "系统错误 9999", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemErrorReason(c.err), c.reason) << c.err;
        // A null write column means a write gives the general reason; only EACCES and EPERM are
        // worded differently for writing.
        EXPECT_EQ(WriteFailureReason(c.err), c.write != nullptr ? c.write : c.reason) << c.err;
    }
    // With an empty first argument the reason stands alone, without a "what: " in front.
    EXPECT_EQ(SystemErrorText({}, std::make_error_code(std::errc::no_space_on_device)), "磁盘已满");

    const fs::path logs = fs::absolute("system-error-logs");
    fs::remove_all(logs);
    SetLog(logs.string());
    EXPECT_EQ(WriteErrorText("open ./config/config.yaml", EROFS), "open ./config/config.yaml: 磁盘只读");
    // The logs are closed before their files are read back and removed.
    CloseLogsForTest();
    std::string log;
    for (const auto& file : fs::directory_iterator(logs)) {
        log += ReadWholeFile(file.path().string()).value;
    }
    fs::remove_all(logs);
    EXPECT_NE(log.find(std::string("\"text\":\"") + std::strerror(EROFS) + "\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"what\":\"open ./config/config.yaml\""), std::string::npos) << log;
}
