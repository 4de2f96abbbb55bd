/*
 * Answers questions about the machine the program runs on: whether a local port is taken, the
 * user's language, the font that suits it and the desktop folder. The answers come from
 * environment variables, the password database, the user-dirs file and a trial socket. They are
 * worked out again on each call.
 */
#include "platform/system_info.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvi {

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string HomeFolder()
{
    // HOME wins; the password database is asked only when it is unset or empty.
    std::string home = Env("HOME");
    if (home.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
            home = pw->pw_dir;
        }
    }
    return home;
}

// XDG_DESKTOP_DIR="$HOME/Desktop" (or an absolute path) from user-dirs.dirs; "" when not named.
std::string XdgDesktopDir(const std::string& home)
{
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty()) {
        config = home + "/.config";
    }
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    constexpr std::string_view key = "XDG_DESKTOP_DIR=\"";
    while (std::getline(in, line)) {
        // The length test demands a closing quote apart from the one that ends the key; without it
        // the substr length below would wrap around.
        if (!line.starts_with(key) || line.size() < key.size() + 1 || line.back() != '"') {
            continue;
        }
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // With home /home/user, $HOME/Desk becomes /home/user/Desk.
        if (value.starts_with("$HOME")) {
            value = home + value.substr(5);
        }
        // A desktop equal to the home folder means the user switched the desktop off.
        if (value.starts_with("/") && value != home && value != home + "/") {
            return value;
        }
    }
    return {};
}

} // namespace

bool IsPortInUse(int port)
{
    // A port that cannot be tested, here or when no socket can be made, counts as taken.
    if (port < 0 || port > 65535) {
        return true;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return true;
    }
    // Like the engines' own listeners: a port left in TIME_WAIT is free.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With SO_REUSEADDR, bind can succeed beside another bound socket, so listen is part of the
    // test.
    const bool taken =
        bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0;
    close(fd);
    return taken;
}

std::string SystemLanguage()
{
    std::string locale;
    // The first variable that is not empty decides, in the order of precedence of POSIX.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = Env(name);
        if (!locale.empty()) {
            break;
        }
    }
    // language[_territory][.codeset][@modifier]
    const std::string language = locale.substr(0, locale.find_first_of("_.@"));
    // C.UTF-8 has been cut to C and gives "en"; zh_CN.UTF-8 gives "zh". With no variable set the
    // result stays empty.
    if (language == "C" || language == "POSIX") {
        return "en";
    }
    return language.substr(0, 128);
}

void CheckSysLanguage(std::string& fontFamily)
{
    const std::string language = SystemLanguage();
    // An unknown language leaves the font as it was, just as Chinese does.
    if (!language.empty() && language != "zh") {
        fontFamily = "Source Han Sans SC";
    }
}

bool IsWindows7Or8()
{
    return false;
}

std::string GetDesktopPath()
{
    const std::string home = HomeFolder();
    std::string desktop = XdgDesktopDir(home);
    return desktop.empty() ? home + "/Desktop" : desktop;
}

} // namespace tolvi
