/*
 * Compares what the system helpers report with conditions the tests set up or read for themselves.
 * The port test opens real listeners, the language and font tests put locale variables in place
 * through EnvScope, and the AVX test reads the kernel's own flags. The environment belongs to the
 * whole process, so each case restores it before the next begins.
 */
#include "core/platform/system_info.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

using namespace tolvi;
namespace fs = std::filesystem;

namespace {

// Sets environment variables for one scope and puts the old values back.
class EnvScope {
public:
    // A null value unsets the variable, while "" sets it to an empty one.
    EnvScope(std::initializer_list<std::pair<const char*, const char*>> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            // The old value is copied, since setenv may invalidate the pointer getenv gave. An
            // empty optional means the variable was not set, so the destructor unsets it instead
            // of leaving it empty.
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value == nullptr) {
                unsetenv(name);
            } else {
                setenv(name, value, 1);
            }
        }
    }
    ~EnvScope()
    {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// A listening socket on `address`, port chosen by the system.
int Listen(in_addr_t address, int& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port is 0 and bind picks a free port; getsockname then tells which one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

} // namespace

TEST(IsPortInUse, SeesLoopbackAndAllInterfaceListeners)
{
    for (in_addr_t address : {INADDR_LOOPBACK, INADDR_ANY}) {
        int port = 0;
        const int fd = Listen(address, port);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(IsPortInUse(port)) << port;
        close(fd);
        EXPECT_FALSE(IsPortInUse(port)) << port;
    }
    // Numbers outside 0 to 65535 count as in use.
    EXPECT_TRUE(IsPortInUse(65536));
    EXPECT_TRUE(IsPortInUse(-1));
}

TEST(SystemLanguage, TakesTheFirstLocaleVariableThatIsSet)
{
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        std::string language;
    };
    // An empty variable is passed over like an unset one: LC_ALL "" with LC_MESSAGES "ja_JP" gives
    // "ja" despite LANG. C and POSIX count as English, and no locale at all gives an empty
    // language.
    const Case cases[] = {
        {nullptr, nullptr, "zh_CN.UTF-8", "zh"}, {"de_DE.UTF-8", nullptr, "zh_CN.UTF-8", "de"},
        {"", "ja_JP", "zh_CN.UTF-8", "ja"},      {nullptr, nullptr, "en_US@euro", "en"},
        {nullptr, nullptr, "zh_TW", "zh"},       {nullptr, nullptr, "C.UTF-8", "en"},
        {nullptr, nullptr, "POSIX", "en"},       {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        EnvScope env({{"LC_ALL", c.all}, {"LC_MESSAGES", c.messages}, {"LANG", c.lang}});
        EXPECT_EQ(SystemLanguage(), c.language) << (c.lang ? c.lang : "(none)");
    }
}

TEST(CheckSysLanguage, SwitchesTheFontFamilyOutsideChinese)
{
    // With no locale set the language is empty, not another language, so the Chinese family name
    // stays.
    const std::pair<const char*, std::string> cases[] = {
        {"zh_CN.UTF-8", "思源黑体"},
        {"en_GB.UTF-8", "Source Han Sans SC"},
        {nullptr, "思源黑体"},
    };
    for (const auto& [lang, family] : cases) {
        EnvScope env({{"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", lang}});
        // Set anew for each case because CheckSysLanguage changes it in place.
        std::string font = "思源黑体";
        CheckSysLanguage(font);
        EXPECT_EQ(font, family) << (lang ? lang : "(none)");
    }
}

TEST(CheckAVX, AgreesWithTheKernelsFlags)
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    bool sawFlags = false;
    bool avx = false;
    while (!sawFlags && std::getline(in, line)) {
        if (line.starts_with("flags")) {
            sawFlags = true;
            // The blanks around the name keep "avx512f" from matching, and the one appended lets
            // the last flag on the line match. A processor listing only avx2 would count as well.
            avx = (line + " ").find(" avx ") != std::string::npos ||
                  (line + " ").find(" avx2 ") != std::string::npos;
        }
    }
    if (!sawFlags) {
        GTEST_SKIP() << "no flags line in /proc/cpuinfo";
    }
    EXPECT_EQ(CheckAVX().AVX, avx);
    EXPECT_FALSE(CheckAVX().ModelName.empty());
}
