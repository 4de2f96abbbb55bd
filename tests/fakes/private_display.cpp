#include "fakes/private_display.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvi::test {

using Clock = std::chrono::steady_clock;

namespace {

pid_t g_xvfb = -1; // the private X server, once started

} // namespace

const std::string& PrivateDisplay(const char* screen)
{
    static const std::string display = [screen] {
        int ready[2];
        if (::pipe(ready) != 0) {
            return std::string();
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            // A test program that dies takes its server with it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            const std::string fd = std::to_string(ready[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        g_xvfb = pid;
        std::string number;
        pollfd p{ready[0], POLLIN, 0};
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < until && number.find('\n') == std::string::npos) {
            if (::poll(&p, 1, 200) > 0) {
                char c;
                if (::read(ready[0], &c, 1) != 1) {
                    break;
                }
                number += c;
            }
        }
        ::close(ready[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) {
            number.pop_back();
        }
        return number.empty() ? std::string() : ":" + number;
    }();
    return display;
}

void StopPrivateDisplay()
{
    if (g_xvfb > 0) {
        ::kill(g_xvfb, SIGTERM);
        int status = 0;
        while (::waitpid(g_xvfb, &status, 0) < 0 && errno == EINTR) {
        }
        g_xvfb = -1;
    }
}

} // namespace tolvi::test
