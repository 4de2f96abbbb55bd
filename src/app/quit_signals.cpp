/*
 * Turns SIGTERM and SIGINT into a normal return from the event loop: the handler writes one byte
 * to a socket pair, whose notifier runs OnSignal to set the flag and call exit.
 */
#include "quit_signals.h"

#include "core/logger/logger.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvi {

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_requested{false};

void HandleSignal(int signal)
{
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[0], &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent)
{
    // Non-blocking ends keep a full buffer from hanging the handler and let OnSignal's read loop
    // stop once it is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        LogError("quit signals: socketpair failed; SIGTERM ends the program without shut-down");
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::OnSignal);

    struct sigaction action {};
    action.sa_handler = &HandleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool QuitSignals::Requested()
{
    return g_requested.load();
}

void QuitSignals::OnSignal()
{
    char bytes[16];
    while (::read(g_pipe[1], bytes, sizeof bytes) > 0) {
    }
    if (!g_requested.exchange(true)) {
        LogInfo("quit requested by a signal");
    }
    // Without a running loop this has no effect; the flag then makes main skip exec.
    QCoreApplication::exit(0);
}

} // namespace tolvi
